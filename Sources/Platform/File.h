#pragma once
// Thin wrappers over the POSIX descriptor calls that files are built on. Every call that can fail
// returns 0 on success or the system's errno value, so that callers can name it in messages.
// Paths are NUL-terminated UTF-8 bytes used exactly as given. Descriptors are opened close-on-exec.

#include <string>

namespace qel {
namespace platform {

enum class FileOpenMode {
  Read,            // read-only
  ReadWriteCreate, // read and write, created when missing
  WriteTruncate,   // write-only, created when missing, truncated to 0
  WriteAppend,     // write-only, every write at the end, created when missing
};

enum class SeekOrigin { Start, Current, End };

// Opens the path with the permission bits 0644 for a created file; descriptor is -1 on failure.
// The reading modes never wait in the open itself (a named pipe without a writer, a device that
// waits for a carrier): the descriptor is opened without blocking and made blocking afterwards,
// so a reader learns what it opened (isRegularFile) before it reads.
int openFile(char const* path, FileOpenMode mode, int& descriptor);

// Whether the open descriptor is a regular file (not a pipe, a device, a socket or a folder).
bool isRegularFile(int descriptor);
// Whether the open file belongs to this process's user (its owner is the effective user).
bool isOwnFile(int descriptor);
// Whether the open descriptor is a folder.
bool isFolder(int descriptor);

// Whether this process could write the regular file at the path in place (its user's write
// permission, and no immutable flag): 0 when it could, or when no regular file stands there (a
// symbolic link is looked at, not followed); else the system's errno value (EACCES, EPERM, EROFS).
int checkWritable(char const* path);
// Gives the open file the permission bits (read, write and execute of owner, group and others)
// of the regular file at the path (a symbolic link is looked at, not followed); 0 when none stands
// there (the bits stay as they are), else the system's errno value.
int takePermissionsOf(char const* path, int descriptor);

// Creates and opens for writing a file that did not exist, named the prefix followed by 16 random
// hexadecimal digits and ".tmp", with the permission bits of openFile. An existing path of that
// name (a symbolic link included) is never opened or followed: another name is tried, up to 100
// times. path receives the last name tried, also on failure; descriptor is -1 on failure.
//
// Such a file is a writer's temporary file, and a writer that dies leaves it behind; its name alone
// proves nothing (a user or another program may own a file of that shape). So the descriptor takes
// an exclusive lock of the whole file (flock), which the system drops however its process ends, and
// only while it holds that lock does the file carry the mark of our writers, worked out from the
// file's inode number, which a user's file does not carry and a copy of the file (another inode)
// does not either, even where the copy takes the file's times and attributes along. The mark is
// an extended attribute ("user.qel.writer"), which reads of the file leave as it is, and an access
// time, for file systems without such attributes (a read there takes that mark away). The file
// keeps the mark until it has its final name and the writer takes it off then (unmarkUniqueFile),
// through the descriptor, and the writer closes the file only after that, or after removing it: so
// a marked file under such a name whose lock is free was left by a writer that died, whatever step
// of its save it had reached. That mark counts only under such a name: a writer that dies in the
// instant between its rename and the removal of the mark leaves the saved file with the attribute
// (and, where the file system keeps no attributes, an access time in 1970), which nothing reads.
// Where the lock cannot be taken (a file system without locks, another program holding it) the
// file gets no mark and is still written.
//
// The instant between the file's creation and its mark is told apart too: the file is born with
// the sticky bit on top of its permission bits (which the umask reduces as before) and loses it
// once it is locked and marked, and from before its creation until then its maker holds the
// folder's own lock (flock) shared, which the system drops however the process ends. So an empty
// file under such a name that still has the sticky bit while nobody holds the folder's lock was
// left by a maker that ended in that instant. Where the folder's lock cannot be had (a folder that
// keeps no locks or cannot be opened, a sweep that held it for 200 ms) the file is born without
// that bit, as where the file system keeps none: a maker that ends in that instant leaves an
// empty, unmarked file, which is left for good, as are such files of earlier versions.
int createUniqueFile(char const* prefix, std::string& path, int& descriptor);

// Takes the mark of createUniqueFile off the open file once it has its final name (the attribute
// goes, a marked access time becomes the present), so that the file keeps nothing of ours. A file
// without the mark is left as it is.
int unmarkUniqueFile(int descriptor);

// Removes from the folder the files that a writer of ours left when it died before it finished:
// files named as createUniqueFile names them after the prefix "." (".", 16 hexadecimal digits,
// ".tmp") and carrying either mark, and empty files of any name carrying the mark of a claim (a
// claim of renameToNewPathByClaim whose maker died before its rename), regular, owned by this
// process's user, whose lock is free and that nobody has written for quietSeconds; and empty
// files of such a name that still have the sticky bit of their birth while the folder's lock is
// free (a writer that died between its file's creation and its mark), owned by this process's user
// and not written for quietSeconds either. Anything else is never touched, whatever its name or
// age: a user's file (which never carries the mark, empty or not), another program's (held with
// any kind of lock or none), a live writer's or claim's in this or another process (it holds its
// lock, or in the instant of its file's birth the folder's, until its file is renamed or removed,
// however long it is stopped), an unmarked file of a writer on a file system without locks or of
// an older version, symbolic links, folders and other kinds of entries, a dead writer's file that
// lost its mark (read on a file system that keeps no attributes, or one whose times hold whole
// seconds), and an empty file without permission bits (a claim whose maker ended before it marked
// it, or a user's file: nothing tells them apart). Only the folder itself is looked at, never a
// folder below it. Returns the number of files removed.
int removeDeadWritersFiles(char const* folder, long long quietSeconds);

// The last way of renameToNewPath (see Files.h, which says when it waits and for how long), for a
// folder that can neither rename without replacing nor make hard links: the name is taken first by
// a claim, a new empty file of this call's own (O_EXCL), locked and marked as a claim, which the
// rename then replaces. 0, EEXIST when something stands at the name for good, EBUSY when another
// call's claim stood there for the whole wait of claimWaitMs milliseconds, else the system's errno
// value.
int renameToNewPathByClaim(char const* from, char const* to, int claimWaitMs);

// Whether the open file has lost its last name (removed from its folder while open).
bool isUnlinked(int descriptor);

// One read or write call (repeated only when a signal interrupts it before any byte moved);
// done receives the bytes moved, 0 on failure.
int readDescriptor(int descriptor, void* data, int count, int& done);
int writeDescriptor(int descriptor, void const* data, int count, int& done);

// Moves the offset and sets position to the new offset from the start.
int seekDescriptor(int descriptor, long long offset, SeekOrigin origin, long long& position);

int truncateDescriptor(int descriptor, long long length);
// Forces written data to the storage device.
int syncDescriptor(int descriptor);
// Closes the descriptor; it is released even when an error is reported.
int closeDescriptor(int descriptor);

// One attempt at an exclusive advisory lock from the current offset to the end of the file and
// beyond (lockf with F_TLOCK and length 0); releasing uses F_ULOCK the same way.
int tryLockDescriptor(int descriptor);
int unlockDescriptor(int descriptor);
// Whether a lock error means that another process holds the lock.
bool isLockHeldElsewhere(int error);
// An exclusive advisory lock on the whole file that belongs to the open descriptor (flock), so
// that two descriptors of one process exclude each other as two processes do. Closing the
// descriptor releases it. Waits for a lock held elsewhere for at most timeoutMs milliseconds
// (0: one attempt), sleeping between attempts (no busy loop, no signal); EWOULDBLOCK when it was
// still held at the end: a holder may be stopped or hung, and a caller on a user's thread must
// not wait for it without end.
int lockDescriptorWhole(int descriptor, int timeoutMs);
int unlockDescriptorWhole(int descriptor);

// Sleeps for the given microseconds (negative counts as 0).
void sleepMicroseconds(long long microseconds);
// Gives the processor to another thread.
void yieldProcessor();

} // namespace platform
} // namespace qel
