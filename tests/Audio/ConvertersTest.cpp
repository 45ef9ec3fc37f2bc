/*
 * Checks the audio parameter converters in three directions: automation position (0 to 1) to and
 * from real value, real value to displayed text, and typed text back to real value. Most
 * converters are built by tag and attributes through the fixture's tree, then called with a shared
 * parameter description that supplies the range. A test sets that range before the calls that
 * depend on it, and a later range call changes the outcome for converters built earlier. Tables of
 * cases run through two helpers, one for each text direction, while curve points and unclamped
 * initial values are asserted directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Audio/CAudioParamData.h"
#include "AudioTestSupport.h"

using qel::CAudioParamConverter;
using qel::CAudioParamConverterEnum;
using qel::CAudioParamConverterFreq;
using qel::CAudioParamConverterGain;
using qel::CAudioParamConverterReal;
using qel::CAudioParamConverterText;
using qel::CAudioParamConverterTime;
using qel::CAudioParamInfo;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;

namespace {

// One value shown in one form.
struct ToText {
  double value;
  // Passed as the last argument of convertRealToString to select the layout. With the frequency
  // converter, 440 reads "440" in form 0 and "440.00" in form 3.
  int form;
  char const* expected;
};

// One typed text read back.
struct FromText {
  char const* text;
  // Compared even when ok is false, because a failed conversion still has to return a defined
  // value.
  double expected;
  bool ok;
};

// GoogleTest constructs a new fixture for each test, so converters, range and state names set in
// one test don't carry over to another. Within a single test they persist until changed.
class Converters : public ::testing::Test {
protected:
  // A one-component description of doubles with the range.
  static void range(CAudioParamInfo& info, double min, double max) { qeltest::setRange(info, {{min, max}}); }

  // Shows component 0 without parameter data, which is why the text converter, whose strings come
  // from such data, calls convertRealToString itself.
  void expectTexts(CAudioParamConverter const& converter, CAudioParamInfo const& description, std::vector<ToText> const& cases) {
    for (auto const& c : cases)
      EXPECT_EQ(text(converter.convertRealToString(description, 0, c.value, nullptr, c.form)), c.expected)
          << "value " << c.value << " form " << c.form;
  }
  void expectValues(CAudioParamConverter const& converter, CAudioParamInfo const& description, std::vector<FromText> const& cases) {
    for (auto const& c : cases) {
      // Starting from the opposite of the expected flag makes a converter that never writes it
      // fail the check.
      bool ok = !c.ok;
      EXPECT_DOUBLE_EQ(converter.convertStringToReal(description, 0, CString(c.text), &ok), c.expected) << "text '" << c.text << "'";
      EXPECT_EQ(ok, c.ok) << "text '" << c.text << "'";
    }
  }
  // Returns the raw result of the build, which the caller turns into a message with firstLine. It
  // also serves cases that build successfully, where the message is empty.
  long buildError(char const* tag, qeltest::Attrs const& attrs) {
    qel::CObject* made = nullptr;
    return tree.build(made, tag, "failing", attrs);
  }

  qeltest::ConverterTree tree;
  CAudioParamInfo info;
};

TEST_F(Converters, LinearAndRoundedAutomation) {
  auto* real = tree.make<CAudioParamConverterReal>("audio:cvt-real", "real", {});
  range(info, 20, 20000);
  // The linear curve gives 20 + 0.5 * (20000 - 20) = 10010. Display equals the real value here
  // because this converter applies no unit conversion.
  EXPECT_DOUBLE_EQ(real->convertAutomationToReal(info, 0, 0.5), 10010.0);
  EXPECT_DOUBLE_EQ(real->convertRealToAutomation(info, 0, 20000), 1.0);
  EXPECT_DOUBLE_EQ(real->convertAutomationToDisplay(info, 0, 0.5), 10010.0);

  auto* rounding = tree.make<CAudioParamConverterEnum>("audio:cvt-enum", "enum", {});
  range(info, 0, 3);
  EXPECT_EQ(rounding->convertAutomationToReal(info, 0, 0.5), 2.0); // 1.5 away from zero
  EXPECT_DOUBLE_EQ(rounding->convertRealToAutomation(info, 0, 2), 2.0 / 3.0);
}

TEST_F(Converters, LogarithmicCurve) {
  auto* plain = tree.make<CAudioParamConverterGain>("audio:cvt-gain", "plain", {});
  range(info, 1, 100);
  // Halfway on a logarithmic scale from 1 to 100 is about 10. EXPECT_EQ demands the same bits as
  // this formula, so even an equivalent rearrangement of the computation may fail.
  EXPECT_EQ(plain->convertAutomationToReal(info, 0, 0.5), std::exp(std::log(1.0) + 0.5 * std::log(100.0)));
  EXPECT_DOUBLE_EQ(plain->convertRealToAutomation(info, 0, 10), 0.5);

  auto* squared = tree.make<CAudioParamConverterGain>("audio:cvt-gain", "squared", {{"scale-power", "2"}});
  double const r = squared->convertAutomationToReal(info, 0, 0.25);
  EXPECT_DOUBLE_EQ(r, 10.0); // t = 0.25 ^ (1/2)
  // The inverse applies the power itself: 10 lies at 0.5 of the logarithmic range, and 0.5 squared
  // is 0.25.
  EXPECT_DOUBLE_EQ(squared->convertRealToAutomation(info, 0, r), 0.25);

  auto* threshold = tree.make<CAudioParamConverterGain>("audio:cvt-gain", "threshold", {{"scale-threshold", "0.5"}});
  range(info, 0.1, 10);
  // The threshold is the automation position at which gain 1.0 sits. Both directions must hit it
  // exactly, while the range ends may differ by rounding.
  EXPECT_EQ(threshold->convertAutomationToReal(info, 0, 0.5), 1.0);
  EXPECT_EQ(threshold->convertRealToAutomation(info, 0, 1.0), 0.5);
  EXPECT_NEAR(threshold->convertAutomationToReal(info, 0, 1.0), 10.0, 1e-12);
  EXPECT_NEAR(threshold->convertAutomationToReal(info, 0, 0.0), 0.1, 1e-15);
  EXPECT_DOUBLE_EQ(threshold->convertRealToAutomation(info, 0, 0.1), 0.0);
  EXPECT_DOUBLE_EQ(threshold->convertRealToAutomation(info, 0, 10), 1.0);

  // With the threshold at 1 the curve ends at gain 1.0, although the range goes up to 10. Halfway
  // is then the logarithmic middle of 0.1 and 1, the square root of 0.1.
  auto* top = tree.make<CAudioParamConverterGain>("audio:cvt-gain", "top", {{"scale-threshold", "1"}});
  EXPECT_EQ(top->convertAutomationToReal(info, 0, 1.0), 1.0);
  EXPECT_EQ(top->convertRealToAutomation(info, 0, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(top->convertAutomationToReal(info, 0, 0.5), std::sqrt(0.1));
}

TEST_F(Converters, LogarithmicValuesWithoutLogarithmStayNumbers) {
  auto* plain = tree.make<CAudioParamConverterGain>("audio:cvt-gain", "plain", {});
  auto* squared = tree.make<CAudioParamConverterGain>("audio:cvt-gain", "squared", {{"scale-power", "2"}});
  auto* threshold = tree.make<CAudioParamConverterGain>("audio:cvt-gain", "threshold", {{"scale-threshold", "0.5"}});
  auto* logTime = tree.make<CAudioParamConverterTime>("audio:cvt-time", "time", {{"scale", "1"}, {"is-log", "true"}});
  range(info, 0.001, 4);
  for (CAudioParamConverter* c : std::initializer_list<CAudioParamConverter*>{plain, squared, threshold, logTime}) {
    // Zero, negative numbers and NaN have no usable logarithm, so they must land on position 0
    // instead of passing NaN or infinity to the caller.
    for (double v : {0.0, -0.0, -1.0, std::nan("")})
      EXPECT_EQ(c->convertRealToAutomation(info, 0, v), 0.0) << text(c->getFullName()) << " value " << v;
    // Below the minimum the power curve has no real root either.
    EXPECT_FALSE(std::isnan(c->convertRealToAutomation(info, 0, 0.0001))) << text(c->getFullName());
  }
  // Zero and negative gains both read as minus infinity decibels, whatever the form.
  EXPECT_EQ(text(plain->convertRealToString(info, 0, 0.0, nullptr, 0)), "-inf");
  EXPECT_EQ(text(plain->convertRealToString(info, 0, -2.0, nullptr, 3)), "-inf");
  range(info, 0.0, 4);
  EXPECT_EQ(plain->convertAutomationToDisplay(info, 0, 0.0), -INFINITY);
}

TEST_F(Converters, SetupAttributes) {
  struct Case {
    char const* tag;
    qeltest::Attrs attrs;
    char const* error; // "" when the node builds
  };
  // The accepted limits are pinned from both sides: 10 decimals build and 11 do not, a threshold
  // of 1 builds and 1.5 does not. Text that isn't a number falls back to the default instead of
  // failing. The time converter needs a positive scale, and leaving it out is reported as 0.0000.
  Case const cases[] = {
      {"audio:cvt-gain", {{"scale-power", "0"}}, "Invalid 'scale-power' attribute value 0 specified."},
      {"audio:cvt-gain", {{"scale-power", "-2"}}, "Invalid 'scale-power' attribute value -2 specified."},
      {"audio:cvt-gain", {{"scale-power", "steep"}}, ""},
      {"audio:cvt-gain", {{"scale-threshold", "1"}}, ""},
      {"audio:cvt-gain", {{"scale-threshold", "1.5"}}, "Invalid 'scale-threshold' attribute value 1.5 specified."},
      {"audio:cvt-gain", {{"decimals", "11"}}, "Invalid 'decimals' attribute value 11 specified."},
      {"audio:cvt-gain", {{"decimals", "-1"}}, "Invalid 'decimals' attribute value -1 specified."},
      {"audio:cvt-gain", {{"decimals", "10"}}, ""},
      {"audio:cvt-real", {{"decimals", "11"}}, "Invalid decimals 11 specified."},
      {"audio:cvt-real", {{"decimals", "two"}}, ""},
      {"audio:cvt-time", {}, "Invalid scale 0.0000 specified."},
      {"audio:cvt-time", {{"scale", "-0.5"}}, "Invalid scale -0.5000 specified."},
      {"audio:cvt-time", {{"scale", "0,001"}}, ""},
  };
  for (auto const& c : cases)
    EXPECT_EQ(firstLine(buildError(c.tag, c.attrs)), c.error) << c.tag;

  auto* steep = tree.make<CAudioParamConverterGain>("audio:cvt-gain", "steep", {{"scale-power", "steep"}});
  EXPECT_EQ(steep->ScalePower, 1.0);
  // -1 is the value when no threshold attribute is given; it lies outside the usable positions and
  // so can't be mistaken for one.
  EXPECT_EQ(steep->ScaleThreshold, -1.0);
  EXPECT_EQ(steep->getLabel(), "");
  EXPECT_FALSE(steep->isDiscrete());
  auto* labelled = tree.make<CAudioParamConverterReal>("audio:cvt-real", "labelled", {{"label", "ms"}, {"is-discrete", "true"}});
  EXPECT_EQ(labelled->getLabel(), "ms");
  EXPECT_TRUE(labelled->isDiscrete());
  auto* time = tree.make<CAudioParamConverterTime>("audio:cvt-time", "comma", {{"scale", "0,001"}});
  EXPECT_EQ(time->Scale, 0.001);
}

TEST_F(Converters, Gain) {
  auto* gain = tree.make<CAudioParamConverterGain>("audio:cvt-gain", "gain", {{"decimals", "1"}});
  range(info, 0.001, 4);
  // Gains are shown as 20 * log10(value), so 0.5 is -6.02 dB. Form 0 follows the decimals
  // attribute, form 3 shows two decimals despite decimals being 1, and form 1 drops the decimal
  // for -40. The unlisted form 7 reads like form 0.
  expectTexts(*gain, info,
              {{0.5, 0, "-6.0"}, {2, 3, "6.02"}, {0.5, 1, "-6.0"}, {0.01, 1, "-40"}, {1, 0, "0.0"}, {0.5, 2, "-6.0"}, {0.5, 7, "-6.0"}});
  // Typed decibels become 10^(dB / 20) and are clamped: 20 dB is gain 10, limited to 4, and -100
  // dB is raised to 0.001. Unreadable text, including a trailing unit, returns the minimum with a
  // false flag.
  expectValues(*gain, info,
               {{"-6", std::pow(10.0, -0.3), true},
                {"-6,0", std::pow(10.0, -0.3), true},
                {"20", 4, true},
                {"-100", 0.001, true},
                {"6 dB", 0.001, false},
                {"", 0.001, false}});
  range(info, 0.001, 1);
  expectValues(*gain, info, {{"6", 1, true}});
  // The Init variant ignores the range: 20 dB stays 10 although the maximum is 1. Unreadable text
  // counts as 0 dB, which is gain 1.
  EXPECT_DOUBLE_EQ(gain->convertStringToRealInit(info, 0, CString("loud"), nullptr), 1.0);
  EXPECT_DOUBLE_EQ(gain->convertStringToRealInit(info, 0, CString("20"), nullptr), 10.0);
  EXPECT_NEAR(gain->convertAutomationToDisplay(info, 0, 1.0), 0.0, 1e-12);

  auto* whole = tree.make<CAudioParamConverterGain>("audio:cvt-gain", "whole", {});
  expectTexts(*whole, info, {{0.5, 0, "-6"}, {0.01, 0, "-40"}});
}

TEST_F(Converters, Real) {
  auto* two = tree.make<CAudioParamConverterReal>("audio:cvt-real", "two", {{"decimals", "2"}});
  auto* none = tree.make<CAudioParamConverterReal>("audio:cvt-real", "none", {});
  range(info, -10, 10);
  // Halves round away from zero in both signs, so 0.005 becomes 0.01 and -0.005 becomes -0.01.
  expectTexts(*two, info, {{3.14159, 0, "3.14"}, {3.14159, 3, "3.14"}, {0.005, 0, "0.01"}, {-0.005, 0, "-0.01"}, {5, 0, "5.00"}});
  // Form 1 ignores the missing decimals and keeps one for short numbers. 9.96 would round to 10.0,
  // so it has to switch to "10".
  expectTexts(*none, info,
              {{3.5, 0, "4"}, {-3.5, 0, "-4"}, {9.94, 1, "9.9"}, {9.96, 1, "10"}, {-9.94, 1, "-9.9"}, {2.5, 3, "3"}});
  // Comma and point both work as decimal separator, and exponents are read: -2e1 is -20, clamped
  // to -10.
  expectValues(*none, info, {{"1,5", 1.5, true}, {"1.5", 1.5, true}, {"-2e1", -10, true}, {"1.5.", -10, false}, {"abc", -10, false}});
  EXPECT_EQ(none->convertStringToRealInit(info, 0, CString("abc"), nullptr), 0.0);
  EXPECT_EQ(none->convertStringToRealInit(info, 0, CString("250"), nullptr), 250.0);
}

TEST_F(Converters, Time) {
  auto* plain = tree.make<CAudioParamConverterTime>("audio:cvt-time", "plain", {{"scale", "0.001"}});
  auto* precise = tree.make<CAudioParamConverterTime>("audio:cvt-time", "precise", {{"scale", "0.001"}, {"is-precise", "true"}});
  auto* exact = tree.make<CAudioParamConverterTime>("audio:cvt-time", "exact", {{"scale", "0.001"}, {"is-exact", "true"}});
  range(info, 0, 1);
  // The shown number is value / scale, kept to three significant digits: 0.0123 / 0.001 gives
  // 12.3. In form 1, 1.5 would be 1500, which is shortened to 1.5 and marked with a star.
  expectTexts(*plain, info,
              {{0.00123, 0, "1.23"},
               {0.0123, 0, "12.3"},
               {0.123, 0, "123"},
               {0.0025, 1, "2.5"},
               {0.025, 1, "25"},
               {1.5, 1, "1.5*"},
               {0.123, 2, "123"}});
  // The is-precise attribute adds one more digit than the plain converter shows, and is-exact
  // below adds two for 123.
  expectTexts(*precise, info, {{0.00123, 0, "1.230"}, {0.0123, 0, "12.30"}, {0.123, 0, "123.0"}});
  expectTexts(*exact, info, {{0.123, 0, "123.00"}});
  expectValues(*plain, info, {{"1,5", 0.0015, true}, {"250", 0.25, true}, {"5000", 1, true}, {"1.5 ms", 0, false}});
  EXPECT_DOUBLE_EQ(plain->convertStringToRealInit(info, 0, CString("5000"), nullptr), 5.0);

  // The is-exact attribute also changes the curve to linear. Without it the curve is quadratic:
  // 0.5 squared gives 0.25, and the way back takes the root.
  EXPECT_DOUBLE_EQ(exact->convertAutomationToReal(info, 0, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(exact->convertRealToAutomation(info, 0, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(plain->convertAutomationToReal(info, 0, 0.5), 0.25);
  EXPECT_DOUBLE_EQ(plain->convertRealToAutomation(info, 0, 0.25), 0.5);
  EXPECT_DOUBLE_EQ(plain->convertAutomationToDisplay(info, 0, 0.5), 250.0);
  auto* logarithmic = tree.make<CAudioParamConverterTime>("audio:cvt-time", "log", {{"scale", "1"}, {"is-log", "true"}});
  range(info, 0.01, 1);
  EXPECT_DOUBLE_EQ(logarithmic->convertAutomationToReal(info, 0, 0.5), 0.1);
  EXPECT_DOUBLE_EQ(logarithmic->convertRealToAutomation(info, 0, 0.1), 0.5);
}

TEST_F(Converters, Frequency) {
  CAudioParamConverterFreq freq;
  range(info, 20, 20000);
  // Form 0 keeps three significant digits and moves to k from 1000 on, so 9994 reads 9.99k. Form 1
  // is shorter, with 15000 as 15k.
  expectTexts(freq, info,
              {{20, 0, "20.0"},
               {99.94, 0, "99.9"},
               {440, 0, "440"},
               {1000, 0, "1.00k"},
               {9994, 0, "9.99k"},
               {12000, 0, "12.0k"},
               {440, 1, "440"},
               {1500, 1, "1.5k"},
               {15000, 1, "15k"},
               {440, 3, "440.00"},
               {440, 2, "440"}});
  // The suffix k multiplies by 1000 in either case but must follow the digits directly. A rejected
  // text ending in k returns the maximum, other rejected text the minimum.
  expectValues(freq, info,
               {{"1.5k", 1500, true}, {"1.5K", 1500, true}, {"1,5k", 1500, true}, {"440", 440, true}, {"1.5 k", 20000, false}, {"k", 20000, false}, {"x", 20, false}});
  EXPECT_EQ(freq.convertStringToRealInit(info, 0, CString("x"), nullptr), 0.0);
  EXPECT_EQ(freq.convertStringToRealInit(info, 0, CString("30k"), nullptr), 30000.0);
  EXPECT_EQ(text(CAudioParamConverterFreq::convertRealToStringS(15000, 1)), "15k");
}

TEST_F(Converters, Enumeration) {
  // Semicolons separate states and a bar introduces the short name. The empty entry is skipped,
  // leaving four states. Without a bar the short name is the first seven characters, hence
  // "Extende".
  auto* states = tree.make<CAudioParamConverterEnum>("audio:cvt-enum", "states", {{"state-names", "Off;Low|Lo;High|Hi;;Extended"}});
  // Stops the test on a wrong count, since the loop below indexes four entries.
  ASSERT_EQ(states->StateNames.getCount(), 4);
  char const* const names[] = {"Off", "Low", "High", "Extended"};
  char const* const shortNames[] = {"Off", "Lo", "Hi", "Extende"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(text(states->StateNames[i]), names[i]);
    EXPECT_EQ(text(states->StateShortNames[i]), shortNames[i]);
  }
  range(info, 0, 2);
  // Names are looked up by rounded value, even above the range maximum: 3.4 finds state 3 although
  // the maximum is 2. Form 1 cuts to three characters. Values without a name read Reserve, or Rsv
  // in form 1.
  expectTexts(*states, info, {{1, 0, "Low"}, {1, 2, "Lo"}, {1, 1, "Lo"}, {3.4, 0, "Extended"}, {3, 1, "Ext"}, {4, 0, "Reserve"}, {4, 1, "Rsv"}, {-1, 2, "Reserve"}});
  expectValues(*states, info, {{"7", 2, true}, {"-3", 0, true}});

  range(info, 1, 3);
  expectTexts(*states, info, {{1, 0, "Off"}});
  // A name yields its position plus the range minimum, so "high" is 2 + 1 = 3, while a typed
  // number is taken as the value itself. Case and surrounding whitespace are ignored, and short
  // names match too.
  expectValues(*states, info,
               {{"high", 3, true},
                {"2", 2, true},
                {"0x2", 2, true},
                {" \tLOW \r\n", 2, true},
                {"hi", 3, true},
                {"extended", 3, true}, // position 3, clamped into the range
                {"x", 1, false}});
  // The Init variant returns the bare position, without adding the minimum of 1.
  EXPECT_EQ(states->convertStringToRealInit(info, 0, CString("high"), nullptr), 2.0);
  EXPECT_EQ(states->convertStringToRealInit(info, 0, CString("x"), nullptr), 0.0);

  // Names of the description serve where the converter has none; without any, numbers.
  auto* bare = tree.make<CAudioParamConverterEnum>("audio:cvt-enum", "bare", {});
  range(info, 0, 2);
  expectTexts(*bare, info, {{2, 0, "2"}, {-1, 0, "-1"}, {2.5, 0, "3"}});
  info.StateNames.add(CString("Mono"));
  info.StateShortNames.add(CString("M"));
  info.StateNames.add(CString("Stereo"));
  info.StateShortNames.add(CString("St"));
  // Once names exist, a value beyond them reads Reserve; the same 2 was printed as a number before
  // they were added.
  expectTexts(*bare, info, {{1, 0, "Stereo"}, {1, 2, "St"}, {2, 0, "Reserve"}});
  expectValues(*bare, info, {{"stereo", 1, true}, {"m", 0, true}});
  // The converter's own names take precedence: 1 is still Low, not Stereo.
  expectTexts(*states, info, {{1, 0, "Low"}});
}

TEST_F(Converters, Text) {
  auto* textConverter = tree.make<CAudioParamConverterText>("audio:cvt-text", "text", {});
  qel::CAudioParamData data;
  data.addString(CString("one"));
  data.addString(CString("two"));
  data.addString(CString("three"));
  range(info, 0, 8388608);
  // The value is rounded and selects a string counted from 1, so 2.6 and 3.0 both pick the third
  // one added. A number beyond the strings gives empty text.
  for (double value : {3.0, 2.6})
    EXPECT_EQ(text(textConverter->convertRealToString(info, 0, value, &data, 1)), "three");
  EXPECT_EQ(text(textConverter->convertRealToString(info, 0, 9, &data, 0)), "");
  // Typed text can't be mapped back to a number here, so it is accepted with the value 0 instead
  // of being reported as an error.
  expectValues(*textConverter, info, {{"anything", 0.0, true}, {"", 0.0, true}});
}

} // namespace
