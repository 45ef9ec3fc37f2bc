// A view that shows a waveform draws it sector by sector through `CView::drawWaveform`: the
// stitched sectors must equal the waveform drawn in one piece into one bitmap (the plain
// reference form), in both forms and with time marks, across sector edges.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ControlTestSupport.h"
#include "Other/CBrush.h"
#include "UI/CViewArea.h"
#include "UI/CWaveform.h"

using qel::CRectangle;

namespace {

// A 3 x 3 stamp of full coverage, centred on the point.
qel::CBrush squareBrush() {
  qel::CBrush brush;
  brush.width = 3.0;
  brush.subPixelBits = 0;
  brush.stampSize = 3;
  brush.stampOffset = 1.5;
  unsigned char* bytes = brush.coverage.allocinit(9);
  for (int i = 0; i < 9; ++i)
    bytes[i] = 255;
  return brush;
}

qel::CColor g_marks = qeltest::solidColor(90, 160, 255);

class WaveView : public qel::CView {
public:
  static qel::CObject* create() { return new WaveView; }
  bool prepareDraw() override {
    waveform.prepareDraw(getViewArea()->TotalRect, columnForm, now);
    return true;
  }
  void draw(qel::CSector const& sector) override {
    drawWaveform(sector, getViewArea()->TotalRect, waveform, withBrush ? &brush : nullptr, getDrawColor(sector, 0), 255,
                 &g_marks, 255, columnForm);
  }
  qel::CWaveform waveform;
  qel::CBrush brush = squareBrush();
  bool columnForm = false;
  bool withBrush = true;
  double now = 0.0;
};

} // namespace

TEST(WaveformView, SectorsDrawWhatOnePieceDraws) {
  qeltest::ControlRig kit;
  kit.rig.add("test:wave-view", &WaveView::create, &qel::CView::registerHandlers);
  kit.palette.colors["Panel"] = qeltest::solidColor(255, 255, 255);
  ASSERT_NE(kit.window(320, 160), nullptr);
  auto* view = kit.control<WaveView>(kit.root, "test:wave-view", "wave");
  ASSERT_NE(view, nullptr);
  CRectangle const rect{100, 60, 200, 80}; // across two sector columns and two rows
  qeltest::ControlRig::place(view, rect);
  qel::CWaveform& w = view->waveform;
  w.span = 4.0;
  w.rate = 50.0;
  w.time = 20.0;
  w.holdLimit = 19.0;
  for (int i = 0; i < 160; ++i) {
    double const t = 16.0 + i * 0.02;
    double const v = 0.8 * std::sin(t * 3.0);
    qel::CWaveform::CWaveformElement e;
    e.lower = v - 0.1;
    e.upper = v + 0.1;
    w.elements[t].add(e);
  }
  view->now = 20.0;

  for (bool columns : {false, true}) {
    SCOPED_TRACE(columns);
    view->columnForm = columns;
    view->now += 0.1;
    auto drawn = kit.render({kit.root, view}, 320, 160);
    qeltest::savePng(*drawn, columns ? "waveform-view-columns" : "waveform-view-line", 2);

    qel::CLinearBitmap reference;
    reference.resize(320, 160);
    qeltest::fillBytes(reference, 0, 0, 0, 255);
    qel::CColor const white = qeltest::solidColor(255, 255, 255);
    w.drawWaveform(rect, &reference, 0, 0, qel::CRectangleInt{100, 60, 200, 80}, &white, 255, 1.0, &g_marks, 255,
                   view->brush, columns);
    EXPECT_TRUE(qeltest::changedPixels(*drawn, reference).empty());
    EXPECT_GT(qeltest::changedPixels(*drawn, *kit.render({kit.root}, 320, 160)).size(), 400u) << "something was drawn";
  }

  // Without a brush nothing is drawn, whatever the form.
  view->withBrush = false;
  auto none = kit.render({kit.root, view}, 320, 160);
  EXPECT_TRUE(qeltest::changedPixels(*none, *kit.render({kit.root}, 320, 160)).empty());
}
