#pragma once
// The preset list (tag "ui:dynlist-presets"): a generated list from which a popup shows presets;
// choosing one ("activate-preset" with "list-id" and "index") activates it in the plug-in.
//
// With "is-show-banks" it has two levels: list 0 names "Session Bank", "Factory ROM" and the
// system banks (the item "store-name"); list 1 holds the Session Bank's programs (the current
// one active), list 2 the factory presets, list 3 + k the system bank k. Without it, it is one
// flat list 0: the presets of system bank 0, then, when user bank 0 (the item "store-name-user")
// holds presets, a separator row and those presets. With "is-check-routing-compatibility" a
// preset that needs what the window does not allow ("is-mid-side", "is-sidechain") shows as
// "(n/a) " and its name, disabled.
//
// A missing system bank counts as a bank of no presets: user presets stay choosable. Items that
// cannot be read keep the banks held before. While an item's file is damaged, list 0 ends, below
// a separator, in a row that cannot be chosen and names the copy the file was kept as
// (CSharedBankView's damage rows); it opens no sub-list. User-interface thread only; writes of
// the items arrive as the posted "shared-banks-update".

#include "Audio/CAudioPreset.h"
#include "UI/CDynList.h"
#include "UI/CSharedBankView.h"

namespace qel {

class CDynListPresets : public CSharedBankView<CDynListObject> {
public:
  CDynListPresets();
  ~CDynListPresets() override;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;

  int getActiveItem(int listId) override;
  int getSubListId(int listId, int itemIndex) override;
  virtual long onActivatePreset(CAttributeMap& params);
  void generateList(int listId, CStructArray<CString, 32>& items) override;

  CAudioPresetBankList const& getSystemBanks() const { return bankItems.systemBanks; }
  CAudioPresetBankList const& getUserBanks() const { return bankItems.userBanks; }

protected:
  // Banks read anew and registry reports: the popups are told.
  long onSharedBanksRead(bool isUser) override;
  long onRegistryPresetsChanged() override;
  long onDamagedRowsChanged() override;

private:
  void addPresetsToList(int listId, CAudioPresetBank const& bank, CStructArray<CString, 32>& items);

  // Fields, in this order (after those of the base).
  bool isCheckRoutingCompatibility = false;
  bool isGlobalData = false;
  bool isMidSide = false;
  bool isSidechain = false;
  bool isShowBanks = false;
};

} // namespace qel
