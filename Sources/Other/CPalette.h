#pragma once
// A palette data set: colours by name, plus lists that turn one name into a family of colours.
// Entry k of the list "Grid" is the colour named "Grid|k"; a fraction between 0 and 1 picks the
// entry round(fraction x (count - 1)), so a view can ask for a position along a list by one name.
// The colour named "Default" is copied as the default colour when the set is loaded, and every
// lookup that finds nothing logs "Color not found: '<name>'" and answers the default colour, so a
// lookup never fails.
//
// A default colour that never got a table (a palette without "Default", or before its first
// load) has every table byte 0x44, a dark grey, so that drawing never meets a colour without
// shades.
//
// Stream form (no header before it): version (1), colour count, per colour its name and its colour
// record (Part of CColor: opacity and 768 table bytes), list count, per list its name and its entry
// count. A stream of another version loads nothing and succeeds. Entries are read one by one as
// they arrive, so a count beyond the data fails at its end; a negative count is refused. A stream that ends early fails
// with the read error; the colours read before the failure stay (a palette is one file, read once,
// and what arrived whole is still usable).
//
// Loaded on the user-interface thread and only read afterwards. The colours that lookups return
// belong to the palette and stay valid until it is loaded again or deleted.

#include <cstdint>

#include "Core/CDataSet.h"
#include "Core/CMap.h"
#include "Other/CColor.h"

namespace qel {

class CPalette : public CDataSet {
public:
  // "plte", first character in the least significant byte.
  static constexpr int kDataSetId = 1702128752;
  static constexpr int kVersion = 1;

  // Every table byte of a default colour that never got a table.
  static constexpr unsigned char kNoTableShade = 0x44;

  CPalette();
  ~CPalette() override = default;

  int getDataSetId() const override { return kDataSetId; }
  long loadSetFromStream(CInputStream* stream) override;
  long storeSetToStream(COutputStream* stream) override;

  // The colour of the name, else the list entry for the fraction, else the default colour; never
  // null.
  CColor const* findColor(CString const& name, double fraction) const;
  CColor const* getDefaultColor() const { return &defaultColor; }

  // Lists whose entry names are themselves lists nest; past this depth a lookup gives up.
  static constexpr int kMaxListDepth = 16;

  // Fields, in this order.
  CColor defaultColor;
  CMap<CString, CColor> colors;
  CMap<CString, int32_t> colorLists;

private:
  CColor const* findColorInner(CString const& name, double fraction, int depth) const;
};

} // namespace qel
