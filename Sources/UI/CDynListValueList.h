#pragma once
// Two generated lists that descriptions place by tag.
//
// CDynListValueList ("ui:dynlist-value-list") shows the items of a value list ("value-list") and
// records for each the value it stands for: the integer after the value list's last separator in
// the full item, else the item's position; the item text is the full item cut before that
// separator. It regenerates ("dynamic-list-updated") whenever the value list announces
// "values-changed" or the name finds another value list. `assignValueList` binds a view's
// reference to the generated list named by one of its attributes, and adapts a value list named
// there through a child made from the view's "dynlist-value-list-tag" template.
//
// CDynListWhatsNew ("ui:dynlist-whats-new") builds the version history from the shared objects
// whose own names match "whatsnew*": a bold heading per entry ("version", "date"), its paragraph
// lines with a marker picture, and a separator line before every entry that is not the first
// child of the shared root.
//
// User-interface thread only.

#include "Core/CTarget.h"
#include "UI/CDynList.h"
#include "UI/CValueList.h"

namespace qel {

class CDynListValueList : public CDynListObject {
public:
  CDynListValueList() = default;
  ~CDynListValueList() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  virtual long onValuesChanged();
  void generateList(int listId, CStructArray<CString, 32>& items) override;

  // Binds `reference` to the generated list named by the owner's attribute `attrName`, or to an
  // adapter child when that names a value list; `eventName` (when not empty) runs on the owner at
  // every "dynamic-list-updated" of the list. Fails when the adapter cannot be made, and when a
  // required reference finds nothing.
  static long assignValueList(CObject* owner, CTarget<CDynListObject*>& reference, CString const& attrName,
                              CString const& eventName, bool isRequired);

  // Fields, in this order.
  CTarget<CValueList*> valueList;
};

class CDynListWhatsNew : public CDynListObject {
public:
  CDynListWhatsNew() = default;
  ~CDynListWhatsNew() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  void generateList(int listId, CStructArray<CString, 32>& items) override;
};

} // namespace qel
