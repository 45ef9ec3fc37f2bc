#pragma once
// The dynamic palette of an editor (tag "ui:dynamic-palette"): its dynamic colours by name, for
// the views that ask for a colour by name and gradient position and for the colour picker that
// edits the editable ones. It keeps three things in step:
// - the computed colour data of every colour, cached in the local application-data item
//   "ui-palette-cache" (a compressed block tagged "adat"), so that the next opening of the editor
//   finds its colours computed; the program embeds a default of that item;
// - the palette record, the adjustable values of every editable colour, held as the raw value of
//   its UI parameter ".ui-param-palette": a colour edit is one parameter change with one undo
//   step, and presets and the host's state keep the record like any raw value;
// - the value list named by "color-list", one item per editable colour and per heading.
//
// Events sent on the palette: "dynamic-palette-updated" when the colours changed (views resolve
// their colours again), "palette-updated-from-param" after each change of the UI parameter made
// elsewhere (undo, a preset, the host).
//
// Lookups never fail: a name that is neither a colour nor a hover name is logged and answered
// with the default colour, and a colour that was never computed nor cached answers a dark grey
// table. A damaged cache is logged and ignored (the palette starts as without one); a cache of
// another version is ignored. A palette record is read whole before anything is applied: a
// damaged record is refused with an error and changes no colour. A record of another version
// applies no values, but the colours are still recomputed and announced. An empty value (the
// parameter's default: the state before the first edit, which undo brings back) stands for the
// colours as the description gives them.
//
// User-interface thread only; drawing threads use the colours that `findColor` returned.

#include <cstdint>
#include <vector>

#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
#include "Core/CStream.h"
#include "Other/CColor.h"
#include "Other/CPalette.h"
#include "UI/CDynamicColor.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CDynamicPalette : public CObject, public CUIParamUpdateHandler {
public:
  static constexpr int kCacheVersion = 1;
  static constexpr int kRecordVersion = 1;
  // Every byte of the table of a colour that was never computed: a dark grey.
  static constexpr unsigned char kUncomputedShade = CPalette::kNoTableShade;

  // One entry of a palette record: an editable colour's values.
  struct CRecordEntry {
    CString Name;
    double Brightness = 0.0;
    double Contrast = 0.0;
    double Opacity = 0.0;
    int32_t Tone = -1;
    int32_t Tone2 = -1;
    int32_t Tone3 = -1;
  };

  CDynamicPalette() = default;
  ~CDynamicPalette() override;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  void performRelease() override;

  long handleUIParam(CUIParamChangeData const& change) override;

  // The colour of that name (or hover name) at the position; never null.
  CColor* findColor(CString const& colorName, double position);
  CColor const* getDefaultColor() const { return &defaultColor; }

  // The data kept under the name when it has count colours and a hover colour exactly when
  // hoverable; otherwise new, uncomputed data replaces it.
  CDynamicColorData* getColorData(CString const& colorName, int count, bool hoverable);
  // The data kept under the name, or null.
  CDynamicColorData* findColorData(CString const& colorName) const;
  // Later registrations under a name replace earlier ones.
  void registerColor(CDynamicColor* color, CString const& colorName, CString const& colorHoverName);
  // A colour that holds a pointer to the palette; it is told when the palette goes.
  void noteColorObject(CDynamicColor* color);
  // A colour that goes: every entry that names it is dropped.
  void forgetColor(CDynamicColor* color);

  // A colour's colours changed: the record is stored and the change announced, unless a record is
  // being applied or the palette is still being built.
  long updateColorData();

  long loadFromCache();
  long storeToCache();
  long loadFromUIParam();
  long storeToUIParam();
  long updateValueList();

  // The palette record of the editable colours as it stands.
  long writeRecord(COutputStream& stream);
  // The cache item's content: every colour data in name order; entries that cannot be written are
  // logged and left out.
  void writeCache(COutputStream& stream);
  // Reads a palette record: its version and, for the known version, every entry up to the end
  // mark; an error when the record is cut or damaged.
  static long readRecord(CInputStream& stream, int& version, std::vector<CRecordEntry>& entries);
  // Reads a cache item's content into the map without touching the palette: an error when it is
  // damaged; for another version no error, isKnownVersion false and nothing read.
  static long readCache(CInputStream& stream, CMap<CString, CPtrKeeper<CDynamicColorData*>>& out, bool& isKnownVersion);

  bool isDirty() const { return dirty; }
  bool isLoading() const { return loading; }
  int getPaletteSlot() const { return paletteSlot; }
  CMap<CString, CPtrKeeper<CDynamicColorData*>> const& getColorDataMap() const { return colorDataMap; }
  CMap<CString, cptr<CDynamicColor*>> const& getColorMap() const { return colorMap; }

  static CString const& cacheKey();

  // Fields, in this order.
  CMap<CString, CPtrKeeper<CDynamicColorData*>> colorDataMap;
  CMap<CString, cptr<CDynamicColor*>> colorMap;
  CMap<CString, cptr<CDynamicColor*>> hoverMap;
  CColor defaultColor;
  bool dirty = false;
  int32_t paletteSlot = -1;
  bool loading = false;

private:
  // Every colour object that points at the palette (registered or not).
  CMap<CDynamicColor*, int> members;
  // Set while the palette writes its own record into the UI parameter, whose echo is no change
  // made elsewhere.
  bool storing = false;
  // The record the colours hold now (last written or applied); a notice of the same record needs
  // no reload. Empty while the colours change and where its copy was refused: no record is then
  // taken for theirs.
  CByteBuffer currentRecord;
  // The record of the colours as the description gives them: what an empty parameter value means.
  CByteBuffer descriptionRecord;

  bool isBuilt() const { return state > 2; }
  long applyRecord(CByteBuffer const& record);
};

} // namespace qel
