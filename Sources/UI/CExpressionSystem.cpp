/*
 * Keeps layout variables whose values are computed from one another by small stack programs.
 * assignExpression checks a program, stores it and evaluates it; setVariableValue stores a changed
 * value, evaluates the variables that read it, so that a change spreads depth first, and then
 * calls updateObject for the owner. The Referrers lists drive this spread and must mirror what the
 * stored code pushes, so code is unhooked before it is replaced or dropped and hooked again
 * afterwards. Variables live in blocks that stay in place until destruction, because
 * registerVariable hands out pointers to their values.
 */
#include "UI/CExpressionSystem.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CString.h"

namespace qel {

namespace {

// What a variable reads after a registration that found no room.
float const kSharedZero = 0.0f;

// Changes up to this size are dropped: 0.0001 as a float.
constexpr float kSettleDistance = 0.0001f;

// The stack effect of the fixed-arity opcodes: values popped (pushes are always one). Unknown
// opcodes are skipped and have no effect.
int popsOf(uint16_t op) {
  switch (op) {
  case CExpressionSystem::OpHalf:
  case CExpressionSystem::OpFloor:
  case CExpressionSystem::OpRound:
    return 1;
  case CExpressionSystem::OpDivide:
  case CExpressionSystem::OpMax:
  case CExpressionSystem::OpMin:
  case CExpressionSystem::OpSubtract:
  case CExpressionSystem::OpMultiply:
  case CExpressionSystem::OpAdd:
    return 2;
  case CExpressionSystem::OpGuardedDivide:
  case CExpressionSystem::OpClamp:
    return 3;
  // Also reached by the two pushes and OpMaxOfN, whose effect is not fixed here; checkExpression
  // and run handle those before they ask.
  default:
    return -1;
  }
}

CString describe(char const* text, ...) __attribute__((format(printf, 1, 2)));
CString describe(char const* text, ...) {
  // vsnprintf cuts a longer text to 159 characters and still ends it with a null.
  char line[160];
  va_list args;
  va_start(args, text);
  std::vsnprintf(line, sizeof(line), text, args);
  va_end(args);
  return CString(line);
}

} // namespace

CExpressionSystem::~CExpressionSystem() {
  // The slots were built by placement new in raw memory, so their destructors run by hand before
  // each block is freed.
  for (int b = BlockCount - 1; b >= 0; --b) {
    CVariable* block = Blocks[b];
    for (int i = kBlockSize - 1; i >= 0; --i)
      block[i].~CVariable();
    CQelMemAllocator::freemem(block);
    Blocks[b] = nullptr;
  }
  UpdateList.reset();
  RedrawList.reset();
  RecompactList.reset();
  RearrangeList.reset();
}

bool CExpressionSystem::isRegistered(int index) const {
  // A free slot holds the index of the next free one, or -1 at the end of the chain, in the same
  // field that holds kInUse while the slot is taken.
  return index >= 0 && index < SlotCount && slot(index)->NextFree == kInUse;
}

bool CExpressionSystem::addBlock() {
  if (BlockCount >= kMaxBlocks)
    return false;
  void* memory = CQelMemAllocator::tryAllocmem(sizeof(CVariable) * kBlockSize);
  if (memory == nullptr)
    return false;
  CVariable* block = static_cast<CVariable*>(memory);
  int const first = SlotCount;
  for (int i = 0; i < kBlockSize; ++i) {
    ::new (static_cast<void*>(block + i)) CVariable();
    // Chains the new slots in index order: with first at 0, slot 0 leads to 1, slot 1 to 2, and
    // the last one ends the chain with -1.
    block[i].NextFree = i + 1 < kBlockSize ? first + i + 1 : -1;
  }
  Blocks[BlockCount++] = block;
  SlotCount += kBlockSize;
  // This overwrites the head of the free chain, so a block may be added only when the chain is
  // empty, as registerVariable ensures.
  FreeHead = first;
  return true;
}

int CExpressionSystem::registerVariable(void* owner, float const*& value) {
  if (FreeHead < 0 && !addBlock()) {
    logDiagnostic(getFullName(), "Too many layout variables (%i at most)", kMaxVariables);
    // The caller still gets a readable pointer when there is no room; the index -1 is refused by
    // isRegistered in the other calls.
    value = &kSharedZero;
    return -1;
  }
  int const index = FreeHead;
  CVariable* variable = slot(index);
  FreeHead = variable->NextFree;
  variable->NextFree = kInUse;
  variable->Code.freeData();
  variable->Code.allocinit(0);
  variable->CodeLength = 0;
  variable->Owner = owner;
  variable->Value = 0.0f;
  variable->Referrers.freeData();
  variable->Referrers.allocinit(0);
  variable->ReferrerCount = 0;
  value = &variable->Value;
  return index;
}

void CExpressionSystem::unregisterVariable(unsigned short index) noexcept {
  if (!isRegistered(index)) {
    try {
      logDiagnostic(getFullName(), "Unregistering layout variable %i, which is not registered", int(index));
    } catch (...) {
      // No room for the line: the call is still refused.
    }
    return;
  }
  // Those that read this variable lose their code and read 0. Each is also unhooked from every
  // variable its old code pushed: a stale entry would later reach whichever variable reuses its
  // slot, evaluating it for nothing or emptying its code when an unrelated variable goes. The
  // readers' list is taken out of the slot whole (a move, no block), so that unhooking them leaves
  // it alone while it is walked.
  CVariable* variable = slot(index);
  CBuffer<uint16_t, 8> readers(std::move(variable->Referrers));
  int const readerCount = variable->ReferrerCount;
  variable->ReferrerCount = 0;
  for (int i = 0; i < readerCount; ++i) {
    int const referrer = readers[i];
    if (referrer == index || !isRegistered(referrer))
      continue;
    unhookFromPushed(referrer);
    CVariable* other = slot(referrer);
    dropCode(*other);
    // Written directly rather than through setVariableValue, so nothing is evaluated and no owner
    // is updated in the middle of the unhooking.
    other->Value = 0.0f;
  }
  // Reads the variable's own code to find what it pushed, so it must come before dropCode.
  unhookFromPushed(index);
  dropCode(*variable);
  variable->Referrers.freeData();
  variable->Referrers.Data = nullptr;
  variable->Referrers.Count = 0;
  variable->ReferrerCount = 0;
  variable->Value = 0.0f;
  variable->Owner = nullptr;
  // The slot goes to the front of the free chain, so the next registration gets this index again.
  variable->NextFree = FreeHead;
  FreeHead = index;
}

// Shares constants that are nearly equal: with 0.5 stored, 0.50005 returns the index of 0.5. New
// ones are only appended, so the indices held in stored code stay valid. A NaN matches nothing and
// is added each time.
int CExpressionSystem::registerConstant(double value) {
  float const f = float(value);
  for (int i = 0; i < Constants.getCount(); ++i) {
    float const distance = std::fabs(Constants[i] - f);
    if (double(distance) <= double(kSettleDistance))
      return i;
  }
  Constants.add(f);
  return Constants.getCount() - 1;
}

void CExpressionSystem::addReferrer(int target, int referrer) {
  if (!isRegistered(target))
    return;
  CVariable* variable = slot(target);
  // One entry is enough for code that pushes the target twice, and removeReferrer relies on there
  // being no second one.
  for (int i = 0; i < variable->ReferrerCount; ++i) {
    if (variable->Referrers[i] == referrer)
      return;
  }
  if (variable->Referrers.Data == nullptr)
    variable->Referrers.allocinit(0);
  if (variable->ReferrerCount == variable->Referrers.capacity())
    variable->Referrers.increaseCapacity(variable->ReferrerCount + 2);
  variable->Referrers[variable->ReferrerCount++] = uint16_t(referrer);
}

void CExpressionSystem::removeReferrer(int target, int referrer) noexcept {
  if (!isRegistered(target))
    return;
  CVariable* variable = slot(target);
  for (int i = 0; i < variable->ReferrerCount; ++i) {
    if (variable->Referrers[i] == referrer) {
      // Closes the gap without reordering the rest, since setVariableValue evaluates the readers
      // in list order.
      for (int j = i + 1; j < variable->ReferrerCount; ++j)
        variable->Referrers[j - 1] = variable->Referrers[j];
      --variable->ReferrerCount;
      return;
    }
  }
}

namespace {

// Calls `f` with each variable that a variable's code pushes, in code order; asks for nothing.
template <class Variable, class F>
void forEachPushed(Variable const& variable, F&& f) {
  int const length = variable.CodeLength;
  for (int i = 0; i < length; ++i) {
    uint16_t const op = variable.Code[i];
    // The operand of a constant is stepped over, or its index could be taken for an opcode.
    if (op == CExpressionSystem::OpPushConstant)
      ++i;
    else if (op == CExpressionSystem::OpPushVariable && i + 1 < length)
      f(int(variable.Code[++i]));
  }
}

} // namespace

// Works from the code stored at the time of the call: remove before the code changes, add after
// it.
void CExpressionSystem::processVariableReferrers(int index, bool remove) {
  if (remove) {
    unhookFromPushed(index);
    return;
  }
  if (isRegistered(index))
    forEachPushed(*slot(index), [&](int pushed) { addReferrer(pushed, index); });
}

void CExpressionSystem::unhookFromPushed(int index) noexcept {
  if (isRegistered(index))
    forEachPushed(*slot(index), [&](int pushed) { removeReferrer(pushed, index); });
}

void CExpressionSystem::dropCode(CVariable& variable) noexcept {
  variable.Code.freeData();
  variable.Code.Data = nullptr;
  variable.Code.Count = 0;
  variable.CodeLength = 0;
}

// Replaces the code only; the caller keeps the referrer lists in step. A null code leaves the
// variable with none.
void CExpressionSystem::setCode(CVariable& variable, CExpression const* code) {
  int const length = code != nullptr ? code->Count : 0;
  variable.Code.freeData();
  variable.Code.Data = nullptr;
  variable.Code.allocinit(length);
  for (int i = 0; i < length; ++i)
    variable.Code[i] = code->Items[i];
  variable.CodeLength = length;
}

void CExpressionSystem::refuse(int index, CString const& fault) const {
  CString const text = fault.convertToASCII();
  logDiagnostic(getFullName(), "Refused the code of layout variable %i: %s", index, text.getDataASCII());
}

// Walks the code without computing values, following only the stack depth, and stops at the first
// fault. Empty code passes. Cycles are not looked for here; setVariableValue ends them by the
// settle distance or the recursion limit.
bool CExpressionSystem::checkExpression(CExpression const& code, CString& fault) const {
  int depth = 0;
  int lastConstant = -1; // constant pushed by the instruction right before, or -1
  for (int i = 0; i < code.Count; ++i) {
    uint16_t const op = code.Items[i];
    int pushedConstant = -1;
    if (op == OpPushConstant || op == OpPushVariable) {
      if (i + 1 >= code.Count) {
        fault = describe("opcode %i at item %i has no operand", op, i);
        return false;
      }
      int const operand = code.Items[++i];
      if (op == OpPushConstant) {
        if (operand >= Constants.getCount()) {
          fault = describe("constant %i at item %i does not exist", operand, i);
          return false;
        }
        pushedConstant = operand;
      } else if (!isRegistered(operand)) {
        fault = describe("variable %i at item %i is not registered", operand, i);
        return false;
      }
      if (++depth > kStackSize) {
        fault = describe("more than %i values at item %i", kStackSize, i);
        return false;
      }
    } else if (op == OpMaxOfN) {
      // The depth after this opcode depends on its count, which can be known before running only
      // when it is a constant.
      if (lastConstant < 0) {
        fault = describe("the count of the max at item %i is not a constant pushed right before it", i);
        return false;
      }
      float const count = std::round(Constants[lastConstant]);
      // Written as a negation so that a NaN count is refused too.
      if (!(count >= 0.0f)) {
        fault = describe("the count of the max at item %i is negative", i);
        return false;
      }
      // The count itself lies on top of the stack, so only depth - 1 values can be taken. With
      // three values and their count the depth is 4, and after the max it is 4 - 3 = 1.
      if (count > float(depth - 1)) {
        fault = describe("the max at item %i reaches below the %i values on the stack", i, depth - 1);
        return false;
      }
      depth -= int(count); // pops the count and its values, pushes the result
    } else {
      // An unknown opcode gives -1 and leaves the depth as it is, just as run skips it.
      int const pops = popsOf(op);
      if (pops > 0) {
        if (depth < pops) {
          fault = describe("opcode %i at item %i pops from an empty stack", op, i);
          return false;
        }
        depth -= pops - 1;
      }
    }
    // Any instruction other than a constant push sets this back to -1, so a count must directly
    // precede its max.
    lastConstant = pushedConstant;
  }
  if (code.Count > 0 && depth != 1) {
    fault = describe("the code leaves %i values instead of one", depth);
    return false;
  }
  return true;
}

void CExpressionSystem::assignExpression(int index, CExpression const& code) {
  if (!isRegistered(index)) {
    refuse(index, CString("the variable is not registered"));
    return;
  }
  CString fault;
  if (!checkExpression(code, fault)) {
    refuse(index, fault);
    return;
  }
  // Reached only with accepted code, so a refusal leaves the old code, hooks and value untouched.
  // The order matters: the old code must still be there to be unhooked, and the new one must be
  // stored before it is hooked.
  processVariableReferrers(index, true);
  setCode(*slot(index), &code);
  processVariableReferrers(index, false);
  evaluateVariable(index, 0);
}

// The variable keeps its last value and its own readers; only its computation ends.
void CExpressionSystem::dropExpression(int index) {
  if (!isRegistered(index))
    return;
  processVariableReferrers(index, true);
  setCode(*slot(index), nullptr);
}

void CExpressionSystem::assignPermanentValue(int index, double value) {
  if (!isRegistered(index))
    return;
  // The code goes first, or a later change of a variable it read would overwrite the value.
  dropExpression(index);
  setVariableValue(index, float(value), 0);
}

void CExpressionSystem::setVariableValue(int index, float value, int level) {
  if (!isRegistered(index))
    return;
  CVariable* variable = slot(index);
  // The distance is measured from the stored value, which a dropped change leaves alone, so small
  // steps add up: from 1.0, 1.00006 is dropped but 1.00012 is taken. A NaN on either side fails
  // the comparison and counts as a change.
  if (std::fabs(variable->Value - value) <= kSettleDistance)
    return;
  if (level > kMaxRecursion) {
    logDiagnostic(getFullName(), "Too many recursions (level %i)", level);
    return;
  }
  // Stored before the readers are evaluated, because run fetches it from the slot.
  variable->Value = value;
  // The list may grow while it is walked (a referrer that pushes this variable again is hooked
  // once only), so it is read by index each time.
  for (int i = 0; i < variable->ReferrerCount; ++i)
    evaluateVariable(variable->Referrers[i], level);
  if (variable->Owner != nullptr)
    updateObject(variable->Owner);
}

// Returns false without touching the result when the code cannot be carried out. Its checks hold
// for the actual stack, independently of checkExpression.
bool CExpressionSystem::run(CVariable const& variable, float& result) {
  int depth = 0;
  int const length = variable.CodeLength;
  uint16_t const* code = variable.Code.data();
  for (int i = 0; i < length; ++i) {
    uint16_t const op = code[i];
    switch (op) {
    case OpPushConstant:
    case OpPushVariable: {
      if (i + 1 >= length || depth >= kStackSize)
        return false;
      int const operand = code[++i];
      if (op == OpPushConstant) {
        if (operand >= Constants.getCount())
          return false;
        Stack[depth++] = Constants[operand];
      } else {
        Stack[depth++] = isRegistered(operand) ? slot(operand)->Value : 0.0f;
      }
      break;
    }
    case OpMaxOfN: {
      if (depth < 1)
        return false;
      float const counted = std::round(Stack[--depth]);
      if (!(counted >= 0.0f) || counted > float(depth))
        return false;
      int const count = int(counted);
      // A max of no values pushes 0, so the opcode still leaves exactly one result.
      if (count == 0) {
        Stack[depth++] = 0.0f;
        break;
      }
      // The start value is also the lower bound of the result. Values 3, 7 and 5 with count 3 give
      // 7.
      float best = -1e20f;
      for (int k = depth - count; k < depth; ++k) {
        if (Stack[k] > best)
          best = Stack[k];
      }
      depth -= count;
      Stack[depth++] = best;
      break;
    }
    default: {
      int const pops = popsOf(op);
      if (pops < 0)
        break; // unknown: skipped
      if (depth < pops)
        return false;
      // Arguments lie in the order they were pushed: 10 then 4 with OpSubtract gives 10 - 4 = 6.
      float* args = Stack + depth - pops;
      float value = 0.0f;
      switch (op) {
      case OpDivide:
        value = args[0] / args[1];
        break;
      case OpGuardedDivide:
        // The third value stands in for the quotient when the divisor is within 0.0001 of zero: 6,
        // 0, 2 gives 2.
        value = std::fabs(args[1]) > kSettleDistance ? args[0] / args[1] : args[2];
        break;
      case OpHalf:
        value = args[0] * 0.5f;
        break;
      case OpFloor:
        value = std::floor(args[0]);
        break;
      case OpMax:
        value = args[0] > args[1] ? args[0] : args[1];
        break;
      case OpMin:
        value = args[0] < args[1] ? args[0] : args[1];
        break;
      case OpClamp: {
        // The lower bound is applied first, so the upper one wins when they cross: 5 with bounds 8
        // and 6 is raised to 8 and ends as 6.
        float const raised = args[0] > args[1] ? args[0] : args[1];
        value = raised < args[2] ? raised : args[2];
        break;
      }
      case OpSubtract:
        value = args[0] - args[1];
        break;
      case OpMultiply:
        value = args[0] * args[1];
        break;
      case OpAdd:
        value = args[0] + args[1];
        break;
      default: // OpRound
        value = std::round(args[0]);
        break;
      }
      depth -= pops;
      Stack[depth++] = value;
      break;
    }
    }
  }
  if (depth != 1)
    return false;
  result = Stack[0];
  return true;
}

void CExpressionSystem::evaluateVariable(int index, int level) {
  if (!isRegistered(index))
    return;
  CVariable const* variable = slot(index);
  if (variable->CodeLength < 1)
    return;
  float result = 0.0f;
  // The result is copied out before setVariableValue starts further runs, which use the same
  // Stack. A failed run keeps the old value. The added level is what lets the recursion limit stop
  // a cycle.
  if (run(*variable, result))
    setVariableValue(index, result, level + 1);
}

// Creates the list on first use and holds an object once, however often it is added.
void CExpressionSystem::addToList(CPtrKeeper<CObjectList*>& list, void* object) {
  if (list.Ptr == nullptr)
    list = new CObjectList();
  if (list->find(object) < 0)
    list->add(object);
}

void CExpressionSystem::removeObject(void* object) noexcept {
  for (CPtrKeeper<CObjectList*>* list : {&RearrangeList, &RecompactList, &RedrawList, &UpdateList}) {
    if (list->Ptr != nullptr)
      list->Ptr->remove(object);
  }
  for (int w = 0; w < Watched.getCount(); ++w) {
    CObjectList& list = *Watched[w];
    for (int i = 0; i < list.getCount(); ++i) {
      // Watched lists are blanked in place rather than shortened, so a walk by index neither skips
      // nor repeats an entry; the walker must pass over nulls.
      if (list[i] == object)
        list[i] = nullptr;
    }
  }
}

// While this object lives, removeObject also blanks entries in the given list, so the list must
// outlive it. A null list is allowed and watches nothing.
CExpressionSystem::CListWatch::CListWatch(CExpressionSystem& system, CObjectList* list) : System(system), List(list) {
  if (List != nullptr)
    System.Watched.add(List);
}

CExpressionSystem::CListWatch::~CListWatch() {
  if (List != nullptr)
    System.Watched.remove(List);
}

} // namespace qel
