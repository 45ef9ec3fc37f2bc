/*
 * Loads image sets, brush sets and fonts named by attributes and keeps them in tree objects. Each
 * set or font is built in a temporary keeper and handed over only once its load has succeeded. For
 * image and brush sets, the "file" attribute and `reload` share one loader, but only the attribute
 * respects `isReadOnly`. A font object has no "file" handler here: its `initChilds` calls
 * `reload`, which reads the names from its children.
 */
#include "UI/Resources/CGraphicsObjects.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

namespace {

CString const kFile QEL_CONSTANT_ORDER("file");
CString const kIsFontStyle QEL_CONSTANT_ORDER("is-font-style");

// Loads a new set of type T by name into the keeper: on failure the keeper keeps the set it held
// and the error names the object.
template <class T>
long loadInto(CObject& object, CPtrKeeper<T*>& keeper, CString const& name) {
  // An empty name counts as success and keeps the held set, so clearing "file" does not unload
  // anything.
  if (name.isEmpty())
    return 0;
  CPtrKeeper<T*> fresh(new T);
  if (long err = fresh->loadSet(name))
    return QEL_PASS_ERROR(err, object.getFullName());
  // The two keepers must not both own the set: `fresh` lets go right after the handover, or its
  // destructor would delete what the object now holds.
  keeper = fresh.Ptr;
  fresh.Ptr = nullptr;
  return 0;
}

// The slot of a style name, compared exactly; -1 for any other name.
int styleSlot(CString const& name) {
  // The position in this table is the slot, so the order must match `EStyle`: "italic" is found at
  // 2, which is `kItalic`.
  static char const* const kNames[CFontObject::kStyleCount] = {"bold", "bold-italic", "italic", "regular", "superscript"};
  for (int i = 0; i < CFontObject::kStyleCount; ++i) {
    if (name == kNames[i])
      return i;
  }
  return -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------

CObject* CImageSetObject::create() { return new CImageSetObject; }

void CImageSetObject::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(kFile, &handlerEntry<&CImageSetObject::attrFile>);
}

long CImageSetObject::attrFile(CAttribute& value) {
  // An object built while no shared objects existed keeps what its first "file" loaded.
  return isReadOnly ? 0 : loadInto(*this, imageSet, value.getString());
}

long CImageSetObject::reload() { return loadInto(*this, imageSet, getStringAttribute(kFile)); }

CImage* CImageSetObject::findImage(CString const& setPath, CString const& rangeName, bool fallback) {
  if (!SharedObject)
    return nullptr;
  auto* object = detail::objectAs<CImageSetObject>(SharedObject->findObjectInternal(setPath));
  if (!object || !object->imageSet)
    return nullptr;
  CImageSet const& set = *object->imageSet;
  // An unknown range is not tested here: the index goes to `getImage` as it comes, and only a null
  // image leads to the fallback.
  int const index = set.getRangeStartIndex(rangeName);
  CImage* image = set.getImage(index);
  if (!image && fallback)
    image = set.getImage(0);
  return image;
}

// ---------------------------------------------------------------------------------------------

CObject* CBrushSetObject::create() { return new CBrushSetObject; }

void CBrushSetObject::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(kFile, &handlerEntry<&CBrushSetObject::attrFile>);
}

long CBrushSetObject::attrFile(CAttribute& value) { return isReadOnly ? 0 : loadInto(*this, brushSet, value.getString()); }

long CBrushSetObject::reload() { return loadInto(*this, brushSet, getStringAttribute(kFile)); }

// ---------------------------------------------------------------------------------------------

CObject* CFontObject::create() { return new CFontObject; }

long CFontObject::initChilds() {
  // The children must exist before `reload` walks them.
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = reload())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CFontObject::reload() {
  // All five slots are made before the loop, because a child may fill any of them in any order.
  fonts.setItemCount(kStyleCount);
  for (int i = 0; i < childs.getCount(); ++i) {
    CObject* child = childs[i].Ptr;
    if (!child || !child->getBoolAttribute(kIsFontStyle))
      continue;
    CString const& fullName = child->getFullName();
    int const dot = fullName.rfindChar('.');
    // For a full name "a.b.bold-italic" the last dot is at 3, the style is "bold-italic" and the
    // slot 1; a name without a dot is used whole.
    CString const style = dot >= 0 ? fullName.substr(dot + 1) : fullName;
    int const slot = styleSlot(style);
    // The first bad child ends the walk: fonts already placed stay, and later children are not
    // read.
    if (slot < 0)
      return QEL_ERROR(0, getFullName(), "@qelstr_CFontObject_initChilds_UnknownFontStyle Unknown font style '%1'.", style);
    // A font that does not load leaves the slot as it was.
    CPtrKeeper<CFont*> font(new CFont);
    if (long err = font->loadSet(child->getStringAttribute(kFile)))
      return QEL_PASS_ERROR(err, getFullName());
    fonts[slot] = font.Ptr;
    font.Ptr = nullptr;
  }
  return 0;
}

} // namespace qel
