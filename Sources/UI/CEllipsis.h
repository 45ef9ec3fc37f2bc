#pragma once
// How a text too wide for its room is shortened where it is drawn (a caption's title, a list's
// row): up to the last word that fits, followed by an ellipsis ("\u2026", or three full stops in
// a font without it); a single word wider than the room keeps the letters that fit. The blanks
// before the mark are dropped. What the text holds stays whole: only what is drawn is shorter.
//
// Any thread that may read the font.

#include "Other/CImage.h"
#include "Other/CImageSet.h"

namespace qel {

// The ellipsis mark of a font: its glyph, drawn `marks` times (one ellipsis, or three full
// stops); null when the font has neither.
inline CImage* ellipsisMark(CFont const* font, int& marks) {
  CImage* mark = font ? font->getImage(0x2026) : nullptr;
  marks = 1;
  if (!mark || !mark->getFirstLayer()) {
    mark = font ? font->getImage('.') : nullptr;
    marks = 3;
  }
  return mark && mark->getFirstLayer() ? mark : nullptr;
}

// How many of `count` pieces, of the advances and blanks given, are drawn before a mark of
// `markWidth` inside `room`.
template <class Advance, class IsBlank>
int piecesBeforeEllipsis(int count, Advance advance, IsBlank isBlank, double markWidth, double room) {
  double width = 0.0;
  int fits = 0, wordEnd = -1;
  for (; fits < count && width + advance(fits) + markWidth <= room; ++fits) {
    if (isBlank(fits))
      wordEnd = fits;
    width += advance(fits);
  }
  if (fits < count && isBlank(fits))
    wordEnd = fits;
  int keep = wordEnd > 0 ? wordEnd : fits;
  while (keep > 0 && isBlank(keep - 1))
    --keep;
  return keep;
}

} // namespace qel
