/*
 * Gathers the UI parameters that one gesture changes, by full name, and closes them as a single
 * named undo record on the audio side. Registration hands the open record's id to each bridge;
 * submitting asks the bridges which of them changed, files the visual names by group in
 * changedGroups, then submits the record or removes it. A step ends in a fixed order: close the
 * record, detach the bridges, open the next record.
 */
#include "UI/CUIParamGroupUndo.h"

#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace qel {

CUIParam* CUIParamGroupUndo::paramAt(int index) const {
  if (!client || index < 0 || index >= params.getCount())
    return nullptr;
  return detail::objectAs<CUIParam>(client->findObject(params[index]));
}

void CUIParamGroupUndo::setInterfaceClient(CAudioInterfaceClient* newClient) {
  client = newClient;
  restart(false);
}

int CUIParamGroupUndo::restart(bool isCombinable) {
  // Without a client the id becomes -1, which the submitting methods read as no open record.
  undoId = client ? client->createUndoData(CString(), isCombinable, -1) : -1;
  return undoId;
}

void CUIParamGroupUndo::registerParamChange(CUIParam* param) {
  if (!param)
    return;
  CParamBridge* bridge = param->getBridge();
  // Without a description the bridge cannot tell its groups, and it records nothing anyway.
  if (!bridge || !bridge->hasParamInfo())
    return;
  CString const& fullName = param->getFullName();
  // A repeated registration leaves before the bridge is touched: adopting the record again would
  // make it forget a change it has already noted in this step.
  for (int i = 0; i < params.getCount(); ++i) {
    if (params[i] == fullName)
      return;
  }
  params.add(fullName);
  if (!bridge->isSingleGroup())
    allSingleGroup = false;
  bridge->setUndoDataId(undoId);
}

CString const& CUIParamGroupUndo::getVisualName(int index) const {
  CUIParam* param = paramAt(index);
  CParamBridge* bridge = param ? param->getBridge() : nullptr;
  CAudioParamInfo const* info = bridge ? bridge->getParamInfo() : nullptr;
  return info ? info->VisualName : CString::EmptyString;
}

void CUIParamGroupUndo::processParam(int index) {
  CUIParam* param = paramAt(index);
  CParamBridge* bridge = param ? param->getBridge() : nullptr;
  if (!bridge || !bridge->isChanged() || !client)
    return;
  // The lookup creates the group's entry, so it comes after the isChanged test: submitUndoData
  // takes any entry in changedGroups as proof that something changed.
  CStructArray<CString, 32>& names = changedGroups[client->getGroupName(param->getCurrentGroup())];
  CString const& visual = getVisualName(index);
  for (int i = 0; i < names.getCount(); ++i) {
    if (names[i] == visual)
      return;
  }
  names.add(visual);
}

CString CUIParamGroupUndo::getRealUndoName(CString const& name) const {
  CString result = name;
  auto first = changedGroups.begin();
  if (first != changedGroups.end()) {
    CStructArray<CString, 32> const& names = first.value();
    // Only the first group decides here. With name "Move", group "A" holding "Freq" and group "B"
    // holding "Freq" and "Gain", the result is "Freq change", and "Freq change (A) (B)" if some
    // registered parameter is not single-group.
    if (names.getCount() > 0 && (name.isEmpty() || names.getCount() == 1)) {
      result = names[0];
      result += " change";
    }
  }
  if (!allSingleGroup) {
    for (auto it = changedGroups.begin(); it != changedGroups.end(); ++it) {
      result += " (";
      result += it.key();
      result += ")";
    }
  }
  return result;
}

void CUIParamGroupUndo::submitUndoData(CString const& name) {
  if (!client)
    return;
  if (changedGroups.begin() != changedGroups.end())
    client->submitUndoData(undoId, getRealUndoName(name));
  else
    client->removeUndoData(undoId);
}

void CUIParamGroupUndo::submit(CString const& name) {
  changedGroups.clear();
  if (undoId != -1) {
    for (int i = 0; i < params.getCount(); ++i)
      processParam(i);
    submitUndoData(name);
    undoId = -1;
  }
  changedGroups.clear();
  clearParams();
  restart(false);
}

void CUIParamGroupUndo::submitCancelled() {
  changedGroups.clear();
  if (undoId != -1) {
    // processParam has not run and changedGroups is empty, so this call takes the removing branch
    // and the record never reaches the history.
    submitUndoData(CString());
    undoId = -1;
  }
  clearParams();
  restart(false);
}

void CUIParamGroupUndo::startCombining() {
  submit(CString());
  // Only the combinable record stays open: the plain one would linger unsubmitted on the audio side.
  if (undoId != -1 && client)
    client->removeUndoData(undoId);
  restart(true);
}

void CUIParamGroupUndo::clearParams() {
  // The names in params are the only way back to the bridges, so the bridges let go of the record
  // before the list is cleared.
  for (int i = 0; i < params.getCount(); ++i) {
    CUIParam* param = paramAt(i);
    if (CParamBridge* bridge = param ? param->getBridge() : nullptr)
      bridge->setUndoDataId(-1);
  }
  params.clear();
  allSingleGroup = true;
}

} // namespace qel
