#pragma once
// The component over the real core as a host holds it: initialised, arranged, set up (blocks of
// 512 at 48 kHz by default), active and processing; torn down in the host's order.

#include <functional>
#include <string>

#include "Vst3/CAudioWrapperVST3.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/PluginTestSupport.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace qeltest {

class EditorComponent : public ::CAudioWrapperVST3 {
public:
  EditorComponent() = default;
  // Runs first whenever the component handles what the audio thread left (a host's read does).
  std::function<void()> OnAudioNotices;
  void handleAudioNotices() override {
    if (OnAudioNotices)
      OnAudioNotices();
    ::CAudioWrapperVST3::handleAudioNotices();
  }
};

struct HostedComponent {
  // What the host brings. The context (a Linux host's, which may offer its run loop) and the
  // component handler must outlive the component.
  struct Host {
    Steinberg::FUnknown* context = nullptr;
    Steinberg::Vst::IComponentHandler* handler = nullptr;
    // A state that the host restores before it sets the instance up, as it does opening a
    // project; none when empty.
    std::string restored;
    Steinberg::Vst::SpeakerArrangement in = Steinberg::Vst::SpeakerArr::kStereo;
    Steinberg::Vst::SpeakerArrangement out = Steinberg::Vst::SpeakerArr::kStereo;
    int maxBlock = 512;
    double rate = 48000.0;
  };

  explicit HostedComponent(Steinberg::FUnknown* context = nullptr) : HostedComponent(withContext(context)) {}
  explicit HostedComponent(Host const& host)
      : editor(new EditorComponent), c(editor), hasHandler(host.handler != nullptr) {
    qeltest::useOwnAppDataFolder();
    using namespace Steinberg::Vst;
    ok = c->initialize(host.context) == Steinberg::kResultOk;
    if (!ok)
      return;
    if (host.handler)
      c->setComponentHandler(host.handler);
    SpeakerArrangement in = host.in, out = host.out;
    ok = c->setBusArrangements(&in, 1, &out, 1) == Steinberg::kResultTrue;
    if (!host.restored.empty()) {
      qelvst3test::CTestStream stream(host.restored);
      ok = ok && c->setState(&stream) == Steinberg::kResultOk;
    }
    ProcessSetup setup{kRealtime, kSample32, host.maxBlock, host.rate};
    ok = ok && c->setupProcessing(setup) == Steinberg::kResultOk && c->setActive(true) == Steinberg::kResultOk;
    c->setProcessing(true);
  }
  ~HostedComponent() { letGo(); }
  // The host's teardown, once: the instance is gone after it (unless a call of it under way holds it).
  void letGo() {
    if (!c)
      return;
    ::CAudioWrapperVST3* const going = c;
    c = nullptr;
    editor = nullptr;
    going->setProcessing(false);
    going->setActive(false);
    if (hasHandler)
      going->setComponentHandler(nullptr);
    going->terminate();
    going->release();
  }
  HostedComponent(HostedComponent const&) = delete;
  HostedComponent& operator=(HostedComponent const&) = delete;
  EditorComponent* editor;
  ::CAudioWrapperVST3* c;
  bool ok = false;

private:
  static Host withContext(Steinberg::FUnknown* context) {
    Host host;
    host.context = context;
    return host;
  }
  bool hasHandler;
};

// The component's state as a host saves it.
inline std::string stateOf(::CAudioWrapperVST3* c) {
  qelvst3test::CTestStream stream;
  EXPECT_EQ(c->getState(&stream), Steinberg::kResultOk);
  return stream.Bytes;
}

} // namespace qeltest
