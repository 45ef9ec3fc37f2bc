// The view's part in the window protocols: popups opened from a view and the results that come
// back from them, the close protocol of the window closer, the pointer (position, moves, the
// editor's hide count) and error display through the error-message popup. Kept apart from the
// view's drawing and layout (CView.cpp): everything here runs on the user-interface thread and
// looks the window objects up by name at each use.

#include <cmath>

#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Platform/Desktop.h"
#include "Platform/Thread.h"
#include "UI/CHIDInfo.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/CTextWrapper.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWaveform.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

// How many views a popup result may travel through before the chain counts as a loop: targets
// that lead back to an earlier view without naming the view itself are caught here.
constexpr int kMaxResultChain = 16;
// The views of the chain that is being followed now (user-interface thread only).
platform::CThreadDepth& resultChainDepth() {
  // Built at the first call and shared by all views, so the count covers the whole chain.
  static platform::CThreadDepth depth;
  return depth;
}

// Null tells an absent parameter apart from one that is present but empty.
CAttribute const* param(CAttributeMap const& params, char const* name) {
  auto const* node = params.findNode(CString(name));
  return node ? &node->value : nullptr;
}

// Whether the window (its renderer, or a view in it) has closed and waits to be released.
bool isClosedWindow(CObject* object) {
  // A renderer is asked directly. A view is followed to its root view, whose "window" attribute
  // names the renderer; the root itself has no `rootView` and stands for itself. When no renderer
  // is found this way, the object counts as not closed.
  auto* renderer = detail::objectAs<CWindowRenderer>(object);
  if (auto* view = renderer ? nullptr : detail::objectAs<CViewBasePlacement>(object)) {
    CObject const* root = view->rootView ? view->rootView : view;
    CString const& name = root->getStringAttribute(CString("window"));
    renderer = name.isEmpty() ? nullptr : detail::objectAs<CWindowRenderer>(object->findObjectInternal(name));
  }
  return renderer && renderer->hasClosed();
}

// Holds one level of the chain depth for the length of a block, so that early error returns give
// it back too.
struct ChainGuard {
  ChainGuard() : scope(resultChainDepth()) {}
  platform::CThreadDepth::CScope scope;
};

} // namespace

// Null when the view has no window or shared data yet, when there is no main window, or when its
// root is not a `CView`; callers have to test the result.
CView* CView::getMainWindowRootView() const {
  if (!getBaseWindow() || !windowSharedData)
    return nullptr;
  CWindowRenderer* main = windowSharedData->getMainAppWindow();
  return main ? detail::objectAs<CView>(main->getRootView()) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Popups

long CView::onPopupToggle(CAttributeMap& params) {
  // Works in two steps: first it closes a popup that is already open, the view's own or the one
  // known for the tag, and then it asks for a new one. A press that closed something ends there
  // unless "is-popup-toggle-always-create" is set.
  CString const popupTag = paramString(params, "popup-tag");
  bool const alwaysCreate = paramBool(params, "is-popup-toggle-always-create");
  CString waitName;

  // The popup this view keeps open itself. One that has closed (its objects go a while later)
  // is open no more: the press opens a new one.
  if (localPopupWindow.Ptr) {
    // Only the name is kept, and the object is looked up at each press, because the popup can be
    // released in between.
    CObject* open = findObjectInternal(*localPopupWindow.Ptr);
    if (open && isClosedWindow(open))
      open = nullptr;
    if (!open) {
      localPopupWindow.reset();
      isLocalPopupOpen = false;
    } else {
      // Copied before the event runs, so that nothing has to be read from the popup after it was
      // told to close.
      waitName = open->getFullName();
      if (long err = open->runEvent(CString("close-window")))
        return QEL_PASS_ERROR(err, getFullName());
      // When a new popup is to follow, the old name stays for now: `onPopupCreated` replaces it if
      // the new popup is a local one, and otherwise a later press drops it once the window has
      // closed or gone.
      if (!alwaysCreate) {
        localPopupWindow.reset();
        isLocalPopupOpen = false;
        return 0;
      }
    }
  }

  // The popup of this tag that the editor knows, whoever opened it.
  if (CView* mainRoot = getMainWindowRootView()) {
    // This function does not erase entries of the map, so a name found here may belong to a window
    // that has closed or gone; the lookup and `hasClosed` sort those out.
    if (auto const* node = mainRoot->popupWindowsByTag.findNode(popupTag)) {
      auto* open = detail::objectAs<CWindowRenderer>(findObjectInternal(node->value));
      if (open && !open->hasClosed()) {
        waitName = open->getFullName();
        if (long err = open->runEvent(CString("close-window")))
          return QEL_PASS_ERROR(err, getFullName());
        if (!alwaysCreate)
          return 0;
      }
    }
  }

  // Without a tag a press can close a popup but has nothing to open.
  if (popupTag.isEmpty())
    return 0;
  CObject* window = getWindowObject();
  if (!window || !windowSharedData)
    return 0;
  double const ax = window->getDoubleAttribute(CString("actual-x"));
  double const ay = window->getDoubleAttribute(CString("actual-y"));
  bool const showErrors = paramBool(params, "do-showerror");
  bool const manual = paramBool(params, "is-manual-coords");
  bool const sameWidth = paramBool(params, "is-same-width");
  // Shifts and the width change are given in unscaled units and brought to the scale of the
  // window: a "shift-x" of 10 at a scale of 1.5 moves the popup by 15.
  double const scale = LocalSettings.uiScale;
  double const shiftX = paramDouble(params, "shift-x") * scale;
  double const shiftY = paramDouble(params, "shift-y") * scale;
  double const widthModif = paramDouble(params, "width-modif") * scale;

  // Parameters that are not used up here travel on as attributes of the popup. The ones erased
  // below are instructions for this function; "is-manual-coords" is set again in the manual case.
  CAttributeMap popupAttrs = params;
  for (char const* name : {"do-showerror", "is-manual-coords", "is-same-width", "shift-x", "shift-y", "tag", "width-modif"})
    popupAttrs.erase(CString(name));
  popupAttrs[CString("opener")].assignOptimal(getFullName());
  CRectangle const total = getViewArea() ? getViewArea()->TotalRect : CRectangle();
  // Manual coordinates count from the corner of the window and ignore where the view lies in it.
  if (manual) {
    popupAttrs[CString("window-x")] = ax + shiftX;
    popupAttrs[CString("window-y")] = ay + shiftY;
    popupAttrs[CString("is-manual-coords")] = 1;
  } else {
    // Otherwise the popup hangs from the lower left corner of the view. With the window at (100,
    // 50) and a view at (20, 30) that is 24 high, it opens at (120, 104) before shifts.
    popupAttrs[CString("window-x")] = ax + total.x + shiftX;
    popupAttrs[CString("window-y")] = ay + total.y + total.height + shiftY;
  }
  // The view's width is already scaled while "popup-width" is not, hence the division: 300 wide
  // with a "width-modif" of 10 at a scale of 1.5 gives (300 + 15) / 1.5 = 210.
  if (sameWidth)
    popupAttrs[CString("popup-width")] = (total.width + widthModif) / scale;
  else
    popupAttrs[CString("popup-width")] = "compact";
  popupAttrs[CString("window-tag")].assignOptimal(popupTag);
  // Where this window stood for the place above: a window centred over it follows it from there.
  popupAttrs[CString("opener-window-x")] = ax;
  popupAttrs[CString("opener-window-y")] = ay;

  // The number comes from the data the windows share and not from this view, so popups of
  // different views draw their names from one source.
  CString name("popup-");
  name += CString::itos(windowSharedData->takePopupNumber());

  // The owner is normally the view that was pressed. This one tag is owned by the root view of the
  // main window instead, while "opener" still names the pressed view.
  CString ownerName = getFullName();
  if (popupTag == "ui:spectrum-editor") {
    CView* mainRoot = getMainWindowRootView();
    if (!mainRoot)
      return QEL_ERROR(0, getFullName(), "@qelstr_CView_onPopupToggle_NoMainRootView No main window root view to open '%1'.",
                       popupTag);
    ownerName = mainRoot->getFullName();
  }
  // `waitName` is empty unless a popup was told to close above; then it names that window.
  if (long err = windowSharedData->openWindowDelayed(ownerName, popupTag, name, popupAttrs, waitName, showErrors))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Records the new window where `onPopupToggle` will look for it: a local popup in this view, any
// other under its tag in the main window's root view. A later popup of the same tag replaces the
// earlier name.
long CView::onPopupCreated(CAttributeMap& params) {
  if (paramBool(params, "is-local-popup")) {
    CString const window = paramString(params, "window");
    if (window.isEmpty())
      localPopupWindow.reset();
    else
      localPopupWindow = new CString(window);
    isLocalPopupOpen = true;
    return 0;
  }
  if (CView* mainRoot = getMainWindowRootView())
    mainRoot->popupWindowsByTag[paramString(params, "window-tag")] = paramString(params, "window");
  return 0;
}

// Runs the view's own "popup-result" command first and then either hands the result on to the
// target view or, at the end of the chain, lets the window close.
long CView::onPopupResult(CAttributeMap& params) {
  CAttribute const* source = param(params, "source");
  // The first test catches a view that targets itself. In a ring such as A to B to A, the source
  // is always the other view, so only the depth stops it: sixteen nested calls pass and the
  // seventeenth is refused. The result is then dropped with a log line, not reported as an error.
  if ((source && source->getString() == getFullName()) || resultChainDepth().get() >= kMaxResultChain) {
    logDiagnostic(getFullName(), "Infinite loop caused by popup-result-target");
    return 0;
  }
  ChainGuard const guard;
  if (long err = runCommand(CString("popup-result"), &params))
    return QEL_PASS_ERROR(err, getFullName());
  CString const& targetPath = getStringAttribute(CString("popup-result-target"));
  // A path that leads to no object is treated like an empty one: this view becomes the end of the
  // chain.
  if (CObject* target = targetPath.isEmpty() ? nullptr : findObjectInternal(targetPath)) {
    // "source" is set in a copy, so the caller's parameters keep the source they came with.
    CAttributeMap forwarded = params;
    forwarded[CString("source")].assignOptimal(getFullName());
    if (long err = target->runEvent(CString("popup-result"), forwarded))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  // Reached only by a view that did not forward, so a window is not asked to close by the views in
  // between.
  if (long err = runWindowEvent("popup-close"))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Nothing to undo here: `onPopupToggle` finds out at the next press that a popup has closed.
long CView::onPopupClosed() { return 0; }

// ---------------------------------------------------------------------------------------------
// Closing

long CView::onPreCloseWindow(CAttributeMap& params) {
  // This view has no objection to closing and confirms within the same call.
  if (long err = confirmCloseWindow(params, true, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Answers the closer named in the request. The queue id is sent back unchanged, so that the answer
// can be matched to its request.
long CView::confirmCloseWindow(CAttributeMap const& params, bool confirm, bool bridged) {
  int const queueId = paramInt(params, "queue-id");
  CString const closerName = paramString(params, "window-closer");
  cptr<CWindowCloser*> closer;
  if (long err = findObjectChecked<CWindowCloser>(closer, closerName))
    return QEL_PASS_ERROR(err, getFullName());
  CAttributeMap answer;
  answer[CString("queue-id")] = queueId;
  answer[CString("window")].assignOptimal(getFullName());
  CString const event(confirm ? "confirm-close-window" : "deny-close-window");
  // A bridged answer gives no result to check, so this path reports success whatever becomes of
  // the event.
  if (bridged) {
    closer->runEventBridged(getFullName(), event, answer);
    return 0;
  }
  if (long err = closer->runEvent(event, answer))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The pointer

bool CView::getCursorCoords(CPoint& point, bool useClipRect) {
  // Gives the pointer relative to the view and tells whether it lies inside. When something needed
  // is absent, `point` becomes (-1, -1); when the pointer is merely outside, `point` still holds
  // its real place, which may be negative.
  CWindowRenderer* window = getBaseWindow();
  CHIDInfo const* hid = getHIDInfo();
  if (!window || !window->surface || !hid || !getViewArea()) {
    point = CPoint{-1.0, -1.0};
    return false;
  }
  // The window may have moved since the last event, so its origin is brought up to date before it
  // is subtracted. A failure is only logged, and the origin at hand is used.
  echoAndDropError(window->onUpdateWindowOrigin());
  // The chosen rectangle sets both the zero point of the result and the area that is tested.
  CRectangle const r = useClipRect ? getViewArea()->ClipRect : getViewArea()->TotalRect;
  // From desktop to view: a pointer at 500 with the window at 300 and the rectangle at 120 gives
  // 80.
  double const x = hid->position.x - window->originX - r.x;
  double const y = hid->position.y - window->originY - r.y;
  point = CPoint{x, y};
  // Rounding in the subtraction must not push a pointer on the edge outside: -0.005 still counts
  // as inside, -0.02 does not.
  constexpr double kTolerance = 0.01;
  return x > -kTolerance && x < r.width + kTolerance && y > -kTolerance && y < r.height + kTolerance;
}

// ---------------------------------------------------------------------------------------------
// Error display

void CView::showError(CString const& message, CString const& title, bool offerCopy) {
  CAttributeMap params;
  params[CString("do-showerror")] = 0;
  // Without this, a second error would merely close the popup of the first one; with it, the old
  // popup is closed and a new one opened.
  params[CString("is-popup-toggle-always-create")] = 1;
  params[CString("popup-tag")].assignOptimal(getStringAttribute(CString("win-error-message-tag")));
  if (!title.isEmpty())
    params[CString("title")].assignOptimal(title.trim());
  params[CString("is-copy-to-clipboard-hidden")] = offerCopy ? 0 : 1;
  params[CString("title-message")].assignPlainText(CTextWrapper::literalText(message.trim()));
  params[CString("owner-window")].assignOptimal(rootView ? rootView->getFullName() : getFullName());
  echoAndDropError(runEvent(CString("popup-toggle"), params));
}

// Tells whether there was an error, so that a caller can test and display it in one step; zero
// displays nothing.
bool CView::showError(long err, CString const& title, bool offerCopy) {
  if (!err)
    return false;
  CString message;
  bool const allLines = CConsole::LogFileName && CConsole::LogFileName[0] != 0;
  isError(err, message, allLines);
  showError(message, title, offerCopy);
  return true;
}

long CView::runMessageCommand(CString const& command, CString const& message, CString const& title) {
  CAttributeMap params;
  params[CString("title-message")].assignPlainText(CTextWrapper::literalText(message));
  // An empty title is left out altogether, so the command can tell that none was given.
  if (!title.isEmpty())
    params[CString("title")].assignOptimal(title);
  if (long err = runCommand(command, &params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The recorded lines of the error go to the console, while the returned text carries only the
// reason, ready for display.
CString CView::describeSaveFailure(long err) {
  if (CErrorCodeInfo* info = errorInfo(err))
    info->echoLines();
  CString reason;
  isError(err, reason, false);
  return "File write error. " + reason.trim();
}

// ---------------------------------------------------------------------------------------------
// Wheel, debugging, waveforms

long CView::resendWheelEventToScroller(CAttributeMap& params) {
  if (!isScrollable)
    return 0;
  // The path starts with a dot and is looked up from this view. A scrollable view without such a
  // bar ignores the wheel and reports no error.
  auto* bar = detail::objectAs<CView>(findObjectInternal(CString(".scroller-v.bar")));
  if (!bar)
    return 0;
  if (long err = bar->runEvent(CString("mouse-wheel"), params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Logs the tree below `from` depth first, as nested tags; `from` itself is not logged. Each level
// indents by four spaces, so level 2 starts at column 8.
long CView::debugObjects(CObject* from, int level) {
  if (!from)
    return 0;
  CString indent;
  for (int i = 0; i < level * 4; ++i)
    indent += ' ';
  // Kept in a named variable, like the tag below, because the log call receives bare pointers into
  // the text.
  CString const narrowIndent = indent.convertToASCII();
  auto const& children = from->getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    CObject* child = children[i].Ptr;
    if (!child)
      continue;
    CString const childTag = child->getTag().convertToASCII();
    logDiagnostic(getFullName(), "%s<%s>    ", narrowIndent.getDataASCII(), childTag.getDataASCII());
    if (long err = debugObjects(child, level + 1))
      return QEL_PASS_ERROR(err, getFullName());
    logDiagnostic(getFullName(), "%s</%s>    ", narrowIndent.getDataASCII(), childTag.getDataASCII());
  }
  return 0;
}

void CView::drawWaveform(CSector const& sector, CRectangle const& rectangle, CWaveform const& waveform,
                         CBrush const* brush, CColor const* color, int shade, CColor const* markColor, int markShade,
                         bool columnForm) const {
  if (!brush || !color || !sector.targetBitmap || mainClipRegionIndex >= clipRegions.getCount())
    return;
  // False means that this sector shows nothing of the view's main clip region, so there is nothing
  // to draw.
  CRectangleInt area;
  if (!clipRegions[mainClipRegionIndex].getSectorDrawArea(sector.index.x, sector.index.y, sector.clipRect, area))
    return;
  // The bitmap starts at the corner of the sector, so the sector's position is passed negated: in
  // a sector that starts at 256, a point at 300 lands in column 44.
  waveform.drawWaveform(rectangle, sector.targetBitmap, -sector.sectorRect.x, -sector.sectorRect.y, area, color, shade,
                        cumulativeDrawOpacity, markColor, markShade, *brush, columnForm);
}

} // namespace qel
