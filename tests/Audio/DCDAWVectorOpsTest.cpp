/*
 * Checks the vector operations and the host sample conversions against plain loops run on the same
 * data. An entry in the table pairs an operation with a formula for one element and says which
 * pointers it needs. From that entry checkLayout builds the same schedule over two copies of one
 * arena, gives one to the operation and the other to runReference, then compares the copies bit
 * for bit. The edge cases use literal expected numbers instead, so they do not lean on the table's
 * formulas. The conversion test compares with direct casts, under both settings of a switch that
 * it sets before and puts back after each pass.
 */
#include "Audio/DCDAWVectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace qel;

namespace {

// The plain form of every operation: one element at a time, in increasing index order, reading the
// sources and the old destination through memory at each step, with the fixed values taken before
// the first write. Against it the real operations are run on separate and overlapping arrays.
struct Fixed {
  // c is the schedule's constant. f0 and f1 stay 0.0 unless the operation's fixedSource makes
  // runReference load them.
  double c, f0, f1;
};
using Element = double (*)(double d, double s1, double s2, double s3, double s4, Fixed const& k);

// The second operand wins whenever the comparison is false, so operand order matters for NaN and
// for equal zeros: mx(NaN, 2.0) is 2.0, mx(2.0, NaN) is NaN and mx(0.0, -0.0) is -0.0. std::max
// would return the first operand in these cases.
double mx(double a, double b) { return a > b ? a : b; }
// Same rule as mx: a NaN on either side, or a tie, yields b.
double mn(double a, double b) { return a < b ? a : b; }

// One row of the table. The two numbers must agree with what both run and element read, because
// checkLayout sets the pointers from them and leaves the others null.
struct Op {
  char const* name;
  void (*run)(CDCDAWSchedule const&);
  int sources;      // how many of src1..src4 it reads element-wise
  int fixedSource;  // 0: none; 1: src1[0]; 3: src3[0] and src3[1]
  Element element;
};

// clang-format off
const Op kOps[] = {
  {"copy", DCDAW_copy, 1, 0, [](double, double a, double, double, double, Fixed const&) { return a; }},
  {"addc", DCDAW_addc, 1, 0, [](double, double a, double, double, double, Fixed const& k) { return a + k.c; }},
  {"addcid", DCDAW_addcid, 0, 1, [](double d, double, double, double, double, Fixed const& k) { return d + k.f0; }},
  {"add2", DCDAW_add2, 2, 0, [](double, double a, double b, double, double, Fixed const&) { return a + b; }},
  {"add2i", DCDAW_add2i, 1, 0, [](double d, double a, double, double, double, Fixed const&) { return d + a; }},
  {"add3", DCDAW_add3, 3, 0, [](double, double a, double b, double e, double, Fixed const&) { return (a + b) + e; }},
  {"add4", DCDAW_add4, 4, 0, [](double, double a, double b, double e, double f, Fixed const&) { return ((a + b) + e) + f; }},
  {"add2mul1c", DCDAW_add2mul1c, 2, 0, [](double, double a, double b, double, double, Fixed const& k) { return k.c * a + b; }},
  {"add2mul1ci", DCDAW_add2mul1ci, 1, 0, [](double d, double a, double, double, double, Fixed const& k) { return d + k.c * a; }},
  {"sub2", DCDAW_sub2, 2, 0, [](double, double a, double b, double, double, Fixed const&) { return a - b; }},
  {"max2", DCDAW_max2, 2, 0, [](double, double a, double b, double, double, Fixed const&) { return mx(a, b); }},
  {"max2i", DCDAW_max2i, 1, 0, [](double d, double a, double, double, double, Fixed const&) { return mx(a, d); }},
  {"max3", DCDAW_max3, 3, 0, [](double, double a, double b, double e, double, Fixed const&) { return mx(mx(a, b), e); }},
  {"max4", DCDAW_max4, 4, 0, [](double, double a, double b, double e, double f, Fixed const&) { return mx(mx(a, b), mx(e, f)); }},
  {"min2", DCDAW_min2, 2, 0, [](double, double a, double b, double, double, Fixed const&) { return mn(a, b); }},
  {"min3", DCDAW_min3, 3, 0, [](double, double a, double b, double e, double, Fixed const&) { return mn(mn(a, b), e); }},
  {"min4", DCDAW_min4, 4, 0, [](double, double a, double b, double e, double f, Fixed const&) { return mn(mn(a, b), mn(e, f)); }},
  {"mix", DCDAW_mix, 2, 0, [](double, double a, double b, double, double, Fixed const& k) { return (a - b) * k.c + b; }},
  {"mix2", DCDAW_mix2, 2, 3, [](double, double a, double b, double, double, Fixed const& k) { return a * k.f0 + b * k.f1; }},
  {"mixb", DCDAW_mixb, 3, 0, [](double, double a, double b, double e, double, Fixed const&) { return (a - b) * e + b; }},
  {"mixbc", DCDAW_mixbc, 3, 0, [](double, double a, double b, double e, double, Fixed const& k) { return ((a - b) * e + b) * k.c; }},
  {"add2mul", DCDAW_add2mul, 2, 0, [](double, double a, double b, double, double, Fixed const& k) { return (a + b) * k.c; }},
  {"add3mul", DCDAW_add3mul, 3, 0, [](double, double a, double b, double e, double, Fixed const& k) { return ((a + b) + e) * k.c; }},
  {"mulc", DCDAW_mulc, 1, 0, [](double, double a, double, double, double, Fixed const& k) { return a * k.c; }},
  {"mulci", DCDAW_mulci, 0, 0, [](double d, double, double, double, double, Fixed const& k) { return d * k.c; }},
  {"mul2", DCDAW_mul2, 2, 0, [](double, double a, double b, double, double, Fixed const&) { return a * b; }},
  {"mul2i", DCDAW_mul2i, 1, 0, [](double d, double a, double, double, double, Fixed const&) { return d * a; }},
  {"mul2addi", DCDAW_mul2addi, 2, 0, [](double d, double a, double b, double, double, Fixed const&) { return a * b + d; }},
  {"div2", DCDAW_div2, 2, 0, [](double, double a, double b, double, double, Fixed const&) { return a / b; }},
  {"abs", DCDAW_abs, 1, 0, [](double, double a, double, double, double, Fixed const&) { return std::fabs(a); }},
  {"sqrt", DCDAW_sqrt, 1, 0, [](double, double a, double, double, double, Fixed const&) { return std::sqrt(a); }},
  {"fill0", DCDAW_fill0, 0, 0, [](double, double, double, double, double, Fixed const&) { return 0.0; }},
  {"fillc", DCDAW_fillc, 0, 0, [](double, double, double, double, double, Fixed const& k) { return k.c; }},
  {"filld", DCDAW_filld, 0, 1, [](double, double, double, double, double, Fixed const& k) { return k.f0; }},
  {"clip", DCDAW_clip, 1, 0, [](double, double a, double, double, double, Fixed const& k) { return a > k.c ? k.c : mx(0.0 - k.c, a); }},
};
// clang-format on

void runReference(Op const& op, CDCDAWSchedule const& s) {
  // Returns before any source is read, so an empty schedule needs no valid pointers here.
  if (s.count <= 0) return;
  Fixed k{s.constant, 0.0, 0.0};
  // Read once before the loop because dst may cover src1[0]. With addcid in place on {2, 5}, f0
  // stays 2 and gives {4, 7}; reading again after the first write would give {4, 9}.
  if (op.fixedSource == 1) k.f0 = s.src1[0];
  if (op.fixedSource == 3) {
    k.f0 = s.src3[0];
    k.f1 = s.src3[1];
  }
  // The increasing order is part of the expected result when dst lies ahead of a source: with dst
  // one past src1, step i reads what step i - 1 wrote.
  for (int i = 0; i < s.count; ++i) {
    // A null pointer stands for an operand that the formula ignores, so the 0.0 never reaches the
    // result.
    double const s1 = s.src1 ? s.src1[i] : 0.0;
    double const s2 = s.src2 ? s.src2[i] : 0.0;
    // For mix2, src3 carries two coefficients rather than one value per element; they are already
    // in k, so src3 is not indexed by i.
    double const s3 = s.src3 && op.fixedSource != 3 ? s.src3[i] : 0.0;
    double const s4 = s.src4 ? s.src4[i] : 0.0;
    // All operands of this element are loaded before the store, so an operation in place sees the
    // old value of dst[i].
    s.dst[i] = op.element(s.dst[i], s1, s2, s3, s4, k);
  }
}

// Comparing bytes tells -0.0 from 0.0 and lets a NaN match an identical NaN; == would do neither.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One arena holds the destination and the sources, so that the same layout can place them apart
// or let them overlap. Offsets are in elements from the arena's start.
struct Layout {
  // The sources of the first layout start 200 elements apart, more than the longest count of 190,
  // so its five ranges do not touch.
  int dst, src1, src2, src3, src4;
};

// The ASSERT inside ends only this function, so a caller that loops has to ask for HasFatalFailure
// itself.
void checkLayout(Op const& op, Layout const& at, int count, double constant, std::vector<double> const& arena) {
  std::vector<double> real = arena, plain = arena;
  // Takes the arena by reference because the schedule keeps raw pointers into it; a copy would be
  // gone when the lambda returns.
  auto schedule = [&](std::vector<double>& mem) {
    CDCDAWSchedule s;
    s.count = count;
    s.constant = constant;
    s.dst = mem.data() + at.dst;
    s.src1 = mem.data() + at.src1;
    s.src2 = op.sources >= 2 ? mem.data() + at.src2 : nullptr;
    // mix2 reads only two sources element by element but still needs src3 for its coefficients.
    s.src3 = op.sources >= 3 || op.fixedSource == 3 ? mem.data() + at.src3 : nullptr;
    s.src4 = op.sources >= 4 ? mem.data() + at.src4 : nullptr;
    // Leaves src1 null for fill0, fillc and mulci. addcid and filld also have sources 0, but their
    // fixedSource of 1 keeps the pointer.
    if (op.sources == 0 && op.fixedSource == 0) s.src1 = nullptr;
    return s;
  };
  op.run(schedule(real));
  runReference(op, schedule(plain));
  // Covers the whole arena and not just dst, so a write before, after or into a source shows up as
  // well.
  for (size_t i = 0; i < arena.size(); ++i) {
    ASSERT_TRUE(sameBits(real[i], plain[i]))
        << op.name << " count " << count << " dst@" << at.dst << " src1@" << at.src1 << ": element " << i
        << " is " << real[i] << ", expected " << plain[i];
  }
}

}  // namespace

TEST(VectorOps, EveryOperationMatchesTheElementByElementFormApartAndOverlapping) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> dist(-4.0, 4.0);
  std::vector<double> arena(1200);
  for (double& v : arena) v = dist(rng);
  // A few special values among the ordinary ones: NaN, infinities, signed zeros.
  arena[5] = std::numeric_limits<double>::quiet_NaN();
  arena[17] = std::numeric_limits<double>::infinity();
  arena[33] = -0.0;
  // With src1 at 200 this is src1[40], which only the count of 190 reaches. Index 611 is src3[11]
  // where src3 starts at 600, reached from count 16 upwards.
  arena[240] = std::numeric_limits<double>::quiet_NaN();
  arena[611] = -std::numeric_limits<double>::infinity();

  const Layout layouts[] = {
      {0, 200, 400, 600, 800},  // apart
      {200, 200, 400, 600, 800},  // in place on src1
      {400, 200, 400, 600, 800},  // in place on src2
      {201, 200, 400, 600, 800},  // one past src1: repeats earlier results
      {199, 200, 400, 600, 800},  // one before src1
      {203, 200, 201, 202, 204},  // everything overlaps
      {600, 200, 400, 601, 800},  // just before src3
  };
  for (Op const& op : kOps) {
    for (Layout const& at : layouts) {
      // The odd lengths leave a remainder after blocks of any even size; 31, for example, is 16 +
      // 8 + 4 + 2 + 1.
      for (int count : {1, 2, 3, 7, 16, 31, 190}) {
        checkLayout(op, at, count, 0.75, arena);
        // Stops at the first mismatch, instead of reporting the same broken operation again for
        // the remaining layouts and counts.
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(VectorOps, ZeroOrNegativeCountWritesNothing) {
  // Shared by all operations and never reset, so the checks expect the starting values after every
  // call.
  double dst[4] = {1, 2, 3, 4};
  double src[4] = {9, 9, 9, 9};
  for (Op const& op : kOps) {
    for (int count : {0, -1, -100}) {
      CDCDAWSchedule s;
      s.count = count;
      s.constant = 5.0;
      s.dst = dst;
      // Every source points at real data, including those that a given operation does not use.
      s.src1 = s.src2 = s.src3 = s.src4 = src;
      op.run(s);
      EXPECT_EQ(dst[0], 1.0) << op.name;
      EXPECT_EQ(dst[3], 4.0) << op.name;
    }
  }
}

TEST(VectorOps, EdgeCases) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  // A copy one element past its source repeats the first element.
  {
    // Each step copies the 1 written just before it: mem[1] = mem[0], then mem[2] = mem[1], up to
    // mem[4]. A memmove would give 1, 1, 2, 3, 4 instead.
    double mem[5] = {1, 2, 3, 4, 5};
    CDCDAWSchedule s;
    s.count = 4;
    s.src1 = mem;
    s.dst = mem + 1;
    DCDAW_copy(s);
    for (double v : mem) EXPECT_EQ(v, 1.0);
  }
  // Clip at 1: above, below, inside, NaN.
  {
    double in[4] = {2.0, -3.0, 0.5, nan}, out[4] = {};
    CDCDAWSchedule s;
    s.count = 4;
    s.constant = 1.0;
    s.src1 = in;
    s.dst = out;
    // By the table's formula 2.0 > 1 gives 1, and -3.0 falls to mx(-1, -3), which is -1. NaN fails
    // both comparisons and comes out as the second operand of mx.
    DCDAW_clip(s);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], -1.0);
    EXPECT_EQ(out[2], 0.5);
    EXPECT_TRUE(std::isnan(out[3]));
  }
  // Maximum and minimum take the second operand when the comparison fails.
  {
    double a[2] = {nan, 1.0}, b[2] = {2.0, nan}, out[2] = {};
    CDCDAWSchedule s;
    s.count = 2;
    s.src1 = a;
    s.src2 = b;
    s.dst = out;
    DCDAW_max2(s);
    EXPECT_EQ(out[0], 2.0);
    EXPECT_TRUE(std::isnan(out[1]));
    // Expects the same results as the maximum, since both pairs contain a NaN and b is taken
    // either way. Swapped operands would give NaN and 1.0.
    DCDAW_min2(s);
    EXPECT_EQ(out[0], 2.0);
    EXPECT_TRUE(std::isnan(out[1]));
  }
  // Mix at the ends of its range.
  {
    // These values make (a - b) * c + b exact, so plain equality works: at c = 1, (3 - 7) + 7 is
    // 3; at c = 0, only b = 7 remains.
    double a[2] = {3.0, -1.5}, b[2] = {7.0, 0.25}, out[2] = {};
    CDCDAWSchedule s;
    s.count = 2;
    s.src1 = a;
    s.src2 = b;
    s.dst = out;
    s.constant = 1.0;
    DCDAW_mix(s);
    EXPECT_EQ(out[0], 3.0);
    EXPECT_EQ(out[1], -1.5);
    s.constant = 0.0;
    DCDAW_mix(s);
    EXPECT_EQ(out[0], 7.0);
    EXPECT_EQ(out[1], 0.25);
  }
  // abs clears the sign bit, also of -0.0 and NaN; sqrt of a negative value is NaN.
  {
    double in[3] = {-0.0, -nan, -4.0}, out[3] = {};
    CDCDAWSchedule s;
    s.count = 3;
    s.src1 = in;
    s.dst = out;
    DCDAW_abs(s);
    // Needs signbit, because -0.0 == 0.0 would hold even if the sign were left in place.
    EXPECT_FALSE(std::signbit(out[0]));
    EXPECT_FALSE(std::signbit(out[1]));
    EXPECT_EQ(out[2], 4.0);
    DCDAW_sqrt(s);
    // The square root of -0.0 is -0.0, which this comparison accepts as equal to 0.0.
    EXPECT_EQ(out[0], 0.0);
    EXPECT_TRUE(std::isnan(out[2]));
  }
  // Fixed elements are read before the first write: filld over its own source, addcid in place.
  {
    double mem[4] = {2.0, 5.0, 6.0, 7.0};
    CDCDAWSchedule s;
    s.count = 4;
    s.src1 = mem;
    s.dst = mem;
    DCDAW_addcid(s);
    EXPECT_EQ(mem[0], 4.0);
    EXPECT_EQ(mem[1], 7.0);
    EXPECT_EQ(mem[3], 9.0);
    double w[4] = {1.0, 2.0, 3.0, 4.0};
    CDCDAWSchedule f;
    f.count = 4;
    // The source is the second element of the destination, so its 2.0 fills all four, itself
    // included.
    f.src1 = w + 1;
    f.dst = w;
    DCDAW_filld(f);
    for (double v : w) EXPECT_EQ(v, 2.0);
  }
}

namespace {

// The plain forms: one cast per element.
std::vector<float> floatSamples(int n) {
  std::vector<float> v(static_cast<size_t>(n));
  // The seed is fixed and the generator starts anew on each call, so a longer request begins with
  // the same values as a shorter one.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
  float const special[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::max(), -std::numeric_limits<float>::min()};
  // Every fifth element is special, so all eight appear once n reaches 36 and the pattern repeats
  // after 40.
  for (int i = 0; i < n; ++i)
    v[size_t(i)] = i % 5 == 0 ? special[(i / 5) % 8] : uniform(random);
  return v;
}

std::vector<double> doubleSamples(int n) {
  std::vector<double> v(static_cast<size_t>(n));
  std::mt19937 random(8);
  std::uniform_real_distribution<double> uniform(-2.0, 2.0);
  // Several of these stress the rounding to float: 1e300 becomes infinity, 1e-310 becomes zero,
  // three quarters of the smallest denormal rounds up to that denormal, and 1 + 1e-12 becomes 1.
  // The last lies just above the largest float.
  double const special[] = {0.0, -0.0, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), 1e-310,
                            double(std::numeric_limits<float>::denorm_min()) * 0.75, 1.0 + 1e-12, 3.4028235677973366e38};
  for (int i = 0; i < n; ++i)
    v[size_t(i)] = i % 4 == 0 ? special[(i / 4) % 9] : uniform(random);
  return v;
}

// Kept apart from sameBits, which would first convert the floats to double and so could change the
// bits of a signaling NaN.
bool sameFloatBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Every length up to 37 and the host-block lengths around 64 and 512, strides 1, 2, 3 and 8, from
// every offset of the source within a frame, in the sixteen-, eight- and four-sample forms:
// each conversion gives the cast's result in the elements it writes and leaves the others alone.
TEST(VectorOps, HostConversionsMatchTheCastElementByElement) {
  std::vector<int> counts;
  for (int count = 0; count <= 37; ++count) counts.push_back(count);
  for (int count : {63, 64, 65, 511, 512}) counts.push_back(count);
  for (bool avx : {true, false}) {
    bool const was = DCDAW_useAvxConversions(avx);
    for (int stride : {1, 2, 3, 8}) {
      for (int count : counts) {
        // Runs one step past a full frame, so even stride 1 is tried from two starting positions.
        for (int offset = 0; offset < stride + 1; ++offset) {
          // Last strided index plus one, then three spare elements: offset 1, stride 2 and count 3
          // give 1 + 5 + 3 = 9. Count 0 is handled apart because (0 - 1) * stride + 1 is zero or
          // negative.
          int const span = offset + (count > 0 ? (count - 1) * stride + 1 : 0) + 3;
          std::vector<float> const floats = floatSamples(span);
          std::vector<double> const doubles = doubleSamples(span);
          // Widening.
          std::vector<double> wide(size_t(count) + 2, 42.0), plainWide(wide);
          // The stride applies to the source only; the output is packed, and its two extra
          // elements must still hold 42 afterwards.
          DCDAW_widenStrided(wide.data(), floats.data() + offset, stride, count);
          for (int i = 0; i < count; ++i) plainWide[size_t(i)] = double(floats[size_t(offset + i * stride)]);
          for (size_t i = 0; i < wide.size(); ++i)
            ASSERT_TRUE(sameBits(wide[i], plainWide[i])) << "widen stride " << stride << " count " << count << " at " << i;
          // Narrowing.
          std::vector<float> narrow(size_t(span), -7.0f), plainNarrow(narrow);
          // Here the stride applies to the destination, so the elements between the written ones,
          // before the offset and at the end must keep -7.
          DCDAW_narrowStrided(narrow.data() + offset, stride, doubles.data(), count);
          for (int i = 0; i < count; ++i) plainNarrow[size_t(offset + i * stride)] = float(doubles[size_t(i)]);
          for (size_t i = 0; i < narrow.size(); ++i)
            ASSERT_TRUE(sameFloatBits(narrow[i], plainNarrow[i])) << "narrow stride " << stride << " count " << count << " at " << i;
          // At stride 1 the unstrided functions must agree with the strided ones, whose results
          // have just been checked. Fresh buffers with the same fill values let the untouched ends
          // be compared too.
          if (stride == 1) {
            std::vector<double> direct(wide.size(), 42.0);
            DCDAW_widen(direct.data(), floats.data() + offset, count);
            std::vector<float> directNarrow(narrow.size(), -7.0f);
            DCDAW_narrow(directNarrow.data() + offset, doubles.data(), count);
            for (size_t i = 0; i < direct.size(); ++i) ASSERT_TRUE(sameBits(direct[i], wide[i]));
            for (size_t i = 0; i < narrow.size(); ++i) ASSERT_TRUE(sameFloatBits(directNarrow[i], narrow[i]));
          }
        }
      }
    }
    // Puts back the setting that the first call returned, so the next pass starts from what this
    // one found.
    DCDAW_useAvxConversions(was);
  }
}
