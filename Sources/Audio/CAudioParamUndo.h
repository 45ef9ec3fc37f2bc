#pragma once
// The undo history of the parameter changes of one plug-in instance (base of the parameter
// interface base): a bounded list of named steps, oldest first, and a position in it: steps
// before the position are applied, steps from it on can be redone.
//
// Recording a step drops it when it captured nothing, merges it into the last step when the
// position is at the end and both are combinable with the same combine id and cover the same
// parameters and groups, and otherwise cuts the redo tail, drops the oldest step when the history is full, and
// appends it; the position is then at the end. The maximum is "undo-count-max" (a missing or
// unconvertible value, or one below 5, gives 4). Moving the position undoes or redoes the steps
// in between; positions out of range are ignored. The history takes ownership of every step
// handed to `addUndoData`.
//
// A step is recorded after the change it records, so its room is made before that change: the
// caller asks `reserveStep` where it makes the change's other room and, where that is refused,
// refuses the change, so that no change is kept without its step. The room (the history and a
// place for as many steps as the maximum allows) serves every later step too; recording asks for
// no block where it was made, and a merge whose copies are refused records the step on its own.
// Only a history swapped in between the room and the step (a program change) can lack it: the
// step is then made room for once more, or lost and logged.
//
// Locks: every operation holds the history mutex (recursive); undo and redo hold it while they
// change parameters, which take their own mutexes inside it. `reportUndoChange` runs with the
// mutex held. The mutex comes after the registries' mutexes (Core/CSyncObject.h): a registry
// calls in here under its own, and whoever holds this one never waits for a registry's. Only
// `init` reports errors.

#include <cstdint>

#include "Audio/CAudioParamUndoData.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
#include "Core/CSyncObject.h"

namespace qel {

class CAudioParamCollector;

// The whole history: the steps, oldest first, and the position.
struct CAudioParamUndoState {
  static void* operator new(unsigned long size) { return CMemoryBlockPoolAllocator::allocmem(size); }
  static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }

  CAudioParamUndoState() = default;
  ~CAudioParamUndoState();
  CAudioParamUndoState(CAudioParamUndoState const&) = delete;
  CAudioParamUndoState& operator=(CAudioParamUndoState const&) = delete;

  CArray<CAudioParamUndoData*, 32> Steps; // owned
  int32_t Position = 0;
};

class CAudioParamUndo : public CObject {
public:
  CAudioParamUndo() = default;
  ~CAudioParamUndo() override;

  long init() override;
  // Tells the clients that the history changed; nothing here.
  virtual void reportUndoChange() {}

  // Makes the room that recording one step needs, before the change the step records; false,
  // and the change is to be refused, where a block is refused. `held` as for addUndoData.
  [[nodiscard]] bool reserveStep(CSyncKeeper* held);
  // Records a finished step (owned from here on). `held` is the caller's lock of the history
  // mutex, or null to take it here.
  void addUndoData(CAudioParamUndoData* step, CSyncKeeper* held);
  // "Undo history start" followed by the step names; the position (0 without history).
  void getUndoHistory(CStructArray<CString, 32>& names, int& position);
  void setUndoHistoryPos(int position, bool notify);
  // A deep copy of the history, or null when there is none.
  void copyUndoData(CPtrKeeper<CAudioParamUndoState*>& copy);
  // The current history moves to `current`; the one in `replacement` becomes current.
  void swapUndoData(CPtrKeeper<CAudioParamUndoState*>& current, CPtrKeeper<CAudioParamUndoState*>& replacement);

  int getMaxStepCount() const { return MaxStepCount; }

  // Fields, in this order.
  CSyncObject HistorySync; // lock order: Core/CSyncObject.h, 3
  CAudioParamCollector* Collector = nullptr;
  int32_t MaxStepCount = 4;
  CAudioParamUndoState* State = nullptr; // owned
  // Owned: the room of a history that no step has begun yet, which stays without state till then.
  CAudioParamUndoState* Spare = nullptr;

private:
  // Under the history mutex: the room of `reserveStep`.
  bool makeRoom();
};

} // namespace qel
