// The renderer's input: the window system's events as renderer events, mouse routing to the
// views of every window of the editor (capture, interception, popups, hover and hint), the wheel
// of the host, auto-click, cursor moves, and keys to the focused view (see CWindowRenderer.h).

#include <algorithm>
#include <cmath>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CFPUState.h"
#include "UI/CHIDInfo.h"
#include "UI/CKeyboardHook.h"
#include "UI/CTextEditor.h"
#include "UI/CView.h"
#include "UI/CViewBasePlacement.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

CString const kX("x");
CString const kY("y");
CString const kIsAlt("is-alt");
CString const kIsCtrl("is-ctrl");
CString const kIsShift("is-shift");
CString const kIsButtonL("is-button-l");
CString const kIsButtonR("is-button-r");
CString const kButton("button");
CString const kIsButtonDown("is-button-down");
CString const kKeycode("keycode");
CString const kWindow("window");


void copyParam(CAttributeMap& from, CAttributeMap& to, CString const& name) {
  auto* node = from.findNode(name);
  to[name] = node ? node->value.getInt(0) : 0;
}

// A view is a text view when it answers "auto-click" (only text views do).
bool isTextView(CObject* view) {
  return view && view->eventHandlers && view->eventHandlers->findNode(CString("auto-click"));
}

bool isInside(CObject* view, CObject* ancestor) { return view && ancestor && view->descendsFromOrEqual(ancestor); }

bool movesItsWindow(CObject* view) {
  auto* events = detail::objectAs<CViewBaseCtlEvents>(view);
  return events && events->movesItsWindow();
}

// The view that drags the window for a press on `view` that would do nothing there: a view that
// takes no input, inside none that does, in a window that moves by its surface (its root, or the
// frame over the whole of it that the root lays behind its content). Null otherwise: a control
// keeps its press, and so does a part of a control (a press on a list's frame is the list's).
CViewBasePlacement* windowDragFor(CViewBasePlacement* view) {
  CViewBasePlacement* const root = view ? view->rootView : nullptr;
  if (!root || view == root)
    return nullptr;
  int depth = 0;
  for (CViewBasePlacement* v = view; v != root; v = v->parentView) {
    auto* events = detail::objectAs<CViewBaseCtlEvents>(v);
    if (!v || !events || events->takesMouseInput() || ++depth > 100000)
      return nullptr;
  }
  if (movesItsWindow(root))
    return root;
  auto const& children = root->getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    auto* child = detail::objectAs<CViewBasePlacement>(children[i].Ptr);
    if (child && child->getStringAttribute(CString("placement")).compare(CString("overlay")) == 0 &&
        movesItsWindow(child))
      return child;
  }
  return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// From the window system

CString CWindowRenderer::translateMouseInput(platform::CMouseInput const& input, CPoint const& pointer, CAttributeMap& params) {
  using Type = platform::CMouseInput::Type;
  CString event;
  int32_t button = 0;
  int32_t xbutton = 0;
  if (input.type == Type::Press || input.type == Type::Release) {
    switch (input.button) {
    case 1: button = kButtonL; break;
    case 3: button = kButtonR; break;
    case 2: button = 2; break;
    case 8: button = 3; xbutton = 2; break; // the extra buttons, "back" and "forward"
    case 9: button = 4; xbutton = 1; break;
    default: return CString(); // horizontal wheel and others
    }
    bool const down = input.type == Type::Press;
    params[kButton] = button;
    params[kIsButtonDown] = down ? 1 : 0;
    // A press's place in its run of quick clicks: every press after the first goes where the
    // first went, or nowhere (see CWindowSharedData::takeAim); the second and fourth act as
    // double clicks there.
    if (down)
      params[CString("click-count")] = std::max(1, input.clickCount);
    params[CString("is-double-click")] = down && input.clickCount > 0 && input.clickCount % 2 == 0 ? 1 : 0;
    if (xbutton) {
      params[CString("xbutton")] = xbutton;
      event = CString("mouse-xbutton");
    } else {
      event = CString("mouse-button");
    }
  } else if (input.type == Type::Wheel) {
    if (input.wheelDelta == 0)
      return CString();
    params[CString("delta")] = input.wheelDelta > 0 ? 1 : -1;
    event = CString("mouse-wheel");
  } else {
    event = CString("mouse-move");
  }
  params[kIsButtonL] = (input.buttons & platform::ButtonLeft) ? 1 : 0;
  params[kIsButtonR] = (input.buttons & platform::ButtonRight) ? 1 : 0;
  params[kIsAlt] = (input.modifiers & platform::ModAlt) ? 1 : 0;
  params[kIsCtrl] = (input.modifiers & platform::ModCtrl) ? 1 : 0;
  params[kIsShift] = (input.modifiers & platform::ModShift) ? 1 : 0;
  params[kX] = pointer.x;
  params[kY] = pointer.y;
  return event;
}

CString CWindowRenderer::translateKeyInput(platform::CKeyInput const& input, CAttributeMap& params) {
  // Releases are not reported: views act on presses.
  if (!input.isPress)
    return CString();
  params[kKeycode] = int32_t(input.keycode);
  params[kIsAlt] = (input.modifiers & platform::ModAlt) ? 1 : 0;
  params[kIsCtrl] = (input.modifiers & platform::ModCtrl) ? 1 : 0;
  params[kIsShift] = (input.modifiers & platform::ModShift) ? 1 : 0;
  return CString("key-press");
}

bool CWindowRenderer::handleKeyInput(platform::CKeyInput const& input, KeySource source) {
  // The window system gives keys to the window that holds its keyboard, which need not be the one
  // whose view has the focus: any window of the editor hands them to that one.
  CWindowSharedData* const windows = sharedData.get();
  if (windows)
    windows->wakeTimers();
  // Escape dismisses the open popup whichever window holds the keys, as a click outside it does;
  // the key is spent on it.
  CWindowRenderer* const popup = windows && input.isPress && input.keycode == CTextEditor::kKeyEscape
                                     ? windows->getPopupWindow()
                                     : nullptr;
  if (popup) {
    if (windows->isKeyEcho(input.keycode, source))
      return true;
    CFPUState guard;
    ++surfaceCallDepth; // this surface may be the popup's own: it is retired after the call
    long const err = popup->runEvent(CString("close-window"));
    --surfaceCallDepth;
    if (err)
      isError(err);
    return true;
  }
  // A modal window (a question, a message) answers its keys wherever the keyboard is, unless a
  // field of it is being typed in (there Escape takes back the typing first, and Return takes
  // the text): Escape with its way out, as its Cancel or OK does; Return with the button that
  // has the focus, and only while none has it (the focus went to another window) with its
  // default button; Tab, while none of its views has the focus, gives the focus back to the
  // default button. Space and the Tab that follows go to the focused button.
  bool const isModalKey = input.isPress && (input.keycode == CTextEditor::kKeyEscape ||
                                            input.keycode == CTextEditor::kKeyReturn ||
                                            input.keycode == CTextEditor::kKeyTab);
  CWindowRenderer* const modal = windows && isModalKey ? windows->getModalWindow() : nullptr;
  if (modal && !isTypingIn(modal)) {
    CView* const preferred = CView::findDefaultView(modal->getRootView());
    bool const isPlain = !(input.modifiers & (platform::ModCtrl | platform::ModAlt));
    bool const hasFocus = hasFocusIn(modal);
    bool const isTabIn = isPlain && preferred && input.keycode == CTextEditor::kKeyTab && !hasFocus;
    bool const isReturn = isPlain && input.keycode == CTextEditor::kKeyReturn && (hasFocus || preferred);
    if (input.keycode == CTextEditor::kKeyEscape || isReturn || isTabIn) {
      if (windows->isKeyEcho(input.keycode, source))
        return true;
      CFPUState guard;
      ++surfaceCallDepth; // this surface may be the modal window's own: it is retired after the call
      long err = 0;
      if (input.keycode == CTextEditor::kKeyEscape) {
        err = modal->runEvent(CString("close-window"));
      } else if (isTabIn) {
        err = windows->setFocusedView(modal, preferred, true);
      } else if (hasFocus) {
        CAttributeMap params; // to the focused view, as a key the modal window holds
        err = modal->runEvent(translateKeyInput(input, params), params);
      } else {
        err = preferred->runEvent(CString("click"));
      }
      --surfaceCallDepth;
      if (err)
        isError(err);
      return true;
    }
  }
  CWindowRenderer* const target = KeyboardHook.isHook(this) ? this : (windows ? windows->getKeyWindow() : nullptr);
  if (!target)
    return false; // another window of the process, or none, takes the keys
  CAttributeMap params;
  CString const event = translateKeyInput(input, params);
  if (event.isEmpty())
    return true;
  if (windows && windows->isKeyEcho(input.keycode, source))
    return true;
  CFPUState guard;
  ++surfaceCallDepth;
  if (target != this)
    ++target->surfaceCallDepth;
  long const err = target->runEvent(event, params);
  if (target != this)
    --target->surfaceCallDepth;
  --surfaceCallDepth;
  if (err)
    isError(err);
  return true;
}

void CWindowRenderer::giveKeyboard(bool take) {
  if (!surface || !isCreated || isDestroyNoticed)
    return;
  if (take)
    surface->takeKeyFocus();
  else
    surface->releaseKeyFocus();
}

CViewBasePlacement* CWindowRenderer::getFocusedViewIn(CWindowRenderer* window) {
  CWindowSharedData* const windows = sharedData.get();
  CString const& focusedName = windows ? windows->getFocusedViewName() : CString();
  auto* const focused =
      focusedName.isEmpty() ? nullptr : detail::objectAs<CViewBasePlacement>(findObjectInternal(focusedName));
  return focused && getViewWindow(focused) == window ? focused : nullptr;
}

bool CWindowRenderer::hasFocusIn(CWindowRenderer* window) { return getFocusedViewIn(window) != nullptr; }

// In a modal window (a question, a message), a press on what takes no focus (its text, its free
// area, the drag of it) leaves the focus ring on the button that has it, as the desktop's dialogs
// do: Space and Return then press that button. A field that is typed in is still left by such a
// press, and so is any focus in the other windows, where a press elsewhere gives the keys back to
// the host.
bool CWindowRenderer::keepsFocusOnPress(CViewBasePlacement* target) {
  CWindowSharedData* const windows = sharedData.get();
  if (!target || !windows || windows->getModalWindow() != this ||
      (target->getBoolAttribute(CString("is-focusable")) && !target->getIsDisabled()))
    return false;
  CViewBasePlacement* const focused = getFocusedViewIn(this);
  return focused && !focused->takesTypedText();
}

bool CWindowRenderer::isTypingIn(CWindowRenderer* window) {
  CViewBasePlacement* const focused = getFocusedViewIn(window);
  return focused && focused->takesTypedText();
}

void CWindowRenderer::takeKeysForPopup() {
  CWindowRenderer* const from = getParentWindow();
  if (!from || from == this || !from->surface || !from->isCreated || from->isDestroyNoticed)
    return;
  if (from->surface->hasKeyFocus())
    return; // it keeps the keyboard when the popup closes
  from->giveKeyboard(true);
  keysLentBy = from->getFullName();
}

void CWindowRenderer::returnKeysFromPopup() {
  if (keysLentBy.isEmpty())
    return;
  auto* const from = detail::objectAs<CWindowRenderer>(findObjectInternal(keysLentBy));
  keysLentBy.clear();
  if (!from)
    return;
  if (isTypingIn(from))
    return; // a field took the keys meanwhile: it gives them back when typing ends
  from->giveKeyboard(false);
}

bool CWindowRenderer::isBlocked() const {
  return getBoolAttribute(CString("is-blocked")) || (parent && parent->getBoolAttribute(CString("is-blocked")));
}

CWindowRenderer* CWindowRenderer::getViewWindow(CViewBasePlacement* view) {
  CViewBasePlacement* const viewRoot = view ? view->rootView : nullptr;
  if (!viewRoot)
    return nullptr;
  CString const& name = viewRoot->getStringAttribute(kWindow);
  return name.isEmpty() ? nullptr : detail::objectAs<CWindowRenderer>(findObjectInternal(name));
}

void CWindowRenderer::localPosition(CViewBasePlacement* view, double x, double y, CAttributeMap& params) {
  CWindowRenderer* const window = getViewWindow(view);
  CPoint const origin = window ? window->getWindowActualOrigin() : CPoint{};
  params[kX] = x - origin.x - view->getDrawOriginX();
  params[kY] = y - origin.y - view->getDrawOriginY();
}

// ---------------------------------------------------------------------------------------------
// Buttons

long CWindowRenderer::onMouseXButton(CAttributeMap& params) {
  if (long err = onMouseButton(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::cancelLostPress(int32_t button) {
  CWindowSharedData* const windows = sharedData.get();
  if (!windows || windows->getClickedViewName().isEmpty())
    return 0;
  auto* const clicked = detail::objectAs<CViewBasePlacement>(findObjectInternal(windows->getClickedViewName()));
  windows->setClickedView(nullptr);
  windows->setInterceptingView(nullptr);
  if (!clicked || clicked->getIsDisabled())
    return 0;
  if (long err = clicked->runEvent(CString(button == kButtonL ? "mouse-cancel" : "mouse-cancel-r")))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::onMouseButton(CAttributeMap& params) {
  CWindowSharedData* const windows = sharedData.get();
  if (!windows)
    return 0;
  windows->getHIDInfo().updateFromMouseEvent(params);
  bool const isDown = paramBool(params, kIsButtonDown);
  int32_t const button =
      windows->takeButtonSource(paramInt(params, kButton), isDown, isDown && paramBool(params, CString("is-right-click-simulated")));
  if (long err = updateWindowOrigin())
    return QEL_PASS_ERROR(err, getFullName());
  double const x = paramDouble(params, kX), y = paramDouble(params, kY);

  CWindowSharedData::PressStep step = windows->takePress(button, isDown);
  if (step == CWindowSharedData::PressStep::LostPress) {
    // Its release was lost (the pointer was grabbed elsewhere): the view that took that press
    // hears of the end of it, or its drag would stay open.
    if (long err = cancelLostPress(button))
      return QEL_PASS_ERROR(err, getFullName());
    step = windows->takePress(button, isDown);
  }
  if (step == CWindowSharedData::PressStep::Ignored)
    return 0;

  CViewBasePlacement* target = windows->getViewAt(x, y, false);
  CViewBasePlacement* const under = target;
  CViewBasePlacement* const intercepting = windows->getInterceptingView();
  CString const& clickedName = windows->getClickedViewName();
  CViewBasePlacement* const clicked =
      clickedName.isEmpty() ? nullptr : detail::objectAs<CViewBasePlacement>(findObjectInternal(clickedName));
  CString const& ownerName = windows->getPopupOwnerName();
  CObject* const popupOwner = ownerName.isEmpty() ? nullptr : findObjectInternal(ownerName);
  CObject* const popupView = windows->getPopupView();
  bool const isPopupOpen = popupOwner && popupView;

  if (!intercepting) {
    for (int depth = 0; target && target->getBoolAttribute(CString("is-click-through")) && depth < 100000; ++depth)
      target = target->parentView;
    // A press on a label or an empty part of a title drags the window, as one on its free area.
    if (isDown && button == kButtonL) {
      if (CViewBasePlacement* drag = windowDragFor(target))
        target = drag;
    }
  } else {
    bool const allowsChilds = intercepting->getBoolAttribute(CString("is-intercepting-allow-childs"));
    if (!(allowsChilds && (!under || isInside(under, intercepting))))
      target = intercepting;
    if (!isDown)
      windows->setInterceptingView(nullptr);
  }
  // A run of quick clicks is one gesture: every press after its first goes where the first went
  // (or into the field it began typing in), or nowhere. Where a click of the run chose from a
  // list, closed a window or opened one, where the wheel moved what lies under the pointer, or
  // where the press lands on another view, it does nothing, not even close the popup that an
  // earlier click opened (see CWindowSharedData::takeAim). Its release finds no pressed view and
  // goes nowhere either.
  int const clickCount =
      paramInt(params, CString("click-count"), paramBool(params, CString("is-double-click")) ? 2 : 1);
  if (isDown && !windows->takeAim(target, clickCount))
    return 0;
  if (!intercepting && isDown && popupView && !under) {
    if (long err = popupView->runEvent(CString("close-window")))
      return QEL_PASS_ERROR(err, getFullName());
  }

  if (!isDown) {
    if (clicked) {
      bool const isPopupChain = clicked == popupOwner && popupView && isInside(target, popupView);
      if (clicked != target && !isPopupChain && !clicked->getIsDisabled()) {
        if (long err = clicked->runEvent(CString(button == kButtonL ? "mouse-cancel" : "mouse-cancel-r")))
          return QEL_PASS_ERROR(err, getFullName());
      }
    }
    windows->setClickedView(nullptr);
    // A release over the owner of an open popup belongs to the press that opened it.
    if (isPopupOpen && target == popupOwner && !popupOwner->getBoolAttribute(CString("is-drop-down-behavior-disabled")))
      return 0;
  }
  if (!target)
    return 0;

  if (!isDown) {
    if (clicked && !popupView && target->descendsFrom(clicked->getFullName()) && target->rootView && clicked->rootView &&
        target->rootView->getStringAttribute(kWindow).compare(clicked->rootView->getStringAttribute(kWindow)) == 0)
      target = clicked;
    bool const isPopupChain = isPopupOpen && clicked && isInside(clicked, popupOwner) && isInside(target, popupView);
    if (target != clicked && !isPopupChain)
      return 0;
  } else if (isPopupOpen && !isInside(target, popupView)) {
    if (long err = popupView->runEvent(CString("close-window")))
      return QEL_PASS_ERROR(err, getFullName());
    // The press that closes a popup is spent on closing it: what lies under it must not act as
    // well (a window opening behind a dismissed list). A press in a popup further up a chain of
    // lists still chooses there.
    CWindowRenderer* const pressedWindow = getViewWindow(target);
    if (!pressedWindow || !pressedWindow->isPopupWindow)
      return 0;
  }

  CWindowRenderer* const targetWindow = getViewWindow(target);
  if (!targetWindow || targetWindow->isBlocked())
    return 0;
  CAttributeMap viewParams;
  localPosition(target, x, y, viewParams);
  copyParam(params, viewParams, kIsAlt);
  copyParam(params, viewParams, kIsCtrl);
  copyParam(params, viewParams, kIsShift);

  if (isDown) {
    windows->setClickedView(target);
    if (button == kButtonL || (button == kButtonR && !isTextView(target))) {
      if (isHelperWindow || keepsFocusOnPress(target)) {
        windows->setRealFocusedWindow(this);
      } else {
        if (long err = windows->setFocusedView(this, target, false))
          return QEL_PASS_ERROR(err, getFullName());
        windows->setRealFocusedWindow(this);
        // An embedded child rarely has the keyboard: a view that took the focus asks for it.
        if (windows->getFocusedViewName().compare(target->getFullName()) == 0 && surface && isCreated && !isDestroyNoticed)
          surface->takeKeyFocus();
      }
    }
    // The press went to the view it reached; the typing that its handler begins may take the
    // aim on into a field.
    windows->aimAt(target);
    // The view that drags a window keeps the pointer until the release, whichever of the
    // window's views lies under it while the window follows.
    if (target->getBoolAttribute(CString("is-intercepting")) || (button == kButtonL && movesItsWindow(target)))
      windows->setInterceptingView(target);
    copyParam(params, viewParams, CString("is-double-click"));
  }

  CString event(button == kButtonL ? (isDown ? "mouse-press" : "mouse-release") : (isDown ? "mouse-press-r" : "mouse-release-r"));
  if (paramInt(params, CString("xbutton")) > 0) {
    copyParam(params, viewParams, CString("xbutton"));
    copyParam(params, viewParams, CString("is-xbutton1"));
    copyParam(params, viewParams, CString("is-xbutton2"));
    event = CString(isDown ? "mouse-xbutton-press" : "mouse-xbutton-release");
  }
  if (target->getIsDisabled())
    return 0;
  CString const targetName = target->getFullName();
  if (long err = target->runEvent(event, viewParams))
    return QEL_PASS_ERROR(err, getFullName());
  // The handler may have released the target: it is looked up again.
  target = detail::objectAs<CViewBasePlacement>(findObjectInternal(targetName));
  if (target) {
    if (long err = target->updateDelayedOperations())
      return QEL_PASS_ERROR(err, getFullName());
  }

  CPoint const pointer = windows->getHIDInfo().position;
  CViewBasePlacement* const hover = windows->getViewAt(pointer.x, pointer.y, false);
  if (hover != target) {
    if (long err = windows->setHoverView(hover))
      return QEL_PASS_ERROR(err, getFullName());
  }
  CViewBasePlacement* const hint = windows->getViewAt(pointer.x, pointer.y, true);
  if (hint != target) {
    if (long err = windows->setHintView(hint, nullptr))
      return QEL_PASS_ERROR(err, getFullName());
    if (CWindowRenderer* window = target ? getViewWindow(target) : nullptr)
      window->isPointerMoved = false;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Moves and the wheel

long CWindowRenderer::onMouseWheel(CAttributeMap& params) {
  // A wheel step moves what lies under the pointer (a list scrolls, a value changes): a run of
  // clicks begun before goes no further.
  if (CWindowSharedData* windows = sharedData.get())
    windows->dropAim();
  if (long err = onMouseMove(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::onMouseMove(CAttributeMap& params) {
  CWindowSharedData* const windows = sharedData.get();
  if (!windows)
    return 0;
  windows->getHIDInfo().updateFromMouseEvent(params);
  if (long err = updateWindowOrigin())
    return QEL_PASS_ERROR(err, getFullName());
  double const x = paramDouble(params, kX), y = paramDouble(params, kY);
  CViewBasePlacement* const intercepting = windows->getInterceptingView();
  CViewBasePlacement* const under = windows->getViewAt(x, y, false);
  CViewBasePlacement* hint = windows->getViewAt(x, y, true);
  CViewBasePlacement* secondHover = nullptr;
  CViewBasePlacement* target = under;

  if (!intercepting && !under) {
    if (long err = onMouseExit())
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  if (intercepting) {
    if (intercepting->getBoolAttribute(CString("is-intercepting-hover-other")) && under) {
      secondHover = under;
      while (secondHover && secondHover->isDecorative)
        secondHover = secondHover->parentView;
    }
    bool keep = false;
    if (intercepting->getBoolAttribute(CString("is-intercepting-allow-childs"))) {
      if (!under) {
        if (long err = onMouseExit())
          return QEL_PASS_ERROR(err, getFullName());
        return 0;
      }
      keep = isInside(under, intercepting);
    }
    if (!keep) {
      target = intercepting;
      if (windows->getHIDInfo().cursorHideCount > 0)
        hint = intercepting;
    }
  }
  while (target && target->isDecorative)
    target = target->parentView;
  if (!target)
    return 0;

  CWindowRenderer* const targetWindow = getViewWindow(target);
  if (targetWindow && targetWindow->isBlocked())
    return 0;
  CWindowRenderer* const popup = windows->getPopupWindow();
  CString const& ownerName = windows->getPopupOwnerName();
  CObject* const popupOwner = ownerName.isEmpty() ? nullptr : findObjectInternal(ownerName);
  if (popup && targetWindow != popup && !isInside(target, popupOwner)) {
    if (long err = windows->setHoverView(secondHover ? secondHover : target))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = windows->setHintView(hint, nullptr))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (!targetWindow)
    return 0;
  targetWindow->isPointerMoved = true;
  if (!target->getIsDisabled()) {
    CAttributeMap viewParams;
    viewParams[kButton] = windows->getPressedButton();
    copyParam(params, viewParams, kIsButtonL);
    copyParam(params, viewParams, kIsButtonR);
    copyParam(params, viewParams, kIsAlt);
    copyParam(params, viewParams, kIsCtrl);
    copyParam(params, viewParams, kIsShift);
    localPosition(target, x, y, viewParams);
    int const delta = paramInt(params, CString("delta"));
    CString const secondName = secondHover && secondHover != target ? secondHover->getFullName() : CString();
    if (delta == 0) {
      if (long err = target->runEvent(CString("mouse-move"), viewParams))
        return QEL_PASS_ERROR(err, getFullName());
      if (auto* second = secondName.isEmpty() ? nullptr : detail::objectAs<CViewBasePlacement>(findObjectInternal(secondName))) {
        if (long err = second->runEvent(CString("mouse-move"), viewParams))
          return QEL_PASS_ERROR(err, getFullName());
      }
    } else {
      viewParams[CString("delta")] = delta < 0 ? -1 : 1;
      if (long err = target->runEvent(CString("mouse-wheel"), viewParams))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  // Handlers may have released views: the hover and hint are looked up by name again.
  CString const hoverName = (secondHover ? secondHover : target)->getFullName();
  CString const hintName = hint ? hint->getFullName() : CString();
  if (long err = windows->setHoverView(findObjectInternal(hoverName)))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = windows->setHintView(hintName.isEmpty() ? nullptr : findObjectInternal(hintName), nullptr))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::onMouseExit() {
  CWindowSharedData* const windows = sharedData.get();
  if (!windows || !isPointerMoved || isBlocked() || windows->getInterceptingView())
    return 0;
  isPointerMoved = false;
  if (long err = windows->setHoverView(nullptr))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = windows->setHintView(nullptr, this))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

bool CWindowRenderer::handleMouseWheel(bool isDown) {
  CFPUState guard;
  CWindowSharedData* const windows = sharedData.get();
  if (!windows)
    return true;
  CHIDInfo& hid = windows->getHIDInfo();
  hid.updateFromCurrentState(false, false);
  CAttributeMap params;
  params[CString("delta")] = isDown ? -1 : 1;
  params[kX] = hid.position.x;
  params[kY] = hid.position.y;
  params[kIsButtonL] = hid.isButtonL ? 1 : 0;
  params[kIsButtonR] = hid.isButtonR ? 1 : 0;
  params[kIsAlt] = hid.isAlt ? 1 : 0;
  params[kIsCtrl] = hid.isCtrl ? 1 : 0;
  params[kIsShift] = hid.isShift ? 1 : 0;
  if (long err = runEvent(CString("mouse-wheel"), params))
    isError(err);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Auto-click and cursor moves

long CWindowRenderer::onAutoClickTimer() {
  CWindowSharedData* const windows = sharedData.get();
  if (!windows || !rootView)
    return 0;
  double const timeout = rootView->getDoubleAttribute(CString("auto-click-timeout"));
  double const now = windows->getTime();
  if (autoClickDueTime < 1.0) {
    autoClickDueTime = now + timeout;
    return 0;
  }
  if (autoClickDueTime > now)
    return 0;
  autoClickDueTime = now + timeout;
  CPoint const pointer = windows->getHIDInfo().position;
  CViewBasePlacement* view = windows->getViewAt(pointer.x, pointer.y, false);
  for (int depth = 0; view && view->getBoolAttribute(CString("is-click-through")) && depth < 100000; ++depth)
    view = view->parentView;
  if (!view || !isTextView(view) || view->getIsDisabled() || getViewWindow(view) != this || isBlocked())
    return 0;
  CAttributeMap params;
  localPosition(view, pointer.x, pointer.y, params);
  if (long err = view->runEvent(CString("auto-click"), params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::onResetAutoClick() {
  CWindowSharedData* const windows = sharedData.get();
  if (windows && rootView)
    autoClickDueTime = windows->getTime() + rootView->getDoubleAttribute(CString("auto-click-timeout"));
  return 0;
}

long CWindowRenderer::onMoveMouseCursor(CAttributeMap& params) {
  CPoint const position{paramDouble(params, kX), paramDouble(params, kY)};
  // The record takes the new place first: the motion event that the warp causes moves nothing.
  if (CWindowSharedData* windows = sharedData.get())
    windows->getHIDInfo().notifyPointerMoved(position);
  if (platform::CDesktop* desktop = getDesktop())
    desktop->warpPointer(position);
  return 0;
}

long CWindowRenderer::onWrapAroundMouseCursor() {
  CWindowSharedData* const windows = sharedData.get();
  if (!windows)
    return 0;
  CPoint p = windows->getHIDInfo().position;
  CRectangle d;
  if (!getDesktopRectAt(p, d))
    return 0;
  double const right = d.x + d.width, bottom = d.y + d.height;
  bool moved = false;
  if (p.x > right - 70.0) {
    p.x -= d.width - 140.0;
    moved = true;
  }
  if (p.x < d.x + 70.0) {
    p.x += d.width - 140.0;
    moved = true;
  }
  if (p.y > bottom - 70.0) {
    p.y -= d.height - 140.0;
    moved = true;
  }
  if (p.y < d.y + 70.0) {
    p.y += d.height - 140.0;
    moved = true;
  }
  if (!moved)
    return 0;
  CAttributeMap params;
  params[kX] = p.x;
  params[kY] = p.y;
  params[CString("is-skip-update")] = 1;
  params[CString("is-wrap-around")] = 1;
  if (long err = runEvent(CString("move-mouse-cursor"), params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Keys and focus

int32_t CWindowRenderer::translateKeyCode(int32_t code, bool isCtrl, bool isShift) {
  if (isCtrl) {
    switch (code) {
    case 'a': case 'A': code = 0x7F14; break;
    case 'x': case 'X': code = 0x7F15; break;
    case 'c': case 'C': case 0x7F02: code = 0x7F16; break;
    case 'v': case 'V': code = 0x7F17; break;
    case 'z': case 'Z': code = isShift ? 0x7F19 : 0x7F18; break;
    case 'y': case 'Y': code = 0x7F19; break;
    default: code = 0; break;
    }
  }
  if (isShift) {
    if (code == 0x7F02)
      code = 0x7F17;
    else if (code == 0x7F18)
      code = 0x7F19;
  }
  if (code == 0x7F0F || code == 0x7F10)
    code = 0;
  return code;
}

long CWindowRenderer::translateKey(CAttributeMap& params, bool isPress) {
  bool const isAlt = paramBool(params, kIsAlt);
  bool const isCtrl = paramBool(params, kIsCtrl);
  bool const isShift = paramBool(params, kIsShift);
  int32_t const code = translateKeyCode(paramInt(params, kKeycode), isCtrl, isShift);
  if (code == 0)
    return 0;
  CWindowSharedData* const windows = sharedData.get();
  CString const& focused = windows ? windows->getFocusedViewName() : CString();
  auto* const view = focused.isEmpty() ? nullptr : detail::objectAs<CView>(windows->findObjectInternal(focused));
  if (!view)
    return 0;
  CAttributeMap viewParams;
  viewParams[kIsAlt] = isAlt ? 1 : 0;
  viewParams[kIsCtrl] = isCtrl ? 1 : 0;
  viewParams[kIsShift] = isShift ? 1 : 0;
  viewParams[kKeycode] = code;
  if (view->getIsDisabled())
    return 0;
  if (long err = view->runEvent(CString(isPress ? "key-press" : "key-release"), viewParams))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::onKeyPress(CAttributeMap& params) {
  if (CWindowSharedData* windows = sharedData.get())
    windows->getHIDInfo().updateFromKeyEvent(params);
  if (isBlocked())
    return 0;
  if (long err = translateKey(params, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::onKeyRelease(CAttributeMap& params) {
  if (CWindowSharedData* windows = sharedData.get())
    windows->getHIDInfo().updateFromKeyEvent(params);
  if (isBlocked())
    return 0;
  if (long err = translateKey(params, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::onChangeKeyFocus(CAttributeMap& params) {
  CString const path = paramString(params, "key-focus-view");
  CObject* const view = path.isEmpty() ? nullptr : detail::objectAs<CView>(findObjectInternal(path));
  CWindowSharedData* const windows = sharedData.get();
  if (!windows)
    return 0;
  if (long err = windows->setFocusedView(this, view, paramBool(params, CString("is-tab"))))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::onFocusLost() {
  CWindowSharedData* const windows = sharedData.get();
  if (!windows || windows->getTime() <= 0.0)
    return 0; // before the second frame: the first focus of a new window stays
  // A text view that has just opened its virtual keyboard keeps the focus through the focus loss
  // that the keyboard's window brings; 0 is no guard.
  double const guard = getDoubleAttribute(CString("focus-loss-guard-time"));
  if (guard > 0.0 && windows->getTime() < guard)
    return 0;
  if (long err = windows->setFocusedView(nullptr, nullptr, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
