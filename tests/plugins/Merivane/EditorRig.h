#pragma once
// The real editor as a user and a host meet it. `RigHost` is the VST 3 component over the real core,
// initialised for stereo, set up and processing, with a component handler that writes down every
// host call; the host's own changes (a parameter, a program, a state) go in as a host makes them.
// `RigEditor` opens the embedded "UserInterface.xml" over that component's core as the component's
// editor view builds it, on the off-screen desktop, and drives its main window with the input a
// user gives (presses, moves and releases at a view's drawn place, keys, typed text). What the
// editor did is read back as the host sees it (the begin/perform/end edits, in order) and as the
// user sees it (pixels of the window's surface, the drawn text of a view). `RigX11Editor` opens
// the same editor through `createView` in a parent window of a real X11 display (Xvfb).
//
// Main-thread only, as a host's editor runs. The rig keeps no pointer into the editor's tree
// across calls: every view is looked up by its path when it is used.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CString.h"
#include "Platform/OffscreenDesktop.h"
#include "Platform/RunLoop.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/PngFile.h"
#include "UI/X11TestHost.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "Vst3/CAudioWrapperVST3Editor.h"
#include "Vst3/HostRunLoopStandIn.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/PluginTestSupport.h"
#include "plugins/Merivane/UIScaleSupport.h"

namespace qeltest::editorrig {

class RigComponent : public CAudioWrapperVST3 {
public:
  RigComponent() = default;
};

// One instance as a host holds it. A host that opens a project restores the saved state first,
// before it sets the instance up and starts it (`restored`; none when empty).
struct RigHost {
  explicit RigHost(std::string const& restored = std::string()) : c(new RigComponent) {
    using namespace Steinberg::Vst;
    qeltest::useOwnAppDataFolder();
    ok = c->initialize(nullptr) == Steinberg::kResultOk;
    if (!ok)
      return;
    c->setComponentHandler(&handler);
    SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
    ok = c->setBusArrangements(&in, 1, &out, 1) == Steinberg::kResultTrue;
    if (!restored.empty())
      ok = ok && load(restored) == Steinberg::kResultOk;
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ok = ok && c->setupProcessing(setup) == Steinberg::kResultOk && c->setActive(true) == Steinberg::kResultOk;
    c->setProcessing(true);
  }
  ~RigHost() {
    c->setProcessing(false);
    c->setActive(false);
    c->setComponentHandler(nullptr);
    c->terminate();
    c->release();
  }
  RigHost(RigHost const&) = delete;
  RigHost& operator=(RigHost const&) = delete;

  // The edits the plug-in sent since the last call ("begin 12", "perform 12 0.500000", "end 12").
  std::vector<std::string> takeEdits() {
    std::vector<std::string> found;
    for (std::string const& call : handler.Calls)
      if (call.rfind("perform", 0) == 0 || call.rfind("begin", 0) == 0 || call.rfind("end", 0) == 0)
        found.push_back(call);
    handler.Calls.clear();
    return found;
  }

  // The host changes a parameter as automation does: a block carries the point to the audio
  // thread, then the host's main thread stores the same value.
  void setParam(int id, double normalized) {
    using namespace Steinberg::Vst;
    qelvst3test::CTestQueue queue(ParamID(id), {{0, normalized}});
    qelvst3test::CTestChanges changes;
    changes.add(&queue);
    process(&changes);
    c->setParamNormalized(ParamID(id), normalized);
  }
  // The host's program list: program `index` chosen.
  void chooseProgram(int index) {
    c->setParamNormalized(CAudioWrapperVST3::kProgramListId,
                          c->plainParamToNormalized(CAudioWrapperVST3::kProgramListId, double(index)));
  }
  std::string state() {
    qelvst3test::CTestStream stream;
    EXPECT_EQ(c->getState(&stream), Steinberg::kResultOk);
    return stream.Bytes;
  }
  Steinberg::tresult load(std::string const& bytes) {
    qelvst3test::CTestStream stream(bytes);
    return c->setState(&stream);
  }
  // A parameter of the core as the main thread reads it.
  double param(char const* name, int group = 0, int element = 0) {
    c->handleAudioNotices();
    qel::CAudioParam* p = c->ProcessEnv.paramCollector->getParam(qel::CString(name));
    qel::CAudioParamSync lock(p, nullptr);
    return lock.getStorage().getElementValue(group, element, -1.0);
  }
  // One block of silence, with the host's changes when given.
  void process(Steinberg::Vst::IParameterChanges* changes = nullptr) {
    using namespace Steinberg::Vst;
    std::vector<float> l(256), r(256), ol(256), orr(256);
    float* ins[] = {l.data(), r.data()};
    float* outs[] = {ol.data(), orr.data()};
    EXPECT_EQ(qelvst3test::processBlock32(c, ins, 2, outs, 2, 256, changes), Steinberg::kResultOk);
  }

  RigComponent* c;
  qelvst3test::CTestHandler handler;
  bool ok = false;
};

// Keeps a surface's pixels (0xAARRGGBB) as a PNG in the build folder.
inline void savePng(std::vector<uint32_t> const& pixels, int width, int height, std::string const& stem) {
  qel::CLinearBitmap bitmap;
  if (width < 1 || height < 1 || bitmap.resize(width, height))
    return;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t const c = pixels[size_t(y) * size_t(width) + size_t(x)];
      unsigned char* out = bitmap.getPixels() + y * bitmap.getStride() + x * 4;
      out[0] = (c >> 16) & 0xFF, out[1] = (c >> 8) & 0xFF, out[2] = c & 0xFF, out[3] = 0xFF;
    }
  EXPECT_TRUE(qeltest::writePng(bitmap, std::string(QEL_TEST_BUILD_DIR) + "/" + stem + ".png", 2)) << stem;
}

// The mean brightness (R + G + B) of a rectangle of pixels.
template <class Pixel>
double meanBrightness(qel::CRectangle const& r, Pixel pixel) {
  double sum = 0.0;
  int n = 0;
  for (int y = int(r.y) + 1; y < int(r.y + r.height) - 1; ++y)
    for (int x = int(r.x) + 1; x < int(r.x + r.width) - 1; ++x) {
      uint32_t const c = pixel(x, y);
      sum += double(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF));
      ++n;
    }
  return n ? sum / n : 0.0;
}

// The editor over a host's component on the off-screen desktop, as the editor view builds it.
class RigEditor {
public:
  explicit RigEditor(RigHost& host, double scale = 1.0) : m_scale(scale), m_audioRoot(host.c->RootObject) {
    if (!qel::Application || qel::Application->initRootObject(m_root, qel::CString()) || !m_root)
      return;
    m_root->setAttribute(qel::CString("IsVST3"), 1, true);
    m_root->setAttribute(qel::CString("BaseConnectorRootPtr"), static_cast<void*>(&m_audioRoot), true);
    m_root->setAttribute(qel::CString("Desktop"), static_cast<void*>(&m_desktop), true);
    m_root->setAttribute(qel::CString("plugin-tech"), qel::CString("VST3 PlugIn Technology by Steinberg"), true);
    loadError = qeltest::firstLine(m_root->loadXMLData(qel::CString("UserInterface.xml"), false));
    if (!loadError.empty())
      return;
    run(0.4);
    findSurface();
  }
  ~RigEditor() {
    if (m_root)
      m_root->release();
    m_loop.runUntilIdle();
    console.detach();
  }
  RigEditor(RigEditor const&) = delete;
  RigEditor& operator=(RigEditor const&) = delete;

  bool ok() const { return m_surface != nullptr; }
  qel::platform::COffscreenSurface* surface() const { return m_surface; }
  qel::CObject* find(std::string const& path) const {
    return m_root ? m_root->findObjectInternal(qel::CString(path.c_str())) : nullptr;
  }
  // A view of the main window by its path under "ui.main-window".
  qel::CView* view(std::string const& path) const {
    return qel::detail::objectAs<qel::CView>(find("ui.main-window." + path));
  }
  qel::CRectangle rect(std::string const& path) const {
    qel::CView* v = view(path);
    return v ? v->getViewArea()->TotalRect : qel::CRectangle{};
  }
  qel::CPoint centre(std::string const& path) const {
    qel::CRectangle const r = rect(path);
    return qel::CPoint{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)};
  }
  // The text a view draws: its title (a read-out's, a caption's or a text view's source text).
  std::string title(std::string const& path) const {
    qel::CView* v = view(path);
    return v ? qeltest::text(v->getStringAttribute(qel::CString("title"))) : std::string("(no view " + path + ")");
  }
  bool flag(std::string const& path, char const* name) const {
    qel::CObject* o = find(path);
    EXPECT_NE(o, nullptr) << path;
    return o && o->getBoolAttribute(qel::CString(name));
  }
  std::string attribute(std::string const& path, char const* name) const {
    qel::CObject* o = find(path);
    return o ? qeltest::text(o->getStringAttribute(qel::CString(name))) : std::string("(no object " + path + ")");
  }

  // Runs the editor's loop for a while of real time, so that timers tick and windows draw.
  void run(double seconds = 0.15) {
    auto const start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds)
      m_loop.runOnce(0.005);
    m_loop.runUntilIdle();
  }

  // --- input at the main window's places (or at the top window that took the keys)
  // `modifiers` are the Mod* keys held, `wheel` the wheel's step (+1 away from the user).
  void mouse(qel::platform::CMouseInput::Type type, qel::CPoint at, uint32_t buttons,
             qel::platform::COffscreenSurface* on = nullptr, uint32_t modifiers = 0, int wheel = 0) {
    qel::platform::COffscreenSurface* s = on ? on : m_surface;
    qel::platform::CMouseInput in;
    in.type = type;
    in.modifiers = modifiers;
    in.wheelDelta = wheel;
    qel::CPoint const origin = s->getOrigin();
    in.position = qel::CPoint{origin.x + at.x, origin.y + at.y};
    in.button = 1;
    in.buttons = buttons;
    m_desktop.setPointer(in.position);
    m_desktop.injectMouse(*s, in);
  }
  void clickAt(qel::CPoint at, qel::platform::COffscreenSurface* on = nullptr) {
    using Type = qel::platform::CMouseInput::Type;
    mouse(Type::Move, at, 0, on);
    mouse(Type::Press, at, qel::platform::ButtonLeft, on);
    mouse(Type::Release, at, 0, on);
    park();
    run(0.15);
  }
  void click(std::string const& path) { clickAt(centre(path)); }
  // The pointer leaves the controls for the window's top-left corner, so that no hover changes
  // a view's look.
  void park() {
    mouse(qel::platform::CMouseInput::Type::Move, qel::CPoint{1, 1}, 0);
    m_desktop.setPointer(qel::CPoint{1270, 1015});
  }
  // Typed text, then Return, into the window that holds the keys.
  void type(std::string const& typed, bool thenReturn = true) {
    for (char ch : typed)
      key(uint32_t(ch), std::string(1, ch));
    if (thenReturn)
      key(qel::CTextEditor::kKeyReturn, "");
    run(0.3);
  }
  void key(uint32_t code, std::string typed) {
    qel::platform::COffscreenSurface* to = m_desktop.getKeyFocus() ? m_desktop.getKeyFocus() : m_surface;
    qel::platform::CKeyInput in;
    in.keycode = code;
    in.text = std::move(typed);
    m_desktop.injectKey(*to, in);
  }

  // The windows opened after `before` and shown: a popup, a dialog.
  std::vector<qel::platform::COffscreenSurface*> surfaces() const { return m_desktop.getSurfaces(); }
  qel::platform::COffscreenSurface* openedSince(std::vector<qel::platform::COffscreenSurface*> const& before) {
    for (int i = 0; i < 40; ++i) {
      for (qel::platform::COffscreenSurface* s : m_desktop.getSurfaces())
        if (std::find(before.begin(), before.end(), s) == before.end() && s->isVisible())
          return s;
      run(0.05);
    }
    return nullptr;
  }

  // --- what is drawn
  uint32_t pixel(int x, int y) const { return m_surface->getPixel(x, y); }
  double brightness(std::string const& path) const {
    return meanBrightness(rect(path), [this](int x, int y) { return pixel(x, y); });
  }
  // The main window's pixels, row by row.
  std::vector<uint32_t> pixels() const {
    std::vector<uint32_t> out;
    for (int y = 0; y < m_surface->getHeight(); ++y)
      for (int x = 0; x < m_surface->getWidth(); ++x)
        out.push_back(m_surface->getPixel(x, y));
    return out;
  }
  // Keeps every shown window as "<stem>-<n>.png" in the build folder.
  void save(std::string const& stem) const {
    int n = 0;
    for (qel::platform::COffscreenSurface const* s : m_desktop.getSurfaces()) {
      if (!s->isVisible())
        continue;
      std::vector<uint32_t> pixels(size_t(s->getWidth()) * size_t(s->getHeight()));
      for (int y = 0; y < s->getHeight(); ++y)
        for (int x = 0; x < s->getWidth(); ++x)
          pixels[size_t(y) * size_t(s->getWidth()) + size_t(x)] = s->getPixel(x, y);
      savePng(pixels, s->getWidth(), s->getHeight(), stem + "-" + std::to_string(++n));
    }
  }

  qeltest::ConsoleCapture console;
  std::string loadError = "(not loaded)";

private:
  void findSurface() {
    auto* window = qel::detail::objectAs<qel::CView>(find("ui.main-window"));
    if (!window)
      return;
    for (qel::platform::COffscreenSurface* s : m_desktop.getSurfaces())
      if (s->getWidth() == int(std::lround(window->getDrawSizeX())) &&
          s->getHeight() == int(std::lround(window->getDrawSizeY())))
        m_surface = s;
  }

  // First, so that the graphics go back to the library's scale only once the editor is gone.
  qeltest::ScopedUIScale m_scale;
  qel::platform::COwnRunLoop m_loop;
  qel::platform::COffscreenDesktop m_desktop;
  qel::CObject* m_audioRoot;
  qel::CObject* m_root = nullptr;
  qel::platform::COffscreenSurface* m_surface = nullptr;
};

// The editor as a host opens it: `createView`, attached to a parent window on the X11 display in
// $DISPLAY, run by the host's loop. Not open without a display.
class RigX11Editor {
public:
  RigX11Editor(RigHost& host, qeltest::X11TestHost& x) : m_x(x) {
    if (!x.isOpen())
      return;
    m_parent = x.createParent(10, 10, 900, 700);
    m_view = host.c->createView(Steinberg::Vst::ViewType::kEditor);
    if (!m_view || m_view->setFrame(&m_frame) != Steinberg::kResultOk ||
        m_view->attached(reinterpret_cast<void*>(m_parent), Steinberg::kPlatformTypeX11EmbedWindowID) !=
            Steinberg::kResultTrue)
      return;
    m_attached = true;
    x.fakeMotion(1270, 1015);
    run(0.6);
    std::vector<uintptr_t> const children = x.children(m_parent);
    if (children.size() == 1 && x.geometry(children[0], m_geometry))
      m_window = children[0];
  }
  ~RigX11Editor() {
    if (m_view) {
      if (m_attached)
        m_view->removed();
      m_view->setFrame(nullptr);
      m_view->release();
    }
    if (m_parent)
      m_x.destroyWindow(m_parent);
  }
  RigX11Editor(RigX11Editor const&) = delete;
  RigX11Editor& operator=(RigX11Editor const&) = delete;

  bool ok() const { return m_window != 0; }
  void run(double seconds) {
    m_frame.loop.runFor(seconds);
    m_x.sync();
  }
  // The editor's own tree, to find where a view is drawn.
  qel::CView* view(std::string const& path) const {
    auto* editor = dynamic_cast<CAudioWrapperVST3Editor*>(m_view);
    qel::CObject* root = editor ? editor->getUIRoot() : nullptr;
    return root ? qel::detail::objectAs<qel::CView>(root->findObjectInternal(qel::CString(("ui.main-window." + path).c_str())))
                : nullptr;
  }
  qel::CRectangle rect(std::string const& path) const {
    qel::CView* v = view(path);
    return v ? v->getViewArea()->TotalRect : qel::CRectangle{};
  }
  // A click by the real pointer at the middle of a view.
  void click(std::string const& path) {
    qel::CRectangle const r = rect(path);
    m_x.fakeMotion(m_geometry.x + int(r.x + r.width / 2), m_geometry.y + int(r.y + r.height / 2));
    run(0.1);
    m_x.fakeButton(1, true);
    run(0.05);
    m_x.fakeButton(1, false);
    run(0.1);
    m_x.fakeMotion(1270, 1015);
    run(0.3);
  }
  // What the display shows of the editor's window.
  std::vector<uint32_t> capture() { return m_x.capture(m_window, m_geometry.width, m_geometry.height); }
  double brightness(std::string const& path) {
    std::vector<uint32_t> const shown = capture();
    if (shown.size() != size_t(m_geometry.width) * size_t(m_geometry.height))
      return -1.0;
    return meanBrightness(rect(path), [&](int x, int y) { return shown[size_t(y) * size_t(m_geometry.width) + size_t(x)]; });
  }
  void save(std::string const& stem) { savePng(capture(), m_geometry.width, m_geometry.height, stem); }

private:
  qeltest::X11TestHost& m_x;
  qelvst3test::CPlugFrameStandIn m_frame;
  Steinberg::IPlugView* m_view = nullptr;
  uintptr_t m_parent = 0, m_window = 0;
  bool m_attached = false;
  qeltest::X11TestHost::Geometry m_geometry;
};

} // namespace qeltest::editorrig
