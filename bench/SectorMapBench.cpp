// The sector map of a window of 200 views (1000 x 600 pixels, 8 x 5 sectors): moving one view
// between two places (the sectors it dirties are counted) and the hit test at points spread over
// the window.

#include <vector>

#include <benchmark/benchmark.h>

#include "Core/CErrorCode.h"
#include "Core/CObject.h"
#include "UI/CSectorMap.h"
#include "UI/CViewBaseCtlEvents.h"

namespace {

// Times two calls on a root view's sector map, moveView and getViewAt, over a tree of views that
// draw nothing. Window creates the shared object first, then the tree; it makes the views through
// the class registry, gives them clip rectangles and sizes the map last. Both benchmarks build
// their Window before the timed loop, so none of this setup is measured. BenchView answers
// visibility updates with 0 and does no work for them.
class BenchView : public qel::CViewBase {
public:
  static qel::CObject* create() { return new BenchView; }
  long handleVisibilityUpdate() override { return 0; }
};

struct Window {
  // A copy would hold the same tree and shared pointers, and the two destructors would release
  // both objects twice.
  Window(Window const&) = delete;
  Window& operator=(Window const&) = delete;
  Window() {
    if (!qel::CObject::Creators.findNode(qel::CString("bench:view"))) {
      // Static, since the registry is handed its address and the registration outlasts this
      // Window; the findNode test keeps the second Window from registering the name again.
      static qel::CObjectHandlers handlers;
      qel::CViewBaseCtlEvents::registerHandlers(handlers);
      qel::isError(qel::CObject::registerCreator(qel::CString("bench:view"), &BenchView::create, &handlers));
    }
    shared = qel::CObject::create();
    shared->initRoot(nullptr);
    qel::CObject::SharedObject = shared;
    tree = qel::CObject::create();
    tree->initRoot(nullptr);
    qel::CAttributeMap rootAttrs;
    rootAttrs[qel::CString("is-root-view")] = 1;
    root = make(tree, "main", &rootAttrs);
    // 20 panels of 9 controls each, and 10 overlays: 200 views in rows of panels.
    for (int p = 0; p < 20; ++p) {
      // Five panels to a row: p = 7 gives px = 400 and py = 150, and its control c = 5 lands at x
      // = 400 + 10 + 120 = 530, y = 150 + 10 + 45 = 205.
      double const px = (p % 5) * 200.0, py = (p / 5) * 150.0;
      BenchView* panel = make(root, "panel", nullptr);
      place(panel, px, py, 200, 150);
      for (int c = 0; c < 9; ++c)
        place(make(panel, "control", nullptr), px + 10 + (c % 3) * 60, py + 10 + (c / 3) * 45, 50, 35);
    }
    for (int o = 0; o < 10; ++o)
      place(make(root, "overlay", nullptr), o * 100.0, 560, 90, 30);
    qel::isError(root->sectorMap->resize(root, 1000, 600));
  }
  ~Window() {
    tree->release();
    qel::CObject::SharedObject = nullptr;
    shared->release();
  }
  BenchView* make(qel::CObject* parent, char const* name, qel::CAttributeMap const* attrs) {
    qel::cptr<BenchView*> made;
    qel::isError(parent->createChild<BenchView>(made, qel::CString("bench:view"), qel::CString(name), false, attrs));
    views.push_back(made.Ptr);
    return made.Ptr;
  }
  static void place(BenchView* view, double x, double y, double w, double h) {
    view->getViewArea()->ClipRect = qel::CRectangle{x, y, w, h};
  }

  qel::CObject* shared = nullptr;
  qel::CObject* tree = nullptr;
  BenchView* root = nullptr;
  std::vector<BenchView*> views;
};

void BM_SectorMapMoveView(benchmark::State& state) {
  Window window;
  qel::CSectorMap& map = *window.root->sectorMap;
  BenchView* moving = window.views[12];
  qel::CRectangle const a{70, 55, 50, 35};
  qel::CRectangle const b{610, 320, 50, 35};
  bool toB = true;
  long dirtied = 0;
  for (auto _ : state) {
    // Emptied before the move, so that the count taken after it belongs to this move alone.
    map.dirtyList.clear();
    map.moveView(moving, toB ? a : b, toB ? b : a);
    dirtied += map.dirtyList.getCount();
    toB = !toB;
  }
  state.counters["dirty-sectors-per-move"] = benchmark::Counter(double(dirtied) / double(state.iterations()));
}
BENCHMARK(BM_SectorMapMoveView);

void BM_SectorMapHitTest(benchmark::State& state) {
  Window window;
  qel::CSectorMap const& map = *window.root->sectorMap;
  int found = 0;
  int i = 0;
  for (auto _ : state) {
    // 37 shares no factor with 1000, nor 53 with 600, so x runs through 1000 pixel columns and y
    // through 600 rows, and the pair repeats after 3000 steps. The half puts the point in the
    // middle of a pixel.
    double const x = (i * 37) % 1000 + 0.5;
    double const y = (i * 53) % 600 + 0.5;
    found += map.getViewAt(x, y, (i & 7) == 0) != nullptr ? 1 : 0;
    ++i;
  }
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_SectorMapHitTest);

} // namespace
