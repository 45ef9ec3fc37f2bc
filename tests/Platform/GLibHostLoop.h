#pragma once
// The main loop of a GTK or Qt host as the plug-in meets it: the process has GLib loaded and the
// host's main thread runs GLib's default main context, calling the plug-in from inside one of the
// context's iterations. Loads the system's GLib itself (the plug-in never does) and owns the
// default context for its life, so the test's thread is the host's main thread.

#include <dlfcn.h>

namespace qeltest {

class CGLibHostLoop {
public:
  CGLibHostLoop() {
    m_handle = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
      return;
    m_default = reinterpret_cast<void* (*)()>(dlsym(m_handle, "g_main_context_default"));
    m_acquire = reinterpret_cast<int (*)(void*)>(dlsym(m_handle, "g_main_context_acquire"));
    m_release = reinterpret_cast<void (*)(void*)>(dlsym(m_handle, "g_main_context_release"));
    m_iteration = reinterpret_cast<int (*)(void*, int)>(dlsym(m_handle, "g_main_context_iteration"));
    m_owned = m_default && m_acquire && m_release && m_iteration && m_acquire(m_default()) != 0;
  }
  ~CGLibHostLoop() {
    if (m_owned) {
      runUntilIdle();
      m_release(m_default());
    }
    if (m_handle)
      dlclose(m_handle);
  }
  CGLibHostLoop(CGLibHostLoop const&) = delete;
  CGLibHostLoop& operator=(CGLibHostLoop const&) = delete;

  // Whether GLib is there and this thread owns its default context.
  bool ready() const { return m_owned; }
  // Passes of the loop without waiting until nothing is left to dispatch; returns how many ran.
  int runUntilIdle() {
    int passes = 0;
    while (passes < 1000 && m_iteration(nullptr, 0) != 0)
      ++passes;
    return passes;
  }
  // Gives the default context up for a while (a thread that runs no GLib loop) and takes it back.
  void release() { m_release(m_default()); }
  void acquire() { m_acquire(m_default()); }

private:
  void* m_handle = nullptr;
  void* (*m_default)() = nullptr;
  int (*m_acquire)(void*) = nullptr;
  void (*m_release)(void*) = nullptr;
  int (*m_iteration)(void*, int) = nullptr;
  bool m_owned = false;
};

} // namespace qeltest
