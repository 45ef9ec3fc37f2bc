#include "Core/CAppData.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "Core/CErrorCode.h"
#include "Core/CFile.h"
#include "Core/CMemoryStream.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Platform/File.h"

namespace qel {

// After the registry of update notifiers (and the other registries, of start-up order 103) that
// every store relies on.
CAppDataGlobal AppDataGlobal __attribute__((init_priority(104))){"Quelmar", "Audio Plug-Ins"};
CAppDataLocal AppDataLocal __attribute__((init_priority(104))){"Quelmar", "Audio Plug-Ins", "Merivane"};

namespace {

void emptyBuffer(CByteBuffer& data) { data = CByteBuffer(); }

// How long a change waits for an item's lock. Its holders keep it for one read and one write of a
// small file; a holder that keeps it longer is stopped or hung, and the waiting thread may be a
// host's user-interface thread.
constexpr int kChangeLockWaitMs = 3000;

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

CAppData::CAppData(CString const& relativeFolder, CString const& moduleSubfolder, CString const& defaultPrefix,
                   CString const& extraFolderName)
    : m_relativeFolder(relativeFolder), m_moduleSubfolder(moduleSubfolder), m_defaultPrefix(defaultPrefix),
      m_extraFolderName(extraFolderName) {}

CAppData::~CAppData() = default;

// ---------------------------------------------------------------------------------------------
// Folders

bool CAppData::assignBaseFolder() {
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

void CAppData::prepareForRead() {
  if (m_initialised)
    return;
  m_initialised = true;
  if (!assignBaseFolder()) {
    m_creationTried = true;
    m_folderReady = false;
  }
}

void CAppData::prepareForWrite() {
  if (!m_initialised) {
    m_initialised = true;
    m_creationTried = true;
    m_folderReady = assignBaseFolder() && CSystem::createFolder(m_userFolder);
    return;
  }
  // Read first: the folders are known (or the store is already disabled); create the user folder
  // once.
  if (!m_creationTried) {
    m_creationTried = true;
    m_folderReady = CSystem::createFolder(m_userFolder);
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

platform::FileStamp CAppData::getUserFileStamp(CString const& key) const {
  if (m_userFolder.isEmpty())
    return platform::FileStamp();
  CByteBuffer const path = (m_userFolder + key).convertToUTF8Path();
  return platform::getFileStamp(reinterpret_cast<char const*>(path.data()));
}

bool CAppData::readFromSources(CString const& key, CByteBuffer& data, int tag, platform::FileStamp& stamp,
                               bool& userFileDamaged, CReadReport& damaged) {
  userFileDamaged = false;
  damaged = CReadReport();
  // Taken before the file is opened: a replacement in between is seen again at the next look.
  stamp = getUserFileStamp(key);
  // Only the first source that opens is read: a damaged file there hides the later sources.
  CFileReader file;
  CString opened;
  auto openFile = [&](CString const& folder) {
    if (folder.isEmpty() || isError(file.open(folder + key, false)))
      return false;
    opened = folder + key;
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
  // A list of banks or presets, and a preset, keep what a stream cut short holds, which is as it
  // was written: the readers of a list keep every whole bank and preset before the cut and stop at
  // the first entry that does not read; a preset reads only when its record is whole. Nothing is
  // kept of a stream zlib refuses, and other items are read whole or not at all.
  bool const keepsPart = tag == kTagList || tag == kTagPreset;
  CBlockPart part;
  long const err = source->readCompressedData(data, tag, keepsPart ? &part : nullptr);
  if (!err)
    return true;
  damaged.isDamaged = true;
  damaged.isCut = part.data.capacity() > 0;
  damaged.path = opened;
  isError(err, damaged.reason, false);
  damaged.reason = damaged.reason.trim();
  if (damaged.isCut)
    data.moveFrom(part.data);
  userFileDamaged = fromUser && isUserFileKeepable(key);
  return damaged.isCut;
}

bool CAppData::isUserFileKeepable(CString const& key) const {
  // A folder standing at the item's path is no damaged file: the write fails there and says so.
  CByteBuffer const path = (m_userFolder + key).convertToUTF8Path();
  return !platform::isDirectory(reinterpret_cast<char const*>(path.data()));
}

bool CAppData::isUserFileDamaged(CString const& key, int tag) {
  if (m_userFolder.isEmpty())
    return false;
  CFileReader file;
  if (isError(file.open(m_userFolder + key, false)))
    return false;
  CByteBuffer data;
  return isError(file.readCompressedData(data, tag)) && isUserFileKeepable(key);
}

long CAppData::keepFileAside(CString const& key, CString& path, bool& made) {
  path.clear();
  made = false;
  long const id = getFilterNoSync(key);
  platform::FileStamp const current = getUserFileStamp(key);
  // The file as it was kept before, by a read or a write: one copy of it is enough, and the user
  // was told of that one.
  if (auto const* kept = m_keptAside.findNode(id)) {
    CByteBuffer const keptPath = kept->value.path.convertToUTF8Path();
    if (current.exists && kept->value.stamp == current &&
        platform::getFileStamp(reinterpret_cast<char const*>(keptPath.data())).exists) {
      path = kept->value.path;
      return 0;
    }
  }
  std::time_t const now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
  CByteBuffer const from = (m_userFolder + key).convertToUTF8Path();
  int error = EEXIST;
  // A copy kept before is never replaced: a later one takes the next free name.
  for (int attempt = 1; error == EEXIST && attempt <= 100; ++attempt) {
    path = m_userFolder + key + ".damaged-" + stamp;
    if (attempt > 1)
      path += "-" + dec(attempt);
    CByteBuffer const to = path.convertToUTF8Path();
    char const* const fromPath = reinterpret_cast<char const*>(from.data());
    char const* const toPath = reinterpret_cast<char const*>(to.data());
    error = platform::linkNewPath(fromPath, toPath);
    // A folder without hard links (FAT, exFAT, some network mounts) gets a copy: the item's own
    // file stays where it is until the write replaces it, as with a link.
    if (error && error != EEXIST)
      error = platform::copyToNewPath(fromPath, toPath);
  }
  if (!error) {
    made = true;
    m_keptAside[id] = CKeptAside{current, path};
    return 0;
  }
  path.clear();
  return QEL_ERROR(0, getFullName(),
                   "@qelstr_CAppData_keepFileAside_Error Unable to keep the damaged application data item '%1' aside, so it "
                   "was not replaced (error %2).",
                   key, dec(error));
}

void CAppData::getData(CString const& key, CByteBuffer& data, int tag, bool refresh, CReadReport* report) {
  bool userFileDamaged = false;
  readData(key, data, tag, refresh, userFileDamaged, report);
}

void CAppData::readData(CString const& key, CByteBuffer& data, int tag, bool refresh, bool& userFileDamaged,
                        CReadReport* report) {
  userFileDamaged = false;
  if (report)
    *report = CReadReport();
  if (!isValidKey(key)) {
    emptyBuffer(data);
    return;
  }
  CSyncKeeper keep(m_sync);
  prepareForRead();
  if (!isUsable()) {
    emptyBuffer(data);
    return;
  }
  long const id = getFilterNoSync(key);
  auto* cached = m_cache.findNode(id);
  if (cached && !refresh) {
    if (cached->value.Tag == tag)
      data = cached->value.Data;
    else
      emptyBuffer(data);
    if (auto const* damaged = m_damaged.findNode(id); damaged && report)
      *report = damaged->value;
    return;
  }
  CByteBuffer read;
  platform::FileStamp stamp;
  CReadReport damaged;
  bool const found = readFromSources(key, read, tag, stamp, userFileDamaged, damaged);
  m_stamps[id] = stamp;
  if (damaged.isDamaged) {
    // Kept aside at once, before anything can be written over it: the reader can tell the user
    // where the file as it was is kept. A copy that cannot be made now is tried again by the next
    // write, which is refused when it fails again.
    if (userFileDamaged) {
      bool made = false;
      if (long err = keepFileAside(key, damaged.keptAside, made))
        echoAndDropError(err);
    }
    m_damaged[id] = damaged;
    if (report)
      *report = damaged;
  } else {
    m_damaged.erase(id);
  }
  if (!found) {
    if (cached)
      data = cached->value.Data;
    else
      emptyBuffer(data);
    return;
  }
  CItemData& item = m_cache[id];
  item.Tag = tag;
  item.Data = read;
  data = std::move(read);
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
  return writeData(key, data, sender, tag, false, keptAside);
}

long CAppData::writeData(CString const& key, CByteBuffer const& data, void* sender, int tag, bool damaged, CString* keptAside) {
  if (keptAside)
    keptAside->clear();
  if (!isValidKey(key))
    return refuseInvalidKey(getFullName(), key);
  long id = 0;
  {
    CSyncKeeper keep(m_sync);
    prepareForWrite();
    if (!isUsable())
      return refuseUnavailable(getFullName(), key, m_userFolder);
    id = getFilterNoSync(key);
    CString aside;
    bool made = false;
    if (damaged || isUserFileDamaged(key, tag)) {
      if (long err = keepFileAside(key, aside, made))
        return QEL_PASS_ERROR(err, getFullName());
    }
    platform::FileStamp stamp;
    CString why;
    if (long err = writeItemFile(key, data, tag, stamp, why)) {
      // The file stays as it was, so the copy made for it now is not needed; one that a read
      // made, and told of, stays.
      if (made) {
        m_keptAside.erase(id);
        CByteBuffer const path = aside.convertToUTF8Path();
        platform::removeFile(reinterpret_cast<char const*>(path.data()));
      }
      return explainWriteFailure(key, err, why);
    }
    // Only what is stored is cached: a failed write leaves nothing behind that looks saved.
    CItemData& item = m_cache[id];
    item.Tag = tag;
    item.Data = data;
    m_stamps[id] = stamp;
    m_damaged.erase(id);
    if (keptAside)
      *keptAside = aside;
  }
  // Listeners run after the lock has been released, so that they may read this store again.
  CUpdateData const update{sender, id};
  sendUpdate(&update);
  return 0;
}

long CAppData::changeData(CString const& key, int tag, void* sender, std::function<long(CByteBuffer& data, bool& write)> const& change,
                          CChangeReport* report) {
  CChangeReport ownReport;
  if (!report)
    report = &ownReport;
  report->isDamaged = false;
  report->keptAside.clear();
  report->isBusy = false;
  if (!isValidKey(key))
    return refuseInvalidKey(getFullName(), key);
  CString lockPath;
  CString folder;
  {
    CSyncKeeper keep(m_sync);
    prepareForWrite();
    if (!isUsable())
      return refuseUnavailable(getFullName(), key, m_userFolder);
    folder = m_userFolder;
    lockPath = folder + "." + key + ".lock";
  }
  // The lock file is never removed: a removed file could be locked by one process while another
  // locks its newly created successor.
  int descriptor = -1;
  CByteBuffer const lockName = lockPath.convertToUTF8Path();
  int error = platform::openFile(reinterpret_cast<char const*>(lockName.data()), platform::FileOpenMode::ReadWriteCreate, descriptor);
  if (!error) {
    error = platform::lockDescriptorWhole(descriptor, kChangeLockWaitMs);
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
  if (error)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAppData_changeData_LockError Unable to lock application data item '%1': %2.", key,
                     describeWriteError(error, folder));
  long id = 0;
  bool changed = false;
  bool userFileDamaged = false;
  CByteBuffer data;
  {
    CSyncKeeper keep(m_sync);
    id = getFilterNoSync(key);
    auto const* seen = m_stamps.findNode(id);
    platform::FileStamp const before = seen ? seen->value : platform::FileStamp();
    bool const wasSeen = seen != nullptr;
    readData(key, data, tag, true, userFileDamaged, nullptr);
    changed = wasSeen && m_stamps[id] != before;
  }
  bool write = true;
  long err = change(data, write);
  bool const written = !err && write;
  if (written)
    err = writeData(key, data, sender, tag, report->isDamaged || userFileDamaged, &report->keptAside);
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
  long id = 0;
  {
    CSyncKeeper keep(m_sync);
    prepareForRead();
    if (!isUsable())
      return false;
    id = getFilterNoSync(key);
    auto const* seen = m_stamps.findNode(id);
    if (!seen || seen->value == getUserFileStamp(key))
      return false;
    CByteBuffer data;
    getData(key, data, tag, true);
  }
  CUpdateData const update{nullptr, id};
  sendUpdate(&update);
  return true;
}

CString CAppData::getString(CString const& key, CString const& defaultText) {
  CByteBuffer buffer;
  getData(key, buffer, kTagString, false);
  if (buffer.capacity() <= 0)
    return defaultText;
  CMemoryReader reader(buffer);
  CString text;
  if (isError(reader.readString(text)))
    return CString();
  return text;
}

long CAppData::setString(CString const& key, CString const& text, void* sender) {
  CWriteSeqBuffer written(256);
  if (long err = written.writeString(text))
    return QEL_PASS_ERROR(err, getFullName());
  CByteBuffer flat;
  written.moveToBuffer(flat);
  if (long err = setData(key, flat, sender, kTagString))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The two stores

CAppDataGlobal::CAppDataGlobal(CString const& vendor, CString const& group)
    : CAppData(vendor + "/" + group + "/", CString(), "AppDataGlobal_", vendor + "/" + group + "/") {}

CAppDataLocal::CAppDataLocal(CString const& vendor, CString const& group, CString const& product)
    : CAppData(vendor + "/" + group + "/" + product + "/", product + "/", "AppDataLocal_", CString()) {}

} // namespace qel
