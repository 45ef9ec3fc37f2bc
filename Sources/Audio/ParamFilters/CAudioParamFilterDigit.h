#pragma once
// The digit filter ("audio:param-filter-digit"): the source holds a number as decimal digits, one
// per element, element 0 the units digit; the destination receives their value times the
// factor "multiplier" / 10^"decimals" ("decimals" 0 to 32), as the whole of the changed group. It
// turns the delay digits of the editor into the delay times of the delay process.

#include "Audio/ParamFilters/CAudioParamFilter.h"

namespace qel {

class CAudioParamFilterDigit : public CAudioParamFilter {
public:
  long init(CAudioParamFilterDef const* def, CAudioParamCollector* collector, CStructArray<CString, 32> const& srcNames,
            CStructArray<CString, 32> const& dstNames) override;
  int getReqSrcParamCount() const override { return 1; }
  int getReqDstParamCount() const override { return 1; }
  void onChange(CAudioParamAcquirer* srcs, CAudioParamAcquirer* dsts, CAudioParamChangeData const& change,
                CAudioParamDist const& dist) override;
  bool runsOnAudioThread() const override { return Sources.getCount() == 1 && Destinations.getCount() >= 1; }
  void deriveOnAudioThread(CAudioParamStorage const& source, CAudioParamChangeData const& change,
                           CAudioParamDerivedSink& sink) override;
  static double compute(CAudioParamStorage const& source, int group, double factor);

  double Factor = 0.0;
};

class CAudioParamFilterDigitDef : public CAudioParamFilterDef {
public:
  static CObject* create() { return new CAudioParamFilterDigitDef(); }
  CAudioParamFilter* createParamFilter() const override { return new CAudioParamFilterDigit(); }
};

} // namespace qel
