#pragma once
// One change of one parameter: a run of elements of one channel group with their new values.
// Every edit travels in this form (editor to audio side and back, parameter to listeners, filters,
// undo and the pending list); a value store applies it with `setElements`. Group 9999 marks a
// layout record, which defines a store. The record only points to its values and data map;
// CLoader owns them for a record read from a stream.
//
// The change record: group, first element, element count n, end-of-group flag, element size S,
// data type, single-group flag, single-element flag (int32 each, flags 1 or 0), then n x S doubles
// (data type 0) or n int32 keys followed by a data map record holding exactly their items, keys
// renumbered 1 to n in element order. The originator is not written; the reader supplies its own.
// The reader refuses a negative or oversized element count or element size, and a product n x S
// past kMaxParamValues, before it allocates; a failed read leaves the loader and the record as
// they were.

#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CBuffer.h"
#include "Core/CStream.h"

namespace qel {

struct CAudioParamChangeData {
  int32_t Group = 0;
  int32_t FirstElement = 0;
  int32_t ElementCount = 0;
  bool EndOfGroup = false;
  void const* Originator = nullptr;
  CAudioParamStorageInfo Info;
  double const* Values = nullptr;          // n x S doubles, or n keys; may be null when n is 0
  CAudioParamData const* Data = nullptr;   // the items of the keys (data types 1 and 2)

  long store(COutputStream& stream) const;
  // Whether a value store can take the record at all: a valid layout, the layout group or a group
  // below kMaxParamGroups, a first element and a count that are not negative and end within
  // kMaxParamValues values, and values for a count above 0. Every receiver checks this before it
  // brackets, sizes or loops over anything for a record.
  bool fitsValueStore() const;

  // The owner of a record read from a stream: the record points into it.
  class CLoader {
  public:
    CLoader() = default;
    CLoader(CLoader const&) = delete;
    CLoader& operator=(CLoader const&) = delete;

    long load(CInputStream& stream, CAudioParamChangeData& record, void const* originator);

    CAudioParamData Data;
    CBuffer<double, 64> Values;
  };
};

} // namespace qel
