/*
 * Loads the palette named by "file" in a temporary keeper and hands it to the object only after
 * success.
 */
#include "UI/Resources/CPaletteObject.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

CObject* CPaletteObject::create() { return new CPaletteObject; }

void CPaletteObject::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("file"), &handlerEntry<&CPaletteObject::attrFile>);
}

long CPaletteObject::attrFile(CAttribute& value) {
  if (isReadOnly)
    return 0;
  CString const name = value.getString();
  // Succeeds without a load, so an empty "file" keeps the current palette.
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
