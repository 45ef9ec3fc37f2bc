#pragma once
// What the editor's tests share: the compiled description read by a walker of its own, and an
// editor over the real audio side as the host-format view makes it (`Editor`), with a plain window
// of its own from which the tests make templates and open windows; the helpers that click, type
// and read what its windows show; the main window as a user meets it (`MainWindow`). Each window
// or area of the editor has its test source beside this one (UserInterface*Test.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <cmath>
#include <fstream>
#include <functional>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CMemoryStream.h"
#include "Core/CResourceReader.h"
#include "Core/CSharedAttribute.h"
#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "Platform/OffscreenDesktop.h"
#include "Platform/RunLoop.h"
#include "Support/ConsoleCapture.h"
#include "Support/FakePrograms.h"
#include "Support/RunProgram.h"
#include "UI/CDynamicColor.h"
#include "UI/CGlobalSettings.h"
#include "UI/CLinearBitmap.h"
#include "UI/CParamBridge.h"
#include "UI/CPluginControl.h"
#include "UI/CPresetManager.h"
#include "UI/CSharedBanks.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/Controls/CButtonOK.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CControlSurfaceVisual.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/CDynamicPalette.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CTextEditor.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/CUIParamController.h"
#include "UI/CValueList.h"
#include "UI/PngFile.h"
#include "UI/Resources/CGraphicsObjects.h"
#include "UI/X11TestHost.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "Vst3/CAudioWrapperVST3Editor.h"
#include "Core/CTimer.h"
#include "Platform/Clock.h"
#include "Vst3/HostRunLoopStandIn.h"
#include "plugins/Merivane/EditorRig.h"
#include "plugins/Merivane/HostedComponent.h"
#include "plugins/Merivane/OffscreenEditor.h"
#include "plugins/Merivane/PluginTestSupport.h"
#include "plugins/Merivane/UIScaleSupport.h"

// The tests' own helpers: every source of the editor's tests has its copy.
namespace {

using qel::CObject;

using qel::CString;

using qeltest::firstLine;

using qeltest::text;

struct Element {
  std::string tag, name, path;
  std::vector<std::pair<std::string, std::string>> attrs;
  bool inTemplate = false;
  std::string attr(char const* key) const {
    for (auto const& a : attrs)
      if (a.first == key)
        return a.second;
    return std::string();
  }
};

struct Description {
  std::vector<std::string> strings;
  std::vector<Element> elements;
  std::map<std::string, std::string> topTemplates; // name -> class tag
  std::vector<std::string> templateClasses;
  bool ok = true;
};

struct Walker {
  unsigned char const* p;
  unsigned char const* end;
  Description& d;
  bool fail() {
    d.ok = false;
    return false;
  }
  bool u16(int& v) {
    if (end - p < 2)
      return fail();
    v = p[0] | (p[1] << 8);
    p += 2;
    return true;
  }
  bool i32(int32_t& v) {
    if (end - p < 4)
      return fail();
    uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    std::memcpy(&v, &u, 4);
    p += 4;
    return true;
  }
  bool str(std::string& s) {
    int i = 0;
    if (!u16(i) || i >= int(d.strings.size()))
      return fail();
    s = d.strings[size_t(i)];
    return true;
  }
  bool record(Element e, bool inTemplate, int depth) {
    if (depth > 300 || p >= end)
      return fail();
    int const kind = *p++;
    if (kind != 0) {
      std::string cls;
      int32_t size = 0;
      if (!str(cls) || !i32(size) || size < 4 || end - p < size)
        return fail();
      d.templateClasses.push_back(cls);
      if (depth == 1)
        d.topTemplates[e.name] = cls;
      unsigned char const* bodyEnd = p + size;
      p += 4; // tag word
      Element body;
      body.tag = cls;
      body.path = e.path + "/template:" + e.name;
      Walker inner{p, bodyEnd, d};
      if (!inner.record(body, true, depth + 1) || inner.p != bodyEnd)
        return fail();
      p = bodyEnd;
      return true;
    }
    int count = 0;
    if (!u16(count))
      return false;
    for (int i = 0; i < count; ++i) {
      std::string k, v;
      if (!str(k) || !str(v))
        return false;
      e.attrs.emplace_back(k, v);
    }
    e.inTemplate = inTemplate;
    d.elements.push_back(e);
    if (!u16(count))
      return false;
    for (int i = 0; i < count; ++i) {
      Element child;
      if (!str(child.tag) || !str(child.name))
        return false;
      child.path = e.path + "/" + child.tag + ":" + child.name;
      if (!record(child, inTemplate, depth + 1))
        return false;
    }
    return true;
  }
};

inline Description const& description() {
  static Description d = [] {
    Description out;
    auto const* node = qel::CResourceReader::MemoryResList.findNode(CString("UserInterface.xml"));
    if (!node) {
      out.ok = false;
      return out;
    }
    unsigned char const* data = node->value.data;
    int32_t const size = node->value.size;
    Walker w{data, data + size, out};
    int32_t count = 0, dataSize = 0;
    if (!w.i32(count) || !w.i32(dataSize) || dataSize < 0 || dataSize > size - 8)
      return out;
    unsigned char const* block = data + 8;
    for (int32_t i = 0; i < count; ++i) {
      int32_t offset = 0;
      std::memcpy(&offset, block + 4 * i, 4);
      out.strings.emplace_back(reinterpret_cast<char const*>(block + offset));
    }
    w.p = block + dataSize + 4;
    Element root;
    root.tag = "(root)";
    w.record(root, false, 0);
    out.ok = out.ok && w.p == w.end;
    return out;
  }();
  return d;
}

// Lines that tell of a fault in a description: none may appear.
char const* const kTrouble[] = {"Color not found",   "Range not found", "Target object not found", "Creating CObject",
                                "WRONG COLOR INDEX", "PreparedColors mismatch"};

inline std::vector<std::string> troubleIn(std::vector<std::string> const& lines) {
  std::vector<std::string> found;
  for (std::string const& line : lines) {
    bool bad = line.find("Font '") != std::string::npos && line.find("' not found.") != std::string::npos;
    for (char const* t : kTrouble)
      bad = bad || line.find(t) != std::string::npos;
    if (bad)
      found.push_back(line);
  }
  return found;
}

// An editor as the host-format view makes it: a fresh root beside the instance's, told where the
// audio side is, holding "UserInterface.xml", on a desktop without a display; a plain window of
// its own ("ui.test-window") with a view from which the tests make templates and open windows.
struct Editor {
  // Over the audio side of `core` when given, else over an instance of its own.
  explicit Editor(double scale = 1.0, int channels = 2, qel::CAudioWrapper* core = nullptr)
      : uiScale(scale), inst(channels) {
    if (!inst.ok)
      return;
    loadError = offscreen.open(core ? core->RootObject : inst.core.RootObject);
    if (!loadError.empty())
      return;
    ui = root->findObjectInternal(CString("ui"));
    windowError = firstLine(ui->loadXMLData(CString(QEL_TEST_WINDOW_DESCRIPTION), false));
    host = root->findObjectInternal(CString("ui.test-window.host"));
    windows = offscreen.windows;
    run();
  }
  // The editor goes before the instance it shows.
  ~Editor() {
    offscreen.close();
    console.detach();
  }
  Editor(Editor const&) = delete;
  Editor& operator=(Editor const&) = delete;

  CObject* find(char const* path) const { return offscreen.find(path); }
  // Runs the editor for a while of real time, so that its timers tick and its windows draw frames.
  void run(double seconds = 0.15) { offscreen.run(seconds); }

  // First, so that the graphics go back to the library's scale only once the editor is gone.
  qeltest::ScopedUIScale uiScale;
  qeltest::OffscreenEditor offscreen;
  qeltest::ConsoleCapture& console = offscreen.console;
  qel::platform::COwnRunLoop& loop = offscreen.loop;
  qel::platform::COffscreenDesktop& desktop = offscreen.desktop;
  qeltest::Instance inst;
  CObject*& audioRoot = offscreen.audioRoot;
  CObject*& root = offscreen.root;
  CObject* ui = nullptr;
  CObject* host = nullptr;
  qel::CWindowSharedData* windows = nullptr;
  std::string loadError = "(not loaded)", windowError = "(not loaded)";
};

// Keeps what the desktop shows of every window as PNG files in the build folder, to look at.
inline void saveSurfaces(qel::platform::COffscreenDesktop const& desktop, std::string const& stem) {
  int n = 0;
  for (qel::platform::COffscreenSurface const* surface : desktop.getSurfaces()) {
    qel::CLinearBitmap bitmap;
    if (surface->getWidth() < 1 || surface->getHeight() < 1 || bitmap.resize(surface->getWidth(), surface->getHeight()))
      continue;
    for (int y = 0; y < surface->getHeight(); ++y)
      std::memcpy(bitmap.getPixels() + y * bitmap.getStride(),
                  surface->getPixels().data() + size_t(y) * size_t(surface->getWidth()) * 4, size_t(surface->getWidth()) * 4);
    std::string const path = std::string(QEL_TEST_BUILD_DIR) + "/" + stem + "-" + std::to_string(++n) + ".png";
    EXPECT_TRUE(qeltest::writePng(bitmap, path, 2)) << path;
  }
}

inline qel::CAttributeMap attributes(std::vector<std::pair<char const*, char const*>> const& list) {
  qel::CAttributeMap map;
  for (auto const& a : list)
    map[CString(a.first)].assignOptimal(CString(a.second));
  return map;
}

// The lines of trouble, and commands that found no target.
inline std::vector<std::string> faultsIn(std::vector<std::string> const& lines) {
  std::vector<std::string> found = troubleIn(lines);
  for (std::string const& line : lines)
    if (line.find("Target not found") != std::string::npos)
      found.push_back(line);
  return found;
}

// Opens a window through the window opener from the test window's view, as views open theirs
// (defined with the preset windows' helpers below).
inline qel::CView* openWindow(Editor& e, char const* tag, char const* name,
                       std::vector<std::pair<char const*, char const*>> const& attrs = {});

// The window that a view opened last as a popup, the rows of a list and the user's pick of one
// (defined with the preset windows' helpers below).
inline CObject* popupOf(CObject* opener);

inline std::vector<std::string> rowsOf(CObject* list);

inline std::string pick(CObject* list, int row);

inline std::string attr(CObject* o, char const* name);

// The output gain of the first group through its bridge, as a knob sets it (0 ... 1).
inline void setOutputGain(Editor& e, double position);

// The texts below a view that its drawing cuts (defined with the window checks below).
inline std::vector<std::string> cutTexts(CObject* root);

inline qel::CWindowRenderer* rendererOf(CObject* object) {
  auto* view = qel::detail::objectAs<qel::CView>(object);
  CObject* root = view ? static_cast<CObject*>(static_cast<qel::CView*>(view->rootView)) : nullptr;
  return root ? qel::detail::objectAs<qel::CWindowRenderer>(root->findObjectInternal(CString(".window-renderer"))) : nullptr;
}

inline qel::platform::COffscreenSurface* surfaceOf(CObject* object) {
  qel::CWindowRenderer* renderer = rendererOf(object);
  return renderer ? static_cast<qel::platform::COffscreenSurface*>(renderer->surface.get()) : nullptr;
}

// The pointer moves onto the middle of the view, and the left button is pressed and released there.
inline bool click(Editor& e, std::string const& path) {
  auto* view = qel::detail::objectAs<qel::CView>(e.find(path.c_str()));
  qel::platform::COffscreenSurface* surface = view ? surfaceOf(view) : nullptr;
  if (!surface)
    return false;
  using Type = qel::platform::CMouseInput::Type;
  qel::platform::CMouseInput in;
  in.position = qel::CPoint{surface->getFrame().x + view->getDrawOriginX() + view->getDrawSizeX() / 2,
                            surface->getFrame().y + view->getDrawOriginY() + view->getDrawSizeY() / 2};
  e.desktop.injectMouse(*surface, in);
  in.type = Type::Press;
  in.button = 1;
  in.buttons = qel::platform::ButtonLeft;
  e.desktop.injectMouse(*surface, in);
  in.type = Type::Release;
  in.buttons = 0;
  e.desktop.injectMouse(*surface, in);
  e.run(0.05);
  return true;
}

// The user clicks a row of a list (a text view of paragraphs) in its window.
inline bool clickRow(Editor& e, CObject* list, int row) {
  auto* view = dynamic_cast<qel::CTextView*>(list);
  qel::platform::COffscreenSurface* surface = view ? surfaceOf(view) : nullptr;
  if (!surface || row < 0 || row >= view->getShownParagraphCount())
    return false;
  // A paragraph's first line is where it is drawn (the paragraph's own top is before its spacing).
  qel::CTextWrapper::CParagraph const& p = view->getEditor()->getParagraph(row);
  if (p.lines.getCount() == 0)
    return false;
  using Type = qel::platform::CMouseInput::Type;
  qel::platform::CMouseInput in;
  in.position = qel::CPoint{surface->getFrame().x + view->getDrawOriginX() + view->getDrawSizeX() / 2,
                            surface->getFrame().y + view->getDrawOriginY() + p.lines[0].y + p.lines[0].height / 2};
  e.desktop.injectMouse(*surface, in);
  in.type = Type::Press;
  in.button = 1;
  in.buttons = qel::platform::ButtonLeft;
  e.desktop.injectMouse(*surface, in);
  in.type = Type::Release;
  in.buttons = 0;
  e.desktop.injectMouse(*surface, in);
  e.run(0.05);
  return true;
}

// Keys typed into the window that holds the view, one press and release each.
inline void type(Editor& e, std::string const& path, std::vector<uint32_t> const& keys) {
  qel::platform::COffscreenSurface* surface = surfaceOf(e.find(path.c_str()));
  ASSERT_NE(surface, nullptr) << path;
  for (uint32_t code : keys) {
    qel::platform::CKeyInput key;
    key.keycode = code;
    if (code < 0x80)
      key.text = std::string(1, char(code));
    e.desktop.injectKey(*surface, key);
    key.isPress = false;
    e.desktop.injectKey(*surface, key);
  }
  e.run(0.05);
}

inline std::vector<std::string> valuesOf(Editor& e, char const* list) {
  std::vector<std::string> out;
  if (auto* values = qel::detail::objectAs<qel::CValueList>(e.find(list)))
    for (int i = 0; i < values->getValues(false).getCount(); ++i)
      out.push_back(text(values->getValues(false)[i]));
  return out;
}

inline std::string attribute(Editor& e, std::string const& path, char const* name) {
  CObject* o = e.find(path.c_str());
  return o ? text(o->getStringAttribute(CString(name))) : "(no " + path + ")";
}

inline int undoSteps(qeltest::Instance& inst) {
  qel::CStructArray<CString, 32> names;
  int position = -1;
  inst.core.InterfaceBase->getUndoHistory(names, position);
  return names.getCount();
}

// The main window of an editor on the off-screen desktop, driven as a user drives it: input goes
// through the desktop to the window's surface, at places computed from the laid-out views.
struct MainWindow {
  explicit MainWindow(Editor& editor) : e(editor) {
    e.run(0.3);
    window = qel::detail::objectAs<qel::CView>(e.find("ui.main-window"));
    if (!window)
      return;
    for (qel::platform::COffscreenSurface* s : e.desktop.getSurfaces())
      if (s->getWidth() == int(std::lround(window->getDrawSizeX())) &&
          s->getHeight() == int(std::lround(window->getDrawSizeY())))
        surface = s;
    clearTheWay();
  }
  // The rig's own windows go out of the pointer's way: input goes to the window on top.
  void clearTheWay() {
    for (qel::platform::COffscreenSurface* s : e.desktop.getSurfaces())
      if (s != surface)
        s->setFrame(qel::CRectangle{1400, 800, double(s->getWidth()), double(s->getHeight())});
    e.run(0.1);
  }
  qel::CView* view(char const* path) const {
    return qel::detail::objectAs<qel::CView>(e.find((std::string("ui.main-window.") + path).c_str()));
  }
  qel::CRectangle rect(char const* path) const {
    qel::CView* v = view(path);
    return v ? v->getViewArea()->TotalRect : qel::CRectangle{};
  }
  qel::CPoint centre(char const* path) const {
    qel::CRectangle const r = rect(path);
    return qel::CPoint{r.x + r.width / 2, r.y + r.height / 2};
  }
  void mouse(qel::platform::CMouseInput::Type type, qel::CPoint at, uint32_t buttons) {
    qel::platform::CMouseInput in;
    in.type = type;
    qel::CPoint const origin = surface->getOrigin();
    in.position = qel::CPoint{origin.x + at.x, origin.y + at.y};
    in.button = 1;
    in.buttons = buttons;
    e.desktop.setPointer(in.position);
    e.desktop.injectMouse(*surface, in);
  }
  void click(char const* path) {
    qel::CPoint const at = centre(path);
    mouse(qel::platform::CMouseInput::Type::Move, at, 0);
    mouse(qel::platform::CMouseInput::Type::Press, at, qel::platform::ButtonLeft);
    mouse(qel::platform::CMouseInput::Type::Release, at, 0);
    e.run(0.1);
  }
  void key(uint32_t code, std::string typed, qel::platform::COffscreenSurface* to) {
    qel::platform::CKeyInput in;
    in.keycode = code;
    in.text = std::move(typed);
    e.desktop.injectKey(*to, in);
  }
  // A drag upwards on the gain knob, released where it started (the knob keeps the pointer there).
  void dragKnob(double distance) {
    qel::CPoint const at = centre("gain.knob");
    mouse(qel::platform::CMouseInput::Type::Move, at, 0);
    mouse(qel::platform::CMouseInput::Type::Press, at, qel::platform::ButtonLeft);
    for (int step = 1; step <= 8; ++step) {
      mouse(qel::platform::CMouseInput::Type::Move, qel::CPoint{at.x, at.y - distance * step / 8}, qel::platform::ButtonLeft);
      e.run(0.02);
    }
    mouse(qel::platform::CMouseInput::Type::Release, at, 0);
    e.run(0.3);
  }
  uint32_t pixel(double x, double y) const { return surface->getPixel(int(std::lround(x)), int(std::lround(y))); }
  std::vector<std::string> history() const {
    std::vector<std::string> out;
    auto* list = qel::detail::objectAs<qel::CValueList>(e.find("ui.main-window.top-row.history.history-list"));
    if (list)
      for (int i = 0; i < list->getValues(false).getCount(); ++i)
        out.push_back(text(list->getValues(false)[i]));
    return out;
  }

  Editor& e;
  qel::CView* window = nullptr;
  qel::platform::COffscreenSurface* surface = nullptr;
};

inline CObject* windowOnSurface(CObject* object, qel::platform::CSurface const* surface);

// The pixels of a surface's rectangle (surface pixels) that are not its most common colour: what
// is drawn on the background.
struct Ink {
  int count = 0;
  int tallestColumn = 0; // the longest run of ink down one column
};

inline Ink inkIn(qel::platform::COffscreenSurface const* s, qel::CRectangle const& r) {
  int const left = int(std::ceil(r.x)), top = int(std::ceil(r.y));
  int const right = int(std::floor(r.x + r.width)), bottom = int(std::floor(r.y + r.height));
  std::map<uint32_t, int> counts;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      ++counts[s->getPixel(x, y)];
  uint32_t background = 0;
  int most = -1;
  for (auto const& [colour, count] : counts)
    if (count > most)
      background = colour, most = count;
  Ink ink;
  for (int x = left; x < right; ++x)
    for (int y = top, run = 0; y < bottom; ++y) {
      bool const isInk = s->getPixel(x, y) != background;
      ink.count += isInk ? 1 : 0;
      run = isInk ? run + 1 : 0;
      ink.tallestColumn = std::max(ink.tallestColumn, run);
    }
  return ink;
}

// The window whose renderer paints on the surface, anywhere in the editor's tree.
inline CObject* windowOnSurface(CObject* object, qel::platform::CSurface const* surface) {
  if (auto* renderer = qel::detail::objectAs<qel::CWindowRenderer>(object))
    if (renderer->surface.get() == surface)
      return renderer->parent;
  auto const& children = object->getChilds();
  for (int i = 0; i < children.getCount(); ++i)
    if (CObject* found = windowOnSurface(children[i].Ptr, surface))
      return found;
  return nullptr;
}

inline qel::CView* openWindow(Editor& e, char const* tag, char const* name,
                       std::vector<std::pair<char const*, char const*>> const& attrs) {
  qel::CAttributeMap values = attributes(attrs);
  EXPECT_EQ(firstLine(e.windows->openWindowDelayed(e.host->getFullName(), CString(tag), CString(name), values, CString(),
                                                   false)),
            "")
      << tag;
  e.run(0.15);
  return qel::detail::objectAs<qel::CView>(e.find((std::string("ui.test-window.host.") + name).c_str()));
}

// The user lets go of a button (or clicks a view) with the left or the right mouse button.
inline std::string click(CObject* view, char const* event = "mouse-release") {
  if (!view)
    return "no view";
  qel::CAttributeMap params;
  return firstLine(view->runEvent(CString(event), params));
}

// The window that a view opened last as a popup (its child "popup-<n>").
inline CObject* popupOf(CObject* opener) {
  CObject* found = nullptr;
  if (!opener)
    return nullptr;
  auto const& children = opener->getChilds();
  for (int i = 0; i < children.getCount(); ++i)
    if (text(children[i].Ptr->getName()).rfind("popup-", 0) == 0)
      found = children[i].Ptr;
  return found;
}

inline std::vector<std::string> rowsOf(CObject* list) {
  std::vector<std::string> rows;
  auto* view = dynamic_cast<qel::CTextView*>(list);
  if (!view)
    return {"(not a text view)"};
  for (int i = 0; i < view->getShownParagraphCount(); ++i)
    rows.push_back(text(view->getParagraphText(i)));
  return rows;
}

// The user picks a row of a list.
inline std::string pick(CObject* list, int row) {
  auto* view = dynamic_cast<qel::CTextView*>(list);
  if (!view)
    return "not a text view";
  view->selectAndScrollToParagraph(row, 0.0);
  return firstLine(view->sendEvent(CString("selected-paragraph-changed"), false));
}

inline std::tuple<int, int, int> rgbOf(qel::CDynamicPalette& palette, char const* name) {
  int r = 0, g = 0, b = 0;
  palette.findColor(CString(name), 0.0)->getRGB(r, g, b, 255);
  return std::make_tuple(r, g, b);
}

inline std::string attr(CObject* o, char const* name) { return o ? text(o->getStringAttribute(CString(name))) : "(none)"; }

// Red, green and blue of one pixel of a window's surface; -1 each outside it (a scrolled list
// reaches past its window).
inline std::tuple<int, int, int> rgbAt(qel::platform::COffscreenSurface const& surface, int x, int y) {
  if (x < 0 || y < 0 || x >= surface.getWidth() || y >= surface.getHeight())
    return std::make_tuple(-1, -1, -1);
  uint8_t const* p = surface.getPixels().data() + (size_t(y) * size_t(surface.getWidth()) + size_t(x)) * 4;
  return std::make_tuple(int(p[0]), int(p[1]), int(p[2]));
}

inline void setOutputGain(Editor& e, double position) {
  auto* bridge = qel::detail::objectAs<qel::CParamBridge>(e.find("ui.outgain-bridge"));
  ASSERT_NE(bridge, nullptr);
  bridge->startParamChange(0, false, -1, nullptr);
  bridge->setAutomationValue(0, 0, qel::CSubDouble(position));
  bridge->finishParamChange();
  e.run(0.1);
}

// Where drawn text is cut, or runs into its neighbour: the editor rig's one check.
inline std::vector<std::string> cutTexts(CObject* root) {
  return qeltest::editorrig::cutTexts(root);
}

} // namespace
