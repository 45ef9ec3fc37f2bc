#pragma once
// Files as streams over system file descriptors: a seekable reader and a seekable writer that
// share a base owning the descriptor and the path. The base offers positions, the size,
// truncation, an advisory lock on the whole file and the hand-over of an open descriptor from one
// file object to another. A path "-" names the standard input (reader) or output (writer), "-e"
// the writer's standard error; those descriptors belong to the process and are never closed here.

#include <cerrno>

#include "Core/CStream.h"
#include "Platform/Files.h"

namespace qel {

class CFileBase : public virtual CPosStream {
public:
  CFileBase() = default;
  CFileBase(CFileBase const&) = delete;
  CFileBase& operator=(CFileBase const&) = delete;
  // Closes the file; a failure of that close is written to the log.
  ~CFileBase() override;

  long getPosition(long long& position) override;
  long setPosition(long long position) override;
  long getSize(long long& size) override;

  // Cuts the file at the current position; only for writable files.
  long truncate();
  // Tries to take an exclusive lock on the whole file; locked tells whether it was taken. The
  // time-out is in milliseconds (0: one attempt; negative: no time-out); between attempts the
  // thread sleeps for the pause in milliseconds, or yields the processor when it is below 1.
  long lock(bool& locked, int timeoutMs, int pauseMs);
  // Takes over the other object's open, writable descriptor with its lock and path, leaving the
  // other closed, and moves to position 0. This object's own descriptor is not closed first: it
  // is meant for an unopened object.
  long inherit(CFileBase& other);
  // Releases the lock if held, closes the descriptor and empties the path. Closing a closed file
  // succeeds.
  long close();

  int getDescriptor() const { return m_descriptor; }
  CString const& getPath() const { return m_path; }
  bool isWritable() const { return m_writable; }
  bool isLocked() const { return m_locked; }
  // Why the last failed call of this file failed: the system's error number, kShortWrite for a
  // write that moved fewer bytes than asked (the system names no reason then), EISDIR for a reader
  // that found a folder at its path and kNotRegular for one that found another kind of entry that
  // is not a file (a pipe, a device, a socket), 0 while none failed. For messages that tell a user
  // the cause.
  static constexpr int kShortWrite = -1;
  static constexpr int kNotRegular = -2;
  int getLastError() const { return m_lastError; }

protected:
  // The first steps of opening: closes the current file, stores the path with every backslash
  // written as a slash, sets the writable flag and clears the locked flag.
  long prepareOpen(CString const& path, bool writable);
  // Uses one of the process's standard streams under the given name.
  void useStandardStream(int descriptor, char const* name);

  int32_t m_descriptor = -1;
  CString m_path;
  bool m_writable = false;
  bool m_locked = false;
  // The descriptor is one of the process's standard streams: close does not close it.
  bool m_standardStream = false;
  int m_lastError = 0;

private:
  // One attempt at the lock, keeping the position.
  long tryLock(bool& locked);
};

class CFileReader : public CPosInputStream, public CFileBase {
public:
  CFileReader() = default;

  // Opens a file for reading; with writable set, for reading and writing, created when missing.
  long open(CString const& path, bool writable);
  // Exactly count bytes with one system read; fewer is a failure.
  long read(void* data, int count) override;
  // Up to count bytes with one system read; count becomes the bytes read (0 at the end).
  long readStreamed(void* data, int& count) override;
  // Moves by count bytes from the current position; past the end is not an error.
  long skip(int count) override;

private:
  // One system read of up to count bytes; got receives the number read.
  long readSome(void* data, int count, int& got);
};

class CFileWriter : public CPosOutputStream, public CFileBase {
public:
  CFileWriter() = default;

  // Opens a file for writing, created when missing; append keeps the contents and writes at the
  // end, otherwise the file is emptied.
  long open(CString const& path, bool append);
  // All count bytes with one system write; fewer is a failure.
  long write(void const* data, int count) override;
  // Forces the written data to the storage device.
  long flush();

private:
  friend class CSafeFileWriter;
  // Creates and opens a new file in the folder that the prefix begins with, named after the
  // prefix and a unique part, locked and marked as a live writer's (platform::createUniqueFile);
  // the path becomes that name.
  long openUnique(CString const& prefix);
  // Takes the writer's mark off the open file once it has its final name
  // (platform::unmarkUniqueFile).
  long unmarkUnique();
};

// Why a file could not be written in the folder, in a user's words, from the system's error
// number (CFileBase::kShortWrite: a write moved only part of its bytes): the folder cannot be
// written or does not exist, there is no room, or what the system says, its words in brackets.
CString describeWriteError(int error, CString const& folder);

// Whether a reader's open failed because nothing stands at the path (ENOENT, a dangling symbolic
// link among them; ENOTDIR: a folder on the way is missing, something else in its place). Any
// other failure is of a file that exists but cannot be opened, which is never taken for none.
bool isNoFileError(int error);
// Why a file that exists could not be opened for reading (CFileBase::getLastError of the reader),
// in a user's words: "a folder stands in its place", "it is not a regular file", or what the
// system says ("Permission denied").
CString describeOpenError(int error);

// Replaces a file whole or not at all; every file the system saves goes through it. open creates
// a new file with a short hidden name, "." and 16 random hexadecimal digits and ".tmp", in the
// target's folder: so any name that can be read can also be replaced, and two writers of one
// target never share a temporary file. The bytes go there through getFile(). commit forces them
// to the storage device and renames the file over the target while it is still open, locked and
// marked as a live writer's, and only then takes the mark off and closes it: a failure of either
// after the rename is logged and the save counts as done, since the target already holds the
// whole new file and a reported failure would say that it still held the old one. Any failure
// before the rename, and a writer that is destroyed or opened again without commit, removes the
// temporary file (before closing it) and leaves the target as it was. Of two writers that replace
// one target at once the last rename wins: the target always holds one writer's whole file.
//
// A writer that dies before its rename leaves its temporary file (and, where commitNew takes the
// target's name by an empty claim first, that claim: platform::renameToNewPath), whatever step of
// its save it had reached. open removes such files from the target's folder, and only those that a
// writer of ours provably left: a file of that name carries a mark of our writers only while its
// writer holds its lock (platform::createUniqueFile), so a marked file whose lock is free and that
// nobody has written for a minute is a dead writer's. A file is never removed by its name alone: a
// user's file of that shape, another program's (locked in any way or not at all), a live writer's
// in this or another process, however long it has been stopped, and anything outside the target's
// folder stay as they are. Files left where locks or the mark cannot be kept are left for good: the
// mark survives reads of the file where the file system keeps extended attributes; elsewhere it is
// the access time, which a read takes away.
//
// A symbolic link at the target's path is itself replaced by the new regular file; the file it
// pointed to is left as it was.
//
// A file's protection holds: a regular file at the target's path that this process could not
// write in place (no write permission for its user, an immutable file) is not replaced, though
// the folder's permission alone would let the rename do it; open refuses it and writes nothing.
// The new file takes the permission bits of the file it replaces (a file the user made private
// stays private), where the file system keeps them; the owner and group are this process's.
class CSafeFileWriter {
public:
  CSafeFileWriter() = default;
  CSafeFileWriter(CSafeFileWriter const&) = delete;
  CSafeFileWriter& operator=(CSafeFileWriter const&) = delete;
  // Discards an uncommitted file.
  ~CSafeFileWriter();

  // Starts replacing the file at the path (a "\" counts as "/", as for every file). Refused, with
  // nothing made, when the file there cannot be written (see above).
  long open(CString const& target);
  // The temporary file being written; writing it is the caller's part.
  CFileWriter& getFile() { return m_file; }
  // Syncs the temporary file, renames it over the target and closes it.
  long commit();
  // The same for a file that must never replace another (a copy kept as it was): the rename takes
  // the target only while nothing stands there. When something does, nothing is renamed, the
  // temporary file is removed as after a failed commit and isTargetTaken() tells so. When another
  // program is still saving a file under that name (platform::renameToNewPath answers EBUSY after
  // waiting claimWaitMs at most, where the folder takes the name by a claim first), the same
  // happens, isTargetTaken() is false and describeFailure says so.
  long commitNew(int claimWaitMs = platform::kClaimWaitMs);
  bool isTargetTaken() const { return m_renameError == EEXIST; }
  // Removes and closes the temporary file; the target is not touched.
  void discard();

  CString const& getTarget() const { return m_target; }
  // The temporary file's path while one is open, else empty.
  CString const& getTemporary() const { return m_temporary; }

  // Whether this save failed in the file layer: the system refused an operation, or a folder
  // stands at the target's path. False when it failed over what was to be written (a record
  // refused before a byte of it was written, see COutputStream::writeCompressedData).
  bool isFileFailure() const;
  // Why this save failed, in a user's words: a folder standing at the target's path, a target
  // that cannot be written, or that cannot be replaced although its folder took the temporary
  // file (and which), a temporary file that another program removed before the rename, a folder
  // that cannot be written or does not exist (and which), no room left, or what the system said;
  // a failure that named no reason is told as such.
  CString describeFailure() const;
  // The error of this save (of open, of a write through getFile() or of commit) as a user
  // reads it: a first line that names the target and describeFailure, the file layer's lines
  // after it; an error that is no file failure (isFileFailure) keeps its own first line, which
  // says why. Call it before the writer is opened again.
  long explainFailure(long err) const;

private:
  long commitAs(bool replace, int claimWaitMs);

  CFileWriter m_file;
  CString m_target;
  CString m_temporary;
  // The system's error number of a target that open found it cannot write, 0 otherwise.
  int m_targetError = 0;
  // The system's error number of a failed rename, 0 otherwise, and whether the rename was to
  // replace a file.
  int m_renameError = 0;
  bool m_isReplacing = false;
  // The temporary file's path when the rename failed because it had been removed meanwhile.
  CString m_removedTemporary;
};

} // namespace qel
