// The meter analysers of two channels over chunks of 512 samples: one channel after the other, and
// both in one loop (`CDSPModMeter::analysePair`). Level mode with a release (the level meter of the
// plug-in's description) and difference mode without bias (its input/output meter). Then both
// meters of a stereo instance, a level pair and a difference pair, one pair after the other and
// both pairs in one loop (`CDSPModMeter::analyseTwoPairs`, as at the end of a chunk), in vectors of
// two lanes and of four. Reported per channel-sample of a meter. Last, the floor under all of them:
// one smoother's chain of dependent steps (subtract, multiply, add) alone, per sample.

#include "Audio/CDCDAWContext.h"
#include "Audio/CDSPModMeter.h"

#include <benchmark/benchmark.h>

#include <new>
#include <vector>

namespace {

constexpr int kChunk = 512;

struct Meters {
  explicit Meters(bool difference) {
    for (qel::CDSPModMeter* m : {&a, &b}) {
      m->isDifference = difference;
      m->windowLength = 30;
      m->frameLength = 1600;
      m->rmsTime = 0.1;
      m->releaseTime = 0.75;
      if (!m->reset(*context.getBlockManager(0), 48000.0))
        throw std::bad_alloc();
    }
    for (int i = 0; i < kChunk; ++i) {
      xa[size_t(i)] = double(i % 97) / 97.0 - 0.5;
      xb[size_t(i)] = double(i % 89) / 89.0 - 0.5;
    }
  }
  ~Meters() {
    a.releaseRing();
    b.releaseRing();
  }
  qel::CDCDAWContext context;
  qel::CDSPModMeter a, b;
  std::vector<double> xa = std::vector<double>(kChunk), xb = std::vector<double>(kChunk);
};

void perChannelSample(benchmark::State& state) {
  state.counters["ns_per_ch_sample"] =
      benchmark::Counter(2.0 * kChunk * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MeterOneByOne(benchmark::State& state) {
  Meters m(state.range(0) != 0);
  for (auto _ : state) {
    (m.a.*m.a.analyser)(m.xa.data(), m.xb.data(), kChunk);
    (m.b.*m.b.analyser)(m.xb.data(), m.xa.data(), kChunk);
    benchmark::DoNotOptimize(m.a.A);
    benchmark::DoNotOptimize(m.b.A);
  }
  perChannelSample(state);
}

void BM_MeterPaired(benchmark::State& state) {
  Meters m(state.range(0) != 0);
  for (auto _ : state) {
    qel::CDSPModMeter::analysePair(m.a, m.b, m.xa.data(), m.xb.data(), m.xb.data(), m.xa.data(), kChunk);
    benchmark::DoNotOptimize(m.a.A);
    benchmark::DoNotOptimize(m.b.A);
  }
  perChannelSample(state);
}

void BM_MeterTwoPairsOneAfterTheOther(benchmark::State& state) {
  Meters level(false), difference(true);
  for (auto _ : state) {
    qel::CDSPModMeter::analysePair(level.a, level.b, level.xa.data(), level.xb.data(), level.xb.data(), level.xa.data(), kChunk);
    qel::CDSPModMeter::analysePair(difference.a, difference.b, difference.xa.data(), difference.xb.data(),
                                   difference.xb.data(), difference.xa.data(), kChunk);
    benchmark::DoNotOptimize(level.a.A);
    benchmark::DoNotOptimize(difference.a.A);
  }
  state.counters["ns_per_ch_sample"] =
      benchmark::Counter(4.0 * kChunk * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Arg 0: two lanes a vector; 1: four where the processor offers AVX.
void BM_MeterTwoPairsInOneLoop(benchmark::State& state) {
  bool const was = qel::CDSPModMeter::useFourLanes(state.range(0) != 0);
  Meters level(false), difference(true);
  qel::CDSPModMeter* meters[4] = {&level.a, &level.b, &difference.a, &difference.b};
  double const* x[4] = {level.xa.data(), level.xb.data(), difference.xa.data(), difference.xb.data()};
  double const* y[4] = {level.xb.data(), level.xa.data(), difference.xb.data(), difference.xa.data()};
  for (auto _ : state) {
    qel::CDSPModMeter::analyseTwoPairs(meters, x, y, kChunk);
    benchmark::DoNotOptimize(level.a.A);
    benchmark::DoNotOptimize(difference.a.A);
  }
  qel::CDSPModMeter::useFourLanes(was);
  state.counters["ns_per_ch_sample"] =
      benchmark::Counter(4.0 * kChunk * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The smoother y += (x - y) × k with nothing else in the loop: each sample waits for the last, so
// this is the least a sample of any analyser costs, however many lanes run beside it.
void BM_MeterSmootherChain(benchmark::State& state) {
  Meters m(false);
  double const k = m.a.kRms;
  for (auto _ : state) {
    double y = m.a.A;
    for (int i = 0; i < kChunk; ++i)
      y += (m.xa[size_t(i)] - y) * k;
    m.a.A = y;
    benchmark::DoNotOptimize(m.a.A);
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(kChunk * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_MeterTwoPairsOneAfterTheOther);
BENCHMARK(BM_MeterTwoPairsInOneLoop)->ArgName("fourLanes")->Arg(0)->Arg(1);
BENCHMARK(BM_MeterOneByOne)->ArgName("difference")->Arg(0)->Arg(1);
BENCHMARK(BM_MeterPaired)->ArgName("difference")->Arg(0)->Arg(1);
BENCHMARK(BM_MeterSmootherChain);
