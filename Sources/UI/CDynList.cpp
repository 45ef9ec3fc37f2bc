/*
 * Supplies the shared half of a generated list: handing out texts, counting them and caching item
 * data, all through the subclass's generateList. Texts are not kept here, so a request for one
 * text or for the count builds the whole list in a scratch array. Item data does stay, in
 * itemData, until the list's part is emptied for a new generation or notifyDynListChange empties
 * it all.
 */
#include "UI/CDynList.h"

#include "Core/CErrorCode.h"
#include "UI/CTextWrapper.h"

namespace qel {

int CDynList::getActiveItem(int) { return -1; }

long CDynList::getListItemAttrs(int, int, CMap<CString, CString>& attrs) {
  attrs.clear();
  return 0;
}

int CDynList::getSubListId(int listId, int) { return listId == -1 ? 0 : -1; }

void CDynList::updateListValues(int listId) {
  // The entry exists afterwards even for a list that records nothing, so that a consumer does not
  // generate it again at every read.
  itemData[listId].clear();
  CStructArray<CString, 32> scratch;
  generateList(listId, scratch);
}

void CDynList::getListItems(int listId, CStructArray<CString, 32>& items, bool isShortForm) {
  // Freed from the last to the first, as the array's owner expects.
  while (!items.isEmpty())
    items.erase(items.getCount() - 1);
  itemData[listId].clear();
  shortForm = isShortForm;
  generateList(listId, items);
}

CString CDynList::getListItem(int listId, int itemIndex, bool isShortForm) {
  shortForm = isShortForm;
  CStructArray<CString, 32> scratch;
  generateList(listId, scratch);
  if (itemIndex < 0 || itemIndex >= scratch.getCount())
    return CString();
  return scratch[itemIndex];
}

// Generates in whichever form the last caller left in shortForm, since this method does not set
// one.
int CDynList::getListItemCount(int listId) {
  CStructArray<CString, 32> scratch;
  generateList(listId, scratch);
  return scratch.getCount();
}

CDynList::CListItem CDynList::getItemData(int listId, int itemIndex) const {
  auto const* list = itemData.findNode(listId);
  if (!list)
    return CListItem();
  auto const* item = list->value.findNode(itemIndex);
  return item ? item->value : CListItem();
}

CDynList::CListItem CDynList::readItemData(int listId, int itemIndex) {
  if (!hasItemData(listId))
    updateListValues(listId);
  return getItemData(listId, itemIndex);
}

bool CDynList::isItemEnabled(int listId, int itemIndex, CString const& text) {
  return !readItemData(listId, itemIndex).IsDisabled && CTextWrapper::getItemEnabled(text);
}

long CDynListObject::notifyDynListChange() {
  // Emptied before the event goes out, so that a consumer reading item data during the event
  // generates it anew instead of meeting old entries.
  clearItemData();
  if (long err = sendEvent(CString("dynamic-list-updated"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
