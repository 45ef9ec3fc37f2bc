// The layout pass: arranges the areas on the window's rearrange list, settles the total and clip
// rectangles of every area on the update list and reports them to the update handlers, then lets
// the handlers recompute compact sizes, until nothing is left or the round limit is reached.

#include "UI/CViewArea.h"

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "UI/CViewAreaUpdateHandler.h"

namespace qel {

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
    if (system.hasRearrangeMarks()) {
      // The marks of areas that a destructor told: cleared once every one is queued.
      root->queueMarkedRearranges();
      system.clearRearrangeMarks();
    }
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
  return clipAreaByAncestors(rectangle, level, false, parentUpdated);
}

long CViewArea::clipAreaByScrollableOrRoot(CRectangle& rectangle, bool& parentUpdated) {
  return clipAreaByAncestors(rectangle, 0, true, parentUpdated);
}

// Climbs one parent per step, however deep the tree, settling a parent that waits for its update
// first. Either every ancestor from the level-th on cuts, or (scrollablesOnly) the scrollable ones
// and the root; a window overlay is cut by the root's clip alone. Under a hidden ancestor the
// rectangle is emptied when that ancestor would have cut it by level; a scrollable-only climb
// leaves it as it is.
long CViewArea::clipAreaByAncestors(CRectangle& rectangle, int level, bool scrollablesOnly, bool& parentUpdated) {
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
    bool const cuts = scrollablesOnly ? (parent->IsScrollable || parent == Root) : level <= 0;
    if (!parent->CumulativeVisible) {
      if (!scrollablesOnly && cuts)
        rectangle = CRectangle();
      return 0;
    }
    if (cuts)
      parent->cutChild(rectangle, area);
    if (level > 0)
      --level;
    area = parent;
  }
}

} // namespace qel
