// What the renderer paints into a window embedded on a real X11 display (run under Xvfb by
// scripts/x11-check.sh, skipped without a display): the same scene pixel for pixel as the
// off-screen frame buffer, with shared memory and without it; a grown window repainted in its new
// area; a frame that changed nothing sends the server nothing. The captures are kept under build/.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Clipboard.h"
#include "Platform/OffscreenDesktop.h"
#include "Platform/X11Desktop.h"
#include "PngFile.h"
#include "WindowTestSupport.h"
#include "X11TestHost.h"

using qel::CRectangle;
using qel::CString;
using qel::platform::CX11Desktop;
using qeltest::WindowTestRenderer;
using qeltest::X11TestHost;

namespace {

// The plain form of the scene: every pixel a function of its window position, so that a pixel
// copied to the wrong place, in the wrong byte order or from the wrong sector shows.
uint32_t patternAt(int x, int y) { return uint32_t(((x * 7) & 0xff) << 16 | ((y * 5) & 0xff) << 8 | ((x ^ y) & 0xff)); }

// Draws the pattern over the part of the sector that it covers; `solid` (0xRRGGBB) fills it
// with one colour instead.
class PatternView : public qeltest::WindowRootView {
public:
  static qel::CObject* create() { return new PatternView; }
  bool prepareDraw() override { return true; }
  void draw(qel::CSector const& sector) override {
    CRectangle const area = getViewArea()->TotalRect;
    qel::CLinearBitmap& bitmap = *sector.targetBitmap;
    int const sx = sector.sectorRect.x, sy = sector.sectorRect.y;
    for (int y = 0; y < bitmap.getHeight(); ++y) {
      for (int x = 0; x < bitmap.getWidth(); ++x) {
        int const wx = sx + x, wy = sy + y;
        if (wx < area.x || wy < area.y || wx >= area.x + area.width || wy >= area.y + area.height)
          continue;
        uint32_t const c = solid ? solid : patternAt(wx, wy);
        unsigned char* p = bitmap.getPixels() + y * bitmap.getStride() + x * 4;
        p[0] = uint8_t(c >> 16);
        p[1] = uint8_t(c >> 8);
        p[2] = uint8_t(c);
      }
    }
  }
  uint32_t solid = 0;
};

// A view of the class at a rectangle of its window, laid out over the root view.
PatternView* patternView(qeltest::WindowRig& rig, qel::CObject* under, char const* name, CRectangle const& r) {
  std::string const border = "L" + std::to_string(int(r.x)) + " T" + std::to_string(int(r.y));
  std::string const width = std::to_string(r.width), height = std::to_string(r.height);
  qel::CAttributeMap values;
  qeltest::WindowAttrs const attrs{{"placement", "overlay"}, {"alignment-h", "left"}, {"alignment-v", "top"},
                                   {"outer-border", border.c_str()}, {"width", width.c_str()}, {"height", height.c_str()}};
  for (auto const& a : attrs)
    values[CString(a.first)].assignOptimal(CString(a.second));
  qel::cptr<qel::CObject*> made;
  rig.lastError = qeltest::firstLine(under->createChild<qel::CObject>(made, CString("test:pattern-view"), CString(name), false, &values));
  auto* view = qel::detail::objectAs<PatternView>(made.Ptr);
  if (view && view->rootView) {
    EXPECT_EQ(view->rootView->updateDelayedOperations(), 0);
  }
  return view;
}

constexpr int SceneWidth = 300; // two whole sectors and part of a third across,
constexpr int SceneHeight = 200; // one and part of a second down

// The scene: the pattern over the whole window (and beyond, for a grown window), a solid block
// across a sector corner, and a small pattern piece on top.
WindowTestRenderer* buildScene(qeltest::WindowRig& rig) {
  rig.add("test:pattern-view", &PatternView::create, &qel::CView::registerHandlers);
  WindowTestRenderer* main = rig.window(rig.ui, "main", SceneWidth, SceneHeight, {}, {{"is-main-window", "1"}}, false);
  if (!main)
    return nullptr;
  qel::CObject* top = main->getRootView();
  if (!patternView(rig, top, "pattern", CRectangle{0, 0, 600, 400}))
    return nullptr;
  PatternView* block = patternView(rig, top, "block", CRectangle{100, 90, 60, 70});
  if (!block)
    return nullptr;
  block->solid = 0x3080c0;
  if (!patternView(rig, top, "piece", CRectangle{120, 100, 20, 20}))
    return nullptr;
  // The window's first frame enters the views in its sectors.
  rig.lastError = qeltest::firstLine(main->runEvent(CString("content-ready")));
  return rig.lastError.empty() ? main : nullptr;
}

bool savePng(std::vector<uint32_t> const& pixels, int width, int height, std::string const& name) {
  qel::CLinearBitmap bitmap;
  if (bitmap.resize(width, height) || pixels.size() != size_t(width) * size_t(height))
    return false;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t const c = pixels[size_t(y) * size_t(width) + size_t(x)];
      unsigned char* p = bitmap.getPixels() + y * bitmap.getStride() + x * 4;
      p[0] = uint8_t(c >> 16);
      p[1] = uint8_t(c >> 8);
      p[2] = uint8_t(c);
    }
  return qeltest::writePng(bitmap, std::string(QEL_TEST_BUILD_DIR) + "/" + name);
}

// The scene's frame in the off-screen backend, as 0xRRGGBB rows.
std::vector<uint32_t> offscreenScene() {
  qeltest::WindowRig rig;
  qel::platform::COffscreenDesktop desktop;
  rig.setDesktop(&desktop);
  rig.setParentWindow(1);
  std::vector<uint32_t> pixels;
  WindowTestRenderer* main = buildScene(rig);
  EXPECT_NE(main, nullptr) << rig.lastError;
  if (!main)
    return pixels;
  for (int i = 0; i < 3; ++i)
    rig.frame();
  auto const* surface = static_cast<qel::platform::COffscreenSurface*>(main->surface.get());
  for (int y = 0; y < SceneHeight; ++y)
    for (int x = 0; x < SceneWidth; ++x)
      pixels.push_back(surface->getPixel(x, y));
  rig.root->release();
  rig.root = nullptr;
  rig.loop.runUntilIdle();
  return pixels;
}

class RendererX11Paint : public ::testing::Test {
protected:
  void SetUp() override {
    QEL_NEED_X11_DISPLAY(host.isOpen());
  }
  // A rig on the display with the scene embedded in a host's parent window.
  bool open(bool sharedMemory) {
    rig = std::make_unique<qeltest::WindowRig>();
    std::string error;
    desktop = CX11Desktop::open("", error);
    EXPECT_NE(desktop, nullptr) << error;
    if (!desktop)
      return false;
    desktop->allowSharedMemory(sharedMemory);
    rig->setDesktop(desktop.get());
    parent = host.createParent(40, 30, 700, 500);
    rig->setParentWindow(parent);
    main = buildScene(*rig);
    EXPECT_NE(main, nullptr) << rig->lastError;
    return main != nullptr;
  }
  void close() {
    if (rig && rig->root) {
      rig->root->release();
      rig->root = nullptr;
      rig->loop.runUntilIdle();
    }
    rig.reset();
    desktop.reset();
    if (parent)
      host.destroyWindow(parent);
    parent = 0;
  }
  void TearDown() override { close(); }
  // Frames and the display's events, until what the window shows has settled.
  void settle() {
    for (int i = 0; i < 10; ++i) {
      rig->frame();
      desktop->sync();
      rig->loop.runOnce(0.005);
    }
    host.sync();
  }
  std::vector<uint32_t> capture(int width, int height) { return host.capture(main->surface->getHandle(), width, height); }

  X11TestHost host;
  std::unique_ptr<qeltest::WindowRig> rig;
  std::unique_ptr<CX11Desktop> desktop;
  uintptr_t parent = 0;
  WindowTestRenderer* main = nullptr;
};

} // namespace

TEST_F(RendererX11Paint, TheEmbeddedWindowShowsTheOffscreenFrameWithAndWithoutSharedMemory) {
  std::vector<uint32_t> const expected = offscreenScene();
  ASSERT_EQ(expected.size(), size_t(SceneWidth) * SceneHeight);
  EXPECT_TRUE(savePng(expected, SceneWidth, SceneHeight, "x11-scene-offscreen.png"));
  EXPECT_EQ(expected[size_t(5) * SceneWidth + 7], patternAt(7, 5));
  EXPECT_EQ(expected[size_t(95) * SceneWidth + 105], 0x3080c0u);
  for (bool const shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared memory" : "XPutImage");
    ASSERT_TRUE(open(shared));
    settle();
    EXPECT_EQ(desktop->usesSharedMemory(), shared); // the virtual display is on this machine
    std::vector<uint32_t> const seen = capture(SceneWidth, SceneHeight);
    ASSERT_EQ(seen.size(), expected.size());
    EXPECT_TRUE(savePng(seen, SceneWidth, SceneHeight, shared ? "x11-scene-shm.png" : "x11-scene-putimage.png"));
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < seen.size(); ++i)
      if (seen[i] != expected[i] && differing++ == 0)
        first = i;
    EXPECT_EQ(differing, 0u) << "first at " << first % SceneWidth << "," << first / SceneWidth << ": " << std::hex
                             << seen[first] << " for " << expected[first];
    close();
  }
}

TEST_F(RendererX11Paint, AGrownWindowIsRepaintedInItsNewArea) {
  ASSERT_TRUE(open(true));
  settle();
  // The layout grows, its views follow, and the window with them.
  qel::CViewBasePlacement* top = main->rootView;
  ASSERT_EQ(top->setAttribute(CString("width"), 420.0, true), 0);
  ASSERT_EQ(top->setAttribute(CString("height"), 330.0, true), 0);
  ASSERT_EQ(top->updateDelayedOperations(), 0);
  ASSERT_EQ(top->getViewArea()->TotalRect.width, 420.0);
  ASSERT_EQ(main->runEvent(CString("update-window-bounds")), 0);
  settle();
  std::vector<uint32_t> const seen = capture(420, 330);
  ASSERT_EQ(seen.size(), size_t(420) * 330);
  EXPECT_TRUE(savePng(seen, 420, 330, "x11-scene-grown.png"));
  for (auto const& at : std::vector<std::pair<int, int>>{{299, 199}, {300, 10}, {419, 329}, {10, 250}, {350, 250}})
    EXPECT_EQ(seen[size_t(at.second) * 420 + size_t(at.first)], patternAt(at.first, at.second)) << at.first << "," << at.second;
}

TEST_F(RendererX11Paint, AFrameThatChangedNothingSendsTheServerNothing) {
  ASSERT_TRUE(open(true));
  settle();
  unsigned long const before = desktop->getRequestCount();
  for (int i = 0; i < 5; ++i)
    rig->frame();
  EXPECT_EQ(desktop->getRequestCount(), before);

  // A changed view does reach the server: one sector cleared for exposure, then its tile.
  std::string const pieceName = qeltest::text(main->getRootView()->getFullName()) + ".piece";
  auto* piece = qel::detail::objectAs<PatternView>(rig->root->findObject(CString(pieceName.c_str())));
  ASSERT_NE(piece, nullptr);
  piece->solid = 0x102030;
  piece->redrawAll();
  settle();
  EXPECT_GT(desktop->getRequestCount(), before);
  EXPECT_EQ(host.pixel(main->surface->getHandle(), 125, 105), 0x102030u);
}

// The clipboard of the X11 desktop is CLIPBOARD: text copied in the editor is served to other
// programs (UTF-8, Latin-1 and the target list), and theirs is read back with a bounded wait.
TEST(X11Clipboard, CopiedTextReachesOtherProgramsAndTheirsComesBack) {
  X11TestHost probe;
  QEL_NEED_X11_DISPLAY(probe.isOpen());
  qel::platform::COwnRunLoop loop;
  std::string error;
  std::unique_ptr<CX11Desktop> desktop = CX11Desktop::open("", error);
  ASSERT_NE(desktop, nullptr) << error;
  ASSERT_EQ(qel::platform::CDesktop::current(), desktop.get());
  qel::platform::ClipboardBackend* clipboard = qel::platform::getClipboardBackend();
  std::string const text = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac";
  ASSERT_TRUE(clipboard->setText(reinterpret_cast<unsigned char const*>(text.data()), text.size()));

  // Another program asks while the editor's loop runs.
  auto askFor = [&](char const* target, std::string& bytes) {
    std::atomic<bool> done{false};
    bool answered = false;
    std::thread reader([&] {
      X11TestHost other;
      answered = other.readClipboard(target, bytes, 5.0);
      done = true;
    });
    while (!done) {
      desktop->sync();
      loop.runOnce(0.005);
    }
    reader.join();
    return answered;
  };
  std::string bytes;
  ASSERT_TRUE(askFor("UTF8_STRING", bytes));
  EXPECT_EQ(bytes, text);
  ASSERT_TRUE(askFor("STRING", bytes));
  EXPECT_EQ(bytes, "Gr\xfc\xdf" "e ?");
  ASSERT_TRUE(askFor("TARGETS", bytes));
  EXPECT_EQ(bytes.size(), 3 * sizeof(long));
  EXPECT_FALSE(askFor("image/png", bytes)); // refused

  // Another program copies: pasting reads its text.
  std::atomic<bool> owned{false};
  int served = 0;
  std::thread server([&] {
    X11TestHost other;
    served = other.serveClipboard("elsewhere \xe2\x9c\x93", 5.0, &owned);
  });
  while (!owned)
    std::this_thread::yield();
  std::string pasted;
  qel::platform::ClipboardEncoding encoding = qel::platform::ClipboardEncoding::Latin1;
  EXPECT_TRUE(clipboard->getText(pasted, encoding));
  server.join();
  EXPECT_EQ(served, 1);
  EXPECT_EQ(pasted, "elsewhere \xe2\x9c\x93");
  EXPECT_EQ(encoding, qel::platform::ClipboardEncoding::UTF8);

  // With no owner at all the paste is empty, at once.
  EXPECT_FALSE(clipboard->getText(pasted, encoding));
  desktop.reset();
  EXPECT_NE(qel::platform::getClipboardBackend(), clipboard); // the in-process one again
}
