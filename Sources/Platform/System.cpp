#include "Platform/System.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace qel {
namespace platform {

namespace {

// Removes the trailing "/" characters of a folder path ("/" itself becomes empty).
void dropTrailingSlashes(std::string& path) {
  while (!path.empty() && path.back() == '/')
    path.pop_back();
}

// The value of an environment variable when it is an absolute path.
char const* absoluteVariable(char const* name) {
  char const* value = std::getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}

} // namespace

int getProcessorCount() {
  long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? int(count) : 1;
}

bool getCurrentFolder(std::string& path) {
  char buffer[1024];
  if (!::getcwd(buffer, sizeof(buffer))) {
    path.clear();
    return false;
  }
  path = buffer;
  return true;
}

bool getModuleFile(std::string& path) {
  Dl_info info;
  path.clear();
  if (::dladdr(reinterpret_cast<void*>(&getModuleFile), &info) == 0 || !info.dli_fname || !info.dli_fname[0])
    return false;
  if (info.dli_fname[0] == '/') {
    path = info.dli_fname;
    return true;
  }
  // The main program is recorded with the name it was started by, which may be relative.
  char* resolved = ::realpath(info.dli_fname, nullptr);
  if (!resolved)
    return false;
  path = resolved;
  std::free(resolved);
  return true;
}

bool getUserConfigFolder(std::string& path) {
  if (char const* config = absoluteVariable("XDG_CONFIG_HOME")) {
    path = config;
  } else if (char const* home = absoluteVariable("HOME")) {
    path = home;
    dropTrailingSlashes(path);
    path += "/.config";
  } else {
    path.clear();
    return false;
  }
  dropTrailingSlashes(path);
  return true;
}

void getSystemConfigFolder(std::string& path) {
  path.clear();
  if (char const* dirs = std::getenv("XDG_CONFIG_DIRS")) {
    // A colon-separated list: the first entry that is an absolute path.
    char const* entry = dirs;
    while (*entry) {
      char const* end = std::strchr(entry, ':');
      size_t length = end ? size_t(end - entry) : std::strlen(entry);
      if (length > 0 && entry[0] == '/') {
        path.assign(entry, length);
        dropTrailingSlashes(path);
        return;
      }
      if (!end)
        break;
      entry = end + 1;
    }
  }
  path = "/etc/xdg";
}

bool getSystemRelease(std::string& release) {
  struct utsname names;
  if (::uname(&names) != 0) {
    release.clear();
    return false;
  }
  release = names.release;
  return true;
}

namespace {

// strerror_r comes in two forms: the GNU one returns the text, the POSIX one fills the buffer.
[[maybe_unused]] char const* errorTextOf(char const* result, char const*) { return result; }
[[maybe_unused]] char const* errorTextOf(int result, char const* buffer) { return result == 0 ? buffer : nullptr; }

} // namespace

std::string describeError(int error) {
  // strerror itself may share one buffer between threads.
  char buffer[256] = {};
  char const* text = errorTextOf(::strerror_r(error, buffer, sizeof buffer), buffer);
  if (!text || !*text)
    return "error " + std::to_string(error);
  return text;
}

} // namespace platform
} // namespace qel
