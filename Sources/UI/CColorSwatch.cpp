/*
 * Collects index and colour name pairs from the flagged child objects, once the base class has
 * built them, and answers lookups from that map.
 */
#include "UI/CColorSwatch.h"

#include "Core/CErrorCode.h"

namespace qel {

CObject* CColorSwatch::create() { return new CColorSwatch; }

long CColorSwatch::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  CInitArray<cptr<CObject*>, 32> const& children = getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    CObject* child = children[i].Ptr;
    if (!child || !child->getBoolAttribute(CString("is-color")))
      continue;
    colorNames[child->getIntAttribute(CString("index"))] = child->getStringAttribute(CString("color"));
  }
  return 0;
}

CString const& CColorSwatch::getColor(int index) const {
  auto const* node = colorNames.findNode(index);
  // A miss returns the shared EmptyString, because a reference to a temporary would dangle.
  return node ? node->value : CString::EmptyString;
}

} // namespace qel
