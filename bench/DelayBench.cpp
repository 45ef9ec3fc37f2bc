// The delay line in steady state against a plain ring buffer copied with memcpy: 8 channels, a
// fixed delay of 1 s at 48 kHz, calls of 64 and 512 samples. The counter "ns_per_ch_sample" is the
// time per channel and sample; the delay line runs with the block length of the plug-in's
// description (8100) and with the shortest one (64).

#include "Audio/CDCDAWContext.h"
#include "Audio/CDSPModDelay.h"
#include "PlainRing.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kChannels = 8;
constexpr int kDelay = 48000;

std::vector<double> testSignal(int n) {
  std::vector<double> samples(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    samples[size_t(i)] = double(i % 97) / 97.0 - 0.5;
  return samples;
}

void perChannelSample(benchmark::State& state, int callLength) {
  state.counters["ns_per_ch_sample"] = benchmark::Counter(
      double(kChannels) * callLength * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void delayLine(benchmark::State& state) {
  int const callLength = int(state.range(0));
  int const blockLength = int(state.range(1));
  qel::CDCDAWContext context;
  std::array<std::unique_ptr<qel::CDSPModDelay>, kChannels> lines;
  std::vector<double> in = testSignal(callLength);
  std::vector<double> out(in.size());
  for (auto& line : lines) {
    line = std::make_unique<qel::CDSPModDelay>();
    line->configure(context.getBlockManager(0), blockLength, 480, 0, false);
    if (!line->mainTap.setDelay(kDelay, 0.5)) {
      state.SkipWithError("the delay's ring was refused");
      return;
    }
    // Steady state: once round the ring, so that every slot holds its block.
    for (int done = 0; done < line->totalLength + callLength; done += callLength)
      line->process(in.data(), out.data(), callLength);
  }
  for (auto _ : state) {
    for (auto& line : lines) {
      line->process(in.data(), out.data(), callLength);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  perChannelSample(state, callLength);
}

using benchring::CPlainRing;

void plainRing(benchmark::State& state) {
  int const callLength = int(state.range(0));
  std::vector<CPlainRing> rings(kChannels, CPlainRing(kDelay));
  std::vector<double> in = testSignal(callLength);
  std::vector<double> out(in.size());
  for (auto& ring : rings) {
    for (int done = 0; done < kDelay + 512 + callLength; done += callLength)
      ring.process(in.data(), out.data(), callLength);
  }
  for (auto _ : state) {
    for (auto& ring : rings) {
      ring.process(in.data(), out.data(), callLength);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  perChannelSample(state, callLength);
}

// The lines as the plug-in runs them: reserved history of 12 s per channel at 48 or 192 kHz (4.6 or
// 18.4 MB each), in place, with a fixed delay of 1 s or 10 ms, stereo and 8 channels. Next to
// `plainRingOfLength` this separates what the long history's memory costs (every write lands on
// memory last touched 12 s earlier) from what reading the delayed signal back costs (1 s of 8
// channels at 48 kHz is 3 MB, beyond L2). Stereo at 192 kHz moves as many bytes through the history
// as 8 channels at 48 kHz, in a quarter of the streams.
void delayLineReserved(benchmark::State& state) {
  int const callLength = int(state.range(0));
  int const channels = int(state.range(1));
  double const rate = 1000.0 * double(state.range(3));
  int const delay = int(state.range(2) * state.range(3));
  qel::CDSPDelayMemory memory;
  if (!memory.reserve(channels, qel::CDSPDelayMemory::ringSamplesFor(rate))) {
    state.SkipWithError("no memory for the history");
    return;
  }
  std::vector<std::unique_ptr<qel::CDSPModDelay>> lines;
  std::vector<std::vector<double>> buffers;
  for (int c = 0; c < channels; ++c) {
    lines.push_back(std::make_unique<qel::CDSPModDelay>());
    qel::CDSPModDelay& line = *lines.back();
    line.configureReserved(&memory, 8100, 480, qel::CDSPDelayMemory::maxDelayFor(rate), false);
    if (!line.mainTap.setDelay(delay, 0.5)) {
      state.SkipWithError("the delay's ring was refused");
      return;
    }
    buffers.push_back(testSignal(callLength));
    // Steady state: once round the ring.
    for (int done = 0; done < line.totalLength + callLength; done += callLength)
      line.process(buffers.back().data(), buffers.back().data(), callLength);
  }
  for (auto _ : state) {
    for (int c = 0; c < channels; ++c) {
      double* io = buffers[size_t(c)].data();
      lines[size_t(c)]->process(io, io, callLength);
      benchmark::DoNotOptimize(io);
    }
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_ch_sample"] = benchmark::Counter(
      double(channels) * callLength * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A plain ring per channel sized for the given number of seconds, written and read at a delay of
// 1 s (or the ring's length less the margin), in place.
void plainRingOfLength(benchmark::State& state) {
  int const callLength = int(state.range(0));
  int const channels = int(state.range(1));
  int const seconds = int(state.range(2));
  std::vector<CPlainRing> rings(size_t(channels), CPlainRing(seconds * kDelay));
  std::vector<double> io = testSignal(callLength);
  for (auto& ring : rings) {
    for (int done = 0; done < seconds * kDelay + 512 + callLength; done += callLength)
      ring.process(io.data(), io.data(), callLength);
  }
  for (auto _ : state) {
    for (auto& ring : rings) {
      ring.process(io.data(), io.data(), callLength);
      benchmark::DoNotOptimize(io.data());
    }
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_ch_sample"] = benchmark::Counter(
      double(channels) * callLength * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(delayLine)->ArgNames({"call", "block"})->ArgsProduct({{64, 512}, {8100, 64}});
BENCHMARK(plainRing)->ArgName("call")->Arg(64)->Arg(512);
BENCHMARK(delayLineReserved)
    ->ArgNames({"call", "ch", "ms", "kHz"})
    ->ArgsProduct({{64, 512}, {2, 8}, {1000, 10}, {48, 192}});
BENCHMARK(plainRingOfLength)->ArgNames({"call", "ch", "s"})->ArgsProduct({{64, 512}, {2, 8}, {1, 12}});

} // namespace
