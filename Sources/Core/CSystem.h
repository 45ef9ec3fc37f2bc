#pragma once
// Static services that touch the operating system: the clock, the plug-in bundle's location,
// folders and files, processor count, alerts, the final handling of error records, and
// conversions between the framework's strings and platform strings and identifiers.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"

namespace qel {

// A reading of the monotonic clock in machine ticks.
using TClock = uint64_t;

class CSystem {
public:
  // The machine time base: nanoseconds per tick as numerator over denominator.
  struct CPerfCounter {
    CPerfCounter();
    double numerator;
    double denominator;
  };

  // One entry found by collectFiles.
  struct CFolderElement {
    CString FullPath;
    CString Name;
    bool IsFolder = false;
  };

  // Clock
  // Reads the monotonic clock into the clock and returns the reading.
  static TClock getClock(TClock& clock);
  static TClock getClock() {
    TClock clock;
    return getClock(clock);
  }
  // Seconds elapsed since the reading.
  static double getClockDiffSec(TClock clock);

  // The plug-in's location
  // Sets AppModuleName to the path of the loaded library file that holds the framework.
  static bool findModulePath();
  // Sets AppModulePath to the folder of AppModuleName (up to and including its last "/"), once.
  static void initModuleName();

  // Folders and files. Paths are used exactly as given; "\" is written as "/".
  // Creates every missing level of the folder path with the mode 0755; "/" and "\" separate.
  static bool createFolder(CString const& path);
  // The user's Preferences folder ($XDG_CONFIG_HOME, else $HOME/.config), without a final "/".
  static bool getUserPreferencesFolder(CString& path);
  // The machine's Preferences folder (the first entry of $XDG_CONFIG_DIRS, else /etc/xdg).
  static bool getLocalPreferencesFolder(CString& path);
  // The process's current folder, ending in "/".
  static CString getCurrentFolder();
  // The name made absolute against the current folder, with "\" as "/" and "." and ".." resolved.
  static CString getFullFileName(CString const& name);
  // True when either file cannot be examined or the first is older in whole seconds.
  static bool isFile1OlderThanFile2(CString const& file1, CString const& file2);
  // True for an empty name, else whether the path exists.
  static bool isFileNameExists(CString const& name);
  // True for an empty name, else whether the path can be opened as a folder.
  static bool isFolderExists(CString const& name);
  static bool deleteFolder(CString const& name);
  static bool deleteFile(CString const& name);
  static bool renameFile(CString const& from, CString const& to);
  // Appends the matching files of the folder (the empty text: "./") to the list; with the
  // recursion flag, also the files of its sub-folders, and the sub-folders themselves when
  // addFolders is set. Names that begin with "." are skipped. Error: a folder cannot be opened.
  static long collectFiles(CStructArray<CFolderElement, 32>& files, CString const& folder,
                           CStructArray<CString, 32> const& includes, CStructArray<CString, 32> const& excludes,
                           bool recursive, bool addFolders);
  // False when the name matches an exclusion pattern; else true when there are no inclusion
  // patterns or the name matches one of them.
  static bool isFileNameMatching(CString const& name, CStructArray<CString, 32> const& includes,
                                 CStructArray<CString, 32> const& excludes);

  // Machine
  static int getProcessorCount();
  // The major and minor number of the running system's release.
  static bool getSystemVersion(int& major, int& minor);

  // Identifiers: 32 hexadecimal digits at the positions 0-7, 9-12, 14-17, 19-22 and 24-35 of the
  // text, as 16 bytes from left to right. False for a short text or a bad digit.
  static bool convertStringToUUID(CString const& text, unsigned char* uuid);

  // Alerts: there is no window system on the audio side, so they are written to the log.
  static void showMessage(CString const& title, CString const& text, bool caution);
  // Always false: nobody can press the default button.
  static bool showConfirmation(CString const& title, CString const& text, CString const& defaultButton,
                               CString const& alternateButton);

  // Error records
  // Logs the record's lines and frees it; composes the error alert (which this platform does not
  // show). The caller's handle is not changed and must not be used again.
  static void echoErrorCodeInfo(long& err);
  // Prints the record when its first line is not empty; frees it.
  static void printErrorCodeInfo(long& err);
  // The record's lines, each followed by a line feed (empty for 0); frees it.
  static CString getErrorCodeInfo(long& err);
  // Shows an error alert; does nothing on this platform.
  static void showErrorMessage(CString const& title, CString const& explanation, CString const& details);

  static TClock AppInitClock;
  static CPerfCounter PerfCounter;
  static CString AppModuleName;
  static CString AppModulePath;
  static CString AppAuthor;
  static CString AppVendor;
  static CString AppGroup;
  static CString AppFormat;
  static CString AppName;
  static bool IsErrorWindowEnabled;
};

} // namespace qel
