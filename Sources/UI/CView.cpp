/*
 * Keeps the state of one view in a window's tree and draws it sector by sector. init picks or
 * creates the colour set and makes the first two clip regions, and handleViewAreaUpdate then fills
 * those regions from the layout. For a frame, getIsPrepareDraw resolves colours and fixes the
 * disabled and morph state; drawAll then composes the sector and calls draw, whose overrides can
 * use the primitives at the end. Those primitives take window positions, subtract the sector's
 * origin and clip to a region. Handlers registered by name change the state and mostly end in
 * redrawAll. The window itself is reached through the root view's "window" attribute.
 */
#include "UI/CView.h"

#include <cfloat>
#include <cmath>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace qel {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The gap between 1.0 and the next double; the gradient timer treats smaller moves as no change.
constexpr double kEpsilon = 2.220446049250313e-16;

// A colour set shared by several views lives while one of them uses it.
void retainColors(CViewColors* colors) { ++colors->users; }

// Callers clear their own pointer right after this, because the set may already be deleted when it
// returns.
void releaseColors(CViewColors* colors) {
  if (--colors->users <= 0)
    delete colors;
}

// The tolerance is absolute, not relative: from 2.0 upwards neighbouring doubles lie further apart
// than DBL_EPSILON, so for ordinary pixel coordinates this amounts to exact equality.
bool sameRect(CRectangle const& a, CRectangle const& b) {
  // A NaN makes every comparison fail, which counts as a change.
  return std::fabs(a.x - b.x) <= DBL_EPSILON && std::fabs(a.y - b.y) <= DBL_EPSILON &&
         std::fabs(a.width - b.width) <= DBL_EPSILON && std::fabs(a.height - b.height) <= DBL_EPSILON;
}

// Layer bitmaps get their size the first time they are needed and are reused after that, so a
// sector that meets no morph or partial opacity never pays for them here.
void ensureSectorSize(CLinearBitmap& bitmap) {
  if (bitmap.getWidth() != CSector::kSize || bitmap.getHeight() != CSector::kSize)
    qel::isError(bitmap.resize(CSector::kSize, CSector::kSize));
}

} // namespace

CView::CView() { isClickThrough = true; }

// Covers a view that is destroyed while it still holds a set. After performRelease the pointer is
// null, so the count is not lowered twice.
CView::~CView() {
  if (colors) {
    releaseColors(colors);
    colors = nullptr;
  }
}

CObject* CView::create() { return new CView; }

// The base class registers its names first, then this class adds its own. The names are the
// contract with attributes and with listenObject: "gradient-timer" and "dynamic-palette-updated"
// are the targets given to listenObject elsewhere in this class, so a renamed entry must be
// renamed there too.
void CView::registerHandlers(CObjectHandlers& handlers) {
  CViewBaseCtlEvents::registerHandlers(handlers);
  handlers.regAttr(CString("brush-set"), &handlerEntry<&CView::attrBrushSet>);
  handlers.regAttr(CString("color"), &handlerEntry<&CView::attrColor>);
  handlers.regAttr(CString("image-set"), &handlerEntry<&CView::attrImageSet>);
  handlers.regAttr(CString("image-set-range"), &handlerEntry<&CView::attrImageSetRange>);
  handlers.regAttr(CString("is-gradient-animated"), &handlerEntry<&CView::attrIsGradientAnimated>);
  handlers.regAttr(CString("palette"), &handlerEntry<&CView::attrPalette>);
  handlers.regEvent(CString("close-window"), &handlerEntry<&CView::onCloseWindow>);
  handlers.regEvent(CString("dynamic-palette-updated"), &handlerEntry<&CView::onDynamicPaletteUpdated>);
  handlers.regEvent(CString("gradient-timer"), &handlerEntry<&CView::onGradientTimer>);
  handlers.regEvent(CString("pre-close-window"), &handlerEntry<&CView::onPreCloseWindow>);
  handlers.regEvent(CString("popup-closed"), &handlerEntry<&CView::onPopupClosed>);
  handlers.regEvent(CString("popup-created"), &handlerEntry<&CView::onPopupCreated>);
  handlers.regEvent(CString("popup-result"), &handlerEntry<&CView::onPopupResult>);
  handlers.regEvent(CString("popup-toggle"), &handlerEntry<&CView::onPopupToggle>);
  handlers.regEvent(CString("request-view-area-updates"), &handlerEntry<&CView::onRequestViewAreaUpdates>);
}

// ---------------------------------------------------------------------------------------------
// Building and releasing

long CView::init() {
  if (long err = CViewBaseCtlEvents::init())
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CWindowSharedData*> shared;
  if (long err = findObjectChecked<CWindowSharedData>(shared, CString("ui.window-shared-data")))
    return QEL_PASS_ERROR(err, getFullName());
  // Null until this point, which is why getHIDInfo, getTime and handleVisibilityUpdate test it
  // before use.
  windowSharedData = shared.Ptr;
  CString const& redirect = getStringAttribute(CString("redirect-get-view-at"));
  if (!redirect.isEmpty())
    redirectName = new CString(redirect);
  isAutoRatio = getBoolAttribute(CString("is-auto-ratio"));
  isDebugArea = getBoolAttribute(CString("debug-area"));

  // A set left from an earlier init is given up before a new one is chosen; otherwise its user
  // count would never reach zero.
  if (colors) {
    releaseColors(colors);
    colors = nullptr;
  }
  CString const& sharedColor = getStringAttribute(CString("shared-color"));
  // A root view ignores "shared-color" and makes a set of its own, since its set is the one other
  // views take as their rootColors.
  if (parentView && !sharedColor.isEmpty()) {
    // Only a view whose init has run has a colour set: an ancestor or an earlier view.
    CView* owner = detail::objectAs<CView>(findObjectInternal(sharedColor));
    if (!owner || !owner->colors)
      return QEL_ERROR(0, getFullName(), "@qelstr_CView_init_NoSharedColor Unable to find shared color.");
    colors = owner->colors;
    // The flag marks a borrower: attrColor then leaves the set alone, the slot setup below is
    // skipped, and getIsPrepareDraw takes the colour state the owner chose.
    isSharedColors = true;
  } else {
    colors = new CViewColors;
    isSharedColors = false;
  }
  // One count per view, for a new set as much as for a borrowed one, balanced by one releaseColors
  // in performRelease, the destructor or a repeated init.
  retainColors(colors);
  CString const& disabledColor = getStringAttribute(CString("disabled-color"));
  if (!disabledColor.isEmpty()) {
    // This writes into the set itself, so with a borrowed set the disabled colours change for the
    // views that share it as well.
    colors->disabledColorName = disabledColor;
    colors->disabledTextColorName = disabledColor;
    colors->markChanged();
  }

  // For the root view this is the view itself, which the rootColors choice further down relies on.
  rootViewTyped = detail::objectAs<CView>(rootView);
  if (!rootViewTyped)
    return QEL_ERROR(0, getFullName(), "@qelstr_CView_init_NoRootView Unable to find root view.");
  if (parentView) {
    parentViewTyped = detail::objectAs<CView>(parent);
    if (!parentViewTyped)
      return QEL_ERROR(0, getFullName(), "@qelstr_CView_init_NoSectorMap Unable to find sector map.");
  } else {
    parentViewTyped = nullptr;
    // The root has two palette sources. Without a "palette" attribute it uses the dynamic palette
    // at "ui.palette" and follows its updates; with one, updatePalette looks up the named palette.
    // Child views do neither.
    if (getStringAttribute(CString("palette")).isEmpty()) {
      CString const path("ui.palette");
      CObject* found = findObjectInternal(path);
      if (!found)
        return QEL_ERROR(0, getFullName(), "@qelstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2')", path,
                         buildObjectName(path));
      // PaletteAccess holds function pointers that may be unset. An unset one gives null here and
      // ends in the cast error below instead of a call through a null pointer.
      CDynamicPalette* dynamic = CViewColors::PaletteAccess.asDynamicPalette
                                     ? CViewColors::PaletteAccess.asDynamicPalette(found)
                                     : nullptr;
      if (!dynamic)
        return QEL_ERROR(0, getFullName(), "@qelstr_CObject_findObjectChecked_CastError Incompatible type of object '%1' ('%2')",
                         path, buildObjectName(path));
      // Marking the set as changed forces its colours to be resolved again, so it is done just
      // when the palette really differs.
      if (colors->dynamicPalette != dynamic) {
        colors->dynamicPalette = dynamic;
        colors->markChanged();
      }
      // The update arrives at onDynamicPaletteUpdated, which marks the colours as changed and
      // redraws.
      listenObject(found->getFullName(), CString("dynamic-palette-updated"), CString("dynamic-palette-updated"));
    } else if (long err = updatePalette()) {
      return QEL_PASS_ERROR(err, getFullName());
    }
    isWindowDraggable = getBoolAttribute(CString("is-window-draggable"));
  }

  // The order fixes the indices: region 0 receives the clip rectangle and region 1, the main
  // region, the total rectangle. Clearing first keeps these indices right when init runs again.
  clipRegions.clear();
  addClipRegion();
  mainClipRegionIndex = addClipRegion();

  // A borrower skips all of this, because the owner has already set up the base colour, the state
  // and the slots, and a second setup would overwrite them.
  if (!isSharedColors) {
    // The root's set points to itself. Other views need the root's init to have run before theirs,
    // or there would be no set to point to.
    colors->rootColors = rootViewTyped == this ? colors : rootViewTyped->colors;
    colors->setBaseColorName(CString("Panel"));
    colors->setColorState(stateData.Ptr ? stateData->baseMorphState.colorState : CString());
    CStructArray<CString, 32> slots;
    // Slots are separated by '|' and "." stands for a slot without a name of its own: "A|.|B" sets
    // slot 0 to "A", slot 1 to an empty name and slot 2 to "B".
    getStringAttribute(CString("color-slots")).split(slots, '|', true);
    for (int i = 0; i < slots.getCount(); ++i)
      colors->setSlotColor(i, slots[i] == "." ? CString() : slots[i]);
  }
  return 0;
}

long CView::initAttrs() {
  if (long err = CObject::initAttrs())
    return QEL_PASS_ERROR(err, getFullName());
  // Comes after the base class has dealt with the attributes; attrImageSetRange repeats the same
  // update when the range changes later.
  if (long err = updateCompactSize())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CView::initChilds() {
  if (long err = CViewBaseState::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  // Just the root runs the delayed operations and tells the window, and it does so after the base
  // class has initialised the children, so that "content-ready" means the content below it exists.
  if (!parentView) {
    if (long err = updateDelayedOperations())
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = runWindowEvent("content-ready"))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (long err = sendEvent(CString("view-ready"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CView::performRelease() {
  // The colours go before the base class releases the rest, and the cleared pointer keeps the
  // destructor from releasing them again.
  if (colors) {
    releaseColors(colors);
    colors = nullptr;
  }
  CViewBaseCtlEvents::performRelease();
}

// ---------------------------------------------------------------------------------------------
// Window

CObject* CView::getWindowObject() const {
  if (!rootView)
    return nullptr;
  // The path is stored on the root view, so views of one tree need no copy of it. A view without a
  // root, or a root with an empty path, has no window, and callers must handle null.
  CString const& path = rootView->getStringAttribute(CString("window"));
  return path.isEmpty() ? nullptr : findObjectInternal(path);
}

CWindowRenderer* CView::getBaseWindow() const { return detail::objectAs<CWindowRenderer>(getWindowObject()); }

// Null before init has found the shared data.
CHIDInfo* CView::getHIDInfo() const { return windowSharedData ? &windowSharedData->getHIDInfo() : nullptr; }

namespace {

// The views drawn by the window of `root`, in the order of its tree. Windows opened from a view
// are its children in the tree, with root views of their own: they are left out.
void collectWindowViews(CObject* object, CObject const* root, CArray<CView*, 16>& views) {
  // Walks depth first, so a view is added before the views inside it. The starting object itself
  // is not added, since just its descendants are visited.
  auto const& children = object->getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    CObject* child = children[i].Ptr;
    auto* view = detail::objectAs<CView>(child);
    // Skipping here leaves out the whole subtree of another root. An object that is not a view is
    // not added either, but its children are still searched.
    if (view && view->rootView != root)
      continue;
    if (view)
      views.add(view);
    if (child)
      collectWindowViews(child, root, views);
  }
}

} // namespace

// An override that fills the array and returns true makes focusNextInWindow move within that group
// instead of through the whole window.
bool CView::collectTabGroup(CArray<CView*, 16>&) { return false; }

long CView::takeTabFocus(CView* from) {
  // The window comes from the view that gives up the focus, not from this one. Without a source
  // view or a window nothing happens and that is no error.
  CObject* const window = from ? from->getWindowObject() : nullptr;
  if (!window)
    return 0;
  CAttributeMap params;
  params[CString("key-focus-view")].assignOptimal(getFullName());
  params[CString("is-tab")] = 1;
  if (long err = window->runEvent(CString("change-key-focus"), params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CView::focusNextInWindow(bool backwards) {
  // The round is centred on the owner, which may be a different view from this one, so both are
  // excluded as targets in the loop below.
  CView* const member = tabRoundOwner();
  if (!member || !member->rootView || !getWindowObject())
    return 0;
  CArray<CView*, 16> round;
  bool const isGroup = member->collectTabGroup(round);
  if (!isGroup)
    collectWindowViews(member->rootView, member->rootView, round);
  int const count = round.getCount();
  // Stays -1 when the owner is not part of the round. The search loop then does not run and
  // control goes straight to endTabRound.
  int at = -1;
  for (int i = 0; i < count && at < 0; ++i)
    if (round[i] == member)
      at = i;
  int const step = backwards ? -1 : 1;
  for (int k = 1; at >= 0 && k < count; ++k) {
    // The remainder of a negative number is negative in C++, so count is added and the remainder
    // taken again. With count 4, at 0 and step -1, k = 1 gives -1, then 3: the round wraps to the
    // last view.
    CView* const next = round[((at + k * step) % count + count) % count];
    // Hidden and disabled views are passed over in both cases, while isFocusable matters just
    // outside a group: members of a group count as targets by being in it.
    if (next == member || next == this || !next->isShownWithAncestors() || next->getIsDisabled() ||
        (!isGroup && !next->isFocusable))
      continue;
    // The view may be released by what it runs: nothing of it is read after this.
    return next->takeTabFocus(this);
  }
  // Reached when no other view in the round could take the focus.
  return endTabRound();
}

CView* CView::findDefaultView(CObject* root) {
  auto* rootView = detail::objectAs<CView>(root);
  if (!rootView)
    return nullptr;
  CArray<CView*, 16> views;
  // The first match in tree order wins when several views are marked "is-default". The root itself
  // is not among the candidates, because collectWindowViews adds descendants.
  collectWindowViews(rootView, rootView, views);
  for (int i = 0; i < views.getCount(); ++i)
    if (views[i]->getBoolAttribute(CString("is-default")) && views[i]->isShownWithAncestors() &&
        !views[i]->getIsDisabled())
      return views[i];
  return nullptr;
}

double CView::getTime() { return windowSharedData ? windowSharedData->getTime() : 0.0; }

long CView::runWindowEvent(char const* name) {
  CObject* window = getWindowObject();
  CString const event(name);
  // Window events are optional: with no window, or no handler for the name, the call succeeds
  // without doing anything. This lets the root announce events that a window does not listen to.
  if (!window || !window->eventHandlers || !window->eventHandlers->findNode(event))
    return 0;
  if (long err = window->runEvent(event))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CView::updatePalette() {
  if (parentView)
    return 0;
  CString const& name = getStringAttribute(CString("palette"));
  if (name.isEmpty())
    return 0;
  // The attribute holds the short name: "dark" is looked up as "shared::pal.dark".
  CString path("shared::pal.");
  path += name;
  CObject* object = findObjectInternal(path);
  auto const& access = CViewColors::PaletteAccess;
  // A missing object, an unset access function and an object of another kind are all reported as
  // the same error.
  if (!object || !access.isPaletteObject || !access.isPaletteObject(object))
    return QEL_ERROR(0, getFullName(), "@qelstr_CView_updatePalette_NoPaletteObj Unable to find palette object '%1'.", name);
  CPalette* palette = access.paletteOf ? access.paletteOf(object) : nullptr;
  if (!palette)
    return QEL_ERROR(0, getFullName(), "@qelstr_CView_updatePalette_NoPalette Unable to find palette in palette object '%1'.",
                     name);
  if (colors->palette != palette) {
    colors->palette = palette;
    colors->markChanged();
  }
  redrawAll();
  return 0;
}

long CView::handleVisibilityUpdate() {
  // The delayed operations run before the hit test, whose answer is taken from the state they
  // leave behind.
  if (long err = updateDelayedOperations())
    return QEL_PASS_ERROR(err, getFullName());
  // A view shown under a pointer that stays put hears no movement: it becomes the hover view now.
  // The hit test runs across the editor's windows, so a view covered by another window is not it.
  if (!windowSharedData)
    return 0;
  CPoint const pointer = windowSharedData->getHIDInfo().position;
  if (windowSharedData->getViewAt(pointer.x, pointer.y, false) == this) {
    if (long err = windowSharedData->setHoverView(this))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Attributes and events

long CView::attrBrushSet(CAttribute&) {
  cptr<CBrushSetObject*> object;
  if (long err = findObjectByAttr<CBrushSetObject>(object, CString("brush-set"), false))
    return QEL_PASS_ERROR(err, getFullName());
  // The view keeps the inner set, not the object that was found. When no object comes back the
  // pointer is cleared and the view goes on without brushes.
  brushSet = object.Ptr ? object->getBrushSet() : nullptr;
  redrawAll();
  return 0;
}

long CView::attrImageSet(CAttribute&) {
  cptr<CImageSetObject*> object;
  if (long err = findObjectByAttr<CImageSetObject>(object, CString("image-set"), false))
    return QEL_PASS_ERROR(err, getFullName());
  // With a null image set the image methods find no image: drawImage draws nothing and the size
  // methods report zero.
  imageSet = object.Ptr ? object->getImageSet() : nullptr;
  redrawAll();
  return 0;
}

long CView::attrColor(CAttribute& attribute) {
  // A borrowed set belongs to its owner, so a borrower's "color" must not recolour the others. The
  // set is also null before init has run.
  if (isSharedColors || !colors)
    return 0;
  colors->setBaseColorName(attribute.getString());
  redrawAll();
  return 0;
}

long CView::attrImageSetRange(CAttribute&) {
  if (long err = updateCompactSize())
    return QEL_PASS_ERROR(err, getFullName());
  redrawAll();
  return 0;
}

long CView::attrIsGradientAnimated(CAttribute& attribute) {
  bool const value = attribute.getBool(false);
  // Without this test a repeated value would restart the animation and listen to the window again.
  if (value == isGradientAnimated)
    return 0;
  isGradientAnimated = value;
  // Switching on records the start time and routes the window's "render" event to onGradientTimer.
  // Switching off does not unlisten here: the next render resets the position and then stops
  // listening.
  if (value) {
    gradientStartTime = getTime();
    if (CObject* window = getWindowObject())
      listenObject(window->getFullName(), CString("render"), CString("gradient-timer"));
  }
  auto const& children = getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    // Child objects that are not views are passed over.
    if (auto* child = detail::objectAs<CView>(children[i].Ptr)) {
      if (long err = child->setAttributePlain<int>(CString("is-gradient-animated"), value ? 1 : 0, true))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

long CView::attrPalette(CAttribute&) {
  if (parentView)
    return 0;
  if (long err = updatePalette())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CView::onCloseWindow() {
  if (CObject* window = getWindowObject()) {
    if (long err = window->runEvent(CString("close-window")))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CView::onDynamicPaletteUpdated() {
  // Marking is enough here, because the colours are resolved by the next getIsPrepareDraw before
  // anything is drawn.
  if (colors)
    colors->markChanged();
  redrawAll();
  return 0;
}

long CView::onGradientTimer() {
  if (!colors)
    return 0;
  // This is the last tick after the animation was switched off: the gradient goes back to position
  // 0 and the view stops listening, so later renders cost nothing.
  if (!isGradientAnimated) {
    if (std::fabs(colors->gradientPosition) > kEpsilon) {
      colors->gradientPosition = 0.0;
      colors->markChanged();
    }
    if (CObject* window = getWindowObject())
      unlistenObject(window->getFullName(), CString("render"));
  } else {
    // The phase of -pi/2 makes the wave start at its low point: at elapsed time 0 the sine is -1
    // and p is 0, so the animation begins without a jump. p stays within 0 and 1 and repeats after
    // pi * pi / 10, about 0.987 units of getTime.
    double const p = 0.5 + 0.5 * std::sin((getTime() - gradientStartTime) * 20.0 / kPi - kPi / 2.0);
    if (std::fabs(p - colors->gradientPosition) > kEpsilon) {
      colors->gradientPosition = p;
      colors->markChanged();
    }
  }
  redrawAll();
  return 0;
}

// Popups, closing, the pointer and error display: CViewPopups.cpp.

long CView::onRequestViewAreaUpdates() {
  // Until this is set, handleViewAreaUpdate sends no "view-area-update", which spares views that
  // nobody observes the extra event.
  isViewAreaUpdateRequested = true;
  return 0;
}

long CView::redrawScrollers() {
  if (long err = sendEvent(CString("update-scroller"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Layout results

long CView::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  if (long err = CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip))
    return QEL_PASS_ERROR(err, getFullName());
  // The regions exist once init has run; before that there is nothing to fill.
  if (clipRegions.getCount() > mainClipRegionIndex) {
    // Region 0 is updated before the others because it is their parent. The main region follows,
    // and the extra regions are updated last with their requested rectangles unchanged, so that
    // they follow the new clip.
    clipRegions[0].requestedRect.importRound(clip);
    clipRegions[0].doUpdate();
    clipRegions[mainClipRegionIndex].requestedRect.importRound(total);
    clipRegions[mainClipRegionIndex].doUpdate();
    for (int i = mainClipRegionIndex + 1; i < clipRegions.getCount(); ++i)
      clipRegions[i].doUpdate();
  }
  // The sector map needs both the old and the new clip rectangle, so this must come before
  // lastClipRect is overwritten.
  if (CSectorMap* map = getSectorMap())
    map->moveView(this, lastClipRect, clip);
  // Compared before the two rectangles are stored below; afterwards the answer would always be
  // that nothing changed.
  bool const changed = !sameRect(clip, lastClipRect) || !sameRect(total, lastTotalRect);
  lastClipRect = clip;
  lastTotalRect = total;
  // A scroller bar that shows or hides (it grows from nothing) changes the room of the view it
  // scrolls.
  CViewArea const* const ownArea = getViewArea();
  if (changed && parentView && ownArea && ownArea->Placement == CViewArea::PlacementScrollerV) {
    if (long err = parentView->onScrollerResized())
      return QEL_PASS_ERROR(err, getFullName());
  }
  // The root asks the window to update its bounds after each layout pass, even when its own
  // rectangles stayed the same.
  if (!parentView) {
    if (long err = runWindowEvent("update-window-bounds"))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (changed && isViewAreaUpdateRequested) {
    if (long err = sendEvent(CString("view-area-update"), false))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (isScrollable) {
    if (isAutoRatio) {
      CViewArea* area = getViewArea();
      double ratios[2];
      for (int axis = 0; axis < 2; ++axis) {
        double const content = area->getValue(axis == 0 ? CViewArea::VarCompactW : CViewArea::VarCompactH);
        double const visible = axis == 0 ? clip.width : clip.height;
        double ratio = 1.0;
        // Content smaller than one unit counts as fully visible, which also avoids a division by
        // zero.
        if (content >= 1.0) {
          ratio = visible / content;
          // Written as a negated comparison so that a NaN ends up as 0 along with negative ratios.
          if (!(ratio >= 0.0))
            ratio = 0.0;
          else if (ratio > 1.0)
            ratio = 1.0;
        }
        // Content that misses by less than one percent counts as fitting: 397 visible of 400 gives
        // 0.9925 and becomes 1, so a tiny remainder does not leave something to scroll.
        if (ratio > 0.99)
          ratio = 1.0;
        ratios[axis] = ratio;
      }
      double const offsetX = findAttribute(CString("offset-x")) ? findAttribute(CString("offset-x"))->getDouble(0.0) : 0.0;
      double const offsetY = findAttribute(CString("offset-y")) ? findAttribute(CString("offset-y"))->getDouble(0.0) : 0.0;
      if (long err = setAttributePlain<double>(CString("ratio-x"), ratios[0], true))
        return QEL_PASS_ERROR(err, getFullName());
      if (long err = setAttributePlain<double>(CString("ratio-y"), ratios[1], true))
        return QEL_PASS_ERROR(err, getFullName());
      // An offset is a fraction of the content and can reach at most the part that is not visible.
      // With 200 of 800 visible the ratio is 0.25 and the limit 0.75, so an offset of 0.9 is
      // pulled back to 0.75. At ratio 1 a positive offset returns to 0.
      if (offsetX > 1.0 - ratios[0]) {
        if (long err = setAttributePlain<double>(CString("offset-x"), 1.0 - ratios[0], true))
          return QEL_PASS_ERROR(err, getFullName());
      }
      if (offsetY > 1.0 - ratios[1]) {
        if (long err = setAttributePlain<double>(CString("offset-y"), 1.0 - ratios[1], true))
          return QEL_PASS_ERROR(err, getFullName());
      }
    }
    // Sent after the ratios and offsets have settled, so that scrollers which read them find the
    // final values. Scrollable views without automatic ratios send it too.
    if (long err = redrawScrollers())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Clip regions

int CView::addClipRegion() {
  // The array holds each region in a block of its own: region 0 keeps its address as it grows.
  CViewClipRegion& region = clipRegions.add();
  // Region 0 has no parent and the later ones are clipped by it. Callers keep the returned index,
  // so regions must not be removed from the middle of the array.
  int const index = clipRegions.getCount() - 1;
  region.parent = index > 0 ? &clipRegions[0] : nullptr;
  return index;
}

void CView::changeClipRegion(int region, CRectangle const& rectangle) {
  // Region 0 and the main region belong to handleViewAreaUpdate and cannot be changed from here;
  // an index outside the array is ignored as well.
  if (region <= mainClipRegionIndex || region >= clipRegions.getCount())
    return;
  CRectangle moved = rectangle;
  // The caller gives a rectangle relative to the view's drawing origin, while regions are kept in
  // window pixels: x 10 in a view whose origin is at 100 is stored as 110.
  moved.x += getDrawOriginX();
  moved.y += getDrawOriginY();
  clipRegions[region].requestedRect.importRound(moved);
  clipRegions[region].doUpdate();
}

void CView::clearClipRegion(int region) {
  if (region <= mainClipRegionIndex || region >= clipRegions.getCount())
    return;
  // The region is reset but stays in the array, so its index and those after it remain valid for a
  // later changeClipRegion.
  clipRegions[region].requestedRect = CRectangleShort();
  clipRegions[region].doUpdate();
}

// ---------------------------------------------------------------------------------------------
// Preparation and composition

bool CView::getIsPrepareDraw(int frame) {
  // The work is done once for a frame number, and later calls for the same or an older frame
  // return the stored answer. Frame numbers therefore have to grow, or the view keeps its old
  // state.
  if (frame > lastPreparedFrame) {
    lastPreparedFrame = frame;
    // Fixed for the whole frame, so that sectors drawn at different moments agree on whether the
    // view looks disabled.
    isPreparedDisabled = getIsDisabled();
    if (colors) {
      if (!isSharedColors) {
        CString const from = stateData.Ptr ? stateData->morph.from.colorState : CString();
        CString const to = stateData.Ptr ? stateData->morph.to.colorState : CString();
        preparedToState = colors->findOrAddColorState(to);
        preparedFromState = colors->findOrAddColorState(from);
        // Published for views that borrow this set; they read it in the branch below.
        colors->currentColorState = preparedFromState;
      } else {
        // A borrower follows the state its owner stored last, so it matches the current frame when
        // the owner is prepared first. Both sides of a morph then use the same colours.
        preparedFromState = preparedToState = colors->currentColorState;
      }
      // Every pending change is resolved here, on the user-interface thread: drawing only reads.
      colors->update();
    }
    isPreparedDraw = prepareDraw();
  }
  return isPreparedDraw;
}

bool CView::prepareDraw() { return true; }

void CView::draw(CSector const&) {}

void CView::drawSide(CSector& sector, CLinearBitmap& base, CLinearBitmap& scratch, int colorState, CString const& range,
                     double weight, bool always) {
  // A side of a morph is drawn over a copy of what lies below the view, so that the two sides
  // cross-fade with each other and the background never shows through in between.
  if (!always) {
    // The copy is made even when the weight turns out too small to draw, because drawAll goes on
    // to use the scratch bitmap either way and must find the background there, not the remains of
    // another view.
    ensureSectorSize(scratch);
    scratch.copyFromArea(base, sector.clipRect);
    sector.targetBitmap = &scratch;
  }
  // The sector carries the side to draw: drawImage reads the range name and getDrawColor the
  // colour state, so the same draw override serves both sides.
  sector.rangeName = range;
  sector.colorStateIndex = colorState;
  // A side that would contribute one percent or less is not worth drawing; its bitmap then holds
  // just the background.
  if (always || weight > 0.01)
    draw(sector);
}

void CView::drawAll(CSector& sector) {
  CRectangle const clip = getClipArea();
  // Views that are practically without area or fully transparent are dropped before a bitmap is
  // copied.
  if (clip.width <= 0.1 || clip.height <= 0.1 || cumulativeOpacity < 0.001 || !sector.targetBitmap)
    return;
  CLinearBitmap* destination = sector.targetBitmap;
  // Everything the view draws lies in its region 0: copies and merges need cover no more of the
  // sector's draw rectangle than that.
  CRectangleInt area;
  if (clipRegions.getCount() == 0 || !clipRegions[0].getSectorDrawArea(sector.index.x, sector.index.y, sector.clipRect, area))
    return;
  CRectangleInt const sectorArea = sector.clipRect;
  // Narrowed for the time this view draws and put back at the end, since the same sector object is
  // used for the following views.
  sector.clipRect = area;
  // From 0.999 upwards the view is drawn straight into the destination, which saves a copy and a
  // merge.
  bool const layered = cumulativeOpacity < 0.999;
  if (layered) {
    ensureSectorSize(sector.opacityLayer);
    // The layer starts as a copy of the destination, so places the view does not paint look the
    // same after the merge, while painted ones are blended by the view's opacity.
    sector.opacityLayer.copyFromArea(*destination, area);
    sector.targetBitmap = &sector.opacityLayer;
  }
  CLinearBitmap& base = *sector.targetBitmap;
  CViewBaseState::CStateData const* data = stateData.Ptr;
  if (!data || !data->isMorphRunning) {
    // Without a morph there is one side, drawn directly into the base bitmap. The scratch argument
    // is not touched, because the last argument is true.
    drawSide(sector, base, base, preparedFromState, data ? data->morph.from.imageSetRange : CString(), 1.0, true);
  } else {
    double const t = data->morph.ratio;
    drawSide(sector, base, sector.transitionFromLayer, preparedFromState, data->morph.from.imageSetRange, 1.0 - t, false);
    drawSide(sector, base, sector.transitionToLayer, preparedToState, data->morph.to.imageSetRange, t, false);
    // The old side replaces the base in full and the new side is merged over it with weight t: at
    // t = 0.25 the new side counts for a quarter. Both start from the same background, so
    // unpainted places do not change.
    base.copyFromArea(sector.transitionFromLayer, area);
    base.mergeFromArea(sector.transitionToLayer, t, area);
  }
  // The target is put back before the merge, as the layer must not be left behind as the target
  // for the views that follow.
  sector.targetBitmap = destination;
  if (isDebugArea)
    drawInvertedRect(sector, mainClipRegionIndex);
  if (layered)
    destination->mergeFromArea(sector.opacityLayer, cumulativeOpacity, area);
  sector.colorStateIndex = preparedFromState;
  sector.clipRect = sectorArea;
}

// ---------------------------------------------------------------------------------------------
// Primitives

namespace {

// The region's rectangle in the sector being drawn; false when it has no pixels there.
bool regionArea(CView const& view, CSector const& sector, int region, CRectangleInt& out) {
  // The resulting rectangle is in the sector's own pixels, so callers subtract the sector's origin
  // from window positions before comparing with it or drawing.
  if (region < 0 || region >= view.clipRegions.getCount() || !sector.targetBitmap)
    return false;
  CViewClipRegion const& r = view.clipRegions[region];
  return r.getSectorDrawArea(sector.index.x, sector.index.y, sector.clipRect, out);
}

} // namespace

CColor const* CView::getDrawColor(CSector const& sector, int index) const {
  if (!colors)
    return nullptr;
  // The disabled colour wins over the slot and the morph state. It uses the value fixed in
  // getIsPrepareDraw, not the live one.
  if (isPreparedDisabled)
    return colors->disabledColor;
  CColor const* color = colors->getColorInState(sector.colorStateIndex, index);
  // A slot without a colour in this state falls back to the default, so null comes back mainly
  // when there is no set.
  return color ? color : colors->getDefaultColor();
}

int CView::rangeStart(CString const& range) const { return imageSet ? imageSet->getRangeStartIndex(range) : 0; }

CImage* CView::getImageNoContext(int image, bool useRange) const {
  if (!imageSet)
    return nullptr;
  int start = 0;
  if (useRange) {
    // There is no sector here to name a range, so the range of the state being left is used, and
    // the attribute when that is empty. During a morph, sizes measured this way stay with the old
    // side until it ends.
    CString range = stateData.Ptr ? stateData->morph.from.imageSetRange : CString();
    if (range.isEmpty())
      range = getStringAttribute(CString("image-set-range"));
    start = rangeStart(range);
  }
  // Added in 64 bits so that a large start and image number cannot overflow before the range
  // check.
  long long const at = (long long)start + image;
  if (at < 0 || at >= imageSet->getImageCount())
    return nullptr;
  return imageSet->getImage(int(at));
}

void CView::getFirstLayerSize(int image, bool useRange, double& width, double& height) const {
  // Zeroed first: an image that is not found gives a size of 0 by 0, not stale values.
  width = height = 0.0;
  CImage* found = getImageNoContext(image, useRange);
  CImageLayer* layer = found ? found->getFirstLayer() : nullptr;
  if (layer) {
    width = layer->data.logicalWidth;
    height = layer->data.logicalHeight;
  }
}

long CView::setCompactSizeToImage(int image) {
  double width = 0.0, height = 0.0;
  getFirstLayerSize(image, true, width, height);
  // The image size is in real pixels while the compact attributes are set without the scale: an
  // image 64 wide at scale 2 gives a compact width of 32. A scale that is not positive gives 0
  // instead of a division by zero.
  double const scale = applyScale(1.0);
  if (long err = setAttribute(CString("compact-width"), scale > 0 ? width / scale : 0.0, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttribute(CString("compact-height"), scale > 0 ? height / scale : 0.0, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CView::getFirstLayerColor(int image, bool useRange, CColor const*& color, int& shade) {
  // Callers get a null colour and shade 0 when there is no image, no layer or no colour set, so
  // they must test the colour before use.
  color = nullptr;
  shade = 0;
  CImage* found = getImageNoContext(image, useRange);
  CImageLayer* layer = found ? found->getFirstLayer() : nullptr;
  if (!layer || !colors)
    return;
  color = colors->getColor(layer->colorSlot);
  shade = layer->data.mainShade;
}

void CView::prepareDrawImage(int image, bool useRange, CArray<CColor const*, 16>& out) {
  out.clear();
  CImage* found = getImageNoContext(image, useRange);
  if (!found || !colors)
    return;
  // Pending changes are resolved before colours are read, because the pointers stored in the array
  // are used later while drawing.
  colors->update();
  for (int i = 0; i < found->getLayerCount(); ++i) {
    CImageLayer const* layer = found->getLayer(i);
    // A missing layer still adds an entry, using slot 0, because drawImage matches colours to
    // layers by position and rejects an array of a different length.
    int const slot = layer ? layer->colorSlot : 0;
    if (isPreparedDisabled) {
      out.add(colors->disabledColor);
      continue;
    }
    CColor const* color = colors->getSlotColorInState(colors->currentColorState, slot);
    if (!color) {
      logDiagnostic(CString(), "WRONG SLOT INDEX %i", slot);
      // An unknown slot is logged and drawn in the default colour, so the array keeps one entry
      // per layer.
      color = colors->getDefaultColor();
    }
    out.add(color);
  }
}

void CView::getAlignedImageCoords(int image, bool useRange, int alignH, int alignV, int region,
                                  CPointInt& position) const {
  if (region == 0)
    logDiagnostic(getFullName(), "getAlignedImageCoords CLIP 0");
  // On this and the next early return the position is left as the caller passed it.
  if (region < 0 || region >= clipRegions.getCount())
    return;
  CImage* found = getImageNoContext(image, useRange);
  CImageLayer* layer = found ? found->getFirstLayer() : nullptr;
  if (!layer)
    return;
  CRectangleShort const& r = clipRegions[region].requestedRect;
  auto offset = [](int alignment, int room, int size) {
    // 0 centres, 1 aligns to the far edge and other values to the near edge. Room 100 and size 31
    // centre at 34.5, which rounds to 35; an image larger than the room gets a negative offset and
    // sticks out on both sides.
    if (alignment == 0)
      return int(std::round((room - size) * 0.5));
    if (alignment == 1)
      return room - size;
    return 0;
  };
  position.x = r.x + offset(alignH, r.width, layer->data.logicalWidth);
  position.y = r.y + offset(alignV, r.height, layer->data.logicalHeight);
}

void CView::drawImage(CSector const& sector, int image, bool useRange, CArray<CColor const*, 16> const& preparedColors,
                      CPointInt const& position, int region, double layerOpacity, bool tileX, bool tileY, bool opaque) const {
  if (!imageSet)
    return;
  int start = 0;
  // The sector's range comes first, so that each side of a morph shows its own image; the
  // attribute is the fallback for a side without a range.
  if (useRange)
    start = rangeStart(sector.rangeName.isEmpty() ? getStringAttribute(CString("image-set-range")) : sector.rangeName);
  long long const at = (long long)start + image;
  if (at < 0 || at >= imageSet->getImageCount())
    return;
  CImage* found = imageSet->getImage(int(at));
  if (!found || found->getLayerCount() == 0)
    return;
  // The colours are indexed by layer below, so a different count would read past the array or pair
  // colours with the wrong layers. It happens when the image changed after prepareDrawImage.
  if (preparedColors.getCount() != found->getLayerCount()) {
    logDiagnostic(getFullName(), "PreparedColors mismatch");
    return;
  }
  CRectangleInt area;
  if (!regionArea(*this, sector, region, area))
    return;
  int const ox = sector.sectorRect.x, oy = sector.sectorRect.y;
  double const alpha = layerOpacity * cumulativeDrawOpacity;
  int startX = position.x, countX = 1, startY = position.y, countY = 1;
  if (tileX || tileY) {
    CImageLayer const* first = found->getFirstLayer();
    int const w = first ? first->data.logicalWidth : 0;
    int const h = first ? first->data.logicalHeight : 0;
    // A zero size would divide by zero in lay and keep its loops from ending.
    if (w <= 0 || h <= 0)
      return;
    // From the position, tiles reach back over the sector's start and on past its end.
    auto lay = [](int low, int high, int size, int& begin, int& count) {
      // The division jumps over whole tiles in front of the sector, and the loops handle the rest.
      // With begin 15, size 30 and a sector from 100 to 200, begin moves by two tiles to 75, and
      // five tiles then cover 75 to 225.
      if (low > begin)
        begin += ((low - begin) / size) * size;
      int end = begin + size;
      count = 1;
      while (low < begin) {
        begin -= size;
        ++count;
      }
      for (; high > end; end += size)
        ++count;
    };
    if (tileX)
      lay(ox, ox + sector.sectorRect.width, w, startX, countX);
    if (tileY)
      lay(oy, oy + sector.sectorRect.height, h, startY, countY);
  }
  // All layers step by the size of the first one, so the layers of a tile stay on top of each
  // other even when their own sizes differ.
  CImageLayer const* firstLayer = found->getFirstLayer();
  int const stepX = firstLayer ? firstLayer->data.logicalWidth : 0;
  int const stepY = firstLayer ? firstLayer->data.logicalHeight : 0;
  // One layer is laid over all tiles before the next begins, so upper layers cover lower ones
  // across tile borders too.
  for (int l = 0; l < found->getLayerCount(); ++l) {
    CImageLayer const* layer = found->getLayer(l);
    CColor const* color = preparedColors[l];
    if (!layer || !color)
      continue;
    for (int row = 0; row < countY; ++row)
      for (int column = 0; column < countX; ++column)
        sector.targetBitmap->drawImageLayer(*layer, startX + column * stepX - ox, startY + row * stepY - oy, area, *color,
                                           alpha, opaque);
  }
}

void CView::drawImageLayer(CSector const& sector, CImageLayer const* layer, CPointInt const& position, int region,
                           CColor const* color, double layerOpacity, bool isText, bool opaque) const {
  if (!layer)
    return;
  // The replacement comes before the null test, so a disabled view also draws a layer whose caller
  // had no colour. Text has a disabled colour of its own.
  if (isPreparedDisabled && colors)
    color = isText ? colors->disabledTextColor : colors->disabledColor;
  if (!color)
    return;
  CRectangleInt area;
  if (!regionArea(*this, sector, region, area))
    return;
  sector.targetBitmap->drawImageLayer(*layer, position.x - sector.sectorRect.x, position.y - sector.sectorRect.y, area,
                                      *color, layerOpacity * cumulativeDrawOpacity, opaque);
}

void CView::drawFilledRect(CSector const& sector, int region, CColor const* color, int shade) const {
  // Disabling replaces the colour but keeps the caller's shade.
  if (isPreparedDisabled && colors)
    color = colors->disabledColor;
  if (!color)
    return;
  CRectangleInt area;
  if (!regionArea(*this, sector, region, area))
    return;
  sector.targetBitmap->drawFilledRect(area, *color, shade, cumulativeDrawOpacity);
}

void CView::drawInvertedRect(CSector const& sector, int region) const {
  CRectangleInt area;
  if (!regionArea(*this, sector, region, area))
    return;
  sector.targetBitmap->drawInvertedRect(area, 0xFF, 0xFF, 0xFF, 0x40, 1.0);
}

void CView::drawSimpleLine(CSector const& sector, CPointInt const& from, CPointInt const& to, double lineOpacity,
                           CColor const* color, int shade) const {
  if (!color)
    return;
  // The opacity becomes a whole number from 0 to 65536, with 65536 as opaque: 0.5 with an opaque
  // colour gives 32768. Values outside are clamped, and a NaN fails both comparisons and draws
  // nothing.
  double const scaled = std::round(lineOpacity * color->getOpacity() * 65536.0);
  int const alpha = scaled >= 65536.0 ? 65536 : (scaled > 0.0 ? int(scaled) : 0);
  if (alpha == 0)
    return;
  CRectangleInt area;
  if (!regionArea(*this, sector, mainClipRegionIndex, area))
    return;
  int red = 0, green = 0, blue = 0;
  color->getRGB(red, green, blue, shade);
  int const ox = sector.sectorRect.x, oy = sector.sectorRect.y;
  // The last column and row inside the area, since the line ends below are inclusive as well.
  int const right = area.x + area.width - 1, bottom = area.y + area.height - 1;
  // Lines must be vertical or horizontal. When the x values differ, the line is drawn at the
  // height of the first point and the y of the second is not looked at.
  if (from.x == to.x) {
    int const x = from.x - ox;
    if (x < area.x || x > right)
      return;
    int y0 = std::min(from.y, to.y) - oy, y1 = std::max(from.y, to.y) - oy;
    y0 = std::max(y0, area.y);
    y1 = std::min(y1, bottom);
    if (y0 <= y1)
      sector.targetBitmap->drawLineV(x, y0, y1, red, green, blue, alpha);
  } else {
    int const y = from.y - oy;
    if (y < area.y || y > bottom)
      return;
    int x0 = std::min(from.x, to.x) - ox, x1 = std::max(from.x, to.x) - ox;
    x0 = std::max(x0, area.x);
    x1 = std::min(x1, right);
    if (x0 <= x1)
      sector.targetBitmap->drawLineH(x0, x1, y, red, green, blue, alpha);
  }
}

void CView::drawPolyLine(CSector const& sector, CPoint const* points, int count, CBrush const* brush, double lineOpacity,
                         CColor const* color, int shade, bool onePerColumn) const {
  if (!brush || !points || count <= 0 || !color)
    return;
  CRectangleInt area;
  if (!regionArea(*this, sector, mainClipRegionIndex, area))
    return;
  int skip = 0;
  // Requires that point i lies in the column of the first point plus i, so columns can be turned
  // into indices without a search. For other lines all points are passed on.
  if (onePerColumn) {
    // In window pixels: only the run of points that can reach the drawing rectangle.
    int const margin = int(std::ceil(brush->getWidth() * 0.5)) + 1;
    long long const first = (long long)std::floor(points[0].x);
    long long const end = (long long)sector.sectorRect.x + area.x + area.width + margin + 1;
    if (first >= end)
      return;
    // With the first point at 0, 1000 points, a brush 3 wide and an area covering columns 256 to
    // 511, the margin is 3, low is 253 and end is 516. So 253 points are skipped and 263 are
    // passed on, for columns 253 to 515.
    long long const low = (long long)sector.sectorRect.x + area.x - margin;
    if (first < low) {
      if (low - first >= count)
        return;
      skip = int(low - first);
    }
    long long const room = end - (first + skip);
    count = int(std::min<long long>(count - skip, room));
    if (count <= 0)
      return;
  }
  sector.targetBitmap->drawPolyLine(points + skip, count, -sector.sectorRect.x, -sector.sectorRect.y, *brush, area, *color,
                                    shade, lineOpacity * cumulativeDrawOpacity);
}

void CView::drawPolyLineFast(CSector const& sector, CPoint const* points, int count, double lineOpacity,
                             CColor const* color, int shade, bool onePerColumn, bool filled, double firstLevel,
                             double secondLevel, bool opacityRamp, double baseFraction) const {
  if (!points || count <= 0 || !color)
    return;
  CRectangleInt area;
  if (!regionArea(*this, sector, mainClipRegionIndex, area))
    return;
  int const dx = -sector.sectorRect.x, dy = -sector.sectorRect.y;
  double const alpha = lineOpacity * cumulativeDrawOpacity;
  // The fill is split at the base line, a fraction of the view's height. With a fraction of 0.75,
  // height 200 and top 50, the first call gets height 151 and top 50, the second height 50 and top
  // 200. The second swaps the levels so that both parts agree at the base line.
  if (filled) {
    double const height = getDrawSizeY(), top = getDrawOriginY();
    double const b = baseFraction;
    sector.targetBitmap->drawPolyLineFilled(points, count, dx, dy, area, *color, shade, alpha, b * height + 1.0, top,
                                            firstLevel, secondLevel, opacityRamp, false);
    // With the base at the full height nothing lies beyond it, so the second part is left out.
    if (std::fabs(b - 1.0) > 2.220446049250313e-16)
      sector.targetBitmap->drawPolyLineFilled(points, count, dx, dy, area, *color, shade, alpha, (1.0 - b) * height,
                                              top + b * height, secondLevel, firstLevel, opacityRamp, true);
    return;
  }
  if (!onePerColumn) {
    sector.targetBitmap->drawPolyLineFast(points, count, dx, dy, area, *color, shade, alpha);
    return;
  }
  // In sector pixels: the run of points over the drawing rectangle's columns.
  long long const first = (long long)std::floor(points[0].x + dx);
  long long const right = (long long)area.x + area.width;
  if (first >= right)
    return;
  // One column more is kept on each side, so that the pieces of line that cross the edges of the
  // area are not lost. With the first point at sector column -256, 1000 points and an area from 0
  // to 255, 255 points are skipped and 258 are passed on, for columns -1 to 256.
  long long const low = (long long)area.x - 1;
  int skip = 0;
  if (first < low) {
    if (low - first >= count)
      return;
    skip = int(low - first);
  }
  // Both the points that are left and the columns that are left limit the count; the comparison is
  // made in 64 bits before narrowing to int.
  count = int(std::min<long long>(count - skip, right + 1 - (first + skip)));
  if (count <= 0)
    return;
  sector.targetBitmap->drawPolyLineFastPerPixel(points + skip, count, dx, dy, area, *color, shade, alpha);
}

} // namespace qel
