// The read-back check: the written bytes are read by the library's own readers at each scale, and
// what they hold must be exactly what was drawn for that scale.

#include <cstring>

#include "Core/CApplication.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "GfxCommon.h"

namespace qelgfx {

// Stores a drawn set once into a byte buffer, then loads those bytes into a fresh set for each
// entry of kScales and compares the two. A drawn set keeps one record per scale in scaleMap, while
// the loaded one is read through its plain members, so the comparisons look up a node on one side
// only. The scale reaches the reader through the shared qel::LocalSettings.uiScale, not as an
// argument. The first mismatch ends the check with false and its reason in problem.
int roundToInt(double value) { return qel::roundHalfAwayToInt32(value); }

// No length is passed on, so the converted buffer must end in a zero byte, and the result stops at
// the first one.
std::string utf8(qel::CString const& text) {
  auto bytes = text.convertToUTF8();
  return std::string(reinterpret_cast<char const*>(bytes.data()));
}

// The text is copied out before err goes to isError, so the error's info is not needed after that
// call.
std::string errorText(long err) {
  std::string const text = utf8(qel::errorInfo(err)->getLines());
  qel::isError(err);
  return text;
}

namespace {

// Reads the bytes at the scale through a fresh set of the same kind.
template <class Set>
bool readAt(qel::CByteBuffer const& bytes, double scale, Set& into, std::string& problem) {
  double const previous = qel::LocalSettings.uiScale;
  qel::LocalSettings.uiScale = scale;
  long const err = into.loadSet(bytes);
  // Restored before err is looked at, so a refused load also leaves the caller's scale in place.
  qel::LocalSettings.uiScale = previous;
  if (err) {
    problem = "the reader refuses the written bytes: " + errorText(err);
    return false;
  }
  return true;
}

// The data sizes are compared before the bytes, so memcmp runs only over a length both sides
// share. Two empty layers count as equal without their pixel pointers being used.
bool sameData(qel::CImageLayerData const& a, qel::CImageLayerData const& b) {
  return a.storedWidth == b.storedWidth && a.storedHeight == b.storedHeight && a.xOffset == b.xOffset &&
         a.yOffset == b.yOffset && a.logicalWidth == b.logicalWidth && a.logicalHeight == b.logicalHeight &&
         a.mainShade == b.mainShade && a.advanceWidth == b.advanceWidth && a.bytesPerPixel == b.bytesPerPixel &&
         a.referenceField == b.referenceField && a.getPixelDataSize() == b.getPixelDataSize() &&
         (a.getPixelDataSize() == 0 || std::memcmp(a.getPixelData(), b.getPixelData(), size_t(a.getPixelDataSize())) == 0);
}

bool compareSets(qel::CImageSet const& drawn, qel::CImageSet const& read, double scale, std::string& problem) {
  if (drawn.ranges.getCount() != read.ranges.getCount()) {
    problem = "the range count differs";
    return false;
  }
  // With equal counts, finding every drawn key in the read set also rules out extra ranges there.
  for (auto it = drawn.ranges.begin(); it != drawn.ranges.end(); ++it) {
    auto const* node = read.ranges.findNode(it.key());
    if (!node || node->value.first != it.value().first || node->value.last != it.value().last) {
      problem = "range \"" + utf8(it.key()) + "\" differs";
      return false;
    }
  }
  // The larger count is used so that surplus images on either side are noticed: with 3 drawn and 5
  // read, i runs to 4, and an image 4 found only in the read set is reported. This relies on
  // getImage giving null past the end.
  int const count = drawn.getImageCount() > read.getImageCount() ? drawn.getImageCount() : read.getImageCount();
  for (int i = 0; i < count; ++i) {
    qel::CImage const* a = drawn.getImage(i);
    qel::CImage const* b = read.getImage(i);
    if (!a && !b)
      continue;
    std::string const where = "image " + std::to_string(i);
    if (!a || !b || a->getLayerCount() != b->getLayerCount()) {
      problem = where + " differs in presence or layer count";
      return false;
    }
    for (int l = 0; l < a->getLayerCount(); ++l) {
      qel::CImageLayer const* la = a->getLayer(l);
      qel::CImageLayer const* lb = b->getLayer(l);
      auto const* node = la->scaleMap.findNode(scale);
      if (!node) {
        problem = where + " layer " + std::to_string(l) + " was not drawn at scale " + std::to_string(scale);
        return false;
      }
      if (la->colorSlot != lb->colorSlot || !sameData(node->value, lb->data)) {
        problem = where + " layer " + std::to_string(l) + " reads back differently at scale " + std::to_string(scale);
        return false;
      }
    }
  }
  return true;
}

// The 1 only marks failure; the library's own code has already been used up by errorText.
long storeBytes(qel::CDataSet& set, qel::CByteBuffer& bytes, std::string& problem) {
  if (long err = set.storeSet(bytes)) {
    problem = "cannot store: " + errorText(err);
    return 1;
  }
  return 0;
}

} // namespace

// Pass isFont as true only when set really is a qel::CFont, since the cast below is unchecked.
bool storeAndVerify(qel::CImageSet& set, bool isFont, qel::CByteBuffer& bytes, std::string& problem) {
  if (storeBytes(set, bytes, problem))
    return false;
  for (double scale : kScales) {
    if (isFont) {
      qel::CFont read;
      if (!readAt(bytes, scale, read, problem))
        return false;
      auto const& font = static_cast<qel::CFont const&>(set);
      // compareSets sees only the base class, so the font's own metrics are compared here. They
      // have one value for all scales.
      if (read.ascent != font.ascent || read.descent != font.descent || read.capGap != font.capGap) {
        problem = "the font metrics read back differently";
        return false;
      }
      if (!compareSets(set, read, scale, problem))
        return false;
    } else {
      qel::CImageSet read;
      if (!readAt(bytes, scale, read, problem) || !compareSets(set, read, scale, problem))
        return false;
    }
  }
  return true;
}

bool storeAndVerify(qel::CBrushSet& set, qel::CByteBuffer& bytes, std::string& problem) {
  if (storeBytes(set, bytes, problem))
    return false;
  for (double scale : kScales) {
    qel::CBrushSet read;
    if (!readAt(bytes, scale, read, problem))
      return false;
    // Equal counts let the loop below dereference getBrush(i) on both sides with one index.
    if (read.getBrushCount() != set.getBrushCount()) {
      problem = "the brush count differs";
      return false;
    }
    for (int i = 0; i < set.getBrushCount(); ++i) {
      qel::CBrush const& a = *set.getBrush(i);
      qel::CBrush const& b = *read.getBrush(i);
      auto const* node = a.scaleMap.findNode(scale);
      std::string const where = "brush " + std::to_string(a.width) + " at scale " + std::to_string(scale);
      // The order matters: node is tested before its value is used, and the coverage pointer
      // before memcmp reads it.
      if (!node || a.width != b.width || a.subPixelBits != b.subPixelBits || node->value.stampSize != b.stampSize ||
          node->value.stampOffset != b.stampOffset || !b.getCoverage() ||
          std::memcmp(node->value.coverage.data(), b.getCoverage(), size_t(node->value.coverage.capacity())) != 0) {
        problem = where + " reads back differently";
        return false;
      }
    }
  }
  return true;
}

} // namespace qelgfx
