// The level meter's lamps: their geometry along and across the meter, the zone colours and the
// pre-rendered lamp strips, the draw queue that a frame draws, the density display's accumulation,
// and the comparison of a new reading with the frame last drawn (which lamps and marks changed).

#include "UI/Controls/CLevelMeter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Core/CApplication.h"
#include "Core/CErrorCode.h"
#include "Other/CImage.h"
#include "UI/CLinearBitmap.h"
#include "UI/CMinMax.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CRuler.h"

namespace qel {

namespace {

constexpr double kEps = DBL_EPSILON;

int nearest(double value) { return int(roundHalfAway(value)); }
// A tenth first, then a whole pixel: coordinates that are a hair off a half do not flip.
int nearestPixel(double value) { return nearest(nearest(value * 10.0) * 0.1); }

// An empty outer rectangle contains nothing, so a row with no pending area yet never suppresses a
// redraw request. Shared edges count as inside.
bool contains(CRectangle const& outer, CRectangle const& inner) {
  return !outer.isEmpty() && outer.x <= inner.x && outer.y <= inner.y && outer.right() >= inner.right() &&
         outer.bottom() >= inner.bottom();
}

// A rectangle grown by one pixel on every side: rounding of lamp and image positions stays inside.
CRectangle widened(CRectangle r) {
  r.x -= 1.0;
  r.y -= 1.0;
  r.width += 2.0;
  r.height += 2.0;
  return r;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Lamps and zones

double CLevelMeter::lengthSize() const {
  CRectangle const& box = getViewArea()->TotalRect;
  return isVertical ? box.height : box.width;
}

// Pixels from one lamp to the next along the meter. The lamp image is stored in screen
// orientation, so the two sizes swap roles with isVertical.
int CLevelMeter::lampStep() const { return isVertical ? lampImageHeight : lampImageWidth; }
int CLevelMeter::lampAcross() const { return isVertical ? lampImageWidth : lampImageHeight; }

// Index 1 holds the lamp one pixel wider. A row that calcLampWidth has not laid out falls back to
// the normal one.
CImageLayer const* CLevelMeter::rowLamp(int row) const {
  bool const wide = row >= 0 && row < rowWidths.getCount() && rowWidths[row] == 1;
  return lampImages[wide ? 1 : 0].Ptr;
}

CImageLayer const* CLevelMeter::rowStrip(int row) const {
  bool const wide = row >= 0 && row < rowWidths.getCount() && rowWidths[row] == 1;
  return lampStrips[wide ? 1 : 0].Ptr;
}

// Sizes the lamps first, since lampStep and the images depend on it, then derives lampCount and
// the stretch of pixels that the ruler must cover so that scale marks and lamps agree.
long CLevelMeter::updateLamps() {
  updateMinMax();
  int h = 1;
  if (!isFlat)
    h = nearest(getDoubleAttribute(CString("lamp-size")) * LocalSettings.uiScale);
  if (h <= 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CLevelMeter_updateLamps_BadLampHeight Invalid lamp height.");
  CRectangle const& box = getViewArea()->TotalRect;
  double const across = isVertical ? box.width : box.height;
  double const L = lengthSize();
  int const w = calcLampWidth(across, false);
  if (long err = changeLampSize(w, h, 0))
    return QEL_PASS_ERROR(err, getFullName());
  partialLamp = 0;
  double first = 0.0, last = 0.0;
  if (isFlat) {
    last = L - 1.0;
    // An even last coordinate gives an odd number of one-pixel lamps, so there is a middle one: a
    // length of 200 gives last 198 and 199 lamps, with lamp 99 at zero.
    if (isZeroBase && nearest(last) % 2 != 0)
      last -= 1.0;
    lampCount = std::max(1, nearest(last + 1.0));
  } else if (isZeroBase) {
    // The zero lamp starts at c, r pixels remain beyond it, and both sides get the same n lamps.
    // An extra pair is added when about two thirds of a lamp still fits. With L 100 and h 6, c and
    // r are 47, n is 7, the 5 pixels left reach t = 4, so n becomes 8 and lampCount 17.
    int const c = nearestPixel(L * 0.5) - h / 2;
    int const r = nearest(L) - h - c;
    int n = std::max(0, std::min(c, r) / h);
    int const t = h - h / 3;
    if (r - n * h >= t && c - n * h >= t)
      ++n;
    lampCount = 2 * n + 1;
    if (isUpdateRulerScale) {
      first = std::max(0.0, double(c - n * h));
      last = std::min(L - 1.0, double(c + (n + 1) * h - 1));
    }
  } else {
    // The count is rounded up, so the last lamp may stick out. Up to a third of a lamp is
    // tolerated and the scale runs to the edge. Otherwise the scale stops at the last whole lamp:
    // with L 98 and h 6 there are 17 lamps, the excess is 4, last becomes 95 and partialLamp 2.
    lampCount = std::max(1, int(std::ceil(L / h)));
    if (isUpdateRulerScale) {
      double const excess = double(h) * lampCount - std::floor(L);
      if (excess <= double(h / 3)) {
        last = L - 1.0;
      } else {
        last = double((lampCount - 1) * h - 1);
        partialLamp = int(h - excess);
      }
      if (isAscending) {
        first = (L - 1.0) - last;
        last = L - 1.0;
      }
    }
  }
  // Mirrors the stretch into the ruler's direction. In the 98 pixel example a vertical ascending
  // meter gets 0 to 95, a horizontal ascending one 95 to 0, and a descending one 2 to 97, which
  // are exactly the pixels of the 16 whole lamps.
  if (isUpdateRulerScale) {
    double start = 0.0, end = 0.0;
    if (isAscending && !isVertical) {
      start = (L - 1.0) - first;
      end = (L - 1.0) - last;
    } else {
      start = (L - 1.0) - last;
      end = (L - 1.0) - first;
    }
    if (CRuler* ruler = scaleRuler.get()) {
      ruler->calc.startCoord = start;
      ruler->calc.endCoord = end;
      ruler->isExternalRange = true;
      ruler->requestLayoutUpdate();
    }
  }
  return 0;
}

// Returns the normal lamp width and, as a side effect, refills rowWidths with the rows that need
// the wider lamp. getLampCoords, rowLamp and rowStrip rely on that table, so it must be recomputed
// whenever the across size or row count changes.
int CLevelMeter::calcLampWidth(double across, bool noMargin) {
  int const rows = isMinimal ? 1 : getLampRowCount();
  auto width = [&](double size) { return rows > 1 ? int(std::floor(size / rows)) : nearest(size); };
  int w = width(across);
  // The outer rows hang half a lamp over each edge, so the rows share one lamp width more. For 100
  // pixels and 4 rows, w is 25 at first, then 125 / 4 gives 31.
  if (isHalfLampMargin && !noMargin) {
    across += w;
    w = width(across);
  }
  int const count = std::max(0, rows);
  rowWidths.setItemCount(count);
  for (int i = 0; i < count; ++i)
    rowWidths[i] = 0;
  if (rows > 1) {
    // Rows tile the across size: a row whose share rounds one pixel wider takes the wider lamp.
    double const s = std::floor(across) / rows;
    // Running positions are rounded rather than the widths, so errors do not add up: 125 pixels
    // over 4 rows give spans of 31, 32, 31 and 31, and only row 1 is marked wide.
    double p = 0.0;
    for (int i = 0; i < rows; ++i) {
      int const span = nearest(p + s) - nearest(p);
      rowWidths[i] = span != w ? 1 : 0;
      p += s;
    }
  }
  return w;
}

// Draws one lamp image; width runs across the meter and height along it, whatever the orientation.
// Image 0 is the entry point: it then builds the wider image 1 and the strips. A size of zero or
// less keeps the present images.
long CLevelMeter::changeLampSize(int width, int height, int image) {
  int const W = isVertical ? width : height;
  int const H = isVertical ? height : width;
  if (W <= 0 || H <= 0)
    return 0;
  // Image 1 skips this test because lampImageWidth and lampImageHeight describe image 0; it is
  // rebuilt whenever image 0 changes.
  if (image == 0 && W == lampImageWidth && H == lampImageHeight)
    return 0;
  std::vector<unsigned char> pixels(size_t(W) * size_t(H) * 4);
  auto at = [&](int x, int y) { return &pixels[(size_t(y) * size_t(W) + size_t(x)) * 4]; };
  // The shading below leaves a border at this value. A lamp one pixel thin has no inside to shade,
  // so the brighter value stands for the whole lamp.
  unsigned char const f = (W == 1 || H == 1) ? 240 : 160;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = f;
    pixels[i + 3] = 255;
  }
  if (isFlat) {
    // A flat lamp is one pixel long, so these two indices are its ends across the meter. Both are
    // made partly transparent; if the lamp is also one pixel wide, the second value wins.
    pixels[3] = 180;
    pixels[size_t(isVertical ? W - 1 : H - 1) * 4 + 3] = 220;
  } else {
    // The shade falls from 255 to about 192 along the lamp, since a stays within 31 bits and its
    // top six bits are subtracted. For n = 6, N is 4 and the five shades are 255, 240, 224, 208
    // and 192.
    int const n = isVertical ? H : W;
    int N = n <= 2 ? 2 : int(std::ceil((n - 2) * 0.99));
    long long const d = 2147483647LL / N;
    long long a = 0;
    auto nextShade = [&]() {
      int const shade = 255 - int(a >> 25);
      --N;
      if (N >= 0)
        a += d;
      else
        a -= d;
      return (unsigned char)std::clamp(shade, 0, 255);
    };
    if (isVertical) {
      // One line along the lamp stays unshaded as the gap to its neighbour: the first when from is
      // 1, the last when it is 0. The loop covers H - 1 lines, so it stays inside the image either
      // way.
      int const from = (isInverted && !isZeroBase && H > 2) ? 1 : 0;
      for (int y = from; y < from + H - 1; ++y) {
        unsigned char const shade = nextShade();
        for (int x = 1; x <= W - 2; ++x)
          at(x, y)[0] = shade;
      }
    } else {
      int const from = (!isInverted && !isZeroBase && W > 2) ? 1 : 0;
      for (int x = from; x < from + W - 1; ++x) {
        unsigned char const shade = nextShade();
        for (int y = 1; y <= H - 2; ++y)
          at(x, y)[0] = shade;
      }
    }
  }
  CImageLayer* layer = lampImages[image].Ptr;
  if (!layer)
    return 0;
  layer->data.reset();
  layer->compile(0, pixels.data(), W, H, 32, 0, 0, 0, 0, 0.0, 2, 0.0);
  // The order matters: makeLampsImage reads the stored size and also goes on to the wide strip, so
  // both the size and the wide lamp must be in place before it runs.
  if (image == 0) {
    lampImageWidth = W;
    lampImageHeight = H;
    if (long err = changeLampSize(width + 1, height, 1))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = makeLampsImage(0))
      return QEL_PASS_ERROR(err, getFullName());
    redrawAll();
  }
  return 0;
}

int CLevelMeter::getLampRowCount() const {
  CLevelMeterListener const* first = firstListener();
  if (!first)
    return 0;
  return isMultibandDisplay ? first->getBandCount() : first->getChannelCount();
}

// With a negative other this asks whether the row itself is active. Otherwise it asks whether the
// row may lend its level to other, which for channels needs the same group; bands ignore other.
bool CLevelMeter::getIsLampRowActive(int row, int other) const {
  CLevelMeterListener const* first = firstListener();
  if (!first)
    return false;
  if (isMultibandDisplay)
    return first->isBandActive(row);
  if (!first->isChannelActive(row))
    return false;
  if (other < 0)
    return true;
  auto group = [&](int i) {
    return i >= 0 && i < first->groupPerChannel.getCount() ? first->groupPerChannel[i] : -1;
  };
  // A row of no known group shows no other row's level: a silent channel must not look alive.
  int const own = group(row);
  return own != -1 && own == group(other);
}

// Top left corner of a lamp. Wider rows push later ones along: with a lamp width of 31 and row 1
// wide, row 2 starts at 63. Ascending meters count lamps from coordinate 0, others from the far
// end. kStripOrigin gives the start of the whole strip, not of a lamp.
CPointInt CLevelMeter::getLampCoords(int row, int lamp, bool inWindow) const {
  int across = row * lampAcross();
  for (int i = 0; i < row && i < rowWidths.getCount(); ++i)
    across += rowWidths[i];
  int along = 0;
  if (lamp != kStripOrigin)
    along = isAscending ? lamp * lampStep() : nearest(lengthSize()) - (lamp + 1) * lampStep();
  if (inWindow) {
    CRectangle const& box = getViewArea()->TotalRect;
    across += nearest(isVertical ? box.x : box.y);
    along += nearest(isVertical ? box.y : box.x);
    if (isHalfLampMargin)
      across -= lampAcross() / 2;
  }
  return isVertical ? CPointInt{across, along} : CPointInt{along, across};
}

// Turns two levels, in either order, into a range of lamps with the share of the first and last
// one. Positions 3.25 and 7.5 give lo 3 with 0.75 and hi 8 with 0.5. Equal levels give two
// neighbours whose shares add up to 1, which drawPeak uses as weights. Neither index is limited to
// existing lamps.
void CLevelMeter::getLampRange(double from, double to, int& lo, double& loFraction, int& hi, double& hiFraction) {
  CRuler* ruler = scaleRuler.get();
  int const step = lampStep();
  double a = 0.0, b = 0.0;
  if (ruler && step > 0) {
    bool const inverted = !isAscending && !isZeroBase;
    double const cf = ruler->calc.convertValueToCoord(from, inverted, false);
    double const ct = ruler->calc.convertValueToCoord(to, inverted, false);
    // Positions are counted from the coordinate of level 0 and then moved to the zero lamp, so
    // level 0 lands on that lamp even where the lamps do not fill the meter evenly.
    if (isZeroBase) {
      double const c0 = ruler->calc.convertValueToCoord(0.0, false, false);
      a = (c0 - cf) / step;
      b = (c0 - ct) / step;
      if (isAscending) {
        a = -a;
        b = -b;
      }
      a += (lampCount - 1) * zeroPosition;
      b += (lampCount - 1) * zeroPosition;
    } else {
      a = cf / step;
      b = ct / step;
      // Whole positions mean lamp centres: with a step of 6, coordinate 45 gives 7.5 - 0.5 = 7,
      // the middle of lamp 7 at pixels 42 to 47. One-pixel lamps need no such shift.
      if (!isFlat) {
        a -= 0.5;
        b -= 0.5;
      }
    }
  }
  if (a > b && std::fabs(a - b) > kEps)
    std::swap(a, b);
  // Levels far outside the scale stay within int: their elements are clipped away anyway.
  a = std::clamp(a, -1e6, 1e6);
  b = std::clamp(b, -1e6, 1e6);
  lo = int(std::floor(a));
  hi = int(std::floor(b)) + 1;
  loFraction = 1.0 - a + std::floor(a);
  hiFraction = b - std::floor(b);
}

CColor const* CLevelMeter::slotColor(int slot) { return colors ? colors->getColor(slot) : nullptr; }

// Fills zoneColors with one ARGB value per lamp, blended between the three zone colours, and
// rebuilds the strips from it. If a zone colour is missing, the table stays empty.
long CLevelMeter::updateZoneGradient() {
  CColor const* z1 = slotColor(kZone1);
  CColor const* z2 = slotColor(kZone2);
  CColor const* z3 = slotColor(kZone3);
  zoneColors.clear();
  if (!z1 || !z2 || !z3)
    return 0;
  int rgb[3][3];
  CColor const* zones[3] = {z1, z2, z3};
  for (int i = 0; i < 3; ++i)
    zones[i]->getRGB(rgb[i][0], rgb[i][1], rgb[i][2], 255);
  if (lampCount == 1) {
    int const alpha = nearest(255.0 * std::clamp(z1->getOpacity(), 0.0, 1.0));
    zoneColors.add(uint32_t(alpha) << 24 | uint32_t(rgb[0][0]) << 16 | uint32_t(rgb[0][1]) << 8 | uint32_t(rgb[0][2]));
    return 0;
  }
  // Both positions are kept as members because drawPeak later compares the peak with redPosition.
  double const R = redPosition = normalizeValue(zoneRed, false);
  double const Y = yellowPosition = normalizeValue(zoneYellow, false);
  for (int i = 0; i < lampCount; ++i) {
    double const t = lampCount < 2 ? 0.0 : double(i) / (lampCount - 1);
    double f = 0.0;
    bool u = false;
    // With red above yellow the colours run from zone 1 at 0 to zone 2 at yellow and zone 3 at
    // red. With Y 0.5 and R 0.8, a lamp at t 0.65 gets f 0.5 in the upper half. The other branches
    // run from zone 3 down to zone 1. The kEps tests avoid dividing by a zone of no length.
    if (R > Y) {
      auto lower = [&] {
        f = std::fabs(Y) <= kEps ? 0.0 : t / Y;
        u = false;
      };
      if (t < Y)
        lower();
      else if (std::fabs(R - Y) <= kEps)
        lower();
      else {
        u = true;
        f = t < R ? (t - Y) / (R - Y) : 1.0;
      }
    } else if (isZeroBase) {
      auto lower = [&] {
        u = true;
        f = std::fabs(R) <= kEps ? 1.0 : 1.0 - t / R;
      };
      if (t < R || std::fabs(Y - R) <= kEps)
        lower();
      else if (t < Y) {
        // f is 1 at red and 0 at yellow, so this curve meets its neighbours without a jump: zone 2
        // on one side, zone 1 on the other.
        double const v = std::sqrt(std::max(0.0, 1.0 - (t - R) / (Y - R)));
        f = 0.5 * (v + std::sqrt(v));
        u = false;
      } else {
        f = 0.0;
        u = false;
      }
    } else {
      if (t < R || std::fabs(Y - R) <= kEps) {
        f = 1.0;
        u = true;
      } else if (t < Y) {
        u = true;
        f = 1.0 - (t - R) / (Y - R);
      } else {
        u = false;
        f = std::fabs(1.0 - Y) <= kEps ? 1.0 : 1.0 - (t - Y) / (1.0 - Y);
      }
    }
    // Joins both halves on one scale: 0 is zone 1, 0.5 zone 2 and 1 zone 3. Squaring f makes each
    // blend start slowly. For f 0.5 in the upper half, g is 0.625 and k 0.25, a quarter of the way
    // from zone 2 to zone 3.
    double const g = 0.5 * f * f + (u ? 0.5 : 0.0);
    int const* c1 = g < 0.5 ? rgb[0] : rgb[1];
    int const* c2 = g < 0.5 ? rgb[1] : rgb[2];
    double const k = g < 0.5 ? 2.0 * g : (g - 0.5) * 2.0;
    uint32_t out = 0xFF000000u;
    for (int c = 0; c < 3; ++c)
      out |= uint32_t(std::clamp(nearest(c1[c] + (c2[c] - c1[c]) * k), 0, 255)) << (16 - 8 * c);
    zoneColors.add(out);
  }
  if (long err = makeLampsImage(0))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Mirrored zones give lamps equally far from the zero lamp the same colour: with zeroLamp 8, lamps
// 3 and 13 both map to 12. The clamp turns -1 into 0, but an empty table also yields 0, so the
// caller must check for that first.
int CLevelMeter::getGradientPos(int zeroLamp, int lamp) const {
  int pos = lamp;
  if (isMirroredZones)
    pos = (lamp <= zeroLamp ? 2 * zeroLamp - lamp : lamp) - 1;
  return std::clamp(pos, 0, std::max(0, zoneColors.getCount() - 1));
}

// Renders a full row of lit lamps in their zone colours into one image. Drawing then shows parts
// of this strip at different opacities instead of painting lamps singly. Image 0 also builds image
// 1, the strip for wider rows.
long CLevelMeter::makeLampsImage(int image) {
  CImageLayer* strip = lampStrips[image].Ptr;
  if (!strip)
    return 0;
  if (zoneColors.isEmpty()) {
    strip->data.reset();
    return 0;
  }
  CRectangle const& box = getViewArea()->TotalRect;
  int const W = isVertical ? lampImageWidth + image : nearest(box.width);
  int const H = isVertical ? nearest(box.height) : lampImageHeight + image;
  if (W <= 0 || H <= 0) {
    strip->data.reset();
    return 0;
  }
  CLinearBitmap bitmap;
  if (long err = bitmap.resize(W, H))
    return QEL_PASS_ERROR(err, getFullName());
  // Rows are cleared one at a time because the stride need not equal W * 4.
  for (int y = 0; y < H; ++y)
    std::memset(bitmap.getPixels() + size_t(y) * size_t(bitmap.getStride()), 0, size_t(W) * 4);
  int const zeroLamp = nearestPixel((lampCount - 1) * zeroPosition);
  CImageLayer const* lamp = lampImages[image].Ptr;
  CRectangleInt const clip{0, 0, W, H};
  for (int i = 0; i < lampCount && lamp; ++i) {
    CPointInt p = getLampCoords(0, i, false);
    if (isZeroBase && isAscending && isVertical)
      p.y -= 1;
    // workingColor is scratch space here and keeps the colour of the last lamp drawn.
    // drawValueArea also refers to it when no disabledColor is set.
    workingColor.assignARGBIntLinear(int(zoneColors[getGradientPos(zeroLamp, i)]));
    bitmap.drawImageLayer(*lamp, p.x, p.y, clip, workingColor, 1.0, false);
  }
  std::vector<unsigned char> pixels(size_t(W) * size_t(H) * 4);
  for (int y = 0; y < H; ++y) {
    unsigned char const* from = bitmap.getPixels() + size_t(y) * size_t(bitmap.getStride());
    unsigned char* to = &pixels[size_t(y) * size_t(W) * 4];
    for (int x = 0; x < W; ++x, from += 4, to += 4) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      // Alpha is derived from colour: untouched pixels stay transparent, and any pixel that is not
      // pure black becomes fully opaque. Bytes 0 and 2 change places on the way.
      to[3] = (from[0] || from[1] || from[2]) ? 255 : 0;
    }
  }
  strip->data.reset();
  strip->compile(0, pixels.data(), W, H, 32, 0, 0, 0, 0, 0.0, 4, 0.0);
  // The counter rises once per pair of strips. findLampChanges compares it, so lamps drawn from
  // older strips are never taken as unchanged.
  if (image == 0) {
    ++stripBuildCount;
    if (long err = makeLampsImage(1))
      return QEL_PASS_ERROR(err, getFullName());
    redrawAll();
  }
  return 0;
}

// Refills the queue row by row: lamps first, then peak, then threshold. The minimal display has a
// single row fed with the summed values. While recording is set, the same calls also describe the
// frame.
void CLevelMeter::prepareDrawQueue() {
  drawQueue.clear();
  int const rows = getLampRowCount();
  if (rows <= 0)
    return;
  if (isMinimal) {
    drawValue(0, sumValue, activeChannelCount > 0, -1);
    if (activeChannelCount > 0 && isPeakShown)
      drawPeak(0, sumPeak);
    if (hasThreshold)
      drawThreshold(0);
    return;
  }
  CLevelMeterListener const* first = firstListener();
  for (int r = 0; r < rows; ++r) {
    int source = -1;
    if (getIsLampRowActive(r, -1)) {
      source = r;
    } else {
      // A silent row borrows the first earlier row that may lend its level. If rows 0 and 1 share
      // a group and only 0 is active, row 1 shows row 0. With no lender, source stays -1 and the
      // row is drawn unlit.
      for (int j = 0; j < r; ++j)
        if (getIsLampRowActive(j, r)) {
          source = j;
          break;
        }
    }
    double level = -400.0;
    bool isLive = false;
    if (isMultibandDisplay) {
      isLive = first->isBandActive(source);
      level = CLevelDB::fromLinear(first->getBandValue(source));
    } else if (source >= 0 && source < first->getChannelCount()) {
      CLevelDB value(-400.0);
      first->getChannelValue(source, false, value);
      level = value.Value;
      isLive = first->isChannelActive(source);
    }
    drawValue(r, level, isLive && source != -1, source);
    if (source != -1 && isPeakShown) {
      double peak = 0.0;
      if (isMultibandDisplay) {
        // The small addend keeps log10 off zero: a linear peak of 0 reads as -400 dB, the same
        // floor as the levels use. A band without a stored peak counts as 1.0, which is 0 dB.
        double const linear = source < first->bandPeaks.getCount() ? first->bandPeaks[source] : 1.0;
        peak = 20.0 * std::log10(std::fabs(linear) + 1e-20);
      } else {
        CLevelDB value(-400.0);
        first->getChannelValue(source, true, value);
        peak = value.Value;
      }
      drawPeak(r, peak);
    }
    if (hasThreshold)
      drawThreshold(r);
  }
}

// An unlit row is one dim area reaching a lamp beyond either end, so pixels at the edges are
// covered too.
void CLevelMeter::drawValue(int row, double level, bool isLive, int source) {
  if (!isLive) {
    drawValueArea(row, -1, lampCount, 0.0);
  } else if (isDensityMode) {
    // The minimal display passes -1, which selects the densities of its own row 0. The list is
    // grown first so that the index exists.
    if (source < 0)
      source = row;
    while (densities.getCount() < source + 1)
      densities.add();
    drawValueDensityMode(row, densities[source]);
  } else {
    drawValueNormalMode(row, level);
  }
}

// Lights the lamps between the level and a base. If neither branch sets another base, it stays
// equal to the level and only the one or two lamps around the level light up.
void CLevelMeter::drawValueNormalMode(int row, double level) {
  double base = level;
  if (isZeroBase)
    base = 0.0;
  else if (normalizeValue(0.0, false) > 0.0)
    base = normalizeValue(0.0, true);
  int lo = 0, hi = 0;
  double loF = 0.0, hiF = 0.0;
  getLampRange(level, base, lo, loF, hi, hiF);
  // Five areas cover the row without overlap. For lo 3 with 0.75, hi 8 with 0.5 and 17 lamps, 0 to
  // 2 are unlit, 3 is at 0.75, 4 to 7 are full, 8 is at 0.5 and 9 to 16 are unlit. Areas that come
  // out empty are dropped by drawValueArea.
  drawValueArea(row, 0, lo - 1, 0.0);
  drawValueArea(row, lo, lo, loF);
  drawValueArea(row, lo + 1, hi - 1, 1.0);
  drawValueArea(row, hi, hi, hiF);
  drawValueArea(row, hi + 1, lampCount - 1, 0.0);
}

// Joins neighbouring lamps of nearly equal density into one area to keep the queue short.
// Densities 0, 0, 0.5, 0.5, 0 give the runs -1 to 1, 2 to 3 and 4 to 5.
void CLevelMeter::drawValueDensityMode(int row, CArray<double, 32> const& values) {
  int runStart = -1;
  double runValue = 0.0;
  for (int i = 0; i <= lampCount; ++i) {
    // The lamp one past the last reads as 0, so the last run always ends here.
    double v = i < lampCount && i < values.getCount() ? values[i] : 0.0;
    v = std::clamp(v, 0.0, 1.0);
    // The comparison is with the start of the run, not the previous lamp, so a slow slope is still
    // split once it has drifted by more than 0.001.
    if (std::fabs(v - runValue) > 0.001) {
      drawValueArea(row, runStart, i - 1, runValue);
      runStart = i;
      runValue = v;
    }
  }
  drawValueArea(row, runStart, lampCount, runValue);
}

// Queues one run of lamps as a cut-out of the row's strip. The rectangle is relative to the view,
// while position is the strip's origin in window coordinates; moving one without the other would
// show the wrong lamps.
void CLevelMeter::drawValueArea(int row, int from, int to, double intensity) {
  if (from > to)
    return;
  CRectangle const& box = getViewArea()->TotalRect;
  // The corner must be the lamp with the smallest coordinate, which on a descending meter is the
  // last of the run.
  int const corner = isAscending ? from : to;
  CPointInt const p = getLampCoords(row, corner, true);
  int const n = to - from + 1;
  int const step = lampStep();
  CDrawQueueElement e;
  e.x = p.x - box.x;
  e.y = p.y - box.y;
  if (isVertical) {
    e.width = box.width;
    e.height = double(step) * n;
  } else {
    e.width = double(step) * n;
    e.height = box.height;
  }
  // Density mode hides the incomplete last lamp. With partialLamp 2 on 98 pixels, 0 to 96 stays
  // visible when ascending and 2 to 98 when descending, matching the ruler's range.
  if (isDensityMode && partialLamp > 0) {
    double const cut = partialLamp;
    CRectangle allowed{0.0, 0.0, box.width, box.height};
    if (isVertical) {
      allowed.height -= cut;
      if (!isAscending)
        allowed.y += cut;
    } else {
      allowed.width -= cut;
      if (!isAscending)
        allowed.x += cut;
    }
    if (e.width >= 1e-05 && e.height >= 1e-05) {
      if (allowed.width < 1e-05 || allowed.height < 1e-05) {
        e.x = e.y = e.width = e.height = 0.0;
      } else {
        double const x1 = std::max(e.x, allowed.x), y1 = std::max(e.y, allowed.y);
        double const x2 = std::min(e.x + e.width, allowed.x + allowed.width);
        double const y2 = std::min(e.y + e.height, allowed.y + allowed.height);
        e.x = x1;
        e.y = y1;
        e.width = std::max(0.0, x2 - x1);
        e.height = std::max(0.0, y2 - y1);
      }
    }
  }
  // Unlit lamps keep a tenth of their brightness: intensity 0 gives 0.1, 0.5 gives 0.55 and 1
  // gives 1. A disabled view shows a quarter of that.
  double factor = std::min(1.0, 0.1 + 0.9 * intensity);
  if (factor < 0.0)
    factor = 0.0;
  // The view's draw opacity is applied by the image drawing itself.
  e.opacity = factor * (getIsDisabled() ? 0.25 : 1.0);
  e.color = colors && colors->disabledColor ? colors->disabledColor : &workingColor;
  e.position = getLampCoords(row, kStripOrigin, true);
  e.imageLayer = rowStrip(row);
  e.clipped = true;
  drawQueue.push_back(e);
  // Each row has two spare entries for the lamps -1 and lamps, hence the offset of 1. Negative
  // entries mean not drawn yet; a second write sets isOverdrawn, because one opacity can then no
  // longer describe the lamp.
  if (recording && row >= 0 && row < recording->rows) {
    double* lamps = recording->opacities.data() + size_t(row) * size_t(recording->lamps + 2) + 1;
    for (int i = std::max(from, -1), last = std::min(to, recording->lamps); i <= last; ++i) {
      recording->isOverdrawn = recording->isOverdrawn || lamps[i] >= 0.0;
      lamps[i] = e.opacity;
    }
  }
}

// Places a lamp image between two lamps, weighted by their shares, so the peak moves by pixels
// rather than whole lamps. Lamps at 18 and 24 with shares 0.75 and 0.25 give 19.5, rounded to 20.
// The limits keep it inside the view at the end of the highest lamp.
void CLevelMeter::drawPeak(int row, double peak) {
  int lo = 0, hi = 0;
  double loF = 0.0, hiF = 0.0;
  getLampRange(peak, peak, lo, loF, hi, hiF);
  CPointInt const p1 = getLampCoords(row, lo, true);
  CPointInt const p2 = getLampCoords(row, hi, true);
  CRectangle const& box = getViewArea()->TotalRect;
  CDrawQueueElement e;
  if (isVertical) {
    int y = nearestPixel(p1.y * loF + p2.y * hiF);
    if (isAscending)
      y = std::min(y, nearestPixel(box.y + box.height - lampImageHeight));
    else
      y = std::max(y, nearestPixel(box.y));
    e.position = CPointInt{p1.x, y};
  } else {
    int x = nearestPixel(p1.x * loF + p2.x * hiF);
    if (isAscending)
      x = std::min(x, nearestPixel(box.x + box.width - lampImageWidth));
    else
      x = std::max(x, nearestPixel(box.x));
    e.position = CPointInt{x, p1.y};
  }
  double const at = normalizeValue(peak, false);
  bool const red = at > redPosition || std::fabs(at - redPosition) <= kEps;
  e.opacity = 1.0;
  e.color = slotColor(red ? kPeakRed : kPeak);
  e.imageLayer = rowLamp(row);
  e.clipped = false;
  drawQueue.push_back(e);
  // The recorded area takes the wider lamp size plus a pixel around it, so it covers the mark
  // whichever image the row uses.
  if (recording && row >= 0 && row < recording->rows) {
    CRectangle const lamp{e.position.x - box.x, e.position.y - box.y, double(lampImageWidth + 1),
                          double(lampImageHeight + 1)};
    recording->peaks[size_t(row)] = CLampFrame::CMark{widened(lamp), e.color, true};
  }
}

// Draws a line two pixels thick across the row. A row without an entry in thresholds gets none.
// The ruler coordinate is used directly as a position within the view.
void CLevelMeter::drawThreshold(int row) {
  auto const* node = thresholds.findNode(row);
  CRuler* ruler = scaleRuler.get();
  if (!node || !ruler)
    return;
  double const c = ruler->calc.convertValueToCoord(node->value, false, true);
  CPointInt const p = getLampCoords(row, 0, true);
  CRectangle const& box = getViewArea()->TotalRect;
  int const lampWidth = isVertical ? lampImageWidth : lampImageHeight;
  int const across = lampWidth + (rowLamp(row) == lampImages[1].Ptr ? 1 : 0);
  CDrawQueueElement e;
  if (isVertical) {
    e.x = p.x - box.x;
    e.y = c;
    e.width = across;
    e.height = 2.0;
  } else {
    e.x = c;
    e.y = p.y - box.y;
    e.width = 2.0;
    e.height = across;
  }
  e.opacity = 1.0;
  e.color = slotColor(kThreshold);
  e.clipped = true;
  drawQueue.push_back(e);
  if (recording && row >= 0 && row < recording->rows)
    recording->thresholds[size_t(row)] = CLampFrame::CMark{widened(CRectangle{e.x, e.y, e.width, e.height}), e.color, true};
}

// ---------------------------------------------------------------------------------------------
// Changed lamps

bool CLevelMeter::getIsDrawable() {
  return isChildsBuilt && firstListener() && minMax.get() && scaleRuler.get() && isRangeValid && getLampRowCount() > 0 &&
         lampImageWidth != 0 && lampImageHeight != 0;
}

// Describes the frame that the present readings would give, and refills drawQueue while doing so.
// The arrays must be sized before recording is set, since the draw methods write into them by row
// and lamp.
void CLevelMeter::recordDrawQueue(CLampFrame& frame) {
  int const rows = getLampRowCount();
  frame.rows = rows;
  frame.lamps = lampCount;
  frame.box = getViewArea()->TotalRect;
  frame.stripBuilds = stripBuildCount;
  // Must stay the same choice as in drawValueArea, so that a switch of lamp colour makes the
  // frames differ.
  frame.lampColor = colors && colors->disabledColor ? colors->disabledColor : &workingColor;
  frame.opacities.assign(size_t(rows) * size_t(lampCount + 2), -1.0);
  frame.peaks.assign(size_t(rows), CLampFrame::CMark());
  frame.thresholds.assign(size_t(rows), CLampFrame::CMark());
  frame.isOverdrawn = false;
  recording = &frame;
  prepareDrawQueue();
  recording = nullptr;
  frame.isValid = true;
}

// Follows the geometry of drawValueArea but takes the wider strip, so the area is large enough for
// either kind of row.
CRectangle CLevelMeter::lampRunRect(int row, int from, int to) const {
  CRectangle const& box = getViewArea()->TotalRect;
  CPointInt const p = getLampCoords(row, isAscending ? from : to, true);
  double const along = double(lampStep()) * (to - from + 1);
  double const across = double(lampAcross() + 1); // the wider strip
  CRectangle r{p.x - box.x, p.y - box.y, across, along};
  if (!isVertical)
    std::swap(r.width, r.height);
  return widened(r);
}

// Finds one bounding area per row for what differs between two frames. False means that they
// cannot be compared lamp by lamp, for instance after a resize or a strip rebuild, and the caller
// must redraw everything.
bool CLevelMeter::findLampChanges(CLampFrame const& was, CLampFrame const& now, std::vector<CRectangle>& rows) const {
  if (!was.isValid || !now.isValid || was.isOverdrawn || now.isOverdrawn || was.rows != now.rows ||
      was.lamps != now.lamps || was.stripBuilds != now.stripBuilds || was.box != now.box || was.lampColor != now.lampColor)
    return false;
  rows.assign(size_t(now.rows), CRectangle());
  size_t const span = size_t(now.lamps) + 2;
  CRectangle const view{0.0, 0.0, now.box.width, now.box.height};
  for (int r = 0; r < now.rows; ++r) {
    double const* a = was.opacities.data() + size_t(r) * span;
    double const* b = now.opacities.data() + size_t(r) * span;
    // -2 means no change, because -1 is a valid lamp index here. If lamps 3 and 8 differ, the area
    // spans 3 to 8 with the unchanged ones between.
    int first = -2, last = -2;
    for (size_t i = 0; i < span; ++i) {
      if (a[i] == b[i])
        continue;
      if (first < -1)
        first = int(i) - 1;
      last = int(i) - 1;
    }
    CRectangle& out = rows[size_t(r)];
    if (first >= -1)
      out.expandBy(lampRunRect(r, first, last));
    // A moved mark needs both places redrawn: the old one to erase it and the new one to show it.
    auto mark = [&out](CLampFrame::CMark const& old, CLampFrame::CMark const& cur) {
      if (old == cur)
        return;
      if (old.isShown)
        out.expandBy(old.rect);
      if (cur.isShown)
        out.expandBy(cur.rect);
    };
    mark(was.peaks[size_t(r)], now.peaks[size_t(r)]);
    mark(was.thresholds[size_t(r)], now.thresholds[size_t(r)]);
    out.clipBy(view);
  }
  return true;
}

// Compares with the frame last drawn, not with the previous reading, so changes from several
// readings between two frames are not lost. Without a usable comparison it redraws the whole view.
void CLevelMeter::redrawLampChanges() {
  if (isVisualsDirty || !getIsDrawable()) {
    redrawAll();
    return;
  }
  recordDrawQueue(latestLamps);
  if (!findLampChanges(drawnLamps, latestLamps, changedRows)) {
    redrawAll();
    return;
  }
  pendingRows.resize(changedRows.size());
  for (size_t r = 0; r < changedRows.size(); ++r) {
    CRectangle const& changed = changedRows[r];
    CRectangle& pending = pendingRows[r];
    if (changed.isEmpty() || contains(pending, changed))
      continue;
    // Each request holds the earlier ones of the row: a sector's dirty area is their bounds anyway.
    pending.expandBy(changed);
    redrawArea(pending);
  }
}

// Makes the present readings the drawn frame. pendingRows is consulted before it is cleared, and
// the swap comes last because the comparison still needs the old frame; it also lets both frames
// reuse their buffers.
void CLevelMeter::takeDrawnLamps() {
  recordDrawQueue(latestLamps);
  // What the readings changed since the last frame was asked for as it came; whatever else
  // differs (a reading that came without its export) is drawn by the next frame.
  pendingRows.resize(size_t(latestLamps.rows));
  if (drawnLamps.isValid) {
    if (!findLampChanges(drawnLamps, latestLamps, changedRows)) {
      redrawAll();
    } else {
      for (size_t r = 0; r < changedRows.size(); ++r) {
        CRectangle const& changed = changedRows[r];
        if (!changed.isEmpty() && !contains(pendingRows[r], changed))
          redrawArea(changed);
      }
    }
  }
  std::fill(pendingRows.begin(), pendingRows.end(), CRectangle());
  std::swap(drawnLamps, latestLamps);
}

// Keeps, per channel, how long the level has recently stayed on each lamp. drawValueDensityMode
// shows these values as brightness.
void CLevelMeter::updateDensityValues(int channel, double level, bool isLive) {
  if (channel < 0 || channel > CLevelMeterListener::kMaxIndex)
    return;
  // Before the first lamp layout there is nothing to accumulate into.
  if (lampStep() <= 0 || !scaleRuler.get())
    return;
  while (densities.getCount() < channel + 1)
    densities.add();
  CArray<double, 32>& values = densities[channel];
  // A changed lamp count makes the old entries meaningless, so the channel starts again from zero.
  if (values.getCount() != lampCount) {
    values.setItemCount(lampCount);
    for (int i = 0; i < lampCount; ++i)
      values[i] = 0.0;
  }
  double const dt = channel < channelIntervals.getCount() ? channelIntervals[channel] : 0.0;
  // Values fall to a tenth within peakTime: with peakTime 2 and dt 0.02 the factor is about 0.977.
  // Without a peakTime nothing is carried over. The fading comes before the isLive test so that
  // silent channels fade out too.
  double const decay = peakTime > 0.0 ? std::pow(0.1, dt / peakTime) : 0.0;
  for (int i = 0; i < values.getCount(); ++i)
    values[i] *= decay;
  if (!isLive)
    return;
  // A newly added channel starts with the present level as its previous one, so its first reading
  // does not sweep across the meter.
  while (lastLevels.getCount() < channel + 1)
    lastLevels.add(level);
  double const previous = lastLevels[channel];
  lastLevels[channel] = level;
  int lo = 0, hi = 0;
  double loF = 0.0, hiF = 0.0;
  // Covers the whole way from the previous level, so fast moves leave no dark lamps between two
  // readings.
  getLampRange(level, previous, lo, loF, hi, hiF);
  if (isFlat && std::abs(lo - hi) > 1)
    ++lo;
  // A full share adds dt * 10, so 0.1 of dwell reaches full brightness. Sums may exceed 1; the
  // limit is applied when drawing.
  for (int i = std::max(lo, 0); i <= hi && i < values.getCount(); ++i)
    values[i] += dt * 10.0 * (i == lo ? loF : i == hi ? hiF : 1.0);
}

} // namespace qel
