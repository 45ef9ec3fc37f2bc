#pragma once
// A soft round light over a panel (tag "ui:spotlight-base"): every pixel of the view is pulled
// towards the brightest shade of one palette colour ("color"), fully at the light's centre and
// with a bell-shaped falloff (a rational form of exp(-u^2), u = 1.5 distance / radius) that ends
// at about 2.29 radii. "brightness" and the colour's opacity set the strength (their product is
// limited to 1); the view's "draw-opacity" plays no part. "center-x", "center-y", "offset-x",
// "offset-y" and "radius" are percentages ("30%") or description units and are read at each
// layout: the centre's percentages refer to the view's size, or to the window's with
// "use-window-size-center"; the offsets' percentages to the view's position in its window; the
// radius's to the larger side of the view. A radius of 0 or less, or a colour that no palette
// knows, draws nothing.
//
// `init` and the layout run on the user-interface thread; `draw` runs on the render workers and
// only reads what they computed, except the light of its own sector: the strength of each pixel
// of a sector is kept from the sector's first draw and used again while the light's geometry
// and strength stay, so a frame that redraws a sector under the light blends a table instead of
// working out the falloff again. Each sector is drawn by one thread at a time, and the layout
// (which sizes the table of sectors) never runs while sectors are drawn.

#include <cstdint>
#include <memory>
#include <vector>

#include "Other/CColor.h"
#include "UI/CView.h"

namespace qel {

class CSpotlightBase : public CView {
public:
  static CObject* create();

  long init() override;
  long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) override;
  void draw(CSector const& sector) override;

  // A description value: a percentage of `base` ("*%"), else a number of description units in
  // pixels (0 when it is none).
  static double resolveLength(CString const& text, double base);
  // The falloff at t = u^2: 1 at the centre, about 0.105 at the radius, below 0 from about
  // 2.287 radii on.
  static double falloff(double t);

  // Fields, in this order.
  double brightness = 0.0;
  double centerX = 0.0;
  double centerY = 0.0;
  CColor const* color = nullptr; // a palette's colour, not owned
  double radius = 0.0;
  bool isUseWindowSizeCenter = false;

private:
  // The light's strength (0 .. 32768) at each pixel of one sector, and what it was worked out for.
  struct CSectorLight {
    double scaledA = 0.0, k = 0.0, baseX = 0.0, baseY = 0.0;
    std::vector<uint16_t> strength; // 128 x 128, empty until first drawn
  };
  // The sector's light as it is now, or null for a sector outside the view's table.
  CSectorLight const* sectorLight(CPointInt const& index, double scaledA, double k, double baseX, double baseY);

  // The view's top-left corner in window pixels, whole, as the layout placed it.
  int32_t originX = 0;
  int32_t originY = 0;
  // One entry per sector that the view reaches, row by row, from sector (0, 0).
  std::vector<std::unique_ptr<CSectorLight>> sectorLights;
  int32_t lightColumns = 0;
};

} // namespace qel
