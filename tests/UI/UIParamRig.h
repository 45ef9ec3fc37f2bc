/*
 * Runs both ends of the parameter link in one process, so a test can change an object under "ui"
 * and read what arrived on the other side. A change goes from the object through the client and
 * the two connectors to the interface base, whose handler table holds recorders in front of its
 * own handlers. What the objects announce goes the other way, to a recorder that writes to a
 * second list. Both lists and the table of kept handlers are static, so one Rig may exist at a
 * time, and its constructor empties the lists. Handler tables and creators come first, then the
 * audio tree, then the editor tree that connects to it.
 */
#pragma once
// The editor's parameter objects against a real audio side in this process: an instance (param
// collector, interface base behind the base connector) and an editor tree (event bridge, client
// connector, interface client) as the plug-in builds them, plus the objects under test built under
// "ui". Commands that reach the audio side are recorded as text before its own handlers run them,
// and events of the objects under test are recorded by a listener object.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Audio/AudioTestSupport.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamChangeData.h"
#include "Audio/ParamTestSupport.h"
#include "Audio/VizTestSupport.h"
#include "Core/CNotifyServer.h"
#include "Other/CParamInterfaceConnector.h"
#include "Platform/RunLoop.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIEventBridge.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"
#include "UI/CViewColors.h"
#include "Other/CColor.h"

namespace uirig {

using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;

// A static in an inline function gives one list for the whole program. recordCommand appends to
// it; lines stay until a test clears them or the next Rig is built.
inline std::vector<std::string>& commands() {
  static std::vector<std::string> list;
  return list;
}
inline std::vector<std::string>& events() {
  static std::vector<std::string> list;
  return list;
}

// "%g" keeps six significant digits and drops trailing zeros: 1.0 gives "1", 0.5 gives "0.5" and
// 0.1234567 gives "0.123457". Expected texts must be written in that form.
inline std::string num(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

// --- commands as the audio side receives them

struct Wrapped {
  char const* name;
  // The handler that the interface base had registered under this name, kept by wrapCommands. It
  // stays empty when there was none, and recordCommand then answers 0 by itself.
  qel::CEventHandler own;
};
inline Wrapped* wrapped() {
  // The position in this list is the command's number: it selects the case in describeCommand and
  // the instance of recordCommand. A new entry needs a case there and a higher kWrappedCount.
  static Wrapped list[] = {{"change-param", {}}, {"create-undo-data", {}}, {"submit-undo-data", {}},
                           {"remove-undo-data", {}}, {"reset-param", {}}};
  return list;
}
constexpr int kWrappedCount = 5;

// Reads the fields in the order they lie in the message and moves the caller's reader forward, so
// the caller has to restore it. On an error the line may be half built and must not be used.
inline long describeCommand(int which, qel::CMemoryReader& r, std::string& line) {
  int a = 0, b = 0, c = 0, d = 0;
  bool flag = false;
  CString s;
  long err = 0;
  switch (which) {
  case 0: { // listener, undo id, record
    // Each read runs only when the one before it succeeded, so the first error is the one
    // returned.
    err = r.readInt32(a);
    if (!err)
      err = r.readInt32(b);
    qel::CAudioParamChangeData change;
    qel::CAudioParamChangeData::CLoader loader;
    if (!err)
      err = loader.load(r, change, nullptr);
    if (err)
      return err;
    // Undo ids are shown by their low 16 bits, so 0x30002 prints as 2. The value -1 is tested
    // first because masking would turn it into 65535. Two values from element 2 of group 0 read
    // "change g0 @2 n2 undo3 [0.5 1]".
    line = "change g" + std::to_string(change.Group) + " @" + std::to_string(change.FirstElement) + " n" +
           std::to_string(change.ElementCount) + (change.EndOfGroup ? " replace" : "") + " undo" +
           std::to_string(b == -1 ? -1 : b & 0xffff) + " [";
    // The line ends in '[' just before the first value, which is how that value gets no blank in
    // front of it.
    for (double v : qeltest::valuesOf(change))
      line += (line.back() == '[' ? "" : " ") + num(v);
    line += "]";
    return 0;
  }
  case 1: // a combinable record is marked; its key is left out
    err = r.readInt32(a);
    if (!err)
      err = r.readString(s);
    if (!err)
      err = r.readBool(flag);
    line = "create " + std::to_string(a & 0xffff) + " " + text(s) + (flag ? " combinable" : "");
    return err;
  case 2: // the name given at submission, when there is one
    err = r.readInt32(a);
    if (!err)
      err = r.readString(s);
    line = "submit " + std::to_string(a & 0xffff) + (s.isEmpty() ? "" : " " + text(s));
    return err;
  case 3:
    err = r.readInt32(a);
    line = "remove " + std::to_string(a & 0xffff);
    return err;
  // Number 4, "reset-param", lands here. Its first integer is read only to get past it and does
  // not appear in the text, which looks like "reset g1 e0 undo-1 first".
  default:
    err = r.readInt32(a);
    if (!err)
      err = r.readInt32(b);
    if (!err)
      err = r.readInt32(c);
    if (!err)
      err = r.readInt32(d);
    if (!err)
      err = r.readBool(flag);
    line = "reset g" + std::to_string(b) + " e" + std::to_string(c) + " undo" + std::to_string(d == -1 ? -1 : d & 0xffff) +
           (flag ? " first" : "");
    (void)a;
    return err;
  }
}

// A handler is a plain function pointer that receives only the object, so the command number has
// to be part of the function's type. The object must be a CParamInterfaceEnd, since the message is
// read from it.
template <int I>
long recordCommand(CObject* object) {
  auto* end = dynamic_cast<qel::CParamInterfaceEnd*>(object);
  // A copy of the reader at the start of the message. Describing the command uses up the original,
  // and the handler that runs afterwards must find all the fields again.
  qel::CMemoryReader const start = end->MessageReader;
  std::string line;
  if (long err = describeCommand(I, end->MessageReader, line))
    return err;
  // Recorded before the handler is called, so a command that its handler refuses is still in the
  // list. A message that cannot be read is neither recorded nor passed on.
  commands().push_back(line);
  end->MessageReader = start;
  qel::CEventHandler const& own = wrapped()[I].own;
  return own.handler ? own.handler(object) : 0;
}

// Call this once for a table, after the class has registered its handlers. On a second call the
// handler found would be the recorder itself, and recordCommand would then call itself without
// end.
template <int... I>
void wrapCommands(qel::CObjectHandlers& handlers, std::integer_sequence<int, I...>) {
  auto one = [&handlers](int index, long (*recorder)(CObject*)) {
    CString const name(wrapped()[index].name);
    auto* node = handlers.events.findNode(name);
    // The old handler is copied out before regEvent puts the recorder under the same name.
    wrapped()[index].own = node ? node->value : qel::CEventHandler();
    handlers.regEvent(name, recorder);
  };
  (one(I, &recordCommand<I>), ...);
}

// --- events of the objects under test

inline char const* const* eventNames() {
  // The position here is the number that recordEvent is instantiated with. The caller gets a bare
  // pointer without a length, hence kEventCount.
  static char const* const list[] = {"param-change",  "value-changed",    "ui-param-ready", "group-change",
                                     "values-changed", "value-list-ready", "group-selector-ready",
                                     "min-max-update", "min-max-ready"};
  return list;
}
// Must equal the number of names in eventNames(): a larger value reads past the list, a smaller
// one leaves the last names without a recorder.
constexpr int kEventCount = 9;

// Writes the event name and then its parameters in the order the map gives them. A "group-change"
// with a single parameter a of 1 becomes "group-change a=1".
template <int I>
long recordEvent(CObject*, qel::CAttributeMap& params) {
  std::string line = eventNames()[I];
  for (auto it = params.begin(); it != params.end(); ++it) {
    // The name already opens the line, and the sender is left out, so equal events from two
    // objects look the same.
    if (it.key() == "event-name" || it.key() == "sender")
      continue;
    qel::CString value;
    it.value().getStringConst(value, CString());
    line += " " + text(it.key()) + "=" + text(value);
  }
  events().push_back(line);
  return 0;
}

template <int... I>
void regEvents(qel::CObjectHandlers& handlers, std::integer_sequence<int, I...>) {
  (handlers.regEvent(CString(eventNames()[I]), &recordEvent<I>), ...);
}

// --- a control that owns UI parameters and records what it is told

class Control : public CObject, public qel::CUIParamUpdateHandler {
public:
  static CObject* create() { return new Control; }

  // "slots": names of required slots separated by blanks; "skip-unbound", "is-view": flags.
  long init() override {
    if (long err = CObject::init())
      return err;
    // The attributes are read during init, so they must be set before it runs, as Rig::build does.
    // "slots" of "a b" registers two slots.
    CStructArray names;
    getStringAttribute(CString("slots")).split(names, ' ', true);
    for (int i = 0; i < names.getCount(); ++i)
      registerUIParam(names[i], true);
    skipUnboundSlots = getBoolAttribute(CString("skip-unbound"));
    isView = getBoolAttribute(CString("is-view"));
    return 0;
  }
  // The callbacks share one log, so a test can check their order against each other, for example
  // that a parameter is registered before it is updated.
  void registerParam(qel::CUIParam* p) override { log.push_back("register " + name(p)); }
  void activateParam(qel::CUIParam* p) override { log.push_back("activate " + name(p)); }
  void deactivateParam(qel::CUIParam* p) override { log.push_back("deactivate " + name(p)); }
  long updateParamState(qel::CUIParam* p, int offset, int count) override {
    log.push_back("update " + name(p) + " " + std::to_string(offset) + " " + std::to_string(count));
    return 0;
  }
  // This line names the slot by its id and not by the parameter's name: slot 0, offset 2, one
  // element gives "handle 0 2 1".
  long handleUIParam(CUIParamChangeData const& c) override {
    log.push_back("handle " + std::to_string(c.SlotId) + " " + std::to_string(c.ElementOffset) + " " +
                  std::to_string(c.ElementCount));
    return 0;
  }
  long handleUIParamActivity(bool isActive) override {
    log.push_back(std::string("activity ") + (isActive ? "1" : "0"));
    return 0;
  }
  bool isHandlerView() const override { return isView; }
  // Kept as a state and not as a log line, so repeated calls with the same value cannot be seen.
  long setHandlerViewDisabled(bool d) override {
    disabled = d;
    return 0;
  }
  static std::string name(qel::CUIParam* p) { return text(p->getName()); }

  using CStructArray = qel::CStructArray<CString, 32>;
  std::vector<std::string> log;
  bool isView = false;
  bool disabled = false;
};

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Views of the editor tree need a palette: an object named "palette" ("ui.palette") stands for a
// dynamic palette whose every colour is grey, or the colour `colors` names.
struct GreyPalette {
  // Replaces the process-wide palette functions until the destructor puts them back. It must live
  // as long as views look up colours, and only one may exist at a time, because the destructor
  // clears current().
  GreyPalette() {
    saved = qel::CViewColors::PaletteAccess;
    current() = this;
    auto& a = qel::CViewColors::PaletteAccess;
    // The functions are plain pointers without a context, so these lambdas cannot capture the
    // object and reach it through current().
    a.asDynamicPalette = [](CObject* o) {
      // Only its address matters, as a palette pointer that is not null. It is never read as a
      // palette, since the two lookups below ignore that argument.
      static char token;
      return o->getName() == "palette" ? reinterpret_cast<qel::CDynamicPalette*>(&token) : nullptr;
    };
    a.dynamicFind = [](qel::CDynamicPalette*, CString const& name, double) -> qel::CColor const* {
      // The address of the map's own entry is handed out. A std::map does not move its entries, so
      // adding colours later leaves it valid, while erasing that entry does not.
      auto it = current()->colors.find(text(name));
      return it == current()->colors.end() ? &current()->grey : &it->second;
    };
    a.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* { return &current()->grey; };
    grey.assignLinear(128, 128, 128);
  }
  ~GreyPalette() {
    qel::CViewColors::PaletteAccess = saved;
    current() = nullptr;
  }
  GreyPalette(GreyPalette const&) = delete;
  GreyPalette& operator=(GreyPalette const&) = delete;
  static GreyPalette*& current() {
    static GreyPalette* palette = nullptr;
    return palette;
  }
  qel::CViewColors::CPaletteAccess saved;
  qel::CColor grey;
  std::map<std::string, qel::CColor> colors;
};

// The plug-in core as the audio interface sees it.
class Provider : public qel::CAudioInterfaceDataProvider {
public:
  int getInternalChannelCount() const override { return internalChannels; }
  int getGroupCount() const override { return groups; }
  int getInputChannelCount() const override { return inputs; }
  int getOutputChannelCount() const override { return outputs; }
  int getSidechainChannelCount() const override { return sidechains; }
  double getSampleRate() const override { return 48000.0; }
  // There is no host to tell about an edit, so its begin and end have no effect here.
  void beginParamEdit(qel::CAudioParam*, int, int) override {}
  void endParamEdit(qel::CAudioParam*, int, int) override {}
  void importChannelLabels() override {}

  // What the audio side reports when the client asks again.
  int internalChannels = 8;
  int groups = 4;
  int inputs = 2;
  int outputs = 2;
  int sidechains = 0;
};

// The audio side and the editor tree, talking on this thread.
class Rig {
public:
  Rig() {
    commands().clear();
    events().clear();
    CObject::registerHandlers(plainHandlers);
    qel::CStdEventBridge::registerHandlers(bridgeHandlers);
    CObject::registerHandlers(baseConnectorHandlers);
    qel::CParamInterfaceClientConnector::registerHandlers(clientConnectorHandlers);
    qel::CAudioInterfaceBase::registerHandlers(baseHandlers);
    // Has to follow the registration just above, which puts in the handlers to be wrapped, and
    // precede the building of the interface base.
    wrapCommands(baseHandlers, std::make_integer_sequence<int, kWrappedCount>());
    qel::CAudioInterfaceClient::registerHandlers(clientHandlers);
    qel::CParamBridge::registerHandlers(paramBridgeHandlers);
    qel::CUIParam::registerHandlers(uiParamHandlers);
    qel::CParamGroupSelector::registerHandlers(selectorHandlers);
    qel::CValueList::registerHandlers(valueListHandlers);
    CObject::registerHandlers(recorderHandlers);
    regEvents(recorderHandlers, std::make_integer_sequence<int, kEventCount>());
    // A creator is given the address of its handler table and not a copy, which is why the tables
    // are members and not locals of this constructor.
    reg("ui:ui-event-bridge", &qel::CStdEventBridge::create, &bridgeHandlers);
    reg("other:param-interface-base-connector-uni", &qel::CParamInterfaceBaseConnectorUni::create, &baseConnectorHandlers);
    reg("other:param-interface-client-connector-uni", &qel::CParamInterfaceClientConnectorUni::create,
        &clientConnectorHandlers);
    reg("audio:interface-base", &qel::CAudioInterfaceBase::create, &baseHandlers);
    vizTree.reset(new qeltest::VizTree(true, &inst));
    reg("audio:interface-client", &qel::CAudioInterfaceClient::create, &clientHandlers);
    reg("audio:cvt-real", &qel::CAudioParamConverterReal::create, &plainHandlers);
    reg("ui:param-bridge", &qel::CParamBridge::create, &paramBridgeHandlers);
    reg("ui:ui-param", &qel::CUIParam::create, &uiParamHandlers);
    reg("ui:param-group-selector", &qel::CParamGroupSelector::create, &selectorHandlers);
    reg("ui:value-list-manual", &qel::CValueList::create, &valueListHandlers);
    reg("test:control", &Control::create, &plainHandlers);
    reg("test:recorder", &CObject::create, &recorderHandlers);
    // define() names this converter by default, so it is built before a test can define a
    // parameter.
    build<CObject>(inst.shared.get(), "audio:cvt-real", "real", {});

    // The interface base names this connector and the collector in its attributes, so both are
    // built before it.
    build<CObject>(inst.plugin, "other:param-interface-base-connector-uni", "base-connector", {});
    build<CObject>(inst.plugin, "audio:viz-collector", "viz-collector",
                   {{"env", "^audio-env"}, {"param-collector", "^param-collector"}});
    base = build<qel::CAudioInterfaceBase>(inst.plugin, "audio:interface-base", "interface-base",
                                           {{"base-connector", "^base-connector"}, {"param-collector", "^param-collector"},
                                            {"viz-collector", "^viz-collector"}, {"undo-count-max", "100"}});
    // Set before the editor tree exists, so the counts are in place when the client first asks for
    // them.
    base->setDataProvider(&provider);
    audioRoot = inst.plugin;

    uiRoot = CObject::create();
    uiRoot->initRoot(new qel::CNotifyServer);
    // The attribute holds the address of the member audioRoot, a pointer to a pointer, so that
    // member must stay where it is while the editor tree lives. It is set before the connector is
    // built, whose path "plugin.base-connector" leads into the audio tree.
    EXPECT_EQ(firstLine(uiRoot->setAttribute(CString("BaseConnectorRootPtr"), static_cast<void*>(&audioRoot), false)), "");
    ui = build<CObject>(uiRoot, "ui:ui-event-bridge", "ui", {});
    build<CObject>(ui, "other:param-interface-client-connector-uni", "connector", {{"base-connector", "plugin.base-connector"}});
    client = build<qel::CAudioInterfaceClient>(ui, "audio:interface-client", "client", {{"client-connector", "^connector"}});
    recorder = build<CObject>(ui, "test:recorder", "recorder", {});
  }

  ~Rig() {
    // The editor tree goes first, and the loop then runs what is still queued while the audio side
    // exists.
    uiRoot->release();
    loop.runUntilIdle();
    // Creators is shared by the whole process. The list must name the tags that the constructor
    // registers: one left behind would keep pointing at this rig's tables and make the next rig's
    // registration fail.
    for (char const* tag : {"ui:ui-event-bridge", "other:param-interface-base-connector-uni",
                            "other:param-interface-client-connector-uni", "audio:interface-base", "audio:interface-client",
                            "audio:cvt-real", "ui:param-bridge", "ui:ui-param", "ui:param-group-selector",
                            "ui:value-list-manual", "test:control", "test:recorder"})
      CObject::Creators.erase(CString(tag));
  }
  Rig(Rig const&) = delete;
  Rig& operator=(Rig const&) = delete;

  // A storable parameter of doubles (range min..max for each component), its undo steps recorded.
  qel::CAudioParam* define(char const* name, char const* visualName, qeltest::Groups const& defaults, double min = 0.0,
                           double max = 1.0, bool singleGroup = false, int elementSize = 1, char const* converter = "real") {
    // The instance's list takes the info, which the parameter goes on using after this call.
    qel::CAudioParamInfo* info = qeltest::makeInfo(name, defaults, qeltest::doubles(elementSize, singleGroup), true);
    inst.infos.push_back(info);
    info->VisualName = CString(visualName);
    std::vector<std::pair<double, double>> ranges;
    // One converter name and one range for each component: an element size of 2 with 0..1 gives
    // two names and the ranges 0..1 and 0..1. The names are parsed once the list is complete.
    for (int c = 0; c < elementSize; ++c) {
      info->ConverterNames.add(CString(converter));
      ranges.emplace_back(min, max);
    }
    EXPECT_EQ(firstLine(info->parseConverterNames()), "");
    qeltest::setRange(*info, ranges);
    qel::CAudioParam* param = inst.param(name);
    param->assignParamInfo(info, nullptr, qeltest::queued());
    return param;
  }

  qel::CParamBridge* bridge(char const* name, char const* param) {
    return build<qel::CParamBridge>(ui, "ui:param-bridge", name, {{"interface-client", "ui.client"}, {"param", param}});
  }
  Control* control(char const* name, Attrs const& attrs = {}) { return build<Control>(ui, "test:control", name, attrs); }
  qel::CUIParam* uiParam(CObject* parent, char const* name, Attrs const& attrs) {
    return build<qel::CUIParam>(parent, "ui:ui-param", name, attrs);
  }
  // The recorder hears these events of the object.
  void listen(CObject* object, std::vector<char const*> const& names) {
    // The name is given twice, as the event to hear and as the recorder's own event to run. It
    // therefore has to be one of eventNames(), or no handler records it.
    for (char const* n : names)
      recorder->listenObject(object->getFullName(), CString(n), CString(n));
  }
  // The audio side's value of one element (NaN when it holds none).
  double audioValue(char const* name, int group, int element) {
    // The storage is reached through this object and must not be used after it has gone.
    qel::CAudioParamSync sync(inst.param(name), nullptr);
    qel::CAudioParamStorage const& s = sync.getStorage();
    if (!s.isDefined() || group >= s.getGroupCount() || element >= s.getElementCount(group))
      return std::nan("");
    // The values of all components lie in one row, so this is the element's first component:
    // element 3 with an element size of 2 is at index 6.
    return s.getValues(group)[element * s.getInfo().ElementSize];
  }
  // The client's copy of the undo list, so it shows what the editor has been told and not the
  // audio side's own state.
  std::vector<std::string> history() const {
    std::vector<std::string> out;
    auto const& list = client->getUndoHistory();
    for (int i = 0; i < list.getCount(); ++i)
      out.push_back(text(list[i]));
    return out;
  }

  // Goes through the stages of a new object in order: attributes first, because init reads them,
  // then init, initAttrs and initChilds, stopping at the first error. With `error` given, a
  // failure of these stages goes to the caller and does not fail the test; errors from addChild
  // and setAttribute still do. The object is returned even when a stage failed, and null when it
  // was not made or is no T.
  template <class T>
  T* build(CObject* parent, char const* tag, char const* name, Attrs const& attrs, std::string* error = nullptr) {
    CObject* made = nullptr;
    EXPECT_EQ(firstLine(parent->addChild(made, CString(tag), CString(name), false)), "") << tag;
    if (!made)
      return nullptr;
    for (auto const& a : attrs)
      EXPECT_EQ(firstLine(made->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false)), "");
    long err = made->init();
    if (!err)
      err = made->initAttrs();
    if (!err)
      err = made->initChilds();
    if (error)
      *error = firstLine(err);
    else
      EXPECT_EQ(firstLine(err), "") << tag << " " << name;
    return dynamic_cast<T*>(made);
  }

  qel::platform::COwnRunLoop loop;
  Provider provider; // outlives the instance, whose interface base ends its edits when it goes
  qeltest::Instance inst;
  // Made in the middle of the constructor, hence the pointer. It is given the instance's address
  // and, declared after it, is destroyed first.
  std::unique_ptr<qeltest::VizTree> vizTree;
  qel::CObjectHandlers plainHandlers, bridgeHandlers, baseConnectorHandlers, clientConnectorHandlers, baseHandlers,
      clientHandlers, paramBridgeHandlers, uiParamHandlers, selectorHandlers, valueListHandlers, recorderHandlers;
  // This and the object pointers below do not own: the trees do, so they end with their root.
  qel::CAudioInterfaceBase* base = nullptr;
  CObject* audioRoot = nullptr;
  CObject* uiRoot = nullptr;
  CObject* ui = nullptr;
  qel::CAudioInterfaceClient* client = nullptr;
  CObject* recorder = nullptr;

private:
  static void reg(char const* tag, CObject::TCreate create, qel::CObjectHandlers* handlers) {
    // A tag that is already taken fails the test here, since the objects built from it would use
    // another table.
    EXPECT_EQ(firstLine(CObject::registerCreator(CString(tag), create, handlers)), "") << tag;
  }
};

} // namespace uirig
