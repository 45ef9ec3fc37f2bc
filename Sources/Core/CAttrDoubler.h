#pragma once
// An object that copies its own attribute "value", whenever it is set, to one attribute of one or
// more other objects. "target" holds the objects' paths separated by blanks and "attr" the
// attribute to write; both are read once, at init. Descriptions use it to pass a size or a state
// to where the tree alone would not carry it, such as "value" = "{*/^ height}" with "target" =
// "^^" and "attr" = "scroller-height".
//
// Class tag: "core:attr-doubler".

#include "Core/CObject.h"

namespace qel {

class CAttrDoubler : public CObject {
public:
  CAttrDoubler() = default;
  // Frees the target array; the targets themselves are not touched.
  ~CAttrDoubler() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  // Finds the targets and takes the attribute name.
  long init() override;
  // Writes the own "value" as text to the attribute on each target in order, each target's
  // setter running at once; the first failure ends the copy.
  virtual long attrValue(CAttribute& value);

  CInitArray<cptr<CObject*>, 32> targets;
  CString attrName;
};

} // namespace qel
