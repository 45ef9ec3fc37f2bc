#pragma once
// A named list of display texts (tag "ui:value-list-manual") that selectors, popups, rulers, text
// views, meters and generated lists show or look things up in. It is filled from its own child
// paragraphs, by a subclass that computes its items (`updateValues`), or from outside with
// `setValues`. Each item exists twice: as its value, the text shown, and as its full value, the
// whole item; with "separator-char" set, the value is the text before the last separator, so an
// item can carry a hidden suffix ("Slow;2" shows "Slow").
//
// Attributes: "add-empty-value" (puts "---", the empty value, first), "is-add-manual-items" (puts
// the children's paragraphs next), "max-capacity" (limits the computed items only; below 1 means
// no limit), "separator-char" (any length; empty means no split). Events: "update-values"
// (handled: rebuild), "values-changed" (sent when the content changed, or by `setValues` always),
// "value-list-ready" (sent once the children are built).
//
// A rebuild whose computation fails keeps the stored lists and sends nothing. Both lists always
// have the same count. User-interface thread only.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CValueList : public CObject {
public:
  CValueList() = default;
  ~CValueList() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;

  virtual long attrMaxCapacity(CAttribute& value);
  virtual long onUpdateValues();
  // Appends the computed items; the base appends its children's paragraphs.
  virtual long updateValues(CStructArray<CString, 32>& out);

  long doUpdateValues();
  // Both lists become copies of `items` as they are; "values-changed" is sent even when nothing
  // differs.
  long setValues(CStructArray<CString, 32> const& items);
  CStructArray<CString, 32> const& getValues(bool full) const { return full ? fullValues : values; }

  // One item per paragraph among the object's children ("ui:textview-p"), text outside paragraphs
  // ("content", with "[BR]" for "ui:textview-br") joined into one item up to the next paragraph.
  static void convertObjectToStrings(CObject* object, CStructArray<CString, 32>& out);

  static CString const& emptyValue();

  // Fields, in this order.
  int32_t fixedItemCount = 0;
  bool addEmptyValue = false;
  bool addManualItems = false;
  int32_t maxCapacity = 0;
  CString separator;
  CStructArray<CString, 32> values;
  CStructArray<CString, 32> fullValues;
};

// An item that carries a number in its hidden suffix ("name;number", as the lists of groups do):
// the number is the whole number after the last ";" and the name all before it, so a name that
// holds ";" itself ("Drums;Kit;2" is "Drums;Kit", 2) reads as every other. False, with `name`
// and `number` unchanged, for an item without ";" or without a whole number after the last one.
bool splitNumberedItem(CString const& item, CString& name, int& number);

} // namespace qel
