/*
 * Checks how a ruler turns a value range into pixel coordinates, hairline levels and label texts.
 * The tests fill the public fields of a CRulerCalc, call updatePositions() and compare the labels
 * and hairlines it leaves behind, so the fields must be set before that call. Labels are compared
 * in the order they were made, because the main values come first and the finer steps after them.
 * Only the value-list test needs an object tree; the others work on the calculator alone. Later
 * tests feed it empty ranges, zero lengths and tiny steps to show that it still ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Support/ErrorText.h"
#include "UI/CValueList.h"
#include "UI/Controls/CRulerCalc.h"
#include "UI/ViewTestSupport.h"

using qel::CRulerCalc;
using qel::CString;

namespace {

// A ruler of the meter's shape: 299 pixels from the top down, labels 13 pixels high.
void meterRuler(CRulerCalc& calc, double min, double max, char const* stepping) {
  // The maximum lies at the start and the minimum at the end. With 6 at 0 and -48 at 299, the
  // value 0 falls at 6 / 54 * 299 = 33.2.
  calc.startCoord = 0;
  calc.endCoord = 299;
  calc.minValue = min;
  calc.maxValue = max;
  calc.labelSize = 13;
  calc.minStepSpacing = 20.8;
  calc.labelFormat = "%.0f";
  // A failed ASSERT leaves this helper but not the test that called it, and it compiles here
  // because the helper returns void.
  ASSERT_TRUE(CRulerCalc::parseStepping(CString(stepping), calc.steppingItems));
}

// Writes the labels as "text@coordinate " in stored order, so one string comparison checks texts,
// positions and order, trailing blank included.
std::string labelsOf(CRulerCalc const& calc) {
  std::string out;
  for (int i = 0; i < calc.labels.getCount(); ++i) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s@%.1f ", qeltest::text(calc.labels[i].Second).c_str(), calc.labels[i].First);
    out += buffer;
  }
  return out;
}

// Rounds to a tenth exactly as dbCoord() does, so the vectors can be compared with ==. A level
// that does not exist gives the same empty result as one without hairlines.
std::vector<double> levelOf(CRulerCalc const& calc, int level) {
  std::vector<double> out;
  if (auto const* node = calc.hairlines.findNode(level))
    for (int i = 0; i < node->value.getCount(); ++i)
      out.push_back(std::round(node->value[i].coord * 10) / 10);
  return out;
}

// The plain form: a linear coordinate from the top of a 299-pixel ruler, to a tenth.
double dbCoord(double v) { return std::round((6.0 - v) / 54.0 * 299.0 * 10) / 10; }

} // namespace

// On the logarithmic scale 2000 is two of the three decades from 20 to 20000, so it lies a third
// of the way down: 300 * (1 - 2/3) = 100. A logarithmic range starting at 0 and a range of no
// width have no usable position, and both give the end coordinate.
TEST(RulerCalc, CoordinateTable) {
  struct Case {
    double start, end, min, max;
    bool isLog, inverted, absolute;
    double value, expected;
  } const cases[] = {
      {0, 100, 0, 10, false, false, false, 10, 0},    {0, 100, 0, 10, false, false, false, 5, 50},
      {0, 100, 0, 10, false, false, false, 0, 100},   {0, 100, 0, 10, false, true, false, 10, 100},
      {99, 0, 0, 10, false, false, false, 10, 99},    {99, 0, 0, 10, false, false, false, 0, 0},
      {99, 0, 0, 10, false, false, true, 10, 99},     {0, 300, 20, 20000, true, false, false, 2000, 100},
      {0, 300, 0, 20000, true, false, false, 2000, 300}, {10, 110, 5, 5, false, false, true, 7, 110},
  };
  for (Case const& c : cases) {
    CRulerCalc calc;
    calc.startCoord = c.start;
    calc.endCoord = c.end;
    calc.minValue = c.min;
    calc.maxValue = c.max;
    calc.isLog = c.isLog;
    EXPECT_NEAR(calc.convertValueToCoord(c.value, c.inverted, c.absolute), c.expected, 1e-9)
        << c.start << ".." << c.end << " value " << c.value;
  }
  // The power curve bends the normalised position.
  CRulerCalc power;
  power.endCoord = 100;
  power.minValue = 0;
  power.maxValue = 1;
  power.scalePower = 2;
  // 0.5 squared is 0.25, and counted from the end that is 100 * (1 - 0.25) = 75.
  EXPECT_NEAR(power.convertValueToCoord(0.5, false, false), 75, 1e-9);
}

TEST(RulerCalc, DecibelScaleOfTheMeter) {
  CRulerCalc calc;
  // At 299 / 54 = 5.54 pixels per dB, the 3 dB medium step of "1/3/6" is 16.6 pixels, below the
  // minimum spacing of 20.8. The 6 dB step of "3/6/12" is 33.2 pixels, so the third item is the
  // one used.
  meterRuler(calc, -48, 6, "0.5/1/3 1/3/6 3/6/12");
  calc.updatePositions(true);
  EXPECT_EQ(labelsOf(calc), "6@0.0 -48@299.0 0@33.2 -12@99.7 -24@166.1 -36@232.6 -6@66.4 -18@132.9 -30@199.3 -42@265.8 ");
  // Level 3 holds the main values (maximum, minimum and zero), level 2 the 12 dB steps and level 1
  // the 6 dB steps; a value taken by a higher one of these levels is not repeated lower down.
  EXPECT_EQ(levelOf(calc, 3), (std::vector<double>{0, 299, 33.2}));
  EXPECT_EQ(levelOf(calc, 2), (std::vector<double>{dbCoord(-12), dbCoord(-24), dbCoord(-36)}));
  EXPECT_EQ(levelOf(calc, 1), (std::vector<double>{dbCoord(-6), dbCoord(-18), dbCoord(-30), dbCoord(-42)}));
  // Level 0: every 3 dB but the main values and the positions of level-2 hairlines.
  std::vector<double> minor;
  // Values such as -6 and -18 stay in the list, so a level-0 hairline shares its place with a
  // level-1 one there.
  for (int v = 3; v > -48; v -= 3)
    if (v != 0 && v % 12 != 0)
      minor.push_back(dbCoord(v));
  EXPECT_EQ(levelOf(calc, 0), minor);
  for (int i = 0; i < calc.labels.getCount(); ++i)
    EXPECT_EQ(calc.labelValues[i], std::stod(qeltest::text(calc.labels[i].Second)));

  // Without stepping only the main labels; a mirrored scale repeats the labels below the middle.
  CRulerCalc plain;
  meterRuler(plain, -48, 6, "");
  plain.updatePositions(true);
  EXPECT_EQ(labelsOf(plain), "6@0.0 -48@299.0 0@33.2 ");
  CRulerCalc mirrored;
  meterRuler(mirrored, -48, 6, "3/6/12");
  mirrored.isWaveform = true;
  // An end of 298 puts the middle on 149. The value -12 lies at 18 / 54 * 149 = 49.7, and its
  // mirror image at 298 - 49.7 = 248.3.
  mirrored.endCoord = 298;
  mirrored.updatePositions(true);
  // The labels past the main ones come again, mirrored about the middle, where the minimum is.
  EXPECT_EQ(labelsOf(mirrored), "6@0.0 6@298.0 -48@149.0 0@16.6 -12@49.7 -24@82.8 -36@115.9 -6@33.1 -18@66.2 -30@99.3 "
                                "-42@132.4 -12@248.3 -24@215.2 -36@182.1 -6@264.9 -18@231.8 -30@198.7 -42@165.6 ");
}

TEST(RulerCalc, LogarithmicScale) {
  CRulerCalc calc;
  meterRuler(calc, 20, 20000, "0.5/1/3 1/3/6 3/6/12");
  calc.isLog = true;
  calc.updatePositions(true);
  std::string titles;
  for (int i = 0; i < calc.labels.getCount(); ++i)
    titles += qeltest::text(calc.labels[i].Second) + " ";
  // A decade is 99.7 pixels here. From 10k to 7k is 15.4 pixels, enough for a 13-pixel label,
  // while 6k is 6.7 pixels from 7k and gets none. The two ends come first, as on the linear scale.
  EXPECT_EQ(titles, "20k 20 10k 7k 5k 3k 2k 1k 700 500 300 200 100 70 50 30 ");
  // 9000 and 8000 lie within a label's height of 10k: hairlines without labels.
  std::vector<double> const level1 = levelOf(calc, 1);
  for (double v : {9000.0, 8000.0})
    EXPECT_NE(std::find(level1.begin(), level1.end(), std::round(calc.convertValueToCoord(v, false, false) * 10) / 10),
              level1.end())
        << v;
  EXPECT_TRUE(calc.hairlines.findNode(2) == nullptr && calc.hairlines.findNode(3) == nullptr);
}

// The "k" form depends on the value before rounding, so 999.9 is printed as "1000" and not "1k". A
// bare "-0" becomes "0", but "-0.0" is left as printed. A format without exactly one floating
// conversion gives an empty title.
TEST(RulerCalc, NumericTitles) {
  struct Case {
    bool isLog;
    char const* format;
    double value;
    char const* title;
  } const cases[] = {
      {true, "%.0f", 2000, "2k"},   {true, "%.0f", 1000, "1k"},    {true, "%.0f", 999.9, "1000"},
      {false, "%.0f", -0.4, "0"},   {false, "%.1f", -0.04, "-0.0"}, {false, "%s", 1, ""},
      {false, "%.0f%n", 1, ""},     {false, "", 1, ""},
  };
  for (Case const& c : cases) {
    CRulerCalc calc;
    calc.isLog = c.isLog;
    calc.labelFormat = c.format;
    EXPECT_EQ(qeltest::text(calc.convertValueToTitle(c.value)), c.title) << c.format << " " << c.value;
  }
  // Titles are cut to 63 characters, as if printed into 64 bytes.
  CRulerCalc longTitle;
  longTitle.labelFormat = "%.70f";
  // "1." and 61 zeros make 63 characters.
  EXPECT_EQ(qeltest::text(longTitle.convertValueToTitle(1)), "1." + std::string(61, '0'));
}

TEST(RulerCalc, ValueListTitles) {
  qeltest::ViewRig rig;
  rig.add("ui:value-list-manual", &qel::CValueList::create, &qel::CValueList::registerHandlers);
  qel::CObject* made = nullptr;
  ASSERT_EQ(rig.build(rig.root, "ui:value-list-manual", "list", {}, &made), "");
  auto* list = qel::detail::objectAs<qel::CValueList>(made);
  ASSERT_NE(list, nullptr);
  qel::CStructArray<CString, 32> items;
  for (char const* t : {"L", "C", "R"})
    items.add(CString(t));
  ASSERT_EQ(list->setValues(items), 0);
  CRulerCalc calc;
  // The calculator is bound to the list by name and not given its entries, so the emptied list at
  // the end of the test is noticed without binding again.
  calc.titles.bind(rig.root, CString("list"), CString(), nullptr, CString());
  calc.minValue = 0;
  calc.maxValue = 10;
  // Three entries over 0 to 10 stand 5 apart and the nearest one is taken: 2.4 / 5 = 0.48 gives
  // entry 0, 2.5 / 5 = 0.5 rounds up to entry 1. Values outside the range take the first or last
  // entry.
  struct Case {
    double value;
    char const* title;
  } const cases[] = {{5, "C"}, {2.4, "L"}, {2.5, "C"}, {-5, "L"}, {15, "R"}};
  for (Case const& c : cases)
    EXPECT_EQ(qeltest::text(calc.convertValueToTitle(c.value)), c.title) << c.value;
  // Linear labels spread the entries over the ruler without hairlines.
  calc.endCoord = 100;
  // Here the first entry stands at the start coordinate, unlike numeric scales, where the maximum
  // does.
  calc.isLabelsLinear = true;
  calc.updatePositions(false);
  EXPECT_EQ(labelsOf(calc), "L@0.0 C@50.0 R@100.0 ");
  EXPECT_TRUE(calc.hairlines.getCount() == 0);
  ASSERT_EQ(list->setValues(qel::CStructArray<CString, 32>()), 0);
  EXPECT_EQ(qeltest::text(calc.convertValueToTitle(5)), "");
}

TEST(RulerCalc, IntegerLabelsKeepTheOneNearestTheirNumber) {
  CRulerCalc calc;
  for (auto const& l : std::vector<std::pair<double, char const*>>{{6, "6"}, {-48, "-48"}, {0.9, "1"}, {1.2, "1"},
                                                                   {-6.2, "-6"}, {-5.9, "-6"}, {6.3, "6"}, {2, "2"}}) {
    // The two arrays run in parallel: a label's text is judged against the value at the same
    // index, so both must grow together.
    calc.labels.add(qel::CPair<double, CString>(l.first * 10, CString(l.second)));
    calc.labelValues.add(l.first);
  }
  calc.processIntegerLabels(2);
  // Of two labels with one text the closer value wins: 0.9 beats 1.2 for "1", and -5.9 beats -6.2
  // for "-6". The survivors keep their order.
  EXPECT_EQ(labelsOf(calc), "6@60.0 -48@-480.0 1@9.0 -6@-59.0 2@20.0 ");
}

// Five lines over 100 pixels stand 25 apart. With half of the ruler visible three of them remain,
// so the midpoints 12.5 and 37.5 are added to reach five again; they get labels but do not count
// as level 1. This mode has no values, so labelValues stays empty.
TEST(RulerCalc, LineCountMode) {
  struct Case {
    double visibleStart, visibleEnd;
    char const* labels;
    int level1;
  } const cases[] = {
      {0, 100, "?@100.0 ?@75.0 ?@50.0 ?@25.0 ?@0.0 ", 5},
      {0, 50, "?@50.0 ?@25.0 ?@0.0 ?@37.5 ?@12.5 ", 3},
      {1000, 2000, "", 0}, // nothing visible: the subdivision ends by its bound
  };
  for (Case const& c : cases) {
    CRulerCalc calc;
    calc.endCoord = 100;
    calc.minValue = 0;
    calc.maxValue = 1;
    calc.lineCount = 5;
    calc.visibleStart = c.visibleStart;
    calc.visibleEnd = c.visibleEnd;
    calc.updatePositions(false);
    EXPECT_EQ(labelsOf(calc), c.labels) << c.visibleEnd;
    EXPECT_EQ(int(levelOf(calc, 1).size()), c.level1);
    EXPECT_EQ(calc.labelValues.getCount(), 0);
  }
}

TEST(RulerCalc, DegenerateInputsEnd) {
  CRulerCalc zeroStep;
  // A step of 0 cannot advance, so it is skipped and just the main labels remain.
  meterRuler(zeroStep, -48, 6, "0/0/0");
  zeroStep.updatePositions(true);
  EXPECT_EQ(labelsOf(zeroStep), "6@0.0 -48@299.0 0@33.2 ");
  CRulerCalc nothing;
  meterRuler(nothing, 0, 0, "3/6/12");
  nothing.updatePositions(true);
  EXPECT_EQ(nothing.labels.getCount() + nothing.hairlines.getCount(), 0);
  CRulerCalc flat;
  meterRuler(flat, -48, 6, "3/6/12");
  // With no length the labels would share coordinate 0, and the first one made keeps the place.
  flat.endCoord = 0;
  flat.updatePositions(true);
  EXPECT_EQ(labelsOf(flat), "6@0.0 ");
  // A tiny step is walked to its bound, not for ever.
  CRulerCalc tiny;
  // Walking this range in full would take about 2e18 steps.
  meterRuler(tiny, -1e9, 1e9, "1e-9/1e-9/1e-9");
  tiny.updatePositions(true);
  EXPECT_EQ(tiny.labels.getCount(), 3);
}

TEST(RulerCalc, SteppingSyntax) {
  struct Case {
    char const* text;
    bool valid;
    int items;
  } const cases[] = {
      {"0.5/1/3 1/3/6 3/6/12", true, 3}, {"1/6", true, 1},  {"  1/6   3/6/12 ", true, 2}, {"", true, 0},
      {"1/2/3/4", false, 0},             {"1", false, 0},   {"1//3", false, 0},          {"a/b", false, 0},
      {"1/6 x", false, 0},
  };
  for (Case const& c : cases) {
    qel::CArray<CRulerCalc::CRulerSteppingItem, 32> items;
    // This item shows what happens to the output: a refused text leaves it in place, giving a
    // count of 1, while a valid text replaces it. An empty text is valid and leaves no items.
    items.add(CRulerCalc::CRulerSteppingItem{9, 9, 9});
    EXPECT_EQ(CRulerCalc::parseStepping(CString(c.text), items), c.valid) << c.text;
    EXPECT_EQ(items.getCount(), c.valid ? c.items : 1) << c.text;
  }
  qel::CArray<CRulerCalc::CRulerSteppingItem, 32> two;
  ASSERT_TRUE(CRulerCalc::parseStepping(CString("1/6 0.5/1/3"), two));
  // With two numbers the medium step takes the minor one, so "1/6" reads as 1/1/6. Items keep the
  // order of the text.
  EXPECT_EQ(two[0].minorStep, 1);
  EXPECT_EQ(two[0].mediumStep, 1);
  EXPECT_EQ(two[0].majorStep, 6);
  EXPECT_EQ(two[1].minorStep, 0.5);
  EXPECT_EQ(two[1].majorStep, 3);
}
