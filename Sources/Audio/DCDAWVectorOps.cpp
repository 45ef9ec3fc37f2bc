/*
 * Runs element-wise arithmetic on arrays of doubles and converts sample blocks between 32-bit and
 * 64-bit floats. Each arithmetic operation takes its pointers, count and constant from one
 * schedule and makes a single scalar pass in index order. The conversions use intrinsics instead:
 * a contiguous call picks the AVX or the SSE2 form by a flag set when the library loads, and a
 * strided call with stride 1 goes the same way. That flag is the one piece of mutable state here;
 * everything else works on the caller's memory.
 */
#include "Audio/DCDAWVectorOps.h"

#include <cmath>

#include <immintrin.h>

// Each loop reads its sources through the schedule's pointers at every element and writes the
// destination in increasing order; the compiler must assume that they overlap, so the loops keep
// the element-by-element result (it may still vectorise them behind a run-time overlap check).
// The constant and the fixed elements are copied to locals first: they are read once, before
// anything is written, as the contract says.

namespace qel {

namespace {

// Operand order matters to callers: maxOf(NaN, 1) is 1 but maxOf(1, NaN) is NaN, because a failed
// comparison yields b. Swapping the arguments in a loop below changes how NaN travels.
inline double maxOf(double a, double b) { return a > b ? a : b; }
inline double minOf(double a, double b) { return a < b ? a : b; }

}  // namespace

void DCDAW_copy(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const* a = s.src1;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = a[i];
}

void DCDAW_addc(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const* a = s.src1;
  double const c = s.constant;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = a[i] + c;
}

// The count is tested first because src1[0] is read ahead of the loop, and an empty schedule need
// not have that element. The local copy matters when dst is src1: {1, 2, 3} becomes {2, 3, 4},
// whereas reading src1[0] again at each step would give {2, 4, 5}.
void DCDAW_addcid(CDCDAWSchedule const& s) {
  if (s.count <= 0) return;
  double* d = s.dst;
  double const v = s.src1[0];
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = d[i] + v;
}

void DCDAW_add2(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = a[i] + b[i];
}

void DCDAW_add2i(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const* a = s.src1;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = d[i] + a[i];
}

// The parentheses fix the order of rounding. With sources 1e16, -1e16 and 1 the result is 1;
// adding the last two first would lose the 1 and give 0.
void DCDAW_add3(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2, *e = s.src3;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = (a[i] + b[i]) + e[i];
}

void DCDAW_add4(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2, *e = s.src3, *f = s.src4;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = ((a[i] + b[i]) + e[i]) + f[i];
}

void DCDAW_add2mul1c(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2;
  double const c = s.constant;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = c * a[i] + b[i];
}

void DCDAW_add2mul1ci(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const* a = s.src1;
  double const c = s.constant;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = d[i] + c * a[i];
}

void DCDAW_sub2(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = a[i] - b[i];
}

void DCDAW_max2(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = maxOf(a[i], b[i]);
}

// The source is the first operand, so a NaN in the source leaves the destination element as it
// was, while a NaN already in the destination stays there.
void DCDAW_max2i(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const* a = s.src1;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = maxOf(a[i], d[i]);
}

// A NaN comes through only from src3, the last second operand. One in src1 or src2 is replaced by
// the value it is compared with next.
void DCDAW_max3(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2, *e = s.src3;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = maxOf(maxOf(a[i], b[i]), e[i]);
}

// Comparing in pairs is not the same as a chain once NaN appears. For 5, 1, NaN, 2 the pairs give
// 5 and 2, hence 5; a chain from left to right would reach NaN after the third value and end at 2.
void DCDAW_max4(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2, *e = s.src3, *f = s.src4;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = maxOf(maxOf(a[i], b[i]), maxOf(e[i], f[i]));
}

void DCDAW_min2(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = minOf(a[i], b[i]);
}

void DCDAW_min3(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2, *e = s.src3;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = minOf(minOf(a[i], b[i]), e[i]);
}

void DCDAW_min4(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2, *e = s.src3, *f = s.src4;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = minOf(minOf(a[i], b[i]), minOf(e[i], f[i]));
}

// The constant is the share of src1: with a = 10, b = 2 and c = 0.25 the result is 8 * 0.25 + 2 =
// 4. At c = 1 the result is (a - b) + b, which rounding can leave slightly off a.
void DCDAW_mix(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2;
  double const c = s.constant;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = (a[i] - b[i]) * c + b[i];
}

// src3 holds two weights here, not one per element, so it needs two readable values even for a
// count of 1. They are applied independently and need not add up to 1. The early return keeps an
// empty schedule from reading them.
void DCDAW_mix2(CDCDAWSchedule const& s) {
  if (s.count <= 0) return;
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2;
  double const w1 = s.src3[0], w2 = s.src3[1];
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = a[i] * w1 + b[i] * w2;
}

// Unlike mix2, src3 carries one weight per element and must be as long as the other sources.
void DCDAW_mixb(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2, *w = s.src3;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = (a[i] - b[i]) * w[i] + b[i];
}

void DCDAW_mixbc(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2, *w = s.src3;
  double const c = s.constant;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = ((a[i] - b[i]) * w[i] + b[i]) * c;
}

void DCDAW_add2mul(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2;
  double const c = s.constant;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = (a[i] + b[i]) * c;
}

void DCDAW_add3mul(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2, *e = s.src3;
  double const c = s.constant;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = ((a[i] + b[i]) + e[i]) * c;
}

void DCDAW_mulc(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const* a = s.src1;
  double const c = s.constant;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = a[i] * c;
}

void DCDAW_mulci(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const c = s.constant;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = d[i] * c;
}

void DCDAW_mul2(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = a[i] * b[i];
}

void DCDAW_mul2i(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const* a = s.src1;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = d[i] * a[i];
}

void DCDAW_mul2addi(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = a[i] * b[i] + d[i];
}

// Divisors are not tested: under IEEE arithmetic 1 / 0 gives infinity and 0 / 0 gives NaN, and the
// loop carries on.
void DCDAW_div2(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = a[i] / b[i];
}

void DCDAW_abs(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const* a = s.src1;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = std::fabs(a[i]);
}

// A negative element gives NaN rather than stopping the loop.
void DCDAW_sqrt(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const* a = s.src1;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = std::sqrt(a[i]);
}

void DCDAW_fill0(CDCDAWSchedule const& s) {
  double* d = s.dst;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = 0.0;
}

void DCDAW_fillc(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const c = s.constant;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = c;
}

// As in addcid, the count is tested before src1[0] is read, and the local copy keeps the fill
// value fixed even if dst overlaps it.
void DCDAW_filld(CDCDAWSchedule const& s) {
  if (s.count <= 0) return;
  double* d = s.dst;
  double const v = s.src1[0];
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = v;
}

// The upper bound is tested first, then the lower. With c = 1, 1.5 becomes 1, -3 becomes -1 and
// 0.25 stays. A NaN fails both comparisons and passes through, since x is the second operand of
// maxOf.
void DCDAW_clip(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const* a = s.src1;
  double const c = s.constant;
  double const negC = 0.0 - c;
  for (int32_t i = 0, n = s.count; i < n; ++i) {
    double const x = a[i];
    d[i] = x > c ? c : maxOf(negC, x);
  }
}

// SSE2, the baseline of x86-64: the packed conversions round exactly as the scalar ones do.
namespace {

// Where the processor and the system offer AVX, the host conversions take eight samples a step
// (the conversion instructions round as their SSE2 forms do, under the same control word).
bool detectAvx() {
  // This runs during static initialisation, possibly ahead of the runtime's own set-up of the
  // processor data, so that data is initialised explicitly before it is queried.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}

// The order of these two definitions matters: g_useAvx copies g_hasAvx, and variables of one file
// are initialised from top to bottom. Until then both are false, so a conversion called from
// another file's static initialiser takes the SSE2 path.
bool const g_hasAvx = detectAvx();
bool g_useAvx = g_hasAvx;

void widenSse2(double* dst, float const* src, int32_t count) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 const f = _mm_loadu_ps(src + i);
    _mm_storeu_pd(dst + i, _mm_cvtps_pd(f));
    // The conversion reads only the two low floats, so the upper pair is moved down first.
    _mm_storeu_pd(dst + i + 2, _mm_cvtps_pd(_mm_movehl_ps(f, f)));
  }
  for (; i < count; ++i) dst[i] = double(src[i]);
}

// Sixteen samples a step, then eight and four: the loop's own count and test weigh on a host
// block's few hundred samples.
__attribute__((target("avx"))) void widenAvx(double* dst, float const* src, int32_t count) {
  // A count of 31 runs as 16 + 8 + 4 and then 3 single samples. The eight and four steps are
  // tests, not loops, because at most 15 samples remain after the main loop.
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    _mm256_storeu_pd(dst + i, _mm256_cvtps_pd(_mm_loadu_ps(src + i)));
    _mm256_storeu_pd(dst + i + 4, _mm256_cvtps_pd(_mm_loadu_ps(src + i + 4)));
    _mm256_storeu_pd(dst + i + 8, _mm256_cvtps_pd(_mm_loadu_ps(src + i + 8)));
    _mm256_storeu_pd(dst + i + 12, _mm256_cvtps_pd(_mm_loadu_ps(src + i + 12)));
  }
  if (i + 8 <= count) {
    _mm256_storeu_pd(dst + i, _mm256_cvtps_pd(_mm_loadu_ps(src + i)));
    _mm256_storeu_pd(dst + i + 4, _mm256_cvtps_pd(_mm_loadu_ps(src + i + 4)));
    i += 8;
  }
  if (i + 4 <= count) {
    _mm256_storeu_pd(dst + i, _mm256_cvtps_pd(_mm_loadu_ps(src + i)));
    i += 4;
  }
  for (; i < count; ++i) dst[i] = double(src[i]);
  // Clears the upper register halves, so that SSE code running afterwards pays no penalty for
  // mixing with AVX.
  _mm256_zeroupper();
}

void narrowSse2(float* dst, double const* src, int32_t count) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 const lo = _mm_cvtpd_ps(_mm_loadu_pd(src + i));
    __m128 const hi = _mm_cvtpd_ps(_mm_loadu_pd(src + i + 2));
    // Each conversion leaves its two floats in the low half of its register; joining the low
    // halves, lo first, restores sample order.
    _mm_storeu_ps(dst + i, _mm_movelh_ps(lo, hi));
  }
  for (; i < count; ++i) dst[i] = float(src[i]);
}

// Two conversions fill one 256-bit store: a store per eight samples, as the widening has. The
// host's output is written right after the delay lines' writes into their history, which wait on
// memory and hold the stores behind them; the fewer stores, the sooner the block is done.
__attribute__((target("avx"))) void narrowAvx(float* dst, double const* src, int32_t count) {
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    // The cast leaves the upper 128 bits undefined; the insert at position 1 fills them with
    // samples 4 to 7 before anything is stored.
    __m256 const a = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_loadu_pd(src + i))),
                                          _mm256_cvtpd_ps(_mm256_loadu_pd(src + i + 4)), 1);
    __m256 const b = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_loadu_pd(src + i + 8))),
                                          _mm256_cvtpd_ps(_mm256_loadu_pd(src + i + 12)), 1);
    _mm256_storeu_ps(dst + i, a);
    _mm256_storeu_ps(dst + i + 8, b);
  }
  if (i + 8 <= count) {
    _mm256_storeu_ps(dst + i, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_loadu_pd(src + i))),
                                                   _mm256_cvtpd_ps(_mm256_loadu_pd(src + i + 4)), 1));
    i += 8;
  }
  if (i + 4 <= count) {
    // A 128-bit store holds exactly these four floats, so nothing beyond them is written.
    _mm_storeu_ps(dst + i, _mm256_cvtpd_ps(_mm256_loadu_pd(src + i)));
    i += 4;
  }
  for (; i < count; ++i) dst[i] = float(src[i]);
  _mm256_zeroupper();
}

}  // namespace

bool DCDAW_processorHasAvx() { return g_hasAvx; }

// A request for AVX is combined with the detected support, because running the AVX forms on a
// processor without it would raise an illegal instruction. Passing the returned value back
// restores the earlier setting.
bool DCDAW_useAvxConversions(bool use) {
  bool const was = g_useAvx;
  g_useAvx = use && g_hasAvx;
  return was;
}

void DCDAW_widen(double* dst, float const* src, int32_t count) {
  if (g_useAvx)
    widenAvx(dst, src, count);
  else
    widenSse2(dst, src, count);
}

void DCDAW_widenStrided(double* dst, float const* src, int32_t stride, int32_t count) {
  if (stride == 1) {
    DCDAW_widen(dst, src, count);
    return;
  }
  // The offset i * step is computed as a long, so where long has 64 bits a large index times the
  // stride does not overflow 32 bits.
  long const step = stride;
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    // Single-float loads touch only the wanted samples: with stride 2 and count 3 the elements
    // read are 0, 2 and 4, the last one by the scalar loop. A wider load could run past the end of
    // the buffer.
    __m128 const f = _mm_unpacklo_ps(_mm_load_ss(src + i * step), _mm_load_ss(src + (i + 1) * step));
    _mm_storeu_pd(dst + i, _mm_cvtps_pd(f));
  }
  for (; i < count; ++i) dst[i] = double(src[i * step]);
}

void DCDAW_narrow(float* dst, double const* src, int32_t count) {
  if (g_useAvx)
    narrowAvx(dst, src, count);
  else
    narrowSse2(dst, src, count);
}

void DCDAW_narrowStrided(float* dst, int32_t stride, double const* src, int32_t count) {
  if (stride == 1) {
    DCDAW_narrow(dst, src, count);
    return;
  }
  long const step = stride;
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    __m128 const f = _mm_cvtpd_ps(_mm_loadu_pd(src + i));
    _mm_store_ss(dst + i * step, f);
    // A single store writes the lowest lane, so the second float is shuffled down to it. Storing
    // one float at a time leaves the other channels' samples between them untouched.
    _mm_store_ss(dst + (i + 1) * step, _mm_shuffle_ps(f, f, 1));
  }
  for (; i < count; ++i) dst[i * step] = float(src[i]);
}

}  // namespace qel
