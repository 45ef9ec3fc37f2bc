#include "Core/CAttrDoubler.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

CObject* CAttrDoubler::create() { return new CAttrDoubler; }

void CAttrDoubler::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("value"), &handlerEntry<&CAttrDoubler::attrValue>);
}

long CAttrDoubler::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());

  // The paths are the maximal runs of characters other than the blank.
  CString const paths = getStringAttribute(CString("target"));
  int const length = paths.getLength();
  bool anyPath = false;
  for (int at = 0; at < length;) {
    if (paths[at] == ' ') {
      ++at;
      continue;
    }
    int end = paths.findChar(' ', at);
    if (end < 0)
      end = length;
    CString const path = paths.substr(at, end - at);
    at = end;
    anyPath = true;
    CObject* found = findObjectInternal(path);
    if (!found)
      return QEL_ERROR(0, getFullName(), "@qelstr_CAttrDoubler_init_TargetNotFound Target object '%1' not found.", path);
    targets.add() = path;
  }
  if (!anyPath)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAttrDoubler_init_NoTargets No target objects specified.");

  attrName = getStringAttribute(CString("attr"));
  return 0;
}

long CAttrDoubler::attrValue(CAttribute&) {
  int const count = targets.getCount();
  for (int i = 0; i < count; ++i) {
    // Looked up for every copy: a target may have been released, also by an earlier target's setter.
    CObject* target = findObjectInternal(targets[i]);
    if (!target)
      continue;
    // Read again for every target: a target's setter may have set this object's "value".
    CString const text = getStringAttribute(CString("value"));
    if (long err = target->setAttribute(attrName, text, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

} // namespace qel
