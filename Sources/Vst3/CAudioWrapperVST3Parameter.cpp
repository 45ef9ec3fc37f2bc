#include "Vst3/CAudioWrapperVST3Parameter.h"

#include <cmath>
#include <new>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CConsole.h"
#include "Core/CFPUState.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "Vst3/VST3Text.h"

// ---------------------------------------------------------------------------------------------
// CAudioWrapperVST3HostValue

bool CAudioWrapperVST3HostValue::setNormalized(Steinberg::Vst::ParamValue value) {
  // Not a number would pass the clamping and be played and saved.
  if (!std::isfinite(value))
    return false;
  value = value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
  if (value == readNormalized())
    return false;
  setValueQuietly(value);
  changed();
  return true;
}

// ---------------------------------------------------------------------------------------------
// CAudioWrapperVST3Parameter

CAudioWrapperVST3Parameter::CAudioWrapperVST3Parameter(Steinberg::Vst::ParameterInfo const& parameterInfo,
                                                       qel::CAudioExtParam* extParam)
    : CAudioWrapperVST3HostValue(parameterInfo), m_extParam(extParam) {}

void PLUGIN_API CAudioWrapperVST3Parameter::changed(Steinberg::int32 message) {
  qel::CFPUState fpuState;
  // A change the core dropped (a block refused) leaves the host reading the value that plays.
  if (m_extParam && !m_extParam->setAutomationValueFromHost(readNormalized()))
    setValueQuietly(m_extParam->readAutomationValue());
  Parameter::changed(message);
}

void CAudioWrapperVST3Parameter::toString(Steinberg::Vst::ParamValue value, Steinberg::Vst::String128 string) const {
  qel::CFPUState fpuState;
  qelvst3::copyToString128(string, m_extParam ? m_extParam->getParameterReadoutVal(value) : qel::CString());
}

bool CAudioWrapperVST3Parameter::fromString(Steinberg::Vst::TChar const* string,
                                            Steinberg::Vst::ParamValue& value) const {
  qel::CFPUState fpuState;
  if (!string || !m_extParam)
    return false;
  qel::CString text = qelvst3::fromString16(string, 128);
  return m_extParam->parseAutomationValue(text, value);
}

// ---------------------------------------------------------------------------------------------
// CAudioWrapperVST3ProgramParameter

CAudioWrapperVST3ProgramParameter::CAudioWrapperVST3ProgramParameter(Steinberg::Vst::ParameterInfo const& parameterInfo,
                                                                     int programCount, CAudioWrapperVST3* core)
    : CAudioWrapperVST3HostValue(parameterInfo), m_programCount(programCount), m_core(core) {}

Steinberg::Vst::ParamValue CAudioWrapperVST3ProgramParameter::toPlain(Steinberg::Vst::ParamValue value) const {
  return m_programCount > 1 ? value * (m_programCount - 1) : 0.0;
}

Steinberg::Vst::ParamValue CAudioWrapperVST3ProgramParameter::toNormalized(Steinberg::Vst::ParamValue plain) const {
  return m_programCount > 1 ? plain / (m_programCount - 1) : 0.0;
}

int CAudioWrapperVST3ProgramParameter::programIndex(Steinberg::Vst::ParamValue value) const {
  // Values outside 0..1 are not clamped here: an index outside the programs names and selects
  // nothing.
  return qel::roundHalfAwayToInt32(toPlain(value));
}

void PLUGIN_API CAudioWrapperVST3ProgramParameter::changed(Steinberg::int32 message) {
  qel::CFPUState fpuState;
  if (!m_core) {
    Parameter::changed(message);
    return;
  }
  // The host chose the program: its values are shown by one refresh, not sent as edits. The
  // change's end, which may tell the host, is the last step here.
  CAudioWrapperVST3::CHostChange change(*m_core);
  // The program is read whole before it is applied: a block the system refuses on the way leaves
  // the current program and its values, and the host is shown that program again. Its bad_alloc
  // ends here, inside the change, and never reaches the host.
  int const index = programIndex(readNormalized());
  try {
    m_core->setCurrentProgram(index);
  } catch (std::bad_alloc const&) {
    qel::CConsole::writeToLog("Out of memory: the program the host chose was dropped; the instance keeps its program.");
    setValueQuietly(toNormalized(m_core->getCurrentProgram()));
    return;
  }
  // A program of the instance's that could not be applied (damaged) is not switched to: the host
  // is shown the program that stays.
  if (index >= 0 && index < m_programCount && m_core->getCurrentProgram() != index) {
    setValueQuietly(toNormalized(m_core->getCurrentProgram()));
    return;
  }
  Parameter::changed(message);
}

void CAudioWrapperVST3ProgramParameter::toString(Steinberg::Vst::ParamValue value,
                                                 Steinberg::Vst::String128 string) const {
  qel::CFPUState fpuState;
  int index = programIndex(value);
  qel::CString fullName;
  if (m_core && index >= 0 && index < m_programCount)
    fullName = m_core->getRegistryProgramName(index);
  qel::CString id;
  qel::CString name;
  qel::CAudioParamRegistry::separateIdAndName(fullName, id, name);
  qelvst3::copyToString128(string, name);
}

bool CAudioWrapperVST3ProgramParameter::fromString(Steinberg::Vst::TChar const* /*string*/,
                                                   Steinberg::Vst::ParamValue& /*value*/) const {
  return false;
}
