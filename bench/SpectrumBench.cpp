// The forward real FFT of the spectrum analysis at the lengths it uses, through the cache.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "UI/CSpectrumData.h"

namespace {

void BM_RealFFTForward(benchmark::State& state) {
  int const order = int(state.range(0));
  qel::CDSPRealFFTKeeper keeper;
  qel::CDSPRealFFT* fft = keeper.acquire(order);
  if (fft == nullptr) {
    state.SkipWithError("no transform");
    return;
  }
  std::vector<double> input(size_t(1) << order), data(input.size());
  for (size_t i = 0; i < input.size(); ++i)
    input[i] = std::sin(0.001 * double(i) * double(i % 97));
  for (auto _ : state) {
    data = input;
    fft->forward(data.data());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(input.size()));
}
BENCHMARK(BM_RealFFTForward)->Arg(12)->Arg(16);

} // namespace
