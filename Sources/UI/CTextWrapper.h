#pragma once
// The text wrapper of the text view: breaks marked-up text into lines. Lists and paragraphs share
// two of its conventions: an item or paragraph whose text begins with DisabledPrefix is shown
// disabled and cannot be chosen, and an item whose whole text is SeparatorLine is drawn as a
// separator line. An item that begins with NotePrefix is a note: disabled, and telling something
// about the list rather than offering a choice (a damaged file, what was kept of it), so it never
// makes the list wider than its other rows take. It wraps to their width, or, where rows end in
// an ellipsis, is shortened with one; its text stays whole. A list of short rows in a view that
// takes the width of its text may give a note a least width of its own (setNoteLeastWidth), so
// that a long note reads in a few lines rather than a tall column of broken words: the text is
// then as wide as the note's widest line up to that width, never wider.
//
// The wrapper owns the paragraphs of one text view and their layout: per paragraph its lines, per
// line its drawn elements (glyphs and inline images), the position of every line, a map from
// vertical position to line and the size of the whole text. The layout is lazy: setters and
// paragraph edits only flag what must be redone, and everything that reads the layout first brings
// it up to date with `update`, so a list of thousands of items re-wraps only what changed.
//
// Tags are written in square brackets inside the text: "B", "I", "C1", "C2", "SUP" and their
// closing forms with "/", "BR" for a line break, and "IMG=" set "#" image [":" action] for an
// inline image. A bracket that opens no known tag (an unknown name, no closing "]", an image set
// that does not exist) is shown as text, so no text can make the layout fail.
//
// The fonts and images are not owned: they belong to the shared graphics objects, which live as
// long as the library. Lines point at each other across paragraphs; every pointer into the layout
// is valid only until the next edit or `update`.

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

class CFont;
class CFontObject;
class CImage;
class CViewBasePlacement;

class CTextWrapper {
public:
  static CString const DisabledPrefix;
  static CString const SeparatorLine;
  // Begins with DisabledPrefix: every reader that knows only that one sees a disabled item.
  static CString const NotePrefix;

  // False when the text begins with DisabledPrefix; true otherwise, also for a text shorter than
  // it. Only the beginning counts.
  static bool getItemEnabled(CString const& text);

  // Text from outside (a path, a file name, a name read from a file) made to show as it is, letter
  // for letter, when it is put into marked-up text: a folder "[B]" is shown as "[B]", not as bold,
  // and "[N/A]" disables nothing. The tag language has no escape of its own, so each "[" is
  // followed by a word joiner (U+2060), which no font draws and which makes the name after the
  // bracket no tag. Every message that carries outside text is built through it.
  static CString literalText(CString const& text);
  // The outside text back from literalText's form, for the clipboard: each word joiner that
  // follows a "[" is taken out.
  static CString plainText(CString const& shown);

  enum ETextAlignment { kAlignCenter = 0, kAlignLeft = 1, kAlignRight = 2, kAlignJustify = 3 };
  enum ETextAlignmentV { kAlignVCenter = 0, kAlignVTop = 1 };

  struct CLine {
    struct CCharacter {
      uint32_t colorIndex = 0; // 0 text colour, 1 first extra colour, 2 second extra colour
      CImage* image = nullptr; // the glyph or the inline image, not owned
      int32_t actionIndex = -1; // into the paragraph's imageActions
      double width = 0.0; // the advance
      bool isText = false;
      bool isSeparator = false;
      bool isBlank = false;
      int32_t textIndex = 0; // in the laid-out string: the character, or the "[" of an image tag
      double y = 0.0; // offset of the origin from the line's top, before contentOffset
    };

    CArray<CCharacter> characters;
    double height = 0.0;
    CLine* next = nullptr;
    int32_t firstCharIndex = 0;
    int32_t paragraphIndex = 0;
    CLine* previous = nullptr;
    double x = 0.0;
    double y = 0.0;
    double contentOffset = 0.0;
    double width = 0.0;
    double blankStretch = 0.0;
  };

  struct CParagraph {
    CStructArray<CString> imageActions;
    double height = 0.0;
    bool isDisabled = false;
    bool isNote = false; // given with NotePrefix (and so disabled): not counted in the text's width
    CStructArray<CLine> lines;
    double y = 0.0;
    CString text; // without the disabled prefix, length limit applied, tags kept
  };

  explicit CTextWrapper(CViewBasePlacement* owner);
  ~CTextWrapper();
  CTextWrapper(CTextWrapper const&) = delete;
  CTextWrapper& operator=(CTextWrapper const&) = delete;

  // Paragraphs.
  int addParagraph(CString const& text);
  // index from 0 to the count.
  void insertParagraph(int index, CString const& text);
  // False for an index outside the list or an unchanged text.
  bool changeParagraph(int index, CString const& text);
  // index must be valid.
  void deleteParagraph(int index);
  void clearParagraphs();
  void assignParagraphText(int index, CString const& text);
  // Brings the layout up to date; the empty paragraph for an index outside the list.
  CParagraph& getParagraph(int index);
  // The count as stored, without bringing the layout up to date.
  int getParagraphCount() const { return paragraphs.getCount(); }
  void setActiveParagraph(int index);
  int getActiveParagraph() const { return activeParagraph; }

  // The string that wrapping lays out for the paragraph: its text, masked for a password, behind
  // the active prefix for the active paragraph. Positions in lines count in it.
  CString getLaidOutString(int index) const;

  // Layout settings: each does nothing when the value is unchanged.
  void setWrapWidth(double value);
  void setAvailableHeight(double value);
  void setIsWrapped(bool value);
  // Wrapping moves a word that fits on a line to the next line whole, the quotes around it with
  // it. A word wider than the line goes on on the next line after its last "/" that fits (a
  // path), else after its last "-", "." or "_" (a file's name), never inside a run of digits;
  // failing those, with this set, from the letter that no longer fits (a name field, whose user
  // may type one long word), otherwise it overflows its line. A quote that opens a word never
  // ends a line: it stays with the word's first part.
  void setIsLongWordBroken(bool value);
  // An unwrapped line wider than the room ends in an ellipsis (a list's row that holds a long
  // name); the paragraph's text stays whole.
  void setIsEllipsis(bool value);
  // The least width a note wraps to in an unwrapped view without ellipses, in heights of the
  // fonts' line (ascent and descent), so that it follows the fonts and the editor's scale; 0 (as
  // made) gives a note no width of its own.
  void setNoteLeastWidth(double lineHeights);
  // That width in pixels at the fonts in effect: 0 where it does not apply.
  double getNoteLeastWidth() const;
  void setTextAlignment(ETextAlignment value);
  void setTextAlignmentV(ETextAlignmentV value);
  void setLineHeightModifier(double value);
  void setParagraphSpacing(double value);
  void requireFullUpdate() { isFullUpdateNeeded = true; }

  long setFontObject(CFontObject* fontObject);
  void getFontParams(CFont* font, double& maxAscent, double& maxDescent, double& maxRaiseHeight);
  // How far the glyphs' ink may reach below the last line's box, in pixels: a line keeps the
  // fonts' descent rounded, and at a scale where the descent is no whole number (80 %) the
  // descenders of "g" and "y" reach into one pixel more. 0 where the descent is whole.
  double getDescentOverhang() const { return inkDescent - descent; }

  void update();
  void wrapParagraph(int index);
  // Shortens a line's elements to `available` with an ellipsis (see setIsEllipsis).
  void shortenWithEllipsis(CArray<CLine::CCharacter>& elements, double available, double& pen, double& runningWidth) const;
  // The width is that of the widest line that is not a note's, or of a note's widest line up to
  // the note's least width where that is wider: the width of every line when the paragraphs are
  // all notes.
  void getTextSize(double& width, double& height);
  // Whether a paragraph is a note (its lines follow the wrap width even in an unwrapped view).
  bool hasNotes() const;

  // The line whose top is the greatest not below y (the first line when y lies above all); null
  // when there are no lines. Reads the layout as it is: callers run `update` first.
  CLine* findLineAt(double y);
  CLine* getFirstLine();

  double leftInset = 0.0;
  double rightInset = 0.0;
  double topInset = 0.0;
  double bottomInset = 0.0;
  CMap<double, CLine*> lineMap;
  int32_t maxParagraphLength = 0;
  CViewBasePlacement* owner = nullptr;
  int32_t activeParagraph = -1;
  CString activeParagraphPrefix;
  double availableHeight = 0.0;
  CParagraph emptyParagraph;
  CFont* fonts[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  bool isPositionUpdateNeeded = false;
  bool allowNoParagraphs = false;
  bool isPassword = false;
  bool isWrapped = false;
  bool isLongWordBroken = false;
  bool isEllipsis = false;
  double noteLeastLineHeights = 0.0;
  double lineHeightModifier = 0.0;
  double ascent = 0.0;
  double descent = 0.0;
  double inkDescent = 0.0; // the fonts' descent rounded up
  double raiseHeight = 0.0;
  bool isFullUpdateNeeded = false;
  double paragraphSpacing = 0.0;
  CStructArray<CParagraph> paragraphs;
  ETextAlignment textAlignment = kAlignCenter;
  ETextAlignmentV textAlignmentV = kAlignVTop;
  double textHeight = 0.0;
  double textWidth = 0.0;
  CArray<int> dirtyParagraphs;
  double wrapWidth = 0.0;

private:
  void placeLine(CLine& line, bool wrapped, int blankCount, bool separator) const;
};

} // namespace qel
