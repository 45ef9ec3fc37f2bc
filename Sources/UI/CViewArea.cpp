// A layout area itself: making and destroying it, the codes of its size rules, the setters that
// the view's placement attributes call, the automatic compact size, the count of arranged
// children and the free rectangle. Arranging the children is CViewAreaArrange.cpp, the layout
// pass CViewAreaPass.cpp.

#include "UI/CViewArea.h"

#include "Core/CApplication.h"
#include "Core/CConsole.h"

namespace qel {

using CExpression = CExpressionSystem::CExpression;

// The fields are filled by position, so both tables must list the same roles in the same order; a
// builder given an axis picks its variables from them and serves width and height with one body.
CViewArea::CAxis const CViewArea::AxisX = {VarX,        VarW,     VarInnerLeft, VarInnerRight, VarOuterLeft,
                                           VarOuterRight, VarCompactW, VarMinW,  VarMaxW,       VarSlotX,
                                           VarSlotW,    VarRefW,  VarOffsetX,   VarRatioX,     VarScrollerW};
CViewArea::CAxis const CViewArea::AxisY = {VarY,         VarH,        VarInnerTop, VarInnerBottom, VarOuterTop,
                                           VarOuterBottom, VarCompactH, VarMinH,     VarMaxH,        VarSlotY,
                                           VarSlotH,     VarRefH,     VarOffsetY,  VarRatioY,      VarScrollerH};

namespace {

// Every value pointer aims here until the expression system supplies a real one, so a read before
// registration yields 0 instead of following a wild pointer.
float const kNoValue = 0.0f;

int8_t signOf(int value) { return int8_t(value < 0 ? -1 : (value > 0 ? 1 : 0)); }

// The test is written as "not greater than" so that a NaN also becomes 0; 1.5 becomes 1.
double fractionOf(double fraction) {
  if (!(fraction > 0.0))
    return 0.0;
  return fraction > 1.0 ? 1.0 : fraction;
}

} // namespace

// Call it once after each value pushed on the code. The evaluation stack then holds at most one
// block of values above the running maximum.
void CViewArea::CMaxBuilder::next() {
  if (++InBlock == CViewArea::kMaxBlock)
    fold();
}

// A block that filled up exactly was already folded by `next`, so nothing remains to be done for
// it. Without a running result a fold is emitted in any case, so that the code ends in a maximum.
void CViewArea::CMaxBuilder::finish() {
  if (InBlock > 0 || !HasRunning)
    fold();
}

// The values of the block lie on top of the running maximum, so they are reduced to one first and
// that one is then merged with the value below. If a block held 4 and 6 values came, the code
// would be max of 4, max of 2, then the maximum of those two results.
void CViewArea::CMaxBuilder::fold() {
  Code.addConstant(System.registerConstant(InBlock));
  Code.addOp(CExpressionSystem::OpMaxOfN);
  if (HasRunning)
    Code.addOp(CExpressionSystem::OpMax);
  HasRunning = true;
  InBlock = 0;
}

// ---------------------------------------------------------------------------------------------
// Making and destroying

CViewArea::CViewArea(CViewAreaUpdateHandler* handler, CViewArea* parent, bool isScrollable)
    : Handler(handler), Parent(parent), IsScrollable(isScrollable) {
  for (float const*& value : Values)
    value = &kNoValue;
  // One expression system serves a whole tree: the root creates it and every descendant borrows
  // the pointer. A child also starts with its parent's cumulative visibility and scroller flag,
  // and stays unplaced until `setPlacement` is called.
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
      // 0 counts as a real index here, so the stored 0 says nothing about failure; the bit in the
      // mask records it. The builders and setters ask `hasVariable` before they use an index.
      MissingVars |= 1u << n;
      VarIndex[n] = 0;
    } else {
      VarIndex[n] = uint16_t(index);
    }
  }
  // Size rules end in a clamp to the maximum, so a very large one has to stand before any rule is
  // set, or the clamp would hold sizes down.
  setMaxSizeXManual(999999.0);
  setMaxSizeYManual(999999.0);
  // The ratio is a divisor in the free rectangle; 1 makes the content exactly as large as the
  // visible part.
  if (IsScrollable) {
    setVirtualRatioX(1.0);
    setVirtualRatioY(1.0);
  }
}

// Asks for no block: the areas to arrange again are marked, and the next layout pass queues them.
CViewArea::~CViewArea() {
  // The system forgets the area first, before its links and variables are taken apart, so that it
  // keeps no queued work for a dying object.
  System->removeObject(this);
  if (Parent != nullptr) {
    Parent->Children.remove(this);
    Parent->markRearrange();
  }
  // Areas that lay on this one keep their last place until their parent arranges them again.
  for (int i = 0; i < Matchers.getCount(); ++i) {
    // The back pointer must be cleared here, since the matcher outlives this area and its own
    // destructor would otherwise reach into freed memory to leave the list.
    CViewArea* matcher = Matchers[i];
    matcher->MatchTarget = nullptr;
    if (matcher->Parent != nullptr)
      matcher->Parent->markRearrange();
  }
  Matchers.clear();
  // The other direction of the link: the target must not keep this area among its matchers.
  if (MatchTarget != nullptr)
    MatchTarget->Matchers.remove(this);
  clearInlineRowVars();
  for (int n = 0; n < getVariableCount(); ++n) {
    if (hasVariable(n))
      System->unregisterVariable(VarIndex[n]);
  }
  // Destructors of descendants still use the borrowed system, so they have to run before the
  // root's.
  if (Root == this)
    delete System;
  System = nullptr;
}

// Only sets flags, which is what lets the destructor call it. `queueMarkedRearranges` later turns
// the mark into a real request.
void CViewArea::markRearrange() noexcept {
  RearrangeMarked = true;
  System->noteRearrangeMark();
}

// Walks the tree from this area downwards, parents before children. The mark is cleared only after
// the request went through, so a request that throws leaves it set for another try.
void CViewArea::queueMarkedRearranges() {
  if (RearrangeMarked) {
    System->rearrangeObject(this);
    RearrangeMarked = false;
  }
  for (int i = 0; i < Children.getCount(); ++i)
    Children[i]->queueMarkedRearranges();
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

// Expects the value to clamp on top of the stack and leaves the result in its place; the operands
// are value, minimum, maximum, in that order.
void CViewArea::pushClamp(CExpression& code, CAxis const& axis, bool round) const {
  pushOwn(code, axis.Min);
  pushOwn(code, axis.Max);
  code.addOp(CExpressionSystem::OpClamp);
  if (round)
    code.addOp(CExpressionSystem::OpRound);
}

// ref / parent's arranged child count (ref alone while that is 0) less the outer borders.
void CViewArea::pushShare(CExpression& code, CAxis const& axis) const {
  // The guarded division takes three operands: dividend, divisor and the result to use when the
  // divisor is 0. With a reference of 300, 3 arranged children and outer borders of 5 and 5 the
  // share is 300 / 3 - 10 = 90; with a count of 0 it is 290.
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
  // For example, content of 100 with inner borders of 4 and 4 gives 108, and 120 with a scroller
  // strip of 12.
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

// The borders come off after the multiplication, so the area together with its borders takes the
// fraction: half of 400 with borders of 10 and 10 gives a size of 180.
void CViewArea::pushPercent(CExpression& code, CAxis const& axis, double fraction) const {
  pushOwn(code, axis.Ref);
  pushConst(code, fractionOf(fraction));
  code.addOp(CExpressionSystem::OpMultiply);
  pushOwn(code, axis.OuterBefore);
  code.addOp(CExpressionSystem::OpSubtract);
  pushOwn(code, axis.OuterAfter);
  code.addOp(CExpressionSystem::OpSubtract);
}

// Does nothing for a variable that failed to register, so callers need no check of their own.
void CViewArea::assignVar(CViewArea* area, int variable, CExpression const& code) {
  if (area->hasVariable(variable))
    System->assignExpression(area->VarIndex[variable], code);
}

// Gives the variable a plain number in place of a rule computed from other variables.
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

// The inline alignments and the row direction concern the area's own children, so the area itself
// is arranged again and not its parent.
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

// A row break changes how the parent lays out its inline children, hence the request for the
// parent.
void CViewArea::setNewInlineRow(bool newRow) {
  NewInlineRow = newRow;
  if (Parent != nullptr)
    System->rearrangeObject(Parent);
}

// The comparison turns negative values and NaN into 0.
void CViewArea::setCompactSizeX(double value) {
  CompactWidthAutomatic = false;
  setPermanent(VarCompactW, value > 0.0 ? value : 0.0);
}

void CViewArea::setCompactSizeY(double value) {
  CompactHeightAutomatic = false;
  setPermanent(VarCompactH, value > 0.0 ? value : 0.0);
}

// A root has no siblings to share with: its value is 0 before the clamp, so it ends at its
// minimum.
void CViewArea::setSizeBalanced(CAxis const& axis) {
  CExpression code;
  if (Parent != nullptr)
    pushShare(code, axis);
  else
    pushConst(code, 0.0);
  pushClamp(code, axis, true);
  assignVar(this, axis.Size, code);
  // The mode is kept beside the expression because the parent's `assignCompactSize` decides by it
  // how, and whether, this area counts. Each size rule must therefore record its own.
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
  // The larger of the parent's content and the room offered, plus the scroller strip. With a
  // parent compact size of 500, a reference of 400 and borders of 10 and 10 it is max(500, 380) =
  // 500, and 512 with a strip of 12.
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
  // For a root the clip rectangle takes the requested size at once, without waiting for the
  // expression to be evaluated.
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
  // Unlike the other size rules this one is not rounded, so the result may be a fraction of a
  // pixel.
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

// No clamp here: it would read the minimum that is being defined and make the variable depend on
// itself.
void CViewArea::setMinSizeCompact(CAxis const& axis) {
  CExpression code;
  pushCompactSum(code, axis);
  assignVar(this, axis.Min, code);
}

// Serves the minimum and the maximum alike, `variable` naming which. Like the compact minimum it
// must stay unclamped.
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

// The spreads are plain fields and not variables of the expression system, so no value change
// announces them; the area has to be queued by hand. Its children need no new arrangement.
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

// The flag must be set along with the request, as it marks that a report is due even when no value
// of the area changed.
void CViewArea::requestReport() {
  ReportPending = true;
  System->updateObject(this);
}

// Offsets, ratios and scroller sizes enter the layout only for scrollable areas; for others the
// call is ignored.
void CViewArea::setVirtualOffsetX(double value) {
  if (IsScrollable)
    setPermanent(VarOffsetX, value);
}
void CViewArea::setVirtualOffsetY(double value) {
  if (IsScrollable)
    setPermanent(VarOffsetY, value);
}

namespace {
// Limits the value to 0..1 and then lifts it to the default minimum. A NaN fails both comparisons
// and gives 1. A smaller ratio means larger content, so this floor bounds how far the content can
// grow.
double minimumRatio(double value) {
  double const r = value < 0.0 ? 0.0 : (value < 1.0 ? value : 1.0);
  return r > CViewArea::DefaultMinRatio ? r : CViewArea::DefaultMinRatio;
}
} // namespace

// The ratio already set is not checked again; a new minimum takes effect at the next
// `setVirtualRatioX`.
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

// A root ignores the call. What the layout counts is the cumulative visibility and not this flag
// alone, so it has to be updated right after the change.
void CViewArea::setVisibility(bool visible) {
  if (Parent == nullptr)
    return;
  Visible = visible;
  updateCumulativeVisibility();
}

void CViewArea::setPlacement(EPlacement placement) {
  if (Parent == nullptr)
    return;
  // Both this check and the scroller test below rely on the order of the enumeration:
  // `PlacementNone` first, the scroller placements last.
  if (placement < PlacementNone || placement > PlacementScrollerP) {
    logDiagnostic(getFullName(), "Invalid placement %i", int(placement));
    return;
  }
  Placement = placement;
  if (placement >= PlacementScrollerH) {
    ScrollerArea = true;
    if (!Parent->IsScrollable) {
      logDiagnostic(getFullName(), "Invalid placement %i, parent view does not support scrolling", int(placement));
      // The fallback keeps the area in the layout as an ordinary inline child instead of leaving
      // it without a place.
      Placement = PlacementInline;
    }
  }
  System->rearrangeObject(Parent);
}

// Null removes the match. Each root has a system of its own, so comparing systems tells whether
// both areas belong to one tree; expressions cannot refer to variables of another system.
void CViewArea::setMatchTarget(CViewArea* target) {
  if (target != nullptr && (target == this || target->System != System)) {
    logDiagnostic(getFullName(), "Invalid match target: it must be another area of the same window");
    return;
  }
  // Besides saving work, this keeps the area from entering the target's list twice.
  if (target == MatchTarget)
    return;
  if (MatchTarget != nullptr)
    MatchTarget->Matchers.remove(this);
  MatchTarget = target;
  // Both ends of the link are kept, so that whichever area dies first can release the other.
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

// Builds one expression: the inline rows plus the strips that lie along the axis, then the maximum
// of that sum and the strips that run across it.
void CViewArea::assignCompactSize(CAxis const& axis) {
  if (Children.getCount() == 0) {
    setPermanent(axis.Compact, 0.0);
    return;
  }
  bool const x = isX(axis);
  // Along the rows the longest row counts, across them the rows add up.
  CExpression code;
  // Rows of horizontal children stack vertically, so on y their sizes add up and on x the longest
  // counts; vertical children swap this. The call leaves the first operand on the code, which the
  // additions below build on.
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
  // Without inline rows the last visible docking child joins the sum on both axes, even where it
  // would otherwise only span. With a left strip of 50 followed by a top strip of 200, the width
  // becomes 250 and not 200.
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
    // A full-compact child takes its size from this area's compact size, so using that size here
    // would close a circle. Its own content and inner borders stand in for it.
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
    // One condition for both cases, so a last docking child that also adds up is counted once.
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
    // Balanced and percent strips follow the reference size and not their content, so they set no
    // minimum across the axis; in the sum above they do count. With a sum of 120 and a compact top
    // strip of 200 the width is 200.
    if (child->CumulativeVisible && spans(child->Placement) && mode != SizeBalanced && mode != SizePercent) {
      pushChildOuter(child);
      max.next();
    }
  }
  max.finish();
  assignVar(this, axis.Compact, code);
}

// Fills the four free-rectangle expressions and assigns them to no variable. They are cleared
// first because the pushes append to the code already there.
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
    // Taken off after the division by the ratio, so the borders keep their width however large the
    // content is. In the example above borders of 5 and 5 give a start of -85 and a size of 390.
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

} // namespace qel
