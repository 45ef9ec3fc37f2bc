// A host of our own: loads the built bundle the way a VST 3 host does and checks what the library
// shows it, then unloads it.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../UI/PngFile.h"
#include "../UI/X11TestHost.h"
#include "BundleHost.h"
#include "Support/ForkedChild.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "HostRunLoopStandIn.h"
#include "Vst3TestSupport.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

using namespace Steinberg;

namespace {

std::string const kLibrary = std::string(MERIVANE_VST3_BUNDLE) + "/Contents/x86_64-linux/Merivane.so";

std::string readFile(std::string const& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
      text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

bool isMapped(std::string const& path) { return readFile("/proc/self/maps").find(path) != std::string::npos; }

// The bundle loaded with its log and settings in a temporary folder.
class Bundle : public qelvst3test::CLoadedBundle {
public:
  explicit Bundle(std::string const& library = kLibrary) : qelvst3test::CLoadedBundle(library) {}
};

using ModuleEntryFunc = bool(void*);
using ModuleExitFunc = bool();
using GetFactoryFunc = IPluginFactory*();

} // namespace

TEST(TestHost, TheBundleShowsItsFactoryAndClassAndUnloads) {
  {
    Bundle bundle;
    ASSERT_NE(bundle.handle(), nullptr) << dlerror();
    auto* moduleEntry = bundle.symbol<ModuleEntryFunc>("ModuleEntry");
    auto* moduleExit = bundle.symbol<ModuleExitFunc>("ModuleExit");
    auto* getFactory = bundle.symbol<GetFactoryFunc>("GetPluginFactory");
    ASSERT_TRUE(moduleEntry && moduleExit && getFactory);
    EXPECT_EQ(bundle.symbol<void>("qelEmbeddedResources"), nullptr); // nothing else is shown
    ASSERT_TRUE(moduleEntry(bundle.handle()));

    IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    IPluginFactory* again = getFactory();
    EXPECT_EQ(again, factory);
    EXPECT_EQ(again->release(), 1u);

    PFactoryInfo factoryInfo;
    ASSERT_EQ(factory->getFactoryInfo(&factoryInfo), kResultOk);
    EXPECT_STREQ(factoryInfo.vendor, "Quelmar");
    EXPECT_STREQ(factoryInfo.url, "https://quelmar.example/");
    EXPECT_STREQ(factoryInfo.email, "support@quelmar.example");
    EXPECT_EQ(factoryInfo.flags, PFactoryInfo::kUnicode);

    ASSERT_EQ(factory->countClasses(), 1);
    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)), kResultOk);
    PClassInfo2 info;
    ASSERT_EQ(factory2->getClassInfo2(0, &info), kResultOk);
    unsigned char const id[16] = {0xa5, 0xd9, 0xb5, 0xa0, 0x9c, 0x66, 0x48, 0x12,
                                  0xba, 0x51, 0xe7, 0x66, 0x21, 0x98, 0x2f, 0x2f};
    EXPECT_EQ(std::memcmp(info.cid, id, 16), 0);
    EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
    EXPECT_STREQ(info.category, "Audio Module Class");
    EXPECT_STREQ(info.name, "Merivane");
    EXPECT_EQ(info.classFlags, 0u);
    EXPECT_STREQ(info.subCategories, "Fx|Delay");
    EXPECT_STREQ(info.vendor, "");
    EXPECT_STREQ(info.version, "1.0.0");
    EXPECT_STREQ(info.sdkVersion, "VST 3.5.1");
    EXPECT_EQ(factory2->getClassInfo2(1, &info), kInvalidArgument);
    factory2->release();

    IPluginFactory3* factory3 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3)), kResultOk);
    PClassInfoW wide;
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &wide), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t const*>(wide.name)), u"Merivane");
    factory3->release();

    void* instance = nullptr;
    ASSERT_EQ(factory->createInstance(reinterpret_cast<FIDString>(id), Vst::IComponent::iid, &instance), kResultOk);
    ASSERT_NE(instance, nullptr);
    static_cast<Vst::IComponent*>(instance)->release();
    instance = reinterpret_cast<void*>(1);
    unsigned char const unknown[16] = {};
    EXPECT_EQ(factory->createInstance(reinterpret_cast<FIDString>(unknown), Vst::IComponent::iid, &instance),
              kNoInterface);

    // After the last release the next request builds the factory again.
    EXPECT_EQ(factory->release(), 0u);
    factory = getFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->countClasses(), 1);
    EXPECT_EQ(factory->release(), 0u);

    EXPECT_TRUE(moduleExit());
    bundle.close();
    EXPECT_FALSE(isMapped(kLibrary));
    EXPECT_NE(bundle.log().find("Finalizing application..."), std::string::npos) << bundle.log();
  }
  EXPECT_EQ(dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

namespace {

// One instance as a host holds it: the component and its processor interface.
struct Instance {
  explicit Instance(IPluginFactory* factory) {
    PClassInfo info;
    if (factory->getClassInfo(0, &info) != kResultOk)
      return;
    factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&Component));
    if (Component)
      Component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&Processor));
  }
  ~Instance() {
    if (Processor)
      Processor->release();
    if (Component)
      Component->release();
  }
  Vst::IComponent* Component = nullptr;
  Vst::IAudioProcessor* Processor = nullptr;
};

// A stream the host keeps state in.
class CHostStream : public IBStream {
public:
  tresult PLUGIN_API queryInterface(TUID const, void** obj) override {
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  tresult PLUGIN_API read(void* buffer, int32 count, int32* done) override {
    int32 n = std::min<int32>(count, int32(Bytes.size()) - Position);
    std::memcpy(buffer, Bytes.data() + Position, size_t(n));
    Position += n;
    if (done)
      *done = n;
    return kResultOk;
  }
  tresult PLUGIN_API write(void* buffer, int32 count, int32* done) override {
    Bytes.append(static_cast<char const*>(buffer), size_t(count));
    if (done)
      *done = count;
    return kResultOk;
  }
  tresult PLUGIN_API seek(int64, int32, int64*) override { return kResultFalse; }
  tresult PLUGIN_API tell(int64* position) override {
    *position = Position;
    return kResultOk;
  }
  std::string Bytes;
  int32 Position = 0;
};

// Runs blocks of the given size in stereo through the processor and checks that the input comes
// out unchanged (the stand-in core passes it through).
template <class Sample>
void runBlocks(Vst::IAudioProcessor* processor, int32 samples, int blocks) {
  std::vector<Sample> in[2], out[2];
  Sample* inputs[2];
  Sample* outputs[2];
  for (int c = 0; c < 2; ++c) {
    in[c].resize(size_t(std::max(samples, 1)));
    out[c].assign(size_t(std::max(samples, 1)), Sample(-7));
    for (size_t i = 0; i < in[c].size(); ++i)
      in[c][i] = Sample(0.25 * (c + 1)) * Sample(i % 5);
    inputs[c] = in[c].data();
    outputs[c] = out[c].data();
  }
  Vst::AudioBusBuffers input{}, output{};
  input.numChannels = output.numChannels = 2;
  if constexpr (sizeof(Sample) == 8) {
    input.channelBuffers64 = inputs;
    output.channelBuffers64 = outputs;
  } else {
    input.channelBuffers32 = inputs;
    output.channelBuffers32 = outputs;
  }
  Vst::ProcessData data{};
  data.processMode = Vst::kRealtime;
  data.symbolicSampleSize = sizeof(Sample) == 8 ? Vst::kSample64 : Vst::kSample32;
  data.numSamples = samples;
  data.numInputs = data.numOutputs = 1;
  data.inputs = &input;
  data.outputs = &output;
  for (int b = 0; b < blocks; ++b) {
    ASSERT_EQ(processor->process(data), kResultOk);
    if (samples > 0) {
      for (int c = 0; c < 2; ++c)
        ASSERT_EQ(in[c], out[c]) << samples << " samples";
    }
  }
}

} // namespace

// The host's side of an instance over a stand-in core that passes its input through: what the
// component itself answers, from loading to unloading.
TEST(TestHost, AnInstanceGoesThroughEveryHostCall) {
  std::string const library = std::string(MERIVANE_TEST_VST3_BUNDLE) + "/Contents/x86_64-linux/MerivaneTest.so";
  Bundle bundle(library);
  ASSERT_NE(bundle.handle(), nullptr) << dlerror();
  auto* moduleEntry = bundle.symbol<ModuleEntryFunc>("ModuleEntry");
  auto* moduleExit = bundle.symbol<ModuleExitFunc>("ModuleExit");
  auto* getFactory = bundle.symbol<GetFactoryFunc>("GetPluginFactory");
  ASSERT_TRUE(moduleEntry && moduleExit && getFactory);
  ASSERT_TRUE(moduleEntry(bundle.handle()));
  IPluginFactory* factory = getFactory();
  ASSERT_NE(factory, nullptr);
  {
    Instance instance(factory);
    ASSERT_NE(instance.Processor, nullptr);
    Vst::IComponent* component = instance.Component;
    Vst::IAudioProcessor* processor = instance.Processor;
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    EXPECT_EQ(component->getBusCount(Vst::kAudio, Vst::kInput), 1);
    EXPECT_EQ(component->getBusCount(Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ(component->getBusCount(Vst::kEvent, Vst::kInput), 1);
    Vst::SpeakerArrangement mono = Vst::SpeakerArr::kMono, stereo = Vst::SpeakerArr::kStereo;
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &mono, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(&mono, 1, &stereo, 1), kResultTrue);
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);

    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 1234567.8}) {
      for (int32 size : {Vst::kSample32, Vst::kSample64}) {
        Vst::ProcessSetup setup{Vst::kRealtime, size, 4096, rate};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(component->setActive(true), kResultOk);
        processor->setProcessing(true);
        for (int32 samples : {1, 64, 512, 4096, 0}) {
          if (size == Vst::kSample64)
            runBlocks<double>(processor, samples, 2);
          else
            runBlocks<float>(processor, samples, 2);
        }
        processor->setProcessing(false);
        component->setActive(false);
      }
      EXPECT_EQ(processor->getTailSamples(), uint32(std::lround(12.0 * rate)));
    }

    // Processing from a thread other than the one that set up.
    processor->setProcessing(true);
    std::thread audio([processor] { runBlocks<float>(processor, 512, 8); });
    audio.join();
    processor->setProcessing(false);

    CHostStream first;
    ASSERT_EQ(component->getState(&first), kResultOk);
    CHostStream reader;
    reader.Bytes = first.Bytes;
    ASSERT_EQ(component->setState(&reader), kResultOk);
    CHostStream second;
    ASSERT_EQ(component->getState(&second), kResultOk);
    EXPECT_EQ(second.Bytes, first.Bytes);
    CHostStream damaged;
    damaged.Bytes = first.Bytes.substr(0, first.Bytes.size() - 2);
    EXPECT_EQ(component->setState(&damaged), kResultFalse);
    CHostStream third;
    ASSERT_EQ(component->getState(&third), kResultOk);
    EXPECT_EQ(third.Bytes, first.Bytes);

    EXPECT_EQ(component->terminate(), kResultOk);
  }
  // Instances made and released in a loop (AddressSanitizer reports what they leave).
  for (int i = 0; i < 10; ++i) {
    Instance instance(factory);
    ASSERT_NE(instance.Component, nullptr);
    ASSERT_EQ(instance.Component->initialize(nullptr), kResultOk);
    instance.Component->terminate();
  }
  EXPECT_EQ(factory->release(), 0u);
  EXPECT_TRUE(moduleExit());
  bundle.close();
  EXPECT_EQ(dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

namespace {

// Stereo blocks of 32- or 64-bit samples through a processor, with the host's parameter changes.
template <class Sample>
struct StereoBlock {
  explicit StereoBlock(int32 samples) {
    for (int c = 0; c < 2; ++c) {
      In[c].assign(size_t(std::max(samples, 1)), Sample(0));
      Out[c].assign(size_t(std::max(samples, 1)), Sample(-7));
      inputs[c] = In[c].data();
      outputs[c] = Out[c].data();
    }
    input.numChannels = output.numChannels = 2;
    if constexpr (sizeof(Sample) == 8) {
      input.channelBuffers64 = reinterpret_cast<Vst::Sample64**>(inputs);
      output.channelBuffers64 = reinterpret_cast<Vst::Sample64**>(outputs);
    } else {
      input.channelBuffers32 = reinterpret_cast<Vst::Sample32**>(inputs);
      output.channelBuffers32 = reinterpret_cast<Vst::Sample32**>(outputs);
    }
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = sizeof(Sample) == 8 ? Vst::kSample64 : Vst::kSample32;
    data.numSamples = samples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
  }
  tresult run(Vst::IAudioProcessor* processor, Vst::IParameterChanges* changes = nullptr) {
    data.inputParameterChanges = changes;
    return processor->process(data);
  }
  std::vector<Sample> In[2], Out[2];
  Sample* inputs[2];
  Sample* outputs[2];
  Vst::AudioBusBuffers input{}, output{};
  Vst::ProcessData data{};
};

// Runs blocks of a tone that decays towards silence through the plug-in: every output sample is
// finite, and no 32-bit sample is subnormal.
template <class Sample>
void runDecayingTone(Vst::IAudioProcessor* processor, int32 samples, int blocks, double rate) {
  StereoBlock<Sample> block(samples);
  long t = 0;
  for (int b = 0; b < blocks; ++b) {
    for (int32 i = 0; i < samples; ++i, ++t) {
      double const level = std::exp(-double(t) * 2000.0 / rate);
      double const value = level > 1e-30 ? level * std::sin(double(t) * 0.05) : 0.0;
      block.In[0][size_t(i)] = block.In[1][size_t(i)] = Sample(value);
    }
    ASSERT_EQ(block.run(processor), kResultOk);
    for (int c = 0; c < 2; ++c)
      for (int32 i = 0; i < samples; ++i) {
        Sample const v = block.Out[c][size_t(i)];
        ASSERT_TRUE(std::isfinite(v)) << rate << " Hz, " << samples << " samples";
        if constexpr (sizeof(Sample) == 4) {
          ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL) << rate << " Hz, " << samples << " samples, at " << i;
        }
      }
  }
}

// Streams `total` samples of 32-bit stereo through the processor in blocks of 512; the input is
// `signal` on both channels; returns the left output.
template <class Signal>
std::vector<float> streamStereo(Vst::IAudioProcessor* processor, long total, Signal signal,
                                Vst::IParameterChanges* firstChanges = nullptr) {
  std::vector<float> result;
  long done = 0;
  while (done < total) {
    int32 n = int32(std::min<long>(512, total - done));
    StereoBlock<float> block(n);
    for (int32 i = 0; i < n; ++i)
      block.In[0][size_t(i)] = block.In[1][size_t(i)] = float(signal(done + i));
    EXPECT_EQ(block.run(processor, done == 0 ? firstChanges : nullptr), kResultOk);
    EXPECT_EQ(block.Out[0], block.Out[1]);
    result.insert(result.end(), block.Out[0].begin(), block.Out[0].end());
    done += n;
  }
  return result;
}

// The sample of the single click in the output, -1 when there is not exactly one.
long clickAt(std::vector<float> const& out) {
  long at = -1;
  for (size_t i = 0; i < out.size(); ++i) {
    if (std::fabs(out[i]) > 0.5f) {
      if (at >= 0)
        return -1;
      at = long(i);
    } else if (std::fabs(out[i]) > 1e-6f) {
      return -1;
    }
  }
  return at;
}

std::string saveState(Vst::IComponent* component) {
  CHostStream stream;
  EXPECT_EQ(component->getState(&stream), kResultOk);
  return stream.Bytes;
}

tresult loadState(Vst::IComponent* component, std::string const& bytes) {
  CHostStream stream;
  stream.Bytes = bytes;
  return component->setState(&stream);
}

// The host parameter of digit `digit` of group 0's audio delay (digit 4: hundreds of
// milliseconds), and its value for `value` of the digit's ten.
constexpr Vst::ParamID kAudioDelayDigit4 = 1 + 4;
double digitValue(int value) { return double(value) / 9.0; }

// The real plug-in loaded, its factory and one initialised instance set up for stereo at 44.1 kHz.
class RealPlugIn {
public:
  RealPlugIn() {
    if (!bundle.handle())
      return;
    auto* moduleEntry = bundle.symbol<ModuleEntryFunc>("ModuleEntry");
    auto* getFactory = bundle.symbol<GetFactoryFunc>("GetPluginFactory");
    if (!moduleEntry || !getFactory || !moduleEntry(bundle.handle()))
      return;
    factory = getFactory();
  }
  ~RealPlugIn() {
    if (factory)
      factory->release();
    if (auto* moduleExit = bundle.symbol<ModuleExitFunc>("ModuleExit"))
      moduleExit();
  }
  // Initialises, arranges stereo, sets up and starts processing.
  // The host's context may offer its run loop (a Linux host's IRunLoop).
  static bool start(Instance& instance, double rate = 44100.0, int32 sampleSize = Vst::kSample32,
                    FUnknown* context = nullptr) {
    if (!instance.Processor || instance.Component->initialize(context) != kResultOk)
      return false;
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    Vst::SpeakerArrangement stereoOut = Vst::SpeakerArr::kStereo;
    if (instance.Processor->setBusArrangements(&stereo, 1, &stereoOut, 1) != kResultTrue)
      return false;
    Vst::ProcessSetup setup{Vst::kRealtime, sampleSize, 4096, rate};
    if (instance.Processor->setupProcessing(setup) != kResultOk || instance.Component->setActive(true) != kResultOk)
      return false;
    instance.Processor->setProcessing(true);
    return true;
  }
  static void stop(Instance& instance) {
    instance.Processor->setProcessing(false);
    instance.Component->setActive(false);
    instance.Component->terminate();
  }

  Bundle bundle;
  IPluginFactory* factory = nullptr;
};

// The real plug-in started in a host whose context offers its run loop, as Linux hosts do, with
// a component handler that writes down what it is told.
struct HostWithLoop {
  explicit HostWithLoop(IPluginFactory* factory) : instance(factory) {
    started = RealPlugIn::start(instance, 44100.0, Vst::kSample32, &loop);
    ok = started &&
         instance.Component->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&controller)) ==
             kResultOk &&
         controller->setComponentHandler(&handler) == kResultOk;
  }
  ~HostWithLoop() {
    if (controller) {
      controller->setComponentHandler(nullptr);
      controller->release();
    }
    if (started)
      RealPlugIn::stop(instance);
  }
  HostWithLoop(HostWithLoop const&) = delete;
  HostWithLoop& operator=(HostWithLoop const&) = delete;
  // Passes of the host's loop until the plug-in has told the handler something, and one more.
  void turnLoop() {
    for (int pass = 0; pass < 200 && handler.Calls.empty(); ++pass)
      loop.runOnce(0.05);
    loop.runOnce(0.01);
  }
  static inline std::string const kRestart = "restart " + std::to_string(Vst::kParamValuesChanged);

  qelvst3test::CHostRunLoopStandIn loop; // outlives the instance, which holds it until it terminates
  Instance instance;
  qelvst3test::CTestHandler handler;
  Vst::IEditController* controller = nullptr;
  bool started = false;
  bool ok = false;
};

} // namespace

// The real plug-in through the calls a host makes: buses, arrangements, every rate, sample size
// and block size, and processing from another thread.
TEST(TestHost, ThePlugInProcessesAtEveryRateSampleSizeAndBlockSize) {
  RealPlugIn plugin;
  ASSERT_NE(plugin.factory, nullptr) << dlerror();
  Instance instance(plugin.factory);
  ASSERT_NE(instance.Processor, nullptr);
  Vst::IComponent* component = instance.Component;
  Vst::IAudioProcessor* processor = instance.Processor;
  ASSERT_EQ(component->initialize(nullptr), kResultOk);
  EXPECT_EQ(component->getBusCount(Vst::kAudio, Vst::kInput), 1); // no side chain
  EXPECT_EQ(component->getBusCount(Vst::kAudio, Vst::kOutput), 1);
  EXPECT_EQ(component->getBusCount(Vst::kEvent, Vst::kInput), 1);

  struct Arrangement {
    Vst::SpeakerArrangement in, out;
    tresult expected;
  } const arrangements[] = {
      {Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kMono, kResultFalse},
      {Vst::SpeakerArr::k51, Vst::SpeakerArr::kStereo, kResultFalse}, // four inputs would go nowhere
      {Vst::SpeakerArr::k71Cine, Vst::SpeakerArr::k71Cine, kResultTrue},
      {Vst::SpeakerArr::k71Cine | (Vst::SpeakerArrangement(1) << 40), Vst::SpeakerArr::kStereo, kResultFalse},
      {Vst::SpeakerArr::kMono, Vst::SpeakerArr::k51, kResultTrue},
      {Vst::SpeakerArr::kEmpty, Vst::SpeakerArr::kStereo, kResultFalse},
      {Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo, kResultTrue},
  };
  for (Arrangement a : arrangements) {
    Vst::SpeakerArrangement in = a.in, out = a.out;
    EXPECT_EQ(processor->setBusArrangements(&in, 1, &out, 1), a.expected) << std::hex << a.in << " -> " << a.out;
  }

  for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 1234567.8}) {
    for (int32 size : {Vst::kSample32, Vst::kSample64}) {
      Vst::ProcessSetup setup{Vst::kRealtime, size, 4096, rate};
      ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
      ASSERT_EQ(component->setActive(true), kResultOk);
      processor->setProcessing(true);
      for (int32 samples : {1, 64, 512, 4096, 0}) {
        if (size == Vst::kSample64)
          runDecayingTone<double>(processor, samples, 3, rate);
        else
          runDecayingTone<float>(processor, samples, 3, rate);
      }
      processor->setProcessing(false);
      component->setActive(false);
    }
    EXPECT_EQ(processor->getTailSamples(), uint32(std::lround(12.0 * rate)));
  }

  // Processing from a thread other than the one that set up.
  ASSERT_EQ(component->setActive(true), kResultOk);
  processor->setProcessing(true);
  std::thread audio([processor] { runDecayingTone<float>(processor, 512, 8, 1234567.8); });
  audio.join();
  processor->setProcessing(false);
  component->setActive(false);
  EXPECT_EQ(component->terminate(), kResultOk);
}

// A click through the plug-in comes out exactly as late as the delay set through its host
// parameter: 100 ms at 44.1 kHz is 4410 samples.
TEST(TestHost, ADelayedClickComesOutAtTheRightSample) {
  RealPlugIn plugin;
  ASSERT_NE(plugin.factory, nullptr) << dlerror();
  Instance instance(plugin.factory);
  ASSERT_TRUE(RealPlugIn::start(instance));
  qelvst3test::CTestQueue queue(kAudioDelayDigit4, {{0, digitValue(1)}});
  qelvst3test::CTestChanges changes;
  changes.add(&queue);
  auto silence = [](long) { return 0.0; };
  streamStereo(instance.Processor, 8192, silence, &changes);
  streamStereo(instance.Processor, 8192, silence);
  std::vector<float> out = streamStereo(instance.Processor, 8192, [](long i) { return i == 1000 ? 1.0 : 0.0; });
  EXPECT_EQ(clickAt(out), 1000 + 4410);
  RealPlugIn::stop(instance);
}

// The host state: save, load and save again give the same bytes, also in another instance; a
// damaged or foreign state is refused and the state stays as it was.
TEST(TestHost, TheStateSurvivesARoundTripAndADamagedStateKeepsTheOldOne) {
  RealPlugIn plugin;
  ASSERT_NE(plugin.factory, nullptr) << dlerror();
  Instance instance(plugin.factory);
  ASSERT_TRUE(RealPlugIn::start(instance));
  Vst::IComponent* component = instance.Component;
  std::string const initial = saveState(component);
  ASSERT_GT(initial.size(), 12u);
  EXPECT_EQ(initial.substr(0, 4), "aprs");

  // A changed delay is part of the state.
  qelvst3test::CTestQueue queue(kAudioDelayDigit4, {{0, digitValue(3)}});
  qelvst3test::CTestChanges changes;
  changes.add(&queue);
  streamStereo(instance.Processor, 512, [](long) { return 0.0; }, &changes);
  std::string const changed = saveState(component);
  ASSERT_NE(changed, initial);

  ASSERT_EQ(loadState(component, initial), kResultOk);
  EXPECT_EQ(saveState(component), initial);
  ASSERT_EQ(loadState(component, changed), kResultOk);
  EXPECT_EQ(saveState(component), changed);

  std::string flipped = changed;
  flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x10);
  std::string foreign = changed;
  foreign.replace(0, 4, "abnk");
  std::string longer = changed;
  longer[4] = char(longer[4] + 1); // the size no longer matches its check value
  for (std::string const& damaged : {changed.substr(0, changed.size() - 2), changed.substr(0, 11), flipped, foreign,
                                     longer, std::string()}) {
    EXPECT_EQ(loadState(component, damaged), kResultFalse) << damaged.size();
    EXPECT_EQ(saveState(component), changed);
  }

  // Another instance takes the state over whole.
  Instance other(plugin.factory);
  ASSERT_TRUE(RealPlugIn::start(other));
  ASSERT_EQ(loadState(other.Component, changed), kResultOk);
  EXPECT_EQ(saveState(other.Component), changed);
  RealPlugIn::stop(other);
  RealPlugIn::stop(instance);
}

// A host that prepares a new instance and only then restores a saved state (100 ms) hears it as
// the instance that saved it does: silence for 100 ms, then the input, from the first sample on,
// with nothing of the undelayed input fading out ahead of it.
TEST(TestHost, AStateRestoredAfterPreparingPlaysFromTheFirstSampleAsSaved) {
  RealPlugIn plugin;
  ASSERT_NE(plugin.factory, nullptr) << dlerror();
  auto noise = [](long t) {
    uint32_t x = uint32_t(t) * 2654435761u + 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return double(x) / 4294967296.0 - 0.5;
  };
  long const total = 16384, delay = 4410;

  Instance saving(plugin.factory);
  ASSERT_TRUE(RealPlugIn::start(saving));
  qelvst3test::CTestQueue queue(kAudioDelayDigit4, {{0, digitValue(1)}});
  qelvst3test::CTestChanges changes;
  changes.add(&queue);
  streamStereo(saving.Processor, 44100, [](long) { return 0.0; }, &changes);
  std::string const state = saveState(saving.Component);
  saving.Processor->setProcessing(false);
  saving.Component->setActive(false);
  ASSERT_EQ(saving.Component->setActive(true), kResultOk);
  saving.Processor->setProcessing(true);
  std::vector<float> const expected = streamStereo(saving.Processor, total, noise);
  for (long t = 0; t < total; ++t)
    ASSERT_EQ(expected[size_t(t)], t < delay ? 0.0f : float(noise(t - delay))) << t;

  Instance restored(plugin.factory);
  ASSERT_TRUE(RealPlugIn::start(restored)); // set up, active and processing
  ASSERT_EQ(loadState(restored.Component, state), kResultOk);
  std::vector<float> const out = streamStereo(restored.Processor, total, noise);
  ASSERT_EQ(out.size(), expected.size());
  long mismatch = -1;
  for (long t = 0; t < total && mismatch < 0; ++t)
    mismatch = out[size_t(t)] != expected[size_t(t)] ? t : -1;
  EXPECT_EQ(mismatch, -1);
  RealPlugIn::stop(restored);
  RealPlugIn::stop(saving);
}

// Instances made, used and released in a loop (AddressSanitizer reports what they leave).
TEST(TestHost, TenInstancesComeAndGo) {
  RealPlugIn plugin;
  ASSERT_NE(plugin.factory, nullptr) << dlerror();
  for (int i = 0; i < 10; ++i) {
    Instance instance(plugin.factory);
    ASSERT_TRUE(RealPlugIn::start(instance));
    streamStereo(instance.Processor, 1024, [](long t) { return t % 100 == 0 ? 0.5 : 0.0; });
    std::string const state = saveState(instance.Component);
    EXPECT_EQ(loadState(instance.Component, state), kResultOk);
    RealPlugIn::stop(instance);
  }
}

namespace {

// The process's resident memory, in MB, once the C library's allocator has given its free memory
// back to the system: what it keeps of freed blocks for the host's next allocations (7 MB here
// after the first cycle, the same after each) is the host's, no part of what the plug-in holds.
double residentMB() {
  malloc_trim(0);
  long pages = 0, resident = 0;
  if (FILE* file = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    std::fclose(file);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / double(1 << 20);
}

} // namespace

// A plug-in's memory is the host's. The library loaded three times, each time with a scan's
// instance (initialised and terminated) and two instances playing at 48 kHz (37 MB of history
// each): the scan's instance reserves no history, the instances' memory goes back when they go,
// and after the unload nothing is left, the same after every cycle. (Sanitizer builds hold freed
// memory in quarantine: there only the histories' presence is checked.)
TEST(TestHost, MemoryGoesBackWhenInstancesGoAndWhenTheLibraryIsUnloaded) {
  bool const measured = qel::CMemoryBlockPoolAllocator::kPooled;
  double const start = residentMB();
  std::vector<double> unloaded;
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    {
      RealPlugIn plugin;
      ASSERT_NE(plugin.factory, nullptr) << dlerror();
      double const loaded = residentMB();
      {
        Instance scan(plugin.factory);
        ASSERT_NE(scan.Component, nullptr);
        ASSERT_EQ(scan.Component->initialize(nullptr), kResultOk);
        if (measured) {
          EXPECT_LT(residentMB() - loaded, 8.0) << "a scan's instance holds no history";
        }
        scan.Component->terminate();
      }
      {
        Instance first(plugin.factory), second(plugin.factory);
        ASSERT_TRUE(RealPlugIn::start(first, 48000.0));
        ASSERT_TRUE(RealPlugIn::start(second, 48000.0));
        for (Instance* playing : {&first, &second})
          streamStereo(playing->Processor, 48000, [](long t) { return t % 100 == 0 ? 0.5 : 0.0; });
        EXPECT_GT(residentMB() - loaded, 60.0) << "two histories are there while they play";
        RealPlugIn::stop(first);
        RealPlugIn::stop(second);
      }
      if (measured) {
        EXPECT_LT(residentMB() - loaded, 6.0) << "the instances' memory went back when they went";
      }
    }
    unloaded.push_back(residentMB());
    if (measured) {
      EXPECT_LT(unloaded.back() - start, 3.0) << "the unload left memory behind";
    }
  }
  if (measured) {
    EXPECT_LT(unloaded[2] - unloaded[0], 1.0) << "each cycle leaves more";
  }
}

// The bypass switch is part of the state, and a loaded state shows the host its value: a host
// reloading a project finds the plug-in bypassed as it was saved.
TEST(TestHost, TheBypassSwitchTravelsWithTheState) {
  RealPlugIn plugin;
  ASSERT_NE(plugin.factory, nullptr) << dlerror();
  HostWithLoop host(plugin.factory);
  ASSERT_TRUE(host.ok);
  Instance& instance = host.instance;
  Vst::IEditController* controller = host.controller;
  qelvst3test::CTestHandler& handler = host.handler;
  auto setBypass = [&instance](double value) {
    qelvst3test::CTestQueue queue(0, {{0, value}});
    qelvst3test::CTestChanges changes;
    changes.add(&queue);
    StereoBlock<float> block(0); // a call without samples or buses, as hosts flush parameters
    block.data.numInputs = block.data.numOutputs = 0;
    EXPECT_EQ(block.run(instance.Processor, &changes), kResultOk);
  };
  EXPECT_EQ(controller->getParamNormalized(0), 0.0);
  setBypass(1.0);
  EXPECT_EQ(controller->getParamNormalized(0), 1.0);
  EXPECT_EQ(handler.Calls, std::vector<std::string>()); // the host's own automation is not echoed
  std::string const bypassed = saveState(instance.Component);
  setBypass(0.0);
  EXPECT_EQ(controller->getParamNormalized(0), 0.0);
  EXPECT_NE(saveState(instance.Component), bypassed);
  handler.Calls.clear();
  // Never told from inside the host's call: the host may hold a lock there that its handler waits
  // for.
  ASSERT_EQ(handler.inside([&] { return loadState(instance.Component, bypassed); }), kResultOk);
  EXPECT_EQ(controller->getParamNormalized(0), 1.0);
  // The host restored the state itself: it is told once, through its run loop, to read the values
  // again, never sent an edit.
  host.turnLoop();
  EXPECT_EQ(std::count(handler.Calls.begin(), handler.Calls.end(), HostWithLoop::kRestart), 1);
  for (std::string const& call : handler.Calls)
    EXPECT_TRUE(call == HostWithLoop::kRestart || call.rfind("programs", 0) == 0) << call;
  EXPECT_EQ(saveState(instance.Component), bypassed);
}

// A program chosen from the host's own menu, twice in a row: the host, which holds a lock of its
// own through its call, is not called back inside it, and learns once afterwards, through its run
// loop, that the values changed.
TEST(TestHost, TheHostsProgramChangeIsAnnouncedOnceAfterItsCall) {
  RealPlugIn plugin;
  ASSERT_NE(plugin.factory, nullptr) << dlerror();
  HostWithLoop host(plugin.factory);
  ASSERT_TRUE(host.ok);
  for (double program : {1.0, 2.0}) {
    host.handler.Calls.clear();
    Vst::ParamValue const value = host.controller->plainParamToNormalized(999, program);
    EXPECT_EQ(host.handler.inside([&] { return host.controller->setParamNormalized(999, value); }), kResultOk);
    host.turnLoop();
    EXPECT_EQ(std::count(host.handler.Calls.begin(), host.handler.Calls.end(), HostWithLoop::kRestart), 1) << program;
    EXPECT_EQ(host.controller->getParamNormalized(999), value) << program;
  }
}

namespace {

int openDescriptors() {
  int count = 0;
  for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

int threadCount() {
  int count = 0;
  for (auto const& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

} // namespace

// The editor in a host's X11 window (under Xvfb; skipped without a display): offered for
// "editor", attached to the host's window with the host's run loop, opened and closed a hundred
// times while another thread processes 512-sample blocks at 48 kHz, leaving no window under the
// parent, no descriptor, no thread and nothing registered with the host's loop.
TEST(TestHostX11, TheEditorComesAndGoesInTheHostsWindowLeavingNothing) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  RealPlugIn plugin;
  ASSERT_NE(plugin.factory, nullptr) << dlerror();
  Instance instance(plugin.factory);
  ASSERT_TRUE(RealPlugIn::start(instance, 48000.0));
  Vst::IEditController* controller = nullptr;
  ASSERT_EQ(instance.Component->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&controller)), kResultOk);
  uintptr_t const parent = x.createParent(20, 20, 1200, 900);
  qelvst3test::CPlugFrameStandIn frame;
  IPlugView* view = controller->createView(Vst::ViewType::kEditor);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(controller->createView("other"), nullptr);
  ASSERT_EQ(view->setFrame(&frame), kResultOk);
  int const descriptors = openDescriptors();
  // ThreadSanitizer's runtime starts a thread of its own beside the process's first thread, and
  // keeps it: one thread started and ended before the count leaves only the editor's to count.
  std::thread([] {}).join();
  int const threads = threadCount();

  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  Vst::IAudioProcessor* processor = instance.Processor;
  std::thread audio([processor, &stop, &blocks] {
    StereoBlock<float> block(512);
    while (!stop) {
      block.run(processor);
      ++blocks;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  void* const window = reinterpret_cast<void*>(parent);
  int opened = 0;
  for (int i = 0; i < 100; ++i) {
    if (view->attached(window, kPlatformTypeX11EmbedWindowID) == kResultTrue) {
      ++opened;
      EXPECT_EQ(view->attached(window, kPlatformTypeX11EmbedWindowID), kResultFalse); // attached already
      frame.loop.runFor(0.01);
      if (i == 0) {
        std::vector<uintptr_t> const children = x.children(parent);
        ASSERT_EQ(children.size(), 1u);
        // What the host shows of the editor, kept to look at: the main window at its project size.
        qeltest::X11TestHost::Geometry g;
        ASSERT_TRUE(x.geometry(children[0], g));
        EXPECT_EQ(g.width, 540);
        EXPECT_EQ(g.height, 400);
        // Once the editor has drawn its first frame (a loaded machine takes its time: a bound, not
        // a measure), and a moment more for the rest of it.
        std::vector<uint32_t> shown;
        auto drawn = [&] {
          shown = x.capture(children[0], g.width, g.height);
          return std::count_if(shown.begin(), shown.end(), [&](uint32_t c) { return c != shown[0]; }) > g.width * 4;
        };
        for (int wait = 0; wait < 600 && !drawn(); ++wait)
          frame.loop.runFor(0.05);
        frame.loop.runFor(0.5);
        shown = x.capture(children[0], g.width, g.height);
        ASSERT_EQ(shown.size(), size_t(g.width) * size_t(g.height));
        qel::CLinearBitmap bitmap;
        ASSERT_EQ(bitmap.resize(g.width, g.height), 0);
        for (int y = 0; y < g.height; ++y)
          for (int px = 0; px < g.width; ++px) {
            uint32_t const c = shown[size_t(y) * size_t(g.width) + size_t(px)];
            unsigned char* out = bitmap.getPixels() + y * bitmap.getStride() + px * 4;
            out[0] = (c >> 16) & 0xFF, out[1] = (c >> 8) & 0xFF, out[2] = c & 0xFF, out[3] = 0xFF;
          }
        EXPECT_TRUE(qeltest::writePng(bitmap, std::string(QEL_TEST_BUILD_DIR) + "/editor-in-host.png"));
        // Not a blank window: the editor drew its controls.
        EXPECT_GT(std::count_if(shown.begin(), shown.end(), [&](uint32_t c) { return c != shown[0]; }), g.width * 4);
      }
      EXPECT_EQ(view->removed(), kResultOk);
    }
    x.sync();
    ASSERT_TRUE(x.children(parent).empty()) << "round " << i;
    ASSERT_TRUE(frame.loop.fds.empty()) << "round " << i;
    ASSERT_TRUE(frame.loop.timers.empty()) << "round " << i;
  }
  stop = true;
  audio.join();
  EXPECT_GT(blocks.load(), 0);
  EXPECT_EQ(opened, 100);
  EXPECT_EQ(openDescriptors(), descriptors);
  EXPECT_EQ(threadCount(), threads);
  view->setFrame(nullptr);
  view->release();
  controller->release();
  RealPlugIn::stop(instance);
  x.destroyWindow(parent);
}

namespace {

// The editor opened in the parent window with the host's loop running a moment, or nothing.
struct OpenEditor {
  Vst::IEditController* controller = nullptr;
  qelvst3test::CPlugFrameStandIn frame;
  IPlugView* view = nullptr;
  bool attached = false;
  OpenEditor(Instance& instance, uintptr_t parent) {
    instance.Component->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&controller));
    view = controller ? controller->createView(Vst::ViewType::kEditor) : nullptr;
    attached = view && view->setFrame(&frame) == kResultOk &&
               view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID) == kResultTrue;
    if (attached)
      frame.loop.runFor(0.2);
    else
      close();
  }
  ~OpenEditor() { close(); }
  bool isOpen() const { return view != nullptr; }
  void close() {
    if (view) {
      if (attached)
        view->removed();
      view->setFrame(nullptr);
      view->release();
    }
    if (controller)
      controller->release();
    view = nullptr;
    controller = nullptr;
    attached = false;
  }
};

} // namespace

// Another library of the host installs its X error handler while the editor is open, passing on
// the errors it does not want to the handler it found, as such libraries do. The editor closes and
// the plug-in is unloaded; the next X error goes down that chain to the host's handler and finds
// nothing of ours on the way. Then the other library keeps its handler or takes it out, putting
// back the one it found, Xlib's default (which ends the process at an error) or the host's, and
// the plug-in is loaded and an editor opened again: the errors it means to ignore (a parent window
// that is gone) reach no handler of the host's and end nothing, and an error of the host's goes
// down the chain once to the host's handler, with the editor open and after. Each case runs in a
// process of its own, where a failure is a crash or an exit code.
TEST(TestHostX11, AnErrorHandlerChainedOverTheEditorsStillWorksOnceTheLibraryIsUnloaded) {
  QEL_NEED_X11_DISPLAY(qeltest::X11TestHost().isOpen());
  using PutBack = qeltest::X11TestHost::PutBack;
  struct Case {
    char const* what;
    bool keeps; // the other library's handler stays in the chain
    PutBack putBack;
  };
  Case const cases[] = {{"keeps its handler", true, PutBack::Found},
                        {"puts back the handler it found", false, PutBack::Found},
                        {"puts back Xlib's default", false, PutBack::XlibDefault},
                        {"puts back the host's handler", false, PutBack::Counting}};
  // What a child's exit code says (an X error that reaches Xlib's default handler ends the process
  // with 1, which ForkedChild tells by Xlib's report).
  std::map<int, std::string> const failures = {
      {10, "the plug-in did not load"},
      {11, "the plug-in did not start"},
      {12, "the first editor did not open"},
      {20, "after unloading, an error of the host's did not go through the other library's handler once"},
      {21, "after unloading, an error of the host's did not reach the host's handler once"},
      {30, "an editor opened in a window that is gone"},
      {31, "an error the editor ignores reached the host's handlers"},
      {32, "the plug-in loaded again did not open its editor"},
      {33, "with the editor open again, an error of the host's did not go down the chain once"},
      {34, "once the editor closed again, an error of the host's did not go down the chain once"}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    qeltest::ForkedChild child;
    ASSERT_TRUE(child.started());
    if (child.isChild()) {
      int code = 0;
      {
        qeltest::X11TestHost x;
        qeltest::X11TestHost::installCountingErrorHandler();
        uintptr_t const parent = x.createParent(20, 20, 800, 600);
        {
          RealPlugIn plugin;
          if (!plugin.factory)
            _exit(10);
          Instance instance(plugin.factory);
          if (!RealPlugIn::start(instance, 48000.0))
            _exit(11);
          OpenEditor editor(instance, parent);
          if (!editor.isOpen())
            _exit(12);
          qeltest::X11TestHost::chainErrorHandler();
          editor.close();
          RealPlugIn::stop(instance);
        }
        x.causeError();
        if (qeltest::X11TestHost::chainedErrors() != 1)
          _exit(20);
        if (qeltest::X11TestHost::countedErrors() != 1)
          _exit(21);
        if (!c.keeps)
          qeltest::X11TestHost::unchainErrorHandler(c.putBack);
        // An error of the host's reaches the host's handler once, and the other library's as long
        // as its handler is in the chain; not made where Xlib's default would end the process.
        bool const hostErrors = c.keeps || c.putBack != PutBack::XlibDefault;
        int chained = 1;
        int counted = 1;
        auto hostErrorGoesDownTheChain = [&] {
          if (!hostErrors)
            return true;
          x.causeError();
          chained += c.keeps ? 1 : 0;
          ++counted;
          return qeltest::X11TestHost::chainedErrors() == chained && qeltest::X11TestHost::countedErrors() == counted;
        };
        uintptr_t const gone = x.createParent(40, 40, 100, 100);
        x.destroyWindow(gone);
        x.sync();
        {
          RealPlugIn plugin;
          if (!plugin.factory)
            _exit(10);
          Instance instance(plugin.factory);
          if (!RealPlugIn::start(instance, 48000.0))
            _exit(11);
          if (OpenEditor(instance, gone).isOpen())
            _exit(30);
          if (qeltest::X11TestHost::chainedErrors() != chained || qeltest::X11TestHost::countedErrors() != counted)
            _exit(31);
          OpenEditor editor(instance, parent);
          if (!editor.isOpen())
            _exit(32);
          if (!hostErrorGoesDownTheChain())
            code = 33;
          editor.close();
          RealPlugIn::stop(instance);
        }
        if (code == 0 && !hostErrorGoesDownTheChain())
          code = 34;
        x.destroyWindow(parent);
      }
      _exit(code);
    }
    std::string const ended = child.end(failures);
    EXPECT_TRUE(ended.empty()) << ended;
  }
}

namespace {

// One order of a host's process, as letters: our editor opens ('E') or closes ('e'), an editor of
// ours is opened in a window that is gone ('G': the errors it means to ignore), the host unloads
// our plug-in ('P', which really unmaps it); another library's window opens ('O') or closes ('o'),
// and the host unloads that library ('U'). The plug-in and the other library are loaded at the
// first letter that needs them. After each letter the host makes an error on its own display, and
// three more at the end: each reaches the host's handler once, and the other library's once while
// its window is open. Each fault is told as it is found and the order goes on (a later error may
// end the process); what stops it early is returned.
std::string runErrorHandlerOrder(std::string const& order, std::function<void(std::string const&)> const& tell) {
  qeltest::X11TestHost x;
  qeltest::X11TestHost::installCountingErrorHandler();
  uintptr_t const parent = x.createParent(20, 20, 800, 600);
  uintptr_t const gone = x.createParent(40, 40, 100, 100);
  x.destroyWindow(gone);
  x.sync();
  std::unique_ptr<RealPlugIn> plugin;
  std::unique_ptr<Instance> instance;
  std::unique_ptr<OpenEditor> editor;
  void* other = nullptr;
  bool otherOpen = false;
  int hostHeard = qeltest::X11TestHost::countedErrors();
  int otherHeard = 0;
  auto load = [&] {
    if (!plugin) {
      plugin = std::make_unique<RealPlugIn>();
      if (!plugin->factory)
        return false;
      instance = std::make_unique<Instance>(plugin->factory);
      if (!RealPlugIn::start(*instance, 48000.0))
        return false;
    }
    return true;
  };
  // The other library's functions, each called through its own type.
  auto otherErrorsHeard = [&] { return reinterpret_cast<int (*)()>(dlsym(other, "otherErrorsHeard"))(); };
  auto otherDoes = [&](char const* name) { reinterpret_cast<void (*)()>(dlsym(other, name))(); };
  auto hostError = [&](std::string const& when) {
    x.causeError();
    ++hostHeard;
    otherHeard += otherOpen ? 1 : 0;
    if (qeltest::X11TestHost::countedErrors() != hostHeard) {
      tell(when + ", the host's handler heard " + std::to_string(qeltest::X11TestHost::countedErrors()) +
           " errors of the host's, not " + std::to_string(hostHeard));
      hostHeard = qeltest::X11TestHost::countedErrors();
    }
    if (other && otherErrorsHeard() != otherHeard) {
      tell(when + ", the other library's handler heard " + std::to_string(otherErrorsHeard()) +
           " errors of the host's, not " + std::to_string(otherHeard));
      otherHeard = otherErrorsHeard();
    }
  };
  for (size_t i = 0; i < order.size(); ++i) {
    std::string const when = "after " + order.substr(0, i + 1);
    switch (order[i]) {
    case 'E':
      if (!load())
        return "the plug-in did not load";
      editor = std::make_unique<OpenEditor>(*instance, parent);
      if (!editor->isOpen())
        return when + ", the editor did not open";
      break;
    case 'e':
      editor.reset();
      break;
    case 'G':
      if (!load())
        return "the plug-in did not load";
      if (OpenEditor(*instance, gone).isOpen())
        tell(when + ", an editor opened in a window that is gone");
      break;
    case 'P':
      editor.reset();
      RealPlugIn::stop(*instance);
      instance.reset();
      plugin.reset();
      if (isMapped(kLibrary))
        tell(when + ", the plug-in is still mapped");
      break;
    case 'O':
      if (!other && !(other = dlopen(QEL_X11_OTHER_LIBRARY, RTLD_NOW | RTLD_LOCAL)))
        return std::string("the other library did not load: ") + dlerror();
      otherDoes("otherWindowOpens");
      otherOpen = true;
      break;
    case 'o':
      otherDoes("otherWindowCloses");
      otherOpen = false;
      break;
    case 'U':
      dlclose(other);
      other = nullptr;
      if (isMapped(QEL_X11_OTHER_LIBRARY))
        tell(when + ", the other library is still mapped");
      break;
    default:
      return "an unknown letter";
    }
    hostError(when);
  }
  for (int i = 0; i < 3; ++i)
    hostError("at the end, error " + std::to_string(i + 1));
  editor.reset();
  if (instance)
    RealPlugIn::stop(*instance);
  x.destroyWindow(parent);
  return "";
}

} // namespace

// The process's X error handler through every order of our editor and plug-in coming and going
// beside another library that takes the handler the plain way (X11OtherLibrary.cpp) and is
// unloaded: the host's handler hears each error of the host's display once, the other library's
// hears them while its window is open, no error the editor ignores reaches either, and the process
// lives. Each order runs in a process of its own, where a failure may be a crash.
TEST(TestHostX11, TheHostsErrorHandlerHearsItsErrorsOnceInEveryOrderOfOpeningClosingAndUnloading) {
  QEL_NEED_X11_DISPLAY(qeltest::X11TestHost().isOpen());
  char const* const orders[] = {
      "EOeEoU",    // ours opens again over the other, which closes and is unloaded under ours
      "EOeEoUeP",  // and then ours closes and is unloaded too
      "EOePoU",    // ours is unloaded under the other, which then puts back what it found
      "EOePEoUeP", // the plug-in loaded again while the other is still over the first one
      "OEoUeP",    // the other opens first and leaves while ours is open
      "OEePoU",    // nested: ours inside the other
      "EOoUeP",    // nested: the other inside ours
      "GOGoUGP",   // errors the editor ignores, before, with and after the other
  };
  for (char const* order : orders) {
    SCOPED_TRACE(order);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    qeltest::ForkedChild child;
    ASSERT_TRUE(child.started());
    if (child.isChild()) {
      close(report[0]);
      bool told = true;
      auto tell = [&](std::string const& failure) {
        std::string const line = failure + "\n";
        told = write(report[1], line.data(), line.size()) == ssize_t(line.size()) && told;
      };
      std::string const stopped = runErrorHandlerOrder(order, tell);
      if (!stopped.empty())
        tell(stopped);
      _exit(told ? 0 : 2);
    }
    close(report[1]);
    std::string failure;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof(buffer))) > 0;)
      failure.append(buffer, size_t(n));
    close(report[0]);
    EXPECT_EQ(failure, "");
    std::string const ended = child.end({{2, "the process could not report its failures"}});
    EXPECT_TRUE(ended.empty()) << ended;
  }
}
