/*
 * Keeps a row of clone views in step with a count, a set of values and two lists. The count comes
 * from the title list, the count parameter or an attribute and ends in changeObjectCount, which
 * makes or drops clones at the tail. Values, list updates and changes of the disabled state all
 * end in updateFromCurrentValues, which asks getParamValue for each clone's list position and
 * pushes position, title and error state into it. A choice travels the other way, through
 * onPopupResult, into the values parameter or, in attribute mode, into the array's own value
 * attribute. The value list is bound on first need, so code that reads it calls findDynamicLists
 * beforehand or copes with null.
 */
#include "UI/Controls/CControlArray.h"

#include <cmath>

#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "UI/CDynListValueList.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"

namespace qel {

namespace {

// A double counts as changed only past this difference.
constexpr double kEpsilon = 2.220446049250313e-16;

CString const kObjectIndex QEL_CONSTANT_ORDER("object-index");
CString const kObjectValue QEL_CONSTANT_ORDER("object-value");
CString const kObjectValueTitle QEL_CONSTANT_ORDER("object-value-title");
CString const kObjectTitle QEL_CONSTANT_ORDER("object-title");
CString const kError QEL_CONSTANT_ORDER("error");

} // namespace

CControlArray::CControlArray() {
  // An unbound or inactive UI parameter disables the control array.
  disableWhenUnbound = true;
  disableWhenInactive = true;
}

CObject* CControlArray::create() { return new CControlArray; }

void CControlArray::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regAttr(CString("element"), &handlerEntry<&CControlArray::attrElement>);
  handlers.regAttr(CString("selected-object"), &handlerEntry<&CControlArray::attrSelectedObject>);
  // These event names must stay the same as the ones initChilds and findDynamicLists hand over
  // when they bind the lists; otherwise a list change no longer reaches its handler.
  handlers.regEvent(CString("object-title-list-update"), &handlerEntry<&CControlArray::onObjectTitleListUpdate>);
  handlers.regEvent(CString("object-value-list-update"), &handlerEntry<&CControlArray::onObjectValueListUpdate>);
  handlers.regEvent(CString("set-object-value-by-string"), &handlerEntry<&CControlArray::onSetObjectValueByString>);
  handlers.regEvent(CString("toggle-default-value"), &handlerEntry<&CControlArray::onToggleDefaultValue>);
}

long CControlArray::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
  interfaceClient.bind(this, CString(), CString(), nullptr, CString("interface-client"));
  // Without an audio interface client the undo group is simply left without one.
  if (CAudioInterfaceClient* client = interfaceClient.get())
    groupUndo.setInterfaceClient(client);
  isAttrMode = getBoolAttribute(CString("is-attr-mode"));
  isCallPopupResult = getBoolAttribute(CString("is-call-popup-result"));
  isDisableValuesUpdate = getBoolAttribute(CString("is-disable-values-update"));
  isIgnoreInactiveValues = getBoolAttribute(CString("is-ignore-inactive-values"));
  isUniqueValuesOnly = getBoolAttribute(CString("is-unique-values-only"));
  unknownValueText = getStringAttribute(CString("unknown-value-char"));
  valueSeparator = getStringAttribute(CString("value-separator-char"));
  objectTag = getStringAttribute(CString("object-tag"));
  if (objectTag.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CControlArray_init_NoTag Object tag not defined.");
  return 0;
}

// The title list decides the first count if there is one. The "object-count" attribute is used
// only when there is neither a title list nor a count parameter, with -1 meaning that no count was
// given. With a count parameter alone, no clones are made here and they follow from its
// updateParamState. "control-array-ready" is sent only after the clones were made without an
// error.
long CControlArray::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  titleList.bind(this, CString(), CString(), nullptr, CString("object-title-list"));
  titleList.listen(CString("values-changed"), CString("object-title-list-update"));
  long err = 0;
  if (CValueList* titles = titleList.get())
    err = changeObjectCount(titles->getValues(false).getCount());
  else if (!countParam && getIntAttribute(CString("object-count")) != -1)
    err = changeObjectCount(getIntAttribute(CString("object-count")));
  if (!err)
    err = sendEvent(CString("control-array-ready"), false);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// --- UI parameters

void CControlArray::registerParam(CUIParam* param) {
  CString const name = param->getName();
  if (name == "ui-param-count")
    countParam = param;
  else if (name == "ui-param-selected-object")
    selectedParam = param;
  else if (name == "ui-param-values")
    valuesParam = param;
}

// The role pointers are plain pointers, so each one that matches must be cleared here. Afterwards
// the null tests elsewhere treat the role as one that was never filled.
void CControlArray::forgetUIParam(CUIParam* param) {
  CUIParamUpdateHandler::forgetUIParam(param);
  if (countParam == param)
    countParam = nullptr;
  if (selectedParam == param)
    selectedParam = nullptr;
  if (valuesParam == param)
    valuesParam = nullptr;
}

// Passes the "is-disabled" attribute rather than false, so a parameter that becomes active again
// cannot enable an array that was disabled by its attribute. The parameter itself is ignored,
// because handleIsDisabled checks all three roles again.
void CControlArray::activateParam(CUIParam*) { echoAndDropError(handleIsDisabled(getBoolAttribute(CString("is-disabled")))); }

void CControlArray::deactivateParam(CUIParam*) { echoAndDropError(handleIsDisabled(getBoolAttribute(CString("is-disabled")))); }

// The element range is ignored: a change to any element of the values parameter refreshes every
// clone. Count and selection are read from element 0 and rounded to whole numbers.
long CControlArray::updateParamState(CUIParam* param, int, int) {
  long err = 0;
  if (param == countParam)
    err = changeObjectCount(roundHalfAwayToInt32(param->getRealValue(0, -1)[0]));
  else if (param == selectedParam)
    selectedObject = roundHalfAwayToInt32(param->getRealValue(0, -1)[0]);
  else if (param == valuesParam)
    err = updateFromCurrentValues();
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// --- attributes

long CControlArray::attrElement(CAttribute& value) {
  element = value.getInt(0);
  return 0;
}

// While a selection parameter exists it owns the selected index, and the attribute is ignored
// without an error.
long CControlArray::attrSelectedObject(CAttribute& value) {
  if (!selectedParam)
    selectedObject = value.getInt(0);
  return 0;
}

long CControlArray::changeSelectedObject(int index) {
  selectedObject = index;
  return 0;
}

long CControlArray::attrIsDisabled(CAttribute& value) {
  if (long err = handleIsDisabled(value.getBool(false)))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The array is disabled if the caller wants it or if at least one registered parameter is
// inactive. A role without a parameter does not count against it here.
long CControlArray::handleIsDisabled(bool wanted) {
  bool disabled = wanted;
  for (CUIParam* param : {countParam, selectedParam, valuesParam}) {
    if (param && !param->checkActiveState())
      disabled = true;
  }
  if (long err = setIsDisabled(disabled))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The clones are refreshed after the base class has taken the new state, because
// updateFromCurrentValues reads it back through getIsDisabled to decide whether the titles are
// emptied.
long CControlArray::setIsDisabled(bool disabled) {
  if (long err = CView::setIsDisabled(disabled))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateFromCurrentValues())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlArray::updateCumulativeDisabledState() {
  if (long err = CView::updateCumulativeDisabledState())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateFromCurrentValues())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// --- lists

long CControlArray::findDynamicLists() {
  // A list that is already bound is kept, which makes this cheap enough to call before each
  // refresh.
  if (valueList.get())
    return 0;
  if (long err = CDynListValueList::assignValueList(this, valueList, CString("object-value-list"),
                                                    CString("object-value-list-update"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlArray::onObjectTitleListUpdate() {
  CValueList* titles = titleList.get();
  if (!titles)
    return 0;
  // The count is adjusted before the titles are handed out, so clones made by this very update are
  // covered by the loop as well.
  if (long err = changeObjectCount(titles->getValues(false).getCount()))
    return QEL_PASS_ERROR(err, getFullName());
  CStructArray<CString, 32> const& values = titles->getValues(false);
  for (int i = 0; i < clones.getCount(); ++i) {
    CView* clone = clones[i].Ptr;
    if (!clone)
      continue;
    if (long err = clone->setAttribute(kObjectTitle, i < values.getCount() ? values[i] : unknownValueText, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CControlArray::onObjectValueListUpdate() {
  long err = 0;
  // In attribute mode the clones are refreshed directly, as there need not be a values parameter.
  // Otherwise the update takes the same path as a change of the parameter, and without one nothing
  // happens.
  if (isAttrMode)
    err = updateFromCurrentValues();
  else if (valuesParam)
    err = updateParamState(valuesParam, 0, 0);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

int CControlArray::listValueOf(int index) {
  CDynListObject* list = valueList.get();
  if (!list)
    return -1;
  return list->readItemData(0, index).Value;
}

// Gives the list position that clone `index` shows, or -1 for none. In attribute mode the index
// plays no part and every clone shows the array's own value.
int CControlArray::getParamValue(int index) {
  if (isAttrMode)
    return getIntAttribute(kObjectValue);
  if (!valuesParam)
    return -1;
  // Values count from the parameter's minimum: with a minimum of 1 and a real value of 3, v is 2.
  // Without a list that is already the position. With a list, the item whose Value is 2 is
  // searched for and its key is returned, which may be a different number.
  int const v = roundHalfAwayToInt32(valuesParam->getRealValue(index, -1)[0]) - roundHalfAwayToInt32(valuesParam->getMinValue(0));
  CDynListObject* list = valueList.get();
  if (!list)
    return v;
  // Item data may not have been built yet, and the search below would then find nothing.
  if (!list->hasItemData(0))
    list->updateListValues(0);
  auto const* items = list->itemData.findNode(0);
  if (!items)
    return -1;
  for (auto it = items->value.begin(); it != items->value.end(); ++it) {
    if (it.value().Value == v)
      return it.key();
  }
  return -1;
}

// --- clones

CView* CControlArray::stateViewOf(CView* clone) {
  CString const& path = clone->getStringAttribute(CString("object-state-path"));
  if (!path.isEmpty()) {
    if (CView* found = detail::objectAs<CView>(clone->findObjectInternal(path)))
      return found;
  }
  return clone;
}

// Changes only the tail: going from 3 to 5 makes clones 3 and 4 and leaves 0 to 2 untouched, while
// going from 5 to 3 hides and releases 3 and 4. An unchanged count returns at once, so titles or
// values that changed without the count need their own refresh.
long CControlArray::changeObjectCount(int count) {
  int const n = count < 0 ? 0 : count;
  int const old = clones.getCount();
  if (n == old)
    return 0;
  if (n < old) {
    for (int i = n; i < old; ++i) {
      CView* clone = clones[i].Ptr;
      if (!clone)
        continue;
      if (long err = clone->setAttribute(CString("is-hidden"), 1, true))
        return QEL_PASS_ERROR(err, getFullName());
      clone->releaseBridged();
    }
    // Hiding and releasing the clones put the layout area on the window's rearrange list.
    clones.setItemCount(n);
    return 0;
  }

  clones.setItemCount(n);
  CStructArray<CString, 32> titles;
  if (CValueList* list = titleList.get())
    titles = list->getValues(false);
  // Must come before getParamValue and the item texts below, since both depend on the bound value
  // list.
  if (long err = findDynamicLists())
    return QEL_PASS_ERROR(err, getFullName());
  CStructArray<CString, 32> texts;
  CDynListObject* list = valueList.get();
  if (list)
    list->getListItems(0, texts, true);
  bool const disabled = getIsDisabled();
  for (int i = old; i < n; ++i) {
    int const v = getParamValue(i);
    bool const inRange = v >= 0 && v < texts.getCount();
    // The attributes are collected first and passed to createChild, so the clone is created with
    // its index, title and value instead of receiving them afterwards.
    CAttributeMap cloneAttrs;
    cloneAttrs[kObjectIndex] = i;
    cloneAttrs[CString("object-index-incr")] = i + 1;
    cloneAttrs[kObjectTitle].assignOptimal(i < titles.getCount() ? titles[i] : unknownValueText);
    cloneAttrs[kObjectValue] = v;
    cloneAttrs[kObjectValueTitle].assignOptimal(disabled ? CString() : inRange ? texts[v] : unknownValueText);
    if (list)
      cloneAttrs[CString("object-value-list")].assignOptimal(list->getFullName());
    // The names are built from the zero-based index, "object0", "object1" and so on, while
    // "object-index-incr" carries the index counted from 1.
    CString name("object");
    name += CString::itos<int>(i, 0, 10);
    cptr<CObject*> made;
    // On a failure the clones made so far stay, and the array holds only them.
    if (long err = createChild<CObject>(made, objectTag, name, true, &cloneAttrs)) {
      clones.setItemCount(i);
      return QEL_PASS_ERROR(err, getFullName());
    }
    CView* clone = detail::objectAs<CView>(made.Ptr);
    if (!clone) {
      clones.setItemCount(i);
      return QEL_ERROR(0, getFullName(), "@qelstr_CControlArray_changeObjectCount_NotView Object is not a view.");
    }
    clones[i] = clone;
    if (disabled || !inRange) {
      if (long err = stateViewOf(clone)->setState(kError, true))
        return QEL_PASS_ERROR(err, getFullName());
    }
    // A new child puts the layout area on the window's rearrange list by itself.
  }
  return 0;
}

long CControlArray::updateFromCurrentValues() {
  // Below state 3 the call does nothing and reports success, so callers may use it at any time.
  if (state < 3)
    return 0;
  if (long err = findDynamicLists())
    return QEL_PASS_ERROR(err, getFullName());
  // Leaves the clones with what they last showed. This also applies when there is no values
  // parameter at all.
  if (isIgnoreInactiveValues && (!valuesParam || !valuesParam->checkActiveState()))
    return 0;
  bool const disabled = getIsDisabled();
  for (int i = 0; i < clones.getCount(); ++i) {
    CView* clone = clones[i].Ptr;
    if (!clone)
      continue;
    int const v = getParamValue(i);
    if (long err = clone->setAttribute(kObjectValue, v, true))
      return QEL_PASS_ERROR(err, getFullName());
    CString title = unknownValueText;
    if (CDynListObject* list = valueList.get()) {
      CStructArray<CString, 32> texts;
      list->getListItems(0, texts, true);
      if (v >= 0 && v < texts.getCount()) {
        title = texts[v];
        // A disabled item carries a prefix in its text, which must not appear in the clone's
        // title.
        if (!CTextWrapper::getItemEnabled(title))
          title = title.substr(CTextWrapper::DisabledPrefix.getLength());
        if (!valueSeparator.isEmpty()) {
          // Cuts at the last separator: with "|" as separator, "A|B|C" becomes "A|B". A title
          // without a separator stays whole.
          int const p = title.rfind(valueSeparator);
          if (p >= 0)
            title = title.substr(0, p);
        }
      }
    }
    CView* stateView = stateViewOf(clone);
    // The error state follows the finished title, compared by text with the unknown text. While
    // the array is disabled the state view is left as it is and only the title is emptied.
    if (!disabled) {
      long err = title == unknownValueText ? stateView->setState(kError, false) : stateView->unsetState(kError, false);
      if (err)
        return QEL_PASS_ERROR(err, getFullName());
    } else {
      title.clear();
    }
    if (long err = clone->setAttribute(kObjectValueTitle, title, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// --- choices

long CControlArray::onPopupResult(CAttributeMap& params) {
  bool const combine = paramBool(params, "combine-changes");
  int k = 0;
  // The source names the view the choice came from, and its "object-index" tells which element to
  // write. Without a source, or if it cannot be found, element 0 is meant.
  CString const source = paramString(params, "source");
  if (CObject* from = source.isEmpty() ? nullptr : findObjectInternal(source))
    k = from->getIntAttribute(kObjectIndex);
  if (k < 0)
    return 0;
  int const index = paramInt(params, "index");
  int value = listValueOf(index);
  // With no list, or no value behind the item, the chosen index itself serves as the value.
  if (value == -1)
    value = index;

  if (isAttrMode) {
    // The attribute is stored before the refresh because getParamValue reads it back for every
    // clone. Only then does the command run, with the value and its text added to the parameters.
    if (long err = setAttribute(kObjectValue, value, true))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = updateFromCurrentValues())
      return QEL_PASS_ERROR(err, getFullName());
    CString text;
    if (CDynListObject* list = valueList.get())
      text = list->getListItem(0, value, false);
    params[kObjectValue] = value;
    params[CString("object-value-string")].assignOptimal(text);
    if (long err = runCommand(CString("popup-result"), &params))
      return QEL_PASS_ERROR(err, getFullName());
    return closeChosenPopup();
  }

  if (valuesParam && !isDisableValuesUpdate) {
    // Reverses the offset taken off in getParamValue: with a minimum of 1, item value 2 is written
    // as 3 and is read back as 2.
    double const real = double(value) + double(roundHalfAwayToInt32(valuesParam->getMinValue(0)));
    // A combined change goes through the undo group and a plain one is bracketed by the
    // parameter's own start and finish. Both closing calls below must match the branch taken here,
    // and the writes for unique values have to stay between the two ends to share the undo step.
    if (combine) {
      groupUndo.startCombining();
      groupUndo.registerParamChange(valuesParam);
    } else {
      valuesParam->startChange(false, -1, nullptr);
    }
    valuesParam->setRealValue(k, CSubDouble(real), -1);
    if (isUniqueValuesOnly) {
      for (int j = 0; j < clones.getCount(); ++j) {
        if (j != k && std::fabs(valuesParam->getRealValue(j, -1)[0] - real) <= kEpsilon)
          valuesParam->setRealValue(j, CSubDouble(0.0), -1);
      }
    }
    if (combine)
      groupUndo.submit(CString());
    else
      valuesParam->finishChange();
  }
  if (isCallPopupResult) {
    if (long err = runCommand(CString("popup-result"), &params))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return closeChosenPopup();
}

long CControlArray::closeChosenPopup() {
  // The array ends the result chain of its clones' lists (it forwards nothing), so it closes the
  // list the user chose from, as the view at the end of any chain does; else the list stays open.
  CObject* window = getWindowObject();
  CString const event("popup-close");
  if (!window || !window->eventHandlers || !window->eventHandlers->findNode(event))
    return 0; // not in a window that has popups
  if (long err = window->runEvent(event))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Takes the first item whose text matches exactly and stores its position. If none matches, the
// attribute keeps its value, and the clones are refreshed all the same. getParamValue looks at
// this attribute only in attribute mode.
long CControlArray::onSetObjectValueByString(CAttributeMap& params) {
  CString text = paramString(params, "string");
  if (!valueList.get()) {
    if (long err = findDynamicLists())
      return QEL_PASS_ERROR(err, getFullName());
  }
  CDynListObject* list = valueList.get();
  if (!list)
    return 0;
  CStructArray<CString, 32> texts;
  list->getListItems(0, texts, false);
  for (int i = 0; i < texts.getCount(); ++i) {
    if (texts[i] == text) {
      if (long err = setAttribute(kObjectValue, i, true))
        return QEL_PASS_ERROR(err, getFullName());
      break;
    }
  }
  if (long err = updateFromCurrentValues())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// With a default of 0 and a current value of 5, the first call remembers 5 and writes 0, and the
// next one finds the default and writes 5 back. The memory is kept separately for each value of
// `element`.
long CControlArray::onToggleDefaultValue(CAttributeMap& params) {
  if (!valuesParam)
    return 0;
  int const i = paramInt(params, kObjectIndex);
  if (i < 0)
    return 0;
  double const cur = valuesParam->getRealValue(i, -1)[0];
  double const def = valuesParam->getDefRealValue(i, 0);
  CMap<int, double>& remembered = rememberedValues[element];
  // Fills the memory with defaults up to index i, so the read below always finds an entry. With an
  // empty memory and i = 2, entries 0, 1 and 2 are added. An element toggled for the first time
  // while at its default therefore stays there.
  for (int j = remembered.getCount(); j <= i; ++j) {
    if (!remembered.findNode(j))
      remembered[j] = valuesParam->getDefRealValue(j, 0);
  }
  // One undo step, like every other edit of the values.
  valuesParam->startChange(false, -1, nullptr);
  if (std::fabs(cur - def) > kEpsilon) {
    remembered[i] = cur;
    valuesParam->setRealValue(i, CSubDouble(def), -1);
  } else {
    valuesParam->setRealValue(i, CSubDouble(remembered[i]), -1);
  }
  valuesParam->finishChange();
  return 0;
}

} // namespace qel
