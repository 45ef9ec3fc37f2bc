#include "UI/Resources/CPaletteObject.h"

#include "Core/CErrorCode.h"

namespace qel {

namespace {

long attrPaletteFile(CObject* object, CAttribute& value) {
  if (long err = static_cast<CPaletteObject*>(object)->attrFile(value))
    return QEL_PASS_ERROR(err, object->getFullName());
  return 0;
}

} // namespace

CObject* CPaletteObject::create() { return new CPaletteObject; }

void CPaletteObject::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("file"), &attrPaletteFile);
}

long CPaletteObject::attrFile(CAttribute& value) {
  if (isReadOnly)
    return 0;
  CString const name = value.getString();
  if (name.isEmpty())
    return 0;
  CPtrKeeper<CPalette*> fresh(new CPalette);
  if (long err = fresh->loadSet(name))
    return QEL_PASS_ERROR(err, getFullName());
  palette = fresh.Ptr;
  fresh.Ptr = nullptr;
  return 0;
}

} // namespace qel
