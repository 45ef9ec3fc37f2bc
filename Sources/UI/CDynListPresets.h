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
// cannot be read keep the banks held before. User-interface thread only; writes of the items
// arrive as the posted "shared-banks-update".

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioPreset.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CDynList.h"
#include "UI/CSharedBanks.h"

namespace qel {

class CDynListPresets : public CDynListObject, public CParamInterfaceRegistryListener {
public:
  CDynListPresets();
  ~CDynListPresets() override;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  void releaseListeners() override;

  void onRegistryAttach() override;
  void onRegistryChange(bool isFactory, CString const& registryId, CStructArray<CString, 32> const& names,
                        int currentProgram) override;
  int getActiveItem(int listId) override;
  int getSubListId(int listId, int itemIndex) override;
  virtual long onActivatePreset(CAttributeMap& params);
  virtual long onSharedBanksUpdate();
  void generateList(int listId, CStructArray<CString, 32>& items) override;

  // Replaces the system (isUser false) or user banks with the item's banks and tells the popups.
  long loadSharedBanks(bool isUser, bool reload);

  CAudioPresetBankList const& getSystemBanks() const { return bankItems.systemBanks; }
  CAudioPresetBankList const& getUserBanks() const { return bankItems.userBanks; }

private:
  void addPresetsToList(int listId, CAudioPresetBank const& bank, CStructArray<CString, 32>& items);

  // Fields, in this order (after those of the two bases).
  int32_t currentProgram = -1;
  CStructArray<CString, 32> factoryPresetNames;
  CTarget<CAudioInterfaceClient*> interfaceClient;
  bool isCheckRoutingCompatibility = false;
  bool isGlobalData = false;
  bool isMidSide = false;
  bool isSidechain = false;
  bool isShowBanks = false;
  CString registryId;
  CStructArray<CString, 32> sessionPresetNames;
  // The registry and the two items ("store-name", "store-name-user") with their banks.
  CSharedBankSubscription bankItems;
};

} // namespace qel
