#pragma once
// Queries about the machine, the process and the loaded library. Texts are UTF-8 bytes as the
// system gives them.

#include <string>

namespace qel {
namespace platform {

// The number of processors online.
int getProcessorCount();

// The process's current folder (at most 1024 bytes); false when it cannot be read.
bool getCurrentFolder(std::string& path);

// The path of the library file that holds this code (the executable when it is linked in),
// made absolute when the loader recorded a relative one; false when it cannot be found.
bool getModuleFile(std::string& path);

// The user's configuration folder: $XDG_CONFIG_HOME, else $HOME/.config; a variable whose value
// is not an absolute path counts as unset. False when neither gives a folder.
bool getUserConfigFolder(std::string& path);

// The machine-wide configuration folder: the first absolute entry of $XDG_CONFIG_DIRS, else
// /etc/xdg.
void getSystemConfigFolder(std::string& path);

// The kernel's release text (such as "6.1.0-18-amd64"); false when it cannot be read.
bool getSystemRelease(std::string& release);

// What the system says an error number means ("No space left on device"), in the process's
// language; every message that names a system error's cause takes its words from here.
std::string describeError(int error);

} // namespace platform
} // namespace qel
