#pragma once
// The control surface's test scene: an editor tree with its audio side in this process, surfaces
// and layers built in it as a description builds them, real UI parameters bridged to real audio
// parameters, and the listener that records the surface's events.

#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>
#include "Core/CTimer.h"
#include "UI/CColorSwatch.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/Controls/CControlSurfaceLayer.h"
#include "UI/Controls/CControlSurfaceSelection.h"
#include "UI/Controls/CControlSurfaceVisual.h"
#include "UI/Resources/CGraphicsObjects.h"
#include "UI/UIParamRig.h"

namespace csrig {

using qel::CAttributeMap;
using qel::CControlSurface;
using qel::CControlSurfaceBase;
using qel::CControlSurfaceLayer;
using qel::CObject;
using qel::CPoint;
using qel::CString;
using qel::CSubDouble;
using qeltest::firstLine;
using uirig::commands;
using uirig::Rig;
using Index = qel::CControlSurfaceStructs::CCSPointIndex;



struct Creators {
  Creators() {
    add("ui:control-surface", &CControlSurface::create, &qel::CControlSurfaceVisual::registerHandlers);
    add("ui:control-surface-layer", &CControlSurfaceLayer::create, &CControlSurfaceLayer::registerHandlers);
    add("ui:global-settings", &qel::CGlobalSettings::create, &qel::CGlobalSettings::registerHandlers);
    add("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    add("ui:update-timer-group", &qel::CUpdateTimerGroup::create, &qel::CUpdateTimerGroup::registerHandlers);
    add("core:object", &CObject::create, &CObject::registerHandlers);
    add("ui:cs-point", &CObject::create, &CObject::registerHandlers);
    add("ui:color-swatch", &qel::CColorSwatch::create, &CObject::registerHandlers);
    add("ui:view", &qel::CView::create, &qel::CView::registerHandlers);
    add("ui:update-timer", &qel::CUpdateTimer::create, &qel::CUpdateTimer::registerHandlers);
    add("core:timer", &qel::CTimer::create, &qel::CTimer::registerHandlers);
    add("imageset", &qel::CImageSetObject::create, &qel::CImageSetObject::registerHandlers);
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

inline std::vector<std::string>& heard() {
  static std::vector<std::string> list;
  return list;
}

// The surface's events without parameters that the tests count.
inline long onSliderCountChanged(CObject*) {
  heard().push_back("slider-count-changed");
  return 0;
}
inline long onColorizedBandsChanged(CObject*) {
  heard().push_back("colorized-bands-enable-changed");
  return 0;
}

inline long onBandModeChanged(CObject*, CAttributeMap& params) {
  heard().push_back("band-mode-changed " + std::to_string(params[CString("index")].getInt(-1)));
  return 0;
}

// An editor tree with its audio side, and surfaces built in it as a description would build them.
struct Scene {
  Scene() {
    heard().clear();
    EXPECT_EQ(firstLine(rig.uiRoot->loadXMLData(CString(QEL_UI_CONTROLS_DESCRIPTION), false)), "");
    rig.build<qel::CGlobalSettings>(rig.ui, "ui:global-settings", "global-settings", {});
    windows = rig.build<qel::CWindowSharedData>(rig.ui, "ui:window-shared-data", "window-shared-data",
                                                {{"update-timer-group-tag", "ui:update-timer-group"}});
    rig.build<CObject>(rig.ui, "core:object", "palette", {});
    // The window object answers what a release asks of it (the focus goes).
    CObject* window = rig.build<CObject>(rig.ui, "core:object", "window", {});
    CObject::registerHandlers(windowHandlers);
    windowHandlers.regEvent(CString("focus-lost"), [](CObject*) -> long { return 0; });
    window->setHandlers(&windowHandlers);
    CObject::registerHandlers(listenerHandlers);
    listenerHandlers.regEvent(CString("band-mode-changed"), &onBandModeChanged);
    listenerHandlers.regEvent(CString("slider-count-changed"), &onSliderCountChanged);
    listenerHandlers.regEvent(CString("colorized-bands-enable-changed"), &onColorizedBandsChanged);
    listener = rig.build<CObject>(rig.ui, "core:object", "listener", {});
    listener->setHandlers(&listenerHandlers);
    // The colours of the points: index 0 (and filters that are off) and index 1.
    swatch = rig.build<qel::CColorSwatch>(rig.ui, "ui:color-swatch", "swatch", {});
    swatch->colorNames[0] = CString("CSPoint");
    swatch->colorNames[1] = CString("CSPointOther");
    // The image set that the build generated, where the description puts it.
    CObject* sets = rig.build<CObject>(rig.inst.shared.get(), "core:object", "is", {});
    std::string const file = std::string(QEL_GFX_DIR) + "/Imagesets/csurface.is";
    rig.build<CObject>(sets, "imageset", "csurface", {{"file", file}});
  }

  // Adds the attribute unless the test gave it.
  static void byDefault(uirig::Attrs& attrs, char const* name, char const* value) {
    for (auto const& a : attrs)
      if (a.first == name)
        return;
    attrs.push_back({name, value});
  }

  CControlSurface* surface(uirig::Attrs attrs = {}, char const* name = "surface") {
    attrs.push_back({"is-root-view", "1"});
    attrs.push_back({"window", "ui.window"});
    attrs.push_back({"interface-client", "ui.client"});
    attrs.push_back({"interval-timer-tag", "test:unhold-timer"});
    attrs.push_back({"unhold-time", "0.2"});
    byDefault(attrs, "color-swatch", "ui.swatch");
    byDefault(attrs, "image-set", "shared::is.csurface");
    byDefault(attrs, "timer-tag", "ui:update-timer");
    byDefault(attrs, "point-num-tag", "test:point-num");
    byDefault(attrs, "hairlines-tag", "test:hairlines");
    CControlSurface* made = rig.build<CControlSurface>(rig.ui, "ui:control-surface", name, attrs);
    if (made) {
      listener->listenObject(made->getFullName(), CString("band-mode-changed"), CString("band-mode-changed"));
      made->setActualArea(qel::CRectangle{0, 0, 100, 100});
    }
    return made;
  }
  // The listener hears the surface's event under the same name (recorded in heard()).
  void hear(CObject* surface, char const* name) {
    listener->listenObject(surface->getFullName(), CString(name), CString(name));
  }
  static int heardCount(char const* name) {
    int n = 0;
    for (auto const& line : heard())
      n += line == name;
    return n;
  }
  CControlSurfaceLayer* layer(CObject* parent, char const* name, uirig::Attrs const& attrs, std::string* error = nullptr) {
    return rig.build<CControlSurfaceLayer>(parent, "ui:control-surface-layer", name, attrs, error);
  }
  qel::CUIParam* param(CObject* layer, char const* role, char const* bridge) {
    return rig.uiParam(layer, role, {{"bridge", bridge}});
  }
  // A parameter of `count` elements (doubles over min..max) and its bridge "ui.<name>".
  void parameter(char const* name, char const* visual, std::vector<double> const& values, double max = 1.0,
                 int elementSize = 1) {
    std::string const full = std::string("plugin.") + name;
    rig.define(full.c_str(), visual, {values}, 0.0, max, false, elementSize);
    rig.bridge(name, full.c_str());
  }
  // An editable band layer of 3 points over 8 elements: x, y, filter types 5, 0, 2 and a selection.
  CControlSurfaceLayer* bands(CControlSurface* s, uirig::Attrs attrs = {}) {
    parameter("count", "Count", {3}, 8.0);
    parameter("x", "Freq", {0.1, 0.5, 0.9, 0.3, 0.0, 0.0, 0.0, 0.0});
    parameter("y", "Gain", {0.2, 0.4, 0.6, 0.8, 0.0, 0.0, 0.0, 0.0});
    parameter("filter", "Filter", {5, 0, 2, 0, 0, 0, 0, 0}, 10.0);
    parameter("prev", "Previous filter", {0, 0, 0, 0, 0, 0, 0, 0}, 10.0);
    parameter("sel", "Selection", {0}, 8.0);
    attrs.push_back({"is-editable", "true"});
    CControlSurfaceLayer* made = layer(s, "band", attrs);
    param(made, "ui-param-count", "ui.count");
    param(made, "ui-param-x", "ui.x");
    param(made, "ui-param-y", "ui.y");
    param(made, "ui-param-filter-mode", "ui.filter");
    param(made, "ui-param-prev-filter-mode", "ui.prev");
    param(made, "ui-param-sel", "ui.sel");
    s->updateLayerPointsFromParams(made->getLayerIndex());
    commands().clear();
    return made;
  }
  double audio(char const* name, int element, int component = 0) {
    std::string const full = std::string("plugin.") + name;
    double const first = rig.audioValue(full.c_str(), 0, element);
    if (component == 0)
      return first;
    qel::CAudioParamSync sync(rig.inst.param(full.c_str()), nullptr);
    return sync.getStorage().getValues(0)[element * sync.getStorage().getInfo().ElementSize + component];
  }
  // Lines of the parameter changes sent since the last clear.
  static std::vector<std::string> changes() {
    std::vector<std::string> out;
    for (auto const& c : commands())
      if (c.rfind("change", 0) == 0) {
        // The undo record's number is left out.
        size_t const undo = c.find(" undo");
        size_t const values = c.find(" [");
        out.push_back(c.substr(0, undo) + (values == std::string::npos ? "" : c.substr(values)));
      }
    return out;
  }

  Creators creators;
  uirig::GreyPalette palette;
  Rig rig;
  qel::CWindowSharedData* windows = nullptr;
  qel::CObjectHandlers listenerHandlers;
  qel::CObjectHandlers windowHandlers;
  CObject* listener = nullptr;
  qel::CColorSwatch* swatch = nullptr;
};

// A draw point with a 10 x 10 image centred on (x, y).
inline qel::CControlSurfaceStructs::CCSDrawPoint& drawPoint(CControlSurfaceBase* s, Index index, double x, double y) {
  auto& d = s->getDrawPoints().add();
  d.x = x;
  d.y = y;
  d.position = qel::CPointInt{int(x), int(y)};
  d.index = index;
  d.imageRect = qel::CRectangle{x - 5, y - 5, 10, 10};
  return d;
}


} // namespace csrig
