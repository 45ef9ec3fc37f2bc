#include "Audio/CDSPDelayMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qel {

namespace {

size_t ringBytes(int32_t samples) { return samples > 0 ? size_t(samples) * sizeof(double) : 0; }

// The rings of the largest rate stay far inside the 32-bit counts of samples (a line counts up
// to twice a ring's length).
static_assert(CDSPDelayMemory::kMaxDelaySeconds * CDSPDelayMemory::kMaxSampleRate + CDSPDelayMemory::kExtraSamples <
                  double(INT32_MAX / 4),
              "a ring of the largest rate must fit the sample counts");

} // namespace

CDSPDelayMemory::CDSPDelayMemory() = default;

CDSPDelayMemory::~CDSPDelayMemory() {
  // Asking for nothing first: the rings are kept only for the instances that remain.
  m_memoryUser.expect(0);
  for (CRing& r : m_rings) {
    m_memoryUser.release(r.data.load(), ringBytes(r.samples.load()));
    r.data.store(nullptr);
  }
}

void CDSPDelayMemory::writeResidentSilence(double* data, size_t count) {
  // Read through a volatile, so that the compiler cannot turn an allocation and this writing
  // into a zeroing allocation, which would leave the pages untouched.
  volatile double const silence = -0.0;
  std::fill(data, data + count, double(silence));
}

bool CDSPDelayMemory::holdsRate(double sampleRate) { return sampleRate > 0.0 && sampleRate <= kMaxSampleRate; }

int32_t CDSPDelayMemory::maxDelayFor(double sampleRate) {
  if (!holdsRate(sampleRate))
    return 0;
  return int32_t(std::floor(kMaxDelaySeconds * sampleRate + 0.5));
}

int32_t CDSPDelayMemory::ringSamplesFor(double sampleRate) {
  if (!holdsRate(sampleRate))
    return 0;
  return maxDelayFor(sampleRate) + kExtraSamples;
}

bool CDSPDelayMemory::reserve(int count, int32_t samples) {
  if (samples <= 0 || count < 0)
    return samples <= 0 && count >= 0;
  m_ringSamples.store(samples, std::memory_order_release);
  // Rings of the old size are no longer asked for: kept ones go unless another history uses them.
  m_memoryUser.expect(ringBytes(samples));
  trim();
  int have = 0;
  bool taken[kMaxRings] = {};
  for (CRing& r : m_rings) {
    int const s = r.state.load(std::memory_order_acquire);
    if ((s == kFree || s == kInUse) && r.samples.load(std::memory_order_relaxed) == samples) {
      ++have;
      int const c = r.channel.load(std::memory_order_relaxed);
      if (c >= 0 && c < kMaxRings)
        taken[c] = true;
    }
  }
  bool ok = true;
  for (CRing& r : m_rings) {
    if (have >= count)
      break;
    int expected = kEmpty;
    if (!r.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel))
      continue;
    auto* data = static_cast<double*>(m_memoryUser.allocate(ringBytes(samples)));
    if (data == nullptr) {
      r.state.store(kEmpty, std::memory_order_release);
      ok = false;
      break;
    }
    // Every page present now, not at the audio thread's first write.
    writeResidentSilence(data, size_t(samples));
    r.data.store(data, std::memory_order_relaxed);
    r.samples.store(samples, std::memory_order_relaxed);
    int channel = 0;
    while (channel < kMaxRings && taken[channel])
      ++channel;
    if (channel < kMaxRings)
      taken[channel] = true;
    r.channel.store(channel < kMaxRings ? channel : -1, std::memory_order_relaxed);
    r.holders = 0;
    r.mark = CMark();
    r.state.store(kFree, std::memory_order_release);
    ++have;
  }
  return ok && have >= count;
}

void CDSPDelayMemory::releaseFree() {
  // Expecting no size first, so that the rings freed below are not kept for this history.
  m_memoryUser.expect(0);
  for (CRing& r : m_rings) {
    int expected = kFree;
    if (!r.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel))
      continue;
    m_memoryUser.release(r.data.load(std::memory_order_relaxed), ringBytes(r.samples.load(std::memory_order_relaxed)));
    r.data.store(nullptr, std::memory_order_relaxed);
    r.samples.store(0, std::memory_order_relaxed);
    r.state.store(kEmpty, std::memory_order_release);
  }
}

void CDSPDelayMemory::trim() {
  int32_t const current = ringSamples();
  for (CRing& r : m_rings) {
    int expected = kFree;
    if (r.samples.load(std::memory_order_relaxed) == current || !r.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel))
      continue;
    m_memoryUser.release(r.data.load(std::memory_order_relaxed), ringBytes(r.samples.load(std::memory_order_relaxed)));
    r.data.store(nullptr, std::memory_order_relaxed);
    r.samples.store(0, std::memory_order_relaxed);
    r.state.store(kEmpty, std::memory_order_release);
  }
}

double* CDSPDelayMemory::acquire(int32_t& samples) {
  int32_t const current = ringSamples();
  for (CRing& r : m_rings) {
    int expected = kFree;
    if (r.state.load(std::memory_order_relaxed) != kFree ||
        !r.state.compare_exchange_strong(expected, kInUse, std::memory_order_acq_rel))
      continue;
    if (r.samples.load(std::memory_order_relaxed) != current) {
      r.state.store(kFree, std::memory_order_release);
      continue;
    }
    r.holders = 1;
    r.shared = false;
    r.mark = CMark();
    samples = current;
    return r.data.load(std::memory_order_relaxed);
  }
  samples = 0;
  return nullptr;
}

double* CDSPDelayMemory::acquireFor(int channel, int32_t& samples, CMark*& mark, int& others) {
  int32_t const current = ringSamples();
  samples = 0;
  mark = nullptr;
  others = 0;
  for (CRing& r : m_rings) {
    int const s = r.state.load(std::memory_order_acquire);
    if ((s != kFree && s != kInUse) || r.channel.load(std::memory_order_relaxed) != channel ||
        r.samples.load(std::memory_order_relaxed) != current)
      continue;
    if (s == kFree) {
      // Only this thread moves a ring out of use, so a ring in use stays so while it is shared.
      int expected = kFree;
      if (!r.state.compare_exchange_strong(expected, kInUse, std::memory_order_acq_rel))
        continue;
      r.holders = 0;
      r.shared = true;
    } else if (!r.shared) {
      continue;
    }
    others = r.holders;
    ++r.holders;
    int const index = int(&r - m_rings);
    if (index >= m_sharedEnd)
      m_sharedEnd = index + 1;
    samples = current;
    mark = &r.mark;
    return r.data.load(std::memory_order_relaxed);
  }
  return nullptr;
}

void CDSPDelayMemory::addNextWrites(int n, CDSPWarmRanges& ranges) const {
  int64_t const chunkEnd = m_clock + n;
  for (int i = 0; i < m_sharedEnd; ++i) {
    CRing const& r = m_rings[i];
    CMark const& m = r.mark;
    if (r.holders <= 0 || !r.shared || m.clock != chunkEnd)
      continue;
    // Its writer keeps the write position inside the ring.
    int32_t const w = m.writeCounter - m.totalLength;
    if (w < 0 || w >= m.totalLength)
      continue;
    int32_t const end = n < m.totalLength - w ? w + n : m.totalLength;
    double const* data = r.data.load(std::memory_order_relaxed);
    ranges.add(data + w, data + end);
  }
}

void CDSPDelayMemory::release(double* ring) {
  if (ring == nullptr)
    return;
  for (CRing& r : m_rings) {
    if (r.data.load(std::memory_order_relaxed) == ring && r.state.load(std::memory_order_acquire) == kInUse) {
      if (--r.holders <= 0) {
        r.holders = 0;
        r.state.store(kFree, std::memory_order_release);
      }
      return;
    }
  }
}

int CDSPDelayMemory::freeCount() const {
  int32_t const current = ringSamples();
  int n = 0;
  for (CRing const& r : m_rings)
    n += r.state.load(std::memory_order_acquire) == kFree && r.samples.load(std::memory_order_relaxed) == current ? 1 : 0;
  return n;
}

int CDSPDelayMemory::ringCount() const {
  int32_t const current = ringSamples();
  int n = 0;
  for (CRing const& r : m_rings) {
    int const s = r.state.load(std::memory_order_acquire);
    n += (s == kFree || s == kInUse) && r.samples.load(std::memory_order_relaxed) == current ? 1 : 0;
  }
  return n;
}

} // namespace qel
