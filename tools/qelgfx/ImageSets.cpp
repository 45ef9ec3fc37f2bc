// The image sets of the editor, drawn anew at every scale (never resampled). Pictures are shades
// with alpha in colour slots, so the palette tints them: slot 0 is a control's own colour, further
// slots its edge, indicator or swatch colours. Sizes are the description units at scale 1.0 times
// the scale, rounded.

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "Canvas.h"
#include "Other/CColor.h"
#include "GfxCommon.h"
#include "ImageSets.h"

namespace qelgfx {

namespace {

constexpr double kPi = 3.141592653589793;

int px(double units, double scale) {
  int const v = roundToInt(units * scale);
  return v < 1 ? 1 : v;
}

// The image at the index with exactly that many layers, made on the first scale.
qel::CImage& imageAt(qel::CImageSet& set, int index, int layers) {
  qel::CImage* image = set.getImage(index);
  if (!image) {
    image = new qel::CImage;
    for (int i = 0; i < layers; ++i)
      image->addLayer();
    set.setImage(index, image);
  }
  return *image;
}

// Puts the canvases as the image's layers (colour slots as given) for the scale.
void put(qel::CImageSet& set, int index, double scale, std::vector<std::pair<Canvas const*, int>> const& layers) {
  qel::CImage& image = imageAt(set, index, int(layers.size()));
  for (size_t i = 0; i < layers.size(); ++i)
    layers[i].first->compileInto(*image.getLayer(int(i)), layers[i].second, scale);
}

void put(qel::CImageSet& set, int index, double scale, Canvas const& canvas, int slot = 0) {
  put(set, index, scale, {{&canvas, slot}});
}

void range(qel::CImageSet& set, char const* name, int first, int last) { set.ranges[qel::CString(name)] = qel::CRange{first, last}; }

// ---------------------------------------------------------------------------------------------
// Nine-piece frames: the whole frame is drawn once around a small interior and cut into the
// eight pieces (0 bottom edge, 1 left, 2 right, 3 top, 4 bottom-left, 5 bottom-right, 6 top-left,
// 7 top-right), so the edges tile without seams and match their corners. The first visible pixel
// of the bottom-right corner is interior: it gives the frame its fill shade.

constexpr int kEdgeLength = 4;

struct FrameStyle {
  double corner;  // corner size in units
  double radius;  // corner rounding in units
  double border;  // border width in units (0: none)
  double borderShade, fillShade;
  double fillOpacity;
  double highlight; // shade added at the top edge of the interior (bevel), 0 for none
};

void paintFrame(Canvas& full, FrameStyle const& style, double scale) {
  double const W = full.w, H = full.h;
  double const r = std::fmin(style.radius * scale, style.corner * scale - 1.0);
  double const b = style.border > 0 ? std::fmax(1.0, style.border * scale) : 0.0;
  double const top = style.highlight;
  double const fill = style.fillShade;
  auto const shadeAt = [=](double, double y) { return y < b + 1.5 ? std::fmin(255.0, fill + top) : fill; };
  if (b > 0)
    full.paint(roundRect(0, 0, W, H, std::fmax(0.0, r)), style.borderShade);
  full.paint(roundRect(b, b, W - b, H - b, std::fmax(0.0, r - b)), shadeAt, style.fillOpacity);
}

// A soft shadow: alpha falls from the interior outwards over the corner size.
void paintShadow(Canvas& full, double c, double strength, double power) {
  for (int y = 0; y < full.h; ++y)
    for (int x = 0; x < full.w; ++x) {
      double const dx = std::fmax(0.0, std::fmax(c - (x + 0.5), (x + 0.5) - (full.w - c)));
      double const dy = std::fmax(0.0, std::fmax(c - (y + 0.5), (y + 0.5) - (full.h - c)));
      double const d = std::sqrt(dx * dx + dy * dy) / c;
      double const a = d >= 1.0 ? 0.0 : strength * std::pow(1.0 - d, power);
      full.paintCoverage(x, y, a, 0.0);
    }
}

// Cuts the full frame into its pieces, stored as images first + piece; only the pieces listed.
void cutFrame(qel::CImageSet& set, int first, double scale, Canvas const& full, int c, std::vector<int> const& pieces) {
  int const L = kEdgeLength;
  struct Cut {
    int x, y, w, h;
  } const cuts[8] = {{c, c + L, L, c}, {0, c, c, L},     {c + L, c, c, L}, {c, 0, L, c},
                     {0, c + L, c, c}, {c + L, c + L, c, c}, {0, 0, c, c},     {c + L, 0, c, c}};
  for (int piece : pieces) {
    Cut const& cut = cuts[piece];
    put(set, first + piece, scale, full.crop(cut.x, cut.y, cut.w, cut.h));
  }
}

void drawFrame(qel::CImageSet& set, int first, double scale, FrameStyle const& style,
               std::vector<int> const& pieces = {0, 1, 2, 3, 4, 5, 6, 7}) {
  int const c = px(style.corner, scale);
  Canvas full(2 * c + kEdgeLength, 2 * c + kEdgeLength);
  paintFrame(full, style, scale);
  cutFrame(set, first, scale, full, c, pieces);
}

void drawShadowFrame(qel::CImageSet& set, double scale, double corner, double strength, double power) {
  int const c = px(corner, scale);
  Canvas full(2 * c + kEdgeLength, 2 * c + kEdgeLength);
  paintShadow(full, c, strength, power);
  cutFrame(set, 1, scale, full, c, {0, 1, 2, 3, 4, 5, 6, 7});
}

struct NamedFrame {
  char const* name;
  FrameStyle style;
};
// The frames that text is drawn on fill their inside with the full shade, the colour's own tone:
// what the palette and the colour editor show (and what text colours are checked against) is
// what the user sees, in dark and light colour presets alike. Their edges are darker shades.
NamedFrame const kFrames[] = {
    {"editbox", {4, 2, 1, 150, 255, 1.0, 0}},
    {"frame", {6, 4, 1, 190, 255, 1.0, 0}},
    {"instancename", {5, 3, 1, 170, 255, 1.0, 0}},
    {"levelmeter", {3, 1, 1, 140, 24, 1.0, 0}},
    {"multichange", {6, 4, 1.5, 220, 255, 1.0, 0}},
    {"popup", {6, 3, 1, 140, 255, 1.0, 0}},
    {"popup2", {6, 5, 1, 200, 255, 1.0, 0}},
    {"statusbar", {4, 2, 1, 160, 255, 1.0, 0}},
};

// ---------------------------------------------------------------------------------------------
// Icons and small pictures.

qel::CBrush const& brushNear(qel::CBrushSet const& brushes, double width) { return *brushes.findBrush(width); }

Canvas arrowCanvas(int size, double angle, double length, double shade) {
  // A triangle pointing at the angle (0 right, pi/2 down), centred.
  Canvas canvas(size, size);
  double const cx = size / 2.0, cy = size / 2.0, r = length / 2.0;
  auto point = [&](double a, double d) { return qel::CPoint{cx + d * std::cos(a), cy + d * std::sin(a)}; };
  canvas.paint(polygon({point(angle, r), point(angle + 2.3, r), point(angle - 2.3, r)}), shade);
  return canvas;
}

Canvas mouseCanvas(double scale, int button, bool down, bool wheel) {
  int const w = px(12, scale), h = px(16, scale);
  Canvas canvas(w, h);
  double const b = std::fmax(1.0, scale);
  canvas.paint(minus(roundRect(0.5, 0.5, w - 0.5, h - 0.5, w * 0.45), roundRect(0.5 + b, 0.5 + b, w - 0.5 - b, h - 0.5 - b, w * 0.45 - b)), 230);
  canvas.paint(capsule(w / 2.0, 1, w / 2.0, h * 0.45, b * 0.5), 230);
  canvas.paint(capsule(1, h * 0.45, w - 1, h * 0.45, b * 0.5), 230);
  if (button >= 0) {
    double const x0 = button == 0 ? 1.5 + b : w / 2.0 + b * 0.5, x1 = button == 0 ? w / 2.0 - b * 0.5 : w - 1.5 - b;
    canvas.paint(roundRect(x0, 1.5 + b, x1, h * 0.45 - b * 0.5, 1.0), down ? 255 : 150, down ? 1.0 : 0.6);
  }
  if (wheel)
    canvas.paint(roundRect(w / 2.0 - b, h * 0.12, w / 2.0 + b, h * 0.36, b), 255);
  return canvas;
}

Canvas keyCanvas(double scale, bool cmd) {
  int const w = px(cmd ? 22 : 20, scale), h = px(13, scale);
  Canvas canvas(w, h);
  double const b = std::fmax(1.0, scale);
  canvas.paint(minus(roundRect(0.5, 0.5, w - 0.5, h - 0.5, 2.5 * scale), roundRect(0.5 + b, 0.5 + b, w - 0.5 - b, h - 0.5 - b, 2.5 * scale - b)), 230);
  // Three short bars stand for the key's label: no lettering to localise.
  for (int i = 0; i < 3; ++i) {
    double const y = h * (0.32 + 0.18 * i);
    canvas.paint(capsule(w * 0.3, y, w * (cmd ? 0.7 : 0.62) - i * scale, y, b * 0.45), 220);
  }
  return canvas;
}

void drawButtonSet(qel::CImageSet& set, double scale, qel::CBrushSet const& brushes) {
  drawFrame(set, 1, scale, {5, 3, 1, 180, 120, 1.0, 14});
  drawFrame(set, 11, scale, {5, 3, 1, 140, 78, 1.0, 0});
  drawFrame(set, 21, scale, {5, 3, 1, 235, 165, 1.0, 16});
  int const lamp = px(10, scale);
  Canvas lit(lamp, lamp), off(lamp, lamp);
  lit.paint(disc(lamp / 2.0, lamp / 2.0, lamp * 0.45), [&](double x, double y) {
    return 255.0 - 90.0 * std::hypot(x - lamp * 0.4, y - lamp * 0.4) / lamp;
  });
  off.paint(ring(lamp / 2.0, lamp / 2.0, lamp * 0.45 - std::fmax(1.0, scale), lamp * 0.45), 160);
  off.paint(disc(lamp / 2.0, lamp / 2.0, lamp * 0.45 - std::fmax(1.0, scale)), 60, 0.6);
  put(set, 30, scale, lit);
  put(set, 31, scale, off);
  int const a = px(12, scale), as = px(8, scale);
  put(set, 32, scale, arrowCanvas(a, kPi / 2, a * 0.6, 230));
  put(set, 33, scale, arrowCanvas(as, kPi / 2, as * 0.65, 230));
  put(set, 34, scale, arrowCanvas(a, -kPi / 2, a * 0.6, 230));
  Canvas updn(a, px(16, scale));
  {
    Canvas up = arrowCanvas(a, -kPi / 2, a * 0.5, 230);
    Canvas down = arrowCanvas(a, kPi / 2, a * 0.5, 230);
    int const off2 = updn.h - a;
    for (int y = 0; y < a; ++y)
      for (int x = 0; x < a; ++x) {
        updn.paintCoverage(x, y - a / 5, up.alpha[size_t(y * a + x)], 230);
        updn.paintCoverage(x, y + off2 + a / 5, down.alpha[size_t(y * a + x)], 230);
      }
  }
  put(set, 35, scale, updn);
  put(set, 36, scale, arrowCanvas(a, 0, a * 0.6, 230));
  put(set, 37, scale, arrowCanvas(a, kPi, a * 0.6, 230));
  put(set, 40, scale, mouseCanvas(scale, 0, false, false));
  put(set, 41, scale, mouseCanvas(scale, 0, true, false));
  put(set, 42, scale, mouseCanvas(scale, 1, false, false));
  put(set, 43, scale, mouseCanvas(scale, 1, true, false));
  put(set, 44, scale, mouseCanvas(scale, -1, false, true));
  put(set, 50, scale, keyCanvas(scale, false));
  put(set, 51, scale, keyCanvas(scale, true));
  // The separator line of lists: a thin engraved line, tiled across the list's width.
  Canvas hr(px(8, scale), px(9, scale));
  double const mid = hr.h / 2.0;
  hr.paint(roundRect(0, std::floor(mid) - 0.0, hr.w, std::floor(mid) + std::fmax(1.0, std::round(scale)), 0), 40);
  hr.paint(roundRect(0, std::floor(mid) + std::fmax(1.0, std::round(scale)), hr.w, std::floor(mid) + 2 * std::fmax(1.0, std::round(scale)), 0), 200, 0.6);
  put(set, 60, scale, hr);
  put(set, 70, scale, arrowCanvas(px(10, scale), 0, px(10, scale) * 0.6, 230));
  int const dot = px(10, scale);
  Canvas circle(dot, dot);
  circle.paint(disc(dot / 2.0, dot / 2.0, dot * 0.22), 230);
  put(set, 71, scale, circle);
  // The colour swatch: a square in the swatch colour inside a fine edge of a darker shade of it.
  // One layer in slot 0: text views draw an inline image's layer n > 0 in the colour named by
  // the action followed by "[n]", which no palette colour is named, so a second slot would find
  // no colour for any swatch of the colour list.
  int const sw = px(12, scale);
  Canvas swatch(sw, sw);
  double const b = std::fmax(1.0, scale);
  swatch.paint(minus(roundRect(0, 0, sw, sw, 1.5 * scale), roundRect(b, b, sw - b, sw - b, 0)), 110);
  swatch.paint(roundRect(b, b, sw - b, sw - b, 0), 255);
  put(set, 80, scale, swatch);
  (void)brushes;
}

// ---------------------------------------------------------------------------------------------
// Knob: 74 x 74 units, centre (0.5, 0.45) of the size, values from "zone-start" 0.89 clockwise
// through the left to "zone-end" 0.60. Layer 0 (slot 0) is the body with the value arc, layer 1
// (slot 1) the indicator, both following the value; layer 2 (slot 2, the channel colour) is the
// ring of the scale, read from image 0 only.

constexpr double kZoneStart = 0.89, kZoneEnd = 0.60;

// The screen direction of an angle fraction (0 left, 0.25 top, clockwise).
void direction(double fraction, double& dx, double& dy) {
  double const theta = 2 * kPi * (fraction - 0.5);
  dx = std::cos(theta);
  dy = std::sin(theta);
}

double fractionOf(double value) {
  double f = kZoneStart + value * (1.0 + kZoneEnd - kZoneStart);
  return f >= 1.0 ? f - 1.0 : f;
}

// Inside the arc of the ring between the value fractions v0 and v1 (v0 <= v1).
Canvas::Inside arc(double cx, double cy, double inner, double outer, double v0, double v1) {
  return [=](double x, double y) {
    double const d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    if (d2 > outer * outer || d2 < inner * inner)
      return false;
    double a = std::atan2(y - cy, x - cx) / (2 * kPi) + 0.5; // 0..1, the knob's convention
    // The position along the scale, 0 at zone-start.
    double along = a - kZoneStart;
    if (along < 0)
      along += 1.0;
    double const span = 1.0 + kZoneEnd - kZoneStart;
    double const v = along / span;
    return v >= v0 && v <= v1;
  };
}

void drawKnobSet(qel::CImageSet& set, double scale, qel::CBrushSet const& brushes) {
  int const size = px(74, scale);
  double const cx = size * 0.5, cy = size * 0.45;
  double const body = size * 0.27, ringIn = size * 0.33, ringOut = size * 0.38;
  qel::CBrush const& pointer = brushNear(brushes, 2.5);
  for (int k = 0; k <= 84; ++k) {
    double const value = k / 84.0;
    Canvas base(size, size), indicator(size, size), scaleRing(size, size);
    // The body: a disc lit from the top left, with a darker rim.
    base.paint(disc(cx, cy, body + std::fmax(1.0, scale)), 70);
    base.paint(disc(cx, cy, body), [&](double x, double y) {
      return 200.0 - 70.0 * std::hypot(x - (cx - body * 0.4), y - (cy - body * 0.4)) / (body * 2);
    });
    // The value arc on the ring track.
    base.paint(arc(cx, cy, ringIn, ringOut, 0.0, 1.0), 60, 0.8);
    if (k > 0)
      base.paint(arc(cx, cy, ringIn, ringOut, 0.0, value), 255);
    double dx, dy;
    direction(fractionOf(value), dx, dy);
    indicator.strokeLine({{cx + dx * body * 0.35, cy + dy * body * 0.35}, {cx + dx * body * 0.9, cy + dy * body * 0.9}}, pointer, 255);
    if (k == 0) {
      // The scale: the two ends of the range as ticks just outside the track.
      double sx, sy, ex, ey;
      direction(kZoneStart, sx, sy);
      direction(kZoneEnd, ex, ey);
      qel::CBrush const& tick = brushNear(brushes, 1.5);
      for (auto const& d : {std::pair<double, double>{sx, sy}, std::pair<double, double>{ex, ey}})
        scaleRing.strokeLine({{cx + d.first * (ringOut + scale), cy + d.second * (ringOut + scale)},
                              {cx + d.first * (ringOut + 4 * scale), cy + d.second * (ringOut + 4 * scale)}},
                             tick, 255);
      scaleRing.paint(ring(cx, cy, ringOut + 0.5 * scale, ringOut + 1.2 * scale), 255, 0.5);
    }
    put(set, k, scale, {{&base, 0}, {&indicator, 1}, {&scaleRing, 2}});
  }
  // The background of the knob labels: a soft ring under the numbers around the knob.
  int const labels = px(100, scale);
  Canvas bg(labels, labels);
  double const lc = labels / 2.0, lr = 38 * scale;
  for (int y = 0; y < labels; ++y)
    for (int x = 0; x < labels; ++x) {
      double const d = std::fabs(std::hypot(x + 0.5 - lc, y + 0.5 - lc) - lr) / (9 * scale);
      if (d < 1.0)
        bg.paintCoverage(x, y, 0.85 * (1.0 - d * d), 30);
    }
  put(set, 100, scale, bg);
}

// The knob's shadow: the body's disc (the knob set's centre and radius, 0.27 of the size) moved
// down a little and softened outwards, so that it shows as a fall-off around the body, deepest
// below it, between the body and the scale's track; under the body it is hidden.
void drawShadowKnob(qel::CImageSet& set, double scale) {
  int const size = px(74, scale);
  Canvas shadow(size, size);
  double const cx = size * 0.5, cy = size * 0.45 + 2.5 * scale;
  double const body = size * 0.27, fade = 6.0 * scale;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double const t = (std::hypot(x + 0.5 - cx, y + 0.5 - cy) - body) / fade;
      if (t < 1.0)
        shadow.paintCoverage(x, y, t <= 0.0 ? 0.9 : 0.9 * std::pow(1.0 - t, 1.5), 0);
    }
  put(set, 1, scale, shadow);
}

// ---------------------------------------------------------------------------------------------
// Scroller: bars of 12 units across. Thumb pieces have two layers: the body (slot 0) and its
// edge (slot 1, "Edge").

void drawScrollerSet(qel::CImageSet& set, double scale) {
  int const t = px(12, scale), cap = px(5, scale), grip = px(6, scale);
  double const b = std::fmax(1.0, scale);
  for (int axis = 0; axis < 2; ++axis) {
    int const first = axis == 0 ? 0 : 10;
    bool const vertical = axis == 0;
    auto sized = [&](int along) { return vertical ? Canvas(t, along) : Canvas(along, t); };
    // Track.
    Canvas track = sized(kEdgeLength);
    track.paint(roundRect(0, 0, track.w, track.h, 0), 30, 0.8);
    put(set, first, scale, track);
    // Thumb pieces: 0 middle, 1 end cap, 2 start cap, 3 end grip, 4 start grip.
    auto thumb = [&](int along, int piece) {
      Canvas body = sized(along), edge = sized(along);
      double const inset = 2 * scale;
      // The thumb spans across the bar with an inset; the caps round its ends.
      double x0 = vertical ? inset : -10, x1 = vertical ? t - inset : along + 10;
      double y0 = vertical ? -10 : inset, y1 = vertical ? along + 10 : t - inset;
      double const r = (t - 2 * inset) / 2.0;
      if (piece == 1 || piece == 3) {
        (vertical ? y1 : x1) = along;
      } else if (piece == 2 || piece == 4) {
        (vertical ? y0 : x0) = 0;
      }
      body.paint(roundRect(x0, y0, x1, y1, r), 150);
      edge.paint(minus(roundRect(x0, y0, x1, y1, r), roundRect(x0 + b, y0 + b, x1 - b, y1 - b, std::fmax(0.0, r - b))), 230);
      if (piece >= 3) {
        // Grip: three short ridges across the thumb.
        for (int i = 0; i < 3; ++i) {
          double const p = along * (0.3 + 0.2 * i);
          edge.paint(vertical ? capsule(t * 0.35, p, t * 0.65, p, b * 0.4) : capsule(p, t * 0.35, p, t * 0.65, b * 0.4), 230);
        }
      }
      put(set, first + 1 + piece, scale, {{&body, 0}, {&edge, 1}});
    };
    thumb(kEdgeLength, 0);
    thumb(cap, 1);
    thumb(cap, 2);
    thumb(grip, 3);
    thumb(grip, 4);
    // Buttons: next (down or right), previous (up or left), and their pushed forms.
    for (int pushed = 0; pushed < 2; ++pushed)
      for (int next = 0; next < 2; ++next) {
        Canvas button(t, t);
        button.paint(roundRect(0.5, 0.5, t - 0.5, t - 0.5, 2 * scale), pushed ? 70 : 110);
        double const angle = vertical ? (next ? kPi / 2 : -kPi / 2) : (next ? 0 : kPi);
        Canvas arrow = arrowCanvas(t, angle, t * 0.5, 235);
        for (size_t i = 0; i < arrow.alpha.size(); ++i)
          button.paintCoverage(int(i) % t, int(i) / t, arrow.alpha[i], 235);
        put(set, first + 6 + (next ? 0 : 1) + 2 * pushed, scale, button);
      }
  }
  for (int pushed = 0; pushed < 2; ++pushed) {
    Canvas pan(t, t);
    pan.paint(disc(t / 2.0, t / 2.0, t * 0.42), pushed ? 90 : 150);
    pan.paint(disc(t / 2.0, t / 2.0, t * 0.15), 235);
    put(set, 20 + pushed, scale, pan);
  }
}

// ---------------------------------------------------------------------------------------------
// Colour picker: the white and black gradients over the hue field and the hue strip, in their
// own colours (four bytes a pixel) and the two selectors, in the picker's geometry: a field of 256 x
// 256 units, a strip 32 wide, a strip selector twice the strip's height with its bar in the middle
// row, and a field selector 30 units square around its centre.

void drawColorPickerSet(qel::CImageSet& set, double scale) {
  int const field = px(256, scale), strip = px(32, scale);
  // The white and black gradients in their own colours (blue, green, red and alpha): tinted by a
  // view colour, the square would run from the panel's colour instead of from white.
  std::vector<unsigned char> white(size_t(field * field * 4)), black(size_t(field * field * 4));
  for (int y = 0; y < field; ++y)
    for (int x = 0; x < field; ++x) {
      unsigned char* w = white.data() + (y * field + x) * 4;
      unsigned char* b = black.data() + (y * field + x) * 4;
      w[0] = w[1] = w[2] = 255;
      w[3] = uint8_t(roundToInt(255 * (1.0 - (x + 0.5) / field)));
      b[0] = b[1] = b[2] = 0;
      b[3] = uint8_t(roundToInt(255 * (y + 0.5) / field));
    }
  imageAt(set, 1, 1).getLayer(0)->compile(0, white.data(), field, field, 32, 0, 0, 0, 0, 0.0, 4, scale);
  imageAt(set, 2, 1).getLayer(0)->compile(0, black.data(), field, field, 32, 0, 0, 0, 0, 0.0, 4, scale);
  // The hue strip, stored as blue, green, red and alpha: hue 1 at the top down to hue 0 at the
  // bottom, as the picker reads a position on it.
  std::vector<unsigned char> hue(size_t(strip * field * 4));
  for (int y = 0; y < field; ++y) {
    double red, green, blue;
    qel::CColor::getSpectrumColor(1.0 - (y + 0.5) / field, red, green, blue);
    for (int x = 0; x < strip; ++x) {
      unsigned char* p = hue.data() + (y * strip + x) * 4;
      p[0] = uint8_t(roundToInt(blue * 255));
      p[1] = uint8_t(roundToInt(green * 255));
      p[2] = uint8_t(roundToInt(red * 255));
      p[3] = 255;
    }
  }
  imageAt(set, 3, 1).getLayer(0)->compile(0, hue.data(), strip, field, 32, 0, 0, 0, 0, 0.0, 4, scale);
  // The selectors lie on colours of every lightness (the strip's yellow and blue, the square's
  // white and black): each is drawn in two colour slots, a rim in slot 0 and a rim inside it in
  // slot 1, which the picker's views take from two palette colours of opposite lightness, so that
  // one of them stands out on whatever lies under it. Slot 0 is the view's own colour.
  // Selector of the strip: a frame across it, open in the middle, where the hue shows.
  int const sh = px(5, scale);
  double const b = std::fmax(1.0, std::round(scale));
  Canvas spectrumOuter(strip, sh), spectrumInner(strip, sh);
  spectrumOuter.paint(minus(roundRect(0, 0, strip, sh, 1.5 * scale), roundRect(b, b, strip - b, sh - b, 0.0)), 255);
  spectrumInner.paint(minus(roundRect(b, b, strip - b, sh - b, 0.0), roundRect(2 * b, 2 * b, strip - 2 * b, sh - 2 * b, 0.0)),
                      255);
  put(set, 4, scale, {{&spectrumOuter, 0}, {&spectrumInner, 1}});
  // Selector of the field: a ring, the outer half in slot 0 and the inner half in slot 1.
  int const gs = px(11, scale);
  Canvas gradOuter(gs, gs), gradInner(gs, gs);
  gradOuter.paint(ring(gs / 2.0, gs / 2.0, gs * 0.4, gs * 0.48), 255);
  gradInner.paint(ring(gs / 2.0, gs / 2.0, gs * 0.3, gs * 0.4), 255);
  put(set, 5, scale, {{&gradOuter, 0}, {&gradInner, 1}});
}

// ---------------------------------------------------------------------------------------------
// Control surface: points (kind 0 round, kind 3 anchor square) with their half-pixel variants
// (+1 half a pixel right, +2 half a pixel down, +3 both), the outlines of selected (+10) and
// active points, the slider handles with caps, bar and shadow, and the select-area edges.

void drawCSurfaceSet(qel::CImageSet& set, double scale, qel::CBrushSet const& brushes) {
  (void)brushes;
  // The surface draws every image at the pixel of the point it shows: points, outlines, handles
  // and shadows carry their centre as their offset, the strip caps theirs, and the bar starts at
  // the strip's start and is long enough for any strip (its clip region ends it).
  auto putCentred = [&](int index, Canvas const& canvas, int xOffset, int yOffset) {
    canvas.compileInto(*imageAt(set, index, 1).getLayer(0), 0, scale, xOffset, yOffset);
  };
  int const size = px(11, scale) | 1;
  double const r = 3.5 * scale, outline = 5.0 * scale, b = std::fmax(1.0, scale);
  for (int kind : {0, 3}) {
    for (int v = 0; v < 4; ++v) {
      double const cx = size / 2.0 + ((v & 1) ? 0.5 : 0.0), cy = size / 2.0 + ((v & 2) ? 0.5 : 0.0);
      auto shape = [&](double extent) {
        return kind == 0 ? disc(cx, cy, extent) : roundRect(cx - extent, cy - extent, cx + extent, cy + extent, 0.5 * scale);
      };
      Canvas dot(size, size), selected(size, size), active(size, size);
      dot.paint(shape(r), 255);
      selected.paint(minus(shape(outline), shape(outline - b)), 255);
      active.paint(minus(shape(outline), shape(outline - 1.5 * b)), 255);
      active.paint(minus(shape(outline + b), shape(outline)), 0, 0.6);
      int const point = 10 * kind + v;
      putCentred(point, dot, -(size / 2), -(size / 2));
      putCentred(point + 10, selected, -(size / 2), -(size / 2));
      int activeIndex = point <= 9 ? point + 20 : point + 10;
      if (activeIndex >= 40 && activeIndex <= 49)
        activeIndex += 30;
      putCentred(activeIndex, active, -(size / 2), -(size / 2));
    }
  }
  // Slider handles: vertical layer (100) and horizontal layer (200).
  for (int axis = 0; axis < 2; ++axis) {
    int const base = axis == 0 ? 100 : 200;
    bool const vertical = axis == 0;
    int const along = px(8, scale), across = px(16, scale);
    int const hw = vertical ? across : along, hh = vertical ? along : across;
    for (int selectedHandle = 0; selectedHandle < 2; ++selectedHandle) {
      Canvas handle(hw, hh);
      handle.paint(roundRect(0.5, 0.5, hw - 0.5, hh - 0.5, 2 * scale), selectedHandle ? 255 : 200);
      handle.paint(vertical ? capsule(hw * 0.3, hh / 2.0, hw * 0.7, hh / 2.0, b * 0.5) : capsule(hw / 2.0, hh * 0.3, hw / 2.0, hh * 0.7, b * 0.5), 60);
      putCentred(base + selectedHandle, handle, -(hw / 2), -(hh / 2));
    }
    int const thick = px(4, scale), barLength = px(1600, scale);
    Canvas cap(thick, thick);
    cap.paint(disc(thick / 2.0, thick / 2.0, thick / 2.0), 50);
    putCentred(base + 2, cap, -(thick / 2), -(thick / 2));
    putCentred(base + 4, cap, -(thick / 2), -(thick / 2));
    Canvas bar(vertical ? thick : barLength, vertical ? barLength : thick);
    bar.paint(roundRect(0, 0, bar.w, bar.h, 0), 50);
    putCentred(base + 3, bar, vertical ? -(thick / 2) : 0, vertical ? 0 : -(thick / 2));
    int const pad = px(2, scale);
    Canvas shadow(hw + 2 * pad, hh + 2 * pad);
    paintShadow(shadow, pad * 2.0, 0.8, 1.5);
    putCentred(base + 5, shadow, -(hw / 2) - pad, -(hh / 2) - pad);
  }
  // Select-area edges: dashes tiled along the edge.
  int const dash = px(4, scale);
  Canvas horizontal(2 * dash, 1), verticalEdge(1, 2 * dash);
  for (int i = 0; i < dash; ++i) {
    horizontal.paintCoverage(i, 0, 1.0, 255);
    verticalEdge.paintCoverage(0, i, 1.0, 255);
  }
  put(set, 50, scale, horizontal);
  put(set, 60, scale, verticalEdge);
}

// ---------------------------------------------------------------------------------------------
// Small controls.

void drawCheckboxSet(qel::CImageSet& set, double scale, qel::CBrushSet const& brushes) {
  int const s = px(13, scale);
  double const b = std::fmax(1.0, scale);
  for (int pushed = 0; pushed < 2; ++pushed) {
    Canvas box(s, s);
    box.paint(roundRect(0.5, 0.5, s - 0.5, s - 0.5, 2 * scale), pushed ? 200 : 170);
    box.paint(roundRect(0.5 + b, 0.5 + b, s - 0.5 - b, s - 0.5 - b, 2 * scale - b), pushed ? 90 : 40);
    put(set, pushed ? 3 : 1, scale, box);
  }
  Canvas tick(s, s);
  tick.strokeLine({{s * 0.25, s * 0.5}, {s * 0.43, s * 0.7}, {s * 0.76, s * 0.28}}, brushNear(brushes, 2.0), 255);
  put(set, 2, scale, tick);
}

void drawCloseSet(qel::CImageSet& set, double scale, qel::CBrushSet const& brushes) {
  int const s = px(12, scale);
  for (int pushed = 0; pushed < 2; ++pushed) {
    Canvas close(s, s);
    if (pushed)
      close.paint(disc(s / 2.0, s / 2.0, s * 0.5), 90);
    close.strokeLine({{s * 0.28, s * 0.28}, {s * 0.72, s * 0.72}}, brushNear(brushes, 1.5), 240);
    close.strokeLine({{s * 0.72, s * 0.28}, {s * 0.28, s * 0.72}}, brushNear(brushes, 1.5), 240);
    put(set, 1 + pushed, scale, close);
  }
}

void drawButtonABSet(qel::CImageSet& set, double scale, qel::CBrushSet const& brushes) {
  // Two halves of a switch: the left half lit shows A, the right half lit shows B; image 3 is the
  // whole switch lit, for pressing.
  int const w = px(30, scale), h = px(14, scale);
  qel::CBrush const& pen = brushNear(brushes, 1.5);
  for (int which = 1; which <= 3; ++which) {
    Canvas body(w, h);
    body.paint(roundRect(0.5, 0.5, w - 0.5, h - 0.5, 3 * scale), 90);
    if (which == 1 || which == 3)
      body.paint(roundRect(0.5, 0.5, w / 2.0, h - 0.5, 3 * scale), 210);
    if (which == 2 || which == 3)
      body.paint(roundRect(w / 2.0, 0.5, w - 0.5, h - 0.5, 3 * scale), 210);
    // A and B as strokes, so that they need no font.
    double const top = h * 0.22, bottom = h * 0.78, ax = w * 0.25, bx = w * 0.68;
    body.strokeLine({{ax - h * 0.22, bottom}, {ax, top}, {ax + h * 0.22, bottom}}, pen, 20);
    body.strokeLine({{ax - h * 0.12, h * 0.58}, {ax + h * 0.12, h * 0.58}}, pen, 20);
    body.strokeLine({{bx, bottom}, {bx, top}, {bx + h * 0.2, top}, {bx + h * 0.3, h * 0.36}, {bx + h * 0.2, h * 0.5},
                     {bx, h * 0.5}, {bx + h * 0.24, h * 0.5}, {bx + h * 0.34, h * 0.64}, {bx + h * 0.24, bottom}, {bx, bottom}},
                    pen, 20);
    put(set, which, scale, body);
  }
}

void drawHistorySet(qel::CImageSet& set, double scale, qel::CBrushSet const& brushes) {
  // Undo, redo and the history list, plain and active.
  int const s = px(14, scale);
  qel::CBrush const& pen = brushNear(brushes, 2.0);
  for (int active = 0; active < 2; ++active) {
    double const shade = active ? 255 : 190;
    for (int which = 0; which < 3; ++which) {
      Canvas icon(s, s);
      if (which < 2) {
        // Undo: a hook from the lower right up over the top, ending in an arrowhead pointing
        // left; redo is its mirror image.
        double const dir = which == 0 ? 1.0 : -1.0;
        auto at = [&](double x, double y) { return qel::CPoint{s / 2.0 + dir * (x - 0.5) * s, y * s}; };
        std::vector<qel::CPoint> curve;
        for (int i = 0; i <= 12; ++i) {
          double const a = kPi / 2 - kPi * i / 12.0; // bottom, through the right, to the top
          curve.push_back(at(0.55 + 0.24 * std::cos(a), 0.55 + 0.24 * std::sin(a)));
        }
        curve.push_back(at(0.36, 0.31));
        icon.strokeLine(curve, pen, shade);
        icon.paint(polygon({at(0.12, 0.31), at(0.38, 0.12), at(0.38, 0.5)}), shade);
      } else {
        for (int i = 0; i < 3; ++i) {
          double const y = s * (0.28 + 0.22 * i);
          icon.strokeLine({{s * 0.2, y}, {s * 0.8, y}}, brushNear(brushes, 1.5), shade);
        }
      }
      put(set, 1 + which + 3 * active, scale, icon);
    }
  }
}

void drawListOutlineSet(qel::CImageSet& set, double scale) {
  int const s = px(10, scale);
  put(set, 10, scale, arrowCanvas(s, 0, s * 0.6, 220));
}

// Ruler marks: image i is a tick i + 1 units long (major ticks reach further), one pixel wide.
void drawRulerSet(qel::CImageSet& set, double scale) {
  for (int i = 0; i <= 23; ++i) {
    int const length = px(i + 1, scale), width = px(1, scale);
    Canvas tick(width, length);
    tick.paint(roundRect(0, 0, width, length, 0), 200);
    put(set, i, scale, tick);
  }
}

void drawTextureSet(qel::CImageSet& set, double scale) {
  int const s = px(32, scale);
  Canvas plain(s, s);
  plain.paint(roundRect(0, 0, s, s, 0), 128);
  put(set, 0, scale, plain);
}

// Placeholders of our own for the maker's pictures: a framed panel with a simple mark, no text.
Canvas placeholder(int w, int h, int seed, double scale) {
  Canvas canvas(w, h);
  canvas.paint(roundRect(0, 0, w, h, 4 * scale), 60);
  canvas.paint(roundRect(2 * scale, 2 * scale, w - 2 * scale, h - 2 * scale, 3 * scale), 90);
  double const cx = w / 2.0, cy = h / 2.0, r = std::fmin(w, h) * 0.25;
  for (int i = 0; i <= seed % 5; ++i)
    canvas.paint(ring(cx, cy, r * (0.3 + 0.15 * i), r * (0.38 + 0.15 * i)), 150 + 10 * i);
  return canvas;
}

void drawScreenshotSet(qel::CImageSet& set, double scale) {
  for (int i = 1; i <= 10; ++i)
    put(set, i, scale, placeholder(px(160, scale), px(100, scale), i, scale));
}

void drawLogoSet(qel::CImageSet& set, double scale) {
  int const big = px(64, scale), small = px(24, scale);
  for (int which = 0; which < 2; ++which) {
    int const s = which == 0 ? big : small;
    Canvas logo(s, s);
    logo.paint(ring(s / 2.0, s / 2.0, s * 0.3, s * 0.46), 230);
    logo.paint(capsule(s * 0.55, s * 0.55, s * 0.85, s * 0.85, s * 0.07), 230);
    put(set, which, scale, logo);
  }
}

} // namespace

std::vector<ImageSetSpec> imageSetSpecs() {
  std::vector<ImageSetSpec> specs;
  for (NamedFrame const& frame : kFrames) {
    FrameStyle const style = frame.style;
    specs.push_back({frame.name, [style](qel::CImageSet& set, double scale, qel::CBrushSet const&) {
                       drawFrame(set, 1, scale, style);
                       range(set, "", 1, 8);
                     }});
  }
  // The shadows lie under the button that they cover, grown by their spread: each corner is at
  // least as large as the widest spread ("LR4 T2 B6" and "R1 B2" in "ui:button"), so the fill of
  // the frame's centre stays under the button's face and only the fall-off shows.
  specs.push_back({"shadow", [](qel::CImageSet& set, double scale, qel::CBrushSet const&) {
                     drawShadowFrame(set, scale, 6, 1.0, 1.6);
                     range(set, "", 1, 8);
                   }});
  specs.push_back({"shadowhard", [](qel::CImageSet& set, double scale, qel::CBrushSet const&) {
                     drawShadowFrame(set, scale, 2, 1.0, 0.6);
                     range(set, "", 1, 8);
                   }});
  specs.push_back({"groupcaption", [](qel::CImageSet& set, double scale, qel::CBrushSet const&) {
                     // A tab: only the top edge and the top corners.
                     drawFrame(set, 1, scale, {5, 4, 1, 190, 110, 1.0, 10}, {3, 6, 7});
                     range(set, "", 1, 8);
                     range(set, "Pushed", 1, 8);
                   }});
  specs.push_back({"button", [](qel::CImageSet& set, double scale, qel::CBrushSet const& brushes) {
                     drawButtonSet(set, scale, brushes);
                     range(set, "", 1, 8);
                     range(set, "Pushed", 11, 18);
                     range(set, "Active", 21, 28);
                     struct Single {
                       char const* name;
                       int index;
                     } const singles[] = {{"Lamp", 30},     {"LampOff", 31},  {"Arrow", 32},    {"ArrowSm", 33},
                                          {"ArrowUp", 34},  {"ArrowUpDn", 35}, {"ArrowRight", 36}, {"ArrowLeft", 37},
                                          {"IconLMB", 40},  {"IconLMBD", 41}, {"IconRMB", 42},  {"IconRMBD", 43},
                                          {"IconWheel", 44}, {"IconCTRL", 50}, {"IconCMD", 51},  {"HR", 60},
                                          {"DynListArrow", 70}, {"DynListCircle", 71}, {"Color", 80}};
                     for (Single const& s : singles)
                       range(set, s.name, s.index, s.index);
                   }});
  specs.push_back({"buttonab", [](qel::CImageSet& set, double scale, qel::CBrushSet const& brushes) {
                     drawButtonABSet(set, scale, brushes);
                     range(set, "", 1, 1);
                     range(set, "B", 2, 2);
                     range(set, "Active", 3, 3);
                     range(set, "Pushed", 3, 3);
                   }});
  specs.push_back({"checkbox", [](qel::CImageSet& set, double scale, qel::CBrushSet const& brushes) {
                     drawCheckboxSet(set, scale, brushes);
                     range(set, "", 1, 1);
                     range(set, "Active", 1, 1);
                     range(set, "Tick", 2, 2);
                     range(set, "Pushed", 3, 3);
                   }});
  specs.push_back({"close", [](qel::CImageSet& set, double scale, qel::CBrushSet const& brushes) {
                     drawCloseSet(set, scale, brushes);
                     range(set, "", 1, 1);
                     range(set, "Pushed", 2, 2);
                   }});
  specs.push_back({"colorpicker", [](qel::CImageSet& set, double scale, qel::CBrushSet const&) {
                     drawColorPickerSet(set, scale);
                     range(set, "GradWhite", 1, 1);
                     range(set, "GradBlack", 2, 2);
                     range(set, "Spectrum", 3, 3);
                     range(set, "SpectrumSelector", 4, 4);
                     range(set, "GradSelector", 5, 5);
                   }});
  specs.push_back({"csurface", [](qel::CImageSet& set, double scale, qel::CBrushSet const& brushes) {
                     drawCSurfaceSet(set, scale, brushes);
                   }});
  specs.push_back({"history", [](qel::CImageSet& set, double scale, qel::CBrushSet const& brushes) {
                     drawHistorySet(set, scale, brushes);
                     range(set, "", 1, 3);
                     range(set, "Active", 4, 6);
                     range(set, "Pushed", 4, 6);
                   }});
  specs.push_back({"knob", [](qel::CImageSet& set, double scale, qel::CBrushSet const& brushes) {
                     drawKnobSet(set, scale, brushes);
                     range(set, "", 0, 84);
                     range(set, "LabelBG", 100, 100);
                   }});
  specs.push_back({"listoutline", [](qel::CImageSet& set, double scale, qel::CBrushSet const&) {
                     drawListOutlineSet(set, scale);
                     range(set, "Arrow", 10, 10);
                   }});
  specs.push_back({"ruler", [](qel::CImageSet& set, double scale, qel::CBrushSet const&) {
                     drawRulerSet(set, scale);
                     range(set, "", 0, 23);
                   }});
  specs.push_back({"scroller", [](qel::CImageSet& set, double scale, qel::CBrushSet const&) {
                     drawScrollerSet(set, scale);
                     struct Named {
                       char const* name;
                       int first, last;
                     } const ranges[] = {{"VBase", 0, 0},   {"VBar", 1, 5},    {"VButtonNext", 6, 6}, {"VButtonPrev", 7, 7},
                                         {"VButtonNextPushed", 8, 8}, {"VButtonPrevPushed", 9, 9}, {"HBase", 10, 10},
                                         {"HBar", 11, 15},  {"HButtonNext", 16, 16}, {"HButtonPrev", 17, 17},
                                         {"HButtonNextPushed", 18, 18}, {"HButtonPrevPushed", 19, 19}, {"Pan", 20, 20},
                                         {"PanPushed", 21, 21}};
                     for (Named const& n : ranges)
                       range(set, n.name, n.first, n.last);
                   }});
  specs.push_back({"shadowknob", [](qel::CImageSet& set, double scale, qel::CBrushSet const&) {
                     drawShadowKnob(set, scale);
                     range(set, "", 1, 1);
                   }});
  specs.push_back({"texture", [](qel::CImageSet& set, double scale, qel::CBrushSet const&) { drawTextureSet(set, scale); }});
  specs.push_back({"screenshots", [](qel::CImageSet& set, double scale, qel::CBrushSet const&) {
                     drawScreenshotSet(set, scale);
                     for (int i = 1; i <= 10; ++i)
                       range(set, ("Product" + std::to_string(i)).c_str(), i, i);
                   }});
  specs.push_back({"quelmar", [](qel::CImageSet& set, double scale, qel::CBrushSet const&) {
                     drawLogoSet(set, scale);
                     range(set, "", 0, 0);
                     range(set, "Small", 1, 1);
                   }});
  return specs;
}

bool makeImageSet(ImageSetSpec const& spec, qel::CImageSet& set) {
  set.reset();
  for (double scale : kScales) {
    // Lines are drawn with the brushes of the scale being drawn.
    qel::CBrushSet brushes;
    if (!brushesForScale(scale, brushes))
      return false;
    spec.draw(set, scale, brushes);
  }
  return true;
}

} // namespace qelgfx
