/*
 * Converts the stored interaction settings into numbers that controls can read straight from
 * public fields. registerHandlers ties attribute names to setters, and setting an attribute runs
 * its setter, which converts the value and overwrites one field. The three precision setters pass
 * the value through position and then through a static curve, while the others store an integer or
 * a flag as read. No setter depends on another, so they can run in any order.
 */
#include "UI/CGlobalSettings.h"

#include <cmath>

#include "Core/CHandlerEntry.h"

namespace qel {

namespace {

// The slider position: the attribute as a real number, 0 when it is not one.
double position(CAttribute& value) {
  double x = value.getDouble(0.0);
  // A NaN would run through the exponential into the stored precision and spoil the arithmetic
  // done with it; position 0 gives the start of the curve instead.
  return std::isnan(x) ? 0.0 : x;
}

} // namespace

CObject* CGlobalSettings::create() { return new CGlobalSettings; }

void CGlobalSettings::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("drag-precision"), &handlerEntry<&CGlobalSettings::attrDragPrecision>);
  handlers.regAttr(CString("frames-per-second"), &handlerEntry<&CGlobalSettings::attrFramesPerSecond>);
  handlers.regAttr(CString("is-mouse-wheel-on-lists"), &handlerEntry<&CGlobalSettings::attrIsMouseWheelOnLists>);
  handlers.regAttr(CString("mouse-wheel-precision"), &handlerEntry<&CGlobalSettings::attrMouseWheelPrecision>);
  handlers.regAttr(CString("oversampling-level"), &handlerEntry<&CGlobalSettings::attrOversamplingLevel>);
  handlers.regAttr(CString("radial-knob-mode"), &handlerEntry<&CGlobalSettings::attrRadialKnobMode>);
  handlers.regAttr(CString("shift-key-precision"), &handlerEntry<&CGlobalSettings::attrShiftKeyPrecision>);
  handlers.regAttr(CString("show-knob-labels"), &handlerEntry<&CGlobalSettings::attrShowKnobLabels>);
  handlers.regAttr(CString("show-virtual-keyboard"), &handlerEntry<&CGlobalSettings::attrShowVirtualKeyboard>);
  handlers.regAttr(CString("tablet-mode"), &handlerEntry<&CGlobalSettings::attrTabletMode>);
}

// Each curve is computed as a logarithm and an exponential in this order, so that the stored
// numbers are the same to the last bit wherever they are computed.
double CGlobalSettings::dragPrecisionAt(double x) { return std::exp(std::log(0.05) + x * std::log(0.02)); }

double CGlobalSettings::mouseWheelPrecisionAt(double x) {
  // One unit of the last place below 0.025.
  double const base = std::nextafter(0.025, 0.0);
  // Position 0 gives 0.2, 0.5 gives about 0.0316 and 1 gives about 0.005.
  return std::exp(std::log(0.2) + x * std::log(base));
}

// The curve grows from 1.5 to about 10 and its reciprocal is the factor: position 0 gives about
// 0.667, position 1 about 0.1.
double CGlobalSettings::shiftKeyPrecisionAt(double x) { return 1.0 / std::exp(std::log(1.5) + x * std::log(6.666666666666667)); }

long CGlobalSettings::attrDragPrecision(CAttribute& value) {
  // A position of 0.5 is stored as about 0.00707, the geometric middle between 0.05 and 0.001.
  dragPrecision = dragPrecisionAt(position(value));
  return 0;
}

long CGlobalSettings::attrFramesPerSecond(CAttribute& value) {
  // No range is applied here, so a reader must be ready for 0 or a negative number.
  framesPerSecond = value.getInt(0);
  return 0;
}

long CGlobalSettings::attrIsMouseWheelOnLists(CAttribute& value) {
  isMouseWheelOnLists = value.getBool(false);
  return 0;
}

long CGlobalSettings::attrMouseWheelPrecision(CAttribute& value) {
  mouseWheelPrecision = mouseWheelPrecisionAt(position(value));
  return 0;
}

long CGlobalSettings::attrOversamplingLevel(CAttribute& value) {
  oversamplingLevel = value.getInt(0);
  return 0;
}

long CGlobalSettings::attrRadialKnobMode(CAttribute& value) {
  radialKnobMode = value.getBool(false);
  return 0;
}

long CGlobalSettings::attrShiftKeyPrecision(CAttribute& value) {
  shiftKeyPrecision = shiftKeyPrecisionAt(position(value));
  return 0;
}

long CGlobalSettings::attrShowKnobLabels(CAttribute& value) {
  showKnobLabels = value.getBool(false);
  return 0;
}

long CGlobalSettings::attrShowVirtualKeyboard(CAttribute& value) {
  showVirtualKeyboard = value.getBool(false);
  return 0;
}

long CGlobalSettings::attrTabletMode(CAttribute& value) {
  tabletMode = value.getBool(false);
  return 0;
}

} // namespace qel
