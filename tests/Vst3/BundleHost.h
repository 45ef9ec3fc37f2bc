#pragma once
// The built bundle loaded as a VST 3 host loads it, with the plug-in's log and settings in a
// temporary folder of its own; unloaded when the object goes. Shared by the test host and the
// from-outside editor run.

#include <dlfcn.h>

#include <string>

#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"

namespace qelvst3test {

class CLoadedBundle {
public:
  explicit CLoadedBundle(std::string const& library)
      : m_log("MERIVANE_LOG_FILE", m_dir.file("log.txt")), m_config("XDG_CONFIG_HOME", m_dir.file("config")),
        m_machine("XDG_CONFIG_DIRS", m_dir.file("machine")), m_home("HOME", m_dir.path()) {
    m_handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~CLoadedBundle() { close(); }
  CLoadedBundle(CLoadedBundle const&) = delete;
  CLoadedBundle& operator=(CLoadedBundle const&) = delete;
  void close() {
    if (m_handle)
      dlclose(m_handle);
    m_handle = nullptr;
  }
  template <class F>
  F* symbol(char const* name) const {
    return reinterpret_cast<F*>(dlsym(m_handle, name));
  }
  void* handle() const { return m_handle; }
  std::string log() const { return qeltest::readFile(m_dir.file("log.txt")); }

private:
  qeltest::TempDir m_dir;
  qeltest::ScopedEnv m_log, m_config, m_machine, m_home;
  void* m_handle = nullptr;
};

} // namespace qelvst3test
