#pragma once
// A console object that a build can attach to the log: it keeps the last 250 lines and composes
// their text for display. Its thread, named "console", only waits for wake-ups until it is asked
// to stop; this platform has no window to show the text in. No part of the library creates one.

#include "Core/CArray.h"
#include "Core/CConsole.h"
#include "Core/CString.h"
#include "Core/CSyncObject.h"
#include "Core/CThread.h"

namespace qel {

class CConsoleWindow : public CConsole, public CThread {
public:
  // The most lines kept; older ones are dropped.
  static constexpr int kMaxLines = 250;

  // The thread is made but not started.
  explicit CConsoleWindow(int option);
  ~CConsoleWindow() override;

  // Keeps a copy of the line, dropping the oldest beyond kMaxLines, and composes the text.
  void echo(char const* line) override;
  long execute() override;

  // The kept lines, each followed by a carriage return, and one more carriage return.
  CString getText() const;
  int getLineCount() const;
  CString getLine(int index) const;
  int getOption() const { return m_option; }

private:
  CString buildText() const;

  int m_option;
  mutable CSyncObject m_sync;
  CStructArray<CString, 32> m_lines;
};

} // namespace qel
