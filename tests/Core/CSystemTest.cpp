/*
 * Checks CSystem's static functions against the real Linux system: paths, file listing and
 * deletion, the module path, the clock, logging and preference folders. The helpers give a test
 * its surroundings (a scratch folder, a changed current folder, a redirected log) and undo them in
 * their destructors, so leaving a test early still cleans up. Results arrive as CString and pass
 * through str() to be compared as UTF-8 text. The module names are static members shared between
 * tests, which is why the test that writes them saves them first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CSystem.h"
#include "Support/ScopedEnv.h"

using qel::CString;
using qel::CSystem;
namespace fs = std::filesystem;

namespace {

// The converted bytes are kept in a local so that they stay alive while they are copied. The copy
// runs to the first zero byte, so a text with a zero inside would be cut there.
std::string str(CString const& s) {
  auto utf8 = s.convertToUTF8();
  return std::string(reinterpret_cast<char const*>(utf8.data()));
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
  // mkdtemp replaces the six X in the buffer it is given, so the pattern has to be a writable
  // string, and afterwards that same string holds the name of the folder made. A failure is
  // recorded, but construction goes on.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "qel-system-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    m_path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  std::string const& path() const { return m_path; }
  std::string operator/(char const* name) const { return m_path + "/" + name; }

private:
  std::string m_path;
};

void writeFile(std::string const& path, char const* text = "x") { std::ofstream(path) << text; }

// Runs a block with the current folder set to another folder.
class CurrentFolder {
public:
  // The old folder is read in the initializer, before the body changes it. Declare the object
  // after the TempFolder it enters: locals are destroyed in reverse order, so the process leaves
  // the folder before it is removed.
  explicit CurrentFolder(std::string const& folder) : m_saved(fs::current_path()) { fs::current_path(folder); }
  ~CurrentFolder() { fs::current_path(m_saved); }

private:
  fs::path m_saved;
};


// Sends the log to a temporary file for the life of the object.
class LogCapture {
public:
  // m_file is built from m_folder, so m_folder must stay declared first: members are initialized
  // in the order of their declaration.
  LogCapture() : m_file(m_folder / "log.txt") { qel::CConsole::setLogFileName(m_file.c_str()); }
  // The body runs before the members are destroyed, so the log file name is replaced before
  // m_folder deletes the folder that holds the file.
  ~LogCapture() { qel::CConsole::setLogFileName(""); }
  bool exists() const { return fs::exists(m_file); }
  std::string text() const {
    std::string text;
    if (FILE* in = std::fopen(m_file.c_str(), "rb")) {
      char buffer[4096];
      size_t got;
      while ((got = std::fread(buffer, 1, sizeof(buffer), in)) > 0)
        text.append(buffer, got);
      std::fclose(in);
    }
    return text;
  }

private:
  TempFolder m_folder;
  std::string m_file;
};

qel::CStructArray<CString, 32> list(std::initializer_list<char const*> items) {
  qel::CStructArray<CString, 32> out;
  for (char const* item : items)
    out.add(CString(item));
  return out;
}

} // namespace

// The table gives the number of bytes converted before a bad digit stops the work. In the text
// with "e76g", the first four groups give 10 bytes and "e7" the 11th; "6g" fails, and the
// remaining five must be 0. A text shorter than 36 characters is refused before the first byte.
TEST(CSystem, ConvertStringToUUID) {
  unsigned char const expected[16] = {0xa5, 0xd9, 0xb5, 0xa0, 0x9c, 0x66, 0x48, 0x12,
                                      0xba, 0x51, 0xe7, 0x66, 0x21, 0x98, 0x2f, 0x2f};
  struct Case {
    char const* text;
    bool ok;
    int convertedBytes; // bytes equal to `expected` from the first; the rest stay 0
  };
  Case const cases[] = {
      {"a5d9b5a0-9c66-4812-ba51-e76621982f2f", true, 16},
      {"A5D9B5A0-9C66-4812-BA51-E76621982F2F", true, 16},
      {"a5d9b5a0x9c66_4812 ba51{e76621982f2f", true, 16},   // separators are not looked at
      {"a5d9b5a0-9c66-4812-ba51-e76621982f2fXYZ", true, 16}, // text after position 35 ignored
      {"a5d9b5a0-9c66-4812-ba51-e76621982f2", false, 0},    // 35 characters
      {"a5d9b5a0-9c66-4812-ba51-e76g21982f2f", false, 11},  // "g" in the fifth group
      {"a5d9b5a0-9c66-4812-ba51-e76621982f2g", false, 15},  // bad last digit
      {"", false, 0},
  };
  for (auto const& c : cases) {
    unsigned char uuid[16];
    // The buffer starts as 0xEE and not as 0, so the zeros expected after the converted bytes
    // prove that the function writes them itself, even when it returns false.
    std::memset(uuid, 0xEE, sizeof(uuid));
    EXPECT_EQ(CSystem::convertStringToUUID(CString(c.text), uuid), c.ok) << c.text;
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(uuid[i], i < c.convertedBytes ? expected[i] : 0) << c.text << " byte " << i;
  }
  // A wide text converts the same way.
  CString wide("a5d9b5a0-9c66-4812-ba51-e76621982f2f");
  wide.forceWideCharNoCheck();
  unsigned char uuid[16];
  EXPECT_TRUE(CSystem::convertStringToUUID(wide, uuid));
  EXPECT_EQ(std::memcmp(uuid, expected, 16), 0);
}

TEST(CSystem, CreateFolder) {
  TempFolder temp;
  // The process mask can be read only by setting it, so a throwaway value goes in and the old one
  // is put back at once. It is needed below for the expected folder mode.
  mode_t mask = ::umask(022);
  ::umask(mask);

  std::string deep = temp / "one/two/three";
  EXPECT_TRUE(CSystem::createFolder(CString(deep.c_str())));
  EXPECT_TRUE(fs::is_directory(deep));
  struct stat info;
  ASSERT_EQ(::stat((temp / "one/two").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755 & ~mask);
  // Again: nothing to create, a file inside stays.
  writeFile(temp / "one/two/three/keep");
  EXPECT_TRUE(CSystem::createFolder(CString(deep.c_str())));
  EXPECT_TRUE(fs::exists(temp / "one/two/three/keep"));

  // "\" separates too, a trailing separator and doubled ones add nothing.
  std::string backslashed = temp.path() + "\\back\\\\slash\\";
  EXPECT_TRUE(CSystem::createFolder(CString(backslashed.c_str())));
  EXPECT_TRUE(fs::is_directory(temp / "back/slash"));

  // A relative path starts at the current folder.
  {
    CurrentFolder inside(temp.path());
    EXPECT_TRUE(CSystem::createFolder(CString("rel/sub")));
  }
  EXPECT_TRUE(fs::is_directory(temp / "rel/sub"));

  EXPECT_FALSE(CSystem::createFolder(CString()));
  writeFile(temp / "file");
  EXPECT_FALSE(CSystem::createFolder(CString((temp / "file/below").c_str())));
  EXPECT_FALSE(fs::exists(temp / "file/below"));
}

// In "/a/./../b" the "." is dropped and the ".." takes away "a", which leaves "/b". A ".." with
// nothing left before it is dropped, as in "/a/../../x". The closing ".." of "/a/b/.." stays, as
// no separator follows it.
TEST(CSystem, GetFullFileName) {
  struct Case {
    char const* name;
    char const* full;
  };
  Case const cases[] = {
      {"", ""},
      {"/a/b/c", "/a/b/c"},
      {"\\a\\b", "/a/b"},
      {"/a/./b/./c", "/a/b/c"},
      {"/a/././b", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/c/../../d", "/a/d"},
      {"/a/./../b", "/b"},
      {"\\a\\b\\..\\c", "/a/c"},
      {"/../x", "/x"},
      {"/../../x", "/x"},
      {"/a/../../x", "/x"},
      {"/a/b/..", "/a/b/.."},
  };
  for (auto const& c : cases)
    EXPECT_EQ(str(CSystem::getFullFileName(CString(c.name))), c.full) << c.name;

  std::string cwd = fs::current_path().string();
  if (cwd.back() != '/')
    cwd += '/';
  EXPECT_EQ(str(CSystem::getCurrentFolder()), cwd);
  EXPECT_EQ(str(CSystem::getFullFileName(CString("x/./y.txt"))), cwd + "x/y.txt");
  TempFolder temp;
  CurrentFolder inside(temp.path());
  // The fresh folder holds no "sub", yet the name resolves: ".." removes the text before it,
  // whether or not such a folder exists.
  EXPECT_EQ(str(CSystem::getFullFileName(CString("sub/../f"))), temp.path() + "/f");
}

// A name passes when it fits at least one include pattern, or when there are none, and fits no
// exclude pattern. Exclusion wins: "a.txt" with "*.txt" in both lists is refused. Letter case
// counts.
TEST(CSystem, IsFileNameMatching) {
  struct Case {
    char const* name;
    std::initializer_list<char const*> includes;
    std::initializer_list<char const*> excludes;
    bool matches;
  };
  Case const cases[] = {
      {"a.txt", {}, {}, true},
      {"a.txt", {"*.txt"}, {}, true},
      {"a.wav", {"*.txt"}, {}, false},
      {"a.wav", {"*.txt", "?.wav"}, {}, true},
      {"a.txt", {}, {"a*"}, false},
      {"a.txt", {"*.txt"}, {"*.txt"}, false},
      {"b.txt", {"*.txt"}, {"a*"}, true},
      {"A.TXT", {"*.txt"}, {}, false},
  };
  for (auto const& c : cases)
    EXPECT_EQ(CSystem::isFileNameMatching(CString(c.name), list(c.includes), list(c.excludes)), c.matches) << c.name;
}

TEST(CSystem, CollectFiles) {
  TempFolder temp;
  fs::create_directories(temp / "sub/deeper");
  fs::create_directories(temp / "sub/.hidden");
  fs::create_directories(temp / ".hiddenfolder");
  for (char const* name : {"a.txt", "b.wav", ".hidden.txt", "sub/c.txt", "sub/.hidden/d.txt", "sub/deeper/e.txt",
                           ".hiddenfolder/f.txt"})
    writeFile(temp / name);
  // The link's name fits "*.txt", so its absence from the first result comes from its being a link
  // and not from the filter.
  fs::create_symlink(temp / "a.txt", temp / "link.txt");

  // Runs one listing and turns it into texts such as "/t/sub|sub|folder". A set is used because
  // the order of a folder listing is not fixed; it would also hide an entry that was added twice.
  auto collect = [&](std::string const& folder, std::initializer_list<char const*> includes,
                     std::initializer_list<char const*> excludes, bool recursive, bool addFolders) {
    qel::CStructArray<CSystem::CFolderElement, 32> files;
    long err = CSystem::collectFiles(files, CString(folder.c_str()), list(includes), list(excludes), recursive,
                                     addFolders);
    EXPECT_EQ(err, 0);
    std::set<std::string> found;
    for (int i = 0; i < files.getCount(); ++i) {
      auto const& f = files[i];
      found.insert(str(f.FullPath) + "|" + str(f.Name) + (f.IsFolder ? "|folder" : ""));
    }
    return found;
  };
  std::string const t = temp.path();
  using Set = std::set<std::string>;
  EXPECT_EQ(collect(t, {"*.txt"}, {}, false, true), (Set{t + "/a.txt|a.txt"}));
  EXPECT_EQ(collect(t + "/", {}, {}, false, false), (Set{t + "/a.txt|a.txt", t + "/b.wav|b.wav"}));
  EXPECT_EQ(collect(t, {}, {"*.wav"}, true, false),
            (Set{t + "/a.txt|a.txt", t + "/sub/c.txt|c.txt", t + "/sub/deeper/e.txt|e.txt"}));
  // The include patterns apply to files alone: "sub" and "deeper" do not fit "*.txt" but are
  // listed and searched.
  EXPECT_EQ(collect(t, {"*.txt"}, {"c*"}, true, true),
            (Set{t + "/a.txt|a.txt", t + "/sub|sub|folder", t + "/sub/deeper|deeper|folder",
                 t + "/sub/deeper/e.txt|e.txt"}));
  // A folder text ending in "\" keeps it in the full paths.
  EXPECT_EQ(collect(t + "/sub\\", {}, {}, false, false), (Set{t + "/sub\\c.txt|c.txt"}));
  {
    CurrentFolder inside(t + "/sub");
    EXPECT_EQ(collect("", {}, {}, false, false), (Set{"./c.txt|c.txt"}));
  }

  // The list is appended to, not replaced.
  qel::CStructArray<CSystem::CFolderElement, 32> files;
  EXPECT_EQ(CSystem::collectFiles(files, CString((t + "/sub").c_str()), list({}), list({}), false, false), 0);
  EXPECT_EQ(CSystem::collectFiles(files, CString((t + "/sub").c_str()), list({}), list({}), false, false), 0);
  EXPECT_EQ(files.getCount(), 2);

  long err = CSystem::collectFiles(files, CString((t + "/missing").c_str()), list({}), list({}), true, true);
  ASSERT_NE(err, 0);
  auto* info = qel::errorInfo(err);
  ASSERT_EQ(info->Lines.getCount(), 2);
  EXPECT_EQ(str(info->Lines[0]), "Folder '" + t + "/missing/' cannot be opened");
  EXPECT_NE(str(info->Lines[1]).find("CSystem.cpp( "), std::string::npos);
  EXPECT_TRUE(qel::isError(err));
  EXPECT_EQ(files.getCount(), 2);
  // A regular file is no folder to list.
  err = CSystem::collectFiles(files, CString((t + "/a.txt").c_str()), list({}), list({}), false, false);
  EXPECT_TRUE(qel::isError(err));
}

TEST(CSystem, FileOperations) {
  TempFolder temp;
  std::string const a = temp / "a";
  std::string const b = temp / "b";
  std::string const folder = temp / "folder";
  writeFile(a);
  writeFile(b);
  fs::create_directory(folder);
  auto at = [](std::string const& s) { return CString(s.c_str()); };

  // An empty name counts as existing in both checks, so a caller who needs a real path has to test
  // for emptiness separately.
  EXPECT_TRUE(CSystem::isFileNameExists(CString()));
  EXPECT_TRUE(CSystem::isFolderExists(CString()));
  EXPECT_TRUE(CSystem::isFileNameExists(at(a)));
  EXPECT_TRUE(CSystem::isFileNameExists(at(folder)));
  EXPECT_FALSE(CSystem::isFileNameExists(at(temp / "none")));
  EXPECT_TRUE(CSystem::isFolderExists(at(folder)));
  EXPECT_TRUE(CSystem::isFolderExists(at(temp.path() + "\\folder")));
  EXPECT_FALSE(CSystem::isFolderExists(at(a)));

  // Whole seconds decide; a file that cannot be examined makes the answer true.
  auto now = fs::last_write_time(a);
  fs::last_write_time(a, now - std::chrono::seconds(10));
  fs::last_write_time(b, now);
  EXPECT_TRUE(CSystem::isFile1OlderThanFile2(at(a), at(b)));
  EXPECT_FALSE(CSystem::isFile1OlderThanFile2(at(b), at(a)));
  EXPECT_FALSE(CSystem::isFile1OlderThanFile2(at(b), at(b)));
  EXPECT_TRUE(CSystem::isFile1OlderThanFile2(at(b), at(temp / "none")));
  EXPECT_TRUE(CSystem::isFile1OlderThanFile2(at(temp / "none"), at(a)));

  EXPECT_TRUE(CSystem::renameFile(at(a), at(temp / "c")));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(temp / "c"));
  EXPECT_FALSE(CSystem::renameFile(at(a), at(temp / "d")));
  EXPECT_FALSE(CSystem::deleteFile(at(a)));
  EXPECT_TRUE(CSystem::deleteFile(at(temp / "c")));
  EXPECT_FALSE(fs::exists(temp / "c"));
  // deleteFile refuses a folder, and deleteFolder refuses one that still holds a file, so the file
  // inside has to go before the folder can.
  EXPECT_FALSE(CSystem::deleteFile(at(folder)));
  writeFile(temp / "folder/inside");
  EXPECT_FALSE(CSystem::deleteFolder(at(folder)));
  EXPECT_TRUE(CSystem::deleteFile(at(temp / "folder/inside")));
  EXPECT_TRUE(CSystem::deleteFolder(at(folder)));
  EXPECT_FALSE(fs::exists(folder));
}

TEST(CSystem, ModuleName) {
  // Both values are static and visible to the other tests in the program, so they are kept here
  // and put back at the end.
  CString const savedName = CSystem::AppModuleName;
  CString const savedPath = CSystem::AppModulePath;

  // initModuleName cuts the name after its last "/" and keeps that slash. It fills AppModulePath
  // only while that is empty, hence the clearing before the call.
  CSystem::AppModuleName = "/opt/plugins/Merivane.vst3";
  CSystem::AppModulePath = "";
  CSystem::initModuleName();
  EXPECT_EQ(str(CSystem::AppModulePath), "/opt/plugins/");
  // Set once: a later call keeps it.
  CSystem::AppModuleName = "/elsewhere/Other.vst3";
  CSystem::initModuleName();
  EXPECT_EQ(str(CSystem::AppModulePath), "/opt/plugins/");

  // A name without a separator has no folder part, so the path stays empty. That also lets the
  // call after findModulePath fill it.
  CSystem::AppModuleName = "Merivane.vst3";
  CSystem::AppModulePath = "";
  CSystem::initModuleName();
  EXPECT_TRUE(CSystem::AppModulePath.isEmpty());

  // The framework is linked into this test program, so the module is the program itself.
  ASSERT_TRUE(CSystem::findModulePath());
  std::string module = str(CSystem::AppModuleName);
  EXPECT_EQ(module.front(), '/');
  EXPECT_EQ(fs::path(module).filename(), "qel_tests_core");
  EXPECT_TRUE(fs::equivalent(module, "/proc/self/exe"));
  CSystem::initModuleName();
  EXPECT_EQ(str(CSystem::AppModulePath), fs::path(module).parent_path().string() + "/");

  CSystem::AppModuleName = savedName;
  CSystem::AppModulePath = savedPath;
}

TEST(CSystem, Clock) {
  EXPECT_EQ(CSystem::PerfCounter.numerator, 1.0);
  EXPECT_EQ(CSystem::PerfCounter.denominator, 1.0);
  EXPECT_NE(CSystem::AppInitClock, 0u);

  qel::TClock first = 0;
  qel::TClock returned = CSystem::getClock(first);
  EXPECT_EQ(returned, first);
  EXPECT_GE(first, CSystem::AppInitClock);
  qel::TClock previous = first;
  for (int i = 0; i < 1000; ++i) {
    qel::TClock now = CSystem::getClock();
    EXPECT_GE(now, previous);
    previous = now;
  }
  double sinceLoad = CSystem::getClockDiffSec(CSystem::AppInitClock);
  EXPECT_GT(sinceLoad, 0.0);
  double sinceFirst = CSystem::getClockDiffSec(first);
  EXPECT_GE(sinceFirst, 0.0);
  // The count from first starts no earlier than AppInitClock and was read sooner, so it can be no
  // larger than this one.
  EXPECT_LE(sinceFirst, CSystem::getClockDiffSec(CSystem::AppInitClock));
  EXPECT_GE(CSystem::getClockDiffSec(first), sinceFirst);
}

TEST(CSystem, IdentityAndMachine) {
  EXPECT_EQ(str(CSystem::AppAuthor), "Quelmar");
  EXPECT_EQ(str(CSystem::AppVendor), "Quelmar");
  EXPECT_EQ(str(CSystem::AppGroup), "Audio Plug-Ins");
  EXPECT_EQ(str(CSystem::AppFormat), "VST3");
  EXPECT_EQ(str(CSystem::AppName), "Merivane");
  EXPECT_TRUE(CSystem::IsErrorWindowEnabled);

  EXPECT_GE(CSystem::getProcessorCount(), 1);
  EXPECT_EQ(CSystem::getProcessorCount(), int(::sysconf(_SC_NPROCESSORS_ONLN)));
  int major = -1;
  int minor = -1;
  EXPECT_TRUE(CSystem::getSystemVersion(major, minor));
  EXPECT_GE(major, 2); // a Linux kernel
  EXPECT_GE(minor, 0);
}

TEST(CSystem, EchoErrorCodeInfoLogs) {
  {
    LogCapture log;
    long none = 0;
    CSystem::echoErrorCodeInfo(none);
    // A zero code must write nothing. The log file may not have been created at all, so a missing
    // file passes as well as an empty one.
    EXPECT_TRUE(!log.exists() || log.text().empty());
  }
  {
    LogCapture log;
    // The message has a leading "@" tag and a place for one argument. The log must open with
    // "Failed with 7", so the tag is gone and %1 is filled in; the source position and
    // "plugin.core" follow.
    long err = QEL_ERROR(0, CString("plugin.core"), CString("@qelstr_CTest_run_Fail Failed with %1"), CString("7"));
    CSystem::echoErrorCodeInfo(err);
    std::string text = log.text();
    EXPECT_EQ(text.rfind("Failed with 7\n", 0), 0u) << text;
    EXPECT_NE(text.find("CSystemTest.cpp( "), std::string::npos) << text;
    EXPECT_NE(text.find(" ) // plugin.core\n"), std::string::npos) << text;
  }
}

// The last argument of showMessage chooses the label, "Note" for false and "Caution" for true. The
// confirmation is logged without its button texts and answered with false.
TEST(CSystem, AlertsAreLogged) {
  LogCapture log;
  CSystem::showMessage(CString("Title"), CString("Text"), false);
  CSystem::showMessage(CString("Title"), CString("Careful"), true);
  EXPECT_FALSE(CSystem::showConfirmation(CString("Ask"), CString("Sure?"), CString("Yes"), CString("No")));
  EXPECT_EQ(log.text(), "Note: Title: Text\nCaution: Title: Careful\nConfirmation: Ask: Sure?\n");
}

TEST(CSystem, PreferencesFolders) {
  // One variable serves the whole test, so a failing call has to empty it; otherwise the fourth
  // block would still see "/home/user/.config".
  CString path("untouched");
  {
    qeltest::ScopedEnv config("XDG_CONFIG_HOME", "/cfg/home/");
    qeltest::ScopedEnv home("HOME", "/home/user");
    EXPECT_TRUE(CSystem::getUserPreferencesFolder(path));
    EXPECT_EQ(str(path), "/cfg/home");
  }
  {
    // A relative XDG_CONFIG_HOME is passed over like an unset one, and HOME with ".config" added
    // takes its place.
    qeltest::ScopedEnv config("XDG_CONFIG_HOME", "relative/cfg");
    qeltest::ScopedEnv home("HOME", "/home/user/");
    EXPECT_TRUE(CSystem::getUserPreferencesFolder(path));
    EXPECT_EQ(str(path), "/home/user/.config");
  }
  {
    qeltest::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    qeltest::ScopedEnv home("HOME", "/home/user");
    EXPECT_TRUE(CSystem::getUserPreferencesFolder(path));
    EXPECT_EQ(str(path), "/home/user/.config");
  }
  {
    qeltest::ScopedEnv config("XDG_CONFIG_HOME", "");
    qeltest::ScopedEnv home("HOME", "~user");
    EXPECT_FALSE(CSystem::getUserPreferencesFolder(path));
    EXPECT_TRUE(path.isEmpty());
  }
  {
    // The path is UTF-8: "é" is one character.
    qeltest::ScopedEnv config("XDG_CONFIG_HOME", "/cfg/\xC3\xA9");
    EXPECT_TRUE(CSystem::getUserPreferencesFolder(path));
    EXPECT_EQ(path.getLength(), 6);
    EXPECT_EQ(path[5], 0xE9u);
  }

  struct Case {
    char const* dirs; // null: unset
    char const* folder;
  };
  // The first absolute entry of the colon-separated list is taken and loses its closing "/". In
  // "rel:/etc/b/" the relative entry is skipped and "/etc/b" results; a list with no absolute
  // entry gives "/etc/xdg".
  Case const cases[] = {
      {nullptr, "/etc/xdg"},     {"", "/etc/xdg"},          {"/etc/a:/etc/b", "/etc/a"},
      {"/etc/a/", "/etc/a"},     {"rel:/etc/b/", "/etc/b"}, {":/etc/c", "/etc/c"},
      {"relative", "/etc/xdg"},
  };
  for (auto const& c : cases) {
    qeltest::ScopedEnv dirs("XDG_CONFIG_DIRS", c.dirs);
    EXPECT_TRUE(CSystem::getLocalPreferencesFolder(path));
    EXPECT_EQ(str(path), c.folder) << (c.dirs ? c.dirs : "(unset)");
  }
}
