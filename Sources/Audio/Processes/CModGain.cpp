/*
 * Turns the gain, mute and phase-invert parameters into one factor per module, and seeds the
 * module's noise.
 */
#include "Audio/Processes/CModGain.h"

#include <cfloat>
#include <cmath>

#include "Audio/CAudioEnv.h"

namespace qel {

CObject* CModGainDef::create() { return new CModGainDef(); }

void CModGainModule::regParam0() {
  for (int i = 0; i < kParamCount; ++i)
    registerParam(i, params[i]);
}

void CModGainModule::init() { noiseState = static_cast<uint32_t>(CAudioEnv::takeSeed()); }

void CModGainModule::update() {
  isMuted = readParam(params[kMute], 0.0) >= 0.5;
  double const sign = readParam(params[kPhaseInvert], 0.0) >= 0.5 ? -1.0 : 1.0;
  // Mute overrides gain and polarity, and its 0 keeps isNotUnity true.
  factor = isMuted ? 0.0 : readParam(params[kGain], 1.0) * sign;
  isNotUnity = std::fabs(factor - 1.0) > DBL_EPSILON;
}

} // namespace qel
