#pragma once
// The window closer (tag "ui:window-closer", the child "window-closer" of the window set): closing
// a window closes every window opened from it too, and each of them may refuse or answer later.
// One close request is one queue: the root views of the windows to close (full names, in the
// order added), an answer per view and the renderer that asked. Every root view of a queue is
// asked with "pre-close-window" ("queue-id", "window-closer") and answers with
// "confirm-close-window" or "deny-close-window" ("queue-id", "window": its full name), at once
// or posted through the event bridge.
//
// What it promises:
// - Queues are numbered 1, 2, 3 ... by each closer; a number is never given twice, also after an
//   abandoned request.
// - A request completes exactly when every window of its queue has confirmed: the queue goes,
//   then the requester alone is told "perform-close-window". One denial, or a failing
//   "pre-close-window" handler, abandons it at once and nothing closes; later answers to it are
//   ignored. A window's later answer replaces its earlier one; answers from windows outside the
//   queue or for numbers without a queue change nothing.
// - A queue without windows completes inside `runQueue`.
// - A window or requester that cannot be found leaves the request open and returns the lookup's
//   error. A request whose windows never answer stays open as long as the closer lives (each is a
//   few names).
//
// Nothing is kept but names: the windows and the requester are looked up at each use, so a window
// released while its request waits is simply not found. User-interface thread only; no locks.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"

namespace qel {

class CWindowCloser : public CObject {
public:
  // One close request.
  struct CQueue {
    CStructArray<CString, 32> windows; // full names of the root views to ask
    CArray<bool, 32> replied;
    CArray<bool, 32> accepted;
    CString requester; // full name of the renderer whose close started the request
  };

  CWindowCloser() = default;
  ~CWindowCloser() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  virtual long onConfirmCloseWindow(CAttributeMap& params);
  virtual long onDenyCloseWindow(CAttributeMap& params);

  // A new empty request of the given renderer; returns its number.
  int32_t startNewQueue(CString const& requester);
  // Appends a root view to the request (a number without a queue gets an empty one first).
  void addWindow(int32_t queueId, CString const& windowName);
  // Asks every window of the request, then completes it when all have agreed already.
  long runQueue(int32_t queueId);
  // Records one answer of a window of the request; anything else is ignored.
  void acceptReaction(int32_t queueId, CString const& windowName, bool accepted);
  // Completes the request when every window has confirmed; otherwise it waits.
  long checkAllPositiveReactions(int32_t queueId);
  // Whether a window of the request has denied (false without such a request).
  bool hasNegativeReaction(int32_t queueId);

  // Fields, in this order.
  int32_t nextQueueId = 1;
  CMap<int32_t, CQueue> queues;
};

} // namespace qel
