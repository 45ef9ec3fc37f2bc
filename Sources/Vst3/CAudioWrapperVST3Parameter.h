#pragma once
// The host's view of the plug-in's parameters, held in the component's SDK parameter container.
//
// `CAudioWrapperVST3Parameter` stands for one external parameter of the core: the host's
// normalised value is the external parameter's automation value (both 0 to 1), passed through
// unchanged; display texts and parsing are the external parameter's, and a text it cannot read is
// refused. A new value from the host (`setNormalized` on a change) goes to the external parameter
// at once, on the calling thread; a value that is not a number is refused by both classes. A value
// that the plug-in reports is stored without a change notice, so it never travels back.
//
// `CAudioWrapperVST3ProgramParameter` selects the current program of the core's registry: a list
// parameter over the program count taken at creation. With fewer than two programs the list has
// one position and every value is program 0 (no division by a count of zero or less).
//
// Both hold the host's value in `CAudioWrapperVST3HostValue`, as the SDK's parameter's own value,
// the one `getNormalized` reads for the SDK: ours reads and stores it atomically, since any thread
// may read it (a host may read values on a thread of its own while its user-interface thread
// changes them) and any thread may store it quietly.
//
// Both are owned by the container; the external parameter and the core are the component's, which
// outlives its container's parameters. `toString`, `fromString` and `changed` hold the
// floating-point guard.

#include "public.sdk/source/vst/vstparameters.h"

class CAudioWrapperVST3;

namespace qel {
class CAudioExtParam;
}

class CAudioWrapperVST3HostValue : public Steinberg::Vst::Parameter {
public:
  explicit CAudioWrapperVST3HostValue(Steinberg::Vst::ParameterInfo const& parameterInfo) : Parameter(parameterInfo) {}

  // The host's value, on any thread.
  Steinberg::Vst::ParamValue readNormalized() const {
    Steinberg::Vst::ParamValue value;
    __atomic_load(&valueNormalized, &value, __ATOMIC_ACQUIRE);
    return value;
  }
  // A new value from the host: not a number is refused, the rest kept within 0 to 1; a change is
  // stored and announced to `changed`.
  bool setNormalized(Steinberg::Vst::ParamValue value) SMTG_OVERRIDE;
  // The plug-in's own value, stored without a change notice, from any thread.
  void setValueQuietly(Steinberg::Vst::ParamValue value) { __atomic_store(&valueNormalized, &value, __ATOMIC_RELEASE); }
};

class CAudioWrapperVST3Parameter : public CAudioWrapperVST3HostValue {
public:
  CAudioWrapperVST3Parameter(Steinberg::Vst::ParameterInfo const& info, qel::CAudioExtParam* extParam);
  ~CAudioWrapperVST3Parameter() override = default;

  void PLUGIN_API changed(Steinberg::int32 message = kChanged) SMTG_OVERRIDE;
  void toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const SMTG_OVERRIDE;
  // False, value untouched, for a text the external parameter cannot read.
  bool fromString(Steinberg::Vst::TChar const* string, Steinberg::Vst::ParamValue& valueNormalized) const SMTG_OVERRIDE;

  qel::CAudioExtParam* getExtParam() const { return m_extParam; }

private:
  qel::CAudioExtParam* m_extParam;
};

class CAudioWrapperVST3ProgramParameter : public CAudioWrapperVST3HostValue {
public:
  CAudioWrapperVST3ProgramParameter(Steinberg::Vst::ParameterInfo const& info, int programCount,
                                    CAudioWrapperVST3* core);
  ~CAudioWrapperVST3ProgramParameter() override = default;

  void PLUGIN_API changed(Steinberg::int32 message = kChanged) SMTG_OVERRIDE;
  // The program's name after the first colon of its full name; empty outside the programs.
  void toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const SMTG_OVERRIDE;
  // Always false: a program is not chosen by text.
  bool fromString(Steinberg::Vst::TChar const* string, Steinberg::Vst::ParamValue& valueNormalized) const SMTG_OVERRIDE;
  Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue valueNormalized) const SMTG_OVERRIDE;
  Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plainValue) const SMTG_OVERRIDE;

  int getProgramCount() const { return m_programCount; }
  // The program index of a normalised value.
  int programIndex(Steinberg::Vst::ParamValue valueNormalized) const;

private:
  int m_programCount;
  CAudioWrapperVST3* m_core;
};
