/*
 * Drives external parameters, which tie one element of one group of a plug-in parameter to a host
 * automation value from 0 to 1. The fixture sets up one real parameter with range 0 to 10 and
 * builds the objects under test through the creator table, attributes and init, as a plug-in tree
 * would. Tests then push from either end: a host value must land in the parameter's groups, and a
 * change made to the parameter must come back as a notice on the host bridge. Refused input,
 * readouts, heap use and the list of external parameters are checked on the same setup.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioExtParam.h"
#include "Audio/HeapCounter.h"
#include "Audio/ParamTestSupport.h"
#include "AudioTestSupport.h"

using qel::CAudioExtParam;
using qel::CAudioParam;
using qel::CString;
using qeltest::change;
using qeltest::doubles;
using qeltest::firstLine;
using qeltest::groupOf;
using qeltest::text;

namespace {

// Counts the updates a parameter's collector sends for it. It attaches in the constructor and
// detaches in the destructor, so it has to be declared after the parameter exists and leave scope
// before the fixture goes.
class Updates : public qel::CUpdateListener {
public:
  explicit Updates(CAudioParam* param) { setUpdateNotifier(param->getCollector(), param); }
  ~Updates() override { setUpdateNotifier(nullptr, nullptr); }
  void onUpdate(qel::CUpdateData const*) override { ++count; }
  int count = 0;
};

class ExtParams : public ::testing::Test {
protected:
  ExtParams() {
    for (int i = 0; i < 2; ++i)
      qel::CObject::registerHandlers(handlers[i]);
    EXPECT_EQ(qel::CObject::registerCreator(CString("audio:ext-param"), &CAudioExtParam::create, &handlers[0]), 0);
    EXPECT_EQ(qel::CObject::registerCreator(CString("audio:ext-param-list"), &qel::CAudioExtParamList::create, &handlers[1]), 0);
    real = converters.make<qel::CAudioParamConverterReal>("audio:cvt-real", "real", {{"decimals", "1"}, {"label", "ms"}});
    // Range 0 to 10, default elements {1, 2, 3, 4}; group 1 holds one element.
    delay = instance.defined("plugin.delay", {{1, 2, 3, 4}}, doubles(), true);
    qel::CAudioParamInfo& info = *instance.infos.back();
    qeltest::setRange(info, {{0, 10}});
    info.Converters.add(qel::cptr<qel::CAudioParamConverter const*>(real));
    set(1, {5});
  }
  // The creator table is static and its entries were given the addresses of this fixture's
  // handlers, so both entries are removed before those handlers are destroyed.
  ~ExtParams() override {
    qel::CObject::Creators.erase(CString("audio:ext-param"));
    qel::CObject::Creators.erase(CString("audio:ext-param-list"));
  }

  // With endOfGroup true the group ends after the given values, so set(1, {5}) leaves exactly one
  // element. With false, the elements behind the range stay as they are.
  void set(int group, std::vector<double> const& values, int first = 0, bool endOfGroup = true) {
    delay->setElements(change(group, first, values, endOfGroup), nullptr, qeltest::queued());
  }
  // The running count gives the children distinct names: ext1, ext2 and so on. The first failing
  // step ends the build, but made may already point at a child in the tree, which lets a test
  // still ask a refused object for its name.
  long build(qel::CObject*& made, qel::CObject* parent, char const* tag, qeltest::Attrs const& attrs) {
    std::string const name = "ext" + std::to_string(++count);
    if (long err = parent->addChild(made, CString(tag), CString(name.c_str()), false))
      return err;
    for (auto const& a : attrs)
      if (long err = made->setAttribute(CString(a.first), CString(a.second), false))
        return err;
    return made->init();
  }
  // The group and element travel as text because they are set as attributes. A failed build is
  // reported here, at the helper, and does not stop the test.
  CAudioExtParam* ext(char const* group, char const* element, char const* param = "plugin.delay") {
    qel::CObject* made = nullptr;
    EXPECT_EQ(firstLine(build(made, instance.plugin, "audio:ext-param",
                              {{"param-collector", "^param-collector"}, {"ext-name", "Delay"}, {"group", group},
                               {"element-index", element}, {"param-name", param}})),
              "");
    return dynamic_cast<CAudioExtParam*>(made);
  }

  qeltest::ConverterTree converters;
  qeltest::Instance instance;
  qel::CObjectHandlers handlers[2];
  qel::CAudioParamConverterReal* real = nullptr;
  CAudioParam* delay = nullptr;
  int count = 0;
};

TEST_F(ExtParams, ExternalNames) {
  struct Case {
    char const* name;
    std::string failure;
  };
  // The limit lies between 7 and 8 characters: "ADelay0" passes and "ADelay00" fails. An empty
  // name is refused with the same "too long" text, so the message alone does not tell the two
  // apart.
  Case const cases[] = {
      {"D", ""},
      {"ADelay0", ""},
      {"2DlyDim", ""},
      {"ADelay00", "Externalized parameter name 'ADelay00' is too long"},
      {"", "Externalized parameter name '' is too long"},
  };
  for (auto const& c : cases) {
    qel::CObject* made = nullptr;
    std::vector<std::string> lines = qeltest::allLines(
        build(made, instance.plugin, "audio:ext-param", {{"param-collector", "^param-collector"}, {"ext-name", c.name}}));
    if (c.failure.empty()) {
      EXPECT_TRUE(lines.empty()) << c.name;
      EXPECT_EQ(text(static_cast<CAudioExtParam*>(made)->getExtName()), c.name);
    } else {
      ASSERT_FALSE(lines.empty()) << c.name;
      EXPECT_EQ(lines[0], c.failure);
      // The last error line has to name the failing object, so that a message from a large tree
      // can be traced to its source.
      EXPECT_NE(lines.back().find(text(made->getFullName())), std::string::npos);
    }
  }
  qel::CObject* made = nullptr;
  // The collector is required: leaving the attribute out fails, and so does a path that leads to
  // the audio environment instead.
  EXPECT_NE(firstLine(build(made, instance.plugin, "audio:ext-param", {{"ext-name", "Delay"}})), "");
  EXPECT_NE(firstLine(build(made, instance.plugin, "audio:ext-param", {{"param-collector", "^audio-env"}, {"ext-name", "Delay"}})),
            "");
}

TEST_F(ExtParams, HostAutomationWritesTheElementAndFillsTheGap) {
  CAudioExtParam* e3 = ext("1", "3");
  EXPECT_DOUBLE_EQ(e3->getLastAutomationValue(), 0.4); // the default element 3 (4 of 0..10)
  Updates updates(delay);
  e3->setAutomationValueFromHost(0.5);
  // Group 1 held {5}, so writing element 3 leaves a gap at 1 and 2. The defaults 2 and 3 fill it,
  // and 0.5 of the range 0 to 10 becomes 5.
  EXPECT_EQ(groupOf(delay->Values, 1), (std::vector<double>{5, 2, 3, 5}));
  e3->setAutomationValueFromHost(0.5);
  // Sending the same host value again is no change, so the count stays at 1.
  EXPECT_EQ(updates.count, 1);
  e3->setAutomationValueFromHost(0.25);
  EXPECT_EQ(groupOf(delay->Values, 1), (std::vector<double>{5, 2, 3, 2.5}));
  EXPECT_EQ(updates.count, 2);

  // The element right after the group's end, and an element inside it.
  CAudioExtParam* e1 = ext("2", "0");
  e1->setAutomationValueFromHost(0.9);
  EXPECT_EQ(groupOf(delay->Values, 2), std::vector<double>{9});
  CAudioExtParam* e0 = ext("1", "1");
  e0->setAutomationValueFromHost(1.0);
  EXPECT_EQ(groupOf(delay->Values, 1), (std::vector<double>{5, 10, 3, 2.5}));
}

TEST_F(ExtParams, HostNoticesOnlyForChangesFromElsewhere) {
  CAudioExtParam* e = ext("1", "1");
  qeltest::HostBridge bridge;
  bridge.probe = delay;
  e->setHostBridge(&bridge, 7);

  e->setAutomationValueFromHost(0.3);
  EXPECT_TRUE(bridge.notices.empty()); // its own change is not echoed

  struct Case {
    int group, first;
    std::vector<double> values;
    bool endOfGroup;
    double noticed; // the value the host is told, -1 for none
  };
  // The rows build on each other, so their order matters. Element 1 starts at 3 from the host's
  // 0.3, goes to 6, then to 7, and the third row expects silence just because the second left 7
  // there.
  Case const cases[] = {
      {1, 1, {6}, false, 0.6},
      {1, 0, {5, 7, 1}, false, 0.7},
      {1, 1, {7}, false, -1},     // the same value again: nothing changed
      {0, 0, {1, 8}, false, -1},  // another group
      {1, 2, {4}, false, -1},     // a range without the element
      {1, 0, {5}, false, -1},     // a range before it
      {1, 0, {5}, true, 0.2},     // a group cut off before it: the element is its default (2) again
      {1, 0, {5, 9}, false, 0.9},
      {1, 0, {}, true, 0.2},      // the group emptied
      {1, 1, {4}, true, 0.4},     // a group ending at the element
  };
  for (auto const& c : cases) {
    bridge.notices.clear();
    set(c.group, c.values, c.first, c.endOfGroup);
    if (c.noticed >= 0) {
      ASSERT_EQ(bridge.notices.size(), 1u) << c.group << " " << c.first << " " << c.values.size();
      EXPECT_EQ(bridge.notices[0].first, 7);
      EXPECT_DOUBLE_EQ(bridge.notices[0].second, c.noticed);
      EXPECT_DOUBLE_EQ(e->getLastAutomationValue(), c.noticed);
    } else {
      EXPECT_TRUE(bridge.notices.empty()) << c.group << " " << c.first;
    }
  }
  for (bool free : bridge.freeWhenTold)
    EXPECT_TRUE(free);

  // Several changes under one outer lock send one notice, with the last value.
  bridge.notices.clear();
  {
    // The inner changes join the outer sync, and the notice leaves when outer goes out of scope.
    // The element passes through 1, 2 and 3, so the one notice carries 3 / 10 = 0.3.
    qel::CAudioParamSync outer(delay, nullptr);
    for (double v : {1.0, 2.0, 3.0})
      delay->setElements(change(1, 1, {v}, false), &outer, qeltest::queued());
    EXPECT_TRUE(bridge.notices.empty());
  }
  ASSERT_EQ(bridge.notices.size(), 1u);
  EXPECT_DOUBLE_EQ(bridge.notices[0].second, 0.3);
}

TEST_F(ExtParams, ReadoutsDefaultsAndText) {
  CAudioExtParam* e = ext("1", "2");
  EXPECT_DOUBLE_EQ(e->getDefAutomationValue(), 0.3);
  EXPECT_EQ(text(e->getLabel()), "ms");
  qel::CAudioParamInfo const& info = *delay->getInfo();
  // The expected text comes from the converter itself, called with the plain value: the default 3
  // here, and 0.75 * 10 = 7.5 on the next line.
  EXPECT_EQ(text(e->getParameterReadout()), text(real->convertRealToString(info, 0, 3.0, nullptr, 2)));
  EXPECT_EQ(text(e->getParameterReadoutVal(0.75)), text(real->convertRealToString(info, 0, 7.5, nullptr, 2)));
  EXPECT_DOUBLE_EQ(e->getAutomationValueFromString(CString("5")), 0.5);
  // Text that does not parse gives the element's default, not 0.5; the checked form refuses it.
  EXPECT_DOUBLE_EQ(e->getAutomationValueFromString(CString("soon")), 0.3);
  // -1 lies outside 0 to 1, so it shows that a refused parse leaves the output argument untouched.
  double parsed = -1.0;
  EXPECT_FALSE(e->parseAutomationValue(CString("soon"), parsed));
  EXPECT_EQ(parsed, -1.0);
  EXPECT_TRUE(e->parseAutomationValue(CString("2.5"), parsed));
  EXPECT_DOUBLE_EQ(parsed, 0.25);
  EXPECT_EQ(e->getStepCount(), 0); // the real converter is continuous
  // An element beyond the defaults takes the first default.
  EXPECT_DOUBLE_EQ(ext("0", "9")->getDefAutomationValue(), 0.1);

  // With no definition behind the name there is no range or converter: the default falls back to
  // 0.5 and the texts are empty. A host value is still remembered and read back.
  CAudioExtParam* undefined = ext("0", "0", "plugin.nothing");
  EXPECT_EQ(undefined->getDefAutomationValue(), 0.5);
  EXPECT_EQ(undefined->getAutomationValueFromString(CString("5")), 0.5);
  EXPECT_EQ(text(undefined->getLabel()), "");
  EXPECT_EQ(text(undefined->getParameterReadout()), "");
  undefined->setAutomationValueFromHost(0.7);
  EXPECT_EQ(undefined->getLastAutomationValue(), 0.7);
  EXPECT_FALSE(undefined->parseAutomationValue(CString("5"), parsed));
  EXPECT_EQ(undefined->getStepCount(), 0);

  // Host values that are not numbers never reach the parameter; others are held to 0 to 1.
  for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
    e->setAutomationValueFromHost(bad);
    EXPECT_DOUBLE_EQ(e->getLastAutomationValue(), 0.3);
  }
  EXPECT_EQ(groupOf(delay->Values, 1), std::vector<double>{5}); // untouched
  e->setAutomationValueFromHost(7.0);
  // 7.0 is held to 1.0, which is 10 in the range. Element 1 was missing and takes its default 2.
  EXPECT_EQ(groupOf(delay->Values, 1), (std::vector<double>{5, 2, 10}));
}

TEST_F(ExtParams, HostAutomationInSteadyStateMakesNoHeapCall) {
  CAudioExtParam* e = ext("1", "0");
  CAudioExtParam* other = ext("1", "0");
  qeltest::HostBridge bridge;
  // Room is reserved up front so that recording 100 notices does not grow this vector and show up
  // in the heap count.
  bridge.notices.reserve(1000);
  other->setHostBridge(&bridge, 3);
  instance.setProcessing(true);
  long calls = 0;
  // Both objects watch element 0, which starts at 5. Alternating 0.75 and 0.25 makes each round a
  // real change, and the first ten rounds are left out of the count as warm-up.
  for (int round = 0; round < 100; ++round) {
    long const before = qeltest::heapCallCount();
    e->setAutomationValueFromHost(round % 2 ? 0.25 : 0.75);
    instance.runChunk();
    if (round >= 10)
      calls += qeltest::heapCallCount() - before;
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(bridge.notices.size(), 100u); // the other external parameter told the host each time
}

TEST_F(ExtParams, TheListKeepsItsExternalParametersInOrder) {
  qel::CObject* made = nullptr;
  ASSERT_EQ(firstLine(build(made, instance.plugin, "audio:ext-param-list", {})), "");
  auto* list = static_cast<qel::CAudioExtParamList*>(made);
  std::vector<qel::CObject*> children;
  // The template between the two external parameters is a child of the list but must not be
  // counted. The paths need a second ^ because these children sit one level deeper.
  for (char const* tag : {"audio:ext-param", "template", "audio:ext-param"}) {
    qel::CObject* child = nullptr;
    ASSERT_EQ(firstLine(build(child, list, tag, {{"param-collector", "^^param-collector"}, {"ext-name", "X"}})), "");
    children.push_back(child);
  }
  ASSERT_EQ(list->getCount(), 2);
  EXPECT_EQ((*list)[0], children[0]);
  EXPECT_EQ((*list)[1], children[2]);
  // Releasing a child takes it out of the list at once, and the later one moves up to index 0.
  children[0]->release();
  ASSERT_EQ(list->getCount(), 1);
  EXPECT_EQ((*list)[0], children[2]);
}

} // namespace
