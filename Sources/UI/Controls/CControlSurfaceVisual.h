#pragma once
// The drawing layer of the control surface. Once per layout or data change it turns the layers
// into pixel records (`updateControlSurface`): a draw point per visible point, placed to a tenth
// of a pixel and drawn with one of four images per kind chosen by the sub-pixel position, a
// segment per neighbouring pair of a segment layer, a strip per slider in slider mode, and the
// point-number labels. Once per frame `prepareDraw` turns the records and the interaction state
// (hover, selection, select-area drag, crosshair) into a queue of images, filled rectangles and
// poly-lines, with every colour resolved; `draw` only replays that queue into a sector.
//
// It also keeps the actual drawing area (inset from the view for slider handles), the spans of the
// attached rulers and the hairline views of slider mode in step with the layout.
//
// Threads: everything runs on the user-interface thread except `draw`, which the renderer's
// worker threads call at the same time for different sectors, after `prepareDraw` has finished
// and while no update runs: `draw` reads the queue and the band colours and changes nothing.
// `prepareDraw` never fails: errors of what it runs are logged and dropped.

#include "Other/CColor.h"
#include "UI/Controls/CControlSurfaceEvents.h"

namespace qel {

class CBrush;

// The colour of one band while colourised bands are on, and the spectrum colour it was built from.
struct CColorizedBandColor {
  CColorizedBandColor() { color.setOpacity(1.0); }
  // Scales (r, g, b) to the luminance of white, each clamped to 0..1.
  static void optimizeColor(double& r, double& g, double& b);

  CColor color;
  double red = -1.0;
  double green = -1.0;
  double blue = -1.0;
};

class CControlSurfaceVisual : public CControlSurfaceEvents {
public:
  // One drawing order: 0 image, 1 filled rectangle, 2 poly-line.
  struct CDrawQueueItem {
    int32_t kind = 0;
    int32_t imageIndex = 0;
    bool isImageSetRange = true;
    CArray<CColor const*, 16> colors;
    CPointInt position;
    int32_t clipRegion = 0;
    double opacity = 1.0;
    bool tileH = false;
    bool tileV = false;
    bool imageFlag = false;
    CColor const* color = nullptr;
    int32_t shade = 255;
    CArray<CPoint, 16> line;
    CBrush const* brush = nullptr;
    bool isSectorLimited = false;
  };

  CControlSurfaceVisual();
  ~CControlSurfaceVisual() override;

  long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) override;
  void draw(CSector const& sector) override;
  bool prepareDraw() override;
  long updateControlSurface() override;

  long updateActualArea();
  void updateRulers();
  long updateHairlines();

  void queueDrawImage(int image, bool isImageSetRange, CPointInt const& position, int clipRegion, double imageOpacity,
                      bool tileH, bool tileV, bool imageFlag, CColor const* color);
  void queueDrawPolyLine(CPoint const* points, int count, CBrush const* brush, double lineOpacity, CColor const* color,
                         int shade, bool isSectorLimited);
  void queueFilledRect(int clipRegion, CColor const* color);
  // The number of items of the last frame's queue (the array keeps more for reuse).
  int queueSize() const { return queueCount; }
  // The queue's items; the first `queueSize` are the last frame's.
  CStructArray<CDrawQueueItem, 32> const& getDrawQueue() const { return drawQueue; }
  int getHairlineViewCount() const { return hairlineViews.getCount(); }
  int getPointNumberViewCount() const { return pointNumberViews.getCount(); }

protected:
  // Fields, in this order.
  CStructArray<CColorizedBandColor, 32> bandColors;
  CStructArray<CDrawQueueItem, 32> drawQueue;
  CStructArray<CTarget<CView*>, 8> hairlineViews;
  CStructArray<CTarget<CView*>, 8> pointNumberViews;
  CArray<int, 32> currentLineClipRegions;

private:
  // Clears the queue's items for reuse without giving their storage back.
  CDrawQueueItem& nextQueueItem(int kind);
  int queueCount = 0;
};

class CControlSurface : public CControlSurfaceVisual {
public:
  ~CControlSurface() override = default;
  static CObject* create();
};

} // namespace qel
