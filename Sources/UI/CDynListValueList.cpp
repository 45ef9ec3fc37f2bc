/*
 * Builds lists from two kinds of source: the items of a value list, and the version entries below
 * the shared root object. The value list's change notice leads through onValuesChanged to
 * notifyDynListChange, after which consumers generate again. assignValueList lets a view name
 * either a generated list or a plain value list; for the latter it creates a CDynListValueList
 * child and binds the view's reference to that child instead.
 */
#include "UI/CDynListValueList.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "UI/CTextWrapper.h"

namespace qel {

namespace {

// Made at its first use, not as the module loads: it needs a block of its own, and a static
// constructor's refused block would leave through the host's dlopen.
CString const& listItemMarker() {
  static CString const marker("[IMG=is.button#DynListCircle:ListItemMarker] ");
  return marker;
}

} // namespace

// --- value-list items

CObject* CDynListValueList::create() { return new CDynListValueList; }

void CDynListValueList::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regEvent(CString("values-changed"), &handlerEntry<&CDynListValueList::onValuesChanged>);
}

long CDynListValueList::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  // The handler name is given here for the case that the name finds another value list, and again
  // in the listen call for the value list's own notice.
  valueList.bindRequired(this, CString(), CString("values-changed"), this, CString("value-list"));
  valueList.listen(CString("values-changed"), CString("values-changed"));
  return 0;
}

long CDynListValueList::onValuesChanged() {
  if (long err = notifyDynListChange())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CDynListValueList::generateList(int listId, CStructArray<CString, 32>& items) {
  CValueList* list = valueList.get();
  if (!list)
    return;
  CStructArray<CString, 32> const& full = list->getValues(true);
  CString const& separator = list->separator;
  for (int i = 0; i < full.getCount(); ++i) {
    CString const& item = full[i];
    // The last separator counts, so a text may itself contain one; an empty separator turns
    // splitting off.
    int const p = separator.isEmpty() ? -1 : item.rfind(separator);
    int value = i;
    if (p >= 0) {
      bool ok = false;
      // With the separator "=", the item "Hall=3" shows as "Hall" with value 3. "Hall=x" also
      // shows as "Hall", but its value stays the position, because the rest does not parse as an
      // integer.
      int const parsed = item.substr(p + separator.getLength()).getInt(0, &ok);
      if (ok)
        value = parsed;
      items.add(item.substr(0, p));
    } else {
      items.add(item);
    }
    // Each source item gives exactly one row, so i serves as the row index, provided the array was
    // empty on entry.
    setItemValue(listId, i, value);
  }
}

long CDynListValueList::assignValueList(CObject* owner, CTarget<CDynListObject*>& reference, CString const& attrName,
                                        CString const& eventName, bool isRequired) {
  CString const named = owner->getStringAttribute(attrName);
  CObject* found = named.isEmpty() ? nullptr : owner->findObjectInternal(named);
  // Only a name that leads to a value list takes the adapter path; an empty name or another kind
  // of object is left to the reference's own lookup by attribute.
  CValueList* list = detail::objectAs<CValueList>(found);
  if (!list) {
    if (isRequired)
      reference.bindRequired(owner, CString(), eventName, owner, attrName);
    else
      reference.bind(owner, CString(), eventName, owner, attrName);
  } else {
    CAttributeMap attrs;
    // The child binds its source through its "value-list" attribute in init, so the full name has
    // to be handed over as the child is created.
    attrs[CString("value-list")].assignOptimal(list->getFullName());
    cptr<CDynListValueList*> adapter;
    if (long err = owner->createChild<CDynListValueList>(adapter, owner->getStringAttribute(CString("dynlist-value-list-tag")),
                                                         CString("dynlist-value-list"), true, &attrs))
      return QEL_PASS_ERROR(err, owner->getFullName());
    // The adapter's full name is passed directly and the attribute name left empty, since the
    // owner's attribute names the value list and not the adapter.
    if (isRequired)
      reference.bindRequired(owner, adapter->getFullName(), eventName, owner, CString());
    else
      reference.bind(owner, adapter->getFullName(), eventName, owner, CString());
  }
  if (!reference.get() && isRequired)
    return QEL_ERROR(0, owner->getFullName(),
                     "@qelstr_CControlArray_init_NoTag Name attribute '%1' refers to invalid dynamic/value list '%2' (in '%3').",
                     attrName, named, owner->getFullName());
  // An optional reference that found nothing still gets here and registers the event.
  if (!eventName.isEmpty())
    reference.listen(CString("dynamic-list-updated"), eventName);
  return 0;
}

// --- version history

CObject* CDynListWhatsNew::create() { return new CDynListWhatsNew; }

void CDynListWhatsNew::registerHandlers(CObjectHandlers& handlers) { CObject::registerHandlers(handlers); }

// Ignores the list id and records no item data, so rows read as enabled with value -1 unless their
// text carries the disabled prefix.
void CDynListWhatsNew::generateList(int, CStructArray<CString, 32>& items) {
  items.clear();
  CObject* shared = CObject::SharedObject;
  if (!shared)
    return;
  CInitArray<cptr<CObject*>, 32> const& entries = shared->getChilds();
  for (int k = 0; k < entries.getCount(); ++k) {
    CObject* entry = entries[k].Ptr;
    if (!entry || !entry->getName().doPatternMatch(CString("whatsnew*")))
      continue;
    // The index runs over all shared children, matching or not: a first matching entry at k = 2
    // still has a separator above it.
    if (k > 0)
      items.add(CString(CTextWrapper::SeparatorLine));
    CString heading("[B]Version ");
    heading += entry->getStringAttribute(CString("version"));
    heading += ", ";
    heading += entry->getStringAttribute(CString("date"));
    heading += "[/B]";
    items.add(heading);
    CInitArray<cptr<CObject*>, 32> const& paragraphs = entry->getChilds();
    // Paragraphs only group lines and add no row themselves: an entry with paragraphs of 3 and 2
    // lines gives its heading and 5 marked rows. Null children are skipped at both levels.
    for (int p = 0; p < paragraphs.getCount(); ++p) {
      if (!paragraphs[p].Ptr)
        continue;
      CInitArray<cptr<CObject*>, 32> const& lines = paragraphs[p].Ptr->getChilds();
      for (int q = 0; q < lines.getCount(); ++q) {
        if (!lines[q].Ptr)
          continue;
        CString line(listItemMarker());
        line += lines[q].Ptr->getStringAttribute(CString("value"));
        items.add(line);
      }
    }
  }
}

} // namespace qel
