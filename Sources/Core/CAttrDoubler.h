#pragma once
// An object that copies its own attribute "value", whenever it is set, to one attribute of one or
// more other objects. "target" holds the objects' paths separated by blanks and "attr" the
// attribute to write; both are read once, at init. Descriptions use it to pass a size or a state
// to where the tree alone would not carry it, such as "value" = "{*/^ height}" with "target" =
// "^^" and "attr" = "scroller-height".
//
// The doubler does not own its targets and keeps no pointer to them: it keeps their paths and
// looks each target up again for every copy, so a target that was released is skipped, and an
// object made later at its path is written in its place.
//
// Class tag: "core:attr-doubler".

#include "Core/CObject.h"

namespace qel {

class CAttrDoubler : public CObject {
public:
  CAttrDoubler() = default;
  // Frees the target paths; the targets themselves are not touched.
  ~CAttrDoubler() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  // Finds the targets, keeps their paths and takes the attribute name.
  long init() override;
  // Writes the own "value" as text to the attribute on each target found at its path now, in
  // order, each target's setter running at once; a path that finds nothing is skipped, and the
  // first failure ends the copy.
  virtual long attrValue(CAttribute& value);

  // The targets' paths, relative to the doubler.
  CStructArray<CString, 32> targets;
  CString attrName;
};

} // namespace qel
