// The host state of the plug-in core on Merivane's own description: its bytes read with zlib
// itself, the round trip, and states that must be refused without touching a value.

#include <zlib.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Audio/HeapCounter.h"
#include "Core/CBytePacking.h"
#include "Core/CMemoryStream.h"
#include "plugins/Merivane/PluginTestSupport.h"
#include "plugins/Merivane/HostedComponent.h"

using qeltest::Instance;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes take(qel::CWriteSeqBuffer& out) {
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return Bytes(flat.data(), flat.data() + flat.capacity());
}

Bytes store(qel::CAudioWrapper& core) {
  qel::CWriteSeqBuffer out(256);
  EXPECT_EQ(qeltest::firstLine(core.storePresetData(out)), "");
  return take(out);
}

std::string load(qel::CAudioWrapper& core, Bytes const& bytes) {
  qel::CMemoryReader reader(bytes.data(), int(bytes.size()));
  return qeltest::firstLine(core.loadPresetData(reader));
}

// Sets digit 4 of group 0's audio delay through host automation and runs one block.
void setDelayDigit(Instance& inst, int value) {
  inst.automate(0, qeltest::aDelay(0, 4), value, 9);
  std::vector<std::vector<double>> in(2, std::vector<double>(64, 0.0)), out = in;
  inst.run(in, out);
}

double audioDelay(Instance& inst) { return inst.param("plugin.modMain.modMerivane.audio-delay"); }

// A compressed block of the given payload with the given tag, as the framework writes it.
Bytes block(Bytes const& payload, int tag) {
  qel::CByteBuffer buffer;
  if (!payload.empty())
    std::memcpy(buffer.allocinit(int(payload.size())), payload.data(), payload.size());
  qel::CWriteSeqBuffer out(256);
  EXPECT_EQ(out.writeCompressedData(buffer, tag), 0);
  return take(out);
}

Bytes withTail(Bytes bytes, Bytes const& tail) {
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// The record of a state without its compressed block's frame.
Bytes recordOf(Bytes const& state) {
  qel::CByteBuffer payload;
  qel::CMemoryReader reader(state.data(), int(state.size()));
  EXPECT_EQ(reader.readCompressedData(payload, qel::makeTag('a', 'p', 'r', 's')), 0);
  return Bytes(payload.data(), payload.data() + payload.capacity());
}

} // namespace

TEST(PluginState, TheHostStateIsOneCompressedBlockOfThePresetRecord) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  setDelayDigit(inst, 3);
  Bytes const state = store(inst.core);
  ASSERT_GT(state.size(), 12u);
  EXPECT_EQ(std::string(state.begin(), state.begin() + 4), "aprs");
  uint32_t const size = qel::getLE32(state.data() + 4);
  EXPECT_EQ(qel::getLE32(state.data() + 8), uint32_t(adler32(adler32(0, nullptr, 0), state.data() + 4, 4)));

  // zlib itself inflates the rest to exactly the registry's record of the current values and the
  // current program's index, and nothing follows the stream.
  Bytes record(size + 16);
  z_stream z{};
  ASSERT_EQ(inflateInit(&z), Z_OK);
  z.next_in = const_cast<unsigned char*>(state.data() + 12);
  z.avail_in = uInt(state.size() - 12);
  z.next_out = record.data();
  z.avail_out = uInt(record.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);
  EXPECT_EQ(z.total_out, size);
  inflateEnd(&z);
  record.resize(size);
  qel::CWriteSeqBuffer expected(256);
  ASSERT_EQ(inst.core.ParamRegistry->acquirePreset(false, -1, -1, expected), 0);
  ASSERT_EQ(expected.writeInt32(inst.core.ParamRegistry->getCurrentProgram()), 0);
  EXPECT_EQ(record, take(expected));
}

TEST(PluginState, AStateLoadsBackAndSavesToTheSameBytes) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  Bytes const initial = store(inst.core);
  setDelayDigit(inst, 3);
  EXPECT_DOUBLE_EQ(audioDelay(inst), 0.3);
  Bytes const changed = store(inst.core);
  ASSERT_NE(changed, initial);

  EXPECT_EQ(load(inst.core, initial), "");
  EXPECT_DOUBLE_EQ(audioDelay(inst), 0.0);
  EXPECT_EQ(store(inst.core), initial);

  Instance other;
  ASSERT_TRUE(other.ok);
  EXPECT_EQ(load(other.core, changed), "");
  EXPECT_DOUBLE_EQ(audioDelay(other), 0.3);
  EXPECT_EQ(store(other.core), changed);
}

TEST(PluginState, ARefusedStateLeavesEveryValueAsItWas) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  setDelayDigit(inst, 3);
  Bytes const good = store(inst.core);
  setDelayDigit(inst, 5);
  Bytes const before = store(inst.core);

  Bytes record(good.size() - 12);
  {
    qel::CByteBuffer payload;
    qel::CMemoryReader reader(good.data(), int(good.size()));
    ASSERT_EQ(reader.readCompressedData(payload, qel::makeTag('a', 'p', 'r', 's')), 0);
    record.assign(payload.data(), payload.data() + payload.capacity());
  }
  qel::CAudioPreset foreignPreset;
  foreignPreset.Name = qel::CString("QLIO:Routing");
  qel::CWriteSeqBuffer foreignOut(256);
  ASSERT_EQ(foreignPreset.exportData(foreignOut), 0);
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x20;
  Bytes bigger = good; // a size of 2 GB with its own valid check value over a small stream
  qel::putLE32(bigger.data() + 4, 0x7fffffffu);
  qel::putLE32(bigger.data() + 8, uint32_t(adler32(adler32(0, nullptr, 0), bigger.data() + 4, 4)));

  struct Case {
    char const* what;
    Bytes bytes;
    char const* error; // the start of the first line of the error record
  } const cases[] = {
      {"empty", {}, ""},
      {"cut in the header", Bytes(good.begin(), good.begin() + 7), ""},
      {"cut in the stream", Bytes(good.begin(), good.end() - 3), ""},
      {"a changed byte", flipped, ""},
      {"the bank tag", block(record, qel::makeTag('a', 'b', 'n', 'k')), "Invalid ID encountered"},
      {"a claimed size beyond the stream", bigger, ""},
      {"a record cut short", block(Bytes(record.begin(), record.end() - 5), qel::makeTag('a', 'p', 'r', 's')), ""},
      {"another registry's preset", block(take(foreignOut), qel::makeTag('a', 'p', 'r', 's')), "Incompatible preset."},
      {"a program index cut short", block(Bytes(record.begin(), record.end() - 2), qel::makeTag('a', 'p', 'r', 's')),
       "The state's program is damaged."},
      {"a byte after the program index", block(withTail(record, {0}), qel::makeTag('a', 'p', 'r', 's')),
       "The state's program is damaged."},
      {"a negative program index", block(withTail(Bytes(record.begin(), record.end() - 4), {0xff, 0xff, 0xff, 0xff}),
                                         qel::makeTag('a', 'p', 'r', 's')),
       "The state's program is damaged."},
  };
  for (Case const& c : cases) {
    std::string const err = load(inst.core, c.bytes);
    EXPECT_NE(err, "") << c.what;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    EXPECT_DOUBLE_EQ(audioDelay(inst), 0.5) << c.what;
    EXPECT_EQ(store(inst.core), before) << c.what;
  }
}

TEST(PluginState, TheBufferFormsCarryTheSameBlockWithOrWithoutAHeader) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  setDelayDigit(inst, 3);
  Bytes const stream = store(inst.core);
  for (int header : {0, 1}) {
    qel::CByteBuffer buffer;
    ASSERT_EQ(qeltest::firstLine(inst.core.storePresetData(buffer, true, header)), "") << header;
    Bytes const bytes(buffer.data(), buffer.data() + buffer.capacity());
    Bytes expected(header ? 16 : 0, 0);
    expected.insert(expected.end(), stream.begin(), stream.end());
    EXPECT_EQ(bytes, expected) << header;

    setDelayDigit(inst, 5);
    EXPECT_EQ(qeltest::firstLine(inst.core.loadPresetData(bytes.data(), int(bytes.size()), true, header)), "");
    EXPECT_DOUBLE_EQ(audioDelay(inst), 0.3) << header;
    // A preset block is not a bank block.
    EXPECT_NE(qeltest::firstLine(inst.core.loadPresetData(bytes.data(), int(bytes.size()), false, header)), "");
  }

  // The bank: its record in an "abnk" block.
  qel::CByteBuffer bank;
  ASSERT_EQ(qeltest::firstLine(inst.core.storePresetData(bank, false, 0)), "");
  EXPECT_EQ(std::string(bank.data(), bank.data() + 4), "abnk");
  EXPECT_EQ(qeltest::firstLine(inst.core.loadPresetData(bank.data(), bank.capacity(), false, 0)), "");

  // With the header flag, 16 bytes or fewer load nothing and succeed.
  setDelayDigit(inst, 5);
  Bytes const zeros(16, 0);
  EXPECT_EQ(qeltest::firstLine(inst.core.loadPresetData(zeros.data(), 16, true, 1)), "");
  EXPECT_DOUBLE_EQ(audioDelay(inst), 0.5);
  EXPECT_NE(qeltest::firstLine(inst.core.loadPresetData(zeros.data(), 16, true, 0)), "");
}

// The routing in a state is numbers as every other value: a state whose M/S pairs or group
// assignment holds a number that is not finite is refused and changes nothing.
// The changes that the main thread queues go to the audio thread in lists that go round between
// the two; a state loaded between blocks comes as a list of its own. However edits, state loads and
// blocks follow each other, the audio thread frees no list: no heap call in any block.
TEST(PluginState, StatesLoadedBetweenBlocksLeaveTheAudioThreadNothingToFree) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  Bytes const state = store(inst.core);
  std::vector<std::vector<double>> in(2, std::vector<double>(64, 0.0)), out = in;
  std::vector<void*> ins{in[0].data(), in[1].data()}, outs{out[0].data(), out[1].data()};
  auto block = [&] { inst.core.performProcess(ins.data(), outs.data(), 64); };
  // Past the delay's fill and every crossfade, as in the warm processing of the core's tests.
  for (int i = 0; i < 70000 / 64; ++i)
    block();
  qel::CString const gain("plugin.modMain.modOutGain.gain");
  int edits = 0;
  // What the main thread does between two blocks: e an edit, E 300 edits (while the host
  // processes, each is an event of its own: a list of more than 255 items holds blocks beyond the
  // pooled sizes), l a state load.
  for (char const* between : {"", "e", "E", "l", "El", "lE", "eEl"}) {
    SCOPED_TRACE(std::string("between blocks: ") + between);
    long calls = 0;
    for (int round = 0; round < 12; ++round) {
      for (char const* step = between; *step; ++step) {
        for (int i = 0; i < (*step == 'E' ? 300 : *step == 'e' ? 1 : 0); ++i)
          qeltest::setGroupValues(inst.core.ProcessEnv.paramCollector, gain, 0, {0.5 + 0.01 * (++edits % 20)});
        if (*step == 'l') {
          ASSERT_EQ(load(inst.core, state), "");
        }
      }
      long const before = qeltest::heapCallCountOnThisThread();
      block();
      if (round >= 4) // the lists have grown to their working size
        calls += qeltest::heapCallCountOnThisThread() - before;
    }
    EXPECT_EQ(calls, 0);
  }
}

TEST(PluginState, AStateWithANonFiniteRoutingNumberIsRefused) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  setDelayDigit(inst, 5);
  Bytes const before = store(inst.core);
  qel::CByteBuffer payload;
  qel::CMemoryReader reader(before.data(), int(before.size()));
  ASSERT_EQ(reader.readCompressedData(payload, qel::makeTag('a', 'p', 'r', 's')), 0);
  qel::CMemoryReader recordReader(payload);
  qel::CAudioPreset good;
  ASSERT_EQ(good.importData(recordReader), 0);

  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  for (char const* name : {"io-params.ms-pairs", "io-params.grouping"}) {
    for (double bad : {nan, inf, -inf}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(bad));
      // The item's last eight bytes are its last element's value.
      qel::CAudioPreset patched = good;
      bool found = false;
      for (auto it = patched.Items.begin(); it != patched.Items.end(); ++it) {
        std::string const key = qeltest::text(it.key());
        if (key.size() < std::strlen(name) || key.compare(key.size() - std::strlen(name), std::string::npos, name) != 0)
          continue;
        qel::CByteBuffer& bytes = it.value();
        ASSERT_GE(bytes.capacity(), 8);
        double was = 0.0;
        uint64_t const bits = qel::getLE64(bytes.data() + bytes.capacity() - 8);
        std::memcpy(&was, &bits, 8);
        EXPECT_TRUE(was >= 0.0 && was <= 7.0) << was;
        uint64_t badBits = 0;
        std::memcpy(&badBits, &bad, 8);
        qel::putLE64(bytes.data() + bytes.capacity() - 8, badBits);
        found = true;
      }
      ASSERT_TRUE(found);
      qel::CWriteSeqBuffer out(256);
      ASSERT_EQ(patched.exportData(out), 0);
      Bytes const state = block(take(out), qel::makeTag('a', 'p', 'r', 's'));
      EXPECT_NE(load(inst.core, state), "");
      // The host's own call refuses it too.
      qeltest::HostedComponent hosted;
      ASSERT_TRUE(hosted.ok);
      qelvst3test::CTestStream stream(std::string(state.begin(), state.end()));
      EXPECT_EQ(hosted.c->setState(&stream), Steinberg::kResultFalse);
      EXPECT_EQ(store(inst.core), before);
    }
  }
}

// The state names the program it was taken from and goes back into it; a state without the
// index (as they were before it was kept) or with an index this instance's programs do not reach
// goes into the current program, as before.
TEST(PluginState, AStateGoesBackIntoTheProgramItWasTakenFrom) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  qel::CAudioParamRegistry& registry = *inst.core.ParamRegistry;
  ASSERT_GT(registry.getProgramCount(), 3);
  registry.setCurrentProgram(2, nullptr);
  setDelayDigit(inst, 3);
  Bytes const taken = store(inst.core);
  Bytes const record = recordOf(taken);
  Bytes const withoutIndex(record.begin(), record.end() - 4);
  Bytes const farIndex = withTail(withoutIndex, {0x40, 0, 0, 0});
  qel::CString const secondName = registry.getProgramName(1);
  struct Case {
    char const* what;
    Bytes state;
    int program; // current after the load
  } const cases[] = {
      {"with its program", taken, 2},
      {"without the index", block(withoutIndex, qel::makeTag('a', 'p', 'r', 's')), 1},
      {"an index beyond the programs", block(farIndex, qel::makeTag('a', 'p', 'r', 's')), 1},
  };
  for (Case const& c : cases) {
    Instance other;
    ASSERT_TRUE(other.ok);
    qel::CAudioParamRegistry& into = *other.core.ParamRegistry;
    into.setCurrentProgram(1, nullptr);
    EXPECT_EQ(load(other.core, c.state), "") << c.what;
    EXPECT_EQ(into.getCurrentProgram(), c.program) << c.what;
    EXPECT_DOUBLE_EQ(audioDelay(other), 0.3) << c.what;
    EXPECT_EQ(into.getProgramName(c.program), registry.getProgramName(2)) << c.what;
    if (c.program == 2) {
      EXPECT_EQ(into.getProgramName(1), secondName) << c.what;
    }
  }
}
