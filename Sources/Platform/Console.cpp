/*
 * Writes bytes to a file or standard output through one loop that carries on after partial writes
 * and stops at the first real error.
 */
#include "Platform/Console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qel {
namespace platform {

namespace {

bool writeAll(int fd, char const* data, size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR)
        continue;
      return false;
    }
    data += written;
    length -= size_t(written);
  }
  return true;
}

} // namespace

bool appendLineToFile(char const* path, char const* text, size_t length, bool truncate) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  int fd = ::open(path, flags, 0644);
  if (fd < 0)
    return false;
  // One buffer, one write: lines from other processes appending to the same file stay whole.
  char small[1100];
  // The line feed counts too: 1099 bytes of text fill the stack buffer exactly, 1100 go to the
  // heap. If that allocation fails, the result is false, though the file is already created or
  // truncated.
  char* buffer = length + 1 <= sizeof(small) ? small : static_cast<char*>(std::malloc(length + 1));
  bool ok = buffer != nullptr;
  if (ok) {
    std::memcpy(buffer, text, length);
    buffer[length] = '\n';
    ok = writeAll(fd, buffer, length + 1);
    if (buffer != small)
      std::free(buffer);
  }
  ::close(fd);
  return ok;
}

void writeToStandardOutput(char const* text, size_t length) { (void)writeAll(STDOUT_FILENO, text, length); }

} // namespace platform
} // namespace qel
