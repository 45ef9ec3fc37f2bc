#pragma once
// One step of the undo history: a name, whether it may absorb a following step (and with which
// combine id), and per parameter (by full name, in name order) and channel group the values
// before and after. A parameter that changes under an open step records itself: the first capture
// of a group before a change wins, the last capture after a change wins. Items and values are
// owned by the step; string and raw-block values are keys of the item's own data map.
//
// A capture after a change whose layout differs from the one captured before is skipped. Applying
// a step sends one change record per captured group, with the step as originator and the
// end-of-group flag set, so each group gets exactly the element count it had; the changes of a
// step reach the audio thread in one cycle and record nothing themselves.
//
// A step has no lock of its own: its owner guards it (the history's mutex once it is recorded).

#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CBuffer.h"
#include "Core/CMap.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CString.h"

namespace qel {

class CAudioParam;
class CAudioParamCollector;

class CAudioParamUndoData {
public:
  static void* operator new(unsigned long size) { return CMemoryBlockPoolAllocator::allocmem(size); }
  static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }

  // One channel group of one parameter.
  struct CAudioParamUndoDataItem {
    static void* operator new(unsigned long size) { return CMemoryBlockPoolAllocator::allocmem(size); }
    static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }

    int32_t Group = 0;
    int32_t ElementSize = 1;
    int32_t DataType = 0;
    bool IsSingleGroup = false;
    bool IsSingleElement = false;
    int32_t CountBefore = 0;
    int32_t CountAfter = 0;
    CBuffer<double, 64> ValuesBefore;
    CBuffer<double, 64> ValuesAfter;
    CAudioParamData Data;
    // The room `reserveNewData` made for the values after a change: items copied in before it,
    // under the keys from ReservedKey on; ReservedCount -1 when none are.
    int32_t ReservedKey = 0;
    int32_t ReservedCount = -1;
  };

  // One parameter: its groups in order of capture, and the open edits of the step (keys packed
  // by the interface base).
  struct CUndoData {
    CUndoData() = default;
    ~CUndoData();
    CUndoData(CUndoData const&) = delete;
    CUndoData& operator=(CUndoData const&) = delete;

    CAudioParamUndoDataItem* findItem(int group) const;

    CArray<CAudioParamUndoDataItem*, 32> Items; // owned
    CMap<int32_t, CAudioParam*> Edits;
  };
  using TEdits = CMap<int32_t, CAudioParam*>;
  // The key of an open edit of one element of one group, and of a host parameter's element: the
  // group in the low 8 bits, the element above. Only groups 0 to 255 and elements 0 to 2^23 - 1
  // have a key (false otherwise); the key is then not negative.
  static bool editKey(int group, int element, int32_t& key) {
    if (group < 0 || group > 255 || element < 0 || element >= (1 << 23))
      return false;
    key = int32_t((element << 8) | group);
    return true;
  }
  static int editGroup(int32_t key) { return key & 255; }
  static int editElement(int32_t key) { return key >> 8; }

  CAudioParamUndoData() = default;
  virtual ~CAudioParamUndoData() = default;
  CAudioParamUndoData(CAudioParamUndoData const&) = delete;
  CAudioParamUndoData& operator=(CAudioParamUndoData const&) = delete;

  // The values of one group before a change (called with the parameter's lock held); asEmpty
  // records the group as holding no element.
  virtual void storeOriginalData(CString const& name, int group, CAudioParamStorage const& values, bool asEmpty);
  // The values of one group after the change. A refused block throws std::bad_alloc and leaves
  // the group's capture as it was.
  virtual void storeNewData(CString const& name, int group, CAudioParamStorage const& values, bool asEmpty);
  // Whether the step holds the group of that parameter.
  bool holdsGroup(CString const& name, int group) const;
  // Before the change of the group's values `values` by `change` (a group it does not extend
  // past its end): the room for the values after it, and for keys copies of the items they will
  // hold, so that storing them (`storeNewData`) asks for no block. False, nothing kept, where a
  // block is refused.
  [[nodiscard]] bool reserveNewData(CString const& name, int group, CAudioParamStorage const& values, CAudioParamChangeData const& change);
  // Takes back what a change dropped after its capture began left: the whole group where the
  // change began it (`begunHere`), else the items copied for it. Asks for no block.
  void takeBackCapture(CString const& name, int group, bool begunHere);
  // Absorbs a newer step of the same parameters and groups: this step then redoes to the state
  // after the newer one. False, and nothing changed, when they do not match or a copy of the newer
  // one's items is refused.
  bool performCombining(CAudioParamUndoData const& newer);
  // Applies the step backwards or forwards through the collector's parameters.
  void loadOriginalState(CAudioParamCollector* collector);
  void loadNewState(CAudioParamCollector* collector);
  // One entry per parameter, in name order: its open edits.
  void getAllEditItems(CArray<TEdits*, 32>& edits);
  // The number of captured groups over all parameters.
  int getItemCount() const;
  // A deep copy (name, flags, combine id, parameters with their items; no open edits).
  CAudioParamUndoData* copy() const;

  CString Name;
  bool IsCombinable = false;
  int32_t CombineId = 0;
  CMap<CString, CUndoData> Params;

private:
  void loadState(CAudioParamCollector* collector, bool after);
  // Takes back the items that `reserveNewData` copied for a change that did not use them. Asks
  // for no block.
  static void dropReserved(CAudioParamUndoDataItem& item);
};

} // namespace qel
