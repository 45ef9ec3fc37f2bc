#pragma once
// Shared banks: lists of named banks of presets kept as application-data items ("alst": the bank
// list record of CAudioPreset), so that they outlive an instance and show in every window and
// instance at once. Readers keep their own copy of an item's banks and reload it when the item's
// listeners are told of a write; writers change an item only through changeSharedBankItem, which
// re-reads it under the item's lock, so that instances in several processes never drop each
// other's banks.
//
// A damaged item is never read as whole. Of a file whose stream ended early with no error of
// zlib's (what a crash leaves, though a changed byte can look the same: the format holds no length
// to tell them apart), loading and changing keep every bank read whole before that point and, of
// the bank it ends in, its name and the presets read whole; of a file whose stream zlib refuses
// or whose check value fails, nothing (CAppData). The first read of a damaged file keeps it aside
// before anything can be written over it, and the load answers an error with a report of what
// was kept and where the file as it was is, so that the user learns it at that read. What a view
// holds of a damaged file is stored again in its place at once (mendSharedBankItem, run by every
// load of a view's items), so that what the user is told is kept is there after a restart,
// whatever they do next; the mended file goes on being reported (CAppData::CReadReport::isMended)
// until it is replaced.
//
// User-interface thread of the caller; the stores serialise their own access.

#include <cstdint>
#include <functional>

#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioInterfaceClient;
class CObject;
class CParamInterfaceRegistryListener;

// The global store when global, otherwise the local one.
CAppData& getSharedBankStore(bool global);

// What a load or a change tells its caller besides its error.
struct CSharedBankReport {
  // What the store found of the item's damaged file (file.isDamaged false when it was whole, and
  // file.isMended also when the file is the mend of a damaged one; file.isUnreadable when it could
  // not be opened, with why in file.reason): its path, where it was kept
  // aside as it was (empty when it was not: a file outside the user's folder, which nothing here
  // replaces, or a copy that could not be made, so that nothing replaces the file either), and
  // whether the banks kept come from it (file.isCut) or are those read whole from it before
  // (file.isEarlier). banks and presets: how many were kept.
  CAppData::CReadReport file;
  int banks = 0;
  int presets = 0;
  // The banks kept are stored in the item's file: a mend wrote them (file.isMended) or a change
  // wrote them with itself.
  bool isStored = false;
  // Why storing the banks kept failed, when it was tried: they are then held in memory only.
  CString notStored;
  // A change: another program held the item's lock for the whole wait (CAppData::changeData), so
  // nothing was read or written and the change can be made again.
  bool isBusy = false;
  // A change that could not take the item's lock or write its file: why, in the store's words for
  // a user (CAppData::CChangeReport::failure); empty otherwise.
  CString failure;
};

// Why a store of banks failed, as a sentence for the user: the store's words where it gave them
// (outcome.failure: "The folder '...' cannot be written (...)."), else `said` (the error's line).
CString failureText(CSharedBankReport const& outcome, CString const& said);

// What a view of shared banks calls what its item holds, in its user's words: one item and
// several ("preset" and "presets", or "routing preset" and "routing presets"), and whether it
// shows them in banks. The file of the item is named after them ("the routing presets file"), and
// what was kept of a damaged one is counted in banks where the view shows banks, else in items.
struct CSharedBankWords {
  CString one;
  CString many;
  bool isInBanks = true;

  // "presets file", "routing presets file".
  CString file() const { return many + " file"; }
  // What was kept of a damaged file: "2 banks with 3 presets", "1 routing preset".
  CString kept(CSharedBankReport const& damage) const;
  // Whether anything was kept: in banks a bank counts, else only an item does.
  bool isAnyKept(CSharedBankReport const& damage) const;
  // Whether what was kept is one (a bank, else an item), for the words that agree with it.
  bool isOneKept(CSharedBankReport const& damage) const;
};

// The words of a view from its attributes "item-name" and "item-names" ("preset" and "presets"
// where it has none).
CSharedBankWords sharedBankWordsOf(CObject const* view, bool isInBanks);

// The text with its first letter as a capital, for a sentence that begins with it.
CString withCapital(CString const& text);

// The row a list of presets shows while an item's file is damaged (file.isDamaged) or the mend of
// a damaged one (file.isMended): a note of the list (CTextWrapper::NotePrefix: disabled, and never
// wider than the list's other rows), saying so and naming the copy the file was kept as, or, when
// none was made, that nothing is written over the file; where what the list shows of the file
// could not be stored, also that it is not saved. While the file cannot be opened
// (file.isUnreadable), the row says so and why, and that nothing is written over it.
CString damagedFileRow(CSharedBankReport const& damage, CSharedBankWords const& words);

// Replaces banks with the item's banks. An empty key, or no item anywhere, changes nothing,
// leaves read false and is no error. A file that cannot be opened answers an error naming it and
// why (damage->file.isUnreadable), with read and banks as for a file damaged past keeping
// anything. A damaged item file answers an error saying so, never the
// banks as if read whole: a file whose stream ended early sets read and banks to every bank (and
// of the bank it ends in, the presets) read whole before that point; one whose stream zlib
// refuses, or whose check value fails, keeps nothing of it: read and banks are then those this
// store read whole from the item before (report.file.isEarlier), when it did, else read is false
// and banks stay as they were. A whole file whose record is damaged keeps what reads whole of
// it, with its error. damage, when given, receives the report of a damaged file, and of a mended
// one (whole: no error, banks read). reload reads the item's file again; otherwise the store's
// cached copy serves when it has one.
long loadSharedBankItem(CAppData& store, CString const& key, bool reload, CAudioPresetBankList& banks, bool& read,
                        CSharedBankReport* damage = nullptr);

// Under the item's lock: reads the item again (a damaged record is logged; what could be read is
// kept), lets change alter the list and writes the list back with sender as the update's
// sender; a damaged item's file is kept aside first and outcome, when given, says so, as it says
// when the item's lock could not be taken. When change returns an error nothing is written and
// the error is returned; when it sets keep to false nothing is written and 0 is returned. current
// receives the item's list as it now stands: the stored list, or when nothing was written the
// list as read (untouched by change); when the write fails, the list as read (left as it was
// when the item could not even be read). A read that finds the item changed by another process tells its listeners even when
// nothing is written.
long changeSharedBankItem(CAppData& store, CString const& key, void* sender,
                          std::function<long(CAudioPresetBankList& banks, bool& keep)> const& change,
                          CAudioPresetBankList* current, CSharedBankReport* outcome = nullptr);

// Stores what a load kept of a damaged item file (damage, its report, with banks as it read them)
// in that file's place, under the item's lock, so that the banks the user is told are kept are
// there after a restart. Only while the item still reads damaged: the banks the item keeps then
// (re-read under the lock: the same as the load's, unless another process wrote the item in
// between) are written, and damage becomes the mended file's report with isStored set. When the
// item was made whole meanwhile, nothing is written and banks become what it holds (damage then
// says nothing, or, when a mend of this store made it, that one); a load that kept nothing, or an
// item that keeps nothing now, writes nothing and changes nothing. A write that fails leaves the
// item and banks as they were, sets damage.notStored to why and answers the error. sender is the
// write's sender.
long mendSharedBankItem(CAppData& store, CString const& key, void* sender, CAudioPresetBankList& banks, CSharedBankReport& damage);

// A preset of a shared item as the user saw it, which a command that changes or removes it names:
// the bank's index and name, the row and the preset whole (its full name and its items). The
// command may act only while the item still holds exactly that preset there; anything else means
// another window or process changed the bank in between.
struct CSharedPresetRef {
  int bankIndex = -1;
  CString bankName;
  int row = -1;
  CAudioPreset preset;
};

// Takes the reference of the preset at the row of the bank; false when there is none.
bool takeSharedPresetRef(CAudioPresetBankList const& banks, int bankIndex, int row, CSharedPresetRef& ref);
// Whether banks still hold the referenced preset, at its row of its bank, under the bank's name.
bool isSharedPresetAt(CAudioPresetBankList const& banks, CSharedPresetRef const& ref);
// Whether two presets have the same full name and the same items, byte for byte.
bool isSamePreset(CAudioPreset const& a, CAudioPreset const& b);
// Whether two banks have the same name and the same presets in the same order.
bool isSameBank(CAudioPresetBank const& a, CAudioPresetBank const& b);

// The item's payload for a bank list.
long exportSharedBanks(CAudioPresetBankList const& banks, CByteBuffer& data);

// Posts its event (by default "shared-banks-update") to its owner object when the item it is
// attached to is written.
class CItemEventListener : public CAppDataListener<CObject> {
public:
  explicit CItemEventListener(CObject* owner, char const* event = "shared-banks-update")
      : CAppDataListener<CObject>(owner), eventName(event) {}
  void onUpdate(CUpdateData const* data) override;

private:
  char const* eventName;
};

// A listener id of a parameter registry: taken through an interface client, given back once.
class CRegistryListening {
public:
  // Listens to the registry through the client; nothing without a name or a client.
  void listen(CAudioInterfaceClient* client, CString const& registryName, CParamInterfaceRegistryListener* listener);
  // Stops listening through the client when it still exists; safe at any time and again.
  void release(CAudioInterfaceClient* client);

  bool isListening() const { return id != -1; }
  int getId() const { return id; }

private:
  int32_t id = -1;
};

// What every view of shared banks holds (the preset lists, the quick preset selector, the preset
// manager): its listener id of a parameter registry, and the banks of a system item and of a user
// item, each watched so that a write anywhere posts "shared-banks-update" to the owner, which then
// reloads them. The item names live here as long as the listeners are attached (they are the
// listeners' keys). Detaching is safe at any time and again.
class CSharedBankSubscription {
public:
  explicit CSharedBankSubscription(CObject* owner);
  ~CSharedBankSubscription();
  CSharedBankSubscription(CSharedBankSubscription const&) = delete;
  CSharedBankSubscription& operator=(CSharedBankSubscription const&) = delete;

  // Listens to the registry through the client; nothing without a name or a client.
  void listenRegistry(CAudioInterfaceClient* client, CString const& registryName, CParamInterfaceRegistryListener* listener) {
    registry.listen(client, registryName, listener);
  }
  // Watches the items (an empty name is not watched) in the global or the local store.
  void listenItems(bool global, CString const& systemItem, CString const& userItem);
  // Stops both: the registry through the client (when it still exists) and the items.
  void release(CAudioInterfaceClient* client);

  // Loads the system or user item into its banks (loadSharedBankItem); read tells whether the
  // item could be read at all, damage what was found of a damaged file. Banks kept of a damaged
  // file are stored again in its place (mendSharedBankItem); a mend that fails is tried once
  // for each damaged file, and later loads of that file report why it failed.
  long load(bool isUser, bool reload, bool& read, CSharedBankReport* damage = nullptr);
  // Looks whether another process replaced either item's file since it was last read here; each
  // one that was is read again and its listeners (these included) are told. True when one was.
  bool refreshIfChanged();

  CAppData& getStore() const { return getSharedBankStore(isGlobal); }
  bool isRegistryListened() const { return registry.isListening(); }
  int getRegistryListenerId() const { return registry.getId(); }

  // Fields, in this order.
  CRegistryListening registry;
  bool isGlobal = false;
  CString systemItem;
  CString userItem;
  CAudioPresetBankList systemBanks;
  CAudioPresetBankList userBanks;

private:
  CItemEventListener systemListener;
  CItemEventListener userListener;
  // Of the system (0) and user (1) item: the damaged file (its kept copy, else its path) whose
  // mend failed here, and why.
  CString unmendedFile[2];
  CString unmendedReason[2];
};

// The name shown for a preset's full name: the part after the first ":", the whole text without one.
CString extractPresetName(CString const& fullName);

} // namespace qel
