#pragma once
// The main loop of a GTK or Qt host as the plug-in meets it: the process has GLib loaded and the
// host's main thread runs GLib's default main context, calling the plug-in from inside one of the
// context's passes (`runInPass`). Loads the system's GLib itself (the plug-in never does) and owns
// the default context for its life, so the test's thread is the host's main thread.

#include <dlfcn.h>

#include <functional>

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
    m_idleAdd = reinterpret_cast<unsigned (*)(int (*)(void*), void*)>(dlsym(m_handle, "g_idle_add"));
    m_owned = m_default && m_acquire && m_release && m_iteration && m_idleAdd && m_acquire(m_default()) != 0;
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
  // Runs the call from inside a pass of the loop, as a GTK host's handler calls the plug-in
  // (after what was queued before it); false when no pass ran it.
  bool runInPass(std::function<void()> call) {
    struct Pending {
      std::function<void()> call;
      bool ran = false;
    } pending{std::move(call)};
    m_idleAdd(
        [](void* data) {
          auto* p = static_cast<Pending*>(data);
          p->call();
          p->ran = true;
          return 0; // runs once
        },
        &pending);
    for (int pass = 0; pass < 1000 && !pending.ran; ++pass)
      m_iteration(nullptr, 0);
    return pending.ran;
  }

private:
  void* m_handle = nullptr;
  void* (*m_default)() = nullptr;
  int (*m_acquire)(void*) = nullptr;
  void (*m_release)(void*) = nullptr;
  int (*m_iteration)(void*, int) = nullptr;
  unsigned (*m_idleAdd)(int (*)(void*), void*) = nullptr;
  bool m_owned = false;
};

} // namespace qeltest
