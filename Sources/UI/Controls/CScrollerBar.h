#pragma once
// The bar of a scroller (tag "ui:scroller-bar"): shows which part of another view, the scrolled
// view, is visible along one axis ("is-vertical": y, else x) and moves it. The thumb stands for the
// visible part: its start is the scrolled view's offset O and its length the visible ratio R, both
// fractions of the whole content. A thumb shorter than 40 pixels (or the bar, when the bar is
// shorter) is drawn at that length and placed to cover the real range as far as it can; with
// "is-show-real-range" the real range is then shown inverted inside it.
//
// - dragging the thumb moves the content (an enlarged thumb moves half as far as the content and
//   hides the pointer); a press on the track pages one "scroll-frame-size" of R towards the
//   pointer at once and, after "scroll-hold-time" seconds, "scroll-fast-fps" times a second until
//   the visible part covers the pointer;
// - "scroll-start" (the arrow buttons, "delta" -1 or 1) steps "scroll-step-size" of R at once and,
//   after the hold time, moves "scroll-screens-per-second" ratios per second whatever the rate of
//   the timer ("scroll-timer") that drives it; "scroll-stop" ends it;
// - a wheel step moves the offset by a tenth of the whole content;
// - with "is-resizeable" grips at the thumb's ends, a right-button drag on the thumb, the wheel and
//   "change-ratio-by" change the ratio instead; with "is-snapshots-enabled" a double-click swaps
//   the current position with a remembered one (the first time: offset 0, ratio 1).
//
// The bar's parent names the scrolled view in its own attribute "scrolled-view" (relative to the
// parent). A bar that is not resizeable sets the view state "shown" on its parent view while there
// is something to scroll (R < 1) and unsets it at R = 1: instantly in the first second after
// `init`, animated afterwards. Optional UI parameters ".ui-param-offset" and ".ui-param-ratio"
// mirror O and R. Times come from the editor's window clock (`getTime`), which tests advance.
//
// A scrolled view that does not resolve makes every scrolling operation a successful no-op; a bar
// shorter than 0.1 pixel along its axis does not lay out, resize or react to moves; a missing timer
// is logged (the reference is required) and automatic scrolling then does nothing. The pointer is
// hidden, moved back and centred only through the drag record, so tablet mode makes no pointer call.
//
// User-interface thread only; `draw` runs on render threads and only reads what `prepareDraw` and
// the layout (`updateAreas`) left.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"

namespace qel {

class CScrollerBar : public CView, public CUIParamUpdateHandler {
public:
  // Image indices of the range and the order of the piece regions.
  enum EPiece : int32_t { PieceMiddle = 0, PieceEndCap = 1, PieceStartCap = 2, PieceEndGrip = 3, PieceStartGrip = 4 };
  static constexpr int kPieceCount = 5;
  // Hit parts.
  enum EPart : int32_t { PartNone = -1, PartThumb = 0, PartEndGrip = 1, PartStartGrip = 2 };
  static constexpr int kPartCount = 3;

  // The colours `prepareDraw` leaves for `draw`, one list per image.
  struct CDrawData {
    CArray<CColor const*, 16> colors[kPieceCount];
  };

  CScrollerBar();
  ~CScrollerBar() override;

  // The pointer overrides are the view interface every dragging control answers; alike in the
  // list only, the bodies are the bar's own.
  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  long onMouseCancel() override;
  long onMouseCancelR() override;
  long onMouseExit() override;
  long onMouseMove(CAttributeMap& params) override;
  long onMousePress(CAttributeMap& params) override;
  bool takesMouseInput() const override { return true; }
  long onMousePressR(CAttributeMap& params) override;
  long onMouseRelease(CAttributeMap& params) override;
  long onMouseReleaseR(CAttributeMap& params) override;
  long onMouseWheel(CAttributeMap& params) override;
  long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) override;
  void draw(CSector const& sector) override;
  bool prepareDraw() override;

  virtual long onChangeRatioBy(CAttributeMap& params);
  virtual long onScrollStart(CAttributeMap& params);
  virtual long onScrollStop();
  virtual long onScrollTimer();
  virtual long onScrolledViewChanged();
  virtual long onSwitchSnapshot();
  virtual long onUpdateScroller();
  long handleUIParam(CUIParamChangeData const& change) override;

  // O becomes `offset` limited to 0 .. 1 - R; with `apply` the scrolled view (and the offset UI
  // parameter) follow; with `moveThumb` the thumb follows (half as far when it is enlarged).
  long setScrollOffset(double offset, bool apply, bool moveThumb);
  // R becomes `ratio` limited to the scrolled view's minimum ratio .. 1, keeping the thumb's start
  // (anchor -1), middle (0) or end (1); any other anchor acts as 0.
  long setScrollRatio(double ratio, int anchor, bool apply);
  long startDrag(double x, double y, bool isRight, bool isPan, bool isAutoScroll);
  long startAutoScroll(int direction, bool isPaging, double target);
  void stopAutoScroll();
  long switchSnapshot();
  void updateAreas();
  long updateScroller();

  // --- reading the state
  double getOffset() const { return offset; }
  double getRatio() const { return ratio; }
  double getThumbStart() const { return thumbStart; }
  double getThumbLength() const { return thumbLength; }
  int getHoverPart() const { return hoverPart; }
  int getDragPart() const { return dragPart; }
  bool isScrolling() const { return scrolling; }
  CRectangle const& getPartRect(int part) const { return partRects[part]; }
  // The bar's length along its axis, in pixels.
  double getLength() const;
  CView* getScrolledView() { return scrolledView.get(); }

  // Fields, in this order.
  int32_t pieceRegions[kPieceCount] = {};
  double scrollRate = 0.0;
  double scrollStep = 0.0;
  double scrollTarget = -1.0;
  double nextScrollTime = 0.0;
  CPointInt piecePositions[kPieceCount] = {};
  int32_t snapshotIndex = 0;
  CDrawData drawData;
  int32_t panMoveCounter = 0;
  int32_t hoverPart = PartNone;
  CDragInfo drag;
  bool scrolling = false;
  bool hideCursor = false;
  bool implicitDrag = false;
  bool leftButtonDown = false;
  bool isResizeable = false;
  bool isShowRealRange = false;
  bool isSnapshotsEnabled = false;
  bool isVertical = false;
  int32_t dragPart = PartNone;
  CRectangle partRects[kPartCount] = {};
  int32_t realRangeRegion = -1;
  CTarget<CView*> scrolledView;
  double fastRate = 0.0;
  double frameSize = 0.0;
  double holdTime = 0.0;
  double offset = 0.0;
  double ratio = 1.0;
  double screensPerSecond = 0.0;
  double stepSize = 0.0;
  CTarget<CUpdateTimer*> timer;
  double snapshots[2][2] = {{0.0, 1.0}, {0.0, 1.0}};
  double initTime = 0.0;
  int32_t offsetParam = -1;
  int32_t ratioParam = -1;
  double thumbStart = 0.0;
  double thumbLength = 1.0;

private:
  // The scrolled view's offset and ratio along the bar's axis (0 and 1 without a scroll set).
  void readScrollSet(CView* view, double& viewOffset, double& viewRatio) const;
  double readMinRatio(CView* view) const;
  long applyOffset(CView* view);
  long applyRatio(CView* view);
  long updateShownState();
  // The pointer's position along the axis, from an event's parameters.
  double along(CAttributeMap const& params) const;
  // A part's rectangle along the axis (whole thickness), in view coordinates.
  CRectangle alongRect(double start, double length) const;
  void redrawWithScrolledView();
  void setHoverPart(int part);
  long finishImplicitDrag();
};

} // namespace qel
