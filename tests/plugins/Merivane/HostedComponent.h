#pragma once
// The component over the real core as a host holds it: stereo in and out, set up for blocks of
// 512 at 48 kHz, active and processing; torn down in the host's order.

#include "plugins/Merivane/PluginTestSupport.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace qeltest {

class EditorComponent : public ::CAudioWrapperVST3 {
public:
  EditorComponent() = default;
};

struct HostedComponent {
  // The host's context may offer its run loop (a Linux host's IRunLoop); it must outlive this.
  explicit HostedComponent(Steinberg::FUnknown* context = nullptr) : c(new EditorComponent) {
    qeltest::useOwnAppDataFolder();
    using namespace Steinberg::Vst;
    ok = c->initialize(context) == Steinberg::kResultOk;
    SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
    ok = ok && c->setBusArrangements(&in, 1, &out, 1) == Steinberg::kResultTrue;
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ok = ok && c->setupProcessing(setup) == Steinberg::kResultOk && c->setActive(true) == Steinberg::kResultOk;
    c->setProcessing(true);
  }
  ~HostedComponent() {
    c->setProcessing(false);
    c->setActive(false);
    c->terminate();
    c->release();
  }
  HostedComponent(HostedComponent const&) = delete;
  HostedComponent& operator=(HostedComponent const&) = delete;
  ::CAudioWrapperVST3* c;
  bool ok = false;
};

} // namespace qeltest
