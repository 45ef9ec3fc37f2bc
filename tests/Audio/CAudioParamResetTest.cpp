#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/ParamTestSupport.h"
#include "AudioTestSupport.h"
#include "Support/ConsoleCapture.h"

using qel::CAudioParam;
using qel::CAudioEventList;
using qel::CAudioParamDist;
using qel::CByteBuffer;
using qel::CString;
using qeltest::change;
using qeltest::doubles;
using qeltest::firstLine;
using qeltest::Groups;
using qeltest::groupOf;
using qeltest::Instance;

namespace {

// Every update of one parameter as "group:count", and every change told to the enumerating
// registry the same way.
class Recorder : public qel::CUpdateListener {
public:
  explicit Recorder(CAudioParam* param) { setUpdateNotifier(param->getCollector(), param); }
  ~Recorder() override { setUpdateNotifier(nullptr, nullptr); }
  void onUpdate(qel::CUpdateData const* data) override {
    auto const* update = static_cast<qel::CAudioParamUpdateData const*>(data);
    heard.push_back(std::to_string(update->Change->Group) + ":" + std::to_string(update->Change->ElementCount));
  }
  std::vector<std::string> heard;
};

class EnumRegistry : public qel::CAudioParamRegistry {
public:
  void updateEnumPresets(qel::CAudioParamChangeData const& c, CAudioParamDist const&) override {
    heard.push_back(std::to_string(c.Group) + ":" + std::to_string(c.ElementCount));
  }
  std::vector<std::string> heard;
};

Groups allGroups(CAudioParam* p) {
  Groups out;
  for (int g = 0; g < p->Values.getGroupCount(); ++g)
    out.push_back(groupOf(p->Values, g));
  return out;
}

class Resets : public ::testing::Test {
protected:
  // Defaults {1, 2, 3} in group 0 and {5} in group 1, range 0 to 10; values {9} and {7, 8}.
  CAudioParam* makeParam(char const* name) {
    CAudioParam* p = instance.defined(name, {{1, 2, 3}, {5}}, doubles(), true);
    qeltest::setRange(*instance.infos.back(), {{0, 10}});
    set(p, 0, {9});
    set(p, 1, {7, 8});
    return p;
  }
  static void set(CAudioParam* p, int g, std::vector<double> const& values) {
    p->setElements(change(g, 0, values, true), nullptr, qeltest::queued());
  }

  Instance instance;
};

TEST_F(Resets, ResetToDefaults) {
  struct Case {
    int group, element;
    bool endOfGroup;
    Groups after;
    std::vector<double> defaults;
  };
  Case const cases[] = {
      {-1, 0, false, {{1, 2, 3}, {}}, {1, 2, 3}},
      {0, -1, false, {{1, 2, 3}, {7, 8}}, {1, 2, 3}},
      {1, -1, false, {{9}, {}}, {1, 2, 3}},
      {1, 3, false, {{9}, {7, 8, 3, 1}}, {1, 2, 3}}, // the gap from the default elements
      {1, 0, true, {{9}, {1}}, {1, 2, 3}},
      {9999, -1, false, {{1, 2, 3}}, {1, 2, 3}}, // a layout record redefines the store
      {9999, 0, false, {{1}}, {1}},
      {9999, 3, false, {{1, 2, 3, 1}}, {1, 2, 3, 1}},
  };
  int n = 0;
  for (auto const& c : cases) {
    CAudioParam* p = makeParam(("plugin.r" + std::to_string(++n)).c_str());
    p->resetToDefaults(c.group, c.element, c.endOfGroup, nullptr, qeltest::queued());
    EXPECT_EQ(allGroups(p), c.after) << c.group << " " << c.element;
    std::vector<double> defs(p->Values.getDefValues().data(), p->Values.getDefValues().data() + p->Values.getDefValueCount());
    EXPECT_EQ(defs, c.defaults) << c.group << " " << c.element;
  }

  qeltest::ConsoleCapture log;
  CAudioParam* p = makeParam("plugin.odd");
  Recorder recorder(p);
  p->resetToDefaults(9999, 5, true, nullptr, qeltest::queued());
  log.detach();
  EXPECT_EQ(allGroups(p), (Groups{{9}, {7, 8}}));
  EXPECT_TRUE(recorder.heard.empty());
  EXPECT_EQ(log.lines, std::vector<std::string>{"Unexpected Element 5 (expected 3), param 'plugin.odd'. // plugin.odd"});
}

TEST_F(Resets, ResetElementToTheGroupDefaults) {
  struct Case {
    int group, element;
    bool firstDefault;
    Groups after;
  };
  Case const cases[] = {
      {-1, 0, false, {{1, 2, 3}, {5}}},
      {1, -1, false, {{9}, {5}}},
      {0, 2, false, {{9, 2, 3}}},      // element 1 from the default elements, element 2 from the group defaults
      {0, 2, true, {{9, 2, 1}}},       // the first group default
      {1, 0, false, {{9}, {5, 8}}},
      {1, 1, false, {{9}, {7, 2}}},    // group 1 has no element 1 of its own: the default element 1
      {2, 0, false, {{9}, {7, 8}}},    // no group 2: nothing
  };
  int n = 0;
  for (auto const& c : cases) {
    CAudioParam* p = makeParam(("plugin.e" + std::to_string(++n)).c_str());
    p->resetElement(c.group, c.element, nullptr, qeltest::queued(), c.firstDefault);
    Groups after = allGroups(p);
    if (c.after.size() == 1)
      after.resize(1);
    EXPECT_EQ(after, c.after) << c.group << " " << c.element;
  }
  // An element of a group that is one past a short group: the gap is filled, the element set.
  CAudioParam* p = makeParam("plugin.gap");
  CAudioEventList batch;
  p->resetElement(1, 3, nullptr, CAudioParamDist(nullptr, &batch, false), false);
  EXPECT_EQ(groupOf(p->Values, 1), (std::vector<double>{7, 8, 3, 1}));
  EXPECT_EQ(batch.getCount(), 1); // the group grows in one change
  // Elements no store holds are not reset, and nothing loops towards them.
  for (int element : {65536, 1 << 30, 2147483638, -2})
    p->resetElement(1, element, nullptr, qeltest::queued(), false);
  EXPECT_EQ(groupOf(p->Values, 1), (std::vector<double>{7, 8, 3, 1}));
}

TEST_F(Resets, ImportIntoOneGroupIsAnEdit) {
  CAudioParam* from = makeParam("plugin.from");
  set(from, 0, {4, 6});
  CByteBuffer stored;
  from->exportStorage(stored, nullptr, 0);
  ASSERT_GT(stored.capacity(), 0);

  CAudioParam* to = makeParam("plugin.to");
  set(to, 3, {1, 1, 1});
  Recorder recorder(to);
  instance.runChunk();
  struct Case {
    int group, element;
    bool endOfGroup;
    std::vector<double> group3;
  };
  Case const cases[] = {
      {3, -1, false, {4, 6}},
      {3, 0, false, {4, 6}},
      {3, 3, false, {4, 6, 3, 4}},
      {3, 1, true, {4, 4}},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(firstLine(to->importStorage(stored, nullptr, false, qeltest::queued(), c.group, c.element, c.endOfGroup)), "");
    EXPECT_EQ(groupOf(to->Values, 3), c.group3) << c.element;
  }
  EXPECT_EQ(recorder.heard, (std::vector<std::string>{"3:2", "3:1", "3:2", "3:1"}));
  EXPECT_GT(instance.pendingCount(), 0);
}

TEST_F(Resets, ImportAllGroupsAnnouncesEveryGroupAndTheVanishedOnes) {
  CAudioParam* from = makeParam("plugin.from");
  set(from, 0, {4, 60}); // 60 is beyond the range
  CByteBuffer outOfRange;
  from->exportStorage(outOfRange, nullptr, -1);
  set(from, 0, {4, 10});
  CByteBuffer stored;
  from->exportStorage(stored, nullptr, -1);

  CAudioParam* to = makeParam("plugin.to");
  set(to, 3, {2});
  EnumRegistry registry;
  to->EnumRegistry = &registry;
  Recorder recorder(to);
  auto* step = new qel::CAudioParamUndoData();
  // A value beyond the range refuses the record: nothing is replaced, captured or announced.
  EXPECT_EQ(firstLine(to->importStorage(outOfRange, nullptr, false, CAudioParamDist(step, nullptr, false), -1, 0, false)),
            "Stored value of group 0, element 1 is not a finite number within the parameter's range.");
  EXPECT_EQ(allGroups(to), (Groups{{9}, {7, 8}, {}, {2}}));
  EXPECT_EQ(step->getItemCount(), 0);
  EXPECT_TRUE(recorder.heard.empty());
  EXPECT_EQ(firstLine(to->importStorage(stored, nullptr, false, CAudioParamDist(step, nullptr, false), -1, 0, false)), "");
  EXPECT_EQ(allGroups(to), (Groups{{4, 10}, {7, 8}}));
  EXPECT_EQ(recorder.heard, (std::vector<std::string>{"0:2", "1:2", "2:0", "3:0"}));
  EXPECT_EQ(registry.heard, (std::vector<std::string>{"0:2", "1:2"}));
  to->EnumRegistry = nullptr;

  // The step restores all four groups.
  EXPECT_EQ(step->getItemCount(), 4);
  step->loadOriginalState(instance.collector);
  EXPECT_EQ(allGroups(to), (Groups{{9}, {7, 8}, {}, {2}}));
  delete step;
}

TEST_F(Resets, ImportEdgeCases) {
  CAudioParam* p = makeParam("plugin.p");
  CAudioParam* empty = makeParam("plugin.empty");
  set(empty, 0, {});
  CByteBuffer emptyGroup;
  empty->exportStorage(emptyGroup, nullptr, 0);
  // A record whose group 0 is empty resets the target instead.
  EXPECT_EQ(firstLine(p->importStorage(emptyGroup, nullptr, false, qeltest::queued(), 1, -1, false)), "");
  EXPECT_EQ(groupOf(p->Values, 1), std::vector<double>{});
  EXPECT_EQ(firstLine(p->importStorage(emptyGroup, nullptr, false, qeltest::queued(), 0, -1, false)), "");
  EXPECT_EQ(groupOf(p->Values, 0), (std::vector<double>{1, 2, 3}));

  // Into the group defaults: nothing announced; a value beyond the range refuses the record.
  CAudioParam* from = makeParam("plugin.from");
  set(from, 1, {-4});
  CByteBuffer beyond;
  from->exportStorage(beyond, nullptr, -1);
  set(from, 1, {4});
  CByteBuffer all;
  from->exportStorage(all, nullptr, -1);
  Recorder recorder(p);
  EXPECT_NE(firstLine(p->importStorage(beyond, nullptr, true, qeltest::queued(), -1, -1, false)), "");
  EXPECT_EQ(groupOf(p->GroupDefaults, 1), std::vector<double>{5});
  EXPECT_EQ(firstLine(p->importStorage(all, nullptr, true, qeltest::queued(), -1, -1, false)), "");
  EXPECT_EQ(groupOf(p->GroupDefaults, 1), std::vector<double>{4});
  EXPECT_EQ(p->GroupDefaults.getDefValueCount(), 3); // the default elements stay
  EXPECT_TRUE(recorder.heard.empty());

  // A damaged record is refused and changes nothing; so is every import into a frozen parameter.
  set(p, 0, {9});
  recorder.heard.clear();
  for (int cut : {2, 10, int(all.capacity()) - 3}) {
    CByteBuffer part;
    part.allocinit(cut);
    std::copy(all.data(), all.data() + cut, part.data());
    for (int group : {-1, 0}) {
      std::vector<std::string> lines = qeltest::allLines(p->importStorage(part, nullptr, false, qeltest::queued(), group, -1, false));
      ASSERT_FALSE(lines.empty()) << cut;
      EXPECT_NE(lines.back().find("plugin.p"), std::string::npos) << lines.back();
    }
  }
  EXPECT_EQ(allGroups(p), (Groups{{9}, {}}));
  EXPECT_TRUE(recorder.heard.empty());
  p->IsFrozen = true;
  EXPECT_EQ(firstLine(p->importStorage(all, nullptr, false, qeltest::queued(), -1, -1, false)), "");
  EXPECT_EQ(allGroups(p), (Groups{{9}, {}}));
  p->IsFrozen = false;

  // One more default element through group 9999: only when it extends the defaults by one.
  qeltest::ConsoleCapture log;
  EXPECT_EQ(firstLine(p->importStorage(all, nullptr, false, qeltest::queued(), 9999, 5, false)), "");
  EXPECT_EQ(log.lines, std::vector<std::string>{"Unexpected LoadElement 5 (expected 3). // plugin.p"});
  log.detach();
  EXPECT_EQ(firstLine(p->importStorage(all, nullptr, false, qeltest::queued(), 9999, 3, false)), "");
  EXPECT_EQ(groupOf(p->Values, 0), (std::vector<double>{1, 2, 3, 9}));
  EXPECT_EQ(p->Values.getDefValueCount(), 4);
}

TEST_F(Resets, ExportedBytes) {
  CAudioParam* p = makeParam("plugin.p");
  CByteBuffer stored;
  p->exportStorage(stored, nullptr, 1);
  std::vector<unsigned char> expected;
  qeltest::putString(expected, "audio.p"); // the description's name
  for (int v : {1, 1, 0, 1, 2})
    qeltest::putInt(expected, v);
  qeltest::putDouble(expected, 7);
  qeltest::putDouble(expected, 8);
  EXPECT_EQ(std::vector<unsigned char>(stored.data(), stored.data() + stored.capacity()), expected);
  CAudioParam* undefined = instance.param("plugin.undefined");
  undefined->exportStorage(stored, nullptr, -1);
  EXPECT_EQ(stored.capacity(), 0);
}

} // namespace
