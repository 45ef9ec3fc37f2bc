#pragma once
// The numbers of one window's layout. Every position, size, border, compact size and scroll
// value of every layout area is a variable here: a 32-bit float holding either a permanent value
// or a code, a short postfix program over shared constants and other variables. When a value
// changes, every variable whose code reads it is evaluated again at once, depth first, so the
// whole layout follows one change without a walk over the tree; the owners of the variables that
// changed are collected in the update list for the layout pass.
//
// The system also keeps the work lists of the next frame (rearrange, update, recompact, redraw):
// each holds an object at most once, in the order of its first addition; whoever takes a list
// detaches it first, so that additions made meanwhile go into a new one.
//
// What it promises:
// - Variables live in blocks of 512 slots that never move, so an owner reads its value through the
//   pointer handed out at registration, without a call, for as long as the variable is registered.
//   At most 65,536 variables exist at once; past that, registration logs, returns -1 and hands out
//   a pointer to a shared 0.
// - Codes come from the descriptions (sizes, borders, how many children an area has), so every
//   code is checked before it is taken: a code that names a constant or variable the system does
//   not hold, lacks the operand of opcode 0 or 13, pops from an empty stack, has a max of N whose
//   count is not a constant right before it, is negative or reaches below its values, holds more
//   than 256 values at once, or does not leave exactly one value, is refused: the variable keeps
//   its code and value, and one log line names the variable and the fault.
// - Freeing a variable empties the codes of the variables that read it (they then read 0) and
//   unhooks those readers everywhere, so that a reused slot is never reached through a stale link.
// - A change of 0.0001 or less is dropped; a chain of dependent variables is cut past 200 steps
//   with the log line "Too many recursions (level %i)", which also stops cycles that never settle.
//
// Only the user-interface thread uses a system; it has no lock.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CBuffer.h"
#include "Core/CPtrKeeper.h"

namespace qel {

class CString;

class CExpressionSystem {
public:
  enum EOpcode : uint16_t {
    OpPushConstant = 0, // operand: constant index
    OpDivide = 1,
    OpGuardedDivide = 2, // a / b when |b| > 0.0001, else c
    OpHalf = 3,
    OpFloor = 4,
    OpMax = 5,
    OpMaxOfN = 6, // x1 .. xN, N: the largest, never below -1e20; 0 for N = 0
    OpMin = 7,
    OpClamp = 8, // a held between b and c; c wins when b > c
    OpSubtract = 9,
    OpMultiply = 10,
    OpAdd = 11,
    OpRound = 12, // halves away from zero
    OpPushVariable = 13, // operand: variable index
  };

  static constexpr int kBlockSize = 512;
  static constexpr int kMaxBlocks = 128;
  static constexpr int kMaxVariables = kBlockSize * kMaxBlocks;
  static constexpr int kStackSize = 256;
  static constexpr int kMaxRecursion = 200;

  using CObjectList = CArray<void*, 32>;

  // A code in transit: its builder fills one and assignExpression copies it.
  class CExpression {
  public:
    CExpression() = default;
    CExpression(CExpression const& other) { addExpression(other); }
    CExpression& operator=(CExpression const& other) {
      if (&other != this) {
        Count = 0;
        addExpression(other);
      }
      return *this;
    }

    void add(uint16_t item) {
      Items.updateCapacity(Count + 1);
      Items[Count++] = item;
    }
    void addOp(EOpcode op) { add(op); }
    void addConstant(int constantIndex) {
      add(OpPushConstant);
      add(uint16_t(constantIndex));
    }
    void addVariable(int variableIndex) {
      add(OpPushVariable);
      add(uint16_t(variableIndex));
    }
    // Appends every item of another code, in order.
    void addExpression(CExpression const& other) {
      if (other.Count == 0)
        return;
      Items.updateCapacity(Count + other.Count);
      for (int i = 0; i < other.Count; ++i)
        Items[Count + i] = other.Items[i];
      Count += other.Count;
    }
    void clear() { Count = 0; }
    bool isEmpty() const { return Count == 0; }

    int32_t Count = 0;
    CBuffer<uint16_t, 24> Items;
  };

  CExpressionSystem() = default;
  CExpressionSystem(CExpressionSystem const&) = delete;
  CExpressionSystem& operator=(CExpressionSystem const&) = delete;
  ~CExpressionSystem();

  // The new variable's index (value 0, no code) and where its value is read; -1 and a pointer to
  // a shared 0 when 65,536 variables exist already.
  int registerVariable(void* owner, float const*& value);
  // Frees the variable: every variable whose code pushed it loses its code and reads 0. Asks for
  // no block, so that an area's destructor can call it.
  void unregisterVariable(unsigned short index) noexcept;
  // The index of a constant within 0.0001 of the value, added when there is none.
  int registerConstant(double value);
  // Gives the variable the code and evaluates it; a malformed code is refused (see above). An
  // empty code drops the old one and keeps the value.
  void assignExpression(int index, CExpression const& code);
  // Drops the variable's code and sets its value.
  void assignPermanentValue(int index, double value);
  // Drops the variable's code keeping its value: nothing propagates.
  void dropExpression(int index);

  void updateObject(void* object) { addToList(UpdateList, object); }
  void rearrangeObject(void* object) { addToList(RearrangeList, object); }
  void recompactObject(void* object) { addToList(RecompactList, object); }
  void redrawObject(void* object) { addToList(RedrawList, object); }
  // Removes the object from the four lists and from every list or watch being worked through: an
  // object that goes away is never reached through a list again. Asks for no block.
  void removeObject(void* object) noexcept;
  // Where no block may be asked for (a destructor), an object to rearrange is marked on itself by
  // its owner, and the system only notes that marks wait: the next layout pass finds the marked
  // objects and puts them on the rearrange list (`hasRearrangeMarks`, then `clearRearrangeMarks`
  // once every mark is queued).
  void noteRearrangeMark() noexcept { RearrangeMarks = true; }
  bool hasRearrangeMarks() const { return RearrangeMarks; }
  void clearRearrangeMarks() { RearrangeMarks = false; }

  // Detach a list (null when there is none); the caller owns it.
  CObjectList* takeUpdateList() { return take(UpdateList); }
  CObjectList* takeRearrangeList() { return take(RearrangeList); }
  CObjectList* takeRecompactList() { return take(RecompactList); }
  CObjectList* takeRedrawList() { return take(RedrawList); }
  bool hasUpdates() const { return hasEntries(UpdateList); }
  bool hasRearranges() const { return RearrangeMarks || hasEntries(RearrangeList); }
  bool hasRecompacts() const { return hasEntries(RecompactList); }
  bool hasRedraws() const { return hasEntries(RedrawList); }
  CObjectList const* getUpdateList() const { return UpdateList.get(); }
  CObjectList const* getRearrangeList() const { return RearrangeList.get(); }
  CObjectList const* getRecompactList() const { return RecompactList.get(); }
  CObjectList const* getRedrawList() const { return RedrawList.get(); }

  // While it lives, a taken list is watched: entries of objects that go away become null.
  class CListWatch {
  public:
    CListWatch(CExpressionSystem& system, CObjectList* list);
    CListWatch(CListWatch const&) = delete;
    CListWatch& operator=(CListWatch const&) = delete;
    ~CListWatch();

  private:
    CExpressionSystem& System;
    CObjectList* List;
  };

  // Whether the index names a registered variable.
  bool isRegistered(int index) const;
  float getValue(int index) const { return isRegistered(index) ? slot(index)->Value : 0.0f; }
  // The length of the variable's code (0: a permanent value) and how many variables read it; 0
  // for an index that is not registered.
  int getCodeLength(int index) const { return isRegistered(index) ? slot(index)->CodeLength : 0; }
  int getReferrerCount(int index) const { return isRegistered(index) ? slot(index)->ReferrerCount : 0; }
  int getConstantCount() const { return Constants.getCount(); }
  float getConstant(int index) const { return Constants[index]; }
  int getSlotCount() const { return SlotCount; }
  int getBlockCount() const { return BlockCount; }

  // Checks a code for the variable without running it: false with the fault when it is malformed.
  bool checkExpression(CExpression const& code, CString& fault) const;

private:
  // One variable slot.
  struct CVariable {
    CBuffer<uint16_t, 24> Code; // sized to exactly the code's length
    int32_t CodeLength = 0;     // 0: a permanent value, never evaluated
    void* Owner = nullptr;
    int32_t NextFree = -1; // the free list's link while free; kInUse while registered
    float Value = 0.0f;
    CBuffer<uint16_t, 8> Referrers; // variables whose code pushes this one, each once
    int32_t ReferrerCount = 0;
  };
  static constexpr int32_t kInUse = -2;

  void setVariableValue(int index, float value, int level);
  void evaluateVariable(int index, int level);
  void processVariableReferrers(int index, bool remove);
  // Unhooks the variable from every variable its code pushes; asks for no block.
  void unhookFromPushed(int index) noexcept;
  // Drops the variable's code (a permanent value from then on); asks for no block.
  void dropCode(CVariable& variable) noexcept;
  CVariable* slot(int index) const { return &Blocks[index >> 9][index & 511]; }
  static void addToList(CPtrKeeper<CObjectList*>& list, void* object);
  static CObjectList* take(CPtrKeeper<CObjectList*>& list) {
    CObjectList* taken = list.Ptr;
    list.Ptr = nullptr;
    return taken;
  }
  static bool hasEntries(CPtrKeeper<CObjectList*> const& list) { return list.Ptr != nullptr && list.Ptr->getCount() > 0; }
  bool addBlock();
  void addReferrer(int target, int referrer);
  void removeReferrer(int target, int referrer) noexcept;
  void setCode(CVariable& variable, CExpression const* code);
  // Runs a checked code; false when it did not leave exactly one value.
  bool run(CVariable const& variable, float& result);
  void refuse(int index, CString const& fault) const;

  CArray<float, 32> Constants;
  int32_t FreeHead = -1;
  CPtrKeeper<CObjectList*> RearrangeList;
  CPtrKeeper<CObjectList*> RecompactList;
  CPtrKeeper<CObjectList*> RedrawList;
  float Stack[kStackSize] = {};
  CPtrKeeper<CObjectList*> UpdateList;
  int32_t SlotCount = 0;
  int32_t BlockCount = 0;
  CVariable* Blocks[kMaxBlocks] = {};
  // Lists taken by a layout pass and still being worked through.
  CArray<CObjectList*, 64> Watched;
  bool RearrangeMarks = false;
};

} // namespace qel
