#pragma once
// Application-data stores: settings that outlive a plug-in instance, kept as named items of bytes.
// Each item is one file named after its key, holding one compressed block with a four-character
// type tag. A store writes only to its folder under the user's Preferences folder (created on the
// first write). A read takes the first source where the item's file stands, in this order: the
// user folder, the same folder under the machine-wide Preferences folder, an extra folder, the
// folder that holds the plug-in bundle (with the store's module subfolder), and last the embedded
// default named by the store's prefix and the key. A damaged or wrongly tagged file in that first
// source hides the later ones, and so does one that stands there but cannot be opened. What was
// read or written is cached (never what failed to be written: a numbered change, cached before
// its file is written, is undone when that fails); listeners of an item (attached with a pointer
// to its name, see CAppDataListener) are told after each successful write, once the store's locks
// have been released, with the writer's sender pointer.
//
// A store whose user Preferences folder cannot be found, or whose user folder cannot be created on
// the first write, reads and stores nothing for the rest of the process's life.
//
// Files are replaced, never rewritten in place (CSafeFileWriter): a write goes to a hidden temporary
// file of its own in the same folder that is renamed over the item's file, so a failed write leaves
// the old file whole, and stores of several processes or products writing one item at once leave
// it holding one of their values whole. A symbolic link at an item's path is replaced by the item's
// file. Item keys are file names: the empty key, "." and "..", and keys holding "/", "\" or a zero
// character are refused; every other key that names a readable file can be written, unless the
// user or the system protected the file from writing (read-only, immutable), which a write keeps
// (CSafeFileWriter): it is refused and names the file. A written file keeps the permission bits of
// the one it replaced.
//
// A file that stands at an item's path but cannot be opened (no read permission for this user, as
// a program once run as another user leaves it; a folder in its place) is never taken for no file:
// only a path where nothing stands (ENOENT, a folder on the way missing) is. The read answers no
// item and its report says which file and why (isUnreadable), or, where this store read the item
// whole before, that copy (isEarlier). Nothing is written over such a file: every write of the
// item (setData, a numbered change, changeData) is refused while the user folder's file cannot be
// opened, and changeData also while the file of the source read first cannot, before it makes
// anything beside the file (its lock file) where it can tell that at once; the refusal names the
// file and why. The file may be another user's, whose copy this user could not even make, so it is
// not kept aside and replaced as a damaged file is: it stays as it is until it can be read.
//
// An item whose file is damaged is never handed on as whole. A list of banks or presets ("alst")
// or a preset ("aprs") whose compressed stream ends before zlib saw its end, with no error of
// zlib's on the way, reads as the part of its record inflated up to there, and only for a reader
// that asks for the read's report (CReadReport): the readers of a list keep the banks and presets
// whole before that point. That is what a crash in the middle of a write leaves, but the format
// holds no length that tells such a cut from a changed byte that zlib took for other codes, so
// what is kept is not known to be as written: the report says the file is damaged, and its
// reader says so. Every other damaged item reads as none: a stream zlib refuses, or whose check
// value fails, keeps nothing. A damaged file read again after an earlier read found it whole
// answers the copy read then (the cache), and the report says so (isEarlier). The report also
// says what was kept and where the file is, so that its reader can answer an error rather than
// take the damage for "no item".
//
// A damaged item file in the user folder is never simply replaced: the first read or write that
// finds it damaged keeps it aside as it was, as a copy of its own named key + ".damaged-" + the
// date and time (UTC) the file was last written, before anything can be written over it. The copy
// is a new file written as every file here is (CSafeFileWriter, renamed into place only where no
// file of that name stands), so nothing that later writes to the item's name or its file changes
// it, and nothing ever replaces or removes it. One damaged file is kept once, by any number of
// processes: a read first looks for a copy that holds the same bytes among the item's
// ".damaged-" files, and processes that keep one file at once choose the same name and find each
// other's copy there. A file there that is the damaged file itself (the same device and inode: a
// hard link, as an older version kept files aside) is no copy of it, since whatever is written
// into the file changes it too, and neither is a file of another user's, which this user cannot
// remove: a real copy of this user's is made beside it. Where the folder can neither rename
// without replacing nor make hard links, an empty claim takes the copy's name before the copy is
// renamed over it, and the others wait for it there (platform::renameToNewPath): a process stopped
// or slowed anywhere between its claim's creation and its rename, however long, leaves them
// without a copy (a read reports none, a write is refused and says that another program is still
// saving the copy) rather than with a second one, until it goes on or ends; a claim whose maker
// ended after marking it is taken over by the next process that keeps the file, or removed by the
// next write to the folder. Only there can one damaged file be kept twice (under "-2"): when a
// process that keeps it is ended in the instant between its claim's creation and its mark (which
// also leaves the claim empty and without permission bits under the first name: nothing proves it
// ours, so nothing removes it), on a file system that keeps neither of that function's marks, and
// where the folder cannot be locked (a maker stopped in that instant for over 3 seconds then
// counts as ended). A write also keeps the file aside first when the caller found its bytes
// damaged (see changeData), or when it was not read as the write's tag and is damaged as that, and
// names the copy that the last read as its tag kept of the same file, whatever was read as other
// tags since (a file can be whole as one kind of item and damaged as another). When it cannot be
// kept the write is refused.
//
// Each call of a store waits for other programs once at most, 3 seconds in all
// (platform::kClaimWaitMs), however many files and names it meets: for another program's copy of
// a damaged file still being made and, in a change, for the item's lock as well. So a caller (a
// host's user-interface thread) is held no longer than that and the time its own files take.
//
// What a reader was given of a damaged file (the part of a cut one, or the copy read whole before)
// is stored again in its place by a change that says so (changeData, CChangeReport::isMend), so
// that what the user is told is kept outlives the process. The file such a mend writes reads
// whole, and its report (isMended) still says what was found of the damaged file and where that
// file was kept, so that every reader of this store goes on telling it until the file is replaced.
//
// No call waits for another thread's file work but that of the same item: the store's mutex guards
// only what it holds in memory and is never held while a file is read or written. The file work of
// one item in this process (a write, the read that fills its cache or reads it again, keeping its
// damaged file aside) goes one call at a time, under the item's own lock; a reader of an item that
// is cached, of another item, or of the store's filter ids goes on beside it. So a slow disk holds
// up only the calls that read or write that very item's file.
//
// Numbered changes (setNumberedData) keep one item the same in every part of a process that
// mirrors it, in the order of their numbers (takeChangeNumber): a change is the item's as soon as
// it is made, for every reader of the store, and only a change of a higher number replaces it; a
// late change of a lower number changes nothing. Its file follows, one write per call at most: the
// call that made the change writes the item once, unless another write of its changes is under
// way. A change made while one is written is left to the store's own writer (a thread of the
// store), which writes the item after that write, again and again until its file holds the
// highest change made. So the file ends with the last change, no call that makes one waits for
// another's write, and no call (a host's user-interface thread) writes more than its own, however
// often other parts of the process change the item meanwhile. A change whose file cannot be
// written is undone, when no later change is on its way: the item answers what its file holds, as
// this store last wrote or read it whole (a numbered change that landed before the failing one
// included), or is read again from its sources when it knows none; its listeners are told with no
// sender, and the call that wrote returns the failure (the store's writer logs its own). A plain
// write (setData) replaces a numbered change as any write replaces what the item held, and leaves
// its number.
//
// The store's notices (sendUpdate, whoever sends them through it) and its writer never outlive
// what they reach. When the process ends by exit() or quick_exit(), or the library is unloaded,
// with instances and listeners still alive, every live store first stops telling listeners (exit
// frees the descriptions they read), then waits for the calls of other threads that are writing
// an item or telling (10 seconds at most in all: a disk that answers later is hung, and a host's
// exit must not hang with it), writes what its writer was left, itself, and ends its writer:
// before the shared object tree and the descriptions go (static destruction, by start-up order).
// So the file holds the last change made before the exit began, and no temporary file of a write
// is left behind. Calls made after that still read and write, but tell no one. A call still
// writing past the wait is left to end with the process; its store then neither waits for its
// writer nor frees its item locks when destroyed. A process ended by a signal (SIGTERM, say: a
// guest in a host's process installs no handler) loses what was not yet written and may leave
// the temporary file of a write under way, hidden in the item's folder: the next write to that
// folder, by any process, removes it once its writer's mark shows it dead and nobody has written
// it for a minute (CSafeFileWriter::open); nothing else is ever removed.
//
// A store asks for no memory when it is constructed, so that one can have static lifetime: the two
// process-wide stores are made while the host loads the library, where a refused block could not
// be caught and would end the host. What a store needs (its folder names, its mutex, its writer,
// its place among the live stores) is made by its first call, of whichever thread, once: the
// others wait for it. A block refused there leaves the store as it was, not yet made, and the
// call answers as it does for a block refused anywhere in it (a plain write returns its failure,
// every other call throws std::bad_alloc); the next call tries again. The calls of a store never
// made leave nothing to the end of the process or to a fork.
//
// A process forked while another thread writes an item has none of its parent's threads: at the
// fork (pthread_atfork) every store of the child leaves the locks it copied (an item's may be held
// for good by a thread that is not there, the store's mutex by the fork itself) and makes new
// ones, and counts none of its parent's calls as under way; it writes its own changes, and what
// the parent's writer was left, itself (it has no writer). So a child never waits for a lock that
// only its parent's threads could release. The fork's handler asks for nothing (a refusal there
// would unwind through the C library's fork): each lock's successor is made with it, and a child
// makes its locks' next successors at its first call that takes an item's lock; a child that forks
// again before that makes its copies of the locks anew where they lie.
//
// Both handlers (the end's, quick_exit's, and the fork's) are registered while the library loads.
// Where the system refuses one there, it is registered when a store is made or next used, and the
// refusal is logged once; a store lives without it only while the system still refuses. The C
// library forgets both when the library is unloaded, so nothing of it is called after that.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Core/CMap.h"
#include "Core/CStream.h"
#include "Core/CString.h"
#include "Core/CSyncObject.h"
#include "Core/CThread.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/Files.h"

namespace qel {

class CFileReader;

class CAppData : public CUpdateNotifier {
public:
  // One cached item: its type tag and its bytes.
  struct CItemData {
    int32_t Tag = 0;
    CBuffer<unsigned char, 48, CQelMemAllocator> Data;
  };

  // Item type tags in use.
  static constexpr int kTagString = makeTag('d', 's', 't', 'r');
  static constexpr int kTagData = makeTag('a', 'd', 'a', 't');
  static constexpr int kTagList = makeTag('a', 'l', 's', 't');
  static constexpr int kTagPreset = makeTag('a', 'p', 'r', 's');
  static constexpr int kTagBank = makeTag('a', 'b', 'n', 'k');

  // relativeFolder: the store's folder below a Preferences folder, ending in "/"; moduleSubfolder:
  // the folder below the bundle's folder that may hold item files, ending in "/", or empty;
  // defaultPrefix: the prefix of the embedded defaults' names; extraFolderName: a folder below the
  // user's Preferences folder read as the third source, or empty for none. Nothing is looked up
  // here: the folders are worked out on first use.
  CAppData(CString const& relativeFolder, CString const& moduleSubfolder, CString const& defaultPrefix,
           CString const& extraFolderName);
  ~CAppData() override;
  CAppData(CAppData const&) = delete;
  CAppData& operator=(CAppData const&) = delete;

  // What a read found of the file of the first source that opened, when that file is damaged.
  struct CReadReport {
    // The file could not be read whole as a block of the item's tag (its header, its stream
    // ending early, refused by zlib, a wrong check value, another tag): nothing of it reads as
    // whole.
    bool isDamaged = false;
    // Of a damaged list or preset, the part of its stream inflated before its input ended was
    // kept and answered (see the contract above): it may differ from what was written.
    bool isCut = false;
    // Of a damaged file of which nothing was kept, the answer is the item as this store read it
    // whole before.
    bool isEarlier = false;
    // The damaged file's path.
    CString path;
    // Where the user folder's damaged file was kept aside as it was, empty when it was not (a file
    // of another source, which no write here replaces, or a copy that could not be made, which
    // keeps every write of the item from replacing it).
    CString keptAside;
    // Why the file could not be read: the reader's first line.
    CString reason;
    // The file reads whole, but a mend of this store wrote it in place of the damaged file that
    // the other fields describe (isDamaged is then false): what was kept of it (isCut, isEarlier),
    // its path and where it was kept aside. It holds while the file stays as the mend wrote it.
    bool isMended = false;
    // The file at path stands there but could not be opened; reason says why in a user's words
    // ("Permission denied", "a folder stands in its place"). Nothing of it was read (isDamaged is
    // false), no later source was read in its place, and no write replaces it while it stays so
    // (see the contract above); isEarlier when the answer is the item as read whole before.
    bool isUnreadable = false;
  };

  // Fills data with the item's bytes when the item has the tag; empties it otherwise (no item
  // anywhere, another tag, a damaged file or one that cannot be opened, a refused key or a
  // disabled store). Without refresh a cached item is answered from the cache. With refresh the
  // sources are read again, and when that fails the cached copy (of whatever tag) is the answer.
  // report, when given, says whether the file of the first source where one stands was damaged,
  // or could not be opened, at the last read of the item as this tag (also when the answer comes
  // from the cache), so that a reader never takes such a file for no item; only a reader that gives it receives the kept part of a damaged file (isCut): without it a
  // damaged file reads as none, or as the copy read whole before.
  void getData(CString const& key, CBuffer<unsigned char, 48, CQelMemAllocator>& data, int tag, bool refresh,
               CReadReport* report = nullptr);
  // Writes the bytes to the user folder and caches them; after a successful write the item's
  // listeners receive {sender, the item's filter id}. Returns an error record when the key is
  // refused, the store is disabled, the bytes are more than an item of the tag may hold (see
  // isWithinRecordBound), the file could not be written (its message says why) or a block
  // was refused before the file was written; the cache and the file then stay as they were and
  // listeners are not told; so it is when the user folder's file cannot be opened (see the
  // contract above). keptAside, when given, receives the path a damaged file was kept under, empty
  // when there was none.
  long setData(CString const& key, CBuffer<unsigned char, 48, CQelMemAllocator> const& data, void* sender, int tag,
               CString* keptAside = nullptr);

  // What changeData tells its caller besides the error.
  struct CChangeReport {
    // Set by the change: the bytes it was given are damaged, so the file they came from is kept
    // aside before it is replaced (as a file whose block does not read whole always is; one that
    // cannot be opened at all is never replaced).
    bool isDamaged = false;
    // Set by changeData: what its read found of a damaged file (as getData's report), and where
    // that file, or the one whose bytes the change found damaged, was kept aside (keptAside,
    // empty when none was).
    CReadReport found;
    // Set by changeData: another process held the item's lock for the whole wait, so nothing was
    // read, changed or written, and the change can be made again later.
    bool isBusy = false;
    // Set by the change: what it writes is what was kept of the damaged file found (a mend). When
    // found is damaged and the write succeeds, found becomes the written file's report (isMended).
    bool isMend = false;
    // Set by changeData when the item's lock could not be taken, its file could not be read, or
    // its file (or the copy of its damaged file) could not be written: why, in a user's words that
    // name the folder or the file but no item ("the folder '...' cannot be written (...)", "the
    // file '...' cannot be read (...)", "there is no room for it (...)"), for whoever tells the
    // user; the error's own lines name the item for the log. Empty otherwise.
    CString failure;
  };

  // Read, change and write one item as one step against every process that changes it this way:
  // an advisory lock on the file "." + key + ".lock" in the user folder is held while the item is
  // read again from its sources (data empty when there is none), change is called with its bytes
  // and what change left in data is written as by setData. When change fails, or clears write,
  // nothing is written; its error is returned. When nothing is written and the read found the
  // item changed since this store last saw it, the item's listeners are told as after a write.
  // report, when given, is where change may say that the bytes were damaged and where the kept
  // copy's path is returned. The lock is waited for 3 seconds at most, the one wait of the call
  // (see the contract above): a process stopped or hung while it holds it must not hold up this
  // one (a host's user-interface thread) without end. Past that wait change is not called, report
  // says isBusy and the error says that another program is changing the item. Where the item's
  // file cannot be read (see the contract above) change is not called either: report.found says
  // which file and why (isUnreadable), and so do the error and report.failure.
  long changeData(CString const& key, int tag, void* sender, std::function<long(CByteBuffer& data, bool& write)> const& change,
                  CChangeReport* report = nullptr);

  // Whether the item's file in the user folder was replaced since this store last read or wrote
  // it (by another process: writes of this process go through the store). When it was, the item
  // is read again and its listeners are told, with no sender, as after a write. One look at the
  // file when nothing changed; false for an item this store has never read or written. A file
  // that the last read as the tag could not open is tried again (a change of its permissions
  // leaves it as it was otherwise): once it opens, or is gone, it counts as replaced.
  bool refreshIfChanged(CString const& key, int tag);

  // A text item ("dstr": a 32-bit UTF-8 byte count and the bytes): the default when the item is
  // absent or empty, the empty text when it cannot be read as a string.
  CString getString(CString const& key, CString const& defaultText);
  long setString(CString const& key, CString const& text, void* sender);

  // Tells the item's listeners as CUpdateNotifier::sendUpdate does, unless the process is ending
  // (see the contract above): every notice of the store, and of its mirrors, goes through here.
  void sendUpdate(CUpdateData const* data);

  // The filter id of an item name given as a pointer to a CString (0 for null): 1, 2, 3 ... in the
  // order the store first meets the names; never reused. A listener attaching makes the store.
  long getFilter(void const* key) override;
  // The same without taking the lock, for callers that hold it.
  long getFilterNoSync(CString const& name);

  // The number of a new numbered change: above every number taken before in the process, by any
  // store.
  static uint64_t takeChangeNumber();
  // Makes change `number` the item's unless the item holds a change of that number or a higher one
  // (then nothing changes and nothing is called). Readers of the store answer it from now on;
  // `published` is called next (with no lock of the store held), and then the item's file is
  // written once by this call, or, while a write of the item's changes is under way, after it by
  // the store's writer (see the contract above), and this call returns at once. A write of this
  // call that succeeds tells the item's listeners, with the sender; one of the store's writer, with
  // no sender. Returns the error of this call's write when it was of the item's last change: the
  // item then answers what its file holds (refusals of the key or the folder come before anything
  // changed). A refused block before the change is the item's throws std::bad_alloc and changes
  // nothing. `published` throws std::bad_alloc when a part of the process that mirrors the item
  // could not take the change: the change, unless a later one replaced it, is then undone as a
  // failed write's is (nothing is written of it, its listeners are told with no sender), and the
  // error says so.
  long setNumberedData(CString const& key, CBuffer<unsigned char, 48, CQelMemAllocator> const& data, void* sender, int tag,
                       uint64_t number, std::function<void()> const& published);
  // getData without refresh and report, with the number of the numbered change the item holds
  // (0: none made in this process), taken together with the bytes.
  uint64_t getNumberedData(CString const& key, CBuffer<unsigned char, 48, CQelMemAllocator>& data, int tag);

  // The bytes of a text item ("dstr"), and the text of such bytes: the default for no bytes, the
  // empty text for bytes that do not read as one (getString and setString).
  static long makeStringItem(CString const& text, CBuffer<unsigned char, 48, CQelMemAllocator>& bytes);
  static CString readStringItem(CBuffer<unsigned char, 48, CQelMemAllocator> const& bytes, CString const& defaultText);

  // Works out the user, machine-wide and extra folders; false when the user's Preferences folder
  // cannot be found.
  bool assignBaseFolder();

  // The folder that holds the plug-in bundle, from the folder of the loaded library: for
  // ".../X.vst3/Contents/<architecture>/" the folder that holds "X.vst3" (ending in "/"); any
  // other folder is taken as it is.
  static CString getBundleFolder(CString const& modulePath);
  // Whether a key can name an item file: not empty, ".", or "..", and without "/", "\" or a zero
  // character.
  static bool isValidKey(CString const& key);

  // The store's names, made with the store.
  CString const& getRelativeFolder() {
    make();
    return m_relativeFolder;
  }
  CString const& getModuleSubfolder() {
    make();
    return m_moduleSubfolder;
  }
  CString const& getDefaultPrefix() {
    make();
    return m_defaultPrefix;
  }
  CString const& getExtraFolderName() {
    make();
    return m_extraFolderName;
  }

protected:
  // A store of the vendor's products, named by texts of static storage (string literals), whose
  // names are made with the store: its folder is vendor/group/product/, or vendor/group/ for the
  // store that all of them share (no product), which also reads that folder as its extra source;
  // its module subfolder is product/.
  CAppData(char const* vendor, char const* group, char const* product);

private:
  // Makes what the store needs at its first call, once (see the contract above): std::bad_alloc
  // when a block is refused, the store then left as it was. Every call of the store begins here;
  // until the store is made its caller holds no lock of any store (afterwards this takes none).
  void make();

  // What one call of the store (a read, a write, a change) may still wait, in all, for other
  // programs: for the item's lock (a change) and for another program's copy of a damaged file
  // that is still being made. One wait, however many files and names the call meets.
  class CWaitAllowance {
  public:
    CWaitAllowance();
    // The milliseconds left, 0 once the wait is spent.
    int leftMs() const;

  private:
    uint64_t m_start = 0;
  };

  // What this store knows of an item's user folder file, for a write about to replace it.
  struct CKnownFile {
    bool isSeen = false; // read or written here
    platform::FileStamp stamp;
    bool hasVerdict = false; // read or written as the write's tag since
    CReadReport verdict;
  };
  // The order of an item's numbered changes.
  struct CNumbering {
    uint64_t Number = 0;      // of the change the item holds
    bool IsUnwritten = false; // the cache holds a numbered change that its file does not hold yet
    // A write of the item's numbered changes is under way or waits for the store's writer: a new
    // change leaves its file to that.
    bool IsWriting = false;
    // The process whose thread set IsWriting: in a process forked from it that thread is not
    // there, and the flag is that process's no more.
    int WritingProcess = 0;
    // While a numbered change is not yet written: what the item's file holds, as this store last
    // wrote or read it whole, which a failed write of the last change returns the item to; none
    // when the store knows nothing of the file (the item is then read again).
    bool HasStored = false;
    CItemData Stored;
  };
  // What one write did besides its error.
  struct CWriteOutcome {
    bool isWritten = false; // the file was written
    bool isUndone = false;  // the item's last numbered change could not be written and was undone
    bool isLeft = false;    // a later numbered change is left to the store's writer
  };
  // The store's writer: writes the numbered changes that were made while another write of their
  // item was under way (m_passItems), each item until its file holds its highest change. Started
  // at first need, it runs for the store's life and writes what is left before it ends.
  class CWritePass : public CThread {
  public:
    explicit CWritePass(CAppData& store) : CThread(CString("app data writer")), m_store(store) {}
    long execute() override;

  private:
    CAppData& m_store;
  };

  // setData, keeping the user folder's file aside first when damaged is set or the file does not
  // read whole, and refused while it cannot be opened. mended, when given, is the report of the
  // damaged file the write mends: once written, it becomes the new file's report (isMended) and
  // is recorded as such. failure, when given, receives why in a user's words when the file could
  // not be read or written, or the copy of a damaged one could not be written.
  long writeData(CString const& key, CBuffer<unsigned char, 48, CQelMemAllocator> const& data, void* sender, int tag,
                 bool damaged, CString* keptAside, CWaitAllowance const& wait, CReadReport* mended = nullptr,
                 CString* failure = nullptr);
  // The one write of an item's file, and the one place that keeps what the store holds of the item
  // in step with it: by a caller that holds no lock of the store, it takes the item's lock, keeps a
  // damaged file aside, writes the file and records what it holds. plain: the bytes of a plain
  // write, which the item holds once written; null: the item's numbered change not yet written,
  // if any (nothing is written when there is none), which is undone when it is the item's last
  // and cannot be written, and whose later change is handed to the store's writer. aside receives
  // the kept copy's path; failure, when given, why in a user's words when the file, or the copy
  // of a damaged one, could not be written.
  // A block refused anywhere in it (bad_alloc) is a failed write: a numbered change that is the
  // item's last is undone, a later one is handed to the store's writer, and the item's mark of a
  // write under way never stays behind; when the file was written already, the item is read again
  // from it.
  long writeItem(CString const& key, long id, CItemData const* plain, bool damaged, CString& aside,
                 CWaitAllowance const& wait, CReadReport* mended, CString* failure, CWriteOutcome& outcome);
  // How far writeItemOnce came, for the write that a refused block ended.
  struct CWriteStage {
    bool isNumberKnown = false; // the numbered change written was taken
    uint64_t number = 0;
    bool isFileWritten = false;
  };
  long writeItemOnce(CString const& key, long id, CItemData const* plain, bool damaged, CString& aside,
                     CWaitAllowance const& wait, CReadReport* mended, CString* failure, CWriteOutcome& outcome,
                     CWriteStage& stage);
  // One write of the item's numbered change not yet written (writeItem), then a later change is
  // handed to the store's writer and the listeners are told (with the sender after a write, with
  // none after an undo). The error when the item's last change was undone, unless logsFailure
  // asks for it to be logged first (the store's writer, which has no caller to answer).
  long writeNumbered(CString const& key, long id, void* sender, bool logsFailure);
  // The item goes back from its numbered change not yet written to what its file holds (or is
  // read again where that is not known). The caller holds the store's lock.
  void undoNumberedNoSync(long id, CNumbering& numbering);
  // The store's writer's work: writes the items handed to it until none is left.
  void runPass();
  // A call of the store that writes an item's file or tells its listeners, counted while under way
  // (m_callsUnderWay) so that the end of the process waits for it: armed by its caller under the
  // store's mutex, in the same step that decides the call writes, and ended by the destructor.
  class CCallUnderWay {
  public:
    explicit CCallUnderWay(CAppData& store) : m_store(store) {}
    ~CCallUnderWay();
    CCallUnderWay(CCallUnderWay const&) = delete;
    CCallUnderWay& operator=(CCallUnderWay const&) = delete;
    void armNoSync();

  private:
    CAppData& m_store;
    bool m_armed = false;
  };
  // The end of the process (exit, quick_exit) or of the library: every live store finishes.
  class CProcessEnd;
  static CProcessEnd ProcessEnd;
  // What finishAtEnd left: it finished, or a call still wrote past the wait (abandoned).
  enum class EndState { Running, Finished, Abandoned };
  // At the end of the process: stops the store's notices, waits for the calls under way until
  // limitSec after start (a CSystem clock reading), writes what its writer was left and ends the
  // writer. Once only.
  void finishAtEnd(uint64_t start, double limitSec);
  // A fork (pthread_atfork): before it every live store's mutex is taken, so that no other thread
  // holds one at the instant of the fork; after it the parent releases them, and the child makes
  // new ones, and new item locks, and counts none of the parent's calls as under way.
  static void beforeFork();
  static void afterForkInParent();
  static void afterForkInChild();
  // The lock of an item's file work; the caller holds the store's lock. Made at first use, kept for
  // the store's life.
  CSyncObject& itemSyncNoSync(long id);
  // A lock of the store that a forked process may have to leave for good (a thread of its parent,
  // not there, may hold it): it carries its own link in the process's list of left locks and owns
  // its successor, made ahead in the parent's ordinary calls, which the child takes in its place.
  struct CLeavableSync : CSyncObject {
    CLeavableSync() = default;
    ~CLeavableSync() { delete successor; }
    CLeavableSync(CLeavableSync const&) = delete;
    CLeavableSync& operator=(CLeavableSync const&) = delete;
    CLeavableSync* successor = nullptr;
    CLeavableSync* nextLeft = nullptr;
  };
  // Makes the successors of the store's lock and, with an id, of the item's (throws where refused,
  // before anything changed). The caller holds the store's lock, or the store is not yet made.
  void makeSuccessorsNoSync(CLeavableSync* item);
  // In a forked child: `lock` is left (never taken or destroyed again) and its successor answered;
  // where it has none (a child that forked again before any call that makes one), the same lock,
  // made anew in place.
  static CLeavableSync* leaveForSuccessor(CLeavableSync* lock) noexcept;
  // The locks that forked processes copied from their parents, whose threads (not there) may hold
  // them: never taken or destroyed again, and kept reachable from here.
  static CLeavableSync* LeftLocks;
  // Answers a cached item (with its verdict and number) unless a refresh asks for its files; a
  // numbered change not yet written is newer than any file and is always answered. The caller
  // holds the store's lock.
  bool answerCachedNoSync(long id, int tag, bool refresh, CBuffer<unsigned char, 48, CQelMemAllocator>& data,
                          CReadReport& report, uint64_t* number);
  // First use by a read, and the first use or creation step of a write; the caller holds the lock.
  void prepareForRead();
  void prepareForWrite();
  bool isUsable() const { return !m_creationTried || m_folderReady; }
  // Reads the item from the first source that opens; false when none opens or that one fails
  // with nothing kept. stamp receives the user folder's file as it was before the read; report,
  // what was found when the file that opened is damaged (the user folder's file is then kept
  // aside).
  bool readFromSources(CString const& key, CBuffer<unsigned char, 48, CQelMemAllocator>& data, int tag,
                       platform::FileStamp& stamp, CReadReport& report, CWaitAllowance const& wait);
  // The one test of an item file: reads the block of the tag from source; false when the file at
  // path is damaged, which report then says (with data holding the kept part of a list or preset
  // whose stream ended early).
  bool readBlock(CInputStream& source, CString const& path, int tag, CBuffer<unsigned char, 48, CQelMemAllocator>& data,
                 CReadReport& report);
  // getData with the report always filled, and the number of the item's numbered change when asked.
  void readData(CString const& key, CBuffer<unsigned char, 48, CQelMemAllocator>& data, int tag, bool refresh,
                CReadReport& report, CWaitAllowance const& wait, uint64_t* number = nullptr);
  // Opens the user folder's file of the key for reading into file, which stays closed where
  // nothing stands there. Where something stands there that cannot be opened, the refusal of a
  // write over it (refuseUnreadable).
  long openUserFile(CString const& key, CFileReader& file, CReadReport* unreadable, CString* failure) const;
  // The refusal of a write of the key over the file that found (isUnreadable) describes: an error
  // naming the file and why; unreadable receives found, failure the words for a user.
  long refuseUnreadable(CString const& key, CReadReport const& found, CReadReport* unreadable, CString* failure) const;
  // A failed write's record led by what failed and why (writeItemFile's words); takes err. Without
  // words the failure was not the file's, and err's own first line stays first.
  long explainWriteFailure(CString const& key, long err, CString const& why) const;
  // The one place that keeps a damaged file aside: the user folder's file of the key, open in
  // file, as a copy of its own (see the contract above); path receives the copy's path, which may
  // be one kept before of the same bytes. The caller holds the item's lock, not the store's.
  // failure, when given, receives why in a user's words when the copy's file could not be written.
  long keepFileAside(CString const& key, CFileReader& file, CString& path, CWaitAllowance const& wait,
                     CString* failure = nullptr);
  // Before a write replaces the user folder's file of the key: keeps it aside when it is damaged
  // (as the last read found it, known, or read now when it changed since) or when the caller found
  // its bytes damaged; aside receives the copy's path. An error when it cannot be kept, with
  // failure as keepFileAside gives it, and when the file cannot be opened (refuseUnreadable).
  long keepUserFileIfDamaged(CString const& key, int tag, bool damaged, CKnownFile const& known, CString& aside,
                             CWaitAllowance const& wait, CString* failure = nullptr);
  // Writes the item file through a temporary file renamed over it; stamp receives the new file's,
  // and why, in a user's words, when the write fails in the file layer (empty when the record was
  // refused before it was written).
  long writeItemFile(CString const& key, CBuffer<unsigned char, 48, CQelMemAllocator> const& data, int tag,
                     platform::FileStamp& stamp, CString& why);
  platform::FileStamp getUserFileStamp(CString const& key) const;
  // Records what a read or write as the tag found of the item's files, the user folder's file
  // being as stamp says; what was found of an earlier file is forgotten. A read that finds whole
  // the file a mend wrote leaves the mend's report. Answers what is recorded.
  CReadReport const& noteVerdict(long id, platform::FileStamp const& stamp, int tag, CReadReport const& report);

  // The texts that a named store's names are made of (null for a store given its names).
  char const* m_vendor = nullptr;
  char const* m_group = nullptr;
  char const* m_product = nullptr;
  // Set, under StoresSync, once make() has made everything below that it makes: the names of a
  // named store, m_sync, m_pass and the store's place among the live stores.
  std::atomic<bool> m_made{false};
  CString m_relativeFolder;
  CString m_moduleSubfolder;
  CString m_defaultPrefix;
  CString m_extraFolderName;
  CString m_userFolder;
  CString m_localFolder;
  CString m_extraFolder;
  bool m_initialised = false;
  bool m_creationTried = false;
  bool m_folderReady = false;
  // The store's mutex (lock order: Core/CSyncObject.h, 8). Owned; a forked process makes its own
  // (afterForkInChild) and leaves the parent's, which the fork held, as it is.
  CLeavableSync* m_sync = nullptr;
  // The live stores (those made), for the end of the process and for a fork, and the making of
  // every store (lock order: Core/CSyncObject.h, 8, before every store's locks). A plain mutex: a
  // forked process releases the forking thread's hold of it as its own. The C library's fork lock
  // is held around it (the fork's handlers take it): the handlers are never registered under it.
  static std::mutex StoresSync;
  static CAppData* FirstStore;
  CAppData* m_previousStore = nullptr;
  CAppData* m_nextStore = nullptr;
  // The calls of this process that write an item or tell its listeners now (CCallUnderWay).
  int m_callsUnderWay = 0;
  // Set once the process ends: nothing more is told, and what the writer is left is written by the
  // call that leaves it.
  bool m_isEnding = false;
  EndState m_endState = EndState::Running;
  // Filter id -> the lock of the item's file work (lock order: Core/CSyncObject.h, 8), owned; a
  // forked process makes its own (afterForkInChild).
  CMap<long, CLeavableSync*> m_itemSyncs;
  // Filter id -> the order of the item's numbered changes.
  CMap<long, CNumbering> m_numbering;
  // Filter id -> key of the items whose numbered changes the store's writer writes next.
  CMap<long, CString> m_passItems;
  // The process in which m_pass was started (0: none).
  int m_passProcess = 0;
  // Made with the store; on the heap, so that a forked process can leave its parent's as it is.
  std::unique_ptr<CWritePass> m_pass;
  long m_lastFilterId = 0;
  CMap<CString, long> m_filterIds;
  CMap<long, CItemData> m_cache;
  // Filter id -> the user folder's file as last read or written here.
  CMap<long, platform::FileStamp> m_stamps;
  // Filter id -> for each tag the item was read or written as since its file was as m_stamps
  // holds it, what that found (whole, or damaged and where it was kept aside): one file may be
  // whole as one tag and damaged as another, and the copy a read kept is the one its write names.
  CMap<long, CMap<int, CReadReport>> m_verdicts;
};

// The store shared by the vendor's products: its folder is vendor/group/. The texts are string
// literals (see the protected constructor of CAppData).
class CAppDataGlobal : public CAppData {
public:
  CAppDataGlobal(char const* vendor, char const* group) : CAppData(vendor, group, nullptr) {}
};

// The store of this plug-in: its folder is vendor/group/product/. The texts are string literals.
class CAppDataLocal : public CAppData {
public:
  CAppDataLocal(char const* vendor, char const* group, char const* product) : CAppData(vendor, group, product) {}
};

extern CAppDataGlobal AppDataGlobal;
extern CAppDataLocal AppDataLocal;

} // namespace qel
