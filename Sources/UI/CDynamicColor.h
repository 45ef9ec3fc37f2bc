#pragma once
// The adjustable colours of the editor. A dynamic colour (tag "ui:dynamic-color") is an object of
// the description that derives one colour, or a gradient of colours, from up to three tones, a
// brightness (L* units added to every shade table), a contrast and an opacity. Its computed
// colours do not belong to it: they live in a CDynamicColorData that its dynamic palette keeps
// under the colour's name, so that the palette can cache them from one opening of the editor to
// the next and a colour whose values did not change is never computed again.
//
// A colour with "is-copy-parent-color" is another name for the nearest dynamic colour above it
// that is not itself a copy: it has no values and no data of its own.
//
// Tones are six hexadecimal digits (red, green, blue); a text that does not parse reads as -1,
// which for the first two tones means a channel value of 255 each and for the third the absence
// of a third tone. The colours are computed when one of the six value attributes changes after
// the object is built, or when the palette applies its record; never in `init`.
//
// The stream form of the colour data (the palette cache) is read whole before anything is
// changed: a damaged or cut record is refused with an error and the data keeps what it held.
//
// User-interface thread only; drawing threads only read the computed colours.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
#include "Core/CStream.h"
#include "Other/CColor.h"

namespace qel {

class CDynamicPalette;

class CDynamicColorData {
public:
  // Inputs of the last computation before the first one.
  static constexpr double kNoInput = -1.0;
  // Lightness added to the first tone for the hover colour, in L* units.
  static constexpr double kHoverBrightness = 10.0;

  // count colours (none for a count below 1) with opacity 1.0 and no shade table, and a hover
  // colour when hoverable.
  CDynamicColorData(int count, bool hoverable);
  CDynamicColorData(CDynamicColorData const&) = delete;
  CDynamicColorData& operator=(CDynamicColorData const&) = delete;
  ~CDynamicColorData() = default;

  // Recomputes every colour when an input differs from the last computation (the doubles by more
  // than the double epsilon); true when it did.
  bool update(double newBrightness, double newContrast, double newOpacity, int newTone, int newTone2, int newTone3);

  // The colour at round(position x (count - 1)), half away from zero; the first colour for an
  // index outside the gradient; null without colours.
  CColor* getColor(double position) const;
  // The hover colour, or null when the data has none.
  CColor* getHoverColor() const { return hoverColor.Ptr; }
  int getColorCount() const { return colors.getCount(); }
  bool hasHoverColor() const { return hoverColor.Ptr != nullptr; }
  // Whether every colour (and the hover colour) holds a shade table, computed or read.
  bool isComputed() const;

  long readFromStream(CInputStream& stream);
  long writeToStream(COutputStream& stream) const;

  // Fields, in this order.
  double brightness = kNoInput;
  double contrast = kNoInput;
  double opacity = kNoInput;
  int32_t tone = -1;
  int32_t tone2 = -1;
  int32_t tone3 = -1;
  CInitArray<CPtrKeeper<CColor*>, 32> colors;
  CPtrKeeper<CColor*> hoverColor;
};

class CDynamicColor : public CObject {
public:
  CDynamicColor() = default;
  ~CDynamicColor() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  // Leaves the palette: it forgets every entry that names this colour.
  void releaseListeners() override;
  // Recomputes the colours when a value attribute changes on a built, initialised colour.
  virtual long attrColorParamChange(CAttribute& value);

  // Reads the six value attributes and recomputes; tells the palette when the colours changed.
  long updateColorData();

  // The colour at the position along the gradient (of the colour this one copies, for a copy).
  CColor* getColor(double position);
  // The hover colour, or the colour at the position when there is none.
  CColor* getColorHover(double position);

  // The colour whose values and data this one uses: itself, or for a copy the nearest dynamic
  // colour above it that is not a copy; null when there is none.
  CDynamicColor* getSourceColor();
  // The palette's release: the colour keeps no pointer into it.
  void detachPalette() {
    palette = nullptr;
    colorData = nullptr;
  }

  CString const& getColorName() const { return name; }
  CString const& getHoverName() const { return hoverName; }
  bool isCopyOfParent() const { return isCopyParent; }
  bool isInitialised() const { return initialised; }
  void setInitialised(bool value) { initialised = value; }
  CDynamicColorData* getColorData() const { return colorData; }

  // The hover name of a colour name: "_Hover" behind a name of one "_"-separated piece, else
  // "Hover" (Knob: Knob_Hover; Knob_Face: Knob_FaceHover).
  static CString makeHoverName(CString const& colorName);

  // Fields, in this order.
  CDynamicColorData* colorData = nullptr; // kept by the palette; null once the palette has gone
  CString name;
  CString hoverName;
  // Set while both live: the palette and the colour tell each other when they go.
  CDynamicPalette* palette = nullptr;
  bool initialised = false;
  bool isCopyParent = false;
};

} // namespace qel
