/*
 * Checks the in-place real FFT against three references: a direct sum for short lengths, the known
 * magnitude of a sine, and a numpy script for lengths up to 65536. Prepared asks for the buffer
 * sizes, allocates, then initialises the tables, and must succeed before its run is used. Spectra
 * are compared in a packed layout of n doubles, where the two purely real bins share the first two
 * slots.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "Platform/RealFFT.h"
#include "Support/RunProgram.h"
#include "Support/TempDir.h"

namespace {

using qel::platform::forwardRealFFT;
using qel::platform::getRealFFTSizes;
using qel::platform::initRealFFT;

struct Prepared {
  explicit Prepared(int order) {
    long long spec = 0, init = 0, work = 0;
    ok = getRealFFTSizes(order, spec, init, work);
    // Sizes are in bytes. The division rounds down and the two spare doubles cover the remainder:
    // 20 bytes give 4 doubles, 32 bytes.
    tables.assign(size_t(spec / 8 + 2), 0.0);
    scratch.assign(size_t(init / 8 + 2), 0.0);
    workArea.assign(size_t(work / 8 + 2), 0.0);
    // Refused sizes skip the initialisation, so the tables are then not set up.
    ok = ok && initRealFFT(order, tables.data(), scratch.data());
  }
  void run(std::vector<double>& data) { forwardRealFFT(data.data(), tables.data(), workArea.data()); }
  bool ok = false;
  std::vector<double> tables, scratch, workArea;
};

// The plain form: X_k summed term by term in long double.
std::vector<double> plainPacked(std::vector<double> const& x) {
  size_t n = x.size();
  std::vector<double> out(n);
  long double const twoPi = 6.283185307179586476925286766559L;
  for (size_t k = 0; k <= n / 2; ++k) {
    long double re = 0, im = 0;
    for (size_t j = 0; j < n; ++j) {
      // Reducing k * j modulo n keeps the angle below one turn without changing its sine or
      // cosine, which limits rounding: n = 8, k = 3, j = 5 uses 7 instead of 15.
      long double angle = twoPi * (long double)((k * j) % n) / (long double)n;
      re += x[j] * std::cos(angle);
      im -= x[j] * std::sin(angle);
    }
    // Bins 0 and n / 2 have no imaginary part for real input, so the latter's real part fits in
    // slot 1. With n = 2 these are the only bins.
    if (k == 0)
      out[0] = double(re);
    else if (k == n / 2)
      out[1] = double(re);
    else {
      out[2 * k] = double(re);
      out[2 * k + 1] = double(im);
    }
  }
  return out;
}

TEST(RealFFT, OrdersOutsideOneToThirtyAreRefused) {
  // Starting from 1 shows that the refusal itself writes the zero.
  long long spec = 1, init = 1, work = 1;
  EXPECT_FALSE(getRealFFTSizes(0, spec, init, work));
  EXPECT_EQ(spec, 0);
  EXPECT_FALSE(getRealFFTSizes(31, spec, init, work));
  EXPECT_FALSE(getRealFFTSizes(-1, spec, init, work));
  EXPECT_TRUE(getRealFFTSizes(1, spec, init, work));
  EXPECT_TRUE(getRealFFTSizes(30, spec, init, work));
  std::vector<double> tables(16);
  EXPECT_FALSE(initRealFFT(0, tables.data(), nullptr));
}

TEST(RealFFT, SmallLengthsMatchThePlainSum) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (int order = 1; order <= 7; ++order) {
    size_t n = size_t(1) << order;
    std::vector<double> x(n);
    for (auto& v : x)
      v = value(random);
    std::vector<double> expected = plainPacked(x);
    Prepared fft(order);
    ASSERT_TRUE(fft.ok);
    std::vector<double> data = x;
    fft.run(data);
    for (size_t i = 0; i < n; ++i)
      EXPECT_NEAR(data[i], expected[i], 1e-12 * double(n)) << "order " << order << " index " << i;
  }
}

TEST(RealFFT, SineAtABinHasMagnitudeHalfTheLength) {
  int const order = 10;
  size_t const n = size_t(1) << order;
  // Bins 0 and n / 2 are left out because they have no real and imaginary pair to measure.
  for (size_t bin : {size_t(1), size_t(37), n / 2 - 1}) {
    std::vector<double> data(n);
    for (size_t j = 0; j < n; ++j)
      data[j] = std::sin(6.283185307179586 * double(bin * j % n) / double(n));
    Prepared fft(order);
    fft.run(data);
    EXPECT_NEAR(std::hypot(data[2 * bin], data[2 * bin + 1]), double(n) / 2.0, 1e-9) << bin;
  }
}

// Every length from 2 to 65536 on random input, an impulse, DC and Nyquist, against numpy.
TEST(RealFFT, MatchesNumpyFromTwoTo65536Points) {
  qeltest::TempDir dir;
  std::string casesPath = dir.file("cases.bin");
  FILE* file = std::fopen(casesPath.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::mt19937 random(11);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (int order = 1; order <= 16; ++order) {
    size_t n = size_t(1) << order;
    Prepared fft(order);
    ASSERT_TRUE(fft.ok);
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<double> x(n, 0.0);
      for (size_t j = 0; j < n; ++j) {
        switch (kind) {
        case 0: x[j] = value(random); break;
        // The modulo keeps the impulse inside the shortest input: n = 2 puts it at index 1, longer
        // ones at 3.
        case 1: x[j] = j == 3 % n ? 1.0 : 0.0; break;
        case 2: x[j] = 0.75; break;
        default: x[j] = j % 2 == 0 ? 1.0 : -1.0; break;
        }
      }
      std::vector<double> out = x;
      fft.run(out);
      // Each record is the order as four bytes, then n input and n output doubles; the order gives
      // the reader n.
      int32_t o = order;
      std::fwrite(&o, 4, 1, file);
      std::fwrite(x.data(), 8, n, file);
      std::fwrite(out.data(), 8, n, file);
    }
  }
  // Closing flushes the buffered records before the script reads them.
  std::fclose(file);
  auto run = qeltest::runProgram("/usr/bin/python3", {QEL_PLATFORM_FIXTURES "/rfft_check.py", casesPath}, dir);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

} // namespace
