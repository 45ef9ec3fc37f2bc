#pragma once
// What a window that manages rows (the preset manager) asks of a list view: the list's value list,
// its rows and selection, the arrow row, scrolling a row into view and the rename box. The text
// view answers it; a window finds its lists as views that are also this interface, and refuses a
// view that is not.
//
// User-interface thread only.

#include "Core/CString.h"

namespace qel {

class CValueList;

class CTextListView {
public:
  virtual ~CTextListView() = default;

  // The value list named by the view's "text-source"; null when it has none.
  virtual CValueList* getTextSourceList() = 0;
  // The selected row, -1 for none.
  virtual int getSelectedParagraph() = 0;
  // The rows the list shows: 0 while it shows only its "no-items-title" placeholder.
  virtual int getShownParagraphCount() = 0;
  // The text of a row (the rename box leaves its new text there); empty outside the rows.
  virtual CString getParagraphText(int index) = 0;
  // Selects the row (outside the rows or disabled: nothing), and keeps it scrolled into view for
  // the given seconds from the view's time.
  virtual void selectAndScrollToParagraph(int index, double seconds) = 0;
  // Leaves no row selected.
  virtual void clearSelectedParagraph() = 0;
  // As the text view's showEditBox and updateSelectedParagraph.
  virtual long showEditBox(int paragraph, bool askOwner) = 0;
  virtual long updateSelectedParagraph(bool notify) = 0;
  // The row drawn with the list's arrow ("active-paragraph-prefix"); -1 for none.
  virtual void setActiveParagraph(int index) = 0;
};

} // namespace qel
