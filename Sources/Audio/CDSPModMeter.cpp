#include "Audio/CDSPModMeter.h"

#include <cmath>

#include <immintrin.h>

#include <initializer_list>

#include "Audio/DCDAWVectorOps.h"
#include "Core/CString.h"

namespace qel {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
// Release times below this mean no release.
constexpr double kMinRelease = 0.0001;
// Floor of the ratios in difference mode, so that silence gives 1.
constexpr double kRatioFloor = 1e-15;
// The analysers as loop kinds: the mode and, where it matters, the bias setting.
enum EKind { kKindLevel, kKindCompression, kKindCompressionBias, kKindDifference, kKindDifferenceBias };

// Floor of the bias average in compression mode. After minutes of digital silence the average
// decays to 0 (or is flushed to 0), and the ratio s / D would become 0 / 0 or s / 0 and leave A
// not a number for good; an average this small (-150 dB) only occurs then.
constexpr double kBiasFloor = 1e-15;

} // namespace

double CDSPModMeter::coefficient(double seconds, double sampleRate) {
  double const omega = kTwoPi / sampleRate;
  double const b = 2.0 - std::cos(omega / (seconds * 1.362));
  return (1.0 - b) + std::sqrt(b * b - 1.0);
}

bool CDSPModMeter::frameLengthFor(double sampleRate, double frameRate, int32_t& length) {
  if (!(frameRate > 0.0) || !(frameRate <= sampleRate))
    return false;
  // A frame rate far below the sample rate (a frame of hours) gives the longest frame there is.
  length = roundHalfAwayToInt32(sampleRate / frameRate);
  return true;
}

bool CDSPModMeter::reset(CDSPBlockManager& manager, double sampleRate) {
  if (windowLength < 1)
    windowLength = 1;
  if (frameLength < 1)
    frameLength = 1;
  if (isDifference) {
    analyser = &CDSPModMeter::analyseDifference;
    kind = useBias ? kKindDifferenceBias : kKindDifference;
  } else if (isCompression) {
    analyser = &CDSPModMeter::analyseCompression;
    kind = useBias ? kKindCompressionBias : kKindCompression;
  } else {
    analyser = &CDSPModMeter::analyseLevel;
    kind = kKindLevel;
  }
  initialValue = isDifference || isCompression ? 1.0 : 0.0;
  kRms = coefficient(rmsTime, sampleRate);
  kBias = coefficient(biasTime, sampleRate);
  kRelease = releaseTime < kMinRelease ? 1.0 : coefficient(releaseTime, sampleRate);

  A = B = C = D = H = F = initialValue;
  fillValue = initialValue;
  E = initialValue;
  ringSize = windowLength;
  lastIndex = windowLength - 1;
  hold = windowLength;
  writeIndex = windowLength - 1;
  frameLeft = frameLength;
  releaseRing();
  ringBlock = manager.tryAlloc(windowLength * int(sizeof(double)));
  if (ringBlock == nullptr) {
    analyser = &CDSPModMeter::analyseNothing;
    return false;
  }
  ring = ringBlock;
  for (int i = 0; i < windowLength; ++i)
    ring[i] = fillValue;
  return true;
}

void CDSPModMeter::releaseRing() {
  if (ringBlock)
    CDSPBlockManager::release(ringBlock);
  ringBlock = nullptr;
  ring = nullptr;
}

template <bool isMax>
void CDSPModMeter::windowStep() {
  double const f = F;
  ring[writeIndex] = f;
  writeIndex = writeIndex == 0 ? lastIndex : writeIndex - 1;
  if (isMax ? f >= E : f <= E) {
    E = f;
    hold = lastIndex;
  } else if (hold > 0) {
    --hold;
  } else {
    // The extreme left the window: walk it from the oldest entry to the newest, so that among
    // equal extremes the newest wins.
    int index = writeIndex;
    double candidate = ring[index];
    int candidateStep = 0;
    for (int step = 1; step < ringSize; ++step) {
      index = index == 0 ? lastIndex : index - 1;
      double const v = ring[index];
      if (isMax ? v >= candidate : v <= candidate) {
        candidate = v;
        candidateStep = step;
      }
    }
    E = candidate;
    hold = candidateStep;
  }
  H = E;
  F = C;
  frameLeft = frameLength;
}

// The analysers keep their state in locals through each piece: members would be written back at
// every sample, since the compiler cannot tell that the input does not overlap them.
void CDSPModMeter::analyseLevel(double const* x, double const* /*y*/, int count) {
  while (count > 0) {
    int const piece = count < frameLeft ? count : frameLeft;
    double a = A, c = C, f = F;
    double const kr = kRms, kl = kRelease;
    for (int i = 0; i < piece; ++i) {
      double const s = x[i] * x[i];
      a += (s - a) * kr;
      if (a > c)
        c = a;
      else if (kl == 1.0)
        c = a;
      else
        c += (a - c) * kl;
      double const m = s > f ? s : f;
      f = c > m ? c : m;
    }
    A = a;
    C = c;
    F = f;
    x += piece;
    count -= piece;
    frameLeft -= piece;
    if (frameLeft == 0)
      windowStep<true>();
  }
}

void CDSPModMeter::analyseCompression(double const* x, double const* /*y*/, int count) {
  while (count > 0) {
    int const piece = count < frameLeft ? count : frameLeft;
    double a = A, c = C, d = D, f = F;
    double const kr = kRms, kl = kRelease, kb = kBias;
    bool const bias = useBias;
    for (int i = 0; i < piece; ++i) {
      double s = x[i] * x[i];
      if (bias) {
        double const r = s / (d > kBiasFloor ? d : kBiasFloor);
        d += (s - d) * kb;
        s = r;
      }
      a += (s - a) * kr;
      if (c > a || kl == 1.0)
        c = a;
      else
        c += (a - c) * kl;
      double const m = s < f ? s : f;
      f = c < m ? c : m;
    }
    A = a;
    C = c;
    D = d;
    F = f;
    x += piece;
    count -= piece;
    frameLeft -= piece;
    if (frameLeft == 0)
      windowStep<false>();
  }
}

void CDSPModMeter::analyseDifference(double const* x, double const* y, int count) {
  if (count <= 0)
    return;
  double const kr = kRms;
  if (!useBias) {
    double a = A, b = B;
    for (int i = 0; i < count; ++i) {
      a += (x[i] * x[i] - a) * kr;
      b += (y[i] * y[i] - b) * kr;
    }
    A = a;
    B = b;
    return;
  }
  double const kb = kBias;
  while (count > 0) {
    int const piece = count < frameLeft ? count : frameLeft;
    double a = A, b = B, c = C, d = D, f = F;
    for (int i = 0; i < piece; ++i) {
      a += (x[i] * x[i] - a) * kr;
      b += (y[i] * y[i] - b) * kr;
      double const r = (a + kRatioFloor) / (b + kRatioFloor);
      d += (r - d) * kb;
      double const q = r / d;
      c = q;
      f = q < f ? q : f;
    }
    A = a;
    B = b;
    C = c;
    D = d;
    F = f;
    x += piece;
    y += piece;
    count -= piece;
    frameLeft -= piece;
    if (frameLeft == 0)
      windowStep<false>();
  }
}

// --- two meters at once

namespace {

// Sample i of two channels as one vector: lane 0 the first channel's, lane 1 the second's.
inline __m128d pairAt(double const* a, double const* b, int i) { return _mm_loadh_pd(_mm_load_sd(a + i), b + i); }
// Lane by lane: mask ? a : b.
inline __m128d select(__m128d mask, __m128d a, __m128d b) { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }
// The follower's next value: A where `jump` is set, else the released value. Most samples of a
// signal release in both lanes, and a branch on that keeps the select off the follower's chain of
// dependent operations (the scalar loops get the same from their branches).
inline __m128d follow(__m128d jump, __m128d a, __m128d released) {
  return _mm_movemask_pd(jump) == 0 ? released : select(jump, a, released);
}
inline __m128d lanes(double a, double b) { return _mm_set_pd(b, a); }
inline void unlanes(__m128d v, double& a, double& b) {
  _mm_storel_pd(&a, v);
  _mm_storeh_pd(&b, v);
}

} // namespace

namespace {

int kindOf(CDSPModMeter const& m) { return m.kind; }

// Difference without bias counts no frames.
constexpr bool isFramed(int kind) { return kind != kKindDifference; }

// The state and coefficients of two meters side by side, lane 0 the first meter's.
struct CLanes {
  __m128d A2, B2, C2, D2, F2, kRms2, kRelease2, kBias2, noRelease;

  void load(CDSPModMeter const& a, CDSPModMeter const& b) {
    A2 = lanes(a.A, b.A);
    B2 = lanes(a.B, b.B);
    C2 = lanes(a.C, b.C);
    D2 = lanes(a.D, b.D);
    F2 = lanes(a.F, b.F);
    kRms2 = lanes(a.kRms, b.kRms);
    kRelease2 = lanes(a.kRelease, b.kRelease);
    kBias2 = lanes(a.kBias, b.kBias);
    noRelease = _mm_cmpeq_pd(kRelease2, _mm_set1_pd(1.0));
  }
  void store(CDSPModMeter& a, CDSPModMeter& b) const {
    unlanes(A2, a.A, b.A);
    unlanes(B2, a.B, b.B);
    unlanes(C2, a.C, b.C);
    unlanes(D2, a.D, b.D);
    unlanes(F2, a.F, b.F);
  }
};

// One sample of two meters. Each lane performs its meter's scalar step operation for operation.
// The vector maximum and minimum return their first operand exactly where the scalar
// "s > f ? s : f" and "s < f ? s : f" do (and the second otherwise, NaN included), and the release
// choice is a lane mask of the same comparison, so both lanes round exactly as the scalar loops do.
template <int kind>
inline void step(CLanes& l, double const* xa, double const* ya, double const* xb, double const* yb, int i) {
  if (kind == kKindLevel) {
    __m128d const x = pairAt(xa, xb, i);
    __m128d const s = _mm_mul_pd(x, x);
    l.A2 = _mm_add_pd(l.A2, _mm_mul_pd(_mm_sub_pd(s, l.A2), l.kRms2));
    __m128d const released = _mm_add_pd(l.C2, _mm_mul_pd(_mm_sub_pd(l.A2, l.C2), l.kRelease2));
    l.C2 = follow(_mm_or_pd(_mm_cmpgt_pd(l.A2, l.C2), l.noRelease), l.A2, released);
    l.F2 = _mm_max_pd(l.C2, _mm_max_pd(s, l.F2));
  } else if (kind == kKindCompression || kind == kKindCompressionBias) {
    __m128d const x = pairAt(xa, xb, i);
    __m128d s = _mm_mul_pd(x, x);
    if (kind == kKindCompressionBias) {
      __m128d const r = _mm_div_pd(s, _mm_max_pd(l.D2, _mm_set1_pd(kBiasFloor)));
      l.D2 = _mm_add_pd(l.D2, _mm_mul_pd(_mm_sub_pd(s, l.D2), l.kBias2));
      s = r;
    }
    l.A2 = _mm_add_pd(l.A2, _mm_mul_pd(_mm_sub_pd(s, l.A2), l.kRms2));
    __m128d const released = _mm_add_pd(l.C2, _mm_mul_pd(_mm_sub_pd(l.A2, l.C2), l.kRelease2));
    l.C2 = follow(_mm_or_pd(_mm_cmpgt_pd(l.C2, l.A2), l.noRelease), l.A2, released);
    l.F2 = _mm_min_pd(l.C2, _mm_min_pd(s, l.F2));
  } else if (kind == kKindDifference) {
    __m128d const x = pairAt(xa, xb, i);
    __m128d const y = pairAt(ya, yb, i);
    l.A2 = _mm_add_pd(l.A2, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(x, x), l.A2), l.kRms2));
    l.B2 = _mm_add_pd(l.B2, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(y, y), l.B2), l.kRms2));
  } else {
    __m128d const x = pairAt(xa, xb, i);
    __m128d const y = pairAt(ya, yb, i);
    __m128d const ratioFloor = _mm_set1_pd(kRatioFloor);
    l.A2 = _mm_add_pd(l.A2, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(x, x), l.A2), l.kRms2));
    l.B2 = _mm_add_pd(l.B2, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(y, y), l.B2), l.kRms2));
    __m128d const r = _mm_div_pd(_mm_add_pd(l.A2, ratioFloor), _mm_add_pd(l.B2, ratioFloor));
    l.D2 = _mm_add_pd(l.D2, _mm_mul_pd(_mm_sub_pd(r, l.D2), l.kBias2));
    l.C2 = _mm_div_pd(r, l.D2);
    l.F2 = _mm_min_pd(l.C2, l.F2);
  }
}

// The longest piece before a frame of either meter ends (the whole count where frames are not
// counted).
template <int kind>
inline int pieceOf(CDSPModMeter const& a, CDSPModMeter const& b, int count) {
  if (isFramed(kind)) {
    if (a.frameLeft < count)
      count = a.frameLeft;
    if (b.frameLeft < count)
      count = b.frameLeft;
  }
  return count;
}

} // namespace

namespace {

bool g_fourLanes = true;

// A level pair and a difference pair without bias in vectors of four lanes, lanes 0 and 1 the
// difference meters' (lane[0], lane[1]) and lanes 2 and 3 the level meters' (lane[2], lane[3]):
// `smooth` holds each meter's A; `follow` each difference meter's B and each level meter's
// follower C; `frame` the level meters' F. Each lane performs its meter's two-lane step operation
// for operation (and so the scalar step): the difference lanes' B += (y² - B) × k is the
// follower's C += (A - C) × k with y² in place of A, and the follower's choice of A is masked to
// the level lanes. The inputs: in[0], in[1] the difference meters' x, in[2], in[3] their y, in[4],
// in[5] the level meters' x. The pieces end where a level meter's frame ends; there the lanes go
// back to the meters and `endFrame` runs the window steps.
template <class EndFrame>
__attribute__((target("avx"))) void runFourLanes(CDSPModMeter* const* lane, double const* const* in, int count,
                                                 EndFrame const& endFrame) {
  CDSPModMeter& d0 = *lane[0];
  CDSPModMeter& d1 = *lane[1];
  CDSPModMeter& l0 = *lane[2];
  CDSPModMeter& l1 = *lane[3];
  __m256d smooth = _mm256_set_pd(l1.A, l0.A, d1.A, d0.A);
  __m256d follow = _mm256_set_pd(l1.C, l0.C, d1.B, d0.B);
  __m256d frame = _mm256_set_pd(l1.F, l0.F, 0.0, 0.0);
  __m256d const kSmooth = _mm256_set_pd(l1.kRms, l0.kRms, d1.kRms, d0.kRms);
  __m256d const kFollow = _mm256_set_pd(l1.kRelease, l0.kRelease, d1.kRms, d0.kRms);
  __m256d const levelLanes = _mm256_castsi256_pd(_mm256_set_epi64x(-1, -1, 0, 0));
  __m256d const noRelease = _mm256_and_pd(_mm256_cmp_pd(kFollow, _mm256_set1_pd(1.0), _CMP_EQ_OQ), levelLanes);
  // The lanes' bits that jump at every sample (no release); the comparison's bits of the level
  // lanes are tested on the integer side, off the vector units.
  int const alwaysJump = _mm256_movemask_pd(noRelease);
  double const *xd0 = in[0], *xd1 = in[1], *yd0 = in[2], *yd1 = in[3], *xl0 = in[4], *xl1 = in[5];
  // The loop waits on the smoothers' chains with the load units idle: one line of the memory to
  // warm every `kWarmStride` samples fetches it meanwhile (a stereo host block's next writes within
  // its own length), where all of it at once would fill the processor's miss buffers and stall the
  // loop's start. What is left goes to the next such loop.
  constexpr int kWarmStride = 4;
  CDSPWarmRanges* warm = nullptr;
  for (int k = 0; k < 4 && warm == nullptr; ++k)
    warm = lane[k]->warm;
  int warmRange = 0;
  char const* warmNext = nullptr;
  char const* warmEnd = nullptr;
  while (count > 0) {
    int piece = count;
    if (l0.frameLeft < piece)
      piece = l0.frameLeft;
    if (l1.frameLeft < piece)
      piece = l1.frameLeft;
    for (int i = 0; i < piece;) {
      if (warmNext < warmEnd) {
        _mm_prefetch(warmNext, _MM_HINT_T0);
        warmNext += CDSPWarmRanges::kLineBytes;
      } else if (warm != nullptr && warmRange < warm->count) {
        warmNext = warm->from[warmRange];
        warmEnd = warm->to[warmRange];
        ++warmRange;
      }
      int const stop = piece - i < kWarmStride ? piece : i + kWarmStride;
      for (; i < stop; ++i) {
        __m256d const x = _mm256_set_m128d(pairAt(xl0, xl1, i), pairAt(xd0, xd1, i));
        __m256d const sq = _mm256_mul_pd(x, x);
        smooth = _mm256_add_pd(smooth, _mm256_mul_pd(_mm256_sub_pd(sq, smooth), kSmooth));
        __m128d const y = pairAt(yd0, yd1, i);
        __m256d const target = _mm256_blend_pd(_mm256_castpd128_pd256(_mm_mul_pd(y, y)), smooth, 0xC);
        __m256d const released = _mm256_add_pd(follow, _mm256_mul_pd(_mm256_sub_pd(target, follow), kFollow));
        __m256d const rises = _mm256_cmp_pd(target, follow, _CMP_GT_OQ);
        // As in the two-lane loop, a branch keeps the select off the follower's chain while no lane
        // jumps.
        if (((_mm256_movemask_pd(rises) & 0xC) | alwaysJump) == 0) {
          follow = released;
        } else {
          // Lane by lane jump ? target : released, in bit operations: a variable blend of a mask
          // the compiler can see through is turned into a branch for each lane.
          __m256d const jump = _mm256_and_pd(_mm256_or_pd(rises, noRelease), levelLanes);
          follow = _mm256_or_pd(_mm256_and_pd(jump, target), _mm256_andnot_pd(jump, released));
        }
        frame = _mm256_max_pd(follow, _mm256_max_pd(sq, frame));
      }
    }
    xd0 += piece;
    xd1 += piece;
    yd0 += piece;
    yd1 += piece;
    xl0 += piece;
    xl1 += piece;
    count -= piece;
    l0.frameLeft -= piece;
    l1.frameLeft -= piece;
    if (l0.frameLeft != 0 && l1.frameLeft != 0)
      continue;
    unlanes(_mm256_extractf128_pd(follow, 1), l0.C, l1.C);
    unlanes(_mm256_extractf128_pd(frame, 1), l0.F, l1.F);
    endFrame();
    frame = _mm256_set_pd(l1.F, l0.F, 0.0, 0.0);
  }
  if (warm != nullptr) {
    int left = 0;
    if (warmNext < warmEnd) {
      warm->from[0] = warmNext;
      warm->to[0] = warmEnd;
      left = 1;
    }
    for (int k = warmRange; k < warm->count; ++k, ++left) {
      warm->from[left] = warm->from[k];
      warm->to[left] = warm->to[k];
    }
    warm->count = left;
  }
  unlanes(_mm256_castpd256_pd128(smooth), d0.A, d1.A);
  unlanes(_mm256_extractf128_pd(smooth, 1), l0.A, l1.A);
  unlanes(_mm256_castpd256_pd128(follow), d0.B, d1.B);
  unlanes(_mm256_extractf128_pd(follow, 1), l0.C, l1.C);
  unlanes(_mm256_extractf128_pd(frame, 1), l0.F, l1.F);
}

} // namespace

bool CDSPModMeter::useFourLanes(bool use) {
  bool const was = g_fourLanes;
  g_fourLanes = use;
  return was;
}

// The level pair is m[0], m[1] when `levelFirst`, else m[2], m[3].
template <bool levelFirst>
void CDSPModMeter::runLevelAndDifference(CDSPModMeter* const* m, double const* const* x, double const* const* y,
                                         int count) {
  int const l = levelFirst ? 0 : 2;
  int const d = levelFirst ? 2 : 0;
  CDSPModMeter* const lane[4] = {m[d], m[d + 1], m[l], m[l + 1]};
  double const* const in[6] = {x[d], x[d + 1], y[d], y[d + 1], x[l], x[l + 1]};
  runFourLanes(lane, in, count, [&lane]() {
    for (int k = 2; k < 4; ++k) {
      if (lane[k]->frameLeft == 0)
        lane[k]->windowStep<true>();
    }
  });
}

// Two meters side by side: frames are counted after each piece, and where one ends the window
// step reads C and F and restarts F from C.
template <int kind>
void CDSPModMeter::endPiece(void* state, CDSPModMeter& a, CDSPModMeter& b, int piece) {
  if (!isFramed(kind))
    return;
  a.frameLeft -= piece;
  b.frameLeft -= piece;
  if (a.frameLeft != 0 && b.frameLeft != 0)
    return;
  CLanes& l = *static_cast<CLanes*>(state);
  unlanes(l.C2, a.C, b.C);
  unlanes(l.F2, a.F, b.F);
  for (CDSPModMeter* m : {&a, &b}) {
    if (m->frameLeft != 0)
      continue;
    if (kind == kKindLevel)
      m->windowStep<true>();
    else
      m->windowStep<false>();
  }
  l.F2 = lanes(a.F, b.F);
}

template <int kind>
void CDSPModMeter::runPair(CDSPModMeter& a, CDSPModMeter& b, double const* xa, double const* ya, double const* xb,
                           double const* yb, int count) {
  CLanes l;
  l.load(a, b);
  while (count > 0) {
    int const piece = pieceOf<kind>(a, b, count);
    for (int i = 0; i < piece; ++i)
      step<kind>(l, xa, ya, xb, yb, i);
    xa += piece;
    ya += piece;
    xb += piece;
    yb += piece;
    count -= piece;
    endPiece<kind>(&l, a, b, piece);
  }
  l.store(a, b);
}

// The two pairs' recurrences do not depend on each other: in one loop the processor overlaps
// them, where one after the other each waits on its own chain of dependent operations.
template <int kindP, int kindQ>
void CDSPModMeter::runTwoPairs(CDSPModMeter* const* m, double const* const* x, double const* const* y, int count) {
  CLanes p, q;
  p.load(*m[0], *m[1]);
  q.load(*m[2], *m[3]);
  double const *xa = x[0], *ya = y[0], *xb = x[1], *yb = y[1];
  double const *xc = x[2], *yc = y[2], *xd = x[3], *yd = y[3];
  while (count > 0) {
    int piece = pieceOf<kindP>(*m[0], *m[1], count);
    piece = pieceOf<kindQ>(*m[2], *m[3], piece);
    for (int i = 0; i < piece; ++i) {
      step<kindP>(p, xa, ya, xb, yb, i);
      step<kindQ>(q, xc, yc, xd, yd, i);
    }
    xa += piece;
    ya += piece;
    xb += piece;
    yb += piece;
    xc += piece;
    yc += piece;
    xd += piece;
    yd += piece;
    count -= piece;
    endPiece<kindP>(&p, *m[0], *m[1], piece);
    endPiece<kindQ>(&q, *m[2], *m[3], piece);
  }
  p.store(*m[0], *m[1]);
  q.store(*m[2], *m[3]);
}

void CDSPModMeter::analysePair(CDSPModMeter& a, CDSPModMeter& b, double const* xa, double const* ya, double const* xb,
                               double const* yb, int count) {
  if (count <= 0)
    return;
  switch (kindOf(a)) {
    case kKindLevel:
      runPair<kKindLevel>(a, b, xa, ya, xb, yb, count);
      break;
    case kKindCompression:
      runPair<kKindCompression>(a, b, xa, ya, xb, yb, count);
      break;
    case kKindCompressionBias:
      runPair<kKindCompressionBias>(a, b, xa, ya, xb, yb, count);
      break;
    case kKindDifference:
      runPair<kKindDifference>(a, b, xa, ya, xb, yb, count);
      break;
    default:
      runPair<kKindDifferenceBias>(a, b, xa, ya, xb, yb, count);
      break;
  }
}

template <int kindP>
void CDSPModMeter::runTwoPairsFor(int kindQ, CDSPModMeter* const* m, double const* const* x, double const* const* y,
                                  int count) {
  switch (kindQ) {
    case kKindLevel:
      runTwoPairs<kindP, kKindLevel>(m, x, y, count);
      break;
    case kKindCompression:
      runTwoPairs<kindP, kKindCompression>(m, x, y, count);
      break;
    case kKindCompressionBias:
      runTwoPairs<kindP, kKindCompressionBias>(m, x, y, count);
      break;
    case kKindDifference:
      runTwoPairs<kindP, kKindDifference>(m, x, y, count);
      break;
    default:
      runTwoPairs<kindP, kKindDifferenceBias>(m, x, y, count);
      break;
  }
}

void CDSPModMeter::analyseTwoPairs(CDSPModMeter* const* m, double const* const* x, double const* const* y, int count) {
  if (count <= 0)
    return;
  int const kindP = kindOf(*m[0]);
  int const kindQ = kindOf(*m[2]);
  if (g_fourLanes && DCDAW_processorHasAvx()) {
    if (kindP == kKindLevel && kindQ == kKindDifference) {
      runLevelAndDifference<true>(m, x, y, count);
      return;
    }
    if (kindP == kKindDifference && kindQ == kKindLevel) {
      runLevelAndDifference<false>(m, x, y, count);
      return;
    }
  }
  switch (kindP) {
    case kKindLevel:
      runTwoPairsFor<kKindLevel>(kindQ, m, x, y, count);
      break;
    case kKindCompression:
      runTwoPairsFor<kKindCompression>(kindQ, m, x, y, count);
      break;
    case kKindCompressionBias:
      runTwoPairsFor<kKindCompressionBias>(kindQ, m, x, y, count);
      break;
    case kKindDifference:
      runTwoPairsFor<kKindDifference>(kindQ, m, x, y, count);
      break;
    default:
      runTwoPairsFor<kKindDifferenceBias>(kindQ, m, x, y, count);
      break;
  }
}

} // namespace qel
