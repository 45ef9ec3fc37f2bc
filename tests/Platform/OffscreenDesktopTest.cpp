/*
 * Drives an in-memory desktop without a display and checks what its surfaces, pointer, keyboard
 * focus, file chooser and launcher report. Sink stands at the receiving end: input reaches its
 * log, and a paint makes it fill the damaged rectangle and blit it back to the surface, where
 * getPixel can read it. Paints and chooser answers wait for a pass of the run loop, so the tests
 * check state before and after runUntilIdle. Injected input, by contrast, is logged without a
 * pass.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/OffscreenDesktop.h"
#include "Platform/RunLoop.h"

using qel::CPoint;
using qel::CRectangle;
using qel::CRectangleInt;
using namespace qel::platform;

namespace {

// Records what reaches it and paints each damaged rectangle in its colour.
class Sink : public CSurfaceSink {
public:
  void onMouse(CMouseInput const& input) override { log.push_back("mouse " + std::to_string(input.button)); }
  void onEnter(CMouseInput const&) override { log.push_back("enter"); }
  void onExit(CMouseInput const&) override { log.push_back("exit"); }
  void onKey(CKeyInput const& input) override { log.push_back("key " + std::to_string(input.keycode)); }
  void onPaint(CRectangleInt const& damage) override {
    damages.push_back(damage);
    // Rows are tightly packed, so the stride given to blit is width * 4. The fourth byte of each
    // pixel keeps the vector's initial zero.
    std::vector<uint8_t> pixels(size_t(damage.width) * size_t(damage.height) * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = red;
      pixels[i + 1] = 0x20;
      pixels[i + 2] = 0x30;
    }
    blitted = surface->blit(pixels.data(), damage.width * 4, damage);
  }
  void onDestroyed() override { log.push_back("destroyed"); }

  // Set by the test after createSurface, since the sink has to exist first. onPaint dereferences
  // it, so it must be set before a pass can paint a shown surface.
  CSurface* surface = nullptr;
  uint8_t red = 0x10;
  bool blitted = false;
  std::vector<std::string> log;
  std::vector<CRectangleInt> damages;
};

bool same(CRectangleInt const& a, CRectangleInt const& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

} // namespace

TEST(OffscreenDesktop, DamageIsPaintedOnTheNextPassAndBlitOnlyThere) {
  COwnRunLoop loop;
  COffscreenDesktop desktop;
  Sink sink;
  CSurfaceParams params;
  params.frame = CRectangle{100, 50, 8, 4};
  // The sink is declared before the surface's owner, so it is destroyed after it and outlives
  // every call the surface makes.
  auto owned = desktop.createSurface(params, &sink);
  ASSERT_NE(owned, nullptr);
  auto* surface = static_cast<COffscreenSurface*>(owned.get());
  sink.surface = surface;
  loop.runUntilIdle();
  EXPECT_TRUE(sink.damages.empty()); // hidden: nothing is painted, the damage waits
  surface->show();
  EXPECT_TRUE(sink.damages.empty()); // never inside the call
  loop.runUntilIdle();
  ASSERT_EQ(sink.damages.size(), 1u);
  // Damage is in the surface's own coordinates: the frame's origin of 100, 50 does not appear in
  // it.
  EXPECT_TRUE(same(sink.damages[0], CRectangleInt{0, 0, 8, 4}));
  EXPECT_TRUE(sink.blitted);
  // The last pixel of the 8 by 4 surface; bytes 0x10, 0x20, 0x30 read back as 0x102030, red
  // highest.
  EXPECT_EQ(surface->getPixel(7, 3), 0x102030u);

  // Two invalidations before a pass are painted once, as their union, clipped to the surface.
  sink.red = 0x90;
  surface->invalidate(CRectangleInt{1, 1, 1, 1});
  surface->invalidate(CRectangleInt{3, 2, 10, 10});
  loop.runUntilIdle();
  ASSERT_EQ(sink.damages.size(), 2u);
  // The union spans x 1 to 13 and y 1 to 12; cut to 8 by 4 it leaves 7 columns and 3 rows from (1,
  // 1).
  EXPECT_TRUE(same(sink.damages[1], CRectangleInt{1, 1, 7, 3}));
  // Outside the second damage, so it keeps the first paint's red, while (1, 1) takes the new one.
  EXPECT_EQ(surface->getPixel(0, 0), 0x102030u);
  EXPECT_EQ(surface->getPixel(1, 1), 0x902030u);
  EXPECT_EQ(surface->getPaintCount(), 2);

  uint8_t pixel[4] = {1, 2, 3, 0};
  EXPECT_FALSE(surface->blit(pixel, 4, CRectangleInt{0, 0, 1, 1})); // outside a paint
  EXPECT_EQ(surface->getPixel(0, 0), 0x102030u);

  // A surface destroyed with a paint pending is skipped.
  surface->invalidate(CRectangleInt{0, 0, 2, 2});
  // From here sink.surface dangles, so a paint in the next pass would blit through a dead pointer.
  owned.reset();
  loop.runUntilIdle();
  EXPECT_EQ(sink.damages.size(), 2u);
}

TEST(OffscreenDesktop, PointerScreensInputStackingAndFocus) {
  COwnRunLoop loop;
  COffscreenDesktop desktop;
  ASSERT_EQ(desktop.getScreens().size(), 1u);
  EXPECT_EQ(desktop.getScreens()[0].visibleFrame.height, 1040.0);
  CScreen second;
  second.frame = CRectangle{1920, 0, 1280, 1024};
  second.visibleFrame = second.frame;
  desktop.setScreens({desktop.getScreens()[0], second});
  EXPECT_EQ(desktop.getScreens()[1].frame.x, 1920.0);

  desktop.warpPointer(CPoint{5, 6});
  desktop.hidePointer();
  EXPECT_TRUE(desktop.isPointerHidden());
  desktop.showPointer();
  EXPECT_FALSE(desktop.isPointerHidden());
  EXPECT_EQ(desktop.getPointer().y, 6.0);
  ASSERT_EQ(desktop.getWarps().size(), 1u);
  EXPECT_EQ(desktop.getHideCount(), 1);
  EXPECT_EQ(desktop.getShowCount(), 1);

  CSurfaceParams embedded;
  embedded.kind = SurfaceKind::Embedded;
  Sink a;
  Sink b;
  EXPECT_EQ(desktop.createSurface(embedded, &a), nullptr); // no parent window
  embedded.parent = 77;
  auto first = desktop.createSurface(embedded, &a);
  CSurfaceParams helper;
  helper.kind = SurfaceKind::Helper;
  auto other = desktop.createSurface(helper, &b);
  auto* s1 = static_cast<COffscreenSurface*>(first.get());
  auto* s2 = static_cast<COffscreenSurface*>(other.get());
  // The list runs from bottom to top: a new surface goes to the end, and raise moves one there.
  EXPECT_EQ(desktop.getSurfaces(), (std::vector<COffscreenSurface*>{s1, s2}));
  s1->raise();
  EXPECT_EQ(desktop.getSurfaces(), (std::vector<COffscreenSurface*>{s2, s1}));
  s2->takeKeyFocus();
  EXPECT_TRUE(s2->hasKeyFocus());
  EXPECT_FALSE(s1->hasKeyFocus());
  for (SurfaceKind kind : {SurfaceKind::Popup, SurfaceKind::LocalPopup}) {
    CSurfaceParams popup;
    popup.kind = kind;
    // Owned by the loop body, so each popup is gone before the next round and from the later list
    // checks.
    auto refusing = desktop.createSurface(popup, &b); // never takes the keyboard from its owner
    refusing->takeKeyFocus();
    EXPECT_FALSE(refusing->hasKeyFocus());
    EXPECT_TRUE(s2->hasKeyFocus());
  }

  CMouseInput press;
  press.type = CMouseInput::Type::Press;
  press.button = 3;
  press.position = CPoint{10, 20};
  press.modifiers = ModCtrl;
  press.buttons = ButtonRight;
  desktop.injectEnter(*s1, press);
  desktop.injectMouse(*s1, press);
  desktop.injectExit(*s1, press);
  CKeyInput key;
  key.keycode = 65;
  // The key goes to the surface named in the call, even though s2 holds the focus here.
  desktop.injectKey(*s1, key);
  EXPECT_EQ(a.log, (std::vector<std::string>{"enter", "mouse 3", "exit", "key 65"}));
  EXPECT_EQ(desktop.getPointer().x, 10.0);
  EXPECT_EQ(desktop.getButtons(), ButtonRight);

  // Only the window goes: first still owns the object, so s1 stays valid and listed until its
  // owner releases it.
  desktop.destroyFromOutside(*s1);
  desktop.injectMouse(*s1, press); // a destroyed window takes no input
  EXPECT_EQ(a.log.back(), "destroyed");
  // s2 held the focus, so destroying it leaves the desktop with no focused surface.
  other.reset();
  EXPECT_EQ(desktop.getKeyFocus(), nullptr);
  EXPECT_EQ(desktop.getSurfaces(), std::vector<COffscreenSurface*>{s1});
}

TEST(OffscreenDesktop, ScriptedChooserAndRecordedLaunches) {
  COwnRunLoop loop;
  COffscreenDesktop desktop;
  CDesktop::setCurrent(&desktop);
  CFileChooser& chooser = desktop.getFileChooser();
  CChooserAnswer chosen;
  chosen.chosen = true;
  chosen.files = {"/x/a.cpf"};
  desktop.scriptChooser(chosen);
  desktop.scriptChooserFailure("no display");
  std::vector<CChooserAnswer> answers;
  auto record = [&](CChooserAnswer const& answer) { answers.push_back(answer); };
  std::string error;
  ASSERT_TRUE(chooser.start(CChooserRequest(), record, error));
  // Refused while the first request is unanswered. It uses up no script entry: the scripted
  // failure is still there for the next start.
  EXPECT_FALSE(chooser.start(CChooserRequest(), record, error));
  EXPECT_TRUE(answers.empty());
  loop.runUntilIdle();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].files, std::vector<std::string>{"/x/a.cpf"});
  EXPECT_FALSE(chooser.start(CChooserRequest(), record, error));
  EXPECT_EQ(error, "no display");
  ASSERT_TRUE(chooser.start(CChooserRequest(), record, error)); // an empty script cancels
  loop.runUntilIdle();
  ASSERT_EQ(answers.size(), 2u);
  // A cancel still calls back, with chosen false, so the caller learns that the request is over.
  EXPECT_FALSE(answers[1].chosen);
  ASSERT_TRUE(chooser.start(CChooserRequest(), record, error));
  chooser.end();
  loop.runUntilIdle();
  EXPECT_EQ(answers.size(), 2u); // an ended chooser answers nothing
  // Five starts were tried and four are recorded, so a refused start does not always leave a
  // request.
  EXPECT_EQ(desktop.getChooserRequests().size(), 4u);
  desktop.setChooserMissing("none here");
  EXPECT_FALSE(chooser.isAvailable(error));
  EXPECT_EQ(error, "none here");

  EXPECT_TRUE(desktop.getLauncher().launch({"xdg-open", "https://a.example/"}, error));
  ASSERT_EQ(desktop.getLaunches().size(), 1u);
  // A launch is kept as its argument list, so this is the second argument of the first launch.
  EXPECT_EQ(desktop.getLaunches()[0][1], "https://a.example/");
  EXPECT_EQ(CDesktop::current(), &desktop);
}
