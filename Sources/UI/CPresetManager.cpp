/*
 * Keeps a bank list, a preset list and their buttons in step with the audio side's session and
 * factory names, the built-in banks and the shared bank store. Shared banks are changed through
 * changeBanks, which runs a callback on the banks to be stored; changeSeenBanks adds a test that
 * the target is still what the user saw. Presets held by the audio side are requested under a
 * numbered action, which the reply takes back and completes. onPresetUpdate rebuilds rows and
 * buttons afterwards, and messages go through tellMessage, which queues them inside an editor.
 */
#include "UI/CPresetManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Audio/CAudioParamRegistry.h"
#include "Core/CAppData.h"
#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "Core/CMemoryStream.h"
#include "UI/CFileDialog.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CSharedBanks.h"
#include "UI/CTextListView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"

namespace qel {

// The item holds the two selected rows as text: "3 5" means bank row 3 and preset row 5.
CString const CPresetManager::SelectionItemName QEL_CONSTANT_ORDER("preset-manager-selection");

namespace {

// Seconds for which a row selected by a command is kept scrolled into view.
constexpr double kScrollSeconds = 1.0;

// Builds the stored form of a preset name, such as "eq:Warm". The id in front is what
// checkRegistryId compares, so it must survive a rename.
CString joinName(CString const& id, CString const& name) { return id + ":" + name; }

// Where a damaged file was kept: its whole name and its folder, so that the user can find the
// copy and rename it back. The folder stands on a line of its own: a path has no blanks to
// break at, so after other words it would be broken inside a name.
CString keptAsideText(CString const& path) {
  // For "/data/old.bak" the name is "old.bak" and the folder is "/data/", with its closing slash.
  int const slash = path.rfindChar('/');
  return "The damaged file was kept as '" + path.substr(slash + 1) + "' in the folder\n'" + path.substr(0, slash + 1) + "'.";
}

} // namespace

CPresetManager::CPresetManager() = default;

CPresetManager::~CPresetManager() = default;

CObject* CPresetManager::create() { return new CPresetManager; }

void CPresetManager::registerHandlers(CObjectHandlers& handlers) {
  CSharedBankView::registerHandlers(handlers);
  handlers.regEvent(CString("bank-add"), &handlerEntry<&CPresetManager::onBankAdd>);
  handlers.regEvent(CString("bank-can-rename"), &handlerEntry<&CPresetManager::onBankCanRename>);
  handlers.regEvent(CString("bank-delete"), &handlerEntry<&CPresetManager::onBankDelete>);
  handlers.regEvent(CString("bank-load"), &handlerEntry<&CPresetManager::onBankLoad>);
  handlers.regEvent(CString("bank-rename"), &handlerEntry<&CPresetManager::onBankRename>);
  handlers.regEvent(CString("bank-save"), &handlerEntry<&CPresetManager::onBankSave>);
  handlers.regEvent(CString("perform-bank-load"), &handlerEntry<&CPresetManager::onPerformBankLoad>);
  handlers.regEvent(CString("perform-bank-save"), &handlerEntry<&CPresetManager::onPerformBankSave>);
  handlers.regEvent(CString("perform-preset-load"), &handlerEntry<&CPresetManager::onPerformPresetLoad>);
  handlers.regEvent(CString("perform-preset-save"), &handlerEntry<&CPresetManager::onPerformPresetSave>);
  handlers.regEvent(CString("preset-activate"), &handlerEntry<&CPresetManager::onPresetActivate>);
  handlers.regEvent(CString("preset-add"), &handlerEntry<&CPresetManager::onPresetAdd>);
  handlers.regEvent(CString("preset-can-rename"), &handlerEntry<&CPresetManager::onPresetCanRename>);
  handlers.regEvent(CString("preset-delete"), &handlerEntry<&CPresetManager::onPresetDelete>);
  handlers.regEvent(CString("preset-load"), &handlerEntry<&CPresetManager::onPresetLoad>);
  handlers.regEvent(CString("preset-rename"), &handlerEntry<&CPresetManager::onPresetRename>);
  handlers.regEvent(CString("preset-replace"), &handlerEntry<&CPresetManager::onPresetReplace>);
  handlers.regEvent(CString("preset-save"), &handlerEntry<&CPresetManager::onPresetSave>);
  handlers.regEvent(CString("preset-set-default"), &handlerEntry<&CPresetManager::onPresetSetDefault>);
  handlers.regEvent(CString("preset-update"), &handlerEntry<&CPresetManager::onPresetUpdate>);
}

// ---------------------------------------------------------------------------------------------
// Building

long CPresetManager::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
  isCheckRoutingCompatibility = getBoolAttribute(CString("is-check-routing-compatibility"));
  isMidSide = getBoolAttribute(CString("is-mid-side"));
  isSidechain = getBoolAttribute(CString("is-sidechain"));
  // The client is optional here; the commands that use it ask isRegistryUsable first.
  interfaceClient.bind(this, CString(), CString(), nullptr, CString("interface-client"));
  cptr<CParamGroupSelector*> selector;
  if (long err = findObjectByAttr(selector, CString("group-selector"), false))
    return QEL_PASS_ERROR(err, getFullName());
  // Looked up again at each use: the selector is not ours to keep.
  if (selector)
    groupSelector.bind(this, CString(), CString(), nullptr, CString("group-selector"));
  isGlobalData = getBoolAttribute(CString("is-global-data"));
  CString const me = getFullName();
  // The manager listens to itself: openFileDialog gives the dialog an event name such as
  // "on-bank-load", and this mapping turns it into "perform-bank-load", whose handler works with
  // the chosen file.
  listenObject(me, CString("on-bank-load"), CString("perform-bank-load"));
  listenObject(me, CString("on-bank-save"), CString("perform-bank-save"));
  listenObject(me, CString("on-preset-load"), CString("perform-preset-load"));
  listenObject(me, CString("on-preset-save"), CString("perform-preset-save"));
  return 0;
}

// The order matters. Lists and buttons are found before the shared banks are loaded, because a
// load can call back into onPresetUpdate, and the remembered selection is restored last, when the
// rows it refers to have been filled in.
long CPresetManager::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  CObject* bankObject = findObject("." + getStringAttribute(CString("bank-list-path")));
  CObject* presetObject = findObject("." + getStringAttribute(CString("preset-list-path")));
  bankList = dynamic_cast<CTextListView*>(bankObject);
  presetList = dynamic_cast<CTextListView*>(presetObject);
  // With an empty attribute the path is only ".", which might still find a text list. The
  // attribute itself decides that the window has no bank list.
  if (bankList && getStringAttribute(CString("bank-list-path")).isEmpty())
    bankList = nullptr;
  // A window can do without a bank list but not without a preset list, so this case stops the
  // building with an error.
  if (!presetList || getStringAttribute(CString("preset-list-path")).isEmpty()) {
    presetList = nullptr;
    return QEL_ERROR(0, getFullName(), "@qelstr_CPresetManager_initChilds_NoPresetList No preset list view found.");
  }
  CString const presetName = presetObject->getFullName();
  listenObject(presetName, CString("selected-paragraph-changed"), CString("preset-update"));
  listenObject(presetName, CString("paragraph-dbl-clicked"), CString("preset-activate"));
  listenObject(presetName, CString("paragraph-text-changed"), CString("preset-rename"));
  if (bankList) {
    CString const bankName = bankObject->getFullName();
    // A new bank selection runs the same refresh as a new preset selection, because the bank row
    // decides which presets are listed.
    listenObject(bankName, CString("selected-paragraph-changed"), CString("preset-update"));
    listenObject(bankName, CString("paragraph-text-changed"), CString("bank-rename"));
  }

  // The order of the names is the order of the button indexes: updateButtons lists its disabled
  // states in the same sequence, so both must be changed together.
  static char const* const bankButtonNames[kBankButtonCount] = {"add", "delete", "load", "save"};
  static char const* const presetButtonNames[kPresetButtonCount] = {"add", "delete", "replace", "load",
                                                                    "save", "activate", "set-default"};
  CString const bankButtonsPath = "." + getStringAttribute(CString("bank-buttons-path")) + ".";
  CString const presetButtonsPath = "." + getStringAttribute(CString("preset-buttons-path")) + ".";
  // A button that is not found, or is no view, stays null and is skipped by updateButtons. A
  // window may therefore offer only some of the commands.
  for (int i = 0; i < kBankButtonCount; ++i)
    bankButtons[i] = dynamic_cast<CView*>(findObject(bankButtonsPath + bankButtonNames[i]));
  for (int i = 0; i < kPresetButtonCount; ++i)
    presetButtons[i] = dynamic_cast<CView*>(findObject(presetButtonsPath + presetButtonNames[i]));

  listenSharedBanks(isGlobalData, getStringAttribute(CString("store-name")), CString(), bankList != nullptr);
  CString const& builtInItem = getStringAttribute(CString("store-name-sys"));
  // Built-in presets appear only in windows without a bank list. With a bank list builtInBanks
  // stays empty, getBuiltInCount gives 0 and the row offsets vanish.
  if (!bankList && !builtInItem.isEmpty()) {
    // Nothing writes the built-in item: read once, it stays as it is while the window is open.
    bool read = false;
    CSharedBankReport damage;
    echoAndDropError(loadSharedBankItem(getSharedBankStore(isGlobalData), builtInItem, false, builtInBanks, read, &damage));
    if (damage.file.isDamaged)
      echoAndDropError(tellDamaged(damage));
  }
  reloadSharedBanks(true);
  // The window that sets the default preset tells when the stored one cannot be used.
  if (presetButtons[kPresetSetDefault])
    echoAndDropError(tellDefaultDamaged());
  // The first filling of the lists; restoreSelectedBankAndPreset below checks the remembered rows
  // against the row counts this leaves.
  if (long err = onPresetUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  if (bankList) {
    if (long err = restoreSelectedBankAndPreset())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

void CPresetManager::releaseListeners() {
  // Read while the lists are still at hand, before the base class lets go of its listeners.
  if (bankList && presetList)
    storeSelectedBankAndPreset();
  // Takes this manager out of the message queue, so that the queue keeps no teller that is about
  // to go away.
  if (windowSharedData)
    windowSharedData->getMessageQueue().forgetTeller(this);
  CSharedBankView::releaseListeners();
}

// ---------------------------------------------------------------------------------------------
// Small helpers

CAudioInterfaceClient* CPresetManager::getClient() { return interfaceClient.get(); }

// Row 0 is the session bank, row 1 the factory bank, and shared banks start at row 2. Without a
// bank list the result is 0 as well, so a caller that means the session bank must also test
// bankList.
int CPresetManager::getBankRow() { return bankList ? bankList->getSelectedParagraph() : 0; }

// Index into the shared banks: row 2 gives 0, the factory row gives -1, the session row -2, and a
// cleared selection (-1) gives -3. Without a bank list it is 0, the window's single shared bank.
int CPresetManager::getBankIndex() { return bankList ? bankList->getSelectedParagraph() - 2 : 0; }

int CPresetManager::getBuiltInCount() const {
  int count = 0;
  for (int i = 0; i < builtInBanks.getCount(); ++i)
    count += builtInBanks[i].getItemCount();
  return count;
}

// Counts from the first row below the built-in presets. With 4 of them, list row 6 gives 2, while
// list row 3 gives -1, so a selected built-in preset looks like no selection and must be asked for
// through getSelectedBuiltIn.
int CPresetManager::getPresetRow() {
  int const row = presetList ? presetList->getSelectedParagraph() : -1;
  return row < 0 ? -1 : std::max(row - getBuiltInCount(), -1);
}

// Walks the banks and takes each bank's size off the row. With banks of 3 and 2 presets, list row
// 4 becomes row 1 of the second bank; list row 5 runs past both and gives null, as it belongs to
// the shared bank. The pointer refers into builtInBanks.
CAudioPreset const* CPresetManager::getSelectedBuiltIn() {
  int row = presetList ? presetList->getSelectedParagraph() : -1;
  for (int i = 0; row >= 0 && i < builtInBanks.getCount(); ++i) {
    if (row < builtInBanks[i].getItemCount())
      return &builtInBanks[i][row];
    row -= builtInBanks[i].getItemCount();
  }
  return nullptr;
}

// Without a selector the group is -1, which is passed on to the client as it is.
int CPresetManager::getGroupIndex() {
  CParamGroupSelector* selector = groupSelector.get();
  return selector ? selector->getGroupIndex() : -1;
}

// Takes a row as getPresetRow counts it. With 4 built-in presets, row 2 selects list row 6; a
// negative row is passed on without the shift.
void CPresetManager::selectRow(CTextListView* list, int row) {
  // Rows of the shared bank stand below the built-in presets.
  if (list && list == presetList && row >= 0)
    row += getBuiltInCount();
  if (list)
    list->selectAndScrollToParagraph(row, kScrollSeconds);
}

CString CPresetManager::getRowText(CTextListView* list, int row) { return list ? list->getParagraphText(row) : CString(); }

// For commands that bring their own wording: no message text is passed along, in contrast to
// runNotice.
long CPresetManager::runErrorCommand(char const* name) {
  if (long err = tellMessage(CString(name), CString(), false, CString()))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The counter is raised before use, so each request gets a number of its own and a late reply
// finds only the action it was made for.
int CPresetManager::addAction(CAction const& action) {
  int const id = ++lastActionId;
  actions[id] = action;
  return id;
}

// An action is handed out once: it is copied, because erasing removes the node, and then erased,
// so that a second reply with the same number does nothing. An unknown number leaves the argument
// untouched.
bool CPresetManager::takeAction(int requestId, CAction& action) {
  auto* node = actions.findNode(requestId);
  if (!node)
    return false;
  action = node->value;
  actions.erase(requestId);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Shared banks

long CPresetManager::onSharedBanksRead(bool) { return onPresetUpdate(); }

long CPresetManager::onSharedBanksDamaged(bool, CSharedBankReport const& damage) { return tellDamaged(damage); }

// Chooses the wording from three facts: whether anything was kept, whether it is stored again or
// only shown, and whether it was read before the damage (isEarlier) or out of the damaged file. A
// file that cannot be read at all is told by tellUnreadable instead.
long CPresetManager::tellDamaged(CSharedBankReport const& damage) {
  CAppData::CReadReport const& file = damage.file;
  if (file.isUnreadable)
    return tellUnreadable(damage);
  bool const keptAny = words.isAnyKept(damage);
  bool const isShownOnly = keptAny && !damage.isStored;
  // Banks held but not stored are told apart from their store, which is told when it succeeds
  // later (a change, or a window opened again).
  CString const& where = file.keptAside.isEmpty() ? file.path : file.keptAside;
  CString const toldKey = isShownOnly ? where + "\n(not stored)" : where;
  if (isToldOrQueued(toldKey))
    return 0;
  // The notice names the window's list by its file ("the routing presets file") and counts what
  // was kept of it as the list does: banks where it shows banks, else its items.
  CString const kept = words.kept(damage);
  CString const fileName = words.file();
  bool const one = words.isOneKept(damage);
  CString const are = one ? "is" : "are", them = one ? "it" : "them";
  // Not stored: said first and short, so that the reason (which names the folder) stays in sight.
  CString const lost = " lost when the host closes unless a later save succeeds." +
                       (damage.notStored.isEmpty() ? CString() : " " + damage.notStored);
  // Used only for what was read out of the damaged file itself; what was read before the damage is
  // described without this warning.
  CString const mayDiffer = " " + withCapital(words.many) + " read from a damaged file may differ from what was saved";
  CString text;
  // The two isEarlier texts need something kept. An earlier report with nothing kept falls through
  // to the last text, the same as any damage that left nothing.
  if (file.isEarlier && keptAny && !isShownOnly)
    text = "The stored " + fileName + " was damaged, so nothing in it could be read as it was saved. The " + kept +
           " read from it before it was damaged " + are + " kept as " + (one ? "it was" : "they were") + " read: the " +
           fileName + " holds " + them + " again.";
  else if (file.isEarlier && keptAny)
    text = "The stored " + fileName + " is damaged, and the " + kept + " read from it before could not be saved again: " +
           (one ? "it is" : "they are") + " shown, but" + lost;
  else if (keptAny && !isShownOnly)
    text = "The stored " + fileName + " was damaged, and part of it could not be read. What was whole before the damage was kept: " +
           kept + ", which the " + fileName + " holds again." + mayDiffer + ", so check them before you rely on them.";
  else if (keptAny)
    text = "The stored " + fileName + " is damaged, and part of it could not be read. What was whole before the damage (" + kept +
           ") is shown, but could not be saved again: it is" + lost + mayDiffer + ".";
  else
    text = "The stored " + fileName + " is damaged, so nothing in it could be read as it was saved, and none of its " + words.many +
           " were kept.";
  // The ending tells where the damaged data is now: in the copy when one was made, otherwise still
  // in the original file.
  if (!file.keptAside.isEmpty())
    text += " " + keptAsideText(file.keptAside);
  else if (isShownOnly)
    text += " The damaged file stays as it is.";
  else
    text += " The damaged file '" + file.path + "' stays as it is: nothing is written over it.";
  return runNotice("notice-banks-damaged", text, toldKey);
}

long CPresetManager::tellUnreadable(CSharedBankReport const& damage) {
  CAppData::CReadReport const& file = damage.file;
  // The reason is part of the key, so the same file is told again when it fails for another
  // reason.
  CString const toldKey = file.path + "\n(unreadable: " + file.reason + ")";
  if (isToldOrQueued(toldKey))
    return 0;
  // The file may be another user's (a host once run as another user leaves such files): nothing
  // is written over it, and the user learns which file it is, why it cannot be read and that
  // their changes wait for it.
  CString const fileName = words.file();
  // The file's path stands on a line of its own, as in keptAsideText.
  CString const untilRead = " is written over it until it can be read, so changes to the " + words.many +
                            " are not saved until then. The file is\n'" + file.path + "'.";
  CString text;
  // Banks read earlier stay visible while the file is unreadable, and the text says so; without
  // them it explains why the list is empty.
  if (words.isAnyKept(damage)) {
    bool const one = words.isOneKept(damage);
    text = "The stored " + fileName + " cannot be read now (" + file.reason + "). The " + words.kept(damage) +
           " read from it before " + (one ? "is" : "are") + " shown, but nothing" + untilRead;
  } else {
    text = "The stored " + fileName + " cannot be read (" + file.reason + "), so none of its " + words.many +
           " are shown. Nothing" + untilRead;
  }
  return runNotice("notice-banks-unreadable", text, toldKey);
}

long CPresetManager::tellDefaultDamaged() {
  // Only the report on the file matters here; the bytes themselves are not used.
  CByteBuffer data;
  CAppData::CReadReport file;
  getDefaultPresetStore().getData(CString(CAudioParamRegistry::DefPresetItemName), data, CAppData::kTagPreset, false, &file);
  // A default read whole before stays in force.
  if (!file.isDamaged || file.isEarlier)
    return 0;
  // The path of the copy serves as the key when there is one, so a later damage with a copy under
  // another name is told as a new event.
  CString const& where = file.keptAside.isEmpty() ? file.path : file.keptAside;
  if (isToldOrQueued(where))
    return 0;
  // The factory names come from the audio side and may not be there yet; the sentence then does
  // without the preset's name.
  CString const first = factoryPresetNames.getCount() > 0 ? " '" + extractPresetName(factoryPresetNames[0]) + "'" : CString();
  CString text = "The stored default preset is damaged, so it is not used: new instances and Reset play the first Factory ROM "
                 "preset" +
                 first + " instead. Set as Default stores a new default preset.";
  if (!file.keptAside.isEmpty())
    text += " " + keptAsideText(file.keptAside);
  else
    text += " The damaged file '" + file.path + "' stays as it is: nothing is written over it.";
  return runNotice("notice-default-damaged", text, where);
}

long CPresetManager::tellDamagedFile(char const* kind, CString const& path, long err) {
  CString reason;
  isError(err, reason, false);
  // "bank" picks the bank notice and any other kind the preset notice; the kind also appears as a
  // word in the text.
  char const* const command = std::strcmp(kind, "bank") == 0 ? "notice-bank-file-damaged" : "notice-preset-file-damaged";
  return runNotice(command,
                   CString("The ") + kind + " file '" + path + "' is damaged, so nothing of it was loaded (" + reason.trim() + ").");
}

// "is-global-data" decides which store holds the default preset, for reading in tellDefaultDamaged
// and for writing in setDefaultPreset. The casts give both branches of the conditional the same
// reference type.
CAppData& CPresetManager::getDefaultPresetStore() const {
  return isGlobalData ? static_cast<CAppData&>(AppDataGlobal) : static_cast<CAppData&>(AppDataLocal);
}

long CPresetManager::onRegistryPresetsChanged() { return onPresetUpdate(); }

long CPresetManager::storeSharedBanks() {
  // Copied first, because changeBanks assigns the window's banks anew. The callback then replaces
  // the whole list with this copy, whatever the store holds by then.
  CAudioPresetBankList const mine = bankItems.systemBanks;
  return changeBanks([&mine](CAudioPresetBankList& banks, bool&) -> long {
    banks = mine;
    return 0;
  });
}

// Runs the callback on the banks and stores the result unless it clears write. A save that fails
// is told to the user here and reported through failed, while the return value then carries only
// an error met in refreshing or telling. A caller must therefore test both before it relies on the
// change.
long CPresetManager::changeBanks(std::function<long(CAudioPresetBankList& banks, bool& write)> const& change, bool* failed) {
  if (failed)
    *failed = false;
  CString const& key = bankItems.systemItem;
  if (key.isEmpty()) {
    // Nothing to share: the window's own banks are all there is.
    bool write = true;
    // The callback works on a copy, so a change that fails or declines to write leaves the
    // window's banks as they were.
    CAudioPresetBankList banks = bankItems.systemBanks;
    if (long err = change(banks, write))
      return QEL_PASS_ERROR(err, getFullName());
    if (write)
      bankItems.systemBanks = banks;
    return 0;
  }
  // Starts as the window's own banks, because it is assigned back below after a failure as well as
  // after a success.
  CAudioPresetBankList current = bankItems.systemBanks;
  CSharedBankReport outcome;
  long const err = changeSharedBankItem(bankItems.getStore(), key, this, change, &current, &outcome);
  // The lists show what is stored, written or not.
  bankItems.systemBanks = current;
  if (err) {
    if (failed)
      *failed = true;
    errorInfo(err)->echoLines();
    CString reason;
    isError(err, reason, false);
    reason = reason.trim();
    // The lists are refreshed before the message is told, so that the window already shows the
    // banks the message speaks of.
    if (long shownErr = onPresetUpdate())
      return QEL_PASS_ERROR(shownErr, getFullName());
    // Nothing was read or changed: the window stands as before the command, which can be given
    // again as it was.
    if (outcome.isBusy)
      return tellNotSaved("Another program is changing the shared " + words.many + " right now, so your change was not saved and the " +
                          words.many + " stay as they were. Please try it again in a moment.");
    return tellNotSaved("Your change was not saved, and the " + words.many + " stay as they were stored. " +
                        failureText(outcome, reason));
  }
  // A damaged file the change kept aside but did not replace is told by the load that follows,
  // which stores what it kept.
  if (outcome.file.isDamaged && outcome.isStored)
    return tellDamaged(outcome);
  return 0;
}

long CPresetManager::runNotice(char const* name, CString const& message, CString const& toldKey, CString const& title) {
  if (long err = tellMessage(CString(name), message, true, toldKey, title))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The key is empty and no caller asks isToldOrQueued first, so a repeated failure is told each
// time.
long CPresetManager::tellNotSaved(CString const& message) {
  return runNotice("error-banks-store", message, CString(), withCapital(words.many) + " not saved");
}

long CPresetManager::tellMessage(CString const& command, CString const& message, bool hasMessage, CString const& toldKey,
                                 CString const& title) {
  // Keeps the latest text even when the message is only queued and has not been shown yet.
  if (hasMessage)
    lastNotice = message;
  if (!windowSharedData) {
    // Outside an editor there is no other window to wait for.
    long const err = hasMessage ? runMessageCommand(command, message, title) : runCommand(command);
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  // Inside an editor the message is handed to the queue shared by the windows, so a return of 0
  // means that it was queued, not that the user has seen it.
  CEditorMessageQueue::CMessage told;
  told.teller = getFullName();
  told.command = command;
  told.message = message;
  told.hasMessage = hasMessage;
  told.title = title;
  told.toldKey = toldKey;
  windowSharedData->getMessageQueue().queueMessage(told);
  return 0;
}

// Outside an editor there is no queue to remember anything, so no notice counts as told.
bool CPresetManager::isToldOrQueued(CString const& key) const {
  return windowSharedData && windowSharedData->getMessageQueue().isNoticeToldOrQueued(key);
}

// Applies a change only if the stored banks still match what the user acted on. The test and the
// change run in the same callback on the same banks, so nothing can alter them in between. A
// refusal writes nothing, refreshes the lists and tells the user.
long CPresetManager::changeSeenBanks(std::function<bool(CAudioPresetBankList const& banks)> const& isAsSeen,
                                     std::function<void(CAudioPresetBankList& banks)> const& apply, bool* isRefused,
                                     bool isBankCommand) {
  bool refused = false;
  bool failed = false;
  // The selected preset and the bank's name are noted before the change, because changeBanks
  // replaces the window's banks and the same indexes may then mean other items.
  CSharedPresetRef const selected = getSelectedShared();
  int const bankIndex = getBankIndex();
  CString const bankName =
      bankIndex >= 0 && bankIndex < bankItems.systemBanks.getCount() ? bankItems.systemBanks[bankIndex].Name : CString();
  if (long err = changeBanks([&](CAudioPresetBankList& banks, bool& write) -> long {
        write = isAsSeen(banks);
        refused = !write;
        if (write)
          apply(banks);
        return 0;
      }, &failed))
    return QEL_PASS_ERROR(err, getFullName());
  // True for a failed save as well: to the caller it means that the change was not applied.
  if (isRefused)
    *isRefused = refused || failed;
  // changeBanks has already refreshed the lists and told the user about the failure.
  if (failed)
    return 0;
  // A refused bank command moves the bank selection after its bank; any other refusal moves the
  // preset selection.
  if (refused && isBankCommand)
    return reportBankChanged(bankIndex, bankName);
  if (refused)
    return reportChanged(selected);
  if (long err = onPresetUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CPresetManager::reportBankChanged(int index, CString const& name) {
  if (long err = onPresetUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  if (bankList) {
    // The row may hold another bank now: the selection follows the bank by its name, or is
    // cleared when it is gone, so that the next command cannot hit a bank the user did not pick.
    int found = -1;
    for (int i = 0; i < bankItems.systemBanks.getCount(); ++i) {
      // Several banks may share a name, so the one nearest to the old place wins. With the name
      // now at 1 and 4 and the old index 3, the result is 4; at equal distance the lower index
      // stays.
      bool const closer = found < 0 || std::abs(i - index) < std::abs(found - index);
      if (bankItems.systemBanks[i].Name == name && closer)
        found = i;
    }
    if (found >= 0) {
      // Plus 2 for the session and factory rows that stand above the shared banks.
      selectRow(bankList, found + 2);
    } else {
      bankList->clearSelectedParagraph();
      isBankSelectionCleared = true;
    }
    // A second refresh, because the bank selection has just changed and the preset rows depend on
    // it.
    if (long err = onPresetUpdate())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return runErrorCommand("error-bank-changed");
}

// The refresh comes first, since followSelection looks for the preset in the banks that are
// current after it.
long CPresetManager::reportChanged(CSharedPresetRef const& selected) {
  if (long err = onPresetUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  followSelection(selected);
  return runErrorCommand("error-preset-changed");
}

CSharedPresetRef CPresetManager::getSelectedShared() {
  CSharedPresetRef ref;
  takeSharedPresetRef(bankItems.systemBanks, getBankIndex(), getPresetRow(), ref);
  return ref;
}

void CPresetManager::followSelection(CSharedPresetRef const& selected) {
  // A negative bank index means that no shared preset was selected, so there is nothing to follow.
  if (!presetList || selected.bankIndex < 0)
    return;
  // The row that held the preset may hold another one now: the selection stays with the preset
  // by its name, in its bank, so that the next command cannot hit a preset the user did not pick.
  int const index = getBankIndex();
  int found = -1;
  // The bank must still stand at its index under its name. If it has moved, no search is made and
  // the selection is cleared.
  if (index == selected.bankIndex && index < bankItems.systemBanks.getCount() &&
      bankItems.systemBanks[index].Name == selected.bankName) {
    CAudioPresetBank const& bank = bankItems.systemBanks[index];
    for (int row = 0; row < bank.getItemCount(); ++row) {
      // Among presets of the same name the nearest row wins: a preset last seen in row 5 and now
      // found in rows 2 and 6 is taken to be the one in row 6.
      bool const closer = found < 0 || std::abs(row - selected.row) < std::abs(found - selected.row);
      if (bank[row].Name == selected.preset.Name && closer)
        found = row;
    }
  }
  if (found >= 0) {
    selectRow(presetList, found);
  } else {
    presetList->clearSelectedParagraph();
    isSelectionCleared = true;
  }
  // The selection was changed without a refresh of the lists, so the buttons are brought into line
  // here.
  updateButtons();
}

// An index outside the shared banks adds no names and is no error; this also covers a window whose
// one bank does not exist yet.
void CPresetManager::getSharedBankPresetValues(int bankIndex, CStructArray<CString, 32>& names) {
  if (bankIndex < 0 || bankIndex >= bankItems.systemBanks.getCount())
    return;
  addPresetNames(bankItems.systemBanks[bankIndex], names);
}

void CPresetManager::addPresetNames(CAudioPresetBank const& bank, CStructArray<CString, 32>& names) {
  for (int i = 0; i < bank.getItemCount(); ++i) {
    CAudioPreset const& preset = bank[i];
    CString name = extractPresetName(preset.Name);
    // An incompatible preset is listed as a disabled row and not left out, because list rows must
    // keep matching the preset indexes of the bank.
    if (isCheckRoutingCompatibility && !CAudioParamRegistry::isRoutingPresetCompatible(preset.Items, isMidSide, isSidechain))
      name = CTextWrapper::DisabledPrefix + "(n/a) " + name;
    names.add(name);
  }
}

// ---------------------------------------------------------------------------------------------
// Lists

long CPresetManager::onPresetUpdate() {
  // Replies and list events also lead here, so a missing preset list or text source ends the
  // refresh quietly.
  if (!presetList || !presetList->getTextSourceList())
    return 0;
  // Each refresh (a click in a list among them) first looks whether another process replaced
  // the item: one look at its file.
  if (bankItems.refreshIfChanged()) {
    bool read = false;
    echoAndDropError(bankItems.load(false, false, read));
  }
  // The marker is taken away before the rows change; it is set again below only when the session
  // bank is shown.
  presetList->setActiveParagraph(-1);
  CStructArray<CString, 32> names;
  bool showArrow = false;
  CValueList* bankValues = bankList ? bankList->getTextSourceList() : nullptr;
  if (!bankValues) {
    // Built-in presets come first and the shared bank follows. getPresetRow, getSelectedBuiltIn
    // and selectRow all count on this order.
    for (int i = 0; i < builtInBanks.getCount(); ++i)
      addPresetNames(builtInBanks[i], names);
    getSharedBankPresetValues(0, names);
  } else {
    CStructArray<CString, 32> bankNames;
    // These two fixed rows are the reason for the offset of 2 between bank rows and shared bank
    // indexes.
    bankNames.add(CString("Session Bank"));
    bankNames.add(CString("Factory ROM"));
    for (int i = 0; i < bankItems.systemBanks.getCount(); ++i)
      bankNames.add(bankItems.systemBanks[i].Name);
    if (long err = bankValues->setValues(bankNames))
      return QEL_PASS_ERROR(err, getFullName());
    // As for the preset list: a bank selection cleared because its bank went away stays cleared,
    // with no presets shown, until the user selects a bank.
    bool const keepBankCleared = isBankSelectionCleared && bankList->getSelectedParagraph() < 0;
    isBankSelectionCleared = false;
    if (long err = bankList->updateSelectedParagraph(false))
      return QEL_PASS_ERROR(err, getFullName());
    if (keepBankCleared) {
      bankList->clearSelectedParagraph();
      isBankSelectionCleared = true;
    }
    int const row = bankList->getSelectedParagraph();
    // Session and factory names are shown only while the registry is listened to; otherwise both
    // banks appear empty. Shared banks do not depend on it.
    bool const listening = isRegistryListened();
    if (row < 0) {
      // No bank is selected: no presets to show.
    } else if (row == 1) {
      for (int i = 0; listening && i < factoryPresetNames.getCount(); ++i)
        names.add(extractPresetName(factoryPresetNames[i]));
    } else if (row <= 0) {
      for (int i = 0; listening && i < sessionPresetNames.getCount(); ++i)
        names.add(extractPresetName(sessionPresetNames[i]));
      // currentProgram is a row of the session bank, so the marker would point at an unrelated
      // preset in any other bank.
      showArrow = listening;
    } else {
      getSharedBankPresetValues(row - 2, names);
    }
  }
  if (long err = presetList->getTextSourceList()->setValues(names))
    return QEL_PASS_ERROR(err, getFullName());
  // A selection cleared because its preset went away stays cleared through the refreshes that
  // follow, until the user selects a row: the list would otherwise highlight its first row.
  bool const keepCleared = isSelectionCleared && presetList->getSelectedParagraph() < 0;
  // Cleared before the list updates its selection, and set again only if the selection is then
  // emptied below. A row picked by the user thus ends the state.
  isSelectionCleared = false;
  if (long err = presetList->updateSelectedParagraph(false))
    return QEL_PASS_ERROR(err, getFullName());
  if (keepCleared) {
    presetList->clearSelectedParagraph();
    isSelectionCleared = true;
  }
  if (showArrow)
    presetList->setActiveParagraph(currentProgram);
  updateButtons();
  // The flag is dropped before the edit box opens, so that a refresh started from there does not
  // open it a second time.
  if (isBankAdded) {
    isBankAdded = false;
    if (bankList) {
      if (long err = bankList->showEditBox(-1, true))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  // Works like the bank flag above: addPresetFromReply selects the new row, sets the flag and
  // refreshes once more.
  if (isPresetAdded) {
    isPresetAdded = false;
    if (long err = presetList->showEditBox(-1, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// Derives each button's state from the two selections alone, so it can be called after any change
// of either list.
void CPresetManager::updateButtons() {
  int const row = getBankRow();
  // Without a bank list getBankRow gives 0, which would look like the session bank, so the missing
  // list is tested as well.
  bool const shared = row >= 2 || !bankList;
  bool const factory = row == 1;
  int const presetRow = getPresetRow();
  bool const selected = presetList && presetList->getShownParagraphCount() > 0 && presetList->getSelectedParagraph() >= 0;
  // A built-in preset can be used but not changed.
  bool const changeable = selected && (bankList || presetRow >= 0);
  // In a shared bank a loaded file becomes a new preset, so no selection is needed. In the session
  // bank it goes to the current state, so the button is enabled only while the current program is
  // selected. The factory bank takes no files.
  bool presetLoadDisabled = false;
  if (shared)
    presetLoadDisabled = false;
  else if (row == 0)
    presetLoadDisabled = !selected || presetRow != currentProgram;
  else if (factory)
    presetLoadDisabled = true;
  else
    presetLoadDisabled = !selected;
  // In the order of bankButtonNames: only deleting depends on the selection, since the session and
  // factory banks cannot be deleted.
  bool const bankDisabled[kBankButtonCount] = {false, !shared, false, false};
  // In the order of presetButtonNames. With a factory preset selected, add, delete, replace and
  // load are disabled, while save, activate and set-default stay enabled.
  bool const presetDisabled[kPresetButtonCount] = {!shared, !shared || !changeable, !shared || !changeable, presetLoadDisabled,
                                                   !selected, !selected, !selected};
  for (int i = 0; i < kBankButtonCount; ++i) {
    if (bankButtons[i])
      echoAndDropError(bankButtons[i]->setIsDisabled(bankDisabled[i]));
  }
  for (int i = 0; i < kPresetButtonCount; ++i) {
    if (presetButtons[i])
      echoAndDropError(presetButtons[i]->setIsDisabled(presetDisabled[i]));
  }
}

// ---------------------------------------------------------------------------------------------
// Selection memory

void CPresetManager::storeSelectedBankAndPreset() {
  if (!bankList || !presetList)
    return;
  // A cleared selection is written as a negative row, which restoreSelectedBankAndPreset ignores.
  CString const text = dec(bankList->getSelectedParagraph()) + " " + dec(presetList->getSelectedParagraph());
  // A selection that cannot be remembered is not worth a message.
  isError(AppDataLocal.setString(SelectionItemName, text, this));
}

long CPresetManager::restoreSelectedBankAndPreset() {
  if (!bankList || !presetList)
    return 0;
  CString const text = AppDataLocal.getString(SelectionItemName, CString());
  CStructArray<CString, 32> parts;
  text.split(parts, ' ', true);
  // Anything but two parts, such as the empty text when nothing was stored, leaves the selection
  // as it is.
  if (parts.getCount() != 2)
    return 0;
  int const bankRow = parts[0].getInt(0);
  int const presetRow = parts[1].getInt(0);
  if (bankRow < 0 || bankRow >= bankList->getShownParagraphCount() || presetRow < 0 ||
      presetRow >= presetList->getShownParagraphCount())
    return 0;
  selectRow(bankList, bankRow);
  // The preset rows belong to the selected bank, so they are filled in anew before the preset row
  // is selected.
  if (long err = onPresetUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  selectRow(presetList, presetRow);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Bank commands

long CPresetManager::onBankAdd(CAttributeMap& params) {
  if (!bankList)
    return 0;
  bool const insert = paramBool(params, "is-insert");
  CString const name = getStringAttribute(CString("defbankname"));
  int selected = getBankRow();
  int row = 2;
  bool failed = false;
  if (long err = changeBanks([&](CAudioPresetBankList& banks, bool&) -> long {
        int index = banks.getCount();
        // An insertion goes in front of the selected bank: row 5 gives index 3, and the rows up to
        // 2 give index 0. Without insertion the bank is appended.
        if (insert)
          index = (selected < 3 ? 2 : selected) - 2;
        // The index came from the window's rows, but the list here may be shorter by now.
        if (index > banks.getCount())
          index = banks.getCount();
        banks.insert(index).Name = name;
        // Worked out inside the callback, because the final index depends on the banks found
        // there.
        row = index + 2;
        return 0;
      }, &failed))
    return QEL_PASS_ERROR(err, getFullName());
  if (failed)
    return 0;
  if (long err = onPresetUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  selectRow(bankList, row);
  // The first refresh creates the row that is selected above; this flag makes the second one open
  // the edit box, so that the user can name the bank at once.
  isBankAdded = true;
  if (long err = onPresetUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CPresetManager::onBankDelete() {
  int const row = getBankRow();
  if (!bankList || row < 2 || row - 2 >= bankItems.systemBanks.getCount())
    return 0;
  int const index = row - 2;
  // The bank as the user confirmed its deletion.
  CAudioPresetBank const seen = bankItems.systemBanks[index];
  // The whole bank is compared, not only its name: a preset added or changed in it since it was
  // shown refuses the deletion, which would otherwise destroy work the user has not seen.
  return changeSeenBanks([&](CAudioPresetBankList const& banks) { return index < banks.getCount() && isSameBank(banks[index], seen); },
                         [&](CAudioPresetBankList& banks) { banks.erase(index); }, nullptr, true);
}

long CPresetManager::onBankCanRename() {
  // Only shared banks can be renamed; the names of rows 0 and 1 are fixed.
  if (!bankList || getBankRow() < 2)
    return 0;
  if (long err = bankList->showEditBox(-1, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CPresetManager::onBankRename() {
  int const row = getBankRow();
  if (!bankList || row < 2 || row - 2 >= bankItems.systemBanks.getCount())
    return 0;
  int const index = row - 2;
  CString const oldName = bankItems.systemBanks[index].Name;
  // The edit has already changed the row's text when this event arrives, so the list holds the new
  // name while bankItems still holds the old one.
  CString const newName = bankList->getParagraphText(row);
  // The name alone has to be as seen. Presets changed in the bank meanwhile do not matter, because
  // only the name is written.
  return changeSeenBanks([&](CAudioPresetBankList const& banks) { return index < banks.getCount() && banks[index].Name == oldName; },
                         [&](CAudioPresetBankList& banks) { banks[index].Name = newName; }, nullptr, true);
}

long CPresetManager::openFileDialog(bool save, bool bank, CString const& suggested) {
  CFileDialog::CCreateDialogParams request;
  request.mode = save ? 1 : 0;
  CString const extension(bank ? "cbf" : "cpf");
  request.defaultExtension = extension;
  request.extensions[extension] = CString(bank ? "Compressed bank files" : "Compressed preset files");
  if (save)
    request.fileName = suggested;
  // These four names must match the ones init listens for; otherwise the chosen file would reach
  // no handler.
  request.eventName = CString(bank ? (save ? "on-bank-save" : "on-bank-load") : (save ? "on-preset-save" : "on-preset-load"));
  request.defaultPathKey = CString(bank ? "defpath-bank" : "defpath-preset");
  if (long err = FileDialog.createDialog(this, request))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CPresetManager::onBankLoad() { return openFileDialog(false, true, CString()); }

long CPresetManager::onBankSave() {
  return openFileDialog(true, true, getStringAttribute(CString("filename-prefix")) + getRowText(bankList, getBankRow()));
}

// May change the preset: an id equal to "preset-id-compat" is replaced by the current one. With
// the current id "eq2" and the compatible id "eq1", "eq1:Warm" becomes "eq2:Warm". Any other
// foreign id is an error.
long CPresetManager::checkRegistryId(CAudioPreset& preset) {
  CString id;
  CString name;
  CAudioParamRegistry::separateIdAndName(preset.Name, id, name);
  CString const compatible = getStringAttribute(CString("preset-id-compat"));
  if (!compatible.isEmpty() && compatible == id) {
    preset.Name = joinName(registryId, name);
    return 0;
  }
  if (id != registryId)
    return QEL_ERROR(0, getFullName(), "@qelstr_CPresetManager_checkRegistryId_Foreign Preset '%1' belongs to another registry.",
                     preset.Name);
  return 0;
}

long CPresetManager::onPerformBankLoad(CAttributeMap& params) {
  // The loaded bank goes behind the selected one: index 2 leads to a new bank at 3. The session
  // and factory rows and a cleared selection all count as -1, which puts it at the front.
  int insertion = getBankIndex();
  if (insertion < 0)
    insertion = -1;
  if (insertion >= bankItems.systemBanks.getCount())
    insertion = bankItems.systemBanks.getCount() - 1;
  CString const fileName = paramString(params, "filename");
  if (fileName.isEmpty())
    return 0;
  CAudioPresetBank bank;
  bool damaged = false;
  long const loadErr = bank.load(paramString(params, "path") + fileName, &damaged);
  // A damaged file gets a notice with its path and reason; other failures share the general error
  // command below.
  if (damaged)
    return tellDamagedFile("bank", paramString(params, "path") + fileName, loadErr);
  bool usable = !isError(loadErr);
  // Each preset is checked before anything is stored, so a single foreign preset refuses the whole
  // bank instead of leaving a part of it.
  for (int i = 0; usable && i < bank.getItemCount(); ++i)
    usable = !isError(checkRegistryId(bank[i]));
  if (!usable)
    return runErrorCommand("error-bank-load");
  int row = -1;
  bool failed = false;
  if (long err = changeBanks([&](CAudioPresetBankList& banks, bool&) -> long {
        int index = insertion + 1;
        // The stored list may have become shorter since the insertion place was worked out; the
        // bank is then appended.
        if (index > banks.getCount())
          index = banks.getCount();
        banks.insert(index) = bank;
        row = index + 2;
        return 0;
      }, &failed))
    return QEL_PASS_ERROR(err, getFullName());
  if (failed)
    return 0;
  if (long err = onPresetUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  if (row >= 0)
    selectRow(bankList, row);
  return 0;
}

long CPresetManager::onPerformBankSave(CAttributeMap& params) {
  CString const fileName = paramString(params, "filename");
  if (fileName.isEmpty())
    return 0;
  CString const path = paramString(params, "path") + fileName;
  int const index = getBankIndex();
  // These two banks are held by the audio side. The path waits in the action, and
  // onRegistryBankData writes the file when the reply arrives; the last argument of the request is
  // true for the factory bank.
  if (bankList && (index == -2 || index == -1)) {
    if (!isRegistryUsable())
      return 0;
    CAction action;
    action.isWriteBankFile = true;
    action.path = path;
    int const id = addAction(action);
    getClient()->requestBank(bankItems.getRegistryListenerId(), id, index == -1);
    return 0;
  }
  if (index >= 0 && index < bankItems.systemBanks.getCount())
    return saveBankFile(path, bankItems.systemBanks[index]);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Preset commands

long CPresetManager::onPresetAdd(CAttributeMap& params) {
  // The registry id is needed because it becomes the first part of the new preset's name.
  if (!isRegistryUsable() || (bankList && getBankRow() < 2) || registryId.isEmpty())
    return 0;
  if (bankItems.systemBanks.getCount() == 0) {
    // The windows without a bank list get their one bank here.
    bool failed = false;
    if (long err = changeBanks([](CAudioPresetBankList& banks, bool& write) -> long {
          // Tested again on the stored banks: another window may have created the bank meanwhile,
          // and then nothing is written and that bank is used.
          write = banks.getCount() == 0;
          if (write)
            banks.add();
          return 0;
        }, &failed))
      return QEL_PASS_ERROR(err, getFullName());
    if (failed)
      return 0;
  }
  CAction action;
  action.isInsert = paramBool(params, "is-insert");
  return requestIntoSharedBank(action);
}

long CPresetManager::onPresetReplace() {
  if (!isRegistryUsable() || (bankList && getBankRow() < 2) || registryId.isEmpty())
    return 0;
  CAction action;
  // Replacing differs from adding in that the reply must find the very preset that is selected
  // now; requestIntoSharedBank records it as the target.
  action.isReplace = true;
  return requestIntoSharedBank(action);
}

// The preset arrives later through onRegistryPresetData, so the action records where it should go:
// the bank by index and name, the row and, for a replacement, the preset itself.
// addPresetFromReply compares these with the banks it finds then.
long CPresetManager::requestIntoSharedBank(CAction action) {
  int const index = getBankIndex();
  if (index < 0 || index >= bankItems.systemBanks.getCount())
    return 0;
  action.isIntoSharedBank = true;
  action.bankIndex = index;
  action.bankName = bankItems.systemBanks[index].Name;
  action.presetRow = getPresetRow();
  // A replacement without a valid row ends here, before a request is made. An addition goes on, as
  // it can append.
  if (action.isReplace && !takeSharedPresetRef(bankItems.systemBanks, index, action.presetRow, action.target))
    return 0;
  int const id = addAction(action);
  // No row is named here, only the group the selector shows; the requests for saving and for the
  // default preset do the reverse.
  getClient()->requestPreset(bankItems.getRegistryListenerId(), id, false, -1, getGroupIndex());
  return 0;
}

long CPresetManager::onPresetDelete() {
  if (bankList && getBankRow() < 2)
    return 0;
  int const index = getBankIndex();
  int const row = getPresetRow();
  if (index < 0 || index >= bankItems.systemBanks.getCount() || row < 0 || row >= bankItems.systemBanks[index].getItemCount())
    return 0;
  CSharedPresetRef seen;
  // Holds the preset as the user saw it, so that the row is erased only while it still contains
  // that preset.
  takeSharedPresetRef(bankItems.systemBanks, index, row, seen);
  bool refused = false;
  if (long err = changeSeenBanks([&](CAudioPresetBankList const& banks) { return isSharedPresetAt(banks, seen); },
                                 [&](CAudioPresetBankList& banks) { banks[index].Presets.erase(row); }, &refused))
    return QEL_PASS_ERROR(err, getFullName());
  if (!refused && bankList) {
    if (long err = presetList->updateSelectedParagraph(true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CPresetManager::onPresetCanRename() {
  // Factory and built-in presets are read-only, while session and shared presets can be renamed.
  if (getBankRow() == 1 || !presetList || getSelectedBuiltIn())
    return 0;
  if (long err = presetList->showEditBox(-1, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CPresetManager::onPresetRename(CAttributeMap& params) {
  // The event tells which row was edited, and that need not be the selected one, so getPresetRow
  // is not used. An edited built-in row gives a negative row and is ignored.
  int const paragraph = paramInt(params, "paragraph-index", -1);
  int const row = paragraph - getBuiltInCount();
  if (row < 0 || !presetList)
    return 0;
  CString const text = presetList->getParagraphText(paragraph);
  int const bankRow = getBankRow();
  // Session presets live on the audio side, which is asked to rename; nothing is written to the
  // shared store.
  if (bankList && bankRow == 0) {
    if (isRegistryUsable())
      getClient()->renamePreset(bankItems.getRegistryListenerId(), row, text);
    return 0;
  }
  int const index = getBankIndex();
  if (bankRow == 1 || index < 0 || index >= bankItems.systemBanks.getCount() || row >= bankItems.systemBanks[index].getItemCount())
    return 0;
  CSharedPresetRef seen;
  takeSharedPresetRef(bankItems.systemBanks, index, row, seen);
  return changeSeenBanks([&](CAudioPresetBankList const& banks) { return isSharedPresetAt(banks, seen); },
                         [&](CAudioPresetBankList& banks) {
                           CString id;
                           CString name;
                           CAudioParamRegistry::separateIdAndName(seen.preset.Name, id, name);
                           // The user edits only the visible part, so the id is kept: "eq:Warm"
                           // edited to "Cold" becomes "eq:Cold".
                           banks[index][row].Name = joinName(id, text);
                         });
}

// Session and factory presets are activated by their row, whereas built-in and shared presets are
// handed over as data together with the shown group.
long CPresetManager::onPresetActivate() {
  if (!isRegistryUsable())
    return 0;
  int const bankRow = getBankRow();
  int const row = getPresetRow();
  if (bankList && bankRow == 0) {
    getClient()->setCurrentProgram(bankItems.getRegistryListenerId(), row);
    return 0;
  }
  if (bankList && bankRow == 1) {
    getClient()->activateFactoryPreset(bankItems.getRegistryListenerId(), row);
    return 0;
  }
  // Asked before the shared bank, because a selected built-in preset gives -1 as its row and would
  // be ignored below.
  if (CAudioPreset const* builtIn = getSelectedBuiltIn()) {
    getClient()->activatePreset(bankItems.getRegistryListenerId(), *builtIn, getGroupIndex());
    return 0;
  }
  int const index = getBankIndex();
  if (index >= 0 && index < bankItems.systemBanks.getCount() && row >= 0 && row < bankItems.systemBanks[index].getItemCount())
    getClient()->activatePreset(bankItems.getRegistryListenerId(), bankItems.systemBanks[index][row], getGroupIndex());
  return 0;
}

long CPresetManager::onPresetLoad() { return openFileDialog(false, false, CString()); }

long CPresetManager::onPresetSave() {
  // Uses the list's own row instead of getPresetRow, which gives -1 for a built-in preset although
  // it can be saved too.
  return openFileDialog(true, false, getStringAttribute(CString("filename-prefix")) + getRowText(presetList, presetList ? presetList->getSelectedParagraph() : -1));
}

long CPresetManager::onPerformPresetLoad(CAttributeMap& params) {
  CString const fileName = paramString(params, "filename");
  if (fileName.isEmpty())
    return 0;
  CAudioPreset preset;
  bool damaged = false;
  long const loadErr = preset.load(paramString(params, "path") + fileName, &damaged);
  if (damaged)
    return tellDamagedFile("preset", paramString(params, "path") + fileName, loadErr);
  // The id is checked only when the file was read, and the check may adapt the name to the current
  // registry.
  if (isError(loadErr) || isError(checkRegistryId(preset)))
    return runErrorCommand("error-preset-load");
  int target = getPresetRow();
  // An empty list or no selection gives -1, so that the preset is inserted at row 0.
  if (target < -1 || !presetList || presetList->getShownParagraphCount() <= 0)
    target = -1;
  int const index = getBankIndex();
  // With the session bank selected the file is not added to a bank but activated at once; a
  // refusal by the client is told as a wrong type.
  if (bankList && index == -2) {
    if (isRegistryUsable() && !getClient()->activatePreset(bankItems.getRegistryListenerId(), preset, -1))
      return runErrorCommand("error-preset-type");
    return 0;
  }
  if (index < 0 || index >= bankItems.systemBanks.getCount() || target >= bankItems.systemBanks[index].getItemCount())
    return 0;
  CString const bankName = bankItems.systemBanks[index].Name;
  int row = -1;
  // Only the bank's name has to match, since an insertion overwrites no preset.
  if (long err = changeSeenBanks([&](CAudioPresetBankList const& banks) { return index < banks.getCount() && banks[index].Name == bankName; },
                                 [&](CAudioPresetBankList& banks) {
                                   CAudioPresetBank& bank = banks[index];
                                   // Goes behind the selected preset: target 2 in a bank of 5
                                   // gives row 3. If the stored bank has only 1 preset left, the
                                   // new one is appended as row 1.
                                   row = target + 1 <= bank.getItemCount() ? target + 1 : bank.getItemCount();
                                   bank.Presets.insert(row) = preset;
                                 }))
    return QEL_PASS_ERROR(err, getFullName());
  // The row is still -1 when the change did not take place; the selection then stays where the
  // refusal left it.
  if (row >= 0)
    selectRow(presetList, row);
  return 0;
}

long CPresetManager::onPerformPresetSave(CAttributeMap& params) {
  CString const fileName = paramString(params, "filename");
  // Must come before the row test, because getPresetRow reports a built-in preset as -1.
  if (CAudioPreset const* builtIn = getSelectedBuiltIn())
    return fileName.isEmpty() ? 0 : savePresetFile(paramString(params, "path") + fileName, *builtIn);
  int const row = getPresetRow();
  if (fileName.isEmpty() || row < 0)
    return 0;
  CString const path = paramString(params, "path") + fileName;
  int const index = getBankIndex();
  // The window holds only the names of session and factory presets, so the content is requested
  // and the file is written by onRegistryPresetData. The third argument is true for the factory
  // bank.
  if (index < 0) {
    if (!isRegistryUsable())
      return 0;
    CAction action;
    action.isWritePresetFile = true;
    action.path = path;
    int const id = addAction(action);
    getClient()->requestPreset(bankItems.getRegistryListenerId(), id, index == -1, row, -1);
    return 0;
  }
  if (index < bankItems.systemBanks.getCount() && row < bankItems.systemBanks[index].getItemCount())
    return savePresetFile(path, bankItems.systemBanks[index][row]);
  return 0;
}

long CPresetManager::onPresetSetDefault() {
  if (CAudioPreset const* builtIn = getSelectedBuiltIn())
    return setDefaultPreset(*builtIn);
  int const row = getPresetRow();
  if (row < 0)
    return 0;
  int const index = getBankIndex();
  // As for saving, a session or factory preset has to be fetched first; the reply then calls
  // setDefaultPreset.
  if (index < 0) {
    if (!isRegistryUsable())
      return 0;
    CAction action;
    action.isDefault = true;
    int const id = addAction(action);
    getClient()->requestPreset(bankItems.getRegistryListenerId(), id, index == -1, row, -1);
    return 0;
  }
  if (index < bankItems.systemBanks.getCount() && row < bankItems.systemBanks[index].getItemCount())
    return setDefaultPreset(bankItems.systemBanks[index][row]);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Replies and files

long CPresetManager::onRegistryPresetData(int requestId, CAudioPreset const& preset) {
  CAction action;
  // A reply without a waiting action is ignored, so each request takes effect at most once.
  if (!takeAction(requestId, action))
    return 0;
  if (action.isIntoSharedBank)
    return addPresetFromReply(action, preset);
  if (action.isWritePresetFile)
    return savePresetFile(action.path, preset);
  if (action.isDefault)
    return setDefaultPreset(preset);
  return 0;
}

long CPresetManager::addPresetFromReply(CAction const& action, CAudioPreset const& preset) {
  CString const fallback = getStringAttribute(CString("defpresetname"));
  int target = -1;
  bool dropped = false;
  bool failed = false;
  // Taken now and not at the time of the request: if the preset is dropped, the selection to
  // follow is the one the user has at this moment.
  CSharedPresetRef const selected = getSelectedShared();
  if (long err = changeBanks([&](CAudioPresetBankList& banks, bool& write) -> long {
        // A replace needs the very preset the user confirmed; an addition needs its bank.
        bool const gone = action.isReplace ? !isSharedPresetAt(banks, action.target)
                                           : action.bankIndex >= banks.getCount() || banks[action.bankIndex].Name != action.bankName;
        if (gone) {
          dropped = true;
          write = false;
          return 0;
        }
        CAudioPresetBank& bank = banks[action.bankIndex];
        int const row = action.presetRow;
        // The row dates from the request and may be gone by now; an insertion then appends
        // instead.
        bool const rowExists = row >= 0 && row < bank.getItemCount();
        CString name;
        if (action.isInsert && rowExists) {
          bank.Presets.insert(row);
          target = row;
        } else if (action.isReplace) {
          target = row;
          // A replacement changes the content but keeps the old full name, which must be read
          // before the row is overwritten below.
          name = bank[row].Name;
        } else {
          bank.Presets.add();
          target = bank.getItemCount() - 1;
        }
        if (!action.isReplace) {
          // The name is rebuilt from its visible part and the current registry id; "defpresetname"
          // steps in when that part is empty.
          CString shown = extractPresetName(preset.Name);
          if (shown.isEmpty())
            shown = fallback;
          name = joinName(registryId, shown);
        }
        // The assignment also copies the name of the reply, so the chosen name has to be set after
        // it.
        bank[target] = preset;
        bank[target].Name = name;
        return 0;
      }, &failed))
    return QEL_PASS_ERROR(err, getFullName());
  if (failed)
    return 0;
  if (dropped) {
    // Written out for diagnosis only; the user is told by the error command that reportChanged
    // runs.
    echoAndDropError(QEL_ERROR(0, getFullName(),
                         "@qelstr_CPresetManager_addPresetFromReply_Gone The preset for bank '%1' was dropped: the bank or its row changed meanwhile.",
                         action.bankName));
    return reportChanged(selected);
  }
  if (long err = onPresetUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  if (target >= 0 && presetList) {
    selectRow(presetList, target);
    if (!action.isReplace) {
      // Only a new preset opens the edit box for its name, through the refresh that follows; a
      // replaced one keeps the name it had.
      isPresetAdded = true;
      if (long err = onPresetUpdate())
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

long CPresetManager::onRegistryBankData(int requestId, CAudioPresetBank const& bank) {
  CAction action;
  // An action made for a preset request is not expected here; whatever is found under the number
  // is used up, and only a bank file is written.
  if (!takeAction(requestId, action))
    return 0;
  if (action.isWriteBankFile)
    return saveBankFile(action.path, bank);
  return 0;
}

long CPresetManager::savePresetFile(CString const& path, CAudioPreset const& preset) {
  // A failed save is turned into a message for the user, so the returned error is one met in
  // telling it and not the failure of the save.
  if (long err = preset.save(path))
    return reportSaveFailure("error-preset-save", err);
  return 0;
}

long CPresetManager::saveBankFile(CString const& path, CAudioPresetBank const& bank) {
  if (long err = bank.save(path))
    return reportSaveFailure("error-bank-save", err);
  return 0;
}

long CPresetManager::reportSaveFailure(char const* name, long err) { return runNotice(name, describeSaveFailure(err)); }

long CPresetManager::setDefaultPreset(CAudioPreset const& preset) {
  CWriteSeqBuffer buffer(256);
  // The preset is written to memory first, so that an error in exporting it leaves the stored
  // default untouched.
  if (long err = preset.exportData(buffer))
    return QEL_PASS_ERROR(err, getFullName());
  CByteBuffer data;
  buffer.moveToBuffer(data);
  CString keptAside;
  // A failed write is logged, told to the user and then counts as handled.
  if (long err = getDefaultPresetStore().setData(CString(CAudioParamRegistry::DefPresetItemName), data, this, CAppData::kTagPreset, &keptAside)) {
    errorInfo(err)->echoLines();
    CString reason;
    isError(err, reason, false);
    return tellNotSaved("The default preset was not saved. " + reason.trim());
  }
  // The new default is stored at this point; a path means that the older, damaged file was kept as
  // a copy, and the user is told where.
  if (!keptAside.isEmpty())
    return runNotice("notice-default-damaged", "The stored default preset was damaged. " + keptAsideText(keptAside));
  return 0;
}

} // namespace qel
