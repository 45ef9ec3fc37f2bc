#pragma once

namespace qeltest {

// A folder on a file system that lacks what some lack, for the program's own calls. While one
// lives, the no-replace rename (renameat2 with RENAME_NOREPLACE) fails with EINVAL, as some
// network and user-space file systems answer it; with NoReplaceRenameNorLinks, link() fails with
// EPERM too, as FAT, exFAT and some network mounts answer it. The test program is linked with
// --wrap=renameat2 and --wrap=link so that the library's calls come here (FileSystemLacks.cpp).
// A forked child inherits it and counts its own refusals.
class FileSystemLacks {
public:
  enum What { NoReplaceRename, NoReplaceRenameNorLinks };
  explicit FileSystemLacks(What what);
  ~FileSystemLacks();
  FileSystemLacks(FileSystemLacks const&) = delete;
  FileSystemLacks& operator=(FileSystemLacks const&) = delete;
  // How many calls were refused since it was made, and how many link() calls went through.
  int refusedRenames() const;
  int refusedLinks() const;
  int links() const;
};

} // namespace qeltest
