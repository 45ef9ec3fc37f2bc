/*
 * Reduces the source's stored values to a 0 or 1 switch: each `onChange` runs its static `compute`
 * on the source's storage and passes the result to `writeSingle` for the first destination.
 * Neither filter keeps state between changes.
 */
#include "Audio/ParamFilters/CAudioParamFilterBypass.h"

#include <cmath>


namespace qel {

double CAudioParamFilterBypassGroupSolo::compute(CAudioParamStorage const& source) {
  if (!source.isDefined())
    return 1.0;
  for (int g = 0; g < source.getGroupCount(); ++g) {
    // The count is tested first because an empty group has no first value to read. Exactly 0.5
    // counts as soloed.
    if (source.getElementCount(g) > 0 && source.getValues(g)[0] >= 0.5)
      return 0.0;
  }
  return 1.0;
}

void CAudioParamFilterBypassGroupSolo::onChange(CAudioParamAcquirer* srcs, CAudioParamAcquirer* dsts,
                                                CAudioParamChangeData const& change, CAudioParamDist const& dist) {
  writeSingle(dsts[0], 0, compute(*srcs[0].Storage), change, dist);
}

double CAudioParamFilterBypassMS::compute(CAudioParamStorage const& source, int group) {
  int n = 0;
  if (source.isDefined() && group >= 0 && group < source.getGroupCount())
    n = source.getElementCount(group);
  int const S = source.getInfo().ElementSize;
  double const* values = n > 0 ? source.getValues(group) : nullptr;
  // Counting by comparing the elements with each other gives the same answer as counters per
  // pair number, without sizing anything by a number taken from the data.
  for (int e = 0; e < n; ++e) {
    double const k = std::round(values[e * S]);
    // Written as a negation so that NaN is skipped too; 0.4 rounds to 0 and pairs with nothing.
    if (!(k > 0.0))
      continue;
    for (int other = e + 1; other < n; ++other) {
      if (std::round(values[other * S]) == k)
        return 0.0;
    }
  }
  return 1.0;
}

void CAudioParamFilterBypassMS::onChange(CAudioParamAcquirer* srcs, CAudioParamAcquirer* dsts,
                                         CAudioParamChangeData const& change, CAudioParamDist const& dist) {
  // A layout record's group is a marker, not an index, so group 0 is examined while the write
  // below keeps the marker.
  int const g = change.Group == CAudioParamStorage::kLayoutGroup ? 0 : change.Group;
  writeSingle(dsts[0], change.Group, compute(*srcs[0].Storage, g), change, dist);
}

} // namespace qel
