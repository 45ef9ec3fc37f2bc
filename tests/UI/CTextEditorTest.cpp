/*
 * Drives a text editor through its key handler and checks the texts, cursor and selection that
 * result. The fixture gives the editor a test font, fills it with paragraphs, places the cursor
 * and sends keys; typed characters and command keys take the same way in. Copy, cut and paste go
 * through the shared clipboard, so tests that paste set its content or copy to it first. The last
 * tests treat the paragraphs as rows of a list, where a row is selected instead of a stretch of
 * text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CClipboard.h"
#include "UI/CTextEditor.h"
#include "UI/TextTestSupport.h"

using qel::CClipboard;
using qel::CString;
using qel::CTextEditor;

namespace {

// Each character is narrowed to one char, which is enough for the ASCII texts used here.
std::string str(CString const& s) {
  std::string out;
  for (int i = 0; i < s.getLength(); ++i)
    out += char(s[i]);
  return out;
}

class TextEditor : public ::testing::Test {
protected:
  void SetUp() override {
    editor.setFontObject(rig.fontObject);
    editor.setTextAlignment(CTextEditor::kAlignLeft);
    editor.setWrapWidth(200);
  }

  // Replaces the whole content and brings the layout up to date, so that place() can work from it.
  // It sets no cursor position itself.
  void setText(std::vector<char const*> const& texts) {
    editor.clearParagraphs();
    for (char const* t : texts)
      editor.addParagraph(CString(t));
    editor.update();
  }
  // Writes the position straight into the editor's cursor, then restarts the selection there. A
  // later setSelectionEnd() therefore selects from this place.
  void place(int paragraph, int index) {
    editor.getCursorFromOffset(paragraph, index, editor.cursor, false, true, false);
    editor.resetSelection(false);
  }
  // The finished flag starts as false for each key, so lastFinished speaks of the latest key
  // alone.
  void key(int code, bool ctrl = false, bool shift = false) {
    bool finished = false;
    editor.handleKeyPress(code, ctrl, shift, finished);
    lastFinished = finished;
  }
  void type(char const* text) {
    for (char const* c = text; *c; ++c)
      key(*c);
  }
  // Reads the stored paragraph texts, not the wrapped lines, so a line break inside a paragraph
  // shows as "\n" in one entry.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    editor.update();
    for (int p = 0; p < editor.getParagraphCount(); ++p)
      out.push_back(str(editor.getParagraph(p).text));
    return out;
  }
  int cursorParagraph() { return editor.getCursorParagraph(); }

  // Declared before the editor and so destroyed after it, since the editor is given the rig's font
  // object.
  qeltest::TextRig rig;
  CTextEditor editor{nullptr};
  bool lastFinished = false;
};

using Texts = std::vector<std::string>;

// In "ab cd" the word "cd" starts at 3 and "ab" ends at 2. Ctrl+Backspace from 5 deletes back to
// 3, the place Ctrl+Left reaches, so the blank survives.
TEST_F(TextEditor, WordMovesAndWordDelete) {
  setText({"ab cd"});
  place(0, 5);
  key(CTextEditor::kKeyLeft, true);
  EXPECT_EQ(editor.cursor.index, 3) << "Ctrl+Left stops before the word";
  place(0, 0);
  key(CTextEditor::kKeyRight, true);
  EXPECT_EQ(editor.cursor.index, 2) << "Ctrl+Right stops before the blank";
  place(0, 5);
  key(CTextEditor::kKeyBackspace, true);
  EXPECT_EQ(texts(), Texts{"ab "});
  EXPECT_EQ(editor.cursor.index, 3);
}

// The filter drops single characters and keeps the rest of a paste. The newline is not accepted
// either, so "12a3\n45" stays one paragraph instead of being split.
TEST_F(TextEditor, AcceptedCharactersFilterTypingAndPaste) {
  editor.setAcceptChars(CString("0123456789"));
  setText({""});
  type("a");
  EXPECT_EQ(texts(), Texts{""});
  CClipboard::setText(CString("12a3\n45"));
  key(CTextEditor::kKeyPaste);
  EXPECT_EQ(texts(), Texts{"12345"});
  EXPECT_EQ(editor.cursor.index, 5);
}

// With a limit of 5, "5" still fits after "1234" and "6" is refused. A paste is shortened rather
// than refused: after "12" there is room for three characters, so "678" goes in and "9" is lost.
TEST_F(TextEditor, LengthLimitRefusesACharacterAndCutsAPaste) {
  editor.maxParagraphLength = 5;
  setText({"1234"});
  place(0, 4);
  type("56");
  EXPECT_EQ(texts(), Texts{"12345"});
  setText({"12"});
  place(0, 2);
  CClipboard::setText(CString("6789"));
  key(CTextEditor::kKeyPaste);
  EXPECT_EQ(texts(), Texts{"12678"});
}

TEST_F(TextEditor, ReturnThenBackspaceIsARoundTrip) {
  setText({"abcd"});
  place(0, 2);
  key(CTextEditor::kKeyReturn);
  EXPECT_EQ(texts(), (Texts{"ab", "cd"}));
  EXPECT_EQ(cursorParagraph(), 1);
  EXPECT_EQ(editor.cursor.index, 0);
  // At index 0 Backspace joins the paragraph to the one before and leaves the cursor at the seam,
  // index 2. The Ctrl+Return below relies on that position.
  key(CTextEditor::kKeyBackspace);
  EXPECT_EQ(texts(), Texts{"abcd"});
  EXPECT_EQ(cursorParagraph(), 0);
  EXPECT_EQ(editor.cursor.index, 2);
  key(CTextEditor::kKeyReturn, true);
  EXPECT_EQ(texts(), Texts{"ab\ncd"}) << "Ctrl+Return breaks the line inside the paragraph";
}

TEST_F(TextEditor, ClipboardAcrossParagraphs) {
  setText({"ab", "cd"});
  place(0, 1);
  // A separate cursor is filled for the far end, so the editor's own stays at (0, 1) as the start
  // of the selection.
  CTextEditor::CCursor end;
  editor.getCursorFromOffset(1, 1, end, false, true, false);
  editor.setSelectionEnd(end);
  key(CTextEditor::kKeyCopy);
  CString copied;
  CClipboard::getText(copied);
  EXPECT_EQ(str(copied), "b\r\nc");

  setText({""});
  key(CTextEditor::kKeyPaste);
  EXPECT_EQ(texts(), (Texts{"b", "c"}));

  // Two bare newlines make a single paragraph break, while two "\r\n" pairs make two breaks with
  // an empty paragraph between them. The break tag becomes a newline inside one paragraph.
  struct Case {
    char const* clip;
    Texts result;
  } const cases[] = {
      {"x\n\ny", {"x", "y"}},
      {"x\r\n\r\ny", {"x", "", "y"}},
      {"a[BR]b", {"a\nb"}},
  };
  for (auto const& c : cases) {
    setText({""});
    CClipboard::setText(CString(c.clip));
    key(CTextEditor::kKeyPaste);
    EXPECT_EQ(texts(), c.result) << c.clip;
  }
}

// Within one paragraph a line break is copied as a plain newline. Once the selection spans
// paragraphs it becomes "[BR]", which a paste turns back into a line break, so it stays distinct
// from the "\r\n" between paragraphs.
TEST_F(TextEditor, LineBreakIsCopiedAsBreakTagOnlyAcrossParagraphs) {
  setText({"a\nb", "c"});
  place(0, 0);
  CTextEditor::CCursor end;
  // The newline counts as one character, so index 3 is the end of "a\nb".
  editor.getCursorFromOffset(0, 3, end, false, true, false);
  editor.setSelectionEnd(end);
  key(CTextEditor::kKeyCopy);
  CString copied;
  CClipboard::getText(copied);
  EXPECT_EQ(str(copied), "a\nb");
  editor.selectAll(false);
  key(CTextEditor::kKeyCopy);
  CClipboard::getText(copied);
  EXPECT_EQ(str(copied), "a[BR]b\r\nc");
}

TEST_F(TextEditor, PasswordFieldCopiesAndCutsNothing) {
  editor.isPassword = true;
  setText({"secret"});
  // A known clipboard text shows up any write at all, even of an empty or masked string.
  CClipboard::setText(CString("before"));
  editor.selectAll(true);
  key(CTextEditor::kKeyCopy);
  key(CTextEditor::kKeyCut);
  CString copied;
  CClipboard::getText(copied);
  EXPECT_EQ(str(copied), "before");
  EXPECT_EQ(texts(), Texts{"secret"});
}

TEST_F(TextEditor, UndoAndRedoOfTypedWords) {
  setText({""});
  type("a b c");
  EXPECT_EQ(texts(), Texts{"a b c"});
  // Undo goes back a word at a time and stops at "a", not at the empty start. The first redo gives
  // "a" again, and redo ends at "a b", without the last typed word.
  std::vector<std::pair<int, char const*>> const steps = {
      {CTextEditor::kKeyUndo, "a b"}, {CTextEditor::kKeyUndo, "a"},   {CTextEditor::kKeyUndo, "a"},
      {CTextEditor::kKeyRedo, "a"},   {CTextEditor::kKeyRedo, "a b"}, {CTextEditor::kKeyRedo, "a b"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    key(steps[i].first);
    EXPECT_EQ(texts(), Texts{steps[i].second}) << "step " << i;
  }
  // Two undos lead back to "a" with "a b" still ahead for redo. Typing a blank at index 1 then
  // starts a new branch, so redo leaves "a " as it is.
  key(CTextEditor::kKeyUndo);
  key(CTextEditor::kKeyUndo);
  place(0, 1);
  type(" ");
  key(CTextEditor::kKeyRedo);
  EXPECT_EQ(texts(), Texts{"a "}) << "a new snapshot drops what redo could reach";
}

TEST_F(TextEditor, VerticalMoves) {
  setText({"abc", "def", "ghi"});
  place(0, 1);
  key(CTextEditor::kKeyUp);
  EXPECT_EQ(editor.cursor.index, 0) << "Up on the first line goes to its start";
  place(2, 1);
  key(CTextEditor::kKeyDown);
  EXPECT_EQ(cursorParagraph(), 2);
  EXPECT_EQ(editor.cursor.index, 3) << "Down on the last line goes to its end";
  // Three lines are less than a page, so Page Down lands on the last one. The Shift+Up that
  // follows starts from there and selects back into the middle line.
  place(0, 2);
  key(CTextEditor::kKeyPageDown);
  EXPECT_EQ(cursorParagraph(), 2);
  EXPECT_EQ(editor.cursor.index, 2) << "at the remembered x";
  key(CTextEditor::kKeyUp, false, true);
  EXPECT_EQ(cursorParagraph(), 1);
  EXPECT_FALSE(editor.selectionRects[0].isEmpty()) << "Shift extends the selection";
}

TEST_F(TextEditor, EscapeFinishesAndReadOnlyIgnoresKeys) {
  setText({"ab"});
  place(0, 2);
  key(CTextEditor::kKeyEscape);
  EXPECT_TRUE(lastFinished);
  EXPECT_TRUE(editor.isCancelled);
  EXPECT_EQ(texts(), Texts{"ab"});
  editor.isReadOnly = true;
  type("x");
  key(CTextEditor::kKeyBackspace);
  EXPECT_EQ(texts(), Texts{"ab"});
}

// Lines are 10 high here, so y 20 is the top of the third line, where the selection ends, and the
// release at y 15 falls on the disabled second row. Selecting -1 clears the selection and counts
// as success.
TEST_F(TextEditor, SelectAllAndParagraphSelection) {
  setText({"ab", "[N/A]off", "cd"});
  editor.selectAll(true);
  EXPECT_EQ(editor.cursor.index, 2) << "the cursor goes to the end of the first line";
  EXPECT_EQ(editor.selectionEnd.index, 2);
  EXPECT_DOUBLE_EQ(editor.selectionEnd.y, 20);

  editor.isParagraphSelectable = true;
  EXPECT_TRUE(editor.selectParagraph(0));
  EXPECT_FALSE(editor.selectParagraph(1)) << "a disabled paragraph keeps the selection";
  EXPECT_EQ(editor.selectedParagraph, 0);
  editor.handleMouseRelease(5, 15);
  EXPECT_EQ(editor.selectedParagraph, 0) << "a release on a disabled paragraph selects nothing";
  EXPECT_TRUE(editor.selectParagraph(-1));
  EXPECT_EQ(editor.selectedParagraph, -1);
}

// A list's keys pass over disabled and separator rows and stop at its ends.
TEST_F(TextEditor, ListKeysStepOverRowsThatCannotBeSelected) {
  // Rows 0 and 3 to 14 can be selected; 1 and 15 are disabled and 2 is a separator. From r3 on, a
  // row's name is its index.
  editor.clearParagraphs();
  editor.addParagraph(CString("a"));
  editor.addParagraph(CString("[N/A]off"));
  editor.addParagraph(CTextEditor::SeparatorLine);
  for (int i = 3; i < 15; ++i)
    editor.addParagraph(CString(("r" + std::to_string(i)).c_str()));
  editor.addParagraph(CString("[N/A]end"));
  editor.update();
  editor.isParagraphSelectable = true;
  ASSERT_TRUE(editor.getParagraph(1).isDisabled);
  ASSERT_TRUE(editor.getParagraph(15).isDisabled);
  struct Case {
    int from;
    int key;
    int to;
  };
  // A page is ten rows, held to the selectable ends: 0 goes to 10, 13 to 3, 10 to 14 and 5 to 0.
  // From -1, no selection, Down enters at the first row and Up or Page Up at the last. A result of
  // -1 means the key does not move through a list.
  Case const cases[] = {
      {-1, CTextEditor::kKeyDown, 0},      {-1, CTextEditor::kKeyUp, 14},      {0, CTextEditor::kKeyDown, 3},
      {3, CTextEditor::kKeyUp, 0},         {0, CTextEditor::kKeyUp, 0},        {14, CTextEditor::kKeyDown, 14},
      {0, CTextEditor::kKeyPageDown, 10},  {10, CTextEditor::kKeyPageDown, 14}, {5, CTextEditor::kKeyPageUp, 0},
      {13, CTextEditor::kKeyPageUp, 3},    {-1, CTextEditor::kKeyPageUp, 14},  {7, CTextEditor::kKeyHome, 0},
      {7, CTextEditor::kKeyEnd, 14},       {7, CTextEditor::kKeyLeft, -1},     {7, 'x', -1},
  };
  for (Case const& c : cases) {
    // The start row is set directly for each case, so no case depends on the one before.
    editor.selectedParagraph = c.from;
    EXPECT_EQ(editor.getParagraphForKey(c.key), c.to) << "from " << c.from << " key " << c.key;
  }
}

} // namespace
