/*
 * Builds, converts and stores colours kept as an opacity and a planar table of 256 shades.
 * Assigning fills a table from ownTable(), while reading may point m_shared at a stream's bytes
 * instead; both leave at most one of the two pointers set. getRGB() and writeToStream() then work
 * through getTable(), whichever table is in use. The static conversions keep no state and use the
 * same sRGB and L*a*b* helpers as assign().
 */
#include "Other/CColor.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Core/CErrorCode.h"
#include "Core/CMemoryBlockPoolAllocator.h"

namespace qel {

namespace {

// sRGB companding and the reference white of the shade tables.
double linearise(double v) { return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92; }
double encode(double v) { return v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v; }
double labF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }
// Inverse of labF(): the cube is compared with the same 0.008856 at which labF() leaves its
// straight piece, so a value goes back through the matching branch.
double labInverse(double g) {
  double cube = g * g * g;
  return cube > 0.008856 ? cube : (g - 16.0 / 116.0) / 7.787;
}

// A channel fraction as a byte: clamped to 0..1 (NaN gives 1), scaled and rounded.
unsigned char toByte(double v) {
  double c = v < 0.0 ? 0.0 : (v < 1.0 ? v : 1.0);
  if (std::isnan(v))
    c = 1.0;
  return static_cast<unsigned char>(roundHalfAway(c * 255.0));
}

int clampChannel(int c) { return c < 0 ? 0 : (c > 255 ? 255 : c); }

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

} // namespace

CColor::CColor(CColor const& other) : m_opacity(other.m_opacity), m_shared(other.m_shared) {
  // m_own is null here by its default initialiser, so ownTable() allocates. The two colours must
  // not share an owned table, which both destructors would free.
  if (other.m_own)
    std::memcpy(ownTable(), other.m_own, kTableBytes);
}

CColor& CColor::operator=(CColor const& other) {
  if (&other == this)
    return *this;
  m_opacity = other.m_opacity;
  if (other.m_own) {
    std::memcpy(ownTable(), other.m_own, kTableBytes);
    m_shared = nullptr;
  } else {
    // Taking over a borrowed table, or none, gives up the own one: getTable() prefers m_own and
    // would go on showing the old shades.
    CMemoryBlockPoolAllocator::freemem(m_own);
    m_own = nullptr;
    m_shared = other.m_shared;
  }
  return *this;
}

CColor::~CColor() { CMemoryBlockPoolAllocator::freemem(m_own); }

// Allocates at the first need and reuses the block afterwards. The bytes are not set here, so a
// caller has to write all 768 of them.
unsigned char* CColor::ownTable() {
  if (!m_own)
    m_own = static_cast<unsigned char*>(CMemoryBlockPoolAllocator::allocmem(kTableBytes));
  return m_own;
}

void CColor::assign(int red, int green, int blue, double contrast, double opacity, double brightness) {
  m_opacity = opacity;
  double const R = linearise(clampChannel(red) / 255.0);
  double const G = linearise(clampChannel(green) / 255.0);
  double const B = linearise(clampChannel(blue) / 255.0);
  double const fx = labF((41.24 * R + 35.76 * G + 18.05 * B) / 95.047);
  double const fy = labF((21.26 * R + 71.52 * G + 7.22 * B) / 100.0);
  double const fz = labF((1.93 * R + 11.92 * G + 95.05 * B) / 108.883);
  double const L = 116.0 * fy - 16.0;
  // Contrast 0.5 gives e = 1, a straight lightness ramp; 1.0 gives e = 0, where all shades are
  // equally light; 0.0 gives e = 4, which keeps the low shades dark.
  double const base = 2.0 - 2.0 * contrast;
  double const e = base * base;

  unsigned char* table = ownTable();
  m_shared = nullptr;
  for (int i = 0; i < kShadeCount; ++i) {
    // Shades 0 to 8 all use t = 8/255 and come out equal. Shade 255 has t = 1 and so the full L +
    // brightness whatever the contrast.
    double const t = (i > 8 ? i : 8) / 255.0;
    double const Li = std::pow(t, e) * (L + brightness);
    double const gy = (Li + 16.0) / 116.0;
    double const gx = gy + (fx - fy);
    double const gz = gy - (fy - fz);
    // The division by 100 brings X and Z to the 0..1 scale of Y, which the matrix to linear RGB
    // expects.
    double const X = labInverse(gx) * 95.047 / 100.0;
    double const Y = labInverse(gy);
    double const Z = labInverse(gz) * 108.883 / 100.0;
    double const r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
    double const g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
    double const b = 0.0557 * X - 0.204 * Y + 1.057 * Z;
    table[i] = toByte(encode(r));
    table[kShadeCount + i] = toByte(encode(g));
    table[2 * kShadeCount + i] = toByte(encode(b));
  }
}

void CColor::assignLinear(int red, int green, int blue) {
  int const channels[3] = {clampChannel(red), clampChannel(green), clampChannel(blue)};
  unsigned char* table = ownTable();
  m_shared = nullptr;
  for (int c = 0; c < 3; ++c) {
    // The product is at most 255 * 255 and fits an int. Channel 200 at shade 128 gives 25600 / 255
    // = 100.39, stored as 100.
    for (int i = 0; i < kShadeCount; ++i)
      table[c * kShadeCount + i] = static_cast<unsigned char>(roundHalfAway(double(channels[c] * i) / 255.0));
  }
}

void CColor::fillTable(unsigned char value) {
  std::memset(ownTable(), value, kTableBytes);
  m_shared = nullptr;
}

void CColor::assignARGBIntLinear(int color) {
  uint32_t const packed = uint32_t(color);
  assignLinear(int((packed >> 16) & 255), int((packed >> 8) & 255), int(packed & 255));
}

void CColor::getRGB(int& red, int& green, int& blue, int shade) const {
  unsigned char r, g, b;
  getRGB(r, g, b, shade);
  red = r;
  green = g;
  blue = b;
}

void CColor::getRGB(unsigned char& red, unsigned char& green, unsigned char& blue, int shade) const {
  unsigned char const* table = getTable();
  if (shade < 0 || shade >= kShadeCount || !table) {
    red = green = blue = 255;
    return;
  }
  red = table[shade];
  green = table[kShadeCount + shade];
  blue = table[2 * kShadeCount + shade];
}

// Six segments of width 1/6, in each of which one channel moves while the other two stand still.
// Position 0.25 lies in the second with s = 0.5 and gives 0.5, 1, 0.
void CColor::getSpectrumColor(double p, double& red, double& green, double& blue) {
  double const w = 1.0 / 6.0;
  if (p < w) {
    double s = p / w;
    red = 1.0, green = s, blue = 0.0;
  } else if (p < 2.0 / 6.0) {
    double s = (p - w) / w;
    red = 1.0 - s, green = 1.0, blue = 0.0;
  } else if (p < 0.5) {
    double s = (p - 2.0 / 6.0) / w;
    red = 0.0, green = 1.0, blue = s;
  } else if (p < 4.0 / 6.0) {
    double s = (p - 0.5) / w;
    red = 0.0, green = 1.0 - s, blue = 1.0;
  } else if (p < 5.0 / 6.0) {
    double s = (p - 4.0 / 6.0) / w;
    red = s, green = 0.0, blue = 1.0;
  } else {
    double s = (p - 5.0 / 6.0) / w;
    red = 1.0, green = 0.0, blue = 1.0 - s;
  }
  // Outside 0..1 s leaves its range too: position -0.1 gives s = -0.6, and the green of -0.6 is
  // cut to 0, which leaves pure red.
  red = clamp01(red);
  green = clamp01(green);
  blue = clamp01(blue);
}

void CColor::convertRGBtoXYZ(CColorRGB const& rgb, CColorXYZ& xyz) {
  double const R = linearise(rgb.red / 255.0);
  double const G = linearise(rgb.green / 255.0);
  double const B = linearise(rgb.blue / 255.0);
  xyz.X = 41.24 * R + 35.76 * G + 18.05 * B;
  xyz.Y = 21.26 * R + 71.52 * G + 7.22 * B;
  xyz.Z = 1.93 * R + 11.92 * G + 95.05 * B;
}

void CColor::convertXYZtoRGB(CColorXYZ const& xyz, CColorRGB& rgb) {
  double const X = xyz.X / 100.0;
  double const Y = xyz.Y / 100.0;
  double const Z = xyz.Z / 100.0;
  rgb.red = encode(3.2406 * X - 1.5372 * Y - 0.4986 * Z) * 255.0;
  rgb.green = encode(-0.9689 * X + 1.8758 * Y + 0.0415 * Z) * 255.0;
  rgb.blue = encode(0.0557 * X - 0.204 * Y + 1.057 * Z) * 255.0;
}

void CColor::convertXYZtoLAB(CColorXYZ const& xyz, CColorLAB& lab) {
  double const fx = labF(xyz.X / 95.047);
  double const fy = labF(xyz.Y / 100.0);
  double const fz = labF(xyz.Z / 108.883);
  lab.L = 116.0 * fy - 16.0;
  lab.a = 500.0 * (fx - fy);
  lab.b = 200.0 * (fy - fz);
}

void CColor::convertLABtoXYZ(CColorLAB const& lab, CColorXYZ& xyz) {
  double const fy = (lab.L + 16.0) / 116.0;
  double const fx = lab.a / 500.0 + fy;
  double const fz = fy - lab.b / 200.0;
  xyz.X = labInverse(fx) * 95.047;
  xyz.Y = labInverse(fy) * 100.0;
  xyz.Z = labInverse(fz) * 108.883;
}

CString CColor::convertColorToHex(int color) {
  if (color == -1)
    return CString();
  uint32_t const packed = uint32_t(color);
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x%02x", unsigned((packed >> 16) & 255), unsigned((packed >> 8) & 255),
                unsigned(packed & 255));
  return CString(text);
}

int CColor::convertHexToColor(CString const& text) {
  // The framework's integer parser reads a leading "$" as hexadecimal and insists that every
  // further character is a digit; anything it refuses is no colour.
  CString const prefixed = CString("$") + text;
  bool valid = false;
  int value = prefixed.getInt(0, &valid);
  return valid ? value : -1;
}

long CColor::readFromStream(CInputStream& stream) {
  // Held back until the table is there, so a failed read leaves the old opacity.
  double opacity;
  if (long err = stream.readDouble(opacity))
    return QEL_PASS_ERROR(err, getFullName());
  if (unsigned char const* lent = stream.getDataPtr()) {
    // The lent table is kept only when all of it is there.
    if (long err = stream.skip(kTableBytes))
      return QEL_PASS_ERROR(err, getFullName());
    // The lent bytes are not copied and must outlive the colour; the own block goes because
    // getTable() would prefer it.
    CMemoryBlockPoolAllocator::freemem(m_own);
    m_own = nullptr;
    m_shared = lent;
  } else {
    // Read aside first: a short stream fails before the table in use is touched.
    unsigned char table[kTableBytes];
    if (long err = stream.read(table, kTableBytes))
      return QEL_PASS_ERROR(err, getFullName());
    std::memcpy(ownTable(), table, kTableBytes);
    m_shared = nullptr;
  }
  m_opacity = opacity;
  return 0;
}

long CColor::writeToStream(COutputStream& stream) const {
  // Borrowed shades are written as fully as own ones.
  unsigned char const* table = getTable();
  if (!table)
    return QEL_ERROR(0, getFullName(), "@qelstr_CColor_writeToStream_NoTable A colour without shades cannot be written.");
  if (long err = stream.writeDouble(m_opacity))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = stream.write(table, kTableBytes))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
