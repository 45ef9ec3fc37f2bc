#pragma once
// The input side of every view: the mouse, key, hover and focus events that the window runs on a
// view, each bound to a virtual handler so that controls answer input by overriding it. The
// defaults run the view commands bound to the event and keep the view state "hover": commands
// of "mouse-enter" run before "hover" is set, those of "mouse-exit" while it is still set. The
// flags that route input to a view (click-through, focusable, intercepting) are read at `init`;
// only "is-click-through" can change later. `resetFocus` takes the keyboard focus away from every
// view of the editor through the view's window.
//
// A view takes the mouse when a press on it does something: it takes the keyboard focus, holds
// the pointer ("is-intercepting") or runs commands bound to the left button's press, release or
// moves; controls that answer the mouse in handlers of their own say so by overriding
// `takesMouseInput`. A press on a view that takes no input (a label, a text, a frame, an empty
// part of a title bar) inside a window that moves by its surface moves the window: the view that
// moves it says so by `movesItsWindow`. User-interface thread only.

#include "UI/CViewBaseState.h"

namespace qel {

class CViewBaseCtlEvents : public CViewBaseState {
public:
  CViewBaseCtlEvents();
  ~CViewBaseCtlEvents() override;

  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;

  virtual long attrIsClickThrough(CAttribute& attribute);
  virtual long onBlur();
  virtual long onFocus(CAttributeMap& params);
  virtual long onKeyPress(CAttributeMap& params);
  virtual long onKeyRelease(CAttributeMap& params);
  virtual long onMouseCancel();
  virtual long onMouseCancelR();
  virtual long onMouseEnter();
  virtual long onMouseExit();
  virtual long onMouseTopExit();
  virtual long onMouseMove(CAttributeMap& params);
  virtual long onMousePress(CAttributeMap& params);
  virtual long onMousePressR(CAttributeMap& params);
  virtual long onMouseRelease(CAttributeMap& params);
  virtual long onMouseReleaseR(CAttributeMap& params);
  virtual long onMouseWheel(CAttributeMap& params);
  virtual long onMouseXButtonPress(CAttributeMap& params);
  virtual long onMouseXButtonRelease(CAttributeMap& params);

  long resetFocus();

  // Whether a press on the view does something (see above).
  virtual bool takesMouseInput() const;
  // Whether a press on the view drags the window it belongs to.
  virtual bool movesItsWindow();
  // Whether the view is there to be read more than to be worked (a meter, whose press only hands
  // a gesture on): a window that must cover something of its editor covers such a view before a
  // control the user works.
  virtual bool isMainlyRead() const { return false; }

  // Fields, in this order.
  bool isClickThrough = true;
  bool isFocusable = false;
  bool isIntercepting = false;
  bool isInterceptingAllowChilds = false;
  bool isInterceptingHoverOther = false;
};

// The last base of the chain below the view object; it adds nothing.
class CViewBase : public CViewBaseCtlEvents {
public:
  CViewBase() = default;
  ~CViewBase() override;
};

} // namespace qel
