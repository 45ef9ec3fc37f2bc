// Frames of a window renderer on a 1000 x 600 window (8 x 5 sectors) of 200 views: a full frame
// (every sector dirty and drawn whole) drawn by the user-interface thread alone and with two
// render workers, and the usual frame of an editor at rest, where one dynamic view moves. The
// editor's budget is 4 ms for a full frame.

#include <benchmark/benchmark.h>

#include "BenchScene.h"
#include "UI/CSectorMap.h"
#include "UI/CUpdateTimer.h"
#include "UI/CWindowRenderer.h"

namespace {

using benchscene::FrameView;

// Drives a real window renderer over a scene of panels, overlays and one dynamic view.
// BenchRenderer creates its own timer child before the base class sets up the rest. Window
// registers the classes, creates the renderer under the root, adds and places the views, sizes the
// sector map and renders once, so the first frame falls outside the timing. The benchmarks then
// either mark the whole map dirty or move the dynamic view, and call render again.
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
  explicit Window(int threads) {
    benchscene::registerClass("bench:window-renderer", &BenchRenderer::create, &qel::CWindowRenderer::registerHandlers);
    // Has to come before the renderer is created, because BenchRenderer::initChilds creates a
    // child of this class.
    benchscene::registerClass("ui:update-timer", &qel::CUpdateTimer::create, &qel::CUpdateTimer::registerHandlers);
    qel::CAttributeMap rootAttrs;
    rootAttrs[qel::CString("is-root-view")] = 1;
    root = benchscene::makeFrameView(scene.tree, "main", &rootAttrs);
    qel::CAttributeMap rendererAttrs;
    // With 0 the user-interface thread draws alone; other values ask for that many workers.
    rendererAttrs[qel::CString("num-threads")] = threads;
    qel::cptr<BenchRenderer*> made;
    qel::isError(root->createChild<BenchRenderer>(made, qel::CString("bench:window-renderer"),
                                                  qel::CString("window-renderer"), false, &rendererAttrs));
    renderer = made.Ptr;
    qel::isError(root->updateDelayedOperations());
    benchscene::addPanels(root, &place);
    for (int o = 0; o < 18; ++o)
      place(benchscene::makeFrameView(root, "overlay", nullptr), o * 52.0, 560, 50, 30);
    qel::CAttributeMap dynamicAttrs;
    dynamicAttrs[qel::CString("is-dynamic")] = 1;
    mover = benchscene::makeFrameView(root, "mover", &dynamicAttrs);
    place(mover, 400, 300, 40, 40);
    place(root, 0, 0, 1000, 600);
    qel::isError(root->sectorMap->resize(root, 1000, 600));
    qel::isError(renderer->render());
  }
  static void place(FrameView* view, double x, double y, double w, double h) {
    qel::CRectangle const r{x, y, w, h};
    benchscene::placeView(view, r, r);
    // Placing only sets rectangles, so the redraw is asked for here; this is also what gives the
    // renderer work after each step of the mover.
    view->redrawAll();
  }
  // Every sector dirty and without snapshot, as after a resize.
  void dirtyAll() {
    qel::CSectorMap& map = *root->sectorMap;
    for (int y = 0; y < map.getRows(); ++y)
      for (int x = 0; x < map.getColumns(); ++x) {
        qel::CSector* sector = map.getSector(qel::CPointInt{x, y});
        sector->staticViews.clear();
        // The rectangle is in window coordinates: the sector at column 3, row 2 gets 384, 256 with
        // sides of 128. Sectors at the right and bottom edges reach past the 1000 x 600 window.
        sector->dirtyRect = qel::CRectangle{x * 128.0, y * 128.0, 128, 128};
        map.makeDirty(qel::CPointInt{x, y});
      }
  }

  benchscene::Scene scene{90, 140, 200, true};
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
// Real time is used because the default CPU time counts the calling thread only and would leave
// out what the workers do.
BENCHMARK(BM_WindowRendererFullFrame)->Arg(0)->Arg(2)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowRendererOneDynamicView(benchmark::State& state) {
  Window window(2);
  int step = 0;
  for (auto _ : state) {
    // The left edge runs from 400 to 449 and jumps back. The view's right edge reaches 489 at
    // most, so it stays inside the sector at column 3, row 2 (x 384 to 512, y 256 to 384).
    window.place(window.mover, 400 + (step++ % 50), 300, 40, 40);
    if (qel::isError(window.renderer->render()))
      state.SkipWithError("frame failed");
  }
}
BENCHMARK(BM_WindowRendererOneDynamicView)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
