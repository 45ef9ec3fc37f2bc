#pragma once
// The colour set of a view: colour names and slot names relative to a base colour name, resolved
// against the palette of the window's root view (or its dynamic palette) once for every colour
// state the set has entered, so that a state change while drawing is an index store. A name is
// base name + name, or the name alone after a leading "/", followed by "_" and the state when the
// state is not empty. Every change only marks the set; the next `update` resolves all states.
//
// Threads: names, states and palettes change, and pending changes are resolved, on the
// user-interface thread before the sectors of a frame are drawn; drawing threads only read the
// resolved lists (`getColorInState`, `getSlotColorInState`), never `update` or `setColorState`.
//
// The palettes are reached through `PaletteAccess`, which the palette module fills in: the colour
// set keeps them by address and asks them by name. Without a palette and a dynamic palette a
// resolution logs "PALETTE IS NULL" and keeps what it had.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CColor;
class CPalette;
class CDynamicPalette;

class CViewColors : public CCheckedObject {
public:
  // How colour sets and views reach the palette classes.
  struct CPaletteAccess {
    // The palette held by a palette object ("pal." + name); false when the object holds none or
    // is no palette object (then `isPaletteObject` tells which).
    bool (*isPaletteObject)(CObject* object) = nullptr;
    CPalette* (*paletteOf)(CObject* object) = nullptr;
    CColor const* (*paletteFind)(CPalette* palette, CString const& name, double position) = nullptr;
    CColor const* (*paletteDefault)(CPalette* palette) = nullptr;
    // The object as a dynamic palette, or null.
    CDynamicPalette* (*asDynamicPalette)(CObject* object) = nullptr;
    CColor const* (*dynamicFind)(CDynamicPalette* palette, CString const& name, double position) = nullptr;
    CColor const* (*dynamicDefault)(CDynamicPalette* palette) = nullptr;
  };
  static CPaletteAccess PaletteAccess;

  CViewColors();

  void setBaseColorName(CString const& name);
  void setColor(int index, CString const& name);
  void setSlotColor(int index, CString const& name);
  void setColorState(CString const& state);
  // The index of a state, appended (and marked) when new.
  int findOrAddColorState(CString const& state);
  void update();
  CColor const* getColor(int index);
  bool isColorExists(int index);
  CColor const* findColor(CString const& name) const;
  CColor const* getDefaultColor() const;
  // Reads of resolved lists for a given state index (drawing threads); null outside the lists.
  CColor const* getColorInState(int state, int index) const;
  CColor const* getSlotColorInState(int state, int index) const;
  void markChanged() { isChangePending = true; }

  // Fields, in this order.
  CString baseColorName;
  CArray<CColor const*, 16> colors;
  CStructArray<CString, 32> colorNames;
  CStructArray<CString, 32> slotNames;
  CStructArray<CString, 32> colorStateNames;
  int32_t currentColorState = 0;
  CColor const* disabledColor = nullptr;
  CString disabledColorName;
  CColor const* disabledTextColor = nullptr;
  CString disabledTextColorName;
  CDynamicPalette* dynamicPalette = nullptr;
  double gradientPosition = 0.0;
  double changeTime = 0.0;
  bool isChangePending = true;
  CPalette* palette = nullptr;
  CViewColors* rootColors = nullptr;
  CArray<CColor const*, 16> slotColors;
  // Views that use the set (its own view and those that name it in "shared-color").
  int32_t users = 0;

private:
  CColor const* lookup(CString const& fullName, double position) const;
  CString fullName(CString const& name, CString const& state) const;
};

// "ui:view-color-slot": names one slot of its parent view's colour set.
class CViewColorSlot : public CObject {
public:
  static CObject* create();
  long init() override;

  CObject* view = nullptr; // the parent view, not owned
};

} // namespace qel
