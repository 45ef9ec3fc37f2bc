/*
 * Blends a round glow of one colour into the sector bitmaps of a view. Setup fixes the colour and
 * brightness, and each layout turns the text attributes into a pixel centre, a radius and a table
 * with one slot per sector. Drawing derives a fixed-point strength and hands the geometry to the
 * table lookup, which refills a slot only when its inputs differ. When no slot can serve, drawing
 * works out the same strengths pixel by pixel. Layout must therefore come before drawing, since it
 * sets the radius that drawing tests and the slots it uses.
 */
#include "UI/Controls/CSpotlightBase.h"

#include <algorithm>
#include <cmath>

#include "Core/CErrorCode.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"

namespace qel {

namespace {

// kC1 is both the numerator's offset and the denominator's constant term, which makes the falloff
// exactly 1 at t = 0 and 0 at t = kC1 (u about 3.43). Changing it also moves the cut-off that both
// pixel loops test.
constexpr double kC1 = 11.768513091756;
constexpr double kC2 = 5.82967906616499;
constexpr double kC3 = 10.6368849774454;

} // namespace

CObject* CSpotlightBase::create() { return new CSpotlightBase; }

double CSpotlightBase::falloff(double t) {
  double const t2 = t * t;
  return (kC1 - t) / (t2 * t2 + kC2 * t2 + kC3 * t + kC1);
}

double CSpotlightBase::resolveLength(CString const& text, double base) {
  // A percentage skips applyScale because its base is already in pixels; only plain numbers are
  // scaled.
  if (text.doPatternMatch(CString("*%")))
    return convertStringToPercents(text) * base;
  return applyScale(text.getDouble(0.0));
}

long CSpotlightBase::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
  // Brightness, colour and the centre mode are read only here, while the lengths are read again at
  // each layout. A missing palette or an empty name leaves the colour null, and draw then returns
  // at once.
  brightness = getDoubleAttribute(CString("brightness"));
  CString const& name = getStringAttribute(CString("color"));
  color = colors && !name.isEmpty() ? colors->findColor(name) : nullptr;
  isUseWindowSizeCenter = getBoolAttribute(CString("use-window-size-center"));
  return 0;
}

long CSpotlightBase::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  if (long err = CView::handleViewAreaUpdate(total, clip))
    return QEL_PASS_ERROR(err, getFullName());
  CRectangle const& own = getViewArea()->TotalRect;
  CRectangle window = own;
  if (isUseWindowSizeCenter && rootViewTyped && rootViewTyped->getViewArea())
    window = rootViewTyped->getViewArea()->TotalRect;
  // The centre is relative to the view's corner, since draw subtracts the origin separately.
  centerX = resolveLength(getStringAttribute(CString("center-x")), window.width) +
            resolveLength(getStringAttribute(CString("offset-x")), own.x);
  centerY = resolveLength(getStringAttribute(CString("center-y")), window.height) +
            resolveLength(getStringAttribute(CString("offset-y")), own.y);
  radius = resolveLength(getStringAttribute(CString("radius")), std::max(own.width, own.height));
  originX = int32_t(std::lround(own.x));
  originY = int32_t(std::lround(own.y));
  // The sectors the view reaches; their lights are worked out again at their next draw, as the
  // geometry they were kept for is compared there.
  int32_t const columns = own.width > 0 ? int32_t(std::ceil((own.x + own.width) / CSector::kSize)) : 0;
  // Counting starts at the window's sector 0, not at the view's edge, so that sector.index can
  // address the table directly. With 128-pixel sectors, a view at y = 300 that is 100 high needs
  // ceil(400 / 128) = 4 rows.
  int32_t const rows = own.height > 0 ? int32_t(std::ceil((own.y + own.height) / CSector::kSize)) : 0;
  if (columns > 0 && rows > 0 && columns <= 256 && rows <= 256) {
    // With equal columns, an equal total means equal rows, so an unchanged grid keeps its filled
    // slots.
    if (columns != lightColumns || size_t(columns) * size_t(rows) != sectorLights.size()) {
      sectorLights.clear();
      sectorLights.resize(size_t(columns) * size_t(rows));
      for (auto& light : sectorLights)
        light = std::make_unique<CSectorLight>();
      lightColumns = columns;
    }
  } else {
    // Without a table sectorLight returns null, and draw takes its per-pixel path.
    sectorLights.clear();
    lightColumns = 0;
  }
  return 0;
}

CSpotlightBase::CSectorLight const* CSpotlightBase::sectorLight(CPointInt const& index, double scaledA, double k,
                                                                double baseX, double baseY) {
  // The column needs its own test: one past the end would otherwise land in the next row's slot. A
  // row that is too large is caught by the size test below.
  if (lightColumns <= 0 || index.x < 0 || index.y < 0 || index.x >= lightColumns)
    return nullptr;
  size_t const at = size_t(index.y) * size_t(lightColumns) + size_t(index.x);
  if (at >= sectorLights.size())
    return nullptr;
  CSectorLight& light = *sectorLights[at];
  // Exact comparison is enough here, as unchanged inputs give identical doubles.
  if (!light.strength.empty() && light.scaledA == scaledA && light.k == k && light.baseX == baseX && light.baseY == baseY)
    return &light;
  light.strength.resize(size_t(CSector::kSize) * CSector::kSize);
  light.scaledA = scaledA, light.k = k, light.baseX = baseX, light.baseY = baseY;
  uint16_t* out = light.strength.data();
  for (int row = 0; row < CSector::kSize; ++row) {
    double const dy = baseY + row;
    for (int column = 0; column < CSector::kSize; ++column) {
      double const dx = baseX + column;
      double const u = k * std::sqrt(dx * dx + dy * dy);
      double const t = u * u;
      int64_t a = 0;
      // From t = C1 on the falloff is 0 or below (and far out it is no number at all).
      if (t < kC1)
        a = std::max<int64_t>(0, int64_t(scaledA * falloff(t)));
      *out++ = uint16_t(a); // scaledA is at most 32768
    }
  }
  return &light;
}

void CSpotlightBase::draw(CSector const& sector) {
  if (!color || !color->getTable() || !(radius > 0.0) || !sector.targetBitmap || clipRegions.getCount() == 0)
    return;
  // The strength never passes the target: a brighter light would overshoot the colour.
  double const strength = std::clamp(color->getOpacity() * brightness, 0.0, 1.0);
  // Strengths are 15-bit fixed point: 1.0 becomes 32768, which still fits a uint16_t. The negated
  // test below also stops a NaN.
  double const scaledA = strength * 32768.0;
  if (!(scaledA > 0.0))
    return;
  CRectangleInt area;
  if (!clipRegions[0].getSectorDrawArea(sector.index.x, sector.index.y, sector.clipRect, area))
    return;
  int target[3] = {0, 0, 0};
  color->getRGB(target[0], target[1], target[2], 255);
  double const k = 1.5 / radius;
  // Sector pixel (0, 0) relative to the light's centre.
  double const baseX = double(sector.sectorRect.x - originX) - centerX;
  double const baseY = double(sector.sectorRect.y - originY) - centerY;
  CLinearBitmap& bitmap = *sector.targetBitmap;
  unsigned char* const pixels = bitmap.getPixels();
  int const stride = bitmap.getStride();
  // With a pixel value of 100, a target of 200 and a = 16384, the result is 150; a = 32768 gives
  // the target exactly. The fourth byte of the pixel stays as it is.
  auto const blend = [&target](unsigned char* p, int64_t a) {
    for (int c = 0; c < 3; ++c) {
      int64_t const v = p[c];
      p[c] = uint8_t(((v << 15) + (target[c] - v) * a) >> 15);
    }
  };
  // This holds for any area inside the sector's bounds, also a partial one: the slot is always
  // filled for the full sector, so a small redraw can index it.
  bool const isWholeSector = area.x >= 0 && area.y >= 0 && area.x + area.width <= CSector::kSize &&
                             area.y + area.height <= CSector::kSize;
  if (CSectorLight const* light = isWholeSector ? sectorLight(sector.index, scaledA, k, baseX, baseY) : nullptr) {
    for (int row = area.y; row < area.y + area.height; ++row) {
      uint16_t const* a = light->strength.data() + size_t(row) * CSector::kSize + size_t(area.x);
      unsigned char* p = pixels + ptrdiff_t(row) * stride + ptrdiff_t(area.x) * 4;
      for (int column = 0; column < area.width; ++column, p += 4)
        if (a[column])
          blend(p, a[column]);
    }
    return;
  }
  for (int row = area.y; row < area.y + area.height; ++row) {
    double const dy = baseY + row;
    unsigned char* p = pixels + ptrdiff_t(row) * stride + ptrdiff_t(area.x) * 4;
    for (int column = area.x; column < area.x + area.width; ++column, p += 4) {
      double const dx = baseX + column;
      double const u = k * std::sqrt(dx * dx + dy * dy);
      double const t = u * u;
      // From t = C1 on the falloff is 0 or below (and far out it is no number at all).
      if (!(t < kC1))
        continue;
      // The cast truncates, so a faint strength can become 0, and such a pixel is left alone.
      auto const a = int64_t(scaledA * falloff(t));
      if (a > 0)
        blend(p, a);
    }
  }
}

} // namespace qel
