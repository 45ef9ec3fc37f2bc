/*
 * Checks the parameter filters that derive one parameter's value from another's: digit lists
 * turned into a number, and two kinds of bypass switch. The table tests call the static compute
 * functions on hand-filled stores, so the arithmetic is pinned without an instance. The later
 * tests go through an Instance: parameters are defined, a filter is initialised with full
 * parameter names and attached, and source changes are then read back at the destination. Filters
 * made from a definition also need Defs, which registers their tags for the length of one test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Audio/ParamFilters/CAudioParamFilterBypass.h"
#include "Audio/ParamFilters/CAudioParamFilterDigit.h"
#include "Audio/AudioTestSupport.h"
#include "Audio/ParamTestSupport.h"

using namespace qel;
using qeltest::change;
using qeltest::Groups;
using qeltest::groupOf;
using qeltest::Instance;
using qeltest::queued;

namespace {

// Returns the store it was given, so a caller can fill it inside the argument list of compute. An
// empty inner vector becomes a record with no elements that still closes its group.
CAudioParamStorage& storeOf(CAudioParamStorage& s, Groups const& groups) {
  // This record goes in ahead of the numbered groups and carries a single 0, as makeInfo does with
  // a description's first defaults.
  EXPECT_TRUE(s.setElements(change(9999, 0, {0}, true)));
  for (size_t g = 0; g < groups.size(); ++g)
    EXPECT_TRUE(s.setElements(change(int(g), 0, groups[g], true)));
  return s;
}

CStructArray<CString, 32> names(std::vector<char const*> const& list) {
  CStructArray<CString, 32> out;
  for (char const* n : list)
    out.add(CString(n));
  return out;
}

// Builds a filter definition of the tag under the instance's plug-in object.
struct Defs {
  // The creators go into a registry shared by the whole process, while the handlers they are
  // registered with belong to this object.
  explicit Defs(Instance& owner) : instance(owner) {
    CObject::registerHandlers(handlers);
    CObject::registerCreator(CString("audio:param-filter-digit"), &CAudioParamFilterDigitDef::create, &handlers);
    CObject::registerCreator(CString("audio:param-filter-bypass-ms"), &CAudioParamFilterBypassMSDef::create, &handlers);
    CObject::registerCreator(CString("audio:param-filter-bypass-group-solo"), &CAudioParamFilterBypassGroupSoloDef::create,
                             &handlers);
  }
  // Takes the tags out again, because the handlers end with this object and the next test
  // registers the same tags.
  ~Defs() {
    for (char const* tag : {"audio:param-filter-digit", "audio:param-filter-bypass-ms", "audio:param-filter-bypass-group-solo"})
      CObject::Creators.erase(CString(tag));
  }
  // Returns the error of the step that failed, or 0. If addChild fails, def keeps the caller's
  // value.
  long build(CAudioParamFilterDef*& def, char const* tag, qeltest::Attrs const& attrs) {
    CObject* made = nullptr;
    // The counter gives each child its own name (filter1, filter2 and so on), since the table test
    // builds several under one plug-in object.
    if (long err = instance.plugin->addChild(made, CString(tag), CString("filter") + CString(std::to_string(++count).c_str()), false))
      return err;
    for (auto const& a : attrs)
      made->setAttribute(CString(a.first), CString(a.second), false);
    // Set before init runs, so a caller holds the definition even when init refuses its
    // attributes.
    def = dynamic_cast<CAudioParamFilterDef*>(made);
    return made->init();
  }
  Instance& instance;
  CObjectHandlers handlers;
  int count = 0;
};

} // namespace

TEST(ParamFilters, GroupSoloTable) {
  struct Case {
    Groups groups;
    double expected;
  };
  // One group whose first value reaches 0.5 is enough for 0, as 0.7 and 0.5 show, while 0.49 is
  // not. Empty groups do not count, and {0.1, 1} gives 1 because the second element is not looked
  // at.
  Case const cases[] = {{{{0}, {0}, {0.7}}, 0.0}, {{{0.49}, {0.2}}, 1.0}, {{{}, {0.5}}, 0.0}, {{{}, {}}, 1.0}, {{{0.1, 1}}, 1.0}};
  for (Case const& c : cases) {
    CAudioParamStorage s;
    EXPECT_EQ(CAudioParamFilterBypassGroupSolo::compute(storeOf(s, c.groups)), c.expected);
  }
  // A store that was never given any record reads as no solo at all.
  EXPECT_EQ(CAudioParamFilterBypassGroupSolo::compute(CAudioParamStorage()), 1.0);
}

TEST(ParamFilters, MidSideTable) {
  struct Case {
    std::vector<double> pairs;
    double expected;
  };
  // {0.6, 1.4} behaves like {1, 1} and {0.4, 0.4} like {0, 0}, so fractions are rounded before the
  // test. Equal numbers are neither enough, as {0, 0, -1, -1} gives 1, nor required, as {2, 1, 3,
  // 2} gives 0.
  Case const cases[] = {{{1, 1, 0, 0}, 0.0}, {{1, 2, 0, 0}, 1.0},   {{0.6, 1.4}, 0.0}, {{}, 1.0},
                        {{0, 0, -1, -1}, 1.0}, {{2, 1, 3, 2}, 0.0}, {{0.4, 0.4}, 1.0}, {{2.5, 3}, 0.0}};
  for (Case const& c : cases) {
    CAudioParamStorage s;
    EXPECT_EQ(CAudioParamFilterBypassMS::compute(storeOf(s, {c.pairs}), 0), c.expected) << ::testing::PrintToString(c.pairs);
  }
  CAudioParamStorage s;
  EXPECT_EQ(CAudioParamFilterBypassMS::compute(storeOf(s, {{1, 1}}), 3), 1.0); // no such group
}

TEST(ParamFilters, DigitTable) {
  struct Case {
    std::vector<double> digits;
    double factor;
    double expected;
  };
  // The first digit is the lowest: {3, 0, 2} is 3 + 0 x 10 + 2 x 100 = 203, and {5, 2, 1} is 125 x
  // 0.01 = 1.25. No digits give 0.
  Case const cases[] = {{{3, 0, 2}, 1.0, 203}, {{5, 2, 1}, 0.01, 1.25}, {{}, 1.0, 0.0}, {{7}, 0.001, 0.007}};
  for (Case const& c : cases) {
    CAudioParamStorage s;
    EXPECT_DOUBLE_EQ(CAudioParamFilterDigit::compute(storeOf(s, {c.digits}), 0, c.factor), c.expected);
  }
}

TEST(ParamFilters, DefinitionsAndInitRefuseBadCounts) {
  Instance instance;
  Defs defs(instance);
  struct Case {
    char const* tag;
    qeltest::Attrs attrs;
    std::vector<char const*> dst; // names passed to the filter's init
    char const* message;          // the first line; "" for success
  };
  // A refusal may come from the definition's init or from the filter's, and the loop accepts
  // either. The counts 10 and 0 in the messages are those of the dst list given to the filter, not
  // of the definition's own dst attribute. A src of bare commas holds no names.
  Case const cases[] = {
      {"audio:param-filter-digit", {{"src", ",,"}, {"dst", "b"}}, {}, "No source parameters defined."},
      {"audio:param-filter-digit", {{"src", "a"}}, {}, "No destination parameters defined."},
      {"audio:param-filter-bypass-ms", {{"src", "a"}, {"dst", "b"}}, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       "Too many destination parameters 10 defined in the param filter."},
      {"audio:param-filter-bypass-ms", {{"src", "a"}, {"dst", "b"}}, {}, "Not enough destination parameters 0 defined in the param filter (required 1)."},
      {"audio:param-filter-digit", {{"src", "a"}, {"dst", "b"}, {"decimals", "33"}}, {"b"},
       "Invalid 'decimals' attribute '33' defined."},
      {"audio:param-filter-digit", {{"src", "a"}, {"dst", "b"}, {"decimals", "-1"}}, {"b"},
       "Invalid 'decimals' attribute '-1' defined."},
      {"audio:param-filter-bypass-group-solo", {{"src", "a"}, {"dst", "b"}}, {"b"}, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.message);
    CAudioParamFilterDef* def = nullptr;
    long err = defs.build(def, c.tag, c.attrs);
    // Holds for refused definitions too, because build hands the object out before its init.
    ASSERT_NE(def, nullptr);
    if (err) {
      std::string const line = qeltest::firstLine(err);
      EXPECT_EQ(line, c.message);
      continue;
    }
    CAudioParamFilter* filter = def->createParamFilter();
    // The last row succeeds although neither parameter was given a description first.
    err = filter->init(def, instance.collector, names({"plugin.a"}), names(c.dst));
    std::string const line = qeltest::firstLine(err);
    EXPECT_EQ(line, c.message);
    // Init alone does not hook the filter to its source, whether it succeeds or not; that is left
    // to attach.
    EXPECT_FALSE(filter->Attached);
    delete filter;
  }
}

// The delay digits through the main road: a change of the digits parameter sets the delay.
TEST(ParamFilters, DigitFilterTurnsDigitChangesIntoTheDestinationValue) {
  Instance instance;
  Defs defs(instance);
  CAudioParam* digits = instance.defined("plugin.delay.adelay", {{0, 0, 1}});
  CAudioParam* delay = instance.defined("plugin.delay.audio-delay", {{0}});
  CAudioParamFilterDef* def = nullptr;
  ASSERT_EQ(qeltest::firstLine(defs.build(def, "audio:param-filter-digit",
                                          {{"src", "adelay"}, {"dst", "audio-delay"}, {"decimals", "2"}, {"multiplier", "0.001"}})),
            "");
  CAudioParamFilter* filter = def->createParamFilter();
  ASSERT_EQ(qeltest::firstLine(filter->init(def, instance.collector, names({"plugin.delay.adelay"}),
                                            names({"plugin.delay.audio-delay"}))),
            "");
  filter->attach();
  // Consistent from the start: 100 x 0.001 / 10^2.
  EXPECT_DOUBLE_EQ(groupOf(delay->Values, 0)[0], 0.001);
  // The record does not end the group, so the third digit stays 1: 5 + 20 + 100 = 125, times 0.001
  // / 100 gives 0.00125.
  digits->setElements(change(0, 0, {5, 2}, false), nullptr, queued());
  EXPECT_DOUBLE_EQ(groupOf(delay->Values, 0)[0], 0.00125);
  EXPECT_EQ(delay->Values.getElementCount(0), 1);
  // Another group of the source sets the same group of the destination.
  digits->setElements(change(1, 0, {9}, true), nullptr, queued());
  // This record ends group 1 after one digit, so the default 1 in the hundreds adds nothing: 9 x
  // 0.00001.
  EXPECT_DOUBLE_EQ(groupOf(delay->Values, 1)[0], 0.00009);
  EXPECT_EQ(delay->Values.getElementCount(1), 1);
  // Deleting an attached filter also takes it off the source's list. The digits 1, 1, 1 set
  // afterwards would give 0.00111, so an unchanged 0.00125 shows that nothing is derived any more.
  delete filter;
  EXPECT_EQ(digits->Filters.getCount(), 0);
  digits->setElements(change(0, 0, {1, 1, 1}, true), nullptr, queued());
  EXPECT_DOUBLE_EQ(groupOf(delay->Values, 0)[0], 0.00125);
}

// A filter that starts after its source was set (the delay process starts with the first block,
// after the user's default preset is applied) gives the destination the value of the source's
// default digits as its default: a group that the source lacks reads its default digits, and the
// destination's group reads their value, not that of group 0. The audio thread derives the same.
TEST(ParamFilters, DigitFilterStartedLateDefaultsToTheDefaultDigits) {
  Instance instance;
  Defs defs(instance);
  CAudioParam* digits = instance.defined("plugin.delay.sdelay", {{0}});
  CAudioParam* delay = instance.defined("plugin.delay.sample-delay", {{0}});
  // Group 0 becomes 8 + 20 + 100 = 128 and group 2 becomes 4; group 1 is skipped on purpose and
  // has to fall back to the default.
  digits->setElements(change(0, 0, {8, 2, 1}, true), nullptr, queued());
  digits->setElements(change(2, 0, {4}, true), nullptr, queued());
  CAudioParamFilterDef* def = nullptr;
  ASSERT_EQ(qeltest::firstLine(defs.build(def, "audio:param-filter-digit", {{"src", "sdelay"}, {"dst", "sample-delay"}, {"multiplier", "1"}})), "");
  // Declared after the instance, so it is destroyed first, while the parameters it is attached to
  // still exist.
  std::unique_ptr<CAudioParamFilter> filter(def->createParamFilter());
  ASSERT_EQ(qeltest::firstLine(filter->init(def, instance.collector, names({"plugin.delay.sdelay"}),
                                            names({"plugin.delay.sample-delay"}))),
            "");
  filter->attach();
  struct Read {
    int group;
    double digits, delay;
  } const reads[] = {{0, 8, 128}, {1, 0, 0}, {2, 4, 4}, {5, 0, 0}};
  for (Read const& r : reads) {
    // The fallback of -1 matches no expected number, so a missing value cannot pass for a default
    // of 0. Group 5 lies past the last group set.
    EXPECT_EQ(digits->Values.getElementValue(r.group, 0, -1), r.digits) << "group " << r.group;
    EXPECT_EQ(delay->Values.getElementValue(r.group, 0, -1), r.delay) << "group " << r.group;
  }

  struct Sink : CAudioParamDerivedSink {
    // Reads the first value unchecked, so each derived record must carry at least one.
    void derived(CAudioParam*, CAudioParamChangeData const& change) override { values.push_back(change.Values[0]); }
    std::vector<double> values;
  } sink;
  // A change record keeps a pointer to its values, so the vector behind it must outlive the call.
  std::vector<double> const defaults{0};
  // The layout record yields the derived default 0, then group 0 yields 128, in the order sent.
  filter->deriveOnAudioThread(digits->Values, change(CAudioParamStorage::kLayoutGroup, 0, defaults, true), sink);
  filter->deriveOnAudioThread(digits->Values, change(0, 0, {8, 2, 1}, true), sink);
  EXPECT_EQ(sink.values, (std::vector<double>{0, 128}));
}

TEST(ParamFilters, BypassFiltersFollowTheirSources) {
  Instance instance;
  CAudioParam* solo = instance.defined("plugin.solo", {{0}});
  CAudioParam* soloBypass = instance.defined("plugin.solo-bypass", {{0}});
  CAudioParam* pairs = instance.defined("plugin.pairs", {{0, 0, 0, 0}});
  CAudioParam* msBypass = instance.defined("plugin.ms-bypass", {{0}});
  CAudioParamFilterBypassGroupSolo soloFilter;
  CAudioParamFilterBypassMS msFilter;
  // These two filters are initialised without a definition; the parameter names are enough.
  ASSERT_EQ(soloFilter.init(nullptr, instance.collector, names({"plugin.solo"}), names({"plugin.solo-bypass"})), 0);
  ASSERT_EQ(msFilter.init(nullptr, instance.collector, names({"plugin.pairs"}), names({"plugin.ms-bypass"})), 0);
  soloFilter.attach();
  msFilter.attach();
  EXPECT_EQ(groupOf(soloBypass->Values, 0), std::vector<double>{1});
  EXPECT_EQ(groupOf(msBypass->Values, 0), std::vector<double>{1});
  // A solo in group 3 clears the one bypass value in group 0: the source's groups are folded
  // together, not mapped one to one.
  solo->setElements(change(3, 0, {1}, true), nullptr, queued());
  EXPECT_EQ(groupOf(soloBypass->Values, 0), std::vector<double>{0});
  EXPECT_EQ(soloBypass->Values.getGroupCount(), 1);
  solo->setElements(change(3, 0, {0}, true), nullptr, queued());
  EXPECT_EQ(groupOf(soloBypass->Values, 0), std::vector<double>{1});
  // Changes elements 2 and 3 alone, giving 0, 0, 1, 1. The next change makes the last one 2, and
  // the pair 1, 2 no longer counts.
  pairs->setElements(change(0, 2, {1, 1}, false), nullptr, queued());
  EXPECT_EQ(groupOf(msBypass->Values, 0), std::vector<double>{0});
  pairs->setElements(change(0, 3, {2}, false), nullptr, queued());
  EXPECT_EQ(groupOf(msBypass->Values, 0), std::vector<double>{1});
}
