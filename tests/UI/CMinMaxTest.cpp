// Value ranges, the shared value conversions, and the two UI-parameter converters (attribute
// writer and quick-entry digits) over real bridges and the real audio side.

#include <gtest/gtest.h>

#include <cmath>

#include "UI/CMinMax.h"
#include "UI/CUIParamConverter.h"
#include "UI/CValueConverter.h"
#include "UI/UIParamRig.h"

using qel::CObject;
using qel::CString;
using qel::CSubDouble;
using qel::CValueConverter;
using qeltest::firstLine;
using uirig::commands;
using uirig::events;
using uirig::Rig;

namespace {

// Registers the object types for the lifetime of one test or one case. Declare it before the Rig:
// locals are destroyed in reverse order, so the rig's objects go while the handler tables and
// creators still exist.
struct Creators {
  Creators() {
    qel::CMinMax::registerHandlers(minMaxHandlers);
    CObject::registerHandlers(plainHandlers);
    reg("ui:min-max", &qel::CMinMax::create, &minMaxHandlers);
    reg("ui:ui-param-converter", &qel::CUIParamConverter::create, &plainHandlers);
    reg("ui:quick-entry-field-dec-conv", &qel::CQuickEntryFieldDecConv::create, &plainHandlers);
    reg("core:object", &CObject::create, &plainHandlers);
  }
  ~Creators() {
    // Removes the tags from the shared registry, so that the next Creators can register them again
    // with pointers to its own handler tables.
    for (char const* tag : {"ui:min-max", "ui:ui-param-converter", "ui:quick-entry-field-dec-conv", "core:object"})
      CObject::Creators.erase(CString(tag));
  }
  static void reg(char const* tag, CObject::TCreate create, qel::CObjectHandlers* handlers) {
    EXPECT_EQ(CObject::registerCreator(CString(tag), create, handlers), 0) << tag;
  }
  qel::CObjectHandlers minMaxHandlers, plainHandlers;
};

// Compares whole lines, so an event recorded with attributes behind its name does not count.
size_t countOf(char const* line) {
  size_t n = 0;
  for (std::string const& e : events())
    n += e == line ? 1 : 0;
  return n;
}

// A range under "ui" with the given attributes and UI parameter children (name, bridge).
qel::CMinMax* buildRange(Rig& rig, uirig::Attrs const& attrs, std::vector<std::pair<char const*, char const*>> const& params) {
  // The order is part of the set-up: add, listen, set attributes, init, initAttrs, then the UI
  // parameters, and initChilds last. The returned pointer is borrowed from the rig's tree.
  CObject* made = nullptr;
  EXPECT_EQ(firstLine(rig.ui->addChild(made, CString("ui:min-max"), CString("range"), false)), "");
  // Listening starts before the initialisation, so the ready event raised on the way is recorded
  // and can be counted.
  rig.listen(made, {"min-max-update", "min-max-ready"});
  for (auto const& a : attrs)
    made->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false);
  EXPECT_EQ(firstLine(made->init()), "");
  EXPECT_EQ(firstLine(made->initAttrs()), "");
  for (auto const& p : params)
    rig.uiParam(made, p.first, {{"bridge", p.second}});
  EXPECT_EQ(firstLine(made->initChilds()), "");
  return qel::detail::objectAs<qel::CMinMax>(made);
}

} // namespace

TEST(ValueConverter, RangesAndCurves) {
  // A linear range gives min + (max - min) x value^(1/curve), and a log range gives min x (max /
  // min)^value at curve 1. For 20 to 20000 at 0.5 that is 20 x 1000^0.5 = 632.46.
  struct Case {
    double value, min, max;
    bool isLog;
    double curve, real;
  };
  Case const cases[] = {
      {0.5, 20, 20000, true, 1.0, 632.4555320336759}, // the geometric middle
      {0.5, 0, 10, false, 2.0, 7.0710678118654755},   // 0.5^(1/2) x 10
      {0.0, -48, 6, false, 1.0, -48},
      {1.0, -48, 6, false, 1.0, 6},
      {0.5, -1, 10, true, 1.0, -1}, // a log range not above 0 gives its minimum
      {0.25, 0, 8, false, 0.0, 2},  // a curve of 0 counts as 1
  };
  for (Case const& c : cases) {
    double const real = CValueConverter::convertAutomationToReal(c.value, c.min, c.max, c.isLog, c.curve);
    EXPECT_NEAR(real, c.real, 1e-9) << c.value << " " << c.min << ".." << c.max;
    // A log range that starts at or below 0 maps each position to its minimum, so there is no
    // position to get back.
    if (!(c.isLog && c.min <= 0)) {
      EXPECT_NEAR(CValueConverter::convertRealToAutomation(real, c.min, c.max, c.isLog, c.curve), c.value, 1e-12);
    }
  }
  // Back to positions: no clamping, and never a non-number.
  EXPECT_DOUBLE_EQ(CValueConverter::convertRealToAutomation(15, 0, 10, false, 1.0), 1.5);
  // A range of no width would divide by 0; the answer is position 0.
  EXPECT_EQ(CValueConverter::convertRealToAutomation(5, 3, 3, false, 1.0), 0.0);
  // The position is -0.5, and squaring it would give a plausible 0.25. A negative position under a
  // curve has to become 0 instead.
  EXPECT_EQ(CValueConverter::convertRealToAutomation(-5, 0, 10, false, 2.0), 0.0);
  // The logarithm of 0 is minus infinity, and for 50 to 50 the divisor is the logarithm of 1,
  // which is 0. Both must end as position 0.
  EXPECT_EQ(CValueConverter::convertRealToAutomation(0.0, 20, 20000, true, 1.0), 0.0);
  EXPECT_EQ(CValueConverter::convertRealToAutomation(100, 50, 50, true, 1.0), 0.0);
  // The square root of -0.5 is not a number, so the result falls back to the minimum, as it does
  // for an input that is no number itself.
  EXPECT_EQ(CValueConverter::convertAutomationToReal(-0.5, 0, 10, false, 2.0), 0.0);
  EXPECT_EQ(CValueConverter::convertAutomationToReal(std::nan(""), 2, 10, false, 1.0), 2.0);
}

TEST(ValueConverter, FrequenciesToNotes) {
  struct Case {
    double frequency;
    char const* note;
    int cents;
  };
  // Notes count from A4 = 440 Hz, and the cents are the rounded distance to the nearest note: 1200
  // x log2(450 / 440) = 38.9 gives 39. Frequencies that are zero, negative, infinite or not a
  // number give an empty name and 0 cents.
  Case const cases[] = {{440, "A4", 0},    {261.6256, "C4", 0}, {466.1638, "A#4", 0}, {415.3047, "G#4", 0},
                        {450, "A4", 39},   {1000, "B5", 21},    {20, "D#0", 49},      {27.5, "A0", 0},
                        {0, "", 0},        {-3, "", 0},         {INFINITY, "", 0},    {std::nan(""), "", 0}};
  for (Case const& c : cases) {
    // Starts with leftover values, so a rejected frequency that left its outputs untouched would
    // fail the test.
    CString note("stale");
    int cents = 99;
    CValueConverter::convertFreqToNote(c.frequency, note, cents);
    EXPECT_EQ(qeltest::text(note), c.note) << c.frequency;
    EXPECT_EQ(cents, c.cents) << c.frequency;
  }
}

TEST(MinMax, AttributesAnnounceRealChangesOnly) {
  Creators creators;
  Rig rig;
  qel::CMinMax* range = buildRange(rig, {{"is-log", "false"}, {"scale-power", "1.0"}, {"min", "-48"}, {"max", "6"}}, {});
  EXPECT_EQ(range->min, -48.0);
  EXPECT_EQ(range->max, 6.0);
  EXPECT_EQ(countOf("min-max-ready"), 1u);
  EXPECT_TRUE(range->isActive());
  // Halfway through a range 54 wide: -48 + 27 = -21.
  EXPECT_DOUBLE_EQ(range->getValueAtNormalizedPos(0.5), -21.0);

  events().clear();
  EXPECT_EQ(firstLine(range->setAttribute(CString("min"), -48.0, true)), "");
  EXPECT_TRUE(events().empty());
  // The comparison is exact, without a tolerance. Doubles near 6 lie about 8.9e-16 apart, so
  // adding 1e-15 reaches the next one and counts as a change.
  EXPECT_EQ(firstLine(range->setAttribute(CString("max"), 6.0 + 1e-15, true)), "");
  EXPECT_EQ(events(), std::vector<std::string>{"min-max-update"});
  EXPECT_EQ(firstLine(range->setAttribute(CString("min"), CString("low"), true)), ""); // no number: 0
  EXPECT_EQ(range->min, 0.0);
  // No curve given: 0, which counts as 1.
  qel::CMinMax* plain = buildRange(rig, {{"min", "0"}, {"max", "10"}}, {});
  EXPECT_DOUBLE_EQ(plain->getValueAtNormalizedPos(0.3), 3.0);
}

TEST(MinMax, FollowsItsUIParameters) {
  Creators creators;
  Rig rig;
  // The low and high parameters supply their current values, -30 and 3, as the ends of the range.
  // Their own limits of -60 to 0 and -10 to 12 play no part.
  rig.define("plugin.low", "Low", {{-30.0}}, -60.0, 0.0);
  rig.define("plugin.high", "High", {{3.0}}, -10.0, 12.0);
  rig.define("plugin.range", "Range", {{0.0}}, -48.0, 6.0);
  rig.bridge("low", "plugin.low");
  rig.bridge("high", "plugin.high");
  rig.bridge("range", "plugin.range");

  qel::CMinMax* range = buildRange(rig, {}, {{"ui-param-min", "ui.low"}, {"ui-param-max", "ui.high"}});
  EXPECT_EQ(range->min, -30.0);
  EXPECT_EQ(range->max, 3.0);
  EXPECT_TRUE(range->isActive());

  // A change of a UI parameter's value moves the range; the last writer wins.
  auto* high = qel::detail::objectAs<qel::CUIParam>(range->getNamedChild(CString("ui-param-max")));
  events().clear();
  high->setRealValue(0, CSubDouble(9.0));
  EXPECT_EQ(range->max, 9.0);
  EXPECT_EQ(countOf("min-max-update"), 1u);
  // The attribute does not detach the parameter; it just overwrites the end until something else
  // writes it.
  EXPECT_EQ(firstLine(range->setAttribute(CString("max"), 1.0, true)), "");
  EXPECT_EQ(range->max, 1.0);

  // An inactive UI parameter makes the range 0 .. 0, announced once.
  events().clear();
  // Element -1 makes the maximum's parameter inactive. Both ends drop to 0 although the minimum's
  // parameter is still fine, and listeners get one event for the pair.
  ASSERT_EQ(firstLine(high->setAttribute(CString("element"), -1, true)), "");
  EXPECT_EQ(range->min, 0.0);
  EXPECT_EQ(range->max, 0.0);
  EXPECT_EQ(countOf("min-max-update"), 1u);
  EXPECT_FALSE(range->isActive());

  // The range parameter wins over the other two.
  qel::CMinMax* both = buildRange(rig, {}, {{"ui-param-min", "ui.low"}, {"ui-param-max", "ui.high"},
                                            {"ui-param-param-min-max", "ui.range"}});
  // This parameter contributes its limits, -48 and 6, not its value of 0.
  EXPECT_EQ(both->min, -48.0);
  EXPECT_EQ(both->max, 6.0);
  auto* low = qel::detail::objectAs<qel::CUIParam>(both->getNamedChild(CString("ui-param-min")));
  // The low parameter stays connected, but its changes must not reach the range while the range
  // parameter is in charge.
  low->setRealValue(0, CSubDouble(-20.0));
  EXPECT_EQ(both->min, -48.0);

  // Only the three names register; a lone maximum leaves the range as it is.
  qel::CMinMax* bare = buildRange(rig, {{"min", "1"}, {"max", "2"}}, {});
  qel::CUIParam* named = rig.uiParam(bare, "ui-param-max", {{"bridge", "ui.high"}});
  rig.uiParam(bare, "ui-param-other", {{"bridge", "ui.low"}});
  // The parameter is recorded under its name even though the missing minimum keeps it from taking
  // effect. Its value was set to 9 above, so a maximum still at 2 shows that it was not applied.
  EXPECT_EQ(bare->uiParamMax, named);
  EXPECT_EQ(bare->uiParamMin, nullptr);
  EXPECT_EQ(bare->min, 1.0);
  EXPECT_EQ(bare->max, 2.0);
}

// --- converters

TEST(UIParamConverter, WritesTheValueIntoTheTarget) {
  struct Case {
    uirig::Attrs attrs;
    double real;
    char const* written; // "" when nothing is written
  };
  // The sign is tested after rounding: -0.4 becomes 0 and is written, while -0.6 becomes -1 and is
  // dropped if negatives are ignored. The increment is added to the value, so 0.25 with 1 gives
  // 1.25, and an increment that is no number adds 0.
  std::vector<Case> const cases = {
      {{{"is-integer", "true"}, {"is-ignore-negative", "true"}, {"incr", "0"}}, -0.4, "0"},
      {{{"is-integer", "true"}, {"is-ignore-negative", "true"}, {"incr", "0"}}, -0.6, ""},
      {{{"is-integer", "true"}, {"incr", "0"}}, -0.6, "-1"},
      {{{"is-integer", "true"}, {"incr", "2"}}, 1.5, "4"},
      {{{"incr", "1"}}, 0.25, "1.25"},
      {{{"incr", "x"}}, 0.25, "0.25"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.real);
    Creators creators;
    Rig rig;
    rig.define("plugin.show", "Show", {{0.0}}, -5.0, 5.0);
    rig.bridge("show", "plugin.show");
    // The target exists before the converter gets its parameter, because adding the parameter
    // already runs a conversion.
    CObject* target = rig.build<CObject>(rig.ui, "core:object", "target", {});
    uirig::Attrs attrs = c.attrs;
    attrs.push_back({"target", "ui.target"});
    attrs.push_back({"attr", "shown"});
    auto* conv = rig.build<qel::CUIParamConverter>(rig.ui, "ui:ui-param-converter", "conv", attrs);
    qel::CUIParam* p = rig.uiParam(conv, "ui-param", {{"bridge", "ui.show"}});
    // Clears what that first conversion wrote for the start value 0. Otherwise the case that
    // expects nothing to be written would find the old result.
    target->setAttribute(CString("shown"), CString(""), true);
    p->setRealValue(0, CSubDouble(c.real));
    if (*c.written)
      EXPECT_EQ(target->getDoubleAttribute(CString("shown")), std::stod(c.written));
    else
      EXPECT_EQ(qeltest::text(target->getStringAttribute(CString("shown"))), "");
  }
}

TEST(UIParamConverter, AnEmptyTargetIsAnError) {
  Creators creators;
  Rig rig;
  rig.define("plugin.show", "Show", {{0.0}}, -5.0, 5.0);
  rig.bridge("show", "plugin.show");
  std::string error;
  auto* conv = rig.build<qel::CUIParamConverter>(rig.ui, "ui:ui-param-converter", "conv", {{"attr", "shown"}});
  // The error appears while the parameter is being built, since its first update reaches the
  // converter. The direct call below must report the same text.
  qel::CUIParam* p = rig.build<qel::CUIParam>(conv, "ui:ui-param", "ui-param", {{"bridge", "ui.show"}}, &error);
  EXPECT_EQ(error, "Object name attribute 'target' cannot be empty.");
  EXPECT_EQ(firstLine(conv->updateParamState(p, 0, 1)), "Object name attribute 'target' cannot be empty.");
  // A name that finds no object has its own message, reported by the next update.
  conv->setAttribute(CString("target"), CString("ui.nothing"), true);
  EXPECT_EQ(firstLine(conv->updateParamState(p, 0, 1)),
            "Name attribute 'target' refers to a non-existent object 'ui.nothing' ('ui.nothing')");
}

TEST(QuickEntryFieldDecConv, SpreadsDigitsOverElementsInOneStep) {
  struct Case {
    int decimals, count;
    double value;
    std::vector<double> digits; // element 0 first
  };
  // The value is scaled by 10^decimals, rounded and split with the lowest digit in element 0: 12.5
  // with 2 decimals is 1250, so 0, 5, 2, 1 and then zeros. Values too large for the digits become
  // all nines: 99999.6 rounds to 100000, which needs six digits, and five nines remain. Negative
  // values and non-numbers become 0.
  std::vector<Case> const cases = {
      {2, 6, 12.5, {0, 5, 2, 1, 0, 0}}, {2, 6, 10000, {9, 9, 9, 9, 9, 9}}, {2, 6, -3, {0, 0, 0, 0, 0, 0}},
      {0, 5, 0.5, {1, 0, 0, 0, 0}},     {0, 5, 99999.6, {9, 9, 9, 9, 9}},  {0, 5, std::nan(""), {0, 0, 0, 0, 0}},
      {0, 18, 1e30, std::vector<double>(18, 9.0)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " " + std::to_string(c.decimals) + "/" + std::to_string(c.count));
    Creators creators;
    Rig rig;
    // Each element starts at 7, a digit that no case expects, so an element left unwritten shows
    // up.
    rig.define("plugin.adelay", "Delay", {std::vector<double>(size_t(c.count), 7.0)}, 0.0, 9.0);
    rig.bridge("adelay", "plugin.adelay");
    auto* conv = rig.build<qel::CQuickEntryFieldDecConv>(
        rig.ui, "ui:quick-entry-field-dec-conv", "conv",
        {{"decimals", std::to_string(c.decimals)}, {"element-count", std::to_string(c.count)}});
    rig.uiParam(conv, "ui-param-values", {{"bridge", "ui.adelay"}});
    // Taken after the set-up, so the comparison below covers the conversion alone: exactly one new
    // undo step, however many digits changed.
    std::vector<std::string> history = rig.history();
    commands().clear();
    EXPECT_EQ(firstLine(conv->convert(c.value)), "");
    for (int e = 0; e < c.count; ++e)
      EXPECT_EQ(rig.audioValue("plugin.adelay", 0, e), c.digits[size_t(e)]) << e;
    history.push_back("Delay change (1)");
    EXPECT_EQ(rig.history(), history);
    // The record is created before the first digit is sent and submitted after the last, which
    // joins them into one step.
    EXPECT_EQ(commands().front(), "create 1 Delay change (1)");
    EXPECT_EQ(commands().back(), "submit 1");
  }
}

TEST(QuickEntryFieldDecConv, RefusesElementCountsBeyond64Bits) {
  Creators creators;
  Rig rig;
  // Nineteen nines exceed the signed 64-bit maximum of about 9.22e18, while eighteen still fit.
  // Both limits, 0 and 18, are allowed, and the values tried lie just outside them.
  for (char const* count : {"19", "-1"}) {
    std::string error;
    rig.build<CObject>(rig.ui, "ui:quick-entry-field-dec-conv", "conv", {{"element-count", count}}, &error);
    EXPECT_EQ(error, std::string("Element count ") + count + " is out of range (0 to 18).");
  }
}
