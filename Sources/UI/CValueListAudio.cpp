/*
 * Turns the mode attribute into a list of texts and recomputes that list whenever one of its
 * inputs moves. `init` picks the mode, subscribes to the interface client and the group selector,
 * notes the slots the mode needs and then creates the UI parameter children that fill them. Each
 * child registers under a name that decides its slot, and its activity reports feed
 * `allParamsActive`, the gate that `updateValues` checks first. Parameter changes, attribute
 * changes and group changes all go through `rebuild`, which absorbs requests arriving while it
 * runs. Slots and mode must be settled before the children exist, since a registering child can
 * already cause a rebuild.
 */
#include "UI/CValueListAudio.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "Core/CPrintfFormat.h"
#include "UI/CUIParam.h"

namespace qel {

namespace {

// The position in this table is the `EMode` value, so both must keep the same order: "audio-ins"
// at index 4 is `ModeInputs`.
char const* const kModeNames[] = {"manual",       "audio-groups",         "audio-curgroup",   "audio-channels",
                                  "audio-ins",    "audio-min-max",        "audio-outs",       "audio-routing-labels",
                                  "audio-enum-value", "audio-param-values"};
constexpr int kModeCount = 10;

// Indexed by `ERoutingLabelMode` in the same way: "active-groups" at index 3 is
// `RoutingActiveGroups`.
char const* const kRoutingModeNames[] = {"full",          "active-channels",
                                         "active-channel-names", "active-groups",
                                         "active-groups-with-channels", "active-group-per-channel"};
constexpr int kRoutingModeCount = 6;

struct CSlotName {
  int Slot;
  char const* Name;
};
// Read in both directions: `createSlotParam` names a child after its slot, and `registerParam`
// finds the slot again from that name. A slot without a row here could never be filled. The
// numbers have gaps, so a row's position is not its slot.
CSlotName const kSlotNames[] = {{0, "ui-param-grouping"},  {1, "ui-param-group-names"}, {2, "ui-param-in-channel-names"},
                                {3, "ui-param-in-routing"}, {6, "ui-param-ms-pairs"},    {7, "ui-param-sidechain"},
                                {8, "ui-param-channel-mute"}, {9, "ui-param-value"},     {10, "ui-param-group-color"}};

char const* slotName(int slot) {
  for (CSlotName const& entry : kSlotNames) {
    if (entry.Slot == slot)
      return entry.Name;
  }
  return "";
}

// Gives -1 when nothing matches, which `init` reports as an invalid mode instead of picking a
// default silently.
int indexOf(CString const& text, char const* const* names, int count) {
  for (int i = 0; i < count; ++i) {
    if (text == names[i])
      return i;
  }
  return -1;
}

// A name read from a UI parameter; "?" stands for an empty one.
CString nameOrUnknown(CUIParam* param, int element) {
  CString text;
  if (param)
    param->getStringValue(element, text);
  if (text.isEmpty())
    text = "?";
  return text;
}

} // namespace

CObject* CValueListAudio::create() { return new CValueListAudio; }

// The base handlers are needed as well: `init` maps the interface client's count events to
// "update-values", which the base list handles.
void CValueListAudio::registerHandlers(CObjectHandlers& handlers) {
  CValueList::registerHandlers(handlers);
  handlers.regAttr(CString("routing-label-show-all-groups"), &handlerEntry<&CValueListAudio::attrRoutingLabelShowAllGroups>);
  handlers.regAttr(CString("value-count"), &handlerEntry<&CValueListAudio::attrValueCount>);
  handlers.regEvent(CString("group-change"), &handlerEntry<&CValueListAudio::onGroupChange>);
}

int CValueListAudio::slotOfName(CString const& name) {
  for (CSlotName const& entry : kSlotNames) {
    if (name == entry.Name)
      return entry.Slot;
  }
  return -1;
}

// Ignores activity, because `updateValues` has already passed the `allParamsActive` gate when it
// reads a slot this way.
CUIParam* CValueListAudio::slotParam(int slot) const {
  auto const* node = paramList.findNode(slot);
  return node ? node->value.Param : nullptr;
}

CUIParam* CValueListAudio::activeSlotParam(int slot) const {
  auto const* node = paramList.findNode(slot);
  return node && node->value.IsActive ? node->value.Param : nullptr;
}

// Only records the demand. `checkParamActivation` compares it with the slots actually filled, so
// it has to be called before the children are created.
void CValueListAudio::requireParam(EParamSlot slot) { requiredSlots.add(slot); }

long CValueListAudio::init() {
  if (long err = CValueList::init())
    return QEL_PASS_ERROR(err, getFullName());

  CString const& modeText = getStringAttribute(CString("mode"));
  mode = indexOf(modeText, kModeNames, kModeCount);
  // The mode goes back to 0 before the failure is returned, so the field never holds -1 for the
  // switches that read it.
  if (mode < 0) {
    mode = 0;
    return QEL_ERROR(0, getFullName(), "@qelstr_CValueListAudio_init_InvalidMode Invalid value list mode specified: %1",
                     modeText);
  }
  hideReserve = getBoolAttribute(CString("is-hide-reserve"));

  // These modes take their counts from the interface client, so a missing client fails `init`
  // here. The other modes never touch it.
  if (mode == ModeGroups || mode == ModeChannels || mode == ModeInputs || mode == ModeOutputs || mode == ModeRoutingLabels) {
    CString path = getStringAttribute(CString("interface-client"));
    if (path.isEmpty())
      path = "ui.interface-client";
    interfaceClient.bindRequired(this, path, CString(), nullptr, CString());
    if (!interfaceClient.get())
      return QEL_ERROR(0, getFullName(), "@qelstr_CValueListAudio_updateValues_NoInterfaceClient Unable to locate interface client.");
    // Each mode listens only to the event for the count it loops over. The event arrives as
    // "update-values" and so leads to a recomputation.
    switch (mode) {
    case ModeGroups:
      requireParam(SlotGroupNames);
      interfaceClient.listen(CString("update-group-count"), CString("update-values"));
      break;
    case ModeChannels:
      interfaceClient.listen(CString("update-internal-channel-count"), CString("update-values"));
      break;
    case ModeInputs:
    case ModeOutputs:
      interfaceClient.listen(CString("update-io-channel-counts"), CString("update-values"));
      break;
    default: { // routing labels
      requireParam(SlotInRouting);
      requireParam(SlotGroupNames);
      requireParam(SlotInChannelNames);
      requireParam(SlotGrouping);
      CString const& routingText = getStringAttribute(CString("routing-label-mode"));
      routingLabelMode = indexOf(routingText, kRoutingModeNames, kRoutingModeCount);
      if (routingLabelMode < 0) {
        routingLabelMode = 0;
        return QEL_ERROR(0, getFullName(),
                         "@qelstr_CValueListAudio_init_InvalidRoutingLabelMode Invalid routing label mode specified: %1",
                         routingText);
      }
      // The two modes that list groups do not filter by the current group, so they skip the
      // selector here. `updateRoutingValues` links it later if the current group has to be shown
      // as disabled.
      if (routingLabelMode != RoutingActiveGroups && routingLabelMode != RoutingActiveGroupsWithChannels) {
        if (long err = linkToGroupSelector())
          return QEL_PASS_ERROR(err, getFullName());
      }
      interfaceClient.listen(CString("update-io-channel-counts"), CString("update-values"));
      break;
    }
    }
  }
  if (mode == ModeCurrentGroup) {
    requireParam(SlotGroupNames);
    if (long err = linkToGroupSelector())
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (mode == ModeMinMax) {
    format = getStringAttribute(CString("format"));
    // A format from the description reaches the C library only once it is known to be safe.
    if (!format.isEmpty()) {
      if (long err = CPrintfFormat::checkSingleFloatFormat(format, CString("format"), getFullName()))
        return QEL_PASS_ERROR(err, getFullName());
    }
    maxValue = getDoubleAttribute(CString("max-value"));
    minValue = getDoubleAttribute(CString("min-value"));
    // 1 and 2 are handed to the bridge's conversion as they are. Any other text gives -1, which
    // makes `updateValues` read the parameter's element texts instead of converting a position.
    CString const& kind = getStringAttribute(CString("format-id"));
    formatKind = kind == "knob-circle" ? 1 : (kind == "automation-string" || kind == "normal") ? 2 : -1;
  }
  // The scale mode is left out on purpose of this demand: without a parameter it can still compute
  // its labels from `minValue` and `maxValue`.
  if (mode == ModeEnumValue || mode == ModeParamValues)
    requireParam(SlotValue);

  // Children come last because a child that registers can trigger a rebuild at once, and that
  // rebuild reads the mode, the format and the required slots set above.
  long err = 0;
  switch (mode) {
  case ModeGroups:
  case ModeCurrentGroup:
    err = createSlotParam(SlotGroupNames, CString("ui.group-names-bridge"), false);
    break;
  case ModeInputs:
    err = createSlotParam(SlotInChannelNames, CString("ui.in-channel-names-bridge"), false);
    break;
  case ModeMinMax:
  case ModeEnumValue:
  case ModeParamValues:
    // Without a "bridge" attribute no child is made and the value slot stays empty. The scale mode
    // then prints numbers, and the other two add nothing.
    if (!getStringAttribute(CString("bridge")).isEmpty())
      err = createSlotParam(SlotValue, getStringAttribute(CString("bridge")), true);
    break;
  case ModeRoutingLabels:
    err = createSlotParam(SlotInChannelNames, CString("ui.in-channel-names-bridge"), false);
    if (!err)
      err = createSlotParam(SlotGroupNames, CString("ui.group-names-bridge"), false);
    if (!err)
      err = createSlotParam(SlotGrouping, CString("ui.grouping-bridge"), false);
    if (!err)
      err = createSlotParam(SlotInRouting, CString("ui.in-routing-bridge"), false);
    // The optional inputs only where the editor has their bridges.
    if (!err && findObjectInternal(CString("ui.ms-pairs-bridge")))
      err = createSlotParam(SlotMSPairs, CString("ui.ms-pairs-bridge"), false);
    if (!err && findObjectInternal(CString("ui.sidechain-bridge")))
      err = createSlotParam(SlotSidechain, CString("ui.sidechain-bridge"), false);
    if (!err && findObjectInternal(CString("ui.sidechain-mute-bridge")))
      err = createSlotParam(SlotChannelMute, CString("ui.sidechain-mute-bridge"), false);
    break;
  default:
    break;
  }
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The child's name comes from the slot table, which is what lets `registerParam` file it. Only the
// value parameter is given the group selector, and only if the list has one itself.
long CValueListAudio::createSlotParam(EParamSlot slot, CString const& bridgePath, bool withSelector) {
  CAttributeMap childAttrs;
  childAttrs[CString("bridge")].assignOptimal(bridgePath);
  if (withSelector) {
    CString const& selector = getStringAttribute(CString("group-selector"));
    if (!selector.isEmpty())
      childAttrs[CString("group-selector")].assignOptimal(selector);
  }
  cptr<CUIParam*> made;
  if (long err = createChild<CUIParam>(made, getStringAttribute(CString("ui-param-tag")), CString(slotName(slot)), true, &childAttrs))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Also called from `updateRoutingValues` for modes that did not need the selector at `init`. The
// current index is read right away, since "group-change" reports only later changes.
long CValueListAudio::linkToGroupSelector() {
  groupSelector.bindRequired(this, CString(), CString(), nullptr, CString("group-selector"));
  groupSelector.listen(CString("group-change"), CString("group-change"));
  // Without a selector the list keeps no current group.
  CParamGroupSelector* selector = groupSelector.get();
  currentGroup = selector ? selector->getGroupIndex() : -1;
  return 0;
}

// --- UI parameters

void CValueListAudio::registerParam(CUIParam* param) {
  // A parameter with a name outside the table is not filed, so its later reports cause no rebuild.
  int const slot = slotOfName(param->getName());
  if (slot < 0)
    return;
  CParamListItem& entry = paramList[slot];
  entry.Param = param;
  // Filed as inactive first, so that an activity report during the check counts as a change from
  // inactive to active and triggers the rebuild.
  entry.IsActive = false;
  // The check may report the parameter's activity, which files it here first.
  bool const isActive = param->checkActiveState();
  // The slot is looked up again because the check can call back into this list. Storing the result
  // matters while other required slots are still empty: `checkParamActivation` then returns before
  // it records the flag.
  if (auto* node = paramList.findNode(slot)) {
    if (node->value.Param == param)
      node->value.IsActive = isActive;
  }
}

// These callbacks return nothing, so a failed rebuild is echoed here rather than passed on to the
// parameter.
void CValueListAudio::activateParam(CUIParam* param) { echoAndDropError(checkParamActivation(param, true)); }

void CValueListAudio::deactivateParam(CUIParam* param) { echoAndDropError(checkParamActivation(param, false)); }

void CValueListAudio::forgetUIParam(CUIParam* param) {
  CUIParamUpdateHandler::forgetUIParam(param);
  // Keys are collected first and erased afterwards, so the map is not changed while it is being
  // iterated.
  CArray<int, 32> gone;
  for (auto it = paramList.begin(); it != paramList.end(); ++it) {
    if (it.value().Param == param)
      gone.add(it.key());
  }
  for (int i = 0; i < gone.getCount(); ++i)
    paramList.erase(gone[i]);
}

// Rebuilds only when the combined state flips. With A active and B inactive, B becoming active
// turns false into true and rebuilds; A reporting active again changes nothing. A flip to false
// rebuilds too, which empties the list.
long CValueListAudio::checkParamActivation(CUIParam* param, bool isActive) {
  // With a required slot still empty the list cannot be complete, so the gate closes and nothing
  // is computed yet. During `init` this spares a rebuild for each child but the last required one.
  for (int i = 0; i < requiredSlots.getCount(); ++i) {
    if (!slotParam(requiredSlots[i])) {
      allParamsActive = false;
      return 0;
    }
  }
  // Looks at every filed parameter, optional ones included, not just the required slots.
  auto noneInactive = [this]() {
    for (auto it = paramList.begin(); it != paramList.end(); ++it) {
      if (it.value().Param && !it.value().IsActive)
        return false;
    }
    return true;
  };
  // Taken from the slot flags rather than from `allParamsActive`, which the early return above may
  // have set to false for a different reason.
  bool const before = noneInactive();
  for (auto it = paramList.begin(); it != paramList.end(); ++it) {
    if (it.value().Param == param)
      it.value().IsActive = isActive;
  }
  allParamsActive = noneInactive();
  if (allParamsActive == before)
    return 0;
  if (long err = rebuild())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The element range is ignored: one changed element recomputes the whole list, because items can
// depend on several elements.
long CValueListAudio::updateParamState(CUIParam* param, int, int) {
  bool filed = false;
  for (auto it = paramList.begin(); it != paramList.end(); ++it) {
    if (it.value().Param == param)
      filed = true;
  }
  if (!filed)
    return 0;
  if (long err = rebuild())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// --- attributes and events

long CValueListAudio::attrRoutingLabelShowAllGroups(CAttribute& value) {
  bool const show = value.getBool(false);
  if (show == showAllGroups)
    return 0;
  showAllGroups = show;
  if (long err = rebuild())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CValueListAudio::attrValueCount(CAttribute& value) {
  int const count = value.getInt(0);
  if (count == valueCount)
    return 0;
  valueCount = count;
  if (long err = rebuild())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CValueListAudio::onGroupChange(CAttributeMap& params) {
  // An event without "index" counts as no group (-1). An unchanged index is dropped to avoid a
  // needless rebuild.
  int const index = params[CString("index")].getInt(-1);
  if (index == currentGroup)
    return 0;
  currentGroup = index;
  if (long err = rebuild())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// A nested call only leaves a mark and returns 0; the outer call then runs again with the newer
// state. At most four runs happen in a row, so a parameter that reports on every read cannot loop
// forever. An error ends the loop and drops the mark.
long CValueListAudio::rebuild() {
  if (rebuilding) {
    rebuildAgain = true;
    return 0;
  }
  rebuilding = true;
  long err = 0;
  int passes = 0;
  do {
    rebuildAgain = false;
    err = doUpdateValues();
  } while (!err && rebuildAgain && ++passes < 4);
  rebuilding = false;
  rebuildAgain = false;
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// --- the computation

long CValueListAudio::updateValues(CStructArray<CString, 32>& out) {
  // Clearing, rather than just adding nothing, also removes the fixed items already placed in
  // `out`.
  if (!allParamsActive) {
    out.clear();
    return 0;
  }
  CAudioInterfaceClient* client = nullptr;
  if (mode == ModeGroups || mode == ModeChannels || mode == ModeInputs || mode == ModeOutputs || mode == ModeRoutingLabels) {
    client = interfaceClient.get();
    if (!client)
      return 0;
  }
  switch (mode) {
  case ModeManual:
    // With `addManualItems` set the paragraphs are already in the list as fixed items, so
    // converting them here would show them twice.
    if (!addManualItems)
      convertObjectToStrings(this, out);
    break;
  case ModeGroups:
    if (CUIParam* names = slotParam(SlotGroupNames)) {
      for (int g = 0; g < client->getGroupCount(); ++g)
        out.add(nameOrUnknown(names, g));
    }
    break;
  case ModeCurrentGroup:
    if (CUIParam* names = slotParam(SlotGroupNames))
      out.add(currentGroup < 0 ? CString("?") : nameOrUnknown(names, currentGroup));
    break;
  case ModeChannels:
    for (int i = 0; i < client->getInternalChannelCount(); ++i) {
      CString letter;
      // Adding an int appends the character with that code, not its digits.
      letter += int(67 + i);
      out.add(letter);
    }
    break;
  case ModeInputs:
    if (CUIParam* names = slotParam(SlotInChannelNames)) {
      int const inputs = client->getInputChannelCount();
      // Side-chain inputs are the last ones. With 6 inputs, 2 of them side chain, the first is
      // index 4, so items 4 and 5 appear in parentheses.
      int const firstSidechain = inputs - client->getSidechainChannelCount();
      for (int i = 0; i < inputs; ++i) {
        CString const name = nameOrUnknown(names, i);
        if (i >= firstSidechain) {
          CString wrapped("(");
          wrapped += name;
          wrapped += ")";
          out.add(wrapped);
        } else {
          out.add(name);
        }
      }
    }
    break;
  case ModeMinMax: {
    int const n = valueCount;
    CUIParam* param = slotParam(SlotValue);
    for (int i = 0; i < n; ++i) {
      // A single label sits in the middle, which also avoids dividing by zero. With 5 labels from
      // -60 to 0, label 1 has t = 0.25 and the value -45. A count of 0 or less adds nothing.
      double const t = n == 1 ? 0.5 : double(i) / double(n - 1);
      if (!param) {
        out.add(CPrintfFormat::printDouble(format, minValue + (maxValue - minValue) * t));
      } else if (formatKind == -1) {
        CString text;
        param->getStringValue(i, text);
        out.add(text);
      } else {
        CParamBridge* bridge = param->getBridge();
        // Without a bridge an empty text is still added, so the number of items stays equal to
        // `valueCount` and each label keeps its position.
        out.add(bridge ? bridge->convertAutomationToStringValue(t, 0, formatKind) : CString());
      }
    }
    break;
  }
  case ModeOutputs:
    for (int i = 0; i < client->getOutputChannelCount(); ++i) {
      CString text("OUT");
      text += CString::itos<int>(i + 1, 0, 10);
      out.add(text);
    }
    break;
  case ModeRoutingLabels:
    if (long err = updateRoutingValues(out))
      return QEL_PASS_ERROR(err, getFullName());
    break;
  case ModeEnumValue:
    if (CUIParam* param = slotParam(SlotValue))
      appendEnumValues(param, out);
    break;
  case ModeParamValues:
    if (CUIParam* param = slotParam(SlotValue)) {
      int const count = param->getElementCount(-1);
      for (int i = 0; i < count; ++i) {
        CString text;
        param->getStringValue(i, text, 1);
        out.add(text);
      }
    }
    break;
  default:
    break;
  }
  return 0;
}

// Adds one item per state from the lower to the upper bound, both included. Index mode takes the
// bounds from attributes and the texts from the parameter's elements; otherwise the bounds are the
// parameter's rounded real range and the bridge supplies the texts. The bounds are subtracted as
// doubles so that the difference cannot overflow, and a range with fewer than two states adds
// nothing.
void CValueListAudio::appendEnumValues(CUIParam* param, CStructArray<CString, 32>& out) {
  bool const indexMode = getBoolAttribute(CString("is-enum-index-mode"));
  int minIndex;
  int maxIndex;
  if (indexMode) {
    minIndex = getIntAttribute(CString("enum-min-index"));
    maxIndex = getIntAttribute(CString("enum-max-index"));
  } else {
    minIndex = roundHalfAwayToInt32(param->getMinValue(0));
    maxIndex = roundHalfAwayToInt32(param->getMaxValue(0));
  }
  // 2^23 marks a parameter without a bounded set of states.
  if (maxIndex == 8388608 || double(maxIndex) - double(minIndex) < 1.0)
    return;
  if (indexMode) {
    for (int i = minIndex; i <= maxIndex; ++i) {
      CString text;
      param->getStringValue(i, text);
      out.add(text);
    }
    return;
  }
  CParamBridge* bridge = param->getBridge();
  // Set when the very first state is called "Reserve"; the states are then listed by number. With
  // a range of 0 to 3, `addEmptyValue` set and separator ";", the items become "1;1", "2;2" and
  // "3;3".
  bool numberMode = false;
  for (int i = minIndex; i <= maxIndex; ++i) {
    if (numberMode && i == 0 && addEmptyValue)
      continue; // the empty value "---" stands for it
    CString text;
    if (numberMode) {
      text = CString::itos<int>(i, 0, 10);
      // The number is repeated behind the separator, so the full value carries it as a suffix
      // while the shown text stays the plain number.
      if (!separator.isEmpty() && addEmptyValue) {
        text += separator;
        text += CString::itos<int>(i, 0, 10);
      }
    } else if (bridge) {
      text = bridge->convertRealToStringValue(double(i), 0, 0);
    }
    // Testing `numberMode` lets this happen once only; otherwise stepping back would repeat the
    // same index endlessly.
    if (!numberMode && i == minIndex && text == "Reserve") {
      numberMode = true;
      --i; // the same index again, by number
      continue;
    }
    // Ends the list instead of skipping one state: "A", "B", "Reserve", "C" gives "A" and "B".
    // Numbered items never match, so number mode runs to the upper bound.
    if (hideReserve && text == "Reserve")
      break;
    out.add(text);
  }
}

} // namespace qel
