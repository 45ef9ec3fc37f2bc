#pragma once
// The scale calculation behind every ruler: from a value range (linear or logarithmic, with an
// optional power curve), the pixel coordinates of the ruler's two ends and a list of wanted steps
// it decides which values get a hairline, which get a label, where each goes and what each label
// says. The maximum sits at `startCoord`, the minimum at the other end (on a mirrored scale the
// maximum at both ends and the minimum in the middle). All coordinates are pixels along the axis
// in the ruled view's coordinates.
//
// The owner sets the inputs directly, calls `updatePositions` and reads the outputs; nothing
// changes between two calls, so drawing only walks stored results. The calculation never fails:
// degenerate inputs have defined results, every walk is bounded (a step of 0 or not a number
// ends its pass at once, line-count mode subdivides at most 16 levels), and a label format is
// printed only when it holds exactly one floating conversion (the empty title otherwise).
//
// User-interface thread only. `lineCountParam` is not owned and is valid only during the call
// in which the owner set it.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"
#include "Core/CString.h"
#include "Core/CTarget.h"

namespace qel {

class CUIParam;
class CValueList;

class CRulerCalc {
public:
  struct CRulerSteppingItem {
    double minorStep = 0.0;
    double mediumStep = 0.0;
    double majorStep = 0.0;
  };
  struct CHairlineItem {
    double coord = 0.0;
    bool isMinor = false;
  };

  CRulerCalc() = default;
  CRulerCalc(CRulerCalc const&) = delete;
  CRulerCalc& operator=(CRulerCalc const&) = delete;

  // Coordinate of a value, relative to `origin` unless isAbsolute.
  double convertValueToCoord(double value, bool isInverted, bool isAbsolute) const;
  // Rebuilds `hairlines`, `labels` and `labelValues` from the inputs.
  void updatePositions(bool isClipToSpan);
  // The title of a value: an entry of `titles` when it resolves, else the value printed.
  CString convertValueToTitle(double value);

  // Parses a stepping text ("0.5/1/3 1/3/6": groups of two or three numbers separated by "/",
  // groups separated by blanks) into items; false, and items untouched, for any other text.
  static bool parseStepping(CString const& text, CArray<CRulerSteppingItem, 32>& items);

  // The longest walk of one stepping pass and the deepest subdivision of line-count mode.
  static constexpr long kMaxWalkSteps = 1000000;
  static constexpr int kMaxLineCountLevels = 16;

  // Fields, in this order.
  double startCoord = 0.0;
  double endCoord = 0.0;
  CMap<int, CStructArray<CHairlineItem, 32>> hairlines;
  bool isLabelsLinear = false;
  bool isLog = false;
  bool isWaveform = false;
  CString labelFormat;
  double labelSize = 0.0;
  CStructArray<CPair<double, CString>, 32> labels;
  int32_t lineCount = 0;
  CUIParam* lineCountParam = nullptr;
  CArray<CRulerSteppingItem, 32> steppingItems;
  double minStepSpacing = 0.0;
  double scalePower = 1.0;
  CTarget<CValueList*> titles;
  double minValue = 0.0;
  double maxValue = 1.0;
  double visibleStart = 0.0;
  double visibleEnd = 0.0;
  double origin = 0.0;
  CArray<double, 32> labelValues;
  double span = 0.0;

  // The steps of `updatePositions`; `depth` counts the levels of line-count mode from 1.
  void addMainLabels();
  void addOtherLabels(bool isMajorPass, double minorFlag, bool isClipToSpan, int itemIndex);
  void processIntegerLabels(int mainLabelCount);
  void updateLineCountMode(double startFraction, double stepFraction, bool isFirstLevel, int depth = 1);
  void updateLinearPositions();

private:
  void addHairline(int level, double coord, bool isMinor);
  void addLabel(double coord, CString const& title);
  // The test and placement of one value of a stepping pass.
  void placeValue(double v, bool isMajorPass, bool isMinorPass, bool isClipToSpan, double cMin, double cMax,
                  double cZero, double& lastHairline, double& lastLabel);
};

} // namespace qel
