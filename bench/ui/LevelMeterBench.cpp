// One frame of an 8-channel level meter, 100 x 300 pixels beside its scale ruler, on the test rig's
// real listener, exchange and group selector: the meter prepared once (its draw queue of lamp
// strips, peaks and clip regions), then drawn into every 128 x 128 sector of a 256 x 384 window
// on this thread. Every channel is fed a level and a peak before the first frame. The editor's
// budget is 4 ms a frame for every view it shows.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Core/CApplication.h"
#include "UI/CLinearBitmap.h"
#include "UI/CMinMax.h"
#include "UI/CSectorMap.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CRuler.h"
#include "UI/MeterRig.h"
#include "UI/SectorRenderSupport.h"

namespace {

using meterrig::MeterRig;
using qel::CObject;
using qel::CRectangle;
using qel::CString;

void place(qel::CView* v, CRectangle const& box) {
  v->getViewArea()->TotalRect = box;
  v->getViewArea()->ClipRect = box;
}

// The rig with the meter and its ruler built as the view tests build them; `error` is empty when
// the scene stands.
struct Scene {
  Scene(Scene const&) = delete;
  Scene& operator=(Scene const&) = delete;
  Scene() {
    savedScale = qel::LocalSettings.uiScale;
    qel::LocalSettings.uiScale = 1.0;
    r = std::make_unique<MeterRig>();
    reg("ui:level-meter", &qel::CLevelMeter::create, &qel::CLevelMeter::registerHandlers);
    reg("ui:ruler", &qel::CRuler::create, &qel::CRuler::registerHandlers);
    reg("ui:min-max", &qel::CMinMax::create, &qel::CMinMax::registerHandlers);
    meterrig::useMeterColors();
    if (!r->l->rig.build<qel::CMinMax>(r->ui, "ui:min-max", "range", {{"min", "-48"}, {"max", "6"}})) {
      error = "no range";
      return;
    }
    place(r->root, CRectangle{0, 0, 256, 384});
    scale = r->l->rig.build<qel::CRuler>(r->root, "ui:ruler", "scale",
                                         {{"placement", "left"}, {"min-max", "ui.range"}, {"ruled-view", "^.meter"},
                                          {"hairline-lengths", "4 5 6 8"}, {"is-show-labels", "0"}});
    if (!scale) {
      error = "no ruler";
      return;
    }
    uirig::Attrs const attrs = {{"is-vertical", "1"},   {"lamp-size", "4"},
                                {"zone-yellow", "-12"}, {"zone-red", "0"},
                                {"is-peak-shown", "1"}, {"is-update-ruler-scale", "1"},
                                {"ruler-scale", "^.scale"}, {"min-max", "ui.range"}};
    error = r->buildWithListeners(r->root, "ui:level-meter", "meter", MeterRig::meterAttrs(attrs),
                                  {MeterRig::listenerAttrs()}, view);
    if (!error.empty())
      return;
    scale->calc.minValue = -48.0;
    scale->calc.maxValue = 6.0;
    CRectangle const box{10, 20, 100, 300};
    place(view, box);
    error = qeltest::firstLine(view->handleViewAreaUpdate(box, box));
    for (int c = 0; c < 8 && error.empty(); ++c) {
      qel::CAudioVizDataMeter rec;
      rec.channel = c;
      rec.group = 0;
      rec.band = 0;
      rec.time = 1.0;
      rec.level1 = std::pow(10.0, (-40.0 + 5.0 * c) / 20.0);
      rec.level2 = std::pow(10.0, (-30.0 + 4.0 * c) / 20.0);
      view->listeners[0].Ptr->onData(CString("meter"), &rec);
    }
  }
  ~Scene() {
    view = nullptr;
    scale = nullptr;
    r.reset();
    for (auto const& t : tags)
      CObject::Creators.erase(CString(t.c_str()));
    qel::LocalSettings.uiScale = savedScale;
  }

  void reg(char const* tag, CObject::TCreate create, CObject::TRegisterHandlers registration) {
    tables.emplace_back(new qel::CObjectHandlers);
    registration(*tables.back());
    if (CObject::registerCreator(CString(tag), create, tables.back().get()) == 0)
      tags.push_back(tag);
  }

  std::unique_ptr<MeterRig> r;
  qel::CRuler* scale = nullptr;
  qel::CLevelMeter* view = nullptr;
  std::vector<std::unique_ptr<qel::CObjectHandlers>> tables;
  std::vector<std::string> tags;
  std::string error;
  double savedScale = 1.0;
};

void BM_LevelMeterFrame8Channels(benchmark::State& state) {
  Scene scene;
  if (!scene.error.empty() || scene.view->getLampRowCount() != 8) {
    state.SkipWithError(scene.error.empty() ? "the meter has no 8 rows" : scene.error.c_str());
    return;
  }
  int const columns = 2, rows = 3;
  std::vector<qel::CSector> sectors(size_t(columns * rows));
  for (int i = 0; i < columns * rows; ++i)
    qeltest::setUpSector(sectors[size_t(i)], i % columns, i / columns);
  int frame = 0;
  for (auto _ : state) {
    bool const drawn = scene.view->getIsPrepareDraw(++frame);
    if (drawn)
      for (auto& s : sectors)
        scene.view->drawAll(s);
    benchmark::DoNotOptimize(drawn);
    benchmark::ClobberMemory();
  }
  if (!scene.view->getIsPrepareDraw(++frame))
    state.SkipWithError("the meter drew nothing");
}
BENCHMARK(BM_LevelMeterFrame8Channels);

} // namespace
