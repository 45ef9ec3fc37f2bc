#pragma once
// Joinable operating-system threads. The handle is held as a plain number so that code above the
// platform layer never sees the system's thread type.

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

// A word of the calling thread, 0 until the thread sets it. A thread-local variable of a loaded
// library is no substitute on a host's audio thread: the system takes its storage from the heap
// the first time each thread touches it. The word is a slot of the system's per-thread key table,
// made when the library loads, so that it is one of the first ones and needs no memory of its own.
intptr_t threadWord();
void setThreadWord(intptr_t value);

} // namespace platform
} // namespace qel
