#include "UI/Controls/CGradient.h"

#include <cstdlib>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CString.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"

namespace qel {

namespace {

// One channel (shift 24 alpha, 16 red, 8 green, 0 blue) of a blend from a to b at t of 255; each
// part truncates on its own, as the colours are stored with 8 bits.
uint32_t blendChannel(uint32_t a, uint32_t b, int shift, uint32_t t) {
  uint32_t const ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
  return ((ca * (255 - t) / 255 + cb * t / 255) & 0xFF) << shift;
}

} // namespace

CGradient::CGradient() = default;

CGradient::~CGradient() {
  // The view must not keep pointing at the set that goes with this object.
  if (imageSet == ownSet.Ptr)
    imageSet = nullptr;
}

CObject* CGradient::create() { return new CGradient; }

long CGradient::init() {
  if (long err = CPicture::init())
    return QEL_PASS_ERROR(err, getFullName());
  isRGBMode = getBoolAttribute(CString("is-rgb-mode"));
  color1 = uint32_t(getIntAttribute(CString("rgb-color1")));
  color2 = uint32_t(getIntAttribute(CString("rgb-color2")));
  color3 = uint32_t(getIntAttribute(CString("rgb-color3")));
  rows = 0;
  auto* image = new CImage;
  layer = image->addLayer();
  auto* set = new CImageSet;
  set->setImage(0, image);
  ownSet = set;
  imageSet = set;
  redrawAll();
  return 0;
}

long CGradient::attrImageSet(CAttribute&) { return 0; }

long CGradient::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  if (long err = CPicture::handleViewAreaUpdate(total, clip))
    return QEL_PASS_ERROR(err, getFullName());
  long long n = roundHalfAway(total.height);
  n = n < kMinRows ? kMinRows : (n > kMaxRows ? kMaxRows : n);
  if (!layer || std::llabs(n - rows) < 2)
    return 0;
  generate(int(n));
  return 0;
}

void CGradient::generate(int n) {
  std::vector<uint32_t> row(static_cast<size_t>(n));
  int const h = (n + 1) / 2;
  int64_t const s = 2147483647 / h;
  for (int i = 0; i < n; ++i) {
    bool const upper = i < h;
    auto const t = uint32_t((s * (upper ? i : h - (i - h))) >> 23);
    uint32_t value;
    if (!isRGBMode) {
      value = (t << 24) | 0xFFFFFFu;
    } else {
      uint32_t const from = upper ? color1 : color3;
      value = blendChannel(from, color2, 24, t) | blendChannel(from, color2, 16, t) |
              blendChannel(from, color2, 8, t) | blendChannel(from, color2, 0, t);
    }
    row[size_t(i)] = value;
  }
  // 32-bit pixels in memory order blue, green, red, alpha.
  std::vector<unsigned char> pixels(size_t(n) * kWidth * 4);
  for (int y = 0; y < n; ++y) {
    uint32_t const v = row[size_t(y)];
    for (int x = 0; x < kWidth; ++x) {
      unsigned char* p = &pixels[(size_t(y) * kWidth + size_t(x)) * 4];
      p[0] = uint8_t(v);
      p[1] = uint8_t(v >> 8);
      p[2] = uint8_t(v >> 16);
      p[3] = uint8_t(v >> 24);
    }
  }
  layer->compile(0, pixels.data(), kWidth, n, 32, 0, 0, 0, 0, 0.0, isRGBMode ? 4 : 2, 0.0);
  rows = n;
}

} // namespace qel
