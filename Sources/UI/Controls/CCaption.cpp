/*
 * Turns a title into a list of positioned glyphs and inline images in three stages that share
 * `pieces`. The title and font setters drop `isMeasured` and ask for a new compact size, which
 * makes `measure` walk the title through `getImageAtPos`. `prepareDraw` then shortens the pieces
 * if asked, resolves their colours and leaves a pen start, a baseline and an image centre. `draw`
 * reads those results and assigns no field, so `prepareDraw` has to run after a change of title,
 * font, colour or alignment before the change can show.
 */
#include "UI/Controls/CCaption.h"

#include <cmath>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Core/CGeometry.h"
#include "UI/CEllipsis.h"
#include "UI/CViewArea.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace qel {

namespace {

CString const kFontName QEL_CONSTANT_ORDER("font-name");
CString const kTextAlignment QEL_CONSTANT_ORDER("text-alignment");
CString const kTextAlignmentV QEL_CONSTANT_ORDER("text-alignment-v");
CString const kTextColor QEL_CONSTANT_ORDER("text-color");
CString const kTitle QEL_CONSTANT_ORDER("title");

// Tenths first, then a whole pixel, halves away from zero both times: a pen at 2.45 lands on 3.
int placeCoord(double value) { return int(roundHalfAway(preroundCoord(value))); }

} // namespace

CCaption::CCaption() = default;

CObject* CCaption::create() { return new CCaption; }

// "is-ellipsis" gets no handler here: `initChilds` reads it once, so a later change of that
// attribute does not reach `isEllipsis`.
void CCaption::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regAttr(kFontName, &handlerEntry<&CCaption::attrFontName>);
  handlers.regAttr(kTextAlignment, &handlerEntry<&CCaption::attrTextAlignment>);
  handlers.regAttr(kTextAlignmentV, &handlerEntry<&CCaption::attrTextAlignmentV>);
  handlers.regAttr(kTextColor, &handlerEntry<&CCaption::attrTextColor>);
  handlers.regAttr(kTitle, &handlerEntry<&CCaption::attrTitle>);
}

long CCaption::initChilds() {
  isEllipsis = getBoolAttribute(CString("is-ellipsis"));
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  // `attrTextColor` drops a value that arrives while `colors` is null, so the colour is applied
  // again once the base class has finished.
  if (colors)
    colors->setColor(0, getStringAttribute(kTextColor));
  return 0;
}

long CCaption::attrFontName(CAttribute& attribute) {
  CString const name = attribute.getString();
  if (name.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CCaption_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
  auto* found = detail::objectAs<CFontObject>(findObject(name));
  if (!found)
    return QEL_ERROR(0, getFullName(), "@qelstr_CCaption_attrFontName_NoFont Font '%1' not found.", name);
  // Both errors above leave the old font in place, and naming the same font again costs neither a
  // measurement nor a redraw.
  if (found == fontObject)
    return 0;
  fontObject = found;
  // This has to come before `updateCompactSize`, which would otherwise report the extent measured
  // with the old font.
  isMeasured = false;
  if (long err = updateCompactSize())
    return QEL_PASS_ERROR(err, getFullName());
  redrawAll();
  return 0;
}

long CCaption::attrTextAlignment(CAttribute& attribute) {
  CString const text = attribute.getString();
  // Any text other than "right" or "center" counts as left (-1), so an unknown word raises no
  // error. Alignment does not affect the extent, so a redraw is enough.
  int8_t const value = text == "right" ? 1 : (text == "center" ? 0 : -1);
  if (value != textAlignment) {
    textAlignment = value;
    redrawAll();
  }
  return 0;
}

long CCaption::attrTextAlignmentV(CAttribute& attribute) {
  CString const text = attribute.getString();
  int8_t const value = text == "bottom" ? 1 : (text == "center" ? 0 : -1);
  if (value != textAlignmentV) {
    textAlignmentV = value;
    redrawAll();
  }
  return 0;
}

long CCaption::attrTextColor(CAttribute& attribute) {
  if (colors)
    colors->setColor(0, attribute.getString());
  redrawAll();
  return 0;
}

long CCaption::attrTitle(CAttribute& attribute) {
  CString const text = attribute.getString();
  if (text == title)
    return 0;
  title = text;
  isMeasured = false;
  if (long err = updateCompactSize())
    return QEL_PASS_ERROR(err, getFullName());
  redrawAll();
  return 0;
}

CFont const* CCaption::regularFont() const {
  return fontObject ? fontObject->getFont(CFontObject::kRegular) : nullptr;
}

// A null layer tells `measure` to leave this position out. After a tag `position` rests on the
// closing bracket, and the caller's own loop increment steps past it.
void CCaption::getImageAtPos(CFont const* font, int& position, CImageLayer const*& layer, CString& colorName) const {
  layer = nullptr;
  int const length = title.getLength();
  uint32_t const c = title[position];
  if (c != '[') {
    colorName.clear();
    if (!font)
      return;
    CImage const* image = font->getImage(int(c));
    layer = image ? image->getFirstLayer() : nullptr;
    return;
  }
  int close = -1, hash = -1, colon = -1;
  // The length test keeps the four letters inside the title. The separators are then searched from
  // left to right, and `close` stays -1 when the '#' or the ']' is missing, which leads to the
  // error branch below.
  if (position + 4 < length && title.substr(position + 1, 4) == "IMG=") {
    hash = title.findChar('#', position + 5);
    if (hash >= 0) {
      colon = title.findChar(':', hash + 1);
      close = title.findChar(']', colon >= 0 ? colon + 1 : hash + 1);
    }
  }
  if (close < 0) {
    logDiagnostic(getFullName(), "Errors in caption: %s", title.convertToASCII().getDataASCII());
    colorName.clear();
    // Without a closing bracket the rest of the title is dropped: `position` goes to the last
    // character, and the caller's loop ends there.
    int const next = title.findChar(']', position + 1);
    position = next >= 0 ? next : length - 1;
    return;
  }
  // For "[IMG=a#5:Red]" at position 0, `hash` is 6, `colon` 8 and `close` 12. The path is then one
  // character from 5 ("a"), the range one character from 7 ("5") and the colour three characters
  // from 9 ("Red").
  CString const path = title.substr(position + 5, hash - position - 5);
  int const rangeEnd = colon >= 0 ? colon : close;
  CString const range = title.substr(hash + 1, rangeEnd - hash - 1);
  colorName = colon >= 0 ? title.substr(colon + 1, close - colon - 1) : CString("Default");
  CImage const* image = CImageSetObject::findImage(path, range, true);
  layer = image ? image->getFirstLayer() : nullptr;
  position = close;
}

void CCaption::measure() {
  pieces.clear();
  measuredWidth = measuredHeight = 0.0;
  metrics[0] = metrics[1] = metrics[2] = 0;
  // Set ahead of the early return, because an empty title or an absent font is a finished
  // measurement too, with no pieces and a zero extent.
  isMeasured = true;
  // A negative value marks the pieces as the whole title, not yet cut to any width.
  fittedRoom = -1.0;
  CFont const* font = regularFont();
  if (!font || title.isEmpty())
    return;
  // Ascent and descent are rounded separately, so the text line is a whole number of pixels high:
  // 11.6 and 3.4 give 12 + 3 = 15.
  metrics[0] = int32_t(roundHalfAway(applyScale(font->ascent)));
  metrics[1] = int32_t(roundHalfAway(applyScale(font->descent)));
  metrics[2] = int32_t(roundHalfAway(applyScale(font->capGap)));
  measuredHeight = metrics[0] + metrics[1];
  for (int i = 0; i < title.getLength(); ++i) {
    CImageLayer const* layer = nullptr;
    CString colorName;
    getImageAtPos(font, i, layer, colorName);
    // A character without a layer becomes no piece and takes no width.
    if (!layer)
      continue;
    CPiece& piece = pieces.add();
    piece.layer = layer;
    piece.colorName = colorName;
    // For a glyph `i` has not moved, so `title[i]` is still the measured character. Blanks matter
    // to `fitWithEllipsis`, which passes them on when it looks for the place to cut.
    piece.isBlank = colorName.isEmpty() && title[i] == ' ';
    if (colorName.isEmpty()) {
      piece.advance = layer->data.advanceWidth;
    } else {
      piece.advance = layer->data.logicalWidth;
      if (layer->data.logicalHeight > measuredHeight)
        measuredHeight = layer->data.logicalHeight;
    }
    measuredWidth += piece.advance;
  }
}

long CCaption::updateCompactSize() {
  // Only a new title or font is walked again: the layout asks often, the text changes rarely.
  if (!isMeasured)
    measure();
  // The measurement is in scaled pixels while the attributes hold unscaled units: 90 pixels at
  // scale 1.5 are reported as 60. A scale of zero reports 0 instead of dividing.
  double const scale = applyScale(1.0);
  if (long err = setAttribute(CString("compact-width"), scale > 0 ? measuredWidth / scale : 0.0, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttribute(CString("compact-height"), scale > 0 ? measuredHeight / scale : 0.0, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Changes `pieces` and `measuredWidth` in place. The height and the metrics stay those of the
// whole title, so shortening does not move the line vertically.
void CCaption::fitWithEllipsis(double room) {
  if (measuredWidth <= room)
    return;
  int marks = 1;
  CImage const* mark = ellipsisMark(regularFont(), marks);
  CImageLayer const* markLayer = mark ? mark->getFirstLayer() : nullptr;
  // The mark consists of `marks` copies of one layer, so its full width is known before the cut is
  // chosen: three copies of 4 pixels need 12. Without a layer the width is 0 and the title is cut
  // with nothing appended.
  double const markWidth = markLayer ? markLayer->data.advanceWidth * marks : 0.0;
  int const keep = piecesBeforeEllipsis(
      pieces.getCount(), [this](int i) { return pieces[i].advance; }, [this](int i) { return pieces[i].isBlank; },
      markWidth, room);
  pieces.setItemCount(keep);
  measuredWidth = 0.0;
  for (int i = 0; i < keep; ++i)
    measuredWidth += pieces[i].advance;
  for (int i = 0; markLayer && i < marks; ++i) {
    CPiece& piece = pieces.add();
    piece.layer = markLayer;
    piece.advance = markLayer->data.advanceWidth;
    measuredWidth += piece.advance;
  }
}

bool CCaption::prepareDraw() {
  if (!fontObject || title.isEmpty() || !colors)
    return false;
  if (!isMeasured)
    measure();
  if (isEllipsis) {
    double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
    if (CViewArea* area = getViewArea())
      area->getInnerBorder(left, top, right, bottom);
    double const room = lastTotalRect.width - left - right;
    // A shift of up to 0.01 pixel keeps the earlier result, which spares a new walk in frames
    // where the inside has not changed.
    if (std::fabs(room - fittedRoom) > 0.01) {
      // Pieces shortened for another inside are walked again from the whole title.
      if (fittedRoom >= 0.0)
        measure();
      fitWithEllipsis(room);
      fittedRoom = room;
    }
  }
  if (pieces.getCount() == 0)
    return false;
  colorMap.clear();
  // The empty name stands for the text colour. The map is refilled on each call, so changed
  // palette colours are picked up.
  colorMap[CString()] = colors->getColor(0);
  for (int i = 0; i < pieces.getCount(); ++i) {
    CPiece& piece = pieces[i];
    if (piece.colorName.isEmpty()) {
      piece.color = colorMap[CString()];
      continue;
    }
    auto const* node = colorMap.findNode(piece.colorName);
    // A name that finds no colour is stored as null too, so repeated images of that name cost one
    // search per call.
    piece.color = node ? node->value : (colorMap[piece.colorName] = colors->findColor(piece.colorName));
  }
  // Positions from the layout and the measured extent, so that draw only places the pieces.
  CRectangle const& box = lastTotalRect;
  double innerLeft = 0.0, innerTop = 0.0, innerRight = 0.0, innerBottom = 0.0;
  if (CViewArea* area = getViewArea())
    area->getInnerBorder(innerLeft, innerTop, innerRight, innerBottom);
  double const cw = measuredWidth, ch = measuredHeight;
  double const m1 = metrics[0], m2 = metrics[1], m3 = metrics[2];
  // With x 10, width 200, a text 50 wide and a right inner border of 4, the pen starts at 10, at
  // 85 or at 10 + 200 - 2 - 4 - 50 = 154.
  preparedPenX = textAlignment < 0 ? box.x
                 : textAlignment == 0 ? box.x + (box.width - cw) * 0.5
                                      : box.x + box.width - 2.0 - innerRight - cw;
  double const top = textAlignmentV < 0 ? box.y
                     : textAlignmentV == 0 ? box.y + (box.height - ch) * 0.5
                                           : box.y + box.height - 2.0 - ch;
  // `dy` centres the text line in a height that an image may have raised. With a height of 30,
  // metrics 14, 4 and 4, `dy` is 6, the baseline lies at top + 20 and the image centre at top +
  // 15, so an image 30 high starts exactly at the top.
  double const dy = (ch - m1 - m2) * 0.5;
  preparedBaseline = top + m1 + dy;
  preparedImageCentre = top + dy + m1 - (m1 - m3) * 0.5;
  return true;
}

void CCaption::draw(CSector const& sector) {
  double pen = preparedPenX;
  for (int i = 0; i < pieces.getCount(); ++i) {
    CPiece const& piece = pieces[i];
    bool const isImage = !piece.colorName.isEmpty();
    double const y = isImage ? preparedImageCentre - piece.layer->data.logicalHeight * 0.5 : preparedBaseline;
    // A piece without a colour is not drawn but still moves the pen. The pen itself stays
    // unrounded, so errors do not add up: advances of 7.3 place pieces at 0, 7 and 15, not 14.
    if (piece.color)
      drawImageLayer(sector, piece.layer, CPointInt{placeCoord(pen), placeCoord(y)}, mainClipRegionIndex, piece.color,
                     1.0, true, false);
    pen += piece.advance;
  }
}

} // namespace qel
