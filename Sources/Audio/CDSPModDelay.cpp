#include "Audio/CDSPModDelay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <immintrin.h>

#include "Audio/DCDAWVectorOps.h"

namespace qel {

namespace {

constexpr double kPi = 3.14159265358979323846;

void copySamples(double* to, double const* from, int n) {
  std::memcpy(static_cast<void*>(to), static_cast<void const*>(from), static_cast<size_t>(n) * sizeof(double));
}

// One piece of a fixed delay in one pass: each step reads the delayed samples, writes the new ones
// into the ring and gives the delayed ones out. The ring's read and write ranges must not overlap
// (the delay is at least the piece length); `in` and `out` may be the same buffer, since every
// input sample is read before its place is written. Pieces are short (at most the line's margin),
// where a library copy's call and size dispatch cost as much as the copying.
__attribute__((always_inline)) inline void delayPieceSse2(double* ring, double const* read, double const* in, double* out,
                                                         int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128d const r0 = _mm_loadu_pd(read + i);
    __m128d const r1 = _mm_loadu_pd(read + i + 2);
    __m128d const x0 = _mm_loadu_pd(in + i);
    __m128d const x1 = _mm_loadu_pd(in + i + 2);
    _mm_storeu_pd(ring + i, x0);
    _mm_storeu_pd(ring + i + 2, x1);
    _mm_storeu_pd(out + i, r0);
    _mm_storeu_pd(out + i + 2, r1);
  }
  for (; i < n; ++i) {
    double const r = read[i];
    ring[i] = in[i];
    out[i] = r;
  }
}

__attribute__((target("avx"), always_inline)) inline void delayPieceAvx(double* ring, double const* read,
                                                                         double const* in, double* out, int n) {
  int i = 0;
  // Sixteen samples a step halves the loop's own work on a host block.
  for (; i + 16 <= n; i += 16) {
    __m256d const r0 = _mm256_loadu_pd(read + i);
    __m256d const r1 = _mm256_loadu_pd(read + i + 4);
    __m256d const r2 = _mm256_loadu_pd(read + i + 8);
    __m256d const r3 = _mm256_loadu_pd(read + i + 12);
    __m256d const x0 = _mm256_loadu_pd(in + i);
    __m256d const x1 = _mm256_loadu_pd(in + i + 4);
    __m256d const x2 = _mm256_loadu_pd(in + i + 8);
    __m256d const x3 = _mm256_loadu_pd(in + i + 12);
    _mm256_storeu_pd(ring + i, x0);
    _mm256_storeu_pd(ring + i + 4, x1);
    _mm256_storeu_pd(ring + i + 8, x2);
    _mm256_storeu_pd(ring + i + 12, x3);
    _mm256_storeu_pd(out + i, r0);
    _mm256_storeu_pd(out + i + 4, r1);
    _mm256_storeu_pd(out + i + 8, r2);
    _mm256_storeu_pd(out + i + 12, r3);
  }
  if (i + 8 <= n) {
    __m256d const r0 = _mm256_loadu_pd(read + i);
    __m256d const r1 = _mm256_loadu_pd(read + i + 4);
    __m256d const x0 = _mm256_loadu_pd(in + i);
    __m256d const x1 = _mm256_loadu_pd(in + i + 4);
    _mm256_storeu_pd(ring + i, x0);
    _mm256_storeu_pd(ring + i + 4, x1);
    _mm256_storeu_pd(out + i, r0);
    _mm256_storeu_pd(out + i + 4, r1);
    i += 8;
  }
  _mm256_zeroupper();
  if (i < n)
    delayPieceSse2(ring + i, read + i, in + i, out + i, n - i);
}

// The 256-bit steps for callers built without AVX.
__attribute__((target("avx"), noinline)) void delayPieceAvxCall(double* ring, double const* read, double const* in,
                                                                double* out, int n) {
  delayPieceAvx(ring, read, in, out, n);
}

// A piece of delay d: the new samples go to `ring`, the delayed ones come from `read`, which lies d
// samples before it (or a whole ring length more). A delay shorter than the piece reads samples of
// the same piece, so those are written first.
inline void delayPiece(double* ring, double const* read, double const* in, double* out, int n, int d, bool avx) {
  if (d < n) {
    copySamples(ring, in, n);
    copySamples(out, read, n);
  } else if (avx) {
    delayPieceAvxCall(ring, read, in, out, n);
  } else {
    delayPieceSse2(ring, read, in, out, n);
  }
}

} // namespace

// --- taps

bool CDSPModDelay::CTap::setDelay(int d, double g) {
  if (owner->historyMemory != nullptr && d > owner->reservedDelay)
    d = owner->reservedDelay;
  // The ring holds the new delay before the tap takes it (a waiting change too: its fade reads
  // both delays).
  if (!owner->makeRoomFor(d))
    return false;
  if (fading) {
    queuedDelay = d == delay ? -1 : d;
    queuedGain = g == gain ? -1.0 : g;
    return true;
  }
  if (d == delay && g == gain)
    return true;
  if (owner->justCleared) {
    delay = d;
    gain = g;
    owner->fitRing();
    return true;
  }
  previousDelay = delay;
  delay = d;
  fading = true;
  queuedDelay = -1;
  previousGain = gain;
  gain = g;
  queuedGain = -1.0;
  startFade();
  owner->selectProcessFunction();
  owner->fitRing();
  return true;
}

bool CDSPModDelay::CTap::setDelayAtOnce(int d, double g) {
  if (owner->historyMemory != nullptr && d > owner->reservedDelay)
    d = owner->reservedDelay;
  if (!owner->makeRoomFor(d))
    return false;
  fading = false;
  queuedDelay = -1;
  queuedGain = -1.0;
  delay = d;
  gain = g;
  owner->selectProcessFunction();
  owner->fitRing();
  return true;
}

void CDSPModDelay::CTap::startFade() {
  int length = owner->fadeLength;
  fadeRemaining = length;
  fadeCos = 0.5;
  if (length > 0) {
    fadeCosPrev = 0.5 * std::sin(kPi / 2 - kPi / length);
    fadeCosStep = 2 * std::cos(kPi / length);
  } else {
    // A fade of no samples ends before it mixes one (see settle); its coefficients stay finite.
    fadeCosPrev = 0.5;
    fadeCosStep = 2.0;
  }
}

void CDSPModDelay::CTap::endFade() {
  if (queuedDelay >= 0) {
    previousDelay = delay;
    delay = queuedDelay;
    queuedDelay = -1;
  } else if (queuedGain < 0.0) {
    fading = false;
    owner->selectProcessFunction();
    owner->fitRing();
    return;
  } else {
    previousDelay = delay;
  }
  previousGain = gain;
  if (queuedGain >= 0.0) {
    gain = queuedGain;
    queuedGain = -1.0;
  }
  startFade();
  owner->fitRing();
}

// --- set-up

CDSPModDelay::~CDSPModDelay() {
  freeBlocks();
  if (historyMemory != nullptr && arena != nullptr)
    historyMemory->release(arena);
}

void CDSPModDelay::configure(CDSPBlockManager* manager, int blockLen, int fadeLen, int reserved, bool prime) {
  if (historyMemory != nullptr) {
    historyMemory->release(arena);
    historyMemory = nullptr;
    arena = nullptr;
    arenaBlocks = 0;
  }
  historyMark = nullptr;
  historyChannel = -1;
  blockManager = manager;
  blockLength = blockLen;
  fadeLength = fadeLen;
  reservedDelay = reserved;
  primeFromInput = prime;
  dropRing();
  totalLength = 0;
  resetTaps();
  // A ring of a few slots lies inside the line itself; a longer one refused leaves the line with
  // none, which no owner may process.
  if (!updateBlockCount())
    throw std::bad_alloc();
}

void CDSPModDelay::dropRing() {
  freeBlocks();
  ring.freeData();
  ring.Data = nullptr;
  ring.Count = 0;
}

void CDSPModDelay::resetTaps() {
  fillValue = 0.0;
  feedbackEnabled = false;
  for (CTap* tap : {&mainTap, &feedbackTap}) {
    *tap = CTap();
    tap->owner = this;
    tap->queuedDelay = -1;
    tap->queuedGain = -1.0;
  }
  mainTap.gain = 0.5;
  steadyAvx = DCDAW_processorHasAvx();
  selectProcessFunction();
  clear();
}

void CDSPModDelay::configureReserved(CDSPDelayMemory* memory, int blockLen, int fadeLen, int maxDelay, bool prime,
                                     int channel) {
  dropRing();
  if (historyMemory != nullptr)
    historyMemory->release(arena);
  arena = nullptr;
  arenaSamples = 0;
  arenaBlocks = 0;
  totalLength = 0;
  historyMemory = memory;
  historyChannel = channel;
  historyMark = nullptr;
  requestedBlockLength = blockLen > 0 ? blockLen : 1;
  blockLength = requestedBlockLength;
  fadeLength = fadeLen;
  reservedDelay = maxDelay > 0 ? maxDelay : 0;
  primeFromInput = prime;
  resetTaps();
  takeArena();
}

bool CDSPModDelay::takeArena() {
  int32_t samples = 0;
  CDSPDelayMemory::CMark* mark = nullptr;
  int others = 0;
  double* a = historyChannel >= 0 ? historyMemory->acquireFor(historyChannel, samples, mark, others)
                                  : historyMemory->acquire(samples);
  if (a == nullptr)
    return false;
  if (samples < reservedDelay + MarginSampleCount + 1) {
    // A ring for a lower rate than this line's.
    historyMemory->release(a);
    return false;
  }
  arena = a;
  arenaSamples = samples;
  historyMark = mark;
  bool const current = mark != nullptr && mark->clock == historyMemory->clock();
  if (others > 0) {
    // Another line of the channel holds this ring and may go on writing it in the same chunks (a
    // terminal crossfading an old and a new module of the channel): this line takes that line's
    // layout and write position, so that both write the same input to the same places and neither
    // overwrites the past the other reads. It goes on with the history only where a line alone
    // would (that line stopped right at the end of the previous chunk, with this line's own
    // layout); otherwise it starts from silence there.
    int32_t const b = mark->blockLength;
    int32_t const total = b > 0 ? (b + reservedDelay + MarginSampleCount - 1) / b * b : 0;
    if (b <= 0 || total != mark->totalLength || total > samples) {
      // A layout this line cannot use (another rate): wait until the other line gives the ring back.
      historyMemory->release(a);
      arena = nullptr;
      arenaSamples = 0;
      historyMark = nullptr;
      return false;
    }
    int const room = samples - reservedDelay - MarginSampleCount + 1;
    bool const sameLayout = b == (requestedBlockLength < room ? requestedBlockLength : room);
    blockLength = b;
    arenaBlocks = total / b;
    totalLength = total;
    writeBlock = mark->writeBlock;
    writeOffset = mark->writeOffset;
    writeCounter = mark->writeCounter;
    writtenSinceClear = current && sameLayout ? mark->writtenSinceClear : 0;
    return true;
  }
  layOutArena();
  if (current && mark->blockLength == blockLength) {
    // The channel's last line wrote this ring up to now: its history goes on.
    writeBlock = mark->writeBlock;
    writeOffset = mark->writeOffset;
    writeCounter = mark->writeCounter;
    writtenSinceClear = mark->writtenSinceClear;
  } else {
    storeMark(-1);
  }
  return true;
}

void CDSPModDelay::layOutArena() {
  int const room = arenaSamples - reservedDelay - MarginSampleCount + 1;
  blockLength = requestedBlockLength < room ? requestedBlockLength : room;
  arenaBlocks = (blockLength + reservedDelay + MarginSampleCount - 1) / blockLength;
  totalLength = arenaBlocks * blockLength;
  writeBlock = 0;
  writeOffset = 0;
  writeCounter = totalLength;
  writtenSinceClear = 0;
}

void CDSPModDelay::releaseMemory() {
  if (historyMemory == nullptr || arena == nullptr)
    return;
  // The ring's mark stays as this line left it, for the channel's next line.
  historyMemory->release(arena);
  arena = nullptr;
  historyMark = nullptr;
  arenaSamples = 0;
  arenaBlocks = 0;
  totalLength = 0;
  blockLength = requestedBlockLength;
  clear();
}

bool CDSPModDelay::enableFeedback(bool enabled, int delay, double gain) {
  if (enabled && !makeRoomFor(delay))
    return false;
  feedbackEnabled = enabled;
  feedbackTap = CTap();
  feedbackTap.owner = this;
  feedbackTap.queuedDelay = -1;
  feedbackTap.queuedGain = -1.0;
  if (enabled) {
    feedbackTap.delay = delay;
    feedbackTap.gain = gain;
  }
  selectProcessFunction();
  fitRing();
  return true;
}

void CDSPModDelay::selectProcessFunction() {
  steadyTaps = !feedbackEnabled && !mainTap.fading;
  if (feedbackEnabled)
    processFunction = mainTap.fading || feedbackTap.fading ? &CDSPModDelay::processInnerFBX : &CDSPModDelay::processInnerFB;
  else
    processFunction = mainTap.fading ? &CDSPModDelay::processInnerX : &CDSPModDelay::processInner;
}

void CDSPModDelay::freeBlocks() {
  for (int i = 0; i < ring.Count; ++i) {
    if (ring[i] != nullptr)
      CDSPBlockManager::release(ring[i]);
  }
}

void CDSPModDelay::clear() {
  writtenSinceClear = 0;
  for (int i = 0; i < ring.Count; ++i) {
    if (ring[i] != nullptr) {
      CDSPBlockManager::release(ring[i]);
      ring[i] = nullptr;
    }
  }
  if (arena == nullptr) {
    writeBlock = 0;
    writeOffset = 0;
    writeCounter = totalLength;
  }
  // Reserved history keeps its write position: what lies before the clear reads as the fill value
  // anyway, and another line of the channel may share the ring's layout. The channel's next line
  // does not go on from a cleared one.
  storeMark(-1);
  justCleared = true;
  for (CTap* tap : {&mainTap, &feedbackTap}) {
    if (!tap->fading || (tap == &feedbackTap && !feedbackEnabled))
      continue;
    tap->fading = false;
    if (tap->queuedDelay >= 0) {
      tap->delay = tap->queuedDelay;
      tap->queuedDelay = -1;
      fitRing();
    }
    if (tap->queuedGain >= 0.0) {
      tap->gain = tap->queuedGain;
      tap->queuedGain = -1.0;
    }
    selectProcessFunction();
  }
}

// --- the ring

void CDSPModDelay::fill(double* to, int n) const {
  std::fill(to, to + n, fillValue);
}

dspblk CDSPModDelay::tryTakeBlock() {
  dspblk block = blockManager->tryAlloc(blockLength * int(sizeof(double)));
  if (block != nullptr)
    fill(block, blockLength);
  return block;
}

void CDSPModDelay::refusedBlock(double* out, int n) const { fill(out, n > 0 ? n : 0); }

int CDSPModDelay::blocksFor(int delay) const { return (blockLength + delay + MarginSampleCount - 1) / blockLength; }

bool CDSPModDelay::makeRoomFor(int delay) {
  if (historyMemory != nullptr || blockLength <= 0)
    return true;
  int const count = blocksFor(delay);
  return count <= ring.Count || setBlockCount(count);
}

void CDSPModDelay::fitRing() {
  // Only a shrink can be refused here (the room for a larger ring was made before the tap took
  // its delay), and the larger ring holds every delay in use as well: the line goes on with it,
  // and the next change that fits the ring tries the shrink again.
  bool const fits = updateBlockCount();
  (void)fits;
}

bool CDSPModDelay::updateBlockCount() {
  if (historyMemory != nullptr)
    return true;
  // A fading tap holds both its delays, and the one that waits for the fade's end: its room was
  // made when it was asked for, so that the next fade starts without asking.
  int d = std::max(reservedDelay, mainTap.delay);
  if (mainTap.fading)
    d = std::max({d, mainTap.previousDelay, mainTap.queuedDelay});
  if (feedbackEnabled) {
    d = std::max(d, feedbackTap.delay);
    if (feedbackTap.fading)
      d = std::max({d, feedbackTap.previousDelay, feedbackTap.queuedDelay});
  }
  int const count = blocksFor(d);
  return count == ring.Count || setBlockCount(count) || count < ring.Count;
}

// The ring holds the last m × blockLength samples: the current block up to the write offset, the
// m - 1 blocks before it, and, beyond the write offset in the current block, the oldest part, one
// lap back. The resized ring keeps the last min(n, m) blocks' worth in the same places relative to
// the write position; that oldest part therefore moves to the slot that lies that far back in the
// new ring, and what the new ring reaches beyond the kept signal reads as the fill value.
bool CDSPModDelay::setBlockCount(int n) {
  // The new slot array first: refused, the line stands as it was.
  CBuffer<dspblk, 48> grown;
  dspblk* const fresh = grown.tryAllocinit(n);
  if (fresh == nullptr)
    return false;
  int m = ring.Count;
  int w = writeBlock;
  int o = writeOffset;
  int keep = std::min(n, m);
  auto oldSlot = [&](dspblk const* old, int back) { return old[((w - back) % m + m) % m]; };

  dspblk saved[CBuffer<dspblk, 48>::inlineCount()];
  dspblk* old = ring.Data;
  bool oldOnHeap = old != nullptr && !ring.isInline();
  if (old != nullptr && !oldOnHeap) {
    std::copy(old, old + m, saved);
    old = saved;
  }
  std::fill(fresh, fresh + n, nullptr);

  if (m > 0) {
    fresh[0] = old[w];
    for (int k = 1; k < keep; ++k)
      fresh[n - k] = oldSlot(old, k);
    dspblk released = nullptr;  // the one block among the kept ones that the new ring drops
    if (n != m) {
      dspblk current = old[w];
      dspblk older = n < m ? oldSlot(old, n) : nullptr;
      if (o == 0) {
        // The current block holds only the oldest part: it moves whole.
        if (n < m) {
          fresh[0] = older;
          released = current;
        } else {
          fresh[n - m] = current;
          fresh[0] = nullptr;
        }
      } else {
        int rest = blockLength - o;
        // Refused, the slot stays empty and its oldest part reads as the fill value.
        if (n > m) {
          if (dspblk moved = blockManager->tryAlloc(blockLength * int(sizeof(double)))) {
            fill(moved, o);
            copySamples(moved + o, current + o, rest);
            fresh[n - m] = moved;
          }
        }
        if (older != nullptr)
          copySamples(current + o, older + o, rest);
        else
          fill(current + o, rest);
      }
    }
    for (int k = keep; k < m; ++k) {
      dspblk block = oldSlot(old, k);
      if (k == n && released != nullptr)
        block = released;
      if (block != nullptr)
        CDSPBlockManager::release(block);
    }
  }
  // The old array is given back here (or lay inside the line): the ring takes the new one.
  ring.Data = nullptr;
  ring.Count = 0;
  ring.moveFrom(grown);
  if (oldOnHeap)
    CQelMemAllocator::freemem(old);

  totalLength = n * blockLength;
  writeBlock = 0;
  writeCounter = writeOffset + totalLength;
  return true;
}

// --- processing

void CDSPModDelay::processDropping(double const* in, int n) {
  double dropped[MarginSampleCount];
  for (int done = 0; done < n;) {
    int const len = n - done < MarginSampleCount ? n - done : MarginSampleCount;
    process(in + done, dropped, len);
    done += len;
  }
}

void CDSPModDelay::processOther(double const* in, double* out, int n) {
  if (historyMemory != nullptr && arena == nullptr && !takeArena()) {
    // Waiting for a ring: the line stays as cleared, and only delay 0 has something to give.
    if (mainTap.delay == 0 && !mainTap.fading) {
      if (in != out && n > 0)
        std::memmove(out, in, size_t(n) * sizeof(double));
    } else {
      fill(out, n > 0 ? n : 0);
    }
    return;
  }
  if (justCleared) {
    if (primeFromInput) {
      if (n <= 0)
        return;
      fillValue = in[0];
    }
    justCleared = false;
  }
  (this->*processFunction)(in, out, n);
  if (historyMark != nullptr)
    storeMark(historyMemory->clock() + (n > 0 ? n : 0));
}

void CDSPModDelay::processInner(double const* in, double* out, int n) {
  bool const avx = steadyAvx;
  while (n > 0) {
    CReadPos r = readPos(mainTap.delay);
    int len = std::min({n, int(MarginSampleCount), blockLength - writeOffset, blockLength - r.offset});
    if (!prepare(r.slot) || !prepare(writeBlock)) {
      refusedBlock(out, n);
      return;
    }
    delayPiece(slot(writeBlock) + writeOffset, slot(r.slot) + r.offset, in, out, len, mainTap.delay, avx);
    if (readsStart(mainTap.delay))
      shapeStart(out, mainTap.delay, len);
    advance(len);
    in += len;
    out += len;
    n -= len;
  }
}

// Where the call's write and read start; true when the call is one piece that ends before the
// write or the read reaches the ring's end (so the write position needs no wrap) and reads nothing
// it writes. Such a piece needs no cut at the margin: a read behind the write ends before it, and
// a read ahead of the write stays ahead, so the one forward pass reads every sample before it
// writes that place, whatever the length.
__attribute__((always_inline)) inline bool CDSPModDelay::steadyOnePiece(int n, int32_t& w, int32_t& r) const {
  int32_t const total = totalLength;
  int32_t const d = mainTap.delay;
  w = writeCounter - total;
  r = w - d;
  if (r < 0)
    r += total;
  return n > 0 && n <= d && w + n < total && r + n <= total;
}

// The write position and the counts after a call of n samples that ended writing at w.
__attribute__((always_inline)) inline void CDSPModDelay::steadyFinish(int n, int32_t w) {
  int32_t const total = totalLength;
  writeCounter = total + w;
  if (writeOffset + n < blockLength) {
    writeOffset += n;
  } else {
    writeBlock = w / blockLength;
    writeOffset = w - writeBlock * blockLength;
  }
  int32_t const counted = total + startFadeLength;
  if (writtenSinceClear < counted)
    writtenSinceClear = n < counted - writtenSinceClear ? writtenSinceClear + n : counted;
  if (historyMark != nullptr)
    storeMark(historyMemory->clock() + n);
}

// Cuts at the ring's end and the margin; returns the write position after the call.
int32_t CDSPModDelay::steadyPieces(double const* in, double* out, int n, int32_t w) {
  int32_t const total = totalLength;
  int32_t const d = mainTap.delay;
  bool const avx = steadyAvx;
  for (int left = n; left > 0;) {
    int32_t r = w - d;
    if (r < 0)
      r += total;
    int32_t len = std::min({left, int(MarginSampleCount), total - w, total - r});
    delayPiece(arena + w, arena + r, in, out, len, d, avx);
    w += len;
    if (w == total)
      w = 0;
    in += len;
    out += len;
    left -= len;
  }
  return w;
}

// The ring of reserved history is one array, so a piece ends only where the write or the read
// reaches the ring's end (or at the margin), not at each block's end; and past the start's fade-in,
// with no tap fading and no feedback, nothing but the copies is left to do. A host block of a
// long delay is one piece nearly always, so that case is tested first, with the copying inline,
// and the cuts out of line.
void CDSPModDelay::processSteadySse2(double const* in, double* out, int n) {
  int32_t w;
  int32_t r;
  if (steadyOnePiece(n, w, r)) {
    delayPieceSse2(arena + w, arena + r, in, out, n);
    w += n;
  } else if (n > 0) {
    w = steadyPieces(in, out, n, w);
  }
  steadyFinish(n, w);
}

__attribute__((target("avx"))) void CDSPModDelay::processSteadyAvx(double const* in, double* out, int n) {
  int32_t w;
  int32_t r;
  if (steadyOnePiece(n, w, r)) {
    delayPieceAvx(arena + w, arena + r, in, out, n);
    w += n;
  } else if (n > 0) {
    w = steadyPieces(in, out, n, w);
  }
  steadyFinish(n, w);
}

void CDSPModDelay::processInnerX(double const* in, double* out, int n) { processGeneral(in, out, n, false); }

void CDSPModDelay::processInnerFB(double const* in, double* out, int n) { processGeneral(in, out, n, true); }

void CDSPModDelay::processInnerFBX(double const* in, double* out, int n) { processGeneral(in, out, n, true); }

void CDSPModDelay::mix(CTap& tap, double const* oldRead, double const* newRead, double* out, int len) {
  double c = tap.fadeCos;
  double cPrev = tap.fadeCosPrev;
  double const step = tap.fadeCosStep;
  for (int i = 0; i < len; ++i) {
    out[i] = (c + 0.5) * oldRead[i] + (0.5 - c) * newRead[i];
    double next = step * c - cPrev;
    cPrev = c;
    c = next;
  }
  tap.fadeCos = c;
  tap.fadeCosPrev = cPrev;
}

// One loop for every case but the plain one: each piece checks which taps fade. A fade that ends
// is settled after its piece was written and the write position advanced, so that a resize of the
// ring never meets a half-written piece.
void CDSPModDelay::processGeneral(double const* in, double* out, int n, bool withFeedback) {
  while (n > 0) {
    settle(mainTap);
    if (withFeedback)
      settle(feedbackTap);
    bool mainFading = mainTap.fading;
    bool feedbackFading = withFeedback && feedbackTap.fading;

    int len = std::min({n, int(MarginSampleCount), blockLength - writeOffset});
    CReadPos mainRead = readPos(mainTap.delay);
    len = std::min(len, blockLength - mainRead.offset);
    CReadPos feedbackRead{0, 0};
    CReadPos feedbackOld{0, 0};
    CReadPos mainOld{0, 0};
    if (withFeedback) {
      feedbackRead = readPos(feedbackTap.delay);
      len = std::min(len, blockLength - feedbackRead.offset);
      if (feedbackFading) {
        feedbackOld = readPos(feedbackTap.previousDelay);
        len = std::min({len, blockLength - feedbackOld.offset, int(feedbackTap.fadeRemaining)});
      }
    }
    if (mainFading) {
      mainOld = readPos(mainTap.previousDelay);
      len = std::min({len, blockLength - mainOld.offset, int(mainTap.fadeRemaining)});
    }

    bool const prepared = prepare(mainRead.slot) &&
                          (!withFeedback || (prepare(feedbackRead.slot) && (!feedbackFading || prepare(feedbackOld.slot)))) &&
                          (!mainFading || prepare(mainOld.slot)) && prepare(writeBlock);
    if (!prepared) {
      refusedBlock(out, n);
      return;
    }

    double scratchA[MarginSampleCount];
    double scratchB[MarginSampleCount];
    double* written = slot(writeBlock) + writeOffset;
    if (!withFeedback) {
      copySamples(written, in, len);
    } else if (!feedbackFading) {
      processFeedback(feedbackTap.gain, in, readAt(feedbackRead, feedbackTap.delay, len, scratchA), written, len);
    } else {
      double newScaled[MarginSampleCount];
      double oldScaled[MarginSampleCount];
      double const* newRead = readAt(feedbackRead, feedbackTap.delay, len, scratchA);
      double const* oldRead = readAt(feedbackOld, feedbackTap.previousDelay, len, scratchB);
      for (int i = 0; i < len; ++i) {
        newScaled[i] = feedbackTap.gain * newRead[i];
        oldScaled[i] = feedbackTap.previousGain * oldRead[i];
      }
      double c = feedbackTap.fadeCos;
      double cPrev = feedbackTap.fadeCosPrev;
      double const step = feedbackTap.fadeCosStep;
      for (int i = 0; i < len; ++i) {
        written[i] = (0.5 - c) * newScaled[i] + (c + 0.5) * oldScaled[i];
        double next = step * c - cPrev;
        cPrev = c;
        c = next;
      }
      feedbackTap.fadeCos = c;
      feedbackTap.fadeCosPrev = cPrev;
      processFeedbackInline(in, written, len);
    }

    double const* mainData = readAt(mainRead, mainTap.delay, len, scratchA);
    if (!mainFading)
      copySamples(out, mainData, len);
    else
      mix(mainTap, readAt(mainOld, mainTap.previousDelay, len, scratchB), mainData, out, len);

    advance(len);
    in += len;
    out += len;
    n -= len;

    if (feedbackFading) {
      feedbackTap.fadeRemaining -= len;
      if (feedbackTap.fadeRemaining == 0)
        feedbackTap.endFade();
    }
    if (mainFading) {
      mainTap.fadeRemaining -= len;
      if (mainTap.fadeRemaining == 0)
        mainTap.endFade();
    }
  }
}

double const* CDSPModDelay::readAt(CReadPos r, int d, int len, double* scratch) const {
  double const* from = slot(r.slot) + r.offset;
  if (!readsStart(d))
    return from;
  copySamples(scratch, from, len);
  shapeStart(scratch, d, len);
  return scratch;
}

void CDSPModDelay::shapeStart(double* out, int d, int len) const {
  // Sample k of the read was written as sample i of those since the clear.
  int const first = writtenSinceClear - d;
  int k = 0;
  for (; k < len && first + k < 0; ++k)
    out[k] = fillValue;
  double const w = startFadeLength > 0 ? kPi / startFadeLength : 0.0;
  for (; k < len && first + k < startFadeLength; ++k)
    out[k] *= 0.5 - 0.5 * std::cos(w * (first + k));
}

void CDSPModDelay::processFeedback(double gain, double const* in, double const* feedback, double* out, int n) {
  for (int i = 0; i < n; ++i)
    out[i] = in[i] + gain * feedback[i];
}

void CDSPModDelay::processFeedbackInline(double const* in, double* out, int n) {
  for (int i = 0; i < n; ++i)
    out[i] = out[i] + in[i];
}

} // namespace qel
