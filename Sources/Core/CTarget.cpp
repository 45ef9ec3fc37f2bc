/*
 * Does the logging and event running of references in plain functions that take CObject and
 * CString, so none of it depends on the target's class. Names are narrowed first because the %s of
 * snprintf takes 8-bit text.
 */
#include "Core/CTarget.h"

#include <cstdio>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"

namespace qel {
namespace detail {

namespace {
// Diagnostic lines are formatted into fixed buffers: a longer line is cut to 1023 bytes.
constexpr size_t kLineBuffer = 1024;
} // namespace

void logTargetNotFound(CString const& objectName, CString const& attrName) {
  CString const name = objectName.convertToASCII();
  CString const attr = attrName.convertToASCII();
  char line[kLineBuffer];
  std::snprintf(line, sizeof(line), "Target object not found: %s (attr: %s)", name.getDataASCII(), attr.getDataASCII());
  CConsole::writeToLog(line);
}

void logTargetOwner(CObject const* owner) {
  CString const name = owner->getFullName().convertToASCII();
  char line[kLineBuffer];
  std::snprintf(line, sizeof(line), "Owner: %s", name.getDataASCII());
  CConsole::writeToLog(line);
}

void logTargetNullUsage(CObject const* owner, CString const& objectName) {
  CConsole::writeToLog("NULL pointer usage detected!");
  // A reference that was reset or never bound has no owner; the owner line is then left out and
  // the name still follows.
  if (owner)
    logTargetOwner(owner);
  CString const name = objectName.convertToASCII();
  char line[kLineBuffer];
  std::snprintf(line, sizeof(line), "ObjectName: %s", name.getDataASCII());
  CConsole::writeToLog(line);
}

void runTargetEvent(CObject* object, CString const& eventName) {
  // handleObjectPtrChange passes its receiver untested, so null must be accepted here.
  if (!object)
    return;
  if (long err = object->runEvent(eventName)) {
    // Echoing comes first, while the record still exists.
    errorInfo(err)->echoLines();
    isError(err); // frees the record
  }
}

bool isViewAreaUpdateEvent(CString const& eventName) { return eventName == "view-area-update"; }

void requestViewAreaUpdates(CObject* object) { runTargetEvent(object, CString("request-view-area-updates")); }

} // namespace detail
} // namespace qel
