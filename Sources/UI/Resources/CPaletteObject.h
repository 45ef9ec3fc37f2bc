#pragma once
// The object through which a palette data set enters the object tree: "file" names the resource
// or file to load. A view finds it as the shared object "pal." followed by its "palette"
// attribute. A palette that does not load leaves the one held before and the error goes to
// whoever set the attribute; an object built while no shared objects existed keeps what its
// first "file" loaded. Merivane's class table gives it no tag: its views take every colour from
// the dynamic palette.

#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
#include "Other/CPalette.h"

namespace qel {

class CPaletteObject : public CObject {
public:
  CPaletteObject() = default;
  ~CPaletteObject() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);
  virtual long attrFile(CAttribute& value);

  CPalette* getPalette() const { return palette.Ptr; }

  CPtrKeeper<CPalette*> palette;
};

} // namespace qel
