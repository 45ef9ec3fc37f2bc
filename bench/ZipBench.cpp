// Compressed blocks: writing (deflate) and reading (inflate) a preset-sized block of
// parameter-like data and a 1 MiB block, half random and half repetitive. Throughput is counted
// in uncompressed bytes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CZipStream.h"

namespace {

constexpr int kTag = qel::makeTag('a', 'p', 'r', 's');

// About 4 KB: parameter names, values and a few short strings, as a preset holds them.
qel::CByteBuffer presetPayload() {
  qel::CWriteSeqBuffer out(256);
  for (int i = 0; i < 160; ++i) {
    out.writeString(qel::CString(("delay-" + std::to_string(i % 40)).c_str()));
    out.writeDouble(std::sin(i * 0.37) * 100.0);
  }
  out.writeString(qel::CString("Warm Tape Echo"));
  out.writeString(qel::CString("Factory"));
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return flat;
}

// 1 MiB: the first half random bytes, the second a short pattern repeated.
qel::CByteBuffer mixedPayload() {
  constexpr int kSize = 1 << 20;
  qel::CByteBuffer buffer;
  unsigned char* p = buffer.allocinit(kSize);
  std::mt19937 rng(7);
  for (int i = 0; i < kSize / 2; ++i)
    p[i] = uint8_t(rng());
  static char const pattern[] = "feedback=0.35;time=375ms;";
  for (int i = kSize / 2; i < kSize; ++i)
    p[i] = uint8_t(pattern[i % (sizeof(pattern) - 1)]);
  return buffer;
}

qel::CByteBuffer payloadFor(int which) { return which == 0 ? presetPayload() : mixedPayload(); }

qel::CByteBuffer compress(qel::CByteBuffer const& payload) {
  qel::CWriteSeqBuffer out(4096);
  if (qel::isError(out.writeCompressedData(payload, kTag)))
    return {};
  qel::CByteBuffer block;
  out.moveToBuffer(block);
  return block;
}

void BM_WriteCompressedData(benchmark::State& state) {
  qel::CByteBuffer payload = payloadFor(int(state.range(0)));
  qel::CWriteSeqBuffer out(4096);
  for (auto _ : state) {
    out.clear();
    if (qel::isError(out.writeCompressedData(payload, kTag))) {
      state.SkipWithError("writeCompressedData failed");
      break;
    }
    benchmark::DoNotOptimize(out.getWriteCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * payload.capacity());
  state.counters["ratio"] = double(compress(payload).capacity()) / payload.capacity();
}
BENCHMARK(BM_WriteCompressedData)->Arg(0)->Arg(1)->ArgName("block");

void BM_ReadCompressedData(benchmark::State& state) {
  qel::CByteBuffer payload = payloadFor(int(state.range(0)));
  qel::CByteBuffer block = compress(payload);
  for (auto _ : state) {
    qel::CMemoryReader reader(block);
    qel::CByteBuffer back;
    if (qel::isError(reader.readCompressedData(back, kTag))) {
      state.SkipWithError("readCompressedData failed");
      break;
    }
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * payload.capacity());
}
BENCHMARK(BM_ReadCompressedData)->Arg(0)->Arg(1)->ArgName("block");

} // namespace
