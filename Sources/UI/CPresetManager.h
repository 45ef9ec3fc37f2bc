#pragma once
// The preset manager window (tag "ui:preset-manager"): a list of banks and a list of the presets
// of the selected bank, each with its buttons. Bank rows: 0 the Session Bank (the instance's
// programs, from the registry's reports), 1 the Factory ROM, n >= 2 the shared bank n - 2 of the
// window's shared-bank item (CSharedBanks); a window without a bank list works on the first
// shared bank. Commands on shared banks change the item at once, re-read under its lock; commands
// on the Session Bank and the Factory ROM go to the audio side through the interface client, and
// where a preset or bank of the audio side is needed the window keeps an awaited action under a
// request id until the reply arrives.
//
// A command names what the user saw: the bank (its row and name) and, for a preset it replaces,
// deletes or renames, the row and the preset whole as read. The item is re-read under its lock
// before the change; when it no longer holds what the command names (another window or process
// changed the bank in between), nothing is written, the lists show the bank as it now is and the
// view command "error-preset-changed" tells the user; the selection stays on the preset it was
// on, by name, or is cleared when that preset is gone. A command on a bank itself (delete,
// rename) that finds the bank changed runs "error-bank-changed" and keeps the bank selection on
// that bank the same way. A reply finishes the command the user
// confirmed, under the same check, whatever is selected when it arrives. A change whose write
// fails runs "error-banks-store" with what failed and why as its "title-message", and its "title"
// naming the window's list ("item-names": "Routing presets not saved"), and the lists
// show the item as it is stored; a change that cannot take the item's lock within a few seconds
// (another program holds it) runs the same command, saying so and to try again: nothing was
// read or written and the window stands as before, so the command can be given again. The
// first read or change of a damaged item runs "notice-banks-damaged" with what was kept and where
// the damaged file was put aside, and the first read of an item whose file cannot be opened runs
// "notice-banks-unreadable" with why and which file (every change is then refused, as above, and
// says so); the opening of a window with a Set as Default button when the
// stored default preset is damaged runs "notice-default-damaged", saying which preset plays in its
// place. Files are written whole or not at all: a failed save runs "error-preset-save" or
// "error-bank-save", saying which file and why, and leaves an old file as it was. A preset or
// bank file that is damaged runs "notice-preset-file-damaged" or "notice-bank-file-damaged"
// saying so and why; other files that cannot be read, and presets or banks of another registry,
// run "error-preset-load" or "error-bank-load"; neither changes anything.
//
// The messages of every window of the editor queue in one place (CEditorMessageQueue):
// each of these commands opens a message window over this window, and the next message of any
// window runs only once the window of the one before has gone, so that no message replaces another
// unseen. A damaged stored file (the presets file, the default preset) is told once in the editor,
// and counts as told only once its message window showed; a message whose window closes before
// its turn is shown over the main window.
//
// A window without a bank list may show, above its shared bank, the read-only presets of a built-in
// item ("store-name-sys", the embedded routing presets): they can be activated, saved to a file and
// made the default, but not renamed, replaced or deleted. The rows below them are the shared bank's.
//
// The window remembers its selection in the local item "preset-manager-selection" ("3 0").
// User-interface thread only; writes of the item by other windows or instances arrive as the
// posted event "shared-banks-update".

#include <cstdint>
#include <functional>

#include "Audio/CAudioPreset.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CTarget.h"
#include "UI/CSharedBankView.h"
#include "UI/CView.h"

namespace qel {

class CAppData;
class CParamGroupSelector;
class CPresetManager;
class CTextListView;

class CPresetManager : public CSharedBankView<CView> {
public:
  // One awaited reply of the audio side.
  struct CAction {
    bool isWritePresetFile = false;
    bool isWriteBankFile = false;
    bool isIntoSharedBank = false;
    bool isInsert = false;
    bool isReplace = false;
    bool isDefault = false;
    CString path;
    int bankIndex = 0;
    // The shared bank's name and the preset row when the request was made, and for a replace the
    // preset there as read.
    CString bankName;
    int presetRow = -1;
    CSharedPresetRef target;
  };

  static constexpr int kBankButtonCount = 4;
  static constexpr int kPresetButtonCount = 7;
  enum BankButton { kBankAdd, kBankDelete, kBankLoad, kBankSave };
  enum PresetButton { kPresetAdd, kPresetDelete, kPresetReplace, kPresetLoad, kPresetSave, kPresetActivate, kPresetSetDefault };

  CPresetManager();
  ~CPresetManager() override;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  void releaseListeners() override;

  long onRegistryPresetData(int requestId, CAudioPreset const& preset) override;
  long onRegistryBankData(int requestId, CAudioPresetBank const& bank) override;

  virtual long onBankAdd(CAttributeMap& params);
  virtual long onBankCanRename();
  virtual long onBankDelete();
  virtual long onBankLoad();
  virtual long onBankRename();
  virtual long onBankSave();
  virtual long onPerformBankLoad(CAttributeMap& params);
  virtual long onPerformBankSave(CAttributeMap& params);
  virtual long onPerformPresetLoad(CAttributeMap& params);
  virtual long onPerformPresetSave(CAttributeMap& params);
  virtual long onPresetActivate();
  virtual long onPresetAdd(CAttributeMap& params);
  virtual long onPresetCanRename();
  virtual long onPresetDelete();
  virtual long onPresetLoad();
  virtual long onPresetRename(CAttributeMap& params);
  virtual long onPresetReplace();
  virtual long onPresetSave();
  virtual long onPresetSetDefault();
  virtual long onPresetUpdate();

  // Shared banks (the item named by "store-name").
  long storeSharedBanks();
  void getSharedBankPresetValues(int bankIndex, CStructArray<CString, 32>& names);

  void updateButtons();
  void storeSelectedBankAndPreset();
  long restoreSelectedBankAndPreset();

  // State, for the window's owner and tests.
  CAudioPresetBankList const& getSharedBanks() const { return bankItems.systemBanks; }
  CTextListView* getBankList() const { return bankList; }
  CTextListView* getPresetList() const { return presetList; }
  int getRegistryListenerId() const { return bankItems.getRegistryListenerId(); }
  int getActionCount() const { return actions.getCount(); }
  // The text of the last message told by "error-banks-store", "notice-banks-damaged",
  // "notice-banks-unreadable", "error-preset-save" or "error-bank-save" (shown at once, or when
  // the messages before it have gone).
  CString const& getLastNotice() const { return lastNotice; }

  static CString const SelectionItemName;

protected:
  // Banks read anew and registry reports: the lists show them.
  long onSharedBanksRead(bool isUser) override;
  // A damaged or unreadable presets file, told at the first read of it ("notice-banks-damaged",
  // "notice-banks-unreadable").
  long onSharedBanksDamaged(bool isUser, CSharedBankReport const& damage) override;
  long onRegistryPresetsChanged() override;

private:
  CAudioInterfaceClient* getClient();
  bool isRegistryUsable() { return isRegistryListened() && getClient() != nullptr; }
  int getBankRow();
  int getBankIndex();
  // The selected row of the shared bank, -1 when none (or a built-in preset) is selected.
  int getPresetRow();
  // The selected built-in preset, or null.
  CAudioPreset const* getSelectedBuiltIn();
  int getBuiltInCount() const;
  int getGroupIndex();
  // Applies a change to the item under its lock (to the window's banks when there is no item)
  // and takes the item's banks as they now stand, written or not. A write that fails is told to
  // the user ("error-banks-store", with the reason) and sets failed; the lists then show the item
  // as it is stored. A damaged item kept aside by the write is told ("notice-banks-damaged":
  // what was kept and where the old file is) unless its first read told it already.
  long changeBanks(std::function<long(CAudioPresetBankList& banks, bool& write)> const& change, bool* failed = nullptr);
  // Queues the view command with the message as its "title-message" (runMessageCommand: the paths
  // and names in it are shown as they are); toldKey names the damaged file it tells of, recorded
  // as told once the message is shown (empty: a message of its own, shown each time).
  long runNotice(char const* name, CString const& message, CString const& toldKey = CString(), CString const& title = CString());
  // Tells the user that a change of the window's list was not saved ("error-banks-store"), titled
  // by the list in its own words ("Presets not saved", "Routing presets not saved").
  long tellNotSaved(CString const& message);
  // Queues the message in the editor's message queue (CEditorMessageQueue), with its title when
  // one is given; outside an editor the command runs at once.
  long tellMessage(CString const& command, CString const& message, bool hasMessage, CString const& toldKey,
                   CString const& title = CString());
  // Whether the damaged file of the key was told in this editor, or waits to be.
  bool isToldOrQueued(CString const& key) const;
  // Tells the user of a damaged presets file: what was kept of it (the banks read whole from it
  // before, or those read before the damage, which may differ from what was saved, or nothing),
  // and where the file as it was is. Each file once in the editor: a reload or a later opening
  // that finds it as it was says nothing again. A file that cannot be opened is told by
  // tellUnreadable.
  long tellDamaged(CSharedBankReport const& damage);
  // Tells the user of a presets file that cannot be opened ("notice-banks-unreadable"): why, which
  // file, what is shown of it (the banks read from it before, or none) and that nothing is written
  // over it, so that changes are not saved, until it can be read. Once in the editor for each file
  // and reason.
  long tellUnreadable(CSharedBankReport const& damage);
  // Tells the user, once in the editor, that the stored default preset is damaged and which
  // preset plays in its place ("notice-default-damaged"); nothing when it is whole, absent or was
  // read whole before.
  long tellDefaultDamaged();
  // Tells the user that the preset or bank file (kind: "preset" or "bank") at the path is damaged
  // and was not loaded, with the reader's reason; takes err.
  long tellDamagedFile(char const* kind, CString const& path, long err);
  // The store that holds the default preset this window sets.
  CAppData& getDefaultPresetStore() const;
  // Changes what the user saw: under the item's lock, when isAsSeen finds the banks as the user
  // saw them, apply changes them and the lists show the result; otherwise nothing is written and
  // the user is told (isRefused, when given, says which): of a changed bank for a command on the
  // bank itself (isBankCommand), of a changed preset otherwise.
  long changeSeenBanks(std::function<bool(CAudioPresetBankList const& banks)> const& isAsSeen,
                       std::function<void(CAudioPresetBankList& banks)> const& apply, bool* isRefused = nullptr,
                       bool isBankCommand = false);
  // After a command found its bank or preset changed: shows the banks as they are, keeps the
  // selection on the preset that was selected (by name; none when it is gone) and tells the user.
  long reportChanged(CSharedPresetRef const& selected);
  // After a command on a bank found it changed: shows the banks as they are, keeps the bank
  // selection on the bank that was selected at index (by name; none when it is gone) and runs
  // "error-bank-changed".
  long reportBankChanged(int index, CString const& name);
  // The selected preset of a shared bank (bankIndex -1 when none is selected).
  CSharedPresetRef getSelectedShared();
  void followSelection(CSharedPresetRef const& selected);
  int addAction(CAction const& action);
  // Removes the action waiting for a reply; false when none waits under this id.
  bool takeAction(int requestId, CAction& action);
  // Asks for the instance's current preset for the selected row of the selected shared bank.
  long requestIntoSharedBank(CAction action);
  long checkRegistryId(CAudioPreset& preset);
  long openFileDialog(bool save, bool bank, CString const& suggested);
  long savePresetFile(CString const& path, CAudioPreset const& preset);
  long saveBankFile(CString const& path, CAudioPresetBank const& bank);
  // Runs the view command of a failed file save with its message (describeSaveFailure).
  long reportSaveFailure(char const* name, long err);
  long setDefaultPreset(CAudioPreset const& preset);
  // Queues the view command of a message that is the description's own.
  long runErrorCommand(char const* name);
  void selectRow(CTextListView* list, int row);
  CString getRowText(CTextListView* list, int row);
  // Appends the names that the preset list shows for the bank's presets ("(n/a)" and disabled
  // where the routing does not fit).
  void addPresetNames(CAudioPresetBank const& bank, CStructArray<CString, 32>& names);
  long addPresetFromReply(CAction const& action, CAudioPreset const& preset);

  // Fields, in this order (after those of the base).
  CMap<int, CAction> actions;
  CTextListView* bankList = nullptr;
  CView* bankButtons[kBankButtonCount] = {};
  CView* presetButtons[kPresetButtonCount] = {};
  bool isCheckRoutingCompatibility = false;
  bool isGlobalData = false;
  bool isMidSide = false;
  bool isSidechain = false;
  int32_t lastActionId = -1;
  bool isBankAdded = false;
  bool isPresetAdded = false;
  CTarget<CParamGroupSelector*> groupSelector;
  CTextListView* presetList = nullptr;
  // The built-in presets shown above the shared bank (windows without a bank list only).
  CAudioPresetBankList builtInBanks;
  CString lastNotice;
  // The preset list's selection was cleared because its preset is gone (followSelection).
  bool isSelectionCleared = false;
  // The bank list's selection was cleared because its bank is gone (reportBankChanged).
  bool isBankSelectionCleared = false;
};

} // namespace qel
