#include "UI/CViewBaseCtlEvents.h"

#include "Core/CErrorCode.h"

namespace qel {

namespace {

using V = CViewBaseCtlEvents;

template <long (V::*Handler)(CAttribute&)>
long attrEntry(CObject* object, CAttribute& attribute) {
  if (long err = (static_cast<V*>(object)->*Handler)(attribute))
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

template <long (V::*Handler)()>
long eventEntry(CObject* object) {
  if (long err = (static_cast<V*>(object)->*Handler)())
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

template <long (V::*Handler)(CAttributeMap&)>
long eventEntryParams(CObject* object, CAttributeMap& params) {
  if (long err = (static_cast<V*>(object)->*Handler)(params))
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

// The events of the state base, whose handlers are members of that base.
long setStateEntry(CObject* object, CAttributeMap& params) {
  if (long err = static_cast<V*>(object)->onSetState(params))
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

long timerEntry(CObject* object) {
  if (long err = static_cast<V*>(object)->onTimer())
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

long unsetStateEntry(CObject* object, CAttributeMap& params) {
  if (long err = static_cast<V*>(object)->onUnsetState(params))
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

} // namespace

CViewBaseCtlEvents::CViewBaseCtlEvents() = default;

CViewBaseCtlEvents::~CViewBaseCtlEvents() { stateData.reset(); }

CViewBase::~CViewBase() { stateData.reset(); }

void CViewBaseCtlEvents::registerHandlers(CObjectHandlers& handlers) {
  CViewBasePlacement::registerHandlers(handlers);
  handlers.regEvent(CString("set-state"), &setStateEntry);
  handlers.regEvent(CString("timer"), &timerEntry);
  handlers.regEvent(CString("unset-state"), &unsetStateEntry);
  handlers.regAttr(CString("is-click-through"), &attrEntry<&V::attrIsClickThrough>);
  handlers.regEvent(CString("blur"), &eventEntry<&V::onBlur>);
  handlers.regEvent(CString("focus"), &eventEntryParams<&V::onFocus>);
  handlers.regEvent(CString("key-press"), &eventEntryParams<&V::onKeyPress>);
  handlers.regEvent(CString("key-release"), &eventEntryParams<&V::onKeyRelease>);
  handlers.regEvent(CString("mouse-cancel"), &eventEntry<&V::onMouseCancel>);
  handlers.regEvent(CString("mouse-cancel-r"), &eventEntry<&V::onMouseCancelR>);
  handlers.regEvent(CString("mouse-enter"), &eventEntry<&V::onMouseEnter>);
  handlers.regEvent(CString("mouse-exit"), &eventEntry<&V::onMouseExit>);
  handlers.regEvent(CString("mouse-top-exit"), &eventEntry<&V::onMouseTopExit>);
  handlers.regEvent(CString("mouse-move"), &eventEntryParams<&V::onMouseMove>);
  handlers.regEvent(CString("mouse-press"), &eventEntryParams<&V::onMousePress>);
  handlers.regEvent(CString("mouse-press-r"), &eventEntryParams<&V::onMousePressR>);
  handlers.regEvent(CString("mouse-release"), &eventEntryParams<&V::onMouseRelease>);
  handlers.regEvent(CString("mouse-release-r"), &eventEntryParams<&V::onMouseReleaseR>);
  handlers.regEvent(CString("mouse-wheel"), &eventEntryParams<&V::onMouseWheel>);
  handlers.regEvent(CString("mouse-xbutton-press"), &eventEntryParams<&V::onMouseXButtonPress>);
  handlers.regEvent(CString("mouse-xbutton-release"), &eventEntryParams<&V::onMouseXButtonRelease>);
}

long CViewBaseCtlEvents::init() {
  if (long err = CViewBaseState::init())
    return QEL_PASS_ERROR(err, getFullName());
  isClickThrough = getBoolAttribute(CString("is-click-through"));
  isFocusable = getBoolAttribute(CString("is-focusable"));
  isIntercepting = getBoolAttribute(CString("is-intercepting"));
  isInterceptingAllowChilds = getBoolAttribute(CString("is-intercepting-allow-childs"));
  isInterceptingHoverOther = getBoolAttribute(CString("is-intercepting-hover-other"));
  return 0;
}

long CViewBaseCtlEvents::attrIsClickThrough(CAttribute& attribute) {
  isClickThrough = attribute.getBool(false);
  return 0;
}

long CViewBaseCtlEvents::onBlur() { return 0; }
long CViewBaseCtlEvents::onFocus(CAttributeMap&) { return 0; }
long CViewBaseCtlEvents::onKeyPress(CAttributeMap&) { return 0; }
long CViewBaseCtlEvents::onKeyRelease(CAttributeMap&) { return 0; }
long CViewBaseCtlEvents::onMouseTopExit() { return 0; }
long CViewBaseCtlEvents::onMouseWheel(CAttributeMap&) { return 0; }
long CViewBaseCtlEvents::onMouseXButtonPress(CAttributeMap&) { return 0; }
long CViewBaseCtlEvents::onMouseXButtonRelease(CAttributeMap&) { return 0; }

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
  CReleaseGuard guard(releaseGuards);
  long err = runCommand(CString("mouse-enter"));
  if (guard.Released)
    return err;
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  if (long stateErr = setState(CString("hover"), false))
    return guard.Released ? stateErr : QEL_PASS_ERROR(stateErr, getFullName());
  return 0;
}

long CViewBaseCtlEvents::onMouseExit() {
  CReleaseGuard guard(releaseGuards);
  long err = runCommand(CString("mouse-exit"));
  if (guard.Released)
    return err;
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
  CObject* window = path.isEmpty() ? nullptr : findObjectInternal(path);
  if (!window)
    return 0;
  if (long err = window->runEvent(CString("focus-lost")))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
