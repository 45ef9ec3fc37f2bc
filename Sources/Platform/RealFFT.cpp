#include "Platform/RealFFT.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// The real sequence of N points is read as N/2 complex points z_n = x_2n + i x_2n+1 (which is how
// it already lies in memory), transformed by an iterative radix-2 complex FFT of M = N/2 points,
// and split into the spectrum of x by the usual even/odd separation:
//   X_k = (Z_k + conj Z_(M-k)) / 2 - i e^(-2 pi i k / N) (Z_k - conj Z_(M-k)) / 2.
// Every twiddle factor is computed directly with cos and sin (no recurrence), so the error stays
// at a few units of the last place times log2 N of the largest magnitude.

namespace qel {
namespace platform {

namespace {

struct Header {
  int32_t order;
  int32_t half;  // M = N / 2 complex points
};

// Layout of the tables after the header (each part 16-byte aligned):
//   complex twiddles w_j = e^(-2 pi i j / M), j < M/2   (2 doubles each)
//   split twiddles   v_k = e^(-2 pi i k / N), k <= M/2  (2 doubles each)
//   bit-reversal permutation of M entries              (32-bit each)
constexpr long long kHeaderBytes = 16;

long long align16(long long n) { return (n + 15) & ~15LL; }

struct Tables {
  Header const* header;
  double const* twiddle;
  double const* split;
  int32_t const* reverse;
};

long long twiddleBytes(long long half) { return align16((half / 2 > 0 ? half / 2 : 1) * 16); }
long long splitBytes(long long half) { return align16((half / 2 + 1) * 16); }
long long reverseBytes(long long half) { return align16(half * 4); }

template <class P>
Tables layout(P* spec) {
  auto* base = reinterpret_cast<unsigned char const*>(spec);
  Tables t{};
  t.header = reinterpret_cast<Header const*>(base);
  long long half = t.header->half;
  long long at = kHeaderBytes;
  t.twiddle = reinterpret_cast<double const*>(base + at);
  at += twiddleBytes(half);
  t.split = reinterpret_cast<double const*>(base + at);
  at += splitBytes(half);
  t.reverse = reinterpret_cast<int32_t const*>(base + at);
  return t;
}

} // namespace

bool getRealFFTSizes(int order, long long& specBytes, long long& initBytes, long long& workBytes) {
  specBytes = initBytes = workBytes = 0;
  if (order < kMinRealFFTOrder || order > kMaxRealFFTOrder)
    return false;
  long long half = 1LL << (order - 1);
  specBytes = kHeaderBytes + twiddleBytes(half) + splitBytes(half) + reverseBytes(half);
  return true;
}

bool initRealFFT(int order, void* spec, void* /*init*/) {
  if (order < kMinRealFFTOrder || order > kMaxRealFFTOrder || spec == nullptr)
    return false;
  auto* header = static_cast<Header*>(spec);
  header->order = order;
  header->half = int32_t(1) << (order - 1);
  Tables t = layout(spec);
  auto* twiddle = const_cast<double*>(t.twiddle);
  auto* split = const_cast<double*>(t.split);
  auto* reverse = const_cast<int32_t*>(t.reverse);
  long long half = header->half;
  double const twoPi = 6.283185307179586476925286766559;
  for (long long j = 0; j < half / 2; ++j) {
    double angle = twoPi * double(j) / double(half);
    twiddle[2 * j] = std::cos(angle);
    twiddle[2 * j + 1] = -std::sin(angle);
  }
  for (long long k = 0; k <= half / 2; ++k) {
    double angle = twoPi * double(k) / double(2 * half);
    split[2 * k] = std::cos(angle);
    split[2 * k + 1] = -std::sin(angle);
  }
  int bits = order - 1;
  for (long long i = 0; i < half; ++i) {
    long long r = 0;
    for (int b = 0; b < bits; ++b)
      r |= ((i >> b) & 1) << (bits - 1 - b);
    reverse[i] = int32_t(r);
  }
  return true;
}

void forwardRealFFT(double* data, void const* spec, void* /*work*/) {
  Tables t = layout(spec);
  long long const half = t.header->half;

  // Complex FFT of the M points in place: bit-reversed order, then butterflies of growing span.
  for (long long i = 0; i < half; ++i) {
    long long r = t.reverse[i];
    if (r > i) {
      double re = data[2 * i], im = data[2 * i + 1];
      data[2 * i] = data[2 * r];
      data[2 * i + 1] = data[2 * r + 1];
      data[2 * r] = re;
      data[2 * r + 1] = im;
    }
  }
  for (long long span = 1; span < half; span *= 2) {
    long long stride = half / (2 * span);  // twiddle index step for this span
    for (long long start = 0; start < half; start += 2 * span) {
      for (long long j = 0; j < span; ++j) {
        double wr = t.twiddle[2 * j * stride];
        double wi = t.twiddle[2 * j * stride + 1];
        double* a = data + 2 * (start + j);
        double* b = data + 2 * (start + j + span);
        double br = b[0] * wr - b[1] * wi;
        double bi = b[0] * wi + b[1] * wr;
        b[0] = a[0] - br;
        b[1] = a[1] - bi;
        a[0] += br;
        a[1] += bi;
      }
    }
  }

  // Split into the real sequence's spectrum. Bins 0 and N/2 come from Z_0 alone.
  double z0r = data[0], z0i = data[1];
  data[0] = z0r + z0i;
  data[1] = z0r - z0i;
  for (long long k = 1; k <= half / 2; ++k) {
    long long m = half - k;
    double ar = data[2 * k], ai = data[2 * k + 1];  // Z_k
    double br = data[2 * m], bi = data[2 * m + 1];  // Z_(M-k)
    // Even part E = (Z_k + conj Z_(M-k)) / 2, odd part O = (Z_k - conj Z_(M-k)) / 2.
    double er = 0.5 * (ar + br), ei = 0.5 * (ai - bi);
    double orr = 0.5 * (ar - br), oi = 0.5 * (ai + bi);
    double vr = t.split[2 * k], vi = t.split[2 * k + 1];
    // X_k = E - i v_k O
    double tr = vr * orr - vi * oi;
    double ti = vr * oi + vi * orr;
    data[2 * k] = er + ti;
    data[2 * k + 1] = ei - tr;
    if (m != k) {
      // The mirrored bin has the even part conj E, the odd part -conj O and v_(M-k) = -conj v_k.
      double er2 = er, ei2 = -ei;
      double or2 = -orr, oi2 = oi;
      double vr2 = -vr, vi2 = vi;
      double sr = vr2 * or2 - vi2 * oi2;
      double si = vr2 * oi2 + vi2 * or2;
      data[2 * m] = er2 + si;
      data[2 * m + 1] = ei2 - sr;
    }
  }
}

} // namespace platform
} // namespace qel
