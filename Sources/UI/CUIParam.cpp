/*
 * Connects a control to its value through one of three sources, chosen once in init and kept in
 * mode. Getters and setters add elementOffset and the current group to what the caller passes and
 * forward to the bridge, or fall back to the text value. Notices run the other way: events and
 * attribute changes reach the on... and attr... methods, which refresh the active flag and then
 * report to the handler, or collect in heldUpdates while updates are held. init must run before
 * initChilds, since it sets the handler and mode that initChilds uses.
 */
#include "UI/CUIParam.h"

#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "UI/CParamGroupSelector.h"

namespace qel {

CObject* CUIParam::create() { return new CUIParam; }

void CUIParam::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("bridge"), &handlerEntry<&CUIParam::attrBridge>);
  handlers.regAttr(CString("element"), &handlerEntry<&CUIParam::attrElement>);
  handlers.regAttr(CString("shared-attribute-value"), &handlerEntry<&CUIParam::attrSharedAttributeValue>);
  handlers.regEvent(CString("group-change"), &handlerEntry<&CUIParam::onGroupChange>);
  handlers.regEvent(CString("param-change"), &handlerEntry<&CUIParam::onParamChange>);
}

CParamBridge* CUIParam::getBridge() { return mode == EMode::Bridge ? bridge.get() : nullptr; }

// A "shared-attribute" path takes precedence: when it is set, the bridge, element, simple and
// group selector settings have no effect on the mode. The parent is checked first because later
// steps call the handler without a null test.
long CUIParam::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  updateOnAnyGroup = getBoolAttribute(CString("is-update-on-any-group"));
  isSimple = getBoolAttribute(CString("is-simple-attr"));
  handler = dynamic_cast<CUIParamUpdateHandler*>(parent);
  if (!handler)
    return QEL_ERROR(0, getFullName(), "@qelstr_CUIParam_init_InvalidParent Parent object does not support ui-param.");

  CString const& sharedPath = getStringAttribute(CString("shared-attribute"));
  if (!sharedPath.isEmpty()) {
    CObject* found = findObjectInternal(sharedPath);
    if (!detail::objectAs<CSharedAttribute>(found))
      return QEL_ERROR(0, getFullName(), "@qelstr_CUIParam_init_NoSharedAttribute Invalid parameter shared attribute '%1'.",
                       sharedPath);
    sharedAttribute.bind(this, sharedPath, CString(), nullptr, CString());
    mode = EMode::SharedAttribute;
    active = true;
  } else {
    cptr<CParamBridge*> found;
    if (long err = findObjectByAttr<CParamBridge>(found, CString("bridge"), false))
      return QEL_PASS_ERROR(err, getFullName());
    bridge.bind(this, getStringAttribute(CString("bridge")), CString(), nullptr, CString());
    elementOffset = getIntAttribute(CString("element"));
    mode = isSimple ? EMode::Simple : EMode::Bridge;
    // Provisional, based only on whether the bridge object exists; after registration it is worked
    // out again with the offset and the parameter description.
    active = mode == EMode::Bridge && found.Ptr != nullptr;

    CString const& selectorPath = getStringAttribute(CString("group-selector"));
    if (!selectorPath.isEmpty()) {
      cptr<CParamGroupSelector*> selector;
      if (long err = findObjectByAttr<CParamGroupSelector>(selector, CString("group-selector"), false))
        return QEL_PASS_ERROR(err, getFullName());
      // The selector's event reports only later switches, so the starting group has to be read
      // directly.
      currentGroup = selector->getGroupIndex();
      groupSelector.bind(this, selectorPath, CString(), nullptr, CString());
      groupSelector.listen(CString("group-change"), CString("group-change"));
    } else {
      currentGroup = 0;
    }
  }

  // Set before the call so that a checkActiveState made from inside registration reaches the
  // handler, and so that releaseListeners unregisters even if registration fails.
  registered = true;
  if (long err = handler->performRegisterParam(this))
    return QEL_PASS_ERROR(err, getFullName());
  long err = 0;
  // Simple mode gets neither call here: active stays false until the first checkActiveState, which
  // finds the parameter usable and activates it then.
  if (mode == EMode::Bridge) {
    CParamBridge* b = bridge.get();
    active = b && elementOffset >= 0 && b->hasParamInfo();
    err = active ? handler->performActivateParam(this) : handler->performDeactivateParam(this);
  } else if (mode == EMode::SharedAttribute) {
    err = handler->performActivateParam(this);
  }
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CUIParam::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  // Subscribing only now keeps bridge changes from reaching the handler before the children are
  // initialised.
  if (mode == EMode::Bridge)
    bridge.listen(CString("param-change"), CString("param-change"));
  // Opens attrBridge to changes; until then it ignores them, as init reads the "bridge" attribute
  // itself.
  childsReady = true;
  if (long err = handler->performUpdateParamState(this, 0, 0))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = sendEvent(CString("ui-param-ready"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The handler drops its reference before the listeners go. Clearing registered also stops
// checkActiveState from calling the handler during the rest of the teardown.
void CUIParam::releaseListeners() {
  if (registered && handler)
    handler->forgetUIParam(this);
  registered = false;
  CObject::releaseListeners();
}

// Recomputes activity and tells the handler only when it flips. Outside bridge mode the result is
// always true. In bridge mode an offset of -1, for example, makes the parameter inactive even with
// a valid bridge. Handler errors are dropped because callers need a plain yes or no.
bool CUIParam::checkActiveState() {
  bool now = true;
  if (mode == EMode::Bridge) {
    CParamBridge* b = bridge.get();
    now = b && elementOffset >= 0 && b->hasParamInfo();
  }
  if (now != active) {
    // Stored before the handler hears of it: its check may run again from inside this call.
    active = now;
    if (registered && handler)
      echoAndDropError(now ? handler->performActivateParam(this) : handler->performDeactivateParam(this));
  }
  // Returns the field rather than the local result, since a nested check made by the handler may
  // have changed it again.
  return active;
}

// --- values

CSubDouble CUIParam::getAutomationValue(int element, int group) {
  if (!checkActiveState())
    return CSubDouble();
  if (mode == EMode::Bridge) {
    CSubDouble out;
    // Elements are relative to the offset: with elementOffset 2, element 1 reads element 3 of the
    // bridge.
    if (CParamBridge* b = bridge.get())
      b->getAutomationValue(groupOf(group), elementOffset + element, out);
    return out;
  }
  // The other modes hold a single number, so element and group are ignored.
  return CSubDouble(textValue.getDouble(0.0));
}

CSubDouble CUIParam::getRealValue(int element, int group) {
  if (!checkActiveState())
    return CSubDouble();
  if (mode == EMode::Bridge) {
    CSubDouble out;
    if (CParamBridge* b = bridge.get())
      b->getRealValue(groupOf(group), elementOffset + element, out);
    return out;
  }
  return CSubDouble(textValue.getDouble(0.0));
}

void CUIParam::getStringValue(int element, CString& out, int textMode, int group, int component) {
  // Cleared first so that every early return leaves an empty text instead of the caller's old one.
  out.clear();
  if (!checkActiveState())
    return;
  if (mode == EMode::Bridge) {
    if (CParamBridge* b = bridge.get())
      b->getStringValue(groupOf(group), elementOffset + element, component, out, textMode < 0 ? 0 : textMode);
    return;
  }
  out = textValue;
}

// Asks the bridge without checkActiveState, so this call never activates or deactivates the
// parameter; with no bridge the result is 0.0. The three default-value getters below work the same
// way.
double CUIParam::getDisplayValue(double automation, int component) {
  CParamBridge* b = getBridge();
  return b ? b->convertAutomationToDisplayValue(automation, component) : 0.0;
}

double CUIParam::getDefAutomationValue(int element, int component) {
  CParamBridge* b = getBridge();
  return b ? b->getDefAutomationValue(elementOffset + element, component) : 0.0;
}

double CUIParam::getDefRealValue(int element, int component) {
  CParamBridge* b = getBridge();
  return b ? b->getDefRealValue(elementOffset + element, component) : 0.0;
}

CString CUIParam::getDefStringValue(int element, int component, int textMode) {
  CParamBridge* b = getBridge();
  if (!b)
    return CString();
  // The default text is derived from the automation default, so both describe the same value.
  return b->convertAutomationToStringValue(b->getDefAutomationValue(elementOffset + element, component), component, textMode);
}

int CUIParam::getElementCount(int group) {
  if (!checkActiveState())
    return 0;
  if (mode != EMode::Bridge)
    return 1;
  CParamBridge* b = bridge.get();
  // This is the bridge's full count for the group; elementOffset is not subtracted from it.
  return b ? b->getElementCount(groupOf(group)) : 0;
}

int CUIParam::getElementSize() {
  if (!checkActiveState())
    return 0;
  if (mode != EMode::Bridge)
    return 1;
  CParamBridge* b = bridge.get();
  return b ? b->getElementSize() : 0;
}

double CUIParam::getMinValue(int component) {
  if (!checkActiveState())
    return 0.0;
  if (mode == EMode::Simple)
    return getDoubleAttribute(CString("simple-min-value"));
  // getBridge is null for a shared attribute, so that mode ends in the 0.0 below.
  CParamBridge* b = getBridge();
  CAudioParamInfo const* info = b ? b->getParamInfo() : nullptr;
  if (!info || component < 0 || component >= info->MinValues.getCount())
    return 0.0;
  return info->MinValues[component];
}

double CUIParam::getMaxValue(int component) {
  if (!checkActiveState())
    return 0.0;
  if (mode == EMode::Simple)
    return getDoubleAttribute(CString("simple-max-value"));
  CParamBridge* b = getBridge();
  CAudioParamInfo const* info = b ? b->getParamInfo() : nullptr;
  if (!info || component < 0 || component >= info->MaxValues.getCount())
    return 0.0;
  return info->MaxValues[component];
}

CByteBuffer const* CUIParam::getRawDataValue(int element, int component) {
  if (!checkActiveState())
    return nullptr;
  CParamBridge* b = getBridge();
  if (!b)
    return nullptr;
  // The bounds check uses the absolute index: offset 2 with element 1 gives 3, which needs at
  // least four elements in the current group.
  int const index = elementOffset + element;
  if (index < 0 || index >= b->getElementCount(currentGroup))
    return nullptr;
  // Points at the buffer the bridge refers to; the caller borrows it and must not free it.
  return &b->getRawDataValue(currentGroup, index, component);
}

// --- changes

void CUIParam::clearPendingStart() {
  changeStartPending = false;
  pendingCombinable = false;
  pendingCombineKey = -1;
  pendingGroups.clear();
}

// Only records the request; the bridge hears of it at the first setter. Nested calls just raise
// the count, and their arguments are ignored in favour of the outermost ones. In start, start,
// set, finish, finish, the set opens one change and the second finish closes it.
void CUIParam::startChange(bool isCombinable, int combineKey, CArray<int, 32> const* groups) {
  if (changeNesting == 0) {
    changeStartPending = true;
    pendingCombinable = isCombinable;
    pendingCombineKey = combineKey;
    pendingGroups.clear();
    // Copied because the bridge gets the list later, when the caller's array may be gone.
    if (groups)
      pendingGroups = *groups;
  }
  ++changeNesting;
}

// Every value setter calls this before writing, so that the write falls inside the opened change.
// The first call uses up the pending start, and later calls in the bracket find nothing to do. A
// setter used without startChange opens no change on the bridge.
void CUIParam::doStartChange() {
  if (changeStartPending && mode == EMode::Bridge && checkActiveState()) {
    if (CParamBridge* b = bridge.get()) {
      b->startParamChange(currentGroup, pendingCombinable, pendingCombineKey, &pendingGroups);
      bridgeChangeOpen = true;
    }
  }
  clearPendingStart();
}

void CUIParam::finishChange() {
  if (changeNesting <= 0)
    return;
  if (--changeNesting > 0)
    return;
  // A bracket in which nothing was set leaves no start behind for a later, unrelated edit.
  clearPendingStart();
  if (bridgeChangeOpen) {
    // Lowered before the call so that a finishChange reached from inside it cannot close the same
    // change twice.
    bridgeChangeOpen = false;
    if (CParamBridge* b = getBridge())
      b->finishParamChange();
  }
}

void CUIParam::writeNumber(double value) {
  // Scales to a whole number of ten-thousandths, then places the decimal point: 1.23456 becomes
  // 12346 and is written as 1.2346.
  CString const text = CString::convertIntToStringDec(roundHalfAway(value * 10000.0), 4);
  echoAndDropError(setAttrValue(text, false));
}

void CUIParam::setAutomationValue(int element, CSubDouble value, int group) {
  doStartChange();
  if (!checkActiveState())
    return;
  if (mode == EMode::Bridge) {
    if (CParamBridge* b = bridge.get())
      b->setAutomationValue(groupOf(group), elementOffset + element, value);
    return;
  }
  // Text modes have one component, so just the first one is kept.
  writeNumber(value[0]);
}

void CUIParam::setRealValue(int element, CSubDouble value, int group) {
  doStartChange();
  if (!checkActiveState())
    return;
  if (mode == EMode::Bridge) {
    if (CParamBridge* b = bridge.get())
      b->setRealValue(groupOf(group), elementOffset + element, value);
    return;
  }
  writeNumber(value[0]);
}

void CUIParam::setAutomationValues(int element, int count, CSubDouble const* values, bool isReplacing, int group) {
  doStartChange();
  if (!checkActiveState())
    return;
  if (mode == EMode::Bridge) {
    if (CParamBridge* b = bridge.get())
      b->setAutomationValues(groupOf(group), elementOffset + element, count, values, isReplacing);
    return;
  }
  // Only the first value of the array fits a text mode; an empty or null array changes nothing.
  if (count > 0 && values)
    writeNumber(values[0][0]);
}

void CUIParam::setStringValue(int element, CString const& text, int component) {
  doStartChange();
  if (!checkActiveState())
    return;
  if (mode == EMode::Bridge) {
    // There is no group argument here, so the text goes to the current group.
    if (CParamBridge* b = bridge.get())
      b->setStringValue(currentGroup, elementOffset + element, component, text);
    return;
  }
  echoAndDropError(setAttrValue(text, false));
}

void CUIParam::moveRawDataValue(int element, int component, CByteBuffer& data) {
  doStartChange();
  if (!checkActiveState())
    return;
  if (CParamBridge* b = getBridge())
    b->moveRawDataValue(currentGroup, elementOffset + element, component, data);
}

// Writes the text modes only; in bridge mode it does nothing and returns 0. For a shared attribute
// the text goes to the item and textValue is not touched here. The immediate flag matters only in
// simple mode.
long CUIParam::setAttrValue(CString const& text, bool immediate) {
  if (mode == EMode::SharedAttribute) {
    CSharedAttribute* shared = sharedAttribute.get();
    if (!shared)
      return 0;
    if (long err = shared->setValue(text))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  if (mode == EMode::Simple) {
    if (long err = setAttribute(CString("shared-attribute-value"), text, immediate))
      return QEL_PASS_ERROR(err, getFullName());
    // Stored before "value-changed" is sent, so a listener that reads the value back gets the new
    // text.
    textValue = text;
    if (long err = sendEvent(CString("value-changed"), false))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// Does not use the startChange bracket: in bridge mode the undo choices are passed to the bridge
// with the reset itself. In the text modes element, group and undo arguments are ignored, and the
// default text is written through setAttrValue.
void CUIParam::reset(int element, bool doCreateUndo, bool useFirstElement, int group, int undoId) {
  if (mode == EMode::Bridge) {
    if (!checkActiveState())
      return;
    if (CParamBridge* b = bridge.get())
      b->resetParam(groupOf(group), elementOffset + element, undoId, doCreateUndo, useFirstElement);
    return;
  }
  CString text;
  if (mode == EMode::SharedAttribute) {
    if (CSharedAttribute* shared = sharedAttribute.get())
      text = shared->getStringAttribute(CString("def-value"));
  } else {
    text = getStringAttribute(CString("simple-def-value"));
  }
  echoAndDropError(setAttrValue(text, true));
}

// Copies the whole parameter from element 0 on, regardless of elementOffset, as a change of its
// own that is separate from the startChange bracket. Copying a group onto itself is skipped.
void CUIParam::copyToGroup(int group) {
  if (group == currentGroup || mode != EMode::Bridge || !checkActiveState())
    return;
  CParamBridge* b = bridge.get();
  if (!b)
    return;
  b->startParamChange(group, false, -1, nullptr);
  int const count = b->getElementCount(currentGroup);
  std::vector<CSubDouble> values(size_t(count > 0 ? count : 0));
  // All values are read into a local array first, so that they can be written in one replacing
  // call.
  for (int e = 0; e < count; ++e)
    b->getAutomationValue(currentGroup, e, values[size_t(e)]);
  b->setAutomationValues(group, 0, count, values.empty() ? nullptr : values.data(), true);
  b->finishParamChange();
}

// --- notices

long CUIParam::reportAll() {
  if (holding) {
    // Key -1 stands for every element; unholdUpdates looks for it before it considers single
    // indices.
    heldUpdates[-1] = true;
    return 0;
  }
  if (long err = handler->performUpdateParamState(this, 0, 0))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Filters the bridge's notices by group and turns the rest into an element range. A range of
// length 0 stands for every element, which is why a replacing change forces count to 0.
long CUIParam::onParamChange(CAttributeMap& params) {
  int const group = paramInt(params, "group", 0);
  CParamBridge* b = getBridge();
  if (!(group == currentGroup || updateOnAnyGroup || (b && b->isSingleGroup()) || group == CAudioParamStorage::kLayoutGroup))
    return 0;
  // Refreshed before the report so that the handler sees the current state, for instance when the
  // description has become available since the last check.
  checkActiveState();
  bool const replacing = paramInt(params, "is-replacing", 0) != 0;
  int const offset = paramInt(params, "element-offset", 0);
  int const count = replacing ? 0 : paramInt(params, "element-count", 0);
  if (holding) {
    if (replacing)
      heldUpdates[-1] = true;
    for (int i = 0; i < count; ++i)
      heldUpdates[offset + i] = true;
    return 0;
  }
  if (long err = handler->performUpdateParamState(this, offset, count))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CUIParam::onGroupChange(CAttributeMap& params) {
  int const index = paramInt(params, "index", -1);
  if (index == currentGroup)
    return 0;
  // Stored before the check and the report, because getters called by the handler resolve a
  // negative group through this field.
  currentGroup = index;
  checkActiveState();
  if (long err = reportAll())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CUIParam::attrBridge(CAttribute& value) {
  if (!childsReady || mode != EMode::Bridge)
    return 0;
  CString path;
  value.getStringConst(path, CString());
  if (!path.isEmpty()) {
    CObject* found = findObjectInternal(path);
    if (!found)
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CObject_findObjectByAttr_FindError Name attribute '%1' refers to a non-existent object '%2' ('%3')",
                       CString("bridge"), path, buildObjectName(path));
    if (!detail::objectAs<CParamBridge>(found))
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CObject_findObjectByAttr_CastError Name attribute '%1' refers to object '%2' ('%3') of incompatible "
                       "type.",
                       CString("bridge"), path, buildObjectName(path));
  }
  // Binding again moves the "param-change" subscription to the new bridge.
  bridge.bind(this, path, CString(), nullptr, CString());
  CParamBridge* b = bridge.get();
  // Set directly instead of through checkActiveState, which would stay silent if both the old and
  // the new bridge are usable. The handler is called for every rebinding, and its error is passed
  // on rather than dropped.
  active = b && elementOffset >= 0 && b->hasParamInfo();
  long err = active ? handler->performActivateParam(this) : handler->performDeactivateParam(this);
  if (!err)
    err = handler->performUpdateParamState(this, 0, 0);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CUIParam::attrElement(CAttribute& value) {
  int const offset = value.getInt(0);
  if (offset == elementOffset)
    return 0;
  elementOffset = offset;
  // Before registration the offset is only stored, as init has yet to announce the parameter to
  // the handler.
  if (!registered)
    return 0;
  checkActiveState();
  if (long err = reportAll())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CUIParam::attrSharedAttributeValue(CAttribute& value) {
  // Stored even before registration, so the first report from initChilds can already find the
  // text.
  value.getStringConst(textValue, CString());
  if (!registered)
    return 0;
  if (long err = reportAll())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CUIParam::holdUpdates() {
  // Holding does not nest: a second call has no effect, and a single unholdUpdates ends it.
  if (holding)
    return;
  heldUpdates.clear();
  holding = true;
}

long CUIParam::unholdUpdates() {
  if (!holding)
    return 0;
  // Lowered before reporting, so a change raised by the handler is reported directly instead of
  // being added to the map while it is walked.
  holding = false;
  // The marker for every element makes any single indices in the map redundant.
  if (heldUpdates.findNode(-1)) {
    heldUpdates.clear();
    if (long err = handler->performUpdateParamState(this, 0, 0))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  // Consecutive indices become one report each, in ascending order.
  int runStart = 0;
  int runLength = 0;
  // Held indices 2, 3, 4 and 7 give two reports: start 2 with length 3, then start 7 with length
  // 1. If a report fails, the indices stay in the map until the next holdUpdates clears them.
  for (auto it = heldUpdates.begin(); it != heldUpdates.end(); ++it) {
    int const index = it.key();
    if (runLength > 0 && index == runStart + runLength) {
      ++runLength;
      continue;
    }
    if (runLength > 0) {
      if (long err = handler->performUpdateParamState(this, runStart, runLength))
        return QEL_PASS_ERROR(err, getFullName());
    }
    runStart = index;
    runLength = 1;
  }
  // The loop reports a run only when the next one begins, so the last run is still outstanding
  // here. With nothing held, the length is 0 and no report is made; calling the handler with 0
  // would mean every element.
  if (runLength > 0) {
    if (long err = handler->performUpdateParamState(this, runStart, runLength))
      return QEL_PASS_ERROR(err, getFullName());
  }
  heldUpdates.clear();
  return 0;
}

} // namespace qel
