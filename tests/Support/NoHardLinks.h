#pragma once

namespace qeltest {

// A folder without hard links, as FAT, exFAT and some network mounts are, for the program's own
// calls: while one lives, link() fails with EPERM as those file systems answer. The test program
// is linked with --wrap=link so that the library's calls come here (NoHardLinks.cpp).
class NoHardLinks {
public:
  NoHardLinks();
  ~NoHardLinks();
  NoHardLinks(NoHardLinks const&) = delete;
  NoHardLinks& operator=(NoHardLinks const&) = delete;
  // How many link() calls were refused since it was made.
  int refused() const;
};

} // namespace qeltest
