#include "UI/Controls/CRulerCalc.h"

#include <cfloat>
#include <cmath>

#include "Core/CPrintfFormat.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace qel {

namespace {

constexpr double kEps = DBL_EPSILON;

bool inClosedRange(double v, double a, double b) { return a <= b ? (v >= a && v <= b) : (v >= b && v <= a); }

// Longest title, as the labels were printed into 64 bytes.
constexpr int kMaxTitleBytes = 63;

} // namespace

double CRulerCalc::convertValueToCoord(double value, bool isInverted, bool isAbsolute) const {
  double f = 0.0;
  if (!isLog) {
    if (std::fabs(maxValue - minValue) > kEps)
      f = (value - minValue) / (maxValue - minValue);
  } else if (minValue > 0.0 && maxValue > 0.0) {
    f = std::log(value / minValue) / std::log(maxValue / minValue);
  }
  if (std::fabs(scalePower - 1.0) > kEps)
    f = f >= 0.0 ? std::pow(f, scalePower) : 0.0;
  if (isInverted)
    f = 1.0 - f;
  double const s = (endCoord - startCoord) * (isWaveform ? 0.5 : 1.0);
  double const offset = isAbsolute ? std::min(s, 0.0) + startCoord : 0.0;
  if (endCoord > startCoord)
    return (1.0 - f) * s + offset;
  return -(f * s) + offset;
}

void CRulerCalc::addHairline(int level, double coord, bool isMinor) {
  CHairlineItem& item = hairlines[level].add();
  item.coord = coord;
  item.isMinor = isMinor;
}

void CRulerCalc::addLabel(double coord, CString const& title) { labels.add(CPair<double, CString>(coord, title)); }

void CRulerCalc::updatePositions(bool isClipToSpan) {
  hairlines.clear();
  labels.clear();
  labelValues.clear();
  double const d = endCoord - startCoord;
  origin = std::min(d, 0.0) + startCoord;
  span = isWaveform ? d * 0.5 : d;
  if (std::fabs(minValue) <= kEps && std::fabs(maxValue) <= kEps)
    return;
  if (std::fabs(span) <= kEps) {
    addLabel(startCoord, convertValueToTitle(maxValue));
    return;
  }
  if (lineCount >= 2) {
    updateLineCountMode(0.0, 1.0 / (lineCount - 1), true, 1);
    return;
  }
  if (isLabelsLinear) {
    updateLinearPositions();
    return;
  }
  addMainLabels();
  if (steppingItems.getCount() == 0)
    return;
  int item = steppingItems.getCount() - 1;
  double const top = convertValueToCoord(maxValue, false, false);
  for (int i = 0; i < steppingItems.getCount(); ++i) {
    if (std::fabs(top - convertValueToCoord(maxValue - steppingItems[i].mediumStep, false, false)) > minStepSpacing) {
      item = i;
      break;
    }
  }
  int const mainCount = labelValues.getCount();
  addOtherLabels(true, 0.0, isClipToSpan, item);
  addOtherLabels(false, 0.0, isClipToSpan, item);
  addOtherLabels(false, 1.0, isClipToSpan, item);
  if (!labelFormat.doPatternMatch(CString("*.*")) || labelFormat.doPatternMatch(CString("*.0f")))
    processIntegerLabels(mainCount);
  if (isWaveform) {
    int const count = labels.getCount();
    for (int i = mainCount; i < count; ++i) {
      CPair<double, CString> const label = labels[i];
      addLabel(endCoord - label.First + startCoord, label.Second);
    }
  }
}

void CRulerCalc::addMainLabels() {
  int const k = isLog ? 1 : 3;
  addHairline(k, startCoord, false);
  labelValues.add(maxValue);
  addLabel(startCoord, convertValueToTitle(maxValue));
  if (isWaveform) {
    addHairline(k, endCoord, false);
    labelValues.add(maxValue);
    addLabel(endCoord, convertValueToTitle(maxValue));
  }
  addHairline(k, startCoord + span, false);
  labelValues.add(minValue);
  addLabel(startCoord + span, convertValueToTitle(minValue));
  if (isLog)
    return;
  if (inClosedRange(0.0, minValue, maxValue)) {
    double const c0 = convertValueToCoord(0.0, false, false);
    addHairline(k, origin + c0, false);
    labelValues.add(0.0);
    addLabel(origin + c0, convertValueToTitle(0.0));
    if (isWaveform)
      addHairline(k, endCoord - origin + startCoord - c0, false);
  }
}

void CRulerCalc::placeValue(double v, bool isMajorPass, bool isMinorPass, bool isClipToSpan, double cMin, double cMax,
                            double cZero, double& lastHairline, double& lastLabel) {
  if (std::fabs(v - minValue) <= kEps || std::fabs(v - maxValue) <= kEps || std::fabs(v) <= kEps ||
      !inClosedRange(v, minValue, maxValue))
    return;
  double const c = convertValueToCoord(v, false, false);
  if (std::fabs(lastHairline - c) > 2 && std::fabs(cZero - c) > 3 && std::fabs(cMin - c) > 3 &&
      std::fabs(cMax - c) > 3) {
    int const level = isLog ? 1 : (isMajorPass ? 2 : (isMinorPass ? 0 : 1));
    bool dropped = false;
    if (!isMajorPass) {
      if (auto const* major = hairlines.findNode(2)) {
        for (int i = 0; i < major->value.getCount() && !dropped; ++i) {
          double const gap = major->value[i].coord - (origin + c);
          dropped = gap > -3.0 && gap < 1.0;
        }
      }
    }
    if (isClipToSpan && origin + c > startCoord + span)
      dropped = true;
    if (!dropped) {
      lastHairline = c;
      addHairline(level, origin + c, isMinorPass);
      if (isWaveform)
        addHairline(level, endCoord - origin + startCoord - c, isMinorPass);
    }
  }
  if (isMinorPass)
    return;
  if (std::fabs(lastLabel - c) <= labelSize || std::fabs(cMin - c) <= labelSize || std::fabs(cMax - c) <= labelSize ||
      std::fabs(cZero - c) <= labelSize)
    return;
  if (!isMajorPass) {
    for (int i = 0; i < labels.getCount(); ++i)
      if (std::fabs(labels[i].First - origin - c) < labelSize)
        return;
  }
  lastLabel = c;
  labelValues.add(v);
  addLabel(origin + c, convertValueToTitle(v));
}

void CRulerCalc::addOtherLabels(bool isMajorPass, double minorFlag, bool isClipToSpan, int itemIndex) {
  bool const isMinorPass = minorFlag != 0.0;
  double const cMin = convertValueToCoord(minValue, false, false);
  double const cMax = convertValueToCoord(maxValue, false, false);
  double const cZero = inClosedRange(0.0, minValue, maxValue) ? convertValueToCoord(0.0, false, false) : -1e20;
  CRulerSteppingItem const& item = steppingItems[itemIndex];
  double step = isMajorPass ? item.majorStep : (isMinorPass ? item.minorStep : item.mediumStep);
  if (minValue > maxValue)
    step = -step;
  double lastHairline = 2.0 * span, lastLabel = 2.0 * span;
  if (isLog) {
    double v = maxValue;
    int r = 100;
    double decade = 10000.0;
    bool crossing = true;
    for (;;) {
      double const candidate = r * decade;
      bool advance = true;
      if (crossing && v > maxValue && maxValue > candidate) {
        crossing = false;
        v = maxValue;
        advance = std::fabs(convertValueToCoord(maxValue, false, false) - convertValueToCoord(candidate, false, false)) <=
                  labelSize;
      } else {
        v = candidate;
      }
      if (advance) {
        if (--r == 0) {
          r = 9;
          decade /= 10.0;
          if (decade < 0.9)
            return;
        }
      }
      placeValue(v, isMajorPass, isMinorPass, isClipToSpan, cMin, cMax, cZero, lastHairline, lastLabel);
    }
  }
  // A step of 0 or not a number would never reach the minimum.
  if (!(std::isfinite(step) && step != 0.0))
    return;
  bool const ascending = minValue <= maxValue;
  double v = (double(roundHalfAway(maxValue / step)) + 2.0) * step;
  for (long n = 0; n < kMaxWalkSteps; ++n) {
    if (std::fabs(v - minValue) <= kEps || (ascending ? v < minValue : v > minValue))
      return;
    v -= step;
    if (ascending ? v > maxValue : v < maxValue)
      continue;
    placeValue(v, isMajorPass, isMinorPass, isClipToSpan, cMin, cMax, cZero, lastHairline, lastLabel);
  }
}

void CRulerCalc::processIntegerLabels(int mainLabelCount) {
  CStructArray<CPair<double, CString>, 32> kept;
  for (int i = 0; i < labels.getCount() && i < mainLabelCount; ++i)
    kept.add(labels[i]);
  for (int i = mainLabelCount; i < labels.getCount(); ++i) {
    CString const title = labels[i].Second;
    if (title.isEmpty())
      continue;
    bool isMainTitle = false;
    for (int j = 0; j < mainLabelCount && j < labels.getCount() && !isMainTitle; ++j)
      isMainTitle = labels[j].Second == title;
    if (isMainTitle)
      continue;
    bool valid = false;
    double n = title.getDouble(0.0, &valid);
    if (!valid)
      n = -999.0;
    int best = i;
    double bestDistance = 999.0;
    for (int j = mainLabelCount; j < labels.getCount(); ++j) {
      if (!(labels[j].Second == title) || j >= labelValues.getCount())
        continue;
      double const distance = std::fabs(labelValues[j] - n);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = j;
      }
    }
    kept.add(labels[best]);
    for (int j = mainLabelCount; j < labels.getCount(); ++j)
      if (labels[j].Second == title)
        labels[j].Second.clear();
  }
  labels = kept;
}

void CRulerCalc::updateLineCountMode(double startFraction, double stepFraction, bool isFirstLevel, int depth) {
  // A subdivision whose step needs more positions than any ruler has pixels ends the mode too.
  if (depth > kMaxLineCountLevels || !(stepFraction > 1.0 / kMaxWalkSteps))
    return;
  CStructArray<CPair<double, CString>, 32> level;
  CParamBridge* bridge = lineCountParam ? lineCountParam->getBridge() : nullptr;
  int const component = bridge && lineCountParam->getElementSize() == 2 ? 1 : 0;
  for (double f = startFraction; f < 1.0001; f += stepFraction) {
    double const x = (1.0 - f) * span + startCoord;
    if (x < visibleStart - 0.1 || x > visibleEnd + 0.1)
      continue;
    if (labels.getCount() + level.getCount() + 1 > lineCount)
      return;
    level.add(CPair<double, CString>(x, bridge ? bridge->convertAutomationToStringValue(f, component, 0) : CString("?")));
  }
  for (int i = 0; i < level.getCount(); ++i) {
    labels.add(level[i]);
    addHairline(isFirstLevel ? 1 : 0, level[i].First, false);
  }
  if (labels.getCount() >= lineCount)
    return;
  if (isFirstLevel)
    updateLineCountMode(stepFraction / 2.0, stepFraction, false, depth + 1);
  else
    updateLineCountMode(startFraction / 2.0, stepFraction / 2.0, false, depth + 1);
}

void CRulerCalc::updateLinearPositions() {
  CValueList* list = titles.get();
  if (!list)
    return;
  int const n = list->getValues(false).getCount();
  for (int i = 0; i < n; ++i) {
    double const f = n == 1 ? 0.0 : double(i) / double(n - 1);
    double const coord = n == 1 ? startCoord + 0.5 * span : startCoord + span * f;
    addLabel(coord, convertValueToTitle(minValue + f * (maxValue - minValue)));
  }
}

CString CRulerCalc::convertValueToTitle(double value) {
  if (CValueList* list = titles.get()) {
    auto const& values = list->getValues(false);
    int const n = values.getCount();
    double f = std::fabs(maxValue - minValue) <= kEps ? 0.0 : (value - minValue) / (maxValue - minValue);
    f = f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
    long long const index = roundHalfAway(f * (n - 1));
    return index >= 0 && index < n ? values[int(index)] : CString();
  }
  CString suffix;
  double x = value;
  if (isLog && value > 999.9) {
    suffix = "k";
    x = value / 1000.0;
  }
  CString text = CPrintfFormat::printDouble(labelFormat.convertToASCII(), x);
  if (text.getLength() > kMaxTitleBytes)
    text = text.substr(0, kMaxTitleBytes);
  if (text == "-0")
    text = "0";
  text += suffix;
  return text;
}

bool CRulerCalc::parseStepping(CString const& text, CArray<CRulerSteppingItem, 32>& items) {
  CArray<CRulerSteppingItem, 32> parsed;
  CString const ascii = text.convertToASCII();
  int const length = ascii.getLength();
  int i = 0;
  while (i < length) {
    if (ascii[i] == ' ') {
      ++i;
      continue;
    }
    int end = ascii.findChar(' ', i);
    if (end < 0)
      end = length;
    CString const group = ascii.substr(i, end - i);
    double numbers[3] = {0, 0, 0};
    int count = 0, start = 0;
    for (;;) {
      int const slash = group.findChar('/', start);
      CString const piece = group.substr(start, (slash < 0 ? group.getLength() : slash) - start);
      bool valid = false;
      double const value = piece.getDouble(0.0, &valid);
      if (piece.isEmpty() || !valid || count == 3 || !std::isfinite(value))
        return false;
      numbers[count++] = value;
      if (slash < 0)
        break;
      start = slash + 1;
    }
    if (count < 2)
      return false;
    CRulerSteppingItem& item = parsed.add();
    if (count == 2) {
      item.minorStep = item.mediumStep = numbers[0];
      item.majorStep = numbers[1];
    } else {
      item.minorStep = numbers[0];
      item.mediumStep = numbers[1];
      item.majorStep = numbers[2];
    }
    i = end;
  }
  items = parsed;
  return true;
}

} // namespace qel
