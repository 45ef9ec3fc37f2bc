#include "UI/Controls/CSpotlightBase.h"

#include <algorithm>
#include <cmath>

#include "Core/CErrorCode.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"

namespace qel {

namespace {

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
  if (text.doPatternMatch(CString("*%")))
    return convertStringToPercents(text) * base;
  return applyScale(text.getDouble(0.0));
}

long CSpotlightBase::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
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
  centerX = resolveLength(getStringAttribute(CString("center-x")), window.width) +
            resolveLength(getStringAttribute(CString("offset-x")), own.x);
  centerY = resolveLength(getStringAttribute(CString("center-y")), window.height) +
            resolveLength(getStringAttribute(CString("offset-y")), own.y);
  radius = resolveLength(getStringAttribute(CString("radius")), std::max(own.width, own.height));
  originX = int32_t(std::lround(own.x));
  originY = int32_t(std::lround(own.y));
  return 0;
}

void CSpotlightBase::draw(CSector const& sector) {
  if (!color || !color->getTable() || !(radius > 0.0) || !sector.targetBitmap || clipRegions.getCount() == 0)
    return;
  // The strength never passes the target: a brighter light would overshoot the colour.
  double const strength = std::clamp(color->getOpacity() * brightness, 0.0, 1.0);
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
      auto const a = int64_t(scaledA * falloff(t));
      if (a <= 0)
        continue;
      for (int c = 0; c < 3; ++c) {
        int64_t const v = p[c];
        p[c] = uint8_t(((v << 15) + (target[c] - v) * a) >> 15);
      }
    }
  }
}

} // namespace qel
