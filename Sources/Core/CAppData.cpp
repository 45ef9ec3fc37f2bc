#include "Core/CAppData.h"

#include <cstring>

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

bool CAppData::readFromSources(CString const& key, CByteBuffer& data, int tag, platform::FileStamp& stamp) {
  // Taken before the file is opened: a replacement in between is seen again at the next look.
  stamp = getUserFileStamp(key);
  // Only the first source that opens is read: a damaged file there hides the later sources.
  CFileReader file;
  auto openFile = [&](CString const& folder) { return !folder.isEmpty() && !isError(file.open(folder + key, false)); };
  CInputStream* source = nullptr;
  CResourceReader resource;
  if (openFile(m_userFolder) || openFile(m_localFolder) || openFile(m_extraFolder) ||
      (!CSystem::AppModulePath.isEmpty() && openFile(getBundleFolder(CSystem::AppModulePath) + m_moduleSubfolder))) {
    source = &file;
  } else if (!isError(resource.open(m_defaultPrefix + key))) {
    source = &resource;
  } else {
    return false;
  }
  return !isError(source->readCompressedData(data, tag));
}

void CAppData::getData(CString const& key, CByteBuffer& data, int tag, bool refresh) {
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
    return;
  }
  CByteBuffer read;
  platform::FileStamp stamp;
  bool const found = readFromSources(key, read, tag, stamp);
  m_stamps[id] = stamp;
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

long CAppData::writeItemFile(CString const& key, CByteBuffer const& data, int tag, platform::FileStamp& stamp) {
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
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAppData::setData(CString const& key, CByteBuffer const& data, void* sender, int tag) {
  if (!isValidKey(key))
    return refuseInvalidKey(getFullName(), key);
  long id = 0;
  {
    CSyncKeeper keep(m_sync);
    prepareForWrite();
    if (!isUsable())
      return refuseUnavailable(getFullName(), key, m_userFolder);
    id = getFilterNoSync(key);
    // The cache takes the new value whether or not the file can be written.
    CItemData& item = m_cache[id];
    item.Tag = tag;
    item.Data = data;
    platform::FileStamp stamp;
    if (long err = writeItemFile(key, data, tag, stamp))
      return QEL_PASS_ERROR(err, getFullName());
    m_stamps[id] = stamp;
  }
  // Listeners run after the lock has been released, so that they may read this store again.
  CUpdateData const update{sender, id};
  sendUpdate(&update);
  return 0;
}

long CAppData::changeData(CString const& key, int tag, void* sender, std::function<long(CByteBuffer& data, bool& write)> const& change) {
  if (!isValidKey(key))
    return refuseInvalidKey(getFullName(), key);
  CString lockPath;
  {
    CSyncKeeper keep(m_sync);
    prepareForWrite();
    if (!isUsable())
      return refuseUnavailable(getFullName(), key, m_userFolder);
    lockPath = m_userFolder + "." + key + ".lock";
  }
  // The lock file is never removed: a removed file could be locked by one process while another
  // locks its newly created successor.
  int descriptor = -1;
  CByteBuffer const lockName = lockPath.convertToUTF8Path();
  int error = platform::openFile(reinterpret_cast<char const*>(lockName.data()), platform::FileOpenMode::ReadWriteCreate, descriptor);
  if (!error) {
    error = platform::lockDescriptorWhole(descriptor);
    if (error)
      platform::closeDescriptor(descriptor);
  }
  if (error)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAppData_changeData_LockError Unable to lock application data item '%1' (error %2).",
                     key, dec(error));
  long id = 0;
  bool changed = false;
  CByteBuffer data;
  {
    CSyncKeeper keep(m_sync);
    id = getFilterNoSync(key);
    auto const* seen = m_stamps.findNode(id);
    platform::FileStamp const before = seen ? seen->value : platform::FileStamp();
    bool const wasSeen = seen != nullptr;
    getData(key, data, tag, true);
    changed = wasSeen && m_stamps[id] != before;
  }
  bool write = true;
  long err = change(data, write);
  bool const written = !err && write;
  if (written)
    err = setData(key, data, sender, tag);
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
