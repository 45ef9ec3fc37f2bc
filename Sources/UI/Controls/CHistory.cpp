/*
 * Connects an undo-history list and its undo and redo buttons to the audio interface client, which
 * holds the step names and the current position. Clicks and popup choices only send the client a
 * new position; the list, the selection and the disabled states are refreshed when its change
 * event arrives as "history-change". Child objects are checked in `initChilds` and looked up by
 * name again at each use.
 */
#include "UI/Controls/CHistory.h"

#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"

namespace qel {

CObject* CHistory::create() { return new CHistory; }

void CHistory::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regEvent(CString("history-change"), &handlerEntry<&CHistory::onHistoryChange>);
  handlers.regEvent(CString("redo-clicked"), &handlerEntry<&CHistory::onRedoClicked>);
  handlers.regEvent(CString("undo-clicked"), &handlerEntry<&CHistory::onUndoClicked>);
}

long CHistory::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CObject*> found;
  // `found` is only a probe: a missing button fails the initialisation here, while later lookups
  // skip it silently.
  if (long err = findObjectChecked(found, CString(".button-redo")))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = findObjectChecked(found, CString(".button-undo")))
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CValueList*> list;
  if (long err = findObjectChecked(list, CString(".history-list")))
    return QEL_PASS_ERROR(err, getFullName());
  isLogEnabled = getBoolAttribute(CString("is-log-enabled"));
  if (isLogEnabled)
    if (long err = findObjectChecked(found, CString(".button-select")))
      return QEL_PASS_ERROR(err, getFullName());
  interfaceClient.bindRequired(this, CString(), CString("history-change"), this, CString("interface-client"));
  interfaceClient.listen(CString("undo-history-changed"), CString("history-change"));
  return 0;
}

long CHistory::onHistoryChange() {
  CAudioInterfaceClient* client = interfaceClient.get();
  auto* list = detail::objectAs<CValueList>(findObject(CString(".history-list")));
  // Without the client or the list nothing is refreshed, not even the buttons.
  if (!client || !list)
    return 0;
  CStructArray<CString, 32> const names = client->getUndoHistory();
  int const position = client->getUndoHistoryPos();
  // The list is filled before `updateUndoRedo` runs, which takes the number of steps from it.
  if (long err = list->setValues(names))
    return QEL_PASS_ERROR(err, getFullName());
  if (isLogEnabled)
    if (CObject* select = findObject(CString(".button-select")))
      if (long err = select->setAttribute(CString("selected-item"), position, true))
        return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateUndoRedo())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CHistory::updateUndoRedo() {
  CAudioInterfaceClient* client = interfaceClient.get();
  auto* list = detail::objectAs<CValueList>(findObject(CString(".history-list")));
  int const n = list ? list->getValues(false).getCount() : 0;
  int const p = client ? client->getUndoHistoryPos() : -1;
  // With 3 entries, position 0 disables undo, 2 disables redo and 1 leaves both enabled. An empty
  // list or position -1, which also stands for a missing client, disables both.
  bool const known = n != 0 && p != -1;
  int const redoDisabled = known ? (p == n - 1 ? 1 : 0) : 1;
  int const undoDisabled = known ? (p == 0 ? 1 : 0) : 1;
  if (CObject* redo = findObject(CString(".button-redo")))
    if (long err = redo->setAttribute(CString("is-disabled"), redoDisabled, true))
      return QEL_PASS_ERROR(err, getFullName());
  if (CObject* undo = findObject(CString(".button-undo")))
    if (long err = undo->setAttribute(CString("is-disabled"), undoDisabled, true))
      return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The step counts from the position the client reports now. The sum is not clamped here; the ends
// rely on `updateUndoRedo` having disabled the button.
void CHistory::moveInHistory(int step) {
  if (CAudioInterfaceClient* client = interfaceClient.get())
    client->setUndoHistoryPos(client->getUndoHistoryPos() + step);
}

long CHistory::onUndoClicked() {
  moveInHistory(-1);
  return 0;
}

long CHistory::onRedoClicked() {
  moveInHistory(1);
  return 0;
}

long CHistory::onPopupResult(CAttributeMap& params) {
  // The index is an absolute position, unlike the relative step of the buttons.
  int const index = paramInt(params, "index");
  if (CAudioInterfaceClient* client = interfaceClient.get())
    client->setUndoHistoryPos(index);
  // A step chosen from the list ends the list, as any choice in a popup does.
  if (long err = runWindowEvent("popup-close"))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
