#pragma once
// The data map of a parameter's values: an ordered map from 32-bit keys to owned items, each a
// string (data type 1) or a raw byte block (data type 2). Values of such parameters are keys into
// the map of the store that holds them; keys are never shared between maps, so a value copied
// from one store to another has its item copied under a new key of the receiving map.
//
// A new item always gets the key last key + 1 (the first key of an empty map is 1); removing an
// item never lowers the last key, and loading a map sets it to the largest key loaded.
//
// The data map record: item count (int32), then per item in ascending key order its key (int32),
// its data type (int32: 1 string, 2 raw) and its payload (a string; or a 32-bit byte count and the
// bytes). The last key is not written. A reader refuses unknown types and counts that do not fit
// the bytes left; a failed read leaves the map as it was.
//
// The map has no lock: it belongs to its store and is used under the lock of the store's owner.

#include "Core/CMap.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CPtrKeeper.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamDataItem : public CCheckedObject {
public:
  ~CAudioParamDataItem() override = default;
  // A new item of the same class with the same content, made through the allocator's tries: null,
  // nothing left behind, where a block is refused. Throws nothing, so the audio side copies with it.
  [[nodiscard]] virtual CAudioParamDataItem* tryCopy() const noexcept = 0;
  // An empty item of the data type (2 raw, any other a string); null where its block is refused.
  [[nodiscard]] static CAudioParamDataItem* tryMakeEmpty(int dataType) noexcept;
  virtual long store(COutputStream& stream) = 0;
  virtual long load(CInputStream& stream) = 0;
  virtual int getDataType() const = 0;
};

class CAudioParamDataItemString : public CAudioParamDataItem {
public:
  CAudioParamDataItemString() = default;
  explicit CAudioParamDataItemString(CString const& text) : Text(text) {}
  [[nodiscard]] CAudioParamDataItem* tryCopy() const noexcept override;
  long store(COutputStream& stream) override;
  long load(CInputStream& stream) override;
  int getDataType() const override { return 1; }

  CString Text;
};

class CAudioParamDataItemRaw : public CAudioParamDataItem {
public:
  CAudioParamDataItemRaw() = default;
  explicit CAudioParamDataItemRaw(CByteBuffer const& bytes) : Bytes(bytes) {}
  [[nodiscard]] CAudioParamDataItem* tryCopy() const noexcept override;
  long store(COutputStream& stream) override;
  // Refuses a negative byte count, and one beyond the bytes left, before it allocates.
  long load(CInputStream& stream) override;
  int getDataType() const override { return 2; }

  CByteBuffer Bytes;
};

class CAudioParamData {
public:
  CAudioParamData() = default;
  CAudioParamData(CAudioParamData const&) = delete;
  CAudioParamData& operator=(CAudioParamData const&) = delete;

  int addString(CString const& text);
  int addRawData(CByteBuffer const& bytes);
  int addEmptyRawData();
  // Takes the buffer's bytes; the caller's buffer is left empty.
  int moveRawData(CByteBuffer& bytes);
  // The item's text; the empty string when the key is absent or names a raw item.
  CString const& getString(int key) const;
  // The item's bytes; EmptyRawData when the key is absent or names a string item.
  CByteBuffer const& getRawData(int key) const;
  // Adds a copy of the source map's item of that key under a new key. A key that the source map
  // does not hold is not followed: the new item is then empty.
  int copyItem(int key, CAudioParamData const& source);
  // The same, where the receiver expects items of one data type (1 or 2): an absent item or one
  // of another type gives an empty item of the expected type. A new item's key is always the last
  // key + 1; a refused block throws std::bad_alloc, the map as it was.
  int copyItem(int key, CAudioParamData const& source, int dataType);
  // Moves the source map's item of that key here, under a new key (the last key + 1), with its map
  // node: asks for no block. A key that the source does not hold still gets the new key, with no
  // item behind it (an empty item to readers).
  int moveItem(int key, CAudioParamData& source) noexcept;
  // The copy that both make, through the allocator's tries and without a throw: the new key, or 0
  // where a block (the item's, its text's or bytes', its node's) is refused, the map then as it
  // was and what was made given back. What the audio thread copies items with.
  int tryCopyItem(int key, CAudioParamData const& source, int dataType) noexcept;
  void removeItem(int key);
  // Removes the items whose keys lie in first..last; the last key stays. Asks for no block.
  void removeItems(int32_t first, int32_t last);
  // Takes back the items added since the last key was `lastKey`, and that last key.
  void takeBackAfter(int32_t lastKey) {
    removeItems(lastKey + 1, LastKey);
    LastKey = lastKey;
  }
  // Deletes every item and sets the last key to 0.
  void clear();
  // Becomes a copy of the other map: its last key and a copy of each item under the same key.
  // A refused block throws std::bad_alloc, the map as it was.
  void assign(CAudioParamData const& other);
  // The same; false, the map as it was, where a block is refused. Throws nothing.
  [[nodiscard]] bool tryAssign(CAudioParamData const& other) noexcept;
  // Takes over the other map's items and last key; the other is left empty. Asks for no block.
  void takeFrom(CAudioParamData& other);
  // Exchanges items and last keys with the other map without asking for a block.
  void swapWith(CAudioParamData& other) noexcept;

  long store(COutputStream& stream) const;
  long load(CInputStream& stream);

  int getLastKey() const { return LastKey; }
  int getCount() const { return Items.getCount(); }
  CAudioParamDataItem const* findItem(int key) const;

  static CByteBuffer EmptyRawData;

  // Where blocks may be asked for: the pool's reserve, which the audio thread draws on where the
  // free lists are empty (another thread's state load can empty them), is kept deep enough for
  // `items` text or raw items that the audio side copies in one cycle, with their map nodes, from
  // the first cycle on.
  static void keepReserveForCopies(int items);

  int32_t LastKey = 0;
  CMap<int, CPtrKeeper<CAudioParamDataItem*>> Items;

private:
  // Takes the item under the key (a key not in the map); false, the item deleted and the map as it
  // was, for a null item or where the node's block is refused. The one place an item enters a map.
  [[nodiscard]] bool tryPutItem(int key, CAudioParamDataItem* item) noexcept;
  // The same under the key last key + 1: that key, or 0.
  int tryAddItem(CAudioParamDataItem* item) noexcept;
  int addItem(CAudioParamDataItem* item);
};

} // namespace qel
