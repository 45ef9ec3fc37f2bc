/*
 * Loads, changes and repairs lists of preset banks stored as items of an application data store,
 * and words what a user is told about a damaged file. CSharedBankSubscription::load reads through
 * loadSharedBankItem and, when banks were kept of a damaged file, writes them back through
 * mendSharedBankItem. Mends and ordinary changes share changeBanksItem, which reads, changes and
 * exports inside one call of the store. A CSharedBankReport travels along with the state of the
 * file and the counts from which CSharedBankWords and damagedFileRow build their texts.
 */
#include "UI/CSharedBanks.h"

#include <cstring>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CAppData.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CObject.h"
#include "UI/CTextWrapper.h"

namespace qel {

CAppData& getSharedBankStore(bool global) {
  if (global)
    return AppDataGlobal;
  return AppDataLocal;
}

namespace {

// Reads a payload into banks as far as it is whole; an unreadable count leaves banks untouched.
long readBanks(CByteBuffer const& data, CAudioPresetBankList& banks) {
  CMemoryReader reader(data);
  if (long err = importBankListWhole(reader, banks))
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

} // namespace

namespace {

// How many banks and presets the report's banks hold.
void countKept(CAudioPresetBankList const& banks, CSharedBankReport& report) {
  report.banks = banks.getCount();
  report.presets = 0;
  for (int i = 0; i < banks.getCount(); ++i)
    report.presets += banks[i].getItemCount();
}

} // namespace

// With isInBanks and the default words, 2 banks holding 1 preset read "2 banks with 1 preset";
// without it the banks go unmentioned and the text is "1 preset". The singular is used for 1
// alone, so 0 takes the plural.
CString CSharedBankWords::kept(CSharedBankReport const& damage) const {
  auto const count = [](int n, CString const& single, CString const& plural) { return dec(n) + " " + (n == 1 ? single : plural); };
  if (!isInBanks)
    return count(damage.presets, one, many);
  return count(damage.banks, CString("bank"), CString("banks")) + " with " + count(damage.presets, one, many);
}

bool CSharedBankWords::isAnyKept(CSharedBankReport const& damage) const {
  return damage.presets > 0 || (isInBanks && damage.banks > 0);
}

bool CSharedBankWords::isOneKept(CSharedBankReport const& damage) const {
  return (isInBanks ? damage.banks : damage.presets) == 1;
}

CSharedBankWords sharedBankWordsOf(CObject const* view, bool isInBanks) {
  CSharedBankWords words;
  words.one = view ? view->getStringAttribute(CString("item-name")) : CString();
  words.many = view ? view->getStringAttribute(CString("item-names")) : CString();
  // The two words are replaced together, so a view that gives just one of them does not end up
  // with a singular and a plural of different nouns.
  if (words.one.isEmpty() || words.many.isEmpty()) {
    words.one = CString("preset");
    words.many = CString("presets");
  }
  words.isInBanks = isInBanks;
  return words;
}

CString withCapital(CString const& text) {
  if (text.isEmpty() || text[0] < 'a' || text[0] > 'z')
    return text;
  CString capital;
  capital += char(text[0] - 'a' + 'A');
  capital += text.substr(1);
  return capital;
}

CString failureText(CSharedBankReport const& outcome, CString const& said) {
  if (outcome.failure.isEmpty())
    return said;
  return withCapital(outcome.failure) + ".";
}

// CSharedBankView compares this text with the last one to decide whether its lists are shown anew,
// so it should depend only on the state of the file and the banks: wording that varied from load
// to load would rebuild them each time.
CString damagedFileRow(CSharedBankReport const& damage, CSharedBankWords const& words) {
  if (damage.file.isUnreadable)
    return CTextWrapper::NotePrefix + withCapital(words.file()) + " cannot be read (" + damage.file.reason + "): not written over";
  CString const& kept = damage.file.keptAside;
  CString row = CTextWrapper::NotePrefix + withCapital(words.file()) + " damaged" +
                (kept.isEmpty() ? CString(": not written over") : ", kept as '" + kept.substr(kept.rfindChar('/') + 1) + "'");
  // What the list shows of the file lives only in this instance until a save succeeds.
  if (words.isAnyKept(damage) && !damage.isStored)
    row += "; the " + (words.isInBanks ? CString("banks") : words.many) + " shown are not saved";
  return row;
}

long loadSharedBankItem(CAppData& store, CString const& key, bool reload, CAudioPresetBankList& banks, bool& read,
                        CSharedBankReport* damage) {
  read = false;
  if (damage)
    *damage = CSharedBankReport();
  if (key.isEmpty())
    return 0;
  CByteBuffer data;
  CAppData::CReadReport report;
  store.getData(key, data, CAppData::kTagList, reload, &report);
  long err = 0;
  // Without data the banks keep what they held and read stays false. With data, read becomes true
  // even if readBanks fails, because banks that were whole before the failure may already be in
  // the list.
  if (data.capacity() > 0) {
    read = true;
    err = readBanks(data, banks);
  }
  if (report.isUnreadable) {
    // Nothing of the file was read: what the banks hold, if anything, was read whole before.
    if (damage) {
      damage->file = report;
      if (read)
        countKept(banks, *damage);
    }
    // One handle can be returned, and the unreadable file is the more telling error, so the one
    // from parsing is logged here instead of being lost.
    if (err)
      echoAndDropError(QEL_PASS_ERROR(err, key));
    if (read)
      return QEL_ERROR(0, key,
                       "@qelstr_loadSharedBankItem_UnreadableEarlier The presets file '%1' cannot be read (%2); the banks read "
                       "from it before stay.",
                       report.path, report.reason);
    return QEL_ERROR(0, key, "@qelstr_loadSharedBankItem_Unreadable The presets file '%1' cannot be read (%2); nothing of it was read.",
                     report.path, report.reason);
  }
  if (!report.isDamaged) {
    // A mended file counts as undamaged, yet the report is passed on so that the view can still
    // tell of the damage; isStored is true because the banks are in the file.
    if (report.isMended && damage) {
      damage->file = report;
      damage->isStored = true;
      countKept(banks, *damage);
    }
    if (err)
      return QEL_PASS_ERROR(err, key);
    return 0;
  }
  // The kept part's last entry is expected not to read: the file's own damage is the error.
  isError(err);
  if (damage) {
    damage->file = report;
    if (read)
      countKept(banks, *damage);
  }
  // The cut is tested before read, because a cut file may set read as well and would then get the
  // message that nothing of it was read.
  if (report.isCut)
    return QEL_ERROR(0, key,
                     "@qelstr_loadSharedBankItem_Cut The presets file '%1' is damaged: its data ends early (%2); only the "
                     "banks and presets whole before that point were read.",
                     report.path, report.reason);
  if (read)
    return QEL_ERROR(0, key,
                     "@qelstr_loadSharedBankItem_Earlier The presets file '%1' is damaged (%2); nothing of it was read, and "
                     "the banks read whole from it before stay.",
                     report.path, report.reason);
  return QEL_ERROR(0, key, "@qelstr_loadSharedBankItem_Damaged The presets file '%1' is damaged (%2); nothing of it was read.",
                   report.path, report.reason);
}

long exportSharedBanks(CAudioPresetBankList const& banks, CByteBuffer& data) {
  CWriteSeqBuffer buffer(256);
  if (long err = exportBankList(buffer, banks))
    return QEL_PASS_ERROR(err, CString());
  buffer.moveToBuffer(data);
  return 0;
}

namespace {

// A change of an item's banks that also sees what the read under the lock found (report.found)
// and may mark its write as a mend (report.isMend).
using BanksChange = std::function<long(CAudioPresetBankList& banks, CAppData::CChangeReport& report, bool& keep)>;

// changeSharedBankItem with such a change.
long changeBanksItem(CAppData& store, CString const& key, void* sender, BanksChange const& change, CAudioPresetBankList* current,
                     CSharedBankReport* outcome) {
  if (outcome)
    *outcome = CSharedBankReport();
  if (key.isEmpty())
    return 0;
  bool stored = false;
  CAudioPresetBankList asRead;
  CAudioPresetBankList banks;
  CAppData::CChangeReport report;
  bool readDone = false;
  // Reading, changing and exporting happen in one call, so the change works on what the store
  // hands over now and not on a list loaded earlier. A failure in parsing does not stop it: the
  // banks that were whole go on to the change.
  long err = store.changeData(key, CAppData::kTagList, sender, [&](CByteBuffer& data, bool& write) -> long {
    readDone = true;
    asRead = CAudioPresetBankList();
    if (data.capacity() > 0) {
      if (long readErr = readBanks(data, asRead)) {
        // The store keeps the damaged file aside before this write replaces it.
        report.isDamaged = true;
        errorInfo(readErr)->echoLines();
        isError(readErr);
      }
    }
    // asRead stays as it came from the file, so that current can be given the item's real content
    // when the change fails or asks for no write.
    banks = asRead;
    if (long changeErr = change(banks, report, write))
      return QEL_PASS_ERROR(changeErr, CString());
    if (!write)
      return 0;
    stored = true;
    return exportSharedBanks(banks, data);
  }, &report);
  if (err) {
    // Nothing was written: the item stands as it was read, when it could be.
    if (current && readDone)
      *current = asRead;
    if (outcome) {
      outcome->isBusy = report.isBusy;
      outcome->failure = report.failure;
    }
    return QEL_PASS_ERROR(err, key);
  }
  // A damaged file that was kept aside, or the file a mend made of one; a change of a mended file
  // is no news of the damage.
  bool const isNews = report.found.isDamaged ? !report.found.keptAside.isEmpty() : stored && report.isMend;
  if (outcome && isNews) {
    outcome->file = report.found;
    outcome->isStored = stored;
    // The counts describe the banks as read, before the change: if 2 were saved from the file and
    // the change adds a third, the report says 2.
    countKept(asRead, *outcome);
  }
  if (current)
    *current = stored ? banks : asRead;
  return 0;
}

} // namespace

long changeSharedBankItem(CAppData& store, CString const& key, void* sender,
                          std::function<long(CAudioPresetBankList& banks, bool& keep)> const& change,
                          CAudioPresetBankList* current, CSharedBankReport* outcome) {
  return changeBanksItem(
      store, key, sender, [&change](CAudioPresetBankList& banks, CAppData::CChangeReport&, bool& keep) { return change(banks, keep); },
      current, outcome);
}

long mendSharedBankItem(CAppData& store, CString const& key, void* sender, CAudioPresetBankList& banks, CSharedBankReport& damage) {
  damage.isStored = false;
  damage.notStored.clear();
  if (!damage.file.isDamaged || damage.banks == 0)
    return 0;
  CSharedBankReport outcome;
  CAppData::CReadReport found;
  CAudioPresetBankList current;
  long const err = changeBanksItem(
      store, key, sender,
      [&found](CAudioPresetBankList& kept, CAppData::CChangeReport& report, bool& keep) -> long {
        // The state is judged again from what the store read in this call, since another window or
        // process may have replaced the file after the load. Unless it is still damaged and yields
        // at least one bank, nothing is written.
        found = report.found;
        keep = found.isDamaged && kept.getCount() > 0;
        report.isMend = keep;
        return 0;
      },
      &current, &outcome);
  if (err) {
    CString reason;
    isError(err, reason, false);
    damage.notStored =
        outcome.isBusy ? CString("Another program is changing that file right now.") : failureText(outcome, reason.trim());
    return QEL_ERROR(0, key, "@qelstr_mendSharedBankItem_Error The banks kept of the damaged presets file '%1' could not be stored: %2",
                     damage.file.path, damage.notStored);
  }
  // found is the state seen inside the change, outcome.file the report after the store finished,
  // so a mended outcome means that this call wrote the file. If found is damaged and no banks were
  // written, none of the branches runs, and banks and damage.file stay as the caller passed them.
  if (outcome.file.isMended) {
    banks = current;
    damage = outcome;
  } else if (found.isMended) {
    // Stored meanwhile by another window of this process.
    banks = current;
    damage = CSharedBankReport();
    damage.file = found;
    damage.isStored = true;
    countKept(banks, damage);
  } else if (!found.isDamaged) {
    // Made whole meanwhile by another process (or replaced by a file of its own): it stands, and
    // nothing of the damage does.
    banks = current;
    damage = CSharedBankReport();
  }
  return 0;
}

namespace {

bool exportPreset(CAudioPreset const& preset, CByteBuffer& bytes) {
  CWriteSeqBuffer buffer(256);
  if (isError(preset.exportData(buffer)))
    return false;
  buffer.moveToBuffer(bytes);
  return true;
}

} // namespace

bool isSamePreset(CAudioPreset const& a, CAudioPreset const& b) {
  if (a.Name != b.Name || a.Items.getCount() != b.Items.getCount())
    return false;
  // Presets are compared by their exported bytes, so whatever the export writes takes part. A
  // preset that cannot be exported equals nothing, not even itself.
  CByteBuffer first;
  CByteBuffer second;
  if (!exportPreset(a, first) || !exportPreset(b, second))
    return false;
  return first.capacity() == second.capacity() &&
         (first.capacity() == 0 || std::memcmp(first.data(), second.data(), size_t(first.capacity())) == 0);
}

bool isSameBank(CAudioPresetBank const& a, CAudioPresetBank const& b) {
  if (a.Name != b.Name || a.getItemCount() != b.getItemCount())
    return false;
  for (int i = 0; i < a.getItemCount(); ++i) {
    if (!isSamePreset(a[i], b[i]))
      return false;
  }
  return true;
}

bool takeSharedPresetRef(CAudioPresetBankList const& banks, int bankIndex, int row, CSharedPresetRef& ref) {
  if (bankIndex < 0 || bankIndex >= banks.getCount() || row < 0 || row >= banks[bankIndex].getItemCount())
    return false;
  // Position, bank name and preset are remembered together so that isSharedPresetAt can check them
  // against a list loaded later. On a bad index ref is left as it was.
  ref.bankIndex = bankIndex;
  ref.bankName = banks[bankIndex].Name;
  ref.row = row;
  ref.preset = banks[bankIndex][row];
  return true;
}

bool isSharedPresetAt(CAudioPresetBankList const& banks, CSharedPresetRef const& ref) {
  if (ref.bankIndex < 0 || ref.bankIndex >= banks.getCount())
    return false;
  CAudioPresetBank const& bank = banks[ref.bankIndex];
  // The preset is not searched for elsewhere: if a bank of another name is inserted before its
  // own, the old index names that bank and the result is false.
  return bank.Name == ref.bankName && ref.row >= 0 && ref.row < bank.getItemCount() && isSamePreset(bank[ref.row], ref.preset);
}

// The update data is not looked at and the event carries empty params, so the receiver is not told
// which item changed; CSharedBankView loads both.
void CItemEventListener::onUpdate(CUpdateData const*) {
  CAttributeMap params;
  Owner->runEventBridged(Owner->getFullName(), CString(eventName), params);
}

void CRegistryListening::listen(CAudioInterfaceClient* client, CString const& registryName,
                                CParamInterfaceRegistryListener* listener) {
  if (client && !registryName.isEmpty())
    client->listenRegistry(registryName, listener, id);
}

void CRegistryListening::release(CAudioInterfaceClient* client) {
  // The id -1 means that nothing is listened to. It is set again even without a client, so a
  // repeated release does nothing.
  if (id == -1)
    return;
  if (client)
    client->unlistenRegistry(id);
  id = -1;
}

CSharedBankSubscription::CSharedBankSubscription(CObject* owner) : systemListener(owner), userListener(owner) {}

CSharedBankSubscription::~CSharedBankSubscription() {
  // The notifiers were given the addresses of the names held in this object, so they must be
  // detached before it goes. The registry is left to release, which has the client it needs.
  systemListener.setUpdateNotifier(nullptr, nullptr);
  userListener.setUpdateNotifier(nullptr, nullptr);
}

void CSharedBankSubscription::listenItems(bool global, CString const& system, CString const& user) {
  isGlobal = global;
  // The keys are the names held here: detach before they change.
  systemListener.setUpdateNotifier(nullptr, nullptr);
  userListener.setUpdateNotifier(nullptr, nullptr);
  systemItem = system;
  userItem = user;
  if (!systemItem.isEmpty())
    systemListener.setUpdateNotifier(&getStore(), &systemItem);
  if (!userItem.isEmpty())
    userListener.setUpdateNotifier(&getStore(), &userItem);
}

void CSharedBankSubscription::release(CAudioInterfaceClient* client) {
  systemListener.setUpdateNotifier(nullptr, nullptr);
  userListener.setUpdateNotifier(nullptr, nullptr);
  registry.release(client);
}

long CSharedBankSubscription::load(bool isUser, bool reload, bool& read, CSharedBankReport* damage) {
  CSharedBankReport own;
  CSharedBankReport& found = damage ? *damage : own;
  CString const& key = isUser ? userItem : systemItem;
  CAudioPresetBankList& banks = isUser ? userBanks : systemBanks;
  long const err = loadSharedBankItem(getStore(), key, reload, banks, read, &found);
  if (!found.file.isDamaged || found.banks == 0)
    return err;
  // What is shown of a damaged file is stored at once, so that it is there after a restart
  // whatever the user does next. A mend that failed here is not tried again at every load of
  // the same file (a busy lock costs its wait): a change of the banks stores them too.
  int const slot = isUser ? 1 : 0;
  // The file is known by the name of its kept copy, so a later damage kept under another name is
  // tried afresh, while the same one only repeats the reason stored for it.
  CString const file = found.file.keptAside.isEmpty() ? found.file.path : found.file.keptAside;
  if (unmendedFile[slot] == file) {
    found.notStored = unmendedReason[slot];
    return err;
  }
  // A failed mend is logged and remembered but not returned; the result stays that of the load,
  // which speaks of the damage even when the mend worked.
  if (long mendErr = mendSharedBankItem(getStore(), key, this, banks, found)) {
    errorInfo(mendErr)->echoLines();
    isError(mendErr);
    unmendedFile[slot] = file;
    unmendedReason[slot] = found.notStored;
  }
  return err;
}

bool CSharedBankSubscription::refreshIfChanged() {
  bool changed = false;
  if (!systemItem.isEmpty())
    changed = getStore().refreshIfChanged(systemItem, CAppData::kTagList);
  // The call stands left of the || so that the user item is refreshed even when the system item
  // has already changed.
  if (!userItem.isEmpty())
    changed = getStore().refreshIfChanged(userItem, CAppData::kTagList) || changed;
  return changed;
}

CString extractPresetName(CString const& fullName) {
  CString id;
  CString name;
  CAudioParamRegistry::separateIdAndName(fullName, id, name);
  return name;
}

} // namespace qel
