#pragma once
// The two bypass filters, each from one source to one destination switch:
//   group solo ("audio:param-filter-bypass-group-solo"): 1 while no channel group is soloed (the
//     first value of every non-empty source group below 0.5), else 0; always written to group 0,
//     recomputed from all groups on every change of the source.
//   mid/side ("audio:param-filter-bypass-ms"): 1 unless two elements of the changed group carry
//     the same pair number (values rounded half away from zero; 0 and below mean no pair), else
//     0; written to the changed group (a layout record stays one).

#include "Audio/ParamFilters/CAudioParamFilter.h"

namespace qel {

class CAudioParamFilterBypassGroupSolo : public CAudioParamFilter {
public:
  int getReqSrcParamCount() const override { return 1; }
  int getReqDstParamCount() const override { return 1; }
  void onChange(CAudioParamAcquirer* srcs, CAudioParamAcquirer* dsts, CAudioParamChangeData const& change,
                CAudioParamDist const& dist) override;
  static double compute(CAudioParamStorage const& source);
};

class CAudioParamFilterBypassMS : public CAudioParamFilter {
public:
  int getReqSrcParamCount() const override { return 1; }
  int getReqDstParamCount() const override { return 1; }
  void onChange(CAudioParamAcquirer* srcs, CAudioParamAcquirer* dsts, CAudioParamChangeData const& change,
                CAudioParamDist const& dist) override;
  static double compute(CAudioParamStorage const& source, int group);
};

class CAudioParamFilterBypassGroupSoloDef : public CAudioParamFilterDef {
public:
  static CObject* create() { return new CAudioParamFilterBypassGroupSoloDef(); }
  CAudioParamFilter* createParamFilter() const override { return new CAudioParamFilterBypassGroupSolo(); }
};

class CAudioParamFilterBypassMSDef : public CAudioParamFilterDef {
public:
  static CObject* create() { return new CAudioParamFilterBypassMSDef(); }
  CAudioParamFilter* createParamFilter() const override { return new CAudioParamFilterBypassMS(); }
};

} // namespace qel
