/*
 * Builds, checks, writes and reads the description of a parameter. A description is filled in one
 * of two ways: from attribute texts through the parse methods, or from a binary record through
 * load. Both resolve converter names to converter objects with parseConverterNames, which needs
 * the element size and the names to be set beforehand. The record written by store carries names,
 * not pointers, so load has to find the converters again. A load works on a separate description
 * and hands it over with takeFrom at the very end, which keeps the target unchanged on failure.
 */
#include "Audio/CAudioParamInfo.h"

#include <cmath>

#include "Audio/CAudioRecordLimits.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CErrorCode.h"
#include "Core/CObject.h"

namespace qel {

namespace {

// Upper limit given to string and raw parameters, whose values are map keys and so have no range
// of their own to parse.
constexpr double kKeyRangeMax = 8388608.0;
// Smallest record of one component (an empty name, two doubles) and of one state (two empty
// names).
constexpr long long kMinComponentBytes = 4 + 8 + 8;
constexpr long long kMinStateBytes = 4 + 4;

} // namespace

// Appends one converter per name, in order, so that Converters[c] belongs to component c. The list
// is not cleared first, so it must be empty when this is called, as it is for the new description
// in load.
long CAudioParamInfo::parseConverterNames() {
  for (int i = 0; i < ConverterNames.getCount(); ++i) {
    CString const& name = ConverterNames[i];
    CObject* found = nullptr;
    // An empty name, a missing shared description, an unknown name and an object of another class
    // all end in the same error, because each leaves the cast result null.
    if (!name.isEmpty() && CObject::SharedObject)
      found = CObject::SharedObject->findObjectInternal(name);
    auto const* converter = dynamic_cast<CAudioParamConverter const*>(found);
    if (!converter)
      return QEL_ERROR(0, CString(), "@qelstr_CAudioParamInfo_parseConverterNames_ConverterNotFound Audio parameter converter '%1' not found.",
                       name);
    Converters.add(cptr<CAudioParamConverter const*>(converter));
  }
  // More converters than components are accepted; fewer are not, since each component needs its
  // own.
  if (Converters.getCount() < Info.ElementSize)
    return QEL_ERROR(0, CString(),
                     "@qelstr_CAudioParamInfo_parseConverterNames_NotEnoughConverters Not enough converters defined %1 (should be %2).",
                     dec(Converters.getCount()), dec(Info.ElementSize));
  return 0;
}

// Needs the element size, the data type and the converters. Both lists are cleared at the start,
// so a failed call leaves them empty or partly filled, not with their former values.
long CAudioParamInfo::parseMinMaxValues(CString const& minText, CString const& maxText) {
  int const S = Info.ElementSize;
  MinValues.clear();
  MaxValues.clear();
  // The texts are ignored for these types; each component gets the range from 0 to the key limit.
  if (Info.DataType == 1 || Info.DataType == 2) {
    for (int c = 0; c < S; ++c) {
      MinValues.add(0.0);
      MaxValues.add(kKeyRangeMax);
    }
    return 0;
  }
  CStructArray<CString, 32> parts;
  minText.split(parts, ' ', true);
  if (parts.getCount() < S)
    return QEL_ERROR(0, CString(), "@qelstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMin Not enough minimum values defined %1 (should be %2).",
                     dec(parts.getCount()), dec(S));
  // The converter reads the text, so a limit may be written in the form that converter
  // understands; without a converter it is read as a plain number. Texts beyond the element size
  // are ignored.
  for (int c = 0; c < S; ++c)
    MinValues.add(c < Converters.getCount() && Converters[c].Ptr
                      ? Converters[c].Ptr->convertStringToRealInit(*this, c, parts[c], nullptr)
                      : parts[c].getDouble(0.0));
  maxText.split(parts, ' ', true);
  if (parts.getCount() < S)
    return QEL_ERROR(0, CString(), "@qelstr_CAudioParamInfo_parseMinMaxValues_NotEnoughMax Not enough maximum values defined %1 (should be %2).",
                     dec(parts.getCount()), dec(S));
  for (int c = 0; c < S; ++c) {
    double const value = c < Converters.getCount() && Converters[c].Ptr
                             ? Converters[c].Ptr->convertStringToRealInit(*this, c, parts[c], nullptr)
                             : parts[c].getDouble(0.0);
    MaxValues.add(value);
    // Only equal limits are refused, as they leave no range. A minimum above the maximum is
    // allowed, and acceptsValue handles it.
    if (value == MinValues[c])
      return QEL_ERROR(0, CString(),
                       "@qelstr_CAudioParamInfo_parseMinMaxValues_Zero Zero default min-max values difference detected in element %1.",
                       dec(c));
  }
  return 0;
}

// The order of the fields is the format and must match load step by step; a change to it needs a
// new version number. The first failed write skips all later ones through err. IsUndoable is not
// part of the record.
long CAudioParamInfo::store(COutputStream& stream) const {
  long err = stream.writeInt32(1);
  if (!err)
    err = stream.writeInt32(IsGlobal ? 1 : 0);
  if (!err)
    err = stream.writeInt32(IsStorable ? 1 : 0);
  if (!err)
    err = stream.writeInt32(IsPersistent ? 1 : 0);
  if (!err)
    err = stream.writeString(VisualName);
  if (!err)
    err = stream.writeString(Name);
  if (!err)
    err = stream.writeString(RegistryPath);
  if (!err)
    err = stream.writeInt32(Info.ElementSize);
  if (!err)
    err = stream.writeInt32(Info.DataType);
  if (!err)
    err = stream.writeInt32(Info.IsSingleGroup ? 1 : 0);
  if (!err)
    err = stream.writeInt32(Info.IsSingleElement ? 1 : 0);
  for (int c = 0; !err && c < Info.ElementSize; ++c) {
    // Gaps are filled with an empty name or 0.0, so the record always holds exactly as many
    // components as the element size says, which is the count load goes by.
    err = stream.writeString(c < ConverterNames.getCount() ? ConverterNames[c] : CString::EmptyString);
    if (!err)
      err = stream.writeDouble(c < MinValues.getCount() ? MinValues[c] : 0.0);
    if (!err)
      err = stream.writeDouble(c < MaxValues.getCount() ? MaxValues[c] : 0.0);
  }
  if (!err)
    err = stream.writeInt32(StateNames.getCount());
  for (int i = 0; !err && i < StateNames.getCount(); ++i) {
    err = stream.writeString(StateNames[i]);
    if (!err)
      err = stream.writeString(i < StateShortNames.getCount() ? StateShortNames[i] : CString::EmptyString);
  }
  if (!err)
    err = DefValues.store(stream, -1);
  if (err)
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

// Copies each field except the default values, which are taken over from the other storage. A new
// member has to be added here too, or load would read it and then lose it.
void CAudioParamInfo::takeFrom(CAudioParamInfo& other) {
  Info = other.Info;
  IsGlobal = other.IsGlobal;
  IsStorable = other.IsStorable;
  IsPersistent = other.IsPersistent;
  IsUndoable = other.IsUndoable;
  VisualName = other.VisualName;
  Name = other.Name;
  RegistryPath = other.RegistryPath;
  ConverterNames = other.ConverterNames;
  Converters = other.Converters;
  MaxValues = other.MaxValues;
  MinValues = other.MinValues;
  StateNames = other.StateNames;
  StateShortNames = other.StateShortNames;
  // The layout is set before the values are taken over, so the storage already has the matching
  // element size and type.
  DefValues.setInfo(other.DefValues.getInfo());
  DefValues.takeFrom(other.DefValues);
}

long CAudioParamInfo::load(CInputStream& stream) {
  // Read into a description of its own, which replaces this one only when it was read in full.
  CAudioParamInfo read;
  int version = 0;
  if (long err = stream.readInt32(version))
    return QEL_PASS_ERROR(err, CString());
  if (version != 1)
    return QEL_ERROR(0, CString(), "@qelstr_CAudioParamInfo_load_VersionError Unsupported data set version %1.", dec(version));
  long err = stream.readBool(read.IsGlobal);
  if (!err)
    err = stream.readBool(read.IsStorable);
  if (!err)
    err = stream.readBool(read.IsPersistent);
  if (!err)
    err = stream.readString(read.VisualName);
  if (!err)
    err = stream.readString(read.Name);
  if (!err)
    err = stream.readString(read.RegistryPath);
  if (!err)
    err = stream.readInt32(read.Info.ElementSize);
  if (!err)
    err = stream.readInt32(read.Info.DataType);
  if (!err)
    err = stream.readBool(read.Info.IsSingleGroup);
  if (!err)
    err = stream.readBool(read.Info.IsSingleElement);
  // The element size drives the loop below, so it is checked against the record limits before
  // anything is read by it.
  if (!err)
    err = checkRecordCount(stream, read.Info.ElementSize, kMinComponentBytes, kMaxParamValues, "component");
  for (int c = 0; !err && c < read.Info.ElementSize; ++c) {
    CString name;
    double minimum = 0.0;
    double maximum = 0.0;
    err = stream.readString(name);
    if (!err)
      err = stream.readDouble(minimum);
    if (!err)
      err = stream.readDouble(maximum);
    if (!err) {
      read.ConverterNames.add(name);
      read.MinValues.add(minimum);
      read.MaxValues.add(maximum);
    }
  }
  if (err)
    return QEL_PASS_ERROR(err, CString());
  // The record holds only names, so loading fails where the shared description has no converter of
  // that name. With the names complete, there is one per component.
  if (long convErr = read.parseConverterNames())
    return QEL_PASS_ERROR(convErr, CString());

  int states = 0;
  err = stream.readInt32(states);
  // The state count comes from the stream as well and gets the same check, with at most 16777216
  // states.
  if (!err)
    err = checkRecordCount(stream, states, kMinStateBytes, 1 << 24, "state");
  for (int i = 0; !err && i < states; ++i) {
    CString name;
    CString shortName;
    err = stream.readString(name);
    if (!err)
      err = stream.readString(shortName);
    if (!err) {
      read.StateNames.add(name);
      read.StateShortNames.add(shortName);
    }
  }
  if (err)
    return QEL_PASS_ERROR(err, CString());

  // The storage must know the element size and data type before it can read its values.
  read.DefValues.setInfo(read.Info);
  if (long loadErr = read.DefValues.load(stream))
    return QEL_PASS_ERROR(loadErr, CString());
  CAudioParamStorage& defaults = read.DefValues;
  // The first group supplies the default elements. The count is in values, not elements: 2
  // elements of size 3 give 6. The data map goes along because string and raw values are keys into
  // it. A record without groups is accepted and gets no default elements.
  if (defaults.getGroupCount() > 0)
    defaults.setDefElements(defaults.getValues(0), defaults.getElementCount(0) * read.Info.ElementSize, &defaults.getData());
  else
    defaults.setDefElements(nullptr, 0, nullptr);
  // Nothing can fail from here on, so this is the only point at which the target changes.
  takeFrom(read);
  return 0;
}

// Creates the description when the keeper is empty and otherwise loads into the one it holds. On
// failure the keeper is emptied even if it held a description before the call, so pointers to that
// one must not be used afterwards.
long CAudioParamInfo::createAndLoad(CPtrKeeper<CAudioParamInfo*>& keeper, CInputStream& stream) {
  if (!keeper.Ptr)
    keeper = new CAudioParamInfo;
  if (long err = keeper.Ptr->load(stream)) {
    keeper.reset();
    return QEL_PASS_ERROR(err, CString());
  }
  return 0;
}

bool CAudioParamInfo::acceptsValue(int component, double value) const {
  // Comes before the other tests so that NaN and infinities are refused for every data type, also
  // where no range is known.
  if (!std::isfinite(value))
    return false;
  // Keys of string and raw parameters, and components without a known range, pass with any finite
  // value.
  if (Info.DataType != 0 || component < 0 || component >= MinValues.getCount() || component >= MaxValues.getCount())
    return true;
  double const a = MinValues[component];
  double const b = MaxValues[component];
  // Both limits are included and may stand in either order: with minimum 1 and maximum 0, the
  // value 0.5 is accepted and 1.5 is not.
  return value >= (a < b ? a : b) && value <= (a < b ? b : a);
}

} // namespace qel
