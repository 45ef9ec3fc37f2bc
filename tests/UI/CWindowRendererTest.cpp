// The window renderer: its build and release, frames drawn by the user-interface thread and the
// render workers, sector snapshots and painting onto an off-screen surface.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/CThread.h"
#include "Other/CColor.h"
#include "Platform/OffscreenDesktop.h"
#include "Platform/RunLoop.h"
#include "Platform/Thread.h"
#include "PngFile.h"
#include "UI/CSectorMap.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/CViewState.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/WindowRendererProbe.h"
#include "ViewTestSupport.h"

using qel::CAttributeMap;
using qel::CColor;
using qel::CObject;
using qel::CPointInt;
using qel::CRectangle;
using qel::CRectangleInt;
using qel::CSector;
using qel::CString;
using qel::CView;
using qel::CWindowRenderer;
using qel::CWindowSharedData;
using qeltest::Attrs;

namespace {

CColor g_paletteColor;

CColor solid(int r, int g, int b, double opacity = 1.0) {
  CColor c;
  c.assignLinear(r, g, b);
  c.setOpacity(opacity);
  return c;
}

// A view that fills its main region with a colour of its own, counting its draws and the threads
// that drew it.
class PaintView : public CView {
public:
  static CObject* create() { return new PaintView; }
  bool prepareDraw() override { return isDrawing; }
  void draw(CSector const& sector) override {
    ++draws;
    {
      std::lock_guard<std::mutex> lock(threadsMutex);
      threads.insert(qel::platform::currentThread());
    }
    drawFilledRect(sector, mainClipRegionIndex, isPaletteColour ? getDrawColor(sector, 0) : &fill, 255);
  }
  CColor fill = solid(200, 100, 50);
  bool isPaletteColour = false;
  bool isDrawing = true;
  std::atomic<int> draws{0};
  std::mutex threadsMutex;
  std::set<qel::platform::ThreadHandle> threads;
};

// The renderer with the timer children that a description would give it ("test-timers", blank
// separated), and a record of the closes asked of it.
class TestRenderer : public CWindowRenderer {
public:
  static CObject* create() { return new TestRenderer; }
  long initChilds() override {
    std::string names = qeltest::text(getStringAttribute(CString("test-timers"))) + " ";
    for (size_t at = 0, end; (end = names.find(' ', at)) != std::string::npos; at = end + 1) {
      if (end == at)
        continue;
      qel::cptr<qel::CUpdateTimer*> timer;
      if (long err = createChild<qel::CUpdateTimer>(timer, CString("ui:update-timer"),
                                                    CString(names.substr(at, end - at).c_str()), false, nullptr))
        return err;
    }
    return CWindowRenderer::initChilds();
  }
  long onCloseWindow() override {
    ++closes;
    return 0;
  }
  int closes = 0;
};

// Paints of an off-screen surface arrive as the renderer's "paint", as the window's code does.
struct PaintSink : qel::platform::CSurfaceSink {
  void onMouse(qel::platform::CMouseInput const&) override {}
  void onEnter(qel::platform::CMouseInput const&) override {}
  void onExit(qel::platform::CMouseInput const&) override {}
  void onKey(qel::platform::CKeyInput const&) override {}
  void onPaint(CRectangleInt const& damage) override {
    damages.push_back(damage);
    CAttributeMap params;
    params[CString("x")] = double(damage.x);
    params[CString("y")] = double(damage.y);
    params[CString("width")] = double(damage.width);
    params[CString("height")] = double(damage.height);
    EXPECT_EQ(renderer->runEvent(CString("paint"), params), 0);
  }
  void onDestroyed() override {}
  CWindowRenderer* renderer = nullptr;
  std::vector<CRectangleInt> damages;
};

class Renderer : public ::testing::Test {
protected:
  void SetUp() override {
    savedAccess = qel::CViewColors::PaletteAccess;
    g_paletteColor = solid(90, 140, 200);
    auto& access = qel::CViewColors::PaletteAccess;
    access.asDynamicPalette = [](CObject*) { return reinterpret_cast<qel::CDynamicPalette*>(&g_paletteColor); };
    access.dynamicFind = [](qel::CDynamicPalette*, CString const&, double) -> CColor const* { return &g_paletteColor; };
    access.dynamicDefault = [](qel::CDynamicPalette*) -> CColor const* { return &g_paletteColor; };
    rig.add("test:paint-view", &PaintView::create, &CView::registerHandlers);
    rig.add("ui:view-state", &qel::CViewState::create, &CObject::registerHandlers);
    rig.add("ui:window-shared-data", &CWindowSharedData::create, &CWindowSharedData::registerHandlers);
    rig.add("ui:update-timer", &qel::CUpdateTimer::create, &qel::CUpdateTimer::registerHandlers);
    rig.add("test:window-renderer", &TestRenderer::create, &CWindowRenderer::registerHandlers);
    rig.windowHandlers.regEvent(CString("render"), &onRender);
    CObject* ui = qeltest::addPlain(rig.root, "ui");
    ASSERT_EQ(rig.build(ui, "ui:window-shared-data", "window-shared-data", {}), "");
    qeltest::addPlain(ui, "palette");
    windows = qel::detail::objectAs<CWindowSharedData>(rig.root->findObject(CString("ui.window-shared-data")));
    Renders() = 0;
  }
  void TearDown() override {
    sink.renderer = nullptr;
    qel::CViewColors::PaletteAccess = savedAccess;
  }
  static int& Renders() {
    static int renders = 0;
    return renders;
  }
  static long onRender(CObject*) {
    ++Renders();
    return 0;
  }

  PaintView* view(CObject* parent, char const* name, Attrs const& attrs = {}) {
    CObject* made = nullptr;
    lastError = rig.build(parent, "test:paint-view", name, attrs, &made);
    return lastError.empty() ? qel::detail::objectAs<PaintView>(made) : nullptr;
  }
  // A window of width x height pixels: a root view and its renderer.
  TestRenderer* window(int width, int height, Attrs rendererAttrs = {{"test-timers", "render-timer"}},
                       Attrs rootAttrs = {}) {
    rootAttrs.push_back({"is-root-view", "1"});
    std::string const w = std::to_string(width), h = std::to_string(height);
    rootAttrs.push_back({"width", w.c_str()});
    rootAttrs.push_back({"height", h.c_str()});
    root = view(rig.root, "main", rootAttrs);
    if (!root)
      return nullptr;
    root->isDrawing = false;
    CObject* made = nullptr;
    lastError = rig.build(root, "test:window-renderer", "window-renderer", rendererAttrs, &made);
    renderer = qel::detail::objectAs<TestRenderer>(made);
    if (renderer)
      rig.window->listenObject(renderer->getFullName(), CString("render"), CString("render"));
    return renderer;
  }
  // After the views are made: the layout settles, then the map follows the window's size.
  void finish(int width, int height) {
    ASSERT_EQ(root->updateDelayedOperations(), 0);
    for (auto const& p : placements)
      place(p.first, p.second);
    ASSERT_EQ(root->sectorMap->resize(root, width, height), 0);
  }
  // A view placed by hand at a window rectangle, as the layout would, with a redraw.
  static void place(CView* v, CRectangle const& r) {
    v->getViewArea()->TotalRect = r;
    v->getViewArea()->ClipRect = r;
    ASSERT_EQ(v->handleViewAreaUpdate(r, r), 0);
    v->redrawAll();
  }
  void placeLater(PaintView* v, CRectangle const& r) { placements.emplace_back(v, r); }
  long frame() { return renderer->render(); }
  // The sectors drawn by the last frame, as (column, row), sorted.
  std::vector<std::pair<int, int>> rendered() const {
    std::vector<std::pair<int, int>> out;
    auto const& list = root->sectorMap->renderedList;
    for (int i = 0; i < list.getCount(); ++i)
      out.emplace_back(list[i].x, list[i].y);
    std::sort(out.begin(), out.end());
    return out;
  }

  qeltest::ViewRig rig;
  qel::CViewColors::CPaletteAccess savedAccess;
  CWindowSharedData* windows = nullptr;
  PaintView* root = nullptr;
  TestRenderer* renderer = nullptr;
  std::vector<std::pair<PaintView*, CRectangle>> placements;
  PaintSink sink;
  std::string lastError;

  // A surface belongs to its desktop: one handed to the renderer is given back before a desktop
  // of the test body goes.
  struct SurfaceRelease {
    Renderer& fixture;
    ~SurfaceRelease() {
      if (fixture.renderer)
        fixture.renderer->surface.reset();
    }
  };
};

int namedWorkers() {
  qel::CSyncKeeper keeper(qel::CThreadList::ThreadNamesSync);
  int count = 0;
  for (auto it = qel::CThreadList::ThreadNames.begin(); it != qel::CThreadList::ThreadNames.end(); ++it)
    count += qeltest::text(it.value()) == "worker-thread";
  return count;
}

} // namespace

// --- the object

TEST_F(Renderer, BuildFailuresNameTheirCause) {
  CObject* plain = qeltest::addPlain(rig.root, "plain");
  EXPECT_EQ(rig.build(plain, "test:window-renderer", "r", {{"test-timers", "render-timer"}}),
            "Unable to find root view.");
  PaintView* notRoot = view(rig.root, "not-root", {{"is-root-view", "0"}});
  // A view that is not a root view needs a view above it, so it cannot stand alone as a window.
  if (notRoot) {
    EXPECT_EQ(rig.build(notRoot, "test:window-renderer", "r", {{"test-timers", "render-timer"}}),
              "Unable to find sector map.");
  }
  // A tree whose bridge runs on another thread cannot be driven from here.
  PaintView* other = view(rig.root, "other", {{"is-root-view", "1"}});
  ASSERT_NE(other, nullptr) << lastError;
  uint64_t const thread = rig.root->bridgeThread;
  rig.root->bridgeThread = thread + 1;
  EXPECT_EQ(rig.build(other, "test:window-renderer", "r", {{"test-timers", "render-timer"}}),
            "Unable to locate a suitable event bridge.");
  rig.root->bridgeThread = thread;
}

TEST_F(Renderer, WorkersLiveFromInitToRelease) {
  int const before = namedWorkers();
  ASSERT_NE(window(256, 128, {{"num-threads", "3"}, {"test-timers", "render-timer"}, {"is-main-window", "1"}},
                   {{"window-x", "40"}, {"window-y", "30"}, {"unique-name", "editor"}}),
            nullptr)
      << lastError;
  EXPECT_EQ(renderer->getWorkerCount(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(renderer->getWorker(i)->isRunning());
  EXPECT_EQ(namedWorkers(), before + 3);
  EXPECT_EQ(qeltest::text(root->getStringAttribute(CString("window"))), qeltest::text(renderer->getFullName()));
  EXPECT_EQ(windows->findWindow(CString("editor")), renderer);
  EXPECT_EQ(windows->getMainAppWindow(), renderer);
  EXPECT_EQ(renderer->originX, 40.0);
  EXPECT_EQ(renderer->originY, 30.0);
  EXPECT_NE(renderer->renderTimer, nullptr);
  root->release();
  EXPECT_EQ(namedWorkers(), before); // every worker joined
  EXPECT_EQ(windows->findWindow(CString("editor")), nullptr);
}

TEST_F(Renderer, TimerChildrenFollowTheKindOfWindow) {
  struct Case {
    char const* timers;
    char const* autoClick;
    char const* popup;
    bool ok;
  } const cases[] = {
      {"render-timer", "0", "0", true},
      {"", "0", "0", false},
      {"render-timer", "0.5", "0", false},
      {"render-timer auto-click-timer", "0.5", "0", true},
      {"render-timer", "0", "1", false},
      {"render-timer deactivate-timer", "0", "1", true},
  };
  int n = 0;
  for (auto const& c : cases) {
    std::string const name = "w" + std::to_string(n++);
    PaintView* r = view(rig.root, name.c_str(),
                        {{"is-root-view", "1"}, {"auto-click-timeout", c.autoClick}, {"is-popup-window", c.popup}});
    ASSERT_NE(r, nullptr) << lastError;
    CObject* made = nullptr;
    std::string const err = rig.build(r, "test:window-renderer", "window-renderer", {{"test-timers", c.timers}}, &made);
    EXPECT_EQ(err.empty(), c.ok) << c.timers << " / " << err;
    if (c.ok) {
      auto* made_ = qel::detail::objectAs<CWindowRenderer>(made);
      EXPECT_EQ(made_->autoClickTimer != nullptr, std::string(c.autoClick) != "0");
      EXPECT_EQ(made_->deactivateTimer != nullptr, std::string(c.popup) == "1");
    } else {
      EXPECT_NE(err.find("Unable to find object"), std::string::npos) << err;
    }
    r->release();
  }
}

TEST_F(Renderer, PopupWithoutOpenerAndItsDeactivation) {
  ASSERT_NE(window(128, 128, {{"test-timers", "render-timer deactivate-timer"}},
                   {{"is-popup-window", "1"}, {"opener", "ui.nothing-here"}}),
            nullptr)
      << lastError;
  EXPECT_EQ(windows->getPopupWindow(), renderer);
  EXPECT_TRUE(windows->getPopupOwnerName().isEmpty()); // a null opener
  ASSERT_EQ(renderer->runEvent(CString("deactivate-timer")), 0);
  EXPECT_EQ(renderer->closes, 0);
  ASSERT_EQ(renderer->setAttribute(CString("popup-deactivated"), CString("true"), true), 0);
  ASSERT_EQ(renderer->runEvent(CString("deactivate-timer")), 0);
  EXPECT_EQ(renderer->closes, 1);
  renderer->handleDeactivation(); // the popup of the window set closes when deactivated
  EXPECT_EQ(renderer->closes, 2);
  ASSERT_EQ(root->setAttribute(CString("is-close-on-deact-disabled"), CString("true"), true), 0);
  renderer->handleDeactivation();
  EXPECT_EQ(renderer->closes, 2);
}

// --- frames

TEST_F(Renderer, FrameWithNothingDirtyStillRendersAndAdvancesTheClock) {
  ASSERT_NE(window(256, 256), nullptr) << lastError;
  PaintView* v = view(root, "v");
  placeLater(v, CRectangle{0, 0, 256, 256});
  finish(256, 256);
  ASSERT_EQ(frame(), 0);
  int const draws = v->draws;
  EXPECT_EQ(draws, 4);
  windows->getHIDInfo().position = qel::CPoint{12, 34};
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(v->draws, draws);
  EXPECT_EQ(Renders(), 2);
  EXPECT_EQ(renderer->frameCounter, 2);
  EXPECT_TRUE(windows->isClockRunning());
  EXPECT_EQ(windows->getHIDInfo().referencePosition.x, 12.0);
  EXPECT_EQ(windows->getHIDInfo().referencePosition.y, 34.0);
}

// The threshold set to 3 here, so that a window of four sectors shows both sides of it.
TEST_F(Renderer, WorkersWakeFromTheThresholdOfDirtySectorsOn) {
  struct Case {
    int threads;
    int dirty; // sectors of a 4 x 1 window redrawn after the first frame
    bool isWoken;
  } const cases[] = {{2, 2, false}, {2, 3, true}, {8, 3, true}, {0, 4, false}};
  for (auto const& c : cases) {
    std::string const threads = std::to_string(c.threads);
    ASSERT_NE(window(512, 128, {{"num-threads", threads.c_str()}, {"test-timers", "render-timer"}}), nullptr) << lastError;
    qel::CWindowRendererProbe::setWorkerThreshold(*renderer, 3);
    std::vector<PaintView*> cells;
    for (int i = 0; i < 4; ++i) {
      cells.push_back(view(root, ("cell" + std::to_string(i)).c_str()));
      placeLater(cells.back(), CRectangle{i * 128.0, 0, 128, 128});
    }
    finish(512, 128);
    ASSERT_EQ(frame(), 0);
    std::vector<int> starts;
    for (int i = 0; i < renderer->getWorkerCount(); ++i)
      starts.push_back(renderer->getWorker(i)->getStartCount());
    for (int i = 0; i < c.dirty; ++i) {
      cells[size_t(i)]->threads.clear();
      cells[size_t(i)]->redrawAll();
    }
    ASSERT_EQ(frame(), 0);
    for (int i = 0; i < renderer->getWorkerCount(); ++i)
      EXPECT_EQ(renderer->getWorker(i)->getStartCount(), starts[size_t(i)] + (c.isWoken ? 1 : 0)) << c.threads << "/" << c.dirty;
    EXPECT_EQ(int(rendered().size()), c.dirty);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(cells[size_t(i)]->draws, i < c.dirty ? 2 : 1);
    if (!c.isWoken) {
      for (int i = 0; i < c.dirty; ++i)
        EXPECT_EQ(cells[size_t(i)]->threads, std::set<qel::platform::ThreadHandle>{qel::platform::currentThread()});
    }
    root->release();
    placements.clear();
  }
}

// A view whose draw is refused a block (std::bad_alloc) on the thread the case names. Each draw
// first waits until the other side (the user-interface thread, a worker) has begun one of its own,
// and a worker's then takes a while, so that a refusal meets the other side halfway through.
class RefusingView : public CView {
public:
  static CObject* create() { return new RefusingView; }
  bool prepareDraw() override { return true; }
  void draw(CSector const&) override {
    bool const isUiThread = qel::platform::currentThread() == uiThread;
    (isUiThread ? uiBegan : workerBegan)->store(true);
    if (isUiThread ? refuseOnUiThread : refuseOnWorker)
      throw std::bad_alloc();
    ++*drawing;
    std::atomic<bool> const& other = isUiThread ? *workerBegan : *uiBegan;
    for (int i = 0; i < 10000 && !other.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!isUiThread)
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --*drawing;
    ++*drawn;
  }
  qel::platform::ThreadHandle uiThread{};
  bool refuseOnUiThread = false, refuseOnWorker = false;
  std::atomic<bool>* uiBegan = nullptr;
  std::atomic<bool>* workerBegan = nullptr;
  std::atomic<int>* drawing = nullptr; // views being drawn right now
  std::atomic<int>* drawn = nullptr;
};

// A block refused while a frame draws, on the user-interface thread or on a worker, ends the frame
// with the refusal on the user-interface thread, and only once no worker draws any more: its
// caller may release the views at once (a description load that unwinds). The workers live on and
// the next frame draws.
TEST_F(Renderer, ABlockRefusedWhileAFrameDrawsEndsItOnlyOnceNoWorkerDraws) {
  rig.add("test:refusing-view", &RefusingView::create, &CView::registerHandlers);
  for (bool const onWorker : {false, true}) {
    SCOPED_TRACE(onWorker ? "refused on a worker" : "refused on the user-interface thread");
    ASSERT_NE(window(1024, 128, {{"num-threads", "2"}, {"test-timers", "render-timer"}}), nullptr) << lastError;
    qel::CWindowRendererProbe::setWorkerThreshold(*renderer, 2);
    std::atomic<bool> uiBegan{false}, workerBegan{false};
    std::atomic<int> drawing{0}, drawn{0};
    std::vector<RefusingView*> cells;
    for (int i = 0; i < 8; ++i) {
      CObject* made = nullptr;
      ASSERT_EQ(rig.build(root, "test:refusing-view", ("cell" + std::to_string(i)).c_str(), {}, &made), "");
      auto* cell = qel::detail::objectAs<RefusingView>(made);
      cell->uiThread = qel::platform::currentThread();
      cell->uiBegan = &uiBegan;
      cell->workerBegan = &workerBegan;
      cell->drawing = &drawing;
      cell->drawn = &drawn;
      cell->refuseOnUiThread = !onWorker;
      cell->refuseOnWorker = onWorker;
      cells.push_back(cell);
    }
    ASSERT_EQ(root->updateDelayedOperations(), 0);
    for (int i = 0; i < 8; ++i)
      place(cells[size_t(i)], CRectangle{i * 128.0, 0, 128, 128});
    ASSERT_EQ(root->sectorMap->resize(root, 1024, 128), 0);
    bool refused = false;
    try {
      (void)frame();
    } catch (std::bad_alloc const&) {
      refused = true;
      EXPECT_EQ(drawing.load(), 0) << "the frame ended while a worker still drew";
    }
    EXPECT_TRUE(refused) << "the refusal did not reach the frame's caller";
    for (int i = 0; i < renderer->getWorkerCount(); ++i)
      EXPECT_TRUE(renderer->getWorker(i)->isRunning());
    // With memory again, every cell draws.
    for (RefusingView* cell : cells) {
      cell->refuseOnUiThread = cell->refuseOnWorker = false;
      cell->redrawAll();
    }
    drawn = 0;
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(drawn.load(), 8);
    root->release();
  }
}

TEST_F(Renderer, SectorOfInvisibleViewsIsNeitherDrawnNorInvalidated) {
  qel::platform::COwnRunLoop loop;
  qel::platform::COffscreenDesktop desktop;
  SurfaceRelease const releaseSurface{*this};
  ASSERT_NE(window(256, 128), nullptr) << lastError;
  PaintView* shown = view(root, "shown");
  PaintView* hidden = view(root, "hidden", {{"is-hidden", "1"}});
  placeLater(shown, CRectangle{0, 0, 128, 128});
  placeLater(hidden, CRectangle{128, 0, 128, 128});
  finish(256, 128);
  qel::platform::CSurfaceParams params;
  params.frame = CRectangle{0, 0, 256, 128};
  sink.renderer = renderer;
  renderer->surface = desktop.createSurface(params, &sink);
  renderer->surface->show();
  loop.runUntilIdle();
  sink.damages.clear();
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(rendered(), (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(hidden->draws, 0);
  EXPECT_EQ(root->sectorMap->dirtyList.getCount(), 0);
  loop.runUntilIdle();
  ASSERT_EQ(sink.damages.size(), 1u);
  EXPECT_EQ(sink.damages[0].x, 0);
  EXPECT_EQ(sink.damages[0].width, 128);
}

TEST_F(Renderer, StaticSectorRestoresFromItsSnapshotUntilAStaticViewChanges) {
  ASSERT_NE(window(256, 128), nullptr) << lastError;
  root->isDrawing = true;
  PaintView* panel = view(root, "panel");
  PaintView* label = view(panel, "label");
  placeLater(panel, CRectangle{0, 0, 128, 128});
  placeLater(label, CRectangle{10, 10, 40, 20});
  finish(256, 128);
  ASSERT_EQ(frame(), 0);
  CSector& sector = *root->sectorMap->getSector(CPointInt{0, 0});
  EXPECT_EQ(sector.staticViews.getCount(), 3);
  int const rootDraws = root->draws, panelDraws = panel->draws, labelDraws = label->draws;
  EXPECT_EQ(labelDraws, 1);
  std::vector<unsigned char> const drawn(sector.bitmap.getPixels(), sector.bitmap.getPixels() + 128 * sector.bitmap.getStride());
  for (int f = 0; f < 3; ++f) {
    std::fill(sector.bitmap.getPixels(), sector.bitmap.getPixels() + 40 * sector.bitmap.getStride(), 0);
    root->sectorMap->updateSectors(CRectangle{5, 5, 30, 30}, nullptr); // a redraw that is none of its views'
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(sector.clipRect.x, 5);
    EXPECT_EQ(sector.clipRect.width, 31);
    EXPECT_EQ(root->draws + panel->draws + label->draws, rootDraws + panelDraws + labelDraws);
  }
  // The restored area is the snapshot's; outside it the bitmap kept what was cleared above.
  unsigned char const* pixels = sector.bitmap.getPixels();
  int const stride = sector.bitmap.getStride();
  EXPECT_EQ(pixels[20 * stride + 20 * 4], drawn[size_t(20 * stride + 20 * 4)]);
  EXPECT_EQ(pixels[2 * stride + 2 * 4], 0);
  label->redrawAll();
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(label->draws, labelDraws + 1);
  EXPECT_EQ(panel->draws, panelDraws + 1); // drawn whole again: the snapshot went with the change
  EXPECT_EQ(sector.staticViews.getCount(), 3);
}

TEST_F(Renderer, DirtyRectangleBecomesTheSectorClip) {
  ASSERT_NE(window(384, 128), nullptr) << lastError;
  PaintView* v = view(root, "v");
  placeLater(v, CRectangle{0, 0, 384, 128});
  finish(384, 128);
  ASSERT_EQ(frame(), 0);
  struct Case {
    CRectangle dirty;
    CRectangleInt clip;
  } const cases[] = {
      {{130.4, 20.0, 10.0, 5.5}, {2, 20, 11, 6}},
      {{100.0, 0.0, 200.0, 300.0}, {0, 0, 128, 128}}, // cut to the sector
      {{250.9, 127.0, 0.0, 0.0}, {122, 127, 1, 1}},
      // Fractions of the origin and size that add up past a pixel: the last pixel a view drew
      // (up to 215.8 here) is restored too.
      {{142.9, 0.0, 72.9, 10.0}, {14, 0, 74, 11}},
  };
  for (auto const& c : cases) {
    CSector& sector = *root->sectorMap->getSector(CPointInt{1, 0});
    sector.dirtyRect = c.dirty;
    ASSERT_EQ(renderer->renderSector(CPointInt{1, 0}, sector), 0);
    EXPECT_EQ(sector.clipRect.x, c.clip.x);
    EXPECT_EQ(sector.clipRect.y, c.clip.y);
    EXPECT_EQ(sector.clipRect.width, c.clip.width);
    EXPECT_EQ(sector.clipRect.height, c.clip.height);
    EXPECT_EQ(sector.dirtyRect.width, 0.0);
  }
}

// A scene of static panels, dynamic views that move every frame and a morphing view; the
// pixels of every sector after each frame.
class RendererScene : public Renderer {
public:
  // Red, green and blue of the sectors inside the window (the grid may hold a column and a row
  // beyond it); drawing leaves the fourth byte as the bitmap was made.
  std::vector<unsigned char> pixels() const {
    std::vector<unsigned char> out(size_t(15) * 128 * 128 * 3);
    unsigned char* to = out.data();
    for (int s = 0; s < 15; ++s) {
      qel::CLinearBitmap const& b = root->sectorMap->getSector(CPointInt{s % 5, s / 5})->bitmap;
      for (int y = 0; y < 128; ++y) {
        unsigned char const* from = b.getPixels() + y * b.getStride();
        for (int x = 0; x < 128; ++x, from += 4, to += 3) {
          to[0] = from[0];
          to[1] = from[1];
          to[2] = from[2];
        }
      }
    }
    return out;
  }
  std::vector<std::vector<unsigned char>> run(int threads, int frames) {
    std::string const count = std::to_string(threads);
    EXPECT_NE(window(640, 384, {{"num-threads", count.c_str()}, {"test-timers", "render-timer"}}), nullptr) << lastError;
    root->isDrawing = true;
    root->fill = solid(20, 20, 30);
    placeLater(root, CRectangle{0, 0, 640, 384});
    std::vector<PaintView*> panels, movers;
    for (int i = 0; i < 6; ++i) {
      PaintView* p = view(root, ("panel" + std::to_string(i)).c_str());
      p->fill = solid(40 * i, 200 - 20 * i, 90);
      if (i % 3 == 1)
        p->setOpacity(0.5);
      placeLater(p, CRectangle{(i % 3) * 210.0 + 5, (i / 3) * 190.0 + 5, 200, 180});
      panels.push_back(p);
    }
    PaintView* morph = view(root, "morph", {{"has-view-states", "1"}});
    morph->isPaletteColour = true;
    placeLater(morph, CRectangle{300, 100, 150, 150});
    for (int i = 0; i < 4; ++i) {
      PaintView* m = view(root, ("mover" + std::to_string(i)).c_str(), {{"is-dynamic", "1"}});
      m->fill = solid(250, 60 * i, 255 - 60 * i, 0.7);
      placeLater(m, CRectangle{10.0 + 40 * i, 20.0 + 70 * i, 60, 50});
      movers.push_back(m);
    }
    finish(640, 384);
    std::vector<std::vector<unsigned char>> out;
    for (int f = 0; f < frames; ++f) {
      for (size_t i = 0; i < movers.size(); ++i) {
        double const x = std::fmod(10.0 + 40 * double(i) + 7.3 * f * double(i + 1), 560.0);
        double const y = std::fmod(20.0 + 70 * double(i) + 3.1 * f, 320.0);
        place(movers[i], CRectangle{x, y, 60, 50});
      }
      morph->stateData->isMorphRunning = true;
      morph->stateData->morph.ratio = double(f % 10) / 10.0;
      morph->redrawAll();
      EXPECT_EQ(frame(), 0);
      out.push_back(pixels());
    }
    return out;
  }
};

TEST_F(RendererScene, ConcurrentFramesMatchTheSingleThreadPixels) {
  auto const alone = run(0, 100);
  root->release();
  placements.clear();
  auto const shared = run(2, 100);
  ASSERT_EQ(alone.size(), shared.size());
  int mismatched = 0;
  for (size_t f = 0; f < alone.size(); ++f) {
    mismatched += alone[f] != shared[f];
  }
  EXPECT_EQ(mismatched, 0);
  // Frames that restored parts of their sectors from snapshots show what a whole redraw shows.
  for (int s = 0; s < root->sectorMap->sectors.getCount(); ++s) {
    root->sectorMap->sectors[s]->staticViews.clear();
    root->sectorMap->makeDirty(CPointInt{s % root->sectorMap->getColumns(), s / root->sectorMap->getColumns()});
  }
  ASSERT_EQ(frame(), 0);
  EXPECT_TRUE(pixels() == shared.back());
  // The last frame as a picture, sectors side by side.
  qel::CLinearBitmap picture;
  ASSERT_EQ(picture.resize(640, 384), 0);
  for (int s = 0; s < 15; ++s) {
    int const col = s % 5, row = s / 5;
    qel::CSector const& sector = *root->sectorMap->getSector(CPointInt{col, row});
    for (int y = 0; y < 128; ++y)
      std::copy(sector.bitmap.getPixels() + y * sector.bitmap.getStride(),
                sector.bitmap.getPixels() + y * sector.bitmap.getStride() + 128 * 4,
                picture.getPixels() + (row * 128 + y) * picture.getStride() + col * 128 * 4);
  }
  EXPECT_TRUE(qeltest::writePng(picture, std::string(QEL_TEST_BUILD_DIR) + "/window-renderer-scene.png"));
}

// --- painting

TEST_F(Renderer, PaintCopiesTheSectorsOfItsRectangle) {
  qel::platform::COwnRunLoop loop;
  qel::platform::COffscreenDesktop desktop;
  SurfaceRelease const releaseSurface{*this};
  ASSERT_NE(window(384, 256), nullptr) << lastError;
  PaintView* left = view(root, "left");
  PaintView* right = view(root, "right");
  left->fill = solid(255, 0, 0);
  right->fill = solid(0, 0, 255);
  placeLater(left, CRectangle{0, 0, 128, 256});
  placeLater(right, CRectangle{128, 0, 256, 256});
  finish(384, 256);
  qel::platform::CSurfaceParams params;
  params.frame = CRectangle{0, 0, 384, 256};
  sink.renderer = renderer;
  CAttributeMap none;
  ASSERT_EQ(renderer->runEvent(CString("paint"), none), 0); // no surface yet: nothing

  auto owned = desktop.createSurface(params, &sink);
  auto* surface = static_cast<qel::platform::COffscreenSurface*>(owned.get());
  renderer->surface = std::move(owned);
  auto const firstPaintLines = [this] {
    return std::count_if(rig.console.lines.begin(), rig.console.lines.end(),
                         [](std::string const& line) { return line.find("First paint on: ") != std::string::npos; });
  };
  ASSERT_EQ(frame(), 0);
  surface->show(); // the first paint after the first frame
  loop.runUntilIdle();
  EXPECT_EQ(surface->getPixel(5, 5), 0xff0000u);
  EXPECT_EQ(surface->getPixel(380, 250), 0x0000ffu);

  // Only the sectors of the painted rectangle are copied, each whole.
  auto const fillSectors = [this](CColor const& color) {
    for (int s = 0; s < root->sectorMap->sectors.getCount(); ++s)
      root->sectorMap->sectors[s]->bitmap.drawFilledRect(CRectangleInt{0, 0, 128, 128}, color, 255, 1.0);
  };
  fillSectors(solid(0, 255, 0));
  surface->invalidate(CRectangleInt{130, 10, 5, 5});
  loop.runUntilIdle();
  EXPECT_EQ(surface->getPixel(128, 0), 0x00ff00u);
  EXPECT_EQ(surface->getPixel(255, 127), 0x00ff00u);
  EXPECT_EQ(surface->getPixel(127, 127), 0xff0000u);
  EXPECT_EQ(surface->getPixel(256, 0), 0x0000ffu);
  EXPECT_EQ(surface->getPixel(130, 128), 0x0000ffu);
  EXPECT_EQ(firstPaintLines(), 2); // every paint between the first and the second frame

  right->redrawAll();
  ASSERT_EQ(frame(), 0);
  loop.runUntilIdle();
  EXPECT_EQ(surface->getPixel(300, 200), 0x0000ffu);
  EXPECT_EQ(firstPaintLines(), 2);

  // Nothing is copied while the map resizes.
  root->sectorMap->isResizing = true;
  fillSectors(solid(255, 255, 0));
  surface->invalidate(CRectangleInt{0, 0, 384, 256});
  loop.runUntilIdle();
  EXPECT_EQ(surface->getPixel(5, 5), 0xff0000u);
  root->sectorMap->isResizing = false;
}
