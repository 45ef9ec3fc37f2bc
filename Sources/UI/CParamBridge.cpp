/*
 * Links the user interface to one audio parameter: it listens through the interface client, keeps
 * a local copy of the values and turns edits into change records. The description arrives in
 * onParamInfoChange and the values in onParamChange, which forwards them as a "param-change"
 * event. Edits from the setters meet in setElements, which sends them to the client and may echo
 * them into the local copy. An edit is bracketed by startParamChange and finishParamChange, which
 * share the open undo record in undoId. Without a description the getters return defaults and the
 * setters do nothing.
 */
#include "UI/CParamBridge.h"

#include <vector>

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "Core/CNumeric.h"

namespace qel {

// getRawDataValue returns a reference, so it needs an object that outlives the call for the cases
// without a value.
CByteBuffer const CParamBridge::EmptyRawData{};

CObject* CParamBridge::create() { return new CParamBridge; }

void CParamBridge::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("param"), &handlerEntry<&CParamBridge::attrParam>);
  handlers.regEvent(CString("reset"), &handlerEntry<&CParamBridge::onReset>);
}

long CParamBridge::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  client.bindRequired(this, CString(), CString(), nullptr, CString("interface-client"));
  return 0;
}

// An undo record still open is removed, not submitted. Both ids are reset even without a client,
// so a second call finds nothing to release.
void CParamBridge::releaseListeners() {
  if (CAudioInterfaceClient* c = client.get()) {
    if (listenerId >= 0)
      c->unlistenParam(listenerId);
    if (undoId != -1)
      c->removeUndoData(undoId);
  }
  listenerId = -1;
  undoId = -1;
  CObject::releaseListeners();
}

long CParamBridge::attrParam(CAttribute& value) {
  CAudioInterfaceClient* c = client.get();
  // The old subscription ends before a new one starts, and its description goes with it. The old
  // values may stay behind, but the getters test info first and do not hand them out.
  if (listenerId >= 0) {
    if (c)
      c->unlistenParam(listenerId);
    listenerId = -1;
    info.reset();
  }
  CString const& name = value.getString();
  if (name.isEmpty() || !c)
    return 0;
  // The audio side answers inside this call or later; either way the id is known before.
  listenerId = c->listenParam(name, this);
  return 0;
}

long CParamBridge::onParamInfoChange(CInputStream& stream) {
  int has = 0;
  if (long err = stream.readInt32(has))
    return QEL_PASS_ERROR(err, getFullName());
  if (has != 0) {
    if (long err = CAudioParamInfo::createAndLoad(info, stream))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  // A zero flag means that there is no description any more; the values are dropped with it
  // because they cannot be interpreted without one.
  info.reset();
  values.clear();
  return 0;
}

void CParamBridge::onParamChange(CAudioParamChangeData const& change) {
  // A change made for another description than the current one is ignored, since its element
  // layout may not fit. The values are updated before the event is sent, so a handler that reads
  // them back gets the new ones; if followChange returns false, no event is sent.
  if (!info.get() || change.Info != info->Info)
    return;
  if (!followChange(values, change, getFullName()))
    return;
  CAttributeMap params;
  params[CString("group")] = int(change.Group);
  params[CString("element-offset")] = int(change.FirstElement);
  params[CString("element-count")] = int(change.ElementCount);
  params[CString("is-replacing")] = change.EndOfGroup ? 1 : 0;
  echoAndDropError(sendEvent(CString("param-change"), params, false));
}

// --- conversions

CAudioParamConverter const* CParamBridge::converter(int component) const {
  // Covers both a missing description and a component out of range; the conversions answer the
  // resulting null with 0 or an empty string.
  if (!info.get() || component < 0 || component >= info->Converters.getCount())
    return nullptr;
  return info->Converters[component].Ptr;
}

double CParamBridge::convertAutomationToRealValue(double automation, int component) const {
  CAudioParamConverter const* cvt = converter(component);
  return cvt ? cvt->convertAutomationToReal(*info, component, automation) : 0.0;
}

double CParamBridge::convertRealToAutomationValue(double real, int component) const {
  CAudioParamConverter const* cvt = converter(component);
  return cvt ? cvt->convertRealToAutomation(*info, component, real) : 0.0;
}

double CParamBridge::convertAutomationToDisplayValue(double automation, int component) const {
  CAudioParamConverter const* cvt = converter(component);
  return cvt ? cvt->convertAutomationToDisplay(*info, component, automation) : 0.0;
}

CString CParamBridge::convertRealToStringValue(double real, int component, int mode) const {
  CAudioParamConverter const* cvt = converter(component);
  if (!cvt)
    return CString();
  // The data store is passed along because a value can be a key into it rather than a number to
  // print. A negative mode counts as 0.
  return cvt->convertRealToString(*info, component, real, &values.getData(), mode < 0 ? 0 : mode);
}

CString CParamBridge::convertAutomationToStringValue(double automation, int component, int mode) const {
  return convertRealToStringValue(convertAutomationToRealValue(automation, component), component, mode);
}

double CParamBridge::convertStringToRealValue(CString const& text, int component) const {
  CAudioParamConverter const* cvt = converter(component);
  return cvt ? cvt->convertStringToReal(*info, component, text, nullptr) : 0.0;
}

// --- getters

double CParamBridge::defaultComponent(int element, int component) const {
  // The defaults are a flat array of whole elements, and an element without its own default uses
  // that of element 0. With 6 default values and 3 components there are two elements: element 1,
  // component 2 reads index 5, while element 7 reads from index 0 on.
  int const size = values.getInfo().ElementSize;
  int const defElements = size > 0 ? values.getDefValueCount() / size : 0;
  if (defElements == 0 || component < 0 || component >= size)
    return 0.0;
  int const e = element >= 0 && element < defElements ? element : 0;
  return values.getDefValues()[e * size + component];
}

double CParamBridge::storedComponent(int group, int element, int component) const {
  int const size = values.getInfo().ElementSize;
  if (component < 0 || component >= size)
    return 0.0;
  // Anything not stored, whether the group, the element or all values, falls back to the default
  // instead of failing.
  if (values.isDefined() && group >= 0 && group < values.getGroupCount() && element >= 0 &&
      element < values.getElementCount(group))
    return values.getValues(group)[element * size + component];
  return defaultComponent(element, component);
}

int CParamBridge::getElementCount(int group) const {
  if (!info.get())
    return 0;
  group = mapGroup(group);
  if (group < 0 || group >= values.getGroupCount())
    return 0;
  return values.getElementCount(group);
}

void CParamBridge::getRealValue(int group, int element, CSubDouble& out) const {
  out = CSubDouble();
  if (!info.get())
    return;
  group = mapGroup(group);
  int const size = values.getInfo().ElementSize;
  // Components beyond kComponents do not fit into out and are left off; those the parameter lacks
  // keep the value from the reset above.
  for (int c = 0; c < size && c < CSubDouble::kComponents; ++c)
    out[c] = storedComponent(group, element, c);
}

void CParamBridge::getAutomationValue(int group, int element, CSubDouble& out) const {
  getRealValue(group, element, out);
  if (!info.get())
    return;
  // The real values are converted in place, component by component.
  int const size = values.getInfo().ElementSize;
  for (int c = 0; c < size && c < CSubDouble::kComponents; ++c)
    out[c] = convertRealToAutomationValue(out[c], c);
}

void CParamBridge::getStringValue(int group, int element, int component, CString& out, int mode) const {
  out.clear();
  if (!info.get() || component < 0 || component >= values.getInfo().ElementSize)
    return;
  out = convertRealToStringValue(storedComponent(mapGroup(group), element, component), component, mode);
}

CByteBuffer const& CParamBridge::getRawDataValue(int group, int element, int component) const {
  if (!info.get() || component < 0 || component >= values.getInfo().ElementSize)
    return EmptyRawData;
  // For raw data the stored number is a key into the data store, rounded to an integer before the
  // lookup.
  double const key = storedComponent(mapGroup(group), element, component);
  return values.getData().getRawData(roundHalfAwayToInt32(key));
}

double CParamBridge::getDefRealValue(int element, int component) const {
  if (!info.get())
    return 0.0;
  return defaultComponent(element, component);
}

double CParamBridge::getDefAutomationValue(int element, int component) const {
  if (!info.get())
    return 0.5;
  return convertRealToAutomationValue(defaultComponent(element, component), component);
}

// --- changes

CString CParamBridge::groupText(int group, CArray<int, 32> const* groups) {
  CAudioInterfaceClient* c = client.get();
  CString text;
  // A non-empty list wins over the single group. Without a client the groups are numbered from 1,
  // so group 0 reads "1".
  if (groups && !groups->isEmpty()) {
    for (int i = 0; i < groups->getCount(); ++i) {
      if (i > 0)
        text += ", ";
      text += c ? c->getGroupName((*groups)[i]) : CString::itos<int>((*groups)[i] + 1);
    }
    return text;
  }
  return c ? c->getGroupName(group) : CString::itos<int>(group + 1);
}

void CParamBridge::startParamChange(int group, bool isCombinable, int combineKey, CArray<int, 32> const* groups) {
  if (!info.get())
    return;
  CAudioInterfaceClient* c = client.get();
  if (!c)
    return;
  // A record left open by an earlier start is discarded, so at most one is held at a time.
  if (undoId != -1)
    c->removeUndoData(undoId);
  undoId = -1;
  CString name = info->VisualName;
  if (isSingleGroup()) {
    name += " change";
  } else {
    name += " change (";
    name += groupText(group, groups);
    name += ")";
  }
  undoId = c->createUndoData(name, isCombinable, combineKey);
  changed = false;
}

void CParamBridge::setElements(int group, int elementOffset, int elementCount, double const* given, bool isReplacing,
                               bool isLocalEcho) {
  if (!info.get() || group < 0 || elementOffset < 0 || elementCount < 0)
    return;
  CAudioInterfaceClient* c = client.get();
  if (!c)
    return;
  group = mapGroup(group);
  changed = true;
  int const size = values.getInfo().ElementSize;
  int const n = group < values.getGroupCount() ? values.getElementCount(group) : 0;
  int first = elementOffset;
  // A write beyond the end must not leave a hole. With n = 3 and an offset of 5 for 2 elements,
  // first is 3, gap is 2 and total is 4: elements 3 and 4 get defaults, and 5 and 6 the given
  // values.
  int gap = 0;
  if (elementOffset > n) {
    first = n;
    gap = elementOffset - n;
  }
  int const total = gap + elementCount;
  std::vector<double> record(size_t(total) * size_t(size));
  for (int e = 0; e < gap; ++e) {
    for (int k = 0; k < size; ++k)
      record[size_t(e) * size + k] = defaultComponent(n + e, k);
  }
  for (int i = 0; i < elementCount * size; ++i) {
    // Missing input counts as zeros, and every given value is limited to its component's range
    // before it is sent.
    double const v = given ? given[i] : 0.0;
    record[size_t(gap) * size + i] = CAudioParamConverter::clampToRange(*info, i % size, v);
  }
  CAudioParamChangeData change;
  change.Group = group;
  change.FirstElement = first;
  change.ElementCount = total;
  change.EndOfGroup = isReplacing;
  change.Originator = this;
  change.Info = values.getInfo();
  // Values and Data point into this call's record and this object's store. The record ends with
  // the call, so a receiver must copy what it wants to keep.
  change.Values = record.empty() ? nullptr : record.data();
  change.Data = &values.getData();
  c->changeParam(listenerId, change, undoId);
  // The echo takes the same path as a change from the audio side, so the local values and the
  // event follow at once without waiting for an answer.
  if (isLocalEcho)
    onParamChange(change);
}

void CParamBridge::setAutomationValue(int group, int element, CSubDouble const& value) {
  setAutomationValues(group, element, 1, &value, false);
}

void CParamBridge::setAutomationValues(int group, int element, int count, CSubDouble const* given, bool isReplacing) {
  if (!info.get() || group < 0 || count < 0 || (count > 0 && !given))
    return;
  int const size = values.getInfo().ElementSize;
  std::vector<double> reals(size_t(count) * size_t(size));
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < size; ++k) {
      // Input is limited to 0 .. 1 before conversion. Components beyond kComponents are sent as
      // the real value of automation 0, whereas setRealValue sends them as real 0.
      double const automation = k < CSubDouble::kComponents ? given[i][k] : 0.0;
      reals[size_t(i) * size + k] = convertAutomationToRealValue(clampUnit(automation), k);
    }
  }
  setElements(group, element, count, reals.empty() ? nullptr : reals.data(), isReplacing, true);
}

void CParamBridge::setRealValue(int group, int element, CSubDouble const& value) {
  if (!info.get() || group < 0)
    return;
  int const size = values.getInfo().ElementSize;
  std::vector<double> reals(static_cast<size_t>(size), 0.0);
  for (int k = 0; k < size; ++k)
    reals[k] = k < CSubDouble::kComponents ? value[k] : 0.0;
  setElements(group, element, 1, reals.data(), false, true);
}

void CParamBridge::setStringValue(int group, int element, int component, CString const& text) {
  if (!info.get() || group < 0 || component < 0 || component >= values.getInfo().ElementSize || element < 0)
    return;
  int const size = values.getInfo().ElementSize;
  int const type = values.getInfo().DataType;
  double value = 0.0;
  if (type == 0) {
    CAudioParamConverter const* cvt = converter(component);
    if (!cvt)
      return;
    bool ok = false;
    value = cvt->convertStringToReal(*info, component, text, &ok);
    // Text that cannot be read as a value leaves the parameter as it is.
    if (!ok)
      return;
  } else if (type == 1) {
    // A string is put into the data store, and its key becomes the component's value.
    value = double(values.getData().addString(text));
  } else {
    return;
  }
  // setElements maps the group again, so mapGroup must return an already mapped group unchanged.
  group = mapGroup(group);
  std::vector<double> element1(size_t(size), 0.0);
  // Whole elements are written, so the other components are filled with their current values to
  // keep them from being overwritten.
  for (int k = 0; k < size; ++k)
    element1[k] = k == component ? value : storedComponent(group, element, k);
  setElements(group, element, 1, element1.data(), false, true);
}

void CParamBridge::moveRawDataValue(int group, int element, int component, CByteBuffer& data) {
  if (!info.get() || group < 0 || element < 0 || values.getInfo().DataType != 2 || component < 0 ||
      component >= values.getInfo().ElementSize)
    return;
  int const size = values.getInfo().ElementSize;
  // The buffer is moved only after the checks above, so a call they reject leaves the caller's
  // data alone.
  double const key = double(values.getData().moveRawData(data));
  group = mapGroup(group);
  std::vector<double> element1(size_t(size), 0.0);
  for (int k = 0; k < size; ++k)
    element1[k] = k == component ? key : storedComponent(group, element, k);
  setElements(group, element, 1, element1.data(), false, true);
}

void CParamBridge::finishParamChange() {
  // Without an open record there is nothing to submit, so a finish without a start, or a second
  // one, has no effect.
  if (undoId == -1)
    return;
  if (CAudioInterfaceClient* c = client.get())
    c->submitUndoData(undoId, CString());
  undoId = -1;
}

void CParamBridge::setUndoDataId(int id) {
  // Passing -1 only lets go of the record without removing it, as it may be in use elsewhere; a
  // different id further down replaces the held record and removes it.
  if (id == -1) {
    undoId = -1;
    return;
  }
  // Two UI parameters of this bridge in one step attach the same record: keep it.
  if (!info.get() || id == undoId)
    return;
  if (undoId != -1) {
    if (CAudioInterfaceClient* c = client.get())
      c->removeUndoData(undoId);
  }
  undoId = id;
  changed = false;
}

void CParamBridge::resetParam(int group, int element, int givenUndoId, bool doCreateUndo, bool useFirstElement) {
  if (!info.get())
    return;
  CAudioInterfaceClient* c = client.get();
  if (!c)
    return;
  // Group -1 is not mapped but passed on as it is, and the record's name then mentions no group.
  if (group != -1)
    group = mapGroup(group);
  // Here this method owns the undo step: it takes the record already open, or else creates one,
  // and submits it right after the reset.
  if (givenUndoId == -1 && doCreateUndo) {
    int id = undoId;
    if (id == -1) {
      CString name = info->VisualName;
      if (group == -1 || isSingleGroup()) {
        name += " reset";
      } else {
        name += " reset (";
        name += c->getGroupName(group);
        name += ")";
      }
      id = c->createUndoData(name, false, -1);
    } else {
      changed = true;
    }
    c->resetParam(listenerId, group, element, id, useFirstElement);
    c->submitUndoData(id, CString());
    // The record is closed now: later edits must not carry its id.
    undoId = -1;
    return;
  }
  // A record given by the caller is used but not submitted here; that stays with the caller. With
  // no id and no wish for undo, -1 is passed on.
  c->resetParam(listenerId, group, element, givenUndoId, useFirstElement);
}

long CParamBridge::onReset(CAttributeMap& params) {
  if (!info.get())
    return 0;
  // The undo id is taken as decimal text only; -1 when missing or not one.
  bool ok = false;
  int const parsed = paramString(params, "undo-id").getInt(-1, &ok);
  int const id = ok ? parsed : -1;
  resetParam(paramInt(params, "group"), paramInt(params, "element"), id, paramBool(params, "do-create-undo"),
             paramBool(params, "use-first-element"));
  return 0;
}

void CParamBridge::copyGroupToGroup(int sourceGroup, int targetGroup, int givenUndoId) {
  if (!info.get() || isSingleGroup() || targetGroup < 0)
    return;
  CAudioInterfaceClient* c = client.get();
  if (!c)
    return;
  // An unknown source group counts as empty, so the target receives a replacing change with no
  // elements. Otherwise the change covers elements 0 to count - 1 and points straight at the
  // stored source values. Unlike in setElements, nothing is echoed here.
  int const count = sourceGroup >= 0 && sourceGroup < values.getGroupCount() ? values.getElementCount(sourceGroup) : 0;
  CAudioParamChangeData change;
  change.Group = targetGroup;
  change.FirstElement = 0;
  change.ElementCount = count;
  change.EndOfGroup = true;
  change.Originator = this;
  change.Info = values.getInfo();
  change.Values = count > 0 ? values.getValues(sourceGroup) : nullptr;
  change.Data = &values.getData();
  c->changeParam(listenerId, change, givenUndoId);
}

} // namespace qel
