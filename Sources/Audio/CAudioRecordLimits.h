#pragma once
// Bounds on counts read from parameter records (value stores, data maps, change records,
// descriptions). A count read from outside data is checked here before anything is allocated
// or read for it: a negative count, a count whose size in bytes does not fit, and a count that
// needs more bytes than the stream still holds (when the stream knows its size) are refused.

#include "Core/CStream.h"

namespace qel {

// The largest number of values (doubles or keys) one group of a value store or one change record
// may hold. Parameters hold a handful of elements; the bound keeps a damaged record from asking
// for an array of gigabytes.
constexpr int kMaxParamValues = 1 << 16;
// Group numbers are below the layout record's marker 9999.
constexpr int kMaxParamGroups = 9999;

// Refuses `count` items of at least `bytesEach` bytes each in the stream (bytesEach 0: the items
// take no bytes of their own and only `maxCount` applies); `what` names the count in the message.
long checkRecordCount(CInputStream& stream, long long count, long long bytesEach, long long maxCount, char const* what);

// Whether `count` items of `bytesEach` bytes each fit in the bytes the stream still holds. `sized`
// tells whether the stream could say; a stream that cannot leaves the check to the reads
// themselves, and the count then fits as far as this check goes. The one bytes-left check of
// every record reader of the audio side.
bool recordCountFits(CInputStream& stream, long long count, long long bytesEach, bool& sized);

// The key held in a value: the double rounded half away from zero to a 32-bit integer; 0 for a
// value that is not a number or does not fit.
int keyOfValue(double value);

} // namespace qel
