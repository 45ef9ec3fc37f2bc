#include "UI/CWindowRenderer.h"

#include <new>

#include <algorithm>
#include <cmath>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "Core/CSystem.h"
#include "Platform/Clock.h"
#include "Platform/Thread.h"
#include "UI/CExpressionSystem.h"
#include "UI/CKeyboardHook.h"
#include "UI/CSectorMap.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

CString const kWindowSetPath("ui.window-shared-data");

// Each table entry calls the virtual handler and extends an error with its own location.
double secondsSinceStart() { return CSystem::getClockDiffSec(CSystem::AppInitClock); }

// The first view below `object` (itself included) that takes the focus; the depth is bounded.
CViewBasePlacement* firstFocusableView(CObject* object, int depth) {
  if (!object || depth > 1000)
    return nullptr;
  auto* const view = detail::objectAs<CViewBasePlacement>(object);
  if (view && view->getBoolAttribute(CString("is-focusable")) && !view->getIsDisabled())
    return view;
  auto const& children = object->getChilds();
  for (int i = 0; i < children.getCount(); ++i)
    if (CViewBasePlacement* found = firstFocusableView(children[i].Ptr, depth + 1))
      return found;
  return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Workers

CWorkerThread::~CWorkerThread() { finishThread(); }

void CWorkerThread::start() {
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_busy = true;
  }
  ++m_startCount;
  wakeUp();
}

bool CWorkerThread::isBusy(long& error) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  if (m_busy)
    return true;
  error = m_lastError;
  m_lastError = 0;
  return false;
}

bool CWorkerThread::waitIdle(long& error) {
  std::unique_lock<std::mutex> lock(m_stateMutex);
  m_idle.wait(lock, [this] { return !m_busy; });
  error = m_lastError;
  m_lastError = 0;
  bool const refused = m_refused;
  m_refused = false;
  return !refused;
}

long CWorkerThread::execute() {
  while (waitForUpdate()) {
    long err = 0;
    bool refused = false;
    try {
      err = performWork();
    } catch (std::bad_alloc const&) {
      refused = true; // told to the waiter, which raises it where a refusal is heard
    }
    {
      std::lock_guard<std::mutex> lock(m_stateMutex);
      if (m_lastError)
        isError(m_lastError); // never collected: logged and freed, the newer one counts
      m_lastError = err;
      m_refused = m_refused || refused;
      m_busy = false;
    }
    m_idle.notify_all();
  }
  return 0;
}

long CWindowRendererThread::performWork() {
  bool isLeft = true;
  while (isLeft) {
    if (long err = renderer->renderNextSector(isLeft))
      return QEL_PASS_ERROR(err, getName());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Object

CObject* CWindowRenderer::create() { return new CWindowRenderer; }

void CWindowRenderer::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("x"), &handlerEntry<&CWindowRenderer::attrOrigin>);
  handlers.regAttr(CString("y"), &handlerEntry<&CWindowRenderer::attrOrigin>);
  handlers.regEvent(CString("activate-window"), &handlerEntry<&CWindowRenderer::onActivateWindow>);
  handlers.regEvent(CString("auto-click-timer"), &handlerEntry<&CWindowRenderer::onAutoClickTimer>);
  handlers.regEvent(CString("change-key-focus"), &handlerEntry<&CWindowRenderer::onChangeKeyFocus>);
  handlers.regEvent(CString("close-app"), &handlerEntry<&CWindowRenderer::onCloseApp>);
  handlers.regEvent(CString("close-window"), &handlerEntry<&CWindowRenderer::onCloseWindow>);
  handlers.regEvent(CString("constrain-window"), &handlerEntry<&CWindowRenderer::onConstrainWindow>);
  handlers.regEvent(CString("content-ready"), &handlerEntry<&CWindowRenderer::onContentReady>);
  handlers.regEvent(CString("deactivate-timer"), &handlerEntry<&CWindowRenderer::onDeactivateTimer>);
  handlers.regEvent(CString("deactivate-window"), &handlerEntry<&CWindowRenderer::onDeactivateWindow>);
  handlers.regEvent(CString("focus-lost"), &handlerEntry<&CWindowRenderer::onFocusLost>);
  handlers.regEvent(CString("key-press"), &handlerEntry<&CWindowRenderer::onKeyPress>);
  handlers.regEvent(CString("key-release"), &handlerEntry<&CWindowRenderer::onKeyRelease>);
  handlers.regEvent(CString("mouse-button"), &handlerEntry<&CWindowRenderer::onMouseButton>);
  handlers.regEvent(CString("mouse-exit"), &handlerEntry<&CWindowRenderer::onMouseExit>);
  handlers.regEvent(CString("mouse-move"), &handlerEntry<&CWindowRenderer::onMouseMove>);
  handlers.regEvent(CString("mouse-wheel"), &handlerEntry<&CWindowRenderer::onMouseWheel>);
  handlers.regEvent(CString("mouse-xbutton"), &handlerEntry<&CWindowRenderer::onMouseXButton>);
  handlers.regEvent(CString("move-mouse-cursor"), &handlerEntry<&CWindowRenderer::onMoveMouseCursor>);
  handlers.regEvent(CString("paint"), &handlerEntry<&CWindowRenderer::onPaint>);
  handlers.regEvent(CString("perform-close-window"), &handlerEntry<&CWindowRenderer::onPerformCloseWindow>);
  handlers.regEvent(CString("popup-changed"), &handlerEntry<&CWindowRenderer::onPopupChanged>);
  handlers.regEvent(CString("popup-close"), &handlerEntry<&CWindowRenderer::onPopupClose>);
  handlers.regEvent(CString("popup-position-timer"), &handlerEntry<&CWindowRenderer::onPopupPositionTimer>);
  handlers.regEvent(CString("render-timer"), &handlerEntry<&CWindowRenderer::onRenderTimer>);
  handlers.regEvent(CString("reset-auto-click"), &handlerEntry<&CWindowRenderer::onResetAutoClick>);
  handlers.regEvent(CString("update-window-bounds"), &handlerEntry<&CWindowRenderer::onUpdateWindowBounds>);
  handlers.regEvent(CString("update-window-origin"), &handlerEntry<&CWindowRenderer::onUpdateWindowOrigin>);
  handlers.regEvent(CString("wrap-around-mouse-cursor"), &handlerEntry<&CWindowRenderer::onWrapAroundMouseCursor>);
}

CWindowRenderer::CWindowRenderer() {
  static std::atomic<uint64_t> NextSerial{1};
  serial = NextSerial.fetch_add(1, std::memory_order_relaxed);
}

CWindowRenderer::~CWindowRenderer() {
  // The workers read this renderer and its sector map: they go before anything else.
  workers.clear();
  // A renderer released without its release pass still gives its surface up.
  surface.reset();
  retiredSurface.reset();
  KeyboardHook.resetHookIf(this);
  sharedData.reset();
}

long CWindowRenderer::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  logDiagnostic(getFullName(), "Open window on: %f s", secondsSinceStart());

  int const threadCount = getIntAttribute(CString("num-threads"));
  for (int i = 0; i < threadCount; ++i) {
    workers.add(std::make_unique<CWindowRendererThread>(this));
    if (long err = workers[workers.getCount() - 1]->runThread(false))
      return QEL_PASS_ERROR(err, getFullName());
  }

  frameCounter = 0;
  sharedData.bindRequired(this, kWindowSetPath, CString(), nullptr, CString());
  isMainWindow = getBoolAttribute(CString("is-main-window"));

  rootView = detail::objectAs<CView>(parent);
  if (!rootView)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWindow_init_NoRootView Unable to find root view.");
  if (long err = rootView->setAttribute(CString("window"), getFullName(), true))
    return QEL_PASS_ERROR(err, getFullName());
  sectorMap = rootView->sectorMap.Ptr;
  if (!sectorMap)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWindow_init_NoSectorMap Unable to find sector map.");
  uniqueName = rootView->getStringAttribute(CString("unique-name"));

  CWindowSharedData* windows = sharedData.get();
  if (!windows) // a window outside an editor cannot take part in it
    return QEL_ERROR(0, getFullName(), "@qelstr_CWindow_init_NoSharedData Unable to find the window set '%1'.",
                     kWindowSetPath);
  if (long err = windows->registerWindow(this))
    return QEL_PASS_ERROR(err, getFullName());

  uint64_t bridgeOwnerThread = 0;
  CObjectEventBridge* bridge = nullptr;
  if (!locateEventBridge(bridgeOwnerThread, bridge) || bridgeOwnerThread != platform::currentThread())
    return QEL_ERROR(0, getFullName(), "@qelstr_CWindow_init_NoEventBridge Unable to locate a suitable event bridge.");
  eventBridge = bridge;

  int const windowX = rootView->getIntAttribute(CString("window-x"));
  int const windowY = rootView->getIntAttribute(CString("window-y"));
  requestedX = windowX;
  requestedY = windowY;
  if (long err = setAttribute(CString("x"), windowX, false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttribute(CString("y"), windowY, false))
    return QEL_PASS_ERROR(err, getFullName());

  isHelperWindow = rootView->getBoolAttribute(CString("is-helper-window"));
  isPopupWindow = rootView->getBoolAttribute(CString("is-popup-window"));
  isLocalPopup = rootView->getBoolAttribute(CString("is-local-popup"));
  if (isPopupWindow) {
    CString const& openerPath = rootView->getStringAttribute(CString("opener"));
    CObject* opener = openerPath.isEmpty() ? nullptr : findObject(openerPath);
    windows->setPopupWindow(opener, this);
  }
  isPositionStored = rootView->getBoolAttribute(CString("is-window-position-stored"));
  isPositionStoredGlobally = rootView->getBoolAttribute(CString("is-window-position-stored-globally"));
  return 0;
}

long CWindowRenderer::initAttrs() {
  if (long err = CObject::initAttrs())
    return QEL_PASS_ERROR(err, getFullName());
  if (isMainWindow) {
    if (CWindowSharedData* windows = sharedData.get())
      windows->setMainAppWindow(this);
  }
  return 0;
}

long CWindowRenderer::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CUpdateTimer*> timer;
  if (rootView && rootView->getDoubleAttribute(CString("auto-click-timeout")) > 0.0) {
    if (long err = findObjectChecked<CUpdateTimer>(timer, CString(".auto-click-timer")))
      return QEL_PASS_ERROR(err, getFullName());
    autoClickTimer = timer.Ptr;
  }
  if (isPopupWindow) {
    if (long err = findObjectChecked<CUpdateTimer>(timer, CString(".deactivate-timer")))
      return QEL_PASS_ERROR(err, getFullName());
    deactivateTimer = timer.Ptr;
  }
  if (long err = findObjectChecked<CUpdateTimer>(timer, CString(".render-timer")))
    return QEL_PASS_ERROR(err, getFullName());
  renderTimer = timer.Ptr;
  return 0;
}

// The editor finds the window a button opened by its tag, to close it on the next press. A
// closed window's objects are released a while later, when a newer window of the same tag may
// be open already: that one keeps its entry.
void CWindowRenderer::forgetWindowTag() {
  CWindowSharedData* const windows = sharedData.get();
  CWindowRenderer* const main = windows ? windows->getMainAppWindow() : nullptr;
  CView* const mainRoot = main ? main->rootView : nullptr;
  if (!rootView || !mainRoot)
    return;
  CString const& windowTag = rootView->getStringAttribute(CString("window-tag"));
  auto const* node = windowTag.isEmpty() ? nullptr : mainRoot->popupWindowsByTag.findNode(windowTag);
  if (node && node->value == getFullName())
    mainRoot->popupWindowsByTag.erase(windowTag);
}

namespace {

// One step of a window's going. The steps find what they touch by name (a stored position is a
// setting written), so they may ask for blocks; a refusal ends that step alone, logged where the
// log has room: the window still goes, and a name left behind finds nothing once it has gone.
template <class Step>
void goingStep(CObject* window, char const* what, Step&& step) noexcept {
  try {
    step();
  } catch (std::bad_alloc const&) {
    try {
      logDiagnostic(window->getFullName(), "No memory to %s as the window went", what);
    } catch (...) {
      // No room for the line either.
    }
  }
}

} // namespace

void CWindowRenderer::performRelease() {
  goingStep(this, "give the keys back", [this] { returnKeysFromPopup(); });
  goingStep(this, "store its position", [this] { storeWindowPosition(); });
  goingStep(this, "forget its tag", [this] { forgetWindowTag(); });
  goingStep(this, "unregister it", [this] {
    if (CWindowSharedData* windows = sharedData.get()) {
      if (long err = windows->unregisterWindow(this))
        isError(err);
    }
  });
  goingStep(this, "close it", [this] {
    if (long err = destroyWindow(false))
      isError(err);
  });
  CObject::performRelease();
}

// ---------------------------------------------------------------------------------------------
// Start, deactivation

long CWindowRenderer::onContentReady() {
  if (long err = createWindow())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = render())
    return QEL_PASS_ERROR(err, getFullName());
  if (!isEmbedded && surface) {
    surface->show();
    if (isPopupWindow || (rootView && rootView->getBoolAttribute(CString("is-modal-window"))))
      takeKeysForPopup();
  }
  if (isPopupWindow) {
    if (long err = focusFirstFocusableView())
      return QEL_PASS_ERROR(err, getFullName());
  } else if (!isEmbedded) {
    // A window with a default button (a question, a message) opens with the focus on it, so
    // that Space and Tab work at once, as Return does.
    CView* const preferred = CView::findDefaultView(rootView);
    CWindowSharedData* const windows = sharedData.get();
    if (preferred && windows) {
      if (long err = windows->setFocusedView(this, preferred, false))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  if (CWindowSharedData* windows = sharedData.get()) {
    // A message of the editor's queue is seen from now on.
    if (!isEmbedded && surface)
      windows->getMessageQueue().noteWindowShown(this);
    // What lay under the pointer has changed: a double click begun before goes no further, not
    // even into the field that the window gave its first focus to.
    if (!isEmbedded && surface && !isHelperWindow)
      windows->dropAim();
    // A window that opens while the others are off the screen wakes the timers it needs.
    windows->updateTimersAsleep();
  }
  if (long err = constrainWindowToScreen(true))
    return QEL_PASS_ERROR(err, getFullName());
  CAttributeMap params;
  if (CWindowSharedData* windows = sharedData.get()) {
    params[CString("x")] = windows->getHIDInfo().position.x;
    params[CString("y")] = windows->getHIDInfo().position.y;
  }
  if (long err = onMouseMove(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// A popup's keys are its own while it is open (a list walked with the arrows): its first view
// that takes the focus gets it, depth first in the order of the description.
long CWindowRenderer::focusFirstFocusableView() {
  CWindowSharedData* const windows = sharedData.get();
  if (!windows || !rootView)
    return 0;
  CViewBasePlacement* found = nullptr;
  auto const& children = rootView->getChilds();
  for (int i = 0; i < children.getCount() && !found; ++i)
    found = firstFocusableView(children[i].Ptr, 0);
  if (!found)
    return 0;
  if (long err = windows->setFocusedView(this, found, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::onDeactivateTimer() {
  if (!getBoolAttribute(CString("popup-deactivated")))
    return 0;
  if (long err = runEvent(CString("close-window")))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CWindowRenderer::handleDeactivation() {
  if (rootView && rootView->getBoolAttribute(CString("is-close-on-deact-disabled")))
    return;
  CWindowSharedData* windows = sharedData.get();
  if (windows && windows->getPopupWindow() == this) {
    if (long err = runEvent(CString("close-window")))
      isError(err);
  }
}

// ---------------------------------------------------------------------------------------------
// Frames

void CWindowRenderer::setOffScreen(bool isOff) {
  if (offScreen == isOff)
    return;
  offScreen = isOff;
  if (CWindowSharedData* windows = sharedData.get())
    windows->updateTimersAsleep();
}

void CWindowRenderer::wakeTimers() {
  if (CWindowSharedData* windows = sharedData.get())
    windows->wakeTimers();
}

long CWindowRenderer::onRenderTimer() {
  if (offScreen)
    return 0;
  uint64_t const drawnBefore = framesDrawn;
  if (long err = render())
    return QEL_PASS_ERROR(err, getFullName());
  // The window set rests its timers once its windows stop drawing, and wakes them at a drawn frame.
  if (CWindowSharedData* windows = sharedData.get())
    windows->noteFrame(framesDrawn != drawnBefore);
  return 0;
}

long CWindowRenderer::render() {
  ++frameCounter;
  if (long err = sendEvent(CString("render"), false))
    return QEL_PASS_ERROR(err, getFullName());
  if (CWindowSharedData* windows = sharedData.get()) {
    windows->updateTime();
    windows->getHIDInfo().referencePosition = windows->getHIDInfo().position;
  }
  if (!sectorMap || sectorMap->isResizing) {
    ++framesDrawn; // a window that is still being laid out counts as moving
    return 0;
  }
  if (long err = renderCalcUpdates())
    return QEL_PASS_ERROR(err, getFullName());
  // The list does not change while sectors are prepared: only drawing takes from it.
  for (int i = 0; i < sectorMap->dirtyList.getCount(); ++i)
    prepareSector(sectorMap->dirtyList[i]);
  if (!isEmbedded) {
    if (long err = updateWindowBoundsReal())
      return QEL_PASS_ERROR(err, getFullName());
  }
  {
    CSyncKeeper keeper(sectorMap->sync);
    if (sectorMap->dirtyList.getCount() == 0)
      return 0;
    sectorMap->renderedList.clear();
  }
  ++framesDrawn;
  bool const isWoken = sectorMap->dirtyList.getCount() >= workerThreshold && workers.getCount() > 0;
  if (isWoken) {
    for (int i = 0; i < workers.getCount(); ++i)
      workers[i]->start();
  }
  long result = 0;
  bool refused = false; // a block refused to a worker, raised here once all are idle
  // Nothing leaves while a worker may still draw, also after an error or a block refused on this
  // thread (std::bad_alloc, which may unwind a description load that releases the very views the
  // workers read): the sectors and the views must stay untouched until every worker is idle.
  auto const waitForWorkers = [&] {
    if (!isWoken)
      return;
    for (int i = 0; i < workers.getCount(); ++i) {
      long workerError = 0;
      if (!workers[i]->waitIdle(workerError))
        refused = true;
      if (!workerError)
        continue;
      if (!result) {
        result = workerError;
        continue;
      }
      try {
        isError(workerError); // one error ends the frame; the others are logged
      } catch (std::bad_alloc const&) {
        refused = true; // the next worker is still waited for
      }
    }
  };
  try {
    bool isLeft = true;
    while (isLeft) {
      if (long err = renderNextSector(isLeft)) {
        result = err;
        break;
      }
    }
  } catch (...) {
    waitForWorkers();
    throw;
  }
  waitForWorkers();
  if (refused)
    throw std::bad_alloc();
  if (result)
    return QEL_PASS_ERROR(result, getFullName());
  for (int i = 0; i < sectorMap->renderedList.getCount(); ++i)
    invalidateSector(sectorMap->renderedList[i]);
  return 0;
}

long CWindowRenderer::renderCalcUpdates() {
  if (!rootView)
    return 0;
  if (long err = rootView->updateDelayedOperations())
    return QEL_PASS_ERROR(err, getFullName());
  CViewArea* rootArea = rootView->getViewArea();
  CExpressionSystem* system = rootArea ? rootArea->getSystem() : nullptr;
  if (!system)
    return 0;
  std::unique_ptr<CExpressionSystem::CObjectList> list(system->takeRedrawList());
  if (!list || list->getCount() == 0)
    return 0;
  // A view released while the list is worked through leaves a null entry behind.
  CExpressionSystem::CListWatch watch(*system, list.get());
  for (int i = 0; i < list->getCount(); ++i) {
    auto* area = static_cast<CViewArea*>((*list)[i]);
    auto* view = area ? dynamic_cast<CViewBasePlacement*>(area->Handler) : nullptr;
    if (!view)
      continue;
    if (view->isRedrawAll || view->redrawRects.getCount() == 0) {
      sectorMap->updateSectors(view->getClipArea(), view);
    } else {
      for (int r = 0; r < view->redrawRects.getCount(); ++r)
        sectorMap->updateSectors(view->redrawRects[r], view);
    }
    view->isRedrawAll = false;
    view->redrawRects.clear();
  }
  return 0;
}

void CWindowRenderer::prepareSector(CPointInt const& index) {
  CSector* sector = sectorMap ? sectorMap->getSector(index) : nullptr;
  if (!sector)
    return;
  // A sector with its snapshot redraws only its dirty area (grown by a pixel for the rounding of
  // the clip): a view that lies wholly outside it would draw nothing there, so it is left out.
  bool const isPartial = sector->staticViews.getCount() > 0;
  CRectangle const dirty = sector->dirtyRect;
  auto const isInDirtyArea = [&](CView const* view) {
    if (!isPartial)
      return true;
    CRectangle const clip = view->getClipArea();
    return clip.x < dirty.right() + 1.0 && dirty.x - 1.0 < clip.right() && clip.y < dirty.bottom() + 1.0 &&
           dirty.y - 1.0 < clip.bottom();
  };
  for (auto it = sector->views.begin(); it != sector->views.end(); ++it) {
    CViewPtrArray const& group = it.value();
    for (int v = 0; v < group.getCount(); ++v)
      if (CView* view = detail::objectAs<CView>(group[v]); view && isInDirtyArea(view))
        view->getIsPrepareDraw(frameCounter);
  }
  sector->preparedViews.clear();
  for (auto it = sector->views.begin(); it != sector->views.end(); ++it) {
    CViewPtrArray const& group = it.value();
    for (int v = 0; v < group.getCount(); ++v) {
      CView* view = detail::objectAs<CView>(group[v]);
      CViewArea* area = view ? view->getViewArea() : nullptr;
      if (area && area->CumulativeVisible && isInDirtyArea(view) && view->getIsPrepareDraw(frameCounter))
        sector->preparedViews.add(view);
    }
  }
}

long CWindowRenderer::renderNextSector(bool& isLeft) {
  CPointInt index;
  CSector* sector = nullptr;
  {
    CSyncKeeper keeper(sectorMap->sync);
    isLeft = true;
    while (!sector) {
      int const count = sectorMap->dirtyList.getCount();
      if (count == 0) {
        isLeft = false;
        return 0;
      }
      index = sectorMap->dirtyList[count - 1];
      sectorMap->dirtyList.erase(count - 1);
      sector = sectorMap->getSector(index);
      if (sector && sector->preparedViews.getCount() == 0)
        sector = nullptr; // nothing to draw: dropped without being drawn
    }
    sectorMap->renderedList.add(index);
    if (sectorMap->dirtyList.getCount() == 0)
      isLeft = false;
  }
  if (long err = renderSector(index, *sector))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::renderSector(CPointInt const& index, CSector& sector) {
  int const sectorX = index.x * CSector::kSize;
  int const sectorY = index.y * CSector::kSize;
  sector.targetBitmap = &sector.bitmap;
  sector.index = index;
  sector.sectorRect = CRectangleInt{sectorX, sectorY, CSector::kSize, CSector::kSize};

  bool const hasSnapshot = sector.staticViews.getCount() > 0;
  if (hasSnapshot) {
    CRectangle const& dirty = sector.dirtyRect;
    CRectangleInt clip;
    clip.x = int32_t(std::floor(dirty.x)) - sectorX;
    clip.y = int32_t(std::floor(dirty.y)) - sectorY;
    // One pixel more than the whole part of the size, and at least up to the pixel that holds the
    // rectangle's far edge: fractions of origin and size can add up past the whole part, and a
    // view draws that last pixel.
    clip.width = std::max(int32_t(std::floor(dirty.width)) + 1,
                          int32_t(std::ceil(dirty.x + dirty.width)) - int32_t(std::floor(dirty.x)));
    clip.height = std::max(int32_t(std::floor(dirty.height)) + 1,
                           int32_t(std::ceil(dirty.y + dirty.height)) - int32_t(std::floor(dirty.y)));
    if (clip.width != 0 && clip.height != 0) {
      auto const limit = [](int32_t value) { return value < 0 ? 0 : (value > CSector::kSize ? CSector::kSize : value); };
      int32_t const left = limit(clip.x);
      int32_t const top = limit(clip.y);
      int32_t const right = limit(clip.x + clip.width);
      int32_t const bottom = limit(clip.y + clip.height);
      clip = CRectangleInt{left, top, right - left, bottom - top};
    }
    sector.clipRect = clip;
    sector.bitmap.copyFromArea(sector.snapshot, clip);
  } else {
    sector.clipRect = CRectangleInt{0, 0, CSector::kSize, CSector::kSize};
  }

  bool isSnapshotValid = hasSnapshot;
  bool isBelowFirstDynamic = isSnapshotValid;
  for (int i = 0; i < sector.preparedViews.getCount(); ++i) {
    auto* view = static_cast<CView*>(sector.preparedViews[i]);
    if (view->isDynamic) {
      isBelowFirstDynamic = false;
      if (!isSnapshotValid) {
        // The snapshot holds what lies below the first dynamic view.
        sector.snapshot.copyFrom(sector.bitmap);
        isSnapshotValid = true;
      }
      view->drawAll(sector);
    } else if (isBelowFirstDynamic) {
      if (!sector.hasStaticView(view))
        view->drawAll(sector);
    } else {
      if (!isSnapshotValid)
        sector.staticViews.add(view);
      view->drawAll(sector);
    }
  }
  if (!isSnapshotValid)
    sector.snapshot.copyFrom(sector.bitmap);
  sector.dirtyRect = CRectangle{};
  return 0;
}

void CWindowRenderer::invalidateSector(CPointInt const& index) {
  if (!surface)
    return;
  surface->invalidate(
      CRectangleInt{index.x * CSector::kSize, index.y * CSector::kSize, CSector::kSize, CSector::kSize});
}

long CWindowRenderer::onPaint(CAttributeMap& params) {
  if (frameCounter == 1)
    logDiagnostic(getFullName(), "First paint on: %f s", secondsSinceStart());
  if (!sectorMap || sectorMap->isResizing || !surface)
    return 0;
  CRectangle const area{paramDouble(params, "x"), paramDouble(params, "y"), paramDouble(params, "width"),
                        paramDouble(params, "height")};
  int32_t x0, x1, y0, y1;
  sectorMap->convertAreaToSectorRange(area, x0, x1, y0, y1);
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      CSector* sector = sectorMap->getSector(CPointInt{x, y});
      if (!sector || !sector->bitmap.getPixels())
        continue;
      // Whole sectors: the surface clips to what it repaints and to its own edges.
      surface->blit(sector->bitmap.getPixels(), sector->bitmap.getStride(),
                    CRectangleInt{x * CSector::kSize, y * CSector::kSize, sector->bitmap.getWidth(),
                                  sector->bitmap.getHeight()});
    }
  }
  return 0;
}

} // namespace qel
