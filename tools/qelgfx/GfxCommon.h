#pragma once
// Shared parts of qelgfx, the build-time generator of the graphics data (fonts, brushes, image
// sets): the scales every set is drawn at, the failure record and the read-back check that stops
// the build when what a reader makes of the written bytes differs from what was drawn.

#include <string>
#include <vector>

#include "Core/CBuffer.h"
#include "Other/CBrush.h"
#include "Other/CImageSet.h"

namespace qelgfx {

// The user-interface scales of the embedded data, in the order they are stored.
constexpr double kScales[] = {0.8, 1.0, 1.25};

// A generator's failure: what went wrong, named for the person reading the build log.
struct Failure {
  std::string what;
};

// Round half away from zero, as every reader of the data rounds.
int roundToInt(double value);
// The text as UTF-8.
std::string utf8(qel::CString const& text);
// The lines of an error record, which is freed.
std::string errorText(long err);

// Writes the set with storeSetToStream into bytes, reads them back at every scale through the
// set's own reader and compares each scale's data with what was drawn for it. Returns false with
// the difference in problem.
bool storeAndVerify(qel::CImageSet& set, bool isFont, qel::CByteBuffer& bytes, std::string& problem);
bool storeAndVerify(qel::CBrushSet& set, qel::CByteBuffer& bytes, std::string& problem);

// ---------------------------------------------------------------------------------------------
// Fonts

struct FontSpec {
  char const* name;  // file name without ".fnt"
  char const* face;  // the DejaVu file it is rendered from
  int ascent, descent, capGap;
};

extern FontSpec const kFonts[7];
// The character whose glyph is a drawn delete cross in every font, not the face's own.
constexpr int kDeleteIconCode = 0x60;
// The character codes every font holds, ascending.
std::vector<int> fontCodes();

// Renders one font at every scale from the face file in the fonts folder. False with a reason
// (naming the missing file when it is missing).
bool makeFont(FontSpec const& spec, std::string const& fontsDir, qel::CFont& font, std::string& problem);

// ---------------------------------------------------------------------------------------------
// Brushes

extern double const kBrushWidths[6];
constexpr int kBrushSubPixelBits = 4;
void makeBrushSet(qel::CBrushSet& set);

} // namespace qelgfx
