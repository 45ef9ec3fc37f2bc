/*
 * Copies a fixed list of entries from child objects and publishes one entry at a time as three
 * attributes of the view. initChilds fills the list and shows its first entry; the two event
 * handlers then move one step either way. All of them go through selectNextPlugin, which does both
 * the wrapping and the publishing.
 */
#include "UI/Controls/CPluginInfoList.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

CObject* CPluginInfoList::create() { return new CPluginInfoList; }

void CPluginInfoList::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regEvent(CString("sel-next"), &handlerEntry<&CPluginInfoList::onSelNext>);
  handlers.regEvent(CString("sel-prev"), &handlerEntry<&CPluginInfoList::onSelPrev>);
}

long CPluginInfoList::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CObject*> plugins;
  if (long err = findObjectChecked<CObject>(plugins, CString(".plugins")))
    return QEL_PASS_ERROR(err, getFullName());
  entries.clear();
  CInitArray<cptr<CObject*>, 32> const& items = plugins->getChilds();
  for (int i = 0; i < items.getCount(); ++i) {
    CObject* item = items[i].Ptr;
    if (!item)
      continue;
    CPluginInfoStruct entry;
    entry.text = item->getStringAttribute(CString("text"));
    entry.title = item->getStringAttribute(CString("title"));
    entry.url = item->getStringAttribute(CString("url"));
    entries.add(entry);
  }
  if (entries.getCount() == 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CPluginInfoList_initChilds_NoPlugins No plugins on the plugin info list.");
  // From -1, one step forward lands on entry 0, so the first entry is shown by the same path as a
  // later "sel-next".
  currentIndex = -1;
  if (long err = selectNextPlugin(1))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CPluginInfoList::selectNextPlugin(int step) {
  int const count = entries.getCount();
  if (count == 0)
    return 0;
  // Passing an end leads to the opposite end, whatever the size of the step. With 3 entries, index
  // 2 and step 1 give 3 and so 0; index 0 and step -1 give -1 and so 2.
  int next = currentIndex + step;
  if (next < 0)
    next = count - 1;
  if (next >= count)
    next = 0;
  // Stored before the attributes are written, so code that a setter runs already reads the new
  // index.
  currentIndex = next;
  // Copies: the setters may run what reads the list.
  CPluginInfoStruct const entry = entries[next];
  if (long err = setAttributePlainText(CString("current-text"), entry.text, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttributePlainText(CString("current-title"), entry.title, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttributePlainText(CString("current-url"), entry.url, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CPluginInfoList::onSelNext() {
  if (long err = selectNextPlugin(1))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CPluginInfoList::onSelPrev() {
  if (long err = selectNextPlugin(-1))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
