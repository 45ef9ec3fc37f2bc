#pragma once
// The root of every view: an object of the tree that owns a layout area in its window's layout and
// answers the placement words of the user-interface descriptions (sizes, borders, spread,
// alignment, placement, scrolling, opacity, disabled and hidden state).
//
// What a view promises here:
// - `init` finds the parent view and the root view of the window, makes the view's layout area
//   inside the parent's and fixes the z-index and the decorative, dynamic and scrollable flags;
//   a root view also makes the sector map of its window, which it owns. A view that is not a root
//   view and has no view above it refuses to build.
// - Each placement attribute is a virtual handler, so a control can answer it otherwise. A word
//   that is not one of the attribute's words fails with a message that names the word; numbers
//   that cannot be read take their documented defaults and never fail. Description texts are
//   never used as formats: they reach log lines only as arguments.
// - Sizes, borders and spreads are multiplied by the user-interface scale on the way in; offsets
//   and ratios are not.
// - Opacity and draw opacity are passed down as products; a subtree whose product did not change
//   is not visited.
// - Redraw requests wait in the view until the window's renderer takes them at its next frame.
// - A view leaves the sector map of its window when it is released, so the map never keeps it.
//
// Everything here runs on the user-interface thread and takes no lock.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
#include "Core/CGeometry.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaUpdateHandler.h"

namespace qel {

class CSectorMap;

class CViewBasePlacement : public CObject, public CViewAreaUpdateHandler {
public:
  CViewBasePlacement();
  ~CViewBasePlacement() override;

  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  void performRelease() override;

  virtual long setIsDisabled(bool disabled);

  // The placement attributes, in the order of the handler table's slots.
  virtual long attrAlignmentH(CAttribute& attribute);
  virtual long attrAlignmentV(CAttribute& attribute);
  virtual long attrCompactWidth(CAttribute& attribute);
  virtual long attrCompactHeight(CAttribute& attribute);
  virtual long attrDrawOpacity(CAttribute& attribute);
  virtual long attrInlineAlignmentH(CAttribute& attribute);
  virtual long attrInlineAlignmentV(CAttribute& attribute);
  virtual long attrInnerBorder(CAttribute& attribute);
  virtual long attrIsDisabled(CAttribute& attribute);
  virtual long attrIsHidden(CAttribute& attribute);
  virtual long attrIsInlineVertical(CAttribute& attribute);
  virtual long attrIsNewInlineRow(CAttribute& attribute);
  virtual long attrIsVisible(CAttribute& attribute);
  virtual long attrMaxWidth(CAttribute& attribute);
  virtual long attrMaxHeight(CAttribute& attribute);
  virtual long attrMinRatioX(CAttribute& attribute);
  virtual long attrMinRatioY(CAttribute& attribute);
  virtual long attrMinWidth(CAttribute& attribute);
  virtual long attrMinHeight(CAttribute& attribute);
  virtual long attrOffsetX(CAttribute& attribute);
  virtual long attrOffsetY(CAttribute& attribute);
  virtual long attrOpacity(CAttribute& attribute);
  virtual long attrOuterBorder(CAttribute& attribute);
  virtual long attrPlacement(CAttribute& attribute);
  virtual long attrRatioX(CAttribute& attribute);
  virtual long attrRatioY(CAttribute& attribute);
  virtual long attrScrollerWidth(CAttribute& attribute);
  // Its vertical scroller bar changed size (it shows or hides).
  virtual long onScrollerResized() { return 0; }
  virtual long attrScrollerHeight(CAttribute& attribute);
  virtual long attrSpread(CAttribute& attribute);
  virtual long attrWidth(CAttribute& attribute);
  virtual long attrHeight(CAttribute& attribute);

  // Told when the view was hidden or shown (unless "is-weak-hide").
  virtual long handleVisibilityUpdate() = 0;
  // Follows a change of the disabled state of an ancestor; the base passes it to the child views.
  virtual long updateCumulativeDisabledState();

  // --- disabled state: the view's own flag or any ancestor view's
  bool getIsDisabled() const;
  // Shown in the layout: neither the view nor any view above it is hidden.
  bool isShownWithAncestors() const;

  // --- opacity
  void setOpacity(double opacity);
  void setDrawOpacity(double opacity);
  void updateCumulativeOpacity();
  void updateCumulativeDrawOpacity();

  // --- redraw requests (view coordinates for redrawArea)
  void redrawAll();
  void redrawArea(CRectangle const& area);
  void redrawAllChilds();

  // The window's layout pass from this view's area.
  long updateDelayedOperations();

  // --- queries
  CViewArea* getViewArea() const { return viewArea.Ptr; }
  CViewArea::EPlacement getPlacement() const;
  CRectangle getClipArea() const;
  double getDrawOriginX() const;
  double getDrawOriginY() const;
  double getDrawSizeX() const;
  double getDrawSizeY() const;
  CString const& getHint() const;
  // Sets "hint" to the template with each "%s" replaced by the names joined with ", " ("N/A" for
  // none). Names are the user's text (channel and group names): they go in as they are, and the
  // hint is set as plain text, never through "{...}" substitution.
  long setHintWithNames(CString const& hintTemplate, CStructArray<CString, 32> const& names);
  // Whether the view takes the keys that the user types (an editable text field, or a list that
  // is walked with the keys): such a view asks the window system for the keyboard when it takes
  // the focus, and gives it back when it loses it.
  virtual bool takesTypedText() const { return false; }
  // The sector map of this view's window (held by its root view), or null.
  CSectorMap* getSectorMap() const;

  // --- parsing of description texts
  static double applyScale(double value);
  // Tokens "[*][LRTB...]number" separated by blanks; see the attribute table of the descriptions.
  void convertStringToBorders(CString const& text, double& left, double& top, double& right, double& bottom,
                              bool round, bool scale) const;
  // "50%" gives 0.5; a text that does not end in "%" or holds no number before it gives 0.
  static double convertStringToPercents(CString const& text);

  // Fields, in this order.
  int32_t lastPreparedFrame = 0;
  CPtrKeeper<CSectorMap*> sectorMap;           // root views only
  CStructArray<CRectangle, 4> redrawRects;     // window coordinates
  double drawOpacity = 1.0;
  double cumulativeDrawOpacity = 1.0;
  bool isDecorative = false;
  bool isDisabled = false;
  bool isDynamic = false;
  bool isRedrawAll = false;
  bool isScrollable = false;
  double opacity = 1.0;
  double cumulativeOpacity = 1.0;
  CViewBasePlacement* parentView = nullptr; // the object parent as a view; null in a root view
  CViewBasePlacement* rootView = nullptr;   // the view itself in a root view
  CPtrKeeper<CViewArea*> viewArea;
  int32_t zIndex = 0;

private:
  void computeZIndex();
  // The table entry of a layout attribute: before the view is built (or when its build failed)
  // there is no layout to change yet; the value stays stored.
  template <long (CViewBasePlacement::*Setter)(CAttribute&)>
  long layoutAttr(CAttribute& attribute) {
    return viewArea.Ptr ? (this->*Setter)(attribute) : 0;
  }
  // The size rule shared by "width" and "height".
  long applySizeRule(CAttribute& attribute, bool isX);
  long applyMinSize(CAttribute& attribute, bool isX);
  long applyMaxSize(CAttribute& attribute, bool isX);
};

} // namespace qel
