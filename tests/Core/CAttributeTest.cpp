/*
 * Checks how an attribute stores a value as one native type, converts it on reading and caches
 * what it converted. A shared table of values with their expected readings drives both the
 * single-threaded conversion test and the test with concurrent readers. The remaining tests look
 * directly at the flags and at the field shared by text and pointer, to pin down which conversions
 * are cached, who owns the text object, and what assignment and copying carry over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Core/CAttribute.h"
#include "Core/CMap.h"

using qel::CAttribute;
using qel::CString;

namespace {

// Cuts each character down to a char, so it is faithful only for text within that range. Wider
// text has to be compared as CString.
std::string textOf(CString const& s) {
  std::string out;
  for (int i = 0; i < s.getLength(); ++i)
    out += char(s[i]);
  return out;
}

CString wideOf(char const* ascii) {
  CString s(ascii);
  s.forceWideCharNoCheck();
  return s;
}

// Assigning text picks the most specific type, so the result need not be a string: "12" gives an
// int attribute and "" an undefined one.
CAttribute fromText(char const* text) {
  CAttribute a;
  a = text;
  return a;
}

CAttribute fromDouble(double v) {
  CAttribute a;
  a = v;
  return a;
}

CAttribute fromInt(int v) {
  CAttribute a;
  a = v;
  return a;
}

// Only its address matters. It is not a heap object, so an attribute that tried to free its
// pointer would fail here.
int pointee = 0;

CAttribute fromPointer() {
  CAttribute a;
  a.assignPointer(&pointee);
  return a;
}

// What a stored value reads as in each type; nullopt where it does not convert.
struct Readings {
  std::optional<bool> b;
  std::optional<int> i;
  std::optional<double> d;
  std::optional<std::string> s;
};

// Checks every reader, with two different defaults so a returned default cannot pass for a value.
void expectReadings(CAttribute const& a, Readings const& r, std::string const& what) {
  SCOPED_TRACE(what);
  for (bool def : {false, true})
    EXPECT_EQ(a.getBool(def), r.b ? *r.b : def);
  for (int def : {-7, 7})
    EXPECT_EQ(a.getInt(def), r.i ? *r.i : def);
  for (double def : {-3.0, 3.0})
    EXPECT_DOUBLE_EQ(a.getDouble(def), r.d ? *r.d : def);
  EXPECT_EQ(textOf(a.getString()), r.s ? *r.s : "");
  // Compared by address: a value with no text form returns the shared empty string, so no text
  // object is made for it.
  if (!r.s) {
    EXPECT_EQ(&a.getString(), &CString::EmptyString);
  }
  // The old contents show that the output is overwritten even if the value does not convert; it
  // then receives the default.
  CString copied("junk");
  a.getStringConst(copied, CString("dflt"));
  EXPECT_EQ(textOf(copied), r.s ? *r.s : "dflt");
}

// make is a function rather than a finished value, so each use starts with a new attribute that
// has no cached conversions.
struct ConversionCase {
  char const* what;
  std::function<CAttribute()> make;
  CAttribute::Type type;
  Readings readings;
};

// The readings are listed as bool, int, double, text. A string converts by its own form: "#FF"
// reads as the int 255 but not as a double, and "1,5" reads as 1.5 while its text keeps the comma.
// A pointer converts to nothing, so callers get their default. An undefined attribute does
// convert, to false, 0, 0.0 and "", so getInt(7) on it gives 0 and not 7.
std::vector<ConversionCase> conversionCases() {
  return {
      {"bool true", [] { return fromText("true"); }, CAttribute::TypeBool, {true, 1, std::nullopt, "true"}},
      {"bool false", [] { return fromText("false"); }, CAttribute::TypeBool, {false, 0, std::nullopt, "false"}},
      {"double 0.125", [] { return fromDouble(0.125); }, CAttribute::TypeDouble, {std::nullopt, 0, 0.125, "0.1250"}},
      {"double -2.5", [] { return fromDouble(-2.5); }, CAttribute::TypeDouble, {std::nullopt, -3, -2.5, "-2.5000"}},
      {"double 2.5", [] { return fromDouble(2.5); }, CAttribute::TypeDouble, {std::nullopt, 3, 2.5, "2.5000"}},
      {"double 0", [] { return fromDouble(0.0); }, CAttribute::TypeDouble, {std::nullopt, 0, 0.0, "0.0000"}},
      {"int 12", [] { return fromText("12"); }, CAttribute::TypeInt, {true, 12, 12.0, "12"}},
      {"int 0", [] { return fromInt(0); }, CAttribute::TypeInt, {false, 0, 0.0, "0"}},
      {"int -5", [] { return fromInt(-5); }, CAttribute::TypeInt, {true, -5, -5.0, "-5"}},
      {"int min", [] { return fromInt(INT_MIN); }, CAttribute::TypeInt, {true, INT_MIN, double(INT_MIN), "-2147483648"}},
      {"string 1.5", [] { return fromText("1.5"); }, CAttribute::TypeString, {std::nullopt, std::nullopt, 1.5, "1.5"}},
      {"string 1,5", [] { return fromText("1,5"); }, CAttribute::TypeString, {std::nullopt, std::nullopt, 1.5, "1,5"}},
      {"string #FF", [] { return fromText("#FF"); }, CAttribute::TypeString, {std::nullopt, 255, std::nullopt, "#FF"}},
      {"string 012", [] { return fromText("012"); }, CAttribute::TypeString, {std::nullopt, 12, 12.0, "012"}},
      {"string -0", [] { return fromText("-0"); }, CAttribute::TypeString, {std::nullopt, 0, -0.0, "-0"}},
      {"string True", [] { return fromText("True"); }, CAttribute::TypeString, {std::nullopt, std::nullopt, std::nullopt, "True"}},
      {"string 1 blank", [] { return fromText(" 1"); }, CAttribute::TypeString, {std::nullopt, std::nullopt, std::nullopt, " 1"}},
      {"string 1e3", [] { return fromText("1e3"); }, CAttribute::TypeString, {std::nullopt, std::nullopt, 1000.0, "1e3"}},
      {"string 2147483648", [] { return fromText("2147483648"); }, CAttribute::TypeString,
       {std::nullopt, INT_MIN, 2147483648.0, "2147483648"}},
      {"pointer", fromPointer, CAttribute::TypePointer, {}},
      {"undefined (new)", [] { return CAttribute(); }, CAttribute::TypeUndefined, {false, 0, 0.0, ""}},
      {"undefined (empty text)", [] { return fromText(""); }, CAttribute::TypeUndefined, {false, 0, 0.0, ""}},
  };
}

} // namespace

// Every stored type read as every type: the first reading converts, the second comes from the
// cache, and a reading in the reverse order (other conversions cached first) gives the same.
TEST(CAttributeConvert, EveryTypeAsEveryType) {
  for (auto const& c : conversionCases()) {
    CAttribute a = c.make();
    EXPECT_EQ(a.getType(), c.type) << c.what;
    expectReadings(a, c.readings, std::string(c.what) + " first");
    expectReadings(a, c.readings, std::string(c.what) + " cached");

    // Starts again from a fresh value, since the first attribute already holds its conversions and
    // could no longer show an effect of order.
    CAttribute reversed = c.make();
    SCOPED_TRACE(std::string(c.what) + " reversed");
    CString text;
    reversed.getStringConst(text, CString("dflt"));
    (void)reversed.getString();
    (void)reversed.getDouble(0.5);
    (void)reversed.getInt(5);
    expectReadings(reversed, c.readings, std::string(c.what) + " reversed");
  }
}

TEST(CAttributeConvert, DoubleAsTextHasFourDecimals) {
  struct Case {
    double value;
    char const* text;
  };
  // The last digit is rounded: -1.23456 gives -1.2346 and 0.00006 gives 0.0001. A result that
  // rounds to zero loses its minus sign, so -0.0 and -0.00004 both read 0.0000.
  Case const cases[] = {
      {1.5, "1.5000"},     {-0.25, "-0.2500"},    {2.0, "2.0000"},        {0.125, "0.1250"},
      {0.0, "0.0000"},     {-0.0, "0.0000"},      {-0.00004, "0.0000"},   {0.00006, "0.0001"},
      {-1.23456, "-1.2346"}, {1234567.891, "1234567.8910"}, {-12.0, "-12.0000"},
  };
  for (auto const& c : cases) {
    CAttribute a = fromDouble(c.value);
    EXPECT_EQ(textOf(a.getString()), c.text) << c.value;
    CString copied;
    // This path formats into the caller's string and not into the cache, so it is checked
    // separately to give the same text.
    a.getStringConst(copied, CString());
    EXPECT_EQ(textOf(copied), c.text) << c.value;
  }
}

TEST(CAttributeConvert, DoubleToIntRoundsHalvesAwayFromZero) {
  struct Case {
    double value;
    int expected;
  };
  // 0.5 goes to 1 and -0.5 to -1, while 0.4999 stays 0. The last two lie just outside the int
  // range but round back to its limits.
  Case const cases[] = {{0.5, 1},   {-0.5, -1}, {0.4999, 0},  {1.5, 2},        {-1.5, -2},
                        {2.49, 2},  {-2.51, -3}, {2147483647.4, INT_MAX}, {-2147483648.4, INT_MIN}};
  for (auto const& c : cases)
    EXPECT_EQ(fromDouble(c.value).getInt(99), c.expected) << c.value;
  // A NaN has no int form.
  EXPECT_EQ(fromDouble(std::numeric_limits<double>::quiet_NaN()).getInt(99), 99);
}

TEST(CAttributeAssign, TextStoredAsMostSpecificType) {
  struct Case {
    char const* text;
    CAttribute::Type type;
  };
  // Text becomes an int only if it is the plain decimal form that the int would print as, so
  // "012", "-0", "+12" and "0x10" stay strings and keep their spelling. Both int limits are
  // accepted and one step past either is not. Only lower-case "true" and "false" without blanks
  // become bools.
  Case const cases[] = {
      {"12", CAttribute::TypeInt},          {"0", CAttribute::TypeInt},
      {"-7", CAttribute::TypeInt},          {"2147483647", CAttribute::TypeInt},
      {"-2147483648", CAttribute::TypeInt}, {"2147483648", CAttribute::TypeString},
      {"-2147483649", CAttribute::TypeString}, {"4294967296", CAttribute::TypeString},
      {"012", CAttribute::TypeString},      {"-0", CAttribute::TypeString},
      {"+12", CAttribute::TypeString},      {"+5", CAttribute::TypeString},
      {"0x0C", CAttribute::TypeString},     {"0x10", CAttribute::TypeString},
      {"#10", CAttribute::TypeString},      {"1e3", CAttribute::TypeString},
      {"1.0", CAttribute::TypeString},      {"1.5", CAttribute::TypeString},
      {"12 ", CAttribute::TypeString},      {" 12", CAttribute::TypeString},
      {"-", CAttribute::TypeString},        {"", CAttribute::TypeUndefined},
      {"true", CAttribute::TypeBool},       {"false", CAttribute::TypeBool},
      {"True", CAttribute::TypeString},     {"TRUE", CAttribute::TypeString},
      {"false ", CAttribute::TypeString},   {"yes", CAttribute::TypeString},
  };
  for (auto const& c : cases) {
    CAttribute a = fromText(c.text);
    EXPECT_EQ(a.getType(), c.type) << '"' << c.text << '"';
    // Exactly the flag of the stored type.
    static constexpr uint8_t kTypeFlag[] = {CAttribute::ValidBool, CAttribute::ValidDouble, CAttribute::ValidInt,
                                            CAttribute::HasText, CAttribute::ValidPointer, 0};
    // The table is indexed by the type's number, so its order must follow the Type enumeration.
    // Comparing the whole flag value also proves that assignment has cached no conversion yet.
    EXPECT_EQ(a.flags.load(), kTypeFlag[c.type]) << '"' << c.text << '"';
    // Every text reads back as itself except the undefined one.
    EXPECT_EQ(textOf(a.getString()), c.text);
  }
  EXPECT_EQ(fromText("12").intValue.load(), 12);
  EXPECT_EQ(fromText("-2147483648").intValue.load(), INT_MIN);
  EXPECT_EQ(fromText("true").boolValue.load(), 1);
  EXPECT_EQ(fromText("false").boolValue.load(), 0);
}

TEST(CAttributeAssign, WideTextKeepsItsWidth) {
  CAttribute a;
  // Numbers and bools are recognised in wide text too, and the type is then the same as for narrow
  // text.
  a.assignOptimal(wideOf("12"));
  EXPECT_EQ(a.getType(), CAttribute::TypeInt);
  a.assignOptimal(wideOf("true"));
  EXPECT_EQ(a.getType(), CAttribute::TypeBool);

  CString wide("caf");
  // This character does not fit in a narrow string, so appending it makes the string wide.
  wide += 0x20AC;
  a.assignOptimal(wide);
  ASSERT_EQ(a.getType(), CAttribute::TypeString);
  EXPECT_TRUE(a.getString().isWide());
  // Compares the strings themselves, because textOf would cut the last character down to a char.
  EXPECT_EQ(a.getString(), wide);

  a.assignOptimal(wideOf("abc"));
  EXPECT_TRUE(a.getString().isWide());
  a.assignOptimal(wideOf("2.5"));
  EXPECT_DOUBLE_EQ(a.getDouble(0.0), 2.5);

  // Narrow text over a wide owned string makes it narrow again.
  a = "abc";
  EXPECT_FALSE(a.getString().isWide());
}

// Every assignment forgets the cached conversions: the old cached double must not survive.
TEST(CAttributeCache, AssignmentForgetsConversions) {
  CAttribute a = fromDouble(2.7);
  // Fills the int and text caches, which is what gives the next assignment something stale to
  // forget.
  EXPECT_EQ(a.getInt(0), 3);
  EXPECT_EQ(textOf(a.getString()), "2.7000");
  a = 4;
  EXPECT_DOUBLE_EQ(a.getDouble(0.0), 4.0);
  EXPECT_EQ(textOf(a.getString()), "4");

  CAttribute s = fromText("1.5");
  EXPECT_DOUBLE_EQ(s.getDouble(0.0), 1.5);
  s = "2.25";
  EXPECT_DOUBLE_EQ(s.getDouble(0.0), 2.25);
  s = "true";
  // "true" has no double form, so the default must come back. A cached 2.25 left over from the
  // previous value would show up here instead.
  EXPECT_EQ(s.getDouble(-1.0), -1.0);
  EXPECT_EQ(s.getInt(-1), 1);
  s = "";
  // Empty text makes the attribute undefined, which reads as 0 and not as the default of -1.
  EXPECT_EQ(s.getInt(-1), 0);
  EXPECT_FALSE(s.getBool(true));
}

TEST(CAttributeCache, ConversionsCachedUntilAssignment) {
  CAttribute a = fromText("42x");
  EXPECT_EQ(a.getInt(5), 5);
  EXPECT_FALSE(a.hasFlag(CAttribute::ValidInt)) << "a failed conversion is not cached";

  a = fromText("0x2A");
  EXPECT_EQ(a.getInt(5), 42);
  EXPECT_TRUE(a.hasFlag(CAttribute::ValidInt));
  // A conversion marks only the type that was asked for; the int reading says nothing about a
  // double.
  EXPECT_FALSE(a.hasFlag(CAttribute::ValidDouble));

  // The text form of a number costs one string object, made on the first getString.
  CAttribute n = fromInt(-9);
  CString copied;
  n.getStringConst(copied, CString());
  EXPECT_EQ(textOf(copied), "-9");
  EXPECT_FALSE(n.hasFlag(CAttribute::HasText)) << "getStringConst caches nothing";
  // One field holds either the owned text object or a foreign pointer, and null shows that no text
  // object was made.
  EXPECT_EQ(n.textOrPointer.load(), nullptr);
  CString const& first = n.getString();
  EXPECT_TRUE(n.hasFlag(CAttribute::HasText));
  // A repeated getString must return the same object, since callers may still hold the reference
  // from the first call.
  EXPECT_EQ(&n.getString(), &first);

  // Text over a string object the attribute owns (even a cached text form) reuses it.
  void* const owned = n.textOrPointer.load();
  n = "some text";
  // The same address means the string object was overwritten in place, which saves freeing and
  // allocating one for each new text.
  EXPECT_EQ(n.textOrPointer.load(), owned);
  n = "other text";
  EXPECT_EQ(n.textOrPointer.load(), owned);
  EXPECT_EQ(textOf(n.getString()), "other text");
  // A value of another type frees the owned text, cached or native.
  n = 1.0;
  EXPECT_EQ(n.textOrPointer.load(), nullptr);
  (void)n.getString();
  // The new value is text, but it is stored as an int, so the text object cached for 1.0 is freed
  // and not reused.
  n = "12";
  EXPECT_EQ(n.textOrPointer.load(), nullptr);
  EXPECT_FALSE(n.hasFlag(CAttribute::HasText));
}

TEST(CAttributeAssign, PointerReadsAsNothing) {
  CAttribute a = fromText("text");
  a.assignPointer(&pointee);
  EXPECT_EQ(a.getType(), CAttribute::TypePointer);
  // Exactly this flag: the text flag must be gone, as the shared field now holds an address that
  // is no string object.
  EXPECT_EQ(a.flags.load(), CAttribute::ValidPointer);
  EXPECT_EQ(a.textOrPointer.load(), &pointee);
  expectReadings(a, {}, "pointer over text");
  // Text over a pointer does not take the pointer for a string object.
  a = "after";
  EXPECT_EQ(textOf(a.getString()), "after");
  a.assignPointer(&pointee);
  // Assigning over a pointer drops the address without freeing it, because the attribute does not
  // own what it points at.
  a = 3;
  EXPECT_EQ(a.textOrPointer.load(), nullptr);
}

TEST(CAttributeAssign, LinksSurviveAssignment) {
  CAttribute::Setter const setter = [](qel::CObject*, CAttribute&) -> long { return 0; };
  CAttribute other;
  CAttribute a;
  a.nextPending = &other;
  a.setter = setter;
  // These flags, nextPending and setter belong to the attribute's place in its object and not to
  // its value. Losing them when a value changes would break the attribute's links.
  a.setFlag(CAttribute::Queued | CAttribute::SetterCached);

  a = 5;
  a = 2.0;
  a = "text";
  a = "";
  a = "true";
  a.assignPointer(&pointee);
  // The three sources are an int, a string and an undefined value, so each kind of copy is tried
  // with the links set.
  for (char const* text : {"7", "x.y", ""}) {
    a.assignValues(fromText(text));
    EXPECT_TRUE(a.hasFlag(CAttribute::Queued)) << text;
    EXPECT_TRUE(a.hasFlag(CAttribute::SetterCached)) << text;
  }
  EXPECT_EQ(a.nextPending, &other);
  EXPECT_EQ(a.setter, setter);
  // The last source was undefined, so no value flag is left and only the two link flags remain.
  EXPECT_EQ(a.flags.load(), CAttribute::Queued | CAttribute::SetterCached);

  // The source's links never travel, by assignment or by copy.
  CAttribute plain;
  plain = a;
  EXPECT_EQ(plain.flags.load(), 0);
  EXPECT_EQ(plain.nextPending, nullptr);
  a = "y";
  CAttribute copy(a);
  // Only the text and its flag are copied. A copy that kept the queue link would appear to be in a
  // queue that it was never put into.
  EXPECT_EQ(copy.flags.load(), CAttribute::HasText);
  EXPECT_EQ(copy.nextPending, nullptr);
  EXPECT_EQ(copy.setter, nullptr);
  a.clearFlag(CAttribute::Queued);
  EXPECT_EQ(a.flags.load(), CAttribute::SetterCached | CAttribute::HasText);
}

// Plain text is a string marked as written: the mark goes with copies and goes away with the
// next assignment; text that is not a string needs no mark.
TEST(CAttributeAssign, PlainTextKeepsItsMarkInCopiesOnly) {
  CAttribute a;
  a.assignPlainText(CString("{title}"));
  EXPECT_EQ(a.getType(), CAttribute::TypeString);
  EXPECT_EQ(a.flags.load(), CAttribute::HasText | CAttribute::PlainText);
  CAttribute copy(a);
  EXPECT_TRUE(copy.hasFlag(CAttribute::PlainText));
  CAttribute assigned = fromText("old");
  // assignValues takes over the source's mark along with its text, although the target had
  // unmarked text before.
  assigned.assignValues(a);
  EXPECT_TRUE(assigned.hasFlag(CAttribute::PlainText));
  EXPECT_EQ(textOf(assigned.getString()), "{title}");
  // The text is the same as before; it is the way of assigning that decides about the mark.
  assigned.assignOptimal(CString("{title}"));
  EXPECT_FALSE(assigned.hasFlag(CAttribute::PlainText));
  assigned.assignValues(fromText("x"));
  EXPECT_FALSE(assigned.hasFlag(CAttribute::PlainText));
  // Plain text is still typed first, so these become an int, a bool and an undefined value, and
  // the mark applies to none of them.
  for (char const* text : {"12", "true", ""}) {
    a.assignPlainText(CString(text));
    EXPECT_FALSE(a.hasFlag(CAttribute::PlainText)) << text;
  }
}

TEST(CAttributeAssign, CopiesTakeCachedNumbersButNotCachedText) {
  // A string travels with its cached numbers.
  CAttribute s = fromText("2.5");
  EXPECT_DOUBLE_EQ(s.getDouble(0.0), 2.5);
  CAttribute t = fromText("old text");
  void* const tOwned = t.textOrPointer.load();
  t.assignValues(s);
  EXPECT_EQ(t.textOrPointer.load(), tOwned) << "the target's string object is reused";
  // The target receives the double that was already worked out and need not convert the text
  // again.
  EXPECT_EQ(t.flags.load(), CAttribute::HasText | CAttribute::ValidDouble);
  EXPECT_EQ(textOf(t.getString()), "2.5");
  CAttribute init(s);
  EXPECT_EQ(init.flags.load(), CAttribute::HasText | CAttribute::ValidDouble);
  // Each attribute owns its text object. Sharing one would have both of them free it.
  EXPECT_NE(init.textOrPointer.load(), s.textOrPointer.load());

  // A number leaves its cached text behind; the target's own text is freed.
  CAttribute n = fromDouble(1.25);
  (void)n.getString();
  (void)n.getInt(0);
  CAttribute m = fromText("mine");
  m.assignValues(n);
  EXPECT_EQ(m.getType(), CAttribute::TypeDouble);
  // The cached int 1 of 1.25 comes along, but there is no text flag, so the target makes its own
  // text when it is first asked for.
  EXPECT_EQ(m.flags.load(), CAttribute::ValidDouble | CAttribute::ValidInt);
  EXPECT_EQ(m.textOrPointer.load(), nullptr);
  EXPECT_EQ(m.getInt(0), 1);
  EXPECT_EQ(textOf(m.getString()), "1.2500");
  CAttribute mInit(n);
  EXPECT_EQ(mInit.flags.load(), CAttribute::ValidDouble | CAttribute::ValidInt);
  EXPECT_EQ(mInit.textOrPointer.load(), nullptr);

  CAttribute p = fromPointer();
  CAttribute q(p);
  // The address itself is copied, and both attributes then refer to the same object.
  EXPECT_EQ(q.textOrPointer.load(), &pointee);
  m.assignValues(p);
  EXPECT_EQ(m.getType(), CAttribute::TypePointer);
  EXPECT_EQ(m.textOrPointer.load(), &pointee);

  // The copies are independent, and so is a copied map of attributes.
  t = "changed";
  EXPECT_EQ(textOf(s.getString()), "2.5");
  qel::CMap<CString, CAttribute> map;
  map["a"] = "hello";
  map["b"] = 3;
  map["c"] = fromText("x");
  // Assigns a map entry to itself, which must not free its text before reading it.
  map["c"] = map["c"];
  qel::CMap<CString, CAttribute> copied(map);
  // Changed after the copy was made: the copied map must still read "hello" and see "bye" only
  // once it is assigned again.
  map["a"] = "bye";
  EXPECT_EQ(textOf(copied["a"].getString()), "hello");
  EXPECT_EQ(copied["b"].getInt(0), 3);
  EXPECT_EQ(textOf(copied["c"].getString()), "x");
  copied = map;
  EXPECT_EQ(textOf(copied["a"].getString()), "bye");
}

// Several threads read the same fresh values as every type at once: every reader sees the same
// results and the same text object, and the cache writes do not race (checked under TSan).
TEST(CAttributeConcurrent, ReadersShareOneValue) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::vector<ConversionCase> const cases = conversionCases();
  for (int round = 0; round < kRounds; ++round) {
    // New values in each round, because a conversion is cached on its first reading and the race
    // for that first reading is what is being tested.
    std::vector<CAttribute> values;
    values.reserve(cases.size());
    for (auto const& c : cases)
      values.push_back(c.make());
    std::vector<CAttribute> const& shared = values;

    std::atomic<int> ready{0};
    std::vector<std::vector<CString const*>> texts(kThreads);
    // One int for each thread and not a vector of bool, whose elements share bytes, so that
    // threads can write their own slot without a race.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Holds the threads back until the last one has started, so that they reach the
        // unconverted values at about the same time.
        while (ready.load() < kThreads)
          std::this_thread::yield(); // the others may wait for a core
        for (size_t k = 0; k < shared.size(); ++k) {
          // Different threads take the readers in different orders.
          size_t const i = (t % 2) ? shared.size() - 1 - k : k;
          CAttribute const& a = shared[i];
          Readings const& r = cases[i].readings;
          CString copied;
          a.getStringConst(copied, CString("dflt"));
          CString const& text = a.getString();
          // The results are folded into one flag and counted, so the test checks themselves are
          // made by the main thread after the join.
          bool ok = a.getBool(false) == (r.b ? *r.b : false) && a.getInt(-7) == (r.i ? *r.i : -7) &&
                    a.getDouble(-3.0) == (r.d ? *r.d : -3.0) && textOf(text) == (r.s ? *r.s : "") &&
                    textOf(copied) == (r.s ? *r.s : "dflt");
          // Copying from a value that others are reading.
          CAttribute copy(a);
          ok = ok && copy.getInt(-7) == (r.i ? *r.i : -7);
          failures[size_t(t)] += ok ? 0 : 1;
          // Keeps the address as well as the contents, so the main thread can tell whether two
          // readers were given different text objects.
          texts[size_t(t)].push_back(&text);
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(failures[size_t(t)], 0) << "thread " << t;
      for (size_t k = 0; k < shared.size(); ++k) {
        // Has to repeat the order that the thread used, since texts is filled in visiting order:
        // with 22 values, entry 0 of an odd thread belongs to value 21.
        size_t const i = (t % 2) ? shared.size() - 1 - k : k;
        // If two threads build the text at the same time, both must end up returning the one
        // object that stays in the attribute.
        EXPECT_EQ(texts[size_t(t)][k], &shared[i].getString()) << cases[i].what;
      }
    }
  }
}
