// The multi-band process built from a compiled description: band counts from the count and
// crossover parameters, the wiring of cascade and parallel splits (read from the input each band
// process receives, since every stage adds its own amount), rebuilds that keep what stays, input
// ports that come and go, and the refusals of `init`.

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/HeapCounter.h"
#include "Audio/ParamTestSupport.h"
#include "Core/CResourceReader.h"
#include "Core/CResourceTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

// The table that Rig registers with the resource reader, ahead of loading "multiband.xml" by name.
QEL_DECLARE_RESOURCE_TABLE(qelAudioTestResources);

namespace {

using qel::CAudioProcessBase;
using qel::CAudioProcessMB;
using qel::CString;

// Runs on across all the tests of the program and is not set back, so serials may be compared with
// each other but not with fixed numbers.
int gMade = 0;

// Hands on every input channel of its main port plus its definition's "add", and remembers the
// first sample of its main input and of ports 0 to 3. Each one made gets the next serial number, so that a process made
// anew is told from one kept even when the pool gives it the same address.
class StageProcess : public CAudioProcessBase {
public:
  explicit StageProcess(double amount) : add(amount), serial(++gMade) {}
  void update() override {
    // The output layout depends on the input layout alone, so there is nothing to do while the
    // configuration stands still.
    if (!configChanged)
      return;
    outputSampleRate = inputSampleRate;
    outputChannelCount = mainPort->channelCount;
    for (int k = 0; k < outputChannelCount; ++k) {
      outputLayout[k].channel = mainPort->slots[k].channel;
      outputLayout[k].group = mainPort->slots[k].group;
      outputLayout[k].latency = inputLatency;
    }
    // Comes after the layout is filled, since each downlink is configured from it.
    for (int i = 0; i < downlinkCount; ++i)
      downlinkData[i]->initConfig(outputSampleRate, outputLayout, outputChannelCount);
  }
  void process() override {
    // Nothing was acquired on this way out, so nothing is closed. Once the call has succeeded, the
    // function runs through to closeInputData.
    if (!acquireInputData())
      return;
    // NaN for an input without channels: it compares unequal to any expected path, whereas 0 could
    // pass for a real sample.
    lastIn = mainPort->channelCount > 0 ? mainPort->slotData[0]->data[0] : std::nan("");
    // The array is filled by port id and not by position in the list. Ids outside 0 to 3 have no
    // place in it and are passed over.
    for (int p = 0; p < ports.getCount(); ++p) {
      if (ports[p].id >= 0 && ports[p].id < 4)
        portIn[ports[p].id] = ports[p].channelCount > 0 ? ports[p].slotData[0]->data[0] : std::nan("");
    }
    for (int i = 0; i < downlinkCount; ++i) {
      qel::CAudioProcessPortData* out = downlinkData[i];
      // Bounded by both sides, as a downlink may have more or fewer channels than the main input.
      for (int k = 0; k < out->channelCount && k < mainPort->channelCount; ++k) {
        qel::dspblk from = mainPort->slotData[k]->data;
        // Eight bytes for each double. Every downlink channel gets a block of its own, taken from
        // the block manager, which keeps the count of heap calls in Rig::chunk at zero.
        qel::dspblk to = blockManager->alloc(sampleCount * 8);
        for (int j = 0; j < sampleCount; ++j)
          to[j] = from[j] + add;
        out->channels[k].data = to;
      }
      out->sampleCount = sampleCount;
    }
    // Only now, because the loops above were still reading from the input blocks.
    closeInputData();
  }

  double add;
  int serial;
  double lastIn = 0.0;
  double portIn[4] = {};
};

// Stands for each kind of stage in the description. The amount in its "add" attribute is the mark
// a stage leaves on the signal, and from the sum of the marks a test can tell which way a band was
// fed.
class StageDef : public qel::CAudioProcessDefBase {
public:
  static qel::CObject* create() { return new StageDef(); }
  long init() override {
    // The base reads its attributes first, and its error is passed on before "add" is looked at.
    if (long err = CAudioProcessDefBase::init())
      return err;
    add = getDoubleAttribute(CString("add"));
    return 0;
  }
  CAudioProcessBase* createProcessObject() const override { return new StageProcess(add); }
  double add = 0.0;
};

// One half is exact in binary, and so are its sums with the whole amounts of the stages. That is
// why the tests may compare doubles with EXPECT_EQ and why paths gets the amounts back exactly by
// subtracting it.
constexpr double kIn = 0.5;
constexpr double kRate = 48000.0;

// One instance with the description loaded under "audio" and, once `create` ran, a multi-band
// process "plugin.mb" of one of its definitions that feeds a sink.
struct Rig {
  // The order counts: the resources have to be registered before the description can be loaded,
  // and "test:stage" has to be known before the description's nodes are made.
  Rig() {
    qel::CResourceReader::registerResources(qelAudioTestResources);
    qel::CObject::registerHandlers(handlers);
    EXPECT_EQ(qeltest::firstLine(qel::CObject::registerCreator(CString("test:stage"), &StageDef::create, &handlers)), "");
    audio = qeltest::addPlain(inst.shared.get(), "audio");
    EXPECT_EQ(qeltest::firstLine(audio->loadXMLData(CString("multiband.xml"), false)), "");
    env.audioEnv = inst.env;
    env.context = &context;
    env.paramCollector = inst.collector;
    sink.blockManager = manager;
  }
  ~Rig() {
    // The sink is declared after made and would be destroyed first. The process therefore lets go
    // of its links and is released here, while the sink it feeds still exists.
    if (made.Ptr != nullptr)
      made.Ptr->disconnect();
    made = nullptr;
    qel::CObject::Creators.erase(CString("test:stage"));
  }

  // Creates the process of the definition; the first line of its error, "" for none.
  std::string create(char const* defName) {
    auto* def = dynamic_cast<qel::CAudioProcessDefBase*>(audio->getNamedChild(CString(defName)));
    EXPECT_NE(def, nullptr) << defName;
    if (def == nullptr)
      return "no definition";
    // An error does not end the function. A process whose init was refused is still in made, and
    // it gets its source and sink like any other, which InitRefusals relies on.
    std::string err = qeltest::firstLine(def->createProcess(made, &name, &env, 0, 0, manager, false, false));
    mb = dynamic_cast<CAudioProcessMB*>(made.Ptr);
    EXPECT_NE(mb, nullptr);
    if (mb == nullptr)
      return err;
    qel::CAudioBlock layout[2];
    layout[1].channel = 1;
    // There is no process upstream, so the source is wired by hand: added to the main port, tied
    // to the process's own serial, entered in its list, and only then given its two channels.
    source = &mb->mainPort->sources.add();
    source->configSerial = &mb->configSerial;
    mb->updatePortDataObjsList();
    source->initConfig(kRate, layout, 2);
    EXPECT_TRUE(mb->attachDownlink(&sink, 0, 0));
    return err;
  }
  // Only queues the change. A test has to run a chunk before it looks for the effect.
  void set(qel::CAudioParam* param, std::vector<double> const& values) {
    param->setElements(qeltest::change(0, 0, values, true), nullptr, qeltest::queued());
  }
  // One chunk with kIn on both channels; the sink's first sample of channel 0 (NaN without one).
  double chunk() {
    // Goes ahead of process, so that the changes queued by set have arrived when the bands are
    // worked out.
    inst.runChunk();
    for (int k = 0; k < source->channelCount; ++k) {
      // New blocks for each chunk: 16 samples of eight bytes.
      qel::dspblk b = manager->alloc(16 * 8);
      for (int j = 0; j < 16; ++j)
        b[j] = kIn;
      source->channels[k].data = b;
    }
    source->sampleCount = 16;
    // The count is taken right around process, so that what the test and the sink allocate is left
    // out.
    long const heap = qeltest::heapCallCount();
    made.Ptr->process();
    heapCalls = qeltest::heapCallCount() - heap;
    double out = std::nan("");
    // The sink's input is the sum of the bands, because all of them are linked to its one main
    // port.
    EXPECT_TRUE(sink.acquireInputData());
    if (sink.mainPort->channelCount > 0)
      out = sink.mainPort->slotData[0]->data[0];
    sink.closeInputData();
    return out;
  }
  // The cast is not checked, so it may be used only for processes that a StageDef made.
  static StageProcess* stage(CAudioProcessBase* p) { return static_cast<StageProcess*>(p); }
  StageProcess* mod(int band) { return stage(mb->bands[band].modProc.Ptr); }
  // What each band process received on its main input, less kIn: the sum of the stages' amounts.
  std::vector<double> paths() {
    // The input was noted before the band process added its own amount, so that amount does not
    // appear in the result.
    std::vector<double> out;
    for (int b = 0; b < mb->bands.getCount(); ++b)
      out.push_back(mod(b)->lastIn - kIn);
    return out;
  }
  std::vector<int> serials() {
    std::vector<int> out;
    for (int b = 0; b < mb->bands.getCount(); ++b)
      out.push_back(mod(b)->serial);
    return out;
  }

  qeltest::Instance inst;
  qel::CObjectHandlers handlers;
  qel::CObject* audio = nullptr;
  qel::CDCDAWContext context;
  qel::CDSPBlockManager* manager = context.getBlockManager(0);
  qel::CAudioProcessEnv env;
  CString name{"plugin.mb"};
  qel::CPtrKeeper<CAudioProcessBase*> made;
  CAudioProcessMB* mb = nullptr;
  qel::CAudioProcessPortData* source = nullptr;
  CAudioProcessBase sink;
  long heapCalls = 0;
};

using Values = std::vector<double>;
double const kNaN = std::numeric_limits<double>::quiet_NaN();

// The count is rounded and then limited to the usable frequencies plus one, with one band as the
// least. The run of usable frequencies ends at the first that is negative, NaN, lower than the one
// before, or not below half the rate of 48000.
TEST(MultiBand, BandCountAndWiring) {
  // Paths: 1 low-pass, 10 high-pass, 100 pre stage, 0 straight from the input.
  struct Case {
    char const* def;
    double count;
    Values freqs;
    Values paths;
  };
  // In the cascade band 0 passes pre stage and low-pass, 101. Band 1 has band 0's high-pass before
  // that, 111, and the last band has high-passes only, 30 after three. With 24000 as second
  // frequency just 200 is usable, which gives two bands. Equal neighbours are allowed, so 1000
  // twice gives three. A count of 2.5 rounds to 3 and 2.49 to 2.
  Case const cases[] = {
      {"cascade", 4, {200, 1000, 5000}, {101, 111, 121, 30}},
      {"cascade", 3, {200, 1000, 5000}, {101, 111, 20}},
      {"cascade", 4, {200, 30000, 5000}, {101, 10}},
      {"cascade", 4, {200, 24000, 5000}, {101, 10}},
      {"cascade", 4, {1000, 200}, {101, 10}},
      {"cascade", 4, {1000, 1000}, {101, 111, 20}},
      {"cascade", 4, {-5, 1000}, {0}},
      {"cascade", 2.5, {200, 1000, 5000}, {101, 111, 20}},
      {"cascade", 2.49, {200, 1000, 5000}, {101, 10}},
      {"cascade", 1, {200, 1000}, {0}},
      {"cascade", 0, {200, 1000}, {0}},
      {"cascade", -3, {200, 1000}, {0}},
      {"cascade", 4, {}, {0}},
      {"cascade", 4, {200, kNaN, 5000}, {101, 10}},
      {"parallel", 3, {200, 1000, 5000}, {1, 1, 1}},
      {"parallel", 2, {200}, {1, 1}},
      {"parallel", 1, {200}, {0}},
  };
  for (Case const& c : cases) {
    std::string const label = std::string(c.def) + " count " + std::to_string(c.count) + " with " +
                              std::to_string(c.freqs.size()) + " frequencies";
    Rig rig;
    rig.inst.defined("plugin.mb.count", {{c.count}});
    rig.inst.defined("plugin.mb.freq", {c.freqs});
    ASSERT_EQ(rig.create(c.def), "") << label;
    double const out = rig.chunk();
    ASSERT_EQ(rig.paths(), c.paths) << label;
    // The band processes add 1000 each and meet, summed, at the sink.
    double sum = 0.0;
    // For the paths 101, 111 and 20 the sum is 232 + 3 * 1000.5 = 3233.5.
    for (double p : c.paths)
      sum += kIn + p + 1000.0;
    EXPECT_EQ(out, sum) << label;
    for (int b = 0; b < rig.mb->bands.getCount(); ++b) {
      EXPECT_EQ(rig.mb->bands[b].index, b);
      EXPECT_EQ(rig.mod(b)->elementIndex, b) << label << ": band " << b << " reads element " << b;
      // The last band of a cascade and a single band have no low-pass, so the list may be empty or
      // its entry null.
      if (CAudioProcessBase* lp = rig.mb->bands[b].lpProcs.getCount() > 0 ? rig.mb->bands[b].lpProcs[0].Ptr : nullptr) {
        EXPECT_EQ(lp->elementIndex, b + 3) << label << ": the low-pass definition shifts by 3";
      }
    }
    EXPECT_EQ(rig.mb->childOutputs.getCount(), rig.mb->bands.getCount()) << label;
    // Steady state: nothing more to build and nothing taken from the system heap.
    rig.chunk();
    // Looks at the second chunk, because the first one builds the bands and may allocate for that.
    EXPECT_EQ(rig.heapCalls, 0) << label;
  }
}

// Here both parameters exist by name but have no description, unlike the empty frequency list in
// the table above. The only process on the way is then the band's own, which gives 0.5 + 1000.
TEST(MultiBand, WithoutDescriptionsOneBandStraightThrough) {
  Rig rig;
  rig.inst.param("plugin.mb.count");
  rig.inst.param("plugin.mb.freq");
  ASSERT_EQ(rig.create("cascade"), "");
  EXPECT_EQ(rig.chunk(), kIn + 1000.0);
  EXPECT_EQ(rig.paths(), (Values{0}));

  // The count arrives; the frequencies still have no description: one band.
  rig.inst.defined("plugin.mb.count", {{4}});
  rig.chunk();
  EXPECT_EQ(rig.paths(), (Values{0}));
}

TEST(MultiBand, CascadeRunOrderAndStages) {
  Rig rig;
  rig.inst.defined("plugin.mb.count", {{3}});
  rig.inst.defined("plugin.mb.freq", {{200, 1000}});
  ASSERT_EQ(rig.create("cascade"), "");
  rig.chunk();
  CAudioProcessMB& mb = *rig.mb;
  ASSERT_EQ(mb.bands.getCount(), 3);
  auto const& b0 = mb.bands[0];
  auto const& b1 = mb.bands[1];
  auto const& b2 = mb.bands[2];
  // Each process stands behind the ones that feed it: band 1's stages need the output of band 0's
  // high-pass. The sums cannot show a wrong order directly, so the sequence is compared entry by
  // entry.
  std::vector<CAudioProcessBase*> const order = {b0.lpProcs[0].Ptr, b0.preProcs[0].Ptr, b0.hpProcs[0].Ptr, b0.modProc.Ptr,
                                                 b1.lpProcs[0].Ptr, b1.preProcs[0].Ptr, b1.hpProcs[0].Ptr, b1.modProc.Ptr,
                                                 b2.modProc.Ptr};
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_NE(order[i], nullptr) << i;
    EXPECT_EQ(mb.processSeq[int(i)], order[i]) << i;
  }
  // The sequence ends with a null pointer, here at index 9 after nine processes.
  EXPECT_EQ(mb.processSeq[int(order.size())], nullptr);
  EXPECT_TRUE(b2.lpProcs.getCount() == 0 || b2.lpProcs[0].Ptr == nullptr) << "the last band has no stage of its own";
  EXPECT_EQ(Rig::stage(b0.hpProcs[0].Ptr)->downlinkCount, 2) << "band 0's high-pass feeds band 1's two stages";
  // The band after this one is the last and has no stages, so the high-pass goes straight to its
  // band process.
  EXPECT_EQ(Rig::stage(b1.hpProcs[0].Ptr)->downlinks[0].process, b2.modProc.Ptr);
  EXPECT_EQ(b1.hpProcs[0].Ptr->elementIndex, 1);
  EXPECT_EQ(b1.preProcs[0].Ptr->elementIndex, 1);
  // The name is the same in every band. It is the element index, 1 here, that tells the bands
  // apart.
  EXPECT_EQ(*b1.lpProcs[0].Ptr->name, CString("plugin.mb.lp"));
  EXPECT_EQ(*b1.hpProcs[0].Ptr->name, CString("plugin.mb.hp"));
  EXPECT_EQ(*b1.preProcs[0].Ptr->name, CString("plugin.mb.pre"));
  EXPECT_EQ(*b1.modProc.Ptr->name, CString("plugin.mb.mod"));
  EXPECT_NE(dynamic_cast<StageProcess*>(b1.modProc.Ptr), nullptr) << "a band process is the definition's own process";
}

TEST(MultiBand, ChangesOfTheBandCountRebuildOnlyWhatTheyMust) {
  struct Step {
    double count;
    Values paths;
    // A serial that stays the same means the process was kept. One that is new, or a band that was
    // not there before, means it was built.
    std::vector<bool> kept; // per band: the band process before the step is still there
  };
  struct Case {
    char const* def;
    double start;
    std::vector<Step> steps;
  };
  // A band is kept as long as its wiring stays the same. Going from 3 to 2 in the cascade turns
  // band 1 from a middle band, 111, into the last, 10, so it is rebuilt while band 0 stays. In the
  // parallel split both remaining bands keep their low-pass. Going to one band changes even band
  // 0, as it then takes the input directly.
  Case const cases[] = {
      {"parallel",
       3,
       {{2, {1, 1}, {true, true}},
        {3, {1, 1, 1}, {true, true, false}},
        {1, {0}, {false}},
        {2, {1, 1}, {false, false}}}},
      {"cascade",
       3,
       {{2, {101, 10}, {true, false}},
        {4, {101, 111, 121, 30}, {true, false, false, false}},
        {4, {101, 111, 121, 30}, {true, true, true, true}},
        {1, {0}, {false}},
        {3, {101, 111, 20}, {false, false, false}}}},
  };
  for (Case const& c : cases) {
    Rig rig;
    qel::CAudioParam* count = rig.inst.defined("plugin.mb.count", {{c.start}});
    rig.inst.defined("plugin.mb.freq", {{200, 1000, 5000}});
    ASSERT_EQ(rig.create(c.def), "");
    rig.chunk();
    for (Step const& s : c.steps) {
      std::string const label = std::string(c.def) + " to " + std::to_string(s.count);
      // Has to be taken before the change, since the next chunk may already replace processes.
      std::vector<int> const before = rig.serials();
      rig.set(count, {s.count});
      rig.chunk();
      ASSERT_EQ(rig.paths(), s.paths) << label;
      std::vector<int> const after = rig.serials();
      // The size is tested first, so a band that did not exist before is never looked up and
      // counts as not kept.
      for (size_t b = 0; b < s.kept.size(); ++b)
        EXPECT_EQ(b < before.size() && after[b] == before[b], bool(s.kept[b])) << label << ": band " << b;
    }
  }
}

TEST(MultiBand, FrequencyChangesRebuildOnlyWhenTheUsableRunChanges) {
  Rig rig;
  rig.inst.defined("plugin.mb.count", {{4}});
  qel::CAudioParam* freq = rig.inst.defined("plugin.mb.freq", {{200, 1000, 5000}});
  ASSERT_EQ(rig.create("cascade"), "");
  rig.chunk();
  std::vector<int> const before = rig.serials();
  // All three values move, but three are still usable, so there are four bands as before.
  rig.set(freq, {300, 2000, 6000});
  rig.chunk();
  EXPECT_EQ(rig.serials(), before) << "the same number of bands: nothing rebuilt";
  // 1000 after 2000 breaks the rising order, which leaves two usable frequencies and three bands.
  rig.set(freq, {300, 2000, 1000});
  rig.chunk();
  EXPECT_EQ(rig.paths(), (Values{101, 111, 20}));
}

TEST(MultiBand, InputPortsComeAndGoInEveryBand) {
  for (char const* def : {"cascade", "parallel"}) {
    Rig rig;
    rig.inst.defined("plugin.mb.count", {{3}});
    rig.inst.defined("plugin.mb.freq", {{200, 1000}});
    ASSERT_EQ(rig.create(def), "");
    rig.chunk();
    CAudioProcessMB& mb = *rig.mb;
    std::vector<int> const serials = rig.serials();

    // getInputPort is used to make the port, whereas findInputPort serves further down to ask
    // whether it exists.
    qel::CAudioProcessPortData& second = mb.getInputPort(2)->sources.add();
    second.configSerial = &mb.configSerial;
    mb.updatePortDataObjsList();
    qel::CAudioBlock one[1];
    second.initConfig(kRate, one, 1);
    // Fills the second source with 7.0, a value unlike kIn, so that the two ports cannot be mixed
    // up in the sums.
    auto feedSecond = [&] {
      for (int k = 0; k < second.channelCount; ++k) {
        second.channels[k].data = rig.manager->alloc(16 * 8);
        for (int j = 0; j < 16; ++j)
          second.channels[k].data[j] = 7.0;
      }
      second.sampleCount = 16;
    };
    feedSecond();
    rig.chunk();
    // The list is indexed by port id, so port 2 makes it three long, with a gap at the unused port
    // 1.
    ASSERT_EQ(mb.portUsed.getCount(), 3) << def;
    EXPECT_FALSE(mb.portUsed[1]);
    EXPECT_TRUE(mb.portUsed[2]);
    EXPECT_EQ(rig.serials(), serials) << def << ": a new port rebuilds no band";
    for (int b = 0; b < 3; ++b) {
      CAudioProcessBase::CInputPort* port = mb.bands[b].modProc.Ptr->findInputPort(2);
      ASSERT_NE(port, nullptr) << def << " band " << b;
      ASSERT_EQ(port->sources.getCount(), 1) << def << " band " << b;
      ASSERT_EQ(port->channelCount, 1) << def << " band " << b << " receives port 2's channel";
      // The band process hands on its main port only; what port 2 brought went through the stages.
      double const expected = std::string(def) == "parallel" ? 8.0 : b == 0 ? 108.0 : b == 1 ? 118.0 : 27.0;
      // Port 2 runs through stages with the same amounts as the main port: 7 + 1 in the parallel
      // split, and 7 + 101, 7 + 111 and 7 + 20 in the cascade.
      EXPECT_EQ(Rig::stage(mb.bands[b].modProc.Ptr)->portIn[2], expected) << def << " band " << b;
    }
    // Port 2's source goes: every band lets go of the port.
    mb.findInputPort(2)->sources.erase(0);
    // The source was removed behind the process's back, so the serial has to be raised by hand
    // before the list is built again.
    ++mb.configSerial;
    mb.updatePortDataObjsList();
    rig.chunk();
    rig.chunk();
    for (int b = 0; b < 3; ++b) {
      CAudioProcessMB::CBand const& band = mb.bands[b];
      // The stages are kept by port id. Either a shorter list or a null entry counts as the stage
      // being gone, since both mean that nothing runs for port 2.
      EXPECT_TRUE(band.lpProcs.getCount() <= 2 || band.lpProcs[2].Ptr == nullptr) << def << " band " << b;
      EXPECT_TRUE(band.hpProcs.getCount() <= 2 || band.hpProcs[2].Ptr == nullptr) << def << " band " << b;
      CAudioProcessBase::CInputPort* port = band.modProc.Ptr->findInputPort(2);
      EXPECT_TRUE(port == nullptr || port->sources.isEmpty()) << def << " band " << b;
    }
    EXPECT_EQ(mb.findInputPort(2), nullptr) << def << ": the port itself goes once nothing routes from it";
    // Neither the coming nor the going of the port has replaced a band process.
    EXPECT_EQ(rig.serials(), serials);
  }
}

TEST(MultiBand, InitRefusals) {
  struct Case {
    char const* def;
    char const* firstLine;
  };
  // Two cases lack a needed attribute, one names an object that does not exist, and one has an
  // empty name. Each text is searched for inside the error, so other words may stand around it.
  Case const cases[] = {
      {"noFreq", "No 'multiband-freq-param' attribute defined."},
      {"noCount", "No 'multiband-count-param' attribute defined."},
      {"noLp", "Name attribute 'multiband-lp' refers to a non-existent object '^.missing'"},
      {"emptyLp", "Object name attribute 'multiband-lp' cannot be empty."},
  };
  for (Case const& c : cases) {
    Rig rig;
    rig.inst.defined("plugin.mb.count", {{3}});
    rig.inst.defined("plugin.mb.freq", {{200, 1000}});
    std::string const err = rig.create(c.def);
    EXPECT_NE(err.find(c.firstLine), std::string::npos) << c.def << ": " << err;
    ASSERT_NE(rig.mb, nullptr) << "the process stays with its owner";
    EXPECT_EQ(rig.mb->lpDef, nullptr);
    // It builds no stage and hands its main input on as it is.
    EXPECT_EQ(rig.chunk(), kIn) << c.def;
    EXPECT_EQ(rig.mb->bands.getCount(), 0) << c.def;
  }
}

} // namespace
