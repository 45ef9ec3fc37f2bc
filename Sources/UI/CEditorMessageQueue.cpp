#include "UI/CEditorMessageQueue.h"

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "UI/CTextWrapper.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

// The full name of the window's root view, under which its opener asked for it.
CString rootViewNameOf(CWindowRenderer const* window) {
  return window->parent ? window->parent->getFullName() : CString();
}


// The window that the teller's view command opens: the parameters of its "popup-toggle" as the
// description gives them (empty when the command opens none).
CAttributeMap ownWindowOf(CObject* teller, CString const& command) {
  CAttributeMap found;
  if (!teller)
    return found;
  auto const& children = teller->getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    CObject* child = children[i].Ptr;
    if (!child || child->getTag() != "ui:view-command" || child->getStringAttribute(CString("on-event")) != command ||
        child->getStringAttribute(CString("run-event")) != "popup-toggle")
      continue;
    CString const& path = child->getStringAttribute(CString("run-event-params"));
    CObject* source = path.isEmpty() ? nullptr : child->findObjectInternal(path);
    if (!source)
      continue;
    auto const& params = source->getChilds();
    for (int p = 0; p < params.getCount(); ++p) {
      if (CObject* param = params[p].Ptr; param && param->getTag() == "ui:param-data")
        found[param->getStringAttribute(CString("attr"))].assignOptimal(param->getStringAttribute(CString("value")));
    }
    found[CString("popup-tag")].assignOptimal(source->getStringAttribute(CString("popup-tag")));
    break;
  }
  return found;
}

// Whether the view's window closed and waits to be released.
bool isInClosedWindow(CObject* from, CView const* view) {
  CObject const* root = view->rootView ? view->rootView : view;
  CString const& name = root->getStringAttribute(CString("window"));
  auto* window = name.isEmpty() ? nullptr : detail::objectAs<CWindowRenderer>(from->findObjectInternal(name));
  return window && window->hasClosed();
}

} // namespace

void CEditorMessageQueue::queueMessage(CMessage const& message) {
  CMessage& queued = messages.add(message);
  if (queued.ownWindow.getCount() == 0)
    queued.ownWindow = ownWindowOf(windows.findObjectInternal(queued.teller), queued.command);
  showNextMessage();
}

bool CEditorMessageQueue::isNoticeToldOrQueued(CString const& key) const {
  if (key.isEmpty())
    return false;
  if (isNoticeTold(key) || (isMessageRunning && shownMessage.toldKey == key))
    return true;
  for (int i = 0; i < messages.getCount(); ++i) {
    if (messages[i].toldKey == key)
      return true;
  }
  return false;
}

void CEditorMessageQueue::setNoticeTold(CString const& key) {
  if (!key.isEmpty() && !isNoticeTold(key))
    toldNotices.add(key);
}

long CEditorMessageQueue::runMessage(CMessage const& message, bool& isRun) {
  isRun = false;
  auto* teller = message.isOverMain ? nullptr : detail::objectAs<CView>(windows.findObjectInternal(message.teller));
  if (teller && isInClosedWindow(&windows, teller))
    teller = nullptr;
  struct CRunning {
    bool& flag;
    explicit CRunning(bool& f) : flag(f) { flag = true; }
    ~CRunning() { flag = false; }
  };
  if (teller) {
    isRun = true;
    CRunning const running(isMessageCommandRunning);
    if (message.hasMessage)
      return teller->runMessageCommand(message.command, message.message, message.title);
    return teller->runCommand(message.command);
  }
  // The teller has gone: the user sees the message over the main window, as its teller titled it.
  shownMessage.isOverMain = true;
  CWindowRenderer* const main = windows.getMainAppWindow();
  auto* const mainRoot = main ? detail::objectAs<CView>(main->getRootView()) : nullptr;
  if (!mainRoot || main->hasClosed() || message.ownWindow.getCount() == 0) {
    logDiagnostic(windows.getFullName(), "A message of '%s' (%s) has no window left to show it.",
                  message.teller.convertToASCII().getDataASCII(), message.command.convertToASCII().getDataASCII());
    return 0;
  }
  CAttributeMap params = message.ownWindow;
  if (message.hasMessage)
    params[CString("title-message")].assignPlainText(CTextWrapper::literalText(message.message));
  if (!message.title.isEmpty())
    params[CString("title")].assignOptimal(message.title);
  params[CString("owner-window")].assignOptimal(mainRoot->getFullName());
  isRun = true;
  CRunning const running(isMessageCommandRunning);
  return mainRoot->runEvent(CString("popup-toggle"), params);
}

void CEditorMessageQueue::showNextMessage() {
  uint32_t const turn = ++turnCount;
  while (!isMessageRunning && messages.getCount() > 0) {
    // A message whose window did not come in this turn is asked for again in a later one.
    if (messages[0].failedOpenings > 0 && messages[0].failedInTurn == turn)
      break;
    shownMessage = messages[0];
    messages.erase(0);
    isMessageRunning = true;
    isMessageWindowShown = false;
    messageWindow.clear();
    uint32_t const run = ++runCount;
    bool isRun = false;
    long const err = runMessage(shownMessage, isRun);
    // The message's failure is the queue's to handle, not its teller's: logged.
    bool const isFailed = err != 0;
    echoAndDropError(err);
    // Ended while its command ran (its window did not come), or another runs now.
    if (!isMessageRunning || runCount != run)
      continue;
    if (!isRun) {
      // Nowhere to show it (logged): its file stays untold, and the messages behind it still run.
      isMessageRunning = false;
      continue;
    }
    bool const isWindowMade = !messageWindow.isEmpty() && windows.findObjectInternal(messageWindow);
    if (isFailed && !isWindowMade) {
      failRunningMessage(CString("its command failed"));
      continue;
    }
    if (messageWindow.isEmpty()) {
      // The command opened no window: what it did is all there is to show.
      setNoticeTold(shownMessage.toldKey);
      isMessageRunning = false;
    }
  }
}

void CEditorMessageQueue::noteWindowAsked(CString const& windowName) {
  // The window that the running message's command asks for is the message's.
  if (isMessageRunning && isMessageCommandRunning && messageWindow.isEmpty())
    messageWindow = windowName;
}

void CEditorMessageQueue::noteWindowShown(CWindowRenderer* window) {
  if (!isMessageRunning || messageWindow.isEmpty() || !window || rootViewNameOf(window) != messageWindow)
    return;
  // The user sees the message now: its damaged file counts as told.
  isMessageWindowShown = true;
  setNoticeTold(shownMessage.toldKey);
}

void CEditorMessageQueue::noteWindowGone(CWindowRenderer* window) {
  if (!isMessageRunning || messageWindow.isEmpty() || !window || rootViewNameOf(window) != messageWindow)
    return;
  // It went before the user saw it (its teller closed meanwhile): over the main window, first.
  endRunningMessage(!isMessageWindowShown && !shownMessage.isOverMain);
}

void CEditorMessageQueue::noteWindowNotOpened(CString const& windowName, CString const& reason) {
  if (!isMessageRunning || messageWindow.isEmpty() || windowName != messageWindow)
    return;
  // Seen before its making failed: told, as any message whose window went.
  if (isMessageWindowShown)
    endRunningMessage(false);
  // A teller that went before its window came: over the main window, first, as forgetTeller does.
  else if (reason == "requester-gone" && !shownMessage.isOverMain)
    endRunningMessage(true);
  else
    failRunningMessage("the window opener: " + reason);
}

void CEditorMessageQueue::forgetTeller(CObject* teller) {
  // A message whose window was asked for and not made yet would wait for it for good.
  if (!isMessageRunning || isMessageWindowShown || !teller || shownMessage.teller != teller->getFullName())
    return;
  endRunningMessage(true);
}

void CEditorMessageQueue::stopRunningMessage() {
  // A window asked for and not shown would come later, beside the next message: taken back.
  if (!isMessageWindowShown && !messageWindow.isEmpty())
    echoAndDropError(windows.withdrawWindow(messageWindow));
  isMessageRunning = false;
  messageWindow.clear();
}

void CEditorMessageQueue::endRunningMessage(bool isShownAgainOverMain) {
  if (isShownAgainOverMain) {
    messages.insert(0) = shownMessage;
    messages[0].isOverMain = true;
  }
  stopRunningMessage();
  // The next message opens once the present call (a window's release among them) is over.
  CAttributeMap params;
  windows.runEventBridged(windows.getFullName(), CString("show-next-message"), params);
}

void CEditorMessageQueue::failRunningMessage(CString const& reason) {
  CMessage failed = shownMessage;
  stopRunningMessage();
  ++failed.failedOpenings;
  CString const teller = failed.teller.convertToASCII(), command = failed.command.convertToASCII();
  CString const why = reason.convertToASCII();
  if (failed.failedOpenings < kMaxOpenings) {
    failed.failedInTurn = turnCount;
    messages.add(failed);
    logDiagnostic(windows.getFullName(), "A message of '%s' (%s) could not be shown (%s); it is asked for again after those that wait.",
                  teller.getDataASCII(), command.getDataASCII(), why.getDataASCII());
  } else {
    CString const text = failed.message.convertToASCII();
    logDiagnostic(windows.getFullName(), "A message of '%s' (%s) could not be shown in %d tries (%s) and is given up: %s",
                  teller.getDataASCII(), command.getDataASCII(), kMaxOpenings, why.getDataASCII(),
                  failed.hasMessage ? text.getDataASCII() : "(its command's own text)");
  }
  // The queue moves on once the present call (the opener's check among them) is over.
  CAttributeMap params;
  windows.runEventBridged(windows.getFullName(), CString("show-next-message"), params);
}

} // namespace qel
