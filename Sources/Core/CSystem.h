#pragma once
// Static services that touch the operating system: the clock, the plug-in bundle's location,
// folders and files, processor count, alerts, the final handling of error records, and
// conversions between the framework's strings and platform strings and identifiers.

#include <cstdint>

#include "Core/CString.h"

namespace qel {

// A reading of the monotonic clock in machine ticks.
using TClock = uint64_t;

class CSystem {
public:
  // Logs the record's lines and frees it; composes the error alert (which this platform does not
  // show). The caller's handle is not changed and must not be used again.
  static void echoErrorCodeInfo(long& err);
  // Prints the record when its first line is not empty; frees it.
  static void printErrorCodeInfo(long& err);
  // The record's lines, each followed by a line feed (empty for 0); frees it.
  static CString getErrorCodeInfo(long& err);
  // Shows an error alert; does nothing on this platform.
  static void showErrorMessage(CString const& title, CString const& explanation, CString const& details);

  static bool IsErrorWindowEnabled;
};

} // namespace qel
