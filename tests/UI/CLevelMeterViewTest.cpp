// The level-meter view over a real listener, exchange and group selector: lamp layout read back
// from the scale ruler's calculator, the draw queue without pixels, pixels of a fed meter against
// a plain reference form (saved as build/.../level-meter.png), worker-drawn sectors against one
// thread, density accumulation, strip rebuilds and the mouse forwarding to a recording view.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Core/CApplication.h"
#include "UI/CLinearBitmap.h"
#include "UI/CMinMax.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CRuler.h"
#include "UI/MeterRig.h"
#include "UI/PngFile.h"
#include "UI/RasterTestSupport.h"
#include "UI/SectorRenderSupport.h"

using meterrig::MeterRig;
using qel::CLevelMeter;
using qel::CObject;
using qel::CRectangle;
using qel::CString;
using qeltest::firstLine;
using uirig::Attrs;

namespace {

// A view that records the mouse events it is given, standing in for the knob.
std::vector<std::string>& received() {
  // Shared by all recording views and alive for the whole run, because the views are made by the
  // rig and the test holds no typed pointer to them. A test must clear it before it reads it.
  static std::vector<std::string> list;
  return list;
}
// Keeps the order of the calls and the flags that the meter adds to the parameters. A flag that is
// missing is read as false and noted as "0".
class RecordingView : public qel::CView {
public:
  static CObject* create() { return new RecordingView; }
  long onMouseEnter() override { return note("enter"); }
  long onMouseMove(qel::CAttributeMap& p) override {
    return note("move " + std::to_string(p[CString("is-from-level-meter-and-inverse")].getBool(false)));
  }
  long onMousePress(qel::CAttributeMap& p) override {
    return note("press " + std::to_string(p[CString("is-from-level-meter")].getBool(false)));
  }
  long onMouseRelease(qel::CAttributeMap&) override { return note("release"); }

private:
  static long note(std::string const& what) {
    received().push_back(what);
    return 0;
  }
};

// Takes decibels and stores linear amplitudes, the inverse of the listener's conversion: -20 dB
// becomes 0.1, and 0 dB becomes exactly 1.0, which lets a test hit a zone limit exactly.
qel::CAudioVizDataMeter record(int channel, double valueDB, double peakDB, double time) {
  qel::CAudioVizDataMeter r;
  r.channel = channel;
  r.group = 0;
  r.band = 0;
  r.time = time;
  r.level1 = std::pow(10.0, valueDB / 20.0);
  r.level2 = std::pow(10.0, peakDB / 20.0);
  return r;
}

// Tests share one geometry: a range of -48 to 6 dB, 54 dB in total, on a meter usually 16 x 100
// pixels with lamps of 4 pixels. Lamp 0 is at the bottom, and lamp k covers rows 96 - 4k to 99 -
// 4k.
class LevelMeterView : public ::testing::Test {
protected:
  void SetUp() override {
    // The scale is a global setting that affects pixel sizes, so it is fixed at 1.0 before
    // anything is built and put back in TearDown.
    savedScale = qel::LocalSettings.uiScale;
    qel::LocalSettings.uiScale = 1.0;
    r = std::make_unique<MeterRig>();
    // The tags must be registered before the first build call that uses them, since the rig
    // creates its objects by tag.
    reg("ui:level-meter", &CLevelMeter::create, &CLevelMeter::registerHandlers);
    reg("ui:ruler", &qel::CRuler::create, &qel::CRuler::registerHandlers);
    reg("ui:min-max", &qel::CMinMax::create, &qel::CMinMax::registerHandlers);
    reg("test:recording-view", &RecordingView::create, &qel::CView::registerHandlers);
    meterrig::useMeterColors();
    range = r->l->rig.build<qel::CMinMax>(r->ui, "ui:min-max", "range", {{"min", "-48"}, {"max", "6"}});
    ASSERT_NE(range, nullptr);
    place(r->root, CRectangle{0, 0, 256, 256});
  }
  void TearDown() override {
    view = nullptr;
    scale = nullptr;
    range = nullptr;
    // The rig goes first, while the creators and handler tables its objects were made with still
    // exist. Left to the destructor, the tables would go before the rig, as they are declared
    // after it.
    r.reset();
    for (auto const& t : tags)
      CObject::Creators.erase(CString(t.c_str()));
    tags.clear();
    qel::LocalSettings.uiScale = savedScale;
  }

  static void place(qel::CView* v, CRectangle const& box) {
    v->getViewArea()->TotalRect = box;
    v->getViewArea()->ClipRect = box;
  }
  // The meter with its scale ruler "scale" beside it, laid out at box; the layout's error or "".
  std::string meter(Attrs changes, CRectangle const& box, Attrs listenerChanges = {}) {
    Attrs attrs = {{"is-vertical", "1"},   {"lamp-size", "4"},     {"zone-yellow", "-12"},        {"zone-red", "0"},
                   {"is-peak-shown", "1"}, {"is-update-ruler-scale", "1"}, {"ruler-scale", "^.scale"},
                   {"min-max", "ui.range"}};
    // A change replaces the default of the same name or is appended if there is none, so an
    // attribute is never passed twice with two values.
    for (auto const& c : changes) {
      bool replaced = false;
      for (auto& a : attrs)
        if (a.first == c.first) {
          a.second = c.second;
          replaced = true;
        }
      if (!replaced)
        attrs.push_back(c);
    }
    // The ruler is built once per rig, before the meter whose "ruler-scale" names it. Its own
    // reference to the meter points forward, to a view that doesn't exist yet.
    if (!scale) {
      scale = r->l->rig.build<qel::CRuler>(r->root, "ui:ruler", "scale",
                                           {{"placement", "left"}, {"min-max", "ui.range"}, {"ruled-view", "^.meter"},
                                            {"hairline-lengths", "4 5 6 8"}, {"is-show-labels", "0"}});
      if (!scale)
        return "no ruler";
    }
    std::string const err = r->buildWithListeners(r->root, "ui:level-meter", "meter", MeterRig::meterAttrs(attrs),
                                                  {MeterRig::listenerAttrs(listenerChanges)}, view);
    if (!err.empty())
      return err;
    // The ruler's calculator gets the range directly, so that the tests of its end coordinates
    // depend on nothing but the meter's layout.
    scale->calc.minValue = -48.0;
    scale->calc.maxValue = 6.0;
    return relayout(box);
  }
  std::string relayout(CRectangle const& box) {
    place(view, box);
    return firstLine(view->handleViewAreaUpdate(box, box));
  }
  void feed(int channel, double valueDB, double peakDB, double time = 1.0) {
    qel::CAudioVizDataMeter rec = record(channel, valueDB, peakDB, time);
    // Goes straight to the first listener, past the exchange, so the record's time isn't held
    // against the audio clock.
    view->listeners[0].Ptr->onData(CString("meter"), &rec);
  }

  // Prepares the meter for the next frame and draws every 128 x 128 sector of a width x height
  // window with `workers` threads (0: this thread) over black.
  std::unique_ptr<qel::CLinearBitmap> render(int width, int height, int workers = 0) {
    // The frame number goes up with each call, so the view prepares its draw queue again and
    // doesn't take the picture for one already done.
    return qeltest::renderSectors({view}, ++frame, width, height, workers);
  }

  // The level in dB at lamp position k (k whole: the lamp's centre) of the 100-pixel meter.
  static double levelAtLamp(double k) { return -48.0 + 54.0 * (4.0 * k + 2.0) / 99.0; }

  std::unique_ptr<MeterRig> r;
  // These three point into the rig's object tree and don't own what they point to. TearDown sets
  // them to null because the "scale" test in meter() must build a new ruler for a new rig.
  qel::CMinMax* range = nullptr;
  qel::CRuler* scale = nullptr;
  CLevelMeter* view = nullptr;
  double savedScale = 1.0;
  int frame = 0;

private:
  void reg(char const* tag, CObject::TCreate create, CObject::TRegisterHandlers registration) {
    // The table is kept in the fixture because the creator holds a bare pointer to it. The tag is
    // remembered only if registration succeeded, so TearDown doesn't erase a creator that was
    // there before.
    tables.emplace_back(new qel::CObjectHandlers);
    registration(*tables.back());
    if (CObject::registerCreator(CString(tag), create, tables.back().get()) == 0)
      tags.push_back(tag);
  }
  std::vector<std::unique_ptr<qel::CObjectHandlers>> tables;
  std::vector<std::string> tags;
};

} // namespace

TEST_F(LevelMeterView, LampLayoutSetsTheScaleRulersEnds) {
  struct Case {
    Attrs attrs;
    CRectangle box;
    int lamps, partial;
    // 100 pixels hold 25 lamps of 4. One pixel more adds a partial lamp of 1 pixel, and the scale
    // then starts at 1. A horizontal meter has its ends exchanged. Flat lamps with a zero base
    // give 99, an odd number that has a middle lamp.
    double start, end;
  } const cases[] = {
      {{}, {0, 0, 16, 100}, 25, 0, 0, 99},
      {{}, {0, 0, 16, 101}, 26, 1, 1, 100},
      {{{"is-zerobase", "1"}}, {0, 0, 16, 100}, 25, 0, 0, 99},
      {{{"is-vertical", "0"}}, {0, 0, 101, 16}, 26, 1, 99, 0},
      {{{"is-zerobase", "1"}, {"is-flat", "1"}}, {0, 0, 16, 100}, 99, 0, 1, 99},
  };
  bool fresh = true;
  for (Case const& c : cases) {
    // The first case uses the SetUp that the framework has already run. Later ones tear down and
    // set up by hand, so that neither the ruler nor the meter carries over.
    if (!fresh) {
      TearDown();
      SetUp();
    }
    fresh = false;
    ASSERT_EQ(meter(c.attrs, c.box), "");
    EXPECT_EQ(view->lampCount, c.lamps) << c.box.width << "x" << c.box.height;
    EXPECT_EQ(view->partialLamp, c.partial) << c.box.height;
    EXPECT_EQ(scale->calc.startCoord, c.start) << c.box.height;
    EXPECT_EQ(scale->calc.endCoord, c.end) << c.box.height;
  }
}

TEST_F(LevelMeterView, ZeroBaseCentreLampAndRowWidths) {
  ASSERT_EQ(meter({{"is-zerobase", "1"}}, {0, 0, 16, 100}), "");
  // With 25 lamps the middle one is number 12, and its top row is 96 - 4 * 12 = 48.
  EXPECT_EQ(view->getLampCoords(0, 12, false).y, 48);
  EXPECT_EQ(view->lampImageHeight, 4);

  // Two rows over 21 pixels: 11 + 10.
  feed(1, -6.0, -6.0);
  ASSERT_EQ(view->getLampRowCount(), 2);
  ASSERT_EQ(relayout({0, 0, 21, 100}), "");
  // The base width is 21 / 2 = 10, and the pixel left over goes to row 0 through rowWidths. Row 1
  // therefore starts at 11 and not at 10.
  EXPECT_EQ(view->lampImageWidth, 10);
  EXPECT_EQ(view->rowWidths[0], 1);
  EXPECT_EQ(view->rowWidths[1], 0);
  EXPECT_EQ(view->getLampCoords(1, 0, false).x, 11);
}

TEST_F(LevelMeterView, LampHeightThatRoundsToZeroFails) {
  // 0.4 rounds to a height of 0 pixels, which can't divide the meter into lamps, so the layout
  // reports an error.
  std::string const err = meter({{"lamp-size", "0.4"}}, {0, 0, 16, 100});
  EXPECT_NE(err.find("Invalid lamp height."), std::string::npos) << err;
}

TEST_F(LevelMeterView, DrawQueueLightsLampsByLevel) {
  ASSERT_EQ(meter({}, {0, 0, 16, 100}), "");
  // Collects the opacity of the clipped elements, which are the pieces of the lamp strips; the
  // peak and threshold marks are queued unclipped. The peak of -100 dB keeps the mark below the
  // range.
  auto queued = [&](double level) {
    feed(0, level, -100.0);
    view->prepareDrawQueue();
    std::vector<double> out;
    for (auto const& e : view->drawQueue)
      if (e.clipped)
        out.push_back(e.opacity);
    return out;
  };
  // Lamp k = 10 at its centre: lamps 0 ... 10 full, lamp 11 at 10 %, the rest at 10 %.
  std::vector<double> q = queued(levelAtLamp(10));
  // Guards the indexing from the back: q.size() - 3 would wrap around on a shorter list.
  ASSERT_GE(q.size(), 3u);
  // Elements: the half lamp below 0 (clipped away), lamps 0 ... 10, lamp 11, lamps 12 ... 24.
  EXPECT_NEAR(q[q.size() - 3], 1.0, 1e-9);
  EXPECT_NEAR(q[q.size() - 2], 0.1, 1e-9);
  EXPECT_NEAR(q[q.size() - 1], 0.1, 1e-9);
  // Half a lamp further, at -24 dB, lamp 11 is half lit: 0.1 + 0.9 * 0.5 = 0.55. The level is
  // shown between lamps by fading the next one in.
  q = queued(levelAtLamp(10.5));
  EXPECT_NEAR(q[q.size() - 2], 0.55, 1e-9);
  EXPECT_LE(view->drawQueue.size(), 7u) << "at most five strip pieces, the peak and the threshold";

  ASSERT_EQ(firstLine(view->setAttribute(CString("is-disabled"), 1, true)), "");
  q = queued(levelAtLamp(10));
  // A disabled meter draws its lit lamps at a quarter of the opacity, for the same level that gave
  // 1.0 above.
  EXPECT_NEAR(q[q.size() - 3], 0.25, 1e-9);
}

TEST_F(LevelMeterView, PeakAtTheRedZoneIsPeakRed) {
  ASSERT_EQ(meter({}, {0, 0, 16, 100}), "");
  // The red zone starts at 0 dB and includes its limit: a peak of exactly 0.0 is already red,
  // while -1.0 further down is not.
  feed(0, -20.0, 0.0);
  view->prepareDrawQueue();
  qel::CColor const* peakColor = nullptr;
  for (auto const& e : view->drawQueue)
    if (!e.clipped)
      peakColor = e.color;
  ASSERT_NE(peakColor, nullptr);
  // Compares addresses, not colour values: the queue refers to the view's own colour table, so the
  // entry itself must be the right one.
  EXPECT_EQ(peakColor, view->colors->getColor(CLevelMeter::kPeakRed));
  feed(0, -20.0, -1.0);
  view->prepareDrawQueue();
  for (auto const& e : view->drawQueue)
    if (!e.clipped)
      peakColor = e.color;
  EXPECT_EQ(peakColor, view->colors->getColor(CLevelMeter::kPeak));
}

TEST_F(LevelMeterView, MirroredZonesAndSingleLamp) {
  ASSERT_EQ(meter({{"is-zerobase", "1"}, {"is-mirrored-zones", "1"}}, {0, 0, 16, 100}), "");
  int const z = 12;
  // Mirroring makes the gradient position depend on the distance from the middle lamp. Lamps 11
  // and 13 both map to 12, and the middle lamp 12 maps to 11.
  EXPECT_EQ(view->getGradientPos(z, z - 1), z);
  EXPECT_EQ(view->getGradientPos(z, z + 1), z);
  EXPECT_EQ(view->getGradientPos(z, z), z - 1);

  int const built = view->stripBuildCount;
  // A height of 4 leaves room for one lamp. It takes a single opaque blue zone colour, and the
  // count of strip builds must not move.
  ASSERT_EQ(relayout({0, 0, 16, 4}), "");
  EXPECT_EQ(view->lampCount, 1);
  ASSERT_EQ(view->zoneColors.getCount(), 1);
  EXPECT_EQ(view->zoneColors[0], 0xFF0000FFu);
  EXPECT_EQ(view->stripBuildCount, built) << "one lamp builds no strip";
}

TEST_F(LevelMeterView, PixelsOfAFedMeterMatchThePlainForm) {
  ASSERT_EQ(meter({}, {0, 0, 16, 100}), "");
  // -12 dB falls on the centre of lamp 16: 36 / 54 * 99 = 66 = 4 * 16 + 2. Lamps 0 to 16 are thus
  // fully lit and 17 upwards at a tenth. The peak of -1 dB lies on lamp 21.
  feed(0, -12.0, -1.0);
  auto b = render(128, 128);
  qeltest::savePng(*b, "level-meter", 4);
  // Works out the expected bytes independently of the drawing code: the lamp's zone colour at a
  // given shade, scaled by the opacity. Plain scaling is enough because the background is black.
  auto shadeOf = [&](int lamp, int shade, double factor, int out[3]) {
    qel::CColor c;
    c.assignARGBIntLinear(int(view->zoneColors[lamp]));
    int rgb[3];
    c.getRGB(rgb[0], rgb[1], rgb[2], shade);
    for (int i = 0; i < 3; ++i)
      out[i] = int(std::lround(rgb[i] * factor));
  };
  for (int k = 0; k < 25; ++k) {
    // The lamp's first row has the full shade of 255 and its last row is the darker gap, at 160.
    // Reading one row of each checks both without depending on the rows between.
    int const top = 96 - 4 * k, gap = 99 - 4 * k;
    if (top <= 15 && gap >= 12)
      continue; // under the peak lamp (lamp 21, rows 12 ... 15)
    double const factor = k <= 16 ? 1.0 : 0.1;
    int want[3];
    shadeOf(k, 255, factor, want);
    // A difference of 1 is allowed per byte, for rounding in the two ways of computing the same
    // colour.
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(qeltest::px(*b, 8, top)[i], want[i], 1) << "lamp " << k << " byte " << i;
    shadeOf(k, 160, factor, want);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(qeltest::px(*b, 8, gap)[i], want[i], 1) << "gap of lamp " << k << " byte " << i;
  }
  unsigned char const* blue = qeltest::px(*b, 8, 96);
  EXPECT_EQ(int(blue[0]), 0);
  EXPECT_EQ(int(blue[1]), 0);
  EXPECT_EQ(int(blue[2]), 255);
  unsigned char const* green = qeltest::px(*b, 8, 96 - 4 * 16);
  EXPECT_EQ(int(green[0]), 0);
  EXPECT_EQ(int(green[1]), 255);
  EXPECT_EQ(int(green[2]), 0);
  unsigned char const* peak = qeltest::px(*b, 8, 12);
  EXPECT_EQ(int(peak[0]), 255);
  EXPECT_EQ(int(peak[1]), 255);
  EXPECT_EQ(int(peak[2]), 0);
  EXPECT_EQ(int(qeltest::px(*b, 20, 50)[0]), 0) << "nothing outside the meter";
}

TEST_F(LevelMeterView, ConcurrentWorkerSectorsMatchOneThread) {
  // The box spans rows 20 to 319, so it crosses the sector borders at 128 and 256 and the workers
  // have to agree on lamps that are cut there.
  ASSERT_EQ(meter({}, {10, 20, 100, 300}), "");
  // Eight channels with different levels, from -40 to -5 dB, and peaks from -30 to -2, so a row
  // drawn in the wrong place changes the picture.
  for (int c = 0; c < 8; ++c)
    feed(c, -40.0 + 5.0 * c, -30.0 + 4.0 * c);
  auto one = render(256, 384);
  auto four = render(256, 384, 4);
  qeltest::savePng(*four, "level-meter-8ch", 1);
  ASSERT_EQ(view->getLampRowCount(), 8);
  // Counts whole rows that differ instead of stopping at the first, so a failure shows how much of
  // the picture is affected.
  int differing = 0;
  for (int y = 0; y < 384; ++y)
    differing += std::memcmp(qeltest::px(*one, 0, y), qeltest::px(*four, 0, y), 256 * 4) != 0;
  EXPECT_EQ(differing, 0);
}

TEST_F(LevelMeterView, StripsAreRebuiltOnlyOnResizeOrZoneChange) {
  ASSERT_EQ(meter({}, {0, 0, 16, 100}), "");
  feed(0, -12.0, -1.0);
  render(128, 128); // the new channel lays the rows out anew
  // Taken after the first frame, because the first record adds a channel and that layout may build
  // strips of its own.
  int const built = view->stripBuildCount;
  feed(0, -10.0, -1.0);
  render(128, 128);
  render(128, 128);
  EXPECT_EQ(view->stripBuildCount, built) << "frames reuse the strips";
  // The taller box changes the lamp count from 25 to 30, so the old strips no longer fit and have
  // to be built again.
  ASSERT_EQ(relayout({0, 0, 16, 120}), "");
  EXPECT_GT(view->stripBuildCount, built);
}

// A reading asks to redraw, in window coordinates, only the bounds of the lamps and marks it
// changed against the frame last drawn; a reading that changes nothing asks for nothing.
TEST_F(LevelMeterView, AReadingRedrawsOnlyTheLampsAndMarksItChanged) {
  ASSERT_EQ(meter({}, {0, 0, 16, 100}), "");
  struct Case {
    char const* what;
    double drawn, level, peak;
    int fromLamp, toLamp; // the lamps (rows 96 - 4k to 99 - 4k) the request must hold; -1: none
  };
  // Going from lamp 10 to 12 changes lamps 11 and 12 in both directions. A peak of -1 dB sits on
  // lamp 21 and one of -6 dB at 18.75, nearest to lamp 19, so the request must hold both the old
  // and the new mark.
  Case const cases[] = {
      {"the same reading", levelAtLamp(10), levelAtLamp(10), -1.0, -1, -1},
      {"the level two lamps up", levelAtLamp(10), levelAtLamp(12), -1.0, 11, 12},
      {"the level two lamps down", levelAtLamp(12), levelAtLamp(10), -1.0, 11, 12},
      {"only the peak moves", levelAtLamp(10), levelAtLamp(10), -6.0, 19, 21},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // The first reading and its frame set the state to compare with. The requests this reading
    // made are then discarded, so what remains belongs to the second reading.
    feed(0, c.drawn, -1.0);
    render(128, 128);
    view->redrawRects.clear();
    view->isRedrawAll = false;
    feed(0, c.level, c.peak);
    EXPECT_FALSE(view->isRedrawAll);
    if (c.fromLamp < 0) {
      EXPECT_EQ(view->redrawRects.getCount(), 0);
      continue;
    }
    ASSERT_GT(view->redrawRects.getCount(), 0);
    // Several rectangles may be asked for, so their union is checked. Rows count downwards: the
    // higher lamp sets the upper limit and the lower lamp the bottom.
    CRectangle asked = view->redrawRects[0];
    for (int i = 1; i < view->redrawRects.getCount(); ++i)
      asked.expandBy(view->redrawRects[i]);
    EXPECT_LE(asked.y, 96.0 - 4.0 * c.toLamp);
    EXPECT_GE(asked.bottom(), 100.0 - 4.0 * c.fromLamp);
    EXPECT_LE(asked.height, 4.0 * (c.toLamp - c.fromLamp + 1) + 8.0) << "no more than a lamp beyond each end";
    EXPECT_LE(asked.width, 16.0);
  }
}

TEST_F(LevelMeterView, DensityAccumulatesFromTheThirdUpdate) {
  ASSERT_EQ(meter({{"is-density-mode", "1"}}, {0, 0, 16, 100}), "");
  double const level = levelAtLamp(10);
  // Sums the first channel's densities. The table is empty until something has been accumulated,
  // so its count is checked before the first entry is touched.
  auto total = [&] {
    double sum = 0.0;
    if (view->densities.getCount() > 0)
      for (int i = 0; i < view->densities[0].getCount(); ++i)
        sum += view->densities[0][i];
    return sum;
  };
  // Three readings 0.01 s apart with the same level, so the total can change only because of the
  // number of updates.
  feed(0, level, level, 1.0);
  feed(0, level, level, 1.01);
  EXPECT_EQ(total(), 0.0) << "the first two updates add nothing";
  feed(0, level, level, 1.02);
  EXPECT_GT(total(), 0.0);
  ASSERT_GT(view->densities[0].getCount(), 10);
  double const before = view->densities[0][10];
  // One peak time later (1 s) the old density is a tenth.
  view->channelIntervals[0] = 1.0;
  view->updateDensityValues(0, level, false);
  EXPECT_NEAR(view->densities[0][10], before * 0.1, 1e-12);

  // Off keeps the data; on again empties it.
  ASSERT_EQ(firstLine(view->setAttribute(CString("is-density-mode"), 0, true)), "");
  EXPECT_GT(view->densities.getCount(), 0);
  ASSERT_EQ(firstLine(view->setAttribute(CString("is-density-mode"), 1, true)), "");
  EXPECT_EQ(view->densities.getCount(), 0);
  // The times go with the densities; otherwise the first interval after switching on would reach
  // back to before the mode was turned off.
  EXPECT_EQ(view->channelTimes.getCount(), 0);
}

TEST_F(LevelMeterView, MinMaxUpdateRereadsTheRange) {
  ASSERT_EQ(meter({}, {0, 0, 16, 100}), "");
  EXPECT_TRUE(view->isRangeValid);
  // Setting the maximum to the minimum of -48 makes the range empty. The view must notice through
  // the range object's update, as nothing is called on the view itself.
  ASSERT_EQ(firstLine(range->setAttribute(CString("max"), -48.0, true)), "");
  EXPECT_FALSE(view->isRangeValid);
  // An invalid range gives a value just below zero instead of a division by an empty range, so no
  // lamp counts as reached.
  EXPECT_EQ(view->normalizeValue(-10.0, false), -0.0001);
  EXPECT_FALSE(view->getIsPrepareDraw(++frame)) << "an empty range draws nothing";
}

TEST_F(LevelMeterView, MouseGoesToTheTargetWhileAThresholdIsShown) {
  ASSERT_EQ(meter({{"target-knob", "^.knob"}}, {0, 0, 16, 100}), "");
  // Built after the meter that names it, so the path "^.knob" can't be resolved during the meter's
  // set-up and has to be looked up later.
  auto* knob = r->l->rig.build<qel::CView>(r->root, "ui:view", "knob", {});
  ASSERT_NE(knob, nullptr);
  // The events go to the child named "knob-base", not to the knob itself, so the recording view
  // stands at that place.
  auto* base = r->l->rig.build<qel::CView>(knob, "test:recording-view", "knob-base", {});
  ASSERT_NE(base, nullptr);
  received().clear();
  qel::CAttributeMap params;
  EXPECT_EQ(view->onMousePress(params), 0);
  EXPECT_TRUE(received().empty()) << "no threshold shown: no knob";
  // A shown threshold is what turns forwarding on. The press just before had the same target in
  // place and still sent nothing.
  view->thresholds[0] = -10.0;
  EXPECT_EQ(view->onMouseEnter(), 0);
  EXPECT_EQ(view->onMousePress(params), 0);
  EXPECT_EQ(view->onMouseMove(params), 0);
  EXPECT_EQ(view->onMouseRelease(params), 0);
  // The press arrives marked as coming from the level meter. The move carries its own flag, which
  // is false here because the meter isn't inverse.
  EXPECT_EQ(received(), (std::vector<std::string>{"enter", "press 1", "move 0", "release"}));
  EXPECT_TRUE(view->isMovedSincePress);
}
