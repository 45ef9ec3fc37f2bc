#pragma once
// The editing state of one text view: the wrapper's paragraphs and lines with a text cursor, a
// selection between two cursors, the hovered and the selected paragraph of a list, a table of
// accepted characters, and a history of undo snapshots.
//
// Positions are pairs (paragraph, index) where the index counts characters of the paragraph's
// laid-out string; a position that runs past either end of a paragraph continues into its
// neighbours, each paragraph boundary counting as one position. Before the editor cuts or joins a
// paragraph's text it clamps the index to that text, so an active prefix or a position inside a
// tag can never make it read outside the text.
//
// The editor changes the text only through the wrapper's paragraph operations and reports no
// errors: an operation that needs the cursor's line does nothing without one, keys are ignored in
// a read-only editor and when a character is not accepted, and text beyond the length limit is
// not inserted. A password field copies and cuts nothing, so its clear text never reaches the
// system clipboard. It asks its owner view to redraw what changed (a text view first moves the
// clip regions of its cursor, selection and paragraphs) and raises no events.

#include "Core/CGeometry.h"
#include "UI/CTextWrapper.h"

namespace qel {

class CTextEditor : public CTextWrapper {
public:
  // Key codes of the "key-press" event; codes below kKeyFirst are characters.
  enum EKey {
    kKeyFirst = 0x7F00,
    kKeyEscape = 0x7F01,
    kKeyDelete = 0x7F03,
    kKeyBackspace = 0x7F04,
    kKeyTab = 0x7F05,
    kKeyReturn = 0x7F06,
    kKeyHome = 0x7F07,
    kKeyEnd = 0x7F08,
    kKeyPageUp = 0x7F09,
    kKeyPageDown = 0x7F0A,
    kKeyLeft = 0x7F0B,
    kKeyRight = 0x7F0C,
    kKeyUp = 0x7F0D,
    kKeyDown = 0x7F0E,
    kKeySelectAll = 0x7F14,
    kKeyCut = 0x7F15,
    kKeyCopy = 0x7F16,
    kKeyPaste = 0x7F17,
    kKeyUndo = 0x7F18,
    kKeyRedo = 0x7F19,
  };

  struct CCursor {
    double y = -1.0; // y of the cursor's line; -1 for no position
    int32_t index = 0; // stands before the character with this text index
    double x = 0.0;
    double preferredX = 0.0; // where moves to another line aim

    bool operator==(CCursor const& other) const;
    bool operator!=(CCursor const& other) const { return !(*this == other); }
  };

  struct CUndoItem {
    CCursor cursor;
    int32_t lineIndex = 0;
    CStructArray<CString> paragraphTexts;
  };

  explicit CTextEditor(CViewBasePlacement* owner);
  ~CTextEditor();

  // Lines and positions.
  CLine const* getLineAt(double y, bool withSeparators);
  CLine const* getSiblingLine(CLine const* line, int count) const;
  void getNearestCursor(double x, CLine const* line, CCursor& cursor, bool redraw, bool setPreferredX);
  void getTruePosition(int& paragraph, int& offset);
  void getCursorFromOffset(int paragraph, int offset, CCursor& cursor, bool redraw, bool setPreferredX,
                           bool isBackward);
  void normalizeRange(int& paragraph1, int& offset1, int& paragraph2, int& offset2);
  int getNearestSpacePos(CCursor const& from, int direction);
  void updateCursor();
  bool isPositionDisabled(double x, double y);
  int getHoveredParagraph();
  // The paragraph of the cursor's line; -1 without one.
  int getCursorParagraph();

  // Selection.
  void selectAll(bool isCursorToEnd);
  bool selectParagraph(int index);
  // Where a list's selection goes for a key: Up and Down one row, Page Up and Page Down ten rows
  // (or as far as the list goes), Home and End the first and the last row. Separator and disabled
  // rows are passed over; without a selection Down, Page Down and Home start at the first row, Up,
  // Page Up and End at the last. The selected row when no row lies that way; -1 for other keys
  // and in a list without a row to select.
  int getParagraphForKey(int key);
  void setSelectionEnd(CCursor const& end);
  void resetSelection(bool redrawFirst);
  void clearSelection(bool makeSnapshot);
  void updateSelectedArea();

  // Editing.
  void insertAtCursor(int character, bool advance);
  void insertAtCursor(CString const& text, bool advance);
  void insertNewParagraphAtCursor();
  void deleteAtCursor(CCursor& at, int count);
  void deletePortion(int paragraph1, int offset1, int paragraph2, int offset2, int& outParagraph, int& outOffset);
  void setAcceptChars(CString const& text);
  bool isCharAccepted(int character) const;

  // Clipboard.
  void copyToClipboard();
  void pasteFromClipboard();

  // History.
  void makeUndoSnapshot();
  void undo();
  void redo();
  void restoreHistoryState();

  // Input from the text view.
  void handleKeyPress(int key, bool isCtrl, bool isShift, bool& isFinished);
  void handleMousePress(double x, double y, bool isDoubleClick);
  void handleMouseMove(double x, double y, bool isButtonDown);
  void handleMouseRelease(double x, double y);
  void handleFocus(bool doSelectAll, bool selectAllOnRelease);
  void handleBlur();
  void handleCursorTimer();

  // Redraw requests to the owner view.
  void redrawCursor(CCursor const& at);
  void redrawParagraph(int index);
  void redrawSelection();

  CCursor cursor;
  bool isCursorVisible = false;
  bool isBlinkHeld = false;
  CStructArray<CUndoItem> history;
  int32_t historyPosition = -1;
  int32_t hoveredParagraph = -1;
  bool isCancelled = false;
  // Set when typed or pasted text met maxParagraphLength and was not all taken; the owner view
  // clears it before an edit and tells the user after one.
  bool isLimitMet = false;
  CArray<unsigned char> acceptedChars; // entry c is 1 when code c is accepted; empty accepts all
  bool isSelectAllOnRelease = false;
  bool isParagraphHoverable = false;
  bool isParagraphSelectable = false;
  bool isReadOnly = false;
  CRectangle selectionRects[3];
  int32_t selectedParagraph = -1;
  CCursor selectionStart;
  CCursor selectionEnd;

private:
  void updateOwnerClipRegions();
  void redrawOwnerArea(CRectangle const& area);
  void redrawOwner();
  // The paragraph's text, or the empty text outside the list.
  CString const& paragraphText(int index);
  int clampToText(int paragraph, int index);
  // The paragraph of a cursor's line; -1 without one.
  int paragraphOf(CCursor const& at);
  // Orders the selection's ends; false when they have no lines.
  bool orderedSelection(CCursor& first, CCursor& last);
};

} // namespace qel
