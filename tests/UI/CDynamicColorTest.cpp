/*
 * Checks a gradient's colours against ones assigned straight from their channels. A set is made
 * with a colour count and a hover flag, computes its colours in update() from brightness,
 * contrast, opacity and three tones, and is then asked for colours by position or for the hover
 * one. The stream tests write such a set to bytes, read it back and damage the bytes on purpose.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CMemoryStream.h"
#include "Support/ErrorText.h"
#include "UI/CDynamicColor.h"

using qel::CColor;
using qel::CDynamicColorData;
using qel::CString;
using qeltest::firstLine;

namespace {

// The colour assigned directly from the channels, as the gradient must give it.
CColor reference(int red, int green, int blue, double contrast, double opacity, double brightness) {
  CColor c;
  // Brightness comes last here but first in update(): update(5.0, 0.4, 0.8, ...) matches
  // reference(..., 0.4, 0.8, 5.0).
  c.assign(red, green, blue, contrast, opacity, brightness);
  return c;
}

// A null colour or a missing table counts as different, even when both sides lack one. Opacity
// must match exactly, without a tolerance.
bool sameColor(CColor const* a, CColor const& b) {
  return a && a->getTable() && b.getTable() && a->getOpacity() == b.getOpacity() &&
         std::memcmp(a->getTable(), b.getTable(), CColor::kTableBytes) == 0;
}

std::vector<unsigned char> streamed(CDynamicColorData const& data) {
  qel::CWriteSeqBuffer writer(4096);
  EXPECT_EQ(firstLine(data.writeToStream(writer)), "");
  qel::CByteBuffer bytes;
  writer.moveToBuffer(bytes);
  return std::vector<unsigned char>(bytes.data(), bytes.data() + bytes.capacity());
}

} // namespace

// Channels are interpolated linearly and rounded. From black to white over five colours the inner
// steps are 63.75, 127.5 and 191.25, giving 64, 128 and 191. With three tones the second sits on
// the middle colour: red runs 16, 32, 48 up to index 2, then 64 and 80 towards tone3.
TEST(CDynamicColorData, GradientsTakeTheirChannelsFromTheTones) {
  struct Case {
    char const* what;
    int count, t1, t2, t3;
    std::vector<int> channels; // per colour: red, green, blue
  } const cases[] = {
      {"two tones", 5, 0x000000, 0xffffff, -1, {0, 0, 0, 64, 64, 64, 128, 128, 128, 191, 191, 191, 255, 255, 255}},
      {"three tones", 5, 0x102030, 0x304050, 0x506070, {16, 32, 48, 32, 48, 64, 48, 64, 80, 64, 80, 96, 80, 96, 112}},
      {"one colour ignores tone2 and tone3", 1, 0x804020, 0x00ff00, 0x0000ff, {128, 64, 32}},
      {"an unparsed tone2 is white", 2, 0x000000, -1, -1, {0, 0, 0, 255, 255, 255}},
  };
  for (auto const& c : cases) {
    CDynamicColorData data(c.count, false);
    EXPECT_TRUE(data.update(5.0, 0.4, 0.8, c.t1, c.t2, c.t3)) << c.what;
    for (int i = 0; i < c.count; ++i) {
      CColor const want = reference(c.channels[size_t(3 * i)], c.channels[size_t(3 * i + 1)], c.channels[size_t(3 * i + 2)],
                                    0.4, 0.8, 5.0);
      EXPECT_TRUE(sameColor(data.colors[i].Ptr, want)) << c.what << " colour " << i;
    }
  }
}

// The index is position * (count - 1), rounded: 0.3 * 4 = 1.2 gives 1 and 0.375 * 4 = 1.5 gives 2.
// Positions outside 0 to 1 and NaN fall back to index 0, so 1.2 yields the first colour and not
// the last.
TEST(CDynamicColorData, PositionsPickRoundedIndices) {
  CDynamicColorData data(5, false);
  data.update(0.0, 0.5, 1.0, 0x000000, 0xffffff, -1);
  struct Case {
    double position;
    int index;
  } const cases[] = {{0.0, 0}, {0.3, 1}, {0.375, 2}, {1.0, 4}, {-0.2, 0}, {1.2, 0}, {1e300, 0}, {std::nan(""), 0}};
  for (auto const& c : cases)
    EXPECT_EQ(data.getColor(c.position), data.colors[c.index].Ptr) << c.position;
  EXPECT_EQ(CDynamicColorData(0, false).getColor(0.5), nullptr);
}

TEST(CDynamicColorData, UnchangedInputsComputeNothing) {
  CDynamicColorData data(2, true);
  EXPECT_FALSE(data.isComputed());
  EXPECT_TRUE(data.update(1.0, 0.5, 1.0, 0x112233, 0x445566, -1));
  EXPECT_TRUE(data.isComputed());
  unsigned char const* table = data.colors[0]->getTable();
  unsigned char const first = table[255];
  // Within the double epsilon is no change.
  EXPECT_FALSE(data.update(1.0 + DBL_EPSILON / 2, 0.5, 1.0, 0x112233, 0x445566, -1));
  EXPECT_TRUE(data.update(1.0, 0.5, 1.0, 0x112233, 0x445566, 0x000000));
  // A new opacity alone still reports a change; the first colour takes it over while the sampled
  // table byte keeps its value.
  EXPECT_TRUE(data.update(1.0, 0.5, 0.5, 0x112233, 0x445566, 0x000000));
  EXPECT_EQ(data.colors[0]->getTable()[255], first);
  EXPECT_EQ(data.colors[0]->getOpacity(), 0.5);
}

TEST(CDynamicColorData, HoverIsTheFirstToneTenUnitsLighter) {
  CDynamicColorData data(3, true);
  data.update(2.0, 0.3, 0.9, 0x405060, 0xa0b0c0, -1);
  // Brightness 2.0 becomes 12.0 for the hover colour, while the gradient's own first colour stays
  // at 2.0.
  EXPECT_TRUE(sameColor(data.getHoverColor(), reference(0x40, 0x50, 0x60, 0.3, 0.9, 12.0)));
  EXPECT_TRUE(sameColor(data.colors[0].Ptr, reference(0x40, 0x50, 0x60, 0.3, 0.9, 2.0)));
  EXPECT_EQ(CDynamicColorData(3, false).getHoverColor(), nullptr);
}

TEST(CDynamicColorData, StreamRoundTrip) {
  CDynamicColorData data(3, true);
  data.update(-3.5, 0.25, 0.75, 0x010203, 0x040506, 0x070809);
  std::vector<unsigned char> const bytes = streamed(data);
  // 40 bytes of inputs and count, four colours of 776 bytes (three in the gradient plus hover) and
  // one byte for the hover flag: 40 + 3104 + 1 = 3145.
  ASSERT_EQ(bytes.size(), 3145u);

  CDynamicColorData back(0, false);
  qel::CMemoryReader reader(bytes.data(), int(bytes.size()));
  ASSERT_EQ(firstLine(back.readFromStream(reader)), "");
  EXPECT_EQ(reader.getRemaining(), 0);
  EXPECT_EQ(back.getColorCount(), 3);
  EXPECT_TRUE(back.hasHoverColor());
  EXPECT_EQ(back.brightness, -3.5);
  EXPECT_EQ(back.tone3, 0x070809);
  EXPECT_EQ(streamed(back), bytes);
  // Read inputs count as computed: the same values compute nothing.
  EXPECT_FALSE(back.update(-3.5, 0.25, 0.75, 0x010203, 0x040506, 0x070809));
}

TEST(CDynamicColorData, DamagedStreamsAreRefusedAndChangeNothing) {
  CDynamicColorData source(2, false);
  source.update(0.0, 0.5, 1.0, 0x000000, 0xffffff, -1);
  std::vector<unsigned char> const good = streamed(source);

  // The count follows three 8-byte doubles and three 4-byte tones, so it sits at offset 36, low
  // byte first. withCount(-1) fills bytes 36 to 39 with 0xff.
  auto withCount = [&](int count) {
    std::vector<unsigned char> b = good;
    for (int i = 0; i < 4; ++i)
      b.at(size_t(36 + i)) = static_cast<unsigned char>(uint32_t(count) >> (8 * i));
    return b;
  };
  std::vector<unsigned char> badHover = good;
  badHover.back() = 2;
  struct Case {
    char const* what;
    std::vector<unsigned char> bytes;
  } const cases[] = {
      {"cut in the inputs", std::vector<unsigned char>(good.begin(), good.begin() + 20)},
      {"cut in a colour", std::vector<unsigned char>(good.begin(), good.begin() + 40 + 776 + 100)},
      {"no hover flag", std::vector<unsigned char>(good.begin(), good.end() - 1)},
      {"negative count", withCount(-1)},
      {"count beyond the data", withCount(0x7fffffff)},
      {"hover flag 2", badHover},
  };
  for (auto const& c : cases) {
    // The target differs from the source in count, hover flag and tones, so anything taken over
    // from a refused stream would show when its bytes before and after are compared.
    CDynamicColorData data(4, true);
    data.update(1.0, 0.5, 1.0, 0x123456, -1, -1);
    std::vector<unsigned char> const before = streamed(data);
    qel::CMemoryReader reader(c.bytes.data(), int(c.bytes.size()));
    EXPECT_NE(firstLine(data.readFromStream(reader)), "") << c.what;
    EXPECT_EQ(streamed(data), before) << c.what;
  }
}

// A name with an underscore inside it gets Hover appended directly, others get _Hover. Underscores
// at the ends don't count: _Knob_ becomes _Knob__Hover.
TEST(CDynamicColor, HoverNames) {
  EXPECT_EQ(qeltest::text(qel::CDynamicColor::makeHoverName(CString("Knob"))), "Knob_Hover");
  EXPECT_EQ(qeltest::text(qel::CDynamicColor::makeHoverName(CString("Knob_Face"))), "Knob_FaceHover");
  EXPECT_EQ(qeltest::text(qel::CDynamicColor::makeHoverName(CString("_Knob_"))), "_Knob__Hover");
}
