#include "Core/CAppData.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CFile.h"
#include "Core/CMemoryStream.h"
#include "Core/CRecordBounds.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Platform/File.h"

namespace qel {

// After the registry of update notifiers (and the other registries, of start-up order 103) that
// every store relies on. Made while the host loads the library, where nothing may be refused:
// they ask for no memory until their first call.
CAppDataGlobal AppDataGlobal __attribute__((init_priority(104))){"Quelmar", "Audio Plug-Ins"};
CAppDataLocal AppDataLocal __attribute__((init_priority(104))){"Quelmar", "Audio Plug-Ins", "Merivane"};

namespace {

void emptyBuffer(CByteBuffer& data) { data = CByteBuffer(); }

// How long one call of a store waits for other programs in all (CWaitAllowance): an item's lock,
// whose holders keep it for one read and one write of a small file, and another program's copy of
// a damaged file, which it makes at once. A holder or maker that takes longer is stopped or hung,
// and the waiting thread may be a host's user-interface thread.
constexpr int kCallWaitMs = platform::kClaimWaitMs;

// The refusals of a write: a key that names no item file, and a folder that cannot be written.
long refuseInvalidKey(CString const& context, CString const& key) {
  return QEL_ERROR(0, context, "@qelstr_CAppData_setData_InvalidKey Invalid application data item name '%1'.", key);
}

long refuseUnavailable(CString const& context, CString const& key, CString const& folder) {
  return QEL_ERROR(0, context,
                   "@qelstr_CAppData_setData_Unavailable Unable to store application data item '%1': folder '%2' is not "
                   "available.",
                   key, folder);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The live stores, the end of the process and forks

std::mutex CAppData::StoresSync;
CAppData* CAppData::FirstStore = nullptr;

namespace {

// How long the end of the process waits, in all, for the calls of other threads that are writing
// an item or telling its listeners: a write of a small file that takes longer is hung on its disk,
// and the host's exit must not hang with it.
constexpr double kEndWaitSec = 10.0;

} // namespace

class CAppData::CProcessEnd {
public:
  // The handlers are tried while the host loads the library, silently: nothing may be thrown or
  // refused there, and no store needs them yet. One the system refuses is tried again when a
  // store is made or next used (`ensureHandlers`), so that every store lives with both.
  CProcessEnd() { tryHandlers(); }
  ~CProcessEnd() { finishAll(); }
  CProcessEnd(CProcessEnd const&) = delete;
  CProcessEnd& operator=(CProcessEnd const&) = delete;

  static void finishAll() {
    uint64_t start = 0;
    CSystem::getClock(start);
    std::lock_guard<std::mutex> lock(StoresSync);
    for (CAppData* store = FirstStore; store != nullptr; store = store->m_nextStore)
      store->finishAtEnd(start, kEndWaitSec);
  }

  // Both handlers are registered (once each, for the library's life).
  static bool hasHandlers() { return QuickExitRegistered.load(std::memory_order_acquire) && ForkRegistered.load(std::memory_order_acquire); }

  // Registers the handlers not yet registered and logs, once per run of the library, where the
  // system still refuses one. Never under StoresSync: the C library holds its fork lock while it
  // calls the fork handlers, which take StoresSync, and registering a fork handler takes that lock.
  static void ensureHandlers() {
    if (hasHandlers())
      return;
    if (tryHandlers())
      return;
    if (!RefusalLogged.exchange(true))
      CConsole::writeToLog("CAppData: the system refused a handler of the process's end or of forks; "
                           "tried again at the next use of the application data");
  }

private:
  // Whether both are registered now. Handlers of the process's end and of forks; none of a signal,
  // which a guest in a host's process never installs. Both are the library's own (the C library
  // keeps the object that registered each and forgets them when that object is unloaded).
  static bool tryHandlers() {
    std::lock_guard<std::mutex> lock(RegistrationSync);
    if (!QuickExitRegistered.load(std::memory_order_relaxed) && std::at_quick_exit(&finishAll) == 0)
      QuickExitRegistered.store(true, std::memory_order_release);
    if (!ForkRegistered.load(std::memory_order_relaxed) &&
        ::pthread_atfork(&CAppData::beforeFork, &CAppData::afterForkInParent, &CAppData::afterForkInChild) == 0)
      ForkRegistered.store(true, std::memory_order_release);
    return hasHandlers();
  }

  // Held only while registering, alone: never with StoresSync or a store's lock.
  static std::mutex RegistrationSync;
  static std::atomic<bool> QuickExitRegistered;
  static std::atomic<bool> ForkRegistered;
  static std::atomic<bool> RefusalLogged;
};

// Constant-initialised: ready before any constructor of the library runs.
std::mutex CAppData::CProcessEnd::RegistrationSync;
std::atomic<bool> CAppData::CProcessEnd::QuickExitRegistered{false};
std::atomic<bool> CAppData::CProcessEnd::ForkRegistered{false};
std::atomic<bool> CAppData::CProcessEnd::RefusalLogged{false};

// Made after the shared object tree (CApplication.cpp, start-up order 106), so that at exit, or
// when the library is unloaded, every store has finished before the tree and the parameters'
// descriptions go. quick_exit destroys nothing: its handler only finishes the stores.
CAppData::CProcessEnd CAppData::ProcessEnd __attribute__((init_priority(107)));

CAppData::CCallUnderWay::~CCallUnderWay() {
  if (!m_armed)
    return;
  CSyncKeeper keep(m_store.m_sync);
  --m_store.m_callsUnderWay;
}

void CAppData::CCallUnderWay::armNoSync() {
  if (m_armed)
    return;
  m_armed = true;
  ++m_store.m_callsUnderWay;
}

void CAppData::finishAtEnd(uint64_t start, double limitSec) {
  {
    CSyncKeeper keep(m_sync);
    if (m_endState != EndState::Running)
      return;
    // From here no listener is told, and no writer is started.
    m_isEnding = true;
  }
  for (;;) {
    {
      CSyncKeeper keep(m_sync);
      if (m_callsUnderWay == 0)
        break;
    }
    if (CSystem::getClockDiffSec(start) >= limitSec) {
      {
        CSyncKeeper keep(m_sync);
        m_endState = EndState::Abandoned;
      }
      echoAndDropError(QEL_ERROR(0, getFullName(),
                                 "@qelstr_CAppData_finishAtEnd_Abandoned A write of application data in folder '%1' did "
                                 "not end within %2 seconds of the end of the process: it may be lost.",
                                 m_userFolder, dec(int(limitSec))));
      return;
    }
    platform::sleepMicroseconds(1000);
  }
  // What the writer was left is written here; a writer still writing one item ends with it.
  runPass();
  bool ownWriter = false;
  {
    CSyncKeeper keep(m_sync);
    ownWriter = m_passProcess == int(::getpid());
    m_endState = EndState::Finished;
  }
  if (ownWriter)
    m_pass->finishThread();
}

void CAppData::beforeFork() {
  StoresSync.lock();
  for (CAppData* store = FirstStore; store != nullptr; store = store->m_nextStore)
    store->m_sync->acquire();
}

void CAppData::afterForkInParent() {
  for (CAppData* store = FirstStore; store != nullptr; store = store->m_nextStore)
    store->m_sync->release();
  StoresSync.unlock();
}

CAppData::CLeavableSync* CAppData::LeftLocks = nullptr;

CAppData::CLeavableSync* CAppData::leaveForSuccessor(CLeavableSync* lock) noexcept {
  CLeavableSync* const successor = lock->successor;
  if (successor == nullptr) {
    // A child that forks again before any call of its store: its copy of the lock is made anew
    // where it lies (the holder, the fork itself or a thread not here, is gone; a held mutex's
    // owner is a thread id that the new process does not have, so it cannot be released).
    new (static_cast<CSyncObject*>(lock)) CSyncObject();
    return lock;
  }
  lock->successor = nullptr;
  lock->nextLeft = LeftLocks;
  LeftLocks = lock;
  return successor;
}

void CAppData::afterForkInChild() {
  // The child's one thread is the forking one, which is in no call of a store: every lock of a
  // store that it copied is the parent's, held by the fork or by a thread that is not here. It
  // runs inside the C library's fork and asks for nothing: every lock's successor is there.
  for (CAppData* store = FirstStore; store != nullptr; store = store->m_nextStore) {
    // The fork's hold is given up before the mutex is left, for a checker of lock order (a
    // thread sanitizer) that follows the child: the mutex itself stays held, as its owner was the
    // parent's thread.
    store->m_sync->release();
    store->m_sync = leaveForSuccessor(store->m_sync);
    for (auto it = store->m_itemSyncs.begin(); it != store->m_itemSyncs.end(); ++it)
      it.value() = leaveForSuccessor(it.value());
    store->m_callsUnderWay = 0;
  }
  StoresSync.unlock();
}

CAppData::CAppData(CString const& relativeFolder, CString const& moduleSubfolder, CString const& defaultPrefix,
                   CString const& extraFolderName)
    : m_relativeFolder(relativeFolder), m_moduleSubfolder(moduleSubfolder), m_defaultPrefix(defaultPrefix),
      m_extraFolderName(extraFolderName) {}

CAppData::CAppData(char const* vendor, char const* group, char const* product)
    : m_vendor(vendor), m_group(group), m_product(product) {}

void CAppData::make() {
  if (m_made.load(std::memory_order_acquire) && CProcessEnd::hasHandlers())
    return;
  CProcessEnd::ensureHandlers();
  if (m_made.load(std::memory_order_acquire))
    return;
  std::lock_guard<std::mutex> lock(StoresSync);
  if (m_made.load(std::memory_order_relaxed))
    return;
  // Nothing counts as made until everything is: a refused block leaves the next call all of it to
  // make again. The names are nobody's before then, and are made again whole.
  if (m_vendor != nullptr) {
    CString const shared = CString(m_vendor) + "/" + m_group + "/";
    if (m_product != nullptr) {
      m_relativeFolder = shared + m_product + "/";
      m_moduleSubfolder = CString(m_product) + "/";
      m_defaultPrefix = "AppDataLocal_";
      m_extraFolderName.clear();
    } else {
      m_relativeFolder = shared;
      m_moduleSubfolder.clear();
      m_defaultPrefix = "AppDataGlobal_";
      m_extraFolderName = shared;
    }
  }
  auto sync = std::make_unique<CLeavableSync>();
  sync->successor = new CLeavableSync();
  auto pass = std::make_unique<CWritePass>(*this);
  m_sync = sync.release();
  m_pass = std::move(pass);
  m_nextStore = FirstStore;
  if (FirstStore)
    FirstStore->m_previousStore = this;
  FirstStore = this;
  m_made.store(true, std::memory_order_release);
}

CAppData::~CAppData() {
  {
    std::lock_guard<std::mutex> lock(StoresSync);
    // Never called: nothing was made.
    if (!m_made.load(std::memory_order_relaxed))
      return;
    (m_previousStore ? m_previousStore->m_nextStore : FirstStore) = m_nextStore;
    if (m_nextStore)
      m_nextStore->m_previousStore = m_previousStore;
  }
  bool abandoned = false;
  {
    CSyncKeeper keep(m_sync);
    abandoned = m_endState == EndState::Abandoned;
  }
  // A call of another thread still writes at the end of the process: the writer (which may wait
  // for that call's item) and the locks stay as they are, for the process's last instants.
  if (abandoned) {
    static_cast<void>(m_pass.release());
    return;
  }
  // The writer writes what is left and ends before anything it uses goes. A process forked from
  // the one that started it has no such thread (it wrote what was left itself), and its copy of
  // the writer's wake-up is one a thread of the parent waits on, which cannot be destroyed here:
  // that copy is left as it is.
  if (m_passProcess != 0 && m_passProcess != int(::getpid()))
    static_cast<void>(m_pass.release());
  else
    m_pass->finishThread();
  for (auto it = m_itemSyncs.begin(); it != m_itemSyncs.end(); ++it)
    delete it.value();
  delete m_sync;
}

void CAppData::sendUpdate(CUpdateData const* data) {
  make();
  CCallUnderWay call(*this);
  {
    CSyncKeeper keep(m_sync);
    // Exit frees what listeners reach (the descriptions of the parameters they mirror into).
    if (m_isEnding)
      return;
    call.armNoSync();
  }
  CUpdateNotifier::sendUpdate(data);
}

// ---------------------------------------------------------------------------------------------
// Folders

bool CAppData::assignBaseFolder() {
  make();
  CString user;
  if (!CSystem::getUserPreferencesFolder(user))
    return false;
  CString local;
  m_localFolder.clear();
  if (CSystem::getLocalPreferencesFolder(local))
    m_localFolder = local + "/" + m_relativeFolder;
  m_extraFolder.clear();
  if (!m_extraFolderName.isEmpty())
    m_extraFolder = user + "/" + m_extraFolderName;
  m_userFolder = user + "/" + m_relativeFolder;
  return true;
}

// The folders are worked out, and the user folder created, before either is marked as done: a
// block refused on the way (bad_alloc) leaves the step to the next call rather than a store that
// refuses everything for the rest of the process's life.
void CAppData::prepareForRead() {
  if (m_initialised)
    return;
  bool const found = assignBaseFolder();
  m_initialised = true;
  if (!found) {
    m_creationTried = true;
    m_folderReady = false;
  }
}

void CAppData::prepareForWrite() {
  if (!m_initialised) {
    bool const ready = assignBaseFolder() && CSystem::createFolder(m_userFolder);
    m_initialised = true;
    m_creationTried = true;
    m_folderReady = ready;
    return;
  }
  // Read first: the folders are known (or the store is already disabled); create the user folder
  // once.
  if (!m_creationTried) {
    bool const ready = CSystem::createFolder(m_userFolder);
    m_creationTried = true;
    m_folderReady = ready;
  }
}

CString CAppData::getBundleFolder(CString const& modulePath) {
  // ".../X.vst3/Contents/<architecture>/": find the slashes before the architecture, before
  // "Contents" and before the bundle's folder, from the end.
  int const length = modulePath.getLength();
  if (length < 2 || modulePath[length - 1] != '/')
    return modulePath;
  int const archSlash = modulePath.rfindChar('/', length - 2);
  if (archSlash < 1 || archSlash == length - 2)
    return modulePath;
  int const contentsSlash = modulePath.rfindChar('/', archSlash - 1);
  if (contentsSlash < 1 || modulePath.substr(contentsSlash + 1, archSlash - contentsSlash - 1) != "Contents")
    return modulePath;
  int const bundleSlash = modulePath.rfindChar('/', contentsSlash - 1);
  if (bundleSlash < 0)
    return modulePath;
  CString const bundle = modulePath.substr(bundleSlash + 1, contentsSlash - bundleSlash - 1);
  int const bundleLength = bundle.getLength();
  if (bundleLength <= 5 || bundle.substr(bundleLength - 5) != ".vst3")
    return modulePath;
  return modulePath.substr(0, bundleSlash + 1);
}

bool CAppData::isValidKey(CString const& key) {
  if (key.isEmpty())
    return false;
  for (int i = 0; i < key.getLength(); ++i) {
    uint32_t const c = key[i];
    if (c == 0 || c == '/' || c == '\\')
      return false;
  }
  // Judged as the file name it becomes: characters that cannot be encoded are dropped there, so
  // a key could turn into "." or ".." only in that form.
  CByteBuffer const name = key.convertToUTF8Path();
  char const* text = reinterpret_cast<char const*>(name.data());
  return text[0] != 0 && std::strcmp(text, ".") != 0 && std::strcmp(text, "..") != 0;
}

// ---------------------------------------------------------------------------------------------
// Filter ids

long CAppData::getFilter(void const* key) {
  if (!key)
    return 0;
  make();
  CSyncKeeper keep(m_sync);
  return getFilterNoSync(*static_cast<CString const*>(key));
}

long CAppData::getFilterNoSync(CString const& name) {
  if (auto const* node = m_filterIds.findNode(name))
    return node->value;
  long const id = ++m_lastFilterId;
  m_filterIds[name] = id;
  return id;
}

// ---------------------------------------------------------------------------------------------
// Items

CAppData::CWaitAllowance::CWaitAllowance() { CSystem::getClock(m_start); }

int CAppData::CWaitAllowance::leftMs() const {
  double const leftSec = double(kCallWaitMs) / 1000.0 - CSystem::getClockDiffSec(m_start);
  return leftSec > 0.0 ? int(leftSec * 1000.0) : 0;
}

namespace {
std::atomic<uint64_t> LastChangeNumber{0};
} // namespace

uint64_t CAppData::takeChangeNumber() { return ++LastChangeNumber; }

void CAppData::makeSuccessorsNoSync(CLeavableSync* item) {
  // Each successor is whole once made; one made before a later refusal stays for the next call.
  if (m_sync->successor == nullptr)
    m_sync->successor = new CLeavableSync();
  if (item != nullptr && item->successor == nullptr)
    item->successor = new CLeavableSync();
}

CSyncObject& CAppData::itemSyncNoSync(long id) {
  // Every thread that takes an item's lock comes here first, so that a lock any thread may hold at
  // a fork has its successor (and a forked child makes its locks' next ones here).
  if (auto* found = m_itemSyncs.findNode(id)) {
    makeSuccessorsNoSync(found->value);
    return *found->value;
  }
  auto sync = std::make_unique<CLeavableSync>();
  makeSuccessorsNoSync(sync.get());
  m_itemSyncs[id] = sync.get();
  return *sync.release();
}

platform::FileStamp CAppData::getUserFileStamp(CString const& key) const {
  if (m_userFolder.isEmpty())
    return platform::FileStamp();
  CByteBuffer const path = (m_userFolder + key).convertToUTF8Path();
  return platform::getFileStamp(reinterpret_cast<char const*>(path.data()));
}

bool CAppData::readFromSources(CString const& key, CByteBuffer& data, int tag, platform::FileStamp& stamp, CReadReport& report,
                               CWaitAllowance const& wait) {
  report = CReadReport();
  // Taken before the file is opened: a replacement in between is seen again at the next look.
  stamp = getUserFileStamp(key);
  // Only the first source whose file stands there is read: a damaged file there hides the later
  // sources, and so does one that cannot be opened (no read permission, a folder in its place),
  // which is never taken for none.
  CFileReader file;
  CString opened;
  int openError = 0;
  auto openFile = [&](CString const& folder) {
    if (folder.isEmpty())
      return false;
    long const err = file.open(folder + key, false);
    if (!err) {
      opened = folder + key;
      return true;
    }
    int const error = file.getLastError();
    isError(err);
    if (isNoFileError(error))
      return false;
    opened = folder + key;
    openError = error;
    return true;
  };
  CInputStream* source = nullptr;
  CResourceReader resource;
  bool const fromUser = openFile(m_userFolder);
  if (fromUser || openFile(m_localFolder) || openFile(m_extraFolder) ||
      (!CSystem::AppModulePath.isEmpty() && openFile(getBundleFolder(CSystem::AppModulePath) + m_moduleSubfolder))) {
    source = &file;
  } else if (!isError(resource.open(m_defaultPrefix + key))) {
    source = &resource;
    opened = m_defaultPrefix + key;
  } else {
    return false;
  }
  if (openError) {
    report.isUnreadable = true;
    report.path = opened;
    report.reason = describeOpenError(openError);
    return false;
  }
  if (readBlock(*source, opened, tag, data, report))
    return true;
  // Kept aside at once, before anything can be written over it, so that the reader can tell the
  // user where the file as it was is. A copy that cannot be made now is tried again by the next
  // write, which is refused when it fails again.
  if (fromUser) {
    if (long err = keepFileAside(key, file, report.keptAside, wait))
      echoAndDropError(err);
  }
  return report.isCut;
}

bool CAppData::readBlock(CInputStream& source, CString const& path, int tag, CByteBuffer& data, CReadReport& report) {
  // A list of banks or presets, and a preset, keep what a stream whose input ended early held:
  // the readers of a list keep every whole bank and preset before that point and stop at the
  // first entry that does not read; a preset reads only when its record is whole. Nothing is kept
  // of a stream zlib refuses, and other items are read whole or not at all.
  bool const keepsPart = tag == kTagList || tag == kTagPreset;
  CBlockPart part;
  long const err = source.readCompressedData(data, tag, keepsPart ? &part : nullptr);
  if (!err)
    return true;
  report.isDamaged = true;
  report.isCut = part.data.capacity() > 0;
  report.path = path;
  isError(err, report.reason, false);
  report.reason = report.reason.trim();
  if (report.isCut)
    data.moveFrom(part.data);
  return false;
}

long CAppData::openUserFile(CString const& key, CFileReader& file, CReadReport* unreadable, CString* failure) const {
  CString const path = m_userFolder + key;
  // Nothing there, as for most items before their first write: no open, and no error record.
  CByteBuffer const bytes = path.convertToUTF8Path();
  if (!platform::isAnythingAt(reinterpret_cast<char const*>(bytes.data())))
    return 0;
  long const err = file.open(path, false);
  if (!err)
    return 0;
  int const error = file.getLastError();
  isError(err);
  if (isNoFileError(error))
    return 0;
  CReadReport found;
  found.isUnreadable = true;
  found.path = path;
  found.reason = describeOpenError(error);
  return refuseUnreadable(key, found, unreadable, failure);
}

long CAppData::refuseUnreadable(CString const& key, CReadReport const& found, CReadReport* unreadable, CString* failure) const {
  CString const why = "the file '" + found.path + "' cannot be read (" + found.reason + ")";
  if (unreadable)
    *unreadable = found;
  if (failure)
    *failure = why;
  return QEL_ERROR(0, getFullName(),
                   "@qelstr_CAppData_Unreadable Unable to write application data item '%1' without reading it first: %2.", key,
                   why);
}

namespace {

// The piece in which kept files are copied and compared.
constexpr int kCopyStep = 65536;
// How many names a damaged file of one key may be kept under: "-2", "-3" ... follow the first.
constexpr int kMaxKeptNames = 100;

// Copies the file from its start to the writer.
long copyWhole(CFileReader& from, COutputStream& to) {
  if (long err = from.setPosition(0))
    return QEL_PASS_ERROR(err, CString());
  CByteBuffer piece;
  piece.allocinit(kCopyStep);
  for (;;) {
    int count = kCopyStep;
    if (long err = from.readStreamed(piece.data(), count))
      return QEL_PASS_ERROR(err, CString());
    if (count <= 0)
      return 0;
    if (long err = to.write(piece.data(), count))
      return QEL_PASS_ERROR(err, CString());
  }
}

// Whether the file at the path is a copy of the open file (of the given size): another file of
// this user's that holds exactly its bytes. The file itself under another name (a hard link, as an
// older version kept files aside) is no copy: whatever is written into the file changes it too.
// Nor is another user's file, readable as it may be: the user can neither rely on it staying nor
// remove it, so it is not theirs.
bool isCopyOf(CFileReader& file, long long size, CString const& path) {
  CByteBuffer const bytes = path.convertToUTF8Path();
  if (platform::getFileStamp(reinterpret_cast<char const*>(bytes.data())).size != size)
    return false;
  CFileReader other;
  if (isError(other.open(path, false)) || !platform::isOwnFile(other.getDescriptor()) || isError(file.setPosition(0)))
    return false;
  platform::FileStamp const original = platform::getOpenFileStamp(file.getDescriptor());
  platform::FileStamp const candidate = platform::getOpenFileStamp(other.getDescriptor());
  if (!original.exists || !candidate.exists || original.isSameFileAs(candidate))
    return false;
  long long otherSize = 0;
  if (isError(other.getSize(otherSize)) || otherSize != size)
    return false;
  CByteBuffer mine;
  CByteBuffer theirs;
  mine.allocinit(kCopyStep);
  theirs.allocinit(kCopyStep);
  for (long long done = 0; done < size;) {
    int const count = int(size - done < kCopyStep ? size - done : kCopyStep);
    if (isError(file.read(mine.data(), count)) || isError(other.read(theirs.data(), count)) ||
        std::memcmp(mine.data(), theirs.data(), size_t(count)) != 0)
      return false;
    done += count;
  }
  return true;
}

} // namespace

long CAppData::keepFileAside(CString const& key, CFileReader& file, CString& path, CWaitAllowance const& wait,
                             CString* failure) {
  path.clear();
  long long size = 0;
  if (long err = file.getSize(size))
    return QEL_PASS_ERROR(err, getFullName());
  // A copy of these bytes kept before, by this process or another, is the one: the user may have
  // been told of it, and the same file needs no second one.
  CString const prefix = key + ".damaged-";
  CByteBuffer const prefixBytes = prefix.convertToUTF8Path();
  char const* const prefixText = reinterpret_cast<char const*>(prefixBytes.data());
  size_t const prefixLength = std::strlen(prefixText);
  CByteBuffer const folderBytes = m_userFolder.convertToUTF8Path();
  std::string const folderText = reinterpret_cast<char const*>(folderBytes.data());
  std::vector<std::string> taken;
  platform::FolderReader folder;
  if (folder.open(folderText.c_str())) {
    char const* name = nullptr;
    platform::EntryKind kind = platform::EntryKind::Other;
    while (folder.next(name, kind)) {
      if (std::strncmp(name, prefixText, prefixLength) != 0)
        continue;
      // An empty file may be another process's claim on the name, which that process fills with
      // its copy at once where the file system has neither no-replace renames nor hard links: the
      // name is still tried, and the rename waits for that copy there, or answers that it is still
      // being made (platform::renameToNewPath). Looked at once: a claim filled since then is
      // compared below as every other file is.
      if (size > 0 && kind == platform::EntryKind::File) {
        platform::FileStamp const stamp = platform::getFileStamp((folderText + name).c_str());
        if (stamp.exists && stamp.size == 0)
          continue;
      }
      CString candidate;
      candidate.assignUTF8(name);
      // Only regular files of the same size are read: the same bytes make one copy.
      if (kind == platform::EntryKind::File && isCopyOf(file, size, m_userFolder + candidate)) {
        path = m_userFolder + candidate;
        return 0;
      }
      taken.emplace_back(name);
    }
  }
  // Named after the time the damaged file was last written (UTC), so that processes that keep
  // the same file at once choose the same name: the first takes it, the others find their bytes
  // there.
  std::time_t const written = std::time_t(platform::getOpenFileStamp(file.getDescriptor()).modifiedNs / 1000000000);
  std::tm parts{};
  gmtime_r(&written, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
  for (int attempt = 1; attempt <= kMaxKeptNames; ++attempt) {
    CString const name = prefix + stamp + (attempt > 1 ? "-" + dec(attempt) : CString());
    CByteBuffer const nameBytes = name.convertToUTF8Path();
    if (std::find(taken.begin(), taken.end(), reinterpret_cast<char const*>(nameBytes.data())) != taken.end())
      continue;
    // A real copy, written as every file is: whatever writes to the item's name or its file later
    // leaves it as it is, and a copy cut short by a crash never stands under the name.
    CSafeFileWriter writer;
    long err = writer.open(m_userFolder + name);
    if (!err)
      err = copyWhole(file, writer.getFile());
    if (!err)
      err = writer.commitNew(wait.leftMs());
    if (!err) {
      path = m_userFolder + name;
      return 0;
    }
    if (!writer.isTargetTaken()) {
      if (failure && writer.isFileFailure())
        *failure = writer.describeFailure();
      return writer.explainFailure(err);
    }
    isError(err);
    // Another process kept a file under that name meanwhile: the same bytes make one copy.
    if (isCopyOf(file, size, m_userFolder + name)) {
      path = m_userFolder + name;
      return 0;
    }
  }
  return QEL_ERROR(0, getFullName(),
                   "@qelstr_CAppData_keepFileAside_Error Unable to keep the damaged application data item '%1' aside, so it "
                   "was not replaced: %2 names are taken.",
                   key, dec(kMaxKeptNames));
}

long CAppData::keepUserFileIfDamaged(CString const& key, int tag, bool damaged, CKnownFile const& known, CString& aside,
                                     CWaitAllowance const& wait, CString* failure) {
  aside.clear();
  // Opened each time, whatever this store found of the file before: a change of its permissions
  // leaves its stamp as it was. A file that cannot be opened is never replaced unread.
  CFileReader file;
  if (long err = openUserFile(key, file, nullptr, failure))
    return QEL_PASS_ERROR(err, getFullName());
  if (file.getDescriptor() == -1)
    return 0;
  platform::FileStamp const current = platform::getOpenFileStamp(file.getDescriptor());
  // The file as this store last read or wrote it as this tag: what that found holds.
  if (!damaged && known.isSeen && known.stamp == current && known.hasVerdict && !known.verdict.isUnreadable &&
      (!known.verdict.isDamaged || !known.verdict.keptAside.isEmpty())) {
    // A mended file is whole: the copy its report names is of the file it replaced.
    if (known.verdict.isDamaged)
      aside = known.verdict.keptAside;
    return 0;
  }
  if (!damaged) {
    CByteBuffer ignored;
    CReadReport report;
    if (readBlock(file, m_userFolder + key, tag, ignored, report))
      return 0;
  }
  if (long err = keepFileAside(key, file, aside, wait, failure))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CAppData::getData(CString const& key, CByteBuffer& data, int tag, bool refresh, CReadReport* report) {
  CReadReport own;
  readData(key, data, tag, refresh, report ? *report : own, CWaitAllowance());
  // The part of a damaged file goes only to a reader that asked for the report: any other takes
  // the answer as the item whole.
  if (!report && own.isDamaged && own.isCut)
    emptyBuffer(data);
}

bool CAppData::answerCachedNoSync(long id, int tag, bool refresh, CByteBuffer& data, CReadReport& report, uint64_t* number) {
  auto const* cached = m_cache.findNode(id);
  auto const* numbering = m_numbering.findNode(id);
  if (cached == nullptr || (refresh && !(numbering && numbering->value.IsUnwritten)))
    return false;
  if (cached->value.Tag == tag)
    data = cached->value.Data;
  else
    emptyBuffer(data);
  if (auto const* verdicts = m_verdicts.findNode(id)) {
    if (auto const* found = verdicts->value.findNode(tag))
      report = found->value;
  }
  if (number)
    *number = numbering ? numbering->value.Number : 0;
  return true;
}

void CAppData::readData(CString const& key, CByteBuffer& data, int tag, bool refresh, CReadReport& report,
                        CWaitAllowance const& wait, uint64_t* number) {
  report = CReadReport();
  if (number)
    *number = 0;
  if (!isValidKey(key)) {
    emptyBuffer(data);
    return;
  }
  make();
  long id = 0;
  CSyncObject* itemSync = nullptr;
  {
    CSyncKeeper keep(m_sync);
    prepareForRead();
    if (!isUsable()) {
      emptyBuffer(data);
      return;
    }
    id = getFilterNoSync(key);
    if (answerCachedNoSync(id, tag, refresh, data, report, number))
      return;
    itemSync = &itemSyncNoSync(id);
  }
  // The files are read under the item's own lock: readers of other items, and of what is cached,
  // go on meanwhile.
  CSyncKeeper itemKeep(*itemSync);
  if (!refresh) {
    // Another call may have filled the cache while this one waited for the item.
    CSyncKeeper keep(m_sync);
    if (answerCachedNoSync(id, tag, false, data, report, number))
      return;
  }
  CByteBuffer read;
  platform::FileStamp stamp;
  bool const found = readFromSources(key, read, tag, stamp, report, wait);
  CSyncKeeper keep(m_sync);
  auto* cached = m_cache.findNode(id);
  auto* numbering = m_numbering.findNode(id);
  if (numbering && numbering->value.IsUnwritten) {
    // A numbered change made while the file was read is newer than the file, which holds what a
    // failed write of that change returns to.
    if (found && !report.isDamaged) {
      numbering->value.HasStored = true;
      numbering->value.Stored.Tag = tag;
      numbering->value.Stored.Data = read;
    }
    report = noteVerdict(id, stamp, tag, report);
    answerCachedNoSync(id, tag, false, data, report, number);
    return;
  }
  if (!found) {
    // A file damaged past keeping anything leaves the copy read whole here before, and says so.
    if (cached && cached->value.Tag == tag && cached->value.Data.capacity() > 0) {
      data = cached->value.Data;
      report.isEarlier = report.isDamaged || report.isUnreadable;
    } else if (cached) {
      data = cached->value.Data;
    } else {
      emptyBuffer(data);
    }
  } else {
    CItemData& item = m_cache[id];
    item.Tag = tag;
    item.Data = read;
    data = std::move(read);
  }
  report = noteVerdict(id, stamp, tag, report);
  if (number)
    *number = numbering ? numbering->value.Number : 0;
}

CAppData::CReadReport const& CAppData::noteVerdict(long id, platform::FileStamp const& stamp, int tag, CReadReport const& report) {
  auto* seen = m_stamps.findNode(id);
  if (!seen || seen->value != stamp) {
    m_verdicts.erase(id);
    m_stamps[id] = stamp;
  }
  CReadReport& verdict = m_verdicts[id][tag];
  if (!verdict.isMended || report.isDamaged || report.isUnreadable)
    verdict = report;
  return verdict;
}

long CAppData::writeItemFile(CString const& key, CByteBuffer const& data, int tag, platform::FileStamp& stamp, CString& why) {
  CSafeFileWriter file;
  long err = file.open(m_userFolder + key);
  if (!err)
    err = file.getFile().writeCompressedData(data, tag);
  if (!err) {
    // The renamed file keeps its inode, size and modification time.
    CByteBuffer const path = file.getTemporary().convertToUTF8Path();
    stamp = platform::getFileStamp(reinterpret_cast<char const*>(path.data()));
  }
  if (!err)
    err = file.commit();
  if (err) {
    why = file.isFileFailure() ? file.describeFailure() : CString();
    return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CAppData::explainWriteFailure(CString const& key, long err, CString const& why) const {
  // A write refused over its record, before the file had a part in it, says why itself.
  if (why.isEmpty())
    return QEL_PASS_ERROR(err, getFullName());
  // The file layer names a temporary file and a system error number; whoever shows the failure
  // to a user gets its meaning first, the file layer's lines after it.
  long const explained = QEL_ERROR(0, getFullName(),
                                   "@qelstr_CAppData_setData_WriteError Unable to save application data item '%1' in folder '%2': %3.",
                                   key, m_userFolder, why);
  CErrorCodeInfo* info = errorInfo(explained);
  CErrorCodeInfo const* detail = errorInfo(err);
  for (int i = 0; i < detail->Lines.getCount(); ++i)
    info->Lines.add(detail->Lines[i]);
  isError(err);
  return explained;
}

long CAppData::setData(CString const& key, CByteBuffer const& data, void* sender, int tag, CString* keptAside) {
  return writeData(key, data, sender, tag, false, keptAside, CWaitAllowance());
}

long CAppData::writeData(CString const& key, CByteBuffer const& data, void* sender, int tag, bool damaged, CString* keptAside,
                         CWaitAllowance const& wait, CReadReport* mended, CString* failure) {
  if (keptAside)
    keptAside->clear();
  if (!isValidKey(key))
    return refuseInvalidKey(getFullName(), key);
  long id = 0;
  CCallUnderWay call(*this);
  CString aside;
  try {
    make();
    {
      CSyncKeeper keep(m_sync);
      prepareForWrite();
      if (!isUsable())
        return refuseUnavailable(getFullName(), key, m_userFolder);
      id = getFilterNoSync(key);
      call.armNoSync();
    }
    CItemData plain;
    plain.Tag = tag;
    plain.Data = data;
    CWriteOutcome outcome;
    if (long err = writeItem(key, id, &plain, damaged, aside, wait, mended, failure, outcome))
      return err;
  } catch (std::bad_alloc const&) {
    // Refused before the write began: nothing changed.
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAppData_setData_NoMemory Out of memory: the application data item '%1' could not be saved.",
                     key);
  }
  if (keptAside) {
    // The item is written: a path that cannot be handed out is no failure of the write.
    try {
      *keptAside = aside;
    } catch (std::bad_alloc const&) {
      keptAside->clear();
    }
  }
  // Listeners run after the locks have been released, so that they may read this store again.
  CUpdateData const update{sender, id};
  sendUpdate(&update);
  return 0;
}

long CAppData::writeItem(CString const& key, long id, CItemData const* plain, bool damaged, CString& aside,
                         CWaitAllowance const& wait, CReadReport* mended, CString* failure, CWriteOutcome& outcome) {
  aside.clear();
  outcome = CWriteOutcome();
  CWriteStage stage;
  try {
    return writeItemOnce(key, id, plain, damaged, aside, wait, mended, failure, outcome, stage);
  } catch (std::bad_alloc const&) {
  }
  // The locks were released on the way out; what the write left is put right as a failed write's.
  {
    CSyncKeeper keep(m_sync);
    auto* node = m_numbering.findNode(id);
    CNumbering* numbering = node ? &node->value : nullptr;
    if (stage.isFileWritten) {
      // The file holds the write, but what the store holds of it may be half recorded: the item
      // and what is known of its file are read again from the file.
      outcome.isWritten = true;
      m_stamps.erase(id);
      m_verdicts.erase(id);
      if (plain) {
        m_cache.erase(id);
        if (numbering)
          numbering->IsUnwritten = false;
      } else if (numbering && numbering->Number == stage.number) {
        numbering->IsUnwritten = false;
      }
      if (numbering) {
        numbering->HasStored = false;
        numbering->Stored = CItemData();
      }
    } else if (!plain && numbering && numbering->IsUnwritten &&
               (!stage.isNumberKnown || numbering->Number == stage.number)) {
      // The item's last change cannot be stored.
      undoNumberedNoSync(id, *numbering);
      outcome.isUndone = true;
    }
    if (!plain && numbering) {
      // A later change is the store's writer's; where even that hand-over is refused, the mark
      // goes, so that the next change writes the item with what it holds then.
      bool handed = false;
      if (numbering->IsUnwritten) {
        try {
          m_passItems[id] = key;
          handed = true;
        } catch (std::bad_alloc const&) {
        }
      }
      outcome.isLeft = handed;
      if (!handed)
        numbering->IsWriting = false;
    }
  }
  if (outcome.isWritten)
    return 0;
  return QEL_ERROR(0, getFullName(),
                   "@qelstr_CAppData_setData_NoMemory Out of memory: the application data item '%1' could not be saved.",
                   key);
}

long CAppData::writeItemOnce(CString const& key, long id, CItemData const* plain, bool damaged, CString& aside,
                             CWaitAllowance const& wait, CReadReport* mended, CString* failure, CWriteOutcome& outcome,
                             CWriteStage& stage) {
  CSyncObject* itemSync = nullptr;
  {
    CSyncKeeper keep(m_sync);
    itemSync = &itemSyncNoSync(id);
  }
  CSyncKeeper item(*itemSync);
  // What is written: the plain write's bytes, or the item's numbered change as it is now, taken
  // under the item's lock so that writes of the item land in the order their bytes were taken.
  CItemData numbered;
  uint64_t number = 0;
  CItemData const* written = plain;
  CKnownFile known;
  {
    CSyncKeeper keep(m_sync);
    if (written == nullptr) {
      CNumbering& numbering = m_numbering[id];
      auto const* cached = m_cache.findNode(id);
      // Written already, or replaced by a plain write.
      if (!numbering.IsUnwritten || cached == nullptr) {
        numbering.IsWriting = false;
        return 0;
      }
      number = numbering.Number;
      stage.number = number;
      stage.isNumberKnown = true;
      numbered = cached->value;
      written = &numbered;
    }
    if (auto const* seen = m_stamps.findNode(id)) {
      known.isSeen = true;
      known.stamp = seen->value;
    }
    if (auto const* verdicts = m_verdicts.findNode(id)) {
      if (auto const* found = verdicts->value.findNode(written->Tag)) {
        known.hasVerdict = true;
        known.verdict = found->value;
      }
    }
  }
  int const tag = written->Tag;
  CByteBuffer const& data = written->Data;
  long err = 0;
  platform::FileStamp stamp;
  // A record its reader would refuse is refused by the write before the file has a part in it:
  // the file stays as it is, and nothing needs keeping.
  int const size = data.capacity() > 0 ? data.capacity() : 0;
  if (isWithinRecordBound(tag, size)) {
    if (long keepErr = keepUserFileIfDamaged(key, tag, damaged, known, aside, wait, failure))
      err = QEL_PASS_ERROR(keepErr, getFullName());
  }
  if (!err) {
    CString why;
    // A copy kept aside stays when the write fails: the file it was made of stays too, and a
    // reader in another process may already have told the user of the copy.
    if (long writeErr = writeItemFile(key, data, tag, stamp, why)) {
      if (failure)
        *failure = why;
      err = explainWriteFailure(key, writeErr, why);
    } else {
      stage.isFileWritten = true;
    }
  }

  CSyncKeeper keep(m_sync);
  CNumbering& numbering = m_numbering[id];
  if (!err) {
    outcome.isWritten = true;
    if (plain) {
      // Only what is stored is cached: a failed write leaves nothing behind that looks saved. A
      // plain write replaces a numbered change not yet written as well.
      m_cache[id] = *plain;
      numbering.IsUnwritten = false;
    } else if (numbering.Number == number) {
      numbering.IsUnwritten = false;
    }
    // A later change is still on its way: this is what the file holds until it lands.
    numbering.HasStored = numbering.IsUnwritten;
    numbering.Stored = numbering.IsUnwritten ? *written : CItemData();
    m_verdicts.erase(id);
    CReadReport verdict;
    if (mended) {
      mended->isDamaged = false;
      mended->isMended = true;
      if (mended->keptAside.isEmpty())
        mended->keptAside = aside;
      verdict = *mended;
    }
    noteVerdict(id, stamp, tag, verdict);
  } else if (!plain && numbering.IsUnwritten && numbering.Number == number) {
    // The item's last change cannot be stored.
    undoNumberedNoSync(id, numbering);
    outcome.isUndone = true;
  }
  if (!plain) {
    // A change made while this write was under way is the store's writer's: no call writes more
    // than once.
    if (numbering.IsUnwritten) {
      outcome.isLeft = true;
      m_passItems[id] = key;
    } else {
      numbering.IsWriting = false;
    }
  }
  return err;
}

long CAppData::setNumberedData(CString const& key, CByteBuffer const& data, void* sender, int tag, uint64_t number,
                               std::function<void()> const& published) {
  if (!isValidKey(key))
    return refuseInvalidKey(getFullName(), key);
  make();
  long id = 0;
  bool isWriter = false;
  CCallUnderWay call(*this);
  {
    CSyncKeeper keep(m_sync);
    prepareForWrite();
    if (!isUsable())
      return refuseUnavailable(getFullName(), key, m_userFolder);
    id = getFilterNoSync(key);
    CNumbering& numbering = m_numbering[id];
    // The item holds a later change, whose own call tells and writes it.
    if (number <= numbering.Number)
      return 0;
    // Every block the change needs is taken before the item changes, so that a refused one
    // (bad_alloc) leaves the item, its number and what its file holds as they were.
    CItemData made;
    made.Tag = tag;
    made.Data = data;
    bool const keepsStored = !numbering.IsUnwritten;
    CItemData stored;
    bool hasStored = false;
    if (keepsStored) {
      // What the item held is what its file holds, as far as this store knows.
      if (auto const* cached = m_cache.findNode(id)) {
        stored = cached->value;
        hasStored = true;
      }
    }
    CItemData& item = m_cache[id];
    if (keepsStored) {
      numbering.HasStored = hasStored;
      numbering.Stored = std::move(stored);
    }
    numbering.Number = number;
    numbering.IsUnwritten = true;
    item = std::move(made);
    // A write under way in the process this one was forked from has no thread here to finish it.
    int const process = int(::getpid());
    isWriter = !numbering.IsWriting || numbering.WritingProcess != process;
    numbering.IsWriting = true;
    numbering.WritingProcess = process;
    if (isWriter)
      call.armNoSync();
  }
  bool taken = true;
  if (published) {
    try {
      published();
    } catch (std::bad_alloc const&) {
      taken = false;
    }
  }
  if (!taken) {
    // A part of the process that mirrors the item could not take the change: nobody keeps it.
    bool undone = false;
    {
      CSyncKeeper keep(m_sync);
      CNumbering& numbering = m_numbering[id];
      if (numbering.IsUnwritten && numbering.Number == number) {
        undoNumberedNoSync(id, numbering);
        undone = true;
      }
    }
    // A later change made meanwhile is written as ever; with none, the write finds nothing to do.
    if (isWriter)
      isError(writeNumbered(key, id, sender, false));
    if (!undone)
      return 0;
    // Whoever shows the item takes what it holds again, the part that made the change too.
    CUpdateData const update{nullptr, id};
    sendUpdate(&update);
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAppData_setNumberedData_NotTaken Out of memory: the change of the item '%1' could not "
                     "reach every part of the program that shows it, and was taken back.",
                     key);
  }
  // The write under way leaves this change to the store's writer.
  if (!isWriter)
    return 0;
  return writeNumbered(key, id, sender, false);
}

void CAppData::undoNumberedNoSync(long id, CNumbering& numbering) {
  // The item goes back to what its file holds, or is read again where that is not known. The
  // item is cached (the change was), so nothing here needs a block.
  if (numbering.HasStored)
    m_cache[id] = std::move(numbering.Stored);
  else
    m_cache.erase(id);
  numbering.HasStored = false;
  numbering.Stored = CItemData();
  numbering.IsUnwritten = false;
}

long CAppData::writeNumbered(CString const& key, long id, void* sender, bool logsFailure) {
  CString aside;
  CWriteOutcome outcome;
  long err = writeItem(key, id, nullptr, false, aside, CWaitAllowance(), nullptr, nullptr, outcome);
  if (err && !outcome.isUndone) {
    // A later change came meanwhile: its write is the one that counts.
    isError(err);
    err = 0;
  }
  // The store's writer has no caller to answer: its failure is logged before the listeners hear
  // of the undo.
  if (err && logsFailure) {
    echoAndDropError(err);
    err = 0;
  }
  if (outcome.isLeft) {
    bool start = false;
    bool here = false;
    {
      CSyncKeeper keep(m_sync);
      int const process = int(::getpid());
      if (m_isEnding) {
        // The process ends: no writer is started, and one that runs may be ending.
        here = true;
      } else {
        if (m_passProcess == 0) {
          m_passProcess = process;
          start = true;
        }
        here = m_passProcess != process;
      }
    }
    if (here) {
      // A process forked from the one whose writer this is has none of its threads, nor a sound
      // copy of the writer's wake-up: it writes what is left here, as one that ends does.
      runPass();
    } else {
      // The wake-up waits for a writer that is only starting.
      m_pass->wakeUp();
    }
    if (start) {
      if (long startErr = m_pass->runThread(false)) {
        // Without a thread of its own the store writes what is left here, as it must be written;
        // the next call that leaves a change tries the thread again.
        echoAndDropError(startErr);
        runPass();
        CSyncKeeper keep(m_sync);
        m_passProcess = 0;
      }
    }
  }
  // Listeners run after the locks have been released, so that they may read this store again.
  if (outcome.isWritten) {
    CUpdateData const update{sender, id};
    sendUpdate(&update);
  }
  if (outcome.isUndone) {
    // Whoever shows the item takes what it holds again.
    CUpdateData const update{nullptr, id};
    sendUpdate(&update);
  }
  return err;
}

long CAppData::CWritePass::execute() {
  for (;;) {
    // Also once stopped: what is left is written before the store goes.
    bool const goOn = waitForUpdate();
    m_store.runPass();
    if (!goOn)
      return 0;
  }
}

void CAppData::runPass() {
  for (;;) {
    long id = 0;
    CString key;
    CCallUnderWay call(*this);
    {
      CSyncKeeper keep(m_sync);
      auto it = m_passItems.begin();
      if (it == m_passItems.end())
        return;
      id = it.key();
      key = it.value();
      m_passItems.erase(id);
      call.armNoSync();
    }
    // The writer's writes have no sender.
    writeNumbered(key, id, nullptr, true);
  }
}

uint64_t CAppData::getNumberedData(CString const& key, CByteBuffer& data, int tag) {
  CReadReport report;
  uint64_t number = 0;
  readData(key, data, tag, false, report, CWaitAllowance(), &number);
  // As getData without a report: the part of a damaged file is no item.
  if (report.isDamaged && report.isCut)
    emptyBuffer(data);
  return number;
}

long CAppData::changeData(CString const& key, int tag, void* sender, std::function<long(CByteBuffer& data, bool& write)> const& change,
                          CChangeReport* report) {
  // One wait for the item's lock and for a copy of its damaged file being made, together.
  CWaitAllowance const wait;
  CChangeReport ownReport;
  if (!report)
    report = &ownReport;
  report->isDamaged = false;
  report->found = CReadReport();
  report->isBusy = false;
  report->isMend = false;
  report->failure.clear();
  if (!isValidKey(key))
    return refuseInvalidKey(getFullName(), key);
  make();
  CString lockPath;
  CString folder;
  CCallUnderWay call(*this);
  {
    CSyncKeeper keep(m_sync);
    prepareForWrite();
    if (!isUsable())
      return refuseUnavailable(getFullName(), key, m_userFolder);
    call.armNoSync();
    folder = m_userFolder;
    lockPath = folder + "." + key + ".lock";
  }
  {
    // A file that cannot be read is refused before anything is made beside it (its lock file);
    // the read under the lock tells it again for a file that became so meanwhile.
    CFileReader file;
    if (long err = openUserFile(key, file, &report->found, &report->failure))
      return QEL_PASS_ERROR(err, getFullName());
  }
  // The lock file is never removed: a removed file could be locked by one process while another
  // locks its newly created successor.
  int descriptor = -1;
  CByteBuffer const lockName = lockPath.convertToUTF8Path();
  int error = platform::openFile(reinterpret_cast<char const*>(lockName.data()), platform::FileOpenMode::ReadWriteCreate, descriptor);
  if (!error) {
    error = platform::lockDescriptorWhole(descriptor, wait.leftMs());
    if (error)
      platform::closeDescriptor(descriptor);
  }
  if (error == EWOULDBLOCK) {
    report->isBusy = true;
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAppData_changeData_Busy Unable to change application data item '%1': another program is "
                     "changing it. Try again in a moment.",
                     key);
  }
  if (error) {
    report->failure = describeWriteError(error, folder);
    return QEL_ERROR(0, getFullName(), "@qelstr_CAppData_changeData_LockError Unable to lock application data item '%1': %2.", key,
                     report->failure);
  }
  long id = 0;
  bool changed = false;
  CByteBuffer data;
  CSyncObject* itemSync = nullptr;
  {
    CSyncKeeper keep(m_sync);
    id = getFilterNoSync(key);
    itemSync = &itemSyncNoSync(id);
  }
  {
    // The item's lock keeps this process's other file work of the item out between the look at
    // what this store last saw and the read.
    CSyncKeeper item(*itemSync);
    platform::FileStamp before;
    bool wasSeen = false;
    {
      CSyncKeeper keep(m_sync);
      if (auto const* seen = m_stamps.findNode(id)) {
        before = seen->value;
        wasSeen = true;
      }
    }
    readData(key, data, tag, true, report->found, wait);
    CSyncKeeper keep(m_sync);
    auto const* seen = m_stamps.findNode(id);
    changed = wasSeen && (seen == nullptr || seen->value != before);
  }
  // A change is made to what was read: where the item's file cannot be read (in whichever source
  // stands first), nothing is changed or written.
  if (report->found.isUnreadable) {
    CReadReport const found = report->found;
    long const err = refuseUnreadable(key, found, nullptr, &report->failure);
    platform::closeDescriptor(descriptor);
    return QEL_PASS_ERROR(err, getFullName());
  }
  bool write = true;
  long err = change(data, write);
  bool const written = !err && write;
  if (written) {
    CString keptAside;
    // A mend stands for the damaged file found, whose report its file keeps.
    bool const isMend = report->isMend && report->found.isDamaged;
    CReadReport mended = report->found;
    err = writeData(key, data, sender, tag, report->isDamaged, &keptAside, wait, isMend ? &mended : nullptr, &report->failure);
    if (!err && isMend) {
      report->found = mended;
    } else if (!keptAside.isEmpty()) {
      report->found.isDamaged = true;
      report->found.keptAside = keptAside;
      if (report->found.path.isEmpty())
        report->found.path = folder + key;
    }
  }
  // Closing the descriptor releases the lock.
  platform::closeDescriptor(descriptor);
  if (!written && changed) {
    // Another process changed the item: whoever shows it here reads it again.
    CUpdateData const update{nullptr, id};
    sendUpdate(&update);
  }
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

bool CAppData::refreshIfChanged(CString const& key, int tag) {
  if (!isValidKey(key))
    return false;
  make();
  long id = 0;
  platform::FileStamp seen;
  CString unreadable;
  {
    CSyncKeeper keep(m_sync);
    prepareForRead();
    if (!isUsable())
      return false;
    id = getFilterNoSync(key);
    auto const* node = m_stamps.findNode(id);
    if (!node)
      return false;
    seen = node->value;
    if (auto const* verdicts = m_verdicts.findNode(id)) {
      if (auto const* found = verdicts->value.findNode(tag)) {
        if (found->value.isUnreadable)
          unreadable = found->value.path;
      }
    }
  }
  // The look at the file, and the read, with no lock of the store held. A file found unreadable
  // is looked at again by opening it: permissions given back leave its stamp as it was. Only once
  // it opens, or is gone, is it read again: a look that finds it as it was tells no one.
  if (seen == getUserFileStamp(key)) {
    if (unreadable.isEmpty())
      return false;
    CFileReader file;
    long const err = file.open(unreadable, false);
    if (err) {
      int const error = file.getLastError();
      isError(err);
      if (!isNoFileError(error))
        return false;
    }
  }
  CByteBuffer data;
  getData(key, data, tag, true);
  CUpdateData const update{nullptr, id};
  sendUpdate(&update);
  return true;
}

long CAppData::makeStringItem(CString const& text, CByteBuffer& bytes) {
  CWriteSeqBuffer written(256);
  if (long err = written.writeString(text))
    return QEL_PASS_ERROR(err, getFullName());
  written.moveToBuffer(bytes);
  return 0;
}

CString CAppData::readStringItem(CByteBuffer const& bytes, CString const& defaultText) {
  if (bytes.capacity() <= 0)
    return defaultText;
  CMemoryReader reader(bytes);
  CString text;
  if (isError(reader.readString(text)))
    return CString();
  return text;
}

CString CAppData::getString(CString const& key, CString const& defaultText) {
  CByteBuffer buffer;
  getData(key, buffer, kTagString, false);
  return readStringItem(buffer, defaultText);
}

long CAppData::setString(CString const& key, CString const& text, void* sender) {
  CByteBuffer flat;
  if (long err = makeStringItem(text, flat))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setData(key, flat, sender, kTagString))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
