#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/CAppData.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CRecordBounds.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Support/CountPauses.h"
#include "Support/ErrorText.h"
#include "Support/FileSizeLimit.h"
#include "Support/ForkedChild.h"
#include "Support/RefuseBlocks.h"
#include "Support/FileSystemLacks.h"
#include "Support/Gate.h"
#include "Support/HeldWrite.h"
#include "Support/ImmutableFile.h"
#include "Support/PermissionsHold.h"
#include "Support/RunAlone.h"
#include "Support/RunProgram.h"
#include "Support/ScopedEnv.h"
#include "Support/StopBeforeRename.h"
#include "Support/StoppedLockHolder.h"
#include "Support/TempDir.h"
#include "Support/ThreadAsleep.h"
#include "Support/WaitUntil.h"

using qel::CAppData;
using qel::CAppDataGlobal;
using qel::CAppDataLocal;
using qel::CByteBuffer;
using qel::CString;
using qel::CUpdateData;
namespace fs = std::filesystem;

namespace {

constexpr int kStr = qel::makeTag('d', 's', 't', 'r');
constexpr int kDat = qel::makeTag('a', 'd', 'a', 't');
constexpr int kLst = qel::makeTag('a', 'l', 's', 't');

std::string utf8(CString const& text) {
  auto bytes = text.convertToUTF8();
  return reinterpret_cast<char const*>(bytes.data());
}

CByteBuffer buffer(std::string const& bytes) {
  CByteBuffer b;
  std::memcpy(b.allocinit(int(bytes.size())), bytes.data(), bytes.size());
  return b;
}

std::string bytesOf(CByteBuffer const& b) {
  return b.capacity() > 0 ? std::string(reinterpret_cast<char const*>(b.data()), size_t(b.capacity())) : std::string();
}

// A compressed block as an item file holds it.
std::string block(int tag, std::string const& payload) {
  qel::CWriteSeqBuffer out(256);
  EXPECT_EQ(0, out.writeCompressedData(buffer(payload), tag));
  CByteBuffer flat;
  out.moveToBuffer(flat);
  return bytesOf(flat);
}

// A string item's payload: a 32-bit byte count and the bytes.
std::string stringPayload(std::string const& text) {
  uint32_t n = uint32_t(text.size());
  return std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + text;
}

void putFile(std::string const& path, std::string const& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}


// Every store of a test sees Preferences folders, a bundle and embedded defaults of its own under
// one temporary folder: user/, machine/, home/ and bundles/Merivane.vst3/Contents/x86_64-linux/.
class AppDataTest : public ::testing::Test {
protected:
  AppDataTest()
      : m_userEnv("XDG_CONFIG_HOME", (m_root.path() + "/user").c_str()),
        m_machineEnv("XDG_CONFIG_DIRS", (m_root.path() + "/machine:/etc/xdg").c_str()),
        m_homeEnv("HOME", (m_root.path() + "/home").c_str()), m_savedModulePath(qel::CSystem::AppModulePath) {
    qel::CSystem::AppModulePath = (m_root.path() + "/bundles/Merivane.vst3/Contents/x86_64-linux/").c_str();
  }
  ~AppDataTest() override {
    qel::CSystem::AppModulePath = m_savedModulePath;
    for (auto const& name : m_embedded)
      qel::CResourceReader::MemoryResList.erase(CString(name.c_str()));
  }

  static CAppDataLocal* newLocal() { return new CAppDataLocal("Quelmar", "Audio Plug-Ins", "Merivane"); }
  static CAppDataGlobal* newGlobal() { return new CAppDataGlobal("Quelmar", "Audio Plug-Ins"); }

  std::string root() const { return m_root.path(); }
  std::string userLocal() const { return root() + "/user/Quelmar/Audio Plug-Ins/Merivane/"; }
  std::string machineLocal() const { return root() + "/machine/Quelmar/Audio Plug-Ins/Merivane/"; }
  std::string bundleLocal() const { return root() + "/bundles/Merivane/"; }
  std::string userGlobal() const { return root() + "/user/Quelmar/Audio Plug-Ins/"; }

  // Registers an embedded resource for the rest of the test.
  void embed(std::string const& name, std::string const& bytes) {
    std::string& blob = m_blobs.emplace_back();
    uint32_t n = uint32_t(bytes.size());
    blob = std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + bytes;
    qel::CResourceRow const rows[] = {{reinterpret_cast<unsigned char const*>(blob.data()), name.c_str()}, {nullptr, nullptr}};
    qel::CResourceReader::registerResources(rows);
    m_embedded.push_back(name);
  }

  static std::string get(CAppData& store, char const* key, int tag, bool refresh = false) {
    CByteBuffer out = buffer("stale");
    store.getData(key, out, tag, refresh);
    return bytesOf(out);
  }

  qeltest::TempDir m_root;
  qeltest::ScopedEnv m_userEnv;
  qeltest::ScopedEnv m_machineEnv;
  qeltest::ScopedEnv m_homeEnv;
  CString m_savedModulePath;
  std::deque<std::string> m_blobs;
  std::vector<std::string> m_embedded;
};

struct ItemOwner {
  std::vector<CUpdateData> updates;
  std::function<void()> onUpdate;
};

class ItemListener : public qel::CAppDataListener<ItemOwner> {
public:
  using qel::CAppDataListener<ItemOwner>::CAppDataListener;
  ~ItemListener() override { setUpdateNotifier(nullptr, nullptr); }
  void onUpdate(CUpdateData const* data) override {
    Owner->updates.push_back(*data);
    if (Owner->onUpdate)
      Owner->onUpdate();
  }
};

// Counts the updates of an item sent with no sender, from any thread.
class NoSenderCounter : public qel::CAppDataListener<std::atomic<int>> {
public:
  using qel::CAppDataListener<std::atomic<int>>::CAppDataListener;
  ~NoSenderCounter() override { setUpdateNotifier(nullptr, nullptr); }
  void onUpdate(CUpdateData const* data) override {
    if (data->Originator == nullptr)
      ++*Owner;
  }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Where items are read from

TEST_F(AppDataTest, TheFirstSourceThatHoldsTheItemIsRead) {
  enum Source { User = 1, Machine = 2, Bundle = 4, Embedded = 8 };
  struct Case {
    int present;
    char const* winner; // empty: nothing found
  };
  Case const cases[] = {
      {User | Machine | Bundle | Embedded, "user"},
      {User | Machine, "user"},
      {Machine | Bundle | Embedded, "machine"},
      {Bundle | Embedded, "bundle"},
      {Embedded, "embedded"},
      {User | Embedded, "user"},
      {0, ""},
  };
  int row = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(row);
    std::string const key = "order-" + std::to_string(row++);
    if (c.present & User)
      putFile(userLocal() + key, block(kDat, "user"));
    if (c.present & Machine)
      putFile(machineLocal() + key, block(kDat, "machine"));
    if (c.present & Bundle)
      putFile(bundleLocal() + key, block(kDat, "bundle"));
    if (c.present & Embedded)
      embed("AppDataLocal_" + key, block(kDat, "embedded"));
    std::unique_ptr<CAppData> store(newLocal());
    EXPECT_EQ(c.winner, get(*store, key.c_str(), kDat));
  }
}

TEST_F(AppDataTest, TheGlobalStoreReadsTheBundleFolderItselfAndItsOwnDefaults) {
  std::unique_ptr<CAppData> global(newGlobal());
  putFile(root() + "/bundles/g-bundle", block(kLst, "global bundle"));
  putFile(bundleLocal() + "g-local-only", block(kLst, "local"));
  embed("AppDataGlobal_g-embedded", block(kLst, "global embedded"));
  embed("AppDataLocal_g-local-embedded", block(kLst, "local embedded"));
  putFile(machineLocal() + "g-machine-local", block(kLst, "local machine"));
  EXPECT_EQ("global bundle", get(*global, "g-bundle", kLst));
  EXPECT_EQ("global embedded", get(*global, "g-embedded", kLst));
  EXPECT_EQ("", get(*global, "g-local-only", kLst));
  EXPECT_EQ("", get(*global, "g-local-embedded", kLst));
  EXPECT_EQ("", get(*global, "g-machine-local", kLst));

  // Its files live one level above the local store's.
  ASSERT_EQ(0, global->setData("g-written", buffer("x"), nullptr, kDat));
  EXPECT_TRUE(fs::is_regular_file(userGlobal() + "g-written"));
}

TEST_F(AppDataTest, AModulePathOfAnotherShapeIsTheBundleFolderItself) {
  qel::CSystem::AppModulePath = (root() + "/plain/").c_str();
  putFile(root() + "/plain/Merivane/flat", block(kDat, "plain"));
  std::unique_ptr<CAppData> store(newLocal());
  EXPECT_EQ("plain", get(*store, "flat", kDat));
}

TEST(CAppData, BundleFolderOfTheModulePath) {
  struct Case {
    char const* module;
    char const* bundle;
  };
  Case const cases[] = {
      {"/usr/lib/vst3/Merivane.vst3/Contents/x86_64-linux/", "/usr/lib/vst3/"},
      {"/home/u/.vst3/Merivane.vst3/Contents/aarch64-linux/", "/home/u/.vst3/"},
      {"/Merivane.vst3/Contents/x86_64-linux/", "/"},
      {"/usr/lib/vst3/Merivane/Contents/x86_64-linux/", "/usr/lib/vst3/Merivane/Contents/x86_64-linux/"},
      {"/usr/lib/vst3/.vst3/Contents/x86_64-linux/", "/usr/lib/vst3/.vst3/Contents/x86_64-linux/"},
      {"/usr/lib/vst3/Merivane.vst3/Resources/x86_64-linux/", "/usr/lib/vst3/Merivane.vst3/Resources/x86_64-linux/"},
      {"/usr/lib/vst3/Merivane.vst3/Contents/x86_64-linux", "/usr/lib/vst3/Merivane.vst3/Contents/x86_64-linux"},
      {"/usr/lib/vst3/Merivane.vst3/Contents//", "/usr/lib/vst3/Merivane.vst3/Contents//"},
      {"Contents/x86_64-linux/", "Contents/x86_64-linux/"},
      {"/build/tests/", "/build/tests/"},
      {"", ""},
  };
  for (auto const& c : cases)
    EXPECT_EQ(c.bundle, utf8(CAppData::getBundleFolder(c.module))) << c.module;
}

TEST_F(AppDataTest, ADamagedOrWronglyTaggedUserFileHidesTheLaterSources) {
  std::string const good = block(kStr, stringPayload("machine"));
  struct Case {
    char const* name;
    std::string user;
  };
  std::string random;
  for (int i = 0; i < 300; ++i)
    random += char((i * 167 + 13) & 0xFF);
  std::string corrupted = good;
  corrupted[corrupted.size() - 3] ^= 0x5A;
  Case const cases[] = {
      {"another tag", block(kDat, stringPayload("user"))},
      {"truncated", good.substr(0, good.size() / 2)},
      {"header only", good.substr(0, 12)},
      {"empty", ""},
      {"random bytes", random},
      {"damaged stream", corrupted},
      {"size in the header too large", [&] {
         std::string s = good;
         s[4] = char(0xFF);
         s[5] = char(0xFF);
         s[6] = char(0xFF);
         s[7] = char(0x7F);
         return s;
       }()},
  };
  int row = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const key = "damaged-" + std::to_string(row++);
    putFile(userLocal() + key, c.user);
    putFile(machineLocal() + key, good);
    embed("AppDataLocal_" + key, good);
    std::unique_ptr<CAppData> store(newLocal());
    EXPECT_EQ("", get(*store, key.c_str(), kStr));
    EXPECT_EQ("", get(*store, key.c_str(), kStr, true));
    EXPECT_EQ("fallback", utf8(store->getString(key.c_str(), "fallback")));
  }
}

// A list of banks or a preset keeps what its stream held before it was cut, which is as written:
// their readers keep the entries that are whole. A stream whose check value fails keeps nothing,
// whatever the item: zlib inflated all of it, some byte wrong. Every damaged file is reported as
// such, never as no item, and the first read has kept it aside as it was.
TEST_F(AppDataTest, ACutListOrPresetKeepsItsPartAndADamagedStreamNothing) {
  constexpr int kPrs = qel::makeTag('a', 'p', 'r', 's');
  std::string const payload = "a record that is whole before its zlib stream's check value";
  struct Case {
    char const* name;
    int tag;
    bool cut; // else the check value is changed
    std::string expected;
  } const cases[] = {
      {"cut list", kLst, true, payload}, {"damaged list", kLst, false, ""}, {"cut preset", kPrs, true, payload},
      {"damaged preset", kPrs, false, ""}, {"cut data item", kDat, true, ""}, {"damaged data item", kDat, false, ""},
  };
  int row = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = block(c.tag, payload);
    if (c.cut)
      file.resize(file.size() - 2);
    else
      file.back() = char(file.back() ^ 0x10);
    std::string const key = "part-" + std::to_string(row++);
    putFile(userLocal() + key, file);
    std::unique_ptr<CAppData> store(newLocal());
    CByteBuffer data;
    CAppData::CReadReport report;
    store->getData(key.c_str(), data, c.tag, true, &report);
    EXPECT_EQ(c.expected, std::string(reinterpret_cast<char const*>(data.data()), size_t(std::max(data.capacity(), 0))));
    EXPECT_TRUE(report.isDamaged);
    EXPECT_EQ(report.isCut, !c.expected.empty());
    EXPECT_EQ(utf8(report.path), userLocal() + key);
    EXPECT_EQ(0u, utf8(report.keptAside).rfind(userLocal() + key + ".damaged-", 0)) << utf8(report.keptAside);
    EXPECT_EQ(file, qeltest::readFile(utf8(report.keptAside)));
    // Read from the cache, the item still reports its damaged file; a write keeps no second copy.
    CAppData::CReadReport cached;
    store->getData(key.c_str(), data, c.tag, false, &cached);
    EXPECT_TRUE(cached.isDamaged);
    EXPECT_EQ(cached.keptAside, report.keptAside);
    CString aside;
    ASSERT_EQ(qeltest::firstLine(store->setData(key.c_str(), buffer("x"), nullptr, c.tag, &aside)), "");
    EXPECT_EQ(aside, report.keptAside);
    store->getData(key.c_str(), data, c.tag, true, &cached);
    EXPECT_FALSE(cached.isDamaged);
  }
}

// An item beyond what its kind may hold, which no read would accept, is refused before its file
// is touched: the error says what and how large, the old file stays, damaged or not, with no copy
// kept aside, and the store answers what the file holds.
TEST_F(AppDataTest, AnItemBeyondItsKindsBoundIsRefusedAndTheFileStays) {
  CByteBuffer big;
  big.allocinit(qel::kMaxDataRecordBytes + 1);
  std::memset(big.data(), 'x', size_t(big.capacity()));
  for (std::string const& old : {block(kDat, "old"), std::string("damaged")}) {
    SCOPED_TRACE(old);
    std::string const key = "too-large";
    putFile(userLocal() + key, old);
    std::unique_ptr<CAppData> store(newLocal());
    CString aside;
    CString message;
    ASSERT_TRUE(qel::isError(store->setData(key.c_str(), big, nullptr, kDat, &aside), message, false));
    EXPECT_EQ("The data item would be 16777217 bytes, more than the 16777216 bytes a data item can hold.\n", utf8(message));
    EXPECT_TRUE(aside.isEmpty());
    EXPECT_EQ(old, qeltest::readFile(userLocal() + key));
    EXPECT_EQ(std::vector<std::string>{key}, qeltest::entries(userLocal()));
    EXPECT_EQ(old == "damaged" ? "" : "old", get(*store, key.c_str(), kDat));
  }
}

TEST_F(AppDataTest, StringItems) {
  std::unique_ptr<CAppData> store(newLocal());
  EXPECT_EQ("1.0", utf8(store->getString("ui-scale", "1.0")));

  // Through an embedded default, and a payload that is not a string.
  embed("AppDataLocal_uicolor-name", block(kStr, stringPayload("Blue \xC3\xA9")));
  embed("AppDataLocal_bad-string", block(kStr, "\xFF\xFF\xFF\x7F"));
  EXPECT_EQ("Blue \xC3\xA9", utf8(store->getString("uicolor-name", "x")));
  EXPECT_EQ("", utf8(store->getString("bad-string", "x")));

  // Written as a "dstr" block holding the string record.
  CString wide = "scale ";
  wide += 0x20AC;
  ASSERT_EQ(0, store->setString("ui-scale", wide, nullptr));
  EXPECT_EQ(block(kStr, stringPayload("scale \xE2\x82\xAC")), qeltest::readFile(userLocal() + "ui-scale"));
  std::unique_ptr<CAppData> fresh(newLocal());
  EXPECT_EQ(utf8(wide), utf8(fresh->getString("ui-scale", "1.0")));
}

// ---------------------------------------------------------------------------------------------
// The cache

TEST_F(AppDataTest, WrittenItemsAreAnsweredFromTheCache) {
  std::unique_ptr<CAppData> store(newLocal());
  ASSERT_EQ(0, store->setData("colors", buffer("written"), nullptr, kDat));
  fs::remove(userLocal() + "colors");
  putFile(machineLocal() + "colors", block(kDat, "machine"));

  EXPECT_EQ("written", get(*store, "colors", kDat));
  EXPECT_EQ("", get(*store, "colors", kLst));
  // A refresh reads the sources again and caches what it finds...
  EXPECT_EQ("machine", get(*store, "colors", kDat, true));
  fs::remove(machineLocal() + "colors");
  EXPECT_EQ("machine", get(*store, "colors", kDat));
  // ...and falls back to the cached copy, whatever its tag, when nothing can be read.
  EXPECT_EQ("machine", get(*store, "colors", kLst, true));
  EXPECT_EQ("machine", get(*store, "colors", kDat, true));
}

TEST_F(AppDataTest, ReadItemsAreCachedAndMissingOnesAreNot) {
  std::unique_ptr<CAppData> store(newLocal());
  EXPECT_EQ("", get(*store, "late", kDat));
  putFile(machineLocal() + "late", block(kDat, "arrived"));
  putFile(machineLocal() + "early", block(kDat, "first"));
  EXPECT_EQ("arrived", get(*store, "late", kDat));
  EXPECT_EQ("first", get(*store, "early", kDat));
  putFile(machineLocal() + "early", block(kDat, "second"));
  EXPECT_EQ("first", get(*store, "early", kDat));
  EXPECT_EQ("second", get(*store, "early", kDat, true));
  // A read never creates a folder.
  EXPECT_FALSE(fs::exists(root() + "/user"));
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST_F(AppDataTest, TheFirstWriteCreatesTheUserFolderAndTheFileReadsBack) {
  std::string payload;
  for (int i = 0; i < 70000; ++i)
    payload += char(i * 31 % 251);
  {
    std::unique_ptr<CAppData> store(newLocal());
    ASSERT_EQ(0, store->setData("palette", buffer(payload), nullptr, kDat));
    ASSERT_EQ(0, store->setData("palette", buffer("replaced"), nullptr, kDat));
    ASSERT_EQ(0, store->setData("big", buffer(payload), nullptr, kLst));
  }
  EXPECT_EQ(block(kDat, "replaced"), qeltest::readFile(userLocal() + "palette"));
  // Only the items: no temporary file is left behind.
  std::vector<std::string> names;
  for (auto const& entry : fs::directory_iterator(userLocal()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"big", "palette"}), names);

  std::unique_ptr<CAppData> fresh(newLocal());
  EXPECT_EQ("replaced", get(*fresh, "palette", kDat));
  EXPECT_EQ(payload, get(*fresh, "big", kLst));
  EXPECT_EQ("", get(*fresh, "big", kDat));
}

TEST_F(AppDataTest, AFailedWriteKeepsTheOldFileAndIsReported) {
  std::string const key = "palette";
  putFile(userLocal() + key, block(kDat, "old"));
  std::unique_ptr<CAppData> store(newLocal());
  ItemOwner owner;
  ItemListener listener(&owner);
  CString const name = key.c_str();
  listener.setUpdateNotifier(store.get(), &name);

  long err = 0;
  {
    // Random bytes do not compress: the block outgrows the limit.
    qeltest::FileSizeLimit limit(1000);
    ASSERT_TRUE(limit.isSet());
    std::string big;
    for (unsigned i = 0, x = 1; i < 5000; ++i, x = x * 1103515245u + 12345u)
      big += char(x >> 23);
    err = store->setData(key.c_str(), buffer(big), &owner, kDat);
  }
  CString message;
  ASSERT_TRUE(qel::isError(err, message, false));
  EXPECT_EQ("Unable to save application data item 'palette' in folder '" + userLocal() +
                "': there is no room for it (only part of it could be written).\n",
            utf8(message));
  EXPECT_TRUE(owner.updates.empty());
  EXPECT_EQ(block(kDat, "old"), qeltest::readFile(userLocal() + key));
  EXPECT_EQ(std::vector<std::string>{key}, qeltest::entries(userLocal()));
  // Nothing unsaved is cached: the store answers what the file holds.
  EXPECT_EQ("old", get(*store, key.c_str(), kDat));
  EXPECT_EQ("old", get(*store, key.c_str(), kDat, true));
}

namespace {

// What a test looks at of a path: its bytes (a folder: none), its kind and permission bits.
struct PathState {
  std::string bytes;
  mode_t mode = 0;
  bool operator==(PathState const& other) const { return bytes == other.bytes && mode == other.mode; }
};

void PrintTo(PathState const& state, std::ostream* out) {
  *out << "mode " << std::oct << state.mode << std::dec << ", " << state.bytes.size() << " bytes";
}

PathState stateOf(std::string const& path) {
  PathState state;
  struct stat info {};
  EXPECT_EQ(0, ::lstat(path.c_str(), &info)) << path;
  state.mode = info.st_mode;
  if (S_ISREG(info.st_mode)) {
    // Read past the permission bits (the superuser's), as the user's backup would be.
    state.bytes = qeltest::readFile(path);
  }
  return state;
}

} // namespace

// An item file that stands in the user folder but cannot be opened (no read permission for the
// user, as a host run once as another user leaves it; a folder in its place; a link that loops)
// is never taken for no item: the read says which file and why, no later source answers in its
// place, and every write of the item is refused with the same words, leaving the file, its mode
// and the folder as they were (no lock, temporary or kept file). A file read whole before answers
// that copy, and its writes are refused too, although its stamp is as the read saw it. Once the
// file opens again, it reads whole, a look at it finds it changed, and it can be changed.
TEST_F(AppDataTest, AFileThatCannotBeOpenedIsNeverTakenForNoneNorWrittenOver) {
  enum class Kind { NoPermission, Folder, LinkLoop };
  // The system's words in the process's language ("Permission denied").
  std::string const denied = std::strerror(EACCES), loops = std::strerror(ELOOP);
  struct Case {
    char const* name;
    Kind kind;
    bool readBefore;
    std::string reason;
  } const cases[] = {
      {"no read permission", Kind::NoPermission, false, denied},
      {"no read permission since a whole read", Kind::NoPermission, true, denied},
      {"a folder in its place", Kind::Folder, false, "a folder stands in its place"},
      {"a symbolic link to itself", Kind::LinkLoop, false, loops},
  };
  int row = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const key = "unopened-" + std::to_string(row++);
    std::string const path = userLocal() + key;
    putFile(path, block(kLst, "user"));
    putFile(machineLocal() + key, block(kLst, "machine"));
    embed("AppDataLocal_" + key, block(kLst, "embedded"));
    std::unique_ptr<CAppData> store(newLocal());
    ItemOwner owner;
    ItemListener listener(&owner);
    CString const name = key.c_str();
    listener.setUpdateNotifier(store.get(), &name);
    if (c.readBefore) {
      ASSERT_EQ("user", get(*store, key.c_str(), kLst, true));
    }
    switch (c.kind) {
    case Kind::NoPermission:
      ASSERT_EQ(0, ::chmod(path.c_str(), 0));
      break;
    case Kind::Folder:
      ASSERT_EQ(0, ::unlink(path.c_str()));
      ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));
      break;
    case Kind::LinkLoop:
      ASSERT_EQ(0, ::unlink(path.c_str()));
      ASSERT_EQ(0, ::symlink(key.c_str(), path.c_str()));
      break;
    }
    PathState const before = stateOf(path);
    std::vector<std::string> const folderBefore = qeltest::entries(userLocal());
    std::string const why = "the file '" + path + "' cannot be read (" + c.reason + ")";
    {
      // Permissions hold as for any user, also when the tests run as the superuser.
      qeltest::PermissionsHold permissions;
      ASSERT_TRUE(permissions.isSet());
      CByteBuffer data = buffer("stale");
      CAppData::CReadReport report;
      store->getData(key.c_str(), data, kLst, true, &report);
      EXPECT_EQ(c.readBefore ? "user" : "", bytesOf(data));
      EXPECT_TRUE(report.isUnreadable);
      EXPECT_FALSE(report.isDamaged);
      EXPECT_EQ(c.readBefore, report.isEarlier);
      EXPECT_EQ(path, utf8(report.path));
      EXPECT_EQ(c.reason, utf8(report.reason));
      EXPECT_TRUE(report.keptAside.isEmpty());
      // Looked at again: as it was, so nothing is read again or told.
      EXPECT_FALSE(store->refreshIfChanged(key.c_str(), kLst));

      EXPECT_EQ("Unable to write application data item '" + key + "' without reading it first: " + why + ".",
                qeltest::firstLine(store->setData(key.c_str(), buffer("plain"), nullptr, kLst)));
      EXPECT_NE("", qeltest::firstLine(store->setNumberedData(key.c_str(), buffer("numbered"), nullptr, kLst,
                                                              CAppData::takeChangeNumber(), nullptr)));
      bool changed = false;
      CAppData::CChangeReport change;
      EXPECT_NE("", qeltest::firstLine(store->changeData(
                        key.c_str(), kLst, nullptr,
                        [&](CByteBuffer&, bool&) -> long {
                          changed = true;
                          return 0;
                        },
                        &change)));
      EXPECT_FALSE(changed) << "a change was made to what was not read";
      EXPECT_EQ(why, utf8(change.failure));
      EXPECT_TRUE(change.found.isUnreadable);
      EXPECT_EQ(path, utf8(change.found.path));
    }
    EXPECT_EQ(before, stateOf(path));
    EXPECT_EQ(folderBefore, qeltest::entries(userLocal()));

    switch (c.kind) {
    case Kind::NoPermission:
      ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
      break;
    case Kind::Folder:
      ASSERT_EQ(0, ::rmdir(path.c_str()));
      putFile(path, block(kLst, "user"));
      break;
    case Kind::LinkLoop:
      ASSERT_EQ(0, ::unlink(path.c_str()));
      putFile(path, block(kLst, "user"));
      break;
    }
    owner.updates.clear();
    EXPECT_TRUE(store->refreshIfChanged(key.c_str(), kLst));
    EXPECT_EQ(1u, owner.updates.size());
    CAppData::CReadReport report;
    CByteBuffer data;
    store->getData(key.c_str(), data, kLst, false, &report);
    EXPECT_EQ("user", bytesOf(data));
    EXPECT_FALSE(report.isUnreadable);
    ASSERT_EQ("", qeltest::firstLine(store->changeData(key.c_str(), kLst, nullptr, [](CByteBuffer& bytes, bool&) -> long {
      bytes = buffer(bytesOf(bytes) + " changed");
      return 0;
    })));
    EXPECT_EQ(block(kLst, "user changed"), qeltest::readFile(path));
  }

  // The machine-wide file of an item the user has none of, unreadable: no later source answers in
  // its place, and a change, which is made to what was read, is refused.
  std::string const key = "unopened-machine";
  putFile(machineLocal() + key, block(kLst, "machine"));
  putFile(bundleLocal() + key, block(kLst, "bundle"));
  ASSERT_EQ(0, ::chmod((machineLocal() + key).c_str(), 0));
  std::unique_ptr<CAppData> store(newLocal());
  qeltest::PermissionsHold permissions;
  ASSERT_TRUE(permissions.isSet());
  CByteBuffer data;
  CAppData::CReadReport report;
  store->getData(key.c_str(), data, kLst, true, &report);
  EXPECT_EQ("", bytesOf(data));
  EXPECT_TRUE(report.isUnreadable);
  EXPECT_EQ(machineLocal() + key, utf8(report.path));
  CAppData::CChangeReport change;
  EXPECT_NE("", qeltest::firstLine(store->changeData(key.c_str(), kLst, nullptr, [](CByteBuffer&, bool&) -> long { return 0; }, &change)));
  EXPECT_EQ("the file '" + machineLocal() + key + "' cannot be read (" + denied + ")", utf8(change.failure));
  EXPECT_FALSE(fs::exists(userLocal() + key));
}

// A file the user made read-only, or the system keeps from changes (immutable), in a folder the
// user can write, keeps its protection: a write is refused and names the file, not the folder,
// and leaves its bytes and mode; so does a rename that the file's own rights refuse (another
// user's file in a folder that keeps others' files: the sticky bit), where the folder took the
// temporary file. An ordinary write keeps the permission bits the file had.
TEST_F(AppDataTest, AFileTheUserProtectedStaysAsItIsAndAWriteKeepsItsMode) {
  enum class Kind { ReadOnly, Immutable, OthersInStickyFolder };
  // The system's words in the process's language ("Permission denied").
  std::string const denied = std::strerror(EACCES), notPermitted = std::strerror(EPERM);
  struct Refused {
    char const* name;
    Kind kind;
    std::string why; // after "the file '...' "
  } const refused[] = {
      {"read-only", Kind::ReadOnly, "cannot be written (" + denied + ")"},
      {"immutable", Kind::Immutable, "cannot be written (" + notPermitted + ")"},
      {"another user's in a sticky folder", Kind::OthersInStickyFolder, "cannot be replaced (" + notPermitted + ")"},
  };
  std::string const folder = userLocal();
  std::unique_ptr<CAppData> store(newLocal());
  ASSERT_EQ(0, store->setData("first", buffer("makes the folder"), nullptr, kLst));
  int row = 0;
  for (Refused const& c : refused) {
    SCOPED_TRACE(c.name);
    std::string const key = "protected-" + std::to_string(row++);
    std::string const path = folder + key;
    putFile(path, block(kLst, "user"));
    std::unique_ptr<qeltest::ImmutableFile> immutable;
    uid_t const nobody = 65534;
    switch (c.kind) {
    case Kind::ReadOnly:
      ASSERT_EQ(0, ::chmod(path.c_str(), 0444));
      break;
    case Kind::Immutable:
      immutable = std::make_unique<qeltest::ImmutableFile>(path);
      ASSERT_TRUE(immutable->isSet()) << immutable->error();
      break;
    case Kind::OthersInStickyFolder:
      // The file and the folder are another user's; the folder lets anyone add files, but only a
      // file's owner replace it. Writable for all: only the folder's rule refuses the rename.
      ASSERT_EQ(0, ::chmod(path.c_str(), 0666));
      ASSERT_EQ(0, ::chown(path.c_str(), nobody, nobody)) << "making another user's file takes the superuser";
      ASSERT_EQ(0, ::chmod(folder.c_str(), 01777));
      ASSERT_EQ(0, ::chown(folder.c_str(), nobody, nobody));
      break;
    }
    PathState const before = stateOf(path);
    std::string const why = "the file '" + path + "' " + c.why;
    CAppData::CChangeReport change;
    long err = 0;
    std::string plainError;
    {
      qeltest::PermissionsHold permissions;
      ASSERT_TRUE(permissions.isSet());
      ASSERT_EQ("user", get(*store, key.c_str(), kLst, true));
      err = store->changeData(key.c_str(), kLst, nullptr, [](CByteBuffer& bytes, bool&) -> long {
        bytes = buffer("changed");
        return 0;
      }, &change);
      plainError = qeltest::firstLine(store->setData(key.c_str(), buffer("plain"), nullptr, kLst));
    }
    if (c.kind == Kind::OthersInStickyFolder) {
      ASSERT_EQ(0, ::chown(folder.c_str(), ::geteuid(), ::getegid()));
      ASSERT_EQ(0, ::chmod(folder.c_str(), 0755));
    }
    EXPECT_NE("", qeltest::firstLine(err));
    EXPECT_EQ(why, utf8(change.failure));
    EXPECT_EQ("Unable to save application data item '" + key + "' in folder '" + folder + "': " + why + ".", plainError);
    EXPECT_EQ(before, stateOf(path));
    EXPECT_EQ("user", get(*store, key.c_str(), kLst));
    for (std::string const& name : qeltest::entries(folder))
      EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;
  }

  // The bits a user gave a file stay through an ordinary write (and a change), whatever the umask.
  for (mode_t const mode : {mode_t(0600), mode_t(0640), mode_t(0664)}) {
    std::string const key = "mode-" + std::to_string(mode);
    putFile(folder + key, block(kLst, "user"));
    ASSERT_EQ(0, ::chmod((folder + key).c_str(), mode));
    ASSERT_EQ(0, store->setData(key.c_str(), buffer("written"), nullptr, kLst));
    EXPECT_EQ(mode, stateOf(folder + key).mode & 07777) << key;
    ASSERT_EQ(0, store->changeData(key.c_str(), kLst, nullptr, [](CByteBuffer& bytes, bool&) -> long {
      bytes = buffer("changed");
      return 0;
    }));
    EXPECT_EQ(mode, stateOf(folder + key).mode & 07777) << key;
    EXPECT_EQ(block(kLst, "changed"), qeltest::readFile(folder + key));
  }
}

TEST_F(AppDataTest, ADamagedUserFileIsKeptAsideBeforeAWriteReplacesIt) {
  std::string const good = block(kDat, "good");
  std::string random;
  for (int i = 0; i < 300; ++i)
    random += char((i * 167 + 13) & 0xFF);
  struct Case {
    char const* name;
    std::string file;
  };
  Case const cases[] = {
      {"another tag", block(kStr, stringPayload("user"))},
      {"truncated", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"random bytes", random},
  };
  int row = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const key = "kept-" + std::to_string(row++);
    putFile(userLocal() + key, c.file);
    std::unique_ptr<CAppData> store(newLocal());
    CString aside;
    ASSERT_EQ(0, store->setData(key.c_str(), buffer("new"), nullptr, kDat, &aside));
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_EQ(0u, utf8(aside).rfind(userLocal() + key + ".damaged-", 0)) << utf8(aside);
    EXPECT_EQ(c.file, qeltest::readFile(utf8(aside)));
    EXPECT_EQ("new", get(*store, key.c_str(), kDat, true));
    // A whole file is simply replaced.
    ASSERT_EQ(0, store->setData(key.c_str(), buffer("newer"), nullptr, kDat, &aside));
    EXPECT_TRUE(aside.isEmpty());
  }

  // A copy kept before is never replaced, also within the same second; a change that finds the
  // bytes damaged keeps the file too.
  std::unique_ptr<CAppData> store(newLocal());
  std::vector<std::string> kept;
  for (char const* damaged : {"first", "second"}) {
    putFile(userLocal() + "twice", damaged);
    CString aside;
    ASSERT_EQ(0, store->setData("twice", buffer("new"), nullptr, kDat, &aside));
    kept.push_back(utf8(aside));
  }
  CAppData::CChangeReport report;
  ASSERT_EQ(0, store->changeData("twice", kDat, nullptr,
                                 [&](CByteBuffer& data, bool&) -> long {
                                   EXPECT_EQ("new", bytesOf(data));
                                   report.isDamaged = true;
                                   data = buffer("mended");
                                   return 0;
                                 },
                                 &report));
  kept.push_back(utf8(report.found.keptAside));
  ASSERT_EQ(3u, kept.size());
  EXPECT_NE(kept[0], kept[1]);
  EXPECT_NE(kept[1], kept[2]);
  EXPECT_EQ("first", qeltest::readFile(kept[0]));
  EXPECT_EQ("second", qeltest::readFile(kept[1]));
  EXPECT_EQ(block(kDat, "new"), qeltest::readFile(kept[2]));
  EXPECT_EQ("mended", get(*store, "twice", kDat, true));

  // A write that fails leaves the damaged file where it was, and the copy kept before it stays
  // (another process may have told of it): the next write finds it and keeps no second one.
  putFile(userLocal() + "failing", "damaged");
  CString aside;
  long err = 0;
  {
    qeltest::FileSizeLimit limit(8);
    ASSERT_TRUE(limit.isSet());
    err = store->setData("failing", buffer("a value that does not fit"), nullptr, kDat, &aside);
  }
  EXPECT_TRUE(qel::isError(err));
  EXPECT_TRUE(aside.isEmpty());
  EXPECT_EQ("damaged", qeltest::readFile(userLocal() + "failing"));
  std::vector<std::string> copies;
  for (auto const& name : qeltest::entries(userLocal()))
    if (name.rfind("failing.damaged-", 0) == 0)
      copies.push_back(name);
  ASSERT_EQ(1u, copies.size());
  EXPECT_EQ("damaged", qeltest::readFile(userLocal() + copies[0]));
  ASSERT_EQ(0, store->setData("failing", buffer("fits"), nullptr, kDat, &aside));
  EXPECT_EQ(utf8(aside), userLocal() + copies[0]);
}

namespace {

// The file systems a damaged file is kept aside on: the test's own folder, which renames without
// replacing; one without such renames, where the copy takes its name as a hard link; and one
// without hard links either (FAT, exFAT, some network and user-space mounts), where an empty claim
// takes the name and the copy is renamed over it (platform::renameToNewPath).
struct FileSystemCase {
  char const* name;
  bool lacks;
  qeltest::FileSystemLacks::What what;
};
FileSystemCase const kFileSystems[] = {
    {"no-replace renames", false, qeltest::FileSystemLacks::NoReplaceRename},
    {"no no-replace renames: hard links", true, qeltest::FileSystemLacks::NoReplaceRename},
    {"neither no-replace renames nor hard links: a claim", true, qeltest::FileSystemLacks::NoReplaceRenameNorLinks},
};

// What a stand-in refused (or let through) in one process: renames, links refused, links made.
struct Refusals {
  int renames = 0;
  int links = 0;
  int linksMade = 0;
  Refusals& operator+=(Refusals const& other) {
    renames += other.renames;
    links += other.links;
    linksMade += other.linksMade;
    return *this;
  }
};

Refusals refusalsOf(qeltest::FileSystemLacks const* lacks) {
  return lacks ? Refusals{lacks->refusedRenames(), lacks->refusedLinks(), lacks->links()} : Refusals{};
}

// That the stand-in of the case refused what the case names, for calls that were made.
void expectRefusedAsNamed(FileSystemCase const& c, Refusals const& seen) {
  if (!c.lacks)
    return;
  EXPECT_GT(seen.renames, 0) << "no no-replace rename was refused";
  if (c.what == qeltest::FileSystemLacks::NoReplaceRename)
    EXPECT_GT(seen.linksMade, 0) << "no hard link was made";
  else
    EXPECT_GT(seen.links, 0) << "no hard link was refused";
}

std::vector<std::string> keptCopies(std::string const& folder, std::string const& key) {
  std::vector<std::string> copies;
  for (auto const& name : qeltest::entries(folder))
    if (name.rfind(key + ".damaged-", 0) == 0)
      copies.push_back(name);
  return copies;
}

// The name a damaged file is first kept under: after the time it was last written (UTC).
std::string keptName(std::string const& path, std::string const& key) {
  struct stat info {};
  EXPECT_EQ(0, ::stat(path.c_str(), &info));
  std::time_t const written = info.st_mtim.tv_sec;
  std::tm parts{};
  gmtime_r(&written, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
  return key + ".damaged-" + stamp;
}

} // namespace

// Where the folder renames without replacing, or makes hard links, or neither, a damaged file is
// kept aside as a copy, and the write that follows succeeds; each later save of the item too.
TEST_F(AppDataTest, ADamagedFileIsKeptAsideAsACopyWhereTheFolderHasNoLinks) {
  for (auto const& fileSystem : kFileSystems) {
    if (!fileSystem.lacks)
      continue;
    SCOPED_TRACE(fileSystem.name);
    std::string const key = std::string("no-links-") + (fileSystem.what == qeltest::FileSystemLacks::NoReplaceRename ? "1" : "2");
    putFile(userLocal() + key, "damaged");
    std::unique_ptr<CAppData> store(newLocal());
    qeltest::FileSystemLacks lacks(fileSystem.what);
    for (int save = 0; save < 3; ++save) {
      SCOPED_TRACE(save);
      CString aside;
      ASSERT_EQ("", qeltest::firstLine(store->setData(key.c_str(), buffer("new"), nullptr, kDat, &aside)));
      EXPECT_EQ("new", get(*store, key.c_str(), kDat, true));
      if (save == 0) {
        ASSERT_FALSE(aside.isEmpty());
        EXPECT_EQ(0u, utf8(aside).rfind(userLocal() + key + ".damaged-", 0)) << utf8(aside);
        EXPECT_EQ("damaged", qeltest::readFile(utf8(aside)));
      } else {
        EXPECT_TRUE(aside.isEmpty());
      }
    }
    expectRefusedAsNamed(fileSystem, refusalsOf(&lacks));
    EXPECT_EQ(1u, keptCopies(userLocal(), key).size());
  }
}

// The copy kept of a damaged file is a file of its own: writing the item's file in place (as
// "cp backup item" does, into the same inode) or replacing it leaves the copy holding the damaged
// bytes, on every kind of folder.
TEST_F(AppDataTest, TheKeptCopyOfADamagedFileStaysAsItWasWhenTheFileIsWrittenInPlace) {
  std::string const damaged = block(kLst, "a list of banks").substr(0, 20);
  int row = 0;
  for (auto const& fileSystem : kFileSystems) {
    SCOPED_TRACE(fileSystem.name);
    std::unique_ptr<qeltest::FileSystemLacks> lacks(fileSystem.lacks ? new qeltest::FileSystemLacks(fileSystem.what) : nullptr);
    std::string const key = "in-place-" + std::to_string(row++);
    putFile(userLocal() + key, damaged);
    std::unique_ptr<CAppData> store(newLocal());
    CByteBuffer data;
    CAppData::CReadReport report;
    store->getData(key.c_str(), data, kLst, true, &report);
    ASSERT_TRUE(report.isDamaged);
    std::string const kept = utf8(report.keptAside);
    ASSERT_EQ(0u, kept.rfind(userLocal() + key + ".damaged-", 0)) << kept;
    expectRefusedAsNamed(fileSystem, refusalsOf(lacks.get()));
    {
      std::ofstream inPlace(userLocal() + key, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
      inPlace << "a backup written into the same file";
    }
    EXPECT_EQ(damaged, qeltest::readFile(kept));
    ASSERT_EQ(0, store->setData(key.c_str(), buffer("new"), nullptr, kLst));
    EXPECT_EQ(damaged, qeltest::readFile(kept));
  }
}

// An older version kept a damaged file aside by linking it under a set-aside name: that name is
// the damaged file itself, so whatever is written into the file (a backup copied over it with
// cp, which writes into the same inode) changes it too. It is never taken for a kept copy: the
// read makes a real one, which still holds the damaged bytes after the backup is copied over.
TEST_F(AppDataTest, AHardLinkOfTheDamagedFileIsNoKeptCopyOfIt) {
  std::string const whole = block(kLst, "the banks as they were last saved, before the crash");
  std::string const damaged = whole.substr(0, whole.size() / 2);
  std::string const key = "linked";
  putFile(userLocal() + key, damaged);
  std::string const link = userLocal() + keptName(userLocal() + key, key);
  ASSERT_EQ(0, ::link((userLocal() + key).c_str(), link.c_str()));
  std::unique_ptr<CAppData> store(newLocal());
  CByteBuffer data;
  CAppData::CReadReport report;
  store->getData(key.c_str(), data, kLst, true, &report);
  ASSERT_TRUE(report.isDamaged);
  std::string const kept = utf8(report.keptAside);
  ASSERT_EQ(0u, kept.rfind(userLocal() + key + ".damaged-", 0)) << kept;
  EXPECT_NE(link, kept);
  struct stat keptInfo {};
  struct stat fileInfo {};
  ASSERT_EQ(0, ::stat(kept.c_str(), &keptInfo));
  ASSERT_EQ(0, ::stat((userLocal() + key).c_str(), &fileInfo));
  EXPECT_NE(fileInfo.st_ino, keptInfo.st_ino);

  std::string const backup = root() + "/backup";
  putFile(backup, block(kLst, "the banks as they were backed up"));
  qeltest::TempDir runDir;
  qeltest::ProgramRun const run = qeltest::runProgram("/bin/cp", {backup, userLocal() + key}, runDir);
  ASSERT_EQ(0, run.exitCode) << run.err;
  // cp wrote into the file itself, and so into the link.
  struct stat copiedInfo {};
  ASSERT_EQ(0, ::stat((userLocal() + key).c_str(), &copiedInfo));
  EXPECT_EQ(fileInfo.st_ino, copiedInfo.st_ino);
  EXPECT_EQ(qeltest::readFile(backup), qeltest::readFile(link));
  EXPECT_EQ(damaged, qeltest::readFile(kept));
  // The restored file reads whole, and is replaced without being kept; the copy and the link
  // are left as they are.
  EXPECT_EQ("the banks as they were backed up", get(*store, key.c_str(), kLst, true));
  CString aside;
  ASSERT_EQ(0, store->setData(key.c_str(), buffer("new"), nullptr, kLst, &aside));
  EXPECT_TRUE(aside.isEmpty());
  EXPECT_EQ(damaged, qeltest::readFile(kept));
  EXPECT_EQ(2u, keptCopies(userLocal(), key).size());
}

// A file that is damaged as one kind of item and whole as another (a string item read as data):
// a read as the one kind keeps it aside, a read as the other finds it whole, and the write as the
// first kind names the copy that its read named, which a read from the cache still reports.
TEST_F(AppDataTest, TheWriteNamesTheCopyItsReadKeptAfterAReadAsAnotherKind) {
  std::string const file = block(kStr, stringPayload("a string item"));
  std::string const key = "two-kinds";
  putFile(userLocal() + key, file);
  std::unique_ptr<CAppData> store(newLocal());
  CByteBuffer data;
  CAppData::CReadReport report;
  store->getData(key.c_str(), data, kDat, false, &report);
  ASSERT_TRUE(report.isDamaged);
  std::string const kept = utf8(report.keptAside);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ("a string item", utf8(store->getString(key.c_str(), "default")));
  CAppData::CReadReport cached;
  store->getData(key.c_str(), data, kDat, false, &cached);
  EXPECT_TRUE(cached.isDamaged);
  EXPECT_EQ(kept, utf8(cached.keptAside));
  CString aside;
  ASSERT_EQ(0, store->setData(key.c_str(), buffer("data"), nullptr, kDat, &aside));
  EXPECT_EQ(kept, utf8(aside));
  EXPECT_EQ(file, qeltest::readFile(kept));
  EXPECT_EQ(1u, keptCopies(userLocal(), key).size());

  // A store that saw the file only as a string keeps it aside when it writes it as data.
  putFile(userLocal() + key, file);
  std::unique_ptr<CAppData> other(newLocal());
  EXPECT_EQ("a string item", utf8(other->getString(key.c_str(), "default")));
  ASSERT_EQ(0, other->setData(key.c_str(), buffer("data"), nullptr, kDat, &aside));
  ASSERT_FALSE(aside.isEmpty());
  EXPECT_EQ(file, qeltest::readFile(utf8(aside)));
}

// One damaged file is kept once, whoever reads it: processes that read it at the same moment, and
// a later process, all name the same copy, on every kind of folder; on a folder where a claim
// takes the name first, also when the rename that fills it is slow. The copy is named after the
// time the damaged file was last written.
TEST_F(AppDataTest, ADamagedFileIsKeptOnceByEveryProcessThatReadsIt) {
  constexpr int kProcesses = 5;
  std::string damaged = block(kLst, std::string(200000, 'x'));
  damaged[damaged.size() / 2] ^= 0x21;
  struct Case {
    FileSystemCase fileSystem;
    int renameDelayMs;
  };
  Case const cases[] = {{kFileSystems[0], 0}, {kFileSystems[1], 0}, {kFileSystems[2], 0}, {kFileSystems[2], 20}};
  int row = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.fileSystem.name);
    SCOPED_TRACE("rename delay " + std::to_string(c.renameDelayMs) + " ms");
    std::unique_ptr<qeltest::FileSystemLacks> lacks(c.fileSystem.lacks ? new qeltest::FileSystemLacks(c.fileSystem.what) : nullptr);
    std::string const key = "read-at-once-" + std::to_string(row++);
    putFile(userLocal() + key, damaged);
    qeltest::delayEachRename(c.renameDelayMs);
    int go[2];
    ASSERT_EQ(0, ::pipe(go));
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      pid_t const child = ::fork();
      if (child == 0) {
        ::close(go[1]);
        char byte = 0;
        // All start when the pipe closes.
        if (::read(go[0], &byte, 1) != 0)
          ::_exit(2);
        std::unique_ptr<CAppData> store(newLocal());
        CByteBuffer data;
        CAppData::CReadReport report;
        store->getData(key.c_str(), data, kLst, true, &report);
        Refusals const refused = refusalsOf(lacks.get());
        std::ofstream(root() + "/told-" + std::to_string(i)) << utf8(report.keptAside);
        std::ofstream(root() + "/refused-" + std::to_string(i)) << refused.renames << ' ' << refused.links << ' ' << refused.linksMade;
        ::_exit(report.isDamaged ? 0 : 1);
      }
      ASSERT_GT(child, 0);
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t child : children) {
      int status = -1;
      ASSERT_EQ(child, ::waitpid(child, &status, 0));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    qeltest::delayEachRename(0);
    Refusals refused;
    for (int i = 0; i < kProcesses; ++i) {
      std::ifstream in(root() + "/refused-" + std::to_string(i));
      Refusals one;
      in >> one.renames >> one.links >> one.linksMade;
      refused += one;
    }
    expectRefusedAsNamed(c.fileSystem, refused);
    std::vector<std::string> const copies = keptCopies(userLocal(), key);
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(damaged, qeltest::readFile(userLocal() + copies[0]));
    EXPECT_EQ(keptName(userLocal() + key, key), copies[0]);
    for (int i = 0; i < kProcesses; ++i)
      EXPECT_EQ(userLocal() + copies[0], qeltest::readFile(root() + "/told-" + std::to_string(i))) << i;
    // A later process, and a write, find it again.
    std::unique_ptr<CAppData> later(newLocal());
    CByteBuffer data;
    CAppData::CReadReport report;
    later->getData(key.c_str(), data, kLst, true, &report);
    EXPECT_EQ(userLocal() + copies[0], utf8(report.keptAside));
    std::unique_ptr<CAppData> writer(newLocal());
    CString aside;
    ASSERT_EQ(0, writer->setData(key.c_str(), buffer("new"), nullptr, kLst, &aside));
    EXPECT_EQ(userLocal() + copies[0], utf8(aside));
    EXPECT_EQ(1u, keptCopies(userLocal(), key).size());
  }
}

// On a folder where a claim takes the name first, a reader stopped between its claim and the
// rename that fills it holds up a second reader, which waits for the copy rather than keeping a
// second one; when the first is killed there, the second takes its empty claim over: one copy,
// under the first name, holding the damaged bytes, and no empty file is left.
TEST_F(AppDataTest, AReaderKilledBeforeItFillsItsClaimLeavesNoEmptyCopy) {
  std::string damaged = block(kLst, std::string(50000, 'k'));
  damaged[damaged.size() / 2] ^= 0x11;
  std::string const key = "claimed";
  putFile(userLocal() + key, damaged);
  std::string const name = keptName(userLocal() + key, key);
  qeltest::FileSystemLacks lacks(qeltest::FileSystemLacks::NoReplaceRenameNorLinks);
  auto reader = [&](bool stop) {
    pid_t const child = ::fork();
    if (child == 0) {
      if (stop)
        qeltest::stopAtNextRename();
      std::unique_ptr<CAppData> store(newLocal());
      CByteBuffer data;
      CAppData::CReadReport report;
      store->getData(key.c_str(), data, kLst, true, &report);
      std::ofstream(root() + "/told") << utf8(report.keptAside);
      ::_exit(report.isDamaged && lacks.refusedLinks() > 0 ? 0 : 1);
    }
    return child;
  };
  pid_t const first = reader(true);
  ASSERT_GT(first, 0);
  int status = -1;
  ASSERT_EQ(first, ::waitpid(first, &status, WUNTRACED));
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  // Its claim: an empty file under the name.
  EXPECT_EQ(std::vector<std::string>{name}, keptCopies(userLocal(), key));
  EXPECT_EQ("", qeltest::readFile(userLocal() + name));

  pid_t const second = reader(false);
  ASSERT_GT(second, 0);
  // Once the second has written its copy too (a second temporary file of the damaged file's
  // size) it is at the claim, or about to be: the first is killed there.
  auto copiesWritten = [&] {
    int count = 0;
    for (auto const& entry : qeltest::entries(userLocal())) {
      std::error_code error;
      count += entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".tmp") == 0 &&
               fs::file_size(userLocal() + entry, error) == damaged.size();
    }
    return count;
  };
  for (int i = 0; i < 30000 && copiesWritten() < 2; ++i)
    ::usleep(1000);
  EXPECT_EQ(2, copiesWritten());
  ASSERT_EQ(0, ::kill(first, SIGKILL));
  ASSERT_EQ(first, ::waitpid(first, &status, 0));
  ASSERT_EQ(second, ::waitpid(second, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(userLocal() + name, qeltest::readFile(root() + "/told"));
  EXPECT_EQ(std::vector<std::string>{name}, keptCopies(userLocal(), key));
  EXPECT_EQ(damaged, qeltest::readFile(userLocal() + name));

  // A claim left by a reader killed while nobody waited is taken over by the next reader.
  std::string const later = "claimed-later";
  putFile(userLocal() + later, damaged);
  std::string const laterName = keptName(userLocal() + later, later);
  pid_t const killed = ::fork();
  if (killed == 0) {
    qeltest::stopAtNextRename();
    std::unique_ptr<CAppData> store(newLocal());
    CByteBuffer data;
    store->getData(later.c_str(), data, kLst, true);
    ::_exit(0);
  }
  ASSERT_GT(killed, 0);
  ASSERT_EQ(killed, ::waitpid(killed, &status, WUNTRACED));
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  ASSERT_EQ(0, ::kill(killed, SIGKILL));
  ASSERT_EQ(killed, ::waitpid(killed, &status, 0));
  EXPECT_EQ("", qeltest::readFile(userLocal() + laterName));
  std::unique_ptr<CAppData> store(newLocal());
  CByteBuffer data;
  CAppData::CReadReport report;
  store->getData(later.c_str(), data, kLst, true, &report);
  EXPECT_EQ(userLocal() + laterName, utf8(report.keptAside));
  EXPECT_EQ(std::vector<std::string>{laterName}, keptCopies(userLocal(), later));
  EXPECT_EQ(damaged, qeltest::readFile(userLocal() + laterName));
  EXPECT_GT(lacks.refusedLinks(), 0);
}

// On a folder where a claim takes the name first, a reader stopped anywhere between its claim's
// creation and its rename (before its rename, or before it marks its claim) for longer than others
// wait: a second reader keeps no copy of its own (its report names none), and a write or a change
// is refused after one wait at most and says that another program is still saving the copy,
// leaving the damaged file, so that when the first goes on its copy is the only one. When it is
// killed instead, the next reader takes over a claim it had marked; one it had not marked is
// nothing provably ours, so the next reader keeps the copy under "-2" and leaves it. Either way
// later reads and the write name the one copy kept, which holds the damaged bytes.
TEST_F(AppDataTest, AReaderStoppedPastTheWaitLeavesOneCopyWhetherItGoesOnOrIsKilled) {
  std::string payload;
  for (int i = 0; payload.size() < 20000; ++i)
    payload += std::to_string(i * 7919 % 10007) + ' ';
  std::string damaged = block(kLst, payload);
  damaged[damaged.size() / 2] ^= 0x11;
  qeltest::FileSystemLacks lacks(qeltest::FileSystemLacks::NoReplaceRenameNorLinks);
  enum class Second { Reads, Writes, Changes };
  struct Case {
    char const* what;
    bool stopsBeforeMark;
    Second second;
    bool firstGoesOn;
  };
  Case const cases[] = {
      {"stopped before its rename: a second read, then the first goes on", false, Second::Reads, true},
      {"stopped before its rename: a write, then the first is killed", false, Second::Writes, false},
      {"stopped before its mark: a change, then the first goes on", true, Second::Changes, true},
      {"stopped before its mark: a write, then the first is killed", true, Second::Writes, false},
  };
  int row = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string const key = "stopped-" + std::to_string(row++);
    putFile(userLocal() + key, damaged);
    std::string const name = keptName(userLocal() + key, key);
    std::string const told = root() + "/told-" + key;
    // Killed and waited for when the case ends, whatever happened.
    struct Reader {
      pid_t pid = -1;
      ~Reader() {
        if (pid > 0) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
      }
    } first;
    first.pid = ::fork();
    if (first.pid == 0) {
      if (c.stopsBeforeMark)
        qeltest::stopBeforeNextClaimIsMarked();
      else
        qeltest::stopAtNextRename();
      std::unique_ptr<CAppData> store(newLocal());
      CByteBuffer data;
      CAppData::CReadReport report;
      store->getData(key.c_str(), data, kLst, true, &report);
      std::ofstream(told) << utf8(report.keptAside);
      ::_exit(report.isDamaged ? 0 : 1);
    }
    ASSERT_GT(first.pid, 0);
    int status = -1;
    ASSERT_EQ(first.pid, ::waitpid(first.pid, &status, WUNTRACED));
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(std::vector<std::string>{name}, keptCopies(userLocal(), key));

    std::unique_ptr<CAppData> second(newLocal());
    if (c.second == Second::Reads) {
      CByteBuffer data;
      CAppData::CReadReport report;
      second->getData(key.c_str(), data, kLst, true, &report);
      EXPECT_TRUE(report.isDamaged);
      EXPECT_TRUE(report.keptAside.isEmpty()) << utf8(report.keptAside);
    } else {
      // Its read and its write each meet the claim: one wait between them, never two.
      long long const paused = qeltest::pausedMicrosecondsOfThisThread();
      CString aside;
      CAppData::CChangeReport report;
      std::string const refused = qeltest::firstLine(
          c.second == Second::Writes ? second->setData(key.c_str(), buffer("new"), nullptr, kLst, &aside)
                                     : second->changeData(key.c_str(), kLst, nullptr,
                                                          [](CByteBuffer& data, bool&) {
                                                            data = buffer("new");
                                                            return 0L;
                                                          },
                                                          &report));
      EXPECT_LE(qeltest::pausedMicrosecondsOfThisThread() - paused, qel::platform::kClaimWaitMs * 1000LL);
      EXPECT_NE(std::string::npos, refused.find("another program is still saving")) << refused;
      EXPECT_TRUE(aside.isEmpty());
      EXPECT_TRUE(report.found.keptAside.isEmpty());
      EXPECT_FALSE(report.isBusy);
      EXPECT_TRUE(damaged == qeltest::readFile(userLocal() + key)) << "the damaged file was replaced";
    }
    EXPECT_EQ(std::vector<std::string>{name}, keptCopies(userLocal(), key)) << "a second copy was kept";

    // The name the copy ends under: the claim's, unless its maker was killed before marking it.
    std::string kept = name;
    if (c.firstGoesOn) {
      ASSERT_EQ(0, ::kill(first.pid, SIGCONT));
      ASSERT_EQ(first.pid, ::waitpid(first.pid, &status, 0));
      first.pid = -1;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(userLocal() + name, qeltest::readFile(told));
    } else {
      ASSERT_EQ(0, ::kill(first.pid, SIGKILL));
      ASSERT_EQ(first.pid, ::waitpid(first.pid, &status, 0));
      first.pid = -1;
      if (c.stopsBeforeMark)
        kept = name + "-2";
    }
    std::unique_ptr<CAppData> later(newLocal());
    CByteBuffer data;
    CAppData::CReadReport report;
    later->getData(key.c_str(), data, kLst, true, &report);
    EXPECT_EQ(userLocal() + kept, utf8(report.keptAside));
    CString aside;
    ASSERT_EQ("", qeltest::firstLine(second->setData(key.c_str(), buffer("new"), nullptr, kLst, &aside)));
    EXPECT_EQ(userLocal() + kept, utf8(aside));
    EXPECT_EQ(damaged, qeltest::readFile(userLocal() + kept));
    if (kept == name) {
      EXPECT_EQ(std::vector<std::string>{name}, keptCopies(userLocal(), key));
    } else {
      EXPECT_EQ((std::vector<std::string>{name, kept}), keptCopies(userLocal(), key));
      EXPECT_EQ(0, int(fs::file_size(userLocal() + name))) << "the unmarked claim is left as it was";
    }
  }
  EXPECT_GT(lacks.refusedLinks(), 0);
}

// What stands under the name a damaged file is kept under and is not this user's copy of it is
// never reported as the copy: the user's own fresh empty file there (on a folder where a claim
// takes the name first, it looks like a claim, but carries no claim's mark) is not waited for, and
// another user's file holding the same bytes is not the user's to keep or remove. Each time a copy
// of the user's own is made beside it, and the file there is left as it was.
TEST_F(AppDataTest, AFileThatIsNotTheUsersCopyUnderTheKeptNameIsNotReportedAsIt) {
  std::string damaged = block(kLst, std::string(2000, 'u'));
  damaged[damaged.size() / 2] ^= 0x11;
  bool const asRoot = ::geteuid() == 0;
  struct Case {
    char const* what;
    bool othersFile;
  };
  Case const cases[] = {{"the user's fresh empty file", false}, {"another user's copy", true}};
  int row = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.othersFile && !asRoot) {
      ADD_FAILURE() << "only a test running as root can give a file to another user";
      continue;
    }
    std::unique_ptr<qeltest::FileSystemLacks> lacks(
        c.othersFile ? nullptr : new qeltest::FileSystemLacks(qeltest::FileSystemLacks::NoReplaceRenameNorLinks));
    std::string const key = "not-a-copy-" + std::to_string(row++);
    putFile(userLocal() + key, damaged);
    std::string const name = keptName(userLocal() + key, key);
    std::string const standing = c.othersFile ? damaged : std::string();
    putFile(userLocal() + name, standing);
    if (c.othersFile) {
      ASSERT_EQ(0, ::chown((userLocal() + name).c_str(), 4242, 4242));
    }
    std::unique_ptr<CAppData> store(newLocal());
    CByteBuffer data;
    CAppData::CReadReport report;
    int const pauses = qeltest::pausesOfThisThread();
    store->getData(key.c_str(), data, kLst, true, &report);
    if (!c.othersFile) {
      EXPECT_EQ(pauses, qeltest::pausesOfThisThread()) << "the read waited for an empty file without a claim's mark";
    }
    ASSERT_TRUE(report.isDamaged);
    EXPECT_EQ(userLocal() + name + "-2", utf8(report.keptAside));
    EXPECT_EQ(damaged, qeltest::readFile(userLocal() + name + "-2"));
    struct stat kept {};
    ASSERT_EQ(0, ::stat((userLocal() + name + "-2").c_str(), &kept));
    EXPECT_EQ(::geteuid(), kept.st_uid);
    EXPECT_EQ(standing, qeltest::readFile(userLocal() + name));
    if (lacks) {
      EXPECT_GT(lacks->refusedLinks(), 0);
    }
  }
}

// Knowing of damage is the default of every read: the part kept of a list or preset whose stream
// ended early goes only to a reader that asks for the report; any other reads the item as none.
// A file read whole before and damaged since answers that earlier copy, and the report says so.
TEST_F(AppDataTest, OnlyAReaderThatAsksForTheReportGetsThePartOfADamagedFile) {
  constexpr int kPrs = qel::makeTag('a', 'p', 'r', 's');
  std::string const payload = "a preset record, whole but for the stream's check value";
  std::string const cut = block(kPrs, payload).substr(0, block(kPrs, payload).size() - 2);
  putFile(userLocal() + "cut-preset", cut);
  std::unique_ptr<CAppData> store(newLocal());
  for (bool refresh : {true, false, true}) {
    SCOPED_TRACE(refresh);
    EXPECT_EQ("", get(*store, "cut-preset", kPrs, refresh));
    CByteBuffer data;
    CAppData::CReadReport report;
    store->getData("cut-preset", data, kPrs, refresh, &report);
    EXPECT_EQ(payload, bytesOf(data));
    EXPECT_TRUE(report.isDamaged && report.isCut && !report.isEarlier);
  }

  std::string const whole = block(kLst, "banks read whole");
  putFile(userLocal() + "earlier", whole);
  EXPECT_EQ("banks read whole", get(*store, "earlier", kLst, true));
  std::string damaged = whole;
  damaged.back() ^= 0x01;
  putFile(userLocal() + "earlier", damaged);
  CByteBuffer data;
  CAppData::CReadReport report;
  store->getData("earlier", data, kLst, true, &report);
  EXPECT_EQ("banks read whole", bytesOf(data));
  EXPECT_TRUE(report.isDamaged && report.isEarlier && !report.isCut);
  EXPECT_EQ(damaged, qeltest::readFile(utf8(report.keptAside)));
  EXPECT_EQ("banks read whole", get(*store, "earlier", kLst, true));
}

TEST_F(AppDataTest, AStoreWhoseUserFolderCannotBeCreatedIsDisabledForGood) {
  putFile(root() + "/user/Quelmar", "a file where a folder should be");
  putFile(machineLocal() + "item", block(kDat, "machine"));
  std::unique_ptr<CAppData> store(newLocal());
  ItemOwner owner;
  ItemListener listener(&owner);
  CString const name = "item";
  listener.setUpdateNotifier(store.get(), &name);

  // Reads work until the first write finds that the folder cannot be made.
  EXPECT_EQ("machine", get(*store, "item", kDat));
  EXPECT_TRUE(qel::isError(store->setData("item", buffer("new"), &owner, kDat)));
  EXPECT_TRUE(owner.updates.empty());
  EXPECT_EQ("", get(*store, "item", kDat));
  EXPECT_EQ("", get(*store, "item", kDat, true));
  EXPECT_EQ("d", utf8(store->getString("item", "d")));
  // Also once the obstacle has gone.
  fs::remove(root() + "/user/Quelmar");
  EXPECT_TRUE(qel::isError(store->setString("item", "text", nullptr)));
  EXPECT_FALSE(fs::exists(root() + "/user/Quelmar"));
  EXPECT_EQ("", get(*store, "item", kDat));
}

TEST_F(AppDataTest, AStoreWithoutAUserPreferencesFolderReadsAndStoresNothing) {
  qeltest::ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
  qeltest::ScopedEnv noHome("HOME", nullptr);
  embed("AppDataLocal_nowhere", block(kDat, "embedded"));
  putFile(machineLocal() + "nowhere", block(kDat, "machine"));
  std::unique_ptr<CAppData> store(newLocal());
  EXPECT_EQ("", get(*store, "nowhere", kDat));
  EXPECT_TRUE(qel::isError(store->setData("nowhere", buffer("x"), nullptr, kDat)));
  EXPECT_EQ("", get(*store, "nowhere", kDat));

  // The first write decides just the same when it comes first.
  std::unique_ptr<CAppData> writer(newLocal());
  EXPECT_TRUE(qel::isError(writer->setData("nowhere", buffer("x"), nullptr, kDat)));
  EXPECT_EQ("", get(*writer, "nowhere", kDat));
}

TEST_F(AppDataTest, FoldersComeFromTheEnvironmentAtFirstUse) {
  // $HOME/.config when $XDG_CONFIG_HOME is relative; /etc/xdg when no machine entry is absolute.
  qeltest::ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
  qeltest::ScopedEnv dirs("XDG_CONFIG_DIRS", "relative:");
  std::unique_ptr<CAppData> store(newLocal());
  ASSERT_EQ(0, store->setData("where", buffer("x"), nullptr, kDat));
  EXPECT_TRUE(fs::is_regular_file(root() + "/home/.config/Quelmar/Audio Plug-Ins/Merivane/where"));
  // Later changes of the environment do not move the store.
  qeltest::ScopedEnv moved("XDG_CONFIG_HOME", (root() + "/elsewhere").c_str());
  ASSERT_EQ(0, store->setData("where", buffer("y"), nullptr, kDat));
  EXPECT_FALSE(fs::exists(root() + "/elsewhere"));
}

// ---------------------------------------------------------------------------------------------
// Item keys

TEST_F(AppDataTest, KeysThatWouldLeaveOrHideInTheFolderAreRefused) {
  CString withZero;
  withZero.assign("a\0b", 3);
  CString surrogateDots = ".";
  surrogateDots += 0xD800;
  surrogateDots += '.';
  struct Case {
    char const* name;
    CString key;
  };
  Case const refused[] = {
      {"empty", ""},         {"dot", "."},          {"dots", ".."},       {"parent path", "../escape"},
      {"slash", "a/b"},      {"leading slash", "/abs"}, {"trailing slash", "dir/"}, {"backslash", "a\\b"},
      {"backslash parent", "..\\escape"}, {"zero", withZero}, {"dots after encoding", surrogateDots},
  };
  std::unique_ptr<CAppData> store(newLocal());
  ItemOwner owner;
  ItemListener listener(&owner);
  for (auto const& c : refused) {
    SCOPED_TRACE(c.name);
    listener.setUpdateNotifier(store.get(), &c.key);
    long err = store->setData(c.key, buffer("payload"), &owner, kDat);
    EXPECT_TRUE(qel::isError(err));
    EXPECT_EQ(0, store->setData("probe", buffer("x"), nullptr, kDat)); // the store stays usable
    CByteBuffer out = buffer("stale");
    store->getData(c.key, out, kDat, false);
    EXPECT_EQ(0, out.capacity());
    EXPECT_FALSE(CAppData::isValidKey(c.key));
  }
  EXPECT_TRUE(owner.updates.empty());
  // Nothing but the probe was written anywhere.
  std::vector<std::string> files;
  for (auto const& entry : fs::recursive_directory_iterator(root()))
    if (entry.is_regular_file())
      files.push_back(entry.path().string());
  EXPECT_EQ((std::vector<std::string>{userLocal() + "probe"}), files);

  // Names that stay inside the folder are items like any other.
  CString accented = "caf";
  accented += 0xE9;
  // Every key that names a readable file can be written, up to the longest file name.
  CString const longest = std::string(255, 'k').c_str();
  for (CString const& key :
       {CString(".hidden"), CString("..."), CString("a..b"), CString("ui-scale"), accented, longest}) {
    SCOPED_TRACE(utf8(key));
    EXPECT_TRUE(CAppData::isValidKey(key));
    ASSERT_EQ(0, store->setData(key, buffer(utf8(key)), nullptr, kDat));
    std::unique_ptr<CAppData> fresh(newLocal());
    CByteBuffer out;
    fresh->getData(key, out, kDat, false);
    EXPECT_EQ(utf8(key), bytesOf(out));
  }
}

// ---------------------------------------------------------------------------------------------
// Listeners and filter ids

TEST_F(AppDataTest, ListenersOfAnItemAreToldAfterASuccessfulWriteWithTheSender) {
  std::unique_ptr<CAppData> store(newLocal());
  ItemOwner scaleOwner;
  ItemOwner otherOwner;
  ItemListener scale(&scaleOwner);
  ItemListener other(&otherOwner);
  CString const scaleName = "ui-scale";
  CString const otherName = "other";
  scale.setUpdateNotifier(store.get(), &scaleName);
  other.setUpdateNotifier(store.get(), &otherName);

  int sender = 0;
  ASSERT_EQ(0, store->setString("ui-scale", "1.5", &sender));
  ASSERT_EQ(1u, scaleOwner.updates.size());
  EXPECT_EQ(&sender, scaleOwner.updates[0].Originator);
  EXPECT_EQ(store->getFilter(&scaleName), scaleOwner.updates[0].FilterId);
  EXPECT_TRUE(otherOwner.updates.empty());

  ASSERT_EQ(0, store->setData("other", buffer("x"), nullptr, kDat));
  EXPECT_EQ(1u, scaleOwner.updates.size());
  ASSERT_EQ(1u, otherOwner.updates.size());
  EXPECT_EQ(nullptr, otherOwner.updates[0].Originator);

  // A listener runs once the store's lock is free: another thread can read the store meanwhile.
  std::atomic<bool> readByOtherThread{false};
  std::atomic<bool> timedOut{false};
  scaleOwner.onUpdate = [&, s = store.get()] {
    auto reader = std::make_shared<std::promise<std::string>>();
    auto result = reader->get_future();
    std::thread([reader, s] { reader->set_value(utf8(s->getString("ui-scale", "none"))); }).detach();
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      timedOut = true;
      return;
    }
    readByOtherThread = result.get() == "2.0";
  };
  ASSERT_EQ(0, store->setString("ui-scale", "2.0", &sender));
  if (timedOut) {
    ADD_FAILURE() << "the store was still locked while its listeners ran";
    store.release(); // the waiting reader still refers to it
    return;
  }
  EXPECT_TRUE(readByOtherThread);
  EXPECT_EQ(2u, scaleOwner.updates.size());
}

// Another process replaces an item's file behind this store's back: one look at the file finds
// it, reads it again and tells the item's listeners, with no sender; a change that then writes
// nothing tells them too. Nothing is told for the store's own writes or an item it never read.
TEST_F(AppDataTest, AnItemReplacedByAnotherProcessIsReadAgainAndItsListenersAreTold) {
  std::unique_ptr<CAppData> store(newLocal());
  std::unique_ptr<CAppData> other(newLocal());
  ItemOwner owner;
  ItemListener listener(&owner);
  CString const name = "banks";
  listener.setUpdateNotifier(store.get(), &name);

  EXPECT_FALSE(store->refreshIfChanged("banks", kLst));
  ASSERT_EQ(0, store->setData("banks", buffer("one"), nullptr, kLst));
  owner.updates.clear();
  EXPECT_FALSE(store->refreshIfChanged("banks", kLst));

  ASSERT_EQ(0, other->setData("banks", buffer("two"), nullptr, kLst));
  EXPECT_EQ("one", get(*store, "banks", kLst));
  EXPECT_TRUE(store->refreshIfChanged("banks", kLst));
  EXPECT_EQ("two", get(*store, "banks", kLst));
  ASSERT_EQ(1u, owner.updates.size());
  EXPECT_EQ(nullptr, owner.updates[0].Originator);
  EXPECT_EQ(store->getFilter(&name), owner.updates[0].FilterId);
  EXPECT_FALSE(store->refreshIfChanged("banks", kLst));
  EXPECT_EQ(1u, owner.updates.size());

  // A change that writes nothing still brings the others' value in, once.
  ASSERT_EQ(0, other->setData("banks", buffer("three"), nullptr, kLst));
  auto const keep = [](CByteBuffer&, bool& write) -> long {
    write = false;
    return 0;
  };
  ASSERT_EQ(0, store->changeData("banks", kLst, nullptr, keep));
  EXPECT_EQ("three", get(*store, "banks", kLst));
  EXPECT_EQ(2u, owner.updates.size());
  ASSERT_EQ(0, store->changeData("banks", kLst, nullptr, keep));
  EXPECT_EQ(2u, owner.updates.size());
  EXPECT_FALSE(store->refreshIfChanged("banks", kLst));

  // A removed file is a change too; the cached value stays the answer.
  fs::remove(userLocal() + "banks");
  EXPECT_TRUE(store->refreshIfChanged("banks", kLst));
  EXPECT_EQ("three", get(*store, "banks", kLst));
}

// A process stopped or hung while it changes an item holds the item's lock: a change beside it
// waits a few seconds, not without end, then says that another program is changing the item and
// changes nothing (change is not called, the file and the cache stay), so that it can be made
// again; once the process is gone it is.
TEST_F(AppDataTest, AChangeBesideAStoppedProcessGivesUpAndCanBeMadeAgain) {
  std::unique_ptr<CAppData> store(newLocal());
  ASSERT_EQ(0, store->setData("banks", buffer("one"), nullptr, kLst));
  std::string const before = qeltest::readFile(userLocal() + "banks");
  bool called = false;
  auto const change = [&called](CByteBuffer& data, bool&) -> long {
    called = true;
    data = buffer("two");
    return 0;
  };
  CAppData::CChangeReport report;
  {
    qeltest::StoppedLockHolder stopped(userLocal() + ".banks.lock");
    ASSERT_TRUE(stopped.holding());
    long const err = store->changeData("banks", kLst, nullptr, change, &report);
    EXPECT_FALSE(stopped.endedByWatchdog()) << "the change waited until the stopped process was ended";
    EXPECT_EQ("Unable to change application data item 'banks': another program is changing it. Try again in a moment.",
              qeltest::firstLine(err));
  }
  EXPECT_TRUE(report.isBusy);
  EXPECT_FALSE(called);
  EXPECT_EQ(before, qeltest::readFile(userLocal() + "banks"));
  EXPECT_EQ("one", get(*store, "banks", kLst));

  ASSERT_EQ(0, store->changeData("banks", kLst, nullptr, change, &report));
  EXPECT_FALSE(report.isBusy);
  EXPECT_TRUE(called);
  EXPECT_EQ("two", get(*store, "banks", kLst, true));
}

TEST_F(AppDataTest, FilterIdsNumberItemNamesPerStore) {
  std::unique_ptr<CAppData> store(newLocal());
  std::unique_ptr<CAppData> other(newGlobal());
  CString const a = "a";
  CString const b = "b";
  CString const c = "c";
  EXPECT_EQ(1, store->getFilter(&a));
  EXPECT_EQ(2, store->getFilter(&b));
  EXPECT_EQ(1, store->getFilter(&a));
  // Reads, writes and refused writes of new names take the next ids too.
  EXPECT_EQ("", get(*store, "c", kDat));
  EXPECT_EQ(3, store->getFilter(&c));
  ASSERT_EQ(0, store->setData("d", buffer("x"), nullptr, kDat));
  EXPECT_EQ(4, store->getFilterNoSync("d"));
  EXPECT_EQ(5, store->getFilterNoSync("e"));
  EXPECT_EQ(0, store->getFilter(nullptr));
  EXPECT_EQ(1, other->getFilter(&c));
}

TEST(CAppData, TheProcessWideStores) {
  // Checked without using them, so that no test fixes their folders for the rest of the run.
  EXPECT_EQ("Quelmar/Audio Plug-Ins/", utf8(qel::AppDataGlobal.getRelativeFolder()));
  EXPECT_EQ("", utf8(qel::AppDataGlobal.getModuleSubfolder()));
  EXPECT_EQ("AppDataGlobal_", utf8(qel::AppDataGlobal.getDefaultPrefix()));
  EXPECT_EQ("Quelmar/Audio Plug-Ins/", utf8(qel::AppDataGlobal.getExtraFolderName()));
  EXPECT_EQ("Quelmar/Audio Plug-Ins/Merivane/", utf8(qel::AppDataLocal.getRelativeFolder()));
  EXPECT_EQ("Merivane/", utf8(qel::AppDataLocal.getModuleSubfolder()));
  EXPECT_EQ("AppDataLocal_", utf8(qel::AppDataLocal.getDefaultPrefix()));
  EXPECT_EQ("", utf8(qel::AppDataLocal.getExtraFolderName()));
}

// The process-wide stores are made while the host loads the library, where a refused block could
// not be caught: a store asks for none until its first call, which makes what the store needs
// whole or not at all. A first call with any of its blocks refused answers as a refused call
// does, and the next call finds a store that reads, writes and ends as any other.
TEST_F(AppDataTest, AStoreAsksForNoBlockUntilItsFirstCallAndARefusedOneIsMadeAgainWhole) {
  {
    qeltest::RefuseBlocks refuse;
    CAppDataLocal local("Quelmar", "Audio Plug-Ins", "Merivane");
    CAppDataGlobal global("Quelmar", "Audio Plug-Ins");
    EXPECT_EQ(0, refuse.asked());
  }
  struct Case {
    char const* name;
    std::function<void(CAppData&)> first; // the store's first call, refused at a block
  };
  CString const key = "item";
  Case const cases[] = {
      {"a plain write", [](CAppData& store) { qel::isError(store.setData("item", buffer("refused"), nullptr, kDat)); }},
      {"a read", [](CAppData& store) { get(store, "item", kDat); }},
      {"a listener's attach", [&key](CAppData& store) { store.getFilter(&key); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    long blocks = 0;
    {
      CAppDataLocal counted("Quelmar", "Audio Plug-Ins", "Merivane");
      qeltest::RefuseBlocks count(1L << 40);
      c.first(counted);
      blocks = count.asked();
    }
    ASSERT_GT(blocks, 0);
    for (long k = 1; k <= blocks; ++k) {
      SCOPED_TRACE("block " + std::to_string(k) + " of " + std::to_string(blocks));
      {
        CAppDataLocal store("Quelmar", "Audio Plug-Ins", "Merivane");
        bool const isWrite = std::string(c.name) == "a plain write";
        bool escaped = false;
        {
          qeltest::RefuseBlocks refuse(k);
          try {
            c.first(store);
          } catch (std::bad_alloc const&) {
            escaped = true;
          }
          ASSERT_EQ(1, refuse.refused());
        }
        EXPECT_FALSE(escaped && isWrite) << "a plain write answers its failure";
        EXPECT_EQ("Quelmar/Audio Plug-Ins/Merivane/", utf8(store.getRelativeFolder()));
        std::string const next = "next " + std::to_string(k);
        ASSERT_EQ("", qeltest::firstLine(store.setData("item", buffer(next), nullptr, kDat)));
        EXPECT_EQ(next, get(store, "item", kDat));
        uint64_t const number = CAppData::takeChangeNumber();
        ASSERT_EQ(0, store.setNumberedData("item", buffer(next + " numbered"), nullptr, kDat, number, nullptr));
      }
      std::unique_ptr<CAppData> fresh(newLocal());
      EXPECT_EQ("next " + std::to_string(k) + " numbered", get(*fresh, "item", kDat));
    }
  }
}

// Host threads may make the first call of a store at once: one of them makes it, the others wait
// for it, and every call answers as from a store made once.
TEST_F(AppDataTest, ThreadsThatMakeAStoresFirstCallsAtOnceFindOneStore) {
  constexpr int kThreads = 6;
  std::unique_ptr<CAppData> store(newLocal());
  CString const key = "item";
  ItemOwner owners[kThreads];
  std::vector<std::unique_ptr<ItemListener>> listeners;
  for (auto& owner : owners)
    listeners.push_back(std::make_unique<ItemListener>(&owner));
  std::promise<void> go;
  std::shared_future<void> const started = go.get_future().share();
  std::vector<std::thread> threads;
  std::vector<std::string> reads(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      started.wait();
      // Half attach first (the store's getFilter), half read first.
      if (t % 2 == 0) {
        listeners[size_t(t)]->setUpdateNotifier(store.get(), &key);
        reads[size_t(t)] = get(*store, "item", kDat);
      } else {
        reads[size_t(t)] = get(*store, "item", kDat);
        listeners[size_t(t)]->setUpdateNotifier(store.get(), &key);
      }
    });
  go.set_value();
  for (auto& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ("", reads[size_t(t)]);
    EXPECT_EQ(1, listeners[size_t(t)]->getFilterId());
  }
  int sender = 0;
  ASSERT_EQ("", qeltest::firstLine(store->setData("item", buffer("written"), &sender, kDat)));
  for (auto const& owner : owners) {
    ASSERT_EQ(1u, owner.updates.size());
    EXPECT_EQ(&sender, owner.updates[0].Originator);
  }
  EXPECT_EQ(block(kDat, "written"), qeltest::readFile(userLocal() + "item"));
}

// ---------------------------------------------------------------------------------------------
// Writers of one item at once

// Two stores of this process (the products of one vendor share the global folder) and one of
// another process replace one item again and again, each with a value of its own. Every write
// succeeds, and the item's file always holds one of the values whole, however they interleave.
TEST_F(AppDataTest, ConcurrentWritersOfOneItemLeaveOneWholeValue) {
  constexpr int kWriters = 3;
  constexpr int kWrites = 40;
  // Bytes that do not compress, so that every file takes several system writes.
  std::vector<std::string> values;
  for (int w = 0; w < kWriters; ++w) {
    std::string value;
    for (unsigned i = 0, x = 7u + unsigned(w); i < 40000u + 3000u * unsigned(w); ++i, x = x * 1664525u + 1013904223u)
      value += char(x >> 24);
    values.push_back(value);
  }
  std::string const path = userGlobal() + "shared";
  {
    std::unique_ptr<CAppData> first(newGlobal());
    ASSERT_EQ(0, first->setData("shared", buffer(values[0]), nullptr, kDat));
  }
  // Which value the file holds, or -1 when it holds none of them whole.
  auto const whichValue = [&] {
    std::string const bytes = qeltest::readFile(path);
    qel::CMemoryReader reader(reinterpret_cast<unsigned char const*>(bytes.data()), int(bytes.size()));
    CByteBuffer payload;
    if (qel::isError(reader.readCompressedData(payload, kDat)))
      return -1;
    auto const found = std::find(values.begin(), values.end(), bytesOf(payload));
    return found == values.end() ? -1 : int(found - values.begin());
  };

  // The other process is started before this one has threads of its own.
  pid_t const child = ::fork();
  if (child == 0) {
    std::unique_ptr<CAppData> store(newGlobal());
    int failures = 0;
    for (int i = 0; i < kWrites; ++i)
      failures += qel::isError(store->setData("shared", buffer(values[kWriters - 1]), nullptr, kDat)) ? 1 : 0;
    ::_exit(failures == 0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);

  std::atomic<int> failures{0};
  std::atomic<int> running{kWriters - 1};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters - 1; ++w) {
    writers.emplace_back([&, w] {
      std::unique_ptr<CAppData> store(newGlobal());
      for (int i = 0; i < kWrites; ++i)
        if (qel::isError(store->setData("shared", buffer(values[size_t(w)]), nullptr, kDat)))
          ++failures;
      --running;
    });
  }
  int reads = 0;
  int broken = 0;
  while (running > 0 || reads == 0) {
    broken += whichValue() < 0 ? 1 : 0;
    ++reads;
  }
  for (auto& writer : writers)
    writer.join();
  int status = -1;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0, broken) << "of " << reads << " reads";
  EXPECT_GE(whichValue(), 0);
  // Every temporary file is gone.
  std::vector<std::string> names = qeltest::entries(userGlobal());
  EXPECT_EQ((std::vector<std::string>{"shared"}), names);
}

// ---------------------------------------------------------------------------------------------
// No call waits for another's disk

// While a thread's write of one item waits on a disk that does not answer (held before its
// rename), the store's other calls go on: reads of that item from the cache, reads and writes of
// other items, a look for another process's change. Each returns while the write is still held;
// the held write then ends as it would have.
TEST_F(AppDataTest, NoCallWaitsForAWriteOfAnotherItemOrForTheWriteOfACachedOne) {
  std::unique_ptr<CAppData> store(newLocal());
  ASSERT_EQ(0, store->setData("slow", buffer("before"), nullptr, kDat));
  ASSERT_EQ(0, store->setData("other", buffer("other"), nullptr, kDat));
  putFile(userLocal() + "unread", block(kDat, "on disk"));
  struct Case {
    char const* name;
    std::function<void()> call;
  };
  std::string answer;
  Case const cases[] = {
      {"a read of the item being written", [&] { answer = get(*store, "slow", kDat); }},
      {"a read of another item", [&] { answer = get(*store, "other", kDat); }},
      {"a read of another item's file", [&] { answer = get(*store, "unread", kDat); }},
      {"a read of another item's file again", [&] { answer = get(*store, "other", kDat, true); }},
      {"a write of another item", [&] { answer = std::to_string(store->setData("other", buffer("other"), nullptr, kDat)); }},
      {"a look for another process's change", [&] { answer = store->refreshIfChanged("other", kDat) ? "changed" : "same"; }},
      {"a new item name", [&] { answer = std::to_string(store->getFilter(&store->getRelativeFolder()) > 0); }},
  };
  std::string const expected[] = {"before", "other", "on disk", "other", "0", "same", "1"};
  int i = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    long written = -1;
    qeltest::HeldWrite write([&] { written = store->setData("slow", buffer("after"), nullptr, kDat); });
    ASSERT_TRUE(write.isHeld());
    EXPECT_TRUE(write.returnsWhileHeld(c.call)) << "it waited for the held write";
    EXPECT_EQ(expected[i++], answer);
    write.letGo();
    EXPECT_EQ(0, written);
    EXPECT_EQ(block(kDat, "after"), qeltest::readFile(userLocal() + "slow"));
    ASSERT_EQ(0, store->setData("slow", buffer("before"), nullptr, kDat));
  }
}

// Numbered changes of one item: each is the item's at once, a lower number changes nothing, and a
// change made while another call writes the item returns at once and is written after that write
// by the store's own writer, not by that call, which writes its own change only: the file ends
// with the highest change.
TEST_F(AppDataTest, ANumberedChangeIsTheItemsAtOnceAndItsFileEndsWithTheHighest) {
  std::unique_ptr<CAppData> store(newLocal());
  ItemOwner owner;
  ItemListener listener(&owner);
  CString const name = "setting";
  listener.setUpdateNotifier(store.get(), &name);
  int published = 0;
  auto const change = [&](char const* text, uint64_t number) {
    return store->setNumberedData("setting", buffer(text), &owner, kDat, number, [&] { ++published; });
  };
  auto const numbered = [&] {
    CByteBuffer data;
    uint64_t const number = store->getNumberedData("setting", data, kDat);
    return bytesOf(data) + " #" + std::to_string(number);
  };
  uint64_t const first = CAppData::takeChangeNumber();
  uint64_t const second = CAppData::takeChangeNumber();
  uint64_t const third = CAppData::takeChangeNumber();
  ASSERT_LT(first, second);
  ASSERT_LT(second, third);

  EXPECT_EQ(" #0", numbered());
  ASSERT_EQ(0, change("one", first));
  EXPECT_EQ(1, published);
  EXPECT_EQ("one #" + std::to_string(first), numbered());
  EXPECT_EQ(block(kDat, "one"), qeltest::readFile(userLocal() + "setting"));
  ASSERT_EQ(1u, owner.updates.size());
  EXPECT_EQ(&owner, owner.updates[0].Originator);

  int writerFiles = -1;
  {
    qeltest::HeldWrite write([&] {
      int const before = qeltest::renamesOfThisThread();
      EXPECT_EQ(0, change("two", second));
      writerFiles = qeltest::renamesOfThisThread() - before;
    });
    ASSERT_TRUE(write.isHeld());
    EXPECT_EQ("two #" + std::to_string(second), numbered());
    EXPECT_TRUE(write.returnsWhileHeld([&] { EXPECT_EQ(0, change("three", third)); }));
    EXPECT_EQ(3, published);
    EXPECT_EQ("three #" + std::to_string(third), numbered());
    // A late change of a lower number: nothing happens.
    EXPECT_TRUE(write.returnsWhileHeld([&] { EXPECT_EQ(0, change("late", first)); }));
    EXPECT_EQ(3, published);
    EXPECT_EQ(block(kDat, "one"), qeltest::readFile(userLocal() + "setting"));
  }
  EXPECT_EQ(1, writerFiles) << "the call that wrote \"two\" wrote the later change too";
  EXPECT_EQ("three #" + std::to_string(third), numbered());
  EXPECT_TRUE(qeltest::waitUntil([&] { return block(kDat, "three") == qeltest::readFile(userLocal() + "setting"); }))
      << "the store's writer never wrote the last change";
  std::unique_ptr<CAppData> fresh(newLocal());
  EXPECT_EQ("three", get(*fresh, "setting", kDat));

  // A plain write replaces the item and leaves its number.
  ASSERT_EQ(0, store->setData("setting", buffer("plain"), nullptr, kDat));
  EXPECT_EQ("plain #" + std::to_string(third), numbered());
}

// A process forked from one whose store is busy (a host that forks) has none of its parent's
// threads: its own changes are written, whatever the parent's threads were doing with the item,
// and the store goes without waiting for a writer that is not there. A lock that a thread of the
// parent held at the fork (the item's, across a write held before its rename) is not waited for.
TEST_F(AppDataTest, AProcessForkedFromOneWritingTheItemWritesItsChangesAndEnds) {
  enum Parent { kWriterAtRest, kCallPending, kWriteHeld };
  struct Case {
    char const* name;
    Parent parent; // what the parent's threads are doing at the fork
  };
  for (Case const c : {Case{"the store's writer at rest after a change left to it", kWriterAtRest},
                       Case{"a call between taking its change and writing it", kCallPending},
                       Case{"a call whose write is held before its rename", kWriteHeld}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CAppData> store(newLocal());
    auto const change = [&](char const* text, std::function<void()> const& published) {
      return store->setNumberedData("setting", buffer(text), nullptr, kDat, CAppData::takeChangeNumber(), published);
    };
    ASSERT_EQ(0, change("one", [] {}));
    {
      // A change made while another is written starts the store's writer.
      qeltest::HeldWrite write([&] { EXPECT_EQ(0, change("two", [] {})); });
      ASSERT_TRUE(write.isHeld());
      EXPECT_TRUE(write.returnsWhileHeld([&] { EXPECT_EQ(0, change("three", [] {})); }));
    }
    ASSERT_TRUE(qeltest::waitUntil([&] { return block(kDat, "three") == qeltest::readFile(userLocal() + "setting"); }));
    ASSERT_TRUE(qeltest::waitUntil([] { return qeltest::areThreadsAsleep("app data writer"); }))
        << "the store's writer never came to rest";
    qeltest::Gate published;
    std::thread pending;
    std::unique_ptr<qeltest::HeldWrite> held;
    if (c.parent == kCallPending) {
      pending = std::thread([&] { EXPECT_EQ(0, change("pending", [&] { published.pass(); })); });
      ASSERT_TRUE(published.waitUntilReached());
    } else if (c.parent == kWriteHeld) {
      held.reset(new qeltest::HeldWrite([&] { EXPECT_EQ(0, change("held", [] {})); }));
      ASSERT_TRUE(held->isHeld());
    }

    {
      qeltest::ForkedChild child;
      ASSERT_TRUE(child.started());
      if (child.isChild()) {
        bool const written =
            change("four", [] {}) == 0 && block(kDat, "four") == qeltest::readFile(userLocal() + "setting");
        store.reset();
        std::_Exit(written ? 0 : 3);
      }
      ASSERT_TRUE(child.endsWithin(60.0)) << "the forked process hung: " << child.end();
      EXPECT_EQ("", child.end({{3, "its change was not written"}}));
      EXPECT_EQ(block(kDat, "four"), qeltest::readFile(userLocal() + "setting"));
    }
    if (pending.joinable()) {
      published.open();
      pending.join();
      EXPECT_TRUE(qeltest::waitUntil(
          [&] { return block(kDat, "pending") == qeltest::readFile(userLocal() + "setting"); }));
    }
    if (held) {
      held->letGo();
      EXPECT_EQ(block(kDat, "held"), qeltest::readFile(userLocal() + "setting"));
    }
  }
}

// A forked process forks again (a host's helper that starts a program): the fork's handler, which
// asks for nothing, gives the grandchild locks no thread of it holds, whether the child made its
// locks' successors (it wrote first) or forks before any call of its store; a write held by a
// thread of the first parent holds neither.
TEST_F(AppDataTest, AProcessForkedFromAForkedOneWritesItsChanges) {
  std::unique_ptr<CAppData> store(newLocal());
  auto const change = [&](char const* text) {
    return store->setNumberedData("again", buffer(text), nullptr, kDat, CAppData::takeChangeNumber(), [] {});
  };
  ASSERT_EQ(0, change("one"));
  qeltest::HeldWrite held([&] { EXPECT_EQ(0, change("held")); });
  ASSERT_TRUE(held.isHeld());
  for (bool const childWritesFirst : {true, false}) {
    SCOPED_TRACE(childWritesFirst ? "the child writes before it forks" : "the child forks before any call");
    qeltest::ForkedChild child;
    ASSERT_TRUE(child.started());
    if (child.isChild()) {
      if (childWritesFirst && !(change("child") == 0 && block(kDat, "child") == qeltest::readFile(userLocal() + "again")))
        std::_Exit(3);
      qeltest::ForkedChild grandchild;
      if (!grandchild.started())
        std::_Exit(4);
      if (grandchild.isChild()) {
        bool const written =
            change("grandchild") == 0 && block(kDat, "grandchild") == qeltest::readFile(userLocal() + "again");
        std::_Exit(written ? 0 : 3);
      }
      bool const ended = grandchild.endsWithin(60.0) && grandchild.end().empty();
      std::_Exit(ended ? 0 : 5);
    }
    ASSERT_TRUE(child.endsWithin(120.0)) << "the forked process hung: " << child.end();
    EXPECT_EQ("", child.end({{3, "a change was not written"}, {4, "no fork"}, {5, "the grandchild failed or hung"}}));
    EXPECT_EQ(block(kDat, "grandchild"), qeltest::readFile(userLocal() + "again"));
  }
  held.letGo();
  EXPECT_EQ(block(kDat, "held"), qeltest::readFile(userLocal() + "again"));
}

// A process that ends (exit, quick_exit) while a thread's write of an item is held before its
// rename, and a later change is left to the store's writer: the end waits for the write and writes
// the later change, so that the next start finds the last change in the file and no temporary file
// beside it. The held write is let go a while after the end began, from another thread. The
// process is this case run again alone, in a program of its own.
TEST_F(AppDataTest, AProcessThatEndsWhileAWriteIsHeldLeavesTheLastChangeInTheFile) {
  auto const change = [](CAppData& store, char const* text) {
    return store.setNumberedData("ending", buffer(text), nullptr, kDat, CAppData::takeChangeNumber(), nullptr);
  };
  if (qeltest::isAloneRun()) {
    ::setenv("XDG_CONFIG_HOME", std::getenv("QEL_TEST_USER_FOLDER"), 1);
    std::unique_ptr<CAppData> store(newLocal());
    qeltest::holdNextRename();
    std::thread writing([&] { change(*store, "held"); });
    if (!qeltest::waitUntil([] { return qeltest::isRenameHeld(); }))
      std::_Exit(4);
    if (change(*store, "last") != 0)
      std::_Exit(5);
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      qeltest::releaseHeldRename();
    }).detach();
    writing.detach();
    if (std::string(std::getenv("QEL_TEST_END")) == "quick_exit")
      std::quick_exit(0);
    std::exit(0);
  }
  for (char const* end : {"exit", "quick_exit"}) {
    SCOPED_TRACE(end);
    {
      std::unique_ptr<CAppData> store(newLocal());
      ASSERT_EQ(0, change(*store, "first"));
    }
    qeltest::ForkedChild child;
    ASSERT_TRUE(child.started());
    if (child.isChild())
      qeltest::runThisCaseAlone({{"QEL_TEST_USER_FOLDER", root() + "/user"}, {"QEL_TEST_END", end}});
    ASSERT_TRUE(child.endsWithin(60.0)) << "the ending process hung: " << child.end();
    EXPECT_EQ("", child.end({{4, "the write was never held"},
                             {5, "the last change was refused"},
                             {127, "the program could not be run again"}}));
    EXPECT_EQ(block(kDat, "last"), qeltest::readFile(userLocal() + "ending"));
    for (auto const& name : qeltest::entries(userLocal()))
      EXPECT_EQ(std::string::npos, name.find(".tmp")) << "a temporary file was left: " << name;
  }
}

// A numbered change whose file cannot be written is undone: the item answers what its file holds
// (what was read or written, a numbered change that landed while the failing one waited, or
// nothing), its number stays, its listeners are told with no sender, and the call that wrote it
// gets the failure.
TEST_F(AppDataTest, ANumberedChangeThatCannotBeStoredLeavesTheItemAsItsFileIs) {
  std::string big;
  for (unsigned i = 0, x = 1; i < 5000; ++i, x = x * 1103515245u + 12345u)
    big += char(x >> 23);
  struct Case {
    char const* name;
    char const* before; // the item as written before, or null for none
    char const* landed; // a change written while the failing one waits for it, or null
  };
  for (Case const c : {Case{"written before", "kept", nullptr}, Case{"never written", nullptr, nullptr},
                       Case{"a change landed before it", "kept", "landed"}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CAppData> store(newLocal());
    std::string const key = std::string("refused-") + (c.landed ? "landed" : c.before ? "kept" : "none");
    // Every write here has a sender: only the undo is told with none.
    int const sender = 0;
    void* const writer = const_cast<int*>(&sender);
    std::atomic<int> undone{0};
    NoSenderCounter listener(&undone);
    CString const name = key.c_str();
    listener.setUpdateNotifier(store.get(), &name);
    if (c.before) {
      ASSERT_EQ(0, store->setNumberedData(key.c_str(), buffer(c.before), writer, kDat, CAppData::takeChangeNumber(), nullptr));
    }
    uint64_t const landedNumber = CAppData::takeChangeNumber();
    uint64_t const number = CAppData::takeChangeNumber();
    std::string const expected = c.landed ? c.landed : c.before ? c.before : "";
    auto const item = [&] {
      CByteBuffer data;
      uint64_t const held = store->getNumberedData(key.c_str(), data, kDat);
      return std::make_pair(held, bytesOf(data));
    };
    bool told = false;
    long err = 0;
    {
      // The landed change's file is written and held before its rename, which no size limit stops.
      std::unique_ptr<qeltest::HeldWrite> landing;
      if (c.landed) {
        landing.reset(new qeltest::HeldWrite(
            [&] { EXPECT_EQ(0, store->setNumberedData(key.c_str(), buffer(c.landed), writer, kDat, landedNumber, nullptr)); }));
        ASSERT_TRUE(landing->isHeld());
      }
      // Random bytes do not compress: the block outgrows the limit.
      qeltest::FileSizeLimit limit(1000);
      ASSERT_TRUE(limit.isSet());
      err = store->setNumberedData(key.c_str(), buffer(big), writer, kDat, number, [&] { told = true; });
      if (landing) {
        // Left to the store's writer, which fails once the landed change is written.
        EXPECT_EQ(0, err);
        landing->letGo();
        EXPECT_TRUE(qeltest::waitUntil([&] { return item().second != big; })) << "the change was never undone";
      } else {
        EXPECT_NE("", qeltest::firstLine(err));
      }
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(std::make_pair(number, expected), item());
    EXPECT_EQ(c.before || c.landed ? block(kDat, expected) : "", qeltest::readFile(userLocal() + key));
    EXPECT_TRUE(qeltest::waitUntil([&] { return undone.load() == 1; })) << "the listeners were not told of the undo";
  }
}

// Threads make numbered changes of one item at once, each taking its numbers as it goes: the item
// and its file end with the change of the highest number.
TEST_F(AppDataTest, NumberedChangesOnSeveralThreadsEndWithTheHighest) {
  constexpr int kThreads = 4;
  constexpr int kChanges = 40;
  std::unique_ptr<CAppData> store(newLocal());
  std::atomic<uint64_t> highest{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kChanges; ++i) {
        uint64_t const number = CAppData::takeChangeNumber();
        EXPECT_EQ(0, store->setNumberedData("raced", buffer(std::to_string(number)), nullptr, kDat, number, nullptr));
        uint64_t seen = highest.load();
        while (seen < number && !highest.compare_exchange_weak(seen, number)) {
        }
      }
    });
  for (auto& t : threads)
    t.join();
  CByteBuffer data;
  EXPECT_EQ(highest.load(), store->getNumberedData("raced", data, kDat));
  EXPECT_EQ(std::to_string(highest.load()), bytesOf(data));
  std::string const last = block(kDat, std::to_string(highest.load()));
  EXPECT_TRUE(qeltest::waitUntil([&] { return last == qeltest::readFile(userLocal() + "raced"); }))
      << "the file never held the highest change";
}
