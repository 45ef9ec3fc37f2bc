#include "Core/CProfiler.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CTextReader.h"
#include "Core/CTextWriter.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// Benchmark slots

// Zero from the static start-up on; destroyed at unload from the last slot to the first.
CBenchmarkSlot BenchmarkSlots[kBenchmarkSlotCount] __attribute__((init_priority(103)));

CBenchmarkSlot::~CBenchmarkSlot() {
  // The index is known only for the process-wide slots.
  int index = -1;
  uintptr_t self = reinterpret_cast<uintptr_t>(this);
  uintptr_t first = reinterpret_cast<uintptr_t>(&BenchmarkSlots[0]);
  if (self >= first && self < first + sizeof(BenchmarkSlots))
    index = int((self - first) / sizeof(CBenchmarkSlot));
  report(index);
}

int CBenchmarkSlot::formatReport(int index, char* buffer, int size) const {
  if (size <= 0)
    return 0;
  buffer[0] = 0;
  if (CallCount == 0)
    return 0;
  double milliseconds = double(Ticks) / BenchmarkPerfFrequency * 1000.0;
  double calls = double(CallCount);
  // Numbers are formatted by the framework, so the report reads the same in every locale.
  auto padded = [](CString const& text, int width) {
    CString out;
    for (int i = text.getLength(); i < width; ++i)
      out += ' ';
    out.append(text);
    return out;
  };
  CString const total = padded(CString::ftos(milliseconds, 1), 6);
  CString const count = padded(CString::itos<long long>(static_cast<long long>(CallCount), 0, 10), 7);
  CString const perCall = CString::ftos(milliseconds / calls, 8);
  CString const ticks = padded(CString::ftos(double(Ticks) / calls, 0), 4);
  int length = std::snprintf(buffer, size_t(size), "BENCH %i: %s msec, %s calls, %s ms/call, %s tk/call", index,
                             total.getDataASCII(), count.getDataASCII(), perCall.getDataASCII(), ticks.getDataASCII());
  if (length < 0)
    return 0;
  return length < size ? length : size - 1;
}

void CBenchmarkSlot::report(int index) const {
  // A log line is formatted into 1024 bytes; it carries no object name.
  char line[1024];
  if (formatReport(index, line, int(sizeof(line))) > 0)
    CConsole::writeToLog(line);
}

// ---------------------------------------------------------------------------------------------
// Profiler list

namespace {

// A folder from an environment variable that holds an absolute path.
char const* absoluteVariable(char const* name) {
  char const* value = std::getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}

// A field as a decimal integer: an optional minus sign and digits only; anything else is 0.
int parseDecimal(CString const& field) {
  int length = field.getLength();
  int i = length > 0 && field[0] == '-' ? 1 : 0;
  if (i == length)
    return 0;
  uint32_t value = 0;
  for (; i < length; ++i) {
    uint32_t c = field[i];
    if (c < '0' || c > '9')
      return 0;
    value = value * 10 + (c - '0');
  }
  return int(field[0] == '-' ? 0u - value : value);
}

} // namespace

bool CProfilerList::getListPath(CString& path) {
  std::string folder;
  if (char const* data = absoluteVariable("XDG_DATA_HOME")) {
    folder = data;
  } else if (char const* home = absoluteVariable("HOME")) {
    folder = home;
    while (!folder.empty() && folder.back() == '/')
      folder.pop_back();
    folder += "/.local/share";
  } else {
    path.clear();
    return false;
  }
  while (!folder.empty() && folder.back() == '/')
    folder.pop_back();
  folder += "/Quelmar/profiler.lst";
  path.assignUTF8(folder.c_str());
  return true;
}

long CProfilerList::prepareListPath(CString& path) {
  if (!getListPath(path))
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CProfilerList_getListPath_NoFolder No folder for the profiler list (neither XDG_DATA_HOME nor "
                     "HOME is an absolute path).");
  CString folder = path.substr(0, path.rfindChar('/'));
  if (!CSystem::isFolderExists(folder) && !CSystem::createFolder(folder))
    return QEL_ERROR(0, getFullName(), "@qelstr_CProfilerList_createFolder Unable to create folder '%1'.", folder);
  return 0;
}

CProfilerList::~CProfilerList() { releaseHeldFile(); }

void CProfilerList::releaseHeldFile() {
  // The reader's destructor closes the file and logs a failure.
  delete HeldFile;
  HeldFile = nullptr;
}

void CProfilerList::enter(int id, CString const& name) {
  auto* node = IdsByName.insertNode(name);
  node->value = id;
  NamesById[id] = &node->key;
  if (id > HighestId)
    HighestId = id;
}

int CProfilerList::getId(CString const& name) {
  if (auto const* node = IdsByName.findNode(name))
    return node->value;
  int id = int(uint32_t(HighestId) + 1u);
  HighestId = id;
  auto* node = IdsByName.insertNode(name);
  node->value = id;
  NamesById[id] = &node->key;
  return id;
}

long CProfilerList::load(int wait) {
  NamesById.clear();
  IdsByName.clear();
  HighestId = -1;
  releaseHeldFile();

  CString path;
  if (long err = prepareListPath(path))
    return QEL_PASS_ERROR(err, getFullName());
  CFileReader* file = new CFileReader;
  if (long err = file->open(path, true)) {
    delete file;
    return QEL_PASS_ERROR(err, getFullName());
  }
  bool locked = false;
  if (long err = file->lock(locked, wait, kLockRetryMs)) {
    delete file;
    return QEL_PASS_ERROR(err, getFullName());
  }
  if (!locked) {
    long err = file->close();
    delete file;
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
    return QEL_ERROR(0, getFullName(), "@qelstr_CProfilerList_open File was not locked.");
  }

  CTextReader text(path);
  if (long err = text.load(*file)) {
    delete file;
    return QEL_PASS_ERROR(err, getFullName());
  }

  // Lines of fields separated by ";": the id and the name; further fields are ignored. A
  // carriage return is part of the name.
  CByteBuffer const& bytes = text.getText();
  unsigned char const* position = bytes.data();
  int remaining = bytes.capacity();
  CString fields[2];
  int field = 0;
  bool hasField = false;
  for (;;) {
    uint32_t c = readCharUTF8(position, remaining);
    if (c == 0 || c == '\n') {
      if (hasField)
        enter(parseDecimal(fields[0]), fields[1]);
      if (c == 0)
        break;
      fields[0].clear();
      fields[1].clear();
      field = 0;
      hasField = false;
      continue;
    }
    hasField = true;
    if (c == ';')
      ++field;
    else if (field < 2)
      fields[field] += int(c);
  }

  if (wait < 0) {
    long err = file->close();
    delete file;
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  HeldFile = file;
  return 0;
}

namespace {

long writeTable(CTextWriter& writer, CMap<int, CString const*> const& namesById) {
  for (auto it = namesById.begin(); it != namesById.end(); ++it) {
    CString line = CString::itos<int>(it.key(), 0, 10);
    line += ";";
    line.append(*it.value());
    if (long err = writer.writeLine(line))
      return err;
  }
  return 0;
}

} // namespace

long CProfilerList::store() {
  if (HeldFile) {
    // The file that load keeps locked is rewritten in place: its lock keeps other processes out
    // until the writer closes it.
    long err = 0;
    {
      CTextWriter writer;
      err = writer.open(*HeldFile);
      releaseHeldFile();
      if (!err)
        err = writeTable(writer, NamesById);
      if (!err)
        err = writer.flush();
      if (!err)
        err = writer.getFile().truncate();
      if (!err)
        err = writer.getFile().close();
    }
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }

  // Without a held file the table goes to a new file beside the list, which replaces the list
  // once it is complete, so that a failed save leaves the old list whole.
  CString path;
  if (long err = prepareListPath(path))
    return QEL_PASS_ERROR(err, getFullName());
  CSafeFileWriter file;
  long err = file.open(path);
  if (!err) {
    CTextWriter writer;
    err = writer.openStream(file.getFile());
    if (!err)
      err = writeTable(writer, NamesById);
    if (!err)
      err = writer.flush();
  }
  if (!err)
    err = file.commit();
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
