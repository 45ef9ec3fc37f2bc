/*
 * Shows preset banks as one flat list or as a two-level family, and turns a chosen row back into a
 * call on the interface client. generateList, getSubListId and onActivatePreset share one
 * numbering of rows and lists, so a change to the order in one has to be made in the others. Bank
 * reads, registry reports and damage reports end in notifyDynListChange, which drops the item
 * data; a choice from a bank reads it back through readItemData.
 */
#include "UI/CDynListPresets.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/CAppData.h"
#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "UI/CSharedBanks.h"
#include "UI/CTextWrapper.h"

namespace qel {

CDynListPresets::CDynListPresets() = default;

CDynListPresets::~CDynListPresets() = default;

CObject* CDynListPresets::create() { return new CDynListPresets; }

void CDynListPresets::registerHandlers(CObjectHandlers& handlers) {
  CSharedBankView::registerHandlers(handlers);
  handlers.regEvent(CString("activate-preset"), &handlerEntry<&CDynListPresets::onActivatePreset>);
}

long CDynListPresets::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  interfaceClient.bindRequired(this, CString(), CString(), nullptr, CString("interface-client"));
  // initChilds uses isGlobalData and isShowBanks to pick the items it listens to, so these must be
  // set before it runs.
  isCheckRoutingCompatibility = getBoolAttribute(CString("is-check-routing-compatibility"));
  isGlobalData = getBoolAttribute(CString("is-global-data"));
  isMidSide = getBoolAttribute(CString("is-mid-side"));
  isSidechain = getBoolAttribute(CString("is-sidechain"));
  isShowBanks = getBoolAttribute(CString("is-show-banks"));
  return 0;
}

long CDynListPresets::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  // The two-level form shows system banks only.
  listenSharedBanks(isGlobalData, getStringAttribute(CString("store-name")),
                    isShowBanks ? CString() : getStringAttribute(CString("store-name-user")), isShowBanks);
  reloadSharedBanks(false);
  return 0;
}

// The flag is ignored: whichever item was read, the data of all lists is dropped and generated
// again on demand.
long CDynListPresets::onSharedBanksRead(bool) { return notifyDynListChange(); }

long CDynListPresets::onRegistryPresetsChanged() { return notifyDynListChange(); }

long CDynListPresets::onDamagedRowsChanged() { return notifyDynListChange(); }

// With 3 system banks, rows 0 to 4 of list 0 open lists 1 to 5; row 4 opens list 5, which
// generateList maps to system bank 5 - 3 = 2. Row 5 and those below give -1.
int CDynListPresets::getSubListId(int listId, int itemIndex) {
  if (listId == -1)
    return 0;
  // The banks' rows open their presets; the damage rows below them open nothing.
  if (listId == 0 && isShowBanks && itemIndex >= 0 && itemIndex < 2 + bankItems.systemBanks.getCount())
    return itemIndex + 1;
  return -1;
}

// Only the Session Bank's list has an active row; the flat form reports none.
int CDynListPresets::getActiveItem(int listId) { return isShowBanks && listId == 1 ? currentProgram : -1; }

void CDynListPresets::addPresetsToList(int listId, CAudioPresetBank const& bank, CStructArray<CString, 32>& items) {
  for (int i = 0; i < bank.getItemCount(); ++i) {
    CAudioPreset const& preset = bank[i];
    CString name = extractPresetName(preset.Name);
    if (isCheckRoutingCompatibility && !CAudioParamRegistry::isRoutingPresetCompatible(preset.Items, isMidSide, isSidechain)) {
      // The count before the text is added is the new row's index. This also holds for user
      // presets appended below others: after 4 system presets and the separator, the first user
      // preset is row 5.
      setItemDisabled(listId, items.getCount(), true);
      name = "(n/a) " + name;
    }
    items.add(name);
  }
}

void CDynListPresets::generateList(int listId, CStructArray<CString, 32>& items) {
  // A popup that opens looks whether another process replaced an item; the reload that follows
  // arrives as "shared-banks-update" and updates the open popup.
  if (listId == 0)
    bankItems.refreshIfChanged();
  bool const listening = isRegistryListened();
  if (isShowBanks) {
    if (listId == 0) {
      items.add(CString("Session Bank"));
      items.add(CString("Factory ROM"));
      for (int i = 0; i < bankItems.systemBanks.getCount(); ++i)
        items.add(bankItems.systemBanks[i].Name);
      addDamagedRows(items);
    } else if (listId == 1 || listId == 2) {
      CStructArray<CString, 32> const& names = listId == 1 ? sessionPresetNames : factoryPresetNames;
      // Without a registry listener, lists 1 and 2 come out empty even if names are still held.
      for (int i = 0; listening && i < names.getCount(); ++i)
        items.add(extractPresetName(names[i]));
    } else if (listId >= 3 && listId - 3 < bankItems.systemBanks.getCount()) {
      addPresetsToList(listId, bankItems.systemBanks[listId - 3], items);
    } else {
      // An unknown id gives a single disabled row; the array is emptied first so that this row has
      // index 0, where the flag is set.
      items.clear();
      items.add("Invalid list identifier " + dec(listId));
      setItemDisabled(listId, 0, true);
    }
    return;
  }
  if (listId != 0)
    return;
  if (bankItems.systemBanks.getCount() > 0)
    addPresetsToList(listId, bankItems.systemBanks[0], items);
  if (!bankItems.userItem.isEmpty() && bankItems.userBanks.getCount() > 0 && bankItems.userBanks[0].getItemCount() > 0) {
    // The separator takes a row of its own, which onActivatePreset allows for when it works out a
    // user preset's index.
    items.add(CTextWrapper::SeparatorLine);
    addPresetsToList(listId, bankItems.userBanks[0], items);
  }
  addDamagedRows(items);
}

long CDynListPresets::onActivatePreset(CAttributeMap& params) {
  // The listener id tells the client which registry a choice is meant for; while it is -1, choices
  // are ignored.
  if (bankItems.getRegistryListenerId() == -1)
    return 0;
  CAudioInterfaceClient* client = interfaceClient.get();
  if (!client)
    return 0;
  int const listId = paramInt(params, "list-id");
  int const index = paramInt(params, "index");
  // Shifts list ids so that 0 is the Session Bank, 1 the factory presets and 2 + k system bank k.
  // List id 4 gives bank 3 and so system bank 1, as in generateList. A choice in list 0 gives -1
  // and activates nothing.
  int const bank = isShowBanks ? listId - 1 : -1;
  if (bank == 0) {
    client->setCurrentProgram(bankItems.getRegistryListenerId(), index);
    return 0;
  }
  if (bank == 1) {
    client->activateFactoryPreset(bankItems.getRegistryListenerId(), index);
    return 0;
  }
  if (isShowBanks) {
    int const system = bank - 2;
    if (system >= 0 && system < bankItems.systemBanks.getCount() && index >= 0 && index < bankItems.systemBanks[system].getItemCount() &&
        readItemData(listId, index).IsDisabled == false)
      client->activatePreset(bankItems.getRegistryListenerId(), bankItems.systemBanks[system][index], -1);
    return 0;
  }
  // The flat list: a missing system bank counts as one of no presets.
  int const count = bankItems.systemBanks.getCount() > 0 ? bankItems.systemBanks[0].getItemCount() : 0;
  // The item data may have been dropped by a change since the popup was filled; readItemData then
  // generates it again before the flag is tested.
  if (index < 0 || readItemData(0, index).IsDisabled)
    return 0;
  // With 4 system presets, rows 0 to 3 are theirs, row 4 is the separator and matches neither
  // branch, and row 6 is user preset 6 - 4 - 1 = 1. Rows past the user bank do nothing.
  if (index < count) {
    client->activatePreset(bankItems.getRegistryListenerId(), bankItems.systemBanks[0][index], -1);
  } else if (index > count && bankItems.userBanks.getCount() > 0 && index - count - 1 < bankItems.userBanks[0].getItemCount()) {
    client->activatePreset(bankItems.getRegistryListenerId(), bankItems.userBanks[0][index - count - 1], -1);
  }
  return 0;
}

} // namespace qel
