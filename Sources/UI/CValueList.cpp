/*
 * Builds a list of strings from an object's child elements and keeps it in two forms: values, cut
 * at the separator, and fullValues, uncut. doUpdateValues is the common path for start-up, a
 * changed capacity and the "update-values" event: it places the fixed items, appends the computed
 * ones, limits and cuts them, and sends "values-changed" only if either form differs. setValues
 * bypasses that path and stores what it is given.
 */
#include "UI/CValueList.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

namespace {

bool sameItems(CStructArray<CString, 32> const& a, CStructArray<CString, 32> const& b) {
  if (a.getCount() != b.getCount())
    return false;
  for (int i = 0; i < a.getCount(); ++i) {
    if (a[i] != b[i])
      return false;
  }
  return true;
}

// Neighbouring content and line breaks join into one item until a paragraph or the end closes it.
// Content "a", a break, content "b" and a paragraph with content "c" give "a[BR]b" and "c". A
// paragraph's own attribute comes before the items of its children, which the recursion adds.
void convertInto(CObject* object, CStructArray<CString, 32>& out) {
  CString text;
  CInitArray<cptr<CObject*>, 32> const& childs = object->getChilds();
  for (int i = 0; i < childs.getCount(); ++i) {
    CObject* child = childs[i].Ptr;
    if (!child)
      continue;
    CString const& tag = child->getTag();
    if (tag == "content") {
      text += child->getStringAttribute(CString("value"));
    } else if (tag == "ui:textview-br") {
      text += "[BR]";
    } else if (tag == "ui:textview-p") {
      // Text before the paragraph is an item of its own: a paragraph never absorbs it.
      if (!text.isEmpty()) {
        out.add(text);
        text.clear();
      }
      CString const& own = child->getStringAttribute(CString("content"));
      if (!own.isEmpty())
        out.add(own);
      convertInto(child, out);
    }
  }
  if (!text.isEmpty())
    out.add(text);
}

} // namespace

CString const& CValueList::emptyValue() {
  static CString const text("---");
  return text;
}

CObject* CValueList::create() { return new CValueList; }

void CValueList::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("max-capacity"), &handlerEntry<&CValueList::attrMaxCapacity>);
  handlers.regEvent(CString("update-values"), &handlerEntry<&CValueList::onUpdateValues>);
}

long CValueList::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  addEmptyValue = getBoolAttribute(CString("add-empty-value"));
  addManualItems = getBoolAttribute(CString("is-add-manual-items"));
  separator = getStringAttribute(CString("separator-char"));
  return 0;
}

long CValueList::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  // The items are read from the children, so this has to follow the base call. Listeners to
  // "value-list-ready" then find the list filled.
  if (long err = doUpdateValues())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = sendEvent(CString("value-list-ready"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CValueList::attrMaxCapacity(CAttribute& value) {
  int const capacity = value.getInt(0);
  if (capacity == maxCapacity)
    return 0;
  maxCapacity = capacity;
  if (long err = doUpdateValues())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CValueList::onUpdateValues() {
  if (long err = doUpdateValues())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CValueList::updateValues(CStructArray<CString, 32>& out) {
  convertObjectToStrings(this, out);
  return 0;
}

void CValueList::convertObjectToStrings(CObject* object, CStructArray<CString, 32>& out) {
  if (object)
    convertInto(object, out);
}

long CValueList::doUpdateValues() {
  CStructArray<CString, 32> list;
  if (addEmptyValue)
    list.add(emptyValue());
  if (addManualItems)
    convertObjectToStrings(this, list);
  // Counts the items placed so far, the empty value and the manual ones, which the capacity limit
  // must not use up.
  int const fixed = list.getCount();
  if (long err = updateValues(list))
    return QEL_PASS_ERROR(err, getFullName());
  // A computation may empty the list, its fixed items included.
  fixedItemCount = fixed < list.getCount() ? fixed : list.getCount();
  // The limit applies to computed items only: with 1 fixed item, capacity 3 and 10 computed items,
  // 4 remain. A capacity below 1 sets no limit.
  if (maxCapacity >= 1 && list.getCount() > fixedItemCount + maxCapacity)
    list.setItemCount(fixedItemCount + maxCapacity);
  // Copied after the limit and before the cut, so both lists have the same length and an index
  // means the same item in each.
  CStructArray<CString, 32> full(list);
  if (!separator.isEmpty()) {
    for (int i = 0; i < list.getCount(); ++i) {
      // The cut is at the last separator: with "|", "a|b|7" becomes "a|b". An item that starts
      // with its only separator becomes empty but keeps its place.
      int const p = list[i].rfind(separator);
      if (p >= 0)
        list[i] = list[i].substr(0, p);
    }
  }
  // Both forms are compared, because a change behind the separator shows only in the full one.
  if (sameItems(list, values) && sameItems(full, fullValues))
    return 0;
  // Both lists are stored before the event goes out, so a listener that runs at once reads the new
  // items.
  values = list;
  fullValues = full;
  if (long err = sendEvent(CString("values-changed"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// No comparison is made here: the event is sent even for equal items, and neither the capacity nor
// the separator applies.
long CValueList::setValues(CStructArray<CString, 32> const& items) {
  values = items;
  fullValues = items;
  if (long err = sendEvent(CString("values-changed"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Splits at the last semicolon: "a;b; 3" gives name "a;b" and number 3. A missing, empty or
// non-numeric suffix returns false and leaves both outputs untouched.
bool splitNumberedItem(CString const& item, CString& name, int& number) {
  int const at = item.rfindChar(';');
  if (at < 0)
    return false;
  CString const suffix = item.substr(at + 1).trim();
  bool valid = false;
  int const n = suffix.isEmpty() ? 0 : suffix.getInt(0, &valid);
  if (!valid)
    return false;
  name = item.substr(0, at);
  number = n;
  return true;
}

} // namespace qel
