#pragma once
// The level-meter view (tag "ui:level-meter"): rows of lamps along the meter's length, one row per
// channel (or band), lit from the meter's base to the level its first listener reports, a peak
// lamp, a threshold line, and lamp colours that run through the zone colours "Zone1", "Zone2" and
// "Zone3" as the level rises ("zone-yellow" and "zone-red" in dB). A density display can replace
// the bar: each lamp glows by how much of the recent time ("ui-param-peaktime") the level spent
// there. The view sets the end coordinates of its scale ruler ("ruler-scale", required) and fits
// its channel ruler ("ruler-channels") and frequency ruler ("ruler-corr-freqs") to the rows.
//
// The lamps are never drawn one by one: each row is a pre-rendered strip image, rebuilt only on a
// resize, a zone change or a palette change, and a frame draws at most five clipped pieces of it
// per row (a handful of runs in density mode) plus the peak lamp and the threshold line. The draw
// queue is rebuilt by `prepareDraw` on the user-interface thread into storage reserved at layout
// (its size is bounded by rows x (lamps + 3)), and read, never changed, by `draw` on the render
// threads, which only start after `prepareDraw` has returned.
//
// A tick of the meter redraws only what it changed: the state of every lamp, the peak lamp and
// the threshold line is kept as last drawn, and a new reading asks to redraw, row by row, the
// bounds of the lamps and marks whose look differs from it. To compare, a reading builds the
// queue as well, on the user-interface thread between frames (no render thread is drawing then);
// the frame's own `prepareDraw` builds it again before anything is drawn. A sector's dirty area is
// the bounds of its requests, so the rows' requests grow as one rectangle each until the frame.
//
// Refused: a lamp height ("lamp-size" x user-interface scale) that rounds to 0 or less ("Invalid
// lamp height."). Without its min-max object, scale ruler or a listener the view lays out and
// draws nothing (the missing references are logged). Mouse events go to the knob view found at
// "target-knob" + ".knob-base" while a threshold is shown.

#include <cstdint>
#include <vector>

#include "Core/CArray.h"
#include "Core/CPtrKeeper.h"
#include "Core/CTarget.h"
#include "Other/CColor.h"
#include "Core/CGeometry.h"
#include "UI/CLevelMeterBase.h"

namespace qel {

class CImageLayer;
class CMinMax;
class CRuler;

class CLevelMeter : public CLevelMeterBase {
public:
  struct CDrawQueueElement {
    double opacity = 0.0;
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
    CColor const* color = nullptr;
    CPointInt position{0, 0};
    CImageLayer const* imageLayer = nullptr;
    bool clipped = false;
  };

  // Colour slots of the view's colour set.
  enum { kPeak = 0, kPeakRed, kThreshold, kZone1, kZone2, kZone3, kSlotCount };
  // The lamp index that stands for the strip's origin in `getLampCoords`.
  static constexpr int kStripOrigin = -999;

  CLevelMeter();
  ~CLevelMeter() override;

  // The same object, pointer and drawing overrides as the knob it forwards presses to, kept
  // apart on purpose: the meter's bodies hand a gesture on or pick the threshold.
  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  long onMouseEnter() override;
  long onMouseExit() override;
  long onMouseMove(CAttributeMap& params) override;
  long onMousePress(CAttributeMap& params) override;
  bool takesMouseInput() const override { return true; }
  bool isMainlyRead() const override { return true; }
  long onMousePressR(CAttributeMap& params) override;
  long onMouseRelease(CAttributeMap& params) override;
  long onMouseReleaseR(CAttributeMap& params) override;
  // The knob that took a forwarded press must hear of a release elsewhere, or its drag stays open.
  long onMouseCancel() override;
  long onMouseCancelR() override;
  long onMouseWheel(CAttributeMap& params) override;
  long onMouseXButtonRelease(CAttributeMap& params) override;
  long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) override;
  void draw(CSector const& sector) override;
  bool prepareDraw() override;
  void registerParam(CUIParam* param) override;
  long updateParamState(CUIParam* param, int elementOffset, int elementCount) override;
  void forgetUIParam(CUIParam* param) override;
  long exportValues() override;
  void handleChannelCount(int listenerId) override;

  void handleNewBandValue(int listener, int band, double time) override;
  void handleNewValue(int listener, int channel, double time) override;
  virtual long attrIsDensityMode(CAttribute& attribute);
  virtual long attrIsFlat(CAttribute& attribute);
  virtual long onMinMaxUpdate();

  CView* getTargetKnob();
  void moveCursorToThreshold();
  void updateMinMax();
  double normalizeValue(double value, bool reverse) const;
  long updateVisuals();
  long updateRulerChannels();
  long handleIsDensityMode(bool on);
  void updateChannelTime(int channel, double time);

  // --- lamps, zones and drawing
  long updateLamps();
  int calcLampWidth(double across, bool noMargin);
  long changeLampSize(int width, int height, int image);
  int getLampRowCount() const;
  bool getIsLampRowActive(int row, int other) const;
  CPointInt getLampCoords(int row, int lamp, bool inWindow) const;
  void getLampRange(double from, double to, int& lo, double& loFraction, int& hi, double& hiFraction);
  long updateZoneGradient();
  int getGradientPos(int zeroLamp, int lamp) const;
  long makeLampsImage(int image);
  void prepareDrawQueue();
  void drawValue(int row, double level, bool isLive, int source);
  void drawValueNormalMode(int row, double level);
  void drawValueDensityMode(int row, CArray<double, 32> const& densities);
  void drawValueArea(int row, int from, int to, double intensity);
  void drawPeak(int row, double peak);
  void drawThreshold(int row);
  void updateDensityValues(int channel, double level, bool isLive);

  // What a draw queue shows, lamp by lamp: compared with the frame last drawn it tells which
  // parts of a row a new reading changes.
  struct CLampFrame {
    struct CMark {
      CRectangle rect; // view coordinates
      CColor const* color = nullptr;
      bool isShown = false;
      bool operator==(CMark const& o) const { return isShown == o.isShown && (!isShown || (rect == o.rect && color == o.color)); }
    };
    // Per row the opacity of lamps -1 to the lamp count, lamp -1 first; -1 where nothing is drawn.
    std::vector<double> opacities;
    std::vector<CMark> peaks;
    std::vector<CMark> thresholds;
    CRectangle box;
    CColor const* lampColor = nullptr;
    int rows = 0;
    int lamps = 0;
    int stripBuilds = -1;
    bool isOverdrawn = false; // a lamp drawn twice in one queue: its look is not one opacity
    bool isValid = false;
  };
  bool getIsDrawable();
  void recordDrawQueue(CLampFrame& frame);
  // The rows' bounds (view coordinates) where `now` looks different from `was`; false when the
  // two cannot be compared (layout, strips or colour changed) and the whole view must be drawn.
  bool findLampChanges(CLampFrame const& was, CLampFrame const& now, std::vector<CRectangle>& rows) const;
  void redrawLampChanges();
  // The frame being prepared becomes the one drawn; what differs and was not asked for is asked now.
  void takeDrawnLamps();
  CRectangle lampRunRect(int row, int from, int to) const;

  // How often the lamp strips were built (both variants count once); for tests and benchmarks.
  int stripBuildCount = 0;

  // Fields, in this order.
  CArray<double, 32> channelIntervals;
  CArray<double, 32> channelTimes;
  CArray<double, 32> lastLevels;
  CStructArray<CArray<double, 32>, 32> densities;
  std::vector<CDrawQueueElement> drawQueue;
  CArray<int, 32> queueClipRegions;
  bool isAscending = false;
  bool isDensityMode = false;
  bool isMovedSincePress = false;
  bool isMovedSinceRightPress = false;
  bool isFlat = false;
  bool isHalfLampMargin = false;
  bool isMinimal = false;
  bool isRangeValid = false;
  bool isMirroredZones = false;
  bool isPeakShown = false;
  bool isUpdateRulerScale = false;
  bool isVertical = false;
  CPtrKeeper<CImageLayer*> lampImages[2];
  CArray<int, 32> rowWidths;
  CPtrKeeper<CImageLayer*> lampStrips[2];
  int32_t lampImageWidth = 0;
  int32_t lampImageHeight = 0;
  double paletteTime = 0.0;
  CTarget<CMinMax*> minMax;
  double minimum = 0.0;
  double range = -1.0;
  double zeroPosition = 0.0;
  double redPosition = 0.0;
  double yellowPosition = 0.0;
  int32_t lampCount = 1;
  double peakTime = 1.0;
  int32_t partialLamp = 0;
  CTarget<CRuler*> channelRuler;
  CTarget<CRuler*> freqRuler;
  CTarget<CRuler*> scaleRuler;
  CColor workingColor;
  CUIParam* peakTimeParam = nullptr;
  CUIParam* redZoneParam = nullptr;
  CUIParam* yellowZoneParam = nullptr;
  CArray<uint32_t, 32> zoneColors;
  double zoneRed = 0.0;
  double zoneYellow = 0.0;
  bool isChildsBuilt = false;
  CLampFrame drawnLamps;  // what the last prepared frame drew
  CLampFrame latestLamps; // the latest reading's queue
  CLampFrame* recording = nullptr;
  std::vector<CRectangle> pendingRows;  // per row the bounds asked to be redrawn since that frame
  std::vector<CRectangle> changedRows;
  // Set at construction and whenever a listener's channel or band count changes: the next frame
  // lays the rows out anew.
  bool isVisualsDirty = true;

private:
  double lengthSize() const;
  int lampStep() const;
  int lampAcross() const;
  CImageLayer const* rowLamp(int row) const;
  CImageLayer const* rowStrip(int row) const;
  CColor const* slotColor(int slot);
  void clearDensities();
  long forward(char const* event, long (CView::*handler)(CAttributeMap&), CAttributeMap& params);
  // A press clears its button's moved flag; a release after a move puts the cursor on the threshold.
  long forwardPress(char const* event, long (CView::*handler)(CAttributeMap&), CAttributeMap& params, bool& isMoved);
  long forwardRelease(char const* event, long (CView::*handler)(CAttributeMap&), CAttributeMap& params, bool isMoved);
};

} // namespace qel
