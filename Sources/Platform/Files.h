#pragma once
// Files and folders by path. Every path is NUL-terminated UTF-8 bytes used exactly as given: no
// shell, no expansion of "~" or variables.

#include <cstdint>

namespace qel {
namespace platform {

// Whether the path can be opened as a directory.
bool isDirectory(char const* path);
// Creates a folder with the mode 0755 (as the process's umask allows). True when it was created,
// or when another process created it in the meantime.
bool makeDirectory(char const* path);
// Whether the path names anything (a dangling symbolic link names nothing).
bool pathExists(char const* path);
// Whether an entry of any kind stands at the path, a symbolic link among them whatever it names:
// false only where the system says that nothing stands there (ENOENT, or ENOTDIR: a folder on the
// way is missing), true also where it cannot look (no search permission on the way).
bool isAnythingAt(char const* path);
// Removes a file (unlink) or an empty folder (rmdir).
bool removeFile(char const* path);
bool removeFolder(char const* path);
// Renames the first path to the second, replacing a file there.
bool renamePath(char const* from, char const* to);
// How long renameToNewPath waits at most for another call's claim on its name (see there).
constexpr int kClaimWaitMs = 3000;

// Renames the first path to the second only when nothing stands at the second: EEXIST when it is
// taken, which is then left as it was. 0 on success, else the system's errno value.
//
// Where the file system cannot rename that way it gives the file the second name as a hard link
// and removes the first. Where it has no links either, the name is taken by a claim: a new empty
// file of this call's own (O_EXCL), born without permission bits, then locked and marked as a
// claim of ours and given its bits, which the rename then replaces; a rename that fails takes the
// claim away again (platform::renameToNewPathByClaim). From before it creates its claim until the
// claim has its bits, the call holds the folder's own lock (flock) shared, which the system drops
// however its process ends.
//
// There, and only there, a call may wait, and only for another call's claim under the name: an
// empty regular file of this user's that carries a claim's mark while its lock is held (its maker
// is between its claim and its rename), or that has no permission bits while the folder's lock is
// held shared (its maker is between its claim's creation and its mark). It waits, sleeping, until
// the maker has filled the name (EEXIST then) or taken its claim away (the name is tried again),
// for claimWaitMs at most: a claim still standing then answers EBUSY, however long its maker
// stays stopped or slow, so that the caller, which may be a host's user-interface thread, is held
// for that one wait and no longer, and takes no other name for what that maker may still bring (a
// second copy). Every other file under the name answers EEXIST at once, without a pause: a file
// that is not empty, not regular or not this user's, an empty one without a claim's mark (a
// user's, or a claim on a file system that keeps neither mark nor locks), and one without
// permission bits while the folder's lock is free (a claim whose maker ended before it marked it,
// or a user's file: nothing proves it ours, so it stays as it is). A marked claim whose lock is
// free was left by a maker that died before its rename: it is taken over, under its lock, by this
// call's rename, and a writer's sweep (removeDeadWritersFiles) removes it once nobody has written
// it for its quiet time. So the name stays empty for good only where a maker ended in the instant
// between its claim's creation and its mark, or on a file system that keeps neither mark. Where
// the folder cannot be locked (and for a maker on another machine, whose lock on a network share
// this machine does not see), a file without permission bits is taken for a claim being marked
// for 3 seconds after its creation and for a user's file after that: a maker stopped in that
// instant for longer is then taken for ended.
int renameToNewPath(char const* from, char const* to, int claimWaitMs = kClaimWaitMs);
// The last modification time in whole seconds since the epoch; false when the path cannot be
// examined.
bool getModificationTime(char const* path, int64_t& seconds);

// What tells one version of a file from the next when files are replaced by renaming a new file
// over them: the file's device and inode (each replacement is a new file), its size and its
// modification time. A path that names nothing has the stamp of an absent file.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;

  bool operator==(FileStamp const& other) const {
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs;
  }
  bool operator!=(FileStamp const& other) const { return !(*this == other); }
  // Whether both name one existing file, whatever its version (a hard link names the same file).
  bool isSameFileAs(FileStamp const& other) const {
    return exists && other.exists && device == other.device && inode == other.inode;
  }
};
// The stamp of the file at the path (following a symbolic link); an absent file's stamp when the
// path cannot be examined.
FileStamp getFileStamp(char const* path);
// The stamp of an open file, whatever its path names now.
FileStamp getOpenFileStamp(int descriptor);

enum class EntryKind { File, Folder, Other };

// Reads the entries of one folder in the order the file system gives them, "." and ".."
// included. Symbolic links and special files are of the kind Other.
class FolderReader {
public:
  FolderReader() = default;
  FolderReader(FolderReader const&) = delete;
  FolderReader& operator=(FolderReader const&) = delete;
  ~FolderReader() { close(); }

  // False when the folder cannot be opened.
  bool open(char const* path);
  // The next entry; false at the end. The name stays valid until the next call.
  bool next(char const*& name, EntryKind& kind);
  void close();

private:
  void* m_dir = nullptr;
};

} // namespace platform
} // namespace qel
