#include "Core/CThread.h"

#include <atomic>

#include "Core/CErrorCode.h"
#include "Core/CFPUState.h"
#include "Core/CRealtimeThread.h"
#include "Core/CSystem.h"

namespace qel {

// The stack below `process` that its deepest paths use (a block with every meter analysing and a
// graph change stays well within it).
void touchRealtimeStack() { platform::prepareStackBelow(64 * 1024); }

namespace {
std::atomic<long> RealtimeWaits{0};
} // namespace

void noteRealtimeWait() { RealtimeWaits.fetch_add(1, std::memory_order_relaxed); }

long realtimeWaitCount() { return RealtimeWaits.load(std::memory_order_relaxed); }

CSyncObject CThreadList::ThreadNamesSync __attribute__((init_priority(103)));
CMap<TThreadHandle, CString> CThreadList::ThreadNames __attribute__((init_priority(103)));

CThread::CThread() = default;

CThread::CThread(CString const& name) : m_name(name) {}

CThread::~CThread() { finishThread(); }

long CThread::runThread(bool realTime) {
  if (m_running)
    return QEL_ERROR(0, getFullName(), CString("@qelstr_CThread_runThread_AlreadyRunning Thread is already running."));

  TThreadHandle handle = 0;
  switch (platform::startThread(&ThreadFuncStub, this, realTime, handle)) {
  case platform::ThreadStart::AttributesFailed:
    return QEL_ERROR(0, getFullName(),
                     CString("@qelstr_CThread_runThread_createThreadAttrsError Error creating thread attributes."));
  case platform::ThreadStart::CreateFailed:
    return QEL_ERROR(0, getFullName(), CString("@qelstr_CThread_runThread_createThreadError Error creating thread."));
  case platform::ThreadStart::Started:
    break;
  }

  // The new thread may already be running here; it does not touch these fields.
  m_thread = handle;
  if (!m_name.isEmpty()) {
    CThreadList::registerThreadName(handle, m_name);
    platform::setThreadName(handle, m_name.convertToASCII().getDataASCII());
  }
  m_running = true;
  return 0;
}

void CThread::finishThread() {
  if (!m_running)
    return;
  m_running = false;
  m_stopRequested.store(true);
  m_event.set(1);
  // The name leaves the list before the join: once joined, the system may hand the same handle
  // to a thread started elsewhere, whose name must not be removed.
  if (!m_name.isEmpty())
    CThreadList::unregisterThreadName(m_thread);
  platform::joinThread(m_thread);
}

bool CThread::waitForUpdate() {
  m_event.wait();
  return !m_stopRequested.load();
}

void* CThread::ThreadFuncStub(void* thread) {
  CFPUState fpu;
  long err = static_cast<CThread*>(thread)->execute();
  if (err)
    CSystem::echoErrorCodeInfo(err);
  return nullptr;
}

void CThreadList::registerThreadName(TThreadHandle thread, CString const& name) {
  CSyncKeeper lock(ThreadNamesSync);
  ThreadNames[thread] = name;
}

void CThreadList::unregisterThreadName(TThreadHandle thread) {
  CSyncKeeper lock(ThreadNamesSync);
  ThreadNames.erase(thread);
}

CString CThreadList::getThreadName(TThreadHandle thread) {
  CSyncKeeper lock(ThreadNamesSync);
  auto const* node = ThreadNames.findNode(thread);
  return node ? node->value : CString();
}

} // namespace qel
