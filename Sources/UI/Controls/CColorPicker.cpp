/*
 * Keeps one colour in step between a palette entry, a hex text, two sliders and two draggable
 * selectors. `hue` and `gradientPosition` hold the picked colour and are written by
 * `setSpectrumPos` and `setGradientPos`, which drags, typed text and imports all go through. Drags
 * and slider events just raise pending flags, and `onUpdateTimer` turns these into writes to the
 * bound colour. In the other direction `importValuesFromSelectedColor` fills the controls from the
 * colour and clears the flags, so that loaded values are not written back.
 */
#include "UI/Controls/CColorPicker.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "Core/CNumeric.h"
#include "Other/CColor.h"
#include "UI/CViewArea.h"

namespace qel {

namespace {

// Tolerance for treating two channels as equal in `convertRGB2HSV`.
constexpr double kEpsilon = DBL_EPSILON;
constexpr double kSide = 256.0; // the square's side and the strip's height at scale 1

double scale() { return CViewBasePlacement::applyScale(1.0); }

// A missing selector or one without an area is skipped. The strip's marker passes `setLeft` as
// false and so keeps its own left border.
void moveSelector(CPicture* selector, double left, double top, bool setLeft) {
  CViewArea* area = selector ? selector->getViewArea() : nullptr;
  if (!area)
    return;
  if (setLeft)
    area->setOuterBorderLeft(left);
  area->setOuterBorderTop(top);
}

CString const kPalette("ui.palette");

} // namespace

CObject* CColorPicker::create() { return new CColorPicker; }

void CColorPicker::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regEvent(CString("color-index-update"), &handlerEntry<&CColorPicker::onColorIndexUpdate>);
  handlers.regEvent(CString("color-readout-changed"), &handlerEntry<&CColorPicker::onColorReadOutChanged>);
  handlers.regEvent(CString("contrast-update"), &handlerEntry<&CColorPicker::onContrastUpdate>);
  handlers.regEvent(CString("opacity-update"), &handlerEntry<&CColorPicker::onOpacityUpdate>);
  handlers.regEvent(CString("palette-updated-from-param"), &handlerEntry<&CColorPicker::onPaletteUpdatedFromParam>);
  handlers.regEvent(CString("update-timer"), &handlerEntry<&CColorPicker::onUpdateTimer>);
}

long CColorPicker::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  isToneWriteGuard = isGradientDrag = isSpectrumDrag = false;
  // Set so that the first tick writes the controls' state to the colour, unless the import below
  // succeeds and clears them.
  isReadOutPending = isContrastPending = isOpacityPending = true;
  colorFill.bindRequired(this, CString(), CString(), nullptr, CString("color-fill"));
  colorList.bindRequired(this, CString(), CString(), nullptr, CString("color-list"));
  colorListView.bindRequired(this, CString(), CString(), nullptr, CString("color-list-object"));
  readOut.bindRequired(this, CString(), CString(), nullptr, CString("color-readout"));
  contrastParam.bindRequired(this, CString(), CString(), nullptr, CString("contrast-param"));
  gradient.bindRequired(this, CString(), CString(), nullptr, CString("grad"));
  gradientSelector.bindRequired(this, CString(), CString(), nullptr, CString("grad-selector"));
  opacityParam.bindRequired(this, CString(), CString(), nullptr, CString("opacity-param"));
  spectrum.bindRequired(this, CString(), CString(), nullptr, CString("spec"));
  spectrumSelector.bindRequired(this, CString(), CString(), nullptr, CString("spec-selector"));
  updateTimer.bindRequired(this, CString(), CString(), nullptr, CString("update-timer"));
  // The references have to be bound by now, because both setters move selectors and the second one
  // also paints the fill. The origin means saturation 0, value 1 and hue 1.
  setGradientPos(CPoint{0.0, 0.0});
  setSpectrumPos(CPoint{0.0, 0.0});
  colorListView.listen(CString("selected-paragraph-changed"), CString("color-index-update"));
  readOut.listen(CString("text-changed"), CString("color-readout-changed"));
  contrastParam.listen(CString("value-changed"), CString("contrast-update"));
  opacityParam.listen(CString("value-changed"), CString("opacity-update"));
  updateTimer.listen(CString("tick"), CString("update-timer"));
  // Loads the initial selection, as no event has announced it yet.
  if (long err = onColorIndexUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  listenObject(kPalette, CString("palette-updated-from-param"), CString("palette-updated-from-param"));
  return 0;
}

void CColorPicker::releaseListeners() {
  unlistenObject(kPalette, CString("palette-updated-from-param"));
  CView::releaseListeners();
}

// ---------------------------------------------------------------------------------------------
// Colour model

void CColorPicker::convertRGB2HSV(double red, double green, double blue, double& h, double& s, double& v) {
  double const max = std::fmax(red, std::fmax(green, blue));
  double const min = std::fmin(red, std::fmin(green, blue));
  double const delta = max - min;
  v = max;
  h = 0.0;
  s = 0.0;
  // Greys end here with hue and saturation 0. Black does too, which keeps the division by `max`
  // below away from zero.
  if (std::fabs(delta) <= kEpsilon)
    return;
  s = delta / max;
  // Each call carries the same added half, which cancels in the differences below. For red 1,
  // green 0.5, blue 0, d(blue) is 0.667 and d(green) 0.583, so the hue is 0.083, a twelfth of the
  // circle.
  auto d = [&](double c) { return ((max - c) / 6.0 + delta / 2.0) / delta; };
  if (std::fabs(max - red) <= kEpsilon)
    h = d(blue) - d(green);
  else if (std::fabs(max - green) <= kEpsilon)
    h = 1.0 / 3.0 + d(red) - d(blue);
  else if (std::fabs(max - blue) <= kEpsilon)
    h = 2.0 / 3.0 + d(green) - d(red);
  // Reds leaning to blue come out negative and wrap round: red 1, green 0, blue 0.5 gives -0.083
  // and becomes 0.917.
  if (h < 0.0)
    h += 1.0;
  if (h > 1.0)
    h -= 1.0;
}

void CColorPicker::setGradientPos(CPoint const& p) {
  double const s = scale();
  // Window pixels become fractions of the side. At scale 2 the point (256, 128) gives saturation
  // 0.5 and `d` 0.25, hence value 0.75, and the selector's borders become (128 - 15) * 2 = 226 and
  // (64 - 15) * 2 = 98.
  double const saturation = clampUnit(p.x / s / kSide);
  double const d = clampUnit(p.y / s / kSide);
  gradientPosition = CPoint{saturation, 1.0 - d};
  // Uses the clamped fractions rather than `p`, so the selector stops at the edge when the cursor
  // goes beyond it.
  moveSelector(gradientSelector.get(), (kSide * saturation - 15.0) * s, (kSide * d - 15.0) * s, true);
}

void CColorPicker::setSpectrumPos(CPoint const& p) {
  double const s = scale();
  // The horizontal coordinate is ignored. At scale 1 a `p.y` of 64 gives hue 0.75.
  hue = 1.0 - clampUnit(p.y / s / kSide);
  CColor::getSpectrumColor(hue, hueRed, hueGreen, hueBlue);
  if (CColorFill* fill = colorFill.get()) {
    fill->color.assign(int(roundHalfAway(255.0 * hueRed)), int(roundHalfAway(255.0 * hueGreen)),
                       int(roundHalfAway(255.0 * hueBlue)), 0.5, 1.0, 0.0);
    fill->redrawAll();
  }
  // The marker's middle row marks the hue; at the strip's ends (red is both of them) it stops with
  // its edge on the strip's edge, so that no part of it is drawn outside the strip: the rows the
  // strip is drawn in, which a side that is not whole at this scale rounds.
  double centre = kSide * s * (1.0 - hue);
  CPicture* const strip = spectrum.get();
  double const stripHeight = strip ? strip->getDoubleAttribute(CString("height")) : 0.0;
  double const rows = stripHeight > 0.0 ? std::round(stripHeight * s) : kSide * s;
  if (CPicture* marker = spectrumSelector.get()) {
    double width = 0.0, height = 0.0;
    marker->getFirstLayerSize(0, true, width, height);
    double const half = std::ceil(height / 2.0);
    // Skipped when the marker has no size or fills the strip, where the two limits would cross. A
    // marker 9 high has a `half` of 5, so in 256 rows its centre stays within 5 and 251. `hue` is
    // not touched by this.
    if (half > 0.0 && 2.0 * half < rows)
      centre = std::min(std::max(centre, half), rows - half);
  }
  // The border is counted from the strip's full height, so it is zero or negative: a centre of 64
  // at scale 1 gives -192.
  moveSelector(spectrumSelector.get(), 0.0, centre - kSide * s, false);
}

long CColorPicker::updateReadoutFromGradSpec() {
  double const saturation = gradientPosition.x;
  double const value = gradientPosition.y;
  auto byte = [&](double c) {
    // Mixes the pure hue with white as saturation falls, then darkens it by the value. Pure red at
    // saturation 0.5 and value 0.75 gives 191, 96 and 96, packed as 0xBF6060.
    double const whitened = clampUnit(c + (1.0 - c) * (1.0 - saturation));
    return int(roundHalfAway(whitened * value * 255.0));
  };
  int const packed = byte(hueRed) * 65536 + byte(hueGreen) * 256 + byte(hueBlue);
  CReadOut* field = readOut.get();
  if (!field)
    return 0;
  if (long err = field->setAttributePlainText(CString("title"), CColor::convertColorToHex(packed), true))
    return QEL_PASS_ERROR(err, getFullName());
  // Cleared after the text has been stored, so a failed write or an absent read-out leaves the
  // request pending for the next tick.
  isReadOutPending = false;
  return 0;
}

long CColorPicker::updateGradSpecFromReadout() {
  // While a tick writes the tone, the selectors must not be set from the text, which is rounded to
  // bytes and loses information. 0xBF6060 reads back as saturation 0.497 instead of 0.5, and black
  // would reset both hue and saturation to 0 in the middle of a drag.
  if (isToneWriteGuard)
    return 0;
  CReadOut* field = readOut.get();
  if (!field)
    return 0;
  int const parsed = CColor::convertHexToColor(field->getStringAttribute(CString("title")));
  if (parsed == -1)
    return 0;
  // Unsigned, so that the shifts are well defined for any bit pattern; the masks ignore everything
  // above the low 24 bits.
  unsigned const bits = unsigned(parsed);
  double const red = double((bits >> 16) & 255u) / 255.0;
  double const green = double((bits >> 8) & 255u) / 255.0;
  double const blue = double(bits & 255u) / 255.0;
  double h = 0.0, s = 0.0, v = 0.0;
  convertRGB2HSV(red, green, blue, h, s, v);
  double const ui = scale();
  // Hue and value are turned back into pixel positions, so that typed colours take the same path
  // as drags. The setters undo the scaling.
  setSpectrumPos(CPoint{0.0, (1.0 - h) * kSide * ui});
  setGradientPos(CPoint{s * kSide * ui, (1.0 - v) * kSide * ui});
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Import and events

long CColorPicker::importValuesFromSelectedColor() {
  CValueList* list = colorList.get();
  CTextView* view = colorListView.get();
  if (!list || !view)
    return 0;
  CStructArray<CString, 32> const& items = list->getValues(false);
  int const index = view->getSelectedParagraph();
  // An index outside the list gives an empty entry, which fails the two-part test below. The
  // colour bound earlier then stays bound.
  CString const entry = index >= 0 && index < items.getCount() ? items[index] : CString();
  CStructArray<CString, 32> parts;
  entry.split(parts, ';', false);
  if (parts.getCount() != 2)
    return 0;
  // An entry "Accent;base" binds the object "ui.palette.base".
  CString name(kPalette);
  name += ".";
  name += parts[1];
  color.bindRequired(this, name, CString(), nullptr, CString());
  CDynamicColor* target = color.get();
  if (!target)
    return 0;
  if (CReadOut* field = readOut.get())
    if (long err = field->setAttributePlainText(CString("title"), target->getStringAttribute(CString("tone")), true))
      return QEL_PASS_ERROR(err, getFullName());
  // The colour may have been released by what the title's setter ran.
  if (!(target = color.get()))
    return 0;
  double const contrast = target->getDoubleAttribute(CString("contrast"));
  double const opacityValue = target->getDoubleAttribute(CString("opacity"));
  if (CUIParam* param = contrastParam.get())
    if (long err = param->setAttribute(CString("shared-attribute-value"), 1.0 - contrast, true))
      return QEL_PASS_ERROR(err, getFullName());
  if (CUIParam* param = opacityParam.get())
    if (long err = param->setAttribute(CString("shared-attribute-value"), opacityValue, true))
      return QEL_PASS_ERROR(err, getFullName());
  // Reads the title written above, so it has to follow that write.
  if (long err = updateGradSpecFromReadout())
    return QEL_PASS_ERROR(err, getFullName());
  // Comes last because setting the parameters can raise "value-changed", whose handlers set the
  // flags again. Left set, they would write the loaded values back at the next tick.
  isReadOutPending = isContrastPending = isOpacityPending = false;
  return 0;
}

long CColorPicker::onColorIndexUpdate() {
  if (long err = importValuesFromSelectedColor())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CColorPicker::onPaletteUpdatedFromParam() {
  if (long err = importValuesFromSelectedColor())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CColorPicker::onColorReadOutChanged() {
  CReadOut* field = readOut.get();
  CDynamicColor* target = color.get();
  if (!field || !target)
    return 0;
  // Unlike a drag, this writes straight away. If the write fails, the selectors stay where they
  // are.
  if (long err = target->setAttributePlainText(CString("tone"), field->getStringAttribute(CString("title")), true))
    return QEL_PASS_ERROR(err, getFullName());
  // The square and the strip show the typed colour at once: the palette's own edit brings no
  // reload that would move them.
  return updateGradSpecFromReadout();
}

long CColorPicker::onContrastUpdate() {
  // Several slider moves between two ticks collapse into one write of the latest value.
  isContrastPending = true;
  return 0;
}

long CColorPicker::onOpacityUpdate() {
  isOpacityPending = true;
  return 0;
}

// Handles the tone first, then contrast, then opacity. A part that finds no colour ends the tick,
// and the parts after it keep their flags for a later one.
long CColorPicker::onUpdateTimer() {
  if (isReadOutPending) {
    if (long err = updateReadoutFromGradSpec())
      return QEL_PASS_ERROR(err, getFullName());
    // Fetched after the read-out has been written, since its setter may run code that releases the
    // colour.
    CDynamicColor* target = color.get();
    if (!target) {
      logDiagnostic(getFullName(), "target null");
      return 0;
    }
    CReadOut* field = readOut.get();
    if (field) {
      isToneWriteGuard = true;
      long const err = target->setAttributePlainText(CString("tone"), field->getStringAttribute(CString("title")), true);
      // Lowered before the error check, so a failed write cannot leave the guard up and block
      // typed colours.
      isToneWriteGuard = false;
      if (err)
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  if (isContrastPending) {
    // Dropped before the write, so a slider change reported during the write is kept for the next
    // tick.
    isContrastPending = false;
    CDynamicColor* target = color.get();
    if (!target) {
      logDiagnostic(getFullName(), "target null");
      return 0;
    }
    if (CUIParam* param = contrastParam.get()) {
      double const slider = param->getDoubleAttribute(CString("shared-attribute-value"));
      if (long err = target->setAttribute(CString("contrast"), 1.0 - slider, true))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  if (isOpacityPending) {
    isOpacityPending = false;
    CDynamicColor* target = color.get();
    if (!target) {
      logDiagnostic(getFullName(), "target null");
      return 0;
    }
    if (CUIParam* param = opacityParam.get()) {
      double const slider = param->getDoubleAttribute(CString("shared-attribute-value"));
      if (long err = target->setAttribute(CString("opacity"), slider, true))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Mouse

long CColorPicker::onMousePress(CAttributeMap& params) {
  CPoint point;
  CPicture* square = gradient.get();
  // The call both tests for a hit and fills in the point. A press on the square or the strip is
  // used up here and does not reach the base class.
  if (square && square->getCursorCoords(point, false)) {
    isGradientDrag = true;
    setGradientPos(point);
    isReadOutPending = true;
    return 0;
  }
  CPicture* strip = spectrum.get();
  if (strip && strip->getCursorCoords(point, false)) {
    isSpectrumDrag = true;
    setSpectrumPos(point);
    isReadOutPending = true;
    return 0;
  }
  if (long err = CView::onMousePress(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CColorPicker::onMouseMove(CAttributeMap& params) {
  CPoint point;
  if (isGradientDrag) {
    if (CPicture* square = gradient.get()) {
      // The result is not tested, because a drag goes on outside the square. The setter clamps, so
      // an x of 300 at scale 1 gives saturation 1.
      square->getCursorCoords(point, false);
      setGradientPos(point);
    }
    isReadOutPending = true;
    return 0;
  }
  if (isSpectrumDrag) {
    if (CPicture* strip = spectrum.get()) {
      strip->getCursorCoords(point, false);
      setSpectrumPos(point);
    }
    isReadOutPending = true;
    return 0;
  }
  if (long err = CView::onMouseMove(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CColorPicker::onMouseRelease(CAttributeMap& params) {
  // Ends the drag even if the base class fails. `isReadOutPending` is left alone, so the last
  // position still reaches the colour at the next tick.
  isGradientDrag = isSpectrumDrag = false;
  if (long err = CView::onMouseRelease(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CColorPicker::onMouseCancel() {
  isGradientDrag = isSpectrumDrag = false;
  if (long err = CView::onMouseCancel())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
