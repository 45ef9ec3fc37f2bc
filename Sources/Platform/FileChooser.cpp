/*
 * Runs zenity or kdialog as a child process and turns what it prints into the list of chosen
 * files. A successful start builds the argument vector, spawns the program with its output on a
 * pipe and hands the read end to a run loop. onOutput gathers the bytes until the pipe ends and
 * then waits for the child's exit, after which finish checks status and text and calls the
 * callback. The CRun behind m_run holds the state of the one open chooser, and a null m_run means
 * that none is open. Calling end drops a run at either stage without calling the callback.
 */
#include "Platform/FileChooser.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "Platform/Process.h"
#include "Platform/RunLoop.h"

namespace qel {
namespace platform {

namespace {

// Extensions reach the chooser inside a pattern: only plain characters are kept.
std::string cleanExtension(std::string const& extension) {
  std::string clean;
  for (char c : extension) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                 c == '+' || c == '.';
    if (plain)
      clean += c;
  }
  return clean;
}

// "|" and line feeds separate the parts of a filter for both programs.
std::string cleanDescription(std::string const& description) {
  std::string clean;
  for (char c : description)
    clean += (c == '|' || c == '\n' || c == '\r') ? ' ' : c;
  return clean;
}

// The folder "/home/a" becomes "/home/a/" so that it reads as a folder to start in; saving with
// the file name "x.txt" gives "/home/a/x.txt". A folder of "." counts as none, which leaves each
// program's branch to choose its own default.
std::string startPath(CChooserRequest const& request) {
  std::string folder = request.folder == "." ? std::string() : request.folder;
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  if (request.mode == CChooserRequest::Mode::Save)
    return folder + request.fileName;
  return folder;
}

// Decodes each sequence in full rather than checking only the byte patterns, since a well-formed
// pattern can still carry a forbidden code point.
bool isUTF8(std::string const& text) {
  size_t i = 0;
  size_t const n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int more = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // The last byte of the sequence sits at i + more and must lie inside the text: a three-byte
    // lead at index 4 needs index 6, so at least 7 bytes.
    if (i + size_t(more) >= n)
      return false;
    for (int k = 1; k <= more; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + size_t(k)]);
      if ((next & 0xC0) != 0x80)
        return false;
      code = (code << 6) | (next & 0x3F);
    }
    uint32_t const least[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past the Unicode range. The bytes C0 80 decode
    // to 0, below the 0x80 that two bytes must reach, and ED A0 80 decodes to 0xD800, a surrogate.
    if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += size_t(more) + 1;
  }
  return true;
}

} // namespace

std::vector<std::string> buildChooserArguments(std::string const& program, CChooserRequest const& request) {
  bool const save = request.mode == CChooserRequest::Mode::Save;
  bool const multiple = request.multiple && !save;
  std::string const start = startPath(request);
  std::vector<std::string> args{program};
  std::vector<std::pair<std::string, std::string>> filters;
  // Filters whose extension has no plain character left are dropped, as they would otherwise
  // become the pattern "*.".
  for (auto const& filter : request.filters) {
    std::string extension = cleanExtension(filter.first);
    if (!extension.empty())
      filters.emplace_back(extension, cleanDescription(filter.second));
  }
  if (program == "kdialog") {
    if (!request.title.empty()) {
      args.push_back("--title");
      args.push_back(request.title);
    }
    if (multiple) {
      args.push_back("--multiple");
      args.push_back("--separate-output");
    }
    args.push_back(save ? "--getsavefilename" : "--getopenfilename");
    // The start path is positional and the patterns follow it, so an empty one is replaced by ".";
    // left out, the patterns would stand in its place.
    args.push_back(start.empty() ? std::string(".") : start);
    std::string patterns;
    for (auto const& filter : filters) {
      if (!patterns.empty())
        patterns += '\n';
      // The extension wav described as "Wave files" gives "*.wav|Wave files", with a line feed
      // between one filter and the next.
      patterns += "*." + filter.first + "|" + filter.second;
    }
    if (!patterns.empty())
      args.push_back(patterns);
    return args;
  }
  args.push_back("--file-selection");
  if (!request.title.empty())
    args.push_back("--title=" + request.title);
  if (save) {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
  }
  if (multiple) {
    args.push_back("--multiple");
    // A line feed as separator gives the same one-path-a-line output as kdialog's
    // --separate-output, so readChooserAnswer can split both alike.
    args.push_back("--separator=\n");
  }
  if (!start.empty())
    args.push_back("--filename=" + start);
  for (auto const& filter : filters) {
    std::string label = filter.second.empty() ? filter.first : filter.second;
    args.push_back("--file-filter=" + label + " (*." + filter.first + ") | *." + filter.first);
  }
  return args;
}

bool readChooserAnswer(std::string const& output, bool multiple, CChooserAnswer& answer, std::string& error) {
  if (output.size() > MaxChooserOutput) {
    error = "the chooser's answer is too long";
    return false;
  }
  if (output.find('\0') != std::string::npos) {
    error = "the chooser's answer holds a zero byte";
    return false;
  }
  if (!isUTF8(output)) {
    error = "the chooser's answer is not UTF-8 text";
    return false;
  }
  std::string text = output;
  // Just one line feed is dropped. A second one leaves an empty last path, which makes the whole
  // answer refused below.
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  if (text.empty()) {
    error = "the chooser answered nothing";
    return false;
  }
  std::vector<std::string> paths;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    paths.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  if (paths.size() > 1 && !multiple) {
    error = "the chooser answered several files where one was asked for";
    return false;
  }
  std::string folder;
  std::vector<std::string> names;
  for (std::string const& path : paths) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/' || path.find('\r') != std::string::npos) {
      error = "the chooser's answer is not an absolute path to a file: \"" + path + "\"";
      return false;
    }
    size_t slash = path.rfind('/');
    std::string here = path.substr(0, slash);
    // The first path sets the folder that all later ones must share, because the answer has room
    // for one folder only.
    if (names.empty())
      folder = here;
    else if (here != folder) {
      error = "the chooser answered files of different folders";
      return false;
    }
    names.push_back(path.substr(slash + 1));
  }
  CChooserAnswer result;
  result.chosen = true;
  // "/a/x" alone is answered as it is; "/a/x" and "/a/y" become "/a", "x", "y".
  if (paths.size() == 1) {
    result.files.push_back(paths[0]);
  } else {
    result.files.push_back(folder);
    result.files.insert(result.files.end(), names.begin(), names.end());
  }
  answer = result;
  return true;
}

// Owned through m_run and deleted by finish or end. The values fd -1, watch 0 and childWatch 0
// mean that there is nothing to release, which lets end work at any stage.
struct CSpawnFileChooser::CRun {
  pid_t pid = 0;
  int fd = -1;
  CRunLoopRef loop;
  CRunLoop::WatchId watch = 0;
  uint64_t childWatch = 0;
  std::string output;
  // Once set it stays set, and finish then gives the default answer even when the program exits
  // with 0.
  bool overflow = false;
  bool multiple = false;
  DoneFunc done;
};

// The watches hold a bare pointer to this object, so they have to be gone before it is.
CSpawnFileChooser::~CSpawnFileChooser() { end(); }

bool CSpawnFileChooser::isAvailable(std::string& error) const {
  if (!findProgramOnPath("zenity").empty() || !findProgramOnPath("kdialog").empty())
    return true;
  error = "No file chooser program was found: install zenity or kdialog.";
  return false;
}

bool CSpawnFileChooser::start(CChooserRequest const& request, DoneFunc done, std::string& error) {
  if (m_run) {
    error = "A file chooser is already open.";
    return false;
  }
  std::string program = !findProgramOnPath("zenity").empty() ? "zenity" : "kdialog";
  // With neither program installed the name falls back to kdialog, this second lookup fails, and
  // isAvailable fills in the message.
  if (findProgramOnPath(program).empty()) {
    isAvailable(error);
    return false;
  }
  CRunLoopRef loop = request.loop.isAlive() ? request.loop : CRunLoopRef::current();
  if (!loop.isAlive()) {
    error = "The file chooser needs the run loop of the user-interface thread.";
    return false;
  }
  int pipeFds[2];
  // O_CLOEXEC keeps the pipe out of other programs this process starts. A stray copy of the write
  // end would hold back the end of output, which is also why the parent closes its own copy after
  // the spawn.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = "Cannot open a pipe for the file chooser.";
    return false;
  }
  pid_t pid = 0;
  if (!spawnProgram(buildChooserArguments(program, request), pipeFds[1], pid, error)) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return false;
  }
  ::close(pipeFds[1]);
  ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
  m_run = new CRun;
  m_run->pid = pid;
  m_run->fd = pipeFds[0];
  m_run->loop = loop;
  m_run->multiple = request.multiple && request.mode == CChooserRequest::Mode::Open;
  m_run->done = std::move(done);
  m_run->watch = loop.addWatch(m_run->fd, &onOutput, this);
  if (!m_run->watch) {
    end();
    error = "The run loop cannot watch the file chooser.";
    return false;
  }
  return true;
}

bool CSpawnFileChooser::isOpen() const { return m_run != nullptr; }

void CSpawnFileChooser::onOutput(void* context, int fd) {
  auto* self = static_cast<CSpawnFileChooser*>(context);
  CRun* run = self->m_run;
  if (!run || run->fd != fd)
    return;
  char buffer[4096];
  // Reads until the pipe is empty for now. This relies on the O_NONBLOCK set in start: without it
  // the last read would block the loop's thread until the user answers.
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      // A chunk that would pass the limit is dropped, but reading goes on so that the child is not
      // stuck on a full pipe: with 65000 bytes held, 1000 more would pass 65536.
      if (run->output.size() + size_t(got) > MaxChooserOutput)
        run->overflow = true;
      else
        run->output.append(buffer, size_t(got));
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return; // more to come
    break;      // the end of the output (or a broken pipe)
  }
  // The watch goes before the descriptor is closed, since its number may be reused at once for
  // another file. Clearing both fields keeps end from releasing them again.
  run->loop.removeWatch(run->watch);
  run->watch = 0;
  ::close(run->fd);
  run->fd = -1;
  // The end of output does not tell whether the user accepted, so the answer waits for the exit
  // status.
  run->childWatch = watchChildExit(run->pid, [self](int status) { self->finish(true, status); }, run->loop);
}

void CSpawnFileChooser::finish(bool exited, int status) {
  CRun* run = m_run;
  if (!run)
    return;
  // The run is detached and deleted before the callback is called, and no member is touched after
  // it, so the callback may start another chooser.
  m_run = nullptr;
  CChooserAnswer answer;
  std::string ignored;
  bool const succeeded = exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (succeeded && !run->overflow && !readChooserAnswer(run->output, run->multiple, answer, ignored))
    answer = CChooserAnswer();
  DoneFunc done = std::move(run->done);
  delete run;
  if (done)
    done(answer);
}

void CSpawnFileChooser::end() {
  CRun* run = m_run;
  if (!run)
    return;
  m_run = nullptr;
  if (run->watch)
    run->loop.removeWatch(run->watch);
  if (run->fd >= 0)
    ::close(run->fd);
  // Cancelled before the child is ended, so that the exit brought about here does not reach
  // finish.
  if (run->childWatch)
    cancelChildWatch(run->childWatch);
  endChild(run->pid);
  delete run;
}

} // namespace platform
} // namespace qel
