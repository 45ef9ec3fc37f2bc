/*
 * Turns loaded bytes into tokens in layers: decodeChar takes one character by the form,
 * readNextChar adds positions and drops blanks and unwanted line feeds, readChar removes comments
 * and decodes escapes, and parseId and parseStr build text from the result. The layers share one
 * position, one set of flags and one stack of characters given back, so a look-ahead has to put
 * back what it changed. Code that must see line feeds calls showLineBreaks and restores the saved
 * mode on its way out. Until load has succeeded, reading finds an empty text.
 */
#include "Core/CTextReader.h"

#include <utility>

#include "Core/CErrorCode.h"

namespace qel {

namespace {

constexpr int kTab = 9;
constexpr int kLineFeed = 10;
constexpr int kCarriageReturn = 13;

// ASCII letters only: an accented letter ends an identifier.
bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

} // namespace

CTextReader::CTextReader(CString const& fileName) : m_fileName(fileName) {}

CTextReader::~CTextReader() = default;

CTextAnchor CTextReader::getAnchor() const {
  CTextAnchor anchor;
  anchor.Line = m_line;
  anchor.Column = m_column;
  // Points at the reader's own name and is no copy, so an anchor must not be used after its reader
  // is gone.
  anchor.FileName = &m_fileName;
  return anchor;
}

long CTextReader::positionError(char const* message, CTextAnchor const& at) {
  return QEL_ERROR(0, getFullName(), message, at.FileName ? *at.FileName : m_fileName, dec(at.Line), dec(at.Column));
}

// The saved mode stays with the caller, so calls nest: readChar, called from parseId, saves and
// restores flags that parseId has already cleared.
CTextReader::CLineBreakMode CTextReader::showLineBreaks() {
  CLineBreakMode mode{m_skipNextLineBreak, m_skipLineBreaks};
  m_skipNextLineBreak = false;
  m_skipLineBreaks = false;
  return mode;
}

void CTextReader::restoreLineBreaks(CLineBreakMode const& mode) {
  m_skipNextLineBreak = mode.SkipNext;
  m_skipLineBreaks = mode.Skip;
}

long CTextReader::load(CPosInputStream& stream) {
  int size = 0;
  if (long err = stream.getSizeInt32(size))
    return QEL_PASS_ERROR(err, getFullName());
  if (size < 0)
    size = 0;
  CByteBuffer text;
  text.allocinit(size);
  if (long err = stream.read(text.data(), size))
    return QEL_PASS_ERROR(err, getFullName());
  // No member is touched before this point, which keeps the old text readable when the stream
  // fails. m_read is set after the move because it must point into the block the reader now owns.
  m_text = std::move(text);
  m_read = m_text.data();
  m_remaining = size;
  m_form = kFormUTF8;
  m_line = 1;
  m_column = 0;
  m_skipBlanks = true;
  m_lineStart = true;
  m_skipNextLineBreak = true;
  m_skipLineBreaks = true;
  m_inString = false;
  m_firstOnLine = false;
  m_newLinePending = false;
  m_inSpecialBlock = false;
  m_escaped = false;
  m_pushedBack.clear();
  return 0;
}

uint32_t CTextReader::decodeChar() {
  uint32_t c;
  switch (m_form) {
  case kFormUnits16:
    // A single byte left over counts as the end. Units are returned one by one, so a surrogate
    // pair arrives as two characters.
    if (m_remaining < 2)
      return 0;
    c = getLE16(m_read);
    if (c != 0) {
      m_read += 2;
      m_remaining -= 2;
    }
    return c;
  case kFormUnits32:
    if (m_remaining < 4)
      return 0;
    c = getLE32(m_read);
    if (c != 0) {
      m_read += 4;
      m_remaining -= 4;
    }
    return c;
  case kFormBytes:
    if (m_remaining < 1)
      return 0;
    c = m_read[0];
    if (c != 0) {
      ++m_read;
      --m_remaining;
    }
    return c;
  default:
    return readCharUTF8(m_read, m_remaining);
  }
}

// Stores the position current at the call, so a caller that also wants to step its position back
// must do so afterwards.
void CTextReader::pushBack(int c) { m_pushedBack.add(CLeftChar{c, m_line, m_column, m_firstOnLine}); }

int CTextReader::readNextChar() {
  for (;;) {
    // The character given back last comes first. It bypasses the flags below, which were updated
    // when it was first read, so a line feed given back is delivered even while line feeds are
    // skipped.
    int pushed = m_pushedBack.getCount();
    if (pushed > 0) {
      CLeftChar left = m_pushedBack[pushed - 1];
      m_pushedBack.erase(pushed - 1);
      m_line = left.Line;
      m_column = left.Column;
      m_firstOnLine = left.FirstOnLine;
      return left.Char;
    }
    int c = int(decodeChar());
    if (c == 0) {
      // A character 0 ends the text, also one that a malformed UTF-8 sequence decodes to.
      m_remaining = 0;
      return 0;
    }
    // The line number rises only with the character after a line feed. In a, line feed, b the
    // positions are 1:1, 1:2 and 2:1.
    if (m_newLinePending) {
      m_newLinePending = false;
      ++m_line;
      m_column = 1;
    } else {
      ++m_column;
    }
    // Dropped, yet it has taken a column: in a line ended by both characters the line feed stands
    // one column further on.
    if (c == kCarriageReturn)
      continue;
    m_firstOnLine = m_lineStart;
    if (c == kLineFeed) {
      m_newLinePending = true;
      m_skipBlanks = true;
      m_lineStart = true;
      // m_skipNextLineBreak covers one line feed and is then reloaded from m_skipLineBreaks, so a
      // single skip ends here while a lasting one renews itself.
      bool swallow = m_skipNextLineBreak;
      m_skipNextLineBreak = m_skipLineBreaks;
      if (swallow)
        continue;
      return c;
    }
    if (c == kTab) {
      // To the multiple of 4 at or after the column: 1 to 4 become 4, 5 to 8 become 8.
      m_column = m_column - (m_column + 3) % 4 + 3;
      // A skipped blank leaves m_lineStart set, so the first visible character after an
      // indentation still counts as first on its line. After one leading tab it is in column 5.
      if (m_skipBlanks)
        continue;
      m_lineStart = false;
      return c;
    }
    if (c == ' ' && m_skipBlanks)
      continue;
    m_skipBlanks = false;
    m_lineStart = false;
    return c;
  }
}

long CTextReader::readChar(int& c) {
  for (;;) {
    c = readNextChar();
    if (c == '/' && !m_inString && !m_inSpecialBlock) {
      CTextAnchor slash = getAnchor();
      bool slashFirstOnLine = m_firstOnLine;
      // The line feed after a slash must be seen: it ends a line comment.
      CLineBreakMode mode = showLineBreaks();
      int next = readNextChar();
      if (next == '*') {
        restoreLineBreaks(mode);
        if (long err = skipCommentBlock(slash)) {
          c = 0;
          return QEL_PASS_ERROR(err, getFullName());
        }
        continue;
      }
      if (next == '/') {
        long err = 0;
        int after = readNextChar();
        if (after == '$') {
          m_inSpecialBlock = true;
          err = processSpecialBlock();
          m_inSpecialBlock = false;
        } else {
          // The line feed that ends the comment is consumed with it and is not delivered, even in
          // a mode that shows line feeds.
          while (after != 0 && after != kLineFeed)
            after = readNextChar();
        }
        restoreLineBreaks(mode);
        if (err) {
          c = 0;
          return QEL_PASS_ERROR(err, getFullName());
        }
        continue;
      }
      restoreLineBreaks(mode);
      if (next != 0)
        pushBack(next);
      // A plain slash is returned with its own position. This follows pushBack, which had to
      // record the position of the character after it.
      m_line = slash.Line;
      m_column = slash.Column;
      m_firstOnLine = slashFirstOnLine;
      m_escaped = false;
      return 0;
    }

    if (c == '\\') {
      CTextAnchor backslash = getAnchor();
      CLineBreakMode mode = showLineBreaks();
      int next = readNextChar();
      restoreLineBreaks(mode);
      int value = 0;
      switch (next) {
      case 0:
        c = 0;
        m_escaped = false;
        return positionError("@qelstr_CTextReader_readChar_PrematureEOF Premature end of file (file '%1', line %2, pos %3).",
                             backslash);
      case kTab:
      case kLineFeed:
      case ' ':
        // A line continuation: the line break that follows is swallowed.
        m_skipNextLineBreak = true;
        continue;
      case 'b':
        value = 8;
        break;
      case 'n':
        value = 10;
        break;
      case 'r':
        value = 13;
        break;
      case 't':
        value = 9;
        break;
      case 'x':
      case 'u':
      case 'U':
        if (long err = readHex(next == 'x' ? -1 : (next == 'u' ? 4 : 8), value, backslash)) {
          c = 0;
          m_escaped = false;
          return QEL_PASS_ERROR(err, getFullName());
        }
        break;
      default:
        value = next;
        break;
      }
      c = value;
      // Lets parseStr tell an escaped quote, line feed or 0 from a real one, which would end the
      // string or fail.
      m_escaped = true;
      return 0;
    }

    m_escaped = false;
    return 0;
  }
}

long CTextReader::processSpecialBlock() {
  int c;
  // Line feeds are visible here because readChar restores the caller's mode only after this
  // returns; otherwise the loop would run on into later lines.
  do {
    c = readNextChar();
  } while (c != 0 && c != kLineFeed);
  return 0;
}

long CTextReader::skipCommentBlock(CTextAnchor const& anchor) {
  // Reads below the level of comments and escapes, so a further opening mark or a backslash means
  // nothing here and block comments do not nest.
  int c = readNextChar();
  for (;;) {
    if (c == 0)
      return positionError(
          "@qelstr_CTextReader_skipCommentBlock_UnfinishedComment Unfinished comment (file '%1', line %2, pos %3).", anchor);
    if (c == '*') {
      // The character after a star may be the closing slash or another star.
      c = readNextChar();
      if (c == '/')
        break;
      continue;
    }
    c = readNextChar();
  }
  m_skipBlanks = true;
  return 0;
}

long CTextReader::readHex(int count, int& value, CTextAnchor const& anchor) {
  uint32_t accumulated = 0;
  int digits = 0;
  while (count < 0 || digits < count) {
    // The escape ends at its last digit: that is the position the reader reports after it.
    CLeftChar last{0, m_line, m_column, m_firstOnLine};
    int c = readNextChar();
    int digit = c > 0 ? hexDigitValue(uint32_t(c)) : -1;
    if (digit < 0) {
      if (count >= 0)
        return positionError(
            "@qelstr_CTextReader_readHex_InvalidHexValue Invalid hexadecimal value (file '%1', line %2, pos %3).", anchor);
      if (c != 0) {
        pushBack(c);
        m_line = last.Line;
        m_column = last.Column;
        m_firstOnLine = last.FirstOnLine;
      }
      if (digits == 0)
        return positionError("@qelstr_CTextReader_readHex_EmptyHexValue Empty hexadecimal value (file '%1', line %2, pos %3).",
                             anchor);
      break;
    }
    // Digits 4 and 1 give 4, then 4 * 16 + 1 = 65. In a longer run only the last eight digits
    // count, as higher bits drop out of the unsigned value.
    accumulated = accumulated * 16 + uint32_t(digit);
    ++digits;
  }
  value = int(accumulated);
  return 0;
}

long CTextReader::parseId(CString& id, CTextAnchor* anchor, int extra1, int extra2) {
  id.clear();
  // With line feeds skipped, ab and cd on two lines would be read as the one identifier abcd.
  CLineBreakMode mode = showLineBreaks();
  // Set once, before the loop: blanks in front are dropped, and the first other character clears
  // the flag, so a later blank ends the identifier.
  m_skipBlanks = true;
  for (bool first = true;; first = false) {
    int c = 0;
    if (long err = readChar(c)) {
      restoreLineBreaks(mode);
      return QEL_PASS_ERROR(err, getFullName());
    }
    if (first && anchor)
      *anchor = getAnchor();
    // The test for 0 comes first because an unused extra is 0 and would otherwise match the end of
    // the text.
    if (c != 0 && (isLetter(c) || c == '_' || c == extra1 || c == extra2)) {
      id += c;
      continue;
    }
    if (isDigit(c)) {
      if (first) {
        restoreLineBreaks(mode);
        return QEL_ERROR(0, getFullName(),
                         "@qelstr_CTextReader_parseId_InvalidChar Invalid character '%1' encountered (file '%2', line %3, pos %4).",
                         dec(c), m_fileName, dec(m_line), dec(m_column));
      }
      id += c;
      continue;
    }
    // The character after the identifier stays for the next read; a line feed only when line
    // breaks are delivered.
    if (c != 0 && !(c == kLineFeed && mode.Skip))
      pushBack(c);
    restoreLineBreaks(mode);
    if (id.isEmpty())
      return positionError("@qelstr_CTextReader_parseId_prematureEOF Premature end of file (file '%1', line %2, pos %3).",
                           getAnchor());
    return 0;
  }
}

long CTextReader::parseStr(CString& text, CTextAnchor* anchor) {
  text.clear();
  // A line feed must be seen inside a part, so that an unclosed string is reported and not
  // continued on the next line.
  CLineBreakMode mode = showLineBreaks();
  int quote = 0;
  long err = 0;
  // Each turn looks for one opening quote, and the first one fixes the kind: "ab" "cd" gives abcd,
  // but "ab" 'cd' gives ab and the single quote is given back.
  for (;;) {
    // Drops the blanks before a part. The opening quote clears the flag again, so blanks inside
    // the quotes are kept.
    m_skipBlanks = true;
    int c = 0;
    if ((err = readChar(c)) != 0) {
      err = QEL_PASS_ERROR(err, getFullName());
      break;
    }
    if (quote == 0) {
      if ((c != '"' && c != '\'') || m_escaped) {
        err = positionError(
            "@qelstr_CTextReader_parseStr_StringStartExpected String's starting quote expected (file '%1', line %2, pos %3).",
            getAnchor());
        break;
      }
      if (anchor)
        *anchor = getAnchor();
      quote = c;
    } else if (c != quote || m_escaped) {
      // Between parts a line feed is passed over only if the caller was skipping them; otherwise
      // it ends the string and is given back.
      if (c == kLineFeed && !m_escaped && mode.Skip)
        continue;
      if (c != 0)
        pushBack(c);
      break;
    }

    // One part, up to the same kind of quote unescaped.
    m_inString = true;
    for (;;) {
      if ((err = readChar(c)) != 0) {
        err = QEL_PASS_ERROR(err, getFullName());
        break;
      }
      // Escaped characters skip these tests and are added as they are, which is how a string can
      // contain its own quote or a line feed.
      if (!m_escaped) {
        if (c == quote)
          break;
        if (c == kLineFeed) {
          err = positionError(
              "@qelstr_CTextReader_parseStr_UnfinishedLine Unfinished line when reading string (file '%1', line %2, pos %3).",
              getAnchor());
          break;
        }
        if (c == 0) {
          err = positionError(
              "@qelstr_CTextReader_parseStr_PrematureEOF Premature end of file when reading string (file '%1', line %2, pos %3).",
              getAnchor());
          break;
        }
      }
      text += c;
    }
    // Cleared before the next part is looked for, so comments between parts are removed while //
    // inside the quotes stays text.
    m_inString = false;
    if (err)
      break;
  }
  m_inString = false;
  restoreLineBreaks(mode);
  // On failure the text still holds what was read before the error.
  return err;
}

} // namespace qel
