#pragma once
// Joinable operating-system threads. The handle is held as a plain number so that code above the
// platform layer never sees the system's thread type.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qel {
namespace platform {

using ThreadHandle = uint64_t;

// The start function of a thread: takes the argument given at creation; its result is ignored.
using ThreadEntry = void* (*)(void*);

enum class ThreadStart {
  Started,
  AttributesFailed, // the thread attribute object could not be initialised
  CreateFailed,     // the system refused to create the thread
};

// Starts a joinable thread running entry(argument). With realTime the thread gets explicit
// (not inherited) scheduling, the round-robin policy at its highest priority and system
// contention scope; the system may refuse that without elevated rights, which then reads as
// CreateFailed. The handle is set only when the thread started.
ThreadStart startThread(ThreadEntry entry, void* argument, bool realTime, ThreadHandle& handle);

// Waits for the thread to end and releases it.
void joinThread(ThreadHandle handle);

// The handle of the calling thread.
ThreadHandle currentThread();

// Names a thread for debuggers and system tools; the system keeps at most 15 bytes of it.
void setThreadName(ThreadHandle handle, char const* name);

// A word of the calling thread, 0 until the thread sets it. It lives in the static thread-local
// block that the system lays out with every thread (the initial-exec model), also for a loaded
// library: a thread-local variable of the default model in a loaded library would have its
// storage taken from the heap the first time each thread touches it, which a host's audio thread
// may not do. One load or store of the thread pointer's block, cheaper than a key of the system's
// table.
//
// It is the library's only thread-local variable. A library that reaches one variable of its own
// that way has all of them laid out in that static block, and the block leaves libraries that are
// loaded later about 1.5 KB for all of them together: beyond it the host's dlopen fails ("cannot
// allocate memory in static TLS block"). Everything else that is kept per thread is in a
// CThreadSlot.
extern __thread intptr_t CurrentThreadWord __attribute__((tls_model("initial-exec")));
inline intptr_t threadWord() { return CurrentThreadWord; }
inline void setThreadWord(intptr_t value) { CurrentThreadWord = value; }

// A value of each thread, kept in a key of the system's table (pthread_key_create) instead of
// the static thread-local block: null until the thread sets it. Reading it neither allocates nor
// waits (an audio thread may read it); setting it may allocate the first time on a thread. The
// release function, if any, is given a thread's value when the thread ends. When the library is
// unloaded the key goes and with it the calling thread's value; the other threads' values are
// no longer released (the release function's code is gone): keep in a slot only what is small.
// Without a free key (the system's table holds 1024) the slot holds nothing and get() says null.
// A slot with a release function lives in static storage, and its key goes at the unload even
// where its destructor never runs (the system refused to register it, as a static object's or a
// function's static's destructor is registered at its making): the library's own unload step
// (`retireSlotsAtUnload`, which the loader runs without any registration) retires every such slot
// still there, so no thread's end calls a release function of an unloaded library. At most
// kMaxReleasingSlots of them live at once; another holds nothing.
class CThreadSlot {
public:
  explicit CThreadSlot(void (*release)(void*) = nullptr);
  ~CThreadSlot();
  CThreadSlot(CThreadSlot const&) = delete;
  CThreadSlot& operator=(CThreadSlot const&) = delete;

  void* get() const;
  // False when the slot has no key or the system refused.
  bool set(void* value);
  bool isUsable() const { return m_usable; }

  static constexpr int kMaxReleasingSlots = 8;

private:
  friend void retireSlotsAtUnload();
  // Deletes the key and releases the calling thread's value; the slot then holds nothing.
  void retire();
  unsigned m_key = 0;
  bool m_usable = false;
  void (*m_release)(void*);
};

// The library's unload: retires every slot with a release function that is still there (its
// destructor not run, or not yet). Run by the loader at the unload, and by tests.
void retireSlotsAtUnload();

// How deep the calling thread is in a nesting that must be bounded (commands that run commands,
// changes passed on through bindings): a count of each thread in a CThreadSlot. A thread that
// never nests takes nothing from the heap. Without a key the counts of all threads are added up,
// which bounds the nesting more strictly but still bounds it.
class CThreadDepth {
public:
  int get() const;

  // Counts the calling thread one level deeper for its lifetime.
  class CScope {
  public:
    explicit CScope(CThreadDepth& depth);
    ~CScope();
    CScope(CScope const&) = delete;
    CScope& operator=(CScope const&) = delete;

  private:
    CThreadDepth& m_depth;
  };

private:
  void add(int step);
  CThreadSlot m_slot;
  std::atomic<int> m_shared{0};
};

// Makes the calling thread's stack present and writable for `bytes` below the caller's frame,
// page by page, without taking a fault for it later; it stops where the thread's stack ends
// (the guard page of a small stack, or the end of the mapping), so it is safe whatever stack the
// thread was given. It neither calls the heap nor changes what the pages hold. Where the system
// cannot do it (a kernel older than 5.14) it does nothing.
void prepareStackBelow(size_t bytes);

} // namespace platform
} // namespace qel
