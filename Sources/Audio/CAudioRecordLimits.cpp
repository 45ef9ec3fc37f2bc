/*
 * Vets counts read from outside data against a ceiling and the bytes left in the stream, and
 * converts stored doubles to integer keys.
 */
#include "Audio/CAudioRecordLimits.h"

#include <cmath>

#include "Core/CErrorCode.h"

namespace qel {

bool recordCountFits(CInputStream& stream, long long count, long long bytesEach, bool& sized) {
  sized = false;
  auto* positioned = dynamic_cast<CPosStream*>(&stream);
  if (!positioned || bytesEach <= 0)
    return true;
  long long position = 0;
  long long size = 0;
  long err = positioned->getPosition(position);
  if (!err)
    err = positioned->getSize(size);
  if (err) {
    isError(err); // a stream that cannot tell leaves the check to the reads themselves
    return true;
  }
  sized = true;
  // Dividing the remaining bytes avoids the overflow that count * bytesEach could cause: 20 bytes
  // left at 8 each admit 2 items.
  return count <= (size - position) / bytesEach;
}

long checkRecordCount(CInputStream& stream, long long count, long long bytesEach, long long maxCount, char const* what) {
  bool bad = count < 0 || count > maxCount;
  bool sized = false;
  if (!bad && bytesEach > 0 && !recordCountFits(stream, count, bytesEach, sized))
    bad = true;
  if (bad)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamRecord_checkCount_BadCount Invalid %1 count %2 in a parameter record.",
                     CString(what), CString::itos<long long>(count, 0, 10));
  return 0;
}

int keyOfValue(double value) {
  // The negated comparison also catches NaN, for which every ordered comparison is false, before
  // the cast to int.
  if (!(std::fabs(value) < 2147483647.0))
    return 0;
  return int(std::round(value));
}

} // namespace qel
