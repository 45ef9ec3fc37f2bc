#pragma once

namespace qeltest {

// A writer stopped between its last write and its rename, as a debugger or a hung host leaves it:
// once armed, the process's next rename() stops the process (SIGSTOP) before it renames, and
// renames when it is continued. The test program is linked with --wrap=rename so that the
// library's calls come here (StopBeforeRename.cpp). Meant for a forked child.
void stopAtNextRename();
// A maker of a claim stopped in the instant between the claim's creation and its mark
// (platform::renameToNewPath on a folder without no-replace renames or links): once armed, the
// process's next flock() of an empty regular file without permission bits (a claim born that way)
// stops the process (SIGSTOP) before it locks, and locks when it is continued. The test program
// is linked with --wrap=flock as well. Meant for a forked child.
void stopBeforeNextClaimIsMarked();
// A writer stopped in the instant between its temporary file's creation and its mark
// (platform::createUniqueFile): once armed, the process's next flock() of an empty regular file
// born with the sticky bit stops the process (SIGSTOP) before it locks. Meant for a forked child.
void stopBeforeNextTemporaryFileIsMarked();
// Widens the instant before each rename() of the process (a slow or loaded file system): every
// one waits this long first, until it is set back to 0. Inherited by forked children.
void delayEachRename(int milliseconds);
// A writer whose file system takes as long as a test wants (a disk that answers only after
// seconds): once armed, the process's next rename() waits before it renames until
// releaseHeldRename() is called, from another thread. isRenameHeld() says that a rename waits
// there now. Releasing with none held disarms.
void holdNextRename();
bool isRenameHeld();
void releaseHeldRename();
// How many rename() calls the calling thread has made (each file a safe writer replaces is one):
// what a call wrote, whatever other threads wrote meanwhile.
int renamesOfThisThread();

} // namespace qeltest
