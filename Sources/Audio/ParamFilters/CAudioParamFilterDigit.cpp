/*
 * Turns stored decimal digits into one scaled number. `init` must run first, since it derives
 * `Factor` from the definition and the field is 0 until then. After that a source change arrives
 * either through `onChange`, which writes the destination, or through `deriveOnAudioThread`, which
 * hands a record to a sink; both take the value from `computeChanged`, so the two paths agree.
 */
#include "Audio/ParamFilters/CAudioParamFilterDigit.h"

#include "Audio/CAudioParamInfo.h"
#include "Core/CErrorCode.h"

namespace qel {

long CAudioParamFilterDigit::init(CAudioParamFilterDef const* def, CAudioParamCollector* collector,
                                  CStructArray<CString, 32> const& srcNames, CStructArray<CString, 32> const& dstNames) {
  if (long err = CAudioParamFilter::init(def, collector, srcNames, dstNames))
    return QEL_PASS_ERROR(err, CString());
  int decimals = 0;
  double multiplier = 0.0;
  if (def) {
    CString const& decimalsText = def->getStringAttribute(CString("decimals"));
    bool valid = false;
    decimals = decimalsText.getInt(0, &valid);
    if (!valid)
      decimals = 0;
    // Text that is not a number has already become 0 and passes; a readable number out of range
    // fails the init, which also bounds the division loop below.
    if (decimals < 0 || decimals > 32)
      return QEL_ERROR(0, CString(), "@qelstr_CAudioParamFilterDigit_init_InvalidDecimals Invalid 'decimals' attribute '%1' defined.",
                       decimalsText);
    valid = false;
    multiplier = def->getStringAttribute(CString("multiplier")).getDouble(0.0, &valid);
    // Without a readable multiplier the factor is 0, so every result is 0.
    if (!valid)
      multiplier = 0.0;
  }
  Factor = multiplier;
  // Multiplier 1 with 3 decimals goes 0.1, 0.01, 0.001.
  for (int i = 0; i < decimals; ++i)
    Factor /= 10.0;
  return 0;
}

double CAudioParamFilterDigit::compute(CAudioParamStorage const& source, int group, double factor) {
  if (!source.isDefined() || group < 0 || group >= source.getGroupCount())
    return 0.0;
  return computeDigits(source.getValues(group), source.getElementCount(group), source.getInfo().ElementSize, factor);
}

double CAudioParamFilterDigit::computeDigits(double const* digits, int count, int elementSize, double factor) {
  if (digits == nullptr || count < 1)
    return 0.0;
  double sum = 0.0;
  double power = 1.0;
  for (int e = 0; e < count; ++e) {
    // The stride skips an element's other components. Digits 5, 2, 1 add 5 + 20 + 100 = 125, which
    // factor 0.001 turns into 0.125.
    sum += digits[e * elementSize] * power;
    power *= 10.0;
  }
  return sum * factor;
}

double CAudioParamFilterDigit::computeChanged(CAudioParamStorage const& source, CAudioParamChangeData const& change,
                                              double factor) {
  // A layout record carries the source's default digits: the destination's default, which every
  // group the source lacks reads, is their value, whatever group 0 holds now (the group records
  // that follow it set the groups).
  if (change.Group == CAudioParamStorage::kLayoutGroup)
    return computeDigits(change.Values, change.ElementCount, change.Info.ElementSize, factor);
  return compute(source, change.Group, factor);
}

void CAudioParamFilterDigit::onChange(CAudioParamAcquirer* srcs, CAudioParamAcquirer* dsts,
                                      CAudioParamChangeData const& change, CAudioParamDist const& dist) {
  writeSingle(dsts[0], change.Group, computeChanged(*srcs[0].Storage, change, Factor), change, dist);
}

void CAudioParamFilterDigit::deriveOnAudioThread(CAudioParamStorage const& source, CAudioParamChangeData const& change,
                                                 CAudioParamDerivedSink& sink) {
  // Needs at least one destination, which `runsOnAudioThread` checks.
  CAudioParam* destination = Destinations[0];
  CAudioParamInfo const* info = destination->getInfo();
  // As on the main thread: nothing while either side lacks its description (the destination's
  // values are the main thread's: its description stands for them here).
  if (info == nullptr || !source.isDefined())
    return;
  double value = computeChanged(source, change, Factor);
  CAudioParamChangeData out;
  out.Group = change.Group;
  // One element from 0 that also ends the group makes the record replace the whole group.
  out.FirstElement = 0;
  out.ElementCount = 1;
  out.EndOfGroup = true;
  out.Originator = change.Originator;
  out.Data = change.Data;
  // The value is laid out as the destination describes it, so the source's description would not
  // fit here.
  out.Info = info->Info;
  // Points at a local, so the record's values are valid only during the sink call.
  out.Values = &value;
  sink.derived(destination, out);
}

} // namespace qel
