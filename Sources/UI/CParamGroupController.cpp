/*
 * Wraps a group-wide copy or reset in one undo record and leaves the actual edits to the attached
 * bridges. initChilds binds the client and the selector, takes the start value of currentGroup and
 * collects the bridge references; later group-change events keep currentGroup up to date for both
 * commands. A command creates its record first, hands the id to each bridge that resolves, and
 * submits the record last, so that the edits of several parameters carry the same id.
 */
#include "UI/CParamGroupController.h"

#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "UI/CValueList.h"

namespace qel {

CObject* CParamGroupController::create() { return new CParamGroupController; }

void CParamGroupController::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regEvent(CString("group-change"), &handlerEntry<&CParamGroupController::onGroupChange>);
  handlers.regEvent(CString("copy-group"), &handlerEntry<&CParamGroupController::onCopyGroup>);
  handlers.regEvent(CString("reset-group"), &handlerEntry<&CParamGroupController::onResetGroup>);
}

CParamGroupController::~CParamGroupController() { clearBridges(); }

// Erases from the last element down, so that the indexes still to visit stay valid while the array
// shrinks.
void CParamGroupController::clearBridges() {
  for (int i = bridges.getCount() - 1; i >= 0; --i)
    bridges.erase(i);
}

void CParamGroupController::addBridge(CObject* owner, CString const& path) {
  bridges.setItemCount(bridges.getCount() + 1);
  bridges[bridges.getCount() - 1].bind(owner, path, CString(), owner, CString());
}

// The path is resolved against the reference's own owner, so the full name also works from a child
// of another controller. An index out of range or a reference without owner gives an empty name.
CString CParamGroupController::getBridgeName(int index) const {
  if (index < 0 || index >= bridges.getCount())
    return CString();
  CTarget<CParamBridge*> const& ref = bridges[index];
  return ref.owner ? ref.owner->buildObjectName(ref.getObjectName()) : CString();
}

long CParamGroupController::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  client.bindRequired(this, CString(), CString(), nullptr, CString("interface-client"));
  groupSelector.bindRequired(this, CString(), CString(), nullptr, CString("group-selector"));
  groupSelector.listen(CString("group-change"), CString("group-change"));
  CParamGroupSelector* selector = groupSelector.get();
  // Asked for once here, because events sent before the listener was attached are not repeated;
  // without a selector the controller works on group 0.
  currentGroup = selector ? selector->getGroupIndex() : 0;

  // Starting from an empty list keeps a repeated call from adding each bridge twice.
  clearBridges();
  CInitArray<cptr<CObject*>, 32> const& children = getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    CObject* child = children[i];
    CString const& bridgePath = child->getStringAttribute(CString("bridge"));
    if (!bridgePath.isEmpty()) {
      addBridge(child, bridgePath);
      continue;
    }
    CString const& objectPath = child->getStringAttribute(CString("object"));
    if (objectPath.isEmpty())
      continue;
    auto* other = detail::objectAs<CParamGroupController>(findObjectInternal(objectPath));
    // A path that leads back to this controller is skipped too: the loop below would append to the
    // very list whose count it tests and, with one bridge held, would not end.
    if (!other || other == this)
      continue;
    // The other controller's references are owned by its children: ours name the same bridges by
    // their full names and are owned by our own child, so nothing here points into the other.
    for (int k = 0; k < other->getBridgeCount(); ++k)
      addBridge(child, other->getBridgeName(k));
  }
  return 0;
}

// The references hold child objects as their owners, so they are dropped before the base class
// releases its listeners.
void CParamGroupController::releaseListeners() {
  clearBridges();
  CObject::releaseListeners();
}

long CParamGroupController::onGroupChange(CAttributeMap& params) {
  currentGroup = paramInt(params, "index");
  return 0;
}

// Without a client the 1-based number stands in for the name: group 0 is shown as "1".
CString CParamGroupController::groupName(int group) {
  CAudioInterfaceClient* c = client.get();
  return c ? c->getGroupName(group) : CString::itos<int>(group + 1);
}

long CParamGroupController::onCopyGroup(CAttributeMap& params) {
  // The chosen row is "name;number"; a bare number names its group too.
  CString const text = paramString(params, "text");
  CString shown;
  int number = 0;
  // "Side;2" gives number 2 through the split, and a bare "2" gives the same through the parse
  // below. A text that has a ";" but cannot be split is not parsed a second time.
  if (!splitNumberedItem(text, shown, number) && text.rfindChar(';') < 0) {
    bool ok = false;
    number = text.trim().getInt(0, &ok);
    if (!ok)
      number = 0;
  }
  // Group indexes start at 0, so number 2 means target 1, and a number left at 0 gives -1 and ends
  // the command before an undo record exists.
  int const target = number - 1;
  if (target < 0 || target == currentGroup)
    return 0;

  CString name("Group ");
  name += groupName(currentGroup);
  name += " to ";
  name += groupName(target);
  name += " copy";
  CString const& title = getStringAttribute(CString("title"));
  if (!title.isEmpty()) {
    name += " (";
    name += title;
    name += ")";
  }
  CAudioInterfaceClient* c = client.get();
  int const id = c ? c->createUndoData(name, false, -1) : -1;
  for (int i = 0; i < bridges.getCount(); ++i) {
    if (CParamBridge* bridge = bridges[i].get())
      bridge->copyGroupToGroup(currentGroup, target, id);
  }
  if (id != -1 && c)
    c->submitUndoData(id, CString());
  return 0;
}

long CParamGroupController::onResetGroup() {
  CString const& title = getStringAttribute(CString("title"));
  CString name;
  if (!title.isEmpty()) {
    name = title;
    name += " (";
    name += groupName(currentGroup);
    name += ") reset";
  } else {
    name = "Group ";
    name += groupName(currentGroup);
    name += " reset";
  }
  CAudioInterfaceClient* c = client.get();
  int const id = c ? c->createUndoData(name, false, -1) : -1;
  for (int i = 0; i < bridges.getCount(); ++i) {
    // doCreateUndo is false because the record already exists here and is shared by the whole
    // loop.
    if (CParamBridge* bridge = bridges[i].get())
      bridge->resetParam(currentGroup, -1, id, false, false);
  }
  if (id != -1 && c)
    c->submitUndoData(id, CString());
  return 0;
}

} // namespace qel
