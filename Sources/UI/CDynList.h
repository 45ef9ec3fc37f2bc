#pragma once
// Generated lists: a family of numbered lists whose items are computed on demand, for popups,
// drop-down buttons, text views with a text source and control arrays. The root list is the one
// `getSubListId(-1, ...)` names; an item may open another list of the family. An item is a display
// text (which may carry the text view's inline markup) plus optional item data: a disabled flag
// and an integer value. An item without recorded data reads as enabled with value -1.
//
// The item data is a cache of the last generation: `generateList` records it, `getListItems`
// empties one list's part first, `CDynListObject::notifyDynListChange` empties all of it and tells
// the consumers ("dynamic-list-updated") to generate again. A consumer that finds no entry for a
// list calls `updateListValues` before reading item data (`readItemData` does this).
//
// An item counts as disabled when its flag is set or its text begins with the text wrapper's
// disabled prefix (`CTextWrapper::getItemEnabled`). User-interface thread only; nothing is locked.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CDynList : public CCheckedObject {
public:
  struct CListItem {
    bool IsDisabled = false;
    int32_t Value = -1;
  };

  CDynList() = default;
  ~CDynList() override = default;

  // The item shown as active in that list; -1 for none.
  virtual int getActiveItem(int listId);
  // Name/value pairs that go with a choice of that item; the base empties the map.
  virtual long getListItemAttrs(int listId, int itemIndex, CMap<CString, CString>& attrs);
  // The list that the item opens, -1 for none; for list id -1 the root list. The base is one flat
  // list with id 0.
  virtual int getSubListId(int listId, int itemIndex);
  // Appends the texts of that list in display order and records its item data.
  virtual void generateList(int listId, CStructArray<CString, 32>& items) = 0;
  // Generates the list only to record its item data again.
  virtual void updateListValues(int listId);

  // Empties the items and that list's item data, then generates the list.
  void getListItems(int listId, CStructArray<CString, 32>& items, bool isShortForm);
  // The text of one item; the empty text for an index outside the list.
  CString getListItem(int listId, int itemIndex, bool isShortForm);
  int getListItemCount(int listId);

  bool hasItemData(int listId) const { return itemData.findNode(listId) != nullptr; }
  // The recorded data of an item, creating nothing; default data when none is recorded.
  CListItem getItemData(int listId, int itemIndex) const;
  // The consumer's read: regenerates the list's data first when the list has no entry at all.
  CListItem readItemData(int listId, int itemIndex);
  // Whether a consumer may choose the item: neither flagged nor marked by its text.
  bool isItemEnabled(int listId, int itemIndex, CString const& text);
  void setItemValue(int listId, int itemIndex, int value) { itemData[listId][itemIndex].Value = value; }
  void setItemDisabled(int listId, int itemIndex, bool isDisabled) { itemData[listId][itemIndex].IsDisabled = isDisabled; }
  void clearItemData() { itemData.clear(); }
  bool isShortForm() const { return shortForm; }

  // Fields, in this order.
  bool shortForm = false;
  CMap<int, CMap<int, CListItem>> itemData;
};

// A generated list that lives in an object tree and announces new contents with
// "dynamic-list-updated".
class CDynListObject : public CObject, public CDynList {
public:
  CDynListObject() = default;
  ~CDynListObject() override = default;

  // Erases the item data of every list, then sends "dynamic-list-updated" (no parameters).
  long notifyDynListChange();
};

} // namespace qel
