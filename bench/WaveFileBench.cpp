// Sound files: reading a 60-second stereo 24-bit file at 48 kHz from its file into double
// channels, and writing one with dither, in requests of 4096 frames. Throughput is counted in
// bytes of sample data.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "Core/CBytePacking.h"
#include "Core/CErrorCode.h"
#include "Other/CWaveFile.h"

namespace {

// Times CWaveFile in both directions on a minute of stereo 24-bit sound. For reading,
// sixtySecondFile writes a WAV file by hand, header and random samples, so the input doesn't
// depend on the writer being measured. For writing, one block of noise is sent again and again
// until the length is reached. Opening and closing happen inside the timed loops, so their cost
// counts too, and a failed call ends the benchmark with an error instead of a misleading figure.
constexpr int kRate = 48000;
constexpr int kFrames = 60 * kRate;

// Writes the file once per process; removed at exit.
std::string const& sixtySecondFile() {
  // The static makes the first call write the file and later calls return the same path. The
  // process id keeps two runs at the same time from sharing a file.
  static std::string const path = [] {
    std::string p = "/tmp/qel-bench-wave-" + std::to_string(::getpid()) + ".wav";
    std::vector<unsigned char> header(44);
    unsigned char* h = header.data();
    // A frame is 2 channels of 3 bytes, so 2,880,000 frames take 17,280,000 bytes, well within 32
    // bits.
    uint32_t const dataBytes = uint32_t(kFrames) * 6;
    qel::putLE32(h, uint32_t(qel::makeTag('R', 'I', 'F', 'F')));
    // The RIFF size leaves out its own tag and size field: 44 header bytes less 8 gives the 36.
    qel::putLE32(h + 4, 36 + dataBytes);
    qel::putLE32(h + 8, uint32_t(qel::makeTag('W', 'A', 'V', 'E')));
    qel::putLE32(h + 12, uint32_t(qel::makeTag('f', 'm', 't', ' ')));
    qel::putLE32(h + 16, 16);
    qel::putLE16(h + 20, 1);
    qel::putLE16(h + 22, 2);
    qel::putLE32(h + 24, kRate);
    qel::putLE32(h + 28, kRate * 6);
    qel::putLE16(h + 32, 6);
    qel::putLE16(h + 34, 24);
    qel::putLE32(h + 36, uint32_t(qel::makeTag('d', 'a', 't', 'a')));
    qel::putLE32(h + 40, dataBytes);
    std::vector<unsigned char> data(dataBytes);
    // A fixed seed gives the same sample bytes in each run, so timings compare like with like.
    std::mt19937 rng(3);
    for (auto& b : data)
      b = static_cast<unsigned char>(rng());
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f) {
      std::fwrite(header.data(), 1, header.size(), f);
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
    }
    std::atexit([] { std::remove(sixtySecondFile().c_str()); });
    return p;
  }();
  return path;
}

void BM_WaveFileReadSixtySecondsStereo24(benchmark::State& state) {
  std::string const& path = sixtySecondFile();
  std::vector<double> left(4096), right(4096);
  double* channels[2] = {left.data(), right.data()};
  for (auto _ : state) {
    qel::CWaveFile wave;
    if (qel::isError(wave.loadFile(qel::CString(path.c_str())))) {
      state.SkipWithError("load failed");
      return;
    }
    long long frames = 0;
    int done = 0;
    // Stops on an error as well as at the end of the data, and the frame count below tells the two
    // apart. A full read takes 703 requests of 4096 and a last one of 512.
    while (!qel::isError(wave.readData(channels, 4096, done)) && done > 0)
      frames += done;
    if (frames != kFrames) {
      state.SkipWithError("short read");
      return;
    }
    benchmark::DoNotOptimize(left.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kFrames) * 6);
}
BENCHMARK(BM_WaveFileReadSixtySecondsStereo24)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// Writing the same length of stereo 24-bit samples with dither, through a temporary file that
// replaces the target at the end.
void BM_WaveFileWriteSixtySecondsStereo24(benchmark::State& state) {
  std::string const path = "/tmp/qel-bench-wave-out-" + std::to_string(::getpid()) + ".wav";
  std::vector<double> left(4096), right(4096);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> signal(-0.9, 0.9);
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] = signal(rng);
    right[i] = signal(rng);
  }
  double const* channels[2] = {left.data(), right.data()};
  for (auto _ : state) {
    qel::CWaveFile wave;
    // The format is set before saveFile. blockAlign has to agree with the other fields: 2 channels
    // x 24 / 8 bytes = 6.
    wave.sampleRate = kRate;
    wave.channelCount = 2;
    wave.physicalBits = 24;
    wave.realBits = 24;
    wave.blockAlign = 6;
    bool ok = !qel::isError(wave.saveFile(qel::CString(path.c_str())));
    for (int written = 0; ok && written < kFrames; written += 4096) {
      // The last request is cut to the 512 frames that remain after 703 full ones.
      int n = kFrames - written < 4096 ? kFrames - written : 4096;
      ok = !qel::isError(wave.writeData(channels, n));
    }
    // After a failed save or write, finalize isn't called, as the test stops at !ok.
    if (!ok || qel::isError(wave.finalize())) {
      state.SkipWithError("write failed");
      // Leaves the loop rather than the function, so that the output file is still removed below.
      break;
    }
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(state.iterations() * int64_t(kFrames) * 6);
}
BENCHMARK(BM_WaveFileWriteSixtySecondsStereo24)->Unit(benchmark::kMillisecond);

} // namespace
