#pragma once
// The description of one parameter: the layout of its values, how it is stored and shown, the
// converter of each component (found by object path among the shared objects, not owned), the
// range of each component, the names of its states and its default values. One description exists
// per parameter definition; the user interface rebuilds it from the description record with
// `createAndLoad`.
//
// After a successful build or load there is one converter, minimum and maximum per component; for
// doubles every maximum differs from its minimum (either may be the larger); for keys the element
// size is 1 and the range is 0 to 8388608.
//
// The description record: version 1; global, storable and persistent flags; visual name, name and
// registry path; element size, data type, single-group and single-element flags; per component its
// converter name, minimum and maximum; the state count and per state its name and short name; the
// default values as a storage record of all groups. A reader refuses another version, counts that
// do not fit the bytes left, and converter names that name no converter; a failed load leaves the
// description as it was, and a failed `createAndLoad` destroys the keeper's description. The
// undoable flag stays on the audio side, where changes are captured: the record does not carry it.
//
// A description is built once and only read afterwards, from any thread, without a lock.

#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CPtrKeeper.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamConverter;

class CAudioParamInfo : public CQelMemAllocator {
public:
  static void* operator new(unsigned long size) { return CMemoryBlockPoolAllocator::allocmem(size); }
  static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }

  CAudioParamInfo() = default;
  CAudioParamInfo(CAudioParamInfo const&) = delete;
  CAudioParamInfo& operator=(CAudioParamInfo const&) = delete;

  // Appends the converter found for each name (resolved from the shared root).
  long parseConverterNames();
  // Sets the range of each component from blank-separated texts, read by the converters.
  long parseMinMaxValues(CString const& minText, CString const& maxText);
  long store(COutputStream& stream) const;
  long load(CInputStream& stream);
  static long createAndLoad(CPtrKeeper<CAudioParamInfo*>& keeper, CInputStream& stream);
  // Whether a value of the component may be taken from outside (a preset, the editor): a finite
  // number, within the component's range in either order when the description has one. Keys are
  // not numbers to check: any finite key passes.
  bool acceptsValue(int component, double value) const;

  // Fields, in this order.
  CAudioParamStorageInfo Info;
  bool IsGlobal = false;
  bool IsStorable = false;
  bool IsPersistent = false;
  // Changes made in an undo step are steps of the history though nothing stores the parameter
  // (a switch the user flips, such as the group solo).
  bool IsUndoable = false;
  CString VisualName;
  CString Name;
  CString RegistryPath;
  CStructArray<CString, 32> ConverterNames;
  CInitArray<cptr<CAudioParamConverter const*>, 32> Converters;
  CArray<double, 32> MaxValues;
  CArray<double, 32> MinValues;
  CStructArray<CString, 32> StateNames;
  CStructArray<CString, 32> StateShortNames;
  CAudioParamStorage DefValues;

private:
  // Takes every field of a description that was read in full.
  void takeFrom(CAudioParamInfo& other);
};

} // namespace qel
