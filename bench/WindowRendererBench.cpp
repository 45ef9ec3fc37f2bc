// Frames of a window renderer on a 1000 x 600 window (8 x 5 sectors) of 200 views: a full frame
// (every sector dirty and drawn whole) drawn by the user-interface thread alone and with two
// render workers, and the usual frame of an editor at rest, where one dynamic view moves. The
// editor's budget is 4 ms for a full frame.

#include <memory>

#include <benchmark/benchmark.h>

#include "Core/CErrorCode.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Other/CColor.h"
#include "Platform/Thread.h"
#include "UI/CSectorMap.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace {

qel::CColor g_color;

class FrameView : public qel::CView {
public:
  static qel::CObject* create() { return new FrameView; }
  void draw(qel::CSector const& sector) override { drawFilledRect(sector, mainClipRegionIndex, getDrawColor(sector, 0), 200); }
};

class BenchRenderer : public qel::CWindowRenderer {
public:
  static qel::CObject* create() { return new BenchRenderer; }
  long initChilds() override {
    qel::cptr<qel::CUpdateTimer*> timer;
    if (long err = createChild<qel::CUpdateTimer>(timer, qel::CString("ui:update-timer"), qel::CString("render-timer"),
                                                  false, nullptr))
      return err;
    return qel::CWindowRenderer::initChilds();
  }
};

struct Window {
  Window(Window const&) = delete;
  Window& operator=(Window const&) = delete;
  explicit Window(int threads) {
    g_color.assignLinear(90, 140, 200);
    savedAccess = qel::CViewColors::PaletteAccess;
    auto& access = qel::CViewColors::PaletteAccess;
    access.asDynamicPalette = [](qel::CObject*) { return reinterpret_cast<qel::CDynamicPalette*>(&g_color); };
    access.dynamicFind = [](qel::CDynamicPalette*, qel::CString const&, double) -> qel::CColor const* { return &g_color; };
    access.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* { return &g_color; };
    reg("bench:frame-view", &FrameView::create, &qel::CView::registerHandlers);
    reg("bench:window-renderer", &BenchRenderer::create, &qel::CWindowRenderer::registerHandlers);
    reg("ui:update-timer", &qel::CUpdateTimer::create, &qel::CUpdateTimer::registerHandlers);
    reg("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    shared = qel::CObject::create();
    shared->initRoot(nullptr);
    qel::CObject::SharedObject = shared;
    tree = qel::CObject::create();
    tree->initRoot(new qel::CNotifyServer);
    tree->usesParentBridge = false;
    tree->bridgeThread = qel::platform::currentThread();
    qel::CObject* ui = nullptr;
    qel::isError(tree->addChild(ui, qel::CString("core:object"), qel::CString("ui"), false));
    qel::CObject* palette = nullptr;
    qel::isError(ui->addChild(palette, qel::CString("core:object"), qel::CString("palette"), false));
    qel::cptr<qel::CObject*> windowSet;
    qel::isError(ui->createChild<qel::CObject>(windowSet, qel::CString("ui:window-shared-data"),
                                               qel::CString("window-shared-data"), false, nullptr));
    qel::CAttributeMap rootAttrs;
    rootAttrs[qel::CString("is-root-view")] = 1;
    root = make(tree, "main", &rootAttrs);
    qel::CAttributeMap rendererAttrs;
    rendererAttrs[qel::CString("num-threads")] = threads;
    qel::cptr<BenchRenderer*> made;
    qel::isError(root->createChild<BenchRenderer>(made, qel::CString("bench:window-renderer"),
                                                  qel::CString("window-renderer"), false, &rendererAttrs));
    renderer = made.Ptr;
    qel::isError(root->updateDelayedOperations());
    for (int p = 0; p < 20; ++p) {
      double const px = (p % 5) * 200.0, py = (p / 5) * 150.0;
      qel::CAttributeMap panelAttrs;
      panelAttrs[qel::CString("has-view-states")] = 1;
      FrameView* panel = make(root, "panel", &panelAttrs);
      place(panel, px, py, 200, 150);
      if (p % 4 == 1)
        panel->setOpacity(0.6);
      if (p % 4 == 2) {
        panel->stateData->isMorphRunning = true;
        panel->stateData->morph.ratio = 0.4;
      }
      for (int c = 0; c < 9; ++c)
        place(make(panel, "control", nullptr), px + 10 + (c % 3) * 60, py + 10 + (c / 3) * 45, 50, 35);
    }
    for (int o = 0; o < 18; ++o)
      place(make(root, "overlay", nullptr), o * 52.0, 560, 50, 30);
    qel::CAttributeMap dynamicAttrs;
    dynamicAttrs[qel::CString("is-dynamic")] = 1;
    mover = make(root, "mover", &dynamicAttrs);
    place(mover, 400, 300, 40, 40);
    place(root, 0, 0, 1000, 600);
    qel::isError(root->sectorMap->resize(root, 1000, 600));
    qel::isError(renderer->render());
  }
  ~Window() {
    tree->release();
    qel::CObject::SharedObject = nullptr;
    shared->release();
    qel::CViewColors::PaletteAccess = savedAccess;
  }
  static void reg(char const* tag, qel::CObject::TCreate create, qel::CObject::TRegisterHandlers registration) {
    if (qel::CObject::Creators.findNode(qel::CString(tag)))
      return;
    auto* handlers = new qel::CObjectHandlers;
    registration(*handlers);
    qel::isError(qel::CObject::registerCreator(qel::CString(tag), create, handlers));
  }
  FrameView* make(qel::CObject* parent, char const* name, qel::CAttributeMap const* attrs) {
    qel::cptr<FrameView*> made;
    qel::isError(parent->createChild<FrameView>(made, qel::CString("bench:frame-view"), qel::CString(name), false, attrs));
    return made.Ptr;
  }
  static void place(FrameView* view, double x, double y, double w, double h) {
    qel::CRectangle const r{x, y, w, h};
    view->getViewArea()->TotalRect = r;
    view->getViewArea()->ClipRect = r;
    qel::isError(view->handleViewAreaUpdate(r, r));
    view->redrawAll();
  }
  // Every sector dirty and without snapshot, as after a resize.
  void dirtyAll() {
    qel::CSectorMap& map = *root->sectorMap;
    for (int y = 0; y < map.getRows(); ++y)
      for (int x = 0; x < map.getColumns(); ++x) {
        qel::CSector* sector = map.getSector(qel::CPointInt{x, y});
        sector->staticViews.clear();
        sector->dirtyRect = qel::CRectangle{x * 128.0, y * 128.0, 128, 128};
        map.makeDirty(qel::CPointInt{x, y});
      }
  }

  qel::CViewColors::CPaletteAccess savedAccess;
  qel::CObject* shared = nullptr;
  qel::CObject* tree = nullptr;
  FrameView* root = nullptr;
  FrameView* mover = nullptr;
  BenchRenderer* renderer = nullptr;
};

void BM_WindowRendererFullFrame(benchmark::State& state) {
  Window window(int(state.range(0)));
  for (auto _ : state) {
    window.dirtyAll();
    if (qel::isError(window.renderer->render()))
      state.SkipWithError("frame failed");
  }
}
BENCHMARK(BM_WindowRendererFullFrame)->Arg(0)->Arg(2)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowRendererOneDynamicView(benchmark::State& state) {
  Window window(2);
  int step = 0;
  for (auto _ : state) {
    window.place(window.mover, 400 + (step++ % 50), 300, 40, 40);
    if (qel::isError(window.renderer->render()))
      state.SkipWithError("frame failed");
  }
}
BENCHMARK(BM_WindowRendererOneDynamicView)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
