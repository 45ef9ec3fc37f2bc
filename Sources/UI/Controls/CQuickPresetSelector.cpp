/*
 * Keeps the preset names of the first system bank and the first user bank, and serves them to a
 * popup, to stepping and to the title. init registers the title parameter and the dialog events,
 * then initChilds subscribes to the banks; onSharedBanksRead refreshes the names and announces the
 * new list. A popup choice and a step both end in onPopupResult, which activates the preset
 * through the interface client. Saving has two stages: a request is noted in `actions` under an
 * id, and onRegistryPresetData writes the file once the data comes.
 */
#include "UI/Controls/CQuickPresetSelector.h"

#include "Core/CAppData.h"
#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "Core/CMemoryStream.h"
#include "UI/CFileDialog.h"
#include "UI/CParamBridge.h"
#include "UI/CSharedBanks.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"

namespace qel {

namespace {

// These values travel as "selected-list" in a popup result. onPopupResult compares with the user
// one only, so anything else there counts as the system list.
CString const kPresetList QEL_CONSTANT_ORDER("preset-list");
CString const kPresetListUser QEL_CONSTANT_ORDER("preset-list-user");

} // namespace

CQuickPresetSelector::CQuickPresetSelector() {
  // The selector works without its title parameter (it shows the forced title then), and has no
  // activity parameter: only the parameters that are there decide whether it is usable.
  disableWhenUnbound = false;
  disableWhenInactive = false;
  skipUnboundSlots = true;
}

CQuickPresetSelector::~CQuickPresetSelector() = default;

CObject* CQuickPresetSelector::create() { return new CQuickPresetSelector; }

void CQuickPresetSelector::registerHandlers(CObjectHandlers& handlers) {
  CSharedBankView::registerHandlers(handlers);
  handlers.regAttr(CString("forced-title"), &handlerEntry<&CQuickPresetSelector::attrForcedTitle>);
  handlers.regAttr(CString("forced-title-filter"), &handlerEntry<&CQuickPresetSelector::attrForcedTitleFilter>);
  handlers.regEvent(CString("load-preset"), &handlerEntry<&CQuickPresetSelector::onLoadPreset>);
  handlers.regEvent(CString("save-preset"), &handlerEntry<&CQuickPresetSelector::onSavePreset>);
  handlers.regEvent(CString("perform-load-preset"), &handlerEntry<&CQuickPresetSelector::onPerformLoadPreset>);
  handlers.regEvent(CString("perform-save-preset"), &handlerEntry<&CQuickPresetSelector::onPerformSavePreset>);
}

long CQuickPresetSelector::init() {
  if (long err = CButton::init())
    return QEL_PASS_ERROR(err, getFullName());
  interfaceClient.bindRequired(this, CString(), CString(), nullptr, CString("interface-client"));
  // Before the children are built, so that the title parameter finds its slot.
  titleParam = registerUIParam(CString(".ui-param-title"), false);
  isGlobalData = getBoolAttribute(CString("is-global-data"));
  CString const me = getFullName();
  // openFileDialog names these "on-" events as the dialog's answer. By listening to itself the
  // selector turns them into the "perform-" events, whose handlers do the file work.
  listenObject(me, CString("on-load-preset"), CString("perform-load-preset"));
  listenObject(me, CString("on-save-preset"), CString("perform-save-preset"));
  return 0;
}

long CQuickPresetSelector::initChilds() {
  if (long err = CButton::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  listenSharedBanks(isGlobalData, getStringAttribute(CString("store-name")), getStringAttribute(CString("store-name-user")),
                    false);
  reloadSharedBanks(true);
  // Needed besides the call in onSharedBanksRead, which returns early when there is no bank. An
  // error is only logged, so a title that cannot be set does not stop the view from being built.
  echoAndDropError(updateTitle());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Banks and the list

long CQuickPresetSelector::onSharedBanksRead(bool isUser) {
  CAudioPresetBankList const& banks = isUser ? bankItems.userBanks : bankItems.systemBanks;
  // Without a bank the earlier names stay and nothing is announced.
  if (banks.getCount() == 0)
    return 0;
  CStructArray<CString, 32>& names = isUser ? userPresetNames : systemPresetNames;
  names.clear();
  for (int i = 0; i < banks[0].getItemCount(); ++i)
    names.add(extractPresetName(banks[0][i].Name));
  clearItemData();
  // Goes before the event because it also sets "selected-item", which must fit the new rows by the
  // time the popup hears of them.
  if (long err = updateTitle())
    return QEL_PASS_ERROR(err, getFullName());
  return sendEvent(CString("dynamic-list-updated"), false);
}

long CQuickPresetSelector::onDamagedRowsChanged() {
  clearItemData();
  return sendEvent(CString("dynamic-list-updated"), false);
}

void CQuickPresetSelector::generateList(int listId, CStructArray<CString, 32>& items) {
  if (listId != 0)
    return;
  // A popup that opens looks whether another process replaced an item; the reload that follows
  // arrives as "shared-banks-update" and updates the open popup.
  bankItems.refreshIfChanged();
  for (int i = 0; i < systemPresetNames.getCount(); ++i)
    items.add(systemPresetNames[i]);
  // With 3 system and 2 user presets, rows 0 to 2 are the system's, row 3 is the separator and
  // rows 4 and 5 are the user's. getListItemAttrs and updateTitle rely on this layout and must
  // change with it.
  if (userPresetNames.getCount() > 0) {
    items.add(CTextWrapper::SeparatorLine);
    for (int i = 0; i < userPresetNames.getCount(); ++i)
      items.add(userPresetNames[i]);
  }
  // Added last so that these rows do not shift the indexes of the presets.
  addDamagedRows(items);
}

long CQuickPresetSelector::getListItemAttrs(int listId, int itemIndex, CMap<CString, CString>& itemAttrs) {
  itemAttrs.clear();
  if (listId != 0 || itemIndex < 0)
    return 0;
  int const systemCount = systemPresetNames.getCount();
  if (itemIndex < systemCount) {
    itemAttrs[CString("selected-list")] = kPresetList;
    itemAttrs[CString("selected-index")] = dec(itemIndex);
  } else {
    // The extra 1 is the separator row: with 3 system presets, row 4 is user preset 0. Row 3
    // itself gets -1, and a row after the user's presets gets an index at or past their count;
    // onPopupResult refuses both.
    itemAttrs[CString("selected-list")] = kPresetListUser;
    itemAttrs[CString("selected-index")] = dec(itemIndex - systemCount - 1);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Title

CString CQuickPresetSelector::getTitleText() {
  CString text;
  if (CUIParam* param = getTitleParam())
    param->getStringValue(0, text);
  return text;
}

long CQuickPresetSelector::updateTitle() {
  CString const forced = getStringAttribute(CString("forced-title"));
  CString title = forced;
  // With "forced-title" set to "Presets" and a filter of "Init*", the text "Init 2" shows as
  // "Presets" while "Bass" shows as it is. An empty forced title switches the filter off.
  if (getTitleParam()) {
    title = getTitleText();
    if (!forced.isEmpty() && title.doPatternMatch(getStringAttribute(CString("forced-title-filter"))))
      title = forced;
  }
  if (long err = setAttribute(CString("title"), title, true))
    return QEL_PASS_ERROR(err, getFullName());
  // The popup opens with the preset in use selected: its row in the list, after the separator
  // row when it is one of the user's; -1 when no preset is named so.
  int row = -1;
  if (getTitleParam()) {
    // Searches for the parameter's own text, not the title just shown, so a forced title does not
    // lose the selected row. A name present in both lists selects the system row, as that list is
    // searched first.
    CString const text = getTitleText();
    for (int i = 0; i < systemPresetNames.getCount() && row < 0; ++i)
      if (systemPresetNames[i] == text)
        row = i;
    for (int i = 0; i < userPresetNames.getCount() && row < 0; ++i)
      if (userPresetNames[i] == text)
        row = systemPresetNames.getCount() + 1 + i;
  }
  // Compared first so that an unchanged row causes no attribute write.
  if (row != getIntAttribute(CString("selected-item"))) {
    if (long err = setAttribute(CString("selected-item"), row, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CQuickPresetSelector::attrForcedTitle(CAttribute&) { return updateTitle(); }

long CQuickPresetSelector::attrForcedTitleFilter(CAttribute&) { return updateTitle(); }

long CQuickPresetSelector::handleUIParam(CUIParamChangeData const& change) {
  if (long err = CButton::handleUIParam(change))
    return QEL_PASS_ERROR(err, getFullName());
  if (change.SlotId == titleParam) {
    if (long err = updateTitle())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Choosing and stepping

long CQuickPresetSelector::onPopupResult(CAttributeMap& params) {
  if (long err = CButton::onPopupResult(params))
    return QEL_PASS_ERROR(err, getFullName());
  CUIParam* title = getTitleParam();
  if (!title)
    return QEL_ERROR(0, getFullName(), "@qelstr_CQuickPresetSelector_onPopupResult_NoParam No 'title' parameter.");
  bool const isUser = paramString(params, "selected-list") == kPresetListUser;
  CAudioPresetBankList const& banks = isUser ? bankItems.userBanks : bankItems.systemBanks;
  CAudioInterfaceClient* client = interfaceClient.get();
  // A choice made while there is no registry, client or bank is dropped without an error.
  if (!isRegistryListened() || !client || banks.getCount() == 0)
    return 0;
  int const index = paramString(params, "selected-index").getInt(-1);
  // Turns away the -1 of a separator row, and also an index taken from a list that was longer than
  // the bank is now.
  if (index < 0 || index >= banks[0].getItemCount())
    return 0;
  int group = title->getCurrentGroup();
  CParamBridge* bridge = title->getBridge();
  if (title->isActive() && bridge && bridge->isSingleGroup())
    group = -1;
  client->activatePreset(bankItems.getRegistryListenerId(), banks[0][index], group);
  return 0;
}

// Steps through system and user names as one sequence without the separator, then raises the
// popup's own result event, so that a step is activated exactly as a choice is.
long CQuickPresetSelector::selectNextItem(int step, bool combine) {
  int const systemCount = systemPresetNames.getCount();
  int const count = systemCount + userPresetNames.getCount();
  auto nameAt = [&](int i) -> CString const& { return i < systemCount ? systemPresetNames[i] : userPresetNames[i - systemCount]; };
  if (!getTitleParam())
    return QEL_ERROR(0, getFullName(), "@qelstr_CQuickPresetSelector_selectNextItem_NoParam No 'title' parameter.");
  if (count == 0)
    return 0;
  CString const text = getTitleText();
  int current = 0;
  // The remembered index tells presets of the same name apart. If items 2 and 5 share a name and
  // the last step reached 5, a search by name would find 2 and stepping forward would circle
  // through 3, 4 and 5. It counts only while its name still equals the title, since the preset may
  // have been changed by other means.
  if (lastIndex >= 0 && lastIndex < count && nameAt(lastIndex) == text) {
    current = lastIndex;
  } else {
    lastIndex = 0;
    // With no match `current` stays 0, so among several items a step forward goes to item 1 and a
    // step back to the last.
    for (int i = 0; i < count; ++i) {
      if (nameAt(i) == text) {
        current = i;
        break;
      }
    }
  }
  int position = current + step;
  if (position < 0)
    position = count - 1;
  if (position >= count)
    position = 0;
  lastIndex = position;
  CAttributeMap params;
  params[CString("index")] = position;
  params[CString("combine-changes")] = combine ? 1 : 0;
  // The index is relative to its own list and no separator is counted here, unlike in
  // getListItemAttrs: with 3 system presets, position 4 is user preset 1.
  if (position >= systemCount) {
    params[CString("selected-list")] = "preset-list-user";
    params[CString("selected-index")] = position - systemCount;
  } else {
    params[CString("selected-list")] = "preset-list";
    params[CString("selected-index")] = position;
  }
  if (long err = runEvent(CString("popup-result"), params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Files

long CQuickPresetSelector::openFileDialog(bool save) {
  CFileDialog::CCreateDialogParams request;
  request.mode = save ? 1 : 0;
  CString const extension = getStringAttribute(CString("preset-file-ext"));
  request.defaultExtension = extension;
  request.extensions[extension] = getStringAttribute(CString("preset-file-descr"));
  if (save)
    request.fileName = getTitleText();
  // Must match the names that init listens to, or the dialog's answer reaches no handler.
  request.eventName = CString(save ? "on-save-preset" : "on-load-preset");
  request.defaultPathKey = getStringAttribute(CString("preset-file-defpath"));
  return FileDialog.createDialog(this, request);
}

long CQuickPresetSelector::onSavePreset() { return openFileDialog(true); }

long CQuickPresetSelector::onLoadPreset() { return openFileDialog(false); }

long CQuickPresetSelector::onPerformSavePreset(CAttributeMap& params) {
  CString const fileName = paramString(params, "filename");
  if (fileName.isEmpty())
    return 0;
  CAudioInterfaceClient* client = interfaceClient.get();
  if (!isRegistryListened() || !client)
    return 0;
  // The id ties the later answer to this file. The entry is stored before the request goes out, so
  // it is there however soon the answer comes.
  int const id = nextActionId++;
  CAction& action = actions[id];
  action.isWritePresetFile = true;
  // The parts are joined as they are, so "path" has to bring its own trailing separator.
  action.path = paramString(params, "path") + fileName;
  client->requestPreset(bankItems.getRegistryListenerId(), id, false, -1, -1);
  return 0;
}

long CQuickPresetSelector::onRegistryPresetData(int requestId, CAudioPreset const& preset) {
  auto* node = actions.findNode(requestId);
  // An id without an entry was not requested here, or has been answered already.
  if (!node)
    return 0;
  // Copied because the erase destroys the node. Erasing before the save also means that a failed
  // write leaves no entry behind.
  CAction const action = node->value;
  actions.erase(requestId);
  if (action.isWritePresetFile) {
    if (long err = preset.save(action.path))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CQuickPresetSelector::onPerformLoadPreset(CAttributeMap& params) {
  CString const fileName = paramString(params, "filename");
  if (fileName.isEmpty())
    return 0;
  CAudioPreset preset;
  // Loaded before the client is looked up, so an unreadable file is reported even when there is
  // nothing to activate it on.
  if (long err = preset.load(paramString(params, "path") + fileName))
    return QEL_PASS_ERROR(err, getFullName());
  CAudioInterfaceClient* client = interfaceClient.get();
  if (!isRegistryListened() || !client)
    return 0;
  // A refusal is only logged and the event still succeeds, whereas a file that fails to load is
  // returned as an error.
  if (!client->activatePreset(bankItems.getRegistryListenerId(), preset, -1))
    echoAndDropError(QEL_ERROR(0, getFullName(), "@qelstr_CQuickPresetSelector_onPerformLoadPreset_Refused Error loading preset"));
  return 0;
}

} // namespace qel
