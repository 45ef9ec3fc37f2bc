/*
 * Checks the undo history of audio parameters: recording steps, capping and cutting the list,
 * merging steps and moving between positions. A change made with a step as its originator sets the
 * parameter at once and leaves the values before and after it in the step; addUndoData then hands
 * the finished step to the history. Position 0 is the state before the oldest kept step and
 * position n the state after the nth, so the tests move the position and read the parameters back.
 * Histories made within one test share the fixture's parameters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioParamUndo.h"
#include "Audio/ParamTestSupport.h"
#include "Support/RefuseBlocks.h"

using qel::CAudioParam;
using qel::CAudioParamDist;
using qel::CAudioParamUndo;
using qel::CAudioParamUndoData;
using qel::CAudioParamUndoState;
using qel::CPtrKeeper;
using qel::CString;
using qeltest::change;
using qeltest::doubles;
using qeltest::firstLine;
using qeltest::groupOf;
using qeltest::Instance;

namespace {

// Counts the change reports, so a test can tell a silent move or merge from a reported one.
class History : public CAudioParamUndo {
public:
  static CObject* create() { return new History(); }
  void reportUndoChange() override { ++reports; }
  int reports = 0;
};

// gtest builds a new fixture for each test, so group 0 starts as {1, 2} in a and {10} in b, and
// the name counter starts at 0.
class UndoHistory : public ::testing::Test {
protected:
  UndoHistory() {
    qel::CObject::registerHandlers(handlers);
    EXPECT_EQ(qel::CObject::registerCreator(CString("test:undo"), &History::create, &handlers), 0);
    // The doubles() info and the final true set these two apart from plugin.plain further down,
    // which is defined without them and records nothing.
    a = instance.defined("plugin.a", {{1, 2}}, doubles(), true);
    b = instance.defined("plugin.b", {{10}}, doubles(), true);
  }
  // Creators is static and outlives the fixture. The entry was registered with the address of the
  // handlers member, which is about to be destroyed, and the next fixture registers the same name
  // again.
  ~UndoHistory() override { qel::CObject::Creators.erase(CString("test:undo")); }

  // A null max leaves the attribute unset, which is how the default cap is tested. The attribute
  // has to be set before init, and no test deletes the returned pointer.
  History* makeHistory(char const* max) {
    qel::CObject* made = nullptr;
    // One test may add several histories to the same plugin, so each gets its own child name:
    // undo1, undo2 and so on.
    std::string const name = "undo" + std::to_string(++count);
    EXPECT_EQ(firstLine(instance.plugin->addChild(made, CString("test:undo"), CString(name.c_str()), false)), "");
    if (max) {
      EXPECT_EQ(firstLine(made->setAttribute(CString("undo-count-max"), CString(max), false)), "");
    }
    EXPECT_EQ(firstLine(made->init()), "");
    auto* history = static_cast<History*>(made);
    history->Collector = instance.collector;
    return history;
  }

  // Sets the whole of group g of a parameter under a step.
  static void set(CAudioParam* p, int g, std::vector<double> const& values, CAudioParamUndoData* step) {
    // The last argument of change marks the end of the group, so the group takes the length of
    // values: {5} set over {1, 2} leaves one element, not {5, 2}. With a null step the change goes
    // unrecorded.
    p->setElements(change(g, 0, values, true), nullptr, CAudioParamDist(step, nullptr, false));
  }
  // A step named `name` that sets parameter a's group 0.
  CAudioParamUndoData* stepOf(char const* name, std::vector<double> const& values, bool combinable = false, int id = 0) {
    // Parameter a already holds the new values when this returns. Add the step to the history
    // before making the next one, so that the captured values follow on from each other.
    auto* step = new CAudioParamUndoData();
    step->Name = name;
    step->IsCombinable = combinable;
    step->CombineId = id;
    set(a, 0, values, step);
    return step;
  }
  // The first name is the start marker, so n steps give n + 1 names. The position argument is
  // overwritten with the current position.
  static std::vector<std::string> listing(CAudioParamUndo& history, int& position) {
    qel::CStructArray<CString, 32> names;
    history.getUndoHistory(names, position);
    std::vector<std::string> out;
    for (int i = 0; i < names.getCount(); ++i)
      out.push_back(qeltest::text(names[i]));
    return out;
  }

  Instance instance;
  qel::CObjectHandlers handlers;
  CAudioParam* a = nullptr;
  CAudioParam* b = nullptr;
  int count = 0;
};

TEST_F(UndoHistory, CapsAndPositions) {
  struct Case {
    char const* max;
    int kept;
  };
  // 4 is both the default and the lower bound: a missing, non-numeric or negative maximum and the
  // 3 just below it give 4, while 5 and 10 are kept as given.
  Case const cases[] = {{nullptr, 4}, {"3", 4}, {"4", 4}, {"5", 5}, {"many", 4}, {"-7", 4}, {"10", 10}};
  for (auto const& c : cases) {
    History* history = makeHistory(c.max);
    EXPECT_EQ(history->getMaxStepCount(), c.kept) << (c.max ? c.max : "missing");
    // Adds one step more than the cap. With a cap of 4, steps 0 to 4 go in, 0 is dropped, and the
    // listing is the start marker followed by 1 to 4, with the position at 4.
    for (int i = 0; i < c.kept + 1; ++i)
      history->addUndoData(stepOf(std::to_string(i).c_str(), {double(i)}), nullptr);
    int position = -1;
    std::vector<std::string> names = listing(*history, position);
    ASSERT_EQ(int(names.size()), c.kept + 1);
    EXPECT_EQ(names[0], "Undo history start");
    EXPECT_EQ(names[1], "1"); // the oldest step went
    EXPECT_EQ(names.back(), std::to_string(c.kept));
    EXPECT_EQ(position, c.kept);
    // Each added step reports once, and dropping the oldest one adds no report of its own.
    EXPECT_EQ(history->reports, c.kept + 1);
  }
}

TEST_F(UndoHistory, EmptyHistoryAndEmptyStepsAreNotRecorded) {
  History* history = makeHistory(nullptr);
  int position = -1;
  EXPECT_EQ(listing(*history, position), std::vector<std::string>{"Undo history start"});
  EXPECT_EQ(position, 0);
  // A step without captures is discarded: nothing is reported, and State stays null because it is
  // only filled once a step is really recorded.
  auto* empty = new CAudioParamUndoData();
  history->addUndoData(empty, nullptr);
  // A parameter that is neither storable nor persistent records nothing.
  CAudioParam* plain = instance.defined("plugin.plain", {{0}});
  auto* step = new CAudioParamUndoData();
  set(plain, 0, {3}, step);
  history->addUndoData(step, nullptr);
  EXPECT_EQ(history->reports, 0);
  EXPECT_EQ(history->State, nullptr);
  // Position 0 is already the current one in an empty history, so even a move that asks for a
  // report gives none.
  history->setUndoHistoryPos(0, true);
  EXPECT_EQ(history->reports, 0);
}

TEST_F(UndoHistory, UndoRedoAndOutOfRangePositions) {
  History* history = makeHistory("10");
  history->addUndoData(stepOf("one", {5}), nullptr);
  history->addUndoData(stepOf("two", {6, 7, 8}), nullptr);
  // One step can cover several parameters and groups, here group 0 of a and group 1 of b, which
  // was empty until now. Undoing it must empty that group again.
  auto* both = new CAudioParamUndoData();
  set(a, 0, {9}, both);
  set(b, 1, {11, 12}, both);
  history->addUndoData(both, nullptr);
  EXPECT_EQ(history->reports, 3);

  // Goes back over three steps in one call. The false argument suppresses the report, so the count
  // stays at 3.
  history->setUndoHistoryPos(0, false);
  EXPECT_EQ(groupOf(a->Values, 0), (std::vector<double>{1, 2}));
  EXPECT_EQ(groupOf(b->Values, 1), std::vector<double>{});
  EXPECT_EQ(history->reports, 3);
  history->setUndoHistoryPos(2, true);
  // Exactly the element count the step left: the end-of-group flag cuts the group.
  EXPECT_EQ(groupOf(a->Values, 0), (std::vector<double>{6, 7, 8}));
  EXPECT_EQ(history->reports, 4);
  history->setUndoHistoryPos(1, true);
  EXPECT_EQ(groupOf(a->Values, 0), std::vector<double>{5});
  history->setUndoHistoryPos(3, true);
  EXPECT_EQ(groupOf(a->Values, 0), std::vector<double>{9});
  EXPECT_EQ(groupOf(b->Values, 1), (std::vector<double>{11, 12}));
  int const reports = history->reports;
  // With three steps the valid positions are 0 to 3. Both -1 and 4 lie outside, and 3 is the
  // current position, so none of the calls reports.
  for (int bad : {-1, 4, 3})
    history->setUndoHistoryPos(bad, true);
  EXPECT_EQ(history->reports, reports);

  // Applying a step records nothing and reaches the audio side in one batch, with the step as
  // originator.
  history->setUndoHistoryPos(0, true);
  int position = -1;
  // Undoing everything removes no step: the start marker and three names are still listed, ready
  // for redo.
  EXPECT_EQ(listing(*history, position).size(), 4u);
  EXPECT_EQ(position, 0);
  EXPECT_GE(instance.pendingCount(), 2);
}

TEST_F(UndoHistory, AddingCutsTheRedoTail) {
  History* history = makeHistory("10");
  for (int i = 0; i < 5; ++i)
    history->addUndoData(stepOf(std::to_string(i).c_str(), {double(i)}), nullptr);
  // At position 3 the steps 0, 1 and 2 are applied. Adding a step here discards 3 and 4, and the
  // position moves behind the new step, to 4.
  history->setUndoHistoryPos(3, true);
  history->addUndoData(stepOf("new", {42}), nullptr);
  int position = -1;
  EXPECT_EQ(listing(*history, position), (std::vector<std::string>{"Undo history start", "0", "1", "2", "new"}));
  EXPECT_EQ(position, 4);
}

TEST_F(UndoHistory, FirstBeforeAndLastAfterWinWithinAStep) {
  History* history = makeHistory(nullptr);
  // Long groups too, whose captures are held outside the step's own room.
  std::vector<double> const longer(20, 4.0);
  std::vector<double> const longest(30, 5.0);
  // The group is set four times under one step: {3}, twenty 4s, thirty 5s, then {6}. The step
  // keeps the values before the first set, {1, 2}, and those after the last, {6}.
  auto* step = new CAudioParamUndoData();
  set(a, 0, {3}, step);
  set(a, 0, longer, step);
  set(a, 0, longest, step);
  set(a, 0, {6}, step);
  ASSERT_EQ(step->getItemCount(), 1);
  history->addUndoData(step, nullptr);
  history->setUndoHistoryPos(0, false);
  EXPECT_EQ(groupOf(a->Values, 0), (std::vector<double>{1, 2}));
  history->setUndoHistoryPos(1, false);
  EXPECT_EQ(groupOf(a->Values, 0), std::vector<double>{6});

  // Combining long captures into a step that holds long ones (equal element counts combine).
  std::vector<double> const other(20, 7.0);
  // The names differ, but both steps are combinable with id 1 and touch the same group, so the
  // second merges into the first.
  history->addUndoData(stepOf("long", longer, true, 1), nullptr);
  history->addUndoData(stepOf("other", other, true, 1), nullptr);
  int position = -1;
  EXPECT_EQ(listing(*history, position).size(), 3u);
  // Undoing the merged step must skip the twenty 4s in between and restore the {6} that stood
  // before its first half.
  history->setUndoHistoryPos(1, false);
  EXPECT_EQ(groupOf(a->Values, 0), std::vector<double>{6});
  history->setUndoHistoryPos(2, false);
  EXPECT_EQ(groupOf(a->Values, 0), other);
}

TEST_F(UndoHistory, Combining) {
  struct Case {
    bool firstCombinable, secondCombinable;
    int firstId, secondId;
    bool extraParam;
    int steps;
  };
  // Steps merge only if both are combinable, their ids match and they cover the same parameters.
  // Each later row breaks one of these conditions; in the last row the second step also changes b.
  Case const cases[] = {
      {true, true, 7, 7, false, 1},
      {true, true, 7, 8, false, 2},
      {true, false, 7, 7, false, 2},
      {false, true, 7, 7, false, 2},
      {true, true, 7, 7, true, 2},
  };
  // The null step resets both parameters without recording, since they still hold the previous
  // case's values.
  for (auto const& c : cases) {
    set(a, 0, {1, 2}, nullptr);
    set(b, 0, {10}, nullptr);
    History* history = makeHistory(nullptr);
    history->addUndoData(stepOf("drag", {3}, c.firstCombinable, c.firstId), nullptr);
    CAudioParamUndoData* second = stepOf("drag more", {4}, c.secondCombinable, c.secondId);
    if (c.extraParam)
      set(b, 0, {20}, second);
    int const reports = history->reports;
    history->addUndoData(second, nullptr);
    int position = -1;
    EXPECT_EQ(int(listing(*history, position).size()) - 1, c.steps);
    // A merge changes the last step in place and reports nothing; only a step recorded on its own
    // adds a report.
    EXPECT_EQ(history->reports, reports + (c.steps == 2 ? 1 : 0));
    history->setUndoHistoryPos(0, false);
    EXPECT_EQ(groupOf(a->Values, 0), (std::vector<double>{1, 2}));
    // After a merge this is position 1, whose values come from the second step, while position 0
    // above still gives those from before the first.
    history->setUndoHistoryPos(c.steps, false);
    EXPECT_EQ(groupOf(a->Values, 0), std::vector<double>{4});
  }
}

// Once its room is made, recording a step asks for no block but the copies of a merge: a merge
// refused at any of them leaves the last step whole and records the newer one on its own, so the
// history still undoes and redoes every change.
TEST_F(UndoHistory, AMergeRefusedAtAnyBlockRecordsTheStepOnItsOwn) {
  qel::CAudioParamStorageInfo strings;
  strings.DataType = 1;
  CAudioParam* text = instance.defined("plugin.text", {{}}, strings, true);
  // ASSERT_TRUE inside a lambda leaves only the lambda, so the test carries on after a failed set
  // until the HasFailure check ends the loop.
  auto setText = [&](char const* to, CAudioParamUndoData* step) {
    ASSERT_TRUE(text->setStringElement(0, 0, CString(to), nullptr, nullptr, CAudioParamDist(step, nullptr, false)));
  };
  auto current = [&] {
    qel::CAudioParamSync sync(text, nullptr);
    return qeltest::text(text->getStringElement(0, 0, sync));
  };
  auto combinable = [] {
    auto* step = new CAudioParamUndoData();
    step->Name = "typing";
    step->IsCombinable = true;
    step->CombineId = 7;
    return step;
  };
  int refused = 1;
  // k picks the block request to refuse. It rises until a pass ends with no refusal, which means
  // the merge got all its blocks; that last pass expects one step, the earlier ones two.
  for (long k = 1; refused > 0; ++k) {
    SCOPED_TRACE("block " + std::to_string(k) + " refused");
    setText("start", nullptr);
    History* history = makeHistory(nullptr);
    ASSERT_TRUE(history->reserveStep(nullptr));
    CAudioParamUndoData* first = combinable();
    setText("one", first);
    history->addUndoData(first, nullptr);
    ASSERT_TRUE(history->reserveStep(nullptr));
    CAudioParamUndoData* second = combinable();
    setText("two", second);
    {
      // The guard covers only the addUndoData call. The captures are made before it, the listing
      // and undo run after it, and the refusal count must be read before the scope ends.
      qeltest::RefuseBlocks refuse(k);
      history->addUndoData(second, nullptr);
      refused = refuse.refused();
    }
    int position = -1;
    int const steps = int(listing(*history, position).size()) - 1;
    EXPECT_EQ(steps, refused > 0 ? 2 : 1);
    EXPECT_EQ(position, steps);
    history->setUndoHistoryPos(0, false);
    EXPECT_EQ(current(), "start");
    history->setUndoHistoryPos(1, false);
    // With two steps position 1 shows the first change alone; with a merged step it already shows
    // the second.
    EXPECT_EQ(current(), steps == 2 ? "one" : "two");
    history->setUndoHistoryPos(steps, false);
    EXPECT_EQ(current(), "two");
    if (HasFailure())
      break;
  }
}

TEST_F(UndoHistory, StringValuesAndCopyAndSwap) {
  qel::CAudioParamStorageInfo strings;
  strings.DataType = 1;
  CAudioParam* name = instance.defined("plugin.name", {{}}, strings, true);
  History* history = makeHistory(nullptr);
  auto* step = new CAudioParamUndoData();
  step->Name = "rename";
  name->setStringElement(0, 0, CString("first"), nullptr, nullptr, CAudioParamDist(step, nullptr, false));
  history->addUndoData(step, nullptr);
  // Both sets fall into one step, so its item should hold two texts, "first" from before and
  // "third" from after, and no longer "second".
  step = new CAudioParamUndoData();
  name->setStringElement(0, 0, CString("second"), nullptr, nullptr, CAudioParamDist(step, nullptr, false));
  name->setStringElement(0, 0, CString("third"), nullptr, nullptr, CAudioParamDist(step, nullptr, false));
  // The replaced capture's item is gone from the step's map.
  ASSERT_EQ(step->Params.findNode(CString("plugin.name"))->value.Items[0]->Data.getCount(), 2);
  history->addUndoData(step, nullptr);

  auto current = [&] {
    qel::CAudioParamSync sync(name, nullptr);
    return qeltest::text(name->getStringElement(0, 0, sync));
  };
  history->setUndoHistoryPos(1, false);
  EXPECT_EQ(current(), "first");

  CPtrKeeper<CAudioParamUndoState*> copy;
  // The copy has step objects of its own, so it can still be used after the history has given up
  // its state.
  history->copyUndoData(copy);
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_EQ(copy->Position, 1);
  ASSERT_EQ(copy->Steps.getCount(), 2);
  EXPECT_NE(copy->Steps[0], history->State->Steps[0]);

  CPtrKeeper<CAudioParamUndoState*> kept;
  CPtrKeeper<CAudioParamUndoState*> none;
  int const reports = history->reports;
  // The second keeper supplies the state to install and is left empty. An empty keeper leaves the
  // history without a state, and the swap itself counts as a reported change.
  history->swapUndoData(kept, none);
  EXPECT_EQ(history->State, nullptr);
  EXPECT_EQ(history->reports, reports + 1);
  history->swapUndoData(none, copy);
  EXPECT_EQ(copy.get(), nullptr);
  // The copied position 1 matches the "first" the parameter holds, so the copied steps apply
  // cleanly forward to "third" and back to the empty start.
  history->setUndoHistoryPos(2, false);
  EXPECT_EQ(current(), "third");
  history->setUndoHistoryPos(0, false);
  EXPECT_EQ(current(), "");
}

} // namespace
