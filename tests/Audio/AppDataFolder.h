#pragma once
// The application-data stores of the test program, pointed once at a folder of their own: the
// stores work out their folders on first use and keep them for the process's life.

#include <cstdlib>

#include "Support/TempDir.h"

namespace qeltest {

inline void useOwnAppDataFolder() {
  static TempDir* folder = [] {
    auto* made = new TempDir();
    ::setenv("XDG_CONFIG_HOME", made->path().c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", made->path().c_str(), 1);
    return made;
  }();
  (void)folder;
}

} // namespace qeltest
