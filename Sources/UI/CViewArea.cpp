#include "UI/CViewArea.h"

#include <cmath>

#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "UI/CViewAreaUpdateHandler.h"

namespace qel {

using CExpression = CExpressionSystem::CExpression;

CViewArea::CAxis const CViewArea::AxisX = {VarX,        VarW,     VarInnerLeft, VarInnerRight, VarOuterLeft,
                                           VarOuterRight, VarCompactW, VarMinW,  VarMaxW,       VarSlotX,
                                           VarSlotW,    VarRefW,  VarOffsetX,   VarRatioX,     VarScrollerW};
CViewArea::CAxis const CViewArea::AxisY = {VarY,         VarH,        VarInnerTop, VarInnerBottom, VarOuterTop,
                                           VarOuterBottom, VarCompactH, VarMinH,     VarMaxH,        VarSlotY,
                                           VarSlotH,     VarRefH,     VarOffsetY,  VarRatioY,      VarScrollerH};

namespace {

float const kNoValue = 0.0f;

bool isDocking(int placement) {
  return placement >= CViewArea::PlacementFull && placement <= CViewArea::PlacementRight;
}

int8_t signOf(int value) { return int8_t(value < 0 ? -1 : (value > 0 ? 1 : 0)); }

double fractionOf(double fraction) {
  if (!(fraction > 0.0))
    return 0.0;
  return fraction > 1.0 ? 1.0 : fraction;
}

// Builds the largest of values pushed one by one. Up to kMaxBlock values this is one max of N;
// beyond, each full block is folded into a running maximum, so the stack never holds more than a
// block and the running value, however many candidates there are.
class CMaxBuilder {
public:
  CMaxBuilder(CExpressionSystem& system, CExpression& code) : System(system), Code(code) {}
  // Call after each candidate has been pushed.
  void next() {
    if (++InBlock == CViewArea::kMaxBlock)
      fold();
  }
  void finish() {
    if (InBlock > 0 || !HasRunning)
      fold();
  }

private:
  void fold() {
    Code.addConstant(System.registerConstant(InBlock));
    Code.addOp(CExpressionSystem::OpMaxOfN);
    if (HasRunning)
      Code.addOp(CExpressionSystem::OpMax);
    HasRunning = true;
    InBlock = 0;
  }

  CExpressionSystem& System;
  CExpression& Code;
  int InBlock = 0;
  bool HasRunning = false;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Making and destroying

CViewArea::CViewArea(CViewAreaUpdateHandler* handler, CViewArea* parent, bool isScrollable)
    : Handler(handler), Parent(parent), IsScrollable(isScrollable) {
  for (float const*& value : Values)
    value = &kNoValue;
  if (parent != nullptr) {
    Root = parent->Root;
    System = parent->System;
    Placement = PlacementNone;
    parent->Children.add(cptr<CViewArea*>(this));
    System->rearrangeObject(parent);
    ScrollerArea = parent->ScrollerArea;
    CumulativeVisible = parent->CumulativeVisible;
  } else {
    Placement = PlacementFull;
    Root = this;
    System = new CExpressionSystem();
  }
  for (int n = 0; n < getVariableCount(); ++n) {
    int const index = System->registerVariable(this, Values[n]);
    if (index < 0) {
      MissingVars |= 1u << n;
      VarIndex[n] = 0;
    } else {
      VarIndex[n] = uint16_t(index);
    }
  }
  setMaxSizeXManual(999999.0);
  setMaxSizeYManual(999999.0);
  if (IsScrollable) {
    setVirtualRatioX(1.0);
    setVirtualRatioY(1.0);
  }
}

CViewArea::~CViewArea() {
  System->removeObject(this);
  if (Parent != nullptr) {
    Parent->Children.remove(this);
    System->rearrangeObject(Parent);
  }
  // Areas that lay on this one keep their last place until their parent arranges them again.
  for (int i = 0; i < Matchers.getCount(); ++i) {
    CViewArea* matcher = Matchers[i];
    matcher->MatchTarget = nullptr;
    if (matcher->Parent != nullptr)
      System->rearrangeObject(matcher->Parent);
  }
  Matchers.clear();
  if (MatchTarget != nullptr)
    MatchTarget->Matchers.remove(this);
  clearInlineRowVars();
  for (int n = 0; n < getVariableCount(); ++n) {
    if (hasVariable(n))
      System->unregisterVariable(VarIndex[n]);
  }
  if (Root == this)
    delete System;
  System = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Code building

void CViewArea::pushVar(CExpression& code, CViewArea const* area, int variable) const {
  if (area != nullptr && area->hasVariable(variable))
    code.addVariable(area->VarIndex[variable]);
  else
    pushConst(code, 0.0);
}

void CViewArea::pushConst(CExpression& code, double value) const { code.addConstant(System->registerConstant(value)); }

// (size + outer border before) + outer border after.
void CViewArea::pushOuter(CExpression& code, CViewArea const* child, CAxis const& axis) const {
  pushVar(code, child, axis.Size);
  pushVar(code, child, axis.OuterBefore);
  code.addOp(CExpressionSystem::OpAdd);
  pushVar(code, child, axis.OuterAfter);
  code.addOp(CExpressionSystem::OpAdd);
}

// The child's position in its slot: at the start, centred or at the end, rounded.
void CViewArea::pushAligned(CExpression& code, CViewArea const* child, CAxis const& axis, int alignment) const {
  pushVar(code, child, axis.Slot);
  pushVar(code, child, axis.OuterBefore);
  code.addOp(CExpressionSystem::OpAdd);
  if (alignment >= 0) {
    pushVar(code, child, axis.SlotSize);
    pushOuter(code, child, axis);
    code.addOp(CExpressionSystem::OpSubtract);
    if (alignment == 0)
      code.addOp(CExpressionSystem::OpHalf);
    code.addOp(CExpressionSystem::OpAdd);
  }
  code.addOp(CExpressionSystem::OpRound);
}

// A strip at the far end of its slot: round((slot + border before) + (slot size - round(outer))).
void CViewArea::pushAtFarEnd(CExpression& code, CViewArea const* child, CAxis const& axis) const {
  pushVar(code, child, axis.Slot);
  pushVar(code, child, axis.OuterBefore);
  code.addOp(CExpressionSystem::OpAdd);
  pushVar(code, child, axis.SlotSize);
  pushOuter(code, child, axis);
  code.addOp(CExpressionSystem::OpRound);
  code.addOp(CExpressionSystem::OpSubtract);
  code.addOp(CExpressionSystem::OpAdd);
  code.addOp(CExpressionSystem::OpRound);
}

void CViewArea::pushClamp(CExpression& code, CAxis const& axis, bool round) const {
  pushOwn(code, axis.Min);
  pushOwn(code, axis.Max);
  code.addOp(CExpressionSystem::OpClamp);
  if (round)
    code.addOp(CExpressionSystem::OpRound);
}

// ref / parent's arranged child count (ref alone while that is 0) less the outer borders.
void CViewArea::pushShare(CExpression& code, CAxis const& axis) const {
  pushOwn(code, axis.Ref);
  pushVar(code, Parent, VarChildCount);
  pushOwn(code, axis.Ref);
  code.addOp(CExpressionSystem::OpGuardedDivide);
  pushOwn(code, axis.OuterBefore);
  code.addOp(CExpressionSystem::OpSubtract);
  pushOwn(code, axis.OuterAfter);
  code.addOp(CExpressionSystem::OpSubtract);
}

// Content size plus the inner borders (and the scroller strip of a scrollable area).
void CViewArea::pushCompactSum(CExpression& code, CAxis const& axis) const {
  pushOwn(code, axis.Compact);
  pushOwn(code, axis.InnerBefore);
  code.addOp(CExpressionSystem::OpAdd);
  pushOwn(code, axis.InnerAfter);
  code.addOp(CExpressionSystem::OpAdd);
  if (IsScrollable) {
    pushOwn(code, axis.Scroller);
    code.addOp(CExpressionSystem::OpAdd);
  }
}

void CViewArea::pushPercent(CExpression& code, CAxis const& axis, double fraction) const {
  pushOwn(code, axis.Ref);
  pushConst(code, fractionOf(fraction));
  code.addOp(CExpressionSystem::OpMultiply);
  pushOwn(code, axis.OuterBefore);
  code.addOp(CExpressionSystem::OpSubtract);
  pushOwn(code, axis.OuterAfter);
  code.addOp(CExpressionSystem::OpSubtract);
}

void CViewArea::assignVar(CViewArea* area, int variable, CExpression const& code) {
  if (area->hasVariable(variable))
    System->assignExpression(area->VarIndex[variable], code);
}

void CViewArea::setPermanent(int variable, double value) {
  if (hasVariable(variable))
    System->assignPermanentValue(VarIndex[variable], value);
}

void CViewArea::dropVar(CViewArea* area, int variable) {
  if (area->hasVariable(variable))
    System->dropExpression(area->VarIndex[variable]);
}

// ---------------------------------------------------------------------------------------------
// Setters

void CViewArea::setAlignment(int8_t& field, int alignment) {
  int8_t const value = signOf(alignment);
  if (value == field)
    return;
  field = value;
  if (Parent != nullptr)
    System->rearrangeObject(Parent);
}

void CViewArea::setAlignmentX(int alignment) { setAlignment(AlignmentX, alignment); }
void CViewArea::setAlignmentY(int alignment) { setAlignment(AlignmentY, alignment); }

void CViewArea::setInlineAlignmentX(int alignment) {
  InlineAlignmentX = signOf(alignment);
  System->rearrangeObject(this);
}

void CViewArea::setInlineAlignmentY(int alignment) {
  InlineAlignmentY = signOf(alignment);
  System->rearrangeObject(this);
}

void CViewArea::setInlineChildsVertical(bool vertical) {
  InlineChildsVertical = vertical;
  System->rearrangeObject(this);
}

void CViewArea::setNewInlineRow(bool newRow) {
  NewInlineRow = newRow;
  if (Parent != nullptr)
    System->rearrangeObject(Parent);
}

void CViewArea::setCompactSizeX(double value) {
  CompactWidthAutomatic = false;
  setPermanent(VarCompactW, value > 0.0 ? value : 0.0);
}

void CViewArea::setCompactSizeY(double value) {
  CompactHeightAutomatic = false;
  setPermanent(VarCompactH, value > 0.0 ? value : 0.0);
}

void CViewArea::setSizeBalanced(CAxis const& axis) {
  CExpression code;
  if (Parent != nullptr)
    pushShare(code, axis);
  else
    pushConst(code, 0.0);
  pushClamp(code, axis, true);
  assignVar(this, axis.Size, code);
  sizeMode(axis) = SizeBalanced;
}

void CViewArea::setSizeCompact(CAxis const& axis) {
  CExpression code;
  pushCompactSum(code, axis);
  pushClamp(code, axis, true);
  assignVar(this, axis.Size, code);
  sizeMode(axis) = SizeCompact;
}

void CViewArea::setSizeFullCompact(CAxis const& axis) {
  // The root has no parent compact size to reach for: it is sized by its own content.
  if (Parent == nullptr) {
    setSizeCompact(axis);
    return;
  }
  CExpression code;
  pushVar(code, Parent, axis.Compact);
  pushOwn(code, axis.Ref);
  pushOwn(code, axis.OuterBefore);
  code.addOp(CExpressionSystem::OpSubtract);
  pushOwn(code, axis.OuterAfter);
  code.addOp(CExpressionSystem::OpSubtract);
  code.addOp(CExpressionSystem::OpMax);
  if (IsScrollable) {
    pushOwn(code, axis.Scroller);
    code.addOp(CExpressionSystem::OpAdd);
  }
  pushClamp(code, axis, true);
  assignVar(this, axis.Size, code);
  sizeMode(axis) = SizeFullCompact;
}

void CViewArea::setSizeManual(CAxis const& axis, double size) {
  CExpression code;
  pushConst(code, size > 0.0 ? size : 0.0);
  pushClamp(code, axis, true);
  assignVar(this, axis.Size, code);
  sizeMode(axis) = SizeManual;
  if (Parent == nullptr) {
    if (isX(axis))
      ClipRect.width = size;
    else
      ClipRect.height = size;
  }
}

void CViewArea::setSizePercent(CAxis const& axis, double fraction) {
  CExpression code;
  pushPercent(code, axis, fraction);
  pushClamp(code, axis, false);
  assignVar(this, axis.Size, code);
  sizeMode(axis) = SizePercent;
}

void CViewArea::setMinSizeBalanced(CAxis const& axis) {
  CExpression code; // without a parent an empty code: the value stays
  if (Parent != nullptr)
    pushShare(code, axis);
  assignVar(this, axis.Min, code);
}

void CViewArea::setMinSizeCompact(CAxis const& axis) {
  CExpression code;
  pushCompactSum(code, axis);
  assignVar(this, axis.Min, code);
}

void CViewArea::setMinMaxPercent(CAxis const& axis, int variable, double fraction) {
  CExpression code;
  pushPercent(code, axis, fraction);
  assignVar(this, variable, code);
}

void CViewArea::setSizeXBalanced() { setSizeBalanced(AxisX); }
void CViewArea::setSizeYBalanced() { setSizeBalanced(AxisY); }
void CViewArea::setSizeXCompact() { setSizeCompact(AxisX); }
void CViewArea::setSizeYCompact() { setSizeCompact(AxisY); }
void CViewArea::setSizeXFullCompact() { setSizeFullCompact(AxisX); }
void CViewArea::setSizeYFullCompact() { setSizeFullCompact(AxisY); }
void CViewArea::setSizeXManual(double width) { setSizeManual(AxisX, width); }
void CViewArea::setSizeYManual(double height) { setSizeManual(AxisY, height); }
void CViewArea::setSizeXPercent(double fraction) { setSizePercent(AxisX, fraction); }
void CViewArea::setSizeYPercent(double fraction) { setSizePercent(AxisY, fraction); }
void CViewArea::setMinSizeXBalanced() { setMinSizeBalanced(AxisX); }
void CViewArea::setMinSizeYBalanced() { setMinSizeBalanced(AxisY); }
void CViewArea::setMinSizeXCompact() { setMinSizeCompact(AxisX); }
void CViewArea::setMinSizeYCompact() { setMinSizeCompact(AxisY); }
void CViewArea::setMinSizeXManual(double value) { setPermanent(VarMinW, value > 0.0 ? value : 0.0); }
void CViewArea::setMinSizeYManual(double value) { setPermanent(VarMinH, value > 0.0 ? value : 0.0); }
void CViewArea::setMinSizeXPercent(double fraction) { setMinMaxPercent(AxisX, VarMinW, fraction); }
void CViewArea::setMinSizeYPercent(double fraction) { setMinMaxPercent(AxisY, VarMinH, fraction); }
void CViewArea::setMaxSizeXManual(double value) { setPermanent(VarMaxW, value > 0.0 ? value : 0.0); }
void CViewArea::setMaxSizeYManual(double value) { setPermanent(VarMaxH, value > 0.0 ? value : 0.0); }
void CViewArea::setMaxSizeXPercent(double fraction) { setMinMaxPercent(AxisX, VarMaxW, fraction); }
void CViewArea::setMaxSizeYPercent(double fraction) { setMinMaxPercent(AxisY, VarMaxH, fraction); }

void CViewArea::setSpreadLeft(double value) {
  SpreadLeft = float(value);
  System->updateObject(this);
}
void CViewArea::setSpreadRight(double value) {
  SpreadRight = float(value);
  System->updateObject(this);
}
void CViewArea::setSpreadTop(double value) {
  SpreadTop = float(value);
  System->updateObject(this);
}
void CViewArea::setSpreadBottom(double value) {
  SpreadBottom = float(value);
  System->updateObject(this);
}

void CViewArea::setUnclipLevel(int level) {
  UnclipLevel = level;
  requestReport();
}

void CViewArea::requestReport() {
  ReportPending = true;
  System->updateObject(this);
}

void CViewArea::setVirtualOffsetX(double value) {
  if (IsScrollable)
    setPermanent(VarOffsetX, value);
}
void CViewArea::setVirtualOffsetY(double value) {
  if (IsScrollable)
    setPermanent(VarOffsetY, value);
}

namespace {
double minimumRatio(double value) {
  double const r = value < 0.0 ? 0.0 : (value < 1.0 ? value : 1.0);
  return r > CViewArea::DefaultMinRatio ? r : CViewArea::DefaultMinRatio;
}
} // namespace

void CViewArea::setVirtualMinRatioX(double value) { VirtualMinRatioX = minimumRatio(value); }
void CViewArea::setVirtualMinRatioY(double value) { VirtualMinRatioY = minimumRatio(value); }

void CViewArea::setVirtualRatio(CAxis const& axis, double minimum, double value) {
  if (IsScrollable)
    setPermanent(axis.Ratio, value > minimum ? value : minimum); // a NaN takes the minimum
}
void CViewArea::setVirtualRatioX(double value) { setVirtualRatio(AxisX, VirtualMinRatioX, value); }
void CViewArea::setVirtualRatioY(double value) { setVirtualRatio(AxisY, VirtualMinRatioY, value); }

void CViewArea::setScrollerSizeX(double value) {
  if (IsScrollable)
    setPermanent(VarScrollerW, value);
}
void CViewArea::setScrollerSizeY(double value) {
  if (IsScrollable)
    setPermanent(VarScrollerH, value);
}

void CViewArea::setVisibility(bool visible) {
  if (Parent == nullptr)
    return;
  Visible = visible;
  updateCumulativeVisibility();
}

void CViewArea::setPlacement(EPlacement placement) {
  if (Parent == nullptr)
    return;
  if (placement < PlacementNone || placement > PlacementScrollerP) {
    logDiagnostic(getFullName(), "Invalid placement %i", int(placement));
    return;
  }
  Placement = placement;
  if (placement >= PlacementScrollerH) {
    ScrollerArea = true;
    if (!Parent->IsScrollable) {
      logDiagnostic(getFullName(), "Invalid placement %i, parent view does not support scrolling", int(placement));
      Placement = PlacementInline;
    }
  }
  System->rearrangeObject(Parent);
}

void CViewArea::setMatchTarget(CViewArea* target) {
  if (target != nullptr && (target == this || target->System != System)) {
    logDiagnostic(getFullName(), "Invalid match target: it must be another area of the same window");
    return;
  }
  if (target == MatchTarget)
    return;
  if (MatchTarget != nullptr)
    MatchTarget->Matchers.remove(this);
  MatchTarget = target;
  if (target != nullptr)
    target->Matchers.add(this);
  if (Parent != nullptr)
    System->rearrangeObject(Parent);
}

void CViewArea::getInnerBorder(double& left, double& top, double& right, double& bottom) const {
  left = getValue(VarInnerLeft);
  top = getValue(VarInnerTop);
  right = getValue(VarInnerRight);
  bottom = getValue(VarInnerBottom);
}

// ---------------------------------------------------------------------------------------------
// Compact size, child count and free rectangle

void CViewArea::assignChildCount() {
  int count = 0;
  for (int i = 0; i < Children.getCount(); ++i) {
    CViewArea const* child = Children[i];
    if (child->CumulativeVisible && child->Placement >= PlacementInline && child->Placement <= PlacementRight)
      ++count;
  }
  setPermanent(VarChildCount, count);
}

void CViewArea::assignCompactSizeX() { assignCompactSize(AxisX); }
void CViewArea::assignCompactSizeY() { assignCompactSize(AxisY); }

void CViewArea::assignCompactSize(CAxis const& axis) {
  if (Children.getCount() == 0) {
    setPermanent(axis.Compact, 0.0);
    return;
  }
  bool const x = isX(axis);
  // Along the rows the longest row counts, across them the rows add up.
  CExpression code;
  bool const hasRows = x == InlineChildsVertical ? calculateInlineRowsSize(code) : calculateInlineRowMaxLength(code);
  // The strips that add up along this axis, and those that only set a minimum across it.
  auto addsUp = [x](int placement) {
    return placement == PlacementFull ||
           (x ? (placement == PlacementLeft || placement == PlacementRight)
              : (placement == PlacementTop || placement == PlacementBottom));
  };
  auto spans = [x](int placement) {
    return x ? (placement == PlacementTop || placement == PlacementBottom)
             : (placement == PlacementLeft || placement == PlacementRight);
  };
  CViewArea const* lastDocking = nullptr;
  if (!hasRows) {
    for (int i = Children.getCount() - 1; i >= 0 && lastDocking == nullptr; --i) {
      CViewArea const* child = Children[i];
      if (child->CumulativeVisible && isDocking(child->Placement))
        lastDocking = child;
    }
  }
  auto pushChildOuter = [&](CViewArea const* child) {
    int const mode = x ? child->SizeModeX : child->SizeModeY;
    if (mode == SizeFullCompact) {
      pushVar(code, child, axis.Compact);
      pushVar(code, child, axis.InnerBefore);
      code.addOp(CExpressionSystem::OpAdd);
      pushVar(code, child, axis.InnerAfter);
      code.addOp(CExpressionSystem::OpAdd);
    } else {
      pushVar(code, child, axis.Size);
    }
    pushVar(code, child, axis.OuterBefore);
    code.addOp(CExpressionSystem::OpAdd);
    pushVar(code, child, axis.OuterAfter);
    code.addOp(CExpressionSystem::OpAdd);
  };
  for (int i = 0; i < Children.getCount(); ++i) {
    CViewArea const* child = Children[i];
    if ((child->CumulativeVisible && addsUp(child->Placement)) || child == lastDocking) {
      pushChildOuter(child);
      code.addOp(CExpressionSystem::OpAdd);
    }
  }
  CMaxBuilder max(*System, code);
  max.next(); // the running sum
  for (int i = 0; i < Children.getCount(); ++i) {
    CViewArea const* child = Children[i];
    int const mode = x ? child->SizeModeX : child->SizeModeY;
    if (child->CumulativeVisible && spans(child->Placement) && mode != SizeBalanced && mode != SizePercent) {
      pushChildOuter(child);
      max.next();
    }
  }
  max.finish();
  assignVar(this, axis.Compact, code);
}

void CViewArea::calculateTotalAvailableArea(bool withInnerBorders) {
  FreeX.clear();
  FreeY.clear();
  FreeW.clear();
  FreeH.clear();
  for (CAxis const* axis : {&AxisX, &AxisY}) {
    CExpression& start = freeStart(*axis);
    CExpression& size = freeSize(*axis);
    pushOwn(start, axis->Pos);
    pushOwn(size, axis->Size);
    if (IsScrollable) {
      // The content: the visible part divided by the ratio, shifted by the offset.
      pushOwn(start, axis->Offset);
      pushOwn(start, axis->Size);
      pushOwn(start, axis->Scroller);
      start.addOp(CExpressionSystem::OpSubtract);
      start.addOp(CExpressionSystem::OpMultiply);
      pushOwn(start, axis->Ratio);
      start.addOp(CExpressionSystem::OpDivide);
      start.addOp(CExpressionSystem::OpSubtract);
      pushOwn(size, axis->Scroller);
      size.addOp(CExpressionSystem::OpSubtract);
      pushOwn(size, axis->Ratio);
      size.addOp(CExpressionSystem::OpDivide);
    }
    if (withInnerBorders) {
      pushOwn(start, axis->InnerBefore);
      start.addOp(CExpressionSystem::OpAdd);
      pushOwn(size, axis->InnerBefore);
      size.addOp(CExpressionSystem::OpSubtract);
      pushOwn(size, axis->InnerAfter);
      size.addOp(CExpressionSystem::OpSubtract);
    }
    // Away from the unit scale children start on whole pixels.
    if (LocalSettings.uiScale < 0.9 || LocalSettings.uiScale > 1.1)
      start.addOp(CExpressionSystem::OpRound);
  }
}

// ---------------------------------------------------------------------------------------------
// Arrangement

void CViewArea::rearrangeChilds() {
  fillInlineRowVars();
  if (CompactWidthAutomatic)
    assignCompactSizeX();
  if (CompactHeightAutomatic)
    assignCompactSizeY();
  assignChildCount();
  calculateTotalAvailableArea(true);
  rearrangeClear();
  rearrangeNonInlines();
  rearrangeInlines();
  calculateTotalAvailableArea(false);
  rearrangeOverlays();
}

void CViewArea::rearrangeClear() {
  static int const kArranged[] = {VarX, VarY, VarSlotX, VarSlotY, VarSlotW, VarSlotH, VarRefW, VarRefH};
  for (int i = 0; i < Children.getCount(); ++i) {
    CViewArea* child = Children[i];
    for (int variable : kArranged)
      dropVar(child, variable);
    System->updateObject(child);
  }
}

void CViewArea::rearrangeNonInlines() {
  CExpression refW;
  CExpression refH;
  // The key of the current run of strips: side class (1 top/bottom, 2 left/right) and size modes.
  int keyClass = 0;
  int keyModeX = 0;
  int keyModeY = 0;
  for (int i = 0; i < Children.getCount(); ++i) {
    CViewArea* child = Children[i];
    int const placement = child->Placement;
    if (!child->CumulativeVisible || !isDocking(placement))
      continue;
    if (placement == PlacementFull) {
      refW = FreeW;
      refH = FreeH;
    } else {
      int const sideClass = placement == PlacementTop || placement == PlacementBottom ? 1 : 2;
      if (sideClass != keyClass || child->SizeModeX != keyModeX || child->SizeModeY != keyModeY) {
        keyClass = sideClass;
        keyModeX = child->SizeModeX;
        keyModeY = child->SizeModeY;
        refW = FreeW;
        refH = FreeH;
      }
    }
    assignVar(child, VarSlotX, FreeX);
    assignVar(child, VarSlotY, FreeY);
    assignVar(child, VarSlotW, FreeW);
    assignVar(child, VarSlotH, FreeH);
    assignVar(child, VarRefW, refW);
    assignVar(child, VarRefH, refH);

    CExpression x;
    CExpression y;
    switch (placement) {
    case PlacementTop:
      pushAligned(x, child, AxisX, child->AlignmentX);
      pushAligned(y, child, AxisY, -1);
      break;
    case PlacementBottom:
      pushAligned(x, child, AxisX, child->AlignmentX);
      pushAtFarEnd(y, child, AxisY);
      break;
    case PlacementLeft:
      pushAligned(x, child, AxisX, -1);
      pushAligned(y, child, AxisY, child->AlignmentY);
      break;
    case PlacementRight:
      pushAtFarEnd(x, child, AxisX);
      pushAligned(y, child, AxisY, child->AlignmentY);
      break;
    default: // full
      pushAligned(x, child, AxisX, child->AlignmentX);
      pushAligned(y, child, AxisY, child->AlignmentY);
      break;
    }
    assignVar(child, VarX, x);
    assignVar(child, VarY, y);

    // What is left for the next child, over this child's variables. The room ends where the
    // strip's rounded box (and its outer border) ends, not where its unrounded slot share would:
    // a strip of a fractional size then meets the next child pixel to pixel, as inline neighbours
    // do. The strip's position code is repeated rather than pushed, so that a run of strips
    // chains one variable per strip.
    FreeX.clear();
    FreeY.clear();
    FreeW.clear();
    FreeH.clear();
    bool const startSide = placement == PlacementTop || placement == PlacementLeft;
    bool const vertical = placement == PlacementTop || placement == PlacementBottom;
    CAxis const& across = vertical ? AxisY : AxisX; // the axis the strip takes room from
    CAxis const& other = vertical ? AxisX : AxisY;
    if (placement != PlacementFull) {
      CExpression& start = freeStart(across);
      CExpression& size = freeSize(across);
      if (startSide) {
        // start = round(slot + border before) + size + border after; size = slot end - start
        pushAligned(start, child, across, -1);
        pushVar(start, child, across.Size);
        start.addOp(CExpressionSystem::OpAdd);
        pushVar(start, child, across.OuterAfter);
        start.addOp(CExpressionSystem::OpAdd);
        pushVar(size, child, across.Slot);
        pushVar(size, child, across.SlotSize);
        size.addOp(CExpressionSystem::OpAdd);
        size.addExpression(start);
        size.addOp(CExpressionSystem::OpSubtract);
      } else {
        // start = slot; size = (position - border before) - slot
        pushVar(start, child, across.Slot);
        pushAtFarEnd(size, child, across);
        pushVar(size, child, across.OuterBefore);
        size.addOp(CExpressionSystem::OpSubtract);
        pushVar(size, child, across.Slot);
        size.addOp(CExpressionSystem::OpSubtract);
      }
      pushVar(freeStart(other), child, other.Slot);
      pushVar(freeSize(other), child, other.SlotSize);
    } else {
      pushVar(FreeX, child, VarSlotX);
      pushVar(FreeY, child, VarSlotY);
      pushVar(FreeW, child, VarSlotW);
      pushVar(FreeH, child, VarSlotH);
    }
  }
}

void CViewArea::clearInlineRowVars() {
  for (int r = 0; r < InlineRows.getCount(); ++r) {
    CInlineRowVars const& row = InlineRows[r];
    if ((row.Missing & 1) == 0)
      System->unregisterVariable(row.LengthVar);
    if ((row.Missing & 2) == 0)
      System->unregisterVariable(row.ThicknessVar);
  }
  InlineRows.clear();
}

void CViewArea::fillInlineRowVars() {
  clearInlineRowVars();
  bool newRow = true;
  int first = -1;
  int last = -1;
  for (int i = 0; i < Children.getCount(); ++i) {
    CViewArea const* child = Children[i];
    if (child->NewInlineRow && child->Placement == PlacementInline)
      newRow = true;
    if (!isArrangedInline(child))
      continue;
    if (newRow) {
      if (first >= 0)
        fillInlineSingleRowVars(first, last);
      newRow = false;
      first = -1;
    }
    last = i;
    if (first < 0)
      first = i;
  }
  if (first >= 0)
    fillInlineSingleRowVars(first, last);
}

void CViewArea::fillInlineSingleRowVars(int first, int last) {
  CAxis const& along = InlineChildsVertical ? AxisY : AxisX;
  CAxis const& across = InlineChildsVertical ? AxisX : AxisY;
  int count = 0;
  for (int i = first; i <= last; ++i) {
    if (isArrangedInline(Children[i]))
      ++count;
  }
  System->registerConstant(count);
  CInlineRowVars& row = InlineRows.add();
  row = CInlineRowVars();
  row.First = first;
  row.Last = last;
  int const lengthIndex = System->registerVariable(this, row.LengthValue);
  int const thicknessIndex = System->registerVariable(this, row.ThicknessValue);
  row.Missing = uint8_t((lengthIndex < 0 ? 1 : 0) | (thicknessIndex < 0 ? 2 : 0));
  row.LengthVar = uint16_t(lengthIndex < 0 ? 0 : lengthIndex);
  row.ThicknessVar = uint16_t(thicknessIndex < 0 ? 0 : thicknessIndex);

  CExpression length;
  CExpression thickness;
  CMaxBuilder max(*System, thickness);
  bool firstChild = true;
  for (int i = first; i <= last; ++i) {
    CViewArea const* child = Children[i];
    if (!isArrangedInline(child))
      continue;
    if (firstChild) {
      pushOuter(length, child, along);
      firstChild = false;
    } else {
      pushVar(length, child, along.Size);
      length.addOp(CExpressionSystem::OpAdd);
      pushVar(length, child, along.OuterBefore);
      length.addOp(CExpressionSystem::OpAdd);
      pushVar(length, child, along.OuterAfter);
      length.addOp(CExpressionSystem::OpAdd);
    }
    pushOuter(thickness, child, across);
    max.next();
  }
  max.finish();
  if ((row.Missing & 1) == 0)
    System->assignExpression(row.LengthVar, length);
  if ((row.Missing & 2) == 0)
    System->assignExpression(row.ThicknessVar, thickness);
}

namespace {
void pushRowVar(CExpressionSystem& system, CExpression& code, uint16_t index, bool missing) {
  if (missing)
    code.addConstant(system.registerConstant(0.0));
  else
    code.addVariable(index);
}
} // namespace

bool CViewArea::calculateInlineRowMaxLength(CExpression& code) {
  code.clear();
  if (InlineRows.getCount() == 0) {
    pushConst(code, 0.0);
    return false;
  }
  CMaxBuilder max(*System, code);
  for (int r = 0; r < InlineRows.getCount(); ++r) {
    pushRowVar(*System, code, InlineRows[r].LengthVar, (InlineRows[r].Missing & 1) != 0);
    max.next();
  }
  max.finish();
  return true;
}

bool CViewArea::calculateInlineRowsSize(CExpression& code) {
  code.clear();
  if (InlineRows.getCount() == 0) {
    pushConst(code, 0.0);
    return false;
  }
  for (int r = 0; r < InlineRows.getCount(); ++r) {
    pushRowVar(*System, code, InlineRows[r].ThicknessVar, (InlineRows[r].Missing & 2) != 0);
    if (r > 0)
      code.addOp(CExpressionSystem::OpAdd);
  }
  return true;
}

void CViewArea::rearrangeInlineRowOffset() {
  CAxis const& across = InlineChildsVertical ? AxisX : AxisY;
  int const alignment = InlineChildsVertical ? InlineAlignmentX : InlineAlignmentY;
  if (alignment < 0 || InlineRows.getCount() == 0)
    return;
  CExpression& start = freeStart(across);
  start.addExpression(freeSize(across));
  for (int r = 0; r < InlineRows.getCount(); ++r) {
    pushRowVar(*System, start, InlineRows[r].ThicknessVar, (InlineRows[r].Missing & 2) != 0);
    start.addOp(CExpressionSystem::OpSubtract);
  }
  if (alignment == 0) {
    start.addOp(CExpressionSystem::OpHalf);
    start.addOp(CExpressionSystem::OpRound);
  }
  start.addOp(CExpressionSystem::OpAdd);
}

void CViewArea::rearrangeInlines() {
  if (InlineRows.getCount() == 0)
    return;
  rearrangeInlineRowOffset();
  bool const vertical = InlineChildsVertical;
  CAxis const& along = vertical ? AxisY : AxisX;
  CAxis const& across = vertical ? AxisX : AxisY;
  int const alongAlignment = vertical ? InlineAlignmentY : InlineAlignmentX;
  CExpression rowStart;
  CExpression rowRoom;
  for (int r = 0; r < InlineRows.getCount(); ++r) {
    CInlineRowVars const row = InlineRows[r];
    if (r == 0) {
      rowStart = freeStart(across);
      rowRoom = freeSize(across);
    } else {
      CInlineRowVars const& previous = InlineRows[r - 1];
      rowStart.clear();
      pushVar(rowStart, Children[previous.Last], across.Slot);
      pushRowVar(*System, rowStart, previous.ThicknessVar, (previous.Missing & 2) != 0);
      rowStart.addOp(CExpressionSystem::OpAdd);
      pushRowVar(*System, rowRoom, previous.ThicknessVar, (previous.Missing & 2) != 0);
      rowRoom.addOp(CExpressionSystem::OpSubtract);
    }
    CViewArea const* previousChild = nullptr;
    for (int i = row.First; i <= row.Last; ++i) {
      CViewArea* child = Children[i];
      if (!isArrangedInline(child))
        continue;
      assignVar(child, along.Slot, freeStart(along));
      assignVar(child, along.SlotSize, freeSize(along));
      assignVar(child, across.Slot, rowStart);
      assignVar(child, across.SlotSize, rowRoom);
      assignVar(child, VarRefW, FreeW);
      assignVar(child, VarRefH, FreeH);

      CExpression alongPosition;
      if (previousChild == nullptr) {
        pushVar(alongPosition, child, along.Slot);
        if (alongAlignment >= 0) {
          pushVar(alongPosition, child, along.SlotSize);
          pushRowVar(*System, alongPosition, row.LengthVar, (row.Missing & 1) != 0);
          alongPosition.addOp(CExpressionSystem::OpSubtract);
          if (alongAlignment == 0)
            alongPosition.addOp(CExpressionSystem::OpHalf);
          alongPosition.addOp(CExpressionSystem::OpAdd);
        }
      } else {
        pushVar(alongPosition, previousChild, along.Pos);
        pushVar(alongPosition, previousChild, along.Size);
        alongPosition.addOp(CExpressionSystem::OpAdd);
        pushVar(alongPosition, previousChild, along.OuterAfter);
        alongPosition.addOp(CExpressionSystem::OpAdd);
      }
      pushVar(alongPosition, child, along.OuterBefore);
      alongPosition.addOp(CExpressionSystem::OpAdd);
      alongPosition.addOp(CExpressionSystem::OpRound);

      int const acrossAlignment = vertical ? child->AlignmentX : child->AlignmentY;
      CExpression acrossPosition;
      pushVar(acrossPosition, child, across.Slot);
      pushVar(acrossPosition, child, across.OuterBefore);
      acrossPosition.addOp(CExpressionSystem::OpAdd);
      if (acrossAlignment >= 0) {
        pushRowVar(*System, acrossPosition, row.ThicknessVar, (row.Missing & 2) != 0);
        pushOuter(acrossPosition, child, across);
        acrossPosition.addOp(CExpressionSystem::OpSubtract);
        if (acrossAlignment == 0)
          acrossPosition.addOp(CExpressionSystem::OpHalf);
        acrossPosition.addOp(CExpressionSystem::OpAdd);
      }
      acrossPosition.addOp(CExpressionSystem::OpRound);
      assignVar(child, along.Pos, alongPosition);
      assignVar(child, across.Pos, acrossPosition);
      previousChild = child;
    }
  }
}

void CViewArea::rearrangeOverlays() {
  for (int i = 0; i < Children.getCount(); ++i) {
    CViewArea* child = Children[i];
    int const placement = child->Placement;
    if (!child->CumulativeVisible || placement < PlacementOverlay)
      continue;
    CExpression slot[4];
    CExpression refW;
    CExpression refH;
    CExpression x;
    CExpression y;
    // The slot: the free rectangle, the root's box or this area's own box (scroller bars).
    CViewArea const* box = placement == PlacementOverlay ? nullptr : (placement <= PlacementMatch ? Root : this);
    if (box == nullptr) {
      slot[0] = FreeX;
      slot[1] = FreeY;
      slot[2] = FreeW;
      slot[3] = FreeH;
    } else {
      pushVar(slot[0], box, VarX);
      pushVar(slot[1], box, VarY);
      pushVar(slot[2], box, VarW);
      pushVar(slot[3], box, VarH);
    }
    if (placement == PlacementScrollerH) {
      pushOwn(slot[2], VarScrollerW);
      slot[2].addOp(CExpressionSystem::OpSubtract);
    } else if (placement == PlacementScrollerV) {
      pushOwn(slot[3], VarScrollerH);
      slot[3].addOp(CExpressionSystem::OpSubtract);
    }
    if (placement <= PlacementMatch) {
      refW = slot[2];
      refH = slot[3];
    } else {
      pushVar(refW, child, VarSlotW);
      pushVar(refH, child, VarSlotH);
    }
    assignVar(child, VarSlotX, slot[0]);
    assignVar(child, VarSlotY, slot[1]);
    assignVar(child, VarSlotW, slot[2]);
    assignVar(child, VarSlotH, slot[3]);
    assignVar(child, VarRefW, refW);
    assignVar(child, VarRefH, refH);

    if (placement == PlacementMatch) {
      CViewArea const* target = child->MatchTarget;
      if (target == nullptr)
        continue; // keeps its last place
      for (int variable : {VarX, VarY, VarW, VarH}) {
        CExpression code;
        pushVar(code, target, variable);
        assignVar(child, variable, code);
      }
      continue;
    }
    pushVar(x, child, VarSlotX);
    pushVar(y, child, VarSlotY);
    if (placement <= PlacementWindowOverlay) {
      pushVar(x, child, VarOuterLeft);
      x.addOp(CExpressionSystem::OpAdd);
      pushVar(y, child, VarOuterTop);
      y.addOp(CExpressionSystem::OpAdd);
    } else {
      // Scroller bars sit at the far edges of their slot, unrounded.
      if (placement != PlacementScrollerH) {
        pushVar(x, child, VarSlotW);
        x.addOp(CExpressionSystem::OpAdd);
        pushVar(x, child, VarW);
        x.addOp(CExpressionSystem::OpSubtract);
      }
      if (placement != PlacementScrollerV) {
        pushVar(y, child, VarSlotH);
        y.addOp(CExpressionSystem::OpAdd);
        pushVar(y, child, VarH);
        y.addOp(CExpressionSystem::OpSubtract);
      }
    }
    assignVar(child, VarX, x);
    assignVar(child, VarY, y);
  }
}

void CViewArea::updateCumulativeVisibility() {
  if (Parent == nullptr)
    return;
  bool const visible = Parent->CumulativeVisible && Visible;
  if (visible == CumulativeVisible)
    return;
  CumulativeVisible = visible;
  for (int i = 0; i < Children.getCount(); ++i)
    Children[i]->updateCumulativeVisibility();
  System->rearrangeObject(Parent);
}

// ---------------------------------------------------------------------------------------------
// The layout pass

long CViewArea::updateDelayedOperations() {
  long const err = doUpdateDelayedOperations();
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CViewArea::doUpdateDelayedOperations() {
  CExpressionSystem& system = *System;
  CViewArea* root = Root;
  for (int round = 0; round < kMaxRounds; ++round) {
    if (system.hasRearranges()) {
      CPtrKeeper<CExpressionSystem::CObjectList*> list(system.takeRearrangeList());
      CExpressionSystem::CListWatch watch(system, list.get());
      for (int i = 0; i < list->getCount(); ++i) {
        if ((*list)[i] != nullptr)
          static_cast<CViewArea*>((*list)[i])->rearrangeChilds();
      }
    }
    if (system.hasUpdates()) {
      CPtrKeeper<CExpressionSystem::CObjectList*> list(system.takeUpdateList());
      CExpressionSystem::CListWatch watch(system, list.get());
      for (int i = 0; i < list->getCount(); ++i) {
        if ((*list)[i] != nullptr)
          static_cast<CViewArea*>((*list)[i])->UpdatePending = true;
      }
      for (int i = 0; i < list->getCount(); ++i) {
        CViewArea* area = static_cast<CViewArea*>((*list)[i]);
        if (area == nullptr || !area->UpdatePending)
          continue;
        long const err = root->updateSingleArea(area);
        if (err)
          return QEL_PASS_ERROR(err, getFullName());
      }
      if (system.hasUpdates())
        continue;
    }
    if (!system.hasRecompacts())
      return 0;
    CPtrKeeper<CExpressionSystem::CObjectList*> list(system.takeRecompactList());
    CExpressionSystem::CListWatch watch(system, list.get());
    for (int i = 0; i < list->getCount(); ++i) {
      CViewArea* area = static_cast<CViewArea*>((*list)[i]);
      if (area == nullptr || area->Handler == nullptr)
        continue;
      long const err = area->Handler->updateCompactSize();
      if (err)
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  logDiagnostic(getFullName(), "The layout did not settle in %i rounds; the rest waits for the next pass", kMaxRounds);
  return 0;
}

CRectangle CViewArea::grownBySpread(CRectangle const& box) const {
  if (box.isEmpty())
    return box;
  float const wider = SpreadLeft + SpreadRight;
  float const taller = SpreadTop + SpreadBottom;
  return CRectangle{box.x - double(SpreadLeft), box.y - double(SpreadTop), box.width + double(wider),
                    box.height + double(taller)};
}

void CViewArea::computeRectangles(CRectangle& clip, CRectangle& total) const {
  double const x = getValue(VarX);
  double const y = getValue(VarY);
  double const w = getValue(VarW);
  double const h = getValue(VarH);
  CRectangle box{x, y, w, h};
  CRectangle content = box;
  if (IsScrollable) {
    double const visibleW = w - double(getValue(VarScrollerW));
    double const visibleH = h - double(getValue(VarScrollerH));
    double const ratioX = getValue(VarRatioX);
    double const ratioY = getValue(VarRatioY);
    box = CRectangle{x, y, visibleW, visibleH};
    content = CRectangle{x - ((double(getValue(VarOffsetX)) * visibleW) / ratioX),
                         y - ((double(getValue(VarOffsetY)) * visibleH) / ratioY), visibleW / ratioX, visibleH / ratioY};
  }
  clip = grownBySpread(box);
  total = grownBySpread(content);
}

long CViewArea::updateSingleArea(CViewArea* area) {
  CExpressionSystem& system = *System;
  if (!area->CumulativeVisible) {
    area->TotalRect = CRectangle();
    if (area->Handler != nullptr) {
      CRectangle const empty;
      long const err = area->Handler->handleViewAreaUpdate(empty, empty);
      if (err)
        return QEL_PASS_ERROR(err, getFullName());
    }
    return 0;
  }
  // Settling an ancestor runs handlers: the area is watched so that its going is noticed.
  CExpressionSystem::CObjectList self;
  self.add(area);
  CExpressionSystem::CListWatch watch(system, &self);
  CRectangle clip;
  CRectangle total;
  bool parentUpdated = true;
  // A settled ancestor clears its flag, so a second round finds nothing more to settle; the bound
  // only guards against a tree whose flags cannot clear.
  for (int attempt = 0; parentUpdated && attempt < 4; ++attempt) {
    parentUpdated = false;
    area->computeRectangles(clip, total);
    long err = 0;
    if (area->UnclipLevel == -2)
      clip.clipBy(Root->ClipRect);
    else if (area->UnclipLevel == -1)
      err = area->clipAreaByScrollableOrRoot(clip, parentUpdated);
    else
      err = area->clipAreaByParent(clip, area->UnclipLevel, parentUpdated);
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
    if (self[0] == nullptr)
      return 0;
  }
  if (clip == area->ClipRect && total == area->TotalRect && !area->ReportPending) {
    area->UpdatePending = false;
    return 0;
  }
  area->ClipRect = clip;
  area->TotalRect = total;
  area->ReportPending = false;
  if (area->Handler != nullptr) {
    long const err = area->Handler->handleViewAreaUpdate(total, clip);
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
    if (self[0] == nullptr)
      return 0;
  }
  system.redrawObject(area);
  area->UpdatePending = false;
  return 0;
}

void CViewArea::cutChild(CRectangle& rectangle, CViewArea const* child) const {
  CRectangle clip = ClipRect;
  if (child->ScrollerArea && IsScrollable) {
    // Scroller bars reach into the room kept for them.
    clip.width += double(getValue(VarScrollerW));
    clip.height += double(getValue(VarScrollerH));
  } else {
    CRectangle inner = TotalRect;
    if (child->Placement != PlacementOverlay) {
      double left, top, right, bottom;
      getInnerBorder(left, top, right, bottom);
      inner = CRectangle{inner.x + left, inner.y + top, (inner.width - left) - right, (inner.height - top) - bottom};
    }
    rectangle.clipBy(inner);
  }
  rectangle.clipBy(clip);
}

long CViewArea::clipAreaByParent(CRectangle& rectangle, int level, bool& parentUpdated) {
  CViewArea* area = this;
  // The climb is a loop: one parent per step, however deep the tree.
  while (true) {
    if (area->Placement == PlacementWindowOverlay) {
      rectangle.clipBy(Root->ClipRect);
      return 0;
    }
    CViewArea* parent = area->Parent;
    if (parent == nullptr)
      return 0;
    if (parent->UpdatePending) {
      CExpressionSystem::CObjectList climb;
      climb.add(area);
      climb.add(parent);
      CExpressionSystem::CListWatch watch(*System, &climb);
      long const err = Root->updateSingleArea(parent);
      if (err)
        return QEL_PASS_ERROR(err, getFullName());
      parentUpdated = true;
      if (climb[0] == nullptr || climb[1] == nullptr)
        return 0;
    }
    if (!parent->CumulativeVisible) {
      if (level <= 0)
        rectangle = CRectangle();
      return 0;
    }
    if (level <= 0)
      parent->cutChild(rectangle, area);
    --level;
    area = parent;
  }
}

long CViewArea::clipAreaByScrollableOrRoot(CRectangle& rectangle, bool& parentUpdated) {
  CViewArea* area = this;
  while (true) {
    if (area->Placement == PlacementWindowOverlay) {
      rectangle.clipBy(Root->ClipRect);
      return 0;
    }
    CViewArea* parent = area->Parent;
    if (parent == nullptr)
      return 0;
    if (parent->UpdatePending) {
      CExpressionSystem::CObjectList climb;
      climb.add(area);
      climb.add(parent);
      CExpressionSystem::CListWatch watch(*System, &climb);
      long const err = Root->updateSingleArea(parent);
      if (err)
        return QEL_PASS_ERROR(err, getFullName());
      parentUpdated = true;
      if (climb[0] == nullptr || climb[1] == nullptr)
        return 0;
    }
    if (!parent->CumulativeVisible)
      return 0;
    if (parent->IsScrollable || parent == Root)
      parent->cutChild(rectangle, area);
    area = parent;
  }
}

} // namespace qel
