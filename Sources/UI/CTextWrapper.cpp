#include "UI/CTextWrapper.h"

#include <algorithm>
#include <cmath>

#include "Core/CApplication.h"
#include "Core/CErrorCode.h"
#include "Other/CImageSet.h"
#include "UI/CEllipsis.h"
#include "UI/CViewBasePlacement.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace qel {

CString const CTextWrapper::DisabledPrefix QEL_CONSTANT_ORDER("[N/A]");
CString const CTextWrapper::SeparatorLine QEL_CONSTANT_ORDER("[IMG=is.button#HR:Action]");
CString const CTextWrapper::NotePrefix QEL_CONSTANT_ORDER("[N/A][NOTE]");

namespace {

bool beginsWith(CString const& text, CString const& prefix) {
  int const n = prefix.getLength();
  if (text.getLength() < n)
    return false;
  for (int i = 0; i < n; ++i) {
    if (text[i] != prefix[i])
      return false;
  }
  return true;
}

} // namespace

bool CTextWrapper::getItemEnabled(CString const& text) { return !beginsWith(text, DisabledPrefix); }

namespace {

// Invisible, without a glyph in any of the fonts, and no break opportunity: a "[" followed by it
// opens no tag.
constexpr int kLiteralMark = 0x2060;

// Marks that close what comes before them: a line never begins with one, so a quote or a full
// stop stays with its word. A stop counts where it ends the word (`next`, the character after
// it, is none, a blank or another closing mark), not within a name (".config").
bool isClosingMark(uint32_t c, uint32_t next) {
  switch (c) {
  case '\'': case '"': case ')': case 0x2019: case 0x201D: case 0xBB:
    return true;
  case '.': case ',': case ';': case ':': case '!': case '?':
    return next == 0 || next == 32 || next == 10 || next == '[' || isClosingMark(next, 0);
  default:
    return false;
  }
}

// Marks that open what comes after them: one that begins a word never ends a line.
bool isOpeningMark(uint32_t c) {
  switch (c) {
  case '\'': case '"': case '(': case 0x2018: case 0x201C: case 0xAB:
    return true;
  default:
    return false;
  }
}

// The style that the tags set for the text after them.
struct CTextStyle {
  bool bold = false;
  bool italic = false;
  bool color1 = false;
  bool color2 = false;
  bool superscript = false;
  // The font of the style among the wrapper's five.
  int fontSlot() const { return superscript ? 4 : bold && italic ? 1 : bold ? 0 : italic ? 2 : 3; }
};

// Applies a style tag, by its name ("B", "/B", "I", "/I", "C1", "/C1", "C2", "/C2", "SUP",
// "/SUP"), to the style; false for a name that is no style tag.
bool applyStyleTag(CString const& name, CTextStyle& style) {
  struct CTag {
    char const* name;
    bool CTextStyle::*flag;
  };
  static CTag const tags[] = {{"B", &CTextStyle::bold},     {"I", &CTextStyle::italic},        {"C1", &CTextStyle::color1},
                              {"C2", &CTextStyle::color2}, {"SUP", &CTextStyle::superscript}};
  bool const closes = name.getLength() > 0 && name[0] == '/';
  CString const bare = closes ? name.substr(1) : name;
  for (CTag const& tag : tags) {
    if (bare == tag.name) {
      style.*tag.flag = !closes;
      return true;
    }
  }
  return false;
}

} // namespace

CString CTextWrapper::literalText(CString const& text) {
  int const length = text.getLength();
  if (text.findChar('[', 0) < 0)
    return text;
  CString shown;
  for (int i = 0; i < length; ++i) {
    shown += int(text[i]);
    if (text[i] == '[')
      shown += kLiteralMark;
  }
  return shown;
}

CString CTextWrapper::plainText(CString const& shown) {
  int const length = shown.getLength();
  if (shown.findChar('[', 0) < 0)
    return shown;
  CString text;
  for (int i = 0; i < length; ++i) {
    text += int(shown[i]);
    if (shown[i] == '[' && i + 1 < length && shown[i + 1] == uint32_t(kLiteralMark))
      ++i;
  }
  return text;
}

namespace {

constexpr double kSettingTolerance = 2.220446049250313e-16;

bool sameValue(double a, double b) { return std::fabs(a - b) <= kSettingTolerance; }

double roundCoord(double value) { return double(roundHalfAway(value)); }

// Splits at the separator, dropping empty parts.
void splitNonEmpty(CString const& text, char separator, CString parts[2], int& count) {
  count = 0;
  int start = 0;
  int const length = text.getLength();
  while (start <= length) {
    int end = text.findChar(separator, start);
    if (end < 0)
      end = length;
    if (end > start) {
      if (count < 2)
        parts[count] = text.substr(start, end - start);
      ++count;
    }
    start = end + 1;
  }
}

} // namespace

CTextWrapper::CTextWrapper(CViewBasePlacement* ownerView) : owner(ownerView) {}

CTextWrapper::~CTextWrapper() { clearParagraphs(); }

// ---------------------------------------------------------------------------------------------
// Paragraphs

int CTextWrapper::addParagraph(CString const& text) {
  int const index = paragraphs.getCount();
  paragraphs.add();
  assignParagraphText(index, text);
  return index;
}

void CTextWrapper::insertParagraph(int index, CString const& text) {
  // Waiting re-wraps follow the paragraphs they were meant for.
  for (int i = 0; i < dirtyParagraphs.getCount(); ++i) {
    if (dirtyParagraphs[i] >= index)
      ++dirtyParagraphs[i];
  }
  paragraphs.insert(index);
  assignParagraphText(index, text);
  for (int p = index + 1; p < paragraphs.getCount(); ++p) {
    CParagraph& paragraph = paragraphs[p];
    for (int l = 0; l < paragraph.lines.getCount(); ++l)
      paragraph.lines[l].paragraphIndex = p;
  }
  isPositionUpdateNeeded = true;
}

bool CTextWrapper::changeParagraph(int index, CString const& text) {
  if (index < 0 || index >= paragraphs.getCount())
    return false;
  if (paragraphs[index].text == text)
    return false;
  assignParagraphText(index, text);
  return true;
}

void CTextWrapper::deleteParagraph(int index) {
  if (index < 0 || index >= paragraphs.getCount())
    return;
  // The deleted paragraph's own lines leave the map and the chain with it.
  lineMap.clear();
  paragraphs.erase(index);
  for (int i = dirtyParagraphs.getCount() - 1; i >= 0; --i) {
    if (dirtyParagraphs[i] == index)
      dirtyParagraphs.erase(i);
    else if (dirtyParagraphs[i] > index)
      --dirtyParagraphs[i];
  }
  for (int p = index; p < paragraphs.getCount(); ++p) {
    CParagraph& paragraph = paragraphs[p];
    for (int l = 0; l < paragraph.lines.getCount(); ++l)
      paragraph.lines[l].paragraphIndex = p;
  }
  isPositionUpdateNeeded = true;
}

void CTextWrapper::clearParagraphs() {
  lineMap.clear();
  paragraphs.clear();
  dirtyParagraphs.clear();
  isPositionUpdateNeeded = true;
  isFullUpdateNeeded = true;
}

void CTextWrapper::assignParagraphText(int index, CString const& text) {
  if (index < 0 || index >= paragraphs.getCount())
    return;
  CParagraph& paragraph = paragraphs[index];
  paragraph.isDisabled = false;
  paragraph.isNote = false;
  paragraph.text = text;
  if (beginsWith(paragraph.text, NotePrefix)) {
    paragraph.isDisabled = true;
    paragraph.isNote = true;
    paragraph.text = paragraph.text.substr(NotePrefix.getLength());
  } else if (!getItemEnabled(paragraph.text)) {
    paragraph.isDisabled = true;
    paragraph.text = paragraph.text.substr(DisabledPrefix.getLength());
  }
  if (maxParagraphLength > 0 && paragraph.text.getLength() > maxParagraphLength)
    paragraph.text = paragraph.text.substr(0, maxParagraphLength);
  dirtyParagraphs.add(index);
}

CTextWrapper::CParagraph& CTextWrapper::getParagraph(int index) {
  update();
  if (index < 0 || index >= paragraphs.getCount())
    return emptyParagraph;
  return paragraphs[index];
}

void CTextWrapper::setActiveParagraph(int index) {
  if (index == activeParagraph)
    return;
  if (dirtyParagraphs.find(activeParagraph) < 0)
    dirtyParagraphs.add(activeParagraph);
  activeParagraph = index;
  if (dirtyParagraphs.find(activeParagraph) < 0)
    dirtyParagraphs.add(activeParagraph);
  if (owner != nullptr && owner->getViewArea() != nullptr)
    owner->getViewArea()->requestReport();
}

CString CTextWrapper::getLaidOutString(int index) const {
  CString result;
  if (index < 0 || index >= paragraphs.getCount())
    return result;
  if (index == activeParagraph)
    result = activeParagraphPrefix;
  CString const& text = paragraphs[index].text;
  if (isPassword) {
    for (int i = 0; i < text.getLength(); ++i)
      result += '*';
  } else {
    result += text;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Settings

void CTextWrapper::setWrapWidth(double value) {
  if (sameValue(value, wrapWidth))
    return;
  wrapWidth = value;
  isFullUpdateNeeded = true;
}

void CTextWrapper::setAvailableHeight(double value) {
  if (sameValue(value, availableHeight))
    return;
  availableHeight = value;
  isFullUpdateNeeded = true;
}

void CTextWrapper::setIsWrapped(bool value) {
  if (value == isWrapped)
    return;
  isWrapped = value;
  isFullUpdateNeeded = true;
}

void CTextWrapper::setIsLongWordBroken(bool value) {
  if (value == isLongWordBroken)
    return;
  isLongWordBroken = value;
  isFullUpdateNeeded = true;
}

void CTextWrapper::setIsEllipsis(bool value) {
  if (value == isEllipsis)
    return;
  isEllipsis = value;
  isFullUpdateNeeded = true;
}

void CTextWrapper::setNoteLeastWidth(double lineHeights) {
  double const value = std::max(0.0, lineHeights);
  if (sameValue(value, noteLeastLineHeights))
    return;
  noteLeastLineHeights = value;
  isFullUpdateNeeded = true;
}

double CTextWrapper::getNoteLeastWidth() const {
  // A wrapped view or one whose rows end in an ellipsis has the width its place gives it: a note
  // there keeps to that width as every row does.
  if (isWrapped || isEllipsis)
    return 0.0;
  return noteLeastLineHeights * (ascent + descent);
}

void CTextWrapper::setTextAlignment(ETextAlignment value) {
  if (value == textAlignment)
    return;
  textAlignment = value;
  isFullUpdateNeeded = true;
}

void CTextWrapper::setTextAlignmentV(ETextAlignmentV value) {
  if (value == textAlignmentV)
    return;
  textAlignmentV = value;
  isFullUpdateNeeded = true;
}

void CTextWrapper::setLineHeightModifier(double value) {
  if (sameValue(value, lineHeightModifier))
    return;
  lineHeightModifier = value;
  isFullUpdateNeeded = true;
}

void CTextWrapper::setParagraphSpacing(double value) {
  if (sameValue(value, paragraphSpacing))
    return;
  paragraphSpacing = value;
  isPositionUpdateNeeded = true;
}

long CTextWrapper::setFontObject(CFontObject* fontObject) {
  if (fontObject == nullptr)
    return QEL_ERROR(0, CString(), "@qelstr_CTextWrapper_setFontObject_NoFontObject Font object is empty.");
  ascent = 0.0;
  descent = 0.0;
  inkDescent = 0.0;
  raiseHeight = 0.0;
  for (int slot = 0; slot < 5; ++slot) {
    CFont* font = fontObject->getFont(slot);
    if (font == nullptr)
      font = fontObject->getFont(CFontObject::kRegular);
    if (font != fonts[slot]) {
      fonts[slot] = font;
      isFullUpdateNeeded = true;
    }
    getFontParams(font, ascent, descent, raiseHeight);
    if (font)
      inkDescent = std::max(inkDescent, std::ceil(font->descent * LocalSettings.uiScale - 1e-9));
  }
  inkDescent = std::max(inkDescent, descent);
  return 0;
}

void CTextWrapper::getFontParams(CFont* font, double& maxAscent, double& maxDescent, double& maxRaiseHeight) {
  if (font == nullptr)
    return;
  double const scale = LocalSettings.uiScale;
  double const fontAscent = roundCoord(font->ascent * scale);
  maxAscent = std::max(maxAscent, fontAscent);
  maxDescent = std::max(maxDescent, roundCoord(font->descent * scale));
  maxRaiseHeight = std::max(maxRaiseHeight, fontAscent - roundCoord(font->capGap * scale));
}

// ---------------------------------------------------------------------------------------------
// Layout

void CTextWrapper::placeLine(CLine& line, bool wrapped, int blankCount, bool separator) const {
  if (separator)
    return;
  double const available = wrapWidth - leftInset - rightInset;
  switch (textAlignment) {
  case kAlignLeft:
    line.x = leftInset;
    break;
  case kAlignCenter:
    line.x = (wrapWidth - line.width) * 0.5;
    break;
  case kAlignJustify:
    line.x = leftInset;
    if (wrapped && blankCount > 0)
      line.blankStretch = (available - line.width) / blankCount;
    break;
  case kAlignRight:
    line.x = wrapWidth - 2.0 - rightInset - line.width;
    break;
  }
}

void CTextWrapper::shortenWithEllipsis(CArray<CLine::CCharacter>& elements, double available, double& pen,
                                       double& runningWidth) const {
  int marks = 1;
  CImage* mark = ellipsisMark(fonts[3], marks);
  double const markWidth = mark ? mark->getFirstLayer()->data.advanceWidth : 0.0;
  int const keep = piecesBeforeEllipsis(
      elements.getCount(), [&elements](int i) { return elements[i].width; },
      [&elements](int i) { return elements[i].isBlank; }, markWidth * marks, available - 1.0);
  double width = 0.0;
  for (int i = 0; i < keep; ++i)
    width += elements[i].width;
  // The mark takes the place of the first letter left out, in its colour.
  CLine::CCharacter const first = keep < elements.getCount() ? elements[keep] : CLine::CCharacter{};
  elements.setItemCount(keep);
  for (int i = 0; mark && i < marks; ++i) {
    CLine::CCharacter& element = elements.add();
    element = first;
    element.image = mark;
    element.actionIndex = -1;
    element.width = markWidth;
    element.isText = true;
    element.isSeparator = false;
    element.isBlank = false;
    element.y = ascent;
    width += markWidth;
  }
  pen = width;
  runningWidth = width + 1.0;
}

void CTextWrapper::wrapParagraph(int index) {
  if (index < 0 || index >= paragraphs.getCount())
    return;
  CParagraph& paragraph = paragraphs[index];
  paragraph.imageActions.clear();
  paragraph.lines.clear();
  isPositionUpdateNeeded = true;

  // A note wraps to the width its list's other rows give, or to its own least width where they
  // are narrower, unless those rows end in an ellipsis.
  double available = wrapWidth - leftInset - rightInset;
  if (paragraph.isNote)
    available = std::max(available, getNoteLeastWidth());
  bool const wraps = isWrapped || (paragraph.isNote && !isEllipsis);
  if (wraps && available < 1.0)
    return;

  CString const text = getLaidOutString(index);
  int const length = text.getLength();
  if (length == 0) {
    CLine& line = paragraph.lines.add();
    line.height = ascent + descent + lineHeightModifier;
    line.paragraphIndex = index;
    placeLine(line, false, 0, false);
    return;
  }

  CTextStyle style;
  bool separator = false;
  double pen = 0.0;
  double runningWidth = 0.0;
  double lineHeight = text == SeparatorLine ? 0.0 : ascent + descent;
  double contentOffset = 0.0;
  int blankCount = 0;
  int lineStart = 0;
  // Elements of the line: where its last word begins and its last inline image (-1: none), for a
  // word that no blank can break.
  int wordStart = 0, lastImage = -1;
  struct {
    int index = 0;
    double lineHeight = 0.0;
    double contentOffset = 0.0;
    double runningWidth = 0.0;
  } lastBlank;
  CArray<CLine::CCharacter> elements;

  // The glyph of a character in a style, null where its font has none.
  auto glyphOf = [this](uint32_t c, CTextStyle const& in) -> CImage* {
    CFont* const font = fonts[in.fontSlot()];
    return font != nullptr && c >= 32 && c <= uint32_t(CImageSet::kMaxImageIndex) ? font->getImage(int(c)) : nullptr;
  };
  auto finishLine = [&](bool wrapped, int nextStart) {
    if (isEllipsis && !wraps && std::max(runningWidth, pen) > available)
      shortenWithEllipsis(elements, available, pen, runningWidth);
    CLine& line = paragraph.lines.add();
    line.characters = elements;
    line.height = lineHeight + lineHeightModifier;
    line.firstCharIndex = lineStart;
    line.paragraphIndex = index;
    line.contentOffset = contentOffset;
    line.width = std::max(runningWidth, pen);
    placeLine(line, wrapped, blankCount, separator);
    lineHeight = ascent + descent;
    separator = false;
    elements.clear();
    contentOffset = 0.0;
    pen = 0.0;
    runningWidth = 0.0;
    blankCount = 0;
    lineStart = nextStart;
    wordStart = 0;
    lastImage = -1;
  };

  // Where a word that no blank can break leaves the line (the first element of the next line, the
  // letter being laid out when it is the element count), -1 to let it overflow. A file's path
  // goes on after its last "/" on the line; else after its last "-", "." or "_" (a kept copy's
  // name, "default-preset.damaged-20261215-222144", so that every line holds whole parts of
  // it); else, where long words break, after the last letter that fits. Either way no line
  // begins with a closing mark, a word's opening mark never ends one, an inline image is never
  // carried over, and a run of digits (a date, a time) is never parted: a user who types the name
  // from the lines gets what they read.
  auto wordBreak = [&](uint32_t c, int textIndex, bool isText) {
    int const count = elements.getCount();
    auto charAt = [&](int k) { return k < count ? text[elements[k].textIndex] : c; };
    auto isDigit = [&](int k) {
      uint32_t const d = charAt(k);
      return k >= 0 && (k < count ? elements[k].isText : isText) && d >= '0' && d <= '9';
    };
    auto closesAt = [&](int k) {
      int const at = k < count ? elements[k].textIndex : textIndex;
      return isClosingMark(charAt(k), at + 1 < length ? text[at + 1] : 0u);
    };
    auto onlyOpening = [&](int k) {
      for (int j = wordStart; j < k; ++j)
        if (!isOpeningMark(charAt(j)))
          return false;
      return true;
    };
    auto allowed = [&](int k) {
      return k > wordStart && k > lastImage && !closesAt(k) && !onlyOpening(k) && !(isDigit(k - 1) && isDigit(k));
    };
    // A break after the mark at k - 1: a "-", "." or "_" that a word begins with (".config",
    // "-5") stays with it.
    auto breaksAfter = [&](int k, bool slash) {
      if (k - 1 < wordStart || !elements[k - 1].isText)
        return false;
      uint32_t const m = charAt(k - 1);
      if (slash)
        return m == '/';
      return (m == '-' || m == '.' || m == '_') && k - 2 >= wordStart && !isOpeningMark(charAt(k - 2));
    };
    for (bool slash : {true, false})
      for (int k = count; k > wordStart; --k)
        if (breaksAfter(k, slash) && allowed(k))
          return k;
    if (!isLongWordBroken || !isText)
      return -1;
    for (int k = count; k > wordStart; --k)
      if (allowed(k))
        return k;
    // Nothing but digits on the line: a number longer than the line goes on where it must.
    for (int k = count; k > wordStart; --k)
      if (k > lastImage && !closesAt(k) && !onlyOpening(k))
        return k;
    return count;
  };

  int i = 0;
  while (i <= length) {
    uint32_t const c = i < length ? text[i] : 10u;
    if (c == 32) {
      ++blankCount;
      lastBlank.index = i;
      lastBlank.lineHeight = lineHeight;
      lastBlank.contentOffset = contentOffset;
      lastBlank.runningWidth = runningWidth;
    }

    int next = i + 1;
    bool isNewline = c == 10;
    bool isText = true;
    CImage* image = nullptr;
    int actionIndex = -1;
    double offsetY = 0.0;
    bool handled = false;

    if (c == '[') {
      int const close = text.findChar(']', i + 1);
      if (close > i) {
        CString const name = text.substr(i + 1, close - i - 1);
        bool recognised = true;
        if (name == "BR")
          isNewline = true;
        else if (name.isBeginningEqual("IMG=")) {
          CString parts[2];
          int count = 0;
          splitNonEmpty(name.substr(4), ':', parts, count);
          CString const reference = parts[0];
          CString const action = count > 1 ? parts[1] : CString();
          CString names[2];
          splitNonEmpty(reference, '#', names, count);
          image = CImageSetObject::findImage(names[0], names[1], true);
          if (image == nullptr) {
            recognised = false;
          } else {
            isText = false;
            CImageLayer* layer = image->getFirstLayer();
            double const h = layer != nullptr ? double(layer->data.logicalHeight) : 0.0;
            offsetY = -0.5 * (raiseHeight + h);
            if (h > lineHeight) {
              lineHeight = h;
              contentOffset = 0.5 * (raiseHeight + h) - ascent;
            }
            if (names[0] == "is.button" && names[1] == "HR")
              separator = true;
            if (!action.isEmpty()) {
              paragraph.imageActions.add(action);
              actionIndex = paragraph.imageActions.getCount() - 1;
            }
          }
        } else {
          recognised = applyStyleTag(name, style);
        }
        if (recognised) {
          next = close + 1;
          if (!isNewline && isText) {
            // A style switch draws nothing.
            i = next;
            continue;
          }
          handled = true;
        }
      }
    }

    if (!handled && !isNewline) {
      image = glyphOf(c, style);
      offsetY = style.superscript ? -0.5 * raiseHeight : 0.0;
    }

    runningWidth = pen;
    CImageLayer* layer = image != nullptr ? image->getFirstLayer() : nullptr;
    double advance = 0.0;
    if (layer == nullptr) {
      if (!isNewline) {
        i = next;
        continue;
      }
    } else {
      advance = isText ? layer->data.advanceWidth : separator ? 0.0 : double(layer->data.logicalWidth);
      pen += advance;
      runningWidth = pen + 1.0;
    }

    if (wraps && pen > available && !isNewline) {
      int breakAt = -1;
      if (c == 32) {
        breakAt = elements.getCount();
      } else {
        for (int k = elements.getCount() - 1; k >= 1; --k) {
          if (elements[k].isBlank) {
            breakAt = k;
            break;
          }
        }
      }
      // The resumed scan must move past the line's start, or the same text would break forever.
      if (breakAt > 0 && lastBlank.index >= lineStart) {
        elements.setItemCount(breakAt);
        lineHeight = lastBlank.lineHeight;
        contentOffset = lastBlank.contentOffset;
        pen = lastBlank.runningWidth;
        runningWidth = lastBlank.runningWidth;
        --blankCount;
        i = lastBlank.index + 1;
        finishLine(true, i);
        continue;
      }
      // No blank to break at: the word longer than the line goes on on the next line (see
      // wordBreak), so that no letter is drawn past the line's end. A quote that opens it stays
      // with its first part. The letters after the break move with their layout; the one being
      // laid out is taken again there.
      int const split = c != 32 && elements.getCount() > 0 ? wordBreak(c, i, isText) : -1;
      if (split > 0) {
        int const count = elements.getCount();
        CArray<CLine::CCharacter> carried;
        for (int k = split; k < count; ++k)
          carried.add(elements[k]);
        int const nextStart = split < count ? elements[split].textIndex : i;
        elements.setItemCount(split);
        pen = 0.0;
        for (int k = 0; k < split; ++k)
          pen += elements[k].width;
        runningWidth = pen + 1.0;
        finishLine(true, nextStart);
        for (int k = 0; k < carried.getCount(); ++k) {
          elements.add(carried[k]);
          pen += carried[k].width;
        }
        runningWidth = carried.getCount() > 0 ? pen + 1.0 : 0.0;
        continue;
      }
    }

    if (isNewline) {
      finishLine(false, next);
      i = next;
      continue;
    }

    CLine::CCharacter& element = elements.add();
    element.colorIndex = style.color2 ? 2 : style.color1 ? 1 : 0;
    element.image = image;
    element.actionIndex = actionIndex;
    element.width = advance;
    element.isText = isText;
    element.isSeparator = separator;
    element.isBlank = c == 32;
    element.textIndex = i;
    element.y = offsetY + ascent;
    if (c == 32)
      wordStart = elements.getCount();
    else if (!isText)
      lastImage = elements.getCount() - 1;
    i = next;
  }
}

void CTextWrapper::update() {
  if (paragraphs.getCount() == 0 && !allowNoParagraphs) {
    addParagraph(CString());
    update();
    return;
  }
  if (isFullUpdateNeeded) {
    isFullUpdateNeeded = false;
    // New metrics move the text even when there is no paragraph to wrap.
    isPositionUpdateNeeded = true;
    for (int p = 0; p < paragraphs.getCount(); ++p)
      wrapParagraph(p);
  } else {
    for (int d = 0; d < dirtyParagraphs.getCount(); ++d)
      wrapParagraph(dirtyParagraphs[d]);
  }
  dirtyParagraphs.clear();

  if (isPositionUpdateNeeded) {
    isPositionUpdateNeeded = false;
    lineMap.clear();
    textWidth = 0.0;
    double notesWidth = 0.0;
    double y = 0.0;
    CLine* previous = nullptr;
    bool anyLine = false;
    for (int p = 0; p < paragraphs.getCount(); ++p) {
      CParagraph& paragraph = paragraphs[p];
      paragraph.y = roundCoord(y);
      paragraph.height = 0.0;
      if (p > 0)
        y += paragraphSpacing;
      for (int l = 0; l < paragraph.lines.getCount(); ++l) {
        CLine& line = paragraph.lines[l];
        line.previous = previous;
        line.next = nullptr;
        if (previous != nullptr)
          previous->next = &line;
        previous = &line;
        line.y = roundCoord(y);
        lineMap[y] = &line;
        y += line.height;
        paragraph.height += line.height;
        double& widest = paragraph.isNote ? notesWidth : textWidth;
        widest = std::max(widest, line.width);
        anyLine = true;
      }
    }
    if (textWidth <= 0.0)
      textWidth = notesWidth;
    else
      textWidth = std::max(textWidth, std::min(notesWidth, getNoteLeastWidth()));
    textHeight = anyLine ? y : ascent + descent;

    if (textAlignmentV == kAlignVCenter) {
      double const offset = (availableHeight - textHeight) * 0.5;
      for (int p = 0; p < paragraphs.getCount(); ++p) {
        CParagraph& paragraph = paragraphs[p];
        paragraph.y += offset;
        for (int l = 0; l < paragraph.lines.getCount(); ++l)
          paragraph.lines[l].y = roundCoord(paragraph.lines[l].y + offset);
      }
    }
  }
}

void CTextWrapper::getTextSize(double& width, double& height) {
  update();
  width = textWidth;
  height = textHeight;
}

bool CTextWrapper::hasNotes() const {
  for (int p = 0; p < paragraphs.getCount(); ++p)
    if (paragraphs[p].isNote)
      return true;
  return false;
}

CTextWrapper::CLine* CTextWrapper::findLineAt(double y) {
  auto* node = lineMap.findNodeEqualOrSmaller(y);
  return node != nullptr ? node->value : nullptr;
}

CTextWrapper::CLine* CTextWrapper::getFirstLine() {
  for (int p = 0; p < paragraphs.getCount(); ++p) {
    if (paragraphs[p].lines.getCount() > 0)
      return &paragraphs[p].lines[0];
  }
  return nullptr;
}

} // namespace qel
