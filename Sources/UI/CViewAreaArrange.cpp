// Arrangement of an area's children: the codes of their positions, slots and reference lengths
// (docking strips, inline rows, overlays, window overlays, matching areas and scroller bars), the
// variables of the inline rows, and the cumulative visibility of areas.

#include "UI/CViewArea.h"

namespace qel {

using CExpression = CExpressionSystem::CExpression;

// The child's position in its slot: at the start, centred or at the end, rounded.
void CViewArea::pushAligned(CExpression& code, CViewArea const* child, CAxis const& axis, int alignment) const {
  // With slot 10, slot size 100, border before 2 and an outer size of 24, the start is 10 + 2 =
  // 12; centred adds (100 - 24) / 2 and gives 50, at the end adds 76 and gives 88. A negative
  // alignment leaves the slot size out of the code altogether.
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
  // Unlike pushAligned at the end, the outer size is rounded before it is subtracted: with slot 0,
  // slot size 100, no borders and a size of 20.6, the strip is placed at 100 - 21 = 79.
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

// The order matters. Inline rows are built first because later steps read their variables, and old
// codes are dropped before new ones are given. Docking strips then consume the free rectangle,
// inlines take what is left and may shift its start, and so the free rectangle is computed anew
// before overlays use it as their slot.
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

// Every child is cleared, whatever its visibility or placement, so a child that has just been
// hidden keeps no code over its siblings. Width and height are not in the list because their codes
// come from the size setters.
void CViewArea::rearrangeClear() {
  static int const kArranged[] = {VarX, VarY, VarSlotX, VarSlotY, VarSlotW, VarSlotH, VarRefW, VarRefH};
  for (int i = 0; i < Children.getCount(); ++i) {
    CViewArea* child = Children[i];
    for (int variable : kArranged)
      dropVar(child, variable);
    System->updateObject(child);
  }
}

// Takes the docking children in list order, each getting the current free rectangle as its slot
// and leaving a smaller one for the next. Order therefore decides the layout: a top strip before a
// left strip spans the whole width, after it only the width that remains.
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
      // Strips in one run share the reference lengths taken at its start. If the free height is
      // 400 and the first top strip takes 100, a second top strip with the same size modes still
      // has 400 as its reference, though its slot is 300 high. keyClass starts at 0, which matches
      // no side, so the first strip always loads the references.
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
      // A strip is fixed to its own side, so its alignment counts only along the other axis; -1
      // forces the start of the slot.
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
      // Example for a strip at the start: slot 10, slot size 100, border before 2, size 20, border
      // after 3. The next start is 12 + 20 + 3 = 35 and the remaining size is (10 + 100) - 35 =
      // 75, so the far end of the room stays at 110.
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
        // With the same numbers at the far end, the position is 12 + (100 - 25) = 87 and the
        // remaining size is 87 - 2 - 10 = 75. The start does not move.
        pushAtFarEnd(size, child, across);
        pushVar(size, child, across.OuterBefore);
        size.addOp(CExpressionSystem::OpSubtract);
        pushVar(size, child, across.Slot);
        size.addOp(CExpressionSystem::OpSubtract);
      }
      // Across the strip's length nothing is used up; the room is merely restated over this
      // child's slot variables, which keeps the code short for the next child.
      pushVar(freeStart(other), child, other.Slot);
      pushVar(freeSize(other), child, other.SlotSize);
    } else {
      // A full child takes no room: the next docking or inline child gets the same rectangle and
      // may lie over it.
      pushVar(FreeX, child, VarSlotX);
      pushVar(FreeY, child, VarSlotY);
      pushVar(FreeW, child, VarSlotW);
      pushVar(FreeH, child, VarSlotH);
    }
  }
}

void CViewArea::clearInlineRowVars() noexcept {
  for (int r = 0; r < InlineRows.getCount(); ++r) {
    CInlineRowVars const& row = InlineRows[r];
    // A variable that was not registered has index 0 as a placeholder. Without this test, variable
    // 0, which belongs to something else, would be unregistered.
    if ((row.Missing & 1) == 0)
      System->unregisterVariable(row.LengthVar);
    if ((row.Missing & 2) == 0)
      System->unregisterVariable(row.ThicknessVar);
  }
  InlineRows.clear();
}

// Splits the arranged inline children into rows, each a range of child indexes. The range can
// contain hidden or docked children, so its users must test isArrangedInline again, but its First
// and Last are always arranged ones.
void CViewArea::fillInlineRowVars() {
  clearInlineRowVars();
  bool newRow = true;
  int first = -1;
  int last = -1;
  for (int i = 0; i < Children.getCount(); ++i) {
    CViewArea const* child = Children[i];
    // Tested before the visibility check, so a hidden inline child still breaks the row. With
    // children A, hidden B (new row) and C, the rows are 0 to 0 and 2 to 2.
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
  // A negative index means the system had no room. The bit must be checked before the index is
  // used, as index 0 is also stored in that case.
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
      // The length is the sum of the outer sizes: children of 30 and 40 with borders 1 and 2 each
      // give 33 + 40 + 1 + 2 = 76. Adding right after each push keeps the stack depth independent
      // of the number of children.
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
// A missing row variable is pushed as 0 rather than skipped, because the operator that follows
// needs its operand.
void pushRowVar(CExpressionSystem& system, CExpression& code, uint16_t index, bool missing) {
  if (missing)
    code.addConstant(system.registerConstant(0.0));
  else
    code.addVariable(index);
}
} // namespace

// Gives the length of the longest row. Without rows it returns false, but the code is still a
// valid 0.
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

// Adds up the thicknesses of the rows: 20, 30 and 10 give 60. The first row has nothing before it
// to be added to, hence the test on r.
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

// Moves the free start so that the rows as a block are centred or at the end. With start 10, room
// 100 and rows of 20 and 30, 50 is left over: centred starts at 35, at the end at 60. Rows thicker
// than the room make the rest negative and the start moves back. It changes the free start in
// place, so it may run only once per arrangement.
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
      // The first row starts at the shifted free start, but its room is the unshifted free size.
      rowStart = freeStart(across);
      rowRoom = freeSize(across);
    } else {
      CInlineRowVars const& previous = InlineRows[r - 1];
      rowStart.clear();
      // The last child of the previous row is an arranged one and already has its slot code, so
      // its slot stands for that row's start. The new row thus chains to one variable instead of
      // repeating the sum of all earlier rows.
      pushVar(rowStart, Children[previous.Last], across.Slot);
      pushRowVar(*System, rowStart, previous.ThicknessVar, (previous.Missing & 2) != 0);
      rowStart.addOp(CExpressionSystem::OpAdd);
      // rowRoom is not cleared between rows, so it loses one thickness per row: with room 100 and
      // rows of 20 and 30, the third row has 50.
      pushRowVar(*System, rowRoom, previous.ThicknessVar, (previous.Missing & 2) != 0);
      rowRoom.addOp(CExpressionSystem::OpSubtract);
    }
    CViewArea const* previousChild = nullptr;
    for (int i = row.First; i <= row.Last; ++i) {
      CViewArea* child = Children[i];
      if (!isArrangedInline(child))
        continue;
      // Along the row each child's slot is the whole free length, not its own share; the place
      // within the row comes from the position code below.
      assignVar(child, along.Slot, freeStart(along));
      assignVar(child, along.SlotSize, freeSize(along));
      assignVar(child, across.Slot, rowStart);
      assignVar(child, across.SlotSize, rowRoom);
      assignVar(child, VarRefW, FreeW);
      assignVar(child, VarRefH, FreeH);

      CExpression alongPosition;
      // Only the first child applies the row's alignment, using the row length; the others follow
      // it. Each later child starts from its neighbour's rounded position: position 10, size 20.4,
      // border after 1 and own border before 2 give 33.4, rounded to 33.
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
      // Alignment across the row uses the row's thickness, not the slot size, which reaches to the
      // end of the room for all remaining rows. With slot 5, border before 2, thickness 30 and
      // outer size 20, centred gives 7 + 5 = 12 and the end gives 17.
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

// Places the children that take no room from others. The comparisons rely on the numeric order of
// EPlacement: overlay, window overlay, match, then the three scroller kinds.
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
    // The horizontal bar's slot is shortened by VarScrollerW and the vertical one's by
    // VarScrollerH, which leaves the corner free: in a box 200 wide with VarScrollerW 12, the
    // horizontal bar's slot is 188 wide.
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
      // A matching area copies the target's width and height too, which replaces the codes of its
      // own size rule; borders and alignment play no part.
      for (int variable : {VarX, VarY, VarW, VarH}) {
        CExpression code;
        pushVar(code, target, variable);
        assignVar(child, variable, code);
      }
      continue;
    }
    pushVar(x, child, VarSlotX);
    pushVar(y, child, VarSlotY);
    // Overlays go to the start of their slot plus the outer border; alignment is not applied here
    // and the position is not rounded.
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
      // The horizontal bar is moved only down and the vertical one only right, while
      // PlacementScrollerP is moved both ways into the far corner. With slot y 0, slot height 100
      // and a bar height of 12, y is 88.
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

// The root is left alone and keeps its value. When the result is unchanged the climb down stops,
// since nothing below can have changed through this area.
void CViewArea::updateCumulativeVisibility() {
  if (Parent == nullptr)
    return;
  bool const visible = Parent->CumulativeVisible && Visible;
  if (visible == CumulativeVisible)
    return;
  // Must be stored before the recursion, because the children read it through Parent.
  CumulativeVisible = visible;
  for (int i = 0; i < Children.getCount(); ++i)
    Children[i]->updateCumulativeVisibility();
  // The parent is arranged again because its strips, rows and overlays skip children that are not
  // visible.
  System->rearrangeObject(Parent);
}

} // namespace qel
