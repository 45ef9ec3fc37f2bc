#pragma once
// The visualisation side of the editor against a real audio side in this process: the list rig
// (audio interface base with its visualisation collector, interface client "ui.client") plus the
// exchange "ui.viz-exchange" ticking through a run-loop timer template ("test:timer"), the group
// selector "ui.groupsel" on group 0, level-meter listeners, a level-meter view of the test's own
// ("test:level-meter", the base without drawing) and a listener owner that records what it hears.
// The user interface's clock is the rig's `now`. Replies are written field by field.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/CTimer.h"
#include "Other/CColor.h"
#include "Other/MessageBytes.h"
#include "Platform/Clock.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowSharedData.h"
#include "UI/ListRig.h"

namespace meterrig {

using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;
using uirig::Attrs;

inline std::vector<std::string>& heard() {
  static std::vector<std::string> list;
  return list;
}

// The owner interface with a log of the notifications (value and peak of raw records included).
class Owner : public CObject, public qel::CLevelMeterListenerOwner {
public:
  static CObject* create() { return new Owner; }
  static void* operator new(unsigned long size) { return CObject::operator new(size); }
  static void operator delete(void* block) noexcept { CObject::operator delete(block); }

  long exportValues() override {
    log.push_back("export");
    return 0;
  }
  void handleNewBandValue(int id, int band, double) override { log.push_back("band " + std::to_string(id) + " " + std::to_string(band)); }
  void handleNewValue(int id, int channel, double) override { log.push_back("value " + std::to_string(id) + " " + std::to_string(channel)); }
  void handleNewValueRaw(int id, int channel, double, double value, double peak) override {
    log.push_back("raw " + std::to_string(id) + " " + std::to_string(channel) + " " + uirig::num(value) + " " + uirig::num(peak));
  }
  void handleChannelCount(int id) override { log.push_back("channels " + std::to_string(id)); }
  void handleGroupPerChannelUpdate() override { log.push_back("groups"); }
  bool getIsMultibandDisplay() const override { return multiband; }
  bool getIsRawData() const override { return rawData; }

  std::vector<std::string> log;
  bool multiband = false;
  bool rawData = false;
};

// The base as a view of its own, without drawing.
class Meter : public qel::CLevelMeterBase {
public:
  static CObject* create() { return new Meter; }
};

// Counts the events the exchange and the lists send.
inline long heardEvent(CObject*, qel::CAttributeMap& params) {
  heard().push_back(text(params[CString("event-name")].getString()));
  return 0;
}

inline double rigClock(void* context) { return *static_cast<double*>(context); }

// The meter views' colours by name: the lamp zones, the peaks and the threshold each in a plain
// colour, any other name grey.
inline std::map<std::string, qel::CColor>& meterColors() {
  static std::map<std::string, qel::CColor> colors;
  return colors;
}

inline qel::CColor plainColor(int r, int g, int b) {
  qel::CColor c;
  c.assignLinear(r, g, b);
  c.setOpacity(1.0);
  return c;
}

// Makes the palette look-ups of a rig answer the meter colours (until the rig goes).
inline void useMeterColors() {
  auto& colors = meterColors();
  colors.clear();
  colors["fallback"] = plainColor(128, 128, 128);
  colors["PanelZone1"] = plainColor(0, 0, 255);
  colors["PanelZone2"] = plainColor(0, 255, 0);
  colors["PanelZone3"] = plainColor(255, 0, 0);
  colors["PanelPeak"] = plainColor(255, 255, 0);
  colors["PanelPeakRed"] = plainColor(255, 0, 255);
  colors["PanelThreshold"] = plainColor(255, 255, 255);
  qel::CViewColors::PaletteAccess.dynamicFind = [](qel::CDynamicPalette*, CString const& name,
                                                   double) -> qel::CColor const* {
    auto it = meterColors().find(text(name));
    return it == meterColors().end() ? &meterColors()["fallback"] : &it->second;
  };
  qel::CViewColors::PaletteAccess.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* {
    return &meterColors()["fallback"];
  };
}

class MeterRig {
public:
  MeterRig() {
    heard().clear();
    qel::platform::setUIClock(&rigClock, &now);
    savedAccess = qel::CViewColors::PaletteAccess;
    auto& a = qel::CViewColors::PaletteAccess;
    a.asDynamicPalette = [](CObject* o) {
      return text(o->getName()) == "palette" ? reinterpret_cast<qel::CDynamicPalette*>(&color()) : nullptr;
    };
    a.dynamicFind = [](qel::CDynamicPalette*, CString const&, double) -> qel::CColor const* { return &color(); };
    a.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* { return &color(); };
    reg("ui:view", &qel::CView::create, &qel::CView::registerHandlers);
    reg("ui:view-state", &qel::CViewState::create, &CObject::registerHandlers);
    reg("ui:view-command", &qel::CViewCommand::create, &CObject::registerHandlers);
    reg("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    reg("ui:viz-exchange", &qel::CVizExchange::create, &qel::CVizExchange::registerHandlers);
    reg("ui:level-meter-listener", &qel::CLevelMeterListener::create, &qel::CLevelMeterListener::registerHandlers);
    reg("core:timer", &qel::CTimer::create, &qel::CTimer::registerHandlers);
    reg("test:level-meter", &Meter::create, &qel::CLevelMeterBase::registerBaseHandlers);
    reg("test:meter-owner", &Owner::create, &CObject::registerHandlers);
    reg("test:listener", &CObject::create, &registerHeard);
    l.reset(new uirig::ListRig);
    ui = l->rig.ui;
    l->rig.build<CObject>(ui, "ui:window-shared-data", "window-shared-data", {});
    qeltest::addPlain(ui, "palette");
    qeltest::addPlain(ui, "window");
    listener = l->rig.build<CObject>(ui, "test:listener", "heard", {});
    exchange = l->rig.build<qel::CVizExchange>(ui, "ui:viz-exchange", "viz-exchange",
                                               {{"interface-client", "ui.client"}, {"timer-tag", "test:timer"},
                                                {"inactive-timeout", "0.6"}, {"fps", "30"}});
    selector = l->rig.build<qel::CParamGroupSelector>(
        ui, "ui:param-group-selector", "groupsel", {{"interface-client", "ui.client"}, {"active-groups-list", ""}, {"group-index", "0"}});
    root = l->rig.build<qel::CView>(ui, "ui:view", "main", {{"is-root-view", "1"}, {"window", "ui.window"}});
  }
  ~MeterRig() {
    l.reset();
    for (auto const& t : tags)
      CObject::Creators.erase(CString(t.c_str()));
    qel::CViewColors::PaletteAccess = savedAccess;
    qel::platform::setUIClock(nullptr, nullptr);
  }
  MeterRig(MeterRig const&) = delete;
  MeterRig& operator=(MeterRig const&) = delete;

  static qel::CColor& color() {
    static qel::CColor c;
    return c;
  }
  static void registerHeard(qel::CObjectHandlers& handlers) {
    CObject::registerHandlers(handlers);
    for (char const* name : {"export-slot-names-changed", "dynamic-list-updated", "values-changed"})
      handlers.regEvent(CString(name), &heardEvent);
  }
  void hear(CObject* sender, char const* event) { listener->listenObject(sender->getFullName(), CString(event), CString(event)); }

  // Builds `parent`'s child as a description does: the child's own set-up, then its listeners
  // (each built whole), then the child's children step. The error of that last step, or "".
  template <class T>
  std::string buildWithListeners(CObject* parent, char const* tag, char const* name, Attrs const& attrs,
                                 std::vector<Attrs> const& listeners, T*& made) {
    CObject* object = nullptr;
    EXPECT_EQ(firstLine(parent->addChild(object, CString(tag), CString(name), false)), "");
    made = qel::detail::objectAs<T>(object);
    for (auto const& a : attrs)
      EXPECT_EQ(firstLine(object->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false)), "");
    if (long err = object->init())
      return firstLine(err);
    if (long err = object->initAttrs())
      return firstLine(err);
    for (size_t i = 0; i < listeners.size(); ++i)
      l->rig.build<CObject>(object, "ui:level-meter-listener", ("listener" + std::to_string(i)).c_str(), listeners[i]);
    return firstLine(object->initChilds());
  }

  // The attributes with each change replacing the value of its name, or added when new.
  static Attrs withChanges(Attrs out, Attrs const& changes) {
    for (auto const& c : changes) {
      bool replaced = false;
      for (auto& o : out) {
        if (o.first == c.first) {
          o.second = c.second;
          replaced = true;
        }
      }
      if (!replaced)
        out.push_back(c);
    }
    return out;
  }
  // A listener as the output meter's, with changes.
  static Attrs listenerAttrs(Attrs const& changes = {}) {
    return withChanges({{"viz-name", "meter"}, {"group-selector", "ui.groupsel"}, {"init-band-count", "1"},
                        {"inactive-timeout", "0"}, {"interval-timer-tag", "test:timer"}, {"is-raw-mode", "false"},
                        {"is-ignore-all-channel-meters", "false"}},
                       changes);
  }
  // A meter view as the output meter's, with changes.
  static Attrs meterAttrs(Attrs const& changes = {}) {
    return withChanges({{"group-selector", "ui.groupsel"}, {"combo-mode", "sum"}, {"combo-mode-peak", "max"},
                        {"accept-single-band", "-1"}, {"out-format", "%0.1f"}, {"sum-peak", "-inf"}, {"sum-value", "-inf"}},
                       changes);
  }

  // An owner with "combo-mode" etc. and one listener; numbered as its view would number it.
  qel::CLevelMeterListener* ownedListener(Attrs const& ownerAttrs, Attrs const& changes = {}) {
    Attrs attrs = {{"combo-mode", "sum"}, {"combo-mode-peak", "max"}};
    attrs.insert(attrs.end(), ownerAttrs.begin(), ownerAttrs.end());
    owner = l->rig.build<Owner>(ui, "test:meter-owner", "owner", attrs);
    auto* made = l->rig.build<qel::CLevelMeterListener>(owner, "ui:level-meter-listener", "listener", listenerAttrs(changes));
    EXPECT_EQ(firstLine(owner->initListenerOwner(owner)), "");
    return made;
  }

  // One framed meter record.
  static qeltest::Bytes& meter(qeltest::Bytes& b, int channel, int group, int band, double time, double value, double peak,
                               int exportSlot = -1) {
    return b.i32(0).i32(40).i32(channel).i32(group).i32(band).f64(time).i32(exportSlot).f64(value).f64(peak);
  }
  long reply(qeltest::Bytes const& bytes) {
    qel::CMemoryReader reader(bytes.data.data(), int(bytes.data.size()));
    return exchange->onVizData(reader);
  }
  long slotNames(qeltest::Bytes const& bytes) {
    qel::CMemoryReader reader(bytes.data.data(), int(bytes.data.size()));
    return exchange->onExportSlotNames(reader);
  }

  double now = 1000.0;
  qel::CViewColors::CPaletteAccess savedAccess;
  std::vector<std::unique_ptr<qel::CObjectHandlers>> tables;
  std::vector<std::string> tags;
  std::unique_ptr<uirig::ListRig> l;
  CObject* ui = nullptr;
  CObject* listener = nullptr;
  qel::CVizExchange* exchange = nullptr;
  qel::CParamGroupSelector* selector = nullptr;
  qel::CView* root = nullptr;
  Owner* owner = nullptr;

private:
  void reg(char const* tag, CObject::TCreate create, CObject::TRegisterHandlers registration) {
    tables.emplace_back(new qel::CObjectHandlers);
    registration(*tables.back());
    if (CObject::registerCreator(CString(tag), create, tables.back().get()) == 0)
      tags.push_back(tag);
  }
};

} // namespace meterrig
