/*
 * Loads and stores named colours and lists, and resolves a name and a fraction to a colour. A
 * lookup tries the colours first, then a list, whose chosen entry name is looked up in the same
 * way, and ends at defaultColor. Loading fills the colours, takes the default from them and reads
 * the lists last.
 */
#include "Other/CPalette.h"

#include <cmath>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"

namespace qel {

namespace {

// round(p) half away from zero as a 32-bit index; values beyond the 32-bit range saturate and
// NaN gives 0.
int32_t listIndex(double p) {
  // NaN fails the comparisons below, so without this test it would reach the cast, whose result is
  // then undefined.
  if (std::isnan(p))
    return 0;
  // The cast truncates toward zero, so half is added away from zero first: 2.5 becomes 3.0 and
  // then 3, -2.5 becomes -3, and 1.4 becomes 1.9 and then 1.
  double const r = p >= 0.0 ? p + 0.5 : p - 0.5;
  if (r >= 2147483647.0)
    return INT32_MAX;
  if (r <= -2147483648.0)
    return INT32_MIN;
  return int32_t(r);
}

} // namespace

CPalette::CPalette() { defaultColor.fillTable(kNoTableShade); }

long CPalette::loadSetFromStream(CInputStream* stream) {
  colors.clear();
  int version = 0;
  if (long err = stream->readInt32(version))
    return QEL_PASS_ERROR(err, getFullName());
  if (version != kVersion)
    return 0;
  int count = 0;
  if (long err = stream->readInt32(count))
    return QEL_PASS_ERROR(err, getFullName());
  if (count < 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CPalette_loadSetFromStream_BadCount Invalid colour count %1.", CString::itos(count));
  for (int i = 0; i < count; ++i) {
    CString name;
    if (long err = stream->readString(name))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = colors[name].readFromStream(*stream))
      return QEL_PASS_ERROR(err, getFullName());
  }
  // The default is taken before the lists exist, as the stored order has it.
  defaultColor = *findColor(CString("Default"), 0.0);
  // Without a colour named "Default" the lookup returned defaultColor itself, so the assignment
  // changed nothing.
  if (!defaultColor.getTable())
    defaultColor.fillTable(kNoTableShade);
  int lists = 0;
  if (long err = stream->readInt32(lists))
    return QEL_PASS_ERROR(err, getFullName());
  if (lists < 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CPalette_loadSetFromStream_BadCount Invalid list count %1.", CString::itos(lists));
  for (int i = 0; i < lists; ++i) {
    CString name;
    int entries = 0;
    if (long err = stream->readString(name))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = stream->readInt32(entries))
      return QEL_PASS_ERROR(err, getFullName());
    colorLists[name] = entries;
  }
  return 0;
}

long CPalette::storeSetToStream(COutputStream* stream) {
  long err = stream->writeInt32(kVersion);
  if (!err)
    err = stream->writeInt32(colors.getCount());
  for (auto it = colors.begin(); !err && it != colors.end(); ++it) {
    err = stream->writeString(it.key());
    if (!err)
      err = it.value().writeToStream(*stream);
  }
  if (!err)
    err = stream->writeInt32(colorLists.getCount());
  for (auto it = colorLists.begin(); !err && it != colorLists.end(); ++it) {
    err = stream->writeString(it.key());
    if (!err)
      err = stream->writeInt32(it.value());
  }
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

CColor const* CPalette::findColor(CString const& name, double fraction) const { return findColorInner(name, fraction, 0); }

CColor const* CPalette::findColorInner(CString const& name, double fraction, int depth) const {
  if (auto const* node = colors.findNode(name))
    return &node->value;
  if (auto const* list = colorLists.findNode(name)) {
    if (depth < kMaxListDepth) {
      // With 5 entries and fraction 0.3 this is 0.3 x 4 = 1.2, so entry 1; fraction 1 gives the
      // last entry, 4. The fraction is not clamped: 1.5 gives entry 6, which is looked up by name
      // like the others.
      int32_t const k = listIndex(fraction * (double(list->value) - 1.0));
      return findColorInner(name + "|" + CString::itos(k), fraction, depth + 1);
    }
  }
  // The name logged is the one tried last, so a missing list entry shows up as "Grid|1" and not as
  // "Grid".
  CString const narrow = name.convertToASCII();
  logDiagnostic(CString(), "Color not found: '%s'", narrow.getDataASCII());
  return &defaultColor;
}

} // namespace qel
