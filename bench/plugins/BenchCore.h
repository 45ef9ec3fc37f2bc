#pragma once
// The plug-in core without a host: edits and program changes go nowhere, as no host listens.

#include "Audio/CAudioWrapper.h"

namespace qelbench {

class BenchCore : public qel::CAudioWrapper {
public:
  void setAutomationValue(int, double) override {}
  void updateProgramDisplay() override {}
  void performBeginParamEdit(int) override {}
  void performEndParamEdit(int) override {}
};

} // namespace qelbench
