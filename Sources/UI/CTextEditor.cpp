/*
 * Adds a cursor, a selection, editing, clipboard transfer and undo to text that the wrapper base
 * lays out in lines. Input handlers turn keys and mouse positions into cursor moves or edits; an
 * edit rewrites whole paragraph strings and then places the cursor again from its text index. A
 * cursor stores no paragraph: it is looked up from the cursor's y, so y has to match the current
 * layout. The selection runs between two such cursors and is drawn from up to three rectangles.
 */
#include "UI/CTextEditor.h"

#include <algorithm>
#include <cmath>

#include "Core/CClipboard.h"
#include "UI/CTextView.h"
#include "UI/CViewBasePlacement.h"

namespace qel {

namespace {

// This is the spacing of doubles just above 1.0. From 2.0 upwards neighbouring doubles lie further
// apart, so there the comparison amounts to exact equality.
constexpr double kCursorTolerance = 2.220446049250313e-16;
// Stands in for the paragraph limit when maxParagraphLength is zero or negative.
constexpr int kNoLimitRoom = 999999999;

} // namespace

// preferredX is left out, so two cursors that differ only in it are equal and a selection between
// them counts as empty.
bool CTextEditor::CCursor::operator==(CCursor const& other) const {
  return std::fabs(y - other.y) <= kCursorTolerance && index == other.index &&
         std::fabs(x - other.x) <= kCursorTolerance;
}

CTextEditor::CTextEditor(CViewBasePlacement* ownerView) : CTextWrapper(ownerView) {}

CTextEditor::~CTextEditor() {
  acceptedChars.clear();
  history.clear();
}

// ---------------------------------------------------------------------------------------------
// Owner and helpers

void CTextEditor::redrawOwnerArea(CRectangle const& area) {
  if (owner != nullptr && !area.isEmpty())
    owner->redrawArea(area);
}

void CTextEditor::redrawOwner() {
  if (owner != nullptr)
    owner->redrawAll();
}

CString const& CTextEditor::paragraphText(int index) { return getParagraph(index).text; }

// The length itself is a valid result: it is the position behind the last character.
int CTextEditor::clampToText(int paragraph, int index) {
  return std::clamp(index, 0, paragraphText(paragraph).getLength());
}

// Gives -1 when y hits no line or hits a separator. A text with a single line resolves for every
// y, even the -1 that marks a cursor without a line.
int CTextEditor::paragraphOf(CCursor const& at) {
  CLine const* line = getLineAt(at.y, false);
  return line != nullptr ? line->paragraphIndex : -1;
}

int CTextEditor::getCursorParagraph() { return paragraphOf(cursor); }

// Orders the two ends by paragraph first and by index within the same paragraph, since a selection
// dragged upwards has its end before its start. On false the outputs are left untouched.
bool CTextEditor::orderedSelection(CCursor& first, CCursor& last) {
  int const p1 = paragraphOf(selectionStart);
  int const p2 = paragraphOf(selectionEnd);
  if (p1 < 0 || p2 < 0)
    return false;
  bool const startFirst = p1 < p2 || (p1 == p2 && selectionStart.index <= selectionEnd.index);
  first = startFirst ? selectionStart : selectionEnd;
  last = startFirst ? selectionEnd : selectionStart;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Lines and positions

CTextWrapper::CLine const* CTextEditor::getLineAt(double y, bool withSeparators) {
  // Lines are laid out again here if needed, before any of them is looked up.
  update();
  CLine* first = getFirstLine();
  // A single line answers for every y, negative ones included, so a click above or below a
  // one-line field still reaches its text.
  if (first != nullptr && first->next == nullptr)
    return first;
  if (y < 0.0)
    return nullptr;
  CLine* candidate = findLineAt(y);
  // The upper bound is exclusive: a line at y 20 with height 10 covers 20 up to but not including
  // 30, which belongs to the next line.
  if (candidate == nullptr || !(candidate->y <= y && y < candidate->y + candidate->height))
    return nullptr;
  if (!withSeparators && paragraphs[candidate->paragraphIndex].text == SeparatorLine)
    return nullptr;
  return candidate;
}

// Stops at the first or last line when count asks for more, so a huge count is a way to reach the
// end of the text.
CTextWrapper::CLine const* CTextEditor::getSiblingLine(CLine const* line, int count) const {
  while (line != nullptr && count > 0 && line->next != nullptr) {
    line = line->next;
    --count;
  }
  while (line != nullptr && count < 0 && line->previous != nullptr) {
    line = line->previous;
    ++count;
  }
  return line;
}

// Places a cursor on the given line at the character edge closest to x. With redraw set, the old
// place is invalidated before the cursor is changed and the new one afterwards. Callers that pass
// setPreferredX as false keep the column that vertical moves aim for.
void CTextEditor::getNearestCursor(double x, CLine const* line, CCursor& at, bool redraw, bool setPreferredX) {
  if (redraw)
    redrawCursor(at);
  if (line == nullptr) {
    // A y of -1 marks a miss; index and x keep their old values, so callers have to test y.
    at.y = -1.0;
    return;
  }
  at.y = line->y;
  double pen = line->x;
  int const count = line->characters.getCount();
  // Used when x lies behind the whole line: the position after its last character, or the line's
  // own start when it has no characters.
  int index = count > 0 ? line->characters[count - 1].textIndex + 1 : line->firstCharIndex;
  for (int k = 0; k < count; ++k) {
    auto const& c = line->characters[k];
    // The left half of a character puts the cursor before it, the right half after it. For a
    // character 10 wide starting at 0, x 4 gives pen 0 and x 7 gives pen 10.
    if (x < pen + c.width / 2) {
      index = c.textIndex;
      break;
    }
    pen += c.width;
    if (x < pen) {
      index = k + 1 < count ? line->characters[k + 1].textIndex : c.textIndex + 1;
      break;
    }
    // Blanks carry extra width on a stretched line. It is added after both tests, so an x inside
    // the stretch goes to the character that follows.
    if (c.isBlank)
      pen += line->blankStretch;
  }
  at.index = index;
  at.x = std::max(pen, 0.0);
  if (setPreferredX)
    at.preferredX = at.x;
  if (redraw)
    redrawCursor(at);
}

// Treats the paragraphs as one run in which each break counts as one position. With "abc" as
// paragraph 0, offset 4 there becomes offset 0 of paragraph 1, and offset -1 in paragraph 1
// becomes offset 3 of paragraph 0. Offsets beyond either end of the text are clamped to it.
void CTextEditor::getTruePosition(int& paragraph, int& offset) {
  int const count = getParagraphCount();
  while (offset < 0) {
    if (paragraph <= 0) {
      paragraph = 0;
      offset = 0;
      return;
    }
    --paragraph;
    offset += paragraphText(paragraph).getLength() + 1;
  }
  while (offset > paragraphText(paragraph).getLength()) {
    if (paragraph >= count - 1) {
      offset = paragraphText(paragraph).getLength();
      return;
    }
    offset -= paragraphText(paragraph).getLength() + 1;
    ++paragraph;
  }
}

// Finds the line and pen position for a text offset by walking the laid-out characters of its
// paragraph. Text indexes may jump between neighbours: with characters at 0 and 3, offset 1 lands
// forwards on 3, while offset 2 lands backwards on 0. Under the forward rule a step left from 3
// would land on 3 again and the cursor would not move.
void CTextEditor::getCursorFromOffset(int paragraph, int offset, CCursor& at, bool redraw, bool setPreferredX,
                                      bool isBackward) {
  if (redraw)
    redrawCursor(at);
  getTruePosition(paragraph, offset);
  CParagraph& p = getParagraph(paragraph);
  CLine const* lastLine = nullptr;
  double pen = 0.0;
  bool landed = false;
  for (int l = 0; l < p.lines.getCount() && !landed; ++l) {
    CLine const& line = p.lines[l];
    // The offset falls before this line, so the cursor stays at the end of the previous one and
    // keeps the offset it was given.
    if (lastLine != nullptr && line.firstCharIndex > offset)
      break;
    lastLine = &line;
    pen = line.x;
    // Moving backwards, only the last line that begins at or before the offset takes the cursor.
    bool const finalLine = l + 1 >= p.lines.getCount() || p.lines[l + 1].firstCharIndex > offset;
    int const count = line.characters.getCount();
    for (int k = 0; k < count; ++k) {
      auto const& c = line.characters[k];
      bool const here = isBackward ? finalLine && (k + 1 == count || line.characters[k + 1].textIndex > offset)
                                   : c.textIndex >= offset;
      if (here) {
        offset = c.textIndex;
        landed = true;
        break;
      }
      pen += c.width;
      if (c.isBlank)
        pen += line.blankStretch;
    }
  }
  at.y = lastLine != nullptr ? lastLine->y : -1.0;
  at.index = offset;
  at.x = pen;
  if (setPreferredX)
    at.preferredX = pen;
  if (redraw)
    redrawCursor(at);
}

// Both ends are resolved before they are compared, because an offset outside its paragraph can
// move that end into another one.
void CTextEditor::normalizeRange(int& paragraph1, int& offset1, int& paragraph2, int& offset2) {
  getTruePosition(paragraph1, offset1);
  getTruePosition(paragraph2, offset2);
  if (paragraph2 < paragraph1 || (paragraph2 == paragraph1 && offset2 < offset1)) {
    std::swap(paragraph1, paragraph2);
    std::swap(offset1, offset2);
  }
}

// Returns a signed number of positions to add to the cursor index, not an index. In "ab cd", going
// right from 0 gives 2, just before the space, and going left from 5 gives -2, just behind it. At
// a paragraph's edge the count is extended by one to reach that edge: right from 3 gives 2, the
// end of the text.
int CTextEditor::getNearestSpacePos(CCursor const& from, int direction) {
  if (direction == 0)
    return 0;
  int p = paragraphOf(from);
  if (p < 0)
    return 0;
  direction = direction < 0 ? -1 : 1;
  int i = from.index - 1 + (direction > 0 ? 1 : 0);
  int n = 0;
  // Every step moves one position through a text of finite length towards one of its ends.
  for (;;) {
    i += direction;
    n += direction;
    getTruePosition(p, i);
    CString const& text = paragraphText(p);
    if (direction < 0 && i < 1)
      return n - 1;
    if (direction > 0 && i >= text.getLength() - 1)
      return n + 1;
    if (text[i] == 32)
      return n;
  }
}

void CTextEditor::updateCursor() {
  if (getLineAt(cursor.y, false) == nullptr)
    return;
  redrawCursor(cursor);
  getCursorFromOffset(getCursorParagraph(), cursor.index, cursor, true, true, false);
}

// A point that hits no line counts as disabled too, and x plays no part.
bool CTextEditor::isPositionDisabled(double, double y) {
  CLine const* line = getLineAt(y, false);
  return line == nullptr || paragraphs[line->paragraphIndex].isDisabled;
}

int CTextEditor::getHoveredParagraph() {
  update();
  // The stored index may outlive its paragraph when the text gets shorter, so it is dropped here
  // before anyone uses it.
  if (hoveredParagraph >= getParagraphCount())
    hoveredParagraph = -1;
  return hoveredParagraph;
}

// ---------------------------------------------------------------------------------------------
// Selection

void CTextEditor::selectAll(bool isCursorToEnd) {
  if (isCursorToEnd) {
    CCursor end = cursor;
    getNearestCursor(9999.0, getLineAt(0.0, false), end, false, false);
    if (end != cursor) {
      redrawCursor(cursor);
      cursor = end;
      cursor.preferredX = end.x;
      redrawCursor(cursor);
      resetSelection(true);
    }
  }
  // The ends are set directly and the cursor is left alone, so from here on it need not coincide
  // with either end.
  redrawSelection();
  getCursorFromOffset(0, 0, selectionStart, false, false, false);
  int const last = std::max(getParagraphCount() - 1, 0);
  getCursorFromOffset(last, paragraphText(last).getLength(), selectionEnd, false, false, false);
  updateSelectedArea();
  redrawSelection();
}

// A disabled target keeps the current selection if that one is still enabled, otherwise nothing is
// selected; an index out of range also clears it. True is returned only when the selected
// paragraph has changed.
bool CTextEditor::selectParagraph(int index) {
  int target = index;
  if (getParagraph(index).isDisabled) {
    bool const currentEnabled = selectedParagraph >= 0 && selectedParagraph < getParagraphCount() &&
                                !paragraphs[selectedParagraph].isDisabled;
    target = currentEnabled ? selectedParagraph : -1;
  } else if (index < 0 || index >= getParagraphCount()) {
    target = -1;
  }
  if (!isParagraphSelectable || target == selectedParagraph)
    return false;
  redrawParagraph(selectedParagraph);
  selectedParagraph = target;
  redrawParagraph(selectedParagraph);
  return true;
}

// Works out which row a key leads to without selecting it. Disabled rows and separators are
// skipped, and if no row is found the current one is returned, which is -1 when none is selected.
int CTextEditor::getParagraphForKey(int key) {
  update();
  int const count = getParagraphCount();
  int const from = selectedParagraph >= 0 && selectedParagraph < count ? selectedParagraph : -1;
  auto selectableFrom = [&](int start, int step) {
    for (int i = start; i >= 0 && i < count; i += step)
      if (!paragraphs[i].isDisabled && paragraphs[i].text != SeparatorLine)
        return i;
    return -1;
  };
  if (count == 0)
    return -1;
  int found = -1;
  switch (key) {
  case kKeyHome:
    found = selectableFrom(0, 1);
    break;
  case kKeyEnd:
    found = selectableFrom(count - 1, -1);
    break;
  case kKeyUp:
    // Without a current row, Up begins at the last one. From row 0 the search starts at -1, finds
    // nothing and the selection stays put.
    found = selectableFrom(from < 0 ? count - 1 : from - 1, -1);
    break;
  case kKeyDown:
    found = selectableFrom(from + 1, 1);
    break;
  case kKeyPageUp:
  case kKeyPageDown: {
    int const step = key == kKeyPageDown ? 1 : -1;
    // Pages move ten rows, clamped to the list: with 20 rows, Page Down from 3 starts at 13 and
    // from 15 at 19.
    int const start = from < 0 ? (step > 0 ? 0 : count - 1) : std::max(0, std::min(count - 1, from + 10 * step));
    found = selectableFrom(start, step);
    if (found < 0) // past the last selectable row that way: the nearest one before it
      found = selectableFrom(start, -step);
    break;
  }
  default:
    return -1;
  }
  return found < 0 ? from : found;
}

void CTextEditor::setSelectionEnd(CCursor const& end) {
  // The old rectangles have to be invalidated before updateSelectedArea overwrites them, and the
  // new ones after it.
  redrawSelection();
  selectionEnd = end;
  updateSelectedArea();
  redrawSelection();
}

// Collapses the selection onto the cursor. redrawFirst may be false when the caller repaints the
// whole owner anyway, as restoreHistoryState does.
void CTextEditor::resetSelection(bool redrawFirst) {
  if (redrawFirst)
    redrawSelection();
  selectionStart = cursor;
  selectionEnd = cursor;
  updateSelectedArea();
  redrawSelection();
}

// Deletes the selected text and leaves the cursor at the join. The snapshot has to come first so
// that undo brings the deleted text back; it is taken even when nothing is selected, which lets
// callers use this as the first step of an edit.
void CTextEditor::clearSelection(bool makeSnapshot) {
  if (makeSnapshot)
    makeUndoSnapshot();
  redrawSelection();
  int const p1 = paragraphOf(selectionStart);
  int const p2 = paragraphOf(selectionEnd);
  if (p1 >= 0 && p2 >= 0 && selectionStart != selectionEnd) {
    int outParagraph = 0, outOffset = 0;
    deletePortion(p1, selectionStart.index, p2, selectionEnd.index, outParagraph, outOffset);
    getCursorFromOffset(outParagraph, outOffset, cursor, true, true, false);
  }
  selectionStart = cursor;
  selectionEnd = cursor;
  updateSelectedArea();
  redrawSelection();
}

// A selection on one line uses only the first rectangle. Over several lines the first runs from
// the start to the wrap width, the third from 0 to the end, and the second fills the space
// between. With a first line at y 0, height 10, and a last line at y 30, the middle one covers y
// 10 to 30. Read-only text gets no rectangles.
void CTextEditor::updateSelectedArea() {
  for (auto& r : selectionRects)
    r = CRectangle();
  CCursor first, last;
  if (isReadOnly || selectionStart == selectionEnd || !orderedSelection(first, last))
    return;
  CLine const* f = getLineAt(first.y, false);
  CLine const* l = getLineAt(last.y, false);
  if (f == nullptr || l == nullptr)
    return;
  if (f == l) {
    selectionRects[0] = {first.x, f->y, last.x - first.x + 1.0, f->height};
    return;
  }
  selectionRects[0] = {first.x, f->y, wrapWidth - first.x, f->height};
  selectionRects[2] = {0.0, l->y, last.x + 1.0, l->height};
  double const gap = l->y - (f->y + f->height);
  if (gap >= 0.0)
    selectionRects[1] = {0.0, f->y + f->height, wrapWidth, gap};
}

// ---------------------------------------------------------------------------------------------
// Editing

void CTextEditor::insertAtCursor(int character, bool advance) {
  CLine const* line = getLineAt(cursor.y, false);
  if (line == nullptr)
    return;
  int const p = line->paragraphIndex;
  CString text = paragraphText(p);
  // A full paragraph rejects the character and reports it through isLimitMet.
  if (maxParagraphLength > 0 && maxParagraphLength <= text.getLength()) {
    isLimitMet = true;
    return;
  }
  int const index = clampToText(p, cursor.index);
  CString inserted;
  inserted += character;
  text = text.substr(0, index) + inserted + text.substr(index);
  // Invalidated before and after the change, since the new text may wrap to a different height.
  redrawParagraph(p);
  changeParagraph(p, text);
  redrawParagraph(p);
  getCursorFromOffset(p, index + (advance ? 1 : 0), cursor, true, true, false);
}

void CTextEditor::insertAtCursor(CString const& inserted, bool advance) {
  CLine const* line = getLineAt(cursor.y, false);
  if (line == nullptr)
    return;
  int const p = line->paragraphIndex;
  CString text = paragraphText(p);
  // Text that does not fit is cut, not refused: with a limit of 10, a length of 8 and 5 characters
  // to insert, room is 2, two characters go in and isLimitMet is set.
  int const room = (maxParagraphLength > 0 ? maxParagraphLength : kNoLimitRoom) - text.getLength();
  if (room < inserted.getLength())
    isLimitMet = true;
  if (room <= 0)
    return;
  int const count = std::min(room, inserted.getLength());
  int const index = clampToText(p, cursor.index);
  text = text.substr(0, index) + inserted.substr(0, count) + text.substr(index);
  redrawParagraph(p);
  changeParagraph(p, text);
  redrawParagraph(p);
  getCursorFromOffset(p, index + (advance ? count : 0), cursor, true, true, false);
}

void CTextEditor::insertNewParagraphAtCursor() {
  CLine const* line = getLineAt(cursor.y, false);
  if (line == nullptr)
    return;
  int const p = line->paragraphIndex;
  CString const text = paragraphText(p);
  int const index = clampToText(p, cursor.index);
  CString const head = text.substr(0, index);
  CString const tail = text.substr(index);
  redrawParagraph(p);
  // Head and tail were copied out beforehand because both paragraphs are overwritten next: "abcd"
  // split at 2 becomes "ab" and "cd".
  insertParagraph(p, CString());
  changeParagraph(p, head);
  changeParagraph(p + 1, tail);
  redrawParagraph(p);
  redrawParagraph(p + 1);
  getCursorFromOffset(p + 1, 0, cursor, true, true, false);
}

// Joins what precedes the range with what follows it and stores that in the first paragraph.
// Removing from offset 1 of "abc" to offset 2 of "fgh" leaves "ah", and paragraphs in between
// disappear. The cursor is not moved; callers place it from the two outputs.
void CTextEditor::deletePortion(int paragraph1, int offset1, int paragraph2, int offset2, int& outParagraph,
                                int& outOffset) {
  normalizeRange(paragraph1, offset1, paragraph2, offset2);
  outParagraph = paragraph1;
  outOffset = clampToText(paragraph1, offset1);
  CString const built =
      paragraphText(outParagraph).substr(0, outOffset) + paragraphText(paragraph2).substr(clampToText(paragraph2, offset2));
  redrawCursor(cursor);
  redrawParagraph(outParagraph);
  // Runs from the last paragraph down, so that each deletion leaves the indexes still to be
  // visited unchanged.
  for (int p = std::min(paragraph2, getParagraphCount() - 1); p > outParagraph; --p) {
    redrawParagraph(p);
    deleteParagraph(p);
  }
  changeParagraph(outParagraph, built);
  redrawParagraph(outParagraph);
}

// A negative count deletes backwards and may cross a paragraph break. With "ab" above "cd", count
// -1 at the start of "cd" resolves to offset 2 of "ab" and joins them into "abcd".
void CTextEditor::deleteAtCursor(CCursor& at, int count) {
  if (count == 0)
    return;
  int const p = paragraphOf(at);
  if (p < 0)
    return;
  int outParagraph = 0, outOffset = 0;
  deletePortion(p, at.index, p, at.index + count, outParagraph, outOffset);
  getCursorFromOffset(outParagraph, outOffset, at, true, true, false);
  resetSelection(true);
}

// Builds a table indexed by character code, just long enough for the largest code: "09" gives 58
// entries with 48 and 57 set. Empty text leaves the table empty, which isCharAccepted takes as no
// restriction.
void CTextEditor::setAcceptChars(CString const& text) {
  acceptedChars.clear();
  if (text.isEmpty())
    return;
  uint32_t largest = 0;
  for (int i = 0; i < text.getLength(); ++i)
    largest = std::max(largest, text[i]);
  acceptedChars.setItemCount(int(largest) + 1);
  for (int i = 0; i < acceptedChars.getCount(); ++i)
    acceptedChars[i] = 0;
  for (int i = 0; i < text.getLength(); ++i)
    acceptedChars[int(text[i])] = 1;
}

bool CTextEditor::isCharAccepted(int character) const {
  if (acceptedChars.getCount() == 0)
    return true;
  if (character < 0 || character >= acceptedChars.getCount())
    return false;
  return acceptedChars[character] != 0;
}

// ---------------------------------------------------------------------------------------------
// Clipboard

void CTextEditor::copyToClipboard() {
  if (isPassword)
    return;
  int p1 = paragraphOf(selectionStart);
  int p2 = paragraphOf(selectionEnd);
  if (p1 < 0 || p2 < 0 || selectionStart == selectionEnd)
    return;
  int i1 = selectionStart.index, i2 = selectionEnd.index;
  normalizeRange(p1, i1, p2, i2);
  CString result;
  if (p1 == p2) {
    int const from = clampToText(p1, i1);
    result = paragraphText(p1).substr(from, clampToText(p1, i2) - from);
  } else {
    for (int p = p1; p <= p2; ++p) {
      CString const& text = paragraphText(p);
      int const from = p == p1 ? clampToText(p, i1) : 0;
      int const to = p == p2 ? clampToText(p, i2) : text.getLength();
      CString piece = text.substr(from, to - from);
      // Paragraphs are separated by line breaks in the clipboard, so a line feed inside one is
      // written as a marker, which pasteFromClipboard turns back.
      piece.replace("\n", "[BR]");
      if (p > p1)
        result += "\r\n";
      result += piece;
    }
  }
  // A path shown literally in the text goes out as it is written.
  CClipboard::setText(CTextWrapper::plainText(result));
}

void CTextEditor::pasteFromClipboard() {
  CString text;
  CClipboard::getText(text);
  // The filter sees the raw text, so line feeds and the characters of the [BR] marker survive only
  // if they are in the accepted set themselves.
  if (acceptedChars.getCount() > 0) {
    CString kept;
    for (int i = 0; i < text.getLength(); ++i) {
      if (isCharAccepted(int(text[i])))
        kept += int(text[i]);
    }
    text = kept;
  }
  // Pieces between line feeds, empty ones dropped before the carriage returns go.
  CStructArray<CString> pieces;
  int start = 0;
  while (start <= text.getLength()) {
    int end = text.findChar('\n', start);
    if (end < 0)
      end = text.getLength();
    // A blank line ended by carriage return and line feed still holds the carriage return here and
    // becomes an empty paragraph, while a blank line made of a bare line feed is dropped.
    if (end > start)
      pieces.add(text.substr(start, end - start));
    start = end + 1;
  }
  for (int i = 0; i < pieces.getCount(); ++i) {
    CString piece = pieces[i];
    piece.replace("\r", "");
    piece.replace("[BR]", "\n");
    insertAtCursor(piece, true);
    if (i + 1 < pieces.getCount())
      insertNewParagraphAtCursor();
  }
  resetSelection(true);
}

// ---------------------------------------------------------------------------------------------
// History

void CTextEditor::makeUndoSnapshot() {
  // The line number is stored because y is only valid for the present layout; restoring turns the
  // number back into a y.
  int lineIndex = 0;
  CLine const* line = getLineAt(cursor.y, false);
  for (CLine const* l = line != nullptr ? line->previous : nullptr; l != nullptr; l = l->previous)
    ++lineIndex;
  historyPosition += 1;
  // Cuts off entries above the new position, so an edit made after an undo discards the states
  // that were undone.
  history.setItemCount(historyPosition + 1);
  CUndoItem& item = history[historyPosition];
  item.cursor = cursor;
  item.lineIndex = lineIndex;
  item.paragraphTexts.clear();
  for (int p = 0; p < getParagraphCount(); ++p)
    item.paragraphTexts.add(paragraphs[p].text);
}

void CTextEditor::undo() {
  if (historyPosition < 0)
    return;
  // Snapshots are taken before an edit, so the entry at the current position is the state to go
  // back to; the position moves down afterwards, and -1 means nothing is left to undo.
  restoreHistoryState();
  historyPosition -= 1;
}

void CTextEditor::redo() {
  if (historyPosition >= history.getCount() - 1)
    return;
  historyPosition += 1;
  restoreHistoryState();
}

void CTextEditor::restoreHistoryState() {
  if (historyPosition < 0 || historyPosition >= history.getCount())
    return;
  CUndoItem const& item = history[historyPosition];
  clearParagraphs();
  for (int i = 0; i < item.paragraphTexts.getCount(); ++i)
    addParagraph(item.paragraphTexts[i]);
  // The lines must be laid out before the cursor's line can be counted off from the first one.
  update();
  cursor.index = item.cursor.index;
  cursor.x = item.cursor.x;
  cursor.preferredX = item.cursor.preferredX;
  CLine const* line = getFirstLine();
  for (int i = 0; i < item.lineIndex && line != nullptr; ++i)
    line = line->next;
  cursor.y = line != nullptr ? line->y : -1.0;
  resetSelection(false);
  redrawOwner();
}

// ---------------------------------------------------------------------------------------------
// Input

void CTextEditor::handleKeyPress(int key, bool isCtrl, bool isShift, bool& isFinished) {
  isCursorVisible = true;
  // Makes the next timer tick leave the cursor visible instead of toggling it.
  isBlinkHeld = true;
  isFinished = false;
  if (isReadOnly)
    return;
  // Codes below kKeyFirst are characters to insert; the rest are commands and bypass the accepted
  // set.
  bool const isCharacter = key < kKeyFirst;
  if (isCharacter && !isCharAccepted(key))
    return;
  CLine const* line = getLineAt(cursor.y, false);
  if (line == nullptr)
    return;
  if (key == kKeyRedo) {
    redo();
    return;
  }
  if (key == kKeyUndo) {
    undo();
    return;
  }
  // Brings an empty selection to the cursor, so that a following move with Shift starts extending
  // from there.
  if (selectionStart == selectionEnd)
    resetSelection(true);

  auto moveDone = [&] {
    if (isShift)
      setSelectionEnd(cursor);
    else
      resetSelection(true);
  };

  if (isCharacter) {
    // Snapshots while typing are taken at spaces, so undo goes back by roughly a word rather than
    // by a character.
    if (key == 32)
      makeUndoSnapshot();
    clearSelection(false);
    insertAtCursor(key, true);
    resetSelection(true);
    return;
  }
  switch (key) {
  case kKeyEscape:
    isCancelled = true;
    isFinished = true;
    resetSelection(true);
    break;
  case kKeyDelete:
  case kKeyBackspace:
    makeUndoSnapshot();
    if (selectionStart != selectionEnd) {
      clearSelection(false);
    } else {
      int n = key == kKeyDelete ? 1 : -1;
      if (isCtrl)
        n = getNearestSpacePos(cursor, n);
      deleteAtCursor(cursor, n);
    }
    break;
  case kKeyTab:
    clearSelection(true);
    insertAtCursor(CString("    "), true);
    resetSelection(true);
    break;
  case kKeyReturn:
    clearSelection(true);
    // With Ctrl a line feed goes into the same paragraph; without it the paragraph is split in
    // two.
    if (isCtrl)
      insertAtCursor(10, true);
    else
      insertNewParagraphAtCursor();
    resetSelection(true);
    break;
  case kKeyHome:
  case kKeyEnd: {
    CLine const* target = line;
    if (isCtrl) {
      target = getFirstLine();
      // The count is larger than any real number of lines, and getSiblingLine stops at the last
      // one.
      if (key == kKeyEnd)
        target = getSiblingLine(target, 1 << 30);
    }
    getNearestCursor(key == kKeyHome ? 0.0 : wrapWidth, target, cursor, true, true);
    moveDone();
    break;
  }
  case kKeyUp:
  case kKeyDown:
  case kKeyPageUp:
  case kKeyPageDown: {
    int const d = key == kKeyUp ? -1 : key == kKeyDown ? 1 : key == kKeyPageUp ? -10 : 10;
    // On the first or last line the key goes to that line's start or end and sets a new preferred
    // column. Otherwise the column is kept: aiming for 80 across a line that ends at 30 puts the
    // cursor at 30, and the next Down aims for 80 again.
    if (d < 0 && line->previous == nullptr)
      getNearestCursor(0.0, line, cursor, true, true);
    else if (d > 0 && line->next == nullptr)
      getNearestCursor(wrapWidth, line, cursor, true, true);
    else
      getNearestCursor(cursor.preferredX, getSiblingLine(line, d), cursor, true, false);
    moveDone();
    break;
  }
  case kKeyLeft:
  case kKeyRight: {
    int d = key == kKeyLeft ? -1 : 1;
    if (isCtrl)
      d = getNearestSpacePos(cursor, d);
    getCursorFromOffset(line->paragraphIndex, cursor.index + d, cursor, true, true, d < 0);
    isCursorVisible = true;
    moveDone();
    break;
  }
  case kKeySelectAll:
    selectAll(true);
    break;
  case kKeyCut:
    // A password field's text stays where it is.
    if (isPassword)
      break;
    // The copy must precede the deletion, which empties the selection.
    copyToClipboard();
    clearSelection(true);
    break;
  case kKeyCopy:
    copyToClipboard();
    break;
  case kKeyPaste:
    // The snapshot taken here covers the removed selection and the pasted text in one undo step.
    clearSelection(true);
    pasteFromClipboard();
    redrawOwner();
    break;
  default:
    break;
  }
}

void CTextEditor::handleMousePress(double x, double y, bool isDoubleClick) {
  if (isPositionDisabled(x, y))
    return;
  if (!isReadOnly) {
    if (isDoubleClick) {
      selectAll(true);
    } else {
      getNearestCursor(x, getLineAt(y, false), cursor, true, true);
      resetSelection(true);
    }
  }
  if (isSelectAllOnRelease)
    selectAll(true);
}

void CTextEditor::handleMouseMove(double x, double y, bool isButtonDown) {
  if (isParagraphHoverable) {
    CLine const* line = x >= 0.0 && x <= wrapWidth ? getLineAt(y, false) : nullptr;
    int hovered = line != nullptr ? line->paragraphIndex : -1;
    if (hovered >= 0 && paragraphs[hovered].isDisabled)
      hovered = -1;
    // Repaints the row left and the row entered only when the hovered row changes, not on each
    // mouse move.
    if (hovered != hoveredParagraph) {
      redrawParagraph(hoveredParagraph);
      hoveredParagraph = hovered;
      redrawParagraph(hoveredParagraph);
    }
  }
  if (isButtonDown && !isSelectAllOnRelease) {
    // Dragging works on a copy: the cursor stays where the press put it and only the selection end
    // follows the mouse.
    CCursor end = cursor;
    getNearestCursor(x, getLineAt(y, false), end, false, false);
    // Rejects the -1 that getNearestCursor stores when the mouse is over no line, so the last
    // selection end is kept.
    if (end.y > -0.1)
      setSelectionEnd(end);
  }
}

void CTextEditor::handleMouseRelease(double x, double y) {
  if (isPositionDisabled(x, y))
    return;
  CLine const* line = getLineAt(y, true);
  if (line != nullptr && paragraphs[line->paragraphIndex].text != SeparatorLine)
    selectParagraph(line->paragraphIndex);
  if (isSelectAllOnRelease) {
    // Cleared so that it acts for one click only; later presses place the cursor normally.
    isSelectAllOnRelease = false;
    selectAll(true);
  }
}

void CTextEditor::handleFocus(bool doSelectAll, bool selectAllOnRelease) {
  isCursorVisible = true;
  isBlinkHeld = true;
  isCancelled = false;
  redrawCursor(cursor);
  if (doSelectAll && !isReadOnly) {
    // While this is set, a press selects everything again and dragging is ignored, so the click
    // that gives focus does not collapse the selection.
    isSelectAllOnRelease = selectAllOnRelease;
    selectAll(true);
  }
}

void CTextEditor::handleBlur() {
  isCursorVisible = false;
  isBlinkHeld = false;
  // The old cursor area has to be requested before the position is reset, as it can't be found
  // afterwards.
  redrawCursor(cursor);
  cursor = CCursor();
  resetSelection(true);
}

void CTextEditor::handleCursorTimer() {
  // The first tick after a key press or focus only uses up the hold, so the cursor does not vanish
  // right after input.
  if (isBlinkHeld) {
    isBlinkHeld = false;
    return;
  }
  isCursorVisible = !isCursorVisible;
  redrawCursor(cursor);
}

// ---------------------------------------------------------------------------------------------
// Redraw requests

void CTextEditor::updateOwnerClipRegions() {
  // Only a text view marks its cursor, selection and paragraphs with clip regions.
  if (auto* view = dynamic_cast<CTextView*>(owner))
    view->updateClipRegions();
}

// Requests a strip two units wide and as high as the line at the cursor. Nothing is requested when
// y hits no line.
void CTextEditor::redrawCursor(CCursor const& at) {
  CLine const* line = getLineAt(at.y, false);
  if (line == nullptr)
    return;
  updateOwnerClipRegions();
  redrawOwnerArea({at.x, line->y, 2.0, line->height});
}

void CTextEditor::redrawParagraph(int index) {
  // Callers pass -1 when no paragraph is hovered or selected, so getParagraph has to accept an
  // index out of range.
  CParagraph const& p = getParagraph(index);
  updateOwnerClipRegions();
  // Reaches 4 units past the wrap width on both sides and one unit below the paragraph.
  redrawOwnerArea({-4.0, p.y, wrapWidth + 8.0, p.height + 1.0});
}

void CTextEditor::redrawSelection() {
  updateOwnerClipRegions();
  for (auto const& r : selectionRects)
    redrawOwnerArea(r);
}

} // namespace qel
