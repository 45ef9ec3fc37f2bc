#pragma once
// The plain form of a delay: one contiguous ring of doubles per channel, written and read with at
// most two memcpy each. The delay benchmarks set the delay line against it, and the host-loop
// benchmark times it with the plug-in's own history length as the memory floor of any delay that
// keeps that history.

#include <algorithm>
#include <cstring>
#include <vector>

#include <immintrin.h>

namespace benchring {

class CPlainRing {
public:
  // A ring just long enough for the delay and the longest call.
  explicit CPlainRing(int delay) : CPlainRing(delay, delay + 512) {}
  // A ring of `size` samples read `delay` samples behind the writer (size >= delay + call length).
  CPlainRing(int delay, int size) : m_size(size), m_delay(delay), m_data(size_t(size), 0.0) {}

  void process(double const* in, double* out, int n) {
    copyIn(m_write, in, n);
    int read = m_write - m_delay;
    if (read < 0)
      read += m_size;
    copyOut(read, out, n);
    m_write += n;
    if (m_write >= m_size)
      m_write -= m_size;
  }

  // The same with 32-bit samples outside: each sample is widened as it goes into the ring and
  // narrowed as it comes out, in the ring's own loop (no 64-bit buffer between).
  void processFloat(float const* in, float* out, int n) {
    static bool const avx = __builtin_cpu_supports("avx");
    while (n > 0) {
      int read = m_write - m_delay;
      if (read < 0)
        read += m_size;
      int const len = std::min({n, m_size - m_write, m_size - read});
      if (avx)
        convertPieceAvx(m_data.data() + m_write, m_data.data() + read, in, out, len);
      else
        convertPiece(m_data.data() + m_write, m_data.data() + read, in, out, len);
      m_write += len;
      if (m_write >= m_size)
        m_write -= m_size;
      in += len;
      out += len;
      n -= len;
    }
  }

  int size() const { return m_size; }

private:
  // A delay shorter than the piece reads what the piece writes: written first.
  static void convertPiece(double* ring, double const* read, float const* in, float* out, int n) {
    if (read + n > ring && read < ring + n) {
      for (int i = 0; i < n; ++i)
        ring[i] = double(in[i]);
      for (int i = 0; i < n; ++i)
        out[i] = float(read[i]);
      return;
    }
    for (int i = 0; i < n; ++i) {
      double const r = read[i];
      ring[i] = double(in[i]);
      out[i] = float(r);
    }
  }
  __attribute__((target("avx"))) static void convertPieceAvx(double* ring, double const* read, float const* in, float* out,
                                                             int n) {
    if (read + n > ring && read < ring + n) {
      convertPiece(ring, read, in, out, n);
      return;
    }
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      __m256d const r = _mm256_loadu_pd(read + i);
      _mm256_storeu_pd(ring + i, _mm256_cvtps_pd(_mm_loadu_ps(in + i)));
      _mm_storeu_ps(out + i, _mm256_cvtpd_ps(r));
    }
    _mm256_zeroupper();
    convertPiece(ring + i, read + i, in + i, out + i, n - i);
  }

  void copyIn(int at, double const* from, int n) {
    int first = std::min(n, m_size - at);
    std::memcpy(m_data.data() + at, from, size_t(first) * sizeof(double));
    std::memcpy(m_data.data(), from + first, size_t(n - first) * sizeof(double));
  }
  void copyOut(int at, double* to, int n) {
    int first = std::min(n, m_size - at);
    std::memcpy(to, m_data.data() + at, size_t(first) * sizeof(double));
    std::memcpy(to + first, m_data.data(), size_t(n - first) * sizeof(double));
  }

  int m_size;
  int m_delay;
  int m_write = 0;
  std::vector<double> m_data;
};

} // namespace benchring
