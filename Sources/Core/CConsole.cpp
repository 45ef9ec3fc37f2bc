/*
 * Sends diagnostic lines to an attached console object and to a named log file. Both writeLine and
 * logDiagnostic return before any formatting when neither sink exists; otherwise they cut the text
 * to a stack buffer and pass it to writeToLog. The file name and the truncate flag are used for
 * writing under StateSync, while an atomic flag answers without the lock whether a file is named.
 */
#include "Core/CConsole.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Core/CString.h"
#include "Platform/Console.h"

namespace qel {

namespace {
constexpr size_t kLineBuffer = 1024;
char s_logFileName[4096] = "";
// Whether a log file is named: lets every line skip the lock when there is none.
std::atomic<bool> s_hasLogFile{false};
} // namespace

CConsole* CConsole::Console = nullptr;
char const* const CConsole::LogFileName = s_logFileName;
bool CConsole::NeedsClearLog = true;
// Priority 103 constructs the lock ahead of static objects that have a higher number or no
// priority, so their constructors can already log.
CSyncObject CConsole::StateSync __attribute__((init_priority(103)));

void CConsole::writeToLog(char const* line) {
  if (Console)
    Console->echo(line);
  if (!s_hasLogFile.load(std::memory_order_acquire))
    return;
  CSyncKeeper lock(StateSync);
  // The name may have been cleared between the flag test and the lock, so it is tested again.
  if (LogFileName[0] == 0)
    return;
  bool truncate = NeedsClearLog;
  NeedsClearLog = false;
  platform::appendLineToFile(LogFileName, line, std::strlen(line), truncate);
}

void CConsole::writeLine(CString const& line) {
  if (!Console && !s_hasLogFile.load(std::memory_order_acquire))
    return;
  CString narrow = line.convertToASCII();
  char buffer[kLineBuffer];
  std::snprintf(buffer, sizeof(buffer), "%s", narrow.getDataASCII());
  writeToLog(buffer);
}

void CConsole::setLogFileName(char const* path) {
  CSyncKeeper lock(StateSync);
  size_t length = path ? std::strlen(path) : 0;
  if (length >= sizeof(s_logFileName))
    length = 0; // a name that does not fit names no file
  // A null path has length 0, but memcpy still needs a valid pointer, hence the empty literal.
  std::memcpy(s_logFileName, path ? path : "", length);
  s_logFileName[length] = 0;
  s_hasLogFile.store(length > 0, std::memory_order_release);
}

void logDiagnostic(CString const& fullName, char const* format, ...) {
  if (!CConsole::Console && !s_hasLogFile.load(std::memory_order_acquire))
    return;
  char message[kLineBuffer];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  if (fullName.isEmpty()) {
    CConsole::writeToLog(message);
    return;
  }
  CString name = fullName.convertToASCII();
  char line[kLineBuffer];
  size_t used = 0;
  for (char const* part : {static_cast<char const*>(message), " // ", name.getDataASCII()}) {
    size_t length = std::strlen(part);
    // A message of 1020 bytes leaves room for 3: the separator loses its last blank and the name
    // adds nothing.
    if (length > kLineBuffer - 1 - used)
      length = kLineBuffer - 1 - used; // cut, never split
    std::memcpy(line + used, part, length);
    used += length;
  }
  line[used] = 0;
  CConsole::writeToLog(line);
}

long openConsole() { return 0; }

void closeConsole() {}

} // namespace qel
