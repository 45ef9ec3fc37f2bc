#pragma once
// The digit filter ("audio:param-filter-digit"): the source holds a number as decimal digits, one
// per element, element 0 the units digit; the destination receives their value times the
// factor "multiplier" / 10^"decimals" ("decimals" 0 to 32), as the whole of the changed group. A
// layout record of the source gives the destination the value of the source's default digits as
// its default: a group that the source lacks reads its default digits, and the destination's
// group then reads the value of those. It turns the delay digits of the editor into the delay
// times of the delay process.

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
  // The value of `count` digits of `elementSize` components each (component 0 counts).
  static double computeDigits(double const* digits, int count, int elementSize, double factor);
  // The destination's value for a change of the source: the changed group's, or for a layout
  // record the value of the default digits it carries.
  static double computeChanged(CAudioParamStorage const& source, CAudioParamChangeData const& change, double factor);

  double Factor = 0.0;
};

class CAudioParamFilterDigitDef : public CAudioParamFilterDef {
public:
  static CObject* create() { return new CAudioParamFilterDigitDef(); }
  CAudioParamFilter* createParamFilter() const override { return new CAudioParamFilterDigit(); }
};

} // namespace qel
