/*
 * Puts the platform layer behind static calls that use the framework's own strings: clock, module
 * location, folders and files, identifiers, alerts and the disposal of error records. Paths go out
 * as UTF-8, mostly through `CSystemPath`, and come back through `fromUTF8`. The shared state is
 * the static fields, set up early in library load; `findModulePath` has to fill AppModuleName
 * before `initModuleName` can cut the folder out of it. Most failures come back as false or an
 * empty text, but `collectFiles` returns an error handle, which one of the error-record functions
 * at the end can free.
 */
#include "Core/CSystem.h"

#include <string>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Platform/Clock.h"
#include "Platform/Files.h"
#include "Platform/System.h"

namespace qel {

namespace {

// Reads the clock at library load, before anything else of this file is made.
struct CClockStartup {
  CClockStartup() { CSystem::getClock(CSystem::AppInitClock); }
};

} // namespace

// A constant initial value is in place before any constructor runs, so it cannot overwrite the
// reading that `s_clockStartup` stores.
TClock CSystem::AppInitClock = 0;
// Objects of equal priority in one source file are constructed in the order of their definitions,
// so this one has to stay first for the clock to be read before the rest. The priority also puts
// them all ahead of globals that have none, whose constructors may therefore use these fields.
static CClockStartup s_clockStartup __attribute__((init_priority(103)));
CSystem::CPerfCounter CSystem::PerfCounter __attribute__((init_priority(103)));
CString CSystem::AppModuleName __attribute__((init_priority(103)));
CString CSystem::AppModulePath __attribute__((init_priority(103)));
CString CSystem::AppAuthor __attribute__((init_priority(103))) = "Quelmar";
CString CSystem::AppVendor __attribute__((init_priority(103))) = "Quelmar";
CString CSystem::AppGroup __attribute__((init_priority(103))) = "Audio Plug-Ins";
CString CSystem::AppFormat __attribute__((init_priority(103))) = "VST3";
CString CSystem::AppName __attribute__((init_priority(103))) = "Merivane";
bool CSystem::IsErrorWindowEnabled = true;

namespace {

// A path as the system takes it: UTF-8 with every "\" written as "/".
class CSystemPath {
public:
  // The converted bytes belong to this object, so the pointer from `get` is good only while it
  // lives. A temporary in a call's argument list lasts until that call has returned.
  explicit CSystemPath(CString const& path) : m_bytes(path.convertToUTF8Path()) {}
  char const* get() const { return reinterpret_cast<char const*>(m_bytes.data()); }

private:
  CBuffer<unsigned char, 48, CQelMemAllocator> m_bytes;
};

CString fromUTF8(std::string const& text) {
  CString result;
  result.assignUTF8(text.c_str());
  return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Clock

CSystem::CPerfCounter::CPerfCounter() {
  // A base of 1/1 counts a tick as one nanosecond, unless the platform writes other numbers.
  uint32_t num = 1;
  uint32_t den = 1;
  platform::getClockTimeBase(num, den);
  numerator = double(num);
  denominator = double(den);
}

TClock CSystem::getClock(TClock& clock) {
  clock = platform::readMonotonicClock();
  return clock;
}

double CSystem::getClockDiffSec(TClock clock) {
  // The subtraction is unsigned: a reading later than the present one gives a huge value, not a
  // negative one.
  TClock ticks = platform::readMonotonicClock() - clock;
  // Ticks times the base give nanoseconds, then seconds. With a base of 125/3, 24,000,000 ticks
  // make 1,000,000,000 ns, which is 1 second.
  return double(ticks) * PerfCounter.numerator / PerfCounter.denominator * 1e-9;
}

// ---------------------------------------------------------------------------------------------
// The plug-in's location

bool CSystem::findModulePath() {
  std::string path;
  // On failure AppModuleName keeps what it held.
  if (!platform::getModuleFile(path))
    return false;
  AppModuleName = fromUTF8(path);
  return true;
}

void CSystem::initModuleName() {
  if (!AppModulePath.isEmpty())
    return;
  // "/opt/a/b.so" has its last slash at 6, so the first 7 characters, "/opt/a/", become the path.
  // With no slash the path stays empty, and a later call tries again.
  int slash = AppModuleName.rfindChar('/');
  if (slash >= 0)
    AppModulePath = AppModuleName.substr(0, slash + 1);
}

// ---------------------------------------------------------------------------------------------
// Folders and files

bool CSystem::createFolder(CString const& path) {
  if (path.isEmpty())
    return false;
  // The UTF-8 form already has every "\" as "/"; separators are plain bytes in it.
  auto utf8 = path.convertToUTF8Path();
  char const* text = reinterpret_cast<char const*>(utf8.data());
  std::string built;
  // The leading slash is kept apart because the loop below drops separators; without it an
  // absolute path would be built relative to the current folder.
  if (text[0] == '/')
    built = "/";
  char const* name = text;
  for (;;) {
    // Runs of slashes count as one, and a final slash leads straight to the successful end.
    while (*name == '/')
      ++name;
    if (!*name)
      return true;
    char const* end = name;
    while (*end && *end != '/')
      ++end;
    // No separator goes before a relative path's first name or after the root's own slash.
    if (!built.empty() && built.back() != '/')
      built += '/';
    built.append(name, size_t(end - name));
    // A level that is already a folder is passed over. When a level cannot be made, those made
    // before it remain.
    if (!platform::isDirectory(built.c_str()) && !platform::makeDirectory(built.c_str()))
      return false;
    name = end;
  }
}

bool CSystem::getUserPreferencesFolder(CString& path) {
  std::string folder;
  if (!platform::getUserConfigFolder(folder)) {
    path.clear();
    return false;
  }
  path = fromUTF8(folder);
  return true;
}

bool CSystem::getLocalPreferencesFolder(CString& path) {
  std::string folder;
  platform::getSystemConfigFolder(folder);
  path = fromUTF8(folder);
  return true;
}

CString CSystem::getCurrentFolder() {
  std::string folder;
  // An unreadable current folder (removed, or a longer path than 1024 bytes) gives nothing.
  if (!platform::getCurrentFolder(folder))
    return CString();
  CString result = fromUTF8(folder);
  // The root folder already ends in a slash and gets no second one.
  if (result.isEmpty() || result[result.getLength() - 1] != '/')
    result += '/';
  return result;
}

CString CSystem::getFullFileName(CString const& name) {
  if (name.isEmpty())
    return CString();
  CString full;
  // Works on the text alone apart from asking for the current folder: symbolic links are not
  // followed and the result need not exist.
  if (name[0] != '/' && name[0] != '\\') {
    full = getCurrentFolder();
    full.append(name);
  } else {
    full = name;
  }
  // Has to come before the searches below, which look for forward slashes only.
  full.replace("\\", "/");
  // Each search starts again from the beginning, since a replacement can leave another match at
  // the same place, as in "/a/././b".
  for (int at = full.find("/./"); at >= 0; at = full.find("/./"))
    full.replace(at, 3, "/");
  // Every step makes the text shorter, so this ends.
  for (int at = full.find("/../"); at >= 0; at = full.find("/../")) {
    if (at == 0) {
      full.replace(0, 4, "/"); // nothing above the root: only the ".." goes
      continue;
    }
    // Finds the slash before the name that ".." cancels. In "/a/b/../c" the match is at 4 and that
    // slash at 2, so 6 characters become "/" and "/a/c" remains. If the current folder was
    // unreadable the text may be relative: "a/../b" has no earlier slash and becomes "b".
    int start = full.rfindChar('/', at - 1);
    if (start < 0)
      full.replace(0, at + 4, ""); // a relative first name goes with the ".."
    else
      full.replace(start, at + 4 - start, "/");
  }
  return full;
}

bool CSystem::isFile1OlderThanFile2(CString const& file1, CString const& file2) {
  int64_t time1 = 0;
  int64_t time2 = 0;
  if (!platform::getModificationTime(CSystemPath(file1).get(), time1) ||
      !platform::getModificationTime(CSystemPath(file2).get(), time2))
    return true;
  return time1 < time2;
}

bool CSystem::isFileNameExists(CString const& name) {
  return name.isEmpty() || platform::pathExists(CSystemPath(name).get());
}

bool CSystem::isFolderExists(CString const& name) {
  return name.isEmpty() || platform::isDirectory(CSystemPath(name).get());
}

bool CSystem::deleteFolder(CString const& name) { return platform::removeFolder(CSystemPath(name).get()); }

bool CSystem::deleteFile(CString const& name) { return platform::removeFile(CSystemPath(name).get()); }

bool CSystem::renameFile(CString const& from, CString const& to) {
  return platform::renamePath(CSystemPath(from).get(), CSystemPath(to).get());
}

long CSystem::collectFiles(CStructArray<CFolderElement, 32>& files, CString const& folder,
                           CStructArray<CString, 32> const& includes, CStructArray<CString, 32> const& excludes,
                           bool recursive, bool addFolders) {
  // The replacement for an empty folder also keeps the look at the last character below within the
  // text.
  CString base = folder.isEmpty() ? CString("./") : folder;
  uint32_t last = base[base.getLength() - 1];
  if (last != '/' && last != '\\')
    base += '/';
  // Each level of the recursion has its own reader, which lives until its sub-folders are done.
  platform::FolderReader reader;
  if (!reader.open(CSystemPath(base).get()))
    return QEL_ERROR(0, getFullName(), CString("@qelstr_CSystem_collectFiles_FolderError Folder '%1' cannot be opened"),
                     base);
  char const* entryName = nullptr;
  platform::EntryKind kind = platform::EntryKind::Other;
  while (reader.next(entryName, kind)) {
    // This also covers "." and "..", which would otherwise send the recursion back into the same
    // folder or its parent.
    if (entryName[0] == '.')
      continue;
    CString name;
    name.assignUTF8(entryName);
    if (kind == platform::EntryKind::File) {
      // The patterns see the bare name, never the path, and are not applied to folders: a
      // sub-folder is entered whatever its name matches.
      if (isFileNameMatching(name, includes, excludes)) {
        CFolderElement& element = files.add();
        element.FullPath = base + name;
        element.Name = name;
        element.IsFolder = false;
      }
    } else if (kind == platform::EntryKind::Folder && recursive) {
      CString subFolder = base + name;
      if (addFolders) {
        // The folder precedes its contents in the list. The reference is finished with before the
        // recursion adds to the same list, which may move its elements.
        CFolderElement& element = files.add();
        element.FullPath = subFolder;
        element.Name = name;
        element.IsFolder = true;
      }
      // The first folder that fails ends the whole walk; entries gathered until then stay in the
      // list.
      if (long err = collectFiles(files, subFolder, includes, excludes, recursive, addFolders))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

bool CSystem::isFileNameMatching(CString const& name, CStructArray<CString, 32> const& includes,
                                 CStructArray<CString, 32> const& excludes) {
  // Exclusions are tested first, so a name that matches both lists is refused.
  for (int i = 0; i < excludes.getCount(); ++i) {
    if (name.doPatternMatch(excludes[i]))
      return false;
  }
  if (includes.isEmpty())
    return true;
  for (int i = 0; i < includes.getCount(); ++i) {
    if (name.doPatternMatch(includes[i]))
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Machine

int CSystem::getProcessorCount() { return platform::getProcessorCount(); }

bool CSystem::getSystemVersion(int& major, int& minor) {
  major = 0;
  minor = 0;
  std::string release;
  if (!platform::getSystemRelease(release))
    return false;
  // "6.1.0-18-amd64": the numbers before the first two points.
  char const* text = release.c_str();
  // A release that does not begin with a digit fails with both numbers at 0.
  if (*text < '0' || *text > '9')
    return false;
  while (*text >= '0' && *text <= '9')
    major = major * 10 + (*text++ - '0');
  // Without a point the minor number stays 0 and the call still succeeds.
  if (*text == '.') {
    ++text;
    while (*text >= '0' && *text <= '9')
      minor = minor * 10 + (*text++ - '0');
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Identifiers

bool CSystem::convertStringToUUID(CString const& text, unsigned char* uuid) {
  // A text that is too short leaves 16 zero bytes; after a bad digit, the bytes converted before
  // it stay filled in.
  for (int i = 0; i < 16; ++i)
    uuid[i] = 0;
  // 32 digits and 4 separators make 36 characters, so the positions read below, up to 35, are
  // within the text. Anything after them is ignored.
  if (text.getLength() < 36)
    return false;
  int position = 0;
  for (int i = 0; i < 16; ++i) {
    int digits[2];
    for (int& digit : digits) {
      // The characters at 8, 13, 18 and 23 separate the groups and are not looked at.
      if (position == 8 || position == 13 || position == 18 || position == 23)
        ++position;
      // Two separators never stand side by side, so a single step over one always lands on a
      // digit's place.
      digit = hexDigitValue(text[position++]);
      if (digit < 0)
        return false;
    }
    // The first digit is the high half: 3 and 15 give 3 * 16 + 15 = 63.
    uuid[i] = static_cast<unsigned char>(digits[0] * 16 + digits[1]);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Alerts

void CSystem::showMessage(CString const& title, CString const& text, bool caution) {
  CString line(caution ? "Caution: " : "Note: ");
  line.append(title);
  line.append(": ");
  line.append(text);
  CConsole::writeLine(line);
}

// The button texts are not used, and the call returns without waiting for an answer.
bool CSystem::showConfirmation(CString const& title, CString const& text, CString const&, CString const&) {
  CString line("Confirmation: ");
  line.append(title);
  line.append(": ");
  line.append(text);
  CConsole::writeLine(line);
  return false;
}

namespace {

char const* const kErrorTitle = "Quelmar Application Message";
char const* const kErrorExplanation =
    "An issue has happened when executing Quelmar application.\n\n"
    "If this issue persists please contact Quelmar support staff as soon as possible. "
    "Please copy the following information to the clipboard by selecting its text and pressing Ctrl+Insert "
    "and send it by e-mail to support@quelmar.example. "
    "Use Shift+Insert to insert information from the clipboard into your e-mail message.";

} // namespace

void CSystem::echoErrorCodeInfo(long& err) {
  CString details;
  if (err) {
    // The record is this function's to free from here on. It is logged whatever
    // IsErrorWindowEnabled says; the flag governs only the alert and its text.
    CErrorCodeInfo* info = errorInfo(err);
    info->echoLines();
    if (IsErrorWindowEnabled)
      details = info->getLines();
    delete info;
  } else if (IsErrorWindowEnabled) {
    details = "<no details>";
  }
  if (IsErrorWindowEnabled)
    showErrorMessage(CString(kErrorTitle), CString(kErrorExplanation), details);
}

void CSystem::printErrorCodeInfo(long& err) {
  if (!err)
    return;
  CErrorCodeInfo* info = errorInfo(err);
  // A record with no lines, or with an empty first one, is freed without being printed.
  if (info->Lines.getCount() > 0 && !info->Lines[0].isEmpty())
    info->printLines();
  delete info;
}

CString CSystem::getErrorCodeInfo(long& err) {
  if (!err)
    return CString();
  CErrorCodeInfo* info = errorInfo(err);
  // The text has to be taken out before the record is deleted.
  CString lines = info->getLines();
  delete info;
  return lines;
}

void CSystem::showErrorMessage(CString const&, CString const&, CString const&) {}

} // namespace qel
