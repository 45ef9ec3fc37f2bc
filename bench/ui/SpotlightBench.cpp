// The panels' global light: a spotlight over a 512 x 384 panel drawn into the 12 sectors of 128 x
// 128 pixels that it covers, on this thread (one square root and one division a pixel), with the
// sectors made once. The editor's budget is 4 ms a frame for every view it shows, and most panels
// carry one light. Argument 0 is a light of radius 0, which draws nothing: the cost around it.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "UI/Controls/CSpotlightBase.h"
#include "UI/Controls/ControlTestSupport.h"

namespace {

void BM_SpotlightFrame(benchmark::State& state) {
  auto kit = std::make_unique<qeltest::ControlRig>();
  kit->rig.add("ui:spotlight-base", &qel::CSpotlightBase::create, &qel::CView::registerHandlers);
  kit->palette.colors["SpotlightColor"] = qeltest::solidColor(255, 240, 200);
  if (!kit->window(512, 384)) {
    state.SkipWithError("no window");
    return;
  }
  auto* light = kit->control<qel::CSpotlightBase>(kit->root, "ui:spotlight-base", "light",
                                                  {{"color", "SpotlightColor"}, {"brightness", "1.0"},
                                                   {"radius", state.range(0) ? "300" : "0"}, {"center-x", "30%"},
                                                   {"center-y", "20%"}, {"offset-x", "-75%"}, {"offset-y", "-75%"},
                                                   {"use-window-size-center", "true"}});
  if (!light) {
    state.SkipWithError("no spotlight");
    return;
  }
  qeltest::ControlRig::place(light, qel::CRectangle{0, 0, 512, 384});
  std::vector<qel::CSector> sectors(12);
  for (int i = 0; i < 12; ++i) {
    qel::CSector& s = sectors[size_t(i)];
    s.bitmap.resize(128, 128);
    s.index = qel::CPointInt{i % 4, i / 4};
    s.sectorRect = qel::CRectangleInt{s.index.x * 128, s.index.y * 128, 128, 128};
    s.clipRect = qel::CRectangleInt{0, 0, 128, 128};
    s.targetBitmap = &s.bitmap;
  }
  light->getIsPrepareDraw(1);
  for (auto _ : state) {
    for (qel::CSector& s : sectors)
      light->drawAll(s);
    benchmark::DoNotOptimize(sectors[0].bitmap.getPixels());
  }
  state.SetItemsProcessed(state.iterations() * 512 * 384);
}
BENCHMARK(BM_SpotlightFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
