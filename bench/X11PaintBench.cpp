// Painting a whole 1000 x 600 window (8 x 5 sectors of 128 x 128) on an X11 display, from the
// repaint request to the server having drawn every tile: through shared memory (MIT-SHM) and with
// XPutImage. Needs a display ($DISPLAY, e.g. under xvfb-run); skipped without one.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Platform/RunLoop.h"
#include "Platform/X11Desktop.h"

namespace {

constexpr int Width = 1000;
constexpr int Height = 600;

// Blits the sectors a paint covers, as the window renderer does.
struct SectorSink : qel::platform::CSurfaceSink {
  SectorSink() : pixels(size_t(128) * 128 * 4) {
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = uint8_t(i * 7);
  }
  void onMouse(qel::platform::CMouseInput const&) override {}
  void onEnter(qel::platform::CMouseInput const&) override {}
  void onExit(qel::platform::CMouseInput const&) override {}
  void onKey(qel::platform::CKeyInput const&) override {}
  void onPaint(qel::CRectangleInt const& area) override {
    for (int y = area.y / 128; y * 128 < area.y + area.height; ++y)
      for (int x = area.x / 128; x * 128 < area.x + area.width; ++x)
        surface->blit(pixels.data(), 128 * 4, qel::CRectangleInt{x * 128, y * 128, 128, 128});
    ++paints;
  }
  void onDestroyed() override {}
  qel::platform::CSurface* surface = nullptr;
  std::vector<uint8_t> pixels;
  int paints = 0;
};

void BM_X11PaintFullWindow(benchmark::State& state) {
  char const* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("no X11 display");
    return;
  }
  qel::platform::COwnRunLoop loop;
  std::string error;
  std::unique_ptr<qel::platform::CX11Desktop> desktop = qel::platform::CX11Desktop::open("", error);
  if (!desktop) {
    state.SkipWithError(error.c_str());
    return;
  }
  bool const shared = state.range(0) != 0;
  desktop->allowSharedMemory(shared);
  SectorSink sink;
  qel::platform::CSurfaceParams params;
  params.kind = qel::platform::SurfaceKind::Normal;
  params.frame = qel::CRectangle{0, 0, Width, Height};
  std::unique_ptr<qel::platform::CSurface> surface = desktop->createSurface(params, &sink);
  if (!surface) {
    state.SkipWithError("no window");
    return;
  }
  sink.surface = surface.get();
  surface->show();
  for (int i = 0; i < 100 && sink.paints == 0; ++i) {
    desktop->sync();
    loop.runOnce(0.01);
  }
  if (shared && !desktop->usesSharedMemory()) {
    state.SkipWithError("the display offers no shared memory");
    return;
  }
  for (auto _ : state) {
    int const before = sink.paints;
    surface->invalidate(qel::CRectangleInt{0, 0, Width, Height});
    loop.runUntilIdle(); // the repaint request leaves
    for (int i = 0; i < 10000 && sink.paints == before; ++i)
      desktop->sync(); // its Expose comes back and is painted
    if (sink.paints == before) {
      state.SkipWithError("the window was never exposed");
      break;
    }
    desktop->sync(); // the server has drawn every tile
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Width * Height);
  surface.reset();
  desktop.reset();
}
BENCHMARK(BM_X11PaintFullWindow)->Arg(1)->Arg(0)->ArgName("shm")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
