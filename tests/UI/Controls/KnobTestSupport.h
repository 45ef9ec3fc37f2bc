#pragma once
// An editor tree over the real audio side in this process (UIParamRig) with what knobs, read-outs
// and quick-entry boxes need: the global settings, a window set whose window object moves the
// off-screen desktop's pointer as the renderer does (the input record first, then the desktop,
// which records the warp), a palette, the run-time templates of the knob fixtures, and the
// parameter "plugin.delay" (four groups, 0 .. max) bridged as "ui.delay".

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/CTimer.h"
#include "Platform/OffscreenDesktop.h"
#include "UI/CColorSwatch.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParamController.h"
#include "UI/CUIParamConverter.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CWindowSharedData.h"
#include "UI/CDynamicPalette.h"
#include "UI/CURLOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CPluginInfoList.h"
#include "UI/Controls/CEditBoxQuickEntry.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CReadOut.h"
#include "UI/UIParamRig.h"

namespace knobtest {

using qel::CAttributeMap;
using qel::CObject;
using qel::CString;
using qeltest::firstLine;

struct Creators {
  Creators() {
    add("ui:ui-param-controller", &qel::CUIParamController::create, &qel::CUIParamController::registerHandlers);
    add("ui:global-settings", &qel::CGlobalSettings::create, &qel::CGlobalSettings::registerHandlers);
    add("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    add("ui:update-timer", &qel::CUpdateTimer::create, &qel::CUpdateTimer::registerHandlers);
    add("ui:update-timer-group", &qel::CUpdateTimerGroup::create, &qel::CUpdateTimerGroup::registerHandlers);
    add("core:timer", &qel::CTimer::create, &qel::CTimer::registerHandlers);
    add("core:object", &CObject::create, &CObject::registerHandlers);
    add("ui:color-swatch", &qel::CColorSwatch::create, &CObject::registerHandlers);
    add("ui:knob", &qel::CKnob::create, &qel::CKnob::registerHandlers);
    add("ui:readout", &qel::CReadOut::create, &qel::CReadOut::registerHandlers);
    add("ui:editbox-quick-entry", &qel::CEditBoxQuickEntry::create, &qel::CEditBoxQuickEntry::registerHandlers);
    add("ui:quick-entry-field-dec-conv", &qel::CQuickEntryFieldDecConv::create, &CObject::registerHandlers);
    add("ui:last-check-date", &qel::CLastCheckDate::create, &qel::CLastCheckDate::registerHandlers);
    add("ui:plugin-infolist", &qel::CPluginInfoList::create, &qel::CPluginInfoList::registerHandlers);
    add("ui:url-opener", &qel::CURLOpener::create, &qel::CURLOpener::registerHandlers);
    add("ui:color-picker", &qel::CColorPicker::create, &qel::CColorPicker::registerHandlers);
    add("ui:textview", &qel::CTextView::create, &qel::CTextView::registerHandlers);
    add("ui:picture", &qel::CPicture::create, &qel::CView::registerHandlers);
    add("ui:color-fill", &qel::CColorFill::create, &qel::CView::registerHandlers);
    add("ui:dynamic-palette", &qel::CDynamicPalette::create, &qel::CDynamicPalette::registerHandlers);
    add("ui:dynamic-color", &qel::CDynamicColor::create, &qel::CDynamicColor::registerHandlers);
    add("ui:window-renderer", &qel::CWindowRenderer::create, &qel::CWindowRenderer::registerHandlers);
    add("ui:view-command", &qel::CViewCommand::create, &CObject::registerHandlers);
    add("ui:view-state", &qel::CViewState::create, &CObject::registerHandlers);
    add("ui:knob-labels", &qel::CKnobLabels::create, &qel::CKnobLabels::registerHandlers);
  }
  ~Creators() {
    for (auto const& tag : tags)
      CObject::Creators.erase(CString(tag.c_str()));
  }
  void add(char const* tag, CObject::TCreate create, CObject::TRegisterHandlers registration) {
    tables.emplace_back(new qel::CObjectHandlers);
    registration(*tables.back());
    EXPECT_EQ(CObject::registerCreator(CString(tag), create, tables.back().get()), 0) << tag;
    tags.push_back(tag);
  }
  std::vector<std::unique_ptr<qel::CObjectHandlers>> tables;
  std::vector<std::string> tags;
};

// A mouse event's parameters: the position relative to the view and named numbers.
inline CAttributeMap mouse(double x, double y, std::vector<std::pair<char const*, double>> const& more = {}) {
  CAttributeMap params;
  params[CString("x")] = x;
  params[CString("y")] = y;
  // Flags and buttons come as integers, as the window renderer sends them.
  for (auto const& m : more) {
    if (m.second == double(int(m.second)))
      params[CString(m.first)] = int(m.second);
    else
      params[CString(m.first)] = m.second;
  }
  return params;
}

struct Scene;
inline Scene*& currentScene() {
  static Scene* scene = nullptr;
  return scene;
}

struct Scene {
  // With fakePalette the object "ui.palette" stands for a palette (the views' colours are grey);
  // a test that builds a real dynamic palette there goes without.
  explicit Scene(double max = 1.0, bool fakePalette = true) {
    qel::platform::CDesktop::setCurrent(&desktop);
    currentScene() = this;
    EXPECT_EQ(firstLine(rig.uiRoot->loadXMLData(CString(QEL_UI_KNOB_DESCRIPTION), false)), "");
    settings = rig.build<qel::CGlobalSettings>(rig.ui, "ui:global-settings", "global-settings", {});
    settings->dragPrecision = 0.01;
    settings->mouseWheelPrecision = 0.05;
    settings->shiftKeyPrecision = 0.1;
    settings->radialKnobMode = false;
    windows = rig.build<qel::CWindowSharedData>(rig.ui, "ui:window-shared-data", "window-shared-data",
                                                {{"update-timer-group-tag", "ui:update-timer-group"}});
    rig.define("plugin.delay", "Delay", {{0.5 * max, 0.25 * max}, {0.2 * max}, {0.7 * max}, {0.9 * max}}, 0.0, max);
    rig.bridge("delay", "plugin.delay");
    CObject::registerHandlers(windowHandlers);
    windowHandlers.regEvent(CString("move-mouse-cursor"), &onMoveMouseCursor);
    window = rig.build<CObject>(rig.ui, "core:object", "window", {});
    window->setHandlers(&windowHandlers);
    if (fakePalette)
      rig.build<CObject>(rig.ui, "core:object", "palette", {});
    pointer(100, 100);
  }
  ~Scene() {
    qel::platform::CDesktop::setCurrent(nullptr);
    currentScene() = nullptr;
  }
  Scene(Scene const&) = delete;
  Scene& operator=(Scene const&) = delete;

  // A knob of the editor's geometry (or as `attrs` say), its UI parameter on "ui.delay" and its
  // controller from the template, laid out at (0, 0) with the size given; built as a description
  // builds it (the children between `init` and `initChilds`).
  qel::CKnob* knob(uirig::Attrs const& attrs = {}, double size = 74.0, std::string* error = nullptr,
                   char const* name = "knob", bool withLabels = false, CObject* parent = nullptr) {
    uirig::Attrs all = {{"center-x", "0.5"},    {"center-y", "0.45"},   {"inner-radius", "0.27"},
                        {"outer-radius", "0.44"}, {"zone-start", "0.89"}, {"zone-end", "0.60"},
                        {"element", "0"},        {"is-root-view", "1"},  {"window", "ui.window"}};
    all.insert(all.end(), attrs.begin(), attrs.end());
    CObject* made = nullptr;
    EXPECT_EQ(firstLine((parent ? parent : rig.ui)->addChild(made, CString("ui:knob"), CString(name), false)), "");
    if (!made)
      return nullptr;
    for (auto const& a : all)
      EXPECT_EQ(firstLine(made->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false)), "");
    long err = made->init();
    if (!err)
      err = made->initAttrs();
    if (!err) {
      rig.uiParam(made, "ui-param", {{"bridge", "ui.delay"}});
      CAttributeMap initial;
      initial[CString("ui-param")] = "^ui-param";
      qel::cptr<qel::CUIParamController*> controller;
      EXPECT_EQ(firstLine(made->createChild<qel::CUIParamController>(controller, CString("ui:ui-param-controller"),
                                                                      CString("ui-param-controller"), true, &initial)),
                "");
      if (withLabels)
        labels(made);
      err = made->initChilds();
    }
    if (error)
      *error = firstLine(err);
    else
      EXPECT_EQ(firstLine(err), "");
    auto* k = dynamic_cast<qel::CKnob*>(made);
    if (k && !err)
      place(k, qel::CRectangle{0, 0, size, size});
    return err ? nullptr : k;
  }
  // The knob's labels ".knob-labels" with an empty scale list and the view state "show".
  void labels(CObject* knob) {
    CObject* made = nullptr;
    EXPECT_EQ(firstLine(knob->addChild(made, CString("ui:knob-labels"), CString("knob-labels"), false)), "");
    EXPECT_EQ(firstLine(made->init()), "");
    EXPECT_EQ(firstLine(made->initAttrs()), "");
    rig.build<qel::CValueList>(made, "ui:value-list-manual", "scale", {});
    rig.build<CObject>(made, "ui:view-state", "show", {{"state-name", "show"}, {"state-attrs", "opacity"}, {"opacity", "1"}});
    EXPECT_EQ(firstLine(made->initChilds()), "");
  }
  static void place(qel::CView* v, qel::CRectangle const& total) {
    v->getViewArea()->TotalRect = total;
    v->getViewArea()->ClipRect = total;
    EXPECT_EQ(firstLine(v->handleViewAreaUpdate(total, total)), "");
  }

  // The pointer moved to (x, y) on the desktop, as the window tells the input record.
  void pointer(double x, double y) {
    desktop.setPointer(qel::CPoint{x, y});
    CAttributeMap params;
    params[CString("x")] = x;
    params[CString("y")] = y;
    windows->getHIDInfo().updateFromMouseEvent(params);
  }
  double value(int group = 0, int element = 0) { return rig.audioValue("plugin.delay", group, element); }

  static long onMoveMouseCursor(CObject*, CAttributeMap& params) {
    Scene* s = currentScene();
    qel::CPoint const to{params[CString("x")].getDouble(0.0), params[CString("y")].getDouble(0.0)};
    s->windows->getHIDInfo().notifyPointerMoved(to);
    s->desktop.warpPointer(to);
    return 0;
  }

  Creators creators;
  uirig::GreyPalette palette;
  qel::platform::COffscreenDesktop desktop;
  uirig::Rig rig;
  qel::CGlobalSettings* settings = nullptr;
  qel::CWindowSharedData* windows = nullptr;
  qel::CObjectHandlers windowHandlers;
  CObject* window = nullptr;
};

} // namespace knobtest
