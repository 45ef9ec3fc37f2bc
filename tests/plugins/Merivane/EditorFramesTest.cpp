// The editor's frames draw only what changed: the meters redraw the lamps that moved, a sector
// keeps what lies below its moving views, and a frame with nothing to do draws nothing. What a
// user sees must not depend on it: through a run of meter readings and value changes, every
// frame's pixels equal those of the same state drawn whole, as after a resize.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/CTimer.h"
#include "UI/CSectorMap.h"
#include "UI/CUpdateTimer.h"
#include "UI/CWindowSharedData.h"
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

int differing(Picture const& a, Picture const& b) {
  if (a.width != b.width || a.height != b.height)
    return -1;
  int n = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    n += a.pixels[i] != b.pixels[i] ? 1 : 0;
  return n;
}

// A frame as the timers draw it, then the same state drawn whole (nothing runs in between): the
// pixels must agree. Returns the whole picture; a disagreement saves both under `what`.
Picture expectDrawnAsWhole(qel::CWindowRenderer& renderer, std::string const& what) {
  EXPECT_FALSE(qel::isError(renderer.render()));
  Picture const drawn = picture(renderer);
  markSectorsDirty(renderer); // the state drawn whole
  EXPECT_FALSE(qel::isError(renderer.render()));
  Picture whole = picture(renderer);
  int const wrong = differing(drawn, whole);
  EXPECT_EQ(wrong, 0);
  if (wrong != 0) {
    savePng(drawn.pixels, drawn.width, drawn.height, "editor-frames-drawn-" + what);
    savePng(whole.pixels, whole.width, whole.height, "editor-frames-whole-" + what);
  }
  return whole;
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
  qel::CWindowRenderer* renderer = e.renderer();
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
    Picture const whole = expectDrawnAsWhole(*renderer, step.what);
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

// The period the frame timers' system timer ticks at now, in milliseconds (-1: no such group).
int tickingMs(qel::CWindowRenderer& renderer) {
  qel::CWindowSharedData* windows = renderer.sharedData.get();
  qel::CUpdateTimerGroup* group = windows ? windows->findTimerGroup(renderer.renderTimer->interval) : nullptr;
  qel::CTimer* timer = group ? group->systemTimer.get() : nullptr;
  return timer ? int(std::lround(timer->getPeriod() * 1000.0)) : -1;
}

// In silence, with nothing drawn, the editor's frame timers fall to the rest rate; sound and
// input bring back the frame rate, and no frame drawn around the change differs from the whole.
TEST(EditorFrames, TimersRestInSilenceAndWakeForSoundAndInputWithTheSamePixels) {
  RigHost host;
  ASSERT_TRUE(host.ok);
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  qel::CWindowRenderer* renderer = e.renderer();
  ASSERT_NE(renderer, nullptr);
  qel::CWindowSharedData* windows = renderer->sharedData.get();
  ASSERT_NE(windows, nullptr);
  int const frameMs = renderer->renderTimer->interval;
  ASSERT_LT(frameMs, qel::CWindowSharedData::kRestPeriodMs);
  e.park();

  // Silence until the meters are dark and the set has rested (the meter's fall is audio time).
  auto restInSilence = [&](char const* what) {
    SCOPED_TRACE(what);
    for (int i = 0; i < 300 && !windows->areTimersResting(); ++i) {
      playTone(host, 0.0f, 19); // about as much audio as the time that passes: the meter falls as it would
      e.run(0.1);
    }
    ASSERT_TRUE(windows->areTimersResting());
    EXPECT_EQ(tickingMs(*renderer), qel::CWindowSharedData::kRestPeriodMs);
    expectDrawnAsWhole(*renderer, std::string("resting ") + what);
  };

  restInSilence("at first");
  qel::CRectangle const m = e.rect("main-container.level-meter");
  Picture const dark = picture(*renderer);
  // The first reading is drawn at the next resting tick, and that frame wakes the timers.
  playTone(host, 0.8f, 19); // a tenth of a second: more than one meter reading
  for (int i = 0; i < 300 && windows->areTimersResting(); ++i)
    e.run(0.05);
  EXPECT_FALSE(windows->areTimersResting());
  EXPECT_EQ(tickingMs(*renderer), frameMs);
  Picture const lit = expectDrawnAsWhole(*renderer, "woken by sound");
  double const before = meanBrightness(m, [&](int x, int y) { return dark.pixels[size_t(y * dark.width + x)]; });
  double const after = meanBrightness(m, [&](int x, int y) { return lit.pixels[size_t(y * lit.width + x)]; });
  EXPECT_GT(std::fabs(after - before), 0.5); // the meter moved

  // Input wakes the set at once, before any tick: a pointer move and a key that nothing takes.
  struct Waker {
    char const* what;
    std::function<void()> act;
  };
  Waker const wakers[] = {
      {"a pointer move", [&] { e.mouse(qel::platform::CMouseInput::Type::Move, qel::CPoint{2, 2}, 0); }},
      {"a key", [&] { e.key(0xFFE1, ""); }}, // a key the editor does not use
  };
  for (Waker const& waker : wakers) {
    restInSilence(waker.what);
    waker.act();
    EXPECT_FALSE(windows->areTimersResting()) << waker.what;
    EXPECT_EQ(tickingMs(*renderer), frameMs) << waker.what;
    e.park();
    e.run(0.1);
    expectDrawnAsWhole(*renderer, std::string("woken by ") + waker.what);
  }

  // Resting and asleep at once: a window nobody can see stops the timers at either rate; input
  // while it is hidden changes only their period, and the window shown again ticks at frame rate.
  restInSilence("before hiding");
  qel::CTimer* frameTimer = windows->findTimerGroup(frameMs)->systemTimer.get();
  ASSERT_NE(frameTimer, nullptr);
  e.surface()->setCovered(true);
  ASSERT_TRUE(windows->areTimersAsleep());
  EXPECT_FALSE(frameTimer->isInstalled());
  e.key(0xFFE1, "");
  EXPECT_FALSE(frameTimer->isInstalled());
  EXPECT_EQ(tickingMs(*renderer), frameMs);
  e.surface()->setCovered(false);
  EXPECT_FALSE(windows->areTimersAsleep());
  EXPECT_TRUE(frameTimer->isInstalled());
  EXPECT_EQ(tickingMs(*renderer), frameMs);
}

} // namespace frames
} // namespace qeltest::editorrig
