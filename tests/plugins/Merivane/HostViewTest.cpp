// Merivane as a VST 3 host sees it: the component over the real core, built from the library's own
// description. What the host reads back must be what plays, changes the host made itself never
// come back as edits, refused states change nothing, and every accepted arrangement sounds on
// every output.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryStream.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "Vst3/VST3Text.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedComponent.h"
#include "plugins/Merivane/PluginTestSupport.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using qeltest::aDelay;
using qeltest::delayMode;
using qeltest::sDelay;

namespace {

constexpr double kRate = 48000.0;
constexpr int32 kMaxBlock = 512;

// One instance as a host holds it: initialised, arranged, set up and processing, with a component
// handler that writes down what the plug-in tells the host.
struct Hosted {
  explicit Hosted(SpeakerArrangement in = SpeakerArr::kStereo, SpeakerArrangement out = SpeakerArr::kStereo)
      : hosted(hostWith(handler, in, out)), c(hosted.c), ok(hosted.ok) {
    active = ok;
  }
  static qeltest::HostedComponent::Host hostWith(qelvst3test::CTestHandler& handler, SpeakerArrangement in,
                                                 SpeakerArrangement out) {
    qeltest::HostedComponent::Host host;
    host.handler = &handler;
    host.in = in, host.out = out;
    host.maxBlock = kMaxBlock, host.rate = kRate;
    return host;
  }
  // Arrangements change only while the component is inactive, as hosts do it.
  bool arrange(SpeakerArrangement in, SpeakerArrangement out) {
    bool const wasActive = active;
    if (wasActive) {
      c->setProcessing(false);
      c->setActive(false);
    }
    bool const accepted = c->setBusArrangements(&in, 1, &out, 1) == kResultTrue;
    if (wasActive) {
      c->setActive(true);
      c->setProcessing(true);
    }
    return accepted;
  }
  bool active = false;

  // Runs `total` samples through the plug-in in blocks of the given channel counts; input channel
  // `c` carries `signal(t)`; returns every output channel.
  template <class Signal>
  std::vector<std::vector<float>> run(long total, Signal signal, int inChannels = 2, int outChannels = 2,
                                      IParameterChanges* firstChanges = nullptr) {
    size_t const inCount = static_cast<size_t>(inChannels), outCount = static_cast<size_t>(outChannels);
    std::vector<std::vector<float>> result(outCount), in(inCount), out(outCount);
    std::vector<float*> ins(inCount), outs(outCount);
    for (long done = 0; done < total;) {
      int32 n = int32(std::min<long>(kMaxBlock, total - done));
      for (int k = 0; k < inChannels; ++k) {
        in[size_t(k)].assign(size_t(n), 0.0f);
        for (int32 i = 0; i < n; ++i)
          in[size_t(k)][size_t(i)] = float(signal(k, done + i));
        ins[size_t(k)] = in[size_t(k)].data();
      }
      for (int k = 0; k < outChannels; ++k) {
        out[size_t(k)].assign(size_t(n), -7.0f);
        outs[size_t(k)] = out[size_t(k)].data();
      }
      EXPECT_EQ(qelvst3test::processBlock32(c, ins.data(), inChannels, outs.data(), outChannels, n,
                                            done == 0 ? firstChanges : nullptr),
                kResultOk);
      for (int k = 0; k < outChannels; ++k)
        result[size_t(k)].insert(result[size_t(k)].end(), out[size_t(k)].begin(), out[size_t(k)].end());
      done += n;
    }
    return result;
  }

  // The delay that plays on the left output, in samples: a click after the fades have settled.
  long playedDelay() {
    run(4096, [](int, long) { return 0.0; });
    auto out = run(8192, [](int, long t) { return t == 100 ? 1.0 : 0.0; });
    long at = -1;
    for (size_t i = 0; i < out[0].size(); ++i)
      if (std::fabs(out[0][i]) > 0.5f)
        at = at < 0 ? long(i) : -2;
    return at < 0 ? at : at - 100;
  }

  std::string state() {
    qelvst3test::CTestStream stream;
    EXPECT_EQ(c->getState(&stream), kResultOk);
    return stream.Bytes;
  }
  tresult load(std::string const& bytes) {
    qelvst3test::CTestStream stream(bytes);
    return c->setState(&stream);
  }

  // The value the plug-in uses for an external parameter, as a host value.
  double used(int id) {
    qel::CAudioExtParam* ext = c->getExtParam(id);
    qel::CAudioParamSync lock(ext->getParam(), nullptr);
    qel::CAudioParamStorage const& store = lock.getStorage();
    double real = store.getElementValue(ext->Group, ext->ElementIndex, -1.0);
    int steps = ext->getStepCount();
    return steps > 0 ? real / steps : real;
  }

  std::vector<std::string> edits() const {
    std::vector<std::string> found;
    for (auto const& call : handler.Calls)
      if (call.rfind("perform", 0) == 0 || call.rfind("begin", 0) == 0 || call.rfind("end", 0) == 0)
        found.push_back(call);
    return found;
  }

  // First, so that it outlives the component that reports to it.
  qelvst3test::CTestHandler handler;
  qeltest::HostedComponent hosted;
  CAudioWrapperVST3* c;
  bool ok;
};

double digit(int d) { return d / 9.0; }

// The delay in samples that the host values of group 0 stand for, in milliseconds mode.
long delayFromHostValues(Hosted& h) {
  double ms = 0.0;
  for (int d = 0; d < 6; ++d)
    ms += std::lround(h.c->getParamNormalized(ParamID(aDelay(0, d))) * 9.0) * std::pow(10.0, d - 2);
  long samples = std::lround(ms * kRate / 1000.0);
  for (int d = 0; d < 5; ++d)
    samples += std::lround(h.c->getParamNormalized(ParamID(sDelay(0, d))) * 9.0) * long(std::pow(10.0, d));
  return samples;
}

// A state, taken from an instance of its own, whose only delay digit is SDelay0 = 5.
std::string stateWithOnlySDelay0(int value) {
  Hosted source;
  EXPECT_TRUE(source.ok);
  source.c->setParamNormalized(ParamID(sDelay(0, 0)), digit(value));
  return source.state();
}

// The preset record of that state, as the editor's preset manager hands it to the registry.
std::vector<unsigned char> presetRecord(std::string const& state) {
  qel::CMemoryReader reader(reinterpret_cast<unsigned char const*>(state.data()), int(state.size()));
  qel::CByteBuffer record;
  EXPECT_EQ(reader.readCompressedData(record, 0x73727061), 0);
  return std::vector<unsigned char>(record.data(), record.data() + record.capacity());
}

} // namespace

// For every edit a user may have made before, and every way the values are replaced as a whole:
// afterwards each host value is the value the plug-in uses, the delay heard is the one the host
// values stand for, and nothing reached the host as an edit.
TEST(PluginHostView, AfterAStatePresetOrProgramTheHostShowsWhatPlays) {
  std::string const onlySDelay0 = stateWithOnlySDelay0(5);
  std::vector<unsigned char> const record = presetRecord(onlySDelay0);
  struct Edit {
    char const* name;
    void (*apply)(Hosted&);
  };
  Edit const edits[] = {
      {"nothing", [](Hosted&) {}},
      {"host set SDelay1 7", [](Hosted& h) { h.c->setParamNormalized(ParamID(sDelay(0, 1)), digit(7)); }},
      {"host automated SDelay2 3 and ADelay2 2",
       [](Hosted& h) {
         qelvst3test::CTestQueue a(ParamID(sDelay(0, 2)), {{0, digit(3)}}), b(ParamID(aDelay(0, 2)), {{0, digit(2)}});
         qelvst3test::CTestChanges changes;
         changes.add(&a);
         changes.add(&b);
         h.run(512, [](int, long) { return 0.0; }, 2, 2, &changes);
       }},
      {"group 2 set, group 0 mode Foot",
       [](Hosted& h) {
         h.c->setParamNormalized(ParamID(sDelay(1, 4)), digit(9));
         h.c->setParamNormalized(ParamID(delayMode(0)), 1.0);
       }},
  };
  struct Load {
    char const* name;
    bool (*apply)(Hosted&, std::string const&, std::vector<unsigned char> const&);
  };
  Load const loads[] = {
      {"state", [](Hosted& h, std::string const& s, std::vector<unsigned char> const&) { return h.load(s) == kResultOk; }},
      {"preset",
       [](Hosted& h, std::string const&, std::vector<unsigned char> const& r) {
         // The editor takes what the audio thread applied before it acts, as its timer does.
         h.c->handleAudioNotices();
         qel::CMemoryReader reader(r.data(), int(r.size()));
         return qel::isError(h.c->ParamRegistry->activatePreset(reader, true, -1)) == false;
       }},
      {"program 32 samples",
       [](Hosted& h, std::string const&, std::vector<unsigned char> const&) {
         return h.c->setParamNormalized(999, h.c->plainParamToNormalized(999, 1.0)) == kResultTrue;
       }},
  };
  for (Edit const& edit : edits) {
    for (Load const& load : loads) {
      SCOPED_TRACE(std::string(edit.name) + ", then " + load.name);
      Hosted h;
      ASSERT_TRUE(h.ok);
      edit.apply(h);
      h.handler.Calls.clear();
      ASSERT_TRUE(load.apply(h, onlySDelay0, record));
      EXPECT_EQ(h.edits(), std::vector<std::string>());
      for (int id = 0; id < h.c->getExtParamCount(); ++id)
        ASSERT_DOUBLE_EQ(h.c->getParamNormalized(ParamID(id)), h.used(id)) << id;
      long const expected = load.name[0] == 'p' && load.name[1] == 'r' && load.name[2] == 'o' ? 32 : 5;
      EXPECT_EQ(delayFromHostValues(h), expected);
      EXPECT_EQ(h.playedDelay(), expected);
    }
  }
}

// The case a user met: SDelay1 was 7, a state without it came in; the host shows 0 and setting
// 7 again is heard.
TEST(PluginHostView, AValueCutOffByAStateIsShownAndCanBeSetAgain) {
  std::string const onlySDelay0 = stateWithOnlySDelay0(5);
  Hosted h;
  ASSERT_TRUE(h.ok);
  h.c->setParamNormalized(ParamID(sDelay(0, 1)), digit(7));
  EXPECT_EQ(h.playedDelay(), 70);
  h.handler.Calls.clear();
  ASSERT_EQ(h.load(onlySDelay0), kResultOk);
  EXPECT_EQ(h.c->getParamNormalized(ParamID(sDelay(0, 1))), 0.0);
  // Told once, after the whole state, that the values changed.
  std::string const restart = "restart " + std::to_string(kParamValuesChanged);
  EXPECT_EQ(std::count(h.handler.Calls.begin(), h.handler.Calls.end(), restart), 1);
  EXPECT_EQ(h.edits(), std::vector<std::string>());
  EXPECT_EQ(h.playedDelay(), 5);
  h.c->setParamNormalized(ParamID(sDelay(0, 1)), digit(7));
  EXPECT_EQ(h.playedDelay(), 75);
}

// A change the plug-in makes inside an edit gesture of its editor reaches the host as an edit,
// bracketed; the same change outside a gesture is sent as a bracketed edit once it is whole.
TEST(PluginHostView, OnlyGesturesAreSentAsEdits) {
  Hosted h;
  ASSERT_TRUE(h.ok);
  qel::CAudioExtParam* ext = h.c->getExtParam(sDelay(0, 3));
  auto setDigit = [ext](double value) {
    qel::CAudioParam* param = ext->getParam();
    qel::CAudioParamSync lock(param, nullptr);
    qel::CAudioParamChangeData change;
    change.Group = 0;
    change.FirstElement = ext->ElementIndex;
    change.ElementCount = 1;
    change.Info = param->Values.getInfo();
    change.Values = &value;
    change.Data = &param->Values.getData();
    param->setElements(change, &lock, qel::CAudioParamDist(nullptr, nullptr, false));
  };
  h.c->beginParamEdit(ext->getParam(), 0, ext->ElementIndex);
  setDigit(4.0);
  h.c->endParamEdit(ext->getParam(), 0, ext->ElementIndex);
  std::string const id = std::to_string(sDelay(0, 3));
  EXPECT_EQ(h.handler.Calls, (std::vector<std::string>{"begin " + id, "perform " + id + " 0.444444", "end " + id}));
  h.handler.Calls.clear();
  setDigit(2.0); // an undo, say
  EXPECT_EQ(h.handler.Calls, std::vector<std::string>());
  // This host runs no loop: it hears the edit as it next reads.
  EXPECT_DOUBLE_EQ(h.c->getParamNormalized(ParamID(sDelay(0, 3))), digit(2));
  EXPECT_EQ(h.handler.Calls, (std::vector<std::string>{"begin " + id, "perform " + id + " 0.222222", "end " + id}));
}

// States damaged in every way a host or a disk can damage them are refused through the VST 3
// interface, and the instance saves exactly what it saved before.
TEST(PluginHostView, RefusedStatesLeaveTheSavedStateByteIdentical) {
  Hosted h;
  ASSERT_TRUE(h.ok);
  h.c->setParamNormalized(ParamID(sDelay(0, 1)), digit(7));
  h.c->setParamNormalized(ParamID(aDelay(1, 3)), digit(2));
  std::string const before = h.state();
  std::string const good = stateWithOnlySDelay0(5);

  std::vector<std::string> damaged;
  for (size_t n = 0; n < good.size(); n += 1 + n / 16)
    damaged.push_back(good.substr(0, n));
  for (size_t i = 0; i < good.size(); i += 3) {
    std::string flipped = good;
    flipped[i] = char(flipped[i] ^ (1 << (i % 8)));
    damaged.push_back(flipped);
  }
  // Records that decompress whole but claim more than they hold.
  std::vector<unsigned char> const record = presetRecord(good);
  auto recompressed = [](std::vector<unsigned char> bytes) {
    qel::CByteBuffer buffer;
    std::memcpy(buffer.allocinit(int(bytes.size())), bytes.data(), bytes.size());
    qel::CWriteSeqBuffer out(256);
    EXPECT_EQ(out.writeCompressedData(buffer, 0x73727061), 0);
    qel::CByteBuffer flat;
    out.moveToBuffer(flat);
    return std::string(reinterpret_cast<char const*>(flat.data()), size_t(flat.capacity()));
  };
  uint32_t nameLength = 0;
  std::memcpy(&nameLength, record.data(), 4);
  size_t const countAt = 4 + nameLength;
  for (uint32_t huge : {0x7fffffffu, 0x40000000u, 0xffffffffu, 100000u}) {
    std::vector<unsigned char> bytes = record;
    std::memcpy(bytes.data() + countAt, &huge, 4); // the item count
    damaged.push_back(recompressed(bytes));
    bytes = record;
    std::memcpy(bytes.data(), &huge, 4); // the name's length
    damaged.push_back(recompressed(bytes));
  }
  std::vector<unsigned char> cut = record;
  cut.resize(record.size() - 3);
  damaged.push_back(recompressed(cut));
  damaged.push_back(good + "trailing bytes that are not a block");

  h.handler.Calls.clear();
  int refused = 0;
  for (std::string const& bytes : damaged) {
    if (h.load(bytes) != kResultFalse) {
      // A flip that no check can see (in bits the zlib stream ignores) is a whole state: load the
      // instance's own back.
      ASSERT_EQ(h.load(before), kResultOk);
      continue;
    }
    ++refused;
    ASSERT_EQ(h.state(), before) << "after refused state " << (&bytes - damaged.data());
  }
  EXPECT_GT(refused, int(damaged.size()) * 9 / 10);
  EXPECT_EQ(h.edits(), std::vector<std::string>());
}

// What a generic host shows without an editor: steps, texts, and texts it may not type.
TEST(PluginHostView, AGenericHostSeesStepsTextsAndRefusals) {
  Hosted h;
  ASSERT_TRUE(h.ok);
  struct Info {
    int id;
    char const* title;
    int32 steps;
    int32 flags;
  };
  int32 const automate = ParameterInfo::kCanAutomate;
  Info const infos[] = {
      {0, "Bypass", 1, automate | ParameterInfo::kIsBypass},
      {aDelay(0, 0), "ADelay0", 9, automate},
      {aDelay(0, 5), "ADelay5", 9, automate},
      {sDelay(0, 4), "SDelay4", 9, automate},
      {delayMode(0), "DlyDime", 2, automate},
      {aDelay(3, 5), "4ADly5", 9, automate},
      {delayMode(3), "4DlyDim", 2, automate},
  };
  for (Info const& info : infos) {
    ParameterInfo got{};
    ASSERT_EQ(h.c->getParameterInfo(info.id, got), kResultOk);
    EXPECT_EQ(qel::CString(qelvst3::fromString16(got.title, 128)).convertToASCII(), qel::CString(info.title));
    EXPECT_EQ(got.stepCount, info.steps) << info.title;
    EXPECT_EQ(got.flags, info.flags) << info.title;
    EXPECT_EQ(got.defaultNormalizedValue, 0.0) << info.title;
  }

  struct Text {
    int id;
    char const* text;
    bool readable;
    double value;
  };
  Text const texts[] = {
      {aDelay(0, 0), "5", true, digit(5)},
      {aDelay(0, 0), "0", true, 0.0},
      {aDelay(0, 0), "9", true, 1.0},
      {aDelay(0, 0), "abc", false, 0},
      {aDelay(0, 0), "", false, 0},
      {aDelay(0, 0), "5.0", false, 0},
      {sDelay(0, 2), "7", true, digit(7)},
      {delayMode(0), "Meter", true, 0.5},
      {delayMode(0), "foot", true, 1.0},
      {delayMode(0), "1", true, 0.5},
      {delayMode(0), "Inch", false, 0},
      {0, "On", true, 1.0},
      {0, "Off", true, 0.0},
      {0, "maybe", false, 0},
  };
  for (Text const& t : texts) {
    String128 string{};
    qelvst3::copyToString128(string, t.text);
    ParamValue value = -3.0;
    tresult result = h.c->getParamValueByString(ParamID(t.id), string, value);
    EXPECT_EQ(result, t.readable ? kResultTrue : kResultFalse) << t.id << " '" << t.text << "'";
    EXPECT_DOUBLE_EQ(value, t.readable ? t.value : -3.0) << t.id << " '" << t.text << "'";
    if (t.readable) {
      String128 shown{};
      ASSERT_EQ(h.c->getParamStringByValue(ParamID(t.id), value, shown), kResultTrue);
      ParamValue again = -1.0;
      EXPECT_EQ(h.c->getParamValueByString(ParamID(t.id), shown, again), kResultTrue) << t.text;
      EXPECT_DOUBLE_EQ(again, value) << t.text;
    }
  }
  String128 shown{};
  ASSERT_EQ(h.c->getParamStringByValue(ParamID(aDelay(0, 1)), digit(4), shown), kResultTrue);
  EXPECT_EQ(qelvst3::fromString16(shown, 128).convertToASCII(), qel::CString("4"));

  // A host value that is not a number is refused and changes nothing.
  ASSERT_EQ(h.c->setParamNormalized(ParamID(sDelay(0, 0)), digit(3)), kResultTrue);
  std::string const before = h.state();
  h.c->setParamNormalized(ParamID(sDelay(0, 0)), std::nan(""));
  h.c->setParamNormalized(ParamID(sDelay(0, 0)), INFINITY);
  qelvst3test::CTestQueue automation(ParamID(sDelay(0, 0)), {{0, std::nan("")}, {10, -INFINITY}});
  qelvst3test::CTestChanges changes;
  changes.add(&automation);
  h.run(64, [](int, long) { return 0.0; }, 2, 2, &changes);
  EXPECT_EQ(h.c->getParamNormalized(ParamID(sDelay(0, 0))), digit(3));
  EXPECT_EQ(h.state(), before);
  EXPECT_EQ(h.playedDelay(), 3);
}

// Every arrangement the component accepts sends the input to every output, also when the host's
// blocks bring other channel counts than it arranged (a mono track in stereo buffers).
TEST(PluginHostView, EveryAcceptedArrangementSoundsOnEveryOutput) {
  SpeakerArrangement const mono = SpeakerArr::kMono, stereo = SpeakerArr::kStereo, surround = SpeakerArr::k51,
                           seven = SpeakerArr::k71Cine;
  struct Case {
    SpeakerArrangement in, out;
    bool accepted;
    int sentIn; // channels in the host's blocks
  };
  Case const cases[] = {
      {mono, mono, true, 1},        {mono, stereo, true, 1},   {mono, stereo, true, 2},
      {mono, surround, true, 1},    {mono, seven, true, 1},    {stereo, stereo, true, 2},
      {surround, surround, true, 6}, {seven, seven, true, 8},
      {stereo, mono, false, 0},     {surround, stereo, false, 0}, {stereo, surround, false, 0},
  };
  for (Case const& c : cases) {
    int const ins = __builtin_popcountll(c.in), outs = __builtin_popcountll(c.out);
    SCOPED_TRACE(std::to_string(ins) + " in, " + std::to_string(outs) + " out, " + std::to_string(c.sentIn) + " sent");
    Hosted h;
    ASSERT_TRUE(h.ok);
    ASSERT_EQ(h.arrange(c.in, c.out), c.accepted);
    if (!c.accepted)
      continue;
    auto out = h.run(2048, [](int k, long t) { return k == 0 || t % 2 ? 0.5 * std::sin(0.01 * double(t + k)) : 0.0; },
                     c.sentIn, outs);
    for (int k = 0; k < outs; ++k) {
      float peak = 0.0f;
      for (float v : out[size_t(k)])
        peak = std::max(peak, std::fabs(v));
      EXPECT_GT(peak, 0.1f) << "output " << k;
    }
  }
}

// More inputs than outputs are taken once the user's routing sends every input to an output.
TEST(PluginHostView, MoreInputsThanOutputsFollowTheUsersRouting) {
  Hosted h(SpeakerArr::k51, SpeakerArr::k51);
  ASSERT_TRUE(h.ok);
  EXPECT_FALSE(h.arrange(SpeakerArr::k51, SpeakerArr::kStereo));
  // The user folds the six inputs onto two outputs: outputs take internal channels 1 and 2,
  // the inputs go to channels 1 and 2 in turn.
  qel::CAudioParamCollector* collector = h.c->ProcessEnv.paramCollector;
  auto setTable = [collector](char const* name, std::vector<double> values) {
    qeltest::setRoutingTable(collector, name, std::move(values));
  };
  setTable("out-routing", {1, 2, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(h.arrange(SpeakerArr::k51, SpeakerArr::kStereo)); // inputs 3 to 6 would go nowhere
  setTable("in-routing", {1, 2, 1, 2, 1, 2, 0, 0});
  ASSERT_TRUE(h.arrange(SpeakerArr::k51, SpeakerArr::kStereo));
  EXPECT_FALSE(h.arrange(SpeakerArr::k51, SpeakerArr::kMono)); // the right half has no output
  // The user's routing is kept, and every input is heard.
  qel::CAudioParam* out = collector->getParam(qel::CString("plugin.modMain.io-params.out-routing"));
  {
    qel::CAudioParamSync lock(out, nullptr);
    EXPECT_EQ(lock.getStorage().getElementValue(0, 1, -1.0), 2.0);
  }
  for (int only = 0; only < 6; ++only) {
    auto heard = h.run(2048, [only](int k, long t) { return k == only ? 0.5 * std::sin(0.01 * double(t)) : 0.0; }, 6, 2);
    float peak = 0.0f;
    for (auto const& channel : heard)
      for (float v : channel)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f) << "input " << only;
  }
}
