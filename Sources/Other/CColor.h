#pragma once
// The colour that every drawing operation takes: an opacity and a table of 256 shades of red,
// green and blue. Pixels of images, glyphs and brush coverage carry shade indices into that table,
// so one picture is drawn in any colour, darker parts picking darker shades of the same colour.
//
// The table is planar, 768 bytes: red of shades 0..255, then green, then blue. A colour uses its
// own table (pooled memory it owns) when it has one, else a table that it borrows from the data of
// a stream that lends its bytes (embedded resources, which live as long as the library). Every
// assignment builds the own table and drops the borrowed one.
//
// Reading refuses a short stream and then leaves the colour exactly as it was. Drawing (also on
// the renderer's worker threads) only reads the opacity and the table; assignments happen on the
// user-interface thread.

#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

class CColor {
public:
  struct CColorRGB {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
  };
  struct CColorXYZ {
    double X = 0.0;
    double Y = 0.0;
    double Z = 0.0;
  };
  struct CColorLAB {
    double L = 0.0;
    double a = 0.0;
    double b = 0.0;
  };

  static constexpr int kShadeCount = 256;
  static constexpr int kTableBytes = 3 * kShadeCount;
  // Opacity and table.
  static constexpr int kStreamBytes = 8 + kTableBytes;

  CColor() = default;
  CColor(CColor const& other);
  CColor& operator=(CColor const& other);
  ~CColor();

  // Shades of the base colour along a lightness curve in L*a*b*: shade 255 is the base colour with
  // the brightness (L* units) added to its lightness, lower shades darken by the power
  // (2 - 2 contrast)^2 of their index while a* and b* stay. Sets the opacity.
  void assign(int red, int green, int blue, double contrast, double opacity, double brightness);
  // A linear ramp from black (shade 0) to the colour (shade 255); the opacity is unchanged.
  void assignLinear(int red, int green, int blue);
  // As assignLinear with the colour packed as 0x..RRGGBB (the top byte is ignored).
  void assignARGBIntLinear(int color);

  // Every byte of an own table set to one value: a flat colour for what has no colour of its own
  // (a palette's colour that was never computed); the opacity is unchanged.
  void fillTable(unsigned char value);

  // The shade's channels from the table in use; white for a shade outside 0..255 or no table.
  void getRGB(int& red, int& green, int& blue, int shade) const;
  void getRGB(unsigned char& red, unsigned char& green, unsigned char& blue, int shade) const;

  // The table in use (768 bytes, planar), or null before the colour was assigned or read.
  unsigned char const* getTable() const { return m_own ? m_own : m_shared; }
  bool hasOwnTable() const { return m_own != nullptr; }
  bool hasSharedTable() const { return m_shared != nullptr; }
  double getOpacity() const { return m_opacity; }
  void setOpacity(double opacity) { m_opacity = opacity; }

  // The hue ramp of the colour picker: red, yellow, green, cyan, blue, magenta and back, each
  // channel 0..1; positions outside 0..1 continue the end segments and saturate.
  static void getSpectrumColor(double position, double& red, double& green, double& blue);
  static void convertRGBtoXYZ(CColorRGB const& rgb, CColorXYZ& xyz);
  static void convertXYZtoRGB(CColorXYZ const& xyz, CColorRGB& rgb);
  static void convertXYZtoLAB(CColorXYZ const& xyz, CColorLAB& lab);
  static void convertLABtoXYZ(CColorLAB const& lab, CColorXYZ& xyz);
  // Six lower-case hexadecimal digits of the low 24 bits; -1 gives the empty text.
  static CString convertColorToHex(int color);
  // The value of a text of hexadecimal digits only; -1 for anything else.
  static int convertHexToColor(CString const& text);

  // Opacity (f64) and the 768 table bytes. A stream that lends its data lends the table too: the
  // colour then refers to those bytes until it is assigned.
  long readFromStream(CInputStream& stream);
  long writeToStream(COutputStream& stream) const;

private:
  unsigned char* ownTable();

  double m_opacity = 1.0;
  unsigned char const* m_shared = nullptr;
  unsigned char* m_own = nullptr;
};

} // namespace qel
