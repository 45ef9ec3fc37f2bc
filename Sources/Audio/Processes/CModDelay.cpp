#include "Audio/Processes/CModDelay.h"

#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/CDCDAWContext.h"
#include "Core/CString.h"

namespace qel {

namespace {

// Limits that keep every conversion to whole samples in range; the description's values lie far
// inside them.
constexpr double kMaxBlockLength = 1 << 20;
constexpr double kMaxSampleCount = 1 << 30;

} // namespace

CObject* CModDelayDef::create() { return new CModDelayDef(); }

void CModDelayModule::regParam0() {
  for (int i = 0; i < kParamCount; ++i)
    registerParam(i, params[i]);
}

void CModDelayModule::init() {
  // A module that enters service (new, or a spare taken back) starts its line anew.
  isConfigured = false;
  CObject const* def = owner->definition;
  isLatencySeconds = def->getBoolAttribute(CString("is-latency-seconds"));
  if (!isLatencySeconds) {
    int const v = def->getIntAttribute(CString("latency"));
    latencySamples = v > 0 ? v : 0;
  } else {
    double const v = def->getDoubleAttribute(CString("latency"));
    latencySeconds = v > 0.0 ? v : 0.0;
  }
  isLatencyPositive = def->getBoolAttribute(CString("is-latency-positive"));
}

int CModDelayModule::computeDelay() const {
  int const mode = roundLimited(readParam(params[kTimeMode], 0.0), -1.0, 3.0);
  double seconds = readParam(params[kTime], 0.0);
  if (mode == 1)
    seconds = seconds * 1000.0 / kMetresPerSecond;
  else if (mode == 2)
    seconds = seconds * 1000.0 / kFeetPerSecond;
  seconds += roundLimited(readParam(params[kSamples], 0.0), -kMaxSampleCount, kMaxSampleCount) / sampleRate;
  // A total below -12 seconds is held there too: it can only matter against a reported latency,
  // and keeps the sample count in range.
  return roundLimited(seconds * sampleRate, -kMaxSeconds * sampleRate, kMaxSeconds * sampleRate);
}

void CModDelayModule::update() {
  bool const configure = isFullUpdate || params[kFadeTime].changed || params[kBlockLength].changed;
  bool reconfigured = false;
  if (configure) {
    int const blockLength = roundLimited(readParam(params[kBlockLength], 64.0), 64.0, kMaxBlockLength);
    double fadeSeconds = readParam(params[kFadeTime], 0.01);
    if (!(fadeSeconds >= 0.0001))
      fadeSeconds = 0.0001;
    int const fadeLength = roundLimited(fadeSeconds * sampleRate, 0.0, kMaxSampleCount);
    bool const prime = owner->definition->isCompInput;
    // An instance's lines always draw on its reserved history, also before the host has set it
    // up: until then they wait for a ring (only a delay of 0 passes the signal), and never take
    // memory while they play.
    CDSPDelayMemory* memory = context != nullptr ? &context->delayMemory : nullptr;
    bool const reserved = memory != nullptr;
    if (!isConfigured || blockLength != configuredBlockLength || fadeLength != configuredFadeLength ||
        sampleRate != configuredRate || prime != configuredPrime || reserved != configuredReserved) {
      if (reserved) {
        delayLine.configureReserved(memory, blockLength, fadeLength, CDSPDelayMemory::maxDelayFor(sampleRate), prime,
                                    channel);
        delayLine.startFadeLength =
            context->isRunning && !prime ? roundLimited(owner->xfadeSeconds * sampleRate, 0.0, kMaxSampleCount) : 0;
      } else
        delayLine.configure(blockManager, blockLength, fadeLength, 0, prime);
      isConfigured = true;
      configuredBlockLength = blockLength;
      configuredFadeLength = fadeLength;
      configuredRate = sampleRate;
      configuredPrime = prime;
      configuredReserved = reserved;
      reconfigured = true;
    }
    reportedLatency = isLatencySeconds ? roundLimited(latencySeconds * sampleRate, 0.0, kMaxSampleCount) : latencySamples;
    if (outputCount > 0)
      outputs[0].latency = inputLatency + reportedLatency;
  }
  if (configure || reconfigured || params[kTime].changed || params[kSamples].changed || params[kTimeMode].changed) {
    int delay = computeDelay();
    int const L = reportedLatency;
    if (L > 0)
      delay = isLatencyPositive ? L + delay : L - delay;
    // Before the instance has played anything the line holds nothing to fade from.
    // Refused (a line on blocks whose ring could not grow; reserved history never is), the line
    // keeps the delay it has, and the next change of the delay asks again.
    int const wanted = delay > 0 ? delay : 0;
    bool const taken = CDCDAWContext::takesChangesAtOnce(context) ? delayLine.mainTap.setDelayAtOnce(wanted, 0.5)
                                                                  : delayLine.mainTap.setDelay(wanted, 0.5);
    (void)taken;
    if (context != nullptr && channel >= 0 && channel < CDCDAWContext::kMaxChannels)
      context->channelDelays[channel] = delayLine.mainTap.delay;
  }
}

} // namespace qel
