// The spectrum view over the real exchange, group selector, value lists, UI parameters and
// ranges: set-up errors, own and exported records, the inactive timer on the editor's clock,
// freezing and group changes, smoothing and slope from UI parameters, one rebuild per frame, and
// the drawn curve against a plain reference form (saved as build/.../spectrum-*.png).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "UI/CLinearBitmap.h"
#include "UI/RasterTestSupport.h"
#include "UI/SectorRenderSupport.h"
#include "UI/SpectrumRig.h"

using qel::CObject;
using qel::CSpectrum;
using qel::CString;
using qeltest::firstLine;
using spectrumrig::flat;
using spectrumrig::record;
using spectrumrig::SpectrumRig;

// The rig's view() supplies the name "spec" unless a case overrides viz-name, so the bare
// is-static case still carries a name and is refused.
TEST(SpectrumView, SetUpRefusesAMissingOrForbiddenVisualisationName) {
  SpectrumRig r;
  struct Case {
    char const* what;
    uirig::Attrs attrs;
    char const* error;
  } const cases[] = {
      {"live without a name", {{"viz-name", ""}}, "Visual object name is not defined."},
      {"static with a name", {{"is-static", "1"}}, "Visual object name is defined for static spectrum."},
      {"static without a name", {{"is-static", "1"}, {"viz-name", ""}}, ""},
      {"live with a name", {}, ""},
  };
  for (auto const& c : cases) {
    std::string error;
    CSpectrum* v = r.view("v", c.attrs, &error);
    EXPECT_EQ(error, c.error) << c.what;
    // A set-up error and a returned view exclude each other: a refused view comes back as null.
    EXPECT_EQ(v != nullptr, std::string(c.error).empty()) << c.what;
    if (v) {
      // Only a live view is entered in the exchange under its name. A static one succeeds without
      // an entry, hence the negated flag as the expected value.
      EXPECT_EQ(r.m.exchange->isRegistered(v, CString("spec")), !v->getIsStatic()) << c.what;
      v->release();
      // Releasing must remove the entry, or the exchange would keep passing records to a view that
      // is gone.
      EXPECT_FALSE(r.m.exchange->isRegistered(v, CString("spec"))) << c.what;
    }
  }
}

// Two ways to choose a record's slot. An own view looks the channel number up in its channel list,
// while an exported view uses the number itself as the index.
TEST(SpectrumView, OwnRecordsFollowTheChannelListAndExportedOnesTheirChannelNumber) {
  SpectrumRig r;
  CSpectrum* own = r.view("own");
  ASSERT_NE(own, nullptr);
  SpectrumRig::setList(own, "audio-channel-list", {"C", "E"});
  SpectrumRig::setList(own, "audio-channel-names", {"Left", "Right"});
  SpectrumRig::setList(own, "audio-group-name", {"Drums", "Bass"});
  EXPECT_EQ(qeltest::text(own->getChannelNames()), "Left,Right");
  EXPECT_EQ(qeltest::text(own->getGroupName()), "Drums");
  // One record slot per list entry: "C" and "E" give two, whatever channel numbers they stand for.
  ASSERT_EQ(spectrumrig::builderOf(own).channelRecords.Count, 2);

  // Channel numbers count up from "C" as 0, so 2 is "E", the second entry, and lands in slot 1.
  // The next four records each break one condition: channel, group, view name or export slot.
  SpectrumRig::feed(own, record(2, 0, flat(-20)));  // "E": slot 1
  SpectrumRig::feed(own, record(1, 0, flat(-20)));  // "D": no slot
  SpectrumRig::feed(own, record(0, 1, flat(-20)));  // another group
  SpectrumRig::feed(own, record(0, 0, flat(-20)), "other");
  SpectrumRig::feed(own, record(0, 0, flat(-20), 3)); // an export slot
  EXPECT_TRUE(spectrumrig::builderOf(own).channelEnabled[1]);
  EXPECT_FALSE(spectrumrig::builderOf(own).channelEnabled[0]);
  EXPECT_EQ(SpectrumRig::enabledCount(own), 1);

  CSpectrum* exported = r.view("exported", {{"export-slot", "3"}});
  ASSERT_NE(exported, nullptr);
  // The group number 7 does not matter to an exported view, which filters on the export slot
  // alone. Channel 5 makes the table grow to 5 + 1 entries.
  SpectrumRig::feed(exported, record(5, 7, flat(-20), 3));
  EXPECT_EQ(spectrumrig::builderOf(exported).channelRecords.Count, 6) << "an exported record for channel 5 gives six channels";
  EXPECT_TRUE(spectrumrig::builderOf(exported).channelEnabled[5]);
  SpectrumRig::feed(exported, record(1, 0, flat(-20), 4));
  // kMaxIndex is itself outside the table, so the highest channel accepted is one below it. The
  // negative channel that follows must be dropped too, before it is used as an index.
  SpectrumRig::feed(exported, record(CSpectrum::kMaxIndex, 0, flat(-20), 3));
  SpectrumRig::feed(exported, record(-1, 0, flat(-20), 3));
  EXPECT_EQ(spectrumrig::builderOf(exported).channelRecords.Count, 6) << "other slots and channels outside the tables are dropped";
  EXPECT_EQ(SpectrumRig::enabledCount(exported), 1);
  exported->onClear();
  EXPECT_EQ(spectrumrig::builderOf(exported).channelRecords.Count, 6) << "a clear keeps an exported view's channels";
  EXPECT_EQ(SpectrumRig::enabledCount(exported), 0);
}

// Feeds a serialised message to the exchange instead of calling the view, so the name lookup and
// the record's framing are covered as well.
TEST(SpectrumView, RecordsThroughTheExchangeReachTheViewOfTheirName) {
  SpectrumRig r;
  CSpectrum* v = r.view("v");
  ASSERT_NE(v, nullptr);
  SpectrumRig::setList(v, "audio-channel-list", {"C"});
  // Five levels is an unusual length on purpose of the last check: finding 5 in the view proves
  // that the level count survived storing and reading.
  qel::CAudioVizDataSpectrum rec = record(0, 0, flat(-30, 5));
  rec.time = 1.0;
  qel::CWriteSeqBuffer out(256);
  qel::CWriteSeqBuffer scratch(256);
  qeltest::Bytes head;
  head.f64(2.0).i32(1).str("spec");
  // The write order is the message format: the head with the view's name, then the framed record,
  // then a zero integer. The buffer is moved out only after the last write.
  ASSERT_EQ(out.write(head.data.data(), int(head.data.size())), 0);
  ASSERT_EQ(qel::CAudioVizData::storeFramed(out, rec, scratch), 0);
  ASSERT_EQ(out.writeInt32(0), 0);
  qel::CByteBuffer bytes;
  out.moveToBuffer(bytes);
  qel::CMemoryReader reader(bytes);
  ASSERT_EQ(firstLine(r.m.exchange->onVizData(reader)), "");
  EXPECT_EQ(SpectrumRig::enabledCount(v), 1);
  EXPECT_EQ(spectrumrig::builderOf(v).channelRecords[0].levels.capacity(), 5);
}

// The clock is set by hand and the timer event is run directly, so every age below is exact to the
// test and no real waiting is involved.
TEST(SpectrumView, InactiveChannelsGoOffAtTheFirstTickPastTheTimeOut) {
  SpectrumRig r;
  // The time-out must be above 0.01 for a timer to exist. The view below uses 0.02 and gets one.
  CSpectrum* none = r.view("none", {{"inactive-timeout", "0.01"}});
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->getUpdateTimer(), nullptr) << "no timer at 0.01";

  CSpectrum* v = r.view("v", {{"inactive-timeout", "0.02"}});
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->getUpdateTimer(), nullptr);
  SpectrumRig::place(v, {0, 0, 200, 100});
  SpectrumRig::setList(v, "audio-channel-list", {"C", "D"});
  // The records are fed at 10.0 and 10.01, so the two channels reach the 0.02 time-out at
  // different ticks and can be seen going off one by one.
  r.setTime(10.0);
  SpectrumRig::feed(v, record(0, 0, flat(-20)));
  r.setTime(10.01);
  SpectrumRig::feed(v, record(1, 0, flat(-20)));
  EXPECT_TRUE(v->prepareDraw());
  r.setTime(10.02);
  ASSERT_EQ(firstLine(v->runEvent(CString("update-timer"))), "");
  EXPECT_EQ(SpectrumRig::enabledCount(v), 2) << "exactly the time-out old: still on";
  // At 10.025 the first channel is 0.025 old and goes off, while the second is 0.015 old and
  // stays. At 10.035 the second is 0.025 old and follows.
  r.setTime(10.025);
  ASSERT_EQ(firstLine(v->runEvent(CString("update-timer"))), "");
  EXPECT_EQ(SpectrumRig::enabledCount(v), 1);
  EXPECT_TRUE(v->prepareDraw()) << "the other channel still draws";
  r.setTime(10.035);
  ASSERT_EQ(firstLine(v->runEvent(CString("update-timer"))), "");
  EXPECT_EQ(SpectrumRig::enabledCount(v), 0);
  EXPECT_FALSE(v->prepareDraw()) << "the last channel gone clears the curve";

  // While the audio side is stopped nothing goes off.
  SpectrumRig::feed(v, record(0, 0, flat(-20)));
  r.m.exchange->stopViz();
  // The record was fed at 10.035, so it is almost ten seconds old here, far past the time-out.
  // Only the stopped audio side keeps the channel on.
  r.setTime(20.0);
  ASSERT_EQ(firstLine(v->runEvent(CString("update-timer"))), "");
  EXPECT_EQ(SpectrumRig::enabledCount(v), 1);
}

// Runs the freeze event as the button would send it, with the button's path in "source" and its
// state in "state".
TEST(SpectrumView, FreezeHoldsTheCurveAndAGroupChangeReleasesTheButton) {
  SpectrumRig r;
  CSpectrum* v = r.view("v");
  ASSERT_NE(v, nullptr);
  qel::CButton* freeze = r.button("freeze");
  ASSERT_NE(freeze, nullptr);
  SpectrumRig::setList(v, "audio-channel-list", {"C"});
  SpectrumRig::feed(v, record(0, 0, flat(-20)));

  qel::CAttributeMap params;
  params[CString("source")].assignOptimal(CString("^.freeze"));
  // State 0 starts the freeze and state 1 ends it.
  params[CString("state")] = 0;
  ASSERT_EQ(firstLine(v->runEvent(CString("freeze"), params)), "");
  EXPECT_TRUE(v->getIsFrozen());
  // Changing the list normally clears the view and resizes its records. While frozen the view must
  // keep the single old record, or the held curve would vanish.
  SpectrumRig::setList(v, "audio-channel-list", {"C", "D"});
  EXPECT_EQ(spectrumrig::builderOf(v).channelRecords.Count, 1) << "the clear waits for the end of the freeze";
  SpectrumRig::feed(v, record(0, 0, flat(-10)));
  // Levels are kept as amplitudes, not decibels: -20 dB is 10^(-20/20) = 0.1. Had the -10 dB
  // record been taken, this would read about 0.316.
  EXPECT_NEAR(spectrumrig::builderOf(v).channelRecords[0].levels[0], std::pow(10.0, -1.0), 1e-12) << "records are ignored";
  EXPECT_EQ(SpectrumRig::enabledCount(v), 1);

  params[CString("state")] = 1;
  ASSERT_EQ(firstLine(v->runEvent(CString("freeze"), params)), "");
  EXPECT_FALSE(v->getIsFrozen());
  // The two records come from the list "C", "D" that was set during the freeze. The late clear
  // also switches off the channel that had been held.
  EXPECT_EQ(spectrumrig::builderOf(v).channelRecords.Count, 2) << "the pending clear ran";
  EXPECT_EQ(SpectrumRig::enabledCount(v), 0);

  SpectrumRig::feed(v, record(1, 0, flat(-20)));
  params[CString("state")] = 0;
  ASSERT_EQ(firstLine(v->runEvent(CString("freeze"), params)), "");
  // The event was run without a click, so the button's own state is still untouched. Setting it to
  // 1 gives the group change something to switch off.
  ASSERT_EQ(firstLine(freeze->setAttribute(CString("is-active"), 1, true)), "");
  ASSERT_EQ(firstLine(v->runEvent(CString("group-change"))), "");
  EXPECT_EQ(freeze->getIntAttribute(CString("is-active")), 0);
  EXPECT_FALSE(v->getIsFrozen());
  EXPECT_EQ(SpectrumRig::enabledCount(v), 0);

  // A source that is no button is refused.
  params[CString("source")].assignOptimal(CString("ui.swatch"));
  EXPECT_NE(firstLine(v->runEvent(CString("freeze"), params)).find("Incompatible type"), std::string::npos);
}

TEST(SpectrumView, SmoothingAndSlopeComeFromUIParameters) {
  SpectrumRig r;
  // The parameter's range of -5 to 40 is wider than what the view accepts, so the limiting seen
  // below is done by the view and not by the parameter.
  r.m.l->numbers("smooth", {2.5}, -5.0, 40.0);
  r.m.l->numbers("slope", {0.0}, -12.0, 12.0);
  r.m.l->bridge("smooth-bridge", "smooth");
  r.m.l->bridge("slope-bridge", "slope");
  // The parameters and bridges have to exist before this call, because the view takes its first
  // smoothing value from the bridge while it is being set up.
  CSpectrum* v = r.view("v", {{"smoothing-bridge", "ui.smooth-bridge"}, {"slope-bridge", "ui.slope-bridge"},
                               {"ui-param-tag", "ui:ui-param"}, {"group-selector-base", "ui.groupsel"}});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(spectrumrig::builderOf(v).smoothing, 3) << "2.5 rounds half away from zero";
  // The view makes these UI parameters itself, as children with fixed names. Setting them reaches
  // the view at once, without running a message loop.
  auto* smoothing = qel::detail::objectAs<qel::CUIParam>(v->findObjectInternal(CString(".ui-param-smoothing")));
  auto* slope = qel::detail::objectAs<qel::CUIParam>(v->findObjectInternal(CString(".ui-param-slope")));
  ASSERT_NE(smoothing, nullptr);
  ASSERT_NE(slope, nullptr);
  // Values are rounded to an integer and then limited to 0 to 13: 12.6 becomes 13, 30 is cut to
  // 13, -2 is raised to 0.
  struct Case {
    double value;
    int index;
  } const cases[] = {{0.4, 0}, {12.6, 13}, {30.0, 13}, {-2.0, 0}, {7.0, 7}};
  for (auto const& c : cases) {
    smoothing->setRealValue(0, qel::CSubDouble(c.value));
    EXPECT_EQ(spectrumrig::builderOf(v).smoothing, c.index) << c.value;
  }

  SpectrumRig::place(v, {0, 0, 100, 50});
  SpectrumRig::setList(v, "audio-channel-list", {"C"});
  SpectrumRig::feed(v, record(0, 0, flat(-20)));
  // The correction table is filled while drawing is prepared, so it has to run once before the
  // table can be read for comparison.
  v->prepareDraw();
  double const before = spectrumrig::builderOf(v).correction[10];
  slope->setRealValue(0, qel::CSubDouble(3.0));
  EXPECT_EQ(spectrumrig::builderOf(v).slope, 3.0);
  // A minimum frequency of -1 marks the table as out of date. The old numbers stay in it until the
  // next prepareDraw.
  EXPECT_EQ(spectrumrig::builderOf(v).correctionMinFrequency, -1.0) << "the level correction is built again";
  v->prepareDraw();
  // The 100 columns spread 20 Hz to 20 kHz evenly on a log scale, so column 10 is about 40.2 Hz.
  // That is 4.64 octaves below the 1 kHz pivot, where a slope of 3 dB per octave changes the level
  // by about -13.9 dB.
  double const f10 = 20.0 * std::pow(1000.0, 10.0 / 99.0);
  EXPECT_NEAR(spectrumrig::builderOf(v).correction[10] - before, 3.0 * std::log2(f10 / 1000.0), 1e-9);
}

TEST(SpectrumView, ManyRecordsMakeOneRebuildPerFrame) {
  SpectrumRig r;
  CSpectrum* v = r.view("v");
  ASSERT_NE(v, nullptr);
  SpectrumRig::place(v, {0, 0, 300, 100});
  SpectrumRig::setList(v, "audio-channel-list", {"C", "D"});
  // Uses up the rebuild that placing the view and setting its list ask for, so that the count
  // taken next reflects the records alone.
  v->prepareDraw();
  int64_t const built = v->buildCount;
  for (int i = 0; i < 10; ++i)
    SpectrumRig::feed(v, record(i % 2, 0, flat(-20.0 - i)));
  // Feeding only stores the levels. The costly rebuild waits for prepareDraw, which is why ten
  // records cost one build.
  EXPECT_EQ(v->buildCount, built);
  EXPECT_TRUE(v->prepareDraw());
  EXPECT_EQ(v->buildCount, built + 1);
  EXPECT_TRUE(v->prepareDraw());
  EXPECT_EQ(v->buildCount, built + 1) << "nothing new, nothing built";
  EXPECT_TRUE(v->isSpectrumSumAvailable());
}

namespace {

qel::CColor solid(int red, int green, int blue) {
  qel::CColor c;
  c.assignLinear(red, green, blue);
  c.setOpacity(1.0);
  return c;
}

// Draws the view into 128 x 128 sectors of a width x height bitmap over black.
std::unique_ptr<qel::CLinearBitmap> render(qel::CView* view, int width, int height, int frame) {
  return qeltest::renderSectors({view}, frame, width, height);
}

// The background is black, so one non-zero colour byte is enough. Even the faintest smoothed edge
// of the curve counts as lit.
bool lit(qel::CLinearBitmap const& b, int x, int y) {
  unsigned char const* p = qeltest::px(b, x, y);
  return p[0] != 0 || p[1] != 0 || p[2] != 0;
}

} // namespace

TEST(SpectrumView, AFlatSpectrumDrawsALevelLineAndItsFill) {
  SpectrumRig r;
  meterrig::MeterRig::color() = solid(0, 255, 0);
  CSpectrum* v = r.view("v");
  ASSERT_NE(v, nullptr);
  int const width = 256, height = 128;
  // The root and the view share one rectangle at the origin, so the view's coordinates are also
  // the bitmap's pixel coordinates.
  SpectrumRig::place(r.m.root, {0, 0, double(width), double(height)});
  SpectrumRig::place(v, {0, 0, double(width), double(height)});
  SpectrumRig::setList(v, "audio-channel-list", {"C"});
  // -100 dB at y 127 and 0 dB at y 0: this level maps to row 64; a 2048-point FFT adds nothing.
  double const level = -100.0 + 100.0 * (63.0 / 127.0);
  // The level is about -50.4 dB. The 1025 values are the 2048 / 2 + 1 bins of the FFT size given
  // with them.
  SpectrumRig::feed(v, record(0, 0, flat(level, 1025), -1, 48000.0, 2048));
  auto line = render(v, width, height, 1);
  qeltest::savePng(*line, "spectrum-line", 2);
  ASSERT_EQ(spectrumrig::builderOf(v).points.Count, width);
  // The plain form: every column lit on row 64, nothing off the rows next to it.
  for (int x = 0; x < width; ++x) {
    EXPECT_TRUE(lit(*line, x, 64)) << x;
    for (int y = 0; y < height; ++y) {
      // Rows 63 and 65 may be lit or not, because smoothing of the line can spill onto them.
      if (y < 63 || y > 65) {
        EXPECT_FALSE(lit(*line, x, y)) << x << "," << y;
      }
    }
  }

  r.m.l->numbers("filled", {1.0}, 0.0, 1.0);
  r.m.l->bridge("filled-bridge", "filled");
  // Adding the UI parameter to the finished view is enough to turn the fill on, as it brings in
  // the parameter's starting value of 1. No new record is fed before the second drawing.
  ASSERT_NE(r.m.l->rig.uiParam(v, "ui-param-filled-display", {{"bridge", "ui.filled-bridge"}}), nullptr);
  ASSERT_TRUE(v->isFilledDisplay);
  auto filled = render(v, width, height, 2);
  qeltest::savePng(*filled, "spectrum-filled", 2);
  // Samples every fifth column. Rows 60 to 69, around the line at 64, are left out so that only
  // the empty area above and the fill below are judged.
  for (int x = 0; x < width; x += 5) {
    for (int y = 0; y < 60; ++y)
      EXPECT_FALSE(lit(*filled, x, y)) << x << "," << y;
    for (int y = 70; y < height; y += 3)
      EXPECT_TRUE(lit(*filled, x, y)) << x << "," << y;
  }
}

TEST(SpectrumView, AFallingSpectrumWithAPeakDrawsWhereItsLevelsMap) {
  SpectrumRig r;
  meterrig::MeterRig::color() = solid(255, 200, 0);
  CSpectrum* v = r.view("v");
  ASSERT_NE(v, nullptr);
  int const width = 384, height = 128;
  SpectrumRig::place(r.m.root, {0, 0, double(width), double(height)});
  SpectrumRig::place(v, {0, 0, double(width), double(height)});
  SpectrumRig::setList(v, "audio-channel-list", {"C"});
  // -6 dB per octave from -20 dB at 100 Hz, and a narrow peak of +30 dB at 3 kHz (bin 128).
  int const n = 2048;
  // Raising f to at least 1 keeps the logarithm finite for bin 0, whose frequency is zero.
  auto levelAt = [&](double f) { return -20.0 - 6.0 * std::log2(std::max(f, 1.0) / 100.0); };
  std::vector<double> linear(size_t(n / 2 + 1));
  for (int k = 0; k <= n / 2; ++k) {
    double const f = k * 48000.0 / n;
    // Bins are 48000 / 2048 = 23.4375 Hz apart, so bin 128 is exactly 3000 Hz. The peak covers
    // bins 127 to 129.
    double dB = levelAt(f) + (std::abs(k - 128) <= 1 ? 30.0 : 0.0);
    linear[size_t(k)] = std::pow(10.0, dB / 20.0);
  }
  SpectrumRig::feed(v, record(0, 0, linear, -1, 48000.0, n));
  auto b = render(v, width, height, 1);
  qeltest::savePng(*b, "spectrum-shaped", 2);
  // Away from the peak every column is lit within a pixel of its level's row.
  double const ratio = std::pow(1000.0, 1.0 / (width - 1));
  int checked = 0;
  for (int x = 0; x < width; ++x) {
    double const f = 20.0 * std::pow(ratio, x);
    // Skips the low end, where several columns fall between two bins, and half an octave on each
    // side of the peak, roughly 2.1 to 4.2 kHz.
    if (f < 200.0 || std::fabs(std::log2(f / 3000.0)) < 0.5)
      continue;
    // Maps 0 dB to row 0 and -100 dB to row 127. At 1 kHz the level is about -39.9 dB, which gives
    // row 51.
    double const y = 127.0 * (1.0 - (levelAt(f) + 100.0) / 100.0);
    bool near = false;
    for (int dy = -1; dy <= 1; ++dy) {
      // The row is checked against the bitmap's height before its pixel is read, as the tolerance
      // of one row could step outside.
      int const row = int(std::lround(y)) + dy;
      near = near || (row >= 0 && row < height && lit(*b, x, row));
    }
    EXPECT_TRUE(near) << x << " " << f << " Hz";
    ++checked;
  }
  // Guards against a loop that skips everything and so passes without testing. About 217 of the
  // 384 columns are expected to count.
  EXPECT_GT(checked, 200);
  // The peak rises above the falling line around 3 kHz.
  int const peakX = int(std::lround(std::log(3000.0 / 20.0) / std::log(ratio)));
  // The falling line alone would be near row 63 here. With 30 dB more the peak reaches about row
  // 25, well inside the rows above 42 that are searched, around column 278.
  double const lineY = 127.0 * (1.0 - (levelAt(3000.0) + 100.0) / 100.0);
  bool above = false;
  for (int x = peakX - 2; x <= peakX + 2; ++x)
    for (int y = 0; y < int(lineY) - 20; ++y)
      above = above || lit(*b, x, y);
  EXPECT_TRUE(above);
}
