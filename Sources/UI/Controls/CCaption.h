#pragma once
// One line of text in one colour (tag "ui:caption"), drawn with the glyphs of the regular style of
// a font object and aligned inside the view, with small images embedded by the tag
// "[IMG=" set path "#" range [":" colour] "]" (colour "Default" when left out). No wrapping, no
// selection, no editing. The caption measures its text and reports the extent as its compact
// size, so a "compact" layout fits the view to the text; an inline image taller than the line
// raises the height and the line is centred in it.
//
// Any other "[" is an error: the title is logged once ("Errors in caption: ...") when it is
// measured and the text up to the next "]" is left out. The title is walked once per change of
// title or font (on the user-interface thread), into the list of pieces that `prepareDraw` gives
// their colours and positions each frame; `draw` only places the pieces, on any render thread.
// A font object without a regular style, or no font, draws and measures nothing; a view without
// any palette leaves inline images out.
//
// With "is-ellipsis" a title wider than the view's inside is drawn up to the last word that fits,
// followed by an ellipsis ("\u2026", or three full stops in a font without it); a single word
// wider than the inside is cut at its last letter that fits. The title itself stays whole (a user's
// name is kept and shown elsewhere in full): only what is drawn is shortened, again whenever the
// inside changes.
//
// The font object is not owned: it belongs to the shared graphics objects, which live as long as
// the library.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "UI/CView.h"

namespace qel {

class CFont;
class CFontObject;
class CImageLayer;

class CCaption : public CView {
public:
  CCaption();

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long initChilds() override;
  void draw(CSector const& sector) override;
  bool prepareDraw() override;

  virtual long attrFontName(CAttribute& attribute);
  virtual long attrTextAlignment(CAttribute& attribute);
  virtual long attrTextAlignmentV(CAttribute& attribute);
  virtual long attrTextColor(CAttribute& attribute);
  virtual long attrTitle(CAttribute& attribute);
  long updateCompactSize() override;

  // The layer to draw at the title's position (a glyph of the font when given, or an inline
  // image) and its colour name (empty for a glyph); moves the position to the end of a tag.
  void getImageAtPos(CFont const* font, int& position, CImageLayer const*& layer, CString& colorName) const;

  // One drawn element of the title, in order.
  struct CPiece {
    CImageLayer const* layer = nullptr;
    CString colorName; // empty: a glyph in the text colour
    double advance = 0.0;
    CColor const* color = nullptr; // resolved by prepareDraw
    bool isBlank = false; // a space between words
  };

  // Fields, in this order.
  CMap<CString, CColor const*> colorMap;
  CFontObject* fontObject = nullptr;
  CString title;
  int8_t textAlignment = -1;
  int8_t textAlignmentV = -1;
  // What the last measurement left: the pieces, the extent in pixels and the scaled metrics.
  CStructArray<CPiece, 32> pieces;
  bool isMeasured = false;
  double measuredWidth = 0.0;
  double measuredHeight = 0.0;
  int32_t metrics[3] = {0, 0, 0};
  // What prepareDraw left for draw: the unrounded pen start, the baseline and the image centre.
  double preparedPenX = 0.0;
  double preparedBaseline = 0.0;
  double preparedImageCentre = 0.0;

private:
  CFont const* regularFont() const;
  void measure();
  // Shortens the measured pieces to `room` pixels with an ellipsis (see the class comment).
  void fitWithEllipsis(double room);

  bool isEllipsis = false;
  double fittedRoom = -1.0; // the inside the pieces were last shortened to
};

} // namespace qel
