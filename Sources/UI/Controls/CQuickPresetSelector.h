#pragma once
// The quick preset selector (tag "ui:quick-preset-selector"): a button whose title shows the name
// of the current preset of a registry (its UI parameter ".ui-param-title"), and a generated list
// for its popup: the presets of system bank 0 of the item "store-name", then, when the user has
// some, a separator row and the presets of user bank 0 of "store-name-user". Choosing one
// activates it; the mouse's extra buttons step through the combined list (selectNextItem); the
// selector saves the current state of its registry to a preset file ("save-preset") and loads
// one back ("load-preset"), with the file kind of "preset-file-ext".
//
// A damaged presets file is told by a last row that cannot be chosen, below a separator, while
// the file stays damaged (CSharedBankView's damage rows).
//
// "selected-item" is the row of the preset in use in that list (-1 when none is named as the
// title parameter reads), for the popup to open on.
//
// The title is "forced-title" instead when the parameter's text matches "forced-title-filter"
// (a pattern of "*" and "?"), and when there is no title parameter. Choosing and stepping without
// a title parameter fail with "No 'title' parameter."; stepping over an empty list does nothing.
// Files are written whole or not at all; a failed write is returned to the caller (logged).
//
// As a button it opens its popup and steps on the mouse's extra buttons ("is-x-button-allowed")
// through `selectNextItem`; it has no activity parameter of its own.
// User-interface thread only; item writes arrive as the posted "shared-banks-update".

#include <cstdint>

#include "Audio/CAudioPreset.h"
#include "Core/CMap.h"
#include "UI/CDynList.h"
#include "UI/CSharedBankView.h"
#include "UI/Controls/CButton.h"

namespace qel {

class CQuickPresetSelector : public CSharedBankView<CButton>, public CDynList {
public:
  struct CAction {
    bool isWritePresetFile = false;
    CString path;
  };

  CQuickPresetSelector();
  ~CQuickPresetSelector() override;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  long onPopupResult(CAttributeMap& params) override;
  long handleUIParam(CUIParamChangeData const& change) override;
  // The extra mouse buttons: +1 for the first, -1 for the second.
  long selectNextItem(int step, bool combine) override;

  long getListItemAttrs(int listId, int itemIndex, CMap<CString, CString>& attrs) override;
  long onRegistryPresetData(int requestId, CAudioPreset const& preset) override;
  virtual long attrForcedTitle(CAttribute& value);
  virtual long attrForcedTitleFilter(CAttribute& value);
  virtual long onLoadPreset();
  virtual long onPerformLoadPreset(CAttributeMap& params);
  virtual long onPerformSavePreset(CAttributeMap& params);
  virtual long onSavePreset();
  void generateList(int listId, CStructArray<CString, 32>& items) override;

  long updateTitle();

  CStructArray<CString, 32> const& getSystemNames() const { return systemPresetNames; }
  CStructArray<CString, 32> const& getUserNames() const { return userPresetNames; }
  int getLastIndex() const { return lastIndex; }

protected:
  // Takes the names of bank 0 of the banks read (when there is one) and tells the popup.
  long onSharedBanksRead(bool isUser) override;
  // A damage row came or went: the popup is told.
  long onDamagedRowsChanged() override;

private:
  CUIParam* getTitleParam() { return getUIParam(titleParam); }
  CString getTitleText();
  long openFileDialog(bool save);

  // Fields, in this order (after those of the bases).
  CMap<int, CAction> actions;
  bool isGlobalData = false;
  int32_t nextActionId = 1;
  CStructArray<CString, 32> systemPresetNames;
  CStructArray<CString, 32> userPresetNames;
  int32_t titleParam = -1;
  int32_t lastIndex = -1;
};

} // namespace qel
