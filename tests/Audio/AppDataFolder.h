#pragma once
// The application-data stores of the test program, pointed once at a folder of their own: the
// stores work out their folders on first use and keep them for the process's life. The folder is
// removed when the program ends.

#include <cstdlib>

#include "Support/TempDir.h"

namespace qeltest {

inline void useOwnAppDataFolder() {
  static TempDir const folder;
  static bool const pointed = [] {
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", folder.path().c_str(), 1);
    return true;
  }();
  (void)pointed;
}

} // namespace qeltest
