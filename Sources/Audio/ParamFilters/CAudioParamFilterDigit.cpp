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
    if (decimals < 0 || decimals > 32)
      return QEL_ERROR(0, CString(), "@qelstr_CAudioParamFilterDigit_init_InvalidDecimals Invalid 'decimals' attribute '%1' defined.",
                       decimalsText);
    valid = false;
    multiplier = def->getStringAttribute(CString("multiplier")).getDouble(0.0, &valid);
    if (!valid)
      multiplier = 0.0;
  }
  Factor = multiplier;
  for (int i = 0; i < decimals; ++i)
    Factor /= 10.0;
  return 0;
}

double CAudioParamFilterDigit::compute(CAudioParamStorage const& source, int group, double factor) {
  if (!source.isDefined() || group < 0 || group >= source.getGroupCount())
    return 0.0;
  int const n = source.getElementCount(group);
  if (n < 1)
    return 0.0;
  int const S = source.getInfo().ElementSize;
  double const* values = source.getValues(group);
  double sum = 0.0;
  double power = 1.0;
  for (int e = 0; e < n; ++e) {
    sum += values[e * S] * power;
    power *= 10.0;
  }
  return sum * factor;
}

void CAudioParamFilterDigit::onChange(CAudioParamAcquirer* srcs, CAudioParamAcquirer* dsts,
                                      CAudioParamChangeData const& change, CAudioParamDist const& dist) {
  int const g = change.Group == CAudioParamStorage::kLayoutGroup ? 0 : change.Group;
  writeSingle(dsts[0], change.Group, compute(*srcs[0].Storage, g, Factor), change, dist);
}

void CAudioParamFilterDigit::deriveOnAudioThread(CAudioParamStorage const& source, CAudioParamChangeData const& change,
                                                 CAudioParamDerivedSink& sink) {
  CAudioParam* destination = Destinations[0];
  CAudioParamInfo const* info = destination->getInfo();
  // As on the main thread: nothing while either side lacks its description (the destination's
  // values are the main thread's: its description stands for them here).
  if (info == nullptr || !source.isDefined())
    return;
  int const g = change.Group == CAudioParamStorage::kLayoutGroup ? 0 : change.Group;
  double value = compute(source, g, Factor);
  CAudioParamChangeData out;
  out.Group = change.Group;
  out.FirstElement = 0;
  out.ElementCount = 1;
  out.EndOfGroup = true;
  out.Originator = change.Originator;
  out.Data = change.Data;
  out.Info = info->Info;
  out.Values = &value;
  sink.derived(destination, out);
}

} // namespace qel
