#pragma once
// The box in which one view is laid out. The areas of a window form a tree that mirrors its
// views; every number of an area (position, size, borders, compact, minimum and maximum sizes,
// the slot its parent offers it, scroll offsets and ratios) is a variable of the window's
// expression system, so that it is a fixed value or a code over other numbers and follows them by
// itself. The root area (made without a parent) makes and owns the system.
//
// What an area does:
// - Its setters configure it from the view's placement attributes: a size rule gives the width or
//   height a code, a border or a compact size a permanent value; a structural change (placement,
//   alignment, inline direction, a new inline row, visibility, a child added or removed) puts the
//   area whose children are affected on the rearrange list.
// - `rearrangeChilds` gives the children's positions, slots and reference lengths codes over the
//   parent's and earlier siblings' variables: docking strips first, then inline rows, then
//   overlays, window overlays, matching areas and scroller bars. Afterwards every change of a size
//   or border reaches the children through the expression system alone. Positions are rounded
//   and the room after a strip or an inline neighbour starts at its rounded edge, so that
//   neighbours of fractional sizes meet pixel to pixel (CRectangleShort::importRound).
// - The layout pass (`updateDelayedOperations`) works through the window's lists: it arranges, then
//   settles the total and clip rectangles of every area whose numbers changed and tells the update
//   handler when they differ, then lets handlers recompute compact sizes, repeating while new work
//   appears, at most 64 rounds per pass; what is left waits for the next pass.
// - Maxima over many children or rows are taken in blocks (a max of maxima), so that no code holds
//   more values at once than the system's stack, however long a list is.
// - An area never keeps a pointer to an area that is gone: a destroyed area leaves every list and
//   every area that matched it.
//
// An area is owned by its view; views release their children (last first) before themselves, so
// child areas are gone before their parent. Everything runs on the user-interface thread.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CPtrKeeper.h"
#include "UI/CExpressionSystem.h"
#include "Core/CGeometry.h"

namespace qel {

class CViewAreaUpdateHandler;

class CViewArea : public CCheckedObject {
public:
  enum EPlacement : int32_t {
    PlacementNone = 0,
    PlacementInline = 1,
    PlacementFull = 2,
    PlacementTop = 3,
    PlacementBottom = 4,
    PlacementLeft = 5,
    PlacementRight = 6,
    PlacementOverlay = 7,
    PlacementWindowOverlay = 8,
    PlacementMatch = 9,
    PlacementScrollerH = 10,
    PlacementScrollerV = 11,
    PlacementScrollerP = 12,
  };

  // The variables of an area, by number.
  enum EVariable {
    VarX = 0,
    VarY = 1,
    VarW = 2,
    VarH = 3,
    VarInnerBottom = 4,
    VarInnerLeft = 5,
    VarInnerRight = 6,
    VarInnerTop = 7,
    VarOuterBottom = 8,
    VarOuterLeft = 9,
    VarOuterRight = 10,
    VarOuterTop = 11,
    VarChildCount = 12,
    VarCompactW = 13,
    VarCompactH = 14,
    VarMinW = 15,
    VarMinH = 16,
    VarMaxW = 17,
    VarMaxH = 18,
    VarSlotX = 19,
    VarSlotY = 20,
    VarSlotW = 21,
    VarSlotH = 22,
    VarRefW = 23,
    VarRefH = 24,
    VarOffsetX = 25,
    VarOffsetY = 26,
    VarRatioX = 27,
    VarRatioY = 28,
    VarScrollerW = 29,
    VarScrollerH = 30,
  };

  enum ESizeMode { SizeNone = 0, SizeBalanced = 1, SizeCompact = 2, SizeFullCompact = 3, SizeManual = 4, SizePercent = 5 };

  static constexpr int kVariableCount = 25;
  static constexpr int kScrollableVariableCount = 31;
  static constexpr double DefaultMinRatio = 0.0001;
  // Values a max takes at once before it folds them into one.
  static constexpr int kMaxBlock = 64;
  // Rounds of one layout pass before the rest is left for the next.
  static constexpr int kMaxRounds = 64;

  struct CInlineRowVars {
    int32_t First = 0;
    int32_t Last = 0;
    uint16_t LengthVar = 0;
    uint16_t ThicknessVar = 0;
    float const* LengthValue = nullptr;
    float const* ThicknessValue = nullptr;
    // Bit 0: the length variable found no room; bit 1: the thickness variable.
    uint8_t Missing = 0;
  };

  CViewArea(CViewAreaUpdateHandler* handler, CViewArea* parent, bool isScrollable);
  CViewArea(CViewArea const&) = delete;
  CViewArea& operator=(CViewArea const&) = delete;
  ~CViewArea() override;

  // --- setters ---
  void setAlignmentX(int alignment);
  void setAlignmentY(int alignment);
  void setInlineAlignmentX(int alignment);
  void setInlineAlignmentY(int alignment);
  void setInlineChildsVertical(bool vertical);
  void setNewInlineRow(bool newRow);
  void setInnerBorderLeft(double value) { setPermanent(VarInnerLeft, value); }
  void setInnerBorderRight(double value) { setPermanent(VarInnerRight, value); }
  void setInnerBorderTop(double value) { setPermanent(VarInnerTop, value); }
  void setInnerBorderBottom(double value) { setPermanent(VarInnerBottom, value); }
  void setOuterBorderLeft(double value) { setPermanent(VarOuterLeft, value); }
  void setOuterBorderRight(double value) { setPermanent(VarOuterRight, value); }
  void setOuterBorderTop(double value) { setPermanent(VarOuterTop, value); }
  void setOuterBorderBottom(double value) { setPermanent(VarOuterBottom, value); }
  void setCompactSizeX(double value);
  void setCompactSizeY(double value);
  void setSizeXBalanced();
  void setSizeYBalanced();
  void setSizeXCompact();
  void setSizeYCompact();
  void setSizeXFullCompact();
  void setSizeYFullCompact();
  void setSizeXManual(double width);
  void setSizeYManual(double height);
  void setSizeXPercent(double fraction);
  void setSizeYPercent(double fraction);
  void setMinSizeXBalanced();
  void setMinSizeYBalanced();
  void setMinSizeXCompact();
  void setMinSizeYCompact();
  void setMinSizeXManual(double value);
  void setMinSizeYManual(double value);
  void setMinSizeXPercent(double fraction);
  void setMinSizeYPercent(double fraction);
  void setMaxSizeXManual(double value);
  void setMaxSizeYManual(double value);
  void setMaxSizeXPercent(double fraction);
  void setMaxSizeYPercent(double fraction);
  void setSpreadLeft(double value);
  void setSpreadRight(double value);
  void setSpreadTop(double value);
  void setSpreadBottom(double value);
  void setUnclipLevel(int level);
  void setVirtualOffsetX(double value);
  void setVirtualOffsetY(double value);
  void setVirtualMinRatioX(double value);
  void setVirtualMinRatioY(double value);
  void setVirtualRatioX(double value);
  void setVirtualRatioY(double value);
  void setScrollerSizeX(double value);
  void setScrollerSizeY(double value);
  void setVisibility(bool visible);
  void setPlacement(EPlacement placement);
  // The area that a "match" placement lies on; null for none. Only an area of the same window
  // other than this one is taken.
  void setMatchTarget(CViewArea* target);
  // Makes the next pass report the rectangles to the handler even when they did not change.
  void requestReport();

  // --- computations of the arrangement ---
  void assignCompactSizeX();
  void assignCompactSizeY();
  void assignChildCount();
  void calculateTotalAvailableArea(bool withInnerBorders);
  void rearrangeChilds();
  void fillInlineRowVars();
  void fillInlineSingleRowVars(int first, int last);
  // Asks for no block (an area's destructor calls it).
  void clearInlineRowVars() noexcept;
  void rearrangeClear();
  void rearrangeNonInlines();
  void rearrangeInlineRowOffset();
  void rearrangeInlines();
  void rearrangeOverlays();
  bool calculateInlineRowMaxLength(CExpressionSystem::CExpression& code);
  bool calculateInlineRowsSize(CExpressionSystem::CExpression& code);
  void updateCumulativeVisibility();

  // --- the layout pass ---
  // Where no block may be asked for (a destructor): the area is to be arranged again, marked on
  // itself; the next pass puts every marked area of the window on the rearrange list.
  void markRearrange() noexcept;
  // Puts this area and every area below it that is marked on the rearrange list.
  void queueMarkedRearranges();
  long updateDelayedOperations();
  long doUpdateDelayedOperations();
  long updateSingleArea(CViewArea* area);
  long clipAreaByParent(CRectangle& rectangle, int level, bool& parentUpdated);
  long clipAreaByScrollableOrRoot(CRectangle& rectangle, bool& parentUpdated);

  // --- reading ---
  void getInnerBorder(double& left, double& top, double& right, double& bottom) const;
  float getValue(int variable) const { return *Values[variable]; }
  int getVariableCount() const { return IsScrollable ? kScrollableVariableCount : kVariableCount; }
  // Whether the variable exists (it does not on an area that is not scrollable, nor when the
  // system had no room for it).
  bool hasVariable(int variable) const {
    return variable >= 0 && variable < getVariableCount() && (MissingVars & (1u << variable)) == 0;
  }
  CExpressionSystem* getSystem() const { return System; }

  // Fields, in the order of the area's record.
  CInitArray<cptr<CViewArea*>, 32> Children;
  CExpressionSystem::CExpression FreeX;
  CExpressionSystem::CExpression FreeY;
  CExpressionSystem::CExpression FreeW;
  CExpressionSystem::CExpression FreeH;
  CExpressionSystem* System = nullptr;
  CRectangle ClipRect;
  CArray<CInlineRowVars, sizeof(CInlineRowVars)> InlineRows;
  CViewArea* MatchTarget = nullptr;
  double VirtualMinRatioX = DefaultMinRatio;
  double VirtualMinRatioY = DefaultMinRatio;
  CViewAreaUpdateHandler* Handler = nullptr;
  CViewArea* Parent = nullptr;
  EPlacement Placement = PlacementNone;
  CViewArea* Root = nullptr;
  int32_t SizeModeX = SizeNone;
  int32_t SizeModeY = SizeNone;
  float SpreadBottom = 0.0f;
  float SpreadLeft = 0.0f;
  float SpreadRight = 0.0f;
  float SpreadTop = 0.0f;
  CRectangle TotalRect;
  int32_t UnclipLevel = 0;
  uint16_t VarIndex[kScrollableVariableCount] = {};
  float const* Values[kScrollableVariableCount] = {};
  int8_t AlignmentX = 0;
  int8_t AlignmentY = 0;
  int8_t InlineAlignmentX = 0;
  int8_t InlineAlignmentY = 0;
  bool IsScrollable = false;
  bool CompactWidthAutomatic = true;
  bool CompactHeightAutomatic = true;
  bool InlineChildsVertical = false;
  bool NewInlineRow = false;
  bool ScrollerArea = false;
  bool ReportPending = false;
  bool UpdatePending = false;
  bool RearrangeMarked = false;
  bool Visible = true;
  bool CumulativeVisible = true;
  // Variables that found no room in the system: they read 0, take no code and are pushed as 0.
  uint32_t MissingVars = 0;
  // Areas whose match target this area is, so that they forget it when it goes.
  CArray<CViewArea*, 16> Matchers;

  // The variables of one direction: x and the width, or y and the height.
  struct CAxis {
    int Pos, Size, InnerBefore, InnerAfter, OuterBefore, OuterAfter, Compact, Min, Max, Slot, SlotSize, Ref,
        Offset, Ratio, Scroller;
  };
  static CAxis const AxisX;
  static CAxis const AxisY;

private:
  using CExpression = CExpressionSystem::CExpression;

  bool isX(CAxis const& axis) const { return axis.Pos == VarX; }
  int32_t& sizeMode(CAxis const& axis) { return isX(axis) ? SizeModeX : SizeModeY; }
  CExpression& freeStart(CAxis const& axis) { return isX(axis) ? FreeX : FreeY; }
  CExpression& freeSize(CAxis const& axis) { return isX(axis) ? FreeW : FreeH; }

  // Code building.
  void pushVar(CExpression& code, CViewArea const* area, int variable) const;
  void pushOwn(CExpression& code, int variable) const { pushVar(code, this, variable); }
  void pushConst(CExpression& code, double value) const;
  void pushOuter(CExpression& code, CViewArea const* child, CAxis const& axis) const;
  void pushAligned(CExpression& code, CViewArea const* child, CAxis const& axis, int alignment) const;
  void pushAtFarEnd(CExpression& code, CViewArea const* child, CAxis const& axis) const;
  void pushClamp(CExpression& code, CAxis const& axis, bool round) const;
  void pushShare(CExpression& code, CAxis const& axis) const;
  void pushCompactSum(CExpression& code, CAxis const& axis) const;
  void pushPercent(CExpression& code, CAxis const& axis, double fraction) const;
  void assignVar(CViewArea* area, int variable, CExpression const& code);
  void setPermanent(int variable, double value);
  void dropVar(CViewArea* area, int variable);

  void setAlignment(int8_t& field, int alignment);
  void setSizeBalanced(CAxis const& axis);
  void setSizeCompact(CAxis const& axis);
  void setSizeFullCompact(CAxis const& axis);
  void setSizeManual(CAxis const& axis, double size);
  void setSizePercent(CAxis const& axis, double fraction);
  void setMinSizeBalanced(CAxis const& axis);
  void setMinSizeCompact(CAxis const& axis);
  void setMinMaxPercent(CAxis const& axis, int variable, double fraction);
  void setVirtualRatio(CAxis const& axis, double minimum, double value);
  void assignCompactSize(CAxis const& axis);
  void computeRectangles(CRectangle& clip, CRectangle& total) const;
  CRectangle grownBySpread(CRectangle const& box) const;
  // Cuts a child's rectangle by this area (its parent): by the inner rectangle and the clip.
  void cutChild(CRectangle& rectangle, CViewArea const* child) const;
  bool isArrangedInline(CViewArea const* child) const {
    return child->CumulativeVisible && child->Placement == PlacementInline;
  }
  static bool isDocking(int placement) { return placement >= PlacementFull && placement <= PlacementRight; }
  // The climb of the clip from an area through its ancestors (see clipAreaByParent and
  // clipAreaByScrollableOrRoot, which differ only in the ancestors that cut).
  long clipAreaByAncestors(CRectangle& rectangle, int level, bool scrollablesOnly, bool& parentUpdated);

  // Builds the largest of values pushed one by one. Up to kMaxBlock values this is one max of N;
  // beyond, each full block is folded into a running maximum, so the stack never holds more than
  // a block and the running value, however many candidates there are.
  class CMaxBuilder {
  public:
    CMaxBuilder(CExpressionSystem& system, CExpression& code) : System(system), Code(code) {}
    // Call after each candidate has been pushed.
    void next();
    void finish();

  private:
    void fold();

    CExpressionSystem& System;
    CExpression& Code;
    int InBlock = 0;
    bool HasRunning = false;
  };
};

} // namespace qel
