#pragma once
// Attaches a console that collects every log line for the life of the object.

#include <string>
#include <vector>

#include "Core/CConsole.h"

namespace qeltest {

class ConsoleCapture : public qel::CConsole {
public:
  ConsoleCapture() { qel::CConsole::Console = this; }
  ~ConsoleCapture() override { qel::CConsole::Console = nullptr; }
  void echo(char const* line) override { lines.emplace_back(line); }
  // Stops collecting before the object goes.
  void detach() { qel::CConsole::Console = nullptr; }

  std::vector<std::string> lines;
};

} // namespace qeltest
