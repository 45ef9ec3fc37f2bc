// The editor's frames draw only what changed: the meters redraw the lamps that moved, a sector
// keeps what lies below its moving views, and a frame with nothing to do draws nothing. What a
// user sees must not depend on it: through a run of meter readings and value changes, every
// frame's pixels equal those of the same state drawn whole, as after a resize.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "UI/CSectorMap.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/CWindowRenderer.h"
#include "plugins/Merivane/EditorRig.h"

namespace qeltest::editorrig {
namespace frames {

// Blocks of a tone at `level` (full scale 1) in both channels: the output meter moves.
void playTone(RigHost& host, float level, int blocks) {
  std::vector<float> l(256), r(256), ol(256), orr(256);
  static long phase = 0;
  for (int b = 0; b < blocks; ++b) {
    for (size_t i = 0; i < l.size(); ++i, ++phase)
      l[i] = r[i] = level * float(std::sin(double(phase) * 0.0625));
    float* ins[] = {l.data(), r.data()};
    float* outs[] = {ol.data(), orr.data()};
    EXPECT_EQ(qelvst3test::processBlock32(host.c, ins, 2, outs, 2, 256, nullptr), Steinberg::kResultOk);
  }
}

// The window as the renderer's sectors hold it (0xAARRGGBB, the window's size).
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};
Picture picture(qel::CWindowRenderer& renderer) {
  qel::CSectorMap& map = *renderer.sectorMap;
  double w = 0, h = 0;
  renderer.getWindowSize(w, h);
  Picture out;
  out.width = int(std::lround(w));
  out.height = int(std::lround(h));
  out.pixels.assign(size_t(out.width) * size_t(out.height), 0);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      qel::CSector const* s = map.getSector(qel::CPointInt{x / qel::CSector::kSize, y / qel::CSector::kSize});
      if (!s || !s->bitmap.getPixels())
        continue;
      unsigned char const* p = s->bitmap.getPixels() + (y % qel::CSector::kSize) * s->bitmap.getStride() +
                               (x % qel::CSector::kSize) * 4;
      out.pixels[size_t(y) * size_t(out.width) + size_t(x)] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
  return out;
}

// Every sector dirty and without its snapshot, as after a resize: the state drawn whole.
void dirtyEverything(qel::CWindowRenderer& renderer) {
  qel::CSectorMap& map = *renderer.sectorMap;
  for (int y = 0; y < map.getRows(); ++y)
    for (int x = 0; x < map.getColumns(); ++x) {
      qel::CSector* sector = map.getSector(qel::CPointInt{x, y});
      sector->staticViews.clear();
      sector->dirtyRect = qel::CRectangle{x * 128.0, y * 128.0, 128, 128};
      map.makeDirty(qel::CPointInt{x, y});
    }
}

int differing(Picture const& a, Picture const& b) {
  if (a.width != b.width || a.height != b.height)
    return -1;
  int n = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    n += a.pixels[i] != b.pixels[i] ? 1 : 0;
  return n;
}

struct Step {
  char const* what;
  std::function<void(RigHost&)> act;
  double settle; // seconds of the editor's own timers after it
};

TEST(EditorFrames, EveryFrameOfMovingMetersAndValueChangesEqualsTheSameStateDrawnWhole) {
  RigHost host;
  ASSERT_TRUE(host.ok);
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  auto* renderer = qel::detail::objectAs<qel::CWindowRenderer>(e.find("ui.main-window.window-renderer"));
  ASSERT_NE(renderer, nullptr);
  auto* meter = qel::detail::objectAs<qel::CLevelMeter>(e.view("main-container.level-meter"));
  ASSERT_NE(meter, nullptr);
  e.park();

  Step const steps[] = {
      {"a quiet tone", [](RigHost& h) { playTone(h, 0.05f, 8); }, 0.1},
      {"rising", [](RigHost& h) { playTone(h, 0.3f, 4); }, 0.05},
      {"rising further", [](RigHost& h) { playTone(h, 0.7f, 4); }, 0.05},
      {"over full scale", [](RigHost& h) { playTone(h, 1.4f, 4); }, 0.05},
      {"falling below the peak", [](RigHost& h) { playTone(h, 0.1f, 4); }, 0.05},
      {"one block", [](RigHost& h) { playTone(h, 0.12f, 1); }, 0.03},
      {"bypass set by the host", [](RigHost& h) { h.setParam(qeltest::kBypass, 1.0); }, 0.4},
      {"bypass off, a tone", [](RigHost& h) { h.setParam(qeltest::kBypass, 0.0), playTone(h, 0.5f, 4); }, 0.4},
      {"a delay value", [](RigHost& h) { h.setParam(qeltest::aDelay(0, 3), 2.0 / 9.0), playTone(h, 0.6f, 2); }, 0.4},
      {"the mode", [](RigHost& h) { h.setParam(qeltest::delayMode(0), 0.5); }, 0.4},
      {"silence until the meter goes out", [](RigHost& h) { playTone(h, 0.0f, 2); }, 0.9},
      {"a tone again", [](RigHost& h) { playTone(h, 0.8f, 4); }, 0.05},
  };
  Picture last;
  int meterMoves = 0;
  for (Step const& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(host);
    e.run(step.settle);
    // A frame as the timers draw it, then the same state drawn whole: nothing runs in between.
    ASSERT_FALSE(qel::isError(renderer->render()));
    Picture const drawn = picture(*renderer);
    dirtyEverything(*renderer);
    ASSERT_FALSE(qel::isError(renderer->render()));
    Picture const whole = picture(*renderer);
    int const wrong = differing(drawn, whole);
    EXPECT_EQ(wrong, 0);
    if (wrong != 0) {
      savePng(drawn.pixels, drawn.width, drawn.height, std::string("editor-frames-drawn-") + step.what);
      savePng(whole.pixels, whole.width, whole.height, std::string("editor-frames-whole-") + step.what);
    }
    qel::CRectangle const m = e.rect("main-container.level-meter");
    if (!last.pixels.empty()) {
      double const before = meanBrightness(m, [&](int x, int y) { return last.pixels[size_t(y * last.width + x)]; });
      double const now = meanBrightness(m, [&](int x, int y) { return whole.pixels[size_t(y * whole.width + x)]; });
      meterMoves += std::fabs(now - before) > 0.5 ? 1 : 0;
    }
    last = whole;
  }
  savePng(last.pixels, last.width, last.height, "editor-frames-last");
  // The run moved the meter: the frames compared above were meter frames.
  EXPECT_GE(meterMoves, 6);
}

} // namespace frames
} // namespace qeltest::editorrig
