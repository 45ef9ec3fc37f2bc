#pragma once
// The common base of the editor's views of shared banks (the preset lists, the quick preset
// selector, the preset manager): an object of the editor (Base) that listens to the parameter
// registry named by "param-registry" through its interface client, keeps the registry's reports
// (its id, the names of the factory presets and of the session's programs, the current program)
// and watches a system and a user shared-bank item, reloading them when the posted
// "shared-banks-update" says that either was written anywhere.
//
// A view binds `interfaceClient` in its init, calls `listenSharedBanks` and `reloadSharedBanks`
// in its initChilds, and shows what changed in `onSharedBanksRead` and `onRegistryPresetsChanged`.
// Its listeners are released in `releaseListeners`. User-interface thread only.
//
// Every load also keeps, for each item, the row that a list shows while the item's file is
// damaged (damagedFileRow: disabled, naming the kept copy, and saying so where what the list
// shows of it is not saved) or cannot be opened (saying why). The row stands from the load that
// finds the file so to the first load that finds it whole or gone, whatever that load reads;
// the file a load stored in a damaged one's place (CSharedBankSubscription::load) still counts as
// that file until it is replaced. A list appends the rows with `addDamagedRows` and regenerates in
// `onDamagedRowsChanged`.

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CSharedBanks.h"
#include "UI/CTextWrapper.h"

namespace qel {

template <class Base>
class CSharedBankView : public Base, public CParamInterfaceRegistryListener {
public:
  CSharedBankView() : bankItems(this) {}

  static void registerHandlers(CObjectHandlers& handlers) {
    Base::registerHandlers(handlers);
    handlers.regEvent(CString("shared-banks-update"), &handlerEntry<&CSharedBankView::onSharedBanksUpdate>);
  }

  void releaseListeners() override {
    bankItems.release(interfaceClient.get());
    Base::releaseListeners();
  }

  void onRegistryAttach() override {}

  void onRegistryChange(bool isFactory, CString const& id, CStructArray<CString, 32> const& names, int current) override {
    registryId = id;
    if (isFactory) {
      factoryPresetNames = names;
    } else {
      sessionPresetNames = names;
      currentProgram = current;
    }
    echoAndDropError(onRegistryPresetsChanged());
  }

  // The posted "shared-banks-update": both items again, from the store's copies.
  virtual long onSharedBanksUpdate() {
    reloadSharedBanks(false);
    return 0;
  }

  // The row that tells of the system or user item's damaged presets file; empty while the file
  // reads whole or is gone.
  CString const& getDamagedRow(bool isUser) const { return damagedRows[isUser ? 1 : 0]; }

protected:
  // Listens to the registry of "param-registry" (nothing without one or without a client) and
  // watches the items (an empty name is not watched) in the global or the local store; the view
  // shows what they hold in banks or not (isInBanks), and calls it by its "item-name" and
  // "item-names".
  void listenSharedBanks(bool global, CString const& systemItem, CString const& userItem, bool isInBanks) {
    words = sharedBankWordsOf(this, isInBanks);
    bankItems.listenRegistry(interfaceClient.get(), this->getStringAttribute(CString("param-registry")), this);
    bankItems.listenItems(global, systemItem, userItem);
  }

  // Loads both items (reload reads their files again); what fails is logged.
  void reloadSharedBanks(bool reload) {
    echoAndDropError(loadSharedBanks(false, reload));
    echoAndDropError(loadSharedBanks(true, reload));
  }

  // Loads the system or user item into its banks and, when the item could be read, shows them;
  // a damaged file is then told (onSharedBanksDamaged), and a changed damage row shown
  // (onDamagedRowsChanged). An error of showing or telling wins over the load's, which is then
  // logged.
  long loadSharedBanks(bool isUser, bool reload) {
    bool read = false;
    CSharedBankReport damage;
    long const err = bankItems.load(isUser, reload, read, &damage);
    CString& row = damagedRows[isUser ? 1 : 0];
    bool const isDamageShown = damage.file.isDamaged || damage.file.isMended || damage.file.isUnreadable;
    CString const newRow = isDamageShown ? damagedFileRow(damage, words) : CString();
    bool const isRowChanged = newRow != row;
    row = newRow;
    long shownErr = read ? onSharedBanksRead(isUser) : 0;
    if (!shownErr && isDamageShown)
      shownErr = onSharedBanksDamaged(isUser, damage);
    if (!shownErr && isRowChanged)
      shownErr = onDamagedRowsChanged();
    if (shownErr) {
      echoAndDropError(err);
      return QEL_PASS_ERROR(shownErr, this->getFullName());
    }
    if (err)
      return QEL_PASS_ERROR(err, this->getFullName());
    return 0;
  }

  // The banks of the system or user item were read anew.
  virtual long onSharedBanksRead(bool isUser) = 0;
  // A load of the system or user item found its file damaged or unreadable, or stored in its
  // place (at every load while it stays so; damage says whether the banks kept are stored): a view
  // that talks to the user says so, once for each such file.
  virtual long onSharedBanksDamaged(bool /*isUser*/, CSharedBankReport const& /*damage*/) { return 0; }
  // The registry reported its factory presets or the session's programs.
  virtual long onRegistryPresetsChanged() { return 0; }
  // A damage row came or went: a list shows its rows anew.
  virtual long onDamagedRowsChanged() { return 0; }

  bool isRegistryListened() const { return bankItems.isRegistryListened(); }

  // Appends the damage rows of the system item, then of the user item, each below a separator
  // when rows stand before it.
  void addDamagedRows(CStructArray<CString, 32>& items) const {
    for (CString const& row : damagedRows) {
      if (row.isEmpty())
        continue;
      if (items.getCount() > 0)
        items.add(CTextWrapper::SeparatorLine);
      items.add(row);
    }
  }

  // Fields, in this order (after those of the two bases).
  CTarget<CAudioInterfaceClient*> interfaceClient;
  // The registry and the two items with their banks.
  CSharedBankSubscription bankItems;
  // The registry's reports.
  CString registryId;
  CStructArray<CString, 32> factoryPresetNames;
  CStructArray<CString, 32> sessionPresetNames;
  int32_t currentProgram = -1;
  // The damage rows of the system (0) and user (1) item.
  CString damagedRows[2];
  // What the view calls the items' banks and presets.
  CSharedBankWords words;
};

} // namespace qel
