// The editor in a host's X11 window (under Xvfb): it shows what the editor draws off the screen,
// two editors keep their own loops, every window opens from its button, and keys reach it while
// the host keeps the keyboard.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "plugins/Merivane/UserInterfaceSupport.h"

namespace {

// Keeps 0xRRGGBB pixels as a PNG file in the build folder, to look at.
void savePixels(std::vector<uint32_t> const& pixels, int width, int height, std::string const& stem) {
  qel::CLinearBitmap bitmap;
  ASSERT_EQ(bitmap.resize(width, height), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t const c = pixels[size_t(y) * size_t(width) + size_t(x)];
      unsigned char* out = bitmap.getPixels() + y * bitmap.getStride() + x * 4;
      out[0] = (c >> 16) & 0xFF, out[1] = (c >> 8) & 0xFF, out[2] = c & 0xFF, out[3] = 0xFF;
    }
  EXPECT_TRUE(qeltest::writePng(bitmap, std::string(QEL_TEST_BUILD_DIR) + "/" + stem + ".png", 2));
}

using qeltest::HostedComponent;
using qeltest::editorrig::PressAim;
using qeltest::editorrig::PressWitness;
using qeltest::editorrig::RigHost;
using qeltest::editorrig::RigX11Editor;

// The editor opened in a host's X11 window (under Xvfb; skipped without a display) at every scale
// the user may choose: the host's window shows, pixel for pixel, what the same description draws
// on the off-screen desktop. Both pictures are kept to look at.
TEST(UserInterfaceHostX11, TheHostShowsWhatTheEditorDrawsOffScreenAtEveryScale) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    std::string const stem = "editor-x11-" + std::to_string(int(std::lround(scale * 100)));
    std::vector<uint32_t> shown;
    qeltest::X11TestHost::Geometry g;
    // The scale is read once when the library starts; here it is set before the component is made.
    qeltest::ScopedUIScale const uiScale(scale);
    HostedComponent hosted;
    ASSERT_TRUE(hosted.ok);
    {
      uintptr_t const parent = x.createParent(10, 10, 900, 700);
      qelvst3test::CPlugFrameStandIn frame;
      Steinberg::IPlugView* view = hosted.c->createView(Steinberg::Vst::ViewType::kEditor);
      ASSERT_NE(view, nullptr);
      ASSERT_EQ(view->setFrame(&frame), Steinberg::kResultOk);
      ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), Steinberg::kPlatformTypeX11EmbedWindowID),
                Steinberg::kResultTrue);
      Steinberg::ViewRect rect;
      EXPECT_EQ(view->getSize(&rect), Steinberg::kResultOk);
      frame.loop.runFor(1.0);
      x.sync();
      std::vector<uintptr_t> const children = x.children(parent);
      EXPECT_EQ(children.size(), 1u);
      if (!children.empty() && x.geometry(children[0], g))
        shown = x.capture(children[0], g.width, g.height);
      EXPECT_EQ(view->removed(), Steinberg::kResultOk);
      view->setFrame(nullptr);
      view->release();
      x.destroyWindow(parent);
      EXPECT_EQ(rect.getWidth(), g.width);
      EXPECT_EQ(rect.getHeight(), g.height);
    }
    ASSERT_EQ(shown.size(), size_t(g.width) * size_t(g.height));
    EXPECT_NEAR(g.width, std::round(540 * scale), 1.0);
    EXPECT_NEAR(g.height, std::round(400 * scale), 1.0);
    savePixels(shown, g.width, g.height, stem + "-host");

    // The same description over the same component on the off-screen desktop, at the same scale.
    Editor e(scale, 2, hosted.c);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    e.run(1.0);
    auto* window = qel::detail::objectAs<qel::CView>(e.find("ui.main-window"));
    ASSERT_NE(window, nullptr);
    qel::platform::COffscreenSurface const* surface = nullptr;
    for (qel::platform::COffscreenSurface const* s : e.desktop.getSurfaces())
      if (s->getWidth() == g.width && s->getHeight() == g.height && !surface)
        surface = s;
    ASSERT_NE(surface, nullptr);
    std::vector<uint32_t> drawn(shown.size());
    for (int y = 0; y < g.height; ++y)
      for (int px = 0; px < g.width; ++px)
        drawn[size_t(y) * size_t(g.width) + size_t(px)] = surface->getPixel(px, y);
    savePixels(drawn, g.width, g.height, stem + "-offscreen");
    size_t differing = 0;
    int left = g.width, top = g.height, right = -1, bottom = -1;
    for (size_t i = 0; i < shown.size(); ++i)
      if (shown[i] != drawn[i]) {
        ++differing;
        int const px = int(i % size_t(g.width)), py = int(i / size_t(g.width));
        left = std::min(left, px), right = std::max(right, px), top = std::min(top, py), bottom = std::max(bottom, py);
      }
    EXPECT_EQ(differing, 0u) << "within x " << left << "..." << right << ", y " << top << "..." << bottom;
    // Not a blank window: the editor drew its controls.
    EXPECT_GT(std::count_if(shown.begin(), shown.end(), [&](uint32_t c) { return c != shown[0]; }), g.width * 4);
  }
}

// The timers of an editor's tree, anywhere in it.
void collectTimers(CObject* object, std::vector<qel::CTimer*>& timers) {
  if (auto* timer = qel::detail::objectAs<qel::CTimer>(object))
    timers.push_back(timer);
  auto const& children = object->getChilds();
  for (int i = 0; i < children.getCount(); ++i)
    collectTimers(children[i].Ptr, timers);
}

// Two editors open at once in a host's X11 windows, each on the run loop of its own plug frame,
// while a third thread processes audio on both components. A timer made for the first after the
// second opened runs on the first's loop; whichever closes first, every timer of the other keeps
// its loop and ticks on; once both are gone nothing is left registered with either host loop and
// the thread's current loop is the one it had.
TEST(UserInterfaceHostX11, TwoEditorsKeepTheirOwnLoopsInEitherClosingOrder) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  for (bool const firstClosesFirst : {true, false}) {
    SCOPED_TRACE(firstClosesFirst ? "the first editor closes first" : "the second editor closes first");
    HostedComponent first, second;
    ASSERT_TRUE(first.ok && second.ok);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
      using namespace Steinberg::Vst;
      std::vector<float> in(256, 0.25f), outL(256), outR(256);
      float* inputs[2] = {in.data(), in.data()};
      float* outputs[2] = {outL.data(), outR.data()};
      AudioBusBuffers inBus{}, outBus{};
      inBus.numChannels = 2;
      inBus.channelBuffers32 = inputs;
      outBus.numChannels = 2;
      outBus.channelBuffers32 = outputs;
      ProcessData data{};
      data.processMode = kRealtime;
      data.symbolicSampleSize = kSample32;
      data.numSamples = 256;
      data.numInputs = 1;
      data.numOutputs = 1;
      data.inputs = &inBus;
      data.outputs = &outBus;
      while (!stop.load()) {
        first.c->process(data);
        second.c->process(data);
        ++blocks;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    qel::platform::CRunLoop* const before = qel::platform::CRunLoop::current();

    struct Opened {
      qelvst3test::CPlugFrameStandIn frame;
      Steinberg::IPlugView* view = nullptr;
      uintptr_t parent = 0;
      CObject* uiRoot() const { return view ? static_cast<CAudioWrapperVST3Editor*>(view)->getUIRoot() : nullptr; }
    };
    auto open = [&x](Opened& e, HostedComponent& hosted, int at) {
      e.parent = x.createParent(at, 10, 700, 500);
      e.view = hosted.c->createView(Steinberg::Vst::ViewType::kEditor);
      ASSERT_NE(e.view, nullptr);
      ASSERT_EQ(e.view->setFrame(&e.frame), Steinberg::kResultOk);
      ASSERT_EQ(e.view->attached(reinterpret_cast<void*>(e.parent), Steinberg::kPlatformTypeX11EmbedWindowID),
                Steinberg::kResultTrue);
    };
    auto close = [&x](Opened& e) {
      EXPECT_EQ(e.view->removed(), Steinberg::kResultOk);
      e.view->setFrame(nullptr);
      e.view->release();
      e.view = nullptr;
      x.destroyWindow(e.parent);
      // The editor left nothing with its host.
      EXPECT_TRUE(e.frame.loop.timers.empty());
      EXPECT_TRUE(e.frame.loop.fds.empty());
    };
    Opened a, b;
    open(a, first, 10);
    open(b, second, 720);
    a.frame.loop.runFor(0.3);
    b.frame.loop.runFor(0.3);

    // Made for the first editor after the second opened.
    CObject* made = nullptr;
    qel::CAttributeMap attrs;
    attrs[CString("interval")] = 0.01;
    ASSERT_NE(a.uiRoot(), nullptr);
    CObject* const ui = a.uiRoot()->findObject(CString("ui")); // the bridge owner: ticks reach listeners through it
    ASSERT_NE(ui, nullptr);
    ASSERT_EQ(firstLine(ui->createChild<CObject>(made, CString("core:timer"), CString("probe-timer"), false, &attrs)), "");
    static int probeTicks;
    probeTicks = 0;
    qel::CObjectHandlers probeHandlers;
    CObject::registerHandlers(probeHandlers);
    probeHandlers.regEvent(CString("on-probe-tick"), [](CObject*) -> long {
      ++probeTicks;
      return 0;
    });
    CObject* probe = nullptr;
    ASSERT_EQ(ui->addChild(probe, CString("template"), CString("probe"), false), 0);
    probe->setHandlers(&probeHandlers);
    probe->listenObject(made->getFullName(), CString("tick"), CString("on-probe-tick"));
    b.frame.loop.runFor(0.05);
    EXPECT_EQ(probeTicks, 0); // not on the second's loop
    for (int pass = 0; pass < 1000 && probeTicks == 0; ++pass)
      a.frame.loop.runFor(0.01);
    EXPECT_GT(probeTicks, 0);

    Opened& closing = firstClosesFirst ? a : b;
    Opened& staying = firstClosesFirst ? b : a;
    close(closing);
    std::vector<qel::CTimer*> timers;
    collectTimers(staying.uiRoot(), timers);
    EXPECT_FALSE(timers.empty());
    for (qel::CTimer* timer : timers) {
      if (timer->isInstalled()) {
        EXPECT_TRUE(timer->timerLoop.isAlive()) << qeltest::text(timer->getFullName());
      }
    }
    int const ticks = probeTicks;
    if (firstClosesFirst) {
      staying.frame.loop.runFor(0.1);
    } else {
      for (int pass = 0; pass < 1000 && probeTicks == ticks; ++pass)
        staying.frame.loop.runFor(0.01);
      EXPECT_GT(probeTicks, ticks);
    }
    close(staying);
    EXPECT_EQ(qel::platform::CRunLoop::current(), before);
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
  }
}

// A window as the user opens it: clicks on views, each path under the root of the window that
// the clicks before opened last (the first under the main window); a click that opens no window
// to go on in (the "+" that adds a preset) says so. The last click
// opens the window that is looked at.
struct Click {
  char const* path;
  bool goesOn = true; // the window this click opens takes the next click
};

struct OpenedBy {
  char const* stem;
  std::vector<Click> clicks;
  bool choosesADamagedPreset = false; // the desktop's chooser answers with a file that is no preset
};

OpenedBy const kWindowsByButton[] = {
    {"settings", {{"window-row.open-settings"}}},
    {"global-settings", {{"window-row.open-global-settings"}}},
    {"routing", {{"window-row.open-routing"}}},
    {"channel-labels", {{"window-row.open-channel-labels"}}},
    {"group-names", {{"window-row.open-group-names"}}},
    {"whatsnew", {{"window-row.open-whatsnew"}}},
    {"preset-manager", {{"preset-row.preset-manager"}}},
    {"routing-presets", {{"preset-row.routing-presets"}}},
    {"colour-editor", {{"preset-row.colors"}}},
    {"colour-presets", {{"preset-row.colors"}, {"presets.edit"}}},
    {"confirmation", {{"preset-row.preset-manager"}, {"c.presets.buttons.set-default"}}},
    {"message", {{"preset-row.preset-manager"}, {"c.presets.buttons.load"}}, true},
};

// Where the pointer rests between clicks: on no window of either desktop.
int const kParkX = 1270, kParkY = 1015;

// The editor embedded by createView in a host's X11 parent window at (left, 10) sized to it, the pointer
// parked off it; `clickAt` clicks a point of one of its windows as a user would and parks the
// pointer again. Every press of its gestures must reach the editor (PressWitness): one that a
// window over the editor takes fails the case. `close` takes the view away as a host does and
// checks the console stayed clean.
struct EmbeddedX11Editor {
  qeltest::X11TestHost& x;
  qeltest::ConsoleCapture console;
  qelvst3test::CPlugFrameStandIn frame;
  uintptr_t parent = 0;
  Steinberg::IPlugView* view = nullptr;
  std::vector<uintptr_t> embedded;
  PressWitness presses;

  explicit EmbeddedX11Editor(qeltest::X11TestHost& host) : x(host), presses(host) {}
  ~EmbeddedX11Editor() {
    if (view) {
      view->removed();
      view->setFrame(nullptr);
      view->release();
    }
    if (parent)
      x.destroyWindow(parent);
  }
  void open(HostedComponent& hosted, int left) {
    parent = x.createParent(left, 10, 900, 700);
    view = hosted.c->createView(Steinberg::Vst::ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->setFrame(&frame), Steinberg::kResultOk);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), Steinberg::kPlatformTypeX11EmbedWindowID),
              Steinberg::kResultTrue);
    x.fakeMotion(kParkX, kParkY);
    frame.loop.runFor(0.5);
    embedded = x.children(parent);
    ASSERT_EQ(embedded.size(), 1u);
    // The host sizes its window to the view: the editor's whole window is no larger than it.
    qeltest::X11TestHost::Geometry shown;
    ASSERT_TRUE(x.geometry(embedded[0], shown));
    x.resizeWindow(parent, shown.width, shown.height);
    presses.restart(desktop());
  }
  qel::platform::CX11Desktop const* desktop() const {
    return view ? static_cast<CAudioWrapperVST3Editor*>(view)->getDesktop() : nullptr;
  }
  // The click at a hand's pace (the press and release queued with the display server at their own
  // times); the pointer stays until the editor has taken both, since it handles each where the
  // pointer is when it reads it. Whether the press reached the editor: one that a window over it
  // took fails the case, unless `aim` says the click is meant for where the editor is not.
  bool clickAt(uintptr_t window, double cx, double cy, PressAim aim = PressAim::Editor) {
    qeltest::X11TestHost::Geometry w;
    if (!x.geometry(window, w)) {
      ADD_FAILURE() << "no window " << window << " to click in";
      return false;
    }
    x.fakeMotion(w.x + int(cx), w.y + int(cy));
    frame.loop.runFor(0.1);
    presses.restart(desktop());
    presses.send(1);
    frame.loop.runFor(x.send(qeltest::X11TestHost::Gesture().click(1, 0)));
    bool const reached = takeInput(false, aim);
    x.fakeMotion(kParkX, kParkY);
    frame.loop.runFor(0.3);
    return reached;
  }
  // Whether the editor holds a press that it has not yet seen released.
  bool isButtonHeld() {
    auto* editor = static_cast<CAudioWrapperVST3Editor*>(view);
    auto* windows = qel::detail::objectAs<qel::CWindowSharedData>(
        editor->getUIRoot()->findObjectInternal(CString("ui.window-shared-data")));
    return windows && windows->getPressedButton() != qel::kNoButton;
  }
  // Runs the host's loop until the editor has taken all the input sent so far and holds a press or
  // none as `held` says. Every press since the last call must have reached the editor, or none
  // where `aim` says so; whether there were some and all did.
  bool takeInput(bool held, PressAim aim = PressAim::Editor) {
    bool const settled = x.waitUntilTaken(frame.loop, [&] { return isButtonHeld() == held; });
    bool const reached = presses.look(desktop(), aim);
    // Which it was tells a lost press or release (a fault of the editor) from input that never
    // went quiet (a loop kept busy).
    if (!settled && aim == PressAim::Editor)
      ADD_FAILURE() << "the editor never came to hold " << (held ? "a press" : "no press") << " with its input read: "
                    << (isButtonHeld() == held ? "it holds as it should, but its input never went quiet"
                                               : held ? "it holds none" : "it still holds one");
    return reached;
  }
  // Where a window lies on the screen.
  qeltest::X11TestHost::Geometry place(uintptr_t window) {
    qeltest::X11TestHost::Geometry g;
    x.geometry(window, g);
    return g;
  }
  // A click at the middle of `button` in its X11 window `in`: the window it opens; 0 when none does.
  uintptr_t openBy(uintptr_t in, qel::CView* button) {
    std::vector<uintptr_t> const before = x.children(x.root());
    qel::CRectangle const o = button->getViewArea()->TotalRect;
    clickAt(in, o.x + o.width / 2, o.y + o.height / 2);
    for (int i = 0; i < 400; ++i) {
      for (uintptr_t child : x.children(x.root()))
        if (std::find(before.begin(), before.end(), child) == before.end() && place(child).mapped)
          return child;
      frame.loop.runFor(0.05);
    }
    return uintptr_t(0);
  }
  // Presses at the middle of `handle`, moves the pointer by (dx, dy) in two steps and lets go; each
  // step once the editor has taken the one before, whatever its pace.
  void drag(uintptr_t window, qel::CView* handle, int dx, int dy) {
    qeltest::X11TestHost::Geometry const w = place(window);
    qel::CRectangle const r = handle->getViewArea()->TotalRect;
    int const fromX = w.x + int(r.x + r.width / 2), fromY = w.y + int(r.y + r.height / 2);
    x.fakeMotion(fromX, fromY);
    frame.loop.runFor(0.1);
    presses.restart(desktop());
    presses.send(1);
    x.fakeButton(1, true);
    takeInput(true);
    x.fakeMotion(fromX + dx / 2, fromY + dy / 2);
    takeInput(true);
    x.fakeMotion(fromX + dx, fromY + dy);
    takeInput(true);
    x.fakeButton(1, false);
    takeInput(false);
    x.fakeMotion(kParkX, kParkY);
    frame.loop.runFor(0.2);
  }
  void close() {
    EXPECT_EQ(view->removed(), Steinberg::kResultOk);
    view->setFrame(nullptr);
    view->release();
    view = nullptr;
    x.destroyWindow(parent);
    parent = 0;
    EXPECT_EQ(troubleIn(console.lines), std::vector<std::string>());
  }
};

// The click helpers know whether the editor took each press: where a window of the test's own is
// mapped over the point clicked, the press goes to that window, and a click meant for the editor
// fails its case (so a case that then finds that nothing changed cannot pass without its input);
// a click meant for where the editor is not says that the press did not reach it. With the window
// gone, the same click reaches the editor, and one meant for elsewhere fails. Both helpers: the
// embedded editor's click and the rig's run of clicks.
TEST(UserInterfaceHostX11, AClickThatAWindowOverTheEditorTakesFailsItsCase) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  char const* const overTheEditor = "a window over the editor took the press";
  char const* const notMeant = "meant for where it is not";
  // A caption, which does nothing with a click.
  char const* const caption = "delay.readout-row.time";
  {
    HostedComponent hosted;
    ASSERT_TRUE(hosted.ok);
    EmbeddedX11Editor ed(x);
    ASSERT_NO_FATAL_FAILURE(ed.open(hosted, 10));
    auto* editor = static_cast<CAudioWrapperVST3Editor*>(ed.view);
    std::string const path = std::string("ui.main-window.") + caption;
    auto* view = qel::detail::objectAs<qel::CView>(editor->getUIRoot()->findObjectInternal(CString(path.c_str())));
    ASSERT_NE(view, nullptr);
    qel::CRectangle const r = view->getViewArea()->TotalRect;
    double const cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    qeltest::X11TestHost::Geometry const w = ed.place(ed.embedded[0]);
    uintptr_t const cover = x.createParent(w.x + int(cx) - 10, w.y + int(cy) - 10, 20, 20);
    EXPECT_NONFATAL_FAILURE(ed.clickAt(ed.embedded[0], cx, cy), overTheEditor);
    EXPECT_FALSE(ed.clickAt(ed.embedded[0], cx, cy, PressAim::NotTheEditor));
    x.destroyWindow(cover);
    EXPECT_TRUE(ed.clickAt(ed.embedded[0], cx, cy));
    EXPECT_NONFATAL_FAILURE(ed.clickAt(ed.embedded[0], cx, cy, PressAim::NotTheEditor), notMeant);
    ed.close();
  }
  RigHost host;
  ASSERT_TRUE(host.ok);
  RigX11Editor e(host, x);
  ASSERT_TRUE(e.ok());
  qel::CRectangle const r = e.rect(caption);
  int const px = e.geometry().x + int(r.x + r.width / 2), py = e.geometry().y + int(r.y + r.height / 2);
  uintptr_t const cover = x.createParent(px - 10, py - 10, 20, 20);
  EXPECT_NONFATAL_FAILURE(e.clickOnScreen(px, py, 2), overTheEditor);
  x.destroyWindow(cover);
  EXPECT_TRUE(e.clickOnScreen(px, py, 2));
}

// Each window of the editor opened from its button by clicks in a host's X11 window (under Xvfb;
// skipped without a display): the desktop shows it as a window of its own, pixel for pixel what
// the same clicks open on the off-screen desktop over the same component, and nothing is logged.
// Both pictures are kept to look at. The off-screen editor goes first and tells where each view
// is; the X11 side is driven only by the pointer, as a user drives it.
TEST(UserInterfaceHostX11, EveryWindowOpensFromItsButtonAsDrawnOffScreen) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  qeltest::TempDir dir;
  std::string const damaged = dir.file("damaged.preset");
  std::ofstream(damaged) << "not a preset at all";
  qeltest::FakePrograms fakes;
  fakes.add("zenity");
  qeltest::ScopedEnv const answer("FAKE_OUTPUT", damaged + "\n");
  HostedComponent hosted;
  ASSERT_TRUE(hosted.ok);

  for (OpenedBy const& row : kWindowsByButton) {
    // No bank remembered from an earlier window (an empty bank an earlier case made would leave
    // "Set as Default" nothing to ask about): the manager opens on the Session Bank, both times.
    ASSERT_EQ(firstLine(qel::AppDataLocal.setString(qel::CPresetManager::SelectionItemName, CString(), nullptr)), "");
    SCOPED_TRACE(row.stem);
    std::string const stem = std::string("editor-x11-window-") + row.stem;
    // Off screen: each click at the middle of its view; the window each one opens.
    std::vector<qel::CPoint> at; // within the window clicked
    std::vector<uint32_t> drawn;
    int width = 0, height = 0;
    {
      Editor e(1.0, 2, hosted.c);
      ASSERT_EQ(e.loadError, "");
      MainWindow m(e);
      ASSERT_NE(m.surface, nullptr);
      if (row.choosesADamagedPreset) {
        qel::platform::CChooserAnswer chosen;
        chosen.chosen = true;
        chosen.files = {damaged};
        e.desktop.scriptChooser(chosen);
      }
      CObject* window = m.window;
      qel::platform::COffscreenSurface* surface = m.surface;
      for (Click const& click : row.clicks) {
        SCOPED_TRACE(click.path);
        auto* view = qel::detail::objectAs<qel::CView>(e.find((text(window->getFullName()) + "." + click.path).c_str()));
        ASSERT_NE(view, nullptr);
        qel::CRectangle const r = view->getViewArea()->TotalRect;
        qel::CPoint const centre{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)};
        at.push_back(centre);
        std::vector<qel::platform::COffscreenSurface*> const before = e.desktop.getSurfaces();
        using Type = qel::platform::CMouseInput::Type;
        for (auto const& [type, buttons] : {std::pair<Type, uint32_t>{Type::Move, 0}, {Type::Press, qel::platform::ButtonLeft},
                                            {Type::Release, 0}}) {
          qel::platform::CMouseInput in;
          in.type = type;
          in.button = 1;
          in.buttons = buttons;
          in.position = qel::CPoint{surface->getOrigin().x + centre.x, surface->getOrigin().y + centre.y};
          e.desktop.setPointer(in.position);
          e.desktop.injectMouse(*surface, in);
        }
        e.desktop.setPointer(qel::CPoint{double(kParkX), double(kParkY)});
        e.run(0.2);
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(click.goesOn ? 5 : 0);
        qel::platform::COffscreenSurface* opened = nullptr;
        while (!opened && std::chrono::steady_clock::now() < end) {
          e.run(0.05);
          for (qel::platform::COffscreenSurface* s : e.desktop.getSurfaces())
            if (std::find(before.begin(), before.end(), s) == before.end() && s->isVisible())
              opened = s;
        }
        if (!click.goesOn)
          continue;
        ASSERT_NE(opened, nullptr) << "the click opens a window";
        surface = opened;
        window = windowOnSurface(e.root, surface);
        ASSERT_NE(window, nullptr);
      }
      e.run(1.0);
      width = surface->getWidth(), height = surface->getHeight();
      drawn.resize(size_t(width) * size_t(height));
      for (int y = 0; y < height; ++y)
        for (int px = 0; px < width; ++px)
          drawn[size_t(y) * size_t(width) + size_t(px)] = surface->getPixel(px, y);
      savePixels(drawn, width, height, stem + "-offscreen");
      EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
    }
    ASSERT_EQ(at.size(), row.clicks.size());

    // In the host's window: the same clicks by the pointer.
    std::vector<uint32_t> shown;
    qeltest::X11TestHost::Geometry g;
    {
      EmbeddedX11Editor ed(x);
      ASSERT_NO_FATAL_FAILURE(ed.open(hosted, 10));
      uintptr_t window = ed.embedded[0];
      for (size_t i = 0; i < at.size(); ++i) {
        SCOPED_TRACE(row.clicks[i].path);
        std::vector<uintptr_t> const before = x.children(x.root());
        ASSERT_NO_FATAL_FAILURE(ed.clickAt(window, at[i].x, at[i].y));
        uintptr_t opened = 0;
        // A bound, not a measure: a loaded machine may take its time.
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(row.clicks[i].goesOn ? 20 : 0);
        while (!opened && std::chrono::steady_clock::now() < end) {
          ed.frame.loop.runFor(0.05);
          for (uintptr_t child : x.children(x.root())) {
            qeltest::X11TestHost::Geometry c;
            if (std::find(before.begin(), before.end(), child) == before.end() && x.geometry(child, c) && c.mapped)
              opened = child;
          }
        }
        if (!row.clicks[i].goesOn)
          continue;
        ASSERT_NE(opened, 0u) << "the click opens a window";
        window = opened;
      }
      ed.frame.loop.runFor(1.0);
      x.sync();
      if (x.geometry(window, g))
        shown = x.capture(window, g.width, g.height);
      for (std::string const& line : ed.console.lines)
        EXPECT_EQ(line.find("Target not found"), std::string::npos) << line;
      ed.close();
    }
    ASSERT_EQ(shown.size(), size_t(g.width) * size_t(g.height));
    savePixels(shown, g.width, g.height, stem + "-host");
    ASSERT_EQ(g.width, width);
    ASSERT_EQ(g.height, height);
    size_t differing = 0;
    int left = width, top = height, right = -1, bottom = -1;
    for (size_t i = 0; i < shown.size(); ++i)
      if (shown[i] != drawn[i]) {
        ++differing;
        int const px = int(i % size_t(width)), py = int(i / size_t(width));
        left = std::min(left, px), right = std::max(right, px), top = std::min(top, py), bottom = std::max(bottom, py);
      }
    EXPECT_EQ(differing, 0u) << "within x " << left << "..." << right << ", y " << top << "..." << bottom;
    EXPECT_GT(std::count_if(shown.begin(), shown.end(), [&](uint32_t c) { return c != shown[0]; }), width * 4);
  }
}


// In a host's X11 window: the preset manager's delete, disabled on a Session Bank preset (chosen
// with clicks, whatever the window opened on), does nothing when clicked, and the next click (on
// Close) closes the window at once.
TEST(UserInterfaceHostX11, AClickOnTheSessionBanksDeleteIsNotKeptFromTheNextOne) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  HostedComponent hosted;
  ASSERT_TRUE(hosted.ok);
  // No bank remembered from an earlier window: the manager opens on the Session Bank.
  ASSERT_EQ(firstLine(qel::AppDataLocal.setString(qel::CPresetManager::SelectionItemName, CString(), nullptr)), "");
  // Where the views are, from the off-screen editor over the same component.
  qel::CPoint opener, remove, close, bank, preset;
  {
    Editor e(1.0, 2, hosted.c);
    ASSERT_EQ(e.loadError, "");
    MainWindow m(e);
    ASSERT_NE(m.surface, nullptr);
    opener = m.centre("preset-row.preset-manager");
    m.click("preset-row.preset-manager");
    e.run(0.3);
    CObject* manager = popupOf(m.view("preset-row.preset-manager"));
    ASSERT_NE(manager, nullptr);
    auto centreIn = [&](char const* path) {
      auto* v = qel::detail::objectAs<qel::CView>(e.find((text(manager->getFullName()) + "." + path).c_str()));
      qel::CRectangle const r = v ? v->getViewArea()->TotalRect : qel::CRectangle{};
      return qel::CPoint{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)};
    };
    // The first row of a list, where it is drawn in the window.
    auto firstRow = [&](char const* path) {
      auto* list = dynamic_cast<qel::CTextView*>(e.find((text(manager->getFullName()) + "." + path).c_str()));
      if (!list || list->getShownParagraphCount() == 0 || list->getEditor()->getParagraph(0).lines.getCount() == 0)
        return qel::CPoint{-1, -1};
      auto const& line = list->getEditor()->getParagraph(0).lines[0];
      return qel::CPoint{std::floor(list->getDrawOriginX() + list->getDrawSizeX() / 2),
                         std::floor(list->getDrawOriginY() + line.y + line.height / 2)};
    };
    bank = firstRow("c.banks.frame.list");
    ASSERT_GE(bank.y, 0.0);
    ASSERT_TRUE(clickRow(e, e.find((text(manager->getFullName()) + ".c.banks.frame.list").c_str()), 0));
    preset = firstRow("c.presets.frame.list");
    ASSERT_GE(preset.y, 0.0);
    ASSERT_TRUE(clickRow(e, e.find((text(manager->getFullName()) + ".c.presets.frame.list").c_str()), 0));
    e.run(0.8);
    auto* button = qel::detail::objectAs<qel::CView>(e.find((text(manager->getFullName()) + ".c.presets.buttons.delete").c_str()));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->getIsDisabled())
        << "the Session Bank's presets are the host's programs: "
        << ::testing::PrintToString(rowsOf(e.find((text(manager->getFullName()) + ".c.banks.frame.list").c_str()))) << " "
        << ::testing::PrintToString(rowsOf(e.find((text(manager->getFullName()) + ".c.presets.frame.list").c_str())));
    remove = centreIn("c.presets.buttons.delete");
    close = centreIn("title-bar.close");
  }
  EmbeddedX11Editor ed(x);
  ASSERT_NO_FATAL_FAILURE(ed.open(hosted, 10));
  qelvst3test::CPlugFrameStandIn& frame = ed.frame;
  std::vector<uintptr_t> const& embedded = ed.embedded;
  auto clickAt = [&](uintptr_t window, qel::CPoint at) { ed.clickAt(window, at.x, at.y); };
  auto mapped = [&](uintptr_t window) {
    qeltest::X11TestHost::Geometry g;
    std::vector<uintptr_t> const all = x.children(x.root());
    return std::find(all.begin(), all.end(), window) != all.end() && x.geometry(window, g) && g.mapped;
  };
  std::vector<uintptr_t> const before = x.children(x.root());
  clickAt(embedded[0], opener);
  uintptr_t manager = 0;
  for (int i = 0; i < 400 && !manager; ++i) {
    frame.loop.runFor(0.05);
    for (uintptr_t child : x.children(x.root()))
      if (std::find(before.begin(), before.end(), child) == before.end() && mapped(child))
        manager = child;
  }
  ASSERT_NE(manager, 0u) << "the preset manager opens";
  clickAt(manager, bank);
  clickAt(manager, preset);
  frame.loop.runFor(0.8); // past the delay after which a click on the selected row would rename it
  std::vector<uintptr_t> const open = x.children(x.root());
  clickAt(manager, remove);
  frame.loop.runFor(0.3);
  for (uintptr_t child : x.children(x.root()))
    EXPECT_FALSE(std::find(open.begin(), open.end(), child) == open.end() && mapped(child)) << "the disabled delete opens nothing";
  clickAt(manager, close);
  frame.loop.runFor(0.5);
  EXPECT_FALSE(mapped(manager)) << "one click on Close closes the window";
  ed.close();
}

// Typing into the delay box in a host's X11 window (under Xvfb; skipped without a display) while
// the host keeps the keyboard on its own top-level window and never calls the view's key call: a
// click into the box, the pointer moved off the editor, then keys on the real keyboard (XTest,
// so the server gives them to the focused window). The box asks for the keyboard and gives it
// back when the edit ends. A host that also forwards every key to the view's key call gets each
// key handled once. An open popup list takes the keyboard the same way: Escape closes it; so
// does a question (a modal window).
TEST(UserInterfaceHostX11, TypingReachesTheDelayBoxWhileTheHostKeepsTheKeyboard) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  HostedComponent hosted;
  ASSERT_TRUE(hosted.ok);
  EmbeddedX11Editor ed(x);
  ASSERT_NO_FATAL_FAILURE(ed.open(hosted, 41));
  qelvst3test::CPlugFrameStandIn& frame = ed.frame;
  Steinberg::IPlugView* const view = ed.view;
  uintptr_t const parent = ed.parent;
  std::vector<uintptr_t> const& embedded = ed.embedded;
  auto* editor = static_cast<CAudioWrapperVST3Editor*>(view);
  auto find = [&](char const* path) {
    return qel::detail::objectAs<qel::CView>(editor->getUIRoot()->findObjectInternal(CString(path)));
  };
  auto shownDelay = [&]() {
    qel::CView* readout = find("ui.main-window.delay.readout-row.time");
    return readout ? text(readout->getStringAttribute(CString("title"))) : std::string("(none)");
  };
  struct Key {
    char const* keysym;
    Steinberg::char16 character; // what a forwarding host passes to the view
    Steinberg::int16 virtualKey;
  };
  Key const two{"2", '2', 0}, five{"5", '5', 0}, nine{"9", '9', 0}, zero{"0", '0', 0}, one{"1", '1', 0};
  Key const enter{"Return", 0, 4}, escape{"Escape", 0, 6};
  // Types the keys into the delay box with the keyboard on the host's window.
  auto type = [&](std::vector<Key> const& keys, bool isForwarded) {
    x.focus(parent);
    frame.loop.runFor(0.1);
    qel::CView* box = find("ui.main-window.delay.adelay-box.readout");
    ASSERT_NE(box, nullptr);
    qel::CRectangle const r = box->getViewArea()->TotalRect;
    qeltest::X11TestHost::Geometry w;
    ASSERT_TRUE(x.geometry(embedded[0], w));
    ASSERT_NO_FATAL_FAILURE(ed.clickAt(embedded[0], r.x + r.width / 2, r.y + r.height / 2));
    EXPECT_EQ(x.focused(), embedded[0]) << "the box takes the keyboard";
    long detail = -1;
    EXPECT_TRUE(x.takeClientMessage(parent, "_XEMBED", detail));
    EXPECT_EQ(detail, 3) << "XEMBED_REQUEST_FOCUS";
    // Each keystroke at a hand's pace (a key held longer would repeat); a forwarding host passes
    // the key to the view as well, before the editor's loop reads it from the display.
    for (Key const& key : keys) {
      x.perform(qeltest::X11TestHost::Gesture().type(key.keysym, 0));
      if (isForwarded) {
        EXPECT_EQ(view->onKeyDown(key.character, key.virtualKey, 0), Steinberg::kResultTrue);
      }
      frame.loop.runFor(0.05);
    }
    frame.loop.runUntilQuiet([&] { return x.focused() == parent; });
    EXPECT_EQ(x.focused(), parent) << "the keyboard goes back to the host";
  };

  type({two, five, zero, enter}, false);
  EXPECT_NE(shownDelay().find("250"), std::string::npos) << shownDelay();
  type({nine, escape}, false);
  EXPECT_NE(shownDelay().find("250"), std::string::npos) << shownDelay();
  EXPECT_EQ(shownDelay().find("9"), std::string::npos) << shownDelay();
  // Both ways at once: each key counts once (twice would make 112200).
  type({one, two, zero, enter}, true);
  EXPECT_NE(shownDelay().find("120"), std::string::npos) << shownDelay();
  EXPECT_EQ(shownDelay().find("1122"), std::string::npos) << shownDelay();

  // A popup list takes the keyboard while it is open, as the box does: the list of the undo
  // history's arrow closes on the real Escape with the pointer off the editor, and the keyboard
  // goes back to the host.
  auto* windows = qel::detail::objectAs<qel::CWindowSharedData>(editor->getUIRoot()->findObjectInternal(CString("ui.window-shared-data")));
  ASSERT_NE(windows, nullptr);
  qel::CView* arrow = find("ui.main-window.top-row.history.button-select");
  ASSERT_NE(arrow, nullptr);
  auto runUntil = [&](std::function<bool()> const& done) {
    for (int i = 0; i < 60 && !done(); ++i)
      frame.loop.runFor(0.05);
    return done();
  };
  x.focus(parent);
  frame.loop.runFor(0.1);
  qel::CRectangle const r = arrow->getViewArea()->TotalRect;
  ed.clickAt(embedded[0], r.x + r.width / 2, r.y + r.height / 2);
  ASSERT_TRUE(runUntil([&] { return windows->getPopupWindow() != nullptr; })) << "the history list opens";
  EXPECT_EQ(x.focused(), embedded[0]) << "the open list takes the keyboard";
  x.perform(qeltest::X11TestHost::Gesture().type("Escape", 0));
  EXPECT_TRUE(runUntil([&] { return windows->getPopupWindow() == nullptr; })) << "Escape closes the list";
  EXPECT_TRUE(runUntil([&] { return x.focused() == parent; })) << "the keyboard goes back to the host";

  // A question opened over the editor takes the keyboard the same way: the real Escape answers it
  // as its Cancel does, and the keyboard goes back to the host.
  x.focus(parent);
  frame.loop.runFor(0.1);
  qel::CView* opener = find("ui.main-window.preset-row.preset-manager");
  ASSERT_NE(opener, nullptr);
  qel::CAttributeMap question;
  question[CString("popup-tag")] = "ui:win-confirmation";
  question[CString("title")] = "Delete preset?";
  question[CString("title-message")] = "Are you sure you want to delete selected preset?";
  question[CString("owner-window")] = "ui.main-window";
  ASSERT_EQ(qeltest::firstLine(opener->runEvent(CString("popup-toggle"), question)), "");
  ASSERT_TRUE(runUntil([&] { return windows->getModalWindow() != nullptr; })) << "the question opens";
  EXPECT_TRUE(runUntil([&] { return x.focused() == embedded[0]; })) << "the question takes the keyboard";
  x.perform(qeltest::X11TestHost::Gesture().type("Escape", 0));
  EXPECT_TRUE(runUntil([&] { return windows->getModalWindow() == nullptr; })) << "Escape closes the question";
  EXPECT_TRUE(runUntil([&] { return x.focused() == parent; })) << "the keyboard goes back to the host";

  ed.close();
}

// A host whose toolkit keeps the keyboard on a small window of its own inside its top-level window
// and moves it there when asked to take the focus (WM_TAKE_FOCUS), as GTK does, under a window
// manager that focuses the top-level window for a click: the click into the delay box takes the
// keyboard before the toolkit's move. Once typing ends with Return or with Escape, the keyboard goes
// back to the toolkit's window, where the host's shortcuts work, not to the bare top-level window.
TEST(UserInterfaceHostX11, TheKeyboardGoesBackToTheHostsFocusWindowAfterTyping) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  HostedComponent hosted;
  ASSERT_TRUE(hosted.ok);
  EmbeddedX11Editor ed(x);
  ASSERT_NO_FATAL_FAILURE(ed.open(hosted, 41));
  uintptr_t const focusWindow = x.createFocusWindow(ed.parent);
  x.setTakesFocus(ed.parent);
  auto* editor = static_cast<CAudioWrapperVST3Editor*>(ed.view);
  auto* box = qel::detail::objectAs<qel::CView>(editor->getUIRoot()->findObjectInternal(CString("ui.main-window.delay.adelay-box.readout")));
  ASSERT_NE(box, nullptr);
  qel::CRectangle const r = box->getViewArea()->TotalRect;
  // The host's loop: the toolkit answers a request to take the focus.
  auto runUntil = [&](std::function<bool()> const& done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      ed.frame.loop.runFor(0.05);
      if (x.takeFocusRequest(ed.parent))
        x.focus(focusWindow);
    }
    return done();
  };
  for (char const* end : {"Return", "Escape"}) {
    SCOPED_TRACE(end);
    x.focus(focusWindow);
    qeltest::X11TestHost::Geometry w;
    ASSERT_TRUE(x.geometry(ed.embedded[0], w));
    x.fakeMotion(w.x + int(r.x + r.width / 2), w.y + int(r.y + r.height / 2));
    ed.frame.loop.runFor(0.1);
    x.focus(ed.parent); // the window manager's answer to the press
    ed.presses.send(1);
    ed.frame.loop.runFor(x.send(qeltest::X11TestHost::Gesture().click(1, 0)));
    ed.takeInput(false);
    x.fakeMotion(kParkX, kParkY);
    EXPECT_TRUE(runUntil([&] { return x.focused() == ed.embedded[0]; })) << "the box takes the keyboard";
    ed.frame.loop.runFor(x.send(qeltest::X11TestHost::Gesture().type("7", 0).type(end)));
    EXPECT_TRUE(runUntil([&] { return x.focused() == focusWindow; }))
        << "the keyboard went to " << x.focused() << ", not to the toolkit's window " << focusWindow << " (top-level "
        << ed.parent << ")";
  }
  ed.close();
}

// The preset manager's list in a host's X11 window (under Xvfb; skipped without a display) while
// the host keeps the keyboard on its own window: a click on a row gives the list the keyboard, the
// real Down key (XTest) walks it past the rows that fit, and a click elsewhere gives the keyboard
// back to the host.
TEST(UserInterfaceHostX11, ThePresetListTakesTheKeyboardAndIsWalkedWithTheArrows) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  HostedComponent hosted;
  ASSERT_TRUE(hosted.ok);
  // No bank remembered from an earlier window: the manager opens on the Session Bank.
  ASSERT_EQ(firstLine(qel::AppDataLocal.setString(qel::CPresetManager::SelectionItemName, CString(), nullptr)), "");
  EmbeddedX11Editor ed(x);
  ASSERT_NO_FATAL_FAILURE(ed.open(hosted, 41));
  qelvst3test::CPlugFrameStandIn& frame = ed.frame;
  Steinberg::IPlugView* const view = ed.view;
  uintptr_t const parent = ed.parent;
  std::vector<uintptr_t> const& embedded = ed.embedded;
  auto* editor = static_cast<CAudioWrapperVST3Editor*>(view);
  auto find = [&](std::string const& path) { return editor->getUIRoot()->findObjectInternal(CString(path.c_str())); };
  auto clickAt = [&](uintptr_t window, double cx, double cy) { ed.clickAt(window, cx, cy); };
  auto* opener = qel::detail::objectAs<qel::CView>(find("ui.main-window.preset-row.preset-manager"));
  ASSERT_NE(opener, nullptr);
  qel::CRectangle const o = opener->getViewArea()->TotalRect;
  std::vector<uintptr_t> const before = x.children(x.root());
  clickAt(embedded[0], o.x + o.width / 2, o.y + o.height / 2);
  uintptr_t managerWindow = 0;
  for (int i = 0; i < 400 && !managerWindow; ++i) {
    frame.loop.runFor(0.05);
    for (uintptr_t child : x.children(x.root())) {
      qeltest::X11TestHost::Geometry g;
      if (std::find(before.begin(), before.end(), child) == before.end() && x.geometry(child, g) && g.mapped)
        managerWindow = child;
    }
  }
  ASSERT_NE(managerWindow, 0u) << "the preset manager opens";
  CObject* manager = popupOf(opener);
  ASSERT_NE(manager, nullptr);
  std::string const listPath = text(manager->getFullName()) + ".c.presets.frame.list";
  auto* list = qel::detail::objectAs<qel::CTextView>(find(listPath));
  ASSERT_NE(list, nullptr);
  int const last = list->getShownParagraphCount() - 1;
  ASSERT_GT(last, 9);

  x.focus(parent);
  frame.loop.runFor(0.1);
  qel::CRectangle const r = list->getViewArea()->ClipRect;
  qel::CTextWrapper::CParagraph const& second = list->editor->getParagraph(1);
  double top = 0.0, unused = 0.0;
  list->getViewArea()->getInnerBorder(unused, top, unused, unused);
  clickAt(managerWindow, r.x + r.width / 3, list->getViewArea()->TotalRect.y + top + second.y + second.height / 2);
  ASSERT_EQ(list->getSelectedParagraph(), 1);
  EXPECT_EQ(x.focused(), managerWindow) << "the list takes the keyboard";
  // The keystrokes at a hand's pace while the host's loop runs.
  qeltest::X11TestHost::Gesture downs;
  for (int i = 0; i < last; ++i)
    downs.type("Down", i == 0 ? 0 : qeltest::X11TestHost::kNextMs);
  frame.loop.runFor(x.send(downs));
  x.waitUntilTaken(frame.loop, [&] { return list->getSelectedParagraph() == last; });
  EXPECT_EQ(list->getSelectedParagraph(), last);
  EXPECT_GT(list->getDoubleAttribute(CString("offset-y")), 0.0) << "the list scrolled to its last row";

  // A click on the window's title gives the keyboard back.
  auto* title = qel::detail::objectAs<qel::CView>(find(text(manager->getFullName()) + ".title-bar.title"));
  ASSERT_NE(title, nullptr);
  qel::CRectangle const t = title->getViewArea()->TotalRect;
  clickAt(managerWindow, t.x + t.width / 2, t.y + t.height / 2);
  frame.loop.runFor(0.2);
  EXPECT_EQ(x.focused(), parent) << "the keyboard goes back to the host";

  ed.close();
}

// The editor's own windows in a host's X11 window (under Xvfb; skipped without a display), dragged
// with the real pointer (XTest) at every scale: by the title and by a label, Settings and the
// preset manager follow the pointer one to one; a press on Close that is dragged off it moves
// nothing and closes nothing (a control keeps its press). Settings, closed and opened again, opens
// where the drags left it.
TEST(UserInterfaceHostX11, WindowsMoveByTheirTitleAndLabelsAndSettingsOpensWhereItWasLeft) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  struct Window {
    char const* opener;
    std::vector<char const*> handles; // views of the window that take no input
    int dx;                           // the first drag's way across, where the screen has room
  } const windows[] = {
      {"window-row.open-settings", {"title-bar.title", "row.label"}, 60},
      {"preset-row.preset-manager", {"title-bar.title", "c.banks.heading"}, -60},
  };
  // The drags below leave each window whole on a screen of 1280 x 1024, clear of the row of the
  // button that opens it. On a smaller screen the windows open lower on it and the same drags take
  // Settings over that row, where it never opens again (the click that closes it would land on
  // it): the test says so rather than fail on where it opens.
  int screenWidth = 0, screenHeight = 0;
  x.screenSize(screenWidth, screenHeight);
  ASSERT_TRUE(screenWidth >= 1280 && screenHeight >= 1024)
      << "this test needs a screen of at least 1280 x 1024 (scripts/x11-check.sh makes one); this one is "
      << screenWidth << " x " << screenHeight;
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    qeltest::ScopedUIScale const uiScale(scale);
    HostedComponent hosted;
    ASSERT_TRUE(hosted.ok);
    ASSERT_EQ(firstLine(qel::AppDataLocal.setString(CString("winpos-plugin-settings"), CString(), nullptr)), "");
    EmbeddedX11Editor ed(x);
    ASSERT_NO_FATAL_FAILURE(ed.open(hosted, 10));
    auto* editor = static_cast<CAudioWrapperVST3Editor*>(ed.view);
    auto find = [&](std::string const& path) {
      return qel::detail::objectAs<qel::CView>(editor->getUIRoot()->findObjectInternal(CString(path.c_str())));
    };
    auto place = [&](uintptr_t window) { return ed.place(window); };
    // Opens the window of a button of the main window with a click: its X11 window.
    auto open = [&](qel::CView* opener) { return ed.openBy(ed.embedded[0], opener); };
    auto drag = [&](uintptr_t window, qel::CView* view, int dx, int dy) { ed.drag(window, view, dx, dy); };
    uintptr_t settingsWindow = 0;
    qeltest::X11TestHost::Geometry left;
    for (Window const& row : windows) {
      SCOPED_TRACE(row.opener);
      qel::CView* opener = find(std::string("ui.main-window.") + row.opener);
      ASSERT_NE(opener, nullptr);
      uintptr_t const window = open(opener);
      ASSERT_NE(window, 0u) << "the window opens";
      CObject* root = popupOf(opener);
      ASSERT_NE(root, nullptr);
      int dx = row.dx, dy = 40;
      for (char const* handle : row.handles) {
        SCOPED_TRACE(handle);
        qel::CView* view = find(text(root->getFullName()) + "." + handle);
        ASSERT_NE(view, nullptr);
        qeltest::X11TestHost::Geometry const before = place(window);
        drag(window, view, dx, dy);
        qeltest::X11TestHost::Geometry after = place(window);
        for (int i = 0; i < 400 && (after.x != before.x + dx || after.y != before.y + dy); ++i) {
          ed.frame.loop.runFor(0.05);
          after = place(window);
        }
        EXPECT_EQ(after.x - before.x, dx) << "the window follows the pointer one to one";
        EXPECT_EQ(after.y - before.y, dy);
        dx = -dx / 2, dy = dy / 2 + 10;
      }
      if (std::string(row.opener) == "window-row.open-settings")
        settingsWindow = window, left = place(window);
    }
    ASSERT_NE(settingsWindow, 0u);
    CObject* settings = popupOf(find("ui.main-window.window-row.open-settings"));
    ASSERT_NE(settings, nullptr);
    qel::CView* close = find(text(settings->getFullName()) + ".title-bar.close");
    ASSERT_NE(close, nullptr);
    qel::CRectangle const c = close->getViewArea()->TotalRect;
    drag(settingsWindow, close, 0, int(c.height) + 30);
    qeltest::X11TestHost::Geometry const kept = place(settingsWindow);
    EXPECT_TRUE(kept.mapped) << "a press on Close let go off it closes nothing";
    EXPECT_EQ(kept.x, left.x) << "a press on Close moves nothing";
    EXPECT_EQ(kept.y, left.y);

    ed.clickAt(settingsWindow, c.x + c.width / 2, c.y + c.height / 2);
    for (int i = 0; i < 400 && place(settingsWindow).mapped && x.exists(settingsWindow); ++i)
      ed.frame.loop.runFor(0.05);
    uintptr_t const again = open(find("ui.main-window.window-row.open-settings"));
    ASSERT_NE(again, 0u) << "Settings opens again";
    qeltest::X11TestHost::Geometry const reopened = place(again);
    EXPECT_EQ(reopened.x, left.x) << "Settings opens where the drags left it";
    EXPECT_EQ(reopened.y, left.y);
    ed.close();
  }
}

// The preset manager, Routing Presets, Colors and UI Color Presets (from the Colors window), each
// dragged by its title with the real pointer (XTest) under Xvfb at every scale, closed and opened
// again from its button: it opens where the drag left it, as Settings does, also over the row of
// its button where its own place covers that row too (Colors risen over the main window's rows).
TEST(UserInterfaceHostX11, ThePresetAndColourWindowsOpenWhereTheyWereLeft) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  struct Kept {
    char const* name;
    std::vector<char const*> openers; // the main window's button, then buttons of the windows opened
    char const* key;                  // the place's item
  } const windows[] = {
      {"preset manager", {"preset-row.preset-manager"}, "winpos-plugin-preset-manager"},
      {"Routing Presets", {"preset-row.routing-presets"}, "winpos-plugin-routing-presets"},
      {"Colors", {"preset-row.colors"}, "winpos-plugin-uicolor-editor"},
      {"UI Color Presets", {"preset-row.colors", "presets.edit"}, "winpos-uicolor-editor-presets"},
  };
  qeltest::X11TestHost::Geometry screen;
  ASSERT_TRUE(x.geometry(x.root(), screen));
  for (double scale : {0.8, 1.0, 1.25})
    for (Kept const& kept : windows) {
      SCOPED_TRACE(std::string(kept.name) + " at " + std::to_string(scale));
      qeltest::ScopedUIScale const uiScale(scale);
      HostedComponent hosted;
      ASSERT_TRUE(hosted.ok);
      ASSERT_EQ(firstLine(qel::AppDataLocal.setString(CString(kept.key), CString(), nullptr)), "");
      EmbeddedX11Editor ed(x);
      ASSERT_NO_FATAL_FAILURE(ed.open(hosted, 10));
      auto* editor = static_cast<CAudioWrapperVST3Editor*>(ed.view);
      auto find = [&](std::string const& path) {
        return qel::detail::objectAs<qel::CView>(editor->getUIRoot()->findObjectInternal(CString(path.c_str())));
      };
      // The chain of windows to the kept one: its X11 window, its root and the button that opened it.
      uintptr_t window = ed.embedded[0], from = 0;
      CObject* root = find("ui.main-window");
      qel::CView* button = nullptr;
      for (char const* opener : kept.openers) {
        ASSERT_NE(root, nullptr);
        button = find(text(root->getFullName()) + "." + opener);
        ASSERT_NE(button, nullptr) << opener;
        from = window;
        window = ed.openBy(from, button);
        ASSERT_NE(window, 0u) << opener << " opens no window";
        root = popupOf(button);
      }
      ASSERT_NE(root, nullptr);
      qel::CView* title = find(text(root->getFullName()) + ".title-bar.title");
      ASSERT_NE(title, nullptr);
      // Dragged by its title up to 40 down (up where the screen has no room below it), which keeps
      // clear the row of the button that opened it where its own place does (a place over that
      // row is not taken again); UI Color Presets opens left of the Colors window and its buttons.
      qeltest::X11TestHost::Geometry const opened = ed.place(window);
      int const below = screen.height - opened.y - opened.height;
      int const dy = below >= 20 ? std::min(40, below) : -40;
      ed.drag(window, title, 0, dy);
      qeltest::X11TestHost::Geometry left = ed.place(window);
      for (int i = 0; i < 400 && (left.x != opened.x || left.y != opened.y + dy); ++i) {
        ed.frame.loop.runFor(0.05);
        left = ed.place(window);
      }
      ASSERT_EQ(left.x, opened.x) << "the window follows its title";
      ASSERT_EQ(left.y - opened.y, dy);
      // Closed with its own Close, opened again with its button.
      qel::CView* close = find(text(root->getFullName()) + ".title-bar.close");
      ASSERT_NE(close, nullptr);
      qel::CRectangle const c = close->getViewArea()->TotalRect;
      ed.clickAt(window, c.x + c.width / 2, c.y + c.height / 2);
      for (int i = 0; i < 400 && x.exists(window) && ed.place(window).mapped; ++i)
        ed.frame.loop.runFor(0.05);
      ASSERT_FALSE(x.exists(window) && ed.place(window).mapped) << "Close leaves the window open";
      uintptr_t const again = ed.openBy(from, button);
      ASSERT_NE(again, 0u) << "the window opens again";
      ed.frame.loop.runFor(0.2);
      qeltest::X11TestHost::Geometry const reopened = ed.place(again);
      EXPECT_EQ(reopened.x, left.x) << "the window opens where the drag left it";
      EXPECT_EQ(reopened.y, left.y);
      ed.close();
    }
}

// UI Color Presets keeps its place relative to the Colors window, so a stored place may land
// elsewhere on the screen after a restart (at 80 %, over the main window's row of A/B, Reset,
// Undo, Redo and Colors). A place that would land over the row of the button that opened the
// Colors window is refused as one over the Colors window's own Edit row is: the window opens
// where it opens by default, clear of both rows.
TEST(UserInterfaceHostX11, AStoredPlaceOverTheRowOfAWindowFurtherUpTheChainIsRefused) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  qeltest::ScopedUIScale const uiScale(0.8);
  char const* const kColorsPlace = "winpos-plugin-uicolor-editor";
  char const* const kPresetsPlace = "winpos-uicolor-editor-presets";
  ASSERT_EQ(firstLine(qel::AppDataLocal.setString(CString(kColorsPlace), CString(), nullptr)), "");
  // Opens Colors, then UI Color Presets from its Edit: where each lies, and the main window's
  // row of the Colors button on the screen.
  struct Placed {
    qeltest::X11TestHost::Geometry colors, presets;
    qel::CRectangle row;
  };
  auto openBoth = [&](Placed& placed) {
    HostedComponent hosted;
    ASSERT_TRUE(hosted.ok);
    EmbeddedX11Editor ed(x);
    ASSERT_NO_FATAL_FAILURE(ed.open(hosted, 10));
    auto* editor = static_cast<CAudioWrapperVST3Editor*>(ed.view);
    auto find = [&](std::string const& path) {
      return qel::detail::objectAs<qel::CView>(editor->getUIRoot()->findObjectInternal(CString(path.c_str())));
    };
    qel::CView* const colorsButton = find("ui.main-window.preset-row.colors");
    ASSERT_NE(colorsButton, nullptr);
    uintptr_t const colors = ed.openBy(ed.embedded[0], colorsButton);
    ASSERT_NE(colors, 0u) << "Colors opens no window";
    CObject* const colorsRoot = popupOf(colorsButton);
    ASSERT_NE(colorsRoot, nullptr);
    qel::CView* const edit = find(text(colorsRoot->getFullName()) + ".presets.edit");
    ASSERT_NE(edit, nullptr);
    uintptr_t const presets = ed.openBy(colors, edit);
    ASSERT_NE(presets, 0u) << "Edit opens no window";
    ed.frame.loop.runFor(0.2);
    placed.colors = ed.place(colors);
    placed.presets = ed.place(presets);
    qel::CViewBasePlacement const* const row = colorsButton->parentView;
    qeltest::X11TestHost::Geometry const main = ed.place(ed.embedded[0]);
    placed.row = qel::CRectangle{main.x + row->getDrawOriginX(), main.y + row->getDrawOriginY(), row->getDrawSizeX(),
                                 row->getDrawSizeY()};
    ed.close();
  };
  auto covers = [](qeltest::X11TestHost::Geometry const& g, qel::CRectangle const& r) {
    return qel::CRectangle{double(g.x), double(g.y), double(g.width), double(g.height)}.overlaps(r);
  };
  ASSERT_EQ(firstLine(qel::AppDataLocal.setString(CString(kPresetsPlace), CString(), nullptr)), "");
  Placed first;
  ASSERT_NO_FATAL_FAILURE(openBoth(first));
  ASSERT_FALSE(covers(first.presets, first.row)) << "UI Color Presets opens over the main window's row";
  // Stored as a drag with Colors elsewhere would leave it: relative to Colors, at the row's left
  // end, its top at the row's middle.
  long const dx = std::lround((first.row.x - first.colors.x) / 0.8);
  long const dy = std::lround((first.row.y + first.row.height / 2 - first.colors.y) / 0.8);
  std::string const stored = std::to_string(dx) + " " + std::to_string(dy);
  ASSERT_EQ(firstLine(qel::AppDataLocal.setString(CString(kPresetsPlace), CString(stored.c_str()), nullptr)), "");
  Placed again;
  ASSERT_NO_FATAL_FAILURE(openBoth(again));
  EXPECT_EQ(again.colors.x, first.colors.x);
  EXPECT_EQ(again.colors.y, first.colors.y);
  EXPECT_FALSE(covers(again.presets, again.row))
      << "UI Color Presets opens at +" << again.presets.x << "+" << again.presets.y << " over the main window's row";
  EXPECT_EQ(again.presets.x, first.presets.x) << "the default place";
  EXPECT_EQ(again.presets.y, first.presets.y);
  ASSERT_EQ(firstLine(qel::AppDataLocal.setString(CString(kPresetsPlace), CString(), nullptr)), "");
}

} // namespace

namespace {

// A host's own event, posted to its loop: it runs before the plug-in's in the pass that finds both.
class CHostEvent : public Steinberg::Linux::IEventHandler {
public:
  CHostEvent() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~CHostEvent() { close(fd); }
  void post(qelvst3test::CHostRunLoopStandIn& loop, std::function<void()> then) {
    run = std::move(then);
    uint64_t const one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), ssize_t(sizeof one));
    loop.fds.insert(loop.fds.begin(), qelvst3test::CHostRunLoopStandIn::Fd{this, fd});
  }
  void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor) override {
    uint64_t value = 0;
    EXPECT_EQ(read(fd, &value, sizeof value), ssize_t(sizeof value));
    run();
  }
  Steinberg::tresult PLUGIN_API queryInterface(Steinberg::TUID const, void** obj) override {
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }
  int fd;
  std::function<void()> run;
};

} // namespace

// A host whose only loop is its plug frame's (the editor's), with the editor open, chooses a
// program and closes the editor: in the same pass, by a close it posts to its loop, or after its
// loop ran. Each time it hears one restart, outside its change, and reads the program that plays.
TEST(UserInterfaceHostX11, AProgramChangeIsHeardWhenTheEditorClosesBeforeItsLoopRan) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  std::string const restart = "restart " + std::to_string(Steinberg::Vst::kParamValuesChanged);
  enum class Close { SamePass, Posted, AfterTheLoop };
  for (Close const close : {Close::SamePass, Close::Posted, Close::AfterTheLoop}) {
    SCOPED_TRACE(int(close));
    qelvst3test::CTestHandler handler;
    HostedComponent::Host host;
    host.handler = &handler;
    HostedComponent hosted(host);
    ASSERT_TRUE(hosted.ok);
    EmbeddedX11Editor ed(x);
    ASSERT_NO_FATAL_FAILURE(ed.open(hosted, 10));
    Steinberg::IPlugView* const view = ed.view;
    auto& frame = ed.frame;
    handler.clear();
    double const program = hosted.c->plainParamToNormalized(999, 1.0);
    ASSERT_EQ(handler.inside([&] { return hosted.c->setParamNormalized(999, program); }), Steinberg::kResultOk);
    CHostEvent event;
    switch (close) {
    case Close::SamePass:
      EXPECT_EQ(view->removed(), Steinberg::kResultOk);
      break;
    case Close::Posted:
      event.post(frame.loop, [&] { EXPECT_EQ(view->removed(), Steinberg::kResultOk); });
      frame.loop.runOnce(0.5);
      frame.loop.fds.erase(frame.loop.fds.begin());
      break;
    case Close::AfterTheLoop:
      for (int pass = 0; pass < 100 && handler.calls().empty(); ++pass)
        frame.loop.runOnce(0.05);
      EXPECT_EQ(view->removed(), Steinberg::kResultOk);
      break;
    }
    frame.loop.runFor(0.1);
    EXPECT_EQ(handler.calls(), std::vector<std::string>{restart});
    EXPECT_EQ(hosted.c->getParamNormalized(999), program);
    EXPECT_FALSE(hosted.c->hasHostNotices());
    // Closed here already: the editor's own end only lets the view go.
    view->setFrame(nullptr);
    view->release();
    ed.view = nullptr;
  }
}
