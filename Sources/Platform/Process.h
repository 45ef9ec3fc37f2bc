#pragma once
// Other programs started by the editor (the browser opener, the file chooser): always found on
// PATH and started with posix_spawnp and an argument vector, never through a shell, so nothing in
// an argument can change what runs. A plug-in lives in its host's process, which owns the signals:
// no SIGCHLD handler is installed and nothing waits on the user-interface thread. A started child
// is watched by the run loop of the thread that started it (a process descriptor where the kernel
// offers one, else a short polling timer) and reaped once it ends; children whose loop went first
// are reaped by the next start or check.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/RunLoop.h"

namespace qel {
namespace platform {

// The program's full path when an executable of that name is on PATH (a name holding "/" is
// taken as it is); empty otherwise.
std::string findProgramOnPath(std::string const& name);

// Starts argv[0] found on PATH with the argument vector. The child's standard input and error
// read and write /dev/null; its standard output is `stdoutFd` (-1: /dev/null). Descriptors of
// the caller are not inherited (they are opened close-on-exec). False, with a message, when it
// cannot be started.
bool spawnProgram(std::vector<std::string> const& argv, int stdoutFd, pid_t& pid, std::string& error);

// Calls `done` with the child's wait status on a later pass of the run loop given (empty: the
// calling thread's current loop) once the child has ended, and reaps it. A null `done` only reaps.
// Without a run loop the child is reaped by a later check. Returns an id for cancelChildWatch.
using ChildExitFunc = std::function<void(int status)>;
uint64_t watchChildExit(pid_t pid, ChildExitFunc done, CRunLoopRef const& loop = CRunLoopRef());
// The watch's function will not be called; the child is still reaped.
void cancelChildWatch(uint64_t id);
// Ends a child at once: SIGTERM, a bounded wait of a fraction of a second, then SIGKILL, and reaps
// it. Its watch, if any, is dropped without a call.
void endChild(pid_t pid);
// Reaps every watched child that has ended, without waiting. Returns how many are still running.
int reapEndedChildren();

} // namespace platform
} // namespace qel
