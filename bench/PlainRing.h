#pragma once
// The plain form of a delay: one contiguous ring of doubles per channel, written and read with at
// most two memcpy each. The delay benchmarks set the delay line against it, and the host-loop
// benchmark times it with the plug-in's own history length as the memory floor of any delay that
// keeps that history.

#include <algorithm>
#include <cstring>
#include <vector>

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

  int size() const { return m_size; }

private:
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
