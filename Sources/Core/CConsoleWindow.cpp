#include "Core/CConsoleWindow.h"

namespace qel {

CConsoleWindow::CConsoleWindow(int option) : CThread(CString("console")), m_option(option) {}

CConsoleWindow::~CConsoleWindow() {
  // Stop the thread while the mutex it takes still exists.
  finishThread();
}

void CConsoleWindow::echo(char const* line) {
  CSyncKeeper lock(m_sync);
  m_lines.add(CString(line));
  if (m_lines.getCount() > kMaxLines)
    m_lines.erase(0);
  // A platform with a console window would show this text; here it goes nowhere.
  CString text = buildText();
  static_cast<void>(text);
}

long CConsoleWindow::execute() {
  m_sync.acquire();
  m_sync.release();
  while (waitForUpdate()) {
  }
  return 0;
}

CString CConsoleWindow::getText() const {
  CSyncKeeper lock(m_sync);
  return buildText();
}

int CConsoleWindow::getLineCount() const {
  CSyncKeeper lock(m_sync);
  return m_lines.getCount();
}

CString CConsoleWindow::getLine(int index) const {
  CSyncKeeper lock(m_sync);
  return m_lines[index];
}

CString CConsoleWindow::buildText() const {
  CString text;
  for (int i = 0; i < m_lines.getCount(); ++i) {
    text.append(m_lines[i]);
    text += '\r';
  }
  text += '\r';
  return text;
}

} // namespace qel
