#pragma once
// The log: the one sink for diagnostic text of the library. Each whole line goes to an attached
// console object, when there is one, and is appended to the log file, when one is named. By
// default neither exists and log lines go nowhere.

#include "Core/CSyncObject.h"

namespace qel {

class CString;

class CConsole {
public:
  CConsole() = default;
  CConsole(CConsole const&) = delete;
  CConsole& operator=(CConsole const&) = delete;
  virtual ~CConsole() = default;
  // Shows one line; called on the logging thread without the log's lock.
  virtual void echo(char const* line) = 0;

  // Logs one line (no line end in the text).
  static void writeToLog(char const* line);
  // Logs a string narrowed to 8-bit characters and cut to 1023 bytes.
  static void writeLine(CString const& line);
  // Names the log file (null or empty: none); the one way to name it. The first line written to
  // a named file in a run of the library truncates that file; every later line is appended, also
  // when the name is set again or another file is named, so a run truncates its log at most once.
  static void setLogFileName(char const* path);

  static CConsole* Console;
  // The name of the log file, empty when there is none; it changes only through setLogFileName.
  static char const* const LogFileName;
  static CSyncObject StateSync;

private:
  // Whether the next line written to a named file truncates it: true until the first such line.
  static bool NeedsClearLog;
};

// A diagnostic line: the printf-style message cut to 1023 bytes, followed by " // " and the
// object's full name when that is not empty. The format is always a literal of the code.
void logDiagnostic(CString const& fullName, char const* format, ...) __attribute__((format(printf, 2, 3)));

// Asks for a console for a plug-in instance and gives it back; both do nothing on this platform.
long openConsole();
void closeConsole();

} // namespace qel
