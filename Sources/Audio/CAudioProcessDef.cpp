/*
 * Sorts the children of a composite definition into typed collections, after the base class has
 * filed the parameter-related ones, and supplies CAudioProcess as the run-time object.
 */
#include "Audio/CAudioProcessDef.h"

#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CAudioProcessLinkStateDef.h"
#include "Core/CErrorCode.h"

namespace qel {

long CAudioProcessDef::initChilds() {
  if (long err = CAudioProcessDefBase::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  isAutoLinks = getBoolAttribute(CString("is-auto-links"));
  for (int i = 0; i < childs.getCount(); ++i) {
    CObject* child = childs[i];
    // The first cast that succeeds files the child, so it lands in one collection at most; a child
    // of none of these types is skipped without an error.
    if (auto* sub = dynamic_cast<CAudioProcessDefBase*>(child))
      subDefs.add(sub);
    else if (auto* link = dynamic_cast<CAudioProcessLinkDef*>(child))
      linkDefs[link->stateId].add(link);
    else if (auto* linkState = dynamic_cast<CAudioProcessLinkStateDef*>(child))
      linkStateDefs.add(linkState);
    else if (auto* bypassState = dynamic_cast<CAudioProcessBypassStateDef*>(child))
      bypassStateDefs.add(bypassState);
  }
  return 0;
}

CAudioProcessBase* CAudioProcessDef::createProcessObject() const { return new CAudioProcess(); }

} // namespace qel
