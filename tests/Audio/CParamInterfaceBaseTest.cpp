/*
 * Drives the parameter interface through its message protocol and checks what comes back. A test
 * builds a command as bytes, `run` passes it through the recording connector to the interface
 * object, and the effects are read in four places: the replies taken from the connector, the host
 * edits in `g_edits`, the calls noted by the fake registry, and the parameter's own values.
 * Commands name a parameter or registry by the listener id given when listening, so a listen
 * command has to precede them. Taking the replies also empties the record, which is why tests take
 * once after their setup and look only at what follows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/CParamInterfaceBase.h"
#include "Audio/InterfaceTestSupport.h"
#include "Audio/ParamTestSupport.h"
#include "Core/CMemoryStream.h"
#include "Support/ConsoleCapture.h"
#include "Support/RefuseBlocks.h"

using qel::CAudioParam;
using qel::CObject;
using qel::CString;
using qeltest::Bytes;
using qeltest::changeRecord;
using qeltest::Reply;

namespace {

// Kept outside the object because edits are also ended while it is being destroyed, and the
// release test reads them afterwards. `SetUp` empties it, so nothing carries over from one test to
// the next.
std::vector<std::string> g_edits;

// The interface base with its host edit hooks recorded.
class EditBase : public qel::CParamInterfaceBase {
public:
  static CObject* create() { return new EditBase(); }
  void beginParamEdit(CAudioParam* param, int group, int element) override { note("begin", param, group, element); }
  void endParamEdit(CAudioParam* param, int group, int element) override { note("end", param, group, element); }
  // Like the audio interface base: open edits are ended before the hooks go.
  ~EditBase() override { finishAllParamEdits(); }

private:
  // Writes an entry as action, parameter name, then group and element: "begin plugin.p 1,2" is
  // element 2 of group 1. The tests compare these strings exactly, so a change of format has to be
  // made in them too.
  static void note(char const* what, CAudioParam* param, int group, int element) {
    g_edits.push_back(std::string(what) + " " + qeltest::text(*param->getName()) + " " + std::to_string(group) + "," +
                      std::to_string(element));
  }
};

// A registry as the protocol sees it: programs and factory presets by name, presets written as a
// few bytes, an index past 1 that cannot be written.
class FakeRegistry : public qel::CAudioParamRegistry {
public:
  // Allocation and release are forwarded as a pair, so that a block goes back to the same
  // allocator it came from.
  static void* operator new(unsigned long size) { return CObject::operator new(size); }
  static void operator delete(void* block) noexcept { CObject::operator delete(block); }
  static CObject* create() { return new FakeRegistry(); }

  // A registry that is not master leaves with no names and -1 as the current one. A master has two
  // factory presets, still with -1 since none of them is current, and one program, which is the
  // current one at index 0. These numbers appear unchanged in the "update-registry" replies.
  void getPresetNames(bool factory, qel::CStructArray<CString, 32>& names, int& current) override {
    names.clear();
    current = -1;
    if (!getBoolAttribute(CString("is-master")))
      return;
    if (factory) {
      names.add(CString("Mrvn:Init"));
      names.add(CString("Mrvn:Wide"));
    } else {
      names.add(CString("Mrvn:One"));
      current = 0;
    }
  }
  // The note tells only that a sender was passed, not which one: " from base" stands for a pointer
  // that is not null.
  void setCurrentProgram(int index, void const* sender) override {
    calls.push_back("program " + std::to_string(index) + (sender ? " from base" : ""));
  }
  void setPresetName(int index, CString const& name, void const*) override {
    calls.push_back("rename " + std::to_string(index) + " " + qeltest::text(name));
  }
  // The preset's data is a single integer. When the stream has none left, the read error is
  // returned before anything is noted, which is how a test gets a refused preset out of a message
  // that stops after the group.
  long activatePreset(qel::CInputStream& stream, bool includePersistent, int group) override {
    int value = 0;
    if (long err = stream.readInt32(value))
      return err;
    calls.push_back("activate " + std::to_string(value) + (includePersistent ? " persistent" : "") + " group " +
                    std::to_string(group));
    return 0;
  }
  // Refuses an index above 1 before writing. Otherwise it writes two integers, the first telling
  // both source and index: factory preset 1 gives 101, program 1 gives 1. The second is the group,
  // so a reply shows that all three arguments came through.
  long acquirePreset(bool factory, int index, int group, qel::COutputStream& stream) override {
    if (index > 1)
      return QEL_ERROR(0, getFullName(), "@qelstr_Test_acquirePreset No preset %1.", qel::dec(index));
    stream.writeInt32(factory ? 100 + index : index);
    return stream.writeInt32(group);
  }
  long acquireBank(bool factory, qel::COutputStream& stream) override { return stream.writeInt32(factory ? 7 : 8); }
  void updateShadowPreset() override { calls.push_back("shadow"); }
  // Asked by a parameter before its registries' preset names become "User".
  CAudioParam* getPresetNameParam() override { return presetName; }
  // The counter is what matters here: it lets a test see that an edit reached the registries of
  // its parameter, without a real preset behind them.
  bool isParamStorable(qel::CAudioParamSync&, bool) override {
    ++storableAsks;
    return false;
  }

  std::vector<std::string> calls;
  CAudioParam* presetName = nullptr;
  int storableAsks = 0;
};

// Holds one plugin instance with a recording connector and the interface object as its children.
// Registries and parameters are added by the tests that need them. The two object pointers are not
// owned here; the release test sets `base` to null once it has given the object up.
class InterfaceBase : public ::testing::Test {
protected:
  // The order matters: the creators must be known before `addChild` can make objects by their type
  // names, the attributes are in place before `init` runs, and the connector gets its base object
  // only after `init` has succeeded.
  void SetUp() override {
    g_edits.clear();
    CObject::registerHandlers(connectorHandlers);
    qel::CParamInterfaceBase::registerHandlers(baseHandlers);
    CObject::registerHandlers(registryHandlers);
    CObject::registerCreator(CString("test:connector"), [] { return static_cast<CObject*>(new qeltest::RecordingConnector()); },
                             &connectorHandlers);
    CObject::registerCreator(CString("test:interface-base"), &EditBase::create, &baseHandlers);
    CObject::registerCreator(CString("test:registry"), &FakeRegistry::create, &registryHandlers);
    CObject* made = nullptr;
    ASSERT_EQ(instance.plugin->addChild(made, CString("test:connector"), CString("base-connector"), false), 0);
    // The cast relies on the creator registered above for this type name, which makes exactly this
    // class. The same holds for the interface object below.
    connector = static_cast<qeltest::RecordingConnector*>(made);
    ASSERT_EQ(instance.plugin->addChild(made, CString("test:interface-base"), CString("interface-base"), false), 0);
    base = static_cast<EditBase*>(made);
    base->setAttribute(CString("base-connector"), CString("^base-connector"), true);
    base->setAttribute(CString("param-collector"), CString("^param-collector"), true);
    base->setAttribute(CString("undo-count-max"), 10, true);
    ASSERT_EQ(qeltest::firstLine(base->init()), "");
    connector->setBaseObject(base);
  }
  // The creator table is shared by the whole process, while the handler tables passed at
  // registration are members of this fixture. Entries left behind would outlive them and be found
  // by later tests.
  void TearDown() override {
    CObject::Creators.erase(CString("test:connector"));
    CObject::Creators.erase(CString("test:interface-base"));
    CObject::Creators.erase(CString("test:registry"));
  }

  // Returns the error text of the command, empty when it succeeded. Replies are not part of the
  // result; they stay with the connector until taken.
  std::string run(Bytes const& bytes) { return qeltest::command(*connector, bytes); }
  // Makes a registry below the plugin and announces it to the collector, with its id and master
  // flag set beforehand. The id is the text that "update-registry" carries: "Mrvn" for a master,
  // "QLIO" otherwise.
  FakeRegistry* addRegistry(char const* name, bool master) {
    CObject* made = nullptr;
    EXPECT_EQ(instance.plugin->addChild(made, CString("test:registry"), CString(name), false), 0);
    made->setAttribute(CString("id"), CString(master ? "Mrvn" : "QLIO"), true);
    made->setAttribute(CString("is-master"), CString(master ? "true" : "false"), true);
    auto* registry = static_cast<FakeRegistry*>(made);
    instance.collector->registerRegistry(registry);
    return registry;
  }
  // A storable parameter of doubles with three groups of 3, 6 and 2 elements.
  CAudioParam* threeGroups(char const* name) {
    // The values are all different, so a wrong group or element shows at once. Group 0 also serves
    // as the default values that a description is sent with.
    CAudioParam* p = instance.defined(name, {{1, 2, 3}, {4, 5, 6, 7, 8, 9}, {10, 11}}, qeltest::doubles(), true);
    return p;
  }
  // Builds a "change-param" message: the listener id, the id of the undo record or -1 for none,
  // then the values from element `first` of the group on. The flag at the end is false for such
  // partial changes; the records that send whole groups after a listen command carry true.
  Bytes change(int listener, int undo, int group, int first, std::vector<double> const& values) {
    Bytes b;
    b.str("change-param").i32(listener).i32(undo);
    return changeRecord(b, group, first, values, false);
  }

  qeltest::Instance instance;
  qel::CObjectHandlers connectorHandlers, baseHandlers, registryHandlers;
  qeltest::RecordingConnector* connector = nullptr;
  EditBase* base = nullptr;
};

// Stores a description the way a message carries it, so that the expected bytes come from the
// parameter itself and need no update when its fields change. It checks with EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::vector<uint8_t> infoBytes(qel::CAudioParamInfo const* info) {
  qel::CWriteSeqBuffer buffer(256);
  EXPECT_EQ(info->store(buffer), 0);
  qel::CByteBuffer bytes;
  buffer.moveToBuffer(bytes);
  return qeltest::bytesOf(bytes);
}

} // namespace

// "listen-param" on a described parameter with three groups: the description with the default
// values, then each group's values, group 0 first, all to the listener's client.
TEST_F(InterfaceBase, ListenParamOnThreeGroups) {
  CAudioParam* p = threeGroups("plugin.modMain.gain");
  ASSERT_EQ(p->Values.getGroupCount(), 3);
  // The id 65537 is 1 * 65536 + 1, and its replies go to client 1; an id of 1 is answered at
  // client 0. The upper half of a listener id thus selects the client.
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.modMain.gain").i32(65537)), "");
  std::vector<Reply> replies = connector->take();
  ASSERT_EQ(replies.size(), 4u);
  Bytes info;
  // After the listener id comes a 1 for a description that follows, and after the description
  // another 1 for default values that follow. A parameter without a description has 0 in both
  // places and the message ends there.
  info.str("update-param-info").i32(65537).i32(1).raw(infoBytes(p->getInfo())).i32(1);
  // The default values travel as an ordinary change record under group number 9999, which is no
  // group of the parameter.
  changeRecord(info, 9999, 0, {1, 2, 3}, true);
  EXPECT_EQ(replies[0].bytes, info.data);
  Bytes g0, g1, g2;
  changeRecord(g0.str("update-param").i32(65537), 0, 0, {1, 2, 3}, true);
  changeRecord(g1.str("update-param").i32(65537), 1, 0, {4, 5, 6, 7, 8, 9}, true);
  changeRecord(g2.str("update-param").i32(65537), 2, 0, {10, 11}, true);
  EXPECT_EQ(replies[1].bytes, g0.data);
  EXPECT_EQ(replies[2].bytes, g1.data);
  EXPECT_EQ(replies[3].bytes, g2.data);
  for (Reply const& r : replies)
    EXPECT_EQ(r.client, 1);

  // The same id again: nothing is sent and the first registration stays.
  threeGroups("plugin.modMain.other");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.modMain.other").i32(65537)), "");
  EXPECT_TRUE(connector->take().empty());
  // Looked up in the listener table itself, because silence would also fit a registration that had
  // quietly moved to the other parameter.
  auto const* kept = base->ParamListeners.findNode(65537);
  ASSERT_NE(kept, nullptr);
  CAudioParam* keptParam = kept->value.Param;
  EXPECT_EQ(keptParam, p);
}

TEST_F(InterfaceBase, ListenParamOnAnUndescribedParameterThenItsDescription) {
  // A parameter may be listened to before it is defined. The command succeeds, and the listener is
  // told at once that there is no description yet.
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.later").i32(1)), "");
  std::vector<Reply> replies = connector->take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].bytes, Bytes().str("update-param-info").i32(1).i32(0).i32(0).data);
  EXPECT_EQ(replies[0].client, 0);

  CAudioParam* p = instance.defined("plugin.later", {{0.5}, {0.25}});
  std::vector<std::string> names;
  for (Reply const& r : connector->take())
    names.push_back(r.name());
  // Defining the parameter has to reach the waiting listener by itself. Only the order is fixed:
  // the description first, and nothing but values after it. How many value messages follow is left
  // open.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "update-param-info");
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_EQ(names[i], "update-param");
  EXPECT_NE(p->getInfo(), nullptr);
}

// Every listener of a parameter hears a change, the sender's own client included, at its client.
TEST_F(InterfaceBase, ChangesReachEveryListeningClient) {
  threeGroups("plugin.p");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(65537)), "");
  connector->take();
  // Sent by listener 65537, so the reply to that same id below is the sender hearing its own
  // change. Element 2 of group 1 goes from 6 to 0.5 and its neighbours stay.
  ASSERT_EQ(run(change(65537, -1, 1, 2, {0.5})), "");
  std::vector<Reply> replies = connector->take();
  ASSERT_EQ(replies.size(), 2u);
  Bytes to0, to1;
  changeRecord(to0.str("update-param").i32(1), 1, 2, {0.5}, false);
  changeRecord(to1.str("update-param").i32(65537), 1, 2, {0.5}, false);
  // Listeners are called in the notifier's order; compare as a set.
  std::vector<std::pair<int, std::vector<uint8_t>>> got = {{replies[0].client, replies[0].bytes}, {replies[1].client, replies[1].bytes}};
  // Pairs are ordered by client first, so the message for client 0 is in front whichever listener
  // was called first.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got[0], std::make_pair(0, to0.data));
  EXPECT_EQ(got[1], std::make_pair(1, to1.data));
  EXPECT_EQ(qeltest::groupOf(instance.param("plugin.p")->Values, 1), (std::vector<double>{4, 5, 0.5, 7, 8, 9}));
  EXPECT_TRUE(g_edits.empty()); // no undo record: no host edit
  EXPECT_EQ(base->State, nullptr);
}

// Under one record each touched element is bracketed once; the ends follow in ascending key order
// (element above, group below), whatever the order of the changes.
TEST_F(InterfaceBase, EditBracketsOpenOnceAndCloseInKeyOrder) {
  threeGroups("plugin.p");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  ASSERT_EQ(run(Bytes().str("create-undo-data").i32(1).str("Gain change").i32(0).i32(0)), "");
  // Three values from element 2 on open elements 2, 3 and 4 of group 1, one edit each.
  ASSERT_EQ(run(change(1, 1, 1, 2, {0.1, 0.2, 0.3})), "");
  EXPECT_EQ(g_edits, (std::vector<std::string>{"begin plugin.p 1,2", "begin plugin.p 1,3", "begin plugin.p 1,4"}));
  // This change covers elements 3, 4 and 5, but 3 and 4 are already open, so only 5 begins an
  // edit. The next one writes element 3 of group 0, which has three elements so far and grows by
  // one. That makes five edits in all.
  ASSERT_EQ(run(change(1, 1, 1, 3, {0.4, 0.5, 0.6})), "");
  ASSERT_EQ(run(change(1, 1, 0, 3, {0.7})), "");
  EXPECT_EQ(g_edits.size(), 5u);
  EXPECT_EQ(g_edits[3], "begin plugin.p 1,5");
  EXPECT_EQ(g_edits[4], "begin plugin.p 0,3");
  g_edits.clear();
  connector->take();
  ASSERT_EQ(run(Bytes().str("submit-undo-data").i32(1).str("")), "");
  // The element decides first and the group second, so element 3 of group 0 ends between elements
  // 2 and 3 of group 1, although it was the last to begin.
  EXPECT_EQ(g_edits, (std::vector<std::string>{"end plugin.p 1,2", "end plugin.p 0,3", "end plugin.p 1,3", "end plugin.p 1,4",
                                               "end plugin.p 1,5"}));
  // The step was appended: every client hears the history; the name given at creation stays.
  std::vector<Reply> replies = connector->take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].client, -1);
  // The history is at position 1 of two names. Name 0 stands for the state before the first step,
  // so one recorded step gives two names, and position 0 means that everything is undone.
  EXPECT_EQ(replies[0].bytes, Bytes().str("update-undo-history").i32(1).i32(2).str("Undo history start").str("Gain change").data);
  EXPECT_TRUE(base->OpenUndoData.getCount() == 0);
}

TEST_F(InterfaceBase, OneDragIsOneUndoStep) {
  CAudioParam* p = threeGroups("plugin.p");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  // The two numbers after the name are the flag that lets steps combine and a number sent along
  // with it. Here the three changes share one record anyway, so they form one step without any
  // combining.
  ASSERT_EQ(run(Bytes().str("create-undo-data").i32(1).str("Gain change").i32(1).i32(5)), "");
  for (double v : {0.1, 0.2, 0.3})
    ASSERT_EQ(run(change(1, 1, 0, 0, {v})), "");
  ASSERT_EQ(run(Bytes().str("submit-undo-data").i32(1).str("Gain drag")), "");
  EXPECT_EQ(g_edits, (std::vector<std::string>{"begin plugin.p 0,0", "end plugin.p 0,0"}));
  connector->take();
  ASSERT_EQ(run(Bytes().str("set-undo-history-pos").i32(0)), "");
  // Undoing goes back to the value before the first of the three changes, 1, and not to the 0.2
  // that preceded the last one. The record must therefore keep the first value it saw for an
  // element.
  EXPECT_EQ(qeltest::groupOf(p->Values, 0), (std::vector<double>{1, 2, 3}));
  std::vector<Reply> replies = connector->take();
  ASSERT_FALSE(replies.empty());
  // The values that were put back are announced too, so the history is looked for as the last
  // message. Its step bears the name given on submission, "Gain drag", in place of the one given
  // at creation.
  EXPECT_EQ(replies.back().bytes, Bytes().str("update-undo-history").i32(0).i32(2).str("Undo history start").str("Gain drag").data);
  // The current position again does nothing.
  ASSERT_EQ(run(Bytes().str("set-undo-history-pos").i32(0)), "");
  EXPECT_TRUE(connector->take().empty());
}

// A change under an open record that the system refuses a block at any point, up to the record's
// submission, lands with its undo step or not at all: the step recorded undoes it, and a change
// refused leaves the values and the history as they were.
TEST_F(InterfaceBase, AChangeUnderARecordRefusedAtAnyBlockLandsWithItsStepOrNotAtAll) {
  CAudioParam* p = threeGroups("plugin.p");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  auto history = [this](int& position) {
    qel::CStructArray<CString, 32> names;
    base->getUndoHistory(names, position);
    std::vector<std::string> out;
    for (int i = 0; i < names.getCount(); ++i)
      out.push_back(qeltest::text(names[i]));
    return out;
  };
  // Starts at 1 only to enter the loop. Each round refuses a block one request later than the
  // round before, and the loop ends with the first round in which nothing was refused, when the
  // points of refusal are used up.
  long refused = 1;
  for (long k = 1; refused > 0; ++k) {
    SCOPED_TRACE("block " + std::to_string(k) + " refused");
    // Each round writes a value of its own, 0.001, 0.002 and so on, so that a change made in this
    // round cannot be confused with one left by an earlier round.
    double const to = 0.001 * double(k);
    std::vector<double> const before = qeltest::groupOf(p->Values, 0);
    int positionBefore = 0;
    std::vector<std::string> const historyBefore = history(positionBefore);
    // Created before the refusals begin, so each round starts with an open record. If an earlier
    // round left its record open, this one replaces it under the same id.
    ASSERT_EQ(run(Bytes().str("create-undo-data").i32(1).str("Gain change").i32(0).i32(0)), "");
    {
      // A refusal may end a command by an exception, as the connector's host-call guard sees it.
      qeltest::RefuseBlocks refuse(k);
      for (Bytes const& command : {change(1, 1, 0, 0, {to}), Bytes().str("submit-undo-data").i32(1).str("")}) {
        // Each command is caught separately, so the submission is still sent after a change that
        // threw, as a client would do that knows nothing of the failure.
        try {
          run(command);
        } catch (std::bad_alloc const&) {
        }
      }
      // Read while the refusals are still in force. The block ends right after, since the checks
      // that follow allocate strings and vectors of their own.
      refused = refuse.refused();
    }
    connector->take();
    int position = 0;
    std::vector<std::string> const listed = history(position);
    // The written value decides which of the two outcomes is checked. It travels as a double and
    // is not computed again, so comparing for equality is exact.
    if (qeltest::groupOf(p->Values, 0)[0] == to) {
      ASSERT_EQ(position, int(listed.size()) - 1);
      EXPECT_EQ(listed.back(), "Gain change");
      // Going one step back and forth again shows that the recorded step holds both the old and
      // the new values, and leaves the change in place as the start of the next round.
      ASSERT_EQ(run(Bytes().str("set-undo-history-pos").i32(position - 1)), "");
      EXPECT_EQ(qeltest::groupOf(p->Values, 0), before);
      ASSERT_EQ(run(Bytes().str("set-undo-history-pos").i32(position)), "");
      EXPECT_EQ(qeltest::groupOf(p->Values, 0)[0], to);
    } else {
      // The last round refuses nothing and so must end in the other branch; without this check a
      // change that is never made would pass.
      EXPECT_GT(refused, 0) << "no block refused, yet the change was not made";
      EXPECT_EQ(qeltest::groupOf(p->Values, 0), before);
      EXPECT_EQ(listed, historyBefore);
      EXPECT_EQ(position, positionBefore);
    }
    connector->take();
    // Further rounds would start from the state a failure left behind and bury the first failing
    // block under others.
    if (HasFailure())
      break;
  }
}

TEST_F(InterfaceBase, RemovedRecordsEndTheirEditsAndKeepTheValues) {
  CAudioParam* p = threeGroups("plugin.p");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  ASSERT_EQ(run(Bytes().str("create-undo-data").i32(1).str("Gain change").i32(0).i32(0)), "");
  ASSERT_EQ(run(change(1, 1, 2, 0, {0.9})), "");
  connector->take();
  ASSERT_EQ(run(Bytes().str("remove-undo-data").i32(1)), "");
  EXPECT_EQ(g_edits, (std::vector<std::string>{"begin plugin.p 2,0", "end plugin.p 2,0"}));
  // Removing a record drops the chance to undo, not the change: 0.9 stays in group 2. No history
  // object was ever made for it, as the null `State` below shows.
  EXPECT_EQ(qeltest::groupOf(p->Values, 2), (std::vector<double>{0.9, 11}));
  EXPECT_TRUE(connector->take().empty());
  EXPECT_EQ(base->State, nullptr);
  // Unknown ids do nothing.
  ASSERT_EQ(run(Bytes().str("remove-undo-data").i32(1)), "");
  ASSERT_EQ(run(Bytes().str("submit-undo-data").i32(77).str("x")), "");
  EXPECT_EQ(g_edits.size(), 2u);
}

// A record replaced by a new one of the same id ends the edits it began first.
TEST_F(InterfaceBase, AReplacedRecordEndsItsEdits) {
  threeGroups("plugin.p");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  ASSERT_EQ(run(Bytes().str("create-undo-data").i32(1).str("First").i32(0).i32(0)), "");
  ASSERT_EQ(run(change(1, 1, 0, 1, {0.5})), "");
  ASSERT_EQ(run(Bytes().str("create-undo-data").i32(1).str("Second").i32(0).i32(0)), "");
  EXPECT_EQ(g_edits, (std::vector<std::string>{"begin plugin.p 0,1", "end plugin.p 0,1"}));
  // The new record starts without edits: the same element is bracketed again.
  ASSERT_EQ(run(change(1, 1, 0, 1, {0.6})), "");
  EXPECT_EQ(g_edits.back(), "begin plugin.p 0,1");
}

// Releasing the object ends the edits of records never submitted, and its listeners hear no more.
TEST_F(InterfaceBase, ReleaseEndsOpenEditsAndSilencesListeners) {
  CAudioParam* p = threeGroups("plugin.p");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  ASSERT_EQ(run(Bytes().str("create-undo-data").i32(1).str("Open").i32(0).i32(0)), "");
  ASSERT_EQ(run(change(1, 1, 0, 0, {0.5, 0.6})), "");
  connector->take();
  g_edits.clear();
  // Destroys the object while a record is still open, which runs the destructor of `EditBase`.
  // Setting the pointer to null keeps later code from using it.
  base->release();
  base = nullptr;
  // One change of two elements opened two edits, and both must be closed although the record was
  // never submitted.
  EXPECT_EQ(g_edits, (std::vector<std::string>{"end plugin.p 0,0", "end plugin.p 0,1"}));
  // The parameter outlives the interface object, so a change made directly on it would call into a
  // destroyed listener if the registration had stayed.
  p->setElements(qeltest::change(0, 0, {0.1}, false), nullptr, qeltest::queued());
  EXPECT_TRUE(connector->take().empty());
  EXPECT_EQ(qeltest::command(*connector, Bytes().str("unlisten-param").i32(1)), "No base object defined.");
}

TEST_F(InterfaceBase, SubmittingARecordThatCapturedNothingReportsNothing) {
  // The record exists but no change ever named it. Submitting must still take it out of the table
  // of open records, yet adds no step, and so no client is sent a history.
  ASSERT_EQ(run(Bytes().str("create-undo-data").i32(3).str("Nothing").i32(0).i32(0)), "");
  ASSERT_EQ(run(Bytes().str("submit-undo-data").i32(3).str("")), "");
  EXPECT_TRUE(connector->take().empty());
  EXPECT_EQ(base->OpenUndoData.getCount(), 0);
}

// Changes the parameter cannot take are dropped without an error or a reply.
TEST_F(InterfaceBase, ChangesOfAnotherLayoutOrToUnknownListenersAreIgnored) {
  CAudioParam* p = threeGroups("plugin.p");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.undescribed").i32(2)), "");
  connector->take();
  Bytes wide;
  // The last argument gives this record a layout different from the parameter's. The other message
  // has an ordinary layout, but its listener 2 belongs to a parameter that has no description yet.
  changeRecord(wide.str("change-param").i32(1).i32(-1), 0, 0, {0.5, 0.5}, false, 2);
  Bytes undescribed;
  changeRecord(undescribed.str("change-param").i32(2).i32(-1), 0, 0, {0.5}, false);
  for (Bytes const* b : {&wide, &undescribed})
    EXPECT_EQ(run(*b), "");
  // No command ever registered listener 99. An editor may still send for an id it has just
  // dropped, so this counts as success for changes, resets and unlistening alike.
  EXPECT_EQ(run(change(99, -1, 0, 0, {0.5})), "");
  EXPECT_EQ(run(Bytes().str("reset-param").i32(99).i32(-1).i32(-1).i32(-1).i32(0)), "");
  EXPECT_EQ(run(Bytes().str("unlisten-param").i32(99)), "");
  EXPECT_TRUE(connector->take().empty());
  EXPECT_EQ(qeltest::groupOf(p->Values, 0), (std::vector<double>{1, 2, 3}));
}

TEST_F(InterfaceBase, ResetParamReturnsToTheDefaults) {
  CAudioParam* p = threeGroups("plugin.p");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  ASSERT_EQ(run(change(1, -1, 1, 0, {0.1, 0.2})), "");
  connector->take();
  // The fields are listener, group, element, undo record and a last flag. Only element 0 of group
  // 1 is reset: it returns to the 4 it was defined with, not to the 1 of group 0, while the 0.2
  // beside it stays.
  ASSERT_EQ(run(Bytes().str("reset-param").i32(1).i32(1).i32(0).i32(-1).i32(0)), "");
  EXPECT_EQ(qeltest::groupOf(p->Values, 1), (std::vector<double>{4, 0.2, 6, 7, 8, 9}));
  EXPECT_EQ(connector->names(), (std::vector<std::string>{"update-param"}));
  EXPECT_TRUE(g_edits.empty());
}

TEST_F(InterfaceBase, UnlistenedParametersSendNothing) {
  CAudioParam* p = threeGroups("plugin.p");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  ASSERT_EQ(run(Bytes().str("unlisten-param").i32(1)), "");
  connector->take();
  // Changed on the parameter itself, since a change command for listener 1 would now be ignored
  // and prove nothing about the notification.
  p->setElements(qeltest::change(0, 0, {0.1}, false), nullptr, qeltest::queued());
  EXPECT_TRUE(connector->take().empty());
}

// Changes made on another thread (the host's automation) are announced from that thread.
TEST_F(InterfaceBase, ChangesFromAnotherThreadAreAnnouncedThere) {
  CAudioParam* p = threeGroups("plugin.p");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(65537)), "");
  connector->take();
  std::thread host([p] { p->setElements(qeltest::change(2, 1, {0.75}, false), nullptr, qeltest::queued()); });
  // The test thread does nothing between the join and reading the replies. A message that was
  // merely left for another thread to send would be missing here.
  host.join();
  std::vector<Reply> replies = connector->take();
  ASSERT_EQ(replies.size(), 1u);
  Bytes expected;
  changeRecord(expected.str("update-param").i32(65537), 2, 1, {0.75}, false);
  EXPECT_EQ(replies[0].bytes, expected.data);
  EXPECT_EQ(replies[0].client, 1);
}

TEST_F(InterfaceBase, RequestUndoHistoryAnswersOnlyTheAsker) {
  ASSERT_EQ(run(Bytes().str("request-undo-history").i32(3)), "");
  std::vector<Reply> replies = connector->take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].client, 3);
  // With no step recorded there is still one name, the start, at position 0. The number 3 in the
  // request is the client itself, not a listener id.
  EXPECT_EQ(replies[0].bytes, Bytes().str("update-undo-history").i32(0).i32(1).str("Undo history start").data);
}

TEST_F(InterfaceBase, ListenRegistry) {
  addRegistry("param-registry", true);
  addRegistry("param-registry-io", false);
  ASSERT_EQ(run(Bytes().str("listen-registry").str("plugin.param-registry").i32(65537)), "");
  std::vector<Reply> replies = connector->take();
  ASSERT_EQ(replies.size(), 2u);
  // The fields are listener id, factory flag, registry id, current index, number of names and the
  // names. A master registry is answered with two messages, the programs first and then the
  // factory presets, whose current index is -1.
  EXPECT_EQ(replies[0].bytes, Bytes().str("update-registry").i32(65537).i32(0).str("Mrvn").i32(0).i32(1).str("Mrvn:One").data);
  EXPECT_EQ(replies[1].bytes,
            Bytes().str("update-registry").i32(65537).i32(1).str("Mrvn").i32(-1).i32(2).str("Mrvn:Init").str("Mrvn:Wide").data);
  EXPECT_EQ(replies[0].client, 1);

  ASSERT_EQ(run(Bytes().str("listen-registry").str("plugin.param-registry-io").i32(2)), "");
  replies = connector->take();
  ASSERT_EQ(replies.size(), 1u);
  // The registry that is not master sends just one message, an empty program list with no current
  // entry.
  EXPECT_EQ(replies[0].bytes, Bytes().str("update-registry").i32(2).i32(0).str("QLIO").i32(-1).i32(0).data);
}

// The registry announces changes on whatever thread made them: the programs go out again.
TEST_F(InterfaceBase, RegistryUpdatesSendThePrograms) {
  FakeRegistry* registry = addRegistry("param-registry", true);
  ASSERT_EQ(run(Bytes().str("listen-registry").str("plugin.param-registry").i32(1)), "");
  connector->take();
  // Announced from another thread and joined before the replies are read. Only the programs are
  // sent again; the factory presets do not come a second time.
  std::thread host([registry] { registry->sendUpdate(nullptr); });
  host.join();
  std::vector<Reply> replies = connector->take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].bytes, Bytes().str("update-registry").i32(1).i32(0).str("Mrvn").i32(0).i32(1).str("Mrvn:One").data);
  ASSERT_EQ(run(Bytes().str("unlisten-registry").i32(1)), "");
  registry->sendUpdate(nullptr);
  EXPECT_TRUE(connector->take().empty());
}

TEST_F(InterfaceBase, RegistryCommandsReachTheRegistry) {
  FakeRegistry* registry = addRegistry("param-registry", true);
  ASSERT_EQ(run(Bytes().str("listen-registry").str("plugin.param-registry").i32(1)), "");
  connector->take();
  EXPECT_EQ(run(Bytes().str("set-current-program").i32(1).i32(4)), "");
  EXPECT_EQ(run(Bytes().str("rename-preset").i32(1).i32(0).str("Warm")), "");
  // The first number after the listener is the group and the rest is the preset's data, which the
  // registry reads for itself. Group 2 and data 31 are noted as "activate 31 group 2".
  EXPECT_EQ(run(Bytes().str("activate-preset").i32(1).i32(2).i32(31)), "");
  EXPECT_EQ(run(Bytes().str("update-shadow-preset").i32(1)), "");
  EXPECT_EQ(registry->calls, (std::vector<std::string>{"program 4 from base", "rename 0 Warm", "activate 31 group 2", "shadow"}));
  // The registry's refusal of a preset is the command's failure.
  EXPECT_NE(run(Bytes().str("activate-preset").i32(1).i32(-1)), "");
  EXPECT_TRUE(connector->take().empty());
}

TEST_F(InterfaceBase, RegistryCommandsWithoutARegistryFail) {
  // Listening to a registry that does not exist succeeds and still registers the id, with no
  // object behind it. That gives two different errors below: "is NULL" for the known id 65537,
  // "not found" for 9, which was never registered.
  ASSERT_EQ(run(Bytes().str("listen-registry").str("plugin.nothing").i32(65537)), "");
  EXPECT_TRUE(connector->take().empty());
  EXPECT_EQ(run(Bytes().str("set-current-program").i32(65537).i32(0)), "Param registry object '65537' is NULL.");
  EXPECT_EQ(run(Bytes().str("exchange-shadow-preset").i32(9)), "No param registry object '9' found.");
  EXPECT_EQ(run(Bytes().str("request-bank").i32(9).i32(1).i32(0)), "No param registry object '9' found.");
  EXPECT_TRUE(connector->take().empty());
}

// A requested preset goes out whole or not at all: a failed write fails the command and sends
// nothing, so the client never reads a cut-off record.
TEST_F(InterfaceBase, RequestPresetAndBank) {
  addRegistry("param-registry", true);
  ASSERT_EQ(run(Bytes().str("listen-registry").str("plugin.param-registry").i32(65537)), "");
  connector->take();
  // After the listener come a number chosen by the client, the factory flag, the index and the
  // group. The client's number, 12, returns in the reply and lets it match answers to requests.
  ASSERT_EQ(run(Bytes().str("request-preset").i32(65537).i32(12).i32(1).i32(1).i32(-1)), "");
  std::vector<Reply> replies = connector->take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].client, 1);
  EXPECT_EQ(replies[0].bytes, Bytes().str("registry-data").i32(65537).i32(12).i32(1).i32(101).i32(-1).data);

  // The fake registry refuses index 5, and its text becomes the error of the command. The header
  // of the reply must not be sent by then, which the empty list below shows.
  EXPECT_EQ(run(Bytes().str("request-preset").i32(65537).i32(13).i32(1).i32(5).i32(-1)), "No preset 5.");
  EXPECT_TRUE(connector->take().empty());

  ASSERT_EQ(run(Bytes().str("request-bank").i32(65537).i32(14).i32(1)), "");
  replies = connector->take();
  ASSERT_EQ(replies.size(), 1u);
  // The third number is 0 for a bank and 1 for a preset. It is not the factory flag, which was 1
  // in both requests. The 7 after it is the factory bank's data.
  EXPECT_EQ(replies[0].bytes, Bytes().str("registry-data").i32(65537).i32(14).i32(0).i32(7).data);
}

// A command whose message ends early fails with the read error and changes nothing.
TEST_F(InterfaceBase, ShortMessagesFailBeforeAnyChange) {
  threeGroups("plugin.p");
  addRegistry("param-registry", true);
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  ASSERT_EQ(run(Bytes().str("listen-registry").str("plugin.param-registry").i32(1)), "");
  connector->take();
  Bytes shortChange;
  // Complete up to the head of the change record, which announces a value that never comes. The
  // listener is valid, so it is the read that has to fail and not the lookup.
  shortChange.str("change-param").i32(1).i32(-1).i32(0).i32(0).i32(1).i32(0).i32(1).i32(0).i32(0).i32(0); // no value
  std::vector<Bytes> const cases = {
      Bytes().str("create-undo-data").i32(1).str("x").i32(0),
      Bytes().str("remove-undo-data"),
      Bytes().str("submit-undo-data").i32(1),
      Bytes().str("request-undo-history"),
      Bytes().str("set-undo-history-pos"),
      Bytes().str("listen-param").str("plugin.p"),
      Bytes().str("unlisten-param"),
      shortChange,
      Bytes().str("reset-param").i32(1).i32(0).i32(0).i32(-1),
      Bytes().str("listen-registry").str("plugin.param-registry"),
      Bytes().str("unlisten-registry"),
      Bytes().str("set-current-program").i32(1),
      Bytes().str("rename-preset").i32(1).i32(0),
      Bytes().str("activate-factory-preset").i32(1),
      Bytes().str("request-preset").i32(1).i32(2).i32(0).i32(0),
      Bytes().str("request-bank").i32(1).i32(2),
      Bytes().str("set-default-preset"),
  };
  // The cases run one after another on the same objects, and the state is compared once at the
  // end. A command that acted on its first fields before reading the last would leave an extra
  // record, a missing listener or a changed value there. The reply built for the message serves
  // only to get the command's name.
  for (Bytes const& c : cases)
    EXPECT_NE(run(c), "") << qeltest::Reply{0, c.data, {}}.name();
  EXPECT_TRUE(connector->take().empty());
  EXPECT_EQ(base->OpenUndoData.getCount(), 0);
  EXPECT_EQ(base->ParamListeners.getCount(), 1);
  EXPECT_EQ(base->RegistryListeners.getCount(), 1);
  EXPECT_EQ(qeltest::groupOf(instance.param("plugin.p")->Values, 0), (std::vector<double>{1, 2, 3}));
}

// An edit from the editor marks the preset names of the parameter's registries as changed, also
// without an undo record; a reset does not.
TEST_F(InterfaceBase, ChangesTouchThePresetNameAndResetsDoNot) {
  CAudioParam* p = threeGroups("plugin.p");
  FakeRegistry* registry = addRegistry("param-registry", true);
  // The registry must have a preset name parameter and be linked to the edited parameter before
  // the change is sent; the count below depends on both.
  registry->presetName = instance.param("plugin.preset-name");
  p->addRegistry(registry);
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  ASSERT_EQ(run(change(1, -1, 0, 0, {0.5})), "");
  EXPECT_EQ(registry->storableAsks, 1);
  ASSERT_EQ(run(Bytes().str("reset-param").i32(1).i32(0).i32(0).i32(-1).i32(0)), "");
  // Still 1: the edit asked once and the reset did not ask at all.
  EXPECT_EQ(registry->storableAsks, 1);
}

// Records no value store could hold, the defaults group, and values that are not finite numbers
// within the range are refused at once with an error: nothing changes, nothing is bracketed,
// captured or sent. The resets the same, also where a per-element fill would loop for minutes.
TEST_F(InterfaceBase, HostileChangesAndResetsAreRefusedWithoutAChange) {
  CAudioParam* p = threeGroups("plugin.p");
  // The last description made is that of the parameter defined just above. It gets a range of -20
  // to 20, which holds the existing values and against which the cases below are judged.
  qel::CAudioParamInfo* info = instance.infos.back();
  info->MinValues.add(-20);
  info->MaxValues.add(20);
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  // The record is open and most changes below name it, so one that got as far as capturing or
  // bracketing would leave a trace in the history or in `g_edits`.
  ASSERT_EQ(run(Bytes().str("create-undo-data").i32(1).str("Hostile").i32(0).i32(0)), "");
  connector->take();
  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  struct Case {
    char const* what;
    Bytes bytes;
    char const* error;
  } const cases[] = {
      {"first element 2^31 - 10", change(1, 1, 0, 2147483638, {1, 2}),
       "Invalid change of 2 elements from element 2147483638 of group 0."},
      {"first element 2^30", change(1, 1, 0, 1 << 30, {1}), "Invalid change of 1 elements from element 1073741824 of group 0."},
      {"negative group", change(1, 1, -1, 0, {1}), "Invalid change of 1 elements from element 0 of group -1."},
      {"group 9999", change(1, 1, 9999, 0, {1}), "Invalid change of 1 elements from element 0 of group 9999."},
      {"NaN", change(1, 1, 0, 0, {0.5, nan}), "Value of element 1 is not a finite number within the range of 'audio.p'."},
      {"infinity", change(1, 1, 1, 2, {inf}), "Value of element 2 is not a finite number within the range of 'audio.p'."},
      {"-1e300", change(1, 1, 2, 0, {-1e300}), "Value of element 0 is not a finite number within the range of 'audio.p'."},
      {"reset of element 2^30", Bytes().str("reset-param").i32(1).i32(0).i32(1 << 30).i32(1).i32(0),
       "Invalid reset of element 1073741824 of group 0."},
      {"reset of element 2^31 - 10", Bytes().str("reset-param").i32(1).i32(1).i32(2147483638).i32(1).i32(0),
       "Invalid reset of element 2147483638 of group 1."},
      {"reset of group -2", Bytes().str("reset-param").i32(1).i32(-2).i32(0).i32(1).i32(0), "Invalid reset of element 0 of group -2."},
      {"reset of group 9999", Bytes().str("reset-param").i32(1).i32(9999).i32(-1).i32(1).i32(0),
       "Invalid reset of element -1 of group 9999."},
  };
  for (Case const& c : cases) {
    // A message is refused as a whole: in the NaN case the 0.5 for element 0 is valid, yet group 0
    // keeps its 1. The element in the text is counted within the group, so an infinity sent as the
    // first value from element 2 on is reported as element 2.
    EXPECT_EQ(run(c.bytes), c.error) << c.what;
    EXPECT_EQ(qeltest::groupOf(p->Values, 0), (std::vector<double>{1, 2, 3})) << c.what;
    EXPECT_EQ(qeltest::groupOf(p->Values, 1), (std::vector<double>{4, 5, 6, 7, 8, 9})) << c.what;
    EXPECT_EQ(qeltest::groupOf(p->Values, 2), (std::vector<double>{10, 11})) << c.what;
    // The values under group 9999 are the defaults, which the three group checks would not cover.
    EXPECT_EQ(p->Values.getDefValueCount(), 3) << c.what;
  }
  EXPECT_EQ(p->Values.getGroupCount(), 3);
  EXPECT_TRUE(connector->take().empty());
  EXPECT_TRUE(g_edits.empty());
  // The open record captured nothing: submitting it records and reports nothing.
  ASSERT_EQ(run(Bytes().str("submit-undo-data").i32(1).str("")), "");
  EXPECT_TRUE(connector->take().empty());
  EXPECT_EQ(base->State, nullptr);
  // The edges themselves are taken: the last element a store holds, and the range's ends.
  EXPECT_EQ(run(change(1, -1, 0, 65535, {20})), "");
  EXPECT_EQ(p->Values.getElementCount(0), 65536);
  EXPECT_EQ(run(change(1, -1, 0, 0, {-20})), "");
  EXPECT_EQ(p->Values.getValues(0)[0], -20);
}

// Drag, set, undo, drag again: the second drag does not merge into the first step below the
// position, the undone step is gone, and the position is at the end.
TEST_F(InterfaceBase, AnEditAfterAnUndoCutsTheRedoTailInsteadOfCombining) {
  CAudioParam* p = threeGroups("plugin.p");
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  // Makes one complete undo step that writes element 0 of group 0. Drags pass the combine flag
  // with the same number, 5, so that two of them could merge; other steps pass 0 and -1. The
  // assertions leave only the lambda, not the test.
  auto step = [&](int id, char const* name, int combinable, double value) {
    ASSERT_EQ(run(Bytes().str("create-undo-data").i32(id).str(name).i32(combinable).i32(combinable ? 5 : -1)), "");
    ASSERT_EQ(run(change(1, id, 0, 0, {value})), "");
    ASSERT_EQ(run(Bytes().str("submit-undo-data").i32(id).str("")), "");
  };
  // Lists the steps without the start entry and marks the current one with " <". At position 0 no
  // step is marked.
  auto history = [&] {
    qel::CStructArray<CString, 32> names;
    int position = -1;
    base->getUndoHistory(names, position);
    std::vector<std::string> out;
    for (int i = 1; i < names.getCount(); ++i)
      out.push_back(qeltest::text(names[i]) + (i == position ? " <" : ""));
    return out;
  };
  step(1, "Drag", 1, 0.1);
  step(2, "Set", 0, 0.2);
  ASSERT_EQ(run(Bytes().str("set-undo-history-pos").i32(1)), "");
  EXPECT_EQ(qeltest::groupOf(p->Values, 0)[0], 0.1);
  // The history stands at the first drag, 0.1, with "Set" undone. This drag could combine with the
  // first by flag and number, but it has to cut "Set" off and become a step of its own.
  step(3, "Drag", 1, 0.3);
  EXPECT_EQ(history(), (std::vector<std::string>{"Drag", "Drag <"}));
  ASSERT_EQ(run(Bytes().str("set-undo-history-pos").i32(3)), ""); // nothing to redo
  // Position 3 lies past the last one, 2, so the request leaves the value at 0.3.
  EXPECT_EQ(qeltest::groupOf(p->Values, 0)[0], 0.3);
  ASSERT_EQ(run(Bytes().str("set-undo-history-pos").i32(1)), "");
  // Had the second drag been merged into the first, its value would be lost here: going back one
  // step gives 0.1, and only the next one gives the original 1.
  EXPECT_EQ(qeltest::groupOf(p->Values, 0)[0], 0.1);
  ASSERT_EQ(run(Bytes().str("set-undo-history-pos").i32(0)), "");
  EXPECT_EQ(qeltest::groupOf(p->Values, 0)[0], 1);
  // At the end of the history a drag still merges into the drag before it.
  ASSERT_EQ(run(Bytes().str("set-undo-history-pos").i32(2)), "");
  // Now the position is at the end, so 0.4 joins the drag that wrote 0.3. The list keeps its two
  // entries, and one step back from there leads to 0.1 rather than 0.3.
  step(4, "Drag", 1, 0.4);
  EXPECT_EQ(history(), (std::vector<std::string>{"Drag", "Drag <"}));
  ASSERT_EQ(run(Bytes().str("set-undo-history-pos").i32(1)), "");
  EXPECT_EQ(qeltest::groupOf(p->Values, 0)[0], 0.1);
}
