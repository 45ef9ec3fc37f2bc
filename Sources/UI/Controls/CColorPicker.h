#pragma once
// The editor of one colour of the dynamic palette (tag "ui:color-picker"). It draws nothing; it
// coordinates views that its description places inside it, all found through references named
// by its attributes: the list of editable colours ("color-list", shown by "color-list-object"),
// a saturation/value square ("grad", with its selector "grad-selector" and the colour fill
// "color-fill" that shows the pure hue under it), a hue strip ("spec", selector "spec-selector"),
// a read-out holding the colour as six hexadecimal digits ("color-readout"), the UI parameters of
// the contrast and opacity sliders ("contrast-param", "opacity-param"; their values are their
// "shared-attribute-value") and an update timer ("update-timer").
//
// Selecting a colour in the list (an entry "shown text;name") loads its tone, contrast and
// opacity into the read-out, the sliders, the square and the strip. A drag in the square or the
// strip moves the selectors and the fill at once; the read-out text and the colour's "tone"
// follow at the next tick, so the palette recolours the editor at most once a frame. A typed
// read-out text becomes the tone at once, and the square, the strip and the fill move to it;
// slider changes reach the colour at the next tick (the
// contrast inverted: the slider shows 1 - contrast). A palette reload ("palette-updated-from-param"
// of "ui.palette") imports the selected colour again.
//
// The square is 256 x 256 and the strip 256 high at user-interface scale 1 (hue 1 at the top,
// 0 at the bottom); positions beyond an edge clamp to it. A text that is not hexadecimal digits
// only, or all 32 bits set, moves nothing. A step that needs an object its reference cannot find
// is skipped (the references log the miss); a tick without a colour logs "target null" and ends.
//
// User-interface thread only.

#include "Core/CTarget.h"
#include "UI/CDynamicColor.h"
#include "Core/CGeometry.h"
#include "UI/CTextView.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CReadOut.h"

namespace qel {

class CColorPicker : public CView {
public:
  CColorPicker() = default;
  ~CColorPicker() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long initChilds() override;
  void releaseListeners() override;
  long onMouseMove(CAttributeMap& params) override;
  long onMousePress(CAttributeMap& params) override;
  bool takesMouseInput() const override { return true; }
  long onMouseRelease(CAttributeMap& params) override;
  // A release over another view ends a drag of the square or the strip.
  long onMouseCancel() override;

  virtual long onColorReadOutChanged();
  virtual long onColorIndexUpdate();
  virtual long onContrastUpdate();
  virtual long onOpacityUpdate();
  virtual long onPaletteUpdatedFromParam();
  virtual long onUpdateTimer();

  long importValuesFromSelectedColor();
  static void convertRGB2HSV(double red, double green, double blue, double& hue, double& saturation, double& value);
  // Positions relative to the square's or the strip's area, in window pixels.
  void setGradientPos(CPoint const& position);
  void setSpectrumPos(CPoint const& position);
  long updateReadoutFromGradSpec();
  long updateGradSpecFromReadout();

  double getHue() const { return hue; }
  CPoint const& getGradientPosition() const { return gradientPosition; }

  // Fields, in this order.
  CTarget<CColorFill*> colorFill;
  CTarget<CValueList*> colorList;
  CTarget<CTextView*> colorListView;
  CTarget<CReadOut*> readOut;
  CTarget<CUIParam*> contrastParam;
  CTarget<CPicture*> gradient;
  CTarget<CPicture*> gradientSelector;
  CPoint gradientPosition{0.0, 0.0}; // saturation, value
  bool isToneWriteGuard = false;
  bool isGradientDrag = false;
  bool isSpectrumDrag = false;
  CTarget<CUIParam*> opacityParam;
  bool isReadOutPending = false;
  bool isContrastPending = false;
  bool isOpacityPending = false;
  CTarget<CPicture*> spectrum;
  double hueRed = 0.0;
  double hueGreen = 0.0;
  double hueBlue = 0.0;
  CTarget<CPicture*> spectrumSelector;
  CTarget<CDynamicColor*> color;
  CTarget<CUpdateTimer*> updateTimer;
  double hue = 0.0;
};

} // namespace qel
