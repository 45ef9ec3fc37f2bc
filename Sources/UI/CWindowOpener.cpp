#include "UI/CWindowOpener.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "Platform/Clock.h"
#include "UI/CIntervalTimer.h"
#include "UI/CView.h"
#include "UI/CViewBasePlacement.h"

namespace qel {

namespace {

CString const kUpdateTimer("update-timer");
CString const kTick("tick");

// The full name of the window a request makes.
CString windowNameOf(CWindowOpener::CQueueItem const& item) { return item.openerName + "." + item.name; }

} // namespace

CObject* CWindowOpener::create() { return new CWindowOpener; }

void CWindowOpener::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regEvent(kUpdateTimer, &handlerEntry<&CWindowOpener::onUpdateTimer>);
}

CWindowOpener::~CWindowOpener() {
  while (!queue.empty())
    queue.pop_back();
}

void CWindowOpener::releaseListeners() {
  if (CObject* timer = getTimerObject())
    unlistenObject(timer->getFullName(), kTick);
  CObject::releaseListeners();
}

CObject* CWindowOpener::getTimerObject() const {
  if (timerName.isEmpty())
    return nullptr;
  CObject* found = findObjectInternal(timerName);
  return found && found->parent == this ? found : nullptr;
}

long CWindowOpener::openWindowDelayed(CString const& openerName, CString const& windowTag, CString const& name,
                                      CAttributeMap const& windowAttrs, CString const& waitName, bool isShowError) {
  CQueueItem* item = nullptr;
  for (auto const& queued : queue) {
    if (queued->openerName == openerName && queued->tag == windowTag) {
      item = queued.get();
      break;
    }
  }
  // The window of the request taken over will not come (unless it is being made right now).
  CString const replaced = item && item != servedItem && item->name != name ? windowNameOf(*item) : CString();
  if (!item) {
    queue.emplace_back(new CQueueItem);
    item = queue.back().get();
  }
  item->openerName = openerName;
  item->tag = windowTag;
  item->name = name;
  item->attrs = windowAttrs;
  item->isShowError = isShowError;
  item->waitName = waitName;
  item->requestTime = platform::readUIClock();
  double const timeout = getDoubleAttribute(CString("wait-timeout"));
  item->waitTimeout = timeout == timeout ? timeout : 0.0;
  item->isWithdrawn = false;
  ++item->revision;
  if (!replaced.isEmpty())
    announceNotOpened(replaced, "replaced");
  // A request made by an event of a running check is left to that check.
  if (isChecking)
    return 0;
  if (long err = onUpdateTimer())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowOpener::onUpdateTimer() {
  if (isChecking)
    return 0;
  isChecking = true;
  double const now = platform::readUIClock();
  // The count is read again at each step: requests made by the events below join this check.
  for (size_t i = 0; i < queue.size();) {
    CQueueItem* item = queue[i].get();
    if (item->isWithdrawn) {
      queue.erase(queue.begin() + long(i));
      continue;
    }
    uint32_t const revision = item->revision;
    bool const isGone = item->waitName.isEmpty() || !findObjectInternal(item->waitName);
    if (isGone) {
      // A copy: the events of the new window may queue further requests.
      CQueueItem const request = *item;
      servedItem = item;
      long const err = doOpenWindow(request);
      servedItem = nullptr;
      if (err) {
        // Withdrawn by one who heard of the failure: it is not tried again.
        if (item->isWithdrawn)
          queue.erase(queue.begin() + long(i));
        isChecking = false;
        return QEL_PASS_ERROR(err, getFullName());
      }
    }
    bool const isTimedOut = !isGone && now - item->requestTime > item->waitTimeout;
    // A request that took the item over while its window was being made is served later.
    if ((isGone || isTimedOut) && item->revision == revision) {
      CString const window = windowNameOf(*item);
      queue.erase(queue.begin() + long(i));
      if (isTimedOut)
        announceNotOpened(window, "timed-out");
      continue;
    }
    ++i;
  }
  isChecking = false;
  if (long err = checkTimerObject())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowOpener::checkTimerObject() {
  CObject* timer = getTimerObject();
  if (!queue.empty() && !timer) {
    CAttribute interval;
    interval = getIntAttribute(CString("update-interval"));
    cptr<CObject*> made;
    if (long err = createIntervalTimerChild(*this, kUpdateTimer, interval, kUpdateTimer, made))
      return QEL_PASS_ERROR(err, getFullName());
    timerName = made->getFullName();
  } else if (queue.empty() && timer) {
    unlistenObject(timerName, kTick);
    timerName.clear();
    timer->release();
  } else if (!timer) {
    timerName.clear();
  }
  return 0;
}

long CWindowOpener::withdraw(CString const& windowName) {
  for (size_t i = 0; i < queue.size(); ++i) {
    if (windowNameOf(*queue[i]) != windowName)
      continue;
    // A running check may hold the item: it goes at the end of the check's step.
    if (isChecking) {
      queue[i]->isWithdrawn = true;
      return 0;
    }
    queue.erase(queue.begin() + long(i));
    if (long err = checkTimerObject())
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  return 0;
}

void CWindowOpener::announceNotOpened(CString const& windowName, char const* reason) {
  CAttributeMap params;
  params[CString("window")].assignOptimal(windowName);
  params[CString("reason")].assignOptimal(CString(reason));
  echoAndDropError(sendEvent(CString("window-not-opened"), params, false));
}

long CWindowOpener::doOpenWindow(CQueueItem const& item) {
  auto* view = detail::objectAs<CViewBasePlacement>(findObjectInternal(item.openerName));
  if (!view) {
    announceNotOpened(windowNameOf(item), "requester-gone");
    return 0;
  }
  cptr<CObject*> made;
  if (long err = view->createChild<CObject>(made, item.tag, item.name, true, &item.attrs)) {
    // Whoever waits for the window hears first that it did not come, and so takes the release of
    // the half-made window below for nothing of its own.
    announceNotOpened(windowNameOf(item), "failed");
    // A window that failed to build is not left half made under the view: a retry makes it anew.
    if (made.Ptr)
      made->release();
    if (!item.isShowError)
      return QEL_PASS_ERROR(err, getFullName());
    // A view shows it in the editor's error window; another requester has it logged in its name.
    long const shown = QEL_PASS_ERROR(err, view->getFullName());
    if (auto* errorView = detail::objectAs<CView>(view))
      errorView->showError(shown, CString(), true);
    else
      echoAndDropError(shown);
    return 0;
  }
  bool const isLocalPopup = made->getBoolAttribute(CString("is-local-popup"));
  bool const isPopupWindow = made->getBoolAttribute(CString("is-popup-window"));
  CString const windowName = made->getStringAttribute(CString("window"));
  CString const madeName = made->getFullName();
  if (isPopupWindow) {
    CObject* rootView = view->rootView;
    CObject* window = rootView ? rootView->findObject(rootView->getStringAttribute(CString("window"))) : nullptr;
    if (window) {
      CAttributeMap params;
      params[CString("opener")].assignOptimal(item.openerName);
      params[CString("popup")].assignOptimal(madeName);
      if (long err = window->runEvent(CString("popup-changed"), params))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  // The window's events may have released the view: it is looked up again.
  view = detail::objectAs<CViewBasePlacement>(findObjectInternal(item.openerName));
  if (!view)
    return 0;
  CAttributeMap params;
  params[CString("is-local-popup")] = (isPopupWindow || isLocalPopup) ? 1 : 0;
  params[CString("window")].assignOptimal(windowName);
  params[CString("window-tag")].assignOptimal(item.tag);
  if (long err = view->runEvent(CString("popup-created"), params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
