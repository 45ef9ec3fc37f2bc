#include "Audio/CAudioParamStorage.h"

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioRecordLimits.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"

namespace qel {

namespace {

CAudioParamData const& emptyData() {
  static CAudioParamData const empty;
  return empty;
}

// Replaces a buffer's contents by `count` unset values.
template <class T, int N>
T* resetBuffer(CBuffer<T, N>& buffer, int count) {
  buffer.freeData();
  buffer.Data = nullptr;
  buffer.Count = 0;
  return buffer.allocinit(count);
}

// Exchanges two buffers' blocks without asking for one.
template <class T, int N>
void swapBuffers(CBuffer<T, N>& a, CBuffer<T, N>& b) noexcept {
  CBuffer<T, N> kept;
  kept.moveFrom(a);
  a.moveFrom(b);
  b.moveFrom(kept);
}

} // namespace

CAudioParamStorage::~CAudioParamStorage() { clear(); }

void CAudioParamStorage::setInfo(CAudioParamStorageInfo const& info) {
  clear();
  Info = info;
  Defined = info.isValid();
}

void CAudioParamStorage::clear() {
  for (int g = GroupCount - 1; g >= 0; --g) {
    CMemoryBlockPoolAllocator::freemem(Values[g]);
    Values[g] = nullptr;
  }
  GroupCount = 0;
  Data.clear();
  resetBuffer(DefValues, 0);
}

int CAudioParamStorage::tryCopyKey(double value, CAudioParamData const& source) noexcept {
  return Data.tryCopyItem(keyOfValue(value), source, Info.DataType);
}

void CAudioParamStorage::setDefElements(double const* values, int count, CAudioParamData const* data) {
  if (!trySetDefElements(values, count, data))
    throw std::bad_alloc();
}

bool CAudioParamStorage::trySetDefElements(double const* values, int count, CAudioParamData const* data) {
  if (count < 0 || (count > 0 && !values))
    count = 0;
  // Built aside first: the values may be this store's own.
  CBuffer<double, 64> fresh;
  double* out = fresh.tryAllocinit(count);
  if (out == nullptr && count > 0)
    return false;
  CAudioParamData const& source = data ? *data : emptyData();
  int32_t const lastKey = Data.getLastKey();
  for (int i = 0; i < count; ++i) {
    if (Info.DataType == 0) {
      out[i] = values[i];
      continue;
    }
    int const key = tryCopyKey(values[i], source);
    if (key == 0) {
      Data.takeBackAfter(lastKey);
      return false;
    }
    out[i] = double(key);
  }
  DefValues.moveFrom(fresh);
  return true;
}

bool CAudioParamStorage::tryResizeGroup(int group, int count) {
  void* block = CMemoryBlockPoolAllocator::tryReallocmem(Values[group], static_cast<unsigned long>(count) * sizeof(double));
  if (block == nullptr)
    return false; // the old block stays
  Values[group] = static_cast<double*>(block);
  return true;
}

void CAudioParamStorage::removeGroupItems(int group, int from, int to) {
  if (Info.DataType == 0)
    return;
  double const* values = Values[group];
  for (int i = from; i < to; ++i)
    Data.removeItem(keyOfValue(values[i]));
}

bool CAudioParamStorage::trySetGroupCount(int count) {
  if (count < 0)
    count = 0;
  if (count == GroupCount)
    return true;
  if (count < GroupCount) {
    dropGroupsFrom(count);
    return true;
  }
  if (!Values.tryIncreaseCapacity(count) || !ElementCounts.tryIncreaseCapacity(count))
    return false;
  for (int g = GroupCount; g < count; ++g) {
    Values[g] = nullptr;
    ElementCounts[g] = 0;
  }
  GroupCount = count;
  return true;
}

void CAudioParamStorage::dropGroupsFrom(int count) noexcept {
  if (count < 0)
    count = 0;
  for (int g = GroupCount - 1; g >= count; --g) {
    removeGroupItems(g, 0, ElementCounts[g]);
    CMemoryBlockPoolAllocator::freemem(Values[g]);
    Values[g] = nullptr;
  }
  if (count < GroupCount)
    GroupCount = count;
}

bool CAudioParamStorage::setElements(CAudioParamChangeData const& change, CAudioParamLayoutRoom* room) {
  // Records that cannot be applied without reading or allocating out of bounds are dropped like
  // records of another layout.
  if (!change.fitsValueStore())
    return true;
  if (change.Group == kLayoutGroup)
    return setLayout(change, room);
  if (!Defined || change.Info != Info)
    return true;
  int const g = change.Group;
  int const f = change.FirstElement;
  int const n = change.ElementCount;
  int const S = change.Info.ElementSize;
  // Room first, for the groups and for every element the change leaves in its group: a refused
  // block leaves the store as it was.
  int const groups = GroupCount;
  if (g >= GroupCount && !trySetGroupCount(g + 1))
    return false;
  int c = ElementCounts[g];
  int const e = f + n;
  if (e > c && !tryResizeGroup(g, e * S)) {
    dropGroupsFrom(groups);
    return false;
  }
  // Keys have one component each. The items of the gap and of the change are copied in under new
  // keys (which follow each other from the last key on) before any item the change replaces goes:
  // a refused copy takes back those made, and every text the store held stays.
  int const gap = f > c ? f - c : 0;
  int32_t const lastKey = Data.getLastKey();
  if (Info.DataType != 0 && !copyItemsFirst(change, c, gap)) {
    Data.takeBackAfter(lastKey);
    dropGroupsFrom(groups);
    return false;
  }

  // No block is asked for from here on.
  if (gap > 0) {
    double* values = Values[g];
    for (int i = c; i < f; ++i) {
      double const* from = getDefElement(i);
      for (int k = 0; k < S; ++k) {
        double* slot = values + i * S + k;
        if (Info.DataType != 0)
          *slot = double(lastKey + 1 + (i - c));
        else
          *slot = from == nullptr ? 0.0 : from[k];
      }
    }
    ElementCounts[g] = c = f;
  }

  if (Info.DataType != 0) {
    int const m = (change.EndOfGroup || e > c) ? c : e;
    removeGroupItems(g, f, m);
  }
  if (e > c || change.EndOfGroup)
    ElementCounts[g] = e;

  double* values = Values[g];
  if (Info.DataType == 0) {
    if (n > 0)
      std::memcpy(values + f * S, change.Values, static_cast<size_t>(n) * S * sizeof(double));
  } else {
    for (int i = 0; i < n; ++i)
      values[f + i] = double(lastKey + 1 + gap + i);
  }
  return true;
}

bool CAudioParamStorage::setLayout(CAudioParamChangeData const& change, CAudioParamLayoutRoom* room) {
  // A layout record replaces everything the store holds, its layout too: the new store is made
  // aside and takes this one's place in a step that asks for no block, so a refusal cannot leave
  // a store of the new layout without its values or one of the old layout with parts of the new.
  // One made ready in the record's room is taken as it is; what this store held stays there.
  if (CAudioParamStorage* ready = room ? room->take() : nullptr) {
    swapWith(*ready);
    return true;
  }
  CAudioParamStorage fresh;
  if (!fresh.tryBuildLayout(change))
    return false;
  swapWith(fresh);
  return true;
}

bool CAudioParamStorage::tryBuildLayout(CAudioParamChangeData const& change) {
  setInfo(change.Info);
  if (!trySetDefElements(change.Values, change.ElementCount * change.Info.ElementSize, change.Data))
    return false;
  CAudioParamChangeData first = change;
  first.Group = 0;
  return setElements(first);
}

// ---------------------------------------------------------------------------------------------
// The room of a layout record

CAudioParamLayoutRoom* CAudioParamLayoutRoom::tryMake(CAudioParamChangeData const& layout, int count) {
  if (layout.Group != CAudioParamStorage::kLayoutGroup || !layout.fitsValueStore() || count < 1)
    return nullptr;
  CAudioParamLayoutRoom* room = new CAudioParamLayoutRoom();
  if (room == nullptr)
    return nullptr;
  void* block = CMemoryBlockPoolAllocator::tryAllocmem(sizeof(CAudioParamStorage) * static_cast<unsigned long>(count));
  if (block == nullptr) {
    delete room;
    return nullptr;
  }
  room->Stores = static_cast<CAudioParamStorage*>(block);
  // Each store counts once it is made, so that a refusal frees exactly those made.
  for (int i = 0; i < count; ++i) {
    CAudioParamStorage* store = ::new (room->Stores + i) CAudioParamStorage();
    room->Count = i + 1;
    if (!store->tryBuildLayout(layout)) {
      delete room;
      return nullptr;
    }
  }
  return room;
}

CAudioParamLayoutRoom::~CAudioParamLayoutRoom() {
  for (int i = Count - 1; i >= 0; --i)
    Stores[i].~CAudioParamStorage();
  CMemoryBlockPoolAllocator::freemem(Stores);
}

CAudioParamStorage* CAudioParamLayoutRoom::take() {
  if (Taken.load(std::memory_order_relaxed) >= Count)
    return nullptr;
  int const i = Taken.fetch_add(1, std::memory_order_relaxed);
  return i < Count ? Stores + i : nullptr;
}

bool CAudioParamStorage::copyItemsFirst(CAudioParamChangeData const& change, int from, int gap) {
  CAudioParamData const& source = change.Data ? *change.Data : emptyData();
  for (int i = from; i < from + gap; ++i) {
    double const* def = getDefElement(i);
    if (tryCopyKey(def == nullptr ? 0.0 : def[0], def == nullptr ? emptyData() : Data) == 0)
      return false;
  }
  for (int i = 0; i < change.ElementCount; ++i) {
    if (tryCopyKey(change.Values[i], source) == 0)
      return false;
  }
  return true;
}

void CAudioParamStorage::copyParamInfo(CAudioParamInfo const& info, int group, int lastElement) {
  CAudioParamStorage const& defaults = info.DefValues;
  setInfo(info.Info);
  int const S = Info.ElementSize;
  if (defaults.GroupCount > 0)
    setDefElements(defaults.Values[0], defaults.ElementCounts[0] * S, &defaults.Data);
  for (int g = defaults.GroupCount - 1; g >= 0; --g) {
    if (group != -1 && group != g)
      continue;
    CAudioParamChangeData change;
    change.Group = g;
    change.FirstElement = 0;
    change.EndOfGroup = true;
    change.Info = info.Info;
    change.Values = defaults.Values[g];
    change.Data = &defaults.Data;
    int count = defaults.ElementCounts[g];
    if (lastElement != -1 && count > lastElement + 1)
      count = lastElement + 1;
    change.ElementCount = count < 0 ? 0 : count;
    if (!setElements(change))
      throw std::bad_alloc(); // a block of the copy refused: heard as every main-thread allocation is
  }
}

// ---------------------------------------------------------------------------------------------
// The storage record

long CAudioParamStorage::store(COutputStream& stream, int group) const {
  if (group < -1 || group >= GroupCount)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamStorage_store_NoGroup Group %1 does not exist.", dec(group));
  int const first = group == -1 ? 0 : group;
  int const last = group == -1 ? GroupCount - 1 : group;
  int const S = Info.ElementSize;
  long err = stream.writeInt32(1);
  if (!err)
    err = stream.writeInt32(S);
  if (!err)
    err = stream.writeInt32(Info.DataType);
  if (!err)
    err = stream.writeInt32(group == -1 ? GroupCount : 1);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());

  if (Info.DataType == 0) {
    for (int g = first; g <= last; ++g) {
      int const count = ElementCounts[g] * S;
      err = stream.writeInt32(ElementCounts[g]);
      for (int i = 0; !err && i < count; ++i)
        err = stream.writeDouble(Values[g][i]);
      if (err)
        return QEL_PASS_ERROR(err, getFullName());
    }
    return 0;
  }

  // Keys: every written element gets an item of its own in a fresh map, numbered in order; the
  // key lists are collected first because the map is written before them.
  CAudioParamData fresh;
  CWriteSeqBuffer lists(256);
  for (int g = first; g <= last; ++g) {
    long listErr = lists.writeInt32(ElementCounts[g]);
    for (int i = 0; !listErr && i < ElementCounts[g]; ++i)
      listErr = lists.writeInt32(fresh.copyItem(keyOfValue(Values[g][i]), Data, Info.DataType));
    // A list cut short would be a record that no reader takes back: the store fails whole.
    if (listErr)
      return QEL_PASS_ERROR(listErr, getFullName());
  }
  err = fresh.store(stream);
  if (!err)
    err = lists.exportToStream(stream);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CAudioParamStorage::takeFrom(CAudioParamStorage& other) {
  if (&other == this)
    return;
  clear();
  Values.moveFrom(other.Values);
  ElementCounts.moveFrom(other.ElementCounts);
  GroupCount = other.GroupCount;
  other.GroupCount = 0;
  DefValues.moveFrom(other.DefValues);
  Data.takeFrom(other.Data);
}

void CAudioParamStorage::swapWith(CAudioParamStorage& other) noexcept {
  if (&other == this)
    return;
  std::swap(Info, other.Info);
  std::swap(GroupCount, other.GroupCount);
  std::swap(Defined, other.Defined);
  Data.swapWith(other.Data);
  swapBuffers(Values, other.Values);
  swapBuffers(ElementCounts, other.ElementCounts);
  swapBuffers(DefValues, other.DefValues);
}

bool CAudioParamStorage::takeGroupFrom(CAudioParamStorage& from, int group) noexcept {
  if (&from == this || !Defined || !from.Defined || from.Info != Info || group < 0 || group >= from.GroupCount)
    return false;
  if (group < GroupCount) {
    // The group's items go; its array goes to `from`, empty, in exchange for `from`'s.
    removeGroupItems(group, 0, ElementCounts[group]);
    std::swap(Values[group], from.Values[group]);
    ElementCounts[group] = from.ElementCounts[group];
    from.ElementCounts[group] = 0;
  } else {
    // The slot comes from `from`, which has one for every group up to this one: the slot arrays
    // change hands, each group held here goes back to its own slot, and `from`'s groups past them
    // are let go (their items stay in its map, freed with it), the groups in between left empty.
    int const held = GroupCount;
    int const slots = from.GroupCount;
    swapBuffers(Values, from.Values);
    swapBuffers(ElementCounts, from.ElementCounts);
    for (int g = 0; g < held; ++g) {
      std::swap(Values[g], from.Values[g]);
      std::swap(ElementCounts[g], from.ElementCounts[g]);
    }
    for (int g = held; g < slots; ++g) {
      if (g == group)
        continue;
      CMemoryBlockPoolAllocator::freemem(Values[g]);
      Values[g] = nullptr;
      ElementCounts[g] = 0;
    }
    GroupCount = group + 1;
    from.GroupCount = held;
  }
  // The group's keys name items of `from`'s map: each moves here, with its node, under a new key.
  if (Info.DataType != 0) {
    double* values = Values[group];
    for (int i = 0; i < ElementCounts[group]; ++i)
      values[i] = double(Data.moveItem(keyOfValue(values[i]), from.Data));
  }
  return true;
}

long CAudioParamStorage::load(CInputStream& stream) {
  if (!Defined)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamStorage_load_NoLayout The value store has no valid layout.");
  int version = 0;
  if (long err = stream.readInt32(version))
    return QEL_PASS_ERROR(err, getFullName());
  if (version != 1)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamStorage_load_VersionError Unsupported data set version %1.", dec(version));
  int size = 0;
  int type = 0;
  long err = stream.readInt32(size);
  if (!err)
    err = stream.readInt32(type);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  if (size != Info.ElementSize || type != Info.DataType)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioParamStorage_load_FormatError Unsupported storage format (esize=%1, dtype=%2; should be: esize=%3, dtype=%4).",
                     dec(size), dec(type), dec(Info.ElementSize), dec(Info.DataType));
  int groups = 0;
  if (long err2 = stream.readInt32(groups))
    return QEL_PASS_ERROR(err2, getFullName());
  if (long err2 = checkRecordCount(stream, groups, 4, kMaxParamGroups, "group"))
    return QEL_PASS_ERROR(err2, getFullName());

  // Everything is read into a store of its own with this store's layout and defaults, which
  // replaces this store's groups only when the whole record was read.
  int const S = Info.ElementSize;
  CAudioParamStorage loaded;
  loaded.setInfo(Info);
  loaded.setDefElements(DefValues.data(), DefValues.capacity(), &Data);
  if (!loaded.trySetGroupCount(groups))
    throw std::bad_alloc(); // nothing of this store has changed yet
  CAudioParamData items;
  if (Info.DataType != 0) {
    if (long err2 = items.load(stream))
      return QEL_PASS_ERROR(err2, getFullName());
  }
  for (int g = 0; g < groups; ++g) {
    int count = 0;
    if (long err2 = stream.readInt32(count))
      return QEL_PASS_ERROR(err2, getFullName());
    long long const bytesEach = Info.DataType == 0 ? 8LL * S : 4LL;
    if (long err2 = checkRecordCount(stream, count, bytesEach, kMaxParamValues / S, "element"))
      return QEL_PASS_ERROR(err2, getFullName());
    if (count > 0 && !loaded.tryResizeGroup(g, count * S))
      throw std::bad_alloc(); // nothing of this store has changed yet
    double* values = loaded.Values[g];
    for (int i = 0; i < count * S; ++i) {
      long readErr;
      if (Info.DataType == 0) {
        readErr = stream.readDouble(values[i]);
      } else {
        int key = 0;
        readErr = stream.readInt32(key);
        values[i] = double(loaded.Data.copyItem(key, items, Info.DataType));
      }
      if (readErr)
        return QEL_PASS_ERROR(readErr, getFullName());
    }
    loaded.ElementCounts[g] = count;
  }
  takeFrom(loaded);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Ranges, default-values text and lookups

void CAudioParamStorage::clampValues(CAudioParamInfo const& info) {
  int const S = Info.ElementSize;
  for (int g = 0; g < GroupCount; ++g) {
    double* values = Values[g];
    for (int e = 0; e < ElementCounts[g]; ++e) {
      for (int c = 0; c < S; ++c) {
        if (c >= info.MinValues.getCount() || c >= info.MaxValues.getCount())
          continue;
        double lo = info.MinValues[c];
        double hi = info.MaxValues[c];
        if (lo > hi) {
          double t = lo;
          lo = hi;
          hi = t;
        }
        double& v = values[e * S + c];
        if (v < lo)
          v = lo;
        else if (v > hi)
          v = hi;
      }
    }
  }
}

bool CAudioParamStorage::pushValue(CString const& token, int group, int element, int component, CAudioParamInfo const& info) {
  int const S = Info.ElementSize;
  if (component >= S)
    return false;
  double value = 0.0;
  if (Info.DataType == 0) {
    if (component >= info.Converters.getCount() || !info.Converters[component].Ptr)
      return false;
    bool ok = false;
    value = info.Converters[component].Ptr->convertStringToReal(info, component, token, &ok);
    if (!ok)
      return false;
  } else if (Info.DataType == 1) {
    value = Data.addString(token);
  } else {
    value = Data.addEmptyRawData();
  }
  if (group == GroupCount && !trySetGroupCount(group + 1))
    throw std::bad_alloc();
  if (element == ElementCounts[group]) {
    if (!tryResizeGroup(group, (element + 1) * S))
      throw std::bad_alloc();
    // Components not given yet read 0 until they are.
    for (int k = 0; k < S; ++k)
      Values[group][element * S + k] = 0.0;
    ElementCounts[group] = element + 1;
  }
  Values[group][element * S + component] = value;
  return true;
}

long CAudioParamStorage::parseValues(CString const& text, CAudioParamInfo const& info) {
  Info = info.Info;
  Defined = Info.isValid();
  if (!Defined)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamStorage_load_NoLayout The value store has no valid layout.");
  int const S = Info.ElementSize;
  int const length = text.getLength();
  int g = 0;
  int e = 0;
  int k = 0;
  int start = 0;
  for (int p = 0; p <= length; ++p) {
    bool const atEnd = p == length;
    uint32_t const c = atEnd ? uint32_t(';') : text[p];
    bool const blank = c == ' ' && S > 1;
    if (!atEnd && c != ',' && c != ';' && !blank)
      continue;
    CString const token = text.substr(start, p - start);
    if (token.isEmpty() || !pushValue(token, g, e, k, info))
      return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamStorage_parseDefValues_Error Default values parsing error.");
    if (!blank && k != S - 1)
      return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamStorage_parseDefValues_NoElements Not enough default elements at pos %1.",
                       dec(p));
    if (blank) {
      ++k;
    } else if (atEnd) {
      if (GroupCount > 0)
        setDefElements(Values[0], ElementCounts[0] * S, &Data);
      else
        setDefElements(nullptr, 0, nullptr);
      return 0;
    } else if (c == ',') {
      k = 0;
      ++e;
    } else {
      k = 0;
      e = 0;
      ++g;
    }
    start = p + 1;
  }
  return 0;
}

double const* CAudioParamStorage::getDefElement(int element) const {
  int const S = Info.ElementSize > 0 ? Info.ElementSize : 1;
  return elementOrFirst(DefValues.data(), DefValues.capacity() / S, S, element);
}

double CAudioParamStorage::getElementValue(int group, int index, double fallback) const {
  if (!Defined)
    return fallback;
  if (group >= 0 && group < GroupCount && index >= 0 && index < ElementCounts[group])
    return Values[group][index];
  int const defaults = DefValues.capacity();
  if (index >= 0 && index < defaults)
    return DefValues[index];
  return defaults > 0 ? DefValues[0] : fallback;
}

// ---------------------------------------------------------------------------------------------
// Change records (written and read here, beside the storage record they resemble)

bool CAudioParamChangeData::fitsValueStore() const {
  if (!Info.isValid())
    return false;
  if (Group != CAudioParamStorage::kLayoutGroup && (Group < 0 || Group >= kMaxParamGroups))
    return false;
  if (FirstElement < 0 || ElementCount < 0 || (long long)FirstElement + ElementCount > kMaxParamValues / Info.ElementSize)
    return false;
  return ElementCount == 0 || Values != nullptr;
}

long CAudioParamChangeData::store(COutputStream& stream) const {
  int const n = ElementCount;
  int const S = Info.ElementSize;
  // The shape fields follow in the order CAudioParamInfo::store writes them, but on purpose by
  // their own code: the two records are stored formats of their own and never change together.
  long err = stream.writeInt32(Group);
  if (!err)
    err = stream.writeInt32(FirstElement);
  if (!err)
    err = stream.writeInt32(n);
  if (!err)
    err = stream.writeInt32(EndOfGroup ? 1 : 0);
  if (!err)
    err = stream.writeInt32(S);
  if (!err)
    err = stream.writeInt32(Info.DataType);
  if (!err)
    err = stream.writeInt32(Info.IsSingleGroup ? 1 : 0);
  if (!err)
    err = stream.writeInt32(Info.IsSingleElement ? 1 : 0);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  if (n > 0 && !Values)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamStorage_store_NoValues Change record of %1 elements without values.", dec(n));

  if (Info.DataType == 0) {
    long long const count = (long long)n * S;
    for (long long i = 0; !err && i < count; ++i)
      err = stream.writeDouble(Values[i]);
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  // Keys 1 to n in element order, each with an item of its own.
  CAudioParamData fresh;
  CAudioParamData const empty;
  CAudioParamData const& source = Data ? *Data : empty;
  for (int i = 0; !err && i < n; ++i) {
    int const key = Info.DataType == 1 || Info.DataType == 2 ? fresh.copyItem(keyOfValue(Values[i]), source, Info.DataType)
                                                             : fresh.copyItem(keyOfValue(Values[i]), source);
    err = stream.writeInt32(key);
  }
  if (!err)
    err = fresh.store(stream);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioParamChangeData::CLoader::load(CInputStream& stream, CAudioParamChangeData& record, void const* originator) {
  int header[8] = {};
  for (int& field : header) {
    if (long err = stream.readInt32(field))
      return QEL_PASS_ERROR(err, getFullName());
  }
  int const n = header[2];
  int const S = header[4];
  int const type = header[5];
  if (S < 1 || S > kMaxParamValues)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamChangeData_load_BadElementSize Invalid element size %1 in a change record.",
                     dec(S));
  long long const bytesEach = type == 0 ? 8LL * S : 4LL;
  if (long err = checkRecordCount(stream, n, bytesEach, kMaxParamValues / S, "element"))
    return QEL_PASS_ERROR(err, getFullName());

  // Read aside; the loader and the record change only when the whole record was read.
  CBuffer<double, 64> values;
  double* out = values.allocinit(n * S);
  CAudioParamData data;
  if (type == 0) {
    for (int i = 0; i < n * S; ++i) {
      if (long err = stream.readDouble(out[i]))
        return QEL_PASS_ERROR(err, getFullName());
    }
  } else {
    for (int i = 0; i < n * S; ++i)
      out[i] = 0.0;
    for (int i = 0; i < n; ++i) {
      int key = 0;
      if (long err = stream.readInt32(key))
        return QEL_PASS_ERROR(err, getFullName());
      out[i] = double(key);
    }
    if (long err = data.load(stream))
      return QEL_PASS_ERROR(err, getFullName());
  }

  Values.moveFrom(values);
  Data.takeFrom(data);
  record.Group = header[0];
  record.FirstElement = header[1];
  record.ElementCount = n;
  record.EndOfGroup = header[3] != 0;
  record.Originator = originator;
  record.Info.ElementSize = S;
  record.Info.DataType = type;
  record.Info.IsSingleGroup = header[6] != 0;
  record.Info.IsSingleElement = header[7] != 0;
  record.Values = n * S > 0 ? Values.data() : nullptr;
  record.Data = &Data;
  return 0;
}

bool followChange(CAudioParamStorage& copy, CAudioParamChangeData const& change, CString const& who) {
  if (copy.setElements(change))
    return true;
  try {
    logDiagnostic(who, "No memory for a change of group %d: the values shown are the earlier ones until the next",
                  int(change.Group));
  } catch (std::bad_alloc const&) {
    // No room for the line either.
  }
  return false;
}

} // namespace qel
