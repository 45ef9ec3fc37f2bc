/*
 * Works out one group index from an audio parameter or a stored number, limits it to a list of
 * allowed groups, and tells listeners when the outcome changes. Parameter updates, list changes,
 * group count changes and a stored index all end in broadcastGroupIndex, which asks getGroupIndex
 * afresh and compares the result with the last one sent. init sets up the slot and the listeners;
 * initChilds then resolves the list and announces that the selector is ready.
 */
#include "UI/CParamGroupSelector.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "UI/CUIParam.h"

namespace qel {

CObject* CParamGroupSelector::create() { return new CParamGroupSelector; }

void CParamGroupSelector::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("group-index"), &handlerEntry<&CParamGroupSelector::attrGroupIndex>);
  handlers.regEvent(CString("update-group-count"), &handlerEntry<&CParamGroupSelector::onUpdateGroupCount>);
}

long CParamGroupSelector::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  // The selector is no view: an empty slot only means the stored index is used.
  disableWhenUnbound = false;
  groupSlot = registerUIParam(CString(".ui-param-group"), true);
  // With -1 as the last index sent, the first index of 0 or more counts as a change and is
  // broadcast.
  lastBroadcastIndex = -1;
  storedIndex = -1;
  client.bindRequired(this, CString(), CString(), nullptr, CString("interface-client"));
  client.listen(CString("update-group-count"), CString("update-group-count"));
  activeGroupsList.bind(this, CString(), CString("update-group-count"), nullptr, CString("active-groups-list"));
  activeGroupsList.listen(CString("values-changed"), CString("update-group-count"));
  return 0;
}

long CParamGroupSelector::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  // The result is not needed; the call resolves the list reference before the ready event goes
  // out.
  activeGroupsList.get();
  if (long err = sendEvent(CString("group-selector-ready"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// "Left;1" gives 0 and "Right;3" gives 2; the -1 for a missing number lets getGroupIndex skip the
// entry.
int CParamGroupSelector::extractGroupIndexFromString(CString const& text) {
  if (text.rfindChar(';') < 0)
    return 0;
  CString name;
  int number = 0;
  return splitNumberedItem(text, name, number) ? number - 1 : -1;
}

int CParamGroupSelector::getGroupIndex() {
  int index;
  if (CUIParam* param = getUIParam(groupSlot)) {
    // Rounding, not truncation, turns a parameter value such as 1.9999 into index 2.
    index = roundHalfAwayToInt32(param->getRealValue(0, -1)[0]);
  } else {
    index = storedIndex;
    // An index that was never set is returned as it is, before the list could turn it into the
    // first listed group.
    if (index < 0)
      return index;
  }
  CValueList* list = activeGroupsList.get();
  if (!list)
    return index;
  CStructArray<CString, 32> const& entries = list->getValues(false);
  if (entries.isEmpty())
    return index;
  // Remembers the first usable entry as the fallback. With entries for groups 0 and 2, index 2 is
  // returned unchanged, while index 1 becomes 0.
  int first = -1;
  for (int i = 0; i < entries.getCount(); ++i) {
    int const g = extractGroupIndexFromString(entries[i]);
    if (g < 0)
      continue;
    if (first < 0)
      first = g;
    if (g == index)
      return index;
  }
  // A list in which no entry carries a usable number leads to group 0.
  return first >= 0 ? first : 0;
}

long CParamGroupSelector::setGroupIndex(int index) {
  if (CUIParam* param = getUIParam(groupSlot)) {
    // The echo of the audio parameter comes back through handleUIParam, which broadcasts.
    param->setRealValue(0, CSubDouble(double(index)), -1);
    return 0;
  }
  // Stored without limiting it: getGroupIndex applies the list at each reading, so an index that
  // is not listed now takes effect once the list contains it.
  storedIndex = index;
  if (long err = broadcastGroupIndex())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CParamGroupSelector::broadcastGroupIndex() {
  int const g = getGroupIndex();
  if (g == lastBroadcastIndex)
    return 0;
  // Noted before the event is sent, so that a listener that causes another evaluation finds the
  // index already known and does not start a second broadcast.
  lastBroadcastIndex = g;
  CAttributeMap params;
  params[CString("index")] = g;
  if (long err = sendEvent(CString("group-change"), params, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CParamGroupSelector::attrGroupIndex(CAttribute& value) {
  if (long err = setGroupIndex(value.getInt(0)))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CParamGroupSelector::onUpdateGroupCount() {
  if (long err = broadcastGroupIndex())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CParamGroupSelector::handleUIParam(CUIParamChangeData const&) {
  if (long err = broadcastGroupIndex())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
