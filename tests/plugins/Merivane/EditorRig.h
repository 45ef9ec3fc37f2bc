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
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CString.h"
#include "Platform/OffscreenDesktop.h"
#include "Platform/X11Desktop.h"
#include "Platform/RunLoop.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSharedBanks.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CCaption.h"
#include "UI/PngFile.h"
#include "UI/X11TestHost.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "Vst3/CAudioWrapperVST3Editor.h"
#include "Vst3/HostRunLoopStandIn.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedComponent.h"
#include "plugins/Merivane/OffscreenEditor.h"
#include "plugins/Merivane/PluginTestSupport.h"
#include "plugins/Merivane/UIScaleSupport.h"

namespace qeltest::editorrig {

// The last value each host parameter was sent, from edits as `RigHost::takeEdits` gives them.
inline std::map<int, double> lastPerformed(std::vector<std::string> const& edits) {
  std::map<int, double> last;
  for (std::string const& call : edits) {
    int id = 0;
    double value = 0.0;
    if (std::sscanf(call.c_str(), "perform %d %lf", &id, &value) == 2)
      last[id] = value;
  }
  return last;
}

// One instance as a host holds it. A host that opens a project restores the saved state first,
// before it sets the instance up and starts it (`restored`; none when empty).
// A host of another layout (`arrangement`, in and out alike unless `outArrangement` is given)
// gives it the instance before it starts, as a track of that many channels does.
struct RigHost {
  explicit RigHost(std::string const& restored = std::string(),
                   Steinberg::Vst::SpeakerArrangement arrangement = Steinberg::Vst::SpeakerArr::kStereo,
                   Steinberg::Vst::SpeakerArrangement outArrangement = Steinberg::Vst::SpeakerArr::kEmpty)
      : hosted(hostWith(handler, restored, arrangement, outArrangement ? outArrangement : arrangement)), c(hosted.c),
        channels(Steinberg::Vst::SpeakerArr::getChannelCount(arrangement)),
        outChannels(Steinberg::Vst::SpeakerArr::getChannelCount(outArrangement ? outArrangement : arrangement)),
        ok(hosted.ok) {}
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
  void process(Steinberg::Vst::IParameterChanges* changes = nullptr) { play({}, changes); }
  // One block in which input channel i plays a square wave of amplitude `amplitudes[i]` (its
  // level and its peak alike; silence past the amplitudes given): the block each output played.
  std::vector<std::vector<float>> play(std::vector<double> const& amplitudes,
                                       Steinberg::Vst::IParameterChanges* changes = nullptr) {
    constexpr int kFrames = 256;
    std::vector<std::vector<float>> in(static_cast<size_t>(channels), std::vector<float>(kFrames));
    std::vector<std::vector<float>> out(static_cast<size_t>(outChannels), std::vector<float>(kFrames));
    std::vector<float*> ins, outs;
    for (int ch = 0; ch < channels; ++ch) {
      double const a = size_t(ch) < amplitudes.size() ? amplitudes[size_t(ch)] : 0.0;
      for (int i = 0; i < kFrames; ++i)
        in[size_t(ch)][size_t(i)] = float((i / 16) % 2 ? -a : a);
      ins.push_back(in[size_t(ch)].data());
    }
    for (auto& o : out)
      outs.push_back(o.data());
    EXPECT_EQ(qelvst3test::processBlock32(c, ins.data(), channels, outs.data(), outChannels, kFrames, changes),
              Steinberg::kResultOk);
    return out;
  }

  // First, so that it outlives the component that reports to it.
  qelvst3test::CTestHandler handler;
  qeltest::HostedComponent hosted;
  CAudioWrapperVST3* c;
  int channels;
  int outChannels;
  bool ok;

private:
  static qeltest::HostedComponent::Host hostWith(qelvst3test::CTestHandler& handler, std::string const& restored,
                                                 Steinberg::Vst::SpeakerArrangement in,
                                                 Steinberg::Vst::SpeakerArrangement out) {
    qeltest::HostedComponent::Host host;
    host.handler = &handler;
    host.restored = restored;
    host.in = in;
    host.out = out;
    return host;
  }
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
  explicit RigEditor(RigHost& host, double scale = 1.0) : m_scale(scale) {
    loadError = m_editor.open(host.c->RootObject);
    if (!loadError.empty())
      return;
    run(0.4);
    findSurface();
  }
  RigEditor(RigEditor const&) = delete;
  RigEditor& operator=(RigEditor const&) = delete;

  bool ok() const { return m_surface != nullptr; }
  qel::platform::COffscreenSurface* surface() const { return m_surface; }
  // The main window's renderer, and the editor itself (its loop, desktop and tree).
  qel::CWindowRenderer* renderer() const { return m_editor.renderer; }
  qeltest::OffscreenEditor& editor() { return m_editor; }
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
  void run(double seconds = 0.15) { m_editor.run(seconds); }
  // Runs the editor's loop until `done` holds, for at most `seconds` (a bound, not a measure).
  template <class Done>
  bool runUntil(Done done, double seconds = 30.0) {
    return m_editor.runUntil(done, seconds);
  }

  // --- input at the main window's places (or at the top window that took the keys)
  // `modifiers` are the Mod* keys held, `wheel` the wheel's step (+1 away from the user), and
  // `clickCount` a press's count of quick clicks in one place (2: the second of a double click).
  void mouse(qel::platform::CMouseInput::Type type, qel::CPoint at, uint32_t buttons,
             qel::platform::COffscreenSurface* on = nullptr, uint32_t modifiers = 0, int wheel = 0, int clickCount = 1) {
    qel::platform::COffscreenSurface* s = on ? on : m_surface;
    qel::platform::CMouseInput in;
    in.type = type;
    in.modifiers = modifiers;
    in.wheelDelta = wheel;
    in.clickCount = clickCount;
    qel::CPoint const origin = s->getOrigin();
    in.position = qel::CPoint{origin.x + at.x, origin.y + at.y};
    in.button = 1;
    in.buttons = buttons;
    m_desktop.setPointer(in.position);
    m_desktop.injectMouse(*s, in);
  }
  void clickAt(qel::CPoint at, qel::platform::COffscreenSurface* on = nullptr, int clickCount = 1) {
    using Type = qel::platform::CMouseInput::Type;
    mouse(Type::Move, at, 0, on);
    mouse(Type::Press, at, qel::platform::ButtonLeft, on, 0, 0, clickCount);
    mouse(Type::Release, at, 0, on);
    park();
    run(0.15);
  }
  void click(std::string const& path) { clickAt(centre(path)); }
  // A click at a place of the desktop, taken by the shown window on top there, as a window
  // system gives it: a window over the place takes the click from the one below it. The window
  // that took it; null when none lies there. `clickCount` as for `mouse`.
  qel::platform::COffscreenSurface* clickOnScreen(qel::CPoint at, int clickCount = 1) {
    std::vector<qel::platform::COffscreenSurface*> const stack = m_desktop.getSurfaces();
    for (auto s = stack.rbegin(); s != stack.rend(); ++s) {
      qel::CPoint const origin = (*s)->getOrigin();
      if ((*s)->isVisible() && at.x >= origin.x && at.y >= origin.y && at.x < origin.x + (*s)->getWidth() &&
          at.y < origin.y + (*s)->getHeight()) {
        clickAt(qel::CPoint{at.x - origin.x, at.y - origin.y}, *s, clickCount);
        return *s;
      }
    }
    return nullptr;
  }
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
  void key(uint32_t code, std::string typed, uint32_t modifiers = 0) {
    qel::platform::COffscreenSurface* to = m_desktop.getKeyFocus() ? m_desktop.getKeyFocus() : m_surface;
    qel::platform::CKeyInput in;
    in.keycode = code;
    in.modifiers = modifiers;
    in.text = std::move(typed);
    m_desktop.injectKey(*to, in);
  }

  // The windows opened after `before` and shown: a popup, a dialog.
  std::vector<qel::platform::COffscreenSurface*> surfaces() const { return m_desktop.getSurfaces(); }
  // Whether the window on `s` is open and shown (a closed window's surface is gone).
  bool shows(qel::platform::COffscreenSurface const* s) const {
    for (qel::platform::COffscreenSurface* shown : m_desktop.getSurfaces())
      if (shown == s && s->isVisible())
        return true;
    return false;
  }
  qel::platform::COffscreenSurface* openedSince(std::vector<qel::platform::COffscreenSurface*> const& before) {
    // A generous bound: a window's first opening builds it, which takes long on a loaded machine.
    for (int i = 0; i < 400; ++i) {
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

  // Keeps the desktop as "<stem>.png" in the build folder: every shown window at its place, the
  // later over the earlier as they are stacked, on a dark screen with its panel lighter.
  void saveDesktop(std::string const& stem) const {
    int const width = 1920, height = 1080;
    std::vector<uint32_t> screen(size_t(width) * size_t(height), 0xFF202020u);
    for (size_t i = size_t(width) * (height - 40); i < screen.size(); ++i)
      screen[i] = 0xFF505050u;
    for (qel::platform::COffscreenSurface const* s : m_desktop.getSurfaces()) {
      if (!s->isVisible())
        continue;
      qel::CPoint const origin = s->getOrigin();
      for (int y = 0; y < s->getHeight(); ++y)
        for (int x = 0; x < s->getWidth(); ++x) {
          int const sx = int(std::lround(origin.x)) + x, sy = int(std::lround(origin.y)) + y;
          if (sx >= 0 && sy >= 0 && sx < width && sy < height)
            screen[size_t(sy) * size_t(width) + size_t(sx)] = s->getPixel(x, y);
        }
    }
    savePng(screen, width, height, stem);
  }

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
  qeltest::OffscreenEditor m_editor;
  qel::platform::COffscreenDesktop& m_desktop = m_editor.desktop;
  qel::CObject*& m_root = m_editor.root;
  qel::platform::COffscreenSurface* m_surface = nullptr;

public:
  // What the editor logged while it lived.
  qeltest::ConsoleCapture& console = m_editor.console;
};

// --- popups and windows as a user meets them

// Every object under `object` (itself included) whose full name ends with `suffix`.
inline qel::CObject* findEndingWith(qel::CObject* object, std::string const& suffix) {
  std::string const name = qeltest::text(object->getFullName());
  if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    return object;
  auto const& children = object->getChilds();
  for (int i = 0; i < children.getCount(); ++i)
    if (qel::CObject* found = findEndingWith(children[i].Ptr, suffix))
      return found;
  return nullptr;
}

// The paragraphs a window's list shows: the selected one (drawn in "Selection") with ">" in front,
// the active one with the mark that is drawn in front of it.
inline std::vector<std::string> listedIn(qel::CObject* object) {
  if (auto* list = qel::detail::objectAs<qel::CTextView>(object)) {
    std::vector<std::string> out;
    int const active = list->editor ? list->editor->getActiveParagraph() : -1;
    std::string const mark = list->editor ? qeltest::text(list->editor->activeParagraphPrefix) : std::string();
    int const selected = list->getSelectedParagraph();
    for (int i = 0; i < list->getShownParagraphCount(); ++i)
      out.push_back(std::string(i == selected ? ">" : "") + (i == active ? mark : std::string()) +
                    qeltest::text(list->getParagraphText(i)));
    if (!out.empty())
      return out;
  }
  auto const& children = object->getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    std::vector<std::string> found = listedIn(children[i].Ptr);
    if (!found.empty())
      return found;
  }
  return {};
}

// Removes the user's bank `name` from the banks every instance shares, so that the next case
// meets the banks it expects.
inline void removeBank(std::string const& name) {
  EXPECT_EQ(qeltest::firstLine(qel::changeSharedBankItem(
                qel::getSharedBankStore(false), qel::CString("shared-banks"), nullptr,
                [&](qel::CAudioPresetBankList& banks, bool& keep) -> long {
                  keep = false;
                  for (int i = banks.getCount() - 1; i >= 0; --i)
                    if (qeltest::text(banks[i].Name) == name)
                      banks.erase(i), keep = true;
                  return 0;
                },
                nullptr)),
            "");
}

// The user's banks, stored whole as their file.
inline void storeBankList(qel::CAudioPresetBankList const& banks) {
  useOwnAppDataFolder();
  qel::CByteBuffer data;
  ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
  ASSERT_EQ(qeltest::firstLine(qel::AppDataLocal.setData(qel::CString("shared-banks"), data, nullptr, qel::CAppData::kTagList)), "");
}

// The user's banks and the names each holds, stored whole (or none): each with one preset.
inline void storeBanks(std::vector<std::string> const& names) {
  qel::CAudioPresetBankList banks;
  for (std::string const& name : names) {
    qel::CAudioPresetBank& bank = banks.add();
    bank.Name = qel::CString(name.c_str());
    bank.Presets.add().Name = qel::CString("Mrvn:Kept Preset");
  }
  storeBankList(banks);
}

// The names of the user's banks as read again from their file (`bank` empty), else the names of
// the presets of the bank `bank`.
inline std::vector<std::string> storedBankNames(std::string const& bank) {
  qel::CAudioPresetBankList banks;
  bool read = false;
  EXPECT_EQ(qeltest::firstLine(qel::loadSharedBankItem(qel::getSharedBankStore(false), qel::CString("shared-banks"), true, banks, read)), "");
  std::vector<std::string> names;
  for (int b = 0; b < banks.getCount(); ++b) {
    if (bank.empty()) {
      names.push_back(qeltest::text(banks[b].Name));
      continue;
    }
    if (qeltest::text(banks[b].Name) != bank)
      continue;
    for (int i = 0; i < banks[b].Presets.getCount(); ++i) {
      std::string const full = qeltest::text(banks[b].Presets[i].Name); // the registry's id, ":" and the name
      names.push_back(full.substr(full.find(':') + 1));
    }
  }
  return names;
}

inline qel::CObject* windowOn(qel::CObject* object, qel::platform::CSurface const* surface) {
  if (auto* renderer = qel::detail::objectAs<qel::CWindowRenderer>(object))
    if (renderer->surface.get() == surface)
      return renderer->parent;
  auto const& children = object->getChilds();
  for (int i = 0; i < children.getCount(); ++i)
    if (qel::CObject* found = windowOn(children[i].Ptr, surface))
      return found;
  return nullptr;
}

// A popup's choice as the popup reports it to the view that opened it.
inline void choose(RigEditor& e, std::string const& array, int index) {
  qel::CAttributeMap choice;
  choice[qel::CString("source")].assignOptimal(qel::CString(("ui.main-window." + array + ".object0.button").c_str()));
  choice[qel::CString("index")] = index;
  qel::CObject* target = e.find("ui.main-window." + array);
  ASSERT_NE(target, nullptr) << array;
  EXPECT_EQ(qeltest::firstLine(target->runEvent(qel::CString("popup-result"), choice)), "");
  e.run(0.3);
}

// Opens the popup of a control array's button with a click: the paragraphs it lists. The popup
// is closed again by a click on the button.
inline std::vector<std::string> popupOf(RigEditor& e, std::string const& button) {
  std::vector<qel::platform::COffscreenSurface*> const before = e.surfaces();
  e.click(button);
  qel::platform::COffscreenSurface* popup = e.openedSince(before);
  if (!popup)
    return {"(no popup)"};
  e.run(0.2);
  qel::CObject* window = windowOn(e.find("ui"), popup);
  std::vector<std::string> listed = window ? listedIn(window) : std::vector<std::string>{"(no window)"};
  e.save("editor-acceptance-popup");
  e.click(button);
  e.run(0.2);
  return listed;
}

// The routing window puts the right channel into the second group: both groups are active.
inline void splitChannelsIntoTwoGroups(RigEditor& e) {
  e.click("window-row.open-routing");
  e.run(0.3);
  qel::CObject* grouping = findEndingWith(e.find("ui"), ".grouping-column.grouping");
  ASSERT_NE(grouping, nullptr);
  qel::CAttributeMap choice;
  choice[qel::CString("source")].assignOptimal(qel::CString((qeltest::text(grouping->getFullName()) + ".object1.button").c_str()));
  choice[qel::CString("index")] = 1;
  ASSERT_EQ(qeltest::firstLine(grouping->runEvent(qel::CString("popup-result"), choice)), "");
  e.run(0.2);
  e.click("window-row.open-routing");
  e.run(0.3);
}

// The shown group: its position among the active groups.
inline void showGroup(RigEditor& e, int position) { choose(e, "top-row.group-selector.value-selector", position); }

// --- text that is drawn whole

// Where drawn text is cut or runs into other text. A caption is cut when its line of ink leaves
// the part of the screen its view may draw in (its clip rectangle, cut by its ancestors); a text
// view when its text is wider than its inside, or taller without a scroller, or its inside is cut.
// Captions hidden by a zero opacity (labels that fade in) count: they are cut the same way once
// they show. Two texts side by side on one line need a gap between their ink: a text that touches
// the next one reads as one word. Only the texts of the window of the view given count: the
// windows opened from its views (a popup, the colour editor) are windows of their own.
struct TextInk {
  std::string where, text;
  qel::CRectangle ink;
};

inline void collectTexts(qel::CObject* object, qel::CViewBasePlacement const* window, std::vector<std::string>& cuts,
                         std::vector<TextInk>& inks) {
  for (int i = 0; i < object->getChilds().getCount(); ++i) {
    qel::CObject* child = object->getChilds()[i].Ptr;
    auto* view = qel::detail::objectAs<qel::CView>(child);
    if (!view) {
      if (child)
        collectTexts(child, window, cuts, inks);
      continue;
    }
    if (window && view->rootView != window)
      continue;
    qel::CViewArea* area = view->getViewArea();
    if (!area || !area->CumulativeVisible || view->getDrawSizeX() < 1.0 || view->getDrawSizeY() < 1.0)
      continue;
    qel::CRectangle const box = area->TotalRect, clip = view->getClipArea();
    std::string const where = qeltest::text(view->getFullName());
    // A pixel of slack: a glyph's side bearing and the rounding of its pen position.
    auto outside = [&](double x0, double y0, double x1, double y1) {
      return x0 < clip.x - 1.0 || y0 < clip.y - 1.0 || x1 > clip.x + clip.width + 1.0 || y1 > clip.y + clip.height + 1.0;
    };
    if (auto* caption = dynamic_cast<qel::CCaption*>(view)) {
      if (!caption->title.isEmpty() && caption->isMeasured) {
        double innerLeft = 0, innerTop = 0, innerRight = 0, innerBottom = 0;
        area->getInnerBorder(innerLeft, innerTop, innerRight, innerBottom);
        double const cw = caption->measuredWidth, ch = caption->measuredHeight;
        double const x0 = caption->textAlignment < 0    ? box.x
                          : caption->textAlignment == 0 ? box.x + (box.width - cw) * 0.5
                                                        : box.x + box.width - 2.0 - innerRight - cw;
        double const y0 = caption->textAlignmentV < 0    ? box.y
                          : caption->textAlignmentV == 0 ? box.y + (box.height - ch) * 0.5
                                                         : box.y + box.height - 2.0 - ch;
        // The ink: from the top of the capitals to the baseline, or to the line's bottom when a
        // letter reaches below it (DejaVu's "J" does).
        std::string const title = qeltest::text(caption->title);
        int const m1 = caption->metrics[0], m2 = caption->metrics[1], m3 = caption->metrics[2];
        double const baseline = y0 + m1 + (ch - m1 - m2) * 0.5;
        bool const descends = title.find_first_of("gjpqyJQ,;()[]{}|@$/_") != std::string::npos;
        double const inkTop = baseline - (m1 - m3), inkBottom = baseline + (descends ? m2 : 0);
        if (clip.isEmpty() || outside(x0, inkTop, x0 + cw, inkBottom)) {
          char shown[160];
          std::snprintf(shown, sizeof shown, ": text %.1f,%.1f %.1fx%.1f, clip %.1f,%.1f %.1fx%.1f", x0, inkTop, cw,
                        inkBottom - inkTop, clip.x, clip.y, clip.width, clip.height);
          cuts.push_back(where + " \"" + title + "\"" + shown);
        }
        if (title.find("[IMG") == std::string::npos)
          inks.push_back({where, title, qel::CRectangle{x0, inkTop, cw, inkBottom - inkTop}});
      }
    } else if (auto* textView = dynamic_cast<qel::CTextView*>(view)) {
      qel::CTextEditor* editor = textView->getEditor();
      if (editor && editor->getParagraphCount() > 0 &&
          !(editor->getParagraphCount() == 1 && editor->getParagraph(0).text.isEmpty())) {
        double width = 0, height = 0;
        editor->getTextSize(width, height);
        double l = 0, t = 0, r = 0, b = 0;
        area->getInnerBorder(l, t, r, b);
        auto const* scroller = qel::detail::objectAs<qel::CView>(textView->findObjectInternal(qel::CString(".scroller-v")));
        // A list that scrolls is as wide as its rows: what shows of them is its clip. A scroller
        // with a room of its own beside the rows lies outside the view's box.
        double const shownWidth = textView->isScrollable ? std::min(box.width, clip.width + l + r) : box.width;
        bool const scrollerOutside = area->hasVariable(qel::CViewArea::VarScrollerW) && area->getValue(qel::CViewArea::VarScrollerW) > 0.5;
        double const innerWidth = shownWidth - l - r - (scroller && !scrollerOutside ? scroller->getDrawSizeX() : 0.0);
        double const innerHeight = box.height - t - b;
        std::string const first = qeltest::text(editor->getParagraph(0).text);
        // A wrapped line keeps a pixel after its last advance for the glyph's ink (the wrapper
        // breaks on the advances alone).
        if (width > innerWidth + (textView->isTextWrapped ? 1.0 : 0.5))
          cuts.push_back(where + " \"" + first + "\" is " + std::to_string(width) + " wide in " + std::to_string(innerWidth));
        if (!textView->isScrollable) {
          if (height > innerHeight + 0.5)
            cuts.push_back(where + " \"" + first + "\" is " + std::to_string(height) + " high in " + std::to_string(innerHeight));
          else if (clip.isEmpty() || outside(box.x + l, box.y + t, box.x + l + std::min(width, innerWidth), box.y + t + height))
            cuts.push_back(where + " \"" + first + "\" is clipped");
          // One line of plain text: where its ink lies along the line.
          qel::CTextWrapper::CParagraph const& p = editor->getParagraph(0);
          if (editor->getParagraphCount() == 1 && p.lines.getCount() == 1 && first.find('[') == std::string::npos)
            inks.push_back({where, first, qel::CRectangle{box.x + l + p.lines[0].x, box.y + t, p.lines[0].width, innerHeight}});
        }
      }
    }
    collectTexts(child, window, cuts, inks);
  }
}

// Texts under `root` that are cut, or that run into another text on their line.
inline std::vector<std::string> cutTexts(qel::CObject* root) {
  std::vector<std::string> cuts;
  std::vector<TextInk> inks;
  if (auto const* view = qel::detail::objectAs<qel::CView>(root))
    collectTexts(root, view->rootView, cuts, inks);
  else if (root)
    collectTexts(root, nullptr, cuts, inks);
  for (size_t i = 0; i < inks.size(); ++i)
    for (size_t j = i + 1; j < inks.size(); ++j) {
      qel::CRectangle const &a = inks[i].ink, &b = inks[j].ink;
      double const top = std::max(a.y, b.y), bottom = std::min(a.y + a.height, b.y + b.height);
      if (bottom - top < 0.5 * std::min(a.height, b.height))
        continue; // not on one line
      double const gap = std::max(a.x, b.x) - std::min(a.x + a.width, b.x + b.width);
      // Text over text (a view that lies on another) is a layout of its own; only neighbours count.
      bool const beside = a.x + a.width <= b.x + 3.0 || b.x + b.width <= a.x + 3.0;
      // The boxes are the advances: the side bearings add to the gap a reader sees.
      if (beside && gap < 1.0)
        cuts.push_back(inks[i].where + " \"" + inks[i].text + "\" runs into " + inks[j].where + " \"" + inks[j].text +
                       "\" (gap " + std::to_string(gap) + ")");
    }
  return cuts;
}

// The list of a popup window that opened since `before` (a list popup, a sub-list), and the
// surface it is drawn on.
struct Popup {
  qel::platform::COffscreenSurface* surface = nullptr;
  qel::CTextView* list = nullptr;
  explicit operator bool() const { return surface && list; }
};

// The popup shown on `surface`, with its list.
inline Popup popupOn(RigEditor& e, qel::platform::COffscreenSurface* surface) {
  Popup p;
  p.surface = surface;
  if (qel::CObject* window = surface ? windowOn(e.find("ui"), surface) : nullptr)
    p.list = qel::detail::objectAs<qel::CTextView>(findEndingWith(window, ".list"));
  return p;
}

inline Popup popupSince(RigEditor& e, std::vector<qel::platform::COffscreenSurface*> const& before) {
  qel::platform::COffscreenSurface* const surface = e.openedSince(before);
  if (!surface)
    return Popup();
  e.run(0.2);
  return popupOn(e, surface);
}

// The rows a list shows, as texts.
inline std::vector<std::string> rowsOf(qel::CTextView* list) {
  std::vector<std::string> rows;
  for (int i = 0; list && i < list->getShownParagraphCount(); ++i)
    rows.push_back(qeltest::text(list->getParagraphText(i)));
  return rows;
}

// The rows of a popup's list whose text comes nearer than the popup's margin (4 units) to a side
// of its window, or, where the list shows its scroll bar, nearer than the popup's own margin (6
// units, its frame's) to the bar, with where they lie. The list is as wide as its widest row:
// that row shows whether the window keeps its margin.
inline std::vector<std::string> rowsAtTheSides(Popup const& p, double scale) {
  std::vector<std::string> near;
  double const margin = 4.0 * scale, width = p.surface->getWidth();
  double const boxLeft = p.list->getViewArea()->TotalRect.x;
  auto const* bar = qel::detail::objectAs<qel::CView>(p.list->findObjectInternal(qel::CString(".scroller-v")));
  bool const hasBar = bar && bar->getViewArea()->CumulativeVisible && bar->getDrawSizeX() > 1.0;
  double const barLeft = hasBar ? bar->getViewArea()->TotalRect.x : width;
  std::vector<std::string> const rows = rowsOf(p.list);
  for (int row = 0; row < p.list->getShownParagraphCount(); ++row) {
    qel::CTextWrapper::CLine const& line = p.list->editor->getParagraph(row).lines[0];
    double const left = boxLeft + line.x, right = left + line.width;
    if (left < margin || right > width - margin || (hasBar && right > barLeft - 6.0 * scale + 0.5))
      near.push_back(rows[size_t(row)] + ": " + std::to_string(left) + " to " + std::to_string(right) + " in " +
                     std::to_string(width) + (hasBar ? ", the bar from " + std::to_string(barLeft) : std::string()));
  }
  return near;
}

// The row of a list that reads `name`; -1 when none does.
inline int rowNamed(qel::CTextView* list, std::string const& name) {
  std::vector<std::string> const rows = rowsOf(list);
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i] == name)
      return int(i);
  return -1;
}

// A click by the pointer on a row of a popup's list, where the row is drawn (the list may be
// scrolled; a paragraph's own top is above the gap before it, its first line is where it shows).
// A row scrolled out of the list's sight is first brought into it with the wheel, as a user would.
inline void clickRow(RigEditor& e, Popup const& p, int row) {
  ASSERT_TRUE(p);
  ASSERT_LT(row, p.list->getShownParagraphCount());
  double const x = std::floor(p.list->getDrawOriginX() + p.list->getDrawSizeX() / 3);
  auto firstLine = [&]() -> qel::CTextWrapper::CLine const* {
    qel::CTextWrapper::CParagraph const& paragraph = p.list->editor->getParagraph(row);
    return paragraph.lines.getCount() > 0 ? &paragraph.lines[0] : nullptr;
  };
  for (int step = 0; step < 100; ++step) {
    qel::CTextWrapper::CLine const* line = firstLine();
    ASSERT_NE(line, nullptr);
    // Where the row shows against the part of the list that is in sight (its clip area).
    qel::CRectangle const sight = p.list->getClipArea();
    double const top = p.list->getDrawOriginY() + line->y;
    bool const above = top < sight.y, below = top + line->height > sight.y + sight.height;
    if (!above && !below)
      break;
    e.mouse(qel::platform::CMouseInput::Type::Wheel,
            qel::CPoint{x, std::floor(sight.y + sight.height / 2)}, 0, p.surface, 0,
            above ? 1 : -1);
    e.run(0.05);
  }
  qel::CTextWrapper::CLine const* line = firstLine();
  ASSERT_NE(line, nullptr);
  e.clickAt(qel::CPoint{x, std::floor(p.list->getDrawOriginY() + line->y + line->height / 2)}, p.surface);
}

// A routing preset chosen in the quick routing list, as a user chooses it: the list opened with a
// click on its button, the row that reads `name` clicked.
inline void chooseRouting(RigEditor& e, std::string const& name) {
  std::vector<qel::platform::COffscreenSurface*> const before = e.surfaces();
  e.click("preset-row.quick-routing-preset-list");
  Popup const list = popupSince(e, before);
  ASSERT_TRUE(list);
  int const row = rowNamed(list.list, name);
  ASSERT_GE(row, 0) << ::testing::PrintToString(rowsOf(list.list));
  clickRow(e, list, row);
  e.run(0.3);
  // The list stays open after a choice where popups do not close themselves.
  for (qel::platform::COffscreenSurface* s : e.surfaces())
    if (s == list.surface && s->isVisible()) {
      e.click("preset-row.quick-routing-preset-list");
      break;
    }
}

// The colour editor, opened with a click on the main window's Colors button: the surface it is
// drawn on, once it has drawn; null when no window opened.
inline qel::platform::COffscreenSurface* openColours(RigEditor& e) {
  std::vector<qel::platform::COffscreenSurface*> const before = e.surfaces();
  e.click("preset-row.colors");
  qel::platform::COffscreenSurface* const colours = e.openedSince(before);
  if (colours)
    e.run(0.3);
  return colours;
}

// Takes back every step of the instance's undo history with the main window's Undo: a case that
// edits what every instance of the process shares (the colours) leaves it as it found it.
inline void undoEverything(RigEditor& e) {
  for (int i = 0; i < 100 && !e.flag("ui.main-window.top-row.history.button-undo", "is-disabled"); ++i)
    e.click("top-row.history.button-undo");
}

// The delay as the main window draws it: time, unit and the samples when there are any.
inline std::string shownDelay(RigEditor& e) {
  std::string text = e.title("delay.readout-row.time") + " " + e.title("delay.readout-row.unit");
  std::string const samples = e.title("delay.samples-row.samples");
  if (!samples.empty() && samples != "0")
    text += " + " + samples;
  return text;
}

// Presses on `from` with Alt held and drags up by `by` points in steps of 2, the button still
// down: the Alt change of every active group, not yet released.
inline void altDragUp(RigEditor& e, qel::CPoint from, int by) {
  using Type = qel::platform::CMouseInput::Type;
  e.mouse(Type::Move, from, 0, nullptr, qel::platform::ModAlt);
  e.mouse(Type::Press, from, qel::platform::ButtonLeft, nullptr, qel::platform::ModAlt);
  for (int dy = 2; dy <= by; dy += 2)
    e.mouse(Type::Move, qel::CPoint{from.x, from.y - dy}, qel::platform::ButtonLeft, nullptr, qel::platform::ModAlt);
}

// The entries of a value list (a history's steps, the groups' names), as texts; none when
// `list` is not a value list.
inline std::vector<std::string> entriesOf(qel::CObject* list) {
  std::vector<std::string> entries;
  if (auto* values = qel::detail::objectAs<qel::CValueList>(list))
    for (int i = 0; i < values->getValues(false).getCount(); ++i)
      entries.push_back(qeltest::text(values->getValues(false)[i]));
  return entries;
}

// Selects the palette colour `name` in the list of the colour editor open in `window`, as a click
// on its row does: the colour editor then edits that colour. False when there is no such row.
inline bool selectColour(RigEditor& e, qel::CObject* window, std::string const& name) {
  auto* list = qel::detail::objectAs<qel::CTextView>(findEndingWith(window, ".picker.color-selector.list"));
  auto* entries = qel::detail::objectAs<qel::CValueList>(e.find("ui.palette.color-list"));
  if (!list || !entries)
    return false;
  std::string const suffix = ";" + name;
  for (int i = 0; i < entries->getValues(false).getCount(); ++i) {
    std::string const entry = qeltest::text(entries->getValues(false)[i]);
    if (entry.size() > suffix.size() && entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0) {
      list->selectAndScrollToParagraph(i, 0.0);
      bool const selected = qeltest::firstLine(list->sendEvent(qel::CString("selected-paragraph-changed"), false)).empty();
      e.run(0.2);
      return selected;
    }
  }
  return false;
}

// Where the presses of a gesture are meant to land: on the editor, or where the editor is not
// (beside it, or on a window over it).
enum class PressAim { Editor, NotTheEditor };

// Whether the presses of the left button reached the editor: those that the display server
// stamped (XInput 2's raw events, whichever window took them) against those that the editor's own
// connection handed to its windows (CX11Desktop::getPressesTaken). A window over the editor (a
// host's, another program's) takes a press that the server stamps and the editor never sees, and
// a case that clicks there and then finds that nothing changed would pass without its input.
class PressWitness {
public:
  explicit PressWitness(qeltest::X11TestHost& x) : m_x(x) {}
  // Forgets the presses stamped and taken so far: the next look covers those that come after.
  void restart(qel::platform::CX11Desktop const* desktop) {
    m_x.takePressTimes(1);
    m_sent = 0;
    m_before = takenBy(desktop);
  }
  // Counts presses of the left button that the case sends to the server (given to look's check).
  void send(unsigned long presses) { m_sent += presses; }
  // Looks at the presses since the last look (or restart), once the editor has read all the input
  // sent so far. Fails the case where the server stamped fewer presses than were sent (none at
  // all, above all), where they did not land as `aim` says, or where that cannot be told. True
  // when there were some and every one reached the editor.
  bool look(qel::platform::CX11Desktop const* desktop, PressAim aim) {
    m_stamped = m_x.takePressTimes(1);
    qel::platform::CX11Desktop::CPressesTaken const now = takenBy(desktop);
    unsigned long const taken = now.count - m_before.count;
    m_before = now;
    if (!m_x.hearsPresses() || !desktop) {
      ADD_FAILURE() << "whether a press reached the editor cannot be told: "
                    << (desktop ? "the display server tells no press times (XInput 2)" : "the editor has no desktop");
      return false;
    }
    bool const reached = !m_stamped.empty() && taken == m_stamped.size() && now.lastTime == m_stamped.back();
    // Presses that the server never stamped were never given: whatever the case checks next (that
    // nothing changed, above all) would pass without the input it claims.
    unsigned long const sent = m_sent;
    m_sent = 0;
    if (m_stamped.size() < sent) {
      ADD_FAILURE() << "the display server stamped " << m_stamped.size() << " of the " << sent
                    << " presses sent: the input never came";
      return false;
    }
    if (aim == PressAim::Editor && !m_stamped.empty() && !reached)
      ADD_FAILURE() << "the editor took " << taken << " of the " << m_stamped.size()
                    << " presses that the display server stamped (its last at " << now.lastTime << ", the server's at "
                    << m_stamped.back() << "): a window over the editor took the press";
    if (aim == PressAim::NotTheEditor && taken > 0)
      ADD_FAILURE() << "the editor took " << taken << " presses meant for where it is not";
    return reached;
  }
  // The server's time stamps of the presses of the last look.
  std::vector<unsigned long> const& stamped() const { return m_stamped; }

private:
  static qel::platform::CX11Desktop::CPressesTaken takenBy(qel::platform::CX11Desktop const* desktop) {
    return desktop ? desktop->getPressesTaken() : qel::platform::CX11Desktop::CPressesTaken{};
  }

  qeltest::X11TestHost& m_x;
  qel::platform::CX11Desktop::CPressesTaken m_before;
  std::vector<unsigned long> m_stamped;
  unsigned long m_sent = 0;
};

// What stands above the editor's view in the window the user sees it in: nothing (the host's
// window is the view's parent, as large as the view), a band of `top` pixels of the top-level
// window the view's parent sits in (a host's toolbar, a window manager's frame with its title
// bar), or, `isDrawnAround`, a title bar that a window manager draws above the host's window
// without a window of its own (it tells it in _NET_FRAME_EXTENTS).
struct RigOuterWindow {
  int top = 0;
  bool isDrawnAround = false;
};

// The editor as a host opens it: `createView`, attached to a parent window on the X11 display in
// $DISPLAY, run by the host's loop; the host sizes its window to the view. Not open without a
// display.
class RigX11Editor {
public:
  RigX11Editor(RigHost& host, qeltest::X11TestHost& x, RigOuterWindow outer = {}) : m_x(x), m_outer(outer), m_presses(x) {
    if (!x.isOpen())
      return;
    if (outer.top > 0 && !outer.isDrawnAround) {
      m_top = x.createParent(10, 10, 900, 700 + outer.top);
      m_parent = x.createChild(m_top, 0, outer.top, 900, 700);
    } else {
      m_parent = x.createParent(10, 10 + outer.top, 900, 700);
      if (outer.top > 0)
        x.setFrameExtents(m_parent, {0, 0, outer.top, 0});
    }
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
    if (m_window) {
      x.resizeWindow(m_parent, m_geometry.width, m_geometry.height);
      if (m_top)
        x.resizeWindow(m_top, m_geometry.width, m_geometry.height + outer.top);
      x.geometry(m_window, m_geometry);
    }
    m_presses.restart(desktop());
  }
  ~RigX11Editor() {
    if (m_view) {
      if (m_attached)
        m_view->removed();
      m_view->setFrame(nullptr);
      m_view->release();
    }
    if (m_top)
      m_x.destroyWindow(m_top);
    else if (m_parent)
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
  // Moves the host's window so that the editor's top-left corner lies at (left, top) of the
  // screen, and parks the pointer at (parkX, parkY), off every window the editor opens there.
  void moveTo(int left, int top, int parkX, int parkY) {
    m_x.moveWindow(m_top ? m_top : m_parent, left, m_top ? top - m_outer.top : top);
    m_parkX = parkX, m_parkY = parkY;
    m_x.fakeMotion(m_parkX, m_parkY);
    run(0.3);
    if (m_window)
      m_x.geometry(m_window, m_geometry);
  }
  // Where the editor's window lies on the screen.
  qeltest::X11TestHost::Geometry const& geometry() const { return m_geometry; }
  // The whole window the user sees the editor in on the screen: the view, and what stands above it.
  qeltest::X11TestHost::Geometry wholeGeometry() const {
    qeltest::X11TestHost::Geometry g = m_geometry;
    g.y -= m_outer.top;
    g.height += m_outer.top;
    return g;
  }
  // A click by the real pointer at the middle of a view, at a hand's pace (clickOnScreen).
  void click(std::string const& path) {
    qel::CRectangle const r = rect(path);
    clickOnScreen(m_geometry.x + int(r.x + r.width / 2), m_geometry.y + int(r.y + r.height / 2));
  }
  // The editor's tree by full path ("ui.main-window...", a popup's own), null when it is not there.
  qel::CObject* find(std::string const& path) const {
    auto* editor = dynamic_cast<CAudioWrapperVST3Editor*>(m_view);
    qel::CObject* root = editor ? editor->getUIRoot() : nullptr;
    return root ? root->findObjectInternal(qel::CString(path.c_str())) : nullptr;
  }
  // Where a rectangle of a view's window (window pixels) lies on the screen; empty when the view
  // has no window.
  qel::CRectangle onScreen(qel::CViewBasePlacement* view, qel::CRectangle const& r) const {
    qel::CObject* root = view ? view->rootView : nullptr;
    auto* window = root ? qel::detail::objectAs<qel::CWindowRenderer>(
                              root->findObjectInternal(root->getStringAttribute(qel::CString("window"))))
                        : nullptr;
    if (!window)
      return qel::CRectangle{};
    qel::CPoint const origin = window->getWindowActualOrigin();
    return qel::CRectangle{origin.x + r.x, origin.y + r.y, r.width, r.height};
  }
  // Runs the host's loop until `done` holds, for at most about `seconds` (a bound, not a measure).
  template <class Done>
  bool runUntil(Done done, double seconds = 10.0) {
    for (int i = 0; i < int(seconds / 0.05) && !done(); ++i)
      run(0.05);
    return done();
  }
  // Clicks by the real pointer at a point of the screen, `clicks` times in quick succession (2: a
  // double click) at a hand's pace, whatever the editor is doing: the presses are queued with the
  // display server at their own times while the editor's loop runs, as a host's does, and reads
  // each as it comes; where the server sends a press depends, as for a user, on what the editor
  // has shown or closed by then. `between` adds what the hand does after each click but the last
  // (a wheel step). The pointer stays until the editor has taken every release of the run (a press
  // is handled where the pointer is then), and is parked after. Whether every press reached the
  // editor: one that a window over it took fails the case, unless `aim` says the click is meant for
  // where the editor is not.
  bool clickOnScreen(int x, int y, int clicks = 1,
                     std::function<void(qeltest::X11TestHost::Gesture&)> const& between = nullptr,
                     PressAim aim = PressAim::Editor) {
    m_x.fakeMotion(x, y);
    run(0.15);
    m_presses.restart(desktop());
    qeltest::X11TestHost::Gesture hand;
    for (int i = 0; i < clicks; ++i) {
      if (i > 0 && between)
        between(hand);
      hand.click(1, i == 0 ? 0 : qeltest::X11TestHost::kNextMs);
    }
    m_presses.send((unsigned long)clicks);
    run(m_x.send(hand));
    bool const reached = takeInput(false, aim);
    m_lastRun = runAtTheServer(m_presses.stamped());
    m_x.fakeMotion(m_parkX, m_parkY);
    run(0.3);
    return reached;
  }
  // How many presses the display server stamped as the run of quick clicks that the last press of
  // clickOnScreen ended (each inside the double-click time of the one before): the run the hand
  // gave, whatever the editor made of it.
  int lastRun() const { return m_lastRun; }
  // One step of the real wheel at a point of the screen (+1 away from the user); the pointer stays.
  void wheelOnScreen(int x, int y, int step) {
    m_x.fakeMotion(x, y);
    int const button = step > 0 ? 4 : 5;
    m_x.fakeButton(button, true);
    m_x.fakeButton(button, false);
    run(0.03);
  }
  // Presses at the middle of a view of the main window, moves the pointer by `dy` in steps and
  // lets go there. The editor handles a press or a move where the pointer is when it reads it:
  // each step comes once the editor has taken the one before, whatever its pace.
  void drag(std::string const& path, int dy) {
    qel::CRectangle const r = rect(path);
    int const fromX = m_geometry.x + int(r.x + r.width / 2), fromY = m_geometry.y + int(r.y + r.height / 2);
    m_x.fakeMotion(fromX, fromY);
    run(0.1);
    m_presses.restart(desktop());
    m_presses.send(1);
    m_x.fakeButton(1, true);
    takeInput(true);
    for (int step = 1; step <= 4; ++step) {
      m_x.fakeMotion(fromX, fromY + dy * step / 4);
      takeInput(true);
    }
    m_x.fakeButton(1, false);
    takeInput(false);
    m_x.fakeMotion(m_parkX, m_parkY);
    run(0.3);
  }
  // The top-level windows shown on the display (the editor's own popups and windows among them).
  std::vector<uintptr_t> shownWindows() {
    std::vector<uintptr_t> shown;
    for (uintptr_t child : m_x.children(m_x.root())) {
      qeltest::X11TestHost::Geometry g;
      if (m_x.geometry(child, g) && g.mapped)
        shown.push_back(child);
    }
    return shown;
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

  // Runs the host's loop until the editor has read all the input that the display server handed
  // out so far and holds a press or none as `held` says: what comes next (a move of the pointer)
  // meets the editor done with what came before. Bounded: a loaded machine gets some seconds.
  // Every press since the last call must have reached the editor (PressWitness), or none where
  // `aim` says so; whether there were some and all did.
  bool takeInput(bool held, PressAim aim = PressAim::Editor) {
    bool const settled = m_x.waitUntilTaken(m_frame.loop, [&] { return isButtonHeld() == held; });
    bool const reached = m_presses.look(desktop(), aim);
    // Which it was tells a lost press or release (a fault of the editor) from input that never
    // went quiet (a loop kept busy).
    if (!settled && aim == PressAim::Editor)
      ADD_FAILURE() << "the editor never came to hold " << (held ? "a press" : "no press") << " with its input read: "
                    << (isButtonHeld() == held ? "it holds as it should, but its input never went quiet"
                                               : held ? "it holds none" : "it still holds one");
    return reached;
  }

private:
  qel::platform::CX11Desktop const* desktop() const {
    auto* editor = dynamic_cast<CAudioWrapperVST3Editor*>(m_view);
    return editor ? editor->getDesktop() : nullptr;
  }
  // Whether the editor holds a press that it has not yet seen released.
  bool isButtonHeld() const {
    auto* windows = qel::detail::objectAs<qel::CWindowSharedData>(find("ui.window-shared-data"));
    return windows && windows->getPressedButton() != qel::kNoButton;
  }
  static int runAtTheServer(std::vector<unsigned long> const& times) {
    int run = times.empty() ? 0 : 1;
    for (size_t i = times.size(); i > 1 && times[i - 1] - times[i - 2] <= qel::platform::CX11Desktop::kDoubleClickMilliseconds; --i)
      ++run;
    return run;
  }

  qeltest::X11TestHost& m_x;
  qelvst3test::CPlugFrameStandIn m_frame;
  Steinberg::IPlugView* m_view = nullptr;
  RigOuterWindow m_outer;
  uintptr_t m_top = 0, m_parent = 0, m_window = 0; // m_top: the top-level window around the parent, if any
  bool m_attached = false;
  qeltest::X11TestHost::Geometry m_geometry;
  int m_parkX = 1270, m_parkY = 1015;
  int m_lastRun = 0;
  PressWitness m_presses;
};

// Runs the editor's loop until `done` holds, for at most about ten seconds (a bound, not a
// measure), with the test host, as the window manager it stands in for (startManaging), serving
// the editor's requests between the loop's passes.
template <class Done>
bool runManaged(RigX11Editor& e, qeltest::X11TestHost& x, Done done) {
  for (int i = 0; i < 200 && !done(); ++i) {
    x.serveManaged();
    e.run(0.05);
  }
  x.serveManaged();
  return done();
}

// A key on the real keyboard for each letter of `letters` (lower case, as typed without Shift), at
// a hand's pace while the host's loop runs, and the editor done with them after.
inline void typeLetters(RigX11Editor& e, qeltest::X11TestHost& x, std::string const& letters) {
  qeltest::X11TestHost::Gesture hand;
  for (char ch : letters)
    hand.type(std::string(1, ch).c_str());
  e.run(x.send(hand));
  e.takeInput(false);
}

} // namespace qeltest::editorrig
