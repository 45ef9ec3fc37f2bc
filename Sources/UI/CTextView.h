#pragma once
// The one text widget of the editor (tag "ui:textview"): labels, help texts, paragraph lists,
// read-outs and edit fields. Its text lives in a text editor (a text wrapper with a cursor, a
// selection and an undo history) that the view creates in `init` and owns.
//
// Where the text comes from, in this order of precedence:
// - a non-empty "title": the title is the only paragraph and no text source is bound;
// - "text-source" naming a generated list: one paragraph per item of the list id the view shows,
//   disabled items marked, the list's active item shown as active;
// - "text-source" naming a value list: one paragraph per value (or only the value at
//   "text-source-single-value"), each cut at the last "separator-char";
// - otherwise the view's own paragraph children ("ui:textview-p", "content", "ui:textview-br").
// A source that changes ("values-changed", "dynamic-list-updated") refills the view. A source
// that yields nothing leaves one empty paragraph, or, with "allow-no-paragraphs", shows the
// "no-items-title" and disables the view until the source yields items again.
//
// Layout: the view hands its inner borders, width and height to the wrapper, sizes itself to its
// text (compact size; with "max-text-height" it grows with its text up to that height; with
// "note-least-width-in-lines" a list's note wraps to at least that many heights of the font's
// line, and a compact list of shorter rows widens up to it), keeps its scroll ratios and offsets
// consistent with the text, and during its first second keeps the selected paragraph in sight.
// Drawing: colours are resolved once per frame by `prepareDraw` (colour 0 hover, 1 selection, 2
// selected text, 3 text, 4 and 5 the markup colours, and the palette colours of inline images
// with an action); `draw` only reads them, the wrapper's lines and the clip regions, and may run
// for several sectors at once on several threads.
//
// Input: keys go to the editor, except Tab (the next view of the view's round: its tab group,
// else the views of its window that take the focus) and, with
// "is-accept-enter", Return (the field is left). Leaving the field reports "text-changed" and
// "editbox-text-changed"; Escape instead brings back every paragraph as it was when the view took
// the focus. Lists select on release and report the chosen item through "result-target" (with the
// item's list attributes, never through "{...}" substitution), open an item's sub-list, and can
// open an edit box over a paragraph (a temporary text view built from "editbox-popup-tag") on a
// click, a second click after a delay, or a double click. A field may open the virtual keyboard
// when it takes the focus; the keyboard's keys come back as typed keys.
//
// Errors name the view; a font that cannot be found leaves the wrapper's fonts as they were.
// Everything but `draw` runs on the user-interface thread and takes no lock.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CTextEditor.h"
#include "UI/CTextListView.h"
#include "UI/CView.h"

namespace qel {

class CDynList;
class CGlobalSettings;
class CImageLayer;
class CValueList;

class CTextView : public CView, public CTextListView {
public:
  // Colours prepared for one frame.
  struct CDrawData {
    CColor const* hoverColor = nullptr;
    CColor const* selectColor = nullptr;
    CColor const* selectTextColor = nullptr;
    // A row's sub-list arrow is drawn in the row's text colour, which reads on the row's ground.
    CColor const* arrowColor = nullptr;
    CMap<int, bool> subListFlags;
    CMap<int, CColor const*> textColors;
    CMap<CString, CColor const*> actionColors;
  };

  // Colour numbers of the view's colour set.
  enum EColor {
    kColorHover = 0,
    kColorSelect = 1,
    kColorSelectText = 2,
    kColorText = 3,
    kColorText1 = 4,
    kColorText2 = 5,
  };

  CTextView();
  ~CTextView() override;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  void performRelease() override;
  long onBlur() override;
  long onFocus(CAttributeMap& params) override;
  long onKeyPress(CAttributeMap& params) override;
  long onMouseEnter() override;
  long onMouseExit() override;
  long onMouseTopExit() override;
  long onMouseMove(CAttributeMap& params) override;
  long onMousePress(CAttributeMap& params) override;
  // A text takes the mouse unless it is only there to be read: a field, a list whose rows are
  // chosen, hovered or renamed, and a text that scrolls all do.
  bool takesMouseInput() const override;
  long onMouseRelease(CAttributeMap& params) override;
  long onMouseReleaseR(CAttributeMap& params) override;
  // A release over another view ends the press without choosing anything.
  long onMouseCancel() override;
  long onMouseWheel(CAttributeMap& params) override;
  long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) override;
  void draw(CSector const& sector) override;
  bool prepareDraw() override;

  virtual long attrFontName(CAttribute& attribute);
  virtual long attrIsParagraphHoverable(CAttribute& attribute);
  virtual long attrIsParagraphSelectable(CAttribute& attribute);
  virtual long attrIsTextWrapped(CAttribute& attribute);
  virtual long attrLineHeightModifier(CAttribute& attribute);
  virtual long attrMaxTextHeight(CAttribute& attribute);
  virtual long attrParagraphHoverColor(CAttribute& attribute);
  virtual long attrParagraphSelectColor(CAttribute& attribute);
  virtual long attrParagraphSelectTextColor(CAttribute& attribute);
  virtual long attrParagraphSpacing(CAttribute& attribute);
  virtual long attrTextAlignment(CAttribute& attribute);
  virtual long attrTextAlignmentV(CAttribute& attribute);
  virtual long attrTextColor(CAttribute& attribute);
  virtual long attrTextColor1(CAttribute& attribute);
  virtual long attrTextColor2(CAttribute& attribute);
  virtual long attrTitle(CAttribute& attribute);

  virtual long onAutoClick(CAttributeMap& params);
  virtual long onCopy();
  virtual long onCursorTimer();
  virtual long onEditBoxTextChanged(CAttributeMap& params);
  virtual long onEditBoxTimer();
  virtual long onPaste();
  virtual long onTextSourceUpdate();
  virtual long onVirtualKeyboardPress(CAttributeMap& params);

  // Sends "text-changed".
  virtual long handleTextChange();
  // A box that stops taking characters says so where the user reads hints, the status line of
  // its window: while it is full its hint names the limit, and it is shown at once; the first
  // edit that is taken whole gives the box its own hint back.
  long tellLengthLimit(bool isMet);
  long updateCompactSize() override;

  // --- text
  // Appends a paragraph; with doUpdate the view sizes itself again (a failure is only logged).
  int addParagraph(CString const& text, bool doUpdate);
  // Refills the paragraphs from the text source.
  long updateFromTextSource();

  // --- layout
  long updateRatio();
  long doScrollToParagraph();
  // Moves the clip regions of the hovered and selected paragraph, the selection and the cursor.
  void updateClipRegions();

  // --- focus and lists
  // Asks the window to give the key focus to the named view (none for the empty name).
  long changeFocus(CString const& viewName, bool isTab);
  // Tab's round (see CView::focusNextInWindow): a field's edit box goes round in the field's
  // place, a field of a tab group goes round its group, a field that edits in a box opens it as
  // Tab comes to it, and a field whose round has nowhere else to go takes the typed text.
  CView* tabRoundOwner() override;
  bool collectTabGroup(CArray<CView*, 16>& round) override;
  long takeTabFocus(CView* from) override;
  long endTabRound() override;
  // Moves a list's selection for a navigation key (the editor's getParagraphForKey).
  long moveSelectionByKey(int key);
  bool isChoiceList() const;
  long chooseByKey();
  long reportChoice(int selected);
  // Clamps the selected paragraph into the list.
  long updateSelectedParagraph(bool doSend) override;

  // --- the list interface (the preset manager drives its lists through it)
  CValueList* getTextSourceList() override;
  int getSelectedParagraph() override;
  int getShownParagraphCount() override;
  CString getParagraphText(int index) override;
  void selectAndScrollToParagraph(int index, double seconds) override;
  void clearSelectedParagraph() override;
  void setActiveParagraph(int index) override;

  // --- edit box, virtual keyboard and sub-lists
  // Asks for the edit box over a paragraph (-1: the selected one) at the next layout pass; with
  // checkRename the owner named by "editbox-can-rename-target" decides first.
  long showEditBox(int paragraph, bool checkRename) override;
  long doShowEditBox();
  void hideEditBox();
  long openVirtualKeyboard();
  long openDynamicSubList(int item, bool& opened);
  double subListShiftY(int item);
  double wheelRowOffset(double delta);
  long onScrollerResized() override;

  CTextEditor* getEditor() const { return editor.Ptr; }
  bool takesTypedText() const override;

  // Fields, in this order.
  int32_t textClipRegion = 0;
  CPtrKeeper<CTextEditor*> editor;
  int32_t cursorClipRegion = 0;
  double disabledParagraphOpacity = 0.0;
  bool doSendSameResult = false;
  bool doUpdateWhenFocused = false;
  CDrawData drawData;
  CTarget<CDynList*> dynamicList;
  CImageLayer* subListArrow = nullptr; // belongs to the shared image set "is.button"
  int32_t subListId = 0;
  int32_t dynamicListParentId = 0;
  int32_t dynamicListParentItem = 0;
  CString editBoxName;
  int32_t editBoxRequestedParagraph = -1;
  CObject* clickEditTimer = nullptr;
  int32_t editedParagraph = -1;
  CString fontName;
  CTarget<CGlobalSettings*> globalSettings;
  bool hasEditRects = false;
  int32_t hoverClipRegion = 0;
  bool isAcceptEnter = false;
  bool isEditBoxOnClick = false;
  bool isDoubleClickHandled = false;
  bool isSelectionFromKeys = false; // the selected row was walked to with the keys
  bool isEditBoxOnDoubleClick = false;
  bool isEditBoxOnSingleClick = false;
  bool isFocused = false;
  bool isShowingNoItemsTitle = false;
  bool isPressed = false;
  bool isSelectAllOnFocus = false;
  bool isTextWrapped = false;
  double shownScrollerWidth = 0.0; // of the vertical scroller, kept beside the rows
  double subListRoom = 0.0; // at the rows' right end for their sub-list arrows; none without one
  bool isVirtualKeyboardAllowed = false;
  double lastTextHeight = 0.0;
  int32_t maxParagraphLength = 0;
  bool isLimitHintShown = false;
  CString hintBeforeLimit;
  double maxTextHeight = 0.0;
  bool isEditBoxShowPending = false;
  bool isVirtualKeyboardPending = false;
  CString textAtFocus;
  int32_t scrollParagraph = -1;
  double scrollUntilTime = 0.0;
  CRectangle const* selectionArea = nullptr; // the editor's three selection rectangles
  int32_t selectedClipRegion = 0;
  int32_t selectionClipRegions[3] = {0, 0, 0};
  CString separator;
  CString tabGroupListPath;
  CTarget<CValueList*> valueList;
  CStructArray<CString, 32> sourceValues;
  CString title;
  // Every paragraph when the view gained the focus: Escape brings all of them back.
  CStructArray<CString, 32> paragraphsAtFocus;

private:
  void stopClickEditTimer();
  // The window's focus-loss guard: a focus loss before that time (0: none) is ignored.
  void setFocusLossGuard(double time);
  // Whether the global interaction settings enable the virtual keyboard.
  bool isVirtualKeyboardEnabled();
  long setColorAttr(int index, CAttribute& attribute);
  // A value of the text source, cut at the last separator.
  CString cutValue(CString const& value) const;
  long joinTabGroup();
  // The field whose edit box this is ("temp-editbox-owner"), else this view.
  CTextView* tabOwner();
  // The colour name of a layer of an inline image with an action.
  static CString actionColorName(CString const& action, int colorIndex);
};

} // namespace qel
