#pragma once
// Worker threads. A CThread owns at most one run of an operating-system thread that executes the
// derived class's execute under a floating-point guard. The usual body loops on waitForUpdate,
// doing its work after each wake-up, and returns once that yields false. Threads with a display
// name are listed in CThreadList while they run.

#include <atomic>
#include <cstdint>

#include "Core/CMap.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CString.h"
#include "Core/CSyncObject.h"
#include "Platform/Event.h"
#include "Platform/Thread.h"

namespace qel {

using TThreadHandle = platform::ThreadHandle;

// The wake-up event of a thread: setting merges flag bits, a wait returns once any flag is set
// and clears them, so several sets before one wait wake it once.
class COSEvent {
public:
  COSEvent() = default;
  COSEvent(COSEvent const&) = delete;
  COSEvent& operator=(COSEvent const&) = delete;

  void set(uint32_t flags) { m_event.set(flags); }
  // Blocks without a time limit; returns the flags that were set.
  uint32_t wait() { return m_event.wait(); }

private:
  platform::CEvent m_event;
};

class CThread : public CCheckedObject {
public:
  CThread();
  explicit CThread(CString const& name);
  // Finishes a running thread first.
  ~CThread() override;
  CThread(CThread const&) = delete;
  CThread& operator=(CThread const&) = delete;

  // The thread body; a non-zero error handle ends up in the log.
  virtual long execute() = 0;

  // Starts the thread; with realTime at the highest round-robin priority. Returns an error record
  // when the thread is already running or cannot be started; the object then stays not running.
  long runThread(bool realTime);
  // Asks a running thread to stop, wakes it and waits for it to end; nothing when not running.
  void finishThread();
  // Waits without a time limit for a wake-up; false once a stop was requested.
  bool waitForUpdate();
  // Wakes the thread from waitForUpdate.
  void wakeUp() { m_event.set(1); }

  bool isRunning() const { return m_running; }
  CString const& getName() const { return m_name; }
  // The handle of the running thread.
  TThreadHandle getThreadHandle() const { return m_thread; }

protected:
  TThreadHandle m_thread = 0;
  COSEvent m_event;
  bool m_running = false;
  // Set by finishThread and never cleared; read by the thread itself.
  std::atomic<bool> m_stopRequested{false};
  CString m_name;

private:
  static void* ThreadFuncStub(void* thread);
};

// The display names of the running named threads, by thread handle.
class CThreadList {
public:
  // Stores the name for the handle, replacing an earlier one.
  static void registerThreadName(TThreadHandle thread, CString const& name);
  // Removes the handle's entry if there is one.
  static void unregisterThreadName(TThreadHandle thread);
  // The handle's name, or the empty string.
  static CString getThreadName(TThreadHandle thread);

  // Held only inside the three operations above.
  static CSyncObject ThreadNamesSync;
  static CMap<TThreadHandle, CString> ThreadNames;
};

} // namespace qel
