#pragma once
// The desktop's own file chooser program: zenity, else kdialog, found on PATH and started with an
// argument vector (never a shell). Its answer comes through a pipe that the run loop of the
// requesting thread watches, so the thread never waits for the user. Exit status 0 with a path
// answers; any other status, a chooser that dies, or output that is not a clean list of absolute
// paths cancels.

#include <string>
#include <vector>

#include "Platform/Desktop.h"

namespace qel {
namespace platform {

// The most a chooser may print; more is refused.
constexpr size_t MaxChooserOutput = 64 * 1024;

// The argument vector for a chooser program ("zenity" or "kdialog"; argv[0] is the name).
std::vector<std::string> buildChooserArguments(std::string const& program, CChooserRequest const& request);

// Reads what a chooser printed: one absolute path a line (a final line feed is dropped). Refused,
// with a message, when the output is empty, too long, holds a zero byte or text that is not
// UTF-8, a line that is not an absolute path to a file, several lines where one file was asked
// for, or files of different folders. One path gives that path; several give their folder
// followed by their names. `answer` is changed only on success.
bool readChooserAnswer(std::string const& output, bool multiple, CChooserAnswer& answer, std::string& error);

// The chooser that starts zenity or kdialog.
class CSpawnFileChooser : public CFileChooser {
public:
  CSpawnFileChooser() = default;
  ~CSpawnFileChooser() override;
  bool isAvailable(std::string& error) const override;
  bool start(CChooserRequest const& request, DoneFunc done, std::string& error) override;
  bool isOpen() const override;
  void end() override;

private:
  struct CRun;
  static void onOutput(void* context, int fd);
  void finish(bool exited, int status);
  CRun* m_run = nullptr;
};

} // namespace platform
} // namespace qel
