#pragma once
// The values of one parameter: for each channel group a run of elements, each element made of a
// fixed number of components. Values are doubles (data type 0) or keys into the store's own data
// map, whose items are strings (data type 1) or raw byte blocks (data type 2); a key is held in a
// double and read back rounded half away from zero. The same store serves a parameter's current
// and default values, a description's defaults, each process's private copy, undo snapshots,
// queued events and the user interface's copies.
//
// A store applies change records (`setElements`): a layout record (group 9999) defines it, every
// other record must carry exactly the store's layout or is dropped silently, as is any record to
// a store without a layout, and any record whose group, first element or element count is
// negative or reaches past kMaxParamGroups / kMaxParamValues. A gap before a record's first
// element is filled from the default elements (element i from default element i, else default
// element 0; 0.0 or an empty item when the store has no default values).
//
// The storage record (`store`/`load`): version 1, element size, data type and group count
// (int32 each); for doubles, per group its element count and the values; for keys, one data map
// record with the items renumbered 1, 2, 3 ... in order, then per group its element count and the
// keys. A reader refuses another version or layout, negative or oversized counts before it
// allocates, and keys its map lacks give empty items; a failed load leaves the store as it was.
//
// A store has no lock of its own: it is used under the lock of its owner.

#include <atomic>
#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Core/CBuffer.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamInfo;
class CAudioParamLayoutRoom;
struct CAudioParamChangeData;

// The layout of parameter values, carried by value stores, descriptions and change records.
struct CAudioParamStorageInfo {
  int32_t ElementSize = 1; // components per element
  int32_t DataType = 0;    // 0 doubles, 1 keys of strings, 2 keys of raw byte blocks
  bool IsSingleGroup = false;
  bool IsSingleElement = false;

  bool operator==(CAudioParamStorageInfo const& other) const {
    return ElementSize == other.ElementSize && DataType == other.DataType && IsSingleGroup == other.IsSingleGroup &&
           IsSingleElement == other.IsSingleElement;
  }
  bool operator!=(CAudioParamStorageInfo const& other) const { return !(*this == other); }
  // A layout a store can hold: at least one component, a known data type, and one component per
  // element for keys.
  bool isValid() const {
    return ElementSize >= 1 && ElementSize <= (1 << 16) && DataType >= 0 && DataType <= 2 && (DataType == 0 || ElementSize == 1);
  }
};

// Element `element` of `count` elements of `elementSize` values each, element 0 when there are
// fewer, null when there are none.
inline double const* elementOrFirst(double const* values, int count, int elementSize, int element) {
  if (values == nullptr || count < 1)
    return nullptr;
  return values + (element >= 0 && element < count ? element : 0) * elementSize;
}

class CAudioParamStorage {
public:
  static constexpr int kLayoutGroup = 9999;

  CAudioParamStorage() = default;
  ~CAudioParamStorage();
  CAudioParamStorage(CAudioParamStorage const&) = delete;
  CAudioParamStorage& operator=(CAudioParamStorage const&) = delete;

  // Clears the store and takes the layout; a layout that isValid() refuses leaves it undefined.
  void setInfo(CAudioParamStorageInfo const& info);
  CAudioParamStorageInfo const& getInfo() const { return Info; }
  bool isDefined() const { return Defined; }
  // Frees every group, empties the data map and the default values; the layout stays.
  void clear();
  // Replaces the default values by `count` values; for keys each item is copied from `data` (an
  // absent map or key gives an empty item) into this store's map under a new key.
  // std::bad_alloc, the defaults and the data map as they were, when a block is refused.
  void setDefElements(double const* values, int count, CAudioParamData const* data);
  // The same, false where a block is refused.
  [[nodiscard]] bool trySetDefElements(double const* values, int count, CAudioParamData const* data);
  void setDefElements(CBuffer<double, 64> const& values, CAudioParamData const& data) {
    setDefElements(values.data(), values.capacity(), &data);
  }
  // Applies a change record (see above). False only when a block the change needs is refused (a
  // system without memory): the store is then as it was, its layout too. A layout record that
  // comes with its room (`CAudioParamLayoutRoom`, made where blocks may be asked for) takes a store
  // of it in exchange for this one's contents and asks for no block; without a room, or when the
  // room has none left, the store is made here.
  [[nodiscard]] bool setElements(CAudioParamChangeData const& change, CAudioParamLayoutRoom* room = nullptr);
  // Becomes a copy of the description's default values: all groups (group -1) or one, all
  // elements (lastElement -1) or those up to lastElement.
  void copyParamInfo(CAudioParamInfo const& info, int group, int lastElement);
  // False, the groups as they were, when the room for more groups is refused.
  [[nodiscard]] bool trySetGroupCount(int count);
  // Drops the groups from `count` on (fewer groups than held, or as many): asks for no block.
  void dropGroupsFrom(int count) noexcept;

  long store(COutputStream& stream, int group) const;
  long load(CInputStream& stream);

  // Limits every component to the description's range (either order); a NaN stays.
  void clampValues(CAudioParamInfo const& info);
  // Fills an empty store from a default-values text ("0.5,1;2"; blanks between components).
  long parseValues(CString const& text, CAudioParamInfo const& info);
  bool pushValue(CString const& token, int group, int element, int component, CAudioParamInfo const& info);
  double getElementValue(int group, int index, double fallback) const;
  // Default element `element` (its S components), default element 0 when the defaults are
  // shorter, null when there are none: what fills a gap before a change and what a reset returns.
  double const* getDefElement(int element) const;

  int getGroupCount() const { return GroupCount; }
  int getElementCount(int group) const { return ElementCounts[group]; }
  double const* getValues(int group) const { return Values[group]; }
  double* getValues(int group) { return Values[group]; }
  int getDefValueCount() const { return DefValues.capacity(); }
  CBuffer<double, 64> const& getDefValues() const { return DefValues; }
  CAudioParamData const& getData() const { return Data; }
  CAudioParamData& getData() { return Data; }

  // Takes over the other store's groups, defaults and data map (same layout); the other is left
  // with none.
  void takeFrom(CAudioParamStorage& other);
  // Exchanges everything, layout included, with the other store without asking for a block: a
  // store made ready aside takes a parameter's place in one step that cannot be refused.
  void swapWith(CAudioParamStorage& other) noexcept;
  // Takes group `group` of `from` (a store of this layout) in place of its own and keeps every
  // other group as it is; a group past this store's last one comes with empty groups in between.
  // Asks for no block: a group past the last takes its slot from `from`, and items move with their
  // map nodes. `from` is left with what was replaced, for its owner to free. False, both stores as
  // they were, where `from` does not hold the group or is of another layout: a change of one group
  // made ready aside takes its place so, whatever another thread changed in the other groups
  // meanwhile.
  bool takeGroupFrom(CAudioParamStorage& from, int group) noexcept;

  // Fields, in this order.
  CAudioParamStorageInfo Info;
  CAudioParamData Data;
  CBuffer<double*, 48> Values;          // one array per group; null for a group that never held an element
  CBuffer<int32_t, 48> ElementCounts;   // one per group
  int32_t GroupCount = 0;
  bool Defined = false;
  CBuffer<double, 64> DefValues;        // default elements, element after element

private:
  // Resizes the group's array to exactly `count` values, keeping what fits; false, the array as
  // it was, when the block is refused.
  [[nodiscard]] bool tryResizeGroup(int group, int count);
  void removeGroupItems(int group, int from, int to);
  // Copies in, under new keys, the items of `gap` gap elements from element `from` on and then
  // those of the change; false where a block is refused (the copies made so far stay, for the
  // caller to take back).
  bool copyItemsFirst(CAudioParamChangeData const& change, int from, int gap);
  // A layout record: the store anew, with the record's defaults and group 0, from the room when it
  // has a store left; false, the store as it was, where a block is refused.
  bool setLayout(CAudioParamChangeData const& change, CAudioParamLayoutRoom* room);
  // Makes this empty store what a layout record makes of any store; false where a block is
  // refused (the store then holds no more than the layout).
  [[nodiscard]] bool tryBuildLayout(CAudioParamChangeData const& change);
  friend class CAudioParamLayoutRoom;
  // The key of a new copy of the value's item from `source`, of this store's data type; 0, the
  // map as it was, where a block is refused. Throws nothing: the audio side copies with it.
  int tryCopyKey(double value, CAudioParamData const& source) noexcept;
};

// The room that applying one layout record asks for, made before the record travels: stores that
// are each the record applied to an empty store, one for every store that is to take the record
// where no block may be asked for (the audio side: the values as the audio thread applied them, the
// host automation's copy, each subscribed process's store). A store takes one in exchange for what
// it held (`CAudioParamStorage::setElements`), so it neither asks for a block nor throws; what it
// held is freed with the room. Taking is one atomic step: receivers on different threads may share
// a room. Owned by the record's event, and freed with it.
class CAudioParamLayoutRoom {
public:
  // May give null (a system without memory): noexcept, so that a `new` checks it first.
  static void* operator new(unsigned long size) noexcept { return CMemoryBlockPoolAllocator::tryAllocmem(size); }
  static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }

  // Where blocks may be asked for: a room of `count` stores for the layout record; null where a
  // block is refused (nothing is left behind) or the record is not a layout record a store takes.
  [[nodiscard]] static CAudioParamLayoutRoom* tryMake(CAudioParamChangeData const& layout, int count);
  ~CAudioParamLayoutRoom();
  CAudioParamLayoutRoom(CAudioParamLayoutRoom const&) = delete;
  CAudioParamLayoutRoom& operator=(CAudioParamLayoutRoom const&) = delete;

  // A store made ready that no one has taken yet, or null when all are taken.
  CAudioParamStorage* take();

private:
  CAudioParamLayoutRoom() = default;

  CAudioParamStorage* Stores = nullptr; // Count stores in one block
  int32_t Count = 0;
  std::atomic<int32_t> Taken{0};
};

// A process's private value store: a store followed by what it mirrors. For a store subscribed to
// a parameter that is the parameter; for a process's local store, a key of the process's own. The
// pointer is only compared (events are matched to stores by it). Destroying the store frees its
// groups, defaults and data map.
struct CAudioParamStorageP : CAudioParamStorage {
  void* Param = nullptr;
};

// Main thread: a copy that follows a parameter from outside (an editor's bridge, the group names
// of the interface client) takes its change; false where a block it needed was refused: the copy
// is as it was, and the log says whose copy shows the earlier values until a later change of the
// group reaches it.
[[nodiscard]] bool followChange(CAudioParamStorage& copy, CAudioParamChangeData const& change, CString const& who);

} // namespace qel
