#pragma once
// Element-wise operations on arrays of 64-bit samples, driven by a schedule that names the
// destination, up to four sources, the element count and a constant.
//
// Every operation behaves as if its elements were computed one by one in increasing index order:
// the destination may be one of the sources or overlap one, and the result is then exactly the
// element-by-element result (a copy to one element past its source repeats the first element).
// Values taken from a fixed element (src1[0] of addcid and filld, src3[0] and src3[1] of mix2) and
// the constant are read once, before the first element is written. A count of 0 or less writes
// nothing. max(a, b) is a when a > b, else b; min(a, b) is a when a < b, else b: when the
// comparison fails (equal or unordered) the second operand is taken, which fixes how NaN passes
// through maximum, minimum and clip.
//
// The operations allocate nothing and call nothing: they are straight loops for the inner loops of
// signal processing, on any thread.

#include <cstdint>

namespace qel {

struct CDCDAWSchedule {
  int32_t id = 0;  // the schedule's own bookkeeping; no operation reads it
  int32_t count = 0;
  double constant = 0.0;
  void* context = nullptr;  // the schedule's own bookkeeping; no operation reads it
  double* dst = nullptr;
  double const* src1 = nullptr;
  double const* src2 = nullptr;
  double const* src3 = nullptr;
  double const* src4 = nullptr;
};

void DCDAW_copy(CDCDAWSchedule const& s);
void DCDAW_addc(CDCDAWSchedule const& s);
void DCDAW_addcid(CDCDAWSchedule const& s);
void DCDAW_add2(CDCDAWSchedule const& s);
void DCDAW_add2i(CDCDAWSchedule const& s);
void DCDAW_add3(CDCDAWSchedule const& s);
void DCDAW_add4(CDCDAWSchedule const& s);
void DCDAW_add2mul1c(CDCDAWSchedule const& s);
void DCDAW_add2mul1ci(CDCDAWSchedule const& s);
void DCDAW_sub2(CDCDAWSchedule const& s);
void DCDAW_max2(CDCDAWSchedule const& s);
void DCDAW_max2i(CDCDAWSchedule const& s);
void DCDAW_max3(CDCDAWSchedule const& s);
void DCDAW_max4(CDCDAWSchedule const& s);
void DCDAW_min2(CDCDAWSchedule const& s);
void DCDAW_min3(CDCDAWSchedule const& s);
void DCDAW_min4(CDCDAWSchedule const& s);
void DCDAW_mix(CDCDAWSchedule const& s);
void DCDAW_mix2(CDCDAWSchedule const& s);
void DCDAW_mixb(CDCDAWSchedule const& s);
void DCDAW_mixbc(CDCDAWSchedule const& s);
void DCDAW_add2mul(CDCDAWSchedule const& s);
void DCDAW_add3mul(CDCDAWSchedule const& s);
void DCDAW_mulc(CDCDAWSchedule const& s);
void DCDAW_mulci(CDCDAWSchedule const& s);
void DCDAW_mul2(CDCDAWSchedule const& s);
void DCDAW_mul2i(CDCDAWSchedule const& s);
void DCDAW_mul2addi(CDCDAWSchedule const& s);
void DCDAW_div2(CDCDAWSchedule const& s);
void DCDAW_abs(CDCDAWSchedule const& s);
void DCDAW_sqrt(CDCDAWSchedule const& s);
void DCDAW_fill0(CDCDAWSchedule const& s);
void DCDAW_fillc(CDCDAWSchedule const& s);
void DCDAW_filld(CDCDAWSchedule const& s);
void DCDAW_clip(CDCDAWSchedule const& s);

// Host sample formats: 32-bit samples widened to 64-bit ones (exact) and 64-bit ones narrowed to
// 32-bit (rounded as a cast rounds, under the thread's rounding and flush-to-zero modes), several
// at a time, with exactly the element-by-element result. The strided forms read or write every
// `stride`-th element (one channel of a buffer interleaved frame by frame: stride = channel
// count, at least 1) and touch no other element. Source and destination do not overlap; a count
// of 0 or less does nothing.
void DCDAW_widen(double* dst, float const* src, int32_t count);
void DCDAW_widenStrided(double* dst, float const* src, int32_t stride, int32_t count);
void DCDAW_narrow(float* dst, double const* src, int32_t count);
void DCDAW_narrowStrided(float* dst, int32_t stride, double const* src, int32_t count);
// The contiguous forms take eight samples a step where the processor offers AVX, else four. With
// `use` false they keep to the four-sample form (so that both forms can be checked on one
// machine); the previous setting is returned. Not for use while another thread converts.
bool DCDAW_useAvxConversions(bool use);
// Whether the processor and the system offer AVX (asked once, when the library loads).
bool DCDAW_processorHasAvx();

}  // namespace qel
