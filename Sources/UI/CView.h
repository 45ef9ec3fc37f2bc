#pragma once
// The class of every visual element of the editor (tags "ui:view", "ui:knob-multichange-item"),
// closing the chain of view bases. On top of placement, states, commands and input it:
// - binds the view to its window: the window set "ui.window-shared-data", the root view and
//   parent view, and the window object that the root view's "window" names (looked up at each
//   use, never kept);
// - owns or shares the view's colour set, fills it from "color", "color-slots", "disabled-color",
//   gives a root view its palette (its "palette", else the dynamic palette "ui.palette") and
//   animates colour gradients;
// - holds the image set and brush set of the drawing services and the view's clip regions, and
//   draws itself into the sectors of its window: `getIsPrepareDraw` once per frame on the
//   user-interface thread (where pending colour changes are resolved and the colour state of each
//   side of a morph is chosen), then `drawAll` per sector, on any render thread, which composes
//   opacity and morphs and calls the view's own `draw`;
// - follows the layout: clip regions, the sector map, the window's bounds and scroll ratios.
//
// A colour set shared through "shared-color" lives as long as any view that uses it. A plain
// view draws nothing; controls override `draw` and `prepareDraw`. Failures name the view.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"
#include "UI/CDragInfo.h"
#include "UI/CViewBaseCtlEvents.h"
#include "UI/CViewClipRegion.h"
#include "UI/CViewColors.h"

namespace qel {

class CBrush;
class CBrushSet;
class CColor;
class CImage;
class CImageLayer;
class CImageSet;
class CLinearBitmap;
class CSector;
class CWaveform;
class CWindowRenderer;
class CWindowSharedData;
class CHIDInfo;

class CView : public CViewBase, public CDragView {
public:
  CView();
  ~CView() override;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initAttrs() override;
  long initChilds() override;
  void performRelease() override;

  long handleVisibilityUpdate() override;
  double getTime() override;

  virtual long attrBrushSet(CAttribute& attribute);
  virtual long attrColor(CAttribute& attribute);
  virtual long attrImageSet(CAttribute& attribute);
  virtual long attrImageSetRange(CAttribute& attribute);
  virtual long attrIsGradientAnimated(CAttribute& attribute);
  virtual long attrPalette(CAttribute& attribute);
  virtual long onCloseWindow();
  virtual long onDynamicPaletteUpdated();
  virtual long onGradientTimer();
  virtual long onPreCloseWindow(CAttributeMap& params);
  virtual long onPopupClosed();
  virtual long onPopupCreated(CAttributeMap& params);
  virtual long onPopupToggle(CAttributeMap& params);
  virtual long onPopupResult(CAttributeMap& params);
  virtual long onRequestViewAreaUpdates();
  long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) override;
  // The view's own drawing into the sector's target bitmap; a plain view draws nothing.
  virtual void draw(CSector const& sector);
  // Whether the view draws in this frame; called once per frame by `getIsPrepareDraw`.
  virtual bool prepareDraw();

  // --- window
  long updatePalette();
  CWindowRenderer* getBaseWindow() const;
  CObject* getWindowObject() const;
  CHIDInfo* getHIDInfo() const;
  long redrawScrollers();
  // Tab and Shift+Tab, the one way the keys move the focus: from this view to the next view of
  // its round that takes the focus, round from the last to the first, backwards to the one
  // before. The round is the view's tab group where it belongs to one (the fields of the group in
  // the order they joined it; a field's edit box goes round in its field's place), and otherwise
  // the views of the view's window that take the focus ("is-focusable", shown and enabled), in
  // the order of the window's tree. A field of a tab group takes its turn while shown and enabled.
  // The next view takes the focus in its own way (`takeTabFocus`); when no other view of the
  // round takes it, the view ends its round (`endTabRound`).
  long focusNextInWindow(bool backwards);
  // The view that Return presses in the window whose root view is `root` while none of the
  // window's buttons has the key focus: the first one with "is-default" that is shown and
  // enabled; null when there is none. Views of windows opened from it (its popups, its
  // questions) are not its own.
  static CView* findDefaultView(CObject* root);

  // --- drawing (Part of every control: positions in window pixels unless said)
  bool getIsPrepareDraw(int frame);
  void drawAll(CSector& sector);
  void drawImage(CSector const& sector, int image, bool useRange, CArray<CColor const*, 16> const& preparedColors,
                 CPointInt const& position, int region, double layerOpacity, bool tileX, bool tileY, bool opaque) const;
  void drawImageLayer(CSector const& sector, CImageLayer const* layer, CPointInt const& position, int region,
                      CColor const* color, double layerOpacity, bool isText, bool opaque) const;
  void drawFilledRect(CSector const& sector, int region, CColor const* color, int shade) const;
  void drawInvertedRect(CSector const& sector, int region) const;
  void drawSimpleLine(CSector const& sector, CPointInt const& from, CPointInt const& to, double lineOpacity,
                      CColor const* color, int shade) const;
  // Colour i of the side being drawn into the sector (the disabled colour for a disabled view);
  // what `draw` uses on any thread, since it only reads the resolved colours.
  CColor const* getDrawColor(CSector const& sector, int index) const;
  // Anti-aliased poly-line with the brush; points in window coordinates. With onePerColumn the
  // points lie one pixel apart in x from the first, and only those near the sector are drawn.
  void drawPolyLine(CSector const& sector, CPoint const* points, int count, CBrush const* brush, double lineOpacity,
                    CColor const* color, int shade, bool onePerColumn) const;
  // One-pixel poly-line, or with `filled` the area between the line and the base line at
  // baseFraction of the view's height, its levels ramping from firstLevel to secondLevel.
  void drawPolyLineFast(CSector const& sector, CPoint const* points, int count, double lineOpacity, CColor const* color,
                        int shade, bool onePerColumn, bool filled, double firstLevel, double secondLevel,
                        bool opacityRamp, double baseFraction) const;
  CImage* getImageNoContext(int image, bool useRange) const;
  void getFirstLayerSize(int image, bool useRange, double& width, double& height) const;
  // "compact-width" and "compact-height" become the size of the image's first layer (of the
  // image set's range), in unscaled units.
  long setCompactSizeToImage(int image);
  void getFirstLayerColor(int image, bool useRange, CColor const*& color, int& shade);
  void prepareDrawImage(int image, bool useRange, CArray<CColor const*, 16>& colors);
  void getAlignedImageCoords(int image, bool useRange, int alignH, int alignV, int region, CPointInt& position) const;
  int addClipRegion();
  void changeClipRegion(int region, CRectangle const& rectangle);
  void clearClipRegion(int region);

  // --- popups, closing, cursor and error display (CViewPopups.cpp)
  // The root view of the editor's main window; null while this view's window object is unknown.
  CView* getMainWindowRootView() const;
  // Answers a "pre-close-window" to the window closer it names; bridged posts the answer.
  long confirmCloseWindow(CAttributeMap const& params, bool confirm, bool bridged);
  // The pointer relative to the view's clip or total rectangle; whether it lies inside (0.01 of
  // tolerance on every side). (-1, -1) and false without a window on the desktop.
  bool getCursorCoords(CPoint& point, bool useClipRect);
  // Opens the error-message popup ("win-error-message-tag") with the message; errors are logged.
  void showError(CString const& message, CString const& title, bool offerCopy);
  // Shows the record's first line (every line when the log goes to a file) and consumes it;
  // false for 0.
  bool showError(long err, CString const& title, bool offerCopy);
  // Runs the view command (a message popup) with the message as its "title-message", shown as it
  // is written: messages carry paths and names from outside, so no "[" in it opens a tag and no
  // "{...}" in it is read as an attribute expression (it is passed as plain text). A title, when
  // given, goes as its "title" (the system's own words): the command forwards it in place of the
  // description's.
  long runMessageCommand(CString const& command, CString const& message, CString const& title = CString());
  // What a user is told of a file save that failed: "File write error." and the record's first
  // line, which names the file and why (CSafeFileWriter::explainFailure). The record is logged
  // and freed.
  static CString describeSaveFailure(long err);
  long resendWheelEventToScroller(CAttributeMap& params);
  // Writes the tags of the root's descendants to the log, indented by depth.
  long debugObjects(CObject* from, int level);
  // Draws a waveform prepared for this frame into the sector; nothing without a brush.
  void drawWaveform(CSector const& sector, CRectangle const& rectangle, CWaveform const& waveform, CBrush const* brush,
                    CColor const* color, int shade, CColor const* markColor, int markShade, bool columnForm) const;

  // --- the pointer, as drags of this view move and hide it (CViewDragServices.cpp): through the
  // window object's "move-mouse-cursor" and "update-window-origin", under the window set's hide
  // count. A view without a window object moves nothing; errors are logged and dropped.
  CObject* getDragObject() override { return this; }
  CHIDInfo* getDragHIDInfo() override { return getHIDInfo(); }
  void moveCursor(CPoint const& position) override;
  void moveCursorInView(CPoint const& position) override;
  CObject* getDragWindow() override { return getWindowObject(); }

  // Fields, in this order.
  bool isDebugArea = false;
  int32_t mainClipRegionIndex = 1;
  CWindowSharedData* windowSharedData = nullptr;
  CBrushSet* brushSet = nullptr;
  CStructArray<CViewClipRegion, 8> clipRegions;
  CViewColors* colors = nullptr;
  double gradientStartTime = 0.0;
  CImageSet* imageSet = nullptr;
  bool isAutoRatio = false;
  bool isSharedColors = false;
  bool isPreparedDisabled = false;
  bool isGradientAnimated = false;
  bool isLocalPopupOpen = false;
  bool isPreparedDraw = false;
  bool isViewAreaUpdateRequested = false;
  bool isWindowDraggable = false;
  CRectangle lastClipRect;
  CRectangle lastTotalRect;
  CMap<CString, CString> popupWindowsByTag;
  CView* parentViewTyped = nullptr;
  CPtrKeeper<CString*> localPopupWindow;
  CPtrKeeper<CString*> redirectName;
  CView* rootViewTyped = nullptr;
  // The colour-state indices of the two sides of a morph, chosen at preparation.
  int32_t preparedFromState = 0;
  int32_t preparedToState = 0;

protected:
  // Runs an event on the window object when it has a handler for it.
  long runWindowEvent(char const* name);

  // The round of `focusNextInWindow`, in the views that have one of their own.
  // The view whose place in the round Tab starts from: this one here.
  virtual CView* tabRoundOwner() { return this; }
  // The fields of the view's tab group in their order, and true; false when it belongs to none.
  virtual bool collectTabGroup(CArray<CView*, 16>& round);
  // The focus comes to this view by Tab from `from`, whose window is asked for it.
  virtual long takeTabFocus(CView* from);
  // No other view of the round takes the focus: nothing here, the focus stays.
  virtual long endTabRound() { return 0; }

private:
  int rangeStart(CString const& range) const;
  CColor const* resolvedSlotColor(CSector const& sector, int slot) const;
  void drawSide(CSector& sector, CLinearBitmap& base, CLinearBitmap& scratch, int colorState, CString const& range,
                double weight, bool always);
};

} // namespace qel
