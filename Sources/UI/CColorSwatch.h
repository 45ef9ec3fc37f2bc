#pragma once
// A table from an item's number to a colour name (tag "ui:color-swatch"), for views that colour
// several similar items (the layers and points of the control surface, knobs, export slots). It
// holds names, not colours, so the colours follow the user's palette. The entries are the
// children whose "is-color" is true: "index" (absent: 0) and "color" (absent: empty); a repeated
// index keeps the later child's name. The table is built once, when the children are built.
//
// User-interface thread only.

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CObject.h"

namespace qel {

class CColorSwatch : public CObject {
public:
  CColorSwatch() = default;
  ~CColorSwatch() override = default;

  static CObject* create();

  long initChilds() override;

  // The colour name of the index, or the empty string; valid while the swatch lives.
  CString const& getColor(int index) const;

  // Fields, in this order.
  CMap<int32_t, CString> colorNames;
};

} // namespace qel
