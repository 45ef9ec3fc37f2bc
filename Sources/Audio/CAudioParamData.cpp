#include "Audio/CAudioParamData.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "Audio/CAudioRecordLimits.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryBlockPoolAllocator.h"

namespace qel {

CByteBuffer CAudioParamData::EmptyRawData;

namespace {

// Smallest record of one item: key, type and a payload count.
constexpr long long kMinItemBytes = 12;
// The largest raw block an item may hold.
constexpr long long kMaxRawBytes = 1 << 28;

CAudioParamDataItem* newItemOfType(int type) {
  if (type == 1)
    return new CAudioParamDataItemString;
  if (type == 2)
    return new CAudioParamDataItemRaw;
  return nullptr;
}

// An empty item of the class in a block of the allocator's try, or null. Its block goes back
// through the class's delete, as that of any item.
template <class Item>
Item* tryMakeItem() noexcept {
  void* block = CMemoryBlockPoolAllocator::tryAllocmem(sizeof(Item));
  return block ? ::new (block) Item() : nullptr;
}

} // namespace

CAudioParamDataItem* CAudioParamDataItem::tryMakeEmpty(int dataType) noexcept {
  if (dataType == 2)
    return tryMakeItem<CAudioParamDataItemRaw>();
  return tryMakeItem<CAudioParamDataItemString>();
}

// ---------------------------------------------------------------------------------------------
// Items

CAudioParamDataItem* CAudioParamDataItemString::tryCopy() const noexcept {
  auto* item = tryMakeItem<CAudioParamDataItemString>();
  if (item != nullptr && !item->Text.tryAssign(Text)) {
    delete item;
    return nullptr;
  }
  return item;
}

CAudioParamDataItem* CAudioParamDataItemRaw::tryCopy() const noexcept {
  auto* item = tryMakeItem<CAudioParamDataItemRaw>();
  if (item != nullptr && !item->Bytes.tryCopy(Bytes)) {
    delete item;
    return nullptr;
  }
  return item;
}

long CAudioParamDataItemString::store(COutputStream& stream) {
  if (long err = stream.writeString(Text))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioParamDataItemString::load(CInputStream& stream) {
  if (long err = stream.readString(Text))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioParamDataItemRaw::store(COutputStream& stream) {
  if (long err = stream.writeData(Bytes))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioParamDataItemRaw::load(CInputStream& stream) {
  int count = 0;
  if (long err = stream.readInt32(count))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = checkRecordCount(stream, count, 1, kMaxRawBytes, "raw byte"))
    return QEL_PASS_ERROR(err, getFullName());
  CByteBuffer bytes;
  bytes.allocinit(count);
  if (count > 0) {
    if (long err = stream.read(bytes.data(), count))
      return QEL_PASS_ERROR(err, getFullName());
  }
  Bytes.moveFrom(bytes);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The map

bool CAudioParamData::tryPutItem(int key, CAudioParamDataItem* item) noexcept {
  if (item == nullptr)
    return false;
  // The item is owned once its node is there; without the node it goes, and the map is as it was.
  auto* node = Items.tryInsertNode(key);
  if (node == nullptr) {
    delete item;
    return false;
  }
  node->value = item;
  return true;
}

int CAudioParamData::tryAddItem(CAudioParamDataItem* item) noexcept {
  return tryPutItem(LastKey + 1, item) ? ++LastKey : 0;
}

int CAudioParamData::addItem(CAudioParamDataItem* item) {
  if (int key = tryAddItem(item))
    return key;
  throw std::bad_alloc();
}

int CAudioParamData::addString(CString const& text) { return addItem(new CAudioParamDataItemString(text)); }

int CAudioParamData::addRawData(CByteBuffer const& bytes) { return addItem(new CAudioParamDataItemRaw(bytes)); }

int CAudioParamData::addEmptyRawData() { return addItem(new CAudioParamDataItemRaw(EmptyRawData)); }

int CAudioParamData::moveRawData(CByteBuffer& bytes) {
  auto* item = new CAudioParamDataItemRaw;
  item->Bytes.moveFrom(bytes);
  return addItem(item);
}

CAudioParamDataItem const* CAudioParamData::findItem(int key) const {
  auto const* node = Items.findNode(key);
  return node ? node->value.Ptr : nullptr;
}

CString const& CAudioParamData::getString(int key) const {
  CAudioParamDataItem const* item = findItem(key);
  if (item && item->getDataType() == 1)
    return static_cast<CAudioParamDataItemString const*>(item)->Text;
  return CString::EmptyString;
}

CByteBuffer const& CAudioParamData::getRawData(int key) const {
  CAudioParamDataItem const* item = findItem(key);
  if (item && item->getDataType() == 2)
    return static_cast<CAudioParamDataItemRaw const*>(item)->Bytes;
  return EmptyRawData;
}

int CAudioParamData::copyItem(int key, CAudioParamData const& source) {
  CAudioParamDataItem const* item = source.findItem(key);
  return copyItem(key, source, item ? item->getDataType() : 1);
}

int CAudioParamData::copyItem(int key, CAudioParamData const& source, int dataType) {
  if (int copied = tryCopyItem(key, source, dataType))
    return copied;
  throw std::bad_alloc();
}

int CAudioParamData::tryCopyItem(int key, CAudioParamData const& source, int dataType) noexcept {
  CAudioParamDataItem const* item = source.findItem(key);
  return tryAddItem(item && item->getDataType() == dataType ? item->tryCopy() : CAudioParamDataItem::tryMakeEmpty(dataType));
}

int CAudioParamData::moveItem(int key, CAudioParamData& source) noexcept {
  // The new key is past every key this map holds, so the node always finds its place.
  Items.transferNode(source.Items, key, LastKey + 1);
  return ++LastKey;
}

void CAudioParamData::removeItem(int key) { Items.erase(key); }

void CAudioParamData::removeItems(int32_t first, int32_t last) {
  // Nodes never move while their keys stay: the next node is still there after an erase.
  for (auto it = Items.begin(); it != Items.end() && it.key() <= last;) {
    auto const here = it;
    ++it;
    if (here.key() >= first)
      Items.erase(here.key());
  }
}

void CAudioParamData::clear() {
  Items.clear();
  LastKey = 0;
}

void CAudioParamData::assign(CAudioParamData const& other) {
  if (!tryAssign(other))
    throw std::bad_alloc();
}

bool CAudioParamData::tryAssign(CAudioParamData const& other) noexcept {
  if (&other == this)
    return true;
  // Copied into a map of its own, each item under its own key, which then takes this one's place.
  CAudioParamData copied;
  for (auto it = other.Items.begin(); it != other.Items.end(); ++it) {
    if (!copied.tryPutItem(it.key(), it.value().Ptr->tryCopy()))
      return false;
  }
  copied.LastKey = other.LastKey;
  takeFrom(copied);
  return true;
}

void CAudioParamData::takeFrom(CAudioParamData& other) {
  if (&other == this)
    return;
  clear();
  Items.swapWith(other.Items);
  LastKey = other.LastKey;
  other.LastKey = 0;
}

void CAudioParamData::swapWith(CAudioParamData& other) noexcept {
  Items.swapWith(other.Items);
  std::swap(LastKey, other.LastKey);
}

long CAudioParamData::store(COutputStream& stream) const {
  if (long err = stream.writeInt32(Items.getCount()))
    return QEL_PASS_ERROR(err, getFullName());
  for (auto it = Items.begin(); it != Items.end(); ++it) {
    CAudioParamDataItem* item = it.value().Ptr;
    long err = stream.writeInt32(it.key());
    if (!err)
      err = stream.writeInt32(item->getDataType());
    if (!err)
      err = item->store(stream);
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CAudioParamData::load(CInputStream& stream) {
  // Read into a map of its own, so that a refused record leaves this one as it was.
  CAudioParamData loaded;
  int count = 0;
  if (long err = stream.readInt32(count))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = checkRecordCount(stream, count, kMinItemBytes, 1 << 24, "data map item"))
    return QEL_PASS_ERROR(err, getFullName());
  for (int i = 0; i < count; ++i) {
    int key = 0;
    int type = 0;
    long err = stream.readInt32(key);
    if (!err)
      err = stream.readInt32(type);
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
    std::unique_ptr<CAudioParamDataItem> made(newItemOfType(type));
    if (!made)
      return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamData_load_TypeError Unknown data type %1 encountered", dec(type));
    if (key > loaded.LastKey)
      loaded.LastKey = key;
    // The item is the map's once its node is there; a refused node leaves it to `made`.
    CPtrKeeper<CAudioParamDataItem*>& slot = loaded.Items[key];
    CAudioParamDataItem* item = made.release();
    slot = item;
    if (long itemErr = item->load(stream))
      return QEL_PASS_ERROR(itemErr, getFullName());
  }
  takeFrom(loaded);
  return 0;
}

void CAudioParamData::keepReserveForCopies(int items) {
  using Node = decltype(CAudioParamData::Items)::CNodeData;
  CMemoryBlockPoolAllocator::keepReserve(sizeof(Node), items);
  CMemoryBlockPoolAllocator::keepReserve(sizeof(CAudioParamDataItemString), items);
  CMemoryBlockPoolAllocator::keepReserve(sizeof(CAudioParamDataItemRaw), items);
}

} // namespace qel
