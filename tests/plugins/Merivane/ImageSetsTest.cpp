// The embedded image sets as the library loads them: exactly the image numbers and ranges that the
// controls look up, at every scale; nine-piece frames that close around rectangles of any size;
// knob frames whose indicator points at their value; control-surface points with half-pixel
// variants. Pictures of the assembled frames and knobs are left in the build folder.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CObject.h"
#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "Support/ErrorText.h"
#include "UI/RasterTestSupport.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace {

using qel::CString;

// Sets the global UI scale for one scope and puts the former value back on leaving it, also when a
// failed ASSERT returns early from the test. Open the scope before loading a set that is meant for
// that scale.
struct ScaleScope {
  explicit ScaleScope(double scale) : previous(qel::LocalSettings.uiScale) { qel::LocalSettings.uiScale = scale; }
  ~ScaleScope() { qel::LocalSettings.uiScale = previous; }
  double previous;
};

// Both ends are included: span(1, 3) gives 1, 2 and 3. The result is empty when last is below
// first.
std::set<int> span(int first, int last) {
  std::set<int> out;
  for (int i = first; i <= last; ++i)
    out.insert(i);
  return out;
}

std::set<int> join(std::vector<std::set<int>> const& parts) {
  std::set<int> out;
  for (auto const& p : parts)
    out.insert(p.begin(), p.end());
  return out;
}

using Ranges = std::map<std::string, std::pair<int, int>>;

// The image numbers that the control surface computes: points of kinds 0 and 3 with their
// half-pixel variants, the outlines of selected and active points, handles with caps, bar and
// shadow, and the select-area edges.
std::set<int> csurfaceImages() {
  // The loops give 0-3, 10-13 and 20-23 for kind 0, then 30-33, 40-43 and 70-73 for kind 3; after
  // them come 100-105, 200-205, 50 and 60.
  std::set<int> out;
  for (int kind : {0, 3})
    for (int v = 0; v < 4; ++v) {
      int const point = 10 * kind + v;
      out.insert(point);
      out.insert(point + 10);
      // The active number lies 20 above the point for kind 0 but only 10 above it for kind 3. That
      // would land on the numbers just inserted for kind 3, so 40-49 moves up by 30: point 31
      // gives 41, then 71.
      int active = point <= 9 ? point + 20 : point + 10;
      if (active >= 40 && active <= 49)
        active += 30;
      out.insert(active);
    }
  for (int base : {100, 200})
    for (int i = 0; i <= 5; ++i)
      out.insert(base + i);
  out.insert(50);
  out.insert(60);
  return out;
}

// What one set must hold. The two fields are checked separately, because a range may cover numbers
// that have no image and several ranges may share one image.
struct SetRow {
  std::string name;
  std::set<int> images;
  Ranges ranges;
};

// The expected contents, written out by hand apart from the regular runs. A set that gains or
// loses an image or a range needs its row changed here, since the comparison is exact in both
// directions.
std::vector<SetRow> setTable() {
  std::vector<SetRow> rows;
  for (char const* frame : {"editbox", "frame", "instancename", "levelmeter", "multichange", "popup", "popup2", "shadow",
                            "shadowhard", "statusbar"})
    rows.push_back({frame, span(1, 8), {{"", {1, 8}}}});
  // Only three of the eight pieces exist, yet both ranges still cover 1 to 8, so a lookup by range
  // has to cope with missing images.
  rows.push_back({"groupcaption", {4, 7, 8}, {{"", {1, 8}}, {"Pushed", {1, 8}}}});
  Ranges button = {{"", {1, 8}}, {"Pushed", {11, 18}}, {"Active", {21, 28}}};
  std::pair<char const*, int> const singles[] = {
      {"Lamp", 30},     {"LampOff", 31},  {"Arrow", 32},    {"ArrowSm", 33},   {"ArrowUp", 34},      {"ArrowUpDn", 35},
      {"ArrowRight", 36}, {"ArrowLeft", 37}, {"IconLMB", 40},  {"IconLMBD", 41},  {"IconRMB", 42},      {"IconRMBD", 43},
      {"IconWheel", 44}, {"IconCTRL", 50}, {"IconCMD", 51},  {"HR", 60},        {"DynListArrow", 70}, {"DynListCircle", 71},
      {"Color", 80}};
  // Starts with the three nine-piece states; the loop below adds each single image to this set and
  // to the ranges together, so the two cannot drift apart.
  std::set<int> buttonImages = join({span(1, 8), span(11, 18), span(21, 28)});
  for (auto const& s : singles) {
    button[s.first] = {s.second, s.second};
    buttonImages.insert(s.second);
  }
  rows.push_back({"button", buttonImages, button});
  // Active and Pushed name the same image, so this set has four ranges over three images.
  rows.push_back({"buttonab", span(1, 3), {{"", {1, 1}}, {"B", {2, 2}}, {"Active", {3, 3}}, {"Pushed", {3, 3}}}});
  rows.push_back({"checkbox", span(1, 3), {{"", {1, 1}}, {"Active", {1, 1}}, {"Tick", {2, 2}}, {"Pushed", {3, 3}}}});
  rows.push_back({"close", span(1, 2), {{"", {1, 1}}, {"Pushed", {2, 2}}}});
  rows.push_back({"colorpicker", span(1, 5),
                  {{"GradWhite", {1, 1}}, {"GradBlack", {2, 2}}, {"Spectrum", {3, 3}}, {"SpectrumSelector", {4, 4}}, {"GradSelector", {5, 5}}}});
  // No named ranges: these images are reached by number alone.
  rows.push_back({"csurface", csurfaceImages(), {}});
  rows.push_back({"history", span(1, 6), {{"", {1, 3}}, {"Active", {4, 6}}, {"Pushed", {4, 6}}}});
  // 85 frames, then a gap: 85 to 99 must stay empty for the comparison to hold.
  rows.push_back({"knob", join({span(0, 84), {100}}), {{"", {0, 84}}, {"LabelBG", {100, 100}}}});
  rows.push_back({"listoutline", {10}, {{"Arrow", {10, 10}}}});
  rows.push_back({"ruler", span(0, 23), {{"", {0, 23}}}});
  rows.push_back({"scroller", span(0, 21),
                  {{"VBase", {0, 0}}, {"VBar", {1, 5}}, {"VButtonNext", {6, 6}}, {"VButtonPrev", {7, 7}},
                   {"VButtonNextPushed", {8, 8}}, {"VButtonPrevPushed", {9, 9}}, {"HBase", {10, 10}}, {"HBar", {11, 15}},
                   {"HButtonNext", {16, 16}}, {"HButtonPrev", {17, 17}}, {"HButtonNextPushed", {18, 18}},
                   {"HButtonPrevPushed", {19, 19}}, {"Pan", {20, 20}}, {"PanPushed", {21, 21}}}});
  rows.push_back({"shadowknob", {1}, {{"", {1, 1}}}});
  rows.push_back({"texture", {0}, {}});
  Ranges products;
  for (int i = 1; i <= 10; ++i)
    products["Product" + std::to_string(i)] = {i, i};
  rows.push_back({"screenshots", span(1, 10), products});
  rows.push_back({"quelmar", span(0, 1), {{"", {0, 0}}, {"Small", {1, 1}}}});
  return rows;
}

std::string setFile(std::string const& name) { return "../../../Gfx/Imagesets/" + name + ".is"; }

// Reports a failed load as a non-fatal failure and returns false, so that the caller can choose to
// skip this set or to end the test. An empty first line of the error text counts as success.
bool load(qel::CImageSet& set, std::string const& name) {
  std::string const err = qeltest::firstLine(set.loadSet(CString(setFile(name).c_str())));
  EXPECT_EQ(err, "") << name;
  return err.empty();
}

qel::CColor whiteRamp() {
  qel::CColor color;
  color.assignLinear(255, 255, 255);
  color.setOpacity(1.0);
  return color;
}

// The first-layer size of an image; 0 x 0 when it is missing.
std::pair<int, int> sizeOf(qel::CImageSet const& set, int index) {
  qel::CImage const* image = set.getImage(index);
  qel::CImageLayer const* layer = image ? image->getFirstLayer() : nullptr;
  return layer ? std::pair<int, int>{layer->data.storedWidth, layer->data.storedHeight} : std::pair<int, int>{0, 0};
}

// Alpha-weighted centre of a layer drawn alone (white over black), in layer pixels.
bool centroid(qel::CImageLayer const& layer, double& x, double& y, double& mass) {
  qel::CLinearBitmap bitmap;
  int const w = layer.data.storedWidth, h = layer.data.storedHeight;
  bitmap.resize(w, h);
  qeltest::fillBytes(bitmap, 0, 0, 0, 0);
  // The layer's own offsets are passed negated, to cancel them and put its first pixel at 0, 0. A
  // caller that wants image coordinates must add them back, as the knob test does.
  bitmap.drawImageLayer(layer, -layer.data.xOffset, -layer.data.yOffset, qel::CRectangleInt{0, 0, w, h}, whiteRamp(), 1.0, false);
  x = y = mass = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      double const v = qeltest::px(bitmap, i, j)[0];
      // The half takes the middle of the pixel: a single lit pixel in column 3 has its centre at
      // 3.5.
      x += v * (i + 0.5);
      y += v * (j + 0.5);
      mass += v;
    }
  // A blank layer has no centre. Returning here avoids dividing by zero and leaves x and y at 0.
  if (mass <= 0)
    return false;
  x /= mass;
  y /= mass;
  return true;
}

} // namespace

// Loads each set afresh under each scale and rebuilds both fields of its row from the loaded
// object. Comparing whole containers makes an unexpected image or range fail just as a missing one
// does.
TEST(ImageSets, EverySetHoldsExactlyItsImagesAndRangesAtEveryScale) {
  for (double scale : {0.8, 1.0, 1.25}) {
    ScaleScope scope(scale);
    for (SetRow const& row : setTable()) {
      SCOPED_TRACE(row.name + " at " + std::to_string(scale));
      qel::CImageSet set;
      if (!load(set, row.name))
        continue;
      std::set<int> held;
      // The numbering may have holes, so the count serves as the upper bound of the indices and
      // empty places are skipped.
      for (int i = 0; i < set.getImageCount(); ++i)
        if (set.getImage(i))
          held.insert(i);
      EXPECT_EQ(held, row.images);
      Ranges ranges;
      for (auto it = set.ranges.begin(); it != set.ranges.end(); ++it)
        ranges[qeltest::text(it.key())] = {it.value().first, it.value().last};
      EXPECT_EQ(ranges, row.ranges);
      for (int i : held) {
        qel::CImage const* image = set.getImage(i);
        // Fatal, unlike the comparisons above, because the lines below dereference the image.
        ASSERT_TRUE(image && image->getLayerCount() > 0) << i;
        for (int l = 0; l < image->getLayerCount(); ++l) {
          qel::CImageLayerData const& data = image->getLayer(l)->data;
          EXPECT_GT(data.storedWidth * data.storedHeight, 0) << i;
          EXPECT_NE(data.inPlaceData, nullptr) << i; // embedded pixels are used where they lie
        }
      }
    }
  }
}

TEST(ImageSets, TheSharedImageSetObjectsHoldTheirSets) {
  for (SetRow const& row : setTable()) {
    // The cast gives null both when no object has this name and when it is of another type; the
    // assertion then stops the test before the object is used.
    auto* object = dynamic_cast<qel::CImageSetObject*>(qel::CObject::SharedObject->findObjectInternal(CString(("shared::is." + row.name).c_str())));
    ASSERT_NE(object, nullptr) << row.name;
    EXPECT_NE(object->getImageSet(), nullptr) << row.name;
  }
  EXPECT_NE(qel::CImageSetObject::findImage(CString("is.button"), CString("HR"), false), nullptr);
  EXPECT_NE(qel::CImageSetObject::findImage(CString("is.knob"), CString("LabelBG"), false), nullptr);
}

// Lays out each frame at three sizes as a grid of three by three cells and counts how often a
// piece covers each pixel, while drawing the same layout into a sheet. The counts prove the
// geometry from the sizes of the first layers; the drawn pixels are then used to check the border
// line.
TEST(ImageSets, FramePiecesCloseAroundRectanglesWithoutGapOrOverlap) {
  struct Frame {
    std::string set;
    int first;
    bool solidEdge; // a drawn border line along the outside
  };
  std::vector<Frame> frames;
  for (char const* name : {"editbox", "frame", "instancename", "levelmeter", "multichange", "popup", "popup2", "statusbar"})
    frames.push_back({name, 1, true});
  frames.push_back({"shadow", 1, false});
  frames.push_back({"shadowhard", 1, false});
  for (int first : {1, 11, 21})
    frames.push_back({"button", first, true});
  // Even and odd lengths, so that edge pieces also have to be cut off where their length does not
  // divide the side.
  int const sizes[3][2] = {{40, 30}, {57, 23}, {101, 64}};
  // Piece table: image (relative to the range) of each cell, column by column, top to bottom.
  int const table[3][3] = {{6, 1, 4}, {3, -1, 0}, {7, 2, 5}};
  for (double scale : {0.8, 1.0, 1.25}) {
    ScaleScope scope(scale);
    qel::CLinearBitmap sheet;
    // One column per size and one row per frame. A place of 112 by 72 holds the largest size, 101
    // by 64, with its margin of 6 before it; a larger size needs larger places here and in ox and
    // oy.
    sheet.resize(3 * 112, int(frames.size()) * 72);
    // The 40 is also what the border checks below compare with to find pixels left undrawn, so the
    // two must change together.
    qeltest::fillBytes(sheet, 40, 40, 48, 0);
    qel::CColor const color = whiteRamp();
    for (size_t f = 0; f < frames.size(); ++f) {
      qel::CImageSet set;
      if (!load(set, frames[f].set))
        continue;
      for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(frames[f].set + " range " + std::to_string(frames[f].first) + " at " + std::to_string(scale) + ", size " +
                     std::to_string(s));
        int const W = sizes[s][0], H = sizes[s][1];
        int const first = frames[f].first;
        auto size = [&](int piece) { return sizeOf(set, first + piece); };
        // Each outer column or row takes the larger of its two corners. A smaller corner would
        // leave part of its cell uncovered and fail the count, so the corners that share a side
        // must agree in size.
        int const L = std::max(size(4).first, size(6).first), R = std::max(size(7).first, size(5).first);
        int const T = std::max(size(7).second, size(6).second), B = std::max(size(4).second, size(5).second);
        // Keeps the middle column and row from getting a negative size. Equality is allowed and
        // leaves them empty.
        ASSERT_LE(L + R, W);
        ASSERT_LE(T + B, H);
        // With W at 40 and L and R both 8, the columns start at 0, 8 and 32 and are 8, 24 and 8
        // wide.
        int const colX[3] = {0, L, W - R}, colW[3] = {L, W - L - R, R};
        int const rowY[3] = {0, T, H - B}, rowH[3] = {T, H - T - B, B};
        std::vector<int> count(size_t(W * H), 0);
        int const ox = 6 + s * 112, oy = 6 + int(f) * 72;
        // The view fills the centre with the main shade of the bottom-right corner's first layer.
        qel::CImage const* fillImage = set.getImage(first + 5);
        if (fillImage && fillImage->getFirstLayer() && W - L - R > 0 && H - T - B > 0)
          sheet.drawFilledRect(qel::CRectangleInt{ox + L, oy + T, W - L - R, H - T - B}, color,
                               fillImage->getFirstLayer()->data.mainShade, 1.0);
        for (int c = 0; c < 3; ++c)
          for (int r = 0; r < 3; ++r) {
            // The table is indexed by column, then row: table[0][0] is 6, so for the range that
            // starts at 11 the top left corner is image 17. The centre has -1 and no piece.
            int const piece = table[c][r];
            if (piece < 0)
              continue;
            qel::CImage const* image = set.getImage(first + piece);
            ASSERT_NE(image, nullptr) << "piece " << piece;
            int const pw = size(piece).first, ph = size(piece).second;
            // Pieces sit at the cell's left (right column: right) and top (bottom row: bottom)
            // edge; edges repeat along their cell.
            int const px0 = c == 2 ? colX[c] + colW[c] - pw : colX[c];
            int const py0 = r == 2 ? rowY[r] + rowH[r] - ph : rowY[r];
            bool const tileH = c == 1, tileV = r == 1;
            // Where a piece does not repeat, the limit is its start plus one, so the loop runs
            // once. An edge piece 10 wide in a cell from 8 to 32 is placed at 8, 18 and 28, and
            // the last one is cut after 4 columns.
            for (int ty = py0; ty < (tileV ? rowY[r] + rowH[r] : py0 + 1); ty += ph)
              for (int tx = px0; tx < (tileH ? colX[c] + colW[c] : px0 + 1); tx += pw) {
                // Cuts the piece to its cell just as the clip rectangle does for the drawing
                // below, so that a last tile running past the end is not counted as overlap with
                // the corner.
                for (int y = std::max(ty, rowY[r]); y < std::min(ty + ph, rowY[r] + rowH[r]); ++y)
                  for (int x = std::max(tx, colX[c]); x < std::min(tx + pw, colX[c] + colW[c]); ++x)
                    ++count[size_t(y * W + x)];
                qel::CRectangleInt const cell{ox + colX[c], oy + rowY[r], colW[c], rowH[r]};
                for (int l = 0; l < image->getLayerCount(); ++l)
                  sheet.drawImageLayer(*image->getLayer(l), ox + tx, oy + ty, cell, color, 1.0, false);
              }
          }
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            bool const centre = x >= L && x < W - R && y >= T && y < H - B;
            // A count of 0 outside the centre is a gap and 2 or more an overlap. It is fatal at
            // the first wrong pixel, which avoids a message for every other pixel of the same
            // fault.
            ASSERT_EQ(count[size_t(y * W + x)], centre ? 0 : 1) << "pixel " << x << ", " << y;
          }
        if (frames[f].solidEdge) {
          // The border line runs unbroken along the straight parts of every side.
          for (int x = L; x < W - R; ++x) {
            EXPECT_NE(qeltest::px(sheet, ox + x, oy)[0], 40) << "top, column " << x;
            EXPECT_NE(qeltest::px(sheet, ox + x, oy + H - 1)[0], 40) << "bottom, column " << x;
          }
          for (int y = T; y < H - B; ++y) {
            EXPECT_NE(qeltest::px(sheet, ox, oy + y)[0], 40) << "left, row " << y;
            EXPECT_NE(qeltest::px(sheet, ox + W - 1, oy + y)[0], 40) << "right, row " << y;
          }
        }
      }
    }
    // The scale is part of the name, giving frames_80, frames_100 and frames_125, so that one pass
    // does not overwrite the picture of another.
    qeltest::savePng(sheet, "frames_" + std::to_string(int(scale * 100)), 2);
  }
}

// Finds the indicator of each frame as the weighted centre of layer 1 and compares its direction
// from the knob's centre with the angle that the frame number stands for.
TEST(ImageSets, KnobIndicatorsPointAtTheirValues) {
  for (double scale : {0.8, 1.0, 1.25}) {
    ScaleScope scope(scale);
    qel::CImageSet set;
    ASSERT_TRUE(load(set, "knob"));
    for (int k = 0; k <= 84; ++k) {
      qel::CImage const* frame = set.getImage(k);
      ASSERT_NE(frame, nullptr);
      ASSERT_EQ(frame->getLayerCount(), 3) << k;
      for (int l = 0; l < 3; ++l)
        EXPECT_EQ(frame->getLayer(l)->colorSlot, l) << k;
      qel::CImageLayerData const& base = frame->getLayer(0)->data;
      // The knob's centre lies above the middle of the image, at 45 percent of the height; both
      // angles depend on this point.
      double const cx = base.logicalWidth * 0.5, cy = base.logicalHeight * 0.45;
      // lround takes halves away from zero: 74 gives 59 at 0.8 and 93 at 1.25, where the product
      // is 92.5.
      EXPECT_EQ(base.logicalWidth, int(std::lround(74 * scale)));
      double x, y, mass;
      ASSERT_TRUE(centroid(*frame->getLayer(1), x, y, mass)) << k;
      // From layer pixels to image pixels, in which the centre above is given.
      x += frame->getLayer(1)->data.xOffset;
      y += frame->getLayer(1)->data.yOffset;
      // The knob's angle convention: 0 at the left, 0.25 at the top, clockwise; the scale runs
      // from 0.89 through the left to 0.60.
      double const measured = std::atan2(y - cy, x - cx) / (2 * M_PI) + 0.5;
      // Frame 0 gives 0.89, frame 42 gives 1.245 and frame 84 gives 1.60; taking off the whole
      // turn leaves 0.89, 0.245 and 0.60.
      double expected = 0.89 + (k / 84.0) * 0.71;
      expected -= std::floor(expected);
      double diff = std::fabs(measured - expected);
      // Takes the shorter way round the circle. Just either side of the left, 0.998 and 0.002
      // differ by 0.996, which becomes 0.004 of a turn, or 1.44 degrees.
      diff = std::min(diff, 1.0 - diff);
      // One frame is 0.71 / 84 of a turn, about 3.04 degrees, so an indicator that points exactly
      // at its neighbour's value already fails.
      EXPECT_LE(diff * 360.0, 3.0) << "frame " << k << " at scale " << scale;
    }
  }
}

// Compares variants 1 to 3 of each dot with variant 0 by their weighted centres. These are taken
// in layer pixels with the offsets left out, so the shift has to be in the pixels themselves.
TEST(ImageSets, ControlSurfaceHalfPixelVariantsAreTheDotMovedByHalfAPixel) {
  for (double scale : {0.8, 1.0, 1.25}) {
    ScaleScope scope(scale);
    qel::CImageSet set;
    ASSERT_TRUE(load(set, "csurface"));
    // Gives null for a missing image as well as for one without layers; the callers assert on it
    // before using the layer.
    auto firstLayer = [&set](int index) {
      qel::CImage const* image = set.getImage(index);
      return image ? image->getFirstLayer() : nullptr;
    };
    for (int kind : {0, 3}) {
      double x0, y0, m0;
      qel::CImageLayer const* dot = firstLayer(10 * kind);
      ASSERT_TRUE(dot && centroid(*dot, x0, y0, m0));
      for (int v = 1; v < 4; ++v) {
        double x, y, m;
        qel::CImageLayer const* moved = firstLayer(10 * kind + v);
        ASSERT_TRUE(moved && centroid(*moved, x, y, m));
        // The low bit of v asks for the shift to the right and the next bit for the shift down, so
        // variant 3 moves by half a pixel both ways.
        EXPECT_NEAR(x - x0, (v & 1) ? 0.5 : 0.0, 0.05) << kind << " " << v << " at " << scale;
        EXPECT_NEAR(y - y0, (v & 2) ? 0.5 : 0.0, 0.05) << kind << " " << v << " at " << scale;
        // The total weight must stay within 3 percent, which catches a dot that was cut off or
        // grew while its centre still came out right. m0 is above zero here, since centroid
        // returned true for it.
        EXPECT_NEAR(m / m0, 1.0, 0.03) << kind << " " << v << " at " << scale;
      }
    }
  }
}
