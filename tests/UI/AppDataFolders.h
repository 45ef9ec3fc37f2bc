#pragma once
// The application-data stores work out their folders once per process, so every suite of the
// user-interface test program that writes items shares one user and one machine Preferences
// folder, made on first use and removed when the program ends; each test uses item names of its
// own.

#include <cstdlib>

#include "Support/TempDir.h"

namespace qeltest {

struct AppDataFolders {
  TempDir config;
  TempDir machine;
};

inline AppDataFolders const& uiAppDataFolders() {
  static AppDataFolders const folders;
  static bool const pointed = [] {
    ::setenv("XDG_CONFIG_HOME", folders.config.path().c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", folders.machine.path().c_str(), 1);
    return true;
  }();
  (void)pointed;
  return folders;
}

} // namespace qeltest
