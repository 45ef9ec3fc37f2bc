/*
 * Resolves a view's colour names to palette colours for every colour state at once and keeps the
 * pointers until a name, a state or the root's palette changes. The setters store names and raise
 * isChangePending; update(), which getColor and isColorExists call first, does the lookups. Both
 * tables hold one row per state, so an entry sits at state * name count + index. A colour slot
 * object passes its name to the parent view's colours during init.
 */
#include "UI/CViewColors.h"

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Platform/Clock.h"
#include "UI/CView.h"

#include "Other/CPalette.h"
#include "UI/CDynamicPalette.h"
#include "UI/Resources/CPaletteObject.h"

namespace qel {

namespace {

// The find and default entries use the palette unchecked, so callers must test it for null first,
// as lookup and getDefaultColor do.
CViewColors::CPaletteAccess makePaletteAccess() {
  CViewColors::CPaletteAccess access;
  access.isPaletteObject = [](CObject* object) { return detail::objectAs<CPaletteObject>(object) != nullptr; };
  access.paletteOf = [](CObject* object) -> CPalette* {
    auto* holder = detail::objectAs<CPaletteObject>(object);
    return holder ? holder->getPalette() : nullptr;
  };
  access.paletteFind = [](CPalette* palette, CString const& name, double position) -> CColor const* {
    return palette->findColor(name, position);
  };
  access.paletteDefault = [](CPalette* palette) { return palette->getDefaultColor(); };
  access.asDynamicPalette = [](CObject* object) { return detail::objectAs<CDynamicPalette>(object); };
  access.dynamicFind = [](CDynamicPalette* palette, CString const& name, double position) -> CColor const* {
    return palette->findColor(name, position);
  };
  access.dynamicDefault = [](CDynamicPalette* palette) { return palette->getDefaultColor(); };
  return access;
}

} // namespace

CViewColors::CPaletteAccess CViewColors::PaletteAccess = makePaletteAccess();

CViewColors::CViewColors() : disabledColorName("Disabled"), disabledTextColorName("DisabledText") {
  // Entry 0 of each list is empty, so colour state 0 is the one without a suffix.
  colorNames.add(CString());
  slotNames.add(CString());
  colorStateNames.add(CString());
}

void CViewColors::setBaseColorName(CString const& name) {
  if (name == baseColorName)
    return;
  baseColorName = name;
  isChangePending = true;
}

namespace {
// A negative index is ignored; one past the end fills the gap with empty names, so index 3 on a
// list of one first adds entries 1 to 3. Setting an equal name leaves the flag alone and causes no
// new lookup.
void setName(CStructArray<CString, 32>& names, int index, CString const& name, bool& changed) {
  if (index < 0)
    return;
  while (names.getCount() <= index) {
    names.add(CString());
    changed = true;
  }
  if (names[index] != name) {
    names[index] = name;
    changed = true;
  }
}
} // namespace

void CViewColors::setColor(int index, CString const& name) { setName(colorNames, index, name, isChangePending); }
void CViewColors::setSlotColor(int index, CString const& name) { setName(slotNames, index, name, isChangePending); }

// New states go at the end, so indexes already handed out stay valid. The table then lacks a row
// for the new state, hence the pending change.
int CViewColors::findOrAddColorState(CString const& state) {
  for (int i = 0; i < colorStateNames.getCount(); ++i)
    if (colorStateNames[i] == state)
      return i;
  colorStateNames.add(state);
  isChangePending = true;
  return colorStateNames.getCount() - 1;
}

// Switching to a known state needs no lookup, because update() has resolved the names for all
// states.
void CViewColors::setColorState(CString const& state) { currentColorState = findOrAddColorState(state); }

// With base "Button", name "Text" and state "Hover" this gives "ButtonText_Hover"; the name
// "/Text" skips the base and gives "Text_Hover".
CString CViewColors::fullName(CString const& name, CString const& state) const {
  CString full;
  if (name.getLength() > 0 && name[0] == '/') {
    full = name.substr(1);
  } else {
    full = baseColorName;
    full += name;
  }
  if (!state.isEmpty()) {
    full += "_";
    full += state;
  }
  return full;
}

// The fixed palette wins over the dynamic one when both are set.
CColor const* CViewColors::lookup(CString const& name, double position) const {
  if (palette && PaletteAccess.paletteFind)
    return PaletteAccess.paletteFind(palette, name, position);
  if (dynamicPalette && PaletteAccess.dynamicFind)
    return PaletteAccess.dynamicFind(dynamicPalette, name, position);
  return nullptr;
}

CColor const* CViewColors::getDefaultColor() const {
  if (palette && PaletteAccess.paletteDefault)
    return PaletteAccess.paletteDefault(palette);
  if (dynamicPalette && PaletteAccess.dynamicDefault)
    return PaletteAccess.dynamicDefault(dynamicPalette);
  return nullptr;
}

void CViewColors::update() {
  if (!rootColors) {
    CConsole::writeToLog("RootColors IS NULL");
    return;
  }
  // Only a changed name or state moves changeTime; a palette exchange alone resolves the colours
  // again and leaves the time as it was.
  if (isChangePending)
    changeTime = platform::readUIClock();
  if (!isChangePending && palette == rootColors->palette && dynamicPalette == rootColors->dynamicPalette)
    return;
  // The flag can go down before the null check: a palette that arrives later differs from the null
  // kept here and starts the lookups anyway.
  isChangePending = false;
  palette = rootColors->palette;
  dynamicPalette = rootColors->dynamicPalette;
  if (!palette && !dynamicPalette) {
    CConsole::writeToLog("PALETTE IS NULL");
    return;
  }
  int const states = colorStateNames.getCount();
  colors.setItemCount(states * colorNames.getCount());
  slotColors.setItemCount(states * slotNames.getCount());
  for (int s = 0; s < states; ++s) {
    for (int i = 0; i < colorNames.getCount(); ++i)
      colors[s * colorNames.getCount() + i] = lookup(fullName(colorNames[i], colorStateNames[s]), gradientPosition);
    for (int i = 0; i < slotNames.getCount(); ++i)
      slotColors[s * slotNames.getCount() + i] = lookup(fullName(slotNames[i], colorStateNames[s]), gradientPosition);
  }
  // These two names are taken as they stand, without base name or state suffix, and at position 0
  // instead of gradientPosition.
  disabledColor = lookup(disabledColorName, 0.0);
  disabledTextColor = lookup(disabledTextColorName, 0.0);
}

CColor const* CViewColors::getColor(int index) {
  // Must precede the index calculation's use: a new name widens each state's row and so moves the
  // entries of later states.
  update();
  int const at = currentColorState * colorNames.getCount() + index;
  if (index >= 0 && at >= 0 && at < colors.getCount())
    return colors[at];
  logDiagnostic(CString(), "WRONG COLOR INDEX %i", index);
  return getDefaultColor();
}

bool CViewColors::isColorExists(int index) {
  update();
  int const at = currentColorState * colorNames.getCount() + index;
  if (index < 0 || at < 0 || at >= colors.getCount())
    return false;
  // Compares addresses, not colour values: an entry counts as missing when it is the palette's
  // default colour object itself. Without a default colour the answer is false.
  CColor const* fallback = getDefaultColor();
  return fallback != nullptr && colors[at] != fallback;
}

// Asks the root's palette directly, past the tables and without update(); the name gets no base or
// state. Without a root this object's own palette serves.
CColor const* CViewColors::findColor(CString const& name) const {
  CViewColors const* root = rootColors ? rootColors : this;
  if (root->palette && PaletteAccess.paletteFind)
    return PaletteAccess.paletteFind(root->palette, name, 0.0);
  if (root->dynamicPalette && PaletteAccess.dynamicFind)
    return PaletteAccess.dynamicFind(root->dynamicPalette, name, 0.0);
  return nullptr;
}

// Reads the table as last resolved and does not call update(), so names or states set since then
// don't show yet. Out of range gives null, not the default colour.
CColor const* CViewColors::getColorInState(int state, int index) const {
  int const at = state * colorNames.getCount() + index;
  return index >= 0 && state >= 0 && at < colors.getCount() ? colors[at] : nullptr;
}

CColor const* CViewColors::getSlotColorInState(int state, int index) const {
  int const at = state * slotNames.getCount() + index;
  return index >= 0 && state >= 0 && at < slotColors.getCount() ? slotColors[at] : nullptr;
}

// ---------------------------------------------------------------------------------------------

CObject* CViewColorSlot::create() { return new CViewColorSlot; }

long CViewColorSlot::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  // The parent view must already have its colours when this child initialises, or init fails.
  CView* parentView = detail::objectAs<CView>(parent);
  if (!parentView || !parentView->colors)
    return QEL_ERROR(0, getFullName(), "@qelstr_CViewColorSlot_init_InvalidParent Parent object is not a view.");
  view = parentView;
  // A negative slot index is no error; the slot then sets nothing. Otherwise the name follows the
  // same base and "/" rules as other colours and is resolved at the next update().
  int const index = getIntAttribute(CString("slot-index"));
  if (index >= 0)
    parentView->colors->setSlotColor(index, getStringAttribute(CString("color")));
  return 0;
}

} // namespace qel
