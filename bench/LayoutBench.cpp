// The layout engine: the first layout of a window of 500 areas (building the areas and the first
// pass), and the pass after one border of that window changes.

#include <vector>

#include <benchmark/benchmark.h>

#include "Core/CErrorCode.h"
#include "UI/CViewArea.h"

namespace {

using qel::CViewArea;

// A window like an editor's: a header strip, a side bar of 16 buttons, and a body of 15 panels,
// each a title strip over rows of 30 inline controls; 500 areas with the root.
struct Window {
  Window(Window const&) = delete;
  Window& operator=(Window const&) = delete;
  Window() {
    root = add(nullptr, CViewArea::PlacementFull, 0, 0);
    root->setSizeXManual(1200);
    root->setSizeYManual(800);
    CViewArea* header = add(root, CViewArea::PlacementTop, 1200, 40);
    CViewArea* side = add(root, CViewArea::PlacementLeft, 160, 0);
    side->setSizeYPercent(1.0);
    for (int i = 0; i < 16; ++i)
      add(side, CViewArea::PlacementTop, 150, 24)->setOuterBorderTop(4);
    CViewArea* body = add(root, CViewArea::PlacementFull, 0, 0);
    body->setSizeXPercent(1.0);
    body->setSizeYPercent(1.0);
    for (int p = 0; p < 15; ++p) {
      CViewArea* panel = add(body, CViewArea::PlacementInline, 0, 0);
      panel->setSizeXCompact();
      panel->setSizeYCompact();
      panel->setInnerBorderLeft(6);
      panel->setInnerBorderTop(6);
      panels.push_back(panel);
      add(panel, CViewArea::PlacementTop, 200, 18);
      for (int c = 0; c < 30; ++c) {
        CViewArea* control = add(panel, CViewArea::PlacementInline, 28, 28);
        control->setNewInlineRow(c % 6 == 0);
        control->setOuterBorderRight(2);
      }
    }
    (void)header;
  }
  ~Window() {
    for (auto it = areas.rbegin(); it != areas.rend(); ++it)
      delete *it;
  }
  CViewArea* add(CViewArea* parent, CViewArea::EPlacement placement, double w, double h) {
    areas.push_back(new CViewArea(nullptr, parent, false));
    CViewArea* area = areas.back();
    if (parent != nullptr) {
      area->setPlacement(placement);
      area->setSizeXManual(w);
      area->setSizeYManual(h);
    }
    return area;
  }
  void pass() {
    long err = root->updateDelayedOperations();
    if (err)
      qel::isError(err);
  }

  std::vector<CViewArea*> areas;
  std::vector<CViewArea*> panels;
  CViewArea* root = nullptr;
};

void BM_LayoutFirstPass500(benchmark::State& state) {
  for (auto _ : state) {
    auto* window = new Window();
    window->pass();
    benchmark::DoNotOptimize(window->root->getValue(CViewArea::VarCompactH));
    // Destruction is not part of the layout.
    state.PauseTiming();
    delete window;
    state.ResumeTiming();
  }
  state.counters["areas"] = 500;
}

void BM_LayoutPassAfterBorderChange(benchmark::State& state) {
  Window window;
  window.pass();
  int flip = 0;
  for (auto _ : state) {
    window.panels[7]->setInnerBorderLeft(flip++ & 1 ? 6 : 9);
    window.pass();
  }
}

} // namespace

BENCHMARK(BM_LayoutFirstPass500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutPassAfterBorderChange)->Unit(benchmark::kMicrosecond);
