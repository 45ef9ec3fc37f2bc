#include "Vst3/CHostNoticeCourier.h"

#include <string>

#include "Platform/GLibLoop.h"
#include "Platform/WeakHandles.h"
#include "Vst3/CHostRunLoop.h"
#include "Vst3/HostCallGuard.h"
#include "pluginterfaces/gui/iplugview.h"

namespace qel {

namespace {

// The posts that wait: a post that runs finds its courier by its handle, or nothing once the
// courier took it back or was retired (a loop may outlive the instance that posted to it).
platform::CWeakHandles<CHostNoticeCourier> Posts;

// The run loop an object of the host offers, or null.
std::unique_ptr<CHostRunLoop> loopOffered(Steinberg::FUnknown* object) {
  Steinberg::Linux::IRunLoop* hostLoop = nullptr;
  if (!object ||
      object->queryInterface(Steinberg::Linux::IRunLoop::iid, reinterpret_cast<void**>(&hostLoop)) !=
          Steinberg::kResultOk ||
      !hostLoop)
    return nullptr;
  std::string error;
  std::unique_ptr<CHostRunLoop> loop = CHostRunLoop::create(hostLoop, error);
  hostLoop->release();
  return loop;
}

} // namespace

CHostNoticeCourier::CHostNoticeCourier(CReceiver& receiver) : m_receiver(receiver) {}

CHostNoticeCourier::~CHostNoticeCourier() { takeBack(); }

// ---------------------------------------------------------------------------------------------
// Set-up

void CHostNoticeCourier::takeUIThread() {
  std::thread::id none;
  m_uiThread.compare_exchange_strong(none, std::this_thread::get_id());
}

bool CHostNoticeCourier::isUIThread() const { return m_uiThread.load() == std::this_thread::get_id(); }

void CHostNoticeCourier::useContext(Steinberg::FUnknown* context) {
  if (!m_contextLoop)
    m_contextLoop = loopOffered(context);
}

void CHostNoticeCourier::useHandler(Steinberg::FUnknown* handler) {
  // The old handler's loop goes with it; a post that waits there is posted again where it can run.
  m_handler = handler;
  m_handlerLoop.reset();
}

void CHostNoticeCourier::sizeEdits(int count) {
  // The flags are made before the count names them: a refused block leaves the old pair whole.
  int const n = count > 0 ? count : 0;
  std::unique_ptr<std::atomic<bool>[]> edits(new std::atomic<bool>[size_t(n)]);
  for (int i = 0; i < n; ++i)
    edits[size_t(i)].store(false);
  m_edits = std::move(edits);
  m_editCount = n;
}

void CHostNoticeCourier::retire() {
  Posts.remove(m_ticket);
}

void CHostNoticeCourier::reset() {
  take();
  takeBack();
  m_postLoop.reset();
  m_contextLoop.reset();
  useHandler(nullptr);
  m_glibLoop.reset();
}

// ---------------------------------------------------------------------------------------------
// The host's calls

bool CHostNoticeCourier::enterHostCall(bool reading) {
  if (!isUIThread())
    return false;
  // The host may let the instance go while it hears a notice in this call: it lives to the end.
  m_receiver.keepAlive(true);
  if (reading && m_depth == 0)
    beforeRead();
  ++m_depth;
  return true;
}

void CHostNoticeCourier::leaveHostCall(bool counted, bool mayDeliver) {
  if (!counted)
    return;
  CReceiver& receiver = m_receiver;
  // No loop at all: the host hears what waits now, on its user-interface thread, as its call ends.
  // Runs from the call object's destructor, also while an exception of the call unwinds: what the
  // delivery throws ends here, and the reference below is given back on every path.
  if (m_depth > 0 && --m_depth == 0)
    qelvst3::guardHostCall("the end of a host call", [&] {
      if (hasPending() && !schedule() && mayDeliver)
        deliver();
    });
  receiver.keepAlive(false); // may be the instance's end: nothing of it is touched after this
}

bool CHostNoticeCourier::insideHostCall() const { return !isUIThread() || m_depth > 0; }

void CHostNoticeCourier::beforeRead() {
  if (!hasPending())
    return;
  // A post that waits in a loop the host is about to come back to carries the notices then: a host
  // reads values in the same pass of its loop in which it made a change (Ardour reads them at once
  // after loading a preset of its own) and must not hear of the change from inside that pass.
  if (postWillRun())
    return;
  takeBack();
  deliver();
}

bool CHostNoticeCourier::postWillRun() {
  if (!isPosted() || !m_postLoop.isAlive())
    return false;
  // GLib runs it only while this thread is in a pass of its context: a host that stopped
  // iterating it, or calls in from outside it, would leave the post there for good.
  return !m_postedToGLib || (m_glibLoop && m_glibLoop->isLoopThread());
}

void CHostNoticeCourier::loopAppeared() {
  if (hasPending())
    schedule();
}

// ---------------------------------------------------------------------------------------------
// Notes

bool CHostNoticeCourier::noteEdit(int id) {
  if (id < 0 || id >= m_editCount)
    return false;
  m_edits[size_t(id)].store(true, std::memory_order_release);
  return true;
}

bool CHostNoticeCourier::hasPending() const {
  if (m_restart.load(std::memory_order_acquire) || m_programEdit.load(std::memory_order_acquire) ||
      m_programList.load(std::memory_order_acquire) || m_programNames.load(std::memory_order_acquire))
    return true;
  for (int i = 0; i < m_editCount; ++i)
    if (m_edits[size_t(i)].load(std::memory_order_acquire))
      return true;
  return false;
}

CHostNoticeCourier::CNotices CHostNoticeCourier::take() {
  CNotices notices;
  // The block first: a refused one loses no notice.
  notices.edits.reset(new bool[size_t(m_editCount)]);
  notices.restart = m_restart.exchange(false, std::memory_order_acq_rel);
  notices.programEdit = m_programEdit.exchange(false, std::memory_order_acq_rel);
  notices.programList = m_programList.exchange(false, std::memory_order_acq_rel);
  notices.programNames = m_programNames.exchange(false, std::memory_order_acq_rel);
  notices.editCount = m_editCount;
  for (int i = 0; i < m_editCount; ++i)
    notices.edits[size_t(i)] = m_edits[size_t(i)].exchange(false, std::memory_order_acq_rel);
  return notices;
}

// ---------------------------------------------------------------------------------------------
// Posting and delivering

bool CHostNoticeCourier::schedule() {
  if (!isUIThread() || m_depth > 0)
    return isPosted();
  if (isPosted() && m_postLoop.isAlive())
    return true;
  takeBack();
  bool glib = false;
  platform::CRunLoopRef loop = findLoop(glib);
  if (!loop.isAlive())
    return false;
  m_ticket = Posts.add(*this);
  m_postedToGLib = glib;
  if (loop.post(&CHostNoticeCourier::runPosted, nullptr, m_ticket)) {
    m_postLoop = loop;
    return true;
  }
  takeBack();
  return false;
}

bool CHostNoticeCourier::isPosted() const { return m_ticket != 0 && Posts.contains(m_ticket); }

void CHostNoticeCourier::takeBack() {
  if (m_ticket == 0)
    return;
  Posts.remove(m_ticket);
  m_ticket = 0;
  m_postLoop.reset();
  // GLib holds the post for as long as nobody iterates its context: only this courier posts there.
  if (m_postedToGLib && m_glibLoop)
    m_glibLoop->takeBackPending();
  m_postedToGLib = false;
}

platform::CRunLoopRef CHostNoticeCourier::findLoop(bool& glib) {
  glib = false;
  if (m_contextLoop)
    return m_contextLoop->getRef();
  // A handler may offer a loop only once an editor was open: asked until it does.
  if (!m_handlerLoop && m_handler)
    m_handlerLoop = loopOffered(m_handler);
  if (m_handlerLoop)
    return m_handlerLoop->getRef();
  platform::CRunLoopRef current = platform::CRunLoopRef::current();
  if (current.isAlive())
    return current;
  // GLib's context only while this thread runs it: a host may call in before its loop runs.
  if (!m_glibLoop)
    m_glibLoop = platform::CGLibLoop::ofCallingThread();
  glib = m_glibLoop && m_glibLoop->isLoopThread();
  return glib ? m_glibLoop->getRef() : platform::CRunLoopRef();
}

void CHostNoticeCourier::runPosted(void*, int64_t ticket) {
  // Only on the host's user-interface thread, and only for an instance whose last reference has
  // not gone (the host may let it go on another thread while this runs): it is held from here.
  CHostNoticeCourier* courier = nullptr;
  Posts.use(
      ticket,
      [&](CHostNoticeCourier& found) {
        if (found.isUIThread() && found.m_receiver.keepAliveIfHeld())
          courier = &found;
      },
      true);
  if (!courier)
    return;
  CReceiver& receiver = courier->m_receiver;
  // Never inside one of the host's calls there: what waits then goes at the end of that call.
  if (courier->m_depth == 0) {
    courier->m_ticket = 0;
    courier->m_postLoop.reset();
    courier->m_postedToGLib = false;
    courier->deliver();
  }
  receiver.keepAlive(false); // may be the instance's end: nothing of it is touched after this
}

void CHostNoticeCourier::deliver() {
  // A host that changes something while it hears a notice hears of that change after this
  // delivery, not from inside its handler: by a loop when one took it, else in another round here.
  if (m_delivering || !hasPending())
    return;
  constexpr int kRounds = 4;
  CReceiver& receiver = m_receiver;
  receiver.keepAlive(true);
  m_delivering = true;
  for (int round = 0; round < kRounds && hasPending() && !isPosted(); ++round)
    receiver.deliverHostNotices();
  m_delivering = false;
  receiver.keepAlive(false); // may be the instance's end: nothing of it is touched after this
}

} // namespace qel
