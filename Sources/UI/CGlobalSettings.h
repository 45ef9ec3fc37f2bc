#pragma once
// The user-wide interaction settings as the controls use them. The stored values are slider
// positions (0 .. 1, shared attributes of "ui.global-data" in the global application-data store,
// bound to this object's attributes by the editor's description); this object turns them into
// the numbers the controls read: the base change of a value per pixel of drag, per wheel step and
// the factor of a Shift-held movement, each on a fixed exponential curve, so that a higher
// setting is finer. Values outside 0 .. 1 are not limited; a text that is not a number reads as 0
// (the coarsest end of each curve). The object sends nothing: readers take the fields when they
// need them. Class tag "ui:global-settings", reached as "ui.global-settings".
//
// User-interface thread only.

#include "Core/CObject.h"

namespace qel {

class CGlobalSettings : public CObject {
public:
  CGlobalSettings() = default;
  ~CGlobalSettings() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  virtual long attrDragPrecision(CAttribute& value);
  virtual long attrFramesPerSecond(CAttribute& value);
  virtual long attrIsMouseWheelOnLists(CAttribute& value);
  virtual long attrMouseWheelPrecision(CAttribute& value);
  virtual long attrOversamplingLevel(CAttribute& value);
  virtual long attrRadialKnobMode(CAttribute& value);
  virtual long attrShiftKeyPrecision(CAttribute& value);
  virtual long attrShowKnobLabels(CAttribute& value);
  virtual long attrShowVirtualKeyboard(CAttribute& value);
  virtual long attrTabletMode(CAttribute& value);

  // The curves over a slider position x.
  static double dragPrecisionAt(double x);       // 0.05 x 0.02^x
  static double mouseWheelPrecisionAt(double x); // 0.2 x 0.025^x
  static double shiftKeyPrecisionAt(double x);   // 1 / (1.5 x (20/3)^x)

  // Fields, in this order.
  double dragPrecision = 0.0;
  int32_t framesPerSecond = 0;
  bool isMouseWheelOnLists = false;
  bool radialKnobMode = false;
  bool showKnobLabels = true;
  bool showVirtualKeyboard = true;
  bool tabletMode = false;
  double mouseWheelPrecision = 0.0;
  int32_t oversamplingLevel = 0;
  double shiftKeyPrecision = 0.0;
};

} // namespace qel
