// One full frame of a window of 200 views drawn into its sectors (1000 x 600 pixels, 8 x 5
// sectors): every view of every sector prepared once, then drawn sector by sector in falling
// z-index order below the top. The views fill their main region in the colour of their state,
// some through their opacity and some during a morph. The editor's budget is 4 ms a frame.

#include <benchmark/benchmark.h>

#include "BenchScene.h"
#include "UI/CSectorMap.h"

namespace {

using benchscene::FrameView;

struct Editor {
  Editor() {
    qel::CAttributeMap rootAttrs;
    rootAttrs[qel::CString("is-root-view")] = 1;
    root = benchscene::makeFrameView(scene.tree, "main", &rootAttrs);
    views = 1 + benchscene::addPanels(root, &place);
    for (int o = 0; o < 19; ++o, ++views)
      place(benchscene::makeFrameView(root, "overlay", nullptr), o * 52.0, 560, 50, 30);
    place(root, 0, 0, 1000, 600);
    qel::isError(root->sectorMap->resize(root, 1000, 600));
  }
  static void place(FrameView* view, double x, double y, double w, double h) {
    qel::CRectangle const r{x, y, w, h};
    benchscene::placeView(view, r, r);
  }

  // One frame: prepare every view of every sector, then draw each sector's views bottom up.
  void frame(int number) {
    qel::CSectorMap& map = *root->sectorMap;
    for (int i = 0; i < map.sectors.getCount(); ++i) {
      qel::CSector& sector = *map.sectors[i];
      sector.preparedViews.clear();
      for (auto it = sector.views.begin(); it != sector.views.end(); ++it)
        for (int v = 0; v < it.value().getCount(); ++v) {
          auto* view = static_cast<FrameView*>(it.value()[v]);
          if (view->getIsPrepareDraw(number))
            sector.preparedViews.add(view);
        }
    }
    for (int i = 0; i < map.sectors.getCount(); ++i) {
      qel::CSector& sector = *map.sectors[i];
      sector.targetBitmap = &sector.bitmap;
      sector.clipRect = qel::CRectangleInt{0, 0, qel::CSector::kSize, qel::CSector::kSize};
      for (int v = 0; v < sector.preparedViews.getCount(); ++v)
        static_cast<FrameView*>(sector.preparedViews[v])->drawAll(sector);
    }
  }

  benchscene::Scene scene{90, 140, 200};
  FrameView* root = nullptr;
  int views = 0;
};

void BM_ViewFullFrame200Views(benchmark::State& state) {
  Editor editor;
  int number = 0;
  for (auto _ : state)
    editor.frame(++number);
  state.counters["views"] = editor.views;
}
BENCHMARK(BM_ViewFullFrame200Views)->Unit(benchmark::kMillisecond);

} // namespace
