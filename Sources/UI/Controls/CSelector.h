#pragma once
// A row of buttons of which at most one is active, the base of the frame-rate and scale
// selectors (it has no tag of its own). It builds its buttons itself from run-time templates
// ("button-tag", "run-event-params-tag", "param-data-tag", "view-command-tag"): one per value of
// the list "button-title-list" when that list resolves (also when it is empty), else
// "button-count" of them titled "?". Each button's view commands run the selector's
// "button-released", "button-enter" ... with "index" set to the button's index; a release makes
// that button the active one. The list's "values-changed" rebuilds the row.
//
// A title may carry a key after the last "separator-char": the button shows the part before it
// (its "title") and keeps the whole text ("real-title"). After a rebuild the active index stays
// when the key at that index is the same as before; otherwise the first button becomes active.
//
// The buttons belong to the tree; the selector keeps their full names and looks each up again at
// every use, so a released button is never touched. A rebuild that fails part way keeps only the
// buttons it made; an active index at or past the count leaves no button active and reads none.
// Old buttons are released through the event bridge, after the current event.
//
// Derived classes tell a user's choice from a programmatic one by the by-user flag of
// `setActiveButton`. User-interface thread only.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/CValueList.h"
#include "UI/CView.h"

namespace qel {

class CSelector : public CView {
public:
  CSelector() = default;
  ~CSelector() override = default;

  static void registerHandlers(CObjectHandlers& handlers);

  long initChilds() override;

  virtual long refreshActiveButton();
  virtual long setActiveButton(int index, bool byUser);
  virtual long attrActiveButton(CAttribute& value);
  virtual long onButtonEnter(CAttributeMap& params);
  virtual long onButtonExit(CAttributeMap& params);
  virtual long onButtonCancelledR(CAttributeMap& params);
  virtual long onButtonPressedR(CAttributeMap& params);
  virtual long onButtonReleased(CAttributeMap& params);
  virtual long onButtonReleasedR(CAttributeMap& params);
  virtual long onButtonXButton(CAttributeMap& params);
  virtual long onRebuildButtons();
  virtual long rebuildButtonsFinal(CString const& previousTitle);

  long rebuildButtons();

  int getButtonCount() const { return buttonNames.getCount(); }
  // The button at that index, looked up again; null outside the row or when it is gone.
  CObject* getButton(int index);
  int getActiveIndex() const { return activeIndex; }

protected:
  // Fields, in this order.
  int32_t activeIndex = -2;
  CStructArray<CString, 32> buttonNames;
  CTarget<CValueList*> titleList;
  CString separator;
};

} // namespace qel
