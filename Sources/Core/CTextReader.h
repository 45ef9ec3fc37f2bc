#pragma once
// A tokenising reader of small text files in a C-like syntax. It tracks the line and column of
// every character, skips the blanks at the start of each line and after comments, removes block
// comments ("/*" to "*/") and line comments ("//" to the end of the line), decodes backslash
// escapes, joins lines ended by a backslash, and parses identifiers and quoted strings. Every
// failure names the file, the line and the column.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

// Where an item of the text starts: the parse operations fill one and the messages name it.
struct CTextAnchor {
  int32_t Line = 0;
  int32_t Column = 0;
  CString const* FileName = nullptr;
};

class CTextReader : public CCheckedObject {
public:
  // How the text's characters are stored.
  enum Form : int32_t {
    kFormUTF8 = 0,
    kFormUnits16 = 1, // 16-bit units, little-endian
    kFormUnits32 = 2, // 32-bit units, little-endian
    kFormBytes = 3,   // 8-bit characters
  };

  // A character given back to the reader, delivered again with its own position.
  struct CLeftChar {
    int32_t Char;
    int32_t Line;
    int32_t Column;
    bool FirstOnLine;
  };

  // The path names the text in every message; the text is empty until it is loaded.
  explicit CTextReader(CString const& fileName);
  CTextReader(CTextReader const&) = delete;
  CTextReader& operator=(CTextReader const&) = delete;
  ~CTextReader() override;

  // Handles a line that starts with "//$" (the three characters are read); this base skips the
  // rest of the line, its line feed included. Comments are not recognised while it runs.
  virtual long processSpecialBlock();

  // Takes the whole content of the stream (its size, then one read of that many bytes) as a UTF-8
  // text and goes back to the start: line 1, column 0, blanks and line breaks skipped. On failure
  // the reader is unchanged.
  long load(CPosInputStream& stream);
  // Reads the loaded bytes as another form from here on.
  void setForm(int form) { m_form = form; }

  // The next character after the handling of line breaks, blanks and tabs; 0 at the end.
  int readNextChar();
  // The next character after comments and escapes; c is 0 at the end of the text.
  long readChar(int& c);
  // An identifier: letters, "_", extra1 and extra2 (0: none), and digits after the first
  // character. The anchor (when given) receives its start.
  long parseId(CString& id, CTextAnchor* anchor, int extra1, int extra2);
  // A quoted string in single or double quotes; adjacent parts in the same quotes are joined.
  // The anchor (when given) receives the opening quote's position.
  long parseStr(CString& text, CTextAnchor* anchor);
  // Skips to the end of a block comment whose "/*" is at the anchor.
  long skipCommentBlock(CTextAnchor const& anchor);
  // A hexadecimal number of exactly count digits, or of any number of digits (at least one) for
  // the count -1; the anchor is the escape's backslash, named by the messages.
  long readHex(int count, int& value, CTextAnchor const& anchor);
  // Gives the character just read back, with the current position.
  void pushBack(int c);

  // Line breaks are not delivered at all while set (the state after loading).
  void setSkipLineBreaks(bool skip) {
    m_skipLineBreaks = skip;
    m_skipNextLineBreak = skip;
  }
  bool isSkipLineBreaks() const { return m_skipLineBreaks; }

  // The position of the character just returned; lines and columns count from 1.
  int getLine() const { return m_line; }
  int getColumn() const { return m_column; }
  // Whether the character just returned is the first of its line.
  bool isFirstOnLine() const { return m_firstOnLine; }
  // Whether the character just returned by readChar came from an escape sequence.
  bool isEscaped() const { return m_escaped; }
  CString const& getFileName() const { return m_fileName; }
  // The loaded bytes.
  CByteBuffer const& getText() const { return m_text; }
  // The position of the character just returned as an anchor.
  CTextAnchor getAnchor() const;

protected:
  // The two line-break flags, saved while a caller makes line breaks visible.
  struct CLineBreakMode {
    bool SkipNext;
    bool Skip;
  };
  CLineBreakMode showLineBreaks();
  void restoreLineBreaks(CLineBreakMode const& mode);

  // Decodes one character of the text by the form; 0 at the end, where nothing is consumed.
  uint32_t decodeChar();
  // The error record for a message that names the file, a line and a column.
  long positionError(char const* message, CTextAnchor const& at);

  bool m_skipBlanks = true;
  bool m_inString = false;
  bool m_lineStart = true;
  bool m_firstOnLine = false;
  CString m_fileName;
  int32_t m_form = kFormUTF8;
  CByteBuffer m_text;
  unsigned char const* m_read = nullptr;
  int32_t m_remaining = 0;
  int32_t m_line = 1;
  int32_t m_column = 0;
  bool m_newLinePending = false;
  bool m_inSpecialBlock = false;
  bool m_skipNextLineBreak = true;
  bool m_skipLineBreaks = true;
  bool m_escaped = false;
  CArray<CLeftChar> m_pushedBack;
};

} // namespace qel
