/*
 * Binds the input events of a window to virtual methods of the view. The defaults do nothing, run
 * the view commands of the same name, or run them and switch the "hover" state. `init` reads the
 * routing flags once the state base is set up, and `takesMouseInput` answers from those flags and
 * from the bound commands. Commands can release the view that runs them, so the two hover handlers
 * hold a release guard across their calls. Errors travel up as handles that pick up the view's
 * full name on the way.
 */
#include "UI/CViewBaseCtlEvents.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

namespace {

using V = CViewBaseCtlEvents;

// The events of the state base, whose handlers are members of that base.
} // namespace

CViewBaseCtlEvents::CViewBaseCtlEvents() = default;

// For a `CViewBase` the derived destructor has already reset the state data by now; this reset
// serves objects that end at this class.
CViewBaseCtlEvents::~CViewBaseCtlEvents() { stateData.reset(); }

CViewBase::~CViewBase() { stateData.reset(); }

void CViewBaseCtlEvents::registerHandlers(CObjectHandlers& handlers) {
  // This call goes straight to the placement base, so the three events of the state base are
  // registered here, right after it.
  CViewBasePlacement::registerHandlers(handlers);
  handlers.regEvent(CString("set-state"), &handlerEntry<&V::onSetState>);
  handlers.regEvent(CString("timer"), &handlerEntry<&V::onTimer>);
  handlers.regEvent(CString("unset-state"), &handlerEntry<&V::onUnsetState>);
  handlers.regAttr(CString("is-click-through"), &handlerEntry<&V::attrIsClickThrough>);
  handlers.regEvent(CString("blur"), &handlerEntry<&V::onBlur>);
  handlers.regEvent(CString("focus"), &handlerEntry<&V::onFocus>);
  handlers.regEvent(CString("key-press"), &handlerEntry<&V::onKeyPress>);
  handlers.regEvent(CString("key-release"), &handlerEntry<&V::onKeyRelease>);
  handlers.regEvent(CString("mouse-cancel"), &handlerEntry<&V::onMouseCancel>);
  handlers.regEvent(CString("mouse-cancel-r"), &handlerEntry<&V::onMouseCancelR>);
  handlers.regEvent(CString("mouse-enter"), &handlerEntry<&V::onMouseEnter>);
  handlers.regEvent(CString("mouse-exit"), &handlerEntry<&V::onMouseExit>);
  handlers.regEvent(CString("mouse-top-exit"), &handlerEntry<&V::onMouseTopExit>);
  handlers.regEvent(CString("mouse-move"), &handlerEntry<&V::onMouseMove>);
  handlers.regEvent(CString("mouse-press"), &handlerEntry<&V::onMousePress>);
  handlers.regEvent(CString("mouse-press-r"), &handlerEntry<&V::onMousePressR>);
  handlers.regEvent(CString("mouse-release"), &handlerEntry<&V::onMouseRelease>);
  handlers.regEvent(CString("mouse-release-r"), &handlerEntry<&V::onMouseReleaseR>);
  handlers.regEvent(CString("mouse-wheel"), &handlerEntry<&V::onMouseWheel>);
  handlers.regEvent(CString("mouse-xbutton-press"), &handlerEntry<&V::onMouseXButtonPress>);
  handlers.regEvent(CString("mouse-xbutton-release"), &handlerEntry<&V::onMouseXButtonRelease>);
}

long CViewBaseCtlEvents::init() {
  if (long err = CViewBaseState::init())
    return QEL_PASS_ERROR(err, getFullName());
  // The field starts as true, so a view counts as click-through until this line has run. When the
  // state base fails, all five flags keep their starting values.
  isClickThrough = getBoolAttribute(CString("is-click-through"));
  isFocusable = getBoolAttribute(CString("is-focusable"));
  isIntercepting = getBoolAttribute(CString("is-intercepting"));
  isInterceptingAllowChilds = getBoolAttribute(CString("is-intercepting-allow-childs"));
  isInterceptingHoverOther = getBoolAttribute(CString("is-intercepting-hover-other"));
  return 0;
}

bool CViewBaseCtlEvents::takesMouseInput() const {
  if (isFocusable || isIntercepting)
    return true;
  // Only these three events count: a view with commands for "mouse-press-r" or "mouse-wheel" alone
  // still answers false.
  for (char const* event : {"mouse-press", "mouse-release", "mouse-move"})
    if (hasCommandsFor(CString(event)))
      return true;
  return false;
}

bool CViewBaseCtlEvents::movesItsWindow() { return false; }

long CViewBaseCtlEvents::attrIsClickThrough(CAttribute& attribute) {
  isClickThrough = attribute.getBool(false);
  return 0;
}

// These defaults run no commands, unlike the ones built on the macro below; a control that wants
// such an event overrides the method.
long CViewBaseCtlEvents::onBlur() { return 0; }
long CViewBaseCtlEvents::onFocus(CAttributeMap&) { return 0; }
long CViewBaseCtlEvents::onKeyPress(CAttributeMap&) { return 0; }
long CViewBaseCtlEvents::onKeyRelease(CAttributeMap&) { return 0; }
long CViewBaseCtlEvents::onMouseTopExit() { return 0; }
long CViewBaseCtlEvents::onMouseWheel(CAttributeMap&) { return 0; }
long CViewBaseCtlEvents::onMouseXButtonPress(CAttributeMap&) { return 0; }
long CViewBaseCtlEvents::onMouseXButtonRelease(CAttributeMap&) { return 0; }

// Returns from the handler on both paths, so a handler made of this macro needs no return of its
// own.
#define QEL_RUN_COMMANDS(eventName, params)                                                                            \
  do {                                                                                                                 \
    if (long err = runCommand(CString(eventName), params))                                                             \
      return QEL_PASS_ERROR(err, getFullName());                                                                       \
    return 0;                                                                                                          \
  } while (false)

long CViewBaseCtlEvents::onMouseCancel() { QEL_RUN_COMMANDS("mouse-cancel", nullptr); }
long CViewBaseCtlEvents::onMouseCancelR() { QEL_RUN_COMMANDS("mouse-cancel-r", nullptr); }
long CViewBaseCtlEvents::onMouseMove(CAttributeMap& params) { QEL_RUN_COMMANDS("mouse-move", &params); }
long CViewBaseCtlEvents::onMousePress(CAttributeMap& params) { QEL_RUN_COMMANDS("mouse-press", &params); }
long CViewBaseCtlEvents::onMousePressR(CAttributeMap& params) { QEL_RUN_COMMANDS("mouse-press-r", &params); }
long CViewBaseCtlEvents::onMouseRelease(CAttributeMap& params) { QEL_RUN_COMMANDS("mouse-release", &params); }
long CViewBaseCtlEvents::onMouseReleaseR(CAttributeMap& params) { QEL_RUN_COMMANDS("mouse-release-r", &params); }

#undef QEL_RUN_COMMANDS

long CViewBaseCtlEvents::onMouseEnter() {
  // The commands may release this view. The guard lives on the stack, so `Released` can still be
  // read when the view's own fields no longer can.
  CReleaseGuard guard(releaseGuards);
  long err = runCommand(CString("mouse-enter"));
  // The error goes up bare, since `getFullName` would read the released view; "hover" is left
  // alone for the same reason.
  if (guard.Released)
    return err;
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  // Setting the state can release the view as well, so the guard is asked again before the name is
  // used.
  if (long stateErr = setState(CString("hover"), false))
    return guard.Released ? stateErr : QEL_PASS_ERROR(stateErr, getFullName());
  return 0;
}

long CViewBaseCtlEvents::onMouseExit() {
  CReleaseGuard guard(releaseGuards);
  long err = runCommand(CString("mouse-exit"));
  if (guard.Released)
    return err;
  // A failing command ends the method here, and the view then stays in the "hover" state.
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  if (long stateErr = unsetState(CString("hover"), false))
    return guard.Released ? stateErr : QEL_PASS_ERROR(stateErr, getFullName());
  return 0;
}

long CViewBaseCtlEvents::resetFocus() {
  if (!rootView)
    return 0;
  CString const path = rootView->getStringAttribute(CString("window"));
  // A view without a root, a root without a "window" path and a path that finds nothing all end
  // with 0 and no event.
  CObject* window = path.isEmpty() ? nullptr : findObjectInternal(path);
  if (!window)
    return 0;
  if (long err = window->runEvent(CString("focus-lost")))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
