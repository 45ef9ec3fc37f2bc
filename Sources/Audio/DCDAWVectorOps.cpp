#include "Audio/DCDAWVectorOps.h"

#include <cmath>

// Each loop reads its sources through the schedule's pointers at every element and writes the
// destination in increasing order; the compiler must assume that they overlap, so the loops keep
// the element-by-element result (it may still vectorise them behind a run-time overlap check).
// The constant and the fixed elements are copied to locals first: they are read once, before
// anything is written, as the contract says.

namespace qel {

namespace {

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

void DCDAW_max2i(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const* a = s.src1;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = maxOf(a[i], d[i]);
}

void DCDAW_max3(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2, *e = s.src3;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = maxOf(maxOf(a[i], b[i]), e[i]);
}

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

void DCDAW_mix(CDCDAWSchedule const& s) {
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2;
  double const c = s.constant;
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = (a[i] - b[i]) * c + b[i];
}

void DCDAW_mix2(CDCDAWSchedule const& s) {
  if (s.count <= 0) return;
  double* d = s.dst;
  double const *a = s.src1, *b = s.src2;
  double const w1 = s.src3[0], w2 = s.src3[1];
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = a[i] * w1 + b[i] * w2;
}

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

void DCDAW_filld(CDCDAWSchedule const& s) {
  if (s.count <= 0) return;
  double* d = s.dst;
  double const v = s.src1[0];
  for (int32_t i = 0, n = s.count; i < n; ++i) d[i] = v;
}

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

}  // namespace qel
