/*
 * Stands between the program and the system's renameat2 and link: each __wrap_ function either
 * refuses with an errno or passes the call on to its __real_ one. The level that decides this and
 * the counters are process-wide, so one object at a time should live.
 */
#include "Support/FileSystemLacks.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

extern "C" int __real_link(char const* from, char const* to);
extern "C" int __real_renameat2(int fromFolder, char const* from, int toFolder, char const* to, unsigned flags);

namespace {
// 0: nothing is refused; 1: the no-replace rename; 2: that and links.
std::atomic<int> Lacking{0};
std::atomic<int> RefusedRenames{0};
std::atomic<int> RefusedLinks{0};
std::atomic<int> Links{0};
} // namespace

extern "C" int __wrap_renameat2(int fromFolder, char const* from, int toFolder, char const* to, unsigned flags) {
  // A rename without RENAME_NOREPLACE passes at both levels, so a fallback to a plain rename still
  // works.
  if (Lacking.load() >= 1 && (flags & RENAME_NOREPLACE) != 0) {
    RefusedRenames.fetch_add(1);
    errno = EINVAL;
    return -1;
  }
  return __real_renameat2(fromFolder, from, toFolder, to, flags);
}

extern "C" int __wrap_link(char const* from, char const* to) {
  if (Lacking.load() >= 2) {
    RefusedLinks.fetch_add(1);
    errno = EPERM;
    return -1;
  }
  // Counted before the real call, so a link that then fails counts too.
  Links.fetch_add(1);
  return __real_link(from, to);
}

namespace qeltest {

FileSystemLacks::FileSystemLacks(What what) {
  RefusedRenames.store(0);
  RefusedLinks.store(0);
  Links.store(0);
  // Raised last, so that the resets above wipe no refusal of this level.
  Lacking.store(what == NoReplaceRename ? 1 : 2);
}

FileSystemLacks::~FileSystemLacks() { Lacking.store(0); }

int FileSystemLacks::refusedRenames() const { return RefusedRenames.load(); }
int FileSystemLacks::refusedLinks() const { return RefusedLinks.load(); }
int FileSystemLacks::links() const { return Links.load(); }

} // namespace qeltest
