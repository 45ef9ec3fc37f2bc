#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qeltest {

// While it lives, the file at the path is immutable (chattr +i: no process may write, rename or
// remove it, the superuser's included), and it is made mutable again at the end, so that the
// test's folder can be removed. Setting the flag takes the superuser's capability of it and a file
// system that keeps it (ext4, xfs, btrfs; tmpfs since Linux 6.0): error() says why it could not be
// set.
class ImmutableFile {
public:
  explicit ImmutableFile(std::string const& path) : m_path(path) { m_error = setFlag(true); }
  ImmutableFile(ImmutableFile const&) = delete;
  ImmutableFile& operator=(ImmutableFile const&) = delete;
  ~ImmutableFile() {
    if (m_error.empty())
      setFlag(false);
  }
  bool isSet() const { return m_error.empty(); }
  // Why the flag could not be set: the step and the system's words.
  std::string const& error() const { return m_error; }

private:
  std::string setFlag(bool on) {
    int const descriptor = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
      return "opening " + m_path + ": " + std::strerror(errno);
    std::string error;
    int flags = 0;
    if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0) {
      error = "reading the flags of " + m_path + ": " + std::strerror(errno);
    } else {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      if (::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) != 0)
        error = "making " + m_path + (on ? " immutable" : " mutable") + ": " + std::strerror(errno) +
                " (this takes the superuser's CAP_LINUX_IMMUTABLE and a file system that keeps the flag)";
    }
    ::close(descriptor);
    return error;
  }

  std::string m_path;
  std::string m_error;
};

} // namespace qeltest
