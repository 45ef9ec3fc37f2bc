// The layout's expression system: opcodes, constants, propagation, the recursion bound, slots and
// the refusal of malformed codes.

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ConsoleCapture.h"
#include "UI/CExpressionSystem.h"

namespace {

using qel::CExpressionSystem;
using Code = CExpressionSystem::CExpression;

// One item of a code written in a test: a constant push, a variable push, a bare item.
struct Item {
  // The kind decides what value means: the constant itself, a variable index, or a bare code item.
  // Indices and items are small integers, which a double carries exactly.
  enum Kind { Constant, Variable, Raw } kind;
  double value;
};
Item C(double value) { return {Item::Constant, value}; }
Item V(int index) { return {Item::Variable, double(index)}; }
Item Op(int op) { return {Item::Raw, double(op)}; }

// Constants are registered in the system passed in and the code keeps just their indices, so a
// code must be assigned in the same system it was built with.
Code build(CExpressionSystem& system, std::vector<Item> const& items) {
  Code code;
  for (Item const& item : items) {
    if (item.kind == Item::Constant)
      code.addConstant(system.registerConstant(item.value));
    else if (item.kind == Item::Variable)
      code.addVariable(int(item.value));
    else
      code.add(uint16_t(item.value));
  }
  return code;
}

// Serve as owners by address alone; the tests compare these pointers with the entries of the
// system's lists.
int owner1 = 0;
int owner2 = 0;

struct OpcodeCase {
  char const* name;
  std::vector<Item> items;
  float expected;
};

// Operands are pushed in the order written, so the last one is on top. In the first row 6 is
// divided by 0.00005 and 7 is the fallback for a divisor that small; with 0.5 the result is 6 /
// 0.5 = 12.
TEST(CExpressionSystemTest, OpcodesComputeInFloats) {
  using S = CExpressionSystem;
  // Some rows pin edge cases. Adding a half to 0.49999997 in float gives 1, so rounding by floor(x
  // + 0.5) would fail there. A maximum over N values takes its count from the top and starts at
  // -1e20, which beats -1e21, yet a count of 0 gives 0. Clamp takes value, minimum, maximum: 5 is
  // raised to 10, then cut to 8.
  std::vector<OpcodeCase> const cases = {
      {"guarded divide falls back", {C(6), C(0.00005), C(7), Op(S::OpGuardedDivide)}, 7.0f},
      {"guarded divide divides", {C(6), C(0.5), C(7), Op(S::OpGuardedDivide)}, 12.0f},
      {"divide by zero", {C(6), C(0), Op(S::OpDivide)}, std::numeric_limits<float>::infinity()},
      {"round 2.5", {C(2.5), Op(S::OpRound)}, 3.0f},
      {"round -2.5", {C(-2.5), Op(S::OpRound)}, -3.0f},
      {"round just below a half", {C(0.49999997), Op(S::OpRound)}, 0.0f},
      {"round 1.5", {C(1.5), Op(S::OpRound)}, 2.0f},
      {"floor -2.5", {C(-2.5), Op(S::OpFloor)}, -3.0f},
      {"half", {C(9), Op(S::OpHalf)}, 4.5f},
      {"max", {C(3), C(4), Op(S::OpMax)}, 4.0f},
      {"min", {C(3), C(4), Op(S::OpMin)}, 3.0f},
      {"subtract", {C(7), C(2), Op(S::OpSubtract)}, 5.0f},
      {"multiply", {C(7), C(2), Op(S::OpMultiply)}, 14.0f},
      {"add", {C(7), C(2), Op(S::OpAdd)}, 9.0f},
      {"max of none", {C(0), Op(S::OpMaxOfN)}, 0.0f},
      {"max of N never below -1e20", {C(-1e21), C(-1e22), C(2), Op(S::OpMaxOfN)}, -1e20f},
      {"max of N counts 1.5 as 2", {C(5), C(9), C(1.5), Op(S::OpMaxOfN)}, 9.0f},
      {"max of N from the deepest", {C(1), C(8), C(3), C(3), Op(S::OpMaxOfN)}, 8.0f},
      {"clamp lets the maximum win", {C(5), C(10), C(8), Op(S::OpClamp)}, 8.0f},
      {"clamp raises", {C(5), C(6), C(8), Op(S::OpClamp)}, 6.0f},
      {"unknown opcode skipped", {C(5), Op(99), Op(S::OpHalf)}, 2.5f},
  };
  for (OpcodeCase const& c : cases) {
    // A fresh system for each row keeps constants shared within the tolerance from leaking from
    // one row into the next.
    CExpressionSystem system;
    float const* value = nullptr;
    int const v = system.registerVariable(&owner1, value);
    // Assigning evaluates the code at once, so the value pointer from the registration shows the
    // result without a further call.
    system.assignExpression(v, build(system, c.items));
    EXPECT_EQ(*value, c.expected) << c.name;
  }
}

TEST(CExpressionSystemTest, ConstantsAreSharedWithinATenThousandth) {
  CExpressionSystem system;
  int const one = system.registerConstant(1.0);
  // 1.00005 is 0.00005 away from 1.0 and gets its index, so a code using it computes with 1.0.
  // 1.0002 is twice the tolerance away and gets an entry of its own.
  EXPECT_EQ(system.registerConstant(1.00005), one);
  int const other = system.registerConstant(1.0002);
  EXPECT_NE(other, one);
  EXPECT_EQ(system.getConstantCount(), 2);
}

TEST(CExpressionSystemTest, ChangesOfATenThousandthAreDropped) {
  qeltest::ConsoleCapture log;
  CExpressionSystem system;
  float const* a = nullptr;
  float const* b = nullptr;
  int const va = system.registerVariable(&owner1, a);
  int const vb = system.registerVariable(&owner2, b);
  system.assignExpression(vb, build(system, {V(va), C(2), Op(CExpressionSystem::OpMultiply)}));
  // The taken list belongs to the caller, who deletes it. Taking it here makes the hasUpdates
  // check below speak just of the assignment that follows.
  delete system.takeUpdateList();

  // A step of exactly 0.0001 is still dropped; a change has to be larger to be stored and passed
  // on.
  system.assignPermanentValue(va, 0.0001);
  EXPECT_EQ(*a, 0.0f);
  EXPECT_EQ(*b, 0.0f);
  EXPECT_FALSE(system.hasUpdates());

  // The new value is compared with the stored 0, not with the dropped 0.0001. Otherwise this step
  // would measure 0.00001 and be dropped as well.
  system.assignPermanentValue(va, 0.00011);
  EXPECT_FLOAT_EQ(*a, 0.00011f);
  EXPECT_FLOAT_EQ(*b, 0.00022f);

  // B follows A; its owner is queued before A's, after everything that depends on A.
  system.assignPermanentValue(va, 10);
  EXPECT_EQ(*b, 20.0f);
  // Unlike takeUpdateList, this leaves the list with the system, so it is not deleted here.
  CExpressionSystem::CObjectList const* updates = system.getUpdateList();
  ASSERT_NE(updates, nullptr);
  // Both variables have changed twice since the list was taken, to 0.00011 and to 10, yet each
  // owner is listed once.
  ASSERT_EQ(updates->getCount(), 2);
  EXPECT_EQ((*updates)[0], &owner2);
  EXPECT_EQ((*updates)[1], &owner1);
  EXPECT_TRUE(log.lines.empty());
}

// Variable k is variable k - 1 plus 1, so one change at the head has to travel through 204
// readers, more than the bound allows.
TEST(CExpressionSystemTest, LongChainsStopAtTheRecursionBound) {
  qeltest::ConsoleCapture log;
  CExpressionSystem system;
  std::vector<int> chain;
  std::vector<float const*> values;
  for (int k = 0; k < 205; ++k) {
    float const* value = nullptr;
    chain.push_back(system.registerVariable(&owner1, value));
    values.push_back(value);
    // A newly registered variable has no readers yet, so building the chain from the head never
    // nests deeply and does not meet the bound.
    if (k > 0)
      system.assignExpression(chain[k], build(system, {V(chain[k - 1]), C(1), Op(CExpressionSystem::OpAdd)}));
  }
  EXPECT_EQ(*values[204], 204.0f);
  // The head is level 0 and each reader is one level deeper, so the change arrives as far as
  // variable 200.
  system.assignPermanentValue(chain[0], 1000);
  for (int k = 0; k <= 200; ++k)
    ASSERT_EQ(*values[k], 1000.0f + float(k)) << k;
  // The tail keeps its values from before the change: variable 201 still reads 201 although
  // variable 200 now reads 1200.
  for (int k = 201; k < 205; ++k)
    EXPECT_EQ(*values[k], float(k)) << k;
  // The chain has a single branch, so the bound is met once and logged once.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "Too many recursions (level 201)");
}

TEST(CExpressionSystemTest, CyclesThatKeepChangingStop) {
  qeltest::ConsoleCapture log;
  CExpressionSystem system;
  float const* a = nullptr;
  float const* b = nullptr;
  int const va = system.registerVariable(&owner1, a);
  int const vb = system.registerVariable(&owner1, b);
  system.assignExpression(va, build(system, {V(vb), C(1), Op(CExpressionSystem::OpAdd)}));
  // Closing the loop is not refused. Each round raises both values by 1, far above the drop
  // threshold, so the change never dies out by itself and the recursion bound has to end it.
  system.assignExpression(vb, build(system, {V(va), C(1), Op(CExpressionSystem::OpAdd)}));
  // Fatal on failure, because back() on an empty vector is undefined.
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), "Too many recursions (level 201)");
}

TEST(CExpressionSystemTest, SlotsAreReusedLastFreedFirstAndNeverMove) {
  CExpressionSystem system;
  std::vector<float const*> values;
  std::vector<int> indices;
  for (int k = 0; k < 513; ++k) {
    float const* value = nullptr;
    indices.push_back(system.registerVariable(&owner1, value));
    values.push_back(value);
  }
  // Slots come in blocks of 512, so the 513th variable opens a second block and the slot count
  // jumps to 1024.
  EXPECT_EQ(system.getBlockCount(), 2);
  EXPECT_EQ(system.getSlotCount(), 1024);
  // Both writes are read back through pointers handed out at registration. The pointer to slot 0
  // predates the second block, so growth must add blocks and never move existing ones.
  system.assignPermanentValue(indices[0], 42);
  system.assignPermanentValue(indices[512], 43);
  EXPECT_EQ(*values[0], 42.0f);
  EXPECT_EQ(*values[512], 43.0f);

  // Slot 3 is freed before slot 7, so the registrations below must return 7 first and then 3.
  system.unregisterVariable(uint16_t(indices[3]));
  system.unregisterVariable(uint16_t(indices[7]));
  float const* value = nullptr;
  EXPECT_EQ(system.registerVariable(&owner1, value), indices[7]);
  EXPECT_EQ(*value, 0.0f);
  EXPECT_EQ(system.registerVariable(&owner1, value), indices[3]);
}

TEST(CExpressionSystemTest, UnregisteringEmptiesTheCodesThatReadTheVariable) {
  CExpressionSystem system;
  float const* a = nullptr;
  float const* b = nullptr;
  float const* c = nullptr;
  int const va = system.registerVariable(&owner1, a);
  int const vb = system.registerVariable(&owner1, b);
  int const vc = system.registerVariable(&owner1, c);
  system.assignPermanentValue(va, 3);
  system.assignPermanentValue(vc, 4);
  Code const sum = build(system, {V(va), V(vc), Op(CExpressionSystem::OpAdd)});
  system.assignExpression(vb, sum);
  // Assigning the same code again must drop the old reference before adding the new one; otherwise
  // A would list B twice.
  system.assignExpression(vb, sum);
  EXPECT_EQ(*b, 7.0f);
  EXPECT_EQ(system.getReferrerCount(va), 1);

  // B's code reads A, so it is emptied and B falls back to 0. Leaving the code in place would make
  // B read whatever variable takes the slot next.
  system.unregisterVariable(uint16_t(va));
  EXPECT_EQ(system.getCodeLength(vb), 0);
  EXPECT_EQ(*b, 0.0f);
  // The emptied reader is no longer listed anywhere: a later change of C reaches nobody.
  EXPECT_EQ(system.getReferrerCount(vc), 0);
  // The new variable gets A's old slot. Had the list of readers survived with it, the assignment
  // of 5 would reach B.
  float const* reused = nullptr;
  int const vd = system.registerVariable(&owner1, reused);
  EXPECT_EQ(vd, va);
  system.assignPermanentValue(vd, 5);
  EXPECT_EQ(*b, 0.0f);
}

TEST(CExpressionSystemTest, RegistrationPastTheLastBlockIsRefused) {
  qeltest::ConsoleCapture log;
  CExpressionSystem system;
  float const* value = nullptr;
  // Without freed slots the indices are handed out densely from 0, which is what allows k to be
  // the expected value.
  for (int k = 0; k < CExpressionSystem::kMaxVariables; ++k)
    ASSERT_EQ(system.registerVariable(&owner1, value), k);
  // A refused registration returns -1 but still points value at a readable 0, so a caller can read
  // through it without checking the index first.
  EXPECT_EQ(system.registerVariable(&owner1, value), -1);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 0.0f);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "Too many layout variables (65536 at most)");
  // A variable named -1 takes nothing.
  system.assignPermanentValue(-1, 5);
  EXPECT_EQ(*value, 0.0f);
}

// The items are raw, so a case can hold codes the builder functions would not produce. fault is a
// part of the expected message; an empty one marks a code that must be accepted.
struct MalformedCase {
  char const* name;
  std::vector<uint16_t> items;
  char const* fault;
};

TEST(CExpressionSystemTest, MalformedCodesAreRefusedAndChangeNothing) {
  using S = CExpressionSystem;
  // Constant 0 is 2, constant 1 is 3, constant 2 is -1; variable 0 holds 10.
  std::vector<MalformedCase> const cases = {
      {"unknown constant", {S::OpPushConstant, 99}, "constant 99 at item 1 does not exist"},
      {"unknown variable", {S::OpPushVariable, 700}, "variable 700 at item 1 is not registered"},
      {"free variable", {S::OpPushVariable, 5}, "variable 5 at item 1 is not registered"},
      {"constant push without operand", {S::OpPushVariable, 0, S::OpPushConstant}, "opcode 0 at item 2 has no operand"},
      {"variable push without operand", {S::OpPushVariable}, "opcode 13 at item 0 has no operand"},
      {"pop from an empty stack", {S::OpPushConstant, 0, S::OpAdd}, "opcode 11 at item 2 pops from an empty stack"},
      {"max reaching below", {S::OpPushConstant, 0, S::OpPushConstant, 1, S::OpMaxOfN}, "reaches below the 1 values"},
      {"negative max count", {S::OpPushConstant, 0, S::OpPushConstant, 2, S::OpMaxOfN}, "is negative"},
      {"count from a variable", {S::OpPushConstant, 0, S::OpPushVariable, 0, S::OpMaxOfN}, "not a constant"},
      {"two values left", {S::OpPushConstant, 0, S::OpPushConstant, 1}, "leaves 2 values instead of one"},
      {"unknown opcodes are skipped", {S::OpPushConstant, 0, S::OpPushConstant, 1, S::OpAdd, 99, 200}, ""},
  };
  for (MalformedCase const& c : cases) {
    qeltest::ConsoleCapture log;
    CExpressionSystem system;
    // The cases name constants and variables by number, so the order of registration must stay as
    // it is: source becomes variable 0 and v variable 1.
    system.registerConstant(2);
    system.registerConstant(3);
    system.registerConstant(-1);
    float const* value = nullptr;
    float const* target = nullptr;
    int const source = system.registerVariable(&owner1, value);
    system.assignPermanentValue(source, 10);
    int const v = system.registerVariable(&owner2, target);
    // These take the indices 2 to 11, so variable 5 is one that existed and was freed, while 700
    // was never registered.
    for (int k = 0; k < 10; ++k)
      system.registerVariable(&owner1, value);
    system.unregisterVariable(5);
    Code const good = build(system, {V(source), C(2), Op(CExpressionSystem::OpMultiply)});
    // Gives the target a working code, 10 * 2 = 20, whose value, length and references must all
    // survive the refusal.
    system.assignExpression(v, good);
    ASSERT_EQ(*target, 20.0f);
    // Empties the update list and the log, so that the checks below see the effect of the bad code
    // alone.
    delete system.takeUpdateList();
    log.lines.clear();

    Code bad;
    for (uint16_t item : c.items)
      bad.add(item);
    system.assignExpression(v, bad);
    // The control case computes 2 + 3 = 5; the items 99 and 200 change neither the stack nor the
    // result.
    if (*c.fault == 0) {
      // A well-formed code with unknown opcodes is taken (the control case).
      EXPECT_EQ(*target, 5.0f) << c.name;
      continue;
    }
    EXPECT_EQ(*target, 20.0f) << c.name;
    EXPECT_EQ(system.getCodeLength(v), good.Count) << c.name;
    EXPECT_EQ(system.getReferrerCount(source), 1) << c.name;
    EXPECT_FALSE(system.hasUpdates()) << c.name;
    ASSERT_EQ(log.lines.size(), 1u) << c.name;
    // rfind with position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(log.lines[0].rfind("Refused the code of layout variable 1: ", 0), 0u) << log.lines[0];
    EXPECT_NE(log.lines[0].find(c.fault), std::string::npos) << log.lines[0];
  }
}

TEST(CExpressionSystemTest, CodesHoldAtMost256Values) {
  qeltest::ConsoleCapture log;
  CExpressionSystem system;
  float const* value = nullptr;
  int const v = system.registerVariable(&owner1, value);
  int const one = system.registerConstant(1);
  // A max over n values holds n + 1 at its peak: 255 values and their count fit, 256 do not.
  for (int count : {255, 256}) {
    // The count is pushed on top of the values, so the peaks are 256 and 257.
    Code code;
    for (int k = 0; k < count; ++k)
      code.addConstant(one);
    code.addConstant(system.registerConstant(count));
    code.addOp(CExpressionSystem::OpMaxOfN);
    // The reset tells the outcomes apart in the second round: a refused code leaves this 0, while
    // an accepted one, or the result of the first round, would show 1.
    system.assignPermanentValue(v, 0);
    system.assignExpression(v, code);
    EXPECT_EQ(*value, count == 255 ? 1.0f : 0.0f) << count;
  }
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("more than 256 values"), std::string::npos);
}

TEST(CExpressionSystemTest, ListsHoldEachObjectOnceAndForgetRemovedOnes) {
  CExpressionSystem system;
  system.rearrangeObject(&owner1);
  system.rearrangeObject(&owner2);
  // The second request for the same object adds nothing, and the object keeps its first position.
  system.rearrangeObject(&owner1);
  system.redrawObject(&owner1);
  ASSERT_EQ(system.getRearrangeList()->getCount(), 2);
  CExpressionSystem::CObjectList* taken = system.takeRearrangeList();
  EXPECT_FALSE(system.hasRearranges());
  {
    // While the watch lives, removeObject also reaches the list that was taken out. The entry is
    // set to null instead of being cut out, so the indices stay valid for a loop walking the list.
    CExpressionSystem::CListWatch watch(system, taken);
    system.removeObject(&owner1);
    EXPECT_EQ((*taken)[0], nullptr);
    EXPECT_EQ((*taken)[1], &owner2);
  }
  // owner1 was the sole entry of the redraw list, so its removal leaves nothing to redraw.
  EXPECT_FALSE(system.hasRedraws());
  // Deleted after the watch has gone out of scope, because the watch refers to the list.
  delete taken;
}

} // namespace
