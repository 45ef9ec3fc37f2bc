/*
 * Collects the answers of several windows to one close request and lets the requester proceed once
 * all agree. A caller opens a queue, adds its windows, then calls runQueue, which asks them in
 * order; answers come back through the two event handlers, possibly while runQueue is still
 * asking. Because such an answer can erase the queue, runQueue looks it up by number again before
 * each window.
 */
#include "UI/CWindowCloser.h"

#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "UI/CViewBasePlacement.h"

namespace qel {

namespace {

CString const kQueueId("queue-id");
CString const kWindow("window");
CString const kWindowCloser("window-closer");
CString const kPreCloseWindow("pre-close-window");
CString const kPerformCloseWindow("perform-close-window");

} // namespace

CObject* CWindowCloser::create() { return new CWindowCloser; }

void CWindowCloser::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regEvent(CString("confirm-close-window"), &handlerEntry<&CWindowCloser::onConfirmCloseWindow>);
  handlers.regEvent(CString("deny-close-window"), &handlerEntry<&CWindowCloser::onDenyCloseWindow>);
}

int32_t CWindowCloser::startNewQueue(CString const& requester) {
  int32_t const id = nextQueueId++;
  CQueue& queue = queues[id];
  // addWindow may already have made a queue under this number, so the entry is emptied first.
  queue = CQueue();
  queue.requester = requester;
  return id;
}

void CWindowCloser::addWindow(int32_t queueId, CString const& windowName) {
  CQueue& queue = queues[queueId];
  // The three arrays share one index. Add a name only once: an answer marks a single entry, so a
  // duplicate would stay unanswered and hold the request open.
  queue.windows.add(windowName);
  queue.replied.add(false);
  queue.accepted.add(false);
}

long CWindowCloser::runQueue(int32_t queueId) {
  for (int i = 0;; ++i) {
    auto* node = queues.findNode(queueId);
    if (!node)
      return 0; // completed or abandoned by an answer given inside a handler
    if (i >= node->value.windows.getCount())
      break;
    // The name is copied: a handler may end the queue that holds it.
    CString const name = node->value.windows[i];
    cptr<CViewBasePlacement*> view;
    if (long err = findObjectChecked<CViewBasePlacement>(view, name))
      return QEL_PASS_ERROR(err, getFullName());
    CAttributeMap params;
    params[kQueueId] = int(queueId);
    params[kWindowCloser].assignOptimal(getFullName());
    // The node must not be used after this call. With two windows, the first may confirm at once:
    // replied is then true, false, so the request stays open and the loop asks the second.
    if (long err = view->runEvent(kPreCloseWindow, params)) {
      // A window that cannot take part refuses the close; its reason is not reported.
      isError(err);
      queues.erase(queueId);
      return 0;
    }
  }
  if (long err = checkAllPositiveReactions(queueId))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CWindowCloser::acceptReaction(int32_t queueId, CString const& windowName, bool accepted) {
  auto* node = queues.findNode(queueId);
  if (!node)
    return;
  CQueue& queue = node->value;
  int const index = queue.windows.find(windowName);
  if (index < 0)
    return;
  queue.replied[index] = true;
  queue.accepted[index] = accepted;
}

bool CWindowCloser::hasNegativeReaction(int32_t queueId) {
  auto* node = queues.findNode(queueId);
  if (!node)
    return false;
  CQueue const& queue = node->value;
  // accepted starts out false, so replied is what tells a denial from a missing answer.
  for (int i = 0; i < queue.windows.getCount(); ++i)
    if (queue.replied[i] && !queue.accepted[i])
      return true;
  return false;
}

long CWindowCloser::checkAllPositiveReactions(int32_t queueId) {
  auto* node = queues.findNode(queueId);
  if (!node)
    return 0;
  CQueue const& queue = node->value;
  for (int i = 0; i < queue.windows.getCount(); ++i)
    if (!queue.replied[i] || !queue.accepted[i])
      return 0;
  cptr<CObject*> requester;
  if (long err = findObjectChecked<CObject>(requester, queue.requester))
    return QEL_PASS_ERROR(err, getFullName());
  // The requester is found before this, so a failed lookup keeps the request. The queue goes
  // before the event, so nothing the requester triggers can complete it twice.
  queues.erase(queueId);
  if (long err = requester->runEvent(kPerformCloseWindow))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowCloser::onConfirmCloseWindow(CAttributeMap& params) {
  int32_t const queueId = paramInt(params, kQueueId);
  acceptReaction(queueId, paramString(params, kWindow), true);
  // Runs even when the answer was ignored, so a later confirmation with this number retries a
  // completion whose requester could not be found before.
  if (long err = checkAllPositiveReactions(queueId))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowCloser::onDenyCloseWindow(CAttributeMap& params) {
  int32_t const queueId = paramInt(params, kQueueId);
  acceptReaction(queueId, paramString(params, kWindow), false);
  if (hasNegativeReaction(queueId)) {
    queues.erase(queueId);
    return 0;
  }
  if (long err = checkAllPositiveReactions(queueId))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
