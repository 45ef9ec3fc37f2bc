/*
 * Keeps three things in step: the editor's group index, the drop-down entry and the hint. A change
 * in the group list or the group selector runs `onUpdate`, which passes the current index to
 * `setAudioGroup`; this finds the matching entry and sends it to the array as an internal
 * "popup-result". A result that reaches `onPopupResult` goes through `setAudioGroup` too, and one
 * that is not internal is also written to the group selector. That write may raise "group-change"
 * and start `onUpdate` again, so `lastGroup` and `lastPosition` end the round once nothing
 * differs.
 */
#include "UI/Controls/CSelectorGroupMinimal.h"

#include <cstdio>

#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "Core/CPtrKeeper.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CControlArray.h"

namespace qel {

CObject* CSelectorGroupMinimal::create() { return new CSelectorGroupMinimal; }

void CSelectorGroupMinimal::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regEvent(CString("update"), &handlerEntryIgnoringParams<&CSelectorGroupMinimal::onUpdate>);
  handlers.regEvent(CString("update-hint"), &handlerEntryIgnoringParams<&CSelectorGroupMinimal::onUpdateHint>);
}

long CSelectorGroupMinimal::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  hintTemplate = getStringAttribute(CString("hint"));
  channelList.bindRequired(this, CString(), CString(), nullptr, CString("audio-channel-list"));
  channelList.listen(CString("values-changed"), CString("update-hint"));
  groupList.bindRequired(this, CString(), CString(), nullptr, CString("audio-group-list"));
  groupList.listen(CString("values-changed"), CString("update"));
  groupSelector.bindRequired(this, CString(), CString(), nullptr, CString("group-selector"));
  groupSelector.listen(CString("group-change"), CString("update"));
  // An entry position is 0 or above, so -1 here makes the first `setAudioGroup` send its entry to
  // the array whatever the group is.
  lastGroup = -1;
  lastPosition = -1;
  // Both handlers are run once by hand, so that the drop-down and the hint are filled without
  // waiting for a first event.
  if (long err = onUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = onUpdateHint())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CSelectorGroupMinimal::onUpdate() {
  // Without the group selector there is no current group to show.
  CParamGroupSelector* selector = groupSelector.get();
  if (!selector)
    return 0;
  if (long err = setAudioGroup(selector->getGroupIndex(), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CSelectorGroupMinimal::setAudioGroup(int group, bool setGroup) {
  cptr<CControlArray*> array;
  if (long err = findObjectByAttr(array, CString("value-selector"), true))
    return QEL_PASS_ERROR(err, getFullName());

  // Position 0 also stands for a group that no entry names, so the first entry is shown then.
  int position = 0;
  if (CValueList* list = groupList.get()) {
    CStructArray<CString, 32> const& entries = list->getValues(true);
    for (int i = 0; i < entries.getCount(); ++i) {
      if (CParamGroupSelector::extractGroupIndexFromString(entries[i]) == group) {
        position = i;
        break;
      }
    }
  }

  // Both values count: a changed list can move the same group to another position, and two groups
  // without an entry share position 0.
  if (position != lastPosition || group != lastGroup) {
    // Stored before the event runs, so that a nested call with the same group finds no difference
    // and stops.
    lastGroup = group;
    lastPosition = position;
    CAttributeMap params;
    params[CString("index")] = position;
    // The number is 1-based like the list's entries, so that an echo that comes back unchanged
    // names the same group and ends here instead of stepping the group down on each round.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, ";%d", group + 1);
    params[CString("object-value-string")].assignOptimal(CString(buffer));
    params[CString("is-internal")] = true;
    if (long err = array.Ptr->runEvent(CString("popup-result"), params))
      return QEL_PASS_ERROR(err, getFullName());
  }

  // Outside the comparison above, so a user's choice reaches the selector even when the drop-down
  // already shows that group.
  if (setGroup) {
    if (CParamGroupSelector* selector = groupSelector.get()) {
      if (long err = selector->setGroupIndex(group))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

long CSelectorGroupMinimal::onPopupResult(CAttributeMap& params) {
  if (long err = CView::onPopupResult(params))
    return QEL_PASS_ERROR(err, getFullName());
  CString text = paramString(params, "object-value-string");
  int const group = CParamGroupSelector::extractGroupIndexFromString(text);
  bool const isInternal = paramBool(params, "is-internal");
  if (long err = setAudioGroup(group, !isInternal))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CSelectorGroupMinimal::onUpdateHint() {
  CValueList* list = channelList.get();
  if (!list)
    return 0;
  // The hint is built from the kept template each time, because a finished hint no longer holds
  // the "%s" to fill in.
  if (long err = setHintWithNames(hintTemplate, list->getValues(false)))
    return QEL_PASS_ERROR(err, getFullName());
  if (windowSharedData) {
    if (long err = windowSharedData->updateWinStatus())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

} // namespace qel
