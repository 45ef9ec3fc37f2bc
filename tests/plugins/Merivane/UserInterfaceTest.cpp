// The editor's description as the library embeds it: every class tag it names is in the class
// table, every shared path and binding finds its object, every run-time template that it or a
// control names exists and can be made (windows through the window opener) in an editor tree over
// the real audio side, without a line of trouble in the log; its palette keeps text readable, and
// the palette cache embedded beside it holds the palette's own colours.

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
#include "Vst3/HostRunLoopStandIn.h"
#include "plugins/Merivane/HostedComponent.h"
#include "plugins/Merivane/PluginTestSupport.h"
#include "plugins/Merivane/UIScaleSupport.h"

namespace {

using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;

// --- the compiled description, read by a walker of its own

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

Description const& description() {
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

// Names of objects behind "shared::" anywhere in a value.
std::vector<std::string> sharedPaths(std::string const& value) {
  std::vector<std::string> out;
  for (size_t at = value.find("shared::"); at != std::string::npos; at = value.find("shared::", at + 1)) {
    size_t stop = at + 8;
    while (stop < value.size() && (std::isalnum(static_cast<unsigned char>(value[stop])) || value[stop] == '.' ||
                                   value[stop] == '-' || value[stop] == '_'))
      ++stop;
    out.push_back(value.substr(at, stop - at));
  }
  return out;
}

// "{*/ui.path attribute}" bindings to absolute paths of the editor's tree.
std::vector<std::pair<std::string, std::string>> absoluteBindings(std::string const& value) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t at = value.find("{*/"); at != std::string::npos; at = value.find("{*/", at + 1)) {
    size_t const close = value.find('}', at);
    if (close == std::string::npos)
      break;
    std::string const inner = value.substr(at + 3, close - at - 3);
    size_t const blank = inner.find(' ');
    if (blank == std::string::npos || inner.rfind("ui.", 0) != 0)
      continue;
    out.emplace_back(inner.substr(0, blank), inner.substr(blank + 1));
  }
  return out;
}

// The run-time templates that controls ask for by a fixed name, and the defaults of the "-tag"
// attributes that they read.
char const* const kNamedByCode[] = {
    "core:timer",           "ui:update-timer",         "ui:update-timer-group", "ui:interval-timer",
    "ui:ui-param",          "ui:ui-param-controller",  "ui:value-list-manual",  "ui:dynlist-value-list",
    "ui:view-command",      "ui:run-event-params",     "ui:param",              "ui:view-state",
    "ui:state-data",        "ui:button",               "ui:ruler-label",        "ui:knob-labels-label",
    "ui:knob-multichange-item", "ui:editbox-popup",    "ui:virtual-keyboard",   "ui:virtual-keyboard-digital",
    "ui:window-app-popup-list", "ui:label-copy-paste", "ui:win-error-message",
    "ui:control-array-buttons-item", "ui:control-array-titled-buttons-item",
};

TEST(UserInterfaceDescription, IsEmbeddedAndReadToItsLastByte) {
  Description const& d = description();
  ASSERT_TRUE(d.ok);
  ASSERT_FALSE(d.strings.empty());
  EXPECT_EQ(d.strings[0], "");
  std::set<std::string> const unique(d.strings.begin(), d.strings.end());
  EXPECT_EQ(unique.size(), d.strings.size());
  EXPECT_GT(d.elements.size(), 200u);
}

TEST(UserInterfaceDescription, EveryClassTagIsInTheClassTable) {
  Description const& d = description();
  ASSERT_TRUE(d.ok);
  std::set<std::string> missing;
  for (Element const& e : d.elements) {
    if (e.tag == "(root)" || e.tag == "content")
      continue;
    if (!CObject::Creators.findNode(CString(e.tag.c_str())))
      missing.insert(e.tag + " (" + e.path + ")");
  }
  for (std::string const& cls : d.templateClasses)
    if (!CObject::Creators.findNode(CString(cls.c_str())))
      missing.insert(cls + " (template class)");
  EXPECT_EQ(missing, std::set<std::string>());
}

TEST(UserInterfaceDescription, SharedPathsTemplateNamesAndCaptionsHold) {
  Description const& d = description();
  ASSERT_TRUE(d.ok);
  for (char const* name : kNamedByCode)
    EXPECT_TRUE(d.topTemplates.count(name)) << "no run-time template " << name;
  for (Element const& e : d.elements) {
    for (auto const& [key, value] : e.attrs) {
      for (std::string const& path : sharedPaths(value))
        EXPECT_NE(CObject::SharedObject->findObjectInternal(CString(path.c_str())), nullptr)
            << e.path << " " << key << "=\"" << value << "\"";
      bool const namesTemplate = key.size() > 4 && key.compare(key.size() - 4, 4, "-tag") == 0 && key != "state-tag";
      if (namesTemplate && !value.empty() && value.find('{') == std::string::npos) {
        EXPECT_TRUE(d.topTemplates.count(value)) << e.path << " " << key << " names the missing template " << value;
      }
    }
    // A "[" in a caption's title is read as the start of markup.
    if (e.tag == "ui:caption") {
      EXPECT_EQ(e.attr("title").find('['), std::string::npos) << e.path;
    }
  }
}

TEST(UserInterfaceDescription, CompilesToTheSameBytesAndPrints) {
  qeltest::TempDir dir;
  auto const* node = qel::CResourceReader::MemoryResList.findNode(CString("UserInterface.xml"));
  ASSERT_NE(node, nullptr);
  std::string const source = std::string(MERIVANE_SOURCE_DIR) + "/UserInterface.xml";
  std::string const output = dir.file("again.bin");
  ASSERT_EQ(qeltest::runProgram(QELXMLC_PATH, {"compile", source, "-o", output}, dir).exitCode, 0);
  std::string const embedded(reinterpret_cast<char const*>(node->value.data), size_t(node->value.size));
  EXPECT_EQ(qeltest::readFile(output), embedded);
  qeltest::ProgramRun const printed = qeltest::runProgram(QELXMLC_PATH, {"print", output}, dir);
  EXPECT_EQ(printed.exitCode, 0);
  EXPECT_NE(printed.out.find("ui:ui-event-bridge ui"), std::string::npos);
  EXPECT_NE(printed.out.find("template ui:win-error-message class="), std::string::npos);
}

// --- an editor over the real audio side

// Lines that tell of a fault in a description: none may appear.
char const* const kTrouble[] = {"Color not found",   "Range not found", "Target object not found", "Creating CObject",
                                "WRONG COLOR INDEX", "PreparedColors mismatch"};

std::vector<std::string> troubleIn(std::vector<std::string> const& lines) {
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
    audioRoot = core ? core->RootObject : inst.core.RootObject;
    EXPECT_EQ(firstLine(qel::Application->initRootObject(root, CString())), "");
    if (!root)
      return;
    EXPECT_EQ(firstLine(root->setAttribute(CString("IsVST3"), 1, true)), "");
    EXPECT_EQ(firstLine(root->setAttribute(CString("BaseConnectorRootPtr"), static_cast<void*>(&audioRoot), true)), "");
    EXPECT_EQ(firstLine(root->setAttribute(CString("Desktop"), static_cast<void*>(&desktop), true)), "");
    EXPECT_EQ(firstLine(root->setAttribute(CString("plugin-tech"), CString("VST3 PlugIn Technology by Steinberg"), true)),
              "");
    loadError = firstLine(root->loadXMLData(CString("UserInterface.xml"), false));
    if (!loadError.empty())
      return;
    ui = root->findObjectInternal(CString("ui"));
    windowError = firstLine(ui->loadXMLData(CString(QEL_TEST_WINDOW_DESCRIPTION), false));
    host = root->findObjectInternal(CString("ui.test-window.host"));
    windows = qel::detail::objectAs<qel::CWindowSharedData>(root->findObjectInternal(CString("ui.window-shared-data")));
    run();
  }
  ~Editor() {
    if (root)
      root->release();
    loop.runUntilIdle();
    console.detach();
  }
  Editor(Editor const&) = delete;
  Editor& operator=(Editor const&) = delete;

  CObject* find(char const* path) const { return root ? root->findObjectInternal(CString(path)) : nullptr; }
  // Runs the editor for a while of real time, so that its timers tick and its windows draw frames.
  void run(double seconds = 0.15) {
    auto const start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds)
      loop.runOnce(0.005);
    loop.runUntilIdle();
  }

  // First, so that the graphics go back to the library's scale only once the editor is gone.
  qeltest::ScopedUIScale uiScale;
  qeltest::ConsoleCapture console;
  qel::platform::COwnRunLoop loop;
  qel::platform::COffscreenDesktop desktop;
  qeltest::Instance inst;
  CObject* audioRoot = nullptr;
  CObject* root = nullptr;
  CObject* ui = nullptr;
  CObject* host = nullptr;
  qel::CWindowSharedData* windows = nullptr;
  std::string loadError = "(not loaded)", windowError = "(not loaded)";
};

// Keeps what the desktop shows of every window as PNG files in the build folder, to look at.
void saveSurfaces(qel::platform::COffscreenDesktop const& desktop, std::string const& stem) {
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

qel::CAttributeMap attributes(std::vector<std::pair<char const*, char const*>> const& list) {
  qel::CAttributeMap map;
  for (auto const& a : list)
    map[CString(a.first)].assignOptimal(CString(a.second));
  return map;
}

TEST(UserInterfaceEditor, LoadsOverTheAudioSideWithoutTrouble) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_EQ(e.windowError, "");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());

  // Every absolute binding names an object that holds the attribute.
  for (Element const& el : description().elements)
    for (auto const& [key, value] : el.attrs)
      for (auto const& [path, attribute] : absoluteBindings(value)) {
        CObject* target = e.find(path.c_str());
        ASSERT_NE(target, nullptr) << el.path << " " << key << " binds to the missing " << path;
        EXPECT_NE(target->findAttribute(CString(attribute.c_str())), nullptr)
            << el.path << " " << key << " binds to " << path << " " << attribute << ", which it does not hold";
      }

  // Every bridge holds the description of its parameter from the audio side; the plug-in control
  // listens to the instance's registry.
  int bridges = 0;
  for (Element const& el : description().elements) {
    if (el.tag != "ui:param-bridge" || el.inTemplate)
      continue;
    auto* bridge = qel::detail::objectAs<qel::CParamBridge>(e.find(("ui." + el.name).c_str()));
    ASSERT_NE(bridge, nullptr) << el.name;
    EXPECT_TRUE(bridge->hasParamInfo()) << el.name << " on " << el.attr("param");
    ++bridges;
  }
  EXPECT_GE(bridges, 20);
  auto* control = qel::detail::objectAs<qel::CPluginControl>(e.find("ui.plugin-control"));
  ASSERT_NE(control, nullptr);
  EXPECT_NE(control->getRegistryListenerId(), -1);

  // The settings reach the objects that read them.
  struct Row {
    char const* path;
    char const* attribute;
    char const* value;
  } const rows[] = {
      {"ui.global-settings", "frames-per-second", "40"},  {"ui.global-settings", "drag-precision", "0.8"},
      {"ui.style", "button-image-set", "shared::is.button"},
      {"ui.local-data.ui-scale", "scale", "1.0"},         {"ui.viz-exchange", "inactive-timeout", "0.6"},
      {"ui.window-shared-data.window-opener", "interval-timer-tag", "ui:interval-timer"},
      {"ui.meter-min-max-out", "min", "-48"},             {"ui.meter-min-max-out", "max", "6"},
      {"ui.quick-entry-adelay.conv", "element-count", "6"}, {"ui.quick-entry-sdelay.conv", "element-count", "5"},
  };
  for (Row const& row : rows) {
    CObject* o = e.find(row.path);
    ASSERT_NE(o, nullptr) << row.path;
    EXPECT_EQ(text(o->getStringAttribute(CString(row.attribute))), row.value) << row.path << " " << row.attribute;
  }
}

TEST(UserInterfaceEditor, MakesEveryRunTimeTemplate) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_EQ(e.windowError, "");
  ASSERT_NE(e.host, nullptr);
  ASSERT_NE(e.windows, nullptr);

  // Objects made where their users make them.
  struct Made {
    char const* tag;
    char const* under;
    std::vector<std::pair<char const*, char const*>> attrs;
  } const made[] = {
      {"core:timer", "ui.test-window.host", {{"interval", "1.0"}}},
      {"ui:update-timer-group", "ui.window-shared-data", {{"interval", "250"}}},
      {"ui:update-timer", "ui.test-window.host", {{"fps", "30"}}},
      {"ui:interval-timer", "ui.test-window.host", {{"interval", "0.5"}}},
      {"ui:view-command", "ui.test-window.host", {{"on-event", "mouse-release"}, {"run-event", "render"}}},
      {"ui:run-event-params", "ui.test-window.host", {}},
      {"ui:param", "ui.test-window.host", {{"attr", "key"}, {"value", "1"}}},
      {"ui:view-state", "ui.test-window.host", {{"state-name", "show"}, {"state-attrs", "opacity"}, {"opacity", "1"}}},
      {"ui:state-data", "ui.test-window.host", {}},
      {"ui:ui-param", "ui.meter-min-max-out", {{"bridge", "ui.outgain-bridge"}}},
      {"ui:value-list-manual", "ui.test-window.host", {}},
      {"ui:dynlist-value-list", "ui.test-window.host", {{"value-list", "ui.audio-ins"}}},
      {"ui:button", "ui.test-window.host", {{"title", "Press"}, {"hint", "A button."}}},
      {"ui:ruler-label", "ui.test-window.host", {{"label-text-align", "right"}, {"label-unclip-level", "1"}, {"title", "-12"}}},
      {"ui:knob-labels-label", "ui.test-window.host", {{"title", "0"}}},
      {"ui:knob-multichange-item", "ui.test-window.host", {{"group-name", "1"}, {"value", "0.0 dB"}}},
      {"ui:scroller-v", "ui.test-window.host", {}},
      {"ui:scroller-h", "ui.test-window.host", {}},
      {"ui:control-array-buttons-item", "ui.test-window.host",
       {{"object-index", "0"}, {"object-value", "1"}, {"object-value-title", "C"}, {"object-value-list", "ui.audio-channels"}}},
      {"ui:control-array-titled-buttons-item", "ui.test-window.host",
       {{"object-index", "0"}, {"object-value", "1"}, {"object-title", "L"}, {"object-value-title", "C"},
        {"object-value-list", "ui.audio-channels"}}},
      {"ui:editbox-popup", "ui.test-window.host",
       {{"title", "12.5"}, {"paragraph-index", "0"}, {"temp-editbox-owner", "ui.test-window.host"}, {"tab-group", ""},
        {"accept-chars", "0123456789."}, {"max-paragraph-length", "8"}, {"text-alignment", "right"},
        {"text-alignment-v", "center"}, {"virtual-keyboard-tag", "ui:virtual-keyboard-digital"}}},
  };
  for (Made const& m : made) {
    SCOPED_TRACE(m.tag);
    CObject* parent = e.find(m.under);
    ASSERT_NE(parent, nullptr);
    qel::CAttributeMap values = attributes(m.attrs);
    qel::cptr<CObject*> object;
    EXPECT_EQ(firstLine(parent->createChild<CObject>(object, CString(m.tag), CString("made"), true, &values)), "");
    ASSERT_NE(object.Ptr, nullptr);
    EXPECT_EQ(text(object->getTag()), description().topTemplates.at(m.tag));
    e.run(0.05);
  }

  // A selector builds its buttons, their commands and parameters from the templates, as the
  // windows' selectors will.
  {
    CObject* selector = nullptr;
    ASSERT_EQ(firstLine(e.host->addChild(selector, CString("ui:selector-fps"), CString("selector"), false)), "");
    for (auto const& [key, value] : std::vector<std::pair<char const*, char const*>>{
             {"button-tag", "ui:button"}, {"run-event-params-tag", "ui:run-event-params"}, {"param-data-tag", "ui:param"},
             {"view-command-tag", "ui:view-command"}, {"button-width", "compact"}, {"button-count", "0"},
             {"active-button", "-1"}, {"is-right-click-allowed", "false"}, {"button-title-list", "ui.delay-time-modes"},
             {"width", "compact"}, {"height", "compact"}})
      EXPECT_EQ(firstLine(selector->setAttribute(CString(key), CString(value), false)), "") << key;
    long err = selector->init();
    err = err ? err : selector->initAttrs();
    err = err ? err : selector->initChilds();
    EXPECT_EQ(firstLine(err), "");
    for (char const* button : {"ui.test-window.host.selector.button0", "ui.test-window.host.selector.button2.caption",
                               "ui.test-window.host.selector.button2.run-event-params.param"})
      EXPECT_NE(e.find(button), nullptr) << button;
    e.run(0.05);
  }

  // Windows, opened by the view as views open them; each gets its renderer and its own surface.
  struct Window {
    char const* tag;
    std::vector<std::pair<char const*, char const*>> attrs;
  } const opened[] = {
      {"ui:virtual-keyboard", {}},
      {"ui:virtual-keyboard-digital", {}},
      {"ui:window-app-popup-list", {{"popup-text-source", "ui.delay-time-modes"}, {"opener", "ui.test-window.host"}}},
      {"ui:label-copy-paste", {{"opener", "ui.test-window.host"}}},
      {"ui:win-error-message",
       {{"title", "Error"}, {"title-message", "The file could not be read."}, {"is-copy-to-clipboard-hidden", "0"},
        {"owner-window", "ui.test-window"}}},
  };
  int n = 0;
  for (Window const& w : opened) {
    SCOPED_TRACE(w.tag);
    std::string const name = "window-" + std::to_string(++n);
    qel::CAttributeMap values = attributes(w.attrs);
    EXPECT_EQ(firstLine(e.windows->openWindowDelayed(e.host->getFullName(), CString(w.tag), CString(name.c_str()), values,
                                                     CString(), false)),
              "");
    e.run(0.1);
    auto* renderer =
        qel::detail::objectAs<qel::CWindowRenderer>(e.find(("ui.test-window.host." + name + ".window-renderer").c_str()));
    ASSERT_NE(renderer, nullptr);
    auto* rootView = qel::detail::objectAs<qel::CView>(renderer->parent);
    ASSERT_NE(rootView, nullptr);
    EXPECT_GE(rootView->getDrawSizeX(), 1.0);
    EXPECT_GE(rootView->getDrawSizeY(), 1.0);
  }
  saveSurfaces(e.desktop, "user-interface-windows");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The error window's message keeps at most 240 units of height: a longer one shows its vertical
// scroller (the text wraps, so the horizontal one stays hidden), which its arrows and the wheel
// move; at every user-interface scale.
TEST(UserInterfaceEditor, TheErrorWindowScrollsLongMessages) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_EQ(e.windowError, "");
    std::string message;
    for (int i = 1; i <= 40; ++i)
      message += "Line " + std::to_string(i) + " of a long message.\n";
    struct Case {
      char const* name;
      std::string text;
      bool scrolls;
    } const cases[] = {{"short", "The file could not be read.", false}, {"long", message, true}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      qel::CAttributeMap values = attributes({{"title", "Error"}, {"is-copy-to-clipboard-hidden", "1"}});
      values[CString("title-message")].assignOptimal(CString(c.text.c_str()));
      ASSERT_EQ(firstLine(e.windows->openWindowDelayed(e.host->getFullName(), CString("ui:win-error-message"),
                                                       CString(c.name), values, CString(), false)),
                "");
      e.run(0.4);
      std::string const base = std::string("ui.test-window.host.") + c.name + ".message";
      auto* text = qel::detail::objectAs<qel::CView>(e.find(base.c_str()));
      auto* holderV = qel::detail::objectAs<qel::CView>(e.find((base + ".scroller-v").c_str()));
      auto* holderH = qel::detail::objectAs<qel::CView>(e.find((base + ".scroller-h").c_str()));
      auto* bar = qel::detail::objectAs<qel::CScrollerBar>(e.find((base + ".scroller-v.bar").c_str()));
      ASSERT_NE(text, nullptr);
      ASSERT_NE(holderV, nullptr);
      ASSERT_NE(holderH, nullptr);
      ASSERT_NE(bar, nullptr);
      EXPECT_FALSE(holderH->isStateActive(CString("shown")));
      EXPECT_EQ(holderV->isStateActive(CString("shown")), c.scrolls);
      EXPECT_LE(text->getViewArea()->ClipRect.height, 240.0 * scale + 0.5) << "the visible part";
      if (!c.scrolls) {
        EXPECT_EQ(bar->getRatio(), 1.0);
        EXPECT_LT(holderV->getDrawSizeX(), 0.5);
        continue;
      }
      EXPECT_LT(bar->getRatio(), 0.5);
      EXPECT_NEAR(holderV->getDrawSizeX(), 22.0 * scale, 0.5) << "shown: 22 units";
      EXPECT_GT(bar->getDrawSizeY(), 100.0);
      EXPECT_EQ(bar->getOffset(), 0.0);
      // The next arrow, held: one step at once, then on at the frame rate until it is released.
      auto* next = qel::detail::objectAs<qel::CView>(e.find((base + ".scroller-v.button-next").c_str()));
      ASSERT_NE(next, nullptr);
      qel::CAttributeMap press = attributes({{"x", "5"}, {"y", "5"}, {"button", "76"}});
      ASSERT_EQ(firstLine(next->runEvent(CString("mouse-press"), press)), "");
      EXPECT_NEAR(bar->getOffset(), 0.1 * bar->getRatio(), 1e-9);
      e.run(0.5);
      double const held = bar->getOffset();
      EXPECT_GT(held, 0.1 * bar->getRatio());
      qel::CAttributeMap release = attributes({{"x", "5"}, {"y", "5"}});
      ASSERT_EQ(firstLine(next->runEvent(CString("mouse-release"), release)), "");
      e.run(0.2);
      EXPECT_EQ(bar->getOffset(), held);
      EXPECT_NEAR(text->getDoubleAttribute(CString("offset-y")), held, 1e-9) << "the text follows";
      // The wheel over the text goes to its vertical bar: a tenth of the message back.
      qel::CAttributeMap wheel = attributes({{"x", "5"}, {"y", "5"}, {"delta", "1"}});
      ASSERT_EQ(firstLine(bar->runEvent(CString("mouse-wheel"), wheel)), "");
      EXPECT_NEAR(bar->getOffset(), std::max(0.0, held - 0.1), 1e-9);
      // Pointed at, the thumb takes its highlight colours.
      qel::CRectangle const& thumb = bar->getPartRect(qel::CScrollerBar::PartThumb);
      qel::CAttributeMap over;
      over[CString("x")] = thumb.x + thumb.width / 2;
      over[CString("y")] = thumb.y + thumb.height / 2;
      ASSERT_EQ(firstLine(bar->runEvent(CString("mouse-move"), over)), "");
      EXPECT_EQ(bar->getHoverPart(), qel::CScrollerBar::PartThumb);
      e.run(0.2);
    }
    saveSurfaces(e.desktop, "user-interface-error-scroll-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
}

// Sizes in the description are multiplied by the user-interface scale: a window of fixed size and
// one whose size comes from its content (the keyboard) both follow it.
TEST(UserInterfaceEditor, LaysOutAtEveryScale) {
  std::map<double, std::pair<double, double>> keyboard;
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_EQ(e.windowError, "");
    auto* window = qel::detail::objectAs<qel::CView>(e.find("ui.test-window"));
    ASSERT_NE(window, nullptr);
    EXPECT_NEAR(window->getDrawSizeX(), std::round(300 * scale), 1.0);
    EXPECT_NEAR(window->getDrawSizeY(), std::round(200 * scale), 1.0);
    qel::CAttributeMap none;
    ASSERT_EQ(firstLine(e.windows->openWindowDelayed(e.host->getFullName(), CString("ui:virtual-keyboard"), CString("keyboard"),
                                                     none, CString(), false)),
              "");
    e.run(0.1);
    auto* root = qel::detail::objectAs<qel::CView>(e.find("ui.test-window.host.keyboard"));
    ASSERT_NE(root, nullptr);
    keyboard[scale] = {root->getDrawSizeX(), root->getDrawSizeY()};
    saveSurfaces(e.desktop, "user-interface-scale-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
  ASSERT_EQ(keyboard.size(), 3u);
  for (double scale : {0.8, 1.25}) {
    // Each key and gap is rounded to whole pixels on its own: a few pixels in all.
    EXPECT_NEAR(keyboard[scale].first, keyboard[1.0].first * scale, 12.0) << scale;
    EXPECT_NEAR(keyboard[scale].second, keyboard[1.0].second * scale, 6.0) << scale;
  }
}

// The windows that the main window's buttons open: each is made through the window opener at
// every scale, builds its content from the audio side (the routing and name windows one row per
// channel, the settings window its product card) and draws without a line of trouble.
TEST(UserInterfaceEditor, OpensTheSettingsWindowsAtEveryScale) {
  qeltest::useOwnAppDataFolder();
  struct Window {
    char const* tag;
    char const* name;
    std::vector<char const*> made; // paths under the window's root that must exist
  } const windows[] = {
      {"ui:win-settings", "settings", {"row.scale.button2", "update.date.url-opener", "products.plugin-infolist"}},
      {"ui:win-global-settings", "global-settings", {"row.fps.button4", "flat-meters", "radial-knob-mode"}},
      {"ui:win-channel-routing", "routing",
       {"columns.in-routing-column.in-routing.object0.button", "columns.ms-pairs-column.ms-pairs.object0",
        "columns.grouping-column.grouping.object0", "columns.out-routing-column.out-routing.object0"}},
      {"ui:win-channel-label-setup", "chanlabels", {"names-column.names.object0.box.name"}},
      {"ui:win-group-name-setup", "groupnames", {"names-column.names.object0.box.name"}},
      {"ui:win-whatsnew", "whatsnew", {"dynlist-whats-new", "history-list.history"}},
  };
  std::map<std::string, std::map<double, double>> widths;
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_EQ(e.windowError, "");
    for (Window const& w : windows) {
      SCOPED_TRACE(w.tag);
      qel::CAttributeMap none;
      EXPECT_EQ(firstLine(e.windows->openWindowDelayed(e.host->getFullName(), CString(w.tag), CString(w.name), none,
                                                       CString(), false)),
                "");
      e.run(0.1);
      std::string const root = std::string("ui.test-window.host.") + w.name;
      auto* view = qel::detail::objectAs<qel::CView>(e.find(root.c_str()));
      ASSERT_NE(view, nullptr);
      EXPECT_NE(e.find((root + ".window-renderer").c_str()), nullptr);
      EXPECT_GE(view->getDrawSizeX(), 1.0);
      EXPECT_GE(view->getDrawSizeY(), 1.0);
      widths[w.name][scale] = view->getDrawSizeX();
      for (char const* path : w.made)
        EXPECT_NE(e.find((root + "." + path).c_str()), nullptr) << path;
    }
    // The product card shows the one entry, and shows it again after "sel-next".
    CObject* card = e.find("ui.test-window.host.settings.products.plugin-infolist");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(text(card->getStringAttribute(CString("current-title"))), "Merivane");
    EXPECT_EQ(firstLine(card->runEvent(CString("sel-next"))), "");
    EXPECT_EQ(text(card->getStringAttribute(CString("current-title"))), "Merivane");
    // A check box turns its shared item over, and the look follows it.
    CObject* flat = e.find("ui.test-window.host.global-settings.flat-meters");
    CObject* style = e.find("ui.style");
    ASSERT_NE(flat, nullptr);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(firstLine(flat->runEvent(CString("shared-attr-toggle"))), "");
    e.run(0.05);
    std::string const once = text(style->getStringAttribute(CString("ui-flat-meters")));
    EXPECT_TRUE(once == "true" || once == "false") << once;
    EXPECT_EQ(firstLine(flat->runEvent(CString("shared-attr-toggle"))), "");
    e.run(0.1);
    EXPECT_EQ(text(style->getStringAttribute(CString("ui-flat-meters"))), once == "true" ? "false" : "true");
    saveSurfaces(e.desktop, "user-interface-settings-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
  // Fixed widths follow the scale.
  EXPECT_NEAR(widths["settings"][1.25], std::round(380 * 1.25), 2.0);
  EXPECT_NEAR(widths["settings"][0.8], std::round(380 * 0.8), 2.0);
}

// --- the settings windows as a user uses them: opened from the test window, clicked and typed
// into through their surfaces

// The lines of trouble, and commands that found no target.
std::vector<std::string> faultsIn(std::vector<std::string> const& lines) {
  std::vector<std::string> found = troubleIn(lines);
  for (std::string const& line : lines)
    if (line.find("Target not found") != std::string::npos)
      found.push_back(line);
  return found;
}

// Opens a window through the window opener from the test window's view, as views open theirs
// (defined with the preset windows' helpers below).
qel::CView* openWindow(Editor& e, char const* tag, char const* name,
                       std::vector<std::pair<char const*, char const*>> const& attrs = {});
// The window that a view opened last as a popup, the rows of a list and the user's pick of one
// (defined with the preset windows' helpers below).
CObject* popupOf(CObject* opener);
std::vector<std::string> rowsOf(CObject* list);
std::string pick(CObject* list, int row);
std::string attr(CObject* o, char const* name);
// The output gain of the first group through its bridge, as a knob sets it (0 ... 1).
void setOutputGain(Editor& e, double position);
// The texts below a view that its drawing cuts (defined with the window checks below).
std::vector<std::string> cutTexts(CObject* root);

qel::CWindowRenderer* rendererOf(CObject* object) {
  auto* view = qel::detail::objectAs<qel::CView>(object);
  CObject* root = view ? static_cast<CObject*>(static_cast<qel::CView*>(view->rootView)) : nullptr;
  return root ? qel::detail::objectAs<qel::CWindowRenderer>(root->findObjectInternal(CString(".window-renderer"))) : nullptr;
}

qel::platform::COffscreenSurface* surfaceOf(CObject* object) {
  qel::CWindowRenderer* renderer = rendererOf(object);
  return renderer ? static_cast<qel::platform::COffscreenSurface*>(renderer->surface.get()) : nullptr;
}

// The pointer moves onto the middle of the view, and the left button is pressed and released there.
bool click(Editor& e, std::string const& path) {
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
bool clickRow(Editor& e, CObject* list, int row) {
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
void type(Editor& e, std::string const& path, std::vector<uint32_t> const& keys) {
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

std::vector<std::string> valuesOf(Editor& e, char const* list) {
  std::vector<std::string> out;
  if (auto* values = qel::detail::objectAs<qel::CValueList>(e.find(list)))
    for (int i = 0; i < values->getValues(false).getCount(); ++i)
      out.push_back(text(values->getValues(false)[i]));
  return out;
}

std::string attribute(Editor& e, std::string const& path, char const* name) {
  CObject* o = e.find(path.c_str());
  return o ? text(o->getStringAttribute(CString(name))) : "(no " + path + ")";
}

// The titles of the labels that a ruler shows, in the order it made them.
std::vector<std::string> rulerLabels(Editor& e, char const* ruler) {
  std::vector<std::string> out;
  CObject* r = e.find(ruler);
  if (!r)
    return {"(no ruler)"};
  for (int i = 0; i < r->getChilds().getCount(); ++i) {
    auto* label = qel::detail::objectAs<qel::CView>(r->getChilds()[i].Ptr);
    if (label && label->getName() == "label" && label->opacity > 0.0)
      out.push_back(text(label->getStringAttribute(CString("title"))));
  }
  return out;
}

int undoSteps(qeltest::Instance& inst) {
  qel::CStructArray<CString, 32> names;
  int position = -1;
  inst.core.InterfaceBase->getUndoHistory(names, position);
  return names.getCount();
}

// Today as the update check writes it: "Dec 13, 2026".
std::string today() {
  std::time_t const now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  static char const* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return std::string(months[local.tm_mon]) + " " + std::to_string(local.tm_mday) + ", " + std::to_string(local.tm_year + 1900);
}

// The scale goes to the local store for the next start of the library, and the update check
// opens our version page (built from the project's shared data) in the browser, nothing fetched.
TEST(UserInterfaceEditor, TheSettingsWindowStoresTheScaleAndOpensTheVersionPage) {
  qeltest::FakePrograms fakes;
  fakes.add("xdg-open");
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  e.desktop.setPassLaunches(true);
  ASSERT_NE(openWindow(e, "ui:win-settings", "settings"), nullptr);
  std::string const w = "ui.test-window.host.settings";
  std::string const page = "https://quelmar.example/merivane/version?v=1.0.0";
  EXPECT_EQ(attribute(e, w + ".update.check", "title"), "Check for Merivane update");
  EXPECT_EQ(attribute(e, w + ".update.date.url-opener", "url"), page);
  EXPECT_EQ(attribute(e, w + ".plugin-tech", "title"), "VST3 PlugIn Technology by Steinberg");

  ASSERT_TRUE(click(e, w + ".row.scale.button2"));
  e.run(0.1);
  EXPECT_EQ(text(qel::AppDataLocal.getString(CString("ui-scale"), CString())), "1.2500");
  EXPECT_EQ(attribute(e, w + ".row.scale", "active-button"), "2");
  EXPECT_EQ(qel::LocalSettings.uiScale, 1.0) << "the running editor keeps its scale";
  ASSERT_TRUE(click(e, w + ".row.scale.button1"));
  e.run(0.1);
  EXPECT_EQ(text(qel::AppDataLocal.getString(CString("ui-scale"), CString())), "1.0000");

  // The product card's next and previous buttons come back to the one entry.
  for (char const* button : {".products.nav.next", ".products.nav.prev"}) {
    ASSERT_TRUE(click(e, w + button)) << button;
    EXPECT_EQ(attribute(e, w + ".products.caption", "title"), "Merivane") << button;
    EXPECT_EQ(attribute(e, w + ".products.plugin-infolist", "current-url"), "https://quelmar.example/merivane/") << button;
  }

  ASSERT_TRUE(click(e, w + ".update.check"));
  int pid = 0;
  std::vector<std::string> args;
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(fakes.recorded("xdg-open", pid, args) && qeltest::isReaped(pid)) && std::chrono::steady_clock::now() < end)
    e.loop.runOnce(0.05);
  ASSERT_TRUE(fakes.recorded("xdg-open", pid, args));
  EXPECT_EQ(args, std::vector<std::string>{page});
  EXPECT_EQ(attribute(e, w + ".update.date", "title"), "(last checked on " + today() + ")");
  saveSurfaces(e.desktop, "user-interface-settings-checked");
  EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
}

// A button made from "ui:button" with a compact width is as wide as its title at every scale: the
// caption's text with its padding (6 units a side) and the button's inner border (2 a side); a
// fixed width stays as given. The settings windows' selectors, whose buttons are compact, fit
// every title side by side.
TEST(UserInterfaceEditor, ACompactButtonIsAsWideAsItsTitleAtEveryScale) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_EQ(e.windowError, "");
    struct Made {
      char const* name;
      char const* title;
      char const* width;
    } const made[] = {{"short", "80%", "compact"}, {"long", "A much longer title", "compact"}, {"fixed", "Press", "64"}};
    std::map<std::string, double> widths;
    for (Made const& m : made) {
      qel::CAttributeMap values = attributes({{"title", m.title}, {"width", m.width}, {"placement", "top"}});
      qel::cptr<CObject*> object;
      ASSERT_EQ(firstLine(e.host->createChild<CObject>(object, CString("ui:button"), CString(m.name), true, &values)), "");
    }
    e.run(0.2);
    for (Made const& m : made) {
      SCOPED_TRACE(m.name);
      std::string const path = std::string("ui.test-window.host.") + m.name;
      auto* button = qel::detail::objectAs<qel::CView>(e.find(path.c_str()));
      auto* caption = qel::detail::objectAs<qel::CView>(e.find((path + ".caption").c_str()));
      ASSERT_NE(button, nullptr);
      ASSERT_NE(caption, nullptr);
      double const text = caption->getDoubleAttribute(CString("compact-width")) * scale;
      EXPECT_GT(text, 8.0 * scale);
      if (std::string(m.width) == "compact") {
        // Each border is rounded to whole pixels on its own.
        EXPECT_GE(button->getDrawSizeX(), text + 16 * scale - 2.0);
        EXPECT_LE(button->getDrawSizeX(), text + 16 * scale + 3.0);
      } else
        EXPECT_NEAR(button->getDrawSizeX(), std::round(64 * scale), 1.0);
      EXPECT_GE(caption->getDrawSizeX(), text - 0.5) << "the title fits";
      EXPECT_NEAR(caption->getDrawOriginX() + caption->getDrawSizeX() / 2, button->getDrawOriginX() + button->getDrawSizeX() / 2,
                  1.0)
          << "centred";
      widths[m.name] = button->getDrawSizeX();
    }
    EXPECT_GT(widths["long"], widths["short"] + 40 * scale);

    for (auto const& [tag, name, selector, count] :
         {std::tuple<char const*, char const*, char const*, int>{"ui:win-settings", "settings", "row.scale", 3},
          {"ui:win-global-settings", "global-settings", "row.fps", 5}}) {
      SCOPED_TRACE(tag);
      ASSERT_NE(openWindow(e, tag, name), nullptr);
      double right = -1.0;
      for (int i = 0; i < count; ++i) {
        std::string const path = std::string("ui.test-window.host.") + name + "." + selector + ".button" + std::to_string(i);
        auto* button = qel::detail::objectAs<qel::CView>(e.find(path.c_str()));
        auto* caption = qel::detail::objectAs<qel::CView>(e.find((path + ".caption").c_str()));
        ASSERT_NE(button, nullptr) << path;
        ASSERT_NE(caption, nullptr) << path;
        double const text = caption->getDoubleAttribute(CString("compact-width")) * scale;
        // Each border is rounded to whole pixels on its own.
        EXPECT_GE(button->getDrawSizeX(), text + 16 * scale - 2.0) << path;
        EXPECT_LE(button->getDrawSizeX(), text + 16 * scale + 3.0) << path;
        EXPECT_GE(button->getDrawOriginX(), right - 0.5) << path << " overlaps the button before it";
        right = button->getDrawOriginX() + button->getDrawSizeX();
      }
    }
    // The question's buttons fit a long confirming title.
    ASSERT_NE(openWindow(e, "ui:win-confirmation", "question",
                         {{"title", "Set as Default?"}, {"title-message", "Use this preset as default preset?"},
                          {"title-confirm", "[B]Set as Default[/B]"}, {"owner-window", "ui.test-window"}}),
              nullptr);
    for (char const* name : {"confirm", "close"}) {
      std::string const path = std::string("ui.test-window.host.question.buttons.") + name;
      auto* button = qel::detail::objectAs<qel::CView>(e.find(path.c_str()));
      auto* caption = qel::detail::objectAs<qel::CView>(e.find((path + ".caption").c_str()));
      ASSERT_NE(button, nullptr) << path;
      ASSERT_NE(caption, nullptr) << path;
      double const text = caption->getDoubleAttribute(CString("compact-width")) * scale;
      // Each border is rounded to whole pixels on its own.
      EXPECT_GE(button->getDrawSizeX(), std::max(text + 16 * scale, 64 * scale) - 2.0) << path;
      EXPECT_GE(caption->getDrawSizeX(), text - 0.5) << path;
    }
    EXPECT_GT(e.find("ui.test-window.host.question.buttons.confirm.caption")->getDoubleAttribute(CString("compact-width")), 64.0);
    saveSurfaces(e.desktop, "user-interface-compact-buttons-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
  }
}

// The shadows of a button made from "ui:button", against their plain form: a light one that falls
// off around the button over its spread (4 units left and right, 2 above, 6 below) and a hard one
// along its right (1) and bottom (2) sides, each the shadow colour at the alpha that the distance
// beyond the button's edge gives (a soft fall-off (1 - d)^1.6 over 6 units, a hard one (1 - d)^0.6
// over 2), times the draw opacity (0.33 and 0.5). They lie under the button: its face and
// everything outside the spread stay as they were. The style's shadow switch takes both away,
// a push the hard one.
TEST(UserInterfaceEditor, AButtonsShadowsFallAroundItWithinTheirSpread) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_EQ(e.windowError, "");
  qel::cptr<CObject*> panel, made;
  qel::CAttributeMap panelValues = attributes(
      {{"placement", "top"}, {"width", "100%"}, {"height", "100%"}, {"image-set", "shared::is.frame"}, {"color", "Panel"}});
  ASSERT_EQ(firstLine(e.host->createChild<CObject>(panel, CString("ui:frame"), CString("panel"), false, &panelValues)), "");
  qel::CAttributeMap values =
      attributes({{"title", "Press"}, {"width", "80"}, {"placement", "top"}, {"alignment-h", "left"}, {"outer-border", "L40 T40"}});
  ASSERT_EQ(firstLine(panel->createChild<CObject>(made, CString("ui:button"), CString("button"), true, &values)), "");
  e.run(0.2);
  std::string const path = "ui.test-window.host.panel.button";
  auto* button = qel::detail::objectAs<qel::CView>(e.find(path.c_str()));
  auto* light = qel::detail::objectAs<qel::CView>(e.find((path + ".shadow-light").c_str()));
  auto* hard = qel::detail::objectAs<qel::CView>(e.find((path + ".shadow").c_str()));
  ASSERT_NE(button, nullptr);
  ASSERT_NE(light, nullptr);
  ASSERT_NE(hard, nullptr);
  qel::platform::COffscreenSurface* surface = surfaceOf(button);
  ASSERT_NE(surface, nullptr);
  CObject* style = e.find("ui.style");
  ASSERT_NE(style, nullptr);
  auto setShadows = [&](bool on) {
    ASSERT_EQ(firstLine(style->setAttribute(CString("ui-shadows"), on ? 1 : 0, true)), "");
    e.run(0.2);
  };

  qel::CRectangle const face = button->getViewArea()->TotalRect;
  ASSERT_EQ(face.x, 40.0);
  ASSERT_EQ(face.y, 40.0);
  ASSERT_EQ(face.width, 80.0);
  ASSERT_EQ(face.height, 24.0);
  EXPECT_LT(light->zIndex, button->zIndex) << "under the button";
  EXPECT_LT(hard->zIndex, button->zIndex) << "under the button";
  // Each covers the button, grown by its spread.
  struct Spread {
    qel::CView* view;
    double left, top, right, bottom;
  } const spreads[] = {{light, 4, 2, 4, 6}, {hard, 0, 0, 1, 2}};
  for (Spread const& s : spreads) {
    qel::CRectangle const r = s.view->getViewArea()->TotalRect;
    EXPECT_EQ(r.x, face.x - s.left);
    EXPECT_EQ(r.y, face.y - s.top);
    EXPECT_EQ(r.width, face.width + s.left + s.right);
    EXPECT_EQ(r.height, face.height + s.top + s.bottom);
    EXPECT_EQ(s.view->getViewArea()->ClipRect, r) << "not cut by the button";
  }

  // The square around the button that the tests read.
  int const x0 = 30, y0 = 30, x1 = 130, y1 = 80;
  using Picture = std::vector<std::array<int, 3>>;
  auto picture = [&] {
    Picture out;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint32_t const c = surface->getPixel(x, y);
        out.push_back({int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)});
      }
    return out;
  };
  setShadows(false);
  EXPECT_TRUE(light->getBoolAttribute(CString("is-hidden")));
  EXPECT_TRUE(hard->getBoolAttribute(CString("is-hidden")));
  Picture const plain = picture();
  setShadows(true);
  EXPECT_FALSE(light->getBoolAttribute(CString("is-hidden")));
  EXPECT_FALSE(hard->getBoolAttribute(CString("is-hidden")));
  Picture const shadowed = picture();
  saveSurfaces(e.desktop, "button-shadows");

  // The plain form: the alpha of a shadow frame over a rectangle, with corners of c pixels.
  auto alphaOf = [](qel::CRectangle const& r, double c, double power, double x, double y) {
    double const dx = std::max({0.0, r.x + c - x, x - (r.x + r.width - c)});
    double const dy = std::max({0.0, r.y + c - y, y - (r.y + r.height - c)});
    double const d = std::sqrt(dx * dx + dy * dy) / c;
    return d >= 1.0 ? 0.0 : std::pow(1.0 - d, power);
  };
  int colours[2][3];
  for (int i = 0; i < 2; ++i) {
    qel::CColor const* colour = button->colors->findColor(CString(i == 0 ? "ShadowLight" : "Shadow"));
    ASSERT_NE(colour, nullptr);
    colour->getRGB(colours[i][0], colours[i][1], colours[i][2], 0);
  }
  auto expected = [&](Picture const& under, bool withHard) {
    Picture out = under;
    qel::CRectangle const lightRect = light->getViewArea()->TotalRect, hardRect = hard->getViewArea()->TotalRect;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        bool const onFace = x >= face.x && x < face.x + face.width && y >= face.y && y < face.y + face.height;
        if (onFace)
          continue;
        std::array<int, 3>& p = out[size_t((y - y0) * (x1 - x0) + (x - x0))];
        double const a[2] = {0.33 * alphaOf(lightRect, 6, 1.6, x + 0.5, y + 0.5),
                             withHard ? 0.5 * alphaOf(hardRect, 2, 0.6, x + 0.5, y + 0.5) : 0.0};
        for (int c = 0; c < 3; ++c) {
          double v = p[size_t(c)];
          for (int i = 0; i < 2; ++i)
            v += (colours[i][c] - v) * a[i];
          p[size_t(c)] = int(std::lround(v));
        }
      }
    return out;
  };
  auto compare = [&](Picture const& got, Picture const& want, char const* what) {
    SCOPED_TRACE(what);
    int darker = 0, faults = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        size_t const i = size_t((y - y0) * (x1 - x0) + (x - x0));
        for (int c = 0; c < 3; ++c)
          if (std::abs(got[i][size_t(c)] - want[i][size_t(c)]) > 3 && ++faults <= 10)
            ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << c << ": " << got[i][size_t(c)] << " for "
                          << want[i][size_t(c)];
        darker += got[i][0] < plain[i][0] - 3;
      }
    return darker;
  };
  EXPECT_GT(compare(shadowed, expected(plain, true), "both shadows"), 150) << "the shadows show";
  // Below the button's middle, the light shadow's deepest row and the hard shadow's edge.
  int const mid = int(face.x + face.width / 2);
  EXPECT_LT(shadowed[size_t((int(face.y + face.height) - y0) * (x1 - x0) + (mid - x0))][0],
            plain[size_t((int(face.y + face.height) - y0) * (x1 - x0) + (mid - x0))][0] - 10);

  // A push takes the hard shadow away, a release brings it back.
  using Type = qel::platform::CMouseInput::Type;
  qel::platform::CMouseInput in;
  in.position = qel::CPoint{surface->getFrame().x + face.x + face.width / 2, surface->getFrame().y + face.y + face.height / 2};
  e.desktop.injectMouse(*surface, in);
  in.type = Type::Press;
  in.button = 1;
  in.buttons = qel::platform::ButtonLeft;
  e.desktop.injectMouse(*surface, in);
  e.run(0.2);
  EXPECT_TRUE(hard->getBoolAttribute(CString("is-hidden")));
  EXPECT_FALSE(light->getBoolAttribute(CString("is-hidden")));
  Picture const pushed = picture();
  saveSurfaces(e.desktop, "button-shadows-pushed");
  Picture pushedWant = expected(plain, false);
  // The face itself shows the pushed look; only the outside is compared.
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (x >= face.x && x < face.x + face.width && y >= face.y && y < face.y + face.height)
        pushedWant[size_t((y - y0) * (x1 - x0) + (x - x0))] = pushed[size_t((y - y0) * (x1 - x0) + (x - x0))];
  compare(pushed, pushedWant, "pushed");
  in.type = Type::Release;
  in.buttons = 0;
  e.desktop.injectMouse(*surface, in);
  e.run(0.2);
  EXPECT_FALSE(hard->getBoolAttribute(CString("is-hidden")));
  // The pointer leaves, so that the face loses its hover look.
  in.type = Type::Move;
  in.position = qel::CPoint{surface->getFrame().x + 5, surface->getFrame().y + 5};
  e.desktop.injectMouse(*surface, in);
  e.run(0.5);
  compare(picture(), shadowed, "released");

  // Off again: not a pixel of them is left.
  setShadows(false);
  EXPECT_EQ(picture(), plain);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The frame rate reaches the running renderers and timers at once; each check box turns its
// shared item over in the global store, and the object that reads it follows.
TEST(UserInterfaceEditor, GlobalSettingsReachTheRunningEditor) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:win-global-settings", "global-settings"), nullptr);
  std::string const w = "ui.test-window.host.global-settings";
  auto period = [&](std::string const& timer) {
    auto* t = qel::detail::objectAs<qel::CUpdateTimer>(e.find(timer.c_str()));
    return t ? t->interval : -2;
  };
  for (auto const& [button, fps, ms] : {std::tuple<char const*, char const*, int>{"button4", "60", 17}, {"button2", "40", 25}}) {
    SCOPED_TRACE(fps);
    ASSERT_TRUE(click(e, w + ".row.fps." + button));
    e.run(0.1);
    EXPECT_EQ(text(qel::AppDataGlobal.getString(CString("frames-per-second"), CString())), fps);
    EXPECT_EQ(attribute(e, "ui.global-settings", "frames-per-second"), fps);
    for (std::string const& renderer : {w + ".window-renderer", std::string("ui.test-window.window-renderer")}) {
      EXPECT_EQ(attribute(e, renderer, "fps"), fps) << renderer;
      EXPECT_EQ(period(renderer + ".render-timer"), ms) << renderer;
      EXPECT_EQ(period(renderer + ".cursor-timer.update-timer"), ms) << renderer;
    }
  }

  struct Box {
    char const* button;
    char const* item;
    char const* reader;
  } const boxes[] = {
      {"radial-knob-mode", "radial-knob-mode", "ui.global-settings"},
      {"show-knob-labels", "show-knob-labels", "ui.global-settings"},
      {"mouse-wheel-on-lists", "is-mouse-wheel-on-lists", "ui.global-settings"},
      {"virtual-keyboard", "show-virtual-keyboard", "ui.global-settings"},
      {"tablet-mode", "tablet-mode", "ui.global-settings"},
      {"flat-panels", "ui-flat-panels", "ui.style"},
      {"shadows", "ui-shadows", "ui.style"},
      {"spotlight", "ui-spotlight", "ui.style"},
      {"textures", "ui-textures", "ui.style"},
      {"flat-meters", "ui-flat-meters", "ui.style"},
  };
  // What a check box draws, away from the pointer (which would light it up).
  auto face = [&](std::string const& path) {
    std::vector<uint32_t> pixels;
    auto* view = qel::detail::objectAs<qel::CView>(e.find(path.c_str()));
    qel::platform::COffscreenSurface* surface = view ? surfaceOf(view) : nullptr;
    if (!surface)
      return pixels;
    qel::platform::CMouseInput away;
    away.position = qel::CPoint{surface->getFrame().x + 1, surface->getFrame().y + 1};
    e.desktop.injectMouse(*surface, away);
    e.run(0.3);
    for (int y = int(view->getDrawOriginY()); y < int(view->getDrawOriginY() + view->getDrawSizeY()); ++y)
      for (int x = int(view->getDrawOriginX()); x < int(view->getDrawOriginX() + view->getDrawSizeX()); ++x)
        pixels.push_back(surface->getPixel(x, y));
    return pixels;
  };
  for (Box const& box : boxes) {
    SCOPED_TRACE(box.button);
    CObject* reader = e.find(box.reader);
    ASSERT_NE(reader, nullptr);
    bool const before = reader->getBoolAttribute(CString(box.item));
    std::map<bool, std::vector<uint32_t>> faces;
    faces[before] = face(w + "." + box.button);
    for (bool const expected : {!before, before}) {
      ASSERT_TRUE(click(e, w + "." + box.button));
      e.run(0.05);
      std::vector<uint32_t> const drawn = face(w + "." + box.button);
      ASSERT_FALSE(drawn.empty());
      auto differing = [&](std::vector<uint32_t> const& other) {
        size_t n = 0;
        for (size_t i = 0; i < drawn.size() && i < other.size(); ++i)
          n += drawn[i] != other[i];
        return n;
      };
      if (faces.count(expected))
        EXPECT_EQ(differing(faces[expected]), 0u) << "the same state draws the same face";
      else
        faces[expected] = drawn;
      EXPECT_GT(differing(faces[!expected]), drawn.size() / 4) << "on and off look alike";
      saveSurfaces(e.desktop, std::string("user-interface-global-settings-") + box.button + (expected ? "-on" : "-off"));
      EXPECT_EQ(text(qel::AppDataGlobal.getString(CString(box.item), CString())), expected ? "true" : "false");
      EXPECT_EQ(reader->getBoolAttribute(CString(box.item)), expected);
      EXPECT_EQ(e.find((w + "." + box.button).c_str())->getBoolAttribute(CString("is-active")), expected);
      if (std::string(box.item) == "ui-flat-meters") {
        CObject* meter = e.find("ui.main-window.main-container.level-meter");
        ASSERT_NE(meter, nullptr);
        EXPECT_EQ(meter->getBoolAttribute(CString("is-flat")), expected);
      }
    }
  }
  saveSurfaces(e.desktop, "user-interface-global-settings");
  EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
}

// A choice from an input's list is one undo step of the instance, and the lists of channels
// that the meters show follow it.
TEST(UserInterfaceEditor, RoutingAnInputToChannelCIsOneUndoStep) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:win-channel-routing", "routing"), nullptr);
  std::string const w = "ui.test-window.host.routing.columns.";
  // Each input and output shows the channel it feeds, none in its error state.
  for (std::string const array : {"in-routing-column.in-routing", "out-routing-column.out-routing"})
    for (auto const& [clone, letter] : {std::pair<char const*, char const*>{".object0", "C"}, {".object1", "D"}}) {
      EXPECT_EQ(attribute(e, w + array + clone, "object-value-title"), letter) << array << clone;
      auto* button = qel::detail::objectAs<qel::CView>(e.find((w + array + clone + ".button").c_str()));
      ASSERT_NE(button, nullptr);
      EXPECT_FALSE(button->isStateActive(CString("error"))) << array << clone;
    }
  EXPECT_EQ(valuesOf(e, "ui.active-channels"), (std::vector<std::string>{"C", "D"}));
  // A stereo track: the inputs are the host's L and R, the meter letters the channels C and D
  // they feed, and the channel ruler's hint names both.
  std::string const ruler = "ui.main-window.main-container.ruler-channels";
  EXPECT_EQ(attribute(e, w + "in-routing-column.in-routing.object0", "object-title"), "L");
  EXPECT_EQ(attribute(e, w + "in-routing-column.in-routing.object1", "object-title"), "R");
  EXPECT_EQ(attribute(e, ruler, "hint"), "Channels on the level meter: L[SUP]C[/SUP], R[SUP]D[/SUP]");

  // The second input's button opens the list of channels, where the user picks C.
  int const steps = undoSteps(e.inst);
  std::string const right = w + "in-routing-column.in-routing.object1.button";
  ASSERT_TRUE(click(e, right));
  e.run(0.2);
  CObject* popup = popupOf(e.find(right.c_str()));
  ASSERT_NE(popup, nullptr) << "the button opens its list";
  CObject* list = e.find((text(popup->getFullName()) + ".list").c_str());
  std::vector<std::string> const rows = rowsOf(list);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], "---");
  EXPECT_EQ(rows[1], "C");
  std::string const popupName = text(popup->getFullName());
  size_t const windowsBefore = e.desktop.getSurfaces().size();
  ASSERT_TRUE(clickRow(e, list, 1));
  e.run(0.5);
  EXPECT_EQ(e.find(popupName.c_str()), nullptr) << "the pick closes the list";
  EXPECT_EQ(e.desktop.getSurfaces().size(), windowsBefore - 1);
  EXPECT_EQ(e.inst.param("plugin.modMain.io-params.in-routing", 0, 1), 1.0);
  EXPECT_EQ(undoSteps(e.inst), steps + 1);
  EXPECT_EQ(attribute(e, w + "in-routing-column.in-routing.object1", "object-value-title"), "C");
  EXPECT_EQ(valuesOf(e, "ui.active-channels"), std::vector<std::string>{"C"});
  EXPECT_EQ(valuesOf(e, "ui.routing-labels"), std::vector<std::string>{"(L+R)[SUP]C[/SUP]"});
  e.run(0.2);
  EXPECT_EQ(rulerLabels(e, ruler.c_str()), std::vector<std::string>{"C"});
  EXPECT_EQ(attribute(e, ruler, "hint"), "Channels on the level meter: (L+R)[SUP]C[/SUP]");
  saveSurfaces(e.desktop, "user-interface-routing");

  // Undone whole.
  qel::CStructArray<CString, 32> names;
  int position = -1;
  e.inst.core.InterfaceBase->getUndoHistory(names, position);
  e.inst.core.InterfaceBase->setUndoHistoryPos(position - 1, true);
  e.run(0.1);
  EXPECT_EQ(e.inst.param("plugin.modMain.io-params.in-routing", 0, 1), 2.0);
  EXPECT_EQ(valuesOf(e, "ui.active-channels"), (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
}

// A name typed into the label or group-name window (Return keeps it) is the instance's: the
// lists of inputs and groups show it.
TEST(UserInterfaceEditor, NamesTypedInTheirWindowsReachTheInstance) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  struct Case {
    char const* tag;
    char const* name;
    char const* list;
    std::vector<std::string> before, after;
  } const cases[] = {
      {"ui:win-channel-label-setup", "chanlabels", "ui.audio-ins", {"L", "R"}, {"Kick", "R"}},
      {"ui:win-group-name-setup", "groupnames", "ui.audio-groups", {"1", "2", "3", "4", "5", "6", "7", "8"},
       {"Kick", "2", "3", "4", "5", "6", "7", "8"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.tag);
    ASSERT_NE(openWindow(e, c.tag, c.name), nullptr);
    std::string const box = std::string("ui.test-window.host.") + c.name + ".names-column.names.object0.box.name";
    EXPECT_EQ(valuesOf(e, c.list), c.before);
    EXPECT_EQ(attribute(e, box, "title"), c.before[0]);
    int const steps = undoSteps(e.inst);
    ASSERT_TRUE(click(e, box));
    type(e, box, {'K', 'i', 'c', 'k', 0x7F06});
    EXPECT_EQ(valuesOf(e, c.list), c.after);
    EXPECT_EQ(attribute(e, box, "title"), "Kick");
    EXPECT_EQ(undoSteps(e.inst), steps + 1);
  }
  EXPECT_EQ(valuesOf(e, "ui.routing-labels"), (std::vector<std::string>{"Kick[SUP]C[/SUP]", "R[SUP]D[/SUP]"}));
  saveSurfaces(e.desktop, "user-interface-names");
  EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
}

// Every list scrolls: its scroller stays 0 units wide while the list fits and shows (22 units)
// once it does not; the bar's arrows then move the list.
TEST(UserInterfaceEditor, EveryListScrollsOnceItDoesNotFit) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  struct List {
    char const* tag;
    char const* name;
    char const* list; // the scrolled view, under the window's root
  } const lists[] = {
      {"ui:win-channel-routing", "routing", "columns"},
      {"ui:win-channel-label-setup", "chanlabels", "names-column"},
      {"ui:win-group-name-setup", "groupnames", "names-column"},
      {"ui:win-whatsnew", "whatsnew", "history-list"},
  };
  for (List const& l : lists) {
    SCOPED_TRACE(l.tag);
    ASSERT_NE(openWindow(e, l.tag, l.name), nullptr);
    std::string const list = std::string("ui.test-window.host.") + l.name + "." + l.list;
    auto* holder = qel::detail::objectAs<qel::CView>(e.find((list + ".scroller-v").c_str()));
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(e.find((list + ".scroller-v.bar").c_str()), nullptr);
    EXPECT_EQ(holder->getDrawSizeX(), 0.0) << "fits";
    CObject* scrolled = e.find(list.c_str());
    ASSERT_EQ(firstLine(scrolled->setAttribute(CString("max-height"), CString("40"), true)), "");
    e.run(0.4);
    EXPECT_EQ(holder->getDrawSizeX(), 22.0) << "does not fit";
    EXPECT_LT(scrolled->getDoubleAttribute(CString("ratio-y")), 1.0);
    EXPECT_EQ(scrolled->getDoubleAttribute(CString("offset-y")), 0.0);
    CObject* bar = e.find((list + ".scroller-v.bar").c_str());
    qel::CAttributeMap down = attributes({{"delta", "1"}});
    ASSERT_EQ(firstLine(bar->runEvent(CString("scroll-start"), down)), "");
    e.run(0.3);
    ASSERT_EQ(firstLine(bar->runEvent(CString("scroll-stop"))), "");
    EXPECT_GT(scrolled->getDoubleAttribute(CString("offset-y")), 0.0);
  }
  saveSurfaces(e.desktop, "user-interface-scrolled");
  EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
}

// Each window opens where the user left it: its place relative to the window that opened it is
// kept under its id when it goes (in the global store for the label and group-name windows).
TEST(UserInterfaceEditor, ReopenedWindowsComeBackWhereTheUserLeftThem) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  CObject* main = e.find("ui.test-window");
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(firstLine(main->setAttribute(CString("window-position-id"), CString("plugin"), true)), "");
  struct Window {
    char const* tag;
    char const* id;
    bool global;
  } const windows[] = {
      {"ui:win-settings", "settings", false},       {"ui:win-global-settings", "global-settings", false},
      {"ui:win-channel-routing", "routing", false}, {"ui:win-channel-label-setup", "chanlabels", true},
      {"ui:win-group-name-setup", "groupnames", true}, {"ui:win-whatsnew", "whatsnew", false},
  };
  int n = 0;
  for (Window const& w : windows) {
    SCOPED_TRACE(w.tag);
    ++n;
    CObject* root = openWindow(e, w.tag, w.id);
    ASSERT_NE(root, nullptr);
    qel::platform::COffscreenSurface* surface = surfaceOf(root);
    ASSERT_NE(surface, nullptr);
    // The user moves it by 30 * n and 20 + n pixels and closes it with its button.
    qel::CRectangle const first = surface->getFrame();
    qel::CWindowRenderer* renderer = rendererOf(root);
    ASSERT_EQ(firstLine(renderer->setAttribute(CString("x"), first.x + 30 * n, false)), "");
    ASSERT_EQ(firstLine(renderer->setAttribute(CString("y"), first.y + 20 + n, true)), "");
    e.run(0.05);
    ASSERT_TRUE(click(e, std::string("ui.test-window.host.") + w.id + ".title-bar.close"));
    e.run(0.2);
    EXPECT_EQ(e.find((std::string("ui.test-window.host.") + w.id).c_str()), nullptr) << "closed";
    std::string const key = std::string("winpos-plugin-") + w.id;
    qel::CAppData& store = w.global ? static_cast<qel::CAppData&>(qel::AppDataGlobal) : static_cast<qel::CAppData&>(qel::AppDataLocal);
    EXPECT_NE(text(store.getString(CString(key.c_str()), CString())), "") << key;

    root = openWindow(e, w.tag, w.id);
    ASSERT_NE(root, nullptr);
    surface = surfaceOf(root);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->getFrame().x, first.x + 30 * n);
    EXPECT_EQ(surface->getFrame().y, first.y + 20 + n);
    ASSERT_TRUE(click(e, std::string("ui.test-window.host.") + w.id + ".title-bar.close"));
    e.run(0.2);
  }
  EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
}

// --- the main window

// What a window's views would draw beyond where they may draw: a shown caption's text wider than
// its box or reaching outside its visible part (the part the clipping of its ancestors leaves), a
// knob's frame outside the knob's. One line for each.
std::vector<std::string> drawnOutsideTheirViews(qel::CView* root) {
  std::vector<std::string> faults;
  auto inside = [](qel::CRectangle const& inner, qel::CRectangle const& outer) {
    double const e = 0.5;
    return inner.x >= outer.x - e && inner.y >= outer.y - e && inner.x + inner.width <= outer.x + outer.width + e &&
           inner.y + inner.height <= outer.y + outer.height + e;
  };
  auto box = [](qel::CRectangle const& r) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%.1f,%.1f %.1fx%.1f", r.x, r.y, r.width, r.height);
    return std::string(buffer);
  };
  std::vector<qel::CObject*> pending{root};
  while (!pending.empty()) {
    qel::CObject* object = pending.back();
    pending.pop_back();
    auto* view = qel::detail::objectAs<qel::CView>(object);
    if (view && (view->getBoolAttribute(CString("is-hidden")) || !(view->cumulativeOpacity > 0.0)))
      continue; // nothing of it is drawn
    for (int i = 0; i < object->getChilds().getCount(); ++i)
      pending.push_back(object->getChilds()[i].Ptr);
    if (!view || !view->getViewArea())
      continue;
    qel::CRectangle const total = view->getViewArea()->TotalRect, clip = view->getViewArea()->ClipRect;
    std::string const name = qeltest::text(view->getFullName());
    if (auto* caption = qel::detail::objectAs<qel::CCaption>(view)) {
      if (caption->title.isEmpty() || !(total.width > 0.0))
        continue;
      if (caption->measuredWidth > total.width + 0.5)
        faults.push_back(name + ": text " + std::to_string(caption->measuredWidth) + " wide in a box " +
                         std::to_string(total.width) + " wide");
      // The glyphs: from the pen start, as wide as measured, from the capitals' top to the
      // baseline (the labels here have no descenders).
      double const capTop = caption->preparedBaseline - (caption->metrics[0] - caption->metrics[2]);
      qel::CRectangle const glyphs{caption->preparedPenX, capTop, caption->measuredWidth,
                                   caption->preparedBaseline - capTop};
      if (!inside(glyphs, clip))
        faults.push_back(name + ": text \"" + qeltest::text(caption->title) + "\" at " + box(glyphs) + " drawn only in " +
                         box(clip));
    }
    if (auto* knob = qel::detail::objectAs<qel::CKnob>(view)) {
      qel::CImage const* frame = knob->drawData.frameImage;
      for (int i = 0; frame && i < frame->getLayerCount(); ++i) {
        qel::CImageLayerData const& d = frame->getLayer(i)->data;
        qel::CRectangle const drawn{double(knob->imagePosition.x + d.xOffset), double(knob->imagePosition.y + d.yOffset),
                                    double(d.storedWidth), double(d.storedHeight)};
        if (d.storedWidth > 0 && !inside(drawn, clip))
          faults.push_back(name + ": frame layer " + std::to_string(i) + " " + box(drawn) + " drawn only in " + box(clip));
      }
    }
  }
  return faults;
}

// The main window opens with the editor at every scale the user may choose: its project size times
// the scale, every control laid out inside it with room of its own, nothing logged, and a picture
// of each kept to look at.
TEST(UserInterfaceMainWindow, OpensAtEveryScaleWithEveryControlInside) {
  char const* const controls[] = {
      "top-row.group-selector", "top-row.group-selector.value-selector", "top-row.ab", "top-row.ab-copy",
      "top-row.history", "top-row.history.button-undo", "top-row.history.button-redo", "top-row.history.button-select",
      "top-row.bypass", "top-row.group-solo", "top-row.show-all-channels", "preset-row",
      "main-container.level-meter", "main-container.ruler-scale", "main-container.ruler-channels",
      "delay.readout-row.time", "delay.readout-row.unit", "delay.samples-row.samples", "delay.adelay-box", "delay.adelay-box.readout", "delay.sdelay-box",
      "delay.delay-time-mode", "gain.knob", "gain.readout", "window-row.open-settings",
      "window-row.open-global-settings", "window-row.open-routing", "window-row.open-channel-labels",
      "window-row.open-group-names", "window-row.open-whatsnew", "status-line",
  };
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    e.run(0.2);
    auto* window = qel::detail::objectAs<qel::CView>(e.find("ui.main-window"));
    ASSERT_NE(window, nullptr);
    double const w = window->getDrawSizeX(), h = window->getDrawSizeY();
    EXPECT_NEAR(w, std::round(540 * scale), 1.0);
    EXPECT_NEAR(h, std::round(400 * scale), 1.0);
    for (char const* name : controls) {
      auto* view = qel::detail::objectAs<qel::CView>(e.find((std::string("ui.main-window.") + name).c_str()));
      ASSERT_NE(view, nullptr) << name;
      qel::CRectangle const r = view->getViewArea()->TotalRect;
      EXPECT_GT(r.width, 0.0) << name;
      EXPECT_GT(r.height, 0.0) << name;
      EXPECT_GE(r.x, 0.0) << name;
      EXPECT_GE(r.y, 0.0) << name;
      EXPECT_LE(r.x + r.width, w + 0.5) << name;
      EXPECT_LE(r.y + r.height, h + 0.5) << name;
    }
    // Fully drawn: every text shown fits its box and every box lies in the part of the window
    // its view may draw in; the knob's film strip frame fits the knob.
    for (std::string const& fault : drawnOutsideTheirViews(window))
      ADD_FAILURE() << fault;
    saveSurfaces(e.desktop, "main-window-scale-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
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

// Where the main window draws what the audio side and the user did, probed at places computed from
// the laid-out views: the meter's lamps up to the level it reports, the gain knob's middle frame
// at 0 dB, label B in "Selection" after a click on the A/B switch, a control's hint in the status
// line while the pointer is over it.
TEST(UserInterfaceMainWindow, DrawsWhatTheAudioSideAndTheUserDid) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);

  // The gain knob at 0 dB of -12 ... 12 dB shows its middle frame, 42 of 0 ... 84.
  auto* knob = qel::detail::objectAs<qel::CKnob>(m.view("gain.knob"));
  ASSERT_NE(knob, nullptr);
  ASSERT_NE(knob->imageSet, nullptr);
  EXPECT_EQ(knob->drawData.frameImage, knob->imageSet->getImage(42));

  // A -12 dB sine on both channels: the meter reports its level and lights its lamps up to it.
  {
    double const amplitude = std::pow(10.0, -12.0 / 20.0);
    std::vector<std::vector<double>> in(2, std::vector<double>(512)), out(2, std::vector<double>(512));
    long t = 0;
    for (int block = 0; block < 60; ++block) {
      for (auto& channel : in)
        for (size_t i = 0; i < channel.size(); ++i)
          channel[i] = amplitude * std::sin(2.0 * M_PI * 1000.0 * double(t + long(i)) / 48000.0);
      t += 512;
      e.inst.run(in, out);
      if (block % 10 == 9)
        e.run(0.05);
    }
    e.run(0.3);
  }
  auto* meter = qel::detail::objectAs<qel::CLevelMeter>(m.view("main-container.level-meter"));
  ASSERT_NE(meter, nullptr);
  double const level = meter->getDoubleAttribute(CString("sum-value"));
  EXPECT_GT(level, -20.0);
  EXPECT_LT(level, -8.0);
  int lo = 0, hi = 0;
  double loFraction = 0.0, hiFraction = 0.0;
  meter->getLampRange(-48.0, level, lo, loFraction, hi, hiFraction);
  int const lit = hi - 1;
  meter->getLampRange(-48.0, level + 3.0, lo, loFraction, hi, hiFraction);
  int const above = hi + 1;
  ASSERT_GT(lit, 0);
  auto brightness = [&](int row, int lamp) {
    qel::CPointInt const at = meter->getLampCoords(row, lamp, true);
    uint32_t const c = m.surface->getPixel(at.x, at.y);
    return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF);
  };
  uint32_t const unlit = uint32_t(brightness(0, meter->getLampRowCount() > 0 ? above + 4 : 0));
  for (int row = 0; row < meter->getLampRowCount(); ++row) {
    SCOPED_TRACE(row);
    int const on = brightness(row, lit), off = brightness(row, above);
    EXPECT_GT(on, off + 60);
    // Three decibels above the level a lamp glows at a tenth at most.
    EXPECT_LE(double(off), double(unlit) + 0.1 * double(on - int(unlit)) + 3.0);
  }

  saveSurfaces(e.desktop, "main-window-meter");

  // A click on the A/B switch makes B current: label B is drawn in "Selection", the colour label A
  // was drawn in before (its brightest pixel, the core of its letter).
  auto brightest = [&](char const* path) {
    qel::CRectangle const r = m.rect(path);
    uint32_t best = 0;
    int bestSum = -1;
    for (double y = r.y; y < r.y + r.height; y += 1.0)
      for (double x = r.x; x < r.x + r.width; x += 1.0) {
        uint32_t const c = m.pixel(x, y);
        int const sum = int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF);
        if (sum > bestSum)
          best = c, bestSum = sum;
      }
    return best;
  };
  uint32_t const selected = brightest("top-row.ab.labels.a");
  EXPECT_NE(brightest("top-row.ab.labels.b"), selected);
  m.click("top-row.ab");
  m.e.run(0.2);
  EXPECT_EQ(text(m.view("top-row.ab.labels.b")->getStringAttribute(CString("color"))), "Selection");
  EXPECT_EQ(brightest("top-row.ab.labels.b"), selected);
  EXPECT_NE(brightest("top-row.ab.labels.a"), selected);
  EXPECT_EQ(e.inst.param("plugin.modMain.ab-state"), 1.0);

  // The status line shows the hint of the control under the pointer.
  m.mouse(qel::platform::CMouseInput::Type::Move, m.centre("gain.knob"), 0);
  e.run(0.2);
  EXPECT_EQ(text(m.view("status-line")->getStringAttribute(CString("title"))),
            text(knob->getStringAttribute(CString("hint"))));
  qel::CRectangle const line = m.rect("status-line");
  int inked = 0;
  uint32_t const ground = m.pixel(line.x + line.width - 2, line.y + line.height / 2);
  for (double x = line.x; x < line.x + line.width / 2; x += 1.0)
    inked += m.pixel(x, line.y + line.height / 2) != ground;
  EXPECT_GT(inked, 10);
  saveSurfaces(e.desktop, "main-window-probes");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// Input a user gives, sent through the off-screen desktop: 250 typed into the delay box becomes
// the delay's digits and its read-out; a drag on the gain knob is one undo step, which the undo
// button takes back.
TEST(UserInterfaceMainWindow, TypingDraggingAndUndoingReachTheAudioSide) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  char const* const adelay = "plugin.modMain.modMerivane.adelay";

  // Typing 250 and Return into the millisecond box.
  m.click("delay.adelay-box.readout");
  // The box opens an edit field over the read-out, which takes the keys the window receives.
  EXPECT_NE(e.find("ui.main-window.delay.adelay-box.readout.temp-editbox"), nullptr);
  qel::platform::COffscreenSurface* keys = e.desktop.getKeyFocus() ? e.desktop.getKeyFocus() : m.surface;
  for (char c : std::string("250"))
    m.key(uint32_t(c), std::string(1, c), keys);
  m.key(qel::CTextEditor::kKeyReturn, "", keys);
  e.run(0.3);
  std::vector<double> digits;
  for (int k = 0; k < 6; ++k)
    digits.push_back(e.inst.param(adelay, 0, k));
  EXPECT_EQ(digits, (std::vector<double>{0, 0, 0, 5, 2, 0}));
  std::string const shown = text(m.view("delay.readout-row.time")->getStringAttribute(CString("title")));
  EXPECT_NE(shown.find("250"), std::string::npos) << shown;

  // A drag upwards on the knob raises the output gain in one undo step; the undo button takes it
  // back.
  char const* const gain = "plugin.modMain.modOutGain.gain";
  double const before = e.inst.param(gain);
  std::vector<std::string> const history = m.history();
  m.dragKnob(40.0);
  double const raised = e.inst.param(gain);
  EXPECT_GT(raised, before);
  std::vector<std::string> const after = m.history();
  ASSERT_EQ(after.size(), history.size() + 1);
  m.click("top-row.history.button-undo");
  e.run(0.3);
  EXPECT_EQ(e.inst.param(gain), before);
  EXPECT_EQ(m.history(), after); // the step stays in the list, to be redone
  saveSurfaces(e.desktop, "main-window-input");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// Names are the user's text: the hints that list them (the group selector's, and the status line
// that shows it) show them as typed, marks of substitution and all.
TEST(UserInterfaceEditor, TypedNamesAreShownAsTypedInHints) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:win-channel-label-setup", "chanlabels"), nullptr);
  std::vector<std::string> const names{"Kick {in}", "{full-name}"};
  for (size_t i = 0; i < names.size(); ++i) {
    std::string const box = "ui.test-window.host.chanlabels.names-column.names.object" + std::to_string(i) + ".box.name";
    ASSERT_TRUE(click(e, box));
    std::vector<uint32_t> keys(names[i].begin(), names[i].end());
    keys.push_back(0x7F06);
    type(e, box, keys);
  }
  EXPECT_EQ(valuesOf(e, "ui.audio-ins"), names);
  e.run(0.2);
  std::string const hint = attribute(e, "ui.main-window.top-row.group-selector", "hint");
  EXPECT_NE(hint.find("Kick {in}"), std::string::npos) << hint;
  EXPECT_NE(hint.find("{full-name}"), std::string::npos) << hint;
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  m.mouse(qel::platform::CMouseInput::Type::Move, m.centre("top-row.group-selector"), 0);
  e.run(0.3);
  std::string const status = attribute(e, "ui.main-window.status-line", "title");
  EXPECT_NE(status.find("Kick {in}"), std::string::npos) << status;
  EXPECT_NE(status.find("{full-name}"), std::string::npos) << status;
}

CObject* windowOnSurface(CObject* object, qel::platform::CSurface const* surface);

// The pixels of a surface's rectangle (surface pixels) that are not its most common colour: what
// is drawn on the background.
struct Ink {
  int count = 0;
  int tallestColumn = 0; // the longest run of ink down one column
};
Ink inkIn(qel::platform::COffscreenSurface const* s, qel::CRectangle const& r) {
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

// The edit boxes that open from the main window's read-outs at every scale, with the editor placed
// at x = 41 on the screen: each draws what is typed and its caret, and its on-screen keyboard (the
// digits one, for these numeric fields) opens inside the editor's window without covering it.
TEST(UserInterfaceMainWindow, EditBoxesShowWhatIsTypedWithTheirKeyboardBesideThem) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    MainWindow m(e);
    ASSERT_NE(m.surface, nullptr);
    m.surface->setFrame(qel::CRectangle{41.0, 120.0, double(m.surface->getWidth()), double(m.surface->getHeight())});
    e.run(0.2);
    qel::CRectangle const editor{41.0, 120.0, double(m.surface->getWidth()), double(m.surface->getHeight())};
    for (char const* field : {"delay.adelay-box.readout", "delay.sdelay-box.readout", "gain.readout"}) {
      SCOPED_TRACE(field);
      std::vector<qel::platform::COffscreenSurface*> const before = e.desktop.getSurfaces();
      m.click(field);
      e.run(0.3);
      qel::platform::COffscreenSurface* keys = e.desktop.getKeyFocus();
      EXPECT_EQ(keys, m.surface) << "the box asks for the keyboard";
      if (!keys)
        keys = m.surface;
      m.key('8', "8", keys);
      e.run(0.05);
      saveSurfaces(e.desktop, "edit-box-" + std::to_string(int(std::lround(scale * 100))) + "-" + field);
      qel::CRectangle const box = m.rect(field);
      Ink const ink = inkIn(m.surface, box);
      // A digit and the caret, a line as tall as about half the box.
      EXPECT_GT(ink.count, int(box.height)) << "typed text is drawn";
      EXPECT_GE(ink.tallestColumn, int(box.height * 0.45)) << "the caret is drawn";

      qel::platform::COffscreenSurface* keyboard = nullptr;
      for (qel::platform::COffscreenSurface* s : e.desktop.getSurfaces())
        if (std::find(before.begin(), before.end(), s) == before.end() && s->isVisible())
          keyboard = s;
      ASSERT_NE(keyboard, nullptr) << "the on-screen keyboard opens";
      CObject* keyboardWindow = windowOnSurface(e.root, keyboard);
      ASSERT_NE(keyboardWindow, nullptr);
      // The digits keypad: no letter keys.
      std::function<bool(CObject*)> const hasLetterKey = [&](CObject* object) {
        if (object->getStringAttribute(CString("title")) == "Q")
          return true;
        for (int i = 0; i < object->getChilds().getCount(); ++i)
          if (hasLetterKey(object->getChilds()[i].Ptr))
            return true;
        return false;
      };
      EXPECT_FALSE(hasLetterKey(keyboardWindow)) << text(keyboardWindow->getFullName());
      qel::CPoint const at = keyboard->getOrigin();
      qel::CRectangle const k{at.x, at.y, double(keyboard->getWidth()), double(keyboard->getHeight())};
      EXPECT_GE(k.x, editor.x);
      EXPECT_GE(k.y, editor.y);
      EXPECT_LE(k.x + k.width, editor.x + editor.width);
      EXPECT_LE(k.y + k.height, editor.y + editor.height);
      qel::CRectangle const f{editor.x + box.x, editor.y + box.y, box.width, box.height};
      bool const covers = k.x < f.x + f.width && f.x < k.x + k.width && k.y < f.y + f.height && f.y < k.y + k.height;
      EXPECT_FALSE(covers) << "keyboard " << k.x << "," << k.y << " " << k.width << "x" << k.height << ", field " << f.x
                           << "," << f.y << " " << f.width << "x" << f.height;
      m.key(qel::CTextEditor::kKeyEscape, "", keys);
      e.run(0.3);
      EXPECT_EQ(e.desktop.getKeyFocus(), nullptr) << "the keyboard goes back to the host";
    }
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
}

// Each button of the window row opens its window with a click and closes it with the next.
TEST(UserInterfaceMainWindow, TheWindowButtonsOpenAndCloseTheirWindows) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  struct Row {
    char const* button;
    char const* child; // a view only that window has
  } const rows[] = {
      {"window-row.open-settings", "products.plugin-infolist"},
      {"window-row.open-global-settings", "flat-meters"},
      {"window-row.open-routing", "columns.grouping-column.grouping"},
      {"window-row.open-channel-labels", "names-column.names"},
      {"window-row.open-group-names", "names-column.names"},
      {"window-row.open-whatsnew", "dynlist-whats-new"},
  };
  size_t const before = e.desktop.getSurfaces().size();
  for (Row const& row : rows) {
    SCOPED_TRACE(row.button);
    m.click(row.button);
    e.run(0.3);
    ASSERT_EQ(e.desktop.getSurfaces().size(), before + 1);
    // The window is made under the button that opened it.
    CObject* button = m.view(row.button);
    CObject* window = nullptr;
    for (int i = 0; i < button->getChilds().getCount() && !window; ++i)
      if (button->getChilds()[i]->findObject(CString(".") + CString(row.child)))
        window = button->getChilds()[i].Ptr;
    EXPECT_NE(window, nullptr);
    m.clearTheWay();
    m.click(row.button);
    e.run(0.3);
    EXPECT_EQ(e.desktop.getSurfaces().size(), before);
  }
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// With four inputs in two groups, the group selector chooses the group that the knob shows and
// changes; the other group keeps its gain.
// A drag on the gain knob ends however the button comes up: released over another view (the view
// that took the press gets "mouse-cancel") or never reported (the next press cancels the held
// one). Each time the change is one undo step, the pointer comes back and a later move without a
// button changes nothing.
TEST(UserInterfaceMainWindow, DragsEndWhenTheButtonComesUpElsewhere) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  auto* knob = qel::detail::objectAs<qel::CKnob>(m.view("gain.knob"));
  ASSERT_NE(knob, nullptr);
  char const* const gain = "plugin.modMain.modOutGain.gain";
  using Type = qel::platform::CMouseInput::Type;

  struct Case {
    char const* name;
    char const* pressed;
    bool releaseLost;
  } const cases[] = {
      {"knob, released over the delay panel", "gain.knob", false},
      {"knob, release never reported", "gain.knob", true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    int const steps = undoSteps(e.inst);
    double const before = e.inst.param(gain);
    qel::CPoint const at = m.centre(c.pressed);
    m.mouse(Type::Move, at, 0);
    m.mouse(Type::Press, at, qel::platform::ButtonLeft);
    for (int step = 1; step <= 6; ++step) {
      m.mouse(Type::Move, qel::CPoint{at.x, at.y - 5.0 * step}, qel::platform::ButtonLeft);
      e.run(0.02);
    }
    qel::CPoint const elsewhere = m.centre("delay.sdelay-title");
    if (c.releaseLost) {
      // The pointer went where the window saw nothing of the release; the next press is a new one.
      m.mouse(Type::Move, elsewhere, 0);
      m.mouse(Type::Press, elsewhere, qel::platform::ButtonLeft);
    }
    m.mouse(Type::Release, elsewhere, 0);
    e.run(0.3);
    double const dragged = e.inst.param(gain);
    EXPECT_GT(dragged, before);
    EXPECT_EQ(knob->getDragMode(), qel::CKnob::DragNone);
    qel::CUIParamController* controller = knob->getController();
    ASSERT_NE(controller, nullptr);
    EXPECT_FALSE(controller->isDragging());
    EXPECT_FALSE(controller->isChangeOpen());
    EXPECT_EQ(e.desktop.getHideCount(), 0) << "the pointer is shown again";
    EXPECT_EQ(undoSteps(e.inst), steps + 1);
    // Moving over the control with no button held changes nothing.
    for (int step = 0; step <= 4; ++step) {
      m.mouse(Type::Move, qel::CPoint{at.x, at.y - 6.0 * step}, 0);
      e.run(0.02);
    }
    e.run(0.1);
    EXPECT_EQ(e.inst.param(gain), dragged);
  }
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The looks over the window's panel against their plain forms, probed on empty parts of the
// panel (computed from the laid-out views): the global light pulls each pixel towards white by
// exp(-u^2) of its distance from the light's centre (30% and 20% of the window) at the colour's
// opacity; the gradient overlay of a realistic panel blends its colour in with an alpha that
// rises from 0 at the top to 1 in the middle row and falls again. The style's switches show and
// hide both; the scale's read-outs cover its end labels while the pointer is over the scale.
TEST(UserInterfaceMainWindow, LightGradientAndScaleReadOutsMatchTheirPlainForms) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  CObject* style = e.find("ui.style");
  ASSERT_NE(style, nullptr);
  auto setStyle = [&](char const* name, bool on) {
    ASSERT_EQ(firstLine(style->setAttribute(CString(name), on ? 1 : 0, true)), "");
    e.run(0.2);
  };
  // A column of the panel that no control covers: under the gain read-out, above the window row.
  qel::CRectangle const readout = m.rect("gain.readout"), row = m.rect("window-row");
  double const x = m.rect("gain").x + 6.0;
  std::vector<double> ys;
  for (double y = readout.y + readout.height + 4.0; y < row.y - 4.0; y += 1.0)
    ys.push_back(y);
  ASSERT_GT(ys.size(), 100u);
  auto rgb = [&](double y) {
    uint32_t const c = m.pixel(x, y);
    return std::array<int, 3>{int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)};
  };
  auto column = [&] {
    std::vector<std::array<int, 3>> out;
    for (double y : ys)
      out.push_back(rgb(y));
    return out;
  };
  double const W = m.window->getDrawSizeX(), H = m.window->getDrawSizeY();

  // The global light, on by default; the panel without it is the reference.
  setStyle("ui-spotlight", false);
  std::vector<std::array<int, 3>> const plain = column();
  setStyle("ui-spotlight", true);
  std::vector<std::array<int, 3>> const lit = column();
  auto* palette = qel::detail::objectAs<qel::CView>(m.window)->colors;
  ASSERT_NE(palette, nullptr);
  qel::CColor const* light = palette->findColor(CString("SpotlightColor"));
  ASSERT_NE(light, nullptr);
  int target[3] = {0, 0, 0};
  light->getRGB(target[0], target[1], target[2], 255);
  int brighter = 0;
  for (size_t i = 0; i < ys.size(); ++i) {
    double const dx = std::round(x) - 0.3 * W, dy = std::round(ys[i]) - 0.2 * H;
    double const u = 1.5 / 300.0 * std::sqrt(dx * dx + dy * dy);
    double const a = light->getOpacity() * std::exp(-u * u);
    for (int c = 0; c < 3; ++c) {
      double const expected = plain[i][size_t(c)] + (target[c] - plain[i][size_t(c)]) * a;
      // Within one step and a half: the blend truncates to whole steps.
      EXPECT_NEAR(lit[i][size_t(c)], expected, 1.5) << "y " << ys[i] << " channel " << c;
    }
    brighter += lit[i][0] > plain[i][0];
  }
  EXPECT_GT(brighter, 20) << "the light shows";

  // The gradient of a realistic panel (flat panels off; the light off, so at full strength).
  setStyle("ui-spotlight", false);
  setStyle("ui-flat-panels", false);
  EXPECT_EQ(style->getDoubleAttribute(CString("overlay-gradient-opacity")), 1.0);
  std::vector<std::array<int, 3>> const graded = column();
  saveSurfaces(e.desktop, "main-window-gradient");
  // Alpha of each row of the generated image, as a fraction: 0 at the top, 1 in the middle row.
  int const n = int(std::lround(H)), h = (n + 1) / 2;
  auto alpha = [&](int rowIndex) {
    double const t = rowIndex < h ? double(rowIndex) / h : double(h - (rowIndex - h)) / h;
    return std::min(1.0, t);
  };
  // The colour is what the middle row shows, where the overlay is opaque.
  size_t middle = ys.size();
  for (size_t i = 0; i < ys.size(); ++i)
    if (int(std::lround(ys[i])) == h)
      middle = i;
  ASSERT_LT(middle, ys.size());
  std::array<int, 3> const colour = graded[middle];
  int differs = 0;
  for (size_t i = 0; i < ys.size(); ++i) {
    double const a = alpha(int(std::lround(ys[i])));
    for (int c = 0; c < 3; ++c) {
      double const expected = plain[i][size_t(c)] + (colour[size_t(c)] - plain[i][size_t(c)]) * a;
      EXPECT_NEAR(graded[i][size_t(c)], expected, 2.0) << "y " << ys[i] << " channel " << c;
    }
    differs += graded[i] != plain[i];
  }
  EXPECT_GT(differs, 20) << "the gradient shows";
  setStyle("ui-flat-panels", true);
  EXPECT_EQ(column(), plain) << "flat panels show no gradient";
  setStyle("ui-spotlight", true);
  saveSurfaces(e.desktop, "main-window-looks");

  // The knob's shadow follows the style's shadow switch.
  qel::CView* shadow = m.view("gain.knob.shadow");
  ASSERT_NE(shadow, nullptr);
  EXPECT_FALSE(shadow->getBoolAttribute(CString("is-hidden")));
  setStyle("ui-shadows", false);
  EXPECT_TRUE(shadow->getBoolAttribute(CString("is-hidden")));
  setStyle("ui-shadows", true);
  // It lies on the knob's own place, under the knob, and shows only around the knob's body (a
  // disc of 0.27 of the knob's size): its plain form is that disc moved 2.5 units down and
  // softened outwards over 6 units, 0.9 (1 - t)^1.5, at the draw opacity 0.5. Between the body's
  // rim and the scale's track, where the knob draws nothing, the pixels are the shadow colour at
  // that alpha over the panel.
  {
    qel::CView* knob = m.view("gain.knob");
    ASSERT_NE(knob, nullptr);
    qel::CRectangle const k = knob->getViewArea()->TotalRect;
    EXPECT_EQ(shadow->getViewArea()->TotalRect, k);
    EXPECT_LT(shadow->zIndex, knob->zIndex);
    int const size = int(std::lround(k.width)), left = int(std::lround(k.x)), top = int(std::lround(k.y));
    auto square = [&] {
      std::vector<std::array<int, 3>> out;
      for (int y = top; y < top + size; ++y)
        for (int kx = left; kx < left + size; ++kx) {
          uint32_t const c = m.pixel(kx, y);
          out.push_back({int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)});
        }
      return out;
    };
    setStyle("ui-shadows", false);
    std::vector<std::array<int, 3>> const bare = square();
    setStyle("ui-shadows", true);
    std::vector<std::array<int, 3>> const shaded = square();
    qel::CColor const* shade = knob->colors->findColor(CString("Shadow"));
    ASSERT_NE(shade, nullptr);
    int shadeRgb[3];
    shade->getRGB(shadeRgb[0], shadeRgb[1], shadeRgb[2], 0);
    double const cx = left + size * 0.5, cy = top + size * 0.45, body = size * 0.27;
    int below = 0, above = 0, probed = 0;
    for (int y = top; y < top + size; ++y)
      for (int kx = left; kx < left + size; ++kx) {
        size_t const i = size_t((y - top) * size + (kx - left));
        double const r = std::hypot(kx + 0.5 - cx, y + 0.5 - cy);
        if (shaded[i] != bare[i]) {
          EXPECT_GE(r, body - 1.0) << "under the body: " << kx << ", " << y;
          EXPECT_LE(r, body + 2.5 + 6.0 + 1.5) << "beyond the fall-off: " << kx << ", " << y;
          EXPECT_LE(shaded[i][0], bare[i][0]) << "darker: " << kx << ", " << y;
          // Where the shadow really shows: the faintest fall-off changes a light panel by a level.
          if (bare[i][0] - shaded[i][0] >= 4)
            (y + 0.5 > cy ? below : above) += 1;
        }
        if (r < body + 1.5 || r > size * 0.33 - 1.0)
          continue;
        double const t = (std::hypot(kx + 0.5 - cx, y + 0.5 - (cy + 2.5)) - body) / 6.0;
        double const a = 0.5 * (t >= 1.0 ? 0.0 : (t <= 0.0 ? 0.9 : 0.9 * std::pow(1.0 - t, 1.5)));
        ++probed;
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(shaded[i][size_t(c)], bare[i][size_t(c)] + (shadeRgb[c] - bare[i][size_t(c)]) * a, 3.0)
              << "pixel " << kx << ", " << y << " channel " << c;
      }
    EXPECT_GT(probed, 100);
    EXPECT_GT(below, 150) << "the shadow shows below the body";
    EXPECT_GT(below, 2 * above) << "deepest below";
  }

  // The scale's read-outs: hidden until the pointer is over the scale, then over the labels of
  // its two ends, showing the range of the meter.
  auto* maxView = m.view("main-container.scale-readouts.readout-max");
  auto* minView = m.view("main-container.scale-readouts.readout-min");
  ASSERT_NE(maxView, nullptr);
  ASSERT_NE(minView, nullptr);
  EXPECT_EQ(maxView->cumulativeOpacity, 0.0);
  EXPECT_EQ(minView->cumulativeOpacity, 0.0);
  m.mouse(qel::platform::CMouseInput::Type::Move, m.centre("main-container.ruler-scale"), 0);
  e.run(0.3);
  std::map<std::string, qel::CRectangle> labels;
  qel::CView* ruler = m.view("main-container.ruler-scale");
  for (int i = 0; i < ruler->getChilds().getCount(); ++i)
    if (auto* caption = qel::detail::objectAs<qel::CCaption>(ruler->getChilds()[i].Ptr))
      if (caption->opacity > 0.0)
        labels[text(caption->title)] = caption->getViewArea()->TotalRect;
  ASSERT_EQ(labels.count("6"), 1u);
  ASSERT_EQ(labels.count("-48"), 1u);
  for (auto const& [view, label, shown] : {std::tuple<qel::CView*, char const*, char const*>{maxView, "6", "6"},
                                           {minView, "-48", "-48"}}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(view->cumulativeOpacity, 1.0);
    qel::CRectangle const r = view->getViewArea()->TotalRect, l = labels[label];
    EXPECT_NEAR(r.x, l.x, 0.5);
    EXPECT_NEAR(r.y, l.y, 0.5);
    EXPECT_NEAR(r.width, l.width, 0.5);
    auto* caption = qel::detail::objectAs<qel::CCaption>(e.find((qeltest::text(view->getFullName()) + ".readout").c_str()));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(text(caption->title), shown);
  }
  saveSurfaces(e.desktop, "main-window-readouts");
  m.mouse(qel::platform::CMouseInput::Type::Move, m.centre("gain"), 0);
  e.run(0.3);
  EXPECT_EQ(maxView->cumulativeOpacity, 0.0);
  EXPECT_EQ(minView->cumulativeOpacity, 0.0);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

TEST(UserInterfaceMainWindow, TheGroupSelectorChoosesTheGroupTheKnobShows) {
  Editor e(1.0, 4);
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_EQ(e.windowError, "");
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  // The selector's hint names the routed channels of the shown group: the default routing feeds
  // channels C and D from the first two inputs and leaves inputs 3 and 4 unrouted.
  qel::CView* selectorView = m.view("top-row.group-selector");
  ASSERT_NE(selectorView, nullptr);
  auto hint = [&] { return text(selectorView->getStringAttribute(CString("hint"))); };
  std::string const prefix = "Channel group selector. Channels in the current group: ";
  EXPECT_EQ(hint(), prefix + "L[SUP]C[/SUP], R[SUP]D[/SUP]");

  // In the routing window the user routes inputs 3 and 4 to channels E and F and puts those
  // into the second group.
  qel::CAttributeMap none;
  ASSERT_EQ(firstLine(e.windows->openWindowDelayed(e.host->getFullName(), CString("ui:win-channel-routing"),
                                                   CString("routing"), none, CString(), false)),
            "");
  e.run(0.2);
  std::string const routing = "ui.test-window.host.routing.columns.in-routing-column.in-routing";
  for (int input : {2, 3}) {
    CObject* button = e.find((routing + ".object" + std::to_string(input) + ".button").c_str());
    ASSERT_NE(button, nullptr);
    qel::CAttributeMap choice = attributes({{"index", std::to_string(input + 1).c_str()}});
    ASSERT_EQ(firstLine(button->runEvent(CString("popup-result"), choice)), "");
    e.run(0.1);
  }
  EXPECT_EQ(e.inst.param("plugin.modMain.io-params.in-routing", 0, 3), 4.0);
  EXPECT_EQ(hint(), prefix + "L[SUP]C[/SUP], R[SUP]D[/SUP]"); // E and F belong to the second group
  std::string const grouping = "ui.test-window.host.routing.columns.grouping-column.grouping";
  CObject* array = e.find(grouping.c_str());
  ASSERT_NE(array, nullptr);
  for (int channel : {2, 3}) {
    qel::CAttributeMap choice;
    choice[CString("source")].assignOptimal(CString((grouping + ".object" + std::to_string(channel) + ".button").c_str()));
    choice[CString("index")] = 1;
    ASSERT_EQ(firstLine(array->runEvent(CString("popup-result"), choice)), "");
    e.run(0.2);
  }
  m.clearTheWay();
  EXPECT_EQ(e.inst.param("plugin.modMain.io-params.grouping", 0, 3), 1.0);
  auto* groups = qel::detail::objectAs<qel::CValueList>(e.find("ui.main-window.top-row.group-selector.audio-group-list"));
  ASSERT_NE(groups, nullptr);
  ASSERT_GE(groups->getValues(false).getCount(), 2);
  EXPECT_EQ(text(groups->getValues(false)[1]), "2;2");

  // Choosing the second group in the selector: the knob now changes that group alone.
  auto choose = [&](int position) {
    std::string const selector = "ui.main-window.top-row.group-selector.value-selector";
    qel::CAttributeMap choice;
    choice[CString("source")].assignOptimal(CString((selector + ".object0.button").c_str()));
    choice[CString("index")] = position;
    EXPECT_EQ(firstLine(e.find(selector.c_str())->runEvent(CString("popup-result"), choice)), "");
    e.run(0.3);
  };
  auto* knob = qel::detail::objectAs<qel::CKnob>(m.view("gain.knob"));
  ASSERT_NE(knob, nullptr);
  double const neutral = knob->getShownValue();
  EXPECT_EQ(hint(), prefix + "L[SUP]C[/SUP], R[SUP]D[/SUP]");
  choose(1);
  EXPECT_EQ(hint(), prefix + "IN3[SUP]E[/SUP], IN4[SUP]F[/SUP]");
  // And the status line shows it while the pointer is over the selector.
  m.mouse(qel::platform::CMouseInput::Type::Move, m.centre("top-row.group-selector"), 0);
  e.run(0.2);
  EXPECT_EQ(text(m.view("status-line")->getStringAttribute(CString("title"))), hint());
  m.dragKnob(40.0);
  char const* const gain = "plugin.modMain.modOutGain.gain";
  EXPECT_GT(e.inst.param(gain, 1), e.inst.param(gain, 0));
  double const raised = knob->getShownValue();
  EXPECT_GT(raised, neutral);
  choose(0);
  EXPECT_EQ(knob->getShownValue(), neutral);
  choose(1);
  EXPECT_EQ(knob->getShownValue(), raised);

  // Alt on a press shows the gain of every active group over the knob.
  qel::CPoint const at = m.centre("gain.knob");
  qel::platform::CMouseInput press;
  press.type = qel::platform::CMouseInput::Type::Press;
  press.position = qel::CPoint{m.surface->getOrigin().x + at.x, m.surface->getOrigin().y + at.y};
  press.button = 1;
  press.buttons = qel::platform::ButtonLeft;
  press.modifiers = qel::platform::ModAlt;
  e.desktop.injectMouse(*m.surface, press);
  e.run(0.2);
  EXPECT_TRUE(knob->isOverlayShown);
  CObject* items = e.find("ui.main-window.gain.knob.overlay.items");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->getChilds().getCount(), groups->getValues(false).getCount());
  // It is drawn: above the knob, past the gain column, whole inside the window, its text uncut.
  auto* overlay = qel::detail::objectAs<qel::CView>(e.find("ui.main-window.gain.knob.overlay"));
  ASSERT_NE(overlay, nullptr);
  qel::CRectangle const panel = overlay->getViewArea()->TotalRect, shown = overlay->getClipArea();
  EXPECT_GT(panel.width, 40.0);
  EXPECT_LT(panel.y + panel.height, at.y);
  EXPECT_NEAR(shown.width, panel.width, 0.5);
  EXPECT_NEAR(shown.height, panel.height, 0.5);
  EXPECT_EQ(cutTexts(overlay), std::vector<std::string>());
  qel::CPoint const middle{panel.x + panel.width / 2, panel.y + panel.height / 2};
  uint32_t const withPanel = m.pixel(middle.x, middle.y);
  saveSurfaces(e.desktop, "main-window-groups");
  m.mouse(qel::platform::CMouseInput::Type::Release, at, 0);
  e.run(0.5);
  EXPECT_NE(m.pixel(middle.x, middle.y), withPanel) << "the panel goes at the release";
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// "Copy to" beside the group button lists the active groups, the shown one disabled; the group
// picked there receives the shown group's settings as one undo step, and the button says "OK"
// for 0.8 seconds, as wide as it was, then "Copy to" again.
TEST(UserInterfaceMainWindow, CopyToCopiesTheShownGroupAndSaysOKForAWhile) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  std::string const item = "top-row.group-selector.value-selector.object0.";
  auto* copy = qel::detail::objectAs<qel::CView>(m.view((item + "copy").c_str()));
  ASSERT_NE(copy, nullptr) << "the group selector's item has its copy button";
  EXPECT_NE(dynamic_cast<qel::CButtonOK*>(copy), nullptr);
  auto drawnTitle = [&] { return attr(m.view((item + "copy.caption").c_str()), "title"); };
  EXPECT_EQ(drawnTitle(), "Copy to");
  double const width = copy->getDrawSizeX();

  setOutputGain(e, 0.8);
  char const* const gain = "plugin.modMain.modOutGain.gain";
  ASSERT_NE(e.inst.param(gain, 0), e.inst.param(gain, 1));
  int const steps = undoSteps(e.inst);

  m.click((item + "copy").c_str());
  e.run(0.2);
  CObject* popup = popupOf(copy);
  ASSERT_NE(popup, nullptr) << "the button opens its list of groups";
  CObject* list = e.find((text(popup->getFullName()) + ".list").c_str());
  std::vector<std::string> const rows = rowsOf(list);
  ASSERT_GE(rows.size(), 2u);
  auto* listView = dynamic_cast<qel::CTextView*>(list);
  ASSERT_NE(listView, nullptr);
  EXPECT_TRUE(listView->getEditor()->getParagraph(0).isDisabled) << "the shown group is not offered: " << rows[0];
  EXPECT_FALSE(listView->getEditor()->getParagraph(1).isDisabled) << rows[1];
  // The "OK" lasts 0.8 s of the real clock: a slow build (a sanitizer's) may pass that before a
  // check, which then has nothing to say.
  auto const picked = std::chrono::steady_clock::now();
  auto withinOK = [&] { return std::chrono::steady_clock::now() - picked < std::chrono::milliseconds(700); };
  ASSERT_TRUE(clickRow(e, list, 1));
  e.run(0.1);
  EXPECT_EQ(e.inst.param(gain, 1), e.inst.param(gain, 0)) << "the second group took the first one's gain";
  EXPECT_EQ(undoSteps(e.inst), steps + 1);
  if (withinOK()) {
    EXPECT_EQ(drawnTitle(), "OK");
  }
  EXPECT_EQ(copy->getDrawSizeX(), width);
  saveSurfaces(e.desktop, "main-window-group-copy-ok");
  e.run(0.4);
  if (withinOK()) {
    EXPECT_EQ(drawnTitle(), "OK") << "shown for 0.8 s";
  }
  e.run(0.8);
  EXPECT_EQ(drawnTitle(), "Copy to");
  EXPECT_EQ(copy->getDrawSizeX(), width);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// --- the editor in a host's window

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

// The editor opened in a host's X11 window (under Xvfb; skipped without a display) at every scale
// the user may choose: the host's window shows, pixel for pixel, what the same description draws
// on the off-screen desktop. Both pictures are kept to look at.
TEST(UserInterfaceHostX11, TheHostShowsWhatTheEditorDrawsOffScreenAtEveryScale) {
  qeltest::X11TestHost x;
  if (!x.isOpen())
    GTEST_SKIP() << "no X11 display (scripts/x11-check.sh runs these under Xvfb)";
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
  if (!x.isOpen())
    GTEST_SKIP() << "no X11 display (scripts/x11-check.sh runs these under Xvfb)";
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
    a.frame.loop.runFor(0.05);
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
    staying.frame.loop.runFor(0.1);
    if (!firstClosesFirst) {
      EXPECT_GT(probeTicks, ticks);
    }
    close(staying);
    EXPECT_EQ(qel::platform::CRunLoop::current(), before);
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
  }
}

// --- every window as the host's X11 window shows it

// The window whose renderer paints on the surface, anywhere in the editor's tree.
CObject* windowOnSurface(CObject* object, qel::platform::CSurface const* surface) {
  if (auto* renderer = qel::detail::objectAs<qel::CWindowRenderer>(object))
    if (renderer->surface.get() == surface)
      return renderer->parent;
  auto const& children = object->getChilds();
  for (int i = 0; i < children.getCount(); ++i)
    if (CObject* found = windowOnSurface(children[i].Ptr, surface))
      return found;
  return nullptr;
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

// Each window of the editor opened from its button by clicks in a host's X11 window (under Xvfb;
// skipped without a display): the desktop shows it as a window of its own, pixel for pixel what
// the same clicks open on the off-screen desktop over the same component, and nothing is logged.
// Both pictures are kept to look at. The off-screen editor goes first and tells where each view
// is; the X11 side is driven only by the pointer, as a user drives it.
TEST(UserInterfaceHostX11, EveryWindowOpensFromItsButtonAsDrawnOffScreen) {
  qeltest::X11TestHost x;
  if (!x.isOpen())
    GTEST_SKIP() << "no X11 display (scripts/x11-check.sh runs these under Xvfb)";
  qeltest::TempDir dir;
  std::string const damaged = dir.file("damaged.preset");
  std::ofstream(damaged) << "not a preset at all";
  qeltest::FakePrograms fakes;
  fakes.add("zenity");
  qeltest::ScopedEnv const answer("FAKE_OUTPUT", damaged + "\n");
  HostedComponent hosted;
  ASSERT_TRUE(hosted.ok);

  for (OpenedBy const& row : kWindowsByButton) {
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
      qeltest::ConsoleCapture console;
      uintptr_t const parent = x.createParent(10, 10, 900, 700);
      qelvst3test::CPlugFrameStandIn frame;
      Steinberg::IPlugView* view = hosted.c->createView(Steinberg::Vst::ViewType::kEditor);
      ASSERT_NE(view, nullptr);
      ASSERT_EQ(view->setFrame(&frame), Steinberg::kResultOk);
      ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), Steinberg::kPlatformTypeX11EmbedWindowID),
                Steinberg::kResultTrue);
      x.fakeMotion(kParkX, kParkY);
      frame.loop.runFor(0.5);
      std::vector<uintptr_t> const embedded = x.children(parent);
      ASSERT_EQ(embedded.size(), 1u);
      uintptr_t window = embedded[0];
      for (size_t i = 0; i < at.size(); ++i) {
        SCOPED_TRACE(row.clicks[i].path);
        qeltest::X11TestHost::Geometry w;
        ASSERT_TRUE(x.geometry(window, w));
        std::vector<uintptr_t> const before = x.children(x.root());
        x.fakeMotion(w.x + int(at[i].x), w.y + int(at[i].y));
        frame.loop.runFor(0.1);
        x.fakeButton(1, true);
        frame.loop.runFor(0.05);
        x.fakeButton(1, false);
        // The server may read the pointer's place when it handles the button: it stays a while.
        frame.loop.runFor(0.1);
        x.fakeMotion(kParkX, kParkY);
        frame.loop.runFor(0.2);
        uintptr_t opened = 0;
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(row.clicks[i].goesOn ? 5 : 0);
        while (!opened && std::chrono::steady_clock::now() < end) {
          frame.loop.runFor(0.05);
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
      frame.loop.runFor(1.0);
      x.sync();
      if (x.geometry(window, g))
        shown = x.capture(window, g.width, g.height);
      EXPECT_EQ(view->removed(), Steinberg::kResultOk);
      view->setFrame(nullptr);
      view->release();
      x.destroyWindow(parent);
      EXPECT_EQ(troubleIn(console.lines), std::vector<std::string>());
      for (std::string const& line : console.lines)
        EXPECT_EQ(line.find("Target not found"), std::string::npos) << line;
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

// The editor embedded by createView in a host's X11 parent window at (left, 10), the pointer
// parked off it; `clickAt` clicks a point of one of its windows as a user would and parks the
// pointer again. `close` takes the view away as a host does and checks the console stayed clean.
struct EmbeddedX11Editor {
  qeltest::X11TestHost& x;
  qeltest::ConsoleCapture console;
  qelvst3test::CPlugFrameStandIn frame;
  uintptr_t parent = 0;
  Steinberg::IPlugView* view = nullptr;
  std::vector<uintptr_t> embedded;

  explicit EmbeddedX11Editor(qeltest::X11TestHost& host) : x(host) {}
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
  }
  void clickAt(uintptr_t window, double cx, double cy) {
    qeltest::X11TestHost::Geometry w;
    ASSERT_TRUE(x.geometry(window, w));
    x.fakeMotion(w.x + int(cx), w.y + int(cy));
    frame.loop.runFor(0.1);
    x.fakeButton(1, true);
    frame.loop.runFor(0.05);
    x.fakeButton(1, false);
    frame.loop.runFor(0.1);
    x.fakeMotion(kParkX, kParkY);
    frame.loop.runFor(0.3);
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

// In a host's X11 window: the preset manager's delete, disabled on a Session Bank preset (chosen
// with clicks, whatever the window opened on), does nothing when clicked, and the next click (on
// Close) closes the window at once.
TEST(UserInterfaceHostX11, AClickOnTheSessionBanksDeleteIsNotKeptFromTheNextOne) {
  qeltest::X11TestHost x;
  if (!x.isOpen())
    GTEST_SKIP() << "no X11 display (scripts/x11-check.sh runs these under Xvfb)";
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
  for (int i = 0; i < 100 && !manager; ++i) {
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
// key handled once.
TEST(UserInterfaceHostX11, TypingReachesTheDelayBoxWhileTheHostKeepsTheKeyboard) {
  qeltest::X11TestHost x;
  if (!x.isOpen())
    GTEST_SKIP() << "no X11 display (scripts/x11-check.sh runs these under Xvfb)";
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
    x.fakeMotion(w.x + int(r.x + r.width / 2), w.y + int(r.y + r.height / 2));
    frame.loop.runFor(0.1);
    x.fakeButton(1, true);
    frame.loop.runFor(0.05);
    x.fakeButton(1, false);
    frame.loop.runFor(0.2);
    x.fakeMotion(kParkX, kParkY);
    frame.loop.runFor(0.3);
    EXPECT_EQ(x.focused(), embedded[0]) << "the box takes the keyboard";
    long detail = -1;
    EXPECT_TRUE(x.takeClientMessage(parent, "_XEMBED", detail));
    EXPECT_EQ(detail, 3) << "XEMBED_REQUEST_FOCUS";
    for (Key const& key : keys) {
      x.fakeKey(key.keysym, true);
      if (isForwarded) {
        EXPECT_EQ(view->onKeyDown(key.character, key.virtualKey, 0), Steinberg::kResultTrue);
      }
      x.fakeKey(key.keysym, false);
      frame.loop.runFor(0.05);
    }
    frame.loop.runFor(0.3);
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

  ed.close();
}

// The preset manager's list in a host's X11 window (under Xvfb; skipped without a display) while
// the host keeps the keyboard on its own window: a click on a row gives the list the keyboard, the
// real Down key (XTest) walks it past the rows that fit, and a click elsewhere gives the keyboard
// back to the host.
TEST(UserInterfaceHostX11, ThePresetListTakesTheKeyboardAndIsWalkedWithTheArrows) {
  qeltest::X11TestHost x;
  if (!x.isOpen())
    GTEST_SKIP() << "no X11 display (scripts/x11-check.sh runs these under Xvfb)";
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
  for (int i = 0; i < 100 && !managerWindow; ++i) {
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
  for (int i = 0; i < last; ++i) {
    x.fakeKey("Down", true);
    x.fakeKey("Down", false);
    frame.loop.runFor(0.05);
  }
  frame.loop.runFor(0.3);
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

// --- the palette

double luminance(qel::CColor const& c) {
  int r = 0, g = 0, b = 0;
  c.getRGB(r, g, b, 255);
  auto lin = [](int v) {
    double const s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

double contrast(qel::CColor const& a, qel::CColor const& b) {
  double const x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(UserInterfacePalette, TextKeepsItsContrast) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
  ASSERT_NE(palette, nullptr);
  auto color = [&](char const* name) { return *palette->findColor(CString(name), 0.0); };
  struct Pair {
    char const *text, *under;
  } const named[] = {{"Text", "Panel"}, {"PanelText", "Panel"}, {"SelectionText", "Selection"}};
  for (Pair const& p : named)
    EXPECT_GE(contrast(color(p.text), color(p.under)), 4.5) << p.text << " on " << p.under;
  // Every colour that text is drawn in names the colours it is drawn on.
  int checked = 0;
  for (Element const& el : description().elements) {
    std::string const under = el.attr("contrast-with");
    if (el.tag != "ui:dynamic-color" || under.empty())
      continue;
    size_t start = 0;
    while (start < under.size()) {
      size_t stop = under.find(' ', start);
      stop = stop == std::string::npos ? under.size() : stop;
      std::string const back = under.substr(start, stop - start);
      EXPECT_GE(contrast(color(el.name.c_str()), color(back.c_str())), 4.5) << el.name << " on " << back;
      ++checked;
      start = stop + 1;
    }
  }
  EXPECT_GT(checked, 10);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  // The log check sees a name that the palette lacks.
  palette->findColor(CString("NoSuchColour"), 0.0);
  EXPECT_EQ(troubleIn(e.console.lines).size(), 1u);
}

// The palette record in a colour preset's "palette" item (one raw element in one group).
std::vector<qel::CDynamicPalette::CRecordEntry> recordOf(qel::CAudioPreset const& preset) {
  std::vector<qel::CDynamicPalette::CRecordEntry> entries;
  auto const* node = preset.Items.findNode(CString("palette"));
  if (!node)
    return entries;
  qel::CMemoryReader reader(node->value);
  CString name;
  qel::CAudioParamStorageInfo layout;
  layout.DataType = 2;
  layout.IsSingleGroup = true;
  layout.IsSingleElement = true;
  qel::CAudioParamStorage store;
  store.setInfo(layout);
  EXPECT_EQ(firstLine(reader.readString(name)), "");
  EXPECT_EQ(firstLine(store.load(reader)), "");
  if (store.getGroupCount() < 1 || store.getElementCount(0) < 1)
    return entries;
  qel::CByteBuffer const& bytes = store.getData().getRawData(int(store.getValues(0)[0]));
  qel::CMemoryReader record(bytes.data(), bytes.capacity());
  int version = 0;
  EXPECT_EQ(firstLine(qel::CDynamicPalette::readRecord(record, version, entries)), "");
  EXPECT_EQ(version, qel::CDynamicPalette::kRecordVersion);
  return entries;
}

// The text colours the description really draws on a frame's fill: every text view, caption and
// read-out below a frame of an image set draws in its text colour, which a view looks up after its
// own colour's name ("Text" in an "EditBox" view is "EditBoxText"; a leading "/" names the colour
// itself), and the frame fills its inside with its colour at the shade of its set's fill piece.
// The closest frame around a text is the one it is drawn on.
struct DrawnPair {
  std::string text, back, where;
  int shade;
};
std::vector<DrawnPair> drawnTextPairs() {
  std::vector<DrawnPair> pairs;
  std::vector<Element const*> frames;
  for (Element const& el : description().elements)
    if (el.tag == "ui:frame" && el.attr("image-set").rfind("shared::is.", 0) == 0 && !el.attr("color").empty())
      frames.push_back(&el);
  for (Element const& el : description().elements) {
    std::string text = el.attr("text-color");
    if (text.empty() || text.find('{') != std::string::npos || el.attr("color").find('{') != std::string::npos)
      continue;
    text = text[0] == '/' ? text.substr(1) : el.attr("color") + text;
    Element const* under = nullptr;
    for (Element const* frame : frames)
      if (el.path.rfind(frame->path + "/", 0) == 0 && (!under || frame->path.size() > under->path.size()))
        under = frame;
    if (!under || under->attr("color").find('{') != std::string::npos)
      continue;
    auto* set = dynamic_cast<qel::CImageSetObject*>(
        CObject::SharedObject->findObjectInternal(CString(under->attr("image-set").c_str())));
    qel::CImage* fill = set && set->getImageSet() ? set->getImageSet()->getImage(qel::CFrame::borderIndex(2, 2)) : nullptr;
    if (!fill || !fill->getFirstLayer())
      continue;
    pairs.push_back({text, under->attr("color"), el.path, fill->getFirstLayer()->data.mainShade});
  }
  return pairs;
}

double luminanceAt(qel::CColor const& c, int shade) {
  int r = 0, g = 0, b = 0;
  c.getRGB(r, g, b, shade);
  auto lin = [](int v) {
    double const s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

// The embedded colour presets: each names every editable colour of the palette and no other (a
// record changes only the colours it names, so a name the palette lacks would be lost), the first
// is the description's own palette, and choosing each through a quick preset selector as the
// colour editor holds it changes the palette, with every text colour still readable.
TEST(UserInterfacePalette, ColourPresetsChangeTheEditableColoursAndKeepTextReadable) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  std::map<std::string, Element const*> editable;
  for (Element const& el : description().elements)
    if (el.tag == "ui:dynamic-color" && el.attr("is-editable") == "true")
      editable[el.name] = &el;
  ASSERT_GT(editable.size(), 40u);

  qel::CAudioPresetBankList banks;
  bool read = false;
  ASSERT_EQ(firstLine(qel::loadSharedBankItem(qel::AppDataGlobal, CString("uicolor-presets"), true, banks, read)), "");
  ASSERT_EQ(banks.getCount(), 1);
  ASSERT_EQ(banks[0].getItemCount(), 7);
  std::vector<std::string> names;
  for (int i = 0; i < banks[0].getItemCount(); ++i) {
    std::string const name = text(banks[0][i].Name).substr(5);
    names.push_back(name);
    SCOPED_TRACE(name);
    std::set<std::string> seen;
    for (auto const& entry : recordOf(banks[0][i])) {
      EXPECT_EQ(editable.count(text(entry.Name)), 1u) << text(entry.Name);
      seen.insert(text(entry.Name));
    }
    EXPECT_EQ(seen.size(), editable.size());
  }
  for (auto const& entry : recordOf(banks[0][0])) {
    Element const& el = *editable[text(entry.Name)];
    SCOPED_TRACE(el.name);
    auto tone = [&](char const* key) {
      std::string const hex = el.attr(key);
      return hex.empty() ? -1 : int32_t(qel::CColor::convertHexToColor(CString(hex.c_str())));
    };
    EXPECT_EQ(entry.Tone, tone("tone"));
    EXPECT_EQ(entry.Tone2, tone("tone2"));
    EXPECT_EQ(entry.Tone3, tone("tone3"));
    EXPECT_DOUBLE_EQ(entry.Brightness, std::stod(el.attr("brightness")));
    EXPECT_DOUBLE_EQ(entry.Contrast, std::stod(el.attr("contrast")));
    EXPECT_DOUBLE_EQ(entry.Opacity, std::stod(el.attr("opacity")));
  }

  // The selector as the colour editor holds it, on the real registry, stores and title bridge.
  CObject* made = nullptr;
  ASSERT_NE(e.host, nullptr);
  ASSERT_EQ(firstLine(e.host->addChild(made, CString("ui:quick-preset-selector"), CString("colour-presets"), false)), "");
  for (auto const& a : std::vector<std::pair<char const*, char const*>>{{"interface-client", "ui.interface-client"},
                                                                       {"param-registry", "plugin.param-registry-uicolor"},
                                                                       {"store-name", "uicolor-presets"},
                                                                       {"store-name-user", "uicolor-presets-user"},
                                                                       {"is-global-data", "true"},
                                                                       {"forced-title-filter", "Off*"}})
    ASSERT_EQ(firstLine(made->setAttribute(CString(a.first), CString(a.second), false)), "");
  ASSERT_EQ(firstLine(made->init()), "");
  ASSERT_EQ(firstLine(made->initAttrs()), "");
  CObject* title = nullptr;
  ASSERT_EQ(firstLine(made->addChild(title, CString("ui:ui-param"), CString("ui-param-title"), false)), "");
  ASSERT_EQ(firstLine(title->setAttribute(CString("bridge"), CString("ui.uicolor-modename-bridge"), false)), "");
  ASSERT_EQ(firstLine(title->setAttribute(CString("element"), CString("0"), false)), "");
  ASSERT_EQ(firstLine(title->init()), "");
  ASSERT_EQ(firstLine(title->initAttrs()), "");
  ASSERT_EQ(firstLine(title->initChilds()), "");
  ASSERT_EQ(firstLine(made->initChilds()), "");
  e.run(0.1);
  auto* selector = dynamic_cast<qel::CQuickPresetSelector*>(made);
  ASSERT_NE(selector, nullptr);
  qel::CStructArray<CString, 32> items;
  selector->getListItems(0, items, false);
  ASSERT_EQ(items.getCount(), 7);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(text(items[i]), names[size_t(i)]);

  auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
  ASSERT_NE(palette, nullptr);
  auto rgb = [&](char const* name) {
    int r = 0, g = 0, b = 0;
    palette->findColor(CString(name), 0.0)->getRGB(r, g, b, 255);
    return std::make_tuple(r, g, b);
  };
  auto const described = rgb("Panel");
  std::set<std::tuple<int, int, int>> panels;
  std::vector<DrawnPair> const drawn = drawnTextPairs();
  std::set<std::string> backs;
  for (DrawnPair const& p : drawn)
    backs.insert(p.back);
  EXPECT_EQ(backs.count("EditBox") + backs.count("PopupList"), 2u);
  // Gray last: it brings back the colours the editor started with.
  for (int i : {1, 2, 3, 4, 5, 6, 0}) {
    SCOPED_TRACE(names[size_t(i)]);
    qel::CAttributeMap choice;
    choice[CString("selected-list")] = "preset-list";
    choice[CString("selected-index")] = std::to_string(i).c_str();
    EXPECT_EQ(firstLine(selector->runEvent(CString("popup-result"), choice)), "");
    e.run(0.1);
    EXPECT_EQ(text(selector->getStringAttribute(CString("title"))), names[size_t(i)]);
    panels.insert(rgb("Panel"));
    for (Element const& el : description().elements) {
      std::string const under = el.attr("contrast-with");
      if (el.tag != "ui:dynamic-color" || under.empty())
        continue;
      std::string back;
      for (size_t start = 0; start < under.size(); start += back.size() + 1) {
        back = under.substr(start, under.find(' ', start) - start);
        EXPECT_GE(contrast(*palette->findColor(CString(el.name.c_str()), 0.0), *palette->findColor(CString(back.c_str()), 0.0)),
                  4.5)
            << el.name << " on " << back;
      }
    }
    for (DrawnPair const& p : drawn) {
      double const x = luminanceAt(*palette->findColor(CString(p.text.c_str()), 0.0), 255);
      double const y = luminanceAt(*palette->findColor(CString(p.back.c_str()), 0.0), p.shade);
      EXPECT_GE((std::max(x, y) + 0.05) / (std::min(x, y) + 0.05), 4.5)
          << p.text << " on " << p.back << " at shade " << p.shade << " in " << p.where;
    }
  }
  EXPECT_EQ(panels.size(), 7u);
  EXPECT_EQ(rgb("Panel"), described);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

TEST(UserInterfacePalette, TheEmbeddedCacheHoldsThePalettesColours) {
  qeltest::useOwnAppDataFolder();
  qel::CBuffer<unsigned char, 48, qel::CQelMemAllocator> item;
  qel::AppDataLocal.getData(CString("ui-palette-cache"), item, qel::CAppData::kTagData, true);
  ASSERT_GT(item.capacity(), 0);
  qel::CMemoryReader reader(item.data(), item.capacity());
  qel::CMap<CString, qel::CPtrKeeper<qel::CDynamicColorData*>> cached;
  bool known = false;
  ASSERT_EQ(firstLine(qel::CDynamicPalette::readCache(reader, cached, known)), "");
  ASSERT_TRUE(known);

  Editor e;
  ASSERT_EQ(e.loadError, "");
  auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
  ASSERT_NE(palette, nullptr);
  auto const& live = palette->getColorDataMap();
  EXPECT_EQ(cached.getCount(), live.getCount());
  for (auto it = live.begin(); it != live.end(); ++it) {
    SCOPED_TRACE(text(it.key()));
    auto const* entry = cached.findNode(it.key());
    ASSERT_NE(entry, nullptr);
    qel::CDynamicColorData const& a = *entry->value.Ptr;
    qel::CDynamicColorData const& b = *it.value().Ptr;
    ASSERT_EQ(a.getColorCount(), b.getColorCount());
    EXPECT_EQ(a.hasHoverColor(), b.hasHoverColor());
    for (int i = 0; i < a.getColorCount(); ++i) {
      double const at = a.getColorCount() > 1 ? double(i) / (a.getColorCount() - 1) : 0.0;
      EXPECT_EQ(std::memcmp(a.getColor(at)->getTable(), b.getColor(at)->getTable(), qel::CColor::kTableBytes), 0);
    }
  }
}

// --- messages, presets, colours and the precision sliders

qel::CView* openWindow(Editor& e, char const* tag, char const* name,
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
std::string click(CObject* view, char const* event = "mouse-release") {
  if (!view)
    return "no view";
  qel::CAttributeMap params;
  return firstLine(view->runEvent(CString(event), params));
}

// The window that a view opened last as a popup (its child "popup-<n>").
CObject* popupOf(CObject* opener) {
  CObject* found = nullptr;
  if (!opener)
    return nullptr;
  auto const& children = opener->getChilds();
  for (int i = 0; i < children.getCount(); ++i)
    if (text(children[i].Ptr->getName()).rfind("popup-", 0) == 0)
      found = children[i].Ptr;
  return found;
}

std::vector<std::string> rowsOf(CObject* list) {
  std::vector<std::string> rows;
  auto* view = dynamic_cast<qel::CTextView*>(list);
  if (!view)
    return {"(not a text view)"};
  for (int i = 0; i < view->getShownParagraphCount(); ++i)
    rows.push_back(text(view->getParagraphText(i)));
  return rows;
}

// The user picks a row of a list.
std::string pick(CObject* list, int row) {
  auto* view = dynamic_cast<qel::CTextView*>(list);
  if (!view)
    return "not a text view";
  view->selectAndScrollToParagraph(row, 0.0);
  return firstLine(view->sendEvent(CString("selected-paragraph-changed"), false));
}

std::tuple<int, int, int> rgbOf(qel::CDynamicPalette& palette, char const* name) {
  int r = 0, g = 0, b = 0;
  palette.findColor(CString(name), 0.0)->getRGB(r, g, b, 255);
  return std::make_tuple(r, g, b);
}

std::string attr(CObject* o, char const* name) { return o ? text(o->getStringAttribute(CString(name))) : "(none)"; }

// Each window of this part opens over the real audio side at every scale, from its button where
// the description gives it one, builds its content and draws without a line of trouble; the
// templates that control surfaces make are made where they make them.
TEST(UserInterfaceEditor, OpensThePresetColourAndMessageWindowsAtEveryScale) {
  qeltest::useOwnAppDataFolder();
  std::map<std::string, std::map<double, double>> widths;
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_EQ(e.windowError, "");
    struct Window {
      char const* tag;
      char const* name;
      std::vector<std::pair<char const*, char const*>> attrs;
      std::vector<char const*> made;
    } const windows[] = {
        {"ui:win-message",
         "message",
         {{"title", "Preset file load"}, {"title-message", "Unsupported file or file read error."},
          {"message-alignment", "left"}, {"owner-window", "ui.test-window"}},
         {"message", "buttons.ok"}},
        {"ui:win-confirmation",
         "question",
         {{"title", "Delete preset?"}, {"title-message", "Are you sure you want to delete selected preset?"},
          {"title-confirm", "[B]Delete[/B]"}, {"title-close", "Cancel"}, {"confirm-event", "preset-delete"},
          {"owner-window", "ui.test-window"}},
         {"buttons.confirm", "buttons.close"}},
        {"ui:win-preset-manager", "presets", {}, {"c.banks.frame.list", "c.banks.buttons.save", "c.presets.buttons.set-default"}},
        {"ui:win-preset-manager-routing", "routing-presets", {}, {"c.presets.frame.list", "c.presets.buttons.activate"}},
        {"ui:uicolor-editor",
         "colors",
         {},
         {"picker.color-frame.contrast-slider.view.control-surface.group.ui-param-x",
          "picker.color-frame.opacity-slider.view.control-surface.hairlines.ruler2", "picker.grad-frame.grad.color-fill",
          "picker.spec-frame.spec.selector", "presets.preset-selector.ui-param-title", "presets.edit"}},
    };
    for (Window const& w : windows) {
      SCOPED_TRACE(w.tag);
      qel::CView* view = openWindow(e, w.tag, w.name, w.attrs);
      ASSERT_NE(view, nullptr);
      std::string const root = std::string("ui.test-window.host.") + w.name;
      EXPECT_NE(e.find((root + ".window-renderer").c_str()), nullptr);
      EXPECT_GE(view->getDrawSizeX(), 1.0);
      EXPECT_GE(view->getDrawSizeY(), 1.0);
      widths[w.name][scale] = view->getDrawSizeX();
      for (char const* path : w.made)
        EXPECT_NE(e.find((root + "." + path).c_str()), nullptr) << path;
    }
    CObject* message = e.find("ui.test-window.host.message");
    EXPECT_EQ(attr(message, "is-modal-window"), "true");
    EXPECT_EQ(attr(e.find("ui.test-window.host.message.message"), "text-alignment"), "left");
    EXPECT_EQ(attr(e.find("ui.test-window.host.question.buttons.confirm"), "title"), "[B]Delete[/B]");
    EXPECT_EQ(attr(e.find("ui.test-window.host.question.buttons.close"), "title"), "Cancel");

    // The preset manager: its two fixed banks, the rename limits, the table's titles and hints.
    EXPECT_EQ(rowsOf(e.find("ui.test-window.host.presets.c.banks.frame.list")),
              (std::vector<std::string>{"Session Bank", "Factory ROM"}));
    EXPECT_EQ(attr(e.find("ui.test-window.host.presets.c.banks.frame.list"), "max-paragraph-length"), "15");
    EXPECT_EQ(attr(e.find("ui.test-window.host.presets.c.presets.frame.list"), "max-paragraph-length"), "28");
    EXPECT_EQ(attr(e.find("ui.test-window.host.presets.c.presets.buttons.replace"), "title"), "Update");
    EXPECT_EQ(attr(e.find("ui.test-window.host.presets"), "filename-prefix"), "Merivane_");
    EXPECT_EQ(attr(e.find("ui.test-window.host.routing-presets.c.presets.buttons.add"), "hint"),
              "Add a new preset ([IMG=is.button#IconRMB:HIDIcon] to insert a new preset). The current state of the routing "
              "will be stored in this preset.");
    EXPECT_EQ(e.find("ui.test-window.host.routing-presets.c.banks"), nullptr);

    // The colour preset manager opens from the colour editor's Edit button, on the colour
    // registry and the user's item.
    CObject* edit = e.find("ui.test-window.host.colors.presets.edit");
    EXPECT_EQ(click(edit), "");
    e.run(0.15);
    CObject* colourPresets = popupOf(edit);
    ASSERT_NE(colourPresets, nullptr);
    EXPECT_EQ(text(colourPresets->getTag()), "ui:preset-manager");
    EXPECT_EQ(attr(colourPresets, "title"), "UI Color Presets");
    EXPECT_EQ(attr(colourPresets, "store-name"), "uicolor-presets-user");
    EXPECT_EQ(attr(colourPresets, "param-registry"), "plugin.param-registry-uicolor");
    auto* manager = dynamic_cast<qel::CPresetManager*>(colourPresets);
    ASSERT_NE(manager, nullptr);
    EXPECT_NE(manager->getRegistryListenerId(), -1);

    // What control surfaces make: a frequency notice and a point number.
    for (auto const& made : std::vector<std::pair<char const*, char const*>>{{"ui:control-surface-freq-notify", "freq-notify"},
                                                                           {"ui:control-surface-point-num", "point-num"},
                                                                           {"ui:control-surface-hairlines", "hairlines"}}) {
      SCOPED_TRACE(made.first);
      qel::CAttributeMap values = attributes({{"width", "20"}, {"min-max", ""}});
      qel::cptr<CObject*> object;
      EXPECT_EQ(firstLine(e.host->createChild<CObject>(object, CString(made.first), CString(made.second), true, &values)), "");
      ASSERT_NE(object.Ptr, nullptr);
    }
    EXPECT_NE(e.find("ui.test-window.host.freq-notify.timer"), nullptr);
    EXPECT_EQ(attr(e.find("ui.test-window.host.freq-notify.caption"), "title"), "[B]Freq was copied to the clipboard.[/B]");
    e.run(0.1);
    saveSurfaces(e.desktop, "user-interface-presets-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
  EXPECT_NEAR(widths["message"][1.25], std::round(360 * 1.25), 2.0);
  EXPECT_NEAR(widths["message"][0.8], std::round(360 * 0.8), 2.0);
}

// Red, green and blue of one pixel of a window's surface; -1 each outside it (a scrolled list
// reaches past its window).
std::tuple<int, int, int> rgbAt(qel::platform::COffscreenSurface const& surface, int x, int y) {
  if (x < 0 || y < 0 || x >= surface.getWidth() || y >= surface.getHeight())
    return std::make_tuple(-1, -1, -1);
  uint8_t const* p = surface.getPixels().data() + (size_t(y) * size_t(surface.getWidth()) + size_t(x)) * 4;
  return std::make_tuple(int(p[0]), int(p[1]), int(p[2]));
}

// The colour editor at every scale: its pictures are those of the scale in use (the hue strip
// fills its view to the last row and column, red at both ends and a pure hue in every pixel: no
// band of panel and nothing cut; the square runs from white at the top left to black along its
// whole bottom row), the colour list's heading is drawn, and the selected row's band holds the
// row's text from its top to its bottom.
TEST(UserInterfaceEditor, TheColourEditorDrawsItsPicturesAndListAtEveryScale) {
  qeltest::useOwnAppDataFolder();
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_NE(openWindow(e, "ui:uicolor-editor", "colors"), nullptr);
    e.run(0.2);
    std::string const picker = "ui.test-window.host.colors.picker";
    auto* strip = qel::detail::objectAs<qel::CView>(e.find((picker + ".spec-frame.spec").c_str()));
    auto* bar = qel::detail::objectAs<qel::CView>(e.find((picker + ".spec-frame.spec.selector").c_str()));
    auto* square = qel::detail::objectAs<qel::CView>(e.find((picker + ".grad-frame.grad").c_str()));
    ASSERT_TRUE(strip && bar && square);
    qel::platform::COffscreenSurface const* surface = surfaceOf(strip);
    ASSERT_NE(surface, nullptr);

    int const x0 = int(std::lround(strip->getDrawOriginX())), y0 = int(std::lround(strip->getDrawOriginY()));
    int const w = int(std::lround(strip->getDrawSizeX())), h = int(std::lround(strip->getDrawSizeY()));
    EXPECT_NEAR(w, 32 * scale, 1.0);
    EXPECT_NEAR(h, 256 * scale, 1.0);
    ASSERT_LE(x0 + w, surface->getWidth());
    ASSERT_LE(y0 + h, surface->getHeight());
    // The selector's bar lies across the middle row of its picture.
    double const barMiddle = bar->getDrawOriginY() + bar->getDrawSizeY() / 2;
    int unlike = 0;
    for (int y = y0; y < y0 + h; ++y) {
      if (std::fabs(y + 0.5 - barMiddle) < 4 * scale + 1)
        continue;
      for (int x = x0; x < x0 + w; ++x) {
        auto const [r, g, b] = rgbAt(*surface, x, y);
        bool const pure = std::max({r, g, b}) >= 250 && std::min({r, g, b}) <= 5;
        if (!pure && unlike++ < 3)
          ADD_FAILURE() << "not a pure hue at (" << x - x0 << ", " << y - y0 << "): " << r << " " << g << " " << b;
      }
    }
    EXPECT_EQ(unlike, 0);
    for (int y : {y0, y0 + h - 1}) {
      auto const [r, g, b] = rgbAt(*surface, x0 + w / 2, y);
      EXPECT_TRUE(r >= 250 && g <= 12 && b <= 12) << "red at row " << y - y0 << ": " << r << " " << g << " " << b;
    }

    int const sx = int(std::lround(square->getDrawOriginX())), sy = int(std::lround(square->getDrawOriginY()));
    int const sw = int(std::lround(square->getDrawSizeX())), sh = int(std::lround(square->getDrawSizeY()));
    EXPECT_NEAR(sw, 255.5 * scale, 1.0);
    auto const [tr, tg, tb] = rgbAt(*surface, sx, sy);
    EXPECT_TRUE(tr >= 245 && tg >= 245 && tb >= 245) << "white at the top left: " << tr << " " << tg << " " << tb;
    for (int x = sx; x < sx + sw; ++x) {
      auto const [r, g, b] = rgbAt(*surface, x, sy + sh - 1);
      if (std::max({r, g, b}) > 8) {
        ADD_FAILURE() << "not black at column " << x - sx << " of the bottom row: " << r << " " << g << " " << b;
        break;
      }
    }

    // The list: "Panels" over the selected "Panel".
    auto* list = qel::detail::objectAs<qel::CTextView>(e.find((picker + ".color-selector.list").c_str()));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getSelectedParagraph(), 1);
    auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
    ASSERT_NE(palette, nullptr);
    auto const selection = rgbOf(*palette, "Selection");
    auto const background = rgbOf(*palette, "EditBox");
    int const lx = int(list->getDrawOriginX()), ly = int(list->getDrawOriginY());
    int const textLeft = lx + int(30 * scale), textRight = lx + int(100 * scale);
    int bandTop = -1, bandBottom = -1;
    for (int y = ly; y < ly + int(list->getDrawSizeY()); ++y)
      if (rgbAt(*surface, textRight + 10, y) == selection) {
        bandTop = bandTop < 0 ? y : bandTop;
        bandBottom = y;
      }
    ASSERT_GT(bandTop, ly);
    // Text rows: rows with a pixel brighter than the band and the background around them.
    auto bright = [&](int y) {
      for (int x = textLeft; x < textRight; ++x) {
        auto const [r, g, b] = rgbAt(*surface, x, y);
        if (std::max({r, g, b}) > 200)
          return true;
      }
      return false;
    };
    int const middle = (bandTop + bandBottom) / 2;
    int textTop = middle, textBottom = middle;
    ASSERT_TRUE(bright(middle)) << "the selected row's text in the middle of its band";
    while (bright(textTop - 1))
      --textTop;
    while (bright(textBottom + 1))
      ++textBottom;
    EXPECT_GT(textTop, bandTop) << "band " << bandTop << "..." << bandBottom;
    EXPECT_LT(textBottom, bandBottom) << "text " << textTop << "..." << textBottom;
    int const backgroundMax = std::max({std::get<0>(background), std::get<1>(background), std::get<2>(background)});
    int headingPixels = 0;
    for (int y = ly; y < bandTop; ++y)
      for (int x = textLeft; x < textRight; ++x) {
        auto const [r, g, b] = rgbAt(*surface, x, y);
        headingPixels += std::max({r, g, b}) > backgroundMax + 30;
      }
    EXPECT_GT(headingPixels, int(20 * scale * scale)) << "the heading is drawn";
    saveSurfaces(e.desktop, "user-interface-colour-pictures-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
}

// The output gain of group 1 as a position of its control (0 ... 1).
double outputGain(Editor& e) {
  auto* bridge = qel::detail::objectAs<qel::CParamBridge>(e.find("ui.outgain-bridge"));
  qel::CSubDouble value;
  if (bridge)
    bridge->getAutomationValue(0, 0, value);
  return value.v[0];
}

void setOutputGain(Editor& e, double position) {
  auto* bridge = qel::detail::objectAs<qel::CParamBridge>(e.find("ui.outgain-bridge"));
  ASSERT_NE(bridge, nullptr);
  bridge->startParamChange(0, false, -1, nullptr);
  bridge->setAutomationValue(0, 0, qel::CSubDouble(position));
  bridge->finishParamChange();
  e.run(0.1);
}

// The preset manager's rename box (opened on a bank that "+" just made) draws what is typed and
// its caret, like the main window's boxes.
TEST(UserInterfaceEditor, PresetManagerRenameBoxShowsWhatIsTyped) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:win-preset-manager", "pm"), nullptr);
  std::string const list = "ui.test-window.host.pm.c.banks.frame.list";
  EXPECT_EQ(click(e.find("ui.test-window.host.pm.c.banks.buttons.add")), "");
  e.run(0.3);
  auto* box = qel::detail::objectAs<qel::CView>(e.find((list + ".temp-editbox.readout").c_str()));
  ASSERT_NE(box, nullptr) << "the new bank opens its rename box";
  type(e, list + ".temp-editbox.readout", {'W'});
  e.run(0.05);
  qel::platform::COffscreenSurface* surface = surfaceOf(box);
  ASSERT_NE(surface, nullptr);
  qel::CRectangle const r{box->getDrawOriginX(), box->getDrawOriginY(), box->getDrawSizeX(), box->getDrawSizeY()};
  saveSurfaces(e.desktop, "preset-manager-rename-box");
  Ink const ink = inkIn(surface, r);
  EXPECT_GT(ink.count, int(r.height)) << "typed text is drawn";
  EXPECT_GE(ink.tallestColumn, int(r.height * 0.45)) << "the caret is drawn";
}

// The preset manager's buttons over the real audio side: "+" on the banks makes a shared bank,
// "+" on the presets stores the plug-in's state in it, Activate brings that state back, and a
// delete asks first and deletes only when the user confirms.
TEST(UserInterfaceEditor, PresetManagerAddsActivatesAndDeletesOnTheAudioSide) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  auto* manager = dynamic_cast<qel::CPresetManager*>(openWindow(e, "ui:win-preset-manager", "pm"));
  ASSERT_NE(manager, nullptr);
  std::string const c = "ui.test-window.host.pm.c.";
  auto at = [&](char const* path) { return e.find((c + path).c_str()); };
  int const banksBefore = manager->getSharedBanks().getCount();

  EXPECT_EQ(click(at("banks.buttons.add")), "");
  e.run(0.2);
  ASSERT_EQ(manager->getSharedBanks().getCount(), banksBefore + 1);
  std::vector<std::string> banks = rowsOf(at("banks.frame.list"));
  ASSERT_EQ(banks.size(), size_t(banksBefore + 3));
  EXPECT_EQ(banks.back(), "Bank");
  EXPECT_EQ(pick(at("banks.frame.list"), banksBefore + 2), "");
  e.run(0.1);
  int const bank = banksBefore;

  setOutputGain(e, 0.3);
  double const stored = outputGain(e);
  EXPECT_NEAR(stored, 0.3, 0.01);
  EXPECT_EQ(click(at("presets.buttons.add")), "");
  e.run(0.3);
  ASSERT_EQ(manager->getSharedBanks()[bank].getItemCount(), 1);
  EXPECT_EQ(rowsOf(at("presets.frame.list")).size(), 1u);

  // Another state, then Activate: the preset's state is back.
  setOutputGain(e, 0.8);
  EXPECT_NEAR(outputGain(e), 0.8, 0.01);
  EXPECT_EQ(pick(at("presets.frame.list"), 0), "");
  EXPECT_EQ(click(at("presets.buttons.activate")), "");
  e.run(0.2);
  EXPECT_NEAR(outputGain(e), stored, 1e-6);

  // Delete asks; Cancel keeps the preset.
  CObject* remove = at("presets.buttons.delete");
  EXPECT_EQ(click(remove), "");
  e.run(0.15);
  CObject* question = popupOf(remove);
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(attr(question, "title"), "Delete preset?");
  EXPECT_EQ(attr(question, "title-message"), "Are you sure you want to delete selected preset?");
  std::string const questionName = text(question->getFullName());
  CObject* cancel = e.find((questionName + ".buttons.close").c_str());
  EXPECT_EQ(attr(cancel, "title"), "Cancel");
  EXPECT_EQ(click(cancel), "");
  e.run(0.2);
  EXPECT_EQ(e.find(questionName.c_str()), nullptr) << "Cancel closes the question";
  EXPECT_EQ(manager->getSharedBanks()[bank].getItemCount(), 1);

  // "[B]Delete[/B]" deletes it.
  EXPECT_EQ(click(remove), "");
  e.run(0.15);
  question = popupOf(remove);
  ASSERT_NE(question, nullptr);
  CObject* confirm = e.find((text(question->getFullName()) + ".buttons.confirm").c_str());
  EXPECT_EQ(attr(confirm, "title"), "[B]Delete[/B]");
  EXPECT_EQ(click(confirm), "");
  e.run(0.2);
  EXPECT_EQ(manager->getSharedBanks()[bank].getItemCount(), 0);
  // The empty bank's list shows its placeholder, disabled and without a selected row, and the
  // buttons that need a preset are disabled.
  auto* presets = dynamic_cast<qel::CTextView*>(at("presets.frame.list"));
  ASSERT_NE(presets, nullptr);
  EXPECT_EQ(rowsOf(presets), std::vector<std::string>());
  EXPECT_TRUE(presets->isShowingNoItemsTitle);
  ASSERT_EQ(presets->getEditor()->getParagraphCount(), 1);
  EXPECT_EQ(text(presets->getEditor()->getParagraph(0).text), "<empty>");
  EXPECT_TRUE(presets->getIsDisabled());
  for (char const* button : {"presets.buttons.activate", "presets.buttons.delete", "presets.buttons.replace"}) {
    auto* view = qel::detail::objectAs<qel::CView>(at(button));
    EXPECT_TRUE(view && view->getIsDisabled()) << button;
  }
  {
    // Pixels in the selection colour: the bank list's selected row has them, the preset list none.
    auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
    ASSERT_NE(palette, nullptr);
    auto const selection = rgbOf(*palette, "Selection");
    auto selectedPixels = [&](qel::CView* list) {
      qel::platform::COffscreenSurface const* surface = surfaceOf(list);
      int count = 0;
      int const x0 = int(list->getDrawOriginX()), y0 = int(list->getDrawOriginY());
      for (int y = y0; surface && y < y0 + int(list->getDrawSizeY()); ++y)
        for (int x = x0; x < x0 + int(list->getDrawSizeX()); ++x)
          count += rgbAt(*surface, x, y) == selection;
      return count;
    };
    EXPECT_GT(selectedPixels(qel::detail::objectAs<qel::CView>(at("banks.frame.list"))), 100);
    EXPECT_EQ(selectedPixels(presets), 0);
    // The placeholder is drawn (in the disabled text colour), not hidden under the rename box that
    // "+" opened on the preset this delete took away.
    EXPECT_EQ(presets->editedParagraph, -1);
    auto const disabledText = rgbOf(*palette, "DisabledText");
    int placeholder = 0;
    qel::platform::COffscreenSurface const* surface = surfaceOf(presets);
    ASSERT_NE(surface, nullptr);
    for (int y = int(presets->getDrawOriginY()); y < int(presets->getDrawOriginY() + presets->getDrawSizeY()); ++y)
      for (int x = int(presets->getDrawOriginX()); x < int(presets->getDrawOriginX() + presets->getDrawSizeX()); ++x)
        placeholder += rgbAt(*surface, x, y) == disabledText;
    EXPECT_GT(placeholder, 20);
  }
  saveSurfaces(e.desktop, "user-interface-preset-manager-empty");

  // And the bank goes the same way, leaving the item as it was.
  EXPECT_EQ(click(at("banks.buttons.delete")), "");
  e.run(0.15);
  question = popupOf(at("banks.buttons.delete"));
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(click(e.find((text(question->getFullName()) + ".buttons.confirm").c_str())), "");
  e.run(0.2);
  EXPECT_EQ(manager->getSharedBanks().getCount(), banksBefore);

  // A file that cannot be written shows its message in a window of the manager's.
  EXPECT_EQ(firstLine(manager->runCommand(CString("error-bank-save"), nullptr)), "");
  e.run(0.2);
  CObject* message = popupOf(manager);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(attr(message, "title"), "Bank file save");
  EXPECT_EQ(attr(message, "title-message"), "File write error.");
  EXPECT_EQ(attr(e.find((text(message->getFullName()) + ".message").c_str()), "text-alignment"), "left");
  saveSurfaces(e.desktop, "user-interface-preset-manager");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The pointer rests on the middle of the view, in the window that draws it.
bool hover(Editor& e, std::string const& path) {
  auto* view = qel::detail::objectAs<qel::CView>(e.find(path.c_str()));
  qel::platform::COffscreenSurface* surface = view ? surfaceOf(view) : nullptr;
  if (!surface)
    return false;
  qel::platform::CMouseInput in;
  in.position = qel::CPoint{surface->getFrame().x + view->getDrawOriginX() + view->getDrawSizeX() / 2,
                            surface->getFrame().y + view->getDrawOriginY() + view->getDrawSizeY() / 2};
  e.desktop.setPointer(in.position);
  e.desktop.injectMouse(*surface, in);
  e.run(0.1);
  return true;
}

// A window's title stays its title while the pointer moves over its controls: their hints go to
// the window's status line (and the hint of "Set as Default" promises only what exists).
TEST(UserInterfaceEditor, WindowTitlesStayWhileHintsGoToTheStatusLine) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  struct Row {
    char const* tag;
    char const* name;
    char const* title;
    char const* control;
  } const rows[] = {
      {"ui:win-preset-manager", "pm", "Preset Manager", "c.presets.buttons.set-default"},
      {"ui:win-preset-manager", "pm", "Preset Manager", "c.banks.buttons.delete"},
      {"ui:win-preset-manager-routing", "routing", "Routing Presets", "c.presets.buttons.activate"},
      {"ui:uicolor-editor", "colors", "Colors", "picker.grad-frame"},
      {"ui:uicolor-editor", "colors", "Colors", "title-bar.close"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.control);
    std::string const w = std::string("ui.test-window.host.") + row.name + ".";
    if (!e.find(w.substr(0, w.size() - 1).c_str())) {
      ASSERT_NE(openWindow(e, row.tag, row.name), nullptr);
    }
    ASSERT_TRUE(hover(e, w + row.control));
    std::string const hint = attr(e.find((w + row.control).c_str()), "hint");
    ASSERT_FALSE(hint.empty());
    EXPECT_EQ(attr(e.find((w + "title-bar.title").c_str()), "title"), row.title);
    EXPECT_EQ(attr(e.find((w + "status-line.text").c_str()), "title"), hint);
    ASSERT_TRUE(hover(e, w + "title-bar.title"));
    EXPECT_EQ(attr(e.find((w + "title-bar.title").c_str()), "title"), row.title) << "the hint went, the title stays";
  }
  saveSurfaces(e.desktop, "user-interface-window-titles");
  // The main window has no Reset button, so the default preset is promised to new instances only.
  EXPECT_EQ(attr(e.find("ui.test-window.host.pm.c.presets.buttons.set-default"), "hint"),
            "Use selected preset's data as a default plug-in state. This state will be activated when a new plug-in "
            "instance is created.");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The Session Bank's presets are the host's programs: the preset manager offers no delete for
// them, and a click on the disabled button is not kept from the next one (Close closes at once).
TEST(UserInterfaceEditor, TheSessionBanksDeleteIsDisabledAndSwallowsNoClick) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:win-preset-manager", "pm"), nullptr);
  std::string const w = "ui.test-window.host.pm.";
  CObject* banks = e.find((w + "c.banks.frame.list").c_str());
  CObject* presets = e.find((w + "c.presets.frame.list").c_str());
  ASSERT_TRUE(clickRow(e, banks, 0));
  ASSERT_FALSE(rowsOf(presets).empty());
  ASSERT_TRUE(clickRow(e, presets, 0));
  e.run(0.8); // past the delay after which a click on the selected row would rename it
  auto* remove = qel::detail::objectAs<qel::CView>(e.find((w + "c.presets.buttons.delete").c_str()));
  ASSERT_NE(remove, nullptr);
  EXPECT_TRUE(remove->getIsDisabled());
  size_t const windows = e.desktop.getSurfaces().size();
  ASSERT_TRUE(click(e, w + "c.presets.buttons.delete"));
  e.run(0.2);
  EXPECT_EQ(popupOf(remove), nullptr);
  EXPECT_EQ(e.desktop.getSurfaces().size(), windows);
  saveSurfaces(e.desktop, "user-interface-session-bank-delete");
  ASSERT_TRUE(click(e, w + "title-bar.close"));
  e.run(0.3);
  EXPECT_EQ(e.find("ui.test-window.host.pm"), nullptr) << "one click on Close closes the window";
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The Routing Presets window lists the built-in routing presets that the quick routing list
// offers, above the user's own: they can be activated but not deleted or replaced, and a preset
// the user adds goes below them.
TEST(UserInterfaceEditor, TheRoutingPresetsWindowListsTheBuiltInPresetsAboveTheUsers) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  qel::CAudioPresetBankList builtIn;
  bool read = false;
  ASSERT_EQ(firstLine(qel::loadSharedBankItem(qel::AppDataGlobal, CString("routing-presets-sys"), false, builtIn, read)), "");
  ASSERT_TRUE(read);
  ASSERT_EQ(builtIn.getCount(), 1);
  std::vector<std::string> names;
  for (int i = 0; i < builtIn[0].getItemCount(); ++i)
    names.push_back(text(qel::extractPresetName(builtIn[0][i].Name)));
  ASSERT_EQ(names.size(), 11u);

  ASSERT_NE(openWindow(e, "ui:win-preset-manager-routing", "routing"), nullptr);
  std::string const w = "ui.test-window.host.routing.c.presets.";
  CObject* list = e.find((w + "frame.list").c_str());
  auto shown = [&] {
    std::vector<std::string> rows;
    for (std::string row : rowsOf(list)) {
      for (std::string const prefix : {"[N/A]", "(n/a) "})
        if (row.rfind(prefix, 0) == 0)
          row = row.substr(prefix.size());
      rows.push_back(row);
    }
    return rows;
  };
  EXPECT_EQ(shown(), names);
  auto disabled = [&](char const* button) {
    auto* view = qel::detail::objectAs<qel::CView>(e.find((w + "buttons." + button).c_str()));
    return view ? view->getIsDisabled() : true;
  };
  int const dual = int(std::find(names.begin(), names.end(), "Dual Mono") - names.begin());
  ASSERT_LT(dual, 11);
  ASSERT_TRUE(clickRow(e, list, dual));
  e.run(0.1);
  EXPECT_TRUE(disabled("delete"));
  EXPECT_TRUE(disabled("replace"));
  EXPECT_FALSE(disabled("activate"));
  char const* const grouping = "plugin.modMain.io-params.grouping";
  EXPECT_EQ(e.inst.param(grouping, 0, 1), 0.0);
  ASSERT_TRUE(click(e, w + "buttons.activate"));
  e.run(0.3);
  EXPECT_EQ(e.inst.param(grouping, 0, 1), 1.0) << "Dual Mono puts the second channel in a group of its own";

  // The user's preset goes below the built-in ones, and only it can be deleted.
  ASSERT_TRUE(click(e, w + "buttons.add"));
  e.run(0.5);
  std::vector<std::string> rows = shown();
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 11), names);
  auto* presets = dynamic_cast<qel::CTextView*>(list);
  ASSERT_NE(presets, nullptr);
  EXPECT_EQ(presets->getSelectedParagraph(), 11);
  EXPECT_FALSE(disabled("delete"));
  CObject* remove = e.find((w + "buttons.delete").c_str());
  EXPECT_EQ(click(remove), "");
  e.run(0.15);
  CObject* question = popupOf(remove);
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(click(e.find((text(question->getFullName()) + ".buttons.confirm").c_str())), "");
  e.run(0.2);
  EXPECT_EQ(shown(), names);
  saveSurfaces(e.desktop, "user-interface-routing-presets");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// Another process changes the preset the user has selected; the confirmed delete then writes
// nothing, the list shows the bank as it is and the window tells the user why.
TEST(UserInterfaceEditor, PresetManagerTellsWhenAnotherProcessChangedThePreset) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  auto* manager = dynamic_cast<qel::CPresetManager*>(openWindow(e, "ui:win-preset-manager", "pm"));
  ASSERT_NE(manager, nullptr);
  std::string const c = "ui.test-window.host.pm.c.";
  auto at = [&](char const* path) { return e.find((c + path).c_str()); };
  int const bank = manager->getSharedBanks().getCount();
  EXPECT_EQ(click(at("banks.buttons.add")), "");
  e.run(0.2);
  EXPECT_EQ(pick(at("banks.frame.list"), bank + 2), "");
  e.run(0.1);
  EXPECT_EQ(click(at("presets.buttons.add")), "");
  e.run(0.3);
  EXPECT_EQ(click(at("presets.buttons.add")), "");
  e.run(0.3);
  ASSERT_EQ(manager->getSharedBanks()[bank].getItemCount(), 2);
  EXPECT_EQ(pick(at("presets.frame.list"), 0), "");
  e.run(0.1);

  // The other process renames the selected preset in the item's file.
  CString const key("shared-banks");
  qel::CAudioPresetBankList banks;
  bool read = false;
  ASSERT_EQ(firstLine(qel::loadSharedBankItem(qel::AppDataLocal, key, true, banks, read)), "");
  ASSERT_EQ(banks.getCount(), bank + 1);
  banks[bank][0].Name = CString("Mrvn:Elsewhere");
  qel::CByteBuffer data;
  ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
  {
    qel::CAppDataLocal other("Quelmar", "Audio Plug-Ins", "Merivane");
    ASSERT_EQ(firstLine(other.setData(key, data, nullptr, qel::CAppData::kTagList)), "");
  }

  CObject* remove = at("presets.buttons.delete");
  EXPECT_EQ(click(remove), "");
  e.run(0.15);
  CObject* question = popupOf(remove);
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(click(e.find((text(question->getFullName()) + ".buttons.confirm").c_str())), "");
  e.run(0.2);
  CObject* message = popupOf(manager);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(attr(message, "title"), "Preset changed");
  EXPECT_EQ(attr(message, "title-message"), "Changed elsewhere: nothing was written.");
  std::vector<std::string> const rows = rowsOf(at("presets.frame.list"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "Elsewhere");
  EXPECT_EQ(rows[1], "Default");
  qel::CAudioPresetBankList after;
  ASSERT_EQ(firstLine(qel::loadSharedBankItem(qel::AppDataLocal, key, true, after, read)), "");
  ASSERT_EQ(after.getCount(), bank + 1);
  EXPECT_EQ(after[bank].getItemCount(), 2);
  saveSurfaces(e.desktop, "user-interface-preset-manager-changed");
}

// The colour at one point of the test window, as drawn.
std::tuple<int, int, int> testWindowPixel(Editor& e, int x, int y) {
  for (qel::platform::COffscreenSurface const* surface : e.desktop.getSurfaces()) {
    auto* window = qel::detail::objectAs<qel::CView>(e.find("ui.test-window"));
    if (!window || surface->getWidth() != int(std::lround(window->getDrawSizeX())) ||
        surface->getHeight() != int(std::lround(window->getDrawSizeY())))
      continue;
    uint8_t const* p = surface->getPixels().data() + (size_t(y) * size_t(surface->getWidth()) + size_t(x)) * 4;
    return std::make_tuple(int(p[0]), int(p[1]), int(p[2]));
  }
  return std::make_tuple(-1, -1, -1);
}

// The colour preset chosen in one instance is the user's: a new instance's editor is drawn in it,
// and its colour editor names it and shows its colours (not "Default").
TEST(UserInterfaceEditor, ANewInstancesColourEditorShowsTheStoredPalette) {
  qeltest::useOwnAppDataFolder();
  std::string const w = "ui.test-window.host.colors.";
  auto chooser = [&](Editor& e) { return e.find((w + "presets.preset-selector").c_str()); };
  auto choose = [&](Editor& e, char const* index) {
    qel::CAttributeMap choice;
    choice[CString("selected-index")] = index;
    EXPECT_EQ(firstLine(chooser(e)->runEvent(CString("popup-result"), choice)), "");
    e.run(0.3);
  };
  std::string chosen;
  std::tuple<int, int, int> panel;
  {
    Editor e;
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_NE(openWindow(e, "ui:uicolor-editor", "colors"), nullptr);
    choose(e, "2");
    chosen = attr(chooser(e), "title");
    auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
    ASSERT_NE(palette, nullptr);
    panel = rgbOf(*palette, "Panel");
  }
  ASSERT_NE(chosen, "Default");
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_NE(openWindow(e, "ui:uicolor-editor", "colors"), nullptr);
  auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(attr(chooser(e), "title"), chosen);
  EXPECT_EQ(rgbOf(*palette, "Panel"), panel);
  // The colour editor shows the tone of the colour it has selected, as the palette holds it.
  auto* colours = qel::detail::objectAs<qel::CValueList>(e.find("ui.palette.color-list"));
  auto* list = dynamic_cast<qel::CTextView*>(e.find((w + "picker.color-selector.list").c_str()));
  ASSERT_TRUE(colours && list);
  int const selected = list->getSelectedParagraph();
  ASSERT_GE(selected, 0);
  ASSERT_LT(selected, colours->getValues(false).getCount());
  std::string const entry = text(colours->getValues(false)[selected]);
  ASSERT_NE(entry.find(';'), std::string::npos);
  std::string shown = attr(e.find((w + "picker.color-frame.editbox.readout").c_str()), "title");
  std::string tone = attr(e.find(("ui.palette." + entry.substr(entry.rfind(';') + 1)).c_str()), "tone");
  for (auto* t : {&shown, &tone})
    for (char& ch : *t)
      ch = char(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(shown, tone) << entry;
  saveSurfaces(e.desktop, "user-interface-colour-new-instance");
  choose(e, "0"); // back to the described colours for the tests that follow
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// A colour typed into the colour editor moves its square and hue strip to that colour (00ff00:
// full saturation and value, hue 1/3).
TEST(UserInterfaceEditor, ATypedColourMovesTheSquareAndTheStrip) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:uicolor-editor", "colors"), nullptr);
  std::string const picker = "ui.test-window.host.colors.picker";
  auto* colours = qel::detail::objectAs<qel::CValueList>(e.find("ui.palette.color-list"));
  ASSERT_NE(colours, nullptr);
  int row = -1;
  qel::CStructArray<CString, 32> const entries = colours->getValues(false);
  for (int i = 0; i < entries.getCount(); ++i) {
    std::string const entry = text(entries[i]);
    if (entry.size() > 5 && entry.compare(entry.size() - 5, 5, ";Knob") == 0)
      row = i;
  }
  ASSERT_GE(row, 0);
  EXPECT_EQ(pick(e.find((picker + ".color-selector.list").c_str()), row), "");
  e.run(0.1);
  std::string const tone = attr(e.find("ui.palette.Knob"), "tone");
  ASSERT_TRUE(click(e, picker + ".color-frame.editbox.readout"));
  type(e, picker + ".color-frame.editbox.readout", {'0', '0', 'f', 'f', '0', '0', 0x7F06});
  e.run(0.3);
  EXPECT_EQ(text(e.find("ui.palette.Knob")->getStringAttribute(CString("tone"))), "00ff00");
  auto offset = [&](char const* selector, char const* area) {
    auto* s = qel::detail::objectAs<qel::CView>(e.find((picker + selector).c_str()));
    auto* a = qel::detail::objectAs<qel::CView>(e.find((picker + area).c_str()));
    return s && a ? qel::CPoint{s->getDrawOriginX() - a->getDrawOriginX(), s->getDrawOriginY() - a->getDrawOriginY()}
                  : qel::CPoint{-1000, -1000};
  };
  // The square's selector centres on its top-right corner; the strip's (twice its height) has
  // its middle row at hue 1/3 from the bottom.
  EXPECT_NEAR(offset(".grad-frame.grad.selector", ".grad-frame.grad").x, 256 - 15, 1.0);
  EXPECT_NEAR(offset(".grad-frame.grad.selector", ".grad-frame.grad").y, -15, 1.0);
  EXPECT_NEAR(offset(".spec-frame.spec.selector", ".spec-frame.spec").y, -256.0 / 3.0, 1.0);
  saveSurfaces(e.desktop, "user-interface-colour-typed");
  // The colours are the user's, kept for the next instance: the old tone goes back.
  auto* readOut = dynamic_cast<qel::CTextView*>(e.find((picker + ".color-frame.editbox.readout").c_str()));
  ASSERT_NE(readOut, nullptr);
  readOut->getEditor()->changeParagraph(0, CString(tone.c_str()));
  ASSERT_EQ(firstLine(readOut->handleTextChange()), "");
  e.run(0.2);
  EXPECT_EQ(attr(e.find("ui.palette.Knob"), "tone"), tone);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The colour editor, scripted: picking "Knob" shows its tone, a typed tone recolours what is drawn
// in that colour at the next frame, and the colour presets change the palette, step with the
// wheel, and a saved preset file loads the palette back.
TEST(UserInterfaceEditor, ColourEditorEditsThePaletteAndItsPresets) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  // Something drawn in the knob colour in the test window.
  CObject* fill = nullptr;
  ASSERT_EQ(firstLine(e.host->addChild(fill, CString("ui:frame"), CString("knob-colour"), false)), "");
  for (auto const& a : std::vector<std::pair<char const*, char const*>>{
           {"placement", "overlay"}, {"width", "40"}, {"height", "40"}, {"image-set", "shared::is.frame"}, {"color", "Knob"}})
    ASSERT_EQ(firstLine(fill->setAttribute(CString(a.first), CString(a.second), false)), "");
  ASSERT_EQ(firstLine(fill->init()), "");
  ASSERT_EQ(firstLine(fill->initAttrs()), "");
  ASSERT_EQ(firstLine(fill->initChilds()), "");
  ASSERT_NE(openWindow(e, "ui:uicolor-editor", "colors"), nullptr);
  e.run(0.2);
  auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
  ASSERT_NE(palette, nullptr);
  auto shown = [&] { return testWindowPixel(e, 20, 20); };
  auto knob = [&] {
    int r = 0, g = 0, b = 0;
    palette->findColor(CString("Knob"), 0.0)->getRGB(r, g, b, 255);
    return std::make_tuple(r, g, b);
  };
  auto const before = knob();
  auto const shownBefore = shown();
  EXPECT_NE(std::get<0>(shownBefore), -1);

  // Picking "Knob" in the list loads its tone into the read-out.
  std::string const picker = "ui.test-window.host.colors.picker";
  auto* colours = qel::detail::objectAs<qel::CValueList>(e.find("ui.palette.color-list"));
  ASSERT_NE(colours, nullptr);
  int row = -1;
  qel::CStructArray<CString, 32> const entries = colours->getValues(false);
  for (int i = 0; i < entries.getCount(); ++i) {
    std::string const entry = text(entries[i]);
    if (entry.size() > 5 && entry.compare(entry.size() - 5, 5, ";Knob") == 0)
      row = i;
  }
  ASSERT_GE(row, 0);
  EXPECT_EQ(pick(e.find((picker + ".color-selector.list").c_str()), row), "");
  e.run(0.1);
  auto* readOut = dynamic_cast<qel::CTextView*>(e.find((picker + ".color-frame.editbox.readout").c_str()));
  ASSERT_NE(readOut, nullptr);
  std::string tone = attr(e.find("ui.palette.Knob"), "tone");
  std::string shownTone = attr(readOut, "title");
  for (auto* s : {&tone, &shownTone})
    for (char& ch : *s)
      ch = char(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(shownTone, tone);

  // "ff8000" typed: the knob colour changes at the next frame. (The palette is a global parameter,
  // kept for every instance and outside the undo history; typing the old tone brings it back.)
  // Typed: a click on the read-out selects its text, the keys replace it and Return commits.
  ASSERT_TRUE(click(e, picker + ".color-frame.editbox.readout"));
  type(e, picker + ".color-frame.editbox.readout", {'f', 'f', '8', '0', '0', '0', 0x7F06});
  e.run(0.2);
  EXPECT_EQ(text(e.find("ui.palette.Knob")->getStringAttribute(CString("tone"))), "ff8000");
  EXPECT_EQ(knob(), std::make_tuple(255, 128, 0));
  EXPECT_GT(std::get<0>(shown()), std::get<2>(shown()) + 60) << "drawn in orange";
  readOut->getEditor()->changeParagraph(0, CString(tone.c_str()));
  ASSERT_EQ(firstLine(readOut->handleTextChange()), "");
  e.run(0.2);
  EXPECT_EQ(knob(), before);
  EXPECT_EQ(shown(), shownBefore);

  // The colour presets: the selector names the current one and steps with the wheel.
  CObject* selector = e.find("ui.test-window.host.colors.presets.preset-selector");
  ASSERT_NE(selector, nullptr);
  auto* wheelOnLists = dynamic_cast<qel::CSharedAttribute*>(e.find("ui.global-data.is-mouse-wheel-on-lists"));
  ASSERT_NE(wheelOnLists, nullptr);
  ASSERT_EQ(firstLine(wheelOnLists->setValue(CString("true"))), "");
  e.run(0.1);
  qel::CAttributeMap choice;
  choice[CString("selected-list")] = "preset-list";
  choice[CString("selected-index")] = "0";
  EXPECT_EQ(firstLine(selector->runEvent(CString("popup-result"), choice)), "");
  e.run(0.2);
  EXPECT_EQ(attr(selector, "title"), "Gray");
  auto const gray = rgbOf(*palette, "Panel");
  qel::CAttributeMap wheel;
  wheel[CString("delta")] = 1.0;
  EXPECT_EQ(firstLine(selector->runEvent(CString("mouse-wheel"), wheel)), "");
  e.run(0.2);
  EXPECT_EQ(attr(selector, "title"), "Blue");
  auto const blue = rgbOf(*palette, "Panel");
  EXPECT_NE(blue, gray);

  // Saved to a file, another preset chosen, and the file loaded: the palette is back.
  qeltest::TempDir dir;
  qel::CAttributeMap file;
  file[CString("path")] = (dir.path() + "/").c_str();
  file[CString("filename")] = "blue.ccf";
  EXPECT_EQ(firstLine(selector->runEvent(CString("perform-save-preset"), file)), "");
  e.run(0.3);
  choice[CString("selected-index")] = "4";
  EXPECT_EQ(firstLine(selector->runEvent(CString("popup-result"), choice)), "");
  e.run(0.2);
  EXPECT_NE(rgbOf(*palette, "Panel"), blue);
  EXPECT_EQ(firstLine(selector->runEvent(CString("perform-load-preset"), file)), "");
  e.run(0.2);
  EXPECT_EQ(rgbOf(*palette, "Panel"), blue);
  EXPECT_EQ(attr(selector, "title"), "Blue");
  saveSurfaces(e.desktop, "user-interface-colour-editor");
  // Back to the described colours and settings for the tests that follow in this process.
  choice[CString("selected-index")] = "0";
  EXPECT_EQ(firstLine(selector->runEvent(CString("popup-result"), choice)), "");
  ASSERT_EQ(firstLine(wheelOnLists->setValue(CString("false"))), "");
  e.run(0.1);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// A tone typed for "Knob" in the colour editor recolours the main window's gain knob at the next
// frame (its body and indicator are drawn in the knob colours), and the old tone brings it back.
TEST(UserInterfaceEditor, ATypedKnobToneRecoloursTheMainWindowsKnob) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:uicolor-editor", "colors"), nullptr);
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  qel::CRectangle const knob = m.rect("gain.knob");
  ASSERT_GT(knob.width, 0.0);
  // Pixels of the knob that are plainly orange.
  auto orange = [&] {
    int count = 0;
    for (int y = int(knob.y); y < int(knob.y + knob.height); ++y)
      for (int x = int(knob.x); x < int(knob.x + knob.width); ++x) {
        uint32_t const c = m.pixel(x, y);
        int const r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
        count += r > 120 && r > g + 50 && g > b + 20 ? 1 : 0;
      }
    return count;
  };
  int const before = orange();

  std::string const picker = "ui.test-window.host.colors.picker";
  auto* colours = qel::detail::objectAs<qel::CValueList>(e.find("ui.palette.color-list"));
  ASSERT_NE(colours, nullptr);
  int row = -1;
  qel::CStructArray<CString, 32> const entries = colours->getValues(false);
  for (int i = 0; i < entries.getCount(); ++i) {
    std::string const entry = text(entries[i]);
    if (entry.size() > 5 && entry.compare(entry.size() - 5, 5, ";Knob") == 0)
      row = i;
  }
  ASSERT_GE(row, 0);
  EXPECT_EQ(pick(e.find((picker + ".color-selector.list").c_str()), row), "");
  e.run(0.1);
  std::string const tone = attr(e.find("ui.palette.Knob"), "tone");
  ASSERT_TRUE(click(e, picker + ".color-frame.editbox.readout"));
  type(e, picker + ".color-frame.editbox.readout", {'f', 'f', '8', '0', '0', '0', 0x7F06});
  e.run(0.2);
  int const after = orange();
  EXPECT_GT(after, before + int(knob.width * knob.height / 10)) << "the knob's body is drawn in the typed tone";
  saveSurfaces(e.desktop, "main-window-knob-tone");

  ASSERT_TRUE(click(e, picker + ".color-frame.editbox.readout"));
  std::vector<uint32_t> keys(tone.begin(), tone.end());
  keys.push_back(0x7F06);
  type(e, picker + ".color-frame.editbox.readout", keys);
  e.run(0.2);
  EXPECT_EQ(orange(), before);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The global settings' drag-precision slider dragged to its left end writes 0 to the global
// store; the knobs' drag precision becomes 0.05 in this editor and in a second one of the
// process, whose slider follows.
TEST(UserInterfaceEditor, PrecisionSliderWritesTheGlobalSettingForEveryEditor) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  Editor other;
  ASSERT_TRUE(other.inst.ok);
  ASSERT_EQ(other.loadError, "");
  ASSERT_NE(openWindow(e, "ui:win-global-settings", "global-settings"), nullptr);
  ASSERT_NE(openWindow(other, "ui:win-global-settings", "global-settings"), nullptr);
  std::string const slider = "ui.test-window.host.global-settings.precision.drag.view.control-surface";
  auto* surface = dynamic_cast<qel::CControlSurface*>(e.find(slider.c_str()));
  ASSERT_NE(surface, nullptr);
  for (char const* name : {"wheel", "shift"})
    EXPECT_NE(e.find((std::string("ui.test-window.host.global-settings.precision.") + name +
                      ".view.control-surface.group.ui-param-x")
                         .c_str()),
              nullptr)
        << name;
  auto* settings = qel::detail::objectAs<qel::CGlobalSettings>(e.find("ui.global-settings"));
  auto* otherSettings = qel::detail::objectAs<qel::CGlobalSettings>(other.find("ui.global-settings"));
  ASSERT_TRUE(settings && otherSettings);
  EXPECT_NEAR(settings->dragPrecision, qel::CGlobalSettings::dragPrecisionAt(0.8), 1e-12);

  // The handle of the slider (value 0.8), dragged past the left end of the track.
  qel::CRectangle const area = surface->getActualArea();
  ASSERT_GT(area.width, 50.0);
  double const x = area.x + (area.width - 1) * 0.8, y = area.y + area.height * 0.5;
  auto pointer = [&](char const* event, double px, std::vector<char const*> flags) {
    e.windows->getHIDInfo().position = qel::CPoint{px, y};
    e.windows->getHIDInfo().referencePosition = qel::CPoint{px, y};
    qel::CAttributeMap params;
    params[CString("x")] = px;
    params[CString("y")] = y;
    for (char const* f : flags)
      params[CString(f)] = 1;
    if (std::string(event) == "mouse-move")
      params[CString("button")] = 76;
    return firstLine(surface->runEvent(CString(event), params));
  };
  EXPECT_EQ(pointer("mouse-press", x, {}), "");
  EXPECT_EQ(pointer("mouse-move", x - area.width * 0.5, {"is-button-l"}), "");
  EXPECT_EQ(pointer("mouse-move", area.x - area.width, {"is-button-l"}), "");
  EXPECT_EQ(pointer("mouse-release", area.x - area.width, {}), "");
  e.run(0.2);
  other.run(0.2);

  EXPECT_EQ(qel::AppDataGlobal.getString(CString("drag-precision"), CString("(none)")).getDouble(-1.0), 0.0);
  EXPECT_NEAR(settings->dragPrecision, 0.05, 1e-12);
  EXPECT_NEAR(otherSettings->dragPrecision, 0.05, 1e-12);
  auto* otherParam = other.find((slider + ".group.ui-param-x").c_str());
  ASSERT_NE(otherParam, nullptr);
  EXPECT_EQ(otherParam->getDoubleAttribute(CString("shared-attribute-value")), 0.0);
  saveSurfaces(e.desktop, "user-interface-precision");

  // Back to the default for the tests that follow in this process.
  auto* shared = dynamic_cast<qel::CSharedAttribute*>(e.find("ui.global-data.drag-precision"));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(firstLine(shared->setValue(CString("0.8"))), "");
  e.run(0.05);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  EXPECT_EQ(troubleIn(other.console.lines), std::vector<std::string>());
}

// The main window's preset row opens its windows and lists from its buttons: the preset manager,
// the routing presets, the colour editor, and the two quick preset lists in the popup list.
TEST(UserInterfaceEditor, MainWindowPresetRowOpensItsWindowsAndLists) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  struct Opened {
    char const* button;
    char const* tag;
    char const* child; // a path under the opened window
  } const opened[] = {{"preset-manager", "ui:preset-manager", "c.banks.frame.list"},
                      {"routing-presets", "ui:preset-manager", "c.presets.buttons.activate"},
                      {"colors", "ui:window-drag", "picker.color-frame.editbox.readout"}};
  for (Opened const& o : opened) {
    SCOPED_TRACE(o.button);
    CObject* button = e.find((std::string("ui.main-window.preset-row.") + o.button).c_str());
    EXPECT_EQ(click(button), "");
    e.run(0.2);
    CObject* window = popupOf(button);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(text(window->getTag()), o.tag);
    EXPECT_NE(e.find((text(window->getFullName()) + "." + o.child).c_str()), nullptr);
  }
  // The quick lists: the banks of the instance, and the routing presets of every instance.
  struct Listed {
    char const* button;
    std::vector<std::string> first;
  } const listed[] = {{"quick-preset-list", {"Session Bank", "Factory ROM"}}, {"quick-routing-preset-list", {"Default Stereo"}}};
  for (Listed const& l : listed) {
    SCOPED_TRACE(l.button);
    CObject* button = e.find((std::string("ui.main-window.preset-row.") + l.button).c_str());
    EXPECT_EQ(click(button, "mouse-press"), "");
    e.run(0.2);
    CObject* popup = popupOf(button);
    ASSERT_NE(popup, nullptr);
    std::vector<std::string> const rows = rowsOf(e.find((text(popup->getFullName()) + ".list").c_str()));
    ASSERT_GE(rows.size(), l.first.size());
    for (size_t i = 0; i < l.first.size(); ++i)
      EXPECT_NE(rows[i].find(l.first[i]), std::string::npos) << rows[i];
    EXPECT_EQ(click(button), "");
    e.run(0.1);
  }
  saveSurfaces(e.desktop, "user-interface-preset-row");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}


// --- text that fits, windows on the screen, lists that scroll

// Where drawn text is cut: every caption whose line of text leaves the part of the screen its view
// may draw in (its clip rectangle, cut by its ancestors), and every text view whose text is wider
// than its inside, or taller without a scroller, or whose inside is cut. Captions hidden by a zero
// opacity (labels that fade in) count: they are cut the same way once they show.
void collectCutTexts(CObject* object, std::vector<std::string>& cuts) {
  for (int i = 0; i < object->getChilds().getCount(); ++i) {
    CObject* child = object->getChilds()[i].Ptr;
    auto* view = qel::detail::objectAs<qel::CView>(child);
    if (!view) {
      if (child)
        collectCutTexts(child, cuts);
      continue;
    }
    qel::CViewArea* area = view->getViewArea();
    if (!area || !area->CumulativeVisible || view->getDrawSizeX() < 1.0 || view->getDrawSizeY() < 1.0)
      continue;
    qel::CRectangle const box = area->TotalRect, clip = view->getClipArea();
    std::string const where = text(view->getFullName());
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
        // letter reaches below it.
        std::string const title = text(caption->title);
        int const m1 = caption->metrics[0], m2 = caption->metrics[1], m3 = caption->metrics[2];
        double const baseline = y0 + m1 + (ch - m1 - m2) * 0.5;
        bool const descends = title.find_first_of("gjpqyQ,;()[]{}|@$/_") != std::string::npos;
        double const inkTop = baseline - (m1 - m3), inkBottom = baseline + (descends ? m2 : 0);
        if (clip.isEmpty() || outside(x0, inkTop, x0 + cw, inkBottom)) {
          char shown[160];
          std::snprintf(shown, sizeof shown, ": text %.1f,%.1f %.1fx%.1f, clip %.1f,%.1f %.1fx%.1f", x0, inkTop, cw,
                        inkBottom - inkTop, clip.x, clip.y, clip.width, clip.height);
          cuts.push_back(where + " \"" + text(caption->title) + "\"" + shown);
        }
      }
    } else if (auto* textView = dynamic_cast<qel::CTextView*>(view)) {
      qel::CTextEditor* editor = textView->getEditor();
      if (editor && editor->getParagraphCount() > 0 && !(editor->getParagraphCount() == 1 && editor->getParagraph(0).text.isEmpty())) {
        double width = 0, height = 0;
        editor->getTextSize(width, height);
        double l = 0, t = 0, r = 0, b = 0;
        area->getInnerBorder(l, t, r, b);
        auto const* scroller = qel::detail::objectAs<qel::CView>(textView->findObjectInternal(CString(".scroller-v")));
        double const innerWidth = box.width - l - r - (scroller ? scroller->getDrawSizeX() : 0.0);
        double const innerHeight = box.height - t - b;
        std::string const first = text(editor->getParagraph(0).text);
        if (width > innerWidth + 0.5)
          cuts.push_back(where + " \"" + first + "\" is " + std::to_string(width) + " wide in " + std::to_string(innerWidth));
        if (!textView->isScrollable) {
          if (height > innerHeight + 0.5)
            cuts.push_back(where + " \"" + first + "\" is " + std::to_string(height) + " high in " + std::to_string(innerHeight));
          else if (clip.isEmpty() || outside(box.x + l, box.y + t, box.x + l + std::min(width, innerWidth), box.y + t + height))
            cuts.push_back(where + " \"" + first + "\" is clipped");
        }
      }
    }
    collectCutTexts(child, cuts);
  }
}

std::vector<std::string> cutTexts(CObject* root) {
  std::vector<std::string> cuts;
  if (root)
    collectCutTexts(root, cuts);
  return cuts;
}

// No text of the main window, its quick preset list and the other windows is cut, at every scale:
// captions (the knob's labels among them), buttons' titles, list rows and wrapped messages.
TEST(UserInterfaceEditor, NoTextIsCutInAnyWindowAtEveryScale) {
  qeltest::useOwnAppDataFolder();
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_EQ(e.windowError, "");
    e.run(0.3);
    CObject* main = e.find("ui.main-window");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(cutTexts(main), std::vector<std::string>()) << "main window";

    CObject* quick = e.find("ui.main-window.preset-row.quick-preset-list");
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(click(quick, "mouse-press"), "");
    e.run(0.2);
    CObject* popup = popupOf(quick);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(cutTexts(popup), std::vector<std::string>()) << "quick preset list";
    EXPECT_EQ(click(quick), "");
    e.run(0.1);

    struct Window {
      char const* tag;
      char const* name;
      std::vector<std::pair<char const*, char const*>> attrs;
    } const windows[] = {
        {"ui:win-confirmation",
         "question",
         {{"title", "Delete preset?"}, {"title-message", "Are you sure you want to delete selected preset?"},
          {"title-confirm", "[B]Delete[/B]"}, {"title-close", "Cancel"}, {"owner-window", "ui.test-window"}}},
        {"ui:win-message",
         "message",
         {{"title", "Preset file load"}, {"title-message", "Unsupported file or file read error."},
          {"message-alignment", "left"}, {"owner-window", "ui.test-window"}}},
        {"ui:win-preset-manager", "presets", {}},
        {"ui:win-preset-manager-routing", "routing-presets", {}},
        {"ui:uicolor-editor", "colors", {}},
        {"ui:win-settings", "settings", {}},
        {"ui:win-global-settings", "global-settings", {}},
        {"ui:win-channel-routing", "routing", {}},
        {"ui:win-channel-label-setup", "chanlabels", {}},
        {"ui:win-group-name-setup", "groupnames", {}},
        {"ui:win-whatsnew", "whatsnew", {}},
    };
    for (Window const& w : windows) {
      SCOPED_TRACE(w.tag);
      qel::CView* view = openWindow(e, w.tag, w.name, w.attrs);
      ASSERT_NE(view, nullptr);
      e.run(0.2);
      EXPECT_EQ(cutTexts(view), std::vector<std::string>());
    }
    saveSurfaces(e.desktop, "user-interface-text-fits-" + std::to_string(int(std::lround(scale * 100))));
  }
}

// The preset manager's lists scroll once their rows do not fit: the Factory ROM's presets show a
// scroller, and the wheel and the scroller's button move the list down to its last row.
TEST(UserInterfaceEditor, ThePresetListsScrollToTheirLastRow) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:win-preset-manager", "pm"), nullptr);
  std::string const c = "ui.test-window.host.pm.c.";
  CObject* banks = e.find((c + "banks.frame.list").c_str());
  std::vector<std::string> const bankRows = rowsOf(banks);
  auto factory = std::find_if(bankRows.begin(), bankRows.end(), [](std::string const& r) { return r.find("Factory ROM") != std::string::npos; });
  ASSERT_NE(factory, bankRows.end());
  // The manager keeps the chosen bank for the next time it opens: the test gives back the one it found.
  auto* bankList = dynamic_cast<qel::CTextView*>(banks);
  ASSERT_NE(bankList, nullptr);
  int const chosenBefore = bankList->getSelectedParagraph();
  EXPECT_EQ(pick(banks, int(factory - bankRows.begin())), "");
  e.run(0.4);
  CObject* list = e.find((c + "presets.frame.list").c_str());
  ASSERT_GT(rowsOf(list).size(), 9u);
  auto* holder = qel::detail::objectAs<qel::CView>(e.find((c + "presets.frame.list.scroller-v").c_str()));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->getDrawSizeX(), 22.0) << "the scroller shows";
  double const ratio = list->getDoubleAttribute(CString("ratio-y"));
  EXPECT_LT(ratio, 1.0);
  EXPECT_EQ(list->getDoubleAttribute(CString("offset-y")), 0.0);

  // The wheel, turned towards the user, moves the rows up.
  qel::CAttributeMap wheel = attributes({{"delta", "-1"}});
  ASSERT_EQ(firstLine(list->runEvent(CString("mouse-wheel"), wheel)), "");
  e.run(0.2);
  double const wheeled = list->getDoubleAttribute(CString("offset-y"));
  EXPECT_GT(wheeled, 0.0);
  // Holding the scroller's lower button takes the list to its end.
  CObject* bar = e.find((c + "presets.frame.list.scroller-v.bar").c_str());
  ASSERT_NE(bar, nullptr);
  qel::CAttributeMap down = attributes({{"delta", "1"}});
  ASSERT_EQ(firstLine(bar->runEvent(CString("scroll-start"), down)), "");
  e.run(1.0);
  ASSERT_EQ(firstLine(bar->runEvent(CString("scroll-stop"))), "");
  EXPECT_NEAR(list->getDoubleAttribute(CString("offset-y")), 1.0 - ratio, 1e-6);
  saveSurfaces(e.desktop, "user-interface-preset-list-scrolled");
  EXPECT_EQ(pick(banks, std::max(0, chosenBefore)), "");
  e.run(0.2);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// Every window of the main window's button row opens on a screen of 1280 x 1024 with the main
// window near its top left (x = 41), inside the screen and clear of the button row, at every
// scale; so the second click on its button closes it.
TEST(UserInterfaceMainWindow, EveryWindowOpensOnTheScreenClearOfTheButtonRow) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    // No place kept from an earlier run: the windows open where their alignment puts them.
    qeltest::useOwnAppDataFolder();
    for (char const* id : {"settings", "global-settings", "routing", "chanlabels", "groupnames", "whatsnew"})
      for (qel::CAppData* store : {static_cast<qel::CAppData*>(&qel::AppDataLocal), static_cast<qel::CAppData*>(&qel::AppDataGlobal)})
        ASSERT_EQ(firstLine(store->setString(CString((std::string("winpos-plugin-") + id).c_str()), CString(), nullptr)), "");
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    qel::platform::CScreen screen;
    screen.frame = qel::CRectangle{0, 0, 1280, 1024};
    screen.visibleFrame = screen.frame;
    e.desktop.setScreens({screen});
    MainWindow m(e);
    ASSERT_NE(m.surface, nullptr);
    m.surface->setFrame(qel::CRectangle{41, 60, double(m.surface->getWidth()), double(m.surface->getHeight())});
    e.run(0.1);
    // The buttons of the row (all of a height) on the screen.
    qel::CRectangle const buttonRect = m.rect("window-row.open-settings"), row = m.rect("window-row");
    qel::CPoint const origin = m.surface->getOrigin();
    double const rowTop = origin.y + buttonRect.y, rowBottom = rowTop + buttonRect.height;
    double const rowLeft = origin.x + row.x, rowRight = rowLeft + row.width;
    EXPECT_EQ(origin.y, 60.0);
    size_t const before = e.desktop.getSurfaces().size();
    for (char const* button : {"window-row.open-settings", "window-row.open-global-settings", "window-row.open-routing",
                               "window-row.open-channel-labels", "window-row.open-group-names", "window-row.open-whatsnew"}) {
      SCOPED_TRACE(button);
      m.click(button);
      e.run(0.3);
      ASSERT_EQ(e.desktop.getSurfaces().size(), before + 1);
      qel::platform::COffscreenSurface* opened = e.desktop.getSurfaces().back();
      qel::CRectangle const f = opened->getFrame();
      EXPECT_GE(f.x, 0.0);
      EXPECT_GE(f.y, 0.0);
      EXPECT_LE(f.x + f.width, 1280.0);
      EXPECT_LE(f.y + f.height, 1024.0);
      EXPECT_TRUE(f.y >= rowBottom - 0.5 || f.y + f.height <= rowTop + 0.5 || f.x >= rowRight - 0.5 ||
                  f.x + f.width <= rowLeft + 0.5)
          << "the window (" << f.x << ", " << f.y << ", " << f.width << " x " << f.height << ") covers the button row ("
          << rowLeft << ", " << rowTop << " to " << rowRight << ", " << rowBottom << ")";
      m.click(button);
      e.run(0.3);
      EXPECT_EQ(e.desktop.getSurfaces().size(), before) << "the second click closes it";
    }
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
}

} // namespace
