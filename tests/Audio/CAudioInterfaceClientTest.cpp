// The user interface's end of the protocol, run end to end: an instance's audio side (collector,
// base connector, interface base) and an editor-like tree of its own (event bridge, client
// connector, interface client) on this thread's run loop. Replies that the tests build themselves
// go through the real base connector, as the audio side's do.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/AudioTestSupport.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/ParamTestSupport.h"
#include "Audio/VizTestSupport.h"
#include "Core/CNotifyServer.h"
#include "Other/CParamInterfaceConnector.h"
#include "Platform/RunLoop.h"
#include "UI/CUIEventBridge.h"

using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::Groups;
using qeltest::text;

namespace {

// The recorders are plain function pointers with nowhere to keep state, so what they note goes
// into globals. Rig empties this one at the start of its constructor, and tests that count events
// clear it again just before the step they examine.
std::vector<std::string> g_events;

// The editor's parameter bridge as far as the client relies on it: the description, when the flag
// says there is one, and a copy of the values.
class BridgeStandIn : public qel::CParamInterfaceParamListener {
public:
  // Follows the order of the reply: first the flag, then the description only when the flag is
  // non-zero. A failed read returns before anything is recorded, so infos gets one entry per flag
  // that could be read.
  long onParamInfoChange(qel::CInputStream& stream) override {
    int has = 0;
    if (long err = stream.readInt32(has))
      return err;
    // Recorded before the description is loaded, so a description that fails to load still leaves
    // its flag in the list.
    infos.push_back(has != 0);
    if (has)
      return qel::CAudioParamInfo::createAndLoad(info, stream);
    // A withdrawn description takes its values with it, since they were stored under a layout that
    // no longer applies.
    info.reset();
    values.clear();
    return 0;
  }
  // Keeps both the sequence of deliveries and their sum: changes shows what arrived and in which
  // order, values shows the state after the last one. A change that the storage refuses fails the
  // test on the spot.
  void onParamChange(qel::CAudioParamChangeData const& change) override {
    changes.emplace_back(change.Group, qeltest::valuesOf(change));
    EXPECT_TRUE(values.setElements(change));
  }

  std::vector<bool> infos;
  std::vector<std::pair<int, std::vector<double>>> changes;
  qel::CPtrKeeper<qel::CAudioParamInfo*> info;
  qel::CAudioParamStorage values;
};

class RegistryStandIn : public qel::CParamInterfaceRegistryListener {
public:
  void onRegistryAttach() override { calls.push_back("attach"); }
  // Flattens one registry reply into a line of kind, registry id, current index and names. A
  // factory list of two with nothing selected becomes "factory Mrvn -1 Mrvn:Wide Mrvn:Slap"; an
  // empty program list becomes "programs Mrvn -1".
  void onRegistryChange(bool factory, CString const& registryId, qel::CStructArray<CString, 32> const& names,
                        int current) override {
    std::string line = std::string(factory ? "factory " : "programs ") + text(registryId) + " " + std::to_string(current);
    for (int i = 0; i < names.getCount(); ++i)
      line += " " + text(names[i]);
    calls.push_back(line);
  }
  long onRegistryPresetData(int requestId, qel::CAudioPreset const& preset) override {
    calls.push_back("preset " + std::to_string(requestId) + " " + text(preset.Name));
    return 0;
  }
  long onRegistryBankData(int requestId, qel::CAudioPresetBank const& bank) override {
    calls.push_back("bank " + std::to_string(requestId) + " " + text(bank.Name));
    return 0;
  }
  std::vector<std::string> calls;
};

// The visualisation exchange as far as the client relies on it.
class VizStandIn : public qel::CAudioInterfaceVizProcessor {
public:
  void startViz() override { calls.push_back("start"); }
  void stopViz() override { calls.push_back("stop"); }
  void clearViz() override { calls.push_back("clear"); }
  long onVizData(qel::CInputStream& stream) override { return read("viz", stream); }
  long onExportSlotNames(qel::CInputStream& stream) override { return read("slots", stream); }
  // Both data callbacks use a payload of one integer, which is enough to show that the client
  // passes on the stream positioned just after the message name. A payload of 42 is noted as "viz
  // 42"; a missing one returns the read error and notes nothing.
  long read(char const* what, qel::CInputStream& stream) {
    int value = 0;
    if (long err = stream.readInt32(value))
      return err;
    calls.push_back(std::string(what) + " " + std::to_string(value));
    return 0;
  }
  std::vector<std::string> calls;
};

// The plug-in core as the audio interface sees it: fixed counts, a rate the test sets, and the
// host's edit brackets recorded.
class Provider : public qel::CAudioInterfaceDataProvider {
public:
  // The five counts differ from one another, so a reply that mixed up two fields would show in the
  // results. Apart from the input count they also differ from what the client reports before any
  // reply (2, 2, 2, 2 and 0).
  int getInternalChannelCount() const override { return 8; }
  int getGroupCount() const override { return 4; }
  int getInputChannelCount() const override { return 2; }
  int getOutputChannelCount() const override { return 6; }
  int getSidechainChannelCount() const override { return 1; }
  double getSampleRate() const override { return rate; }
  void beginParamEdit(qel::CAudioParam*, int group, int element) override {
    edits.push_back("begin " + std::to_string(group) + "/" + std::to_string(element));
  }
  void endParamEdit(qel::CAudioParam*, int group, int element) override {
    edits.push_back("end " + std::to_string(group) + "/" + std::to_string(element));
  }
  void importChannelLabels() override { edits.push_back("import"); }

  // Tests change this before they start a thread or make the request that reads it, so it needs no
  // lock.
  double rate = 48000.0;
  std::vector<std::string> edits;
};

// What the audio side would send: a reply with its arguments.
struct Reply {
  explicit Reply(char const* name) : message(name) {}
  // Each writer returns the reply itself, so the arguments are chained in the order in which the
  // receiver will read them. Nothing checks the order or the count here, which lets tests build
  // replies that are cut short on purpose.
  Reply& i32(int v) {
    message.writeInt32(v);
    return *this;
  }
  Reply& f64(double v) {
    message.writeDouble(v);
    return *this;
  }
  Reply& str(char const* v) {
    message.writeString(CString(v));
    return *this;
  }
  qel::CParamInterfaceMessage message;
};

// Commands that the audio side records as they arrive: the name and the arguments read by the
// format (i: i32, d: f64, s: string), then the interface base's own handler, when it has one, runs
// on the whole message.
struct Recorded {
  char const* name;
  char const* format;
};
// A command that is not in this table runs unrecorded. "listen-param" is one of those, so
// listening to a parameter leaves no line in g_commands. An entry's position ties it to its
// recorder and to its slot in g_ownHandlers.
Recorded const kRecorded[] = {
    {"request-undo-history", "i"},          {"unlisten-param", "i"},     {"unlisten-registry", "i"},
    {"request-internal-channel-count", "i"}, {"request-group-count", "i"}, {"request-io-channel-counts", "i"},
    {"request-sample-rate", "i"},           {"listen-viz", "isi"},       {"unlisten-viz", "i"},
    {"request-viz-data", "id"},             {"request-export-slot-names", "i"}, {"import-channel-labels", ""},
};
// Sizes the handler array and the index sequence given to recordCommands, so a new row in the
// table needs no other change.
constexpr int kRecordedCount = int(sizeof(kRecorded) / sizeof(kRecorded[0]));
std::vector<std::string> g_commands;
qel::CEventHandler g_ownHandlers[kRecordedCount];

// The index is a template parameter because a handler is a bare function pointer that receives
// only the object. Each instance of the template thereby knows its own table entry. An argument
// that cannot be read ends the call with the error, before the line is recorded or the real
// handler runs.
template <int I>
long recordCommand(CObject* object) {
  auto* end = dynamic_cast<qel::CParamInterfaceEnd*>(object);
  // A copy of the reader at the first argument. Reading the arguments for the record moves the
  // reader on, and the real handler would otherwise start behind them.
  qel::CMemoryReader const start = end->MessageReader;
  std::string line = kRecorded[I].name;
  for (char const* f = kRecorded[I].format; *f; ++f) {
    long err = 0;
    if (*f == 'i') {
      int v = 0;
      err = end->MessageReader.readInt32(v);
      line += " " + std::to_string(v);
    } else if (*f == 'd') {
      double v = 0;
      err = end->MessageReader.readDouble(v);
      // Cut to a whole number to keep the expected text short: a rate of 30.0 reads "30".
      line += " " + std::to_string(int(v));
    } else {
      CString v;
      err = end->MessageReader.readString(v);
      line += " " + text(v);
    }
    if (err)
      return err;
  }
  g_commands.push_back(line);
  // Rewinds the message for the interface base's handler, whose result then becomes the result of
  // the command. A command without such a handler counts as handled.
  end->MessageReader = start;
  qel::CEventHandler const& own = g_ownHandlers[I];
  return own.handler ? own.handler(object) : 0;
}

template <int... I>
void recordCommands(qel::CObjectHandlers& handlers, std::integer_sequence<int, I...>) {
  auto one = [&handlers](int index, long (*recorder)(CObject*)) {
    CString const name(kRecorded[index].name);
    auto* node = handlers.events.findNode(name);
    // Saved before the recorder takes the name. The other way round the recorder would find itself
    // here and call itself without end. The slot is overwritten even when there is no handler, so
    // nothing is left over from an earlier Rig.
    g_ownHandlers[index] = node ? node->value : qel::CEventHandler();
    handlers.regEvent(name, recorder);
  };
  (one(I, &recordCommand<I>), ...);
}

// The position is the template argument of recordEvent. A new name is listened to by the loop at
// the end of Rig's constructor, but it also needs its own regEvent line there.
char const* const kClientEvents[] = {"undo-history-changed", "update-internal-channel-count", "update-group-count",
                                     "update-io-channel-counts", "update-sample-rate"};

template <int I>
long recordEvent(CObject*) {
  g_events.push_back(kClientEvents[I]);
  return 0;
}

// An instance's audio side and one editor tree talking to it.
class Rig {
public:
  struct Options {
    // When false, the interface base gets no data provider and the client keeps its initial counts
    // and rate. Tests of hand-made replies use this so that no earlier answer from the core has
    // changed the state.
    bool attachBase = true;
    int connectorsBefore = 0; // client connectors registered before the client's own
    // Left empty, the client listens to no group names and falls back to numbers.
    char const* groupNamesParam = "";
  };

  Rig() : Rig(Options()) {}
  // Works in a fixed order: handler tables, creators that refer to those tables, the audio side,
  // then the editor's tree. The client comes after its connector because its init already sends
  // requests and needs their answers, and the connector in turn needs the base connector.
  explicit Rig(Options options) {
    g_events.clear();
    CObject::registerHandlers(plainHandlers);
    qel::CStdEventBridge::registerHandlers(bridgeHandlers);
    CObject::registerHandlers(baseConnectorHandlers);
    CObject::registerHandlers(vizHandlers);
    qel::CParamInterfaceClientConnector::registerHandlers(clientConnectorHandlers);
    qel::CAudioInterfaceBase::registerHandlers(baseHandlers);
    recordCommands(baseHandlers, std::make_integer_sequence<int, kRecordedCount>());
    // Cleared before either tree exists, so the commands that the client sends during its init are
    // still there when a test starts.
    g_commands.clear();
    qel::CAudioInterfaceClient::registerHandlers(clientHandlers);
    reg("ui:ui-event-bridge", &qel::CStdEventBridge::create, &bridgeHandlers);
    reg("other:param-interface-base-connector-uni", &qel::CParamInterfaceBaseConnectorUni::create, &baseConnectorHandlers);
    reg("other:param-interface-client-connector-uni", &qel::CParamInterfaceClientConnectorUni::create,
        &clientConnectorHandlers);
    reg("audio:interface-base", &qel::CAudioInterfaceBase::create, &baseHandlers);
    vizTree.reset(new qeltest::VizTree(true, &inst)); // the collector's creator and enable description
    reg("audio:interface-client", &qel::CAudioInterfaceClient::create, &clientHandlers);
    reg("audio:cvt-text", &qel::CAudioParamConverterText::create, &plainHandlers);
    reg("audio:cvt-real", &qel::CAudioParamConverterReal::create, &plainHandlers);
    // The converter that define() names in each description it makes; it has to exist in the
    // shared tree before a description resolves its converter names.
    build<CObject>(inst.shared.get(), "audio:cvt-real", "real", {});

    // The audio side.
    baseConnector = build<qel::CParamInterfaceBaseConnectorUni>(inst.plugin, "other:param-interface-base-connector-uni",
                                                                 "base-connector", {});
    build<CObject>(inst.plugin, "audio:viz-collector", "viz-collector",
                   {{"env", "^audio-env"}, {"param-collector", "^param-collector"}});
    base = build<qel::CAudioInterfaceBase>(inst.plugin, "audio:interface-base", "interface-base",
                                           {{"base-connector", "^base-connector"}, {"param-collector", "^param-collector"},
                                            {"viz-collector", "^viz-collector"}, {"undo-count-max", "100"}});
    if (options.attachBase)
      base->setDataProvider(&provider);
    audioRoot = inst.plugin;

    // The editor's tree: a tree of its own, whose root names the audio side's root.
    uiRoot = CObject::create();
    uiRoot->initRoot(new qel::CNotifyServer);
    // The attribute receives the address of the audioRoot member, a pointer to a pointer, not the
    // root itself. The member must therefore be set by now and stay in place as long as the
    // editor's tree may look up "plugin.base-connector".
    EXPECT_EQ(firstLine(uiRoot->setAttribute(CString("BaseConnectorRootPtr"), static_cast<void*>(&audioRoot), false)), "");
    ui = build<CObject>(uiRoot, "ui:ui-event-bridge", "ui", {});
    // Each of these takes a client id from the base connector first. With two of them the client
    // under test gets id 2 instead of 0.
    for (int i = 0; i < options.connectorsBefore; ++i)
      build<CObject>(ui, "other:param-interface-client-connector-uni", ("other" + std::to_string(i)).c_str(),
                     {{"base-connector", "plugin.base-connector"}});
    connector = build<qel::CParamInterfaceClientConnectorUni>(ui, "other:param-interface-client-connector-uni", "connector",
                                                              {{"base-connector", "plugin.base-connector"}});
    client = build<qel::CAudioInterfaceClient>(ui, "audio:interface-client", "client",
                                               {{"client-connector", "^connector"}, {"group-names-param", options.groupNamesParam}});
    client->vizProcessor = &viz;

    events = qeltest::addPlain(ui, "events");
    events->setHandlers(&eventHandlers);
    eventHandlers.regEvent(CString(kClientEvents[0]), &recordEvent<0>);
    eventHandlers.regEvent(CString(kClientEvents[1]), &recordEvent<1>);
    eventHandlers.regEvent(CString(kClientEvents[2]), &recordEvent<2>);
    eventHandlers.regEvent(CString(kClientEvents[3]), &recordEvent<3>);
    eventHandlers.regEvent(CString(kClientEvents[4]), &recordEvent<4>);
    // Listening starts after the client's init has finished, and it goes by the client's full
    // name, so the client must already have its place in the tree.
    for (char const* name : kClientEvents)
      events->listenObject(client->getFullName(), CString(name), CString(name));
  }

  // The editor's tree goes first, while the audio side it talks to still exists; the instance
  // follows with the members. The loop then runs once more to use up deliveries that were queued
  // for the released objects.
  ~Rig() {
    uiRoot->release();
    loop.runUntilIdle(); // deliveries to the released tree find nothing
    // The creators are static and were registered with pointers to this Rig's handler tables, so
    // they must not remain for the next test. The list has to match the reg() calls in the
    // constructor.
    for (char const* tag : {"ui:ui-event-bridge", "other:param-interface-base-connector-uni",
                            "other:param-interface-client-connector-uni", "audio:interface-base",
                            "audio:interface-client",
                            "audio:cvt-text", "audio:cvt-real"})
      CObject::Creators.erase(CString(tag));
  }
  // The creators and the "BaseConnectorRootPtr" attribute hold addresses of members, so a copy or
  // a move would leave them pointing at the wrong object.
  Rig(Rig const&) = delete;
  Rig& operator=(Rig const&) = delete;

  // A parameter of doubles in [0, 1], described as a definition would describe it.
  qel::CAudioParam* define(char const* name, Groups const& defaults, bool storable = false) {
    qel::CAudioParamInfo* info = qeltest::makeInfo(name, defaults, qeltest::doubles(), storable);
    inst.infos.push_back(info);
    info->ConverterNames.add(CString("real"));
    EXPECT_EQ(firstLine(info->parseConverterNames()), "");
    qeltest::setRange(*info, {{0.0, 1.0}});
    qel::CAudioParam* param = inst.param(name);
    param->assignParamInfo(info, nullptr, qeltest::queued());
    return param;
  }
  // Sends a reply to the client as the audio side does, from the calling thread.
  void send(Reply& reply, int clientId = 0) {
    qel::CParamInterfaceMessageBuffer buffer;
    reply.message.moveTo(buffer);
    baseConnector->sendDataToClient(clientId, buffer, reply.message.Key);
  }
  // Takes a bare temporary such as Reply("clear-client"). After a chained call such as
  // Reply("viz-data").i32(42) the expression is an lvalue and goes to the other overload; the
  // temporary lives until the whole statement ends, so that works as well.
  void send(Reply&& reply, int clientId = 0) { send(reply, clientId); }
  // Sends a reply from another thread and runs the client connector's pending replies here, for
  // the error of the run (a run nested in the send only logs it).
  long sendAndRun(Reply& reply) {
    std::thread audio([&] { send(reply); });
    // The join guarantees that the reply is queued before it is run below, and it keeps the
    // captured reference valid for the thread's whole life.
    audio.join();
    return connector->onProcessBaseData();
  }

  template <class T>
  T* build(CObject* parent, char const* tag, char const* name, qeltest::Attrs const& attrs) {
    CObject* made = nullptr;
    EXPECT_EQ(firstLine(parent->addChild(made, CString(tag), CString(name), false)), "") << tag;
    if (!made)
      return nullptr;
    for (auto const& a : attrs)
      EXPECT_EQ(firstLine(made->setAttribute(CString(a.first), CString(a.second), false)), "");
    long err = made->init();
    if (!err)
      err = made->initAttrs();
    if (!err)
      err = made->initChilds();
    EXPECT_EQ(firstLine(err), "") << tag << " " << name;
    return dynamic_cast<T*>(made);
  }

  // Declared first, so it exists before any object that may queue work on it and is destroyed
  // after the other members.
  qel::platform::COwnRunLoop loop;
  Provider provider; // outlives the instance, whose interface base ends its edits when it goes
  qeltest::Instance inst;
  std::unique_ptr<qeltest::VizTree> vizTree;
  qel::CObjectHandlers plainHandlers, bridgeHandlers, baseConnectorHandlers, clientConnectorHandlers, baseHandlers,
      vizHandlers, clientHandlers, eventHandlers;
  qel::CParamInterfaceBaseConnectorUni* baseConnector = nullptr;
  qel::CAudioInterfaceBase* base = nullptr;
  CObject* audioRoot = nullptr;
  CObject* uiRoot = nullptr;
  CObject* ui = nullptr;
  qel::CParamInterfaceClientConnectorUni* connector = nullptr;
  qel::CAudioInterfaceClient* client = nullptr;
  CObject* events = nullptr;
  VizStandIn viz;

private:
  static void reg(char const* tag, CObject::TCreate create, qel::CObjectHandlers* handlers) {
    EXPECT_EQ(firstLine(CObject::registerCreator(CString(tag), create, handlers)), "") << tag;
  }
};

std::vector<std::string> names(qel::CStructArray<CString, 32> const& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.getCount(); ++i)
    out.push_back(text(list[i]));
  return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Ids and listener records

TEST(InterfaceClient, IdsCountPerKindAndClient) {
  {
    Rig rig;
    BridgeStandIn bridge;
    RegistryStandIn registry;
    EXPECT_EQ(rig.client->getClientId(), 0);
    EXPECT_EQ(rig.client->listenParam(CString("a"), &bridge), 1);
    EXPECT_EQ(rig.client->listenParam(CString("b"), &bridge), 2);
    int registryId = 0;
    rig.client->listenRegistry(CString("plugin.registry"), &registry, registryId);
    EXPECT_EQ(registryId, 1);
    EXPECT_EQ(registry.calls, std::vector<std::string>{"attach"});
    EXPECT_EQ(rig.client->createUndoData(CString("step"), false, 0), 1);
    EXPECT_EQ(rig.client->listenViz(-1, CString("meter")), 1);
  }
  Rig::Options options;
  options.connectorsBefore = 2;
  Rig rig(options);
  BridgeStandIn bridge;
  RegistryStandIn registry;
  EXPECT_EQ(rig.client->getClientId(), 2);
  // The client id sits above the low 16 bits and the counter within them: 2 * 65536 + 1 = 131073,
  // and the next id is 131074. For client 0 the same sum gives plain 1 and 2.
  EXPECT_EQ(rig.client->listenParam(CString("a"), &bridge), 131073);
  EXPECT_EQ(rig.client->listenParam(CString("b"), &bridge), 131074);
  int registryId = 0;
  rig.client->listenRegistry(CString("plugin.registry"), &registry, registryId);
  EXPECT_EQ(registryId, 131073);
  EXPECT_EQ(rig.client->createUndoData(CString("step"), false, 0), 131073);
  EXPECT_EQ(rig.client->listenViz(-1, CString("meter")), 131073);
  EXPECT_EQ(rig.client->listenViz(5, CString("meter")), 131074);
}

TEST(InterfaceClient, RepliesForUnknownListenersAreIgnored) {
  Rig rig;
  BridgeStandIn bridge;
  int const id = rig.client->listenParam(CString("gain"), &bridge);
  EXPECT_EQ(bridge.infos, std::vector<bool>{false}); // not described
  // Listening itself already produced one entry. Clearing it lets the last check show that the
  // late replies added none.
  bridge.infos.clear();
  g_commands.clear();
  EXPECT_EQ(rig.base->ParamListeners.getCount(), 1);
  rig.client->unlistenParam(id);
  rig.client->unlistenParam(999); // never handed out: nothing fails
  rig.client->unlistenParam(id);
  // Forgotten on the audio side at once, without a message (a client that lets go of its listeners
  // asks for no block).
  EXPECT_TRUE(g_commands.empty());
  EXPECT_EQ(rig.base->ParamListeners.getCount(), 0);
  std::vector<double> const value{0.5};
  // The change is a valid one for the old id, so only the missing listener can be the reason why
  // it does not arrive.
  qel::CAudioParamChangeData change = qeltest::change(0, 0, value, true);
  Reply update("update-param");
  update.i32(id);
  update.message.check(change.store(update.message.stream()));
  rig.send(update);
  Reply info("update-param-info");
  info.i32(id).i32(0).i32(0);
  rig.send(info);
  EXPECT_TRUE(bridge.changes.empty());
  EXPECT_TRUE(bridge.infos.empty());
}

TEST(InterfaceClient, RegistryRepliesReachTheirListener) {
  Rig rig;
  RegistryStandIn registry;
  int id = 0;
  rig.client->listenRegistry(CString("plugin.no-registry"), &registry, id); // the audio side has none: no reply
  EXPECT_EQ(registry.calls, std::vector<std::string>{"attach"});
  registry.calls.clear();

  // The fields are listener id, factory flag, registry id, current index, number of names, then
  // the names. This reply lists no programs and the next one has two factory names.
  rig.send(Reply("update-registry").i32(id).i32(0).str("Mrvn").i32(-1).i32(0));
  rig.send(Reply("update-registry").i32(id).i32(1).str("Mrvn").i32(-1).i32(2).str("Mrvn:Wide").str("Mrvn:Slap"));
  qel::CAudioPreset preset;
  preset.Name = CString("Mrvn:Wide");
  Reply data("registry-data");
  // The listener id is followed by the request id and a flag for what comes next: 1 for a preset,
  // 0 for a bank. Request 17 therefore ends in the preset callback and request 18 in the bank
  // callback.
  data.i32(id).i32(17).i32(1);
  data.message.check(preset.exportData(data.message.stream()));
  rig.send(data);
  qel::CAudioPresetBank bank;
  bank.setName(CString("Session Bank"));
  Reply bankData("registry-data");
  bankData.i32(id).i32(18).i32(0);
  bankData.message.check(bank.exportData(bankData.message.stream()));
  rig.send(bankData);
  EXPECT_EQ(registry.calls, (std::vector<std::string>{"programs Mrvn -1", "factory Mrvn -1 Mrvn:Wide Mrvn:Slap",
                                                      "preset 17 Mrvn:Wide", "bank 18 Session Bank"}));

  // A preset reply without its record fails and calls nobody; so does a name list cut short.
  registry.calls.clear();
  Reply empty("registry-data");
  empty.i32(id).i32(19).i32(1);
  EXPECT_NE(firstLine(rig.sendAndRun(empty)), "");
  Reply cut("update-registry");
  // Announces two names but carries one. The listener is not called with a partial list, which
  // means that the names must be read completely before the callback.
  cut.i32(id).i32(0).str("Mrvn").i32(0).i32(2).str("Mrvn:Wide");
  EXPECT_NE(firstLine(rig.sendAndRun(cut)), "");
  EXPECT_TRUE(registry.calls.empty());
}

// ---------------------------------------------------------------------------------------------
// Parameters end to end

TEST(InterfaceClient, ListeningDeliversTheDescriptionAndEveryGroupBeforeItReturns) {
  Rig rig;
  rig.define("plugin.gain", Groups{{0.5}, {0.25, 0.75}, {}});
  BridgeStandIn bridge;
  int const id = rig.client->listenParam(CString("plugin.gain"), &bridge);
  EXPECT_EQ(id, 1);
  ASSERT_EQ(bridge.infos, std::vector<bool>{true});
  ASSERT_TRUE(bridge.info.get());
  EXPECT_EQ(text(bridge.info->Name), "plugin.gain");
  using Change = std::pair<int, std::vector<double>>;
  // Group 9999 carries the default values and comes first, then the groups follow in ascending
  // order. The empty group 2 is delivered too, as an empty list, so the listener learns that it
  // exists.
  EXPECT_EQ(bridge.changes, (std::vector<Change>{{9999, {0.5}}, {0, {0.5}}, {1, {0.25, 0.75}}, {2, {}}}));

  // A parameter that nothing describes yet: the flags alone, then the description when it comes.
  BridgeStandIn later;
  rig.client->listenParam(CString("plugin.later"), &later);
  EXPECT_EQ(later.infos, std::vector<bool>{false});
  EXPECT_TRUE(later.changes.empty());
  // Runs on the client's thread, so the listener is called within define() and no loop has to run
  // before the checks.
  rig.define("plugin.later", Groups{{1.0}});
  EXPECT_EQ(later.infos, (std::vector<bool>{false, true}));
  ASSERT_FALSE(later.changes.empty());
  EXPECT_EQ(later.changes[0], (Change{9999, {1.0}}));
}

// Replies from a host thread run on the client's thread once its loop runs, in the order they were
// sent; of the changes of one group's run of elements only the latest runs, where it was sent.
TEST(InterfaceClientConcurrent, RepliesFromAHostThreadRunWhenTheLoopRunsInOrder) {
  Rig rig;
  qel::CAudioParam* param = rig.define("plugin.gain", Groups{{0.5}});
  BridgeStandIn bridge;
  rig.client->listenParam(CString("plugin.gain"), &bridge);
  // Drops the deliveries made by listenParam, so that only the host's changes are compared below.
  bridge.changes.clear();

  // Host automation on a thread of the host's.
  std::thread host([&] {
    // Group 0 is set twice. The waiting change to 0.1 is dropped for 0.3, which keeps its own
    // later place, so what runs is group 1 with 0.2, group 0 with 0.3 and group 2 with 0.4.
    for (auto [group, v] : {std::pair{0, 0.1}, {1, 0.2}, {0, 0.3}, {2, 0.4}}) {
      std::vector<double> const value{v};
      auto c = qeltest::change(group, 0, value, true);
      param->setElements(c, nullptr, qeltest::queued());
    }
  });
  host.join();
  // The host thread has finished and its changes are queued, yet nothing may reach the listener
  // before this thread's loop runs.
  EXPECT_TRUE(bridge.changes.empty());
  rig.loop.runUntilIdle();
  using Change = std::pair<int, std::vector<double>>;
  EXPECT_EQ(bridge.changes, (std::vector<Change>{{1, {0.2}}, {0, {0.3}}, {2, {0.4}}}));
}

TEST(InterfaceClient, AKnobDragIsOneUndoStepWithOneEditBracketPerElement) {
  Rig rig;
  qel::CAudioParam* param = rig.define("plugin.gain", Groups{{0.5}, {0.5, 0.5}}, true);
  BridgeStandIn bridge;
  int const id = rig.client->listenParam(CString("plugin.gain"), &bridge);
  // Taken as the base for comparison, so the test depends only on the one step that the drag adds
  // and not on what init put into the history.
  std::vector<std::string> const before = names(rig.client->getUndoHistory());
  g_events.clear();

  int const undoId = rig.client->createUndoData(CString("Gain"), true, 7);
  // Three changes to two elements under one undo id. Each element is opened once, at its first
  // change, and stays open until the undo data is submitted; the second and third change add no
  // bracket.
  for (double v : {0.6, 0.7, 0.8}) {
    std::vector<double> const values{v, v};
    auto c = qeltest::change(1, 0, values, true);
    rig.client->changeParam(id, c, undoId);
  }
  EXPECT_EQ(rig.provider.edits, (std::vector<std::string>{"begin 1/0", "begin 1/1"}));
  EXPECT_EQ(qeltest::groupOf(bridge.values, 1), (std::vector<double>{0.8, 0.8})); // every change came back
  rig.client->submitUndoData(undoId, CString());
  EXPECT_EQ(rig.provider.edits, (std::vector<std::string>{"begin 1/0", "begin 1/1", "end 1/0", "end 1/1"}));

  std::vector<std::string> after = before;
  after.push_back("Gain");
  EXPECT_EQ(names(rig.client->getUndoHistory()), after);
  EXPECT_EQ(rig.client->getUndoHistoryPos(), int(after.size()) - 1);
  // One event for the whole drag: the changes raise none, only the submitted step does.
  EXPECT_EQ(g_events, std::vector<std::string>{"undo-history-changed"});

  // Undo restores the value before the first change, and the client hears of it.
  rig.client->setUndoHistoryPos(rig.client->getUndoHistoryPos() - 1);
  EXPECT_EQ(qeltest::groupOf(bridge.values, 1), (std::vector<double>{0.5, 0.5}));
  // Reads the parameter on the audio side directly. The bridge's copy alone would not show that
  // undo changed the real value as well as what the client was told.
  qel::CAudioParamSync sync(param, nullptr);
  EXPECT_EQ(qeltest::groupOf(sync.getStorage(), 1), (std::vector<double>{0.5, 0.5}));
}

TEST(InterfaceClient, ReleaseForgetsEveryKindOfListenerOnTheAudioSide) {
  Rig rig;
  rig.define("plugin.a", Groups{{0.5}});
  rig.define("plugin.b", Groups{{0.5}});
  BridgeStandIn a, b;
  RegistryStandIn registry;
  int registryId = 0;
  rig.client->listenParam(CString("plugin.a"), &a);
  rig.client->listenParam(CString("plugin.b"), &b);
  rig.client->listenRegistry(CString("plugin.registry"), &registry, registryId);
  for (char const* name : {"meter", "scope", "spectrum"})
    rig.client->listenViz(-1, CString(name));
  EXPECT_EQ(rig.base->ParamListeners.getCount(), 2);
  EXPECT_EQ(rig.base->RegistryListeners.getCount(), 1);
  EXPECT_EQ(rig.base->VizListeners.getCount(), 3);
  g_commands.clear();
  // The client pointer must not be used after this line; the remaining checks go through the
  // interface base and the connector, which are still there.
  rig.client->release();
  EXPECT_TRUE(g_commands.empty()); // no message: nothing asked for
  EXPECT_EQ(rig.base->ParamListeners.getCount(), 0);
  EXPECT_EQ(rig.base->RegistryListeners.getCount(), 0);
  EXPECT_EQ(rig.base->VizListeners.getCount(), 0);
  // The connector lives on in the editor's tree, so its pointer to the client has to be cleared,
  // or a later reply would reach a released object.
  EXPECT_EQ(rig.connector->ClientObject, nullptr);
}

TEST(InterfaceClient, InitAsksForTheHistoryThenTheCountsAndTheRate) {
  Rig::Options options;
  options.groupNamesParam = "plugin.group-names";
  Rig rig(options);
  // The number after each command is the client id, which is 0 here. The listen command for the
  // group names is not among the recorded ones, so it shows only in the listener count below.
  EXPECT_EQ(g_commands, (std::vector<std::string>{"request-undo-history 0", "request-internal-channel-count 0",
                                                  "request-group-count 0", "request-io-channel-counts 0",
                                                  "request-sample-rate 0"}));
  EXPECT_EQ(rig.base->ParamListeners.getCount(), 1); // the group names
  // Every answer has run before init returned.
  EXPECT_EQ(names(rig.client->getUndoHistory()), std::vector<std::string>{"Undo history start"});
  qel::CAudioInterfaceClient const& k = *rig.client;
  EXPECT_EQ((std::vector<int>{k.getInternalChannelCount(), k.getGroupCount(), k.getInputChannelCount(),
                              k.getOutputChannelCount(), k.getSidechainChannelCount()}),
            (std::vector<int>{8, 4, 2, 6, 1}));
  EXPECT_EQ(k.getSampleRate(), 48000.0);
}

TEST(InterfaceClient, WithoutAConnectorNothingIsSent) {
  Rig rig;
  g_commands.clear();
  CObject* made = nullptr;
  // Made by hand because build() expects init to succeed, while here its failure is the point.
  ASSERT_EQ(firstLine(rig.ui->addChild(made, CString("audio:interface-client"), CString("lonely"), false)), "");
  auto* lonely = dynamic_cast<qel::CAudioInterfaceClient*>(made);
  EXPECT_EQ(firstLine(lonely->init()), "Object name attribute 'client-connector' cannot be empty.");
  BridgeStandIn bridge;
  // Ids are counted in the client itself, so one is handed out even though no message can be sent.
  EXPECT_EQ(lonely->listenParam(CString("plugin.a"), &bridge), 1);
  lonely->requestSampleRate();
  lonely->release();
  EXPECT_TRUE(g_commands.empty());
  EXPECT_EQ(rig.connector->ClientObject, rig.client); // the real client keeps its connector
}

// ---------------------------------------------------------------------------------------------
// Undo history replies

TEST(InterfaceClient, UndoHistoryReplyReplacesTheListing) {
  Rig rig;
  g_events.clear();
  Reply reply("update-undo-history");
  // The position comes first, then the number of names, then the names. Position 2 of three names
  // is the last one, "Delay".
  reply.i32(2).i32(3).str("Undo history start").str("Gain").str("Delay");
  rig.send(reply);
  EXPECT_EQ(names(rig.client->getUndoHistory()), (std::vector<std::string>{"Undo history start", "Gain", "Delay"}));
  EXPECT_EQ(rig.client->getUndoHistoryPos(), 2);
  EXPECT_EQ(g_events, std::vector<std::string>{"undo-history-changed"});

  // Cut short after one name: the names read so far, no event, the run fails.
  g_events.clear();
  Reply shortReply("update-undo-history");
  // Announces three names and carries one. The old listing is already replaced when the read
  // fails, so one name remains; only the event depends on a complete reply. The position after
  // such a reply is not checked.
  shortReply.i32(1).i32(3).str("Undo history start");
  EXPECT_NE(firstLine(rig.sendAndRun(shortReply)), "");
  EXPECT_EQ(names(rig.client->getUndoHistory()), std::vector<std::string>{"Undo history start"});
  EXPECT_TRUE(g_events.empty());
}

// ---------------------------------------------------------------------------------------------
// The audio interface: counts, sample rate, visualisation and group names

TEST(AudioInterfaceClient, DefaultsBeforeAnyReply) {
  Rig::Options options;
  options.attachBase = false;
  Rig rig(options);
  EXPECT_EQ(rig.client->getInternalChannelCount(), 2);
  EXPECT_EQ(rig.client->getGroupCount(), 2);
  EXPECT_EQ(rig.client->getInputChannelCount(), 2);
  EXPECT_EQ(rig.client->getOutputChannelCount(), 2);
  EXPECT_EQ(rig.client->getSidechainChannelCount(), 0);
  // The rate and the counts above are the client's own starting values. The other tests that run
  // without a data provider compare against them.
  EXPECT_EQ(rig.client->getSampleRate(), 44100.0);
}

// A rate is taken when its sequence number is not below the last one taken, and each one taken
// raises one event. With 5 then 4 the first rate stays and one event is counted; with 5 then 5 the
// second wins and two are counted.
TEST(AudioInterfaceClient, SampleRateRepliesInSequenceOrder) {
  struct Case {
    std::vector<std::pair<int, double>> replies; // sequence number, rate
    double rate;
    int events;
  };
  std::vector<Case> const cases = {
      {{{5, 48000.0}, {4, 96000.0}}, 48000.0, 1}, // an older number is ignored
      {{{5, 48000.0}, {5, 96000.0}}, 96000.0, 2}, // an equal one is taken
      {{{1, 48000.0}, {2, 88200.0}, {9, 96000.0}}, 96000.0, 3},
      {{{0, 22050.0}}, 22050.0, 1},                // the first accepted number is 0
      {{{3, 48000.0}, {-1, 8000.0}}, 48000.0, 1},
  };
  for (auto const& c : cases) {
    Rig::Options options;
    // With a provider, init would already have taken a rate with number 1, and the case that
    // starts at 0 would be ignored as older.
    options.attachBase = false;
    Rig rig(options);
    g_events.clear();
    for (auto const& r : c.replies) {
      Reply reply("update-sample-rate");
      reply.i32(r.first).f64(r.second);
      rig.send(reply);
    }
    EXPECT_EQ(rig.client->getSampleRate(), c.rate) << c.replies.size();
    EXPECT_EQ(int(g_events.size()), c.events) << c.replies.size();
  }
}

TEST(AudioInterfaceClient, ChannelCountReplies) {
  // {internal, groups, inputs, outputs, side chain} after the reply; a short reply changes nothing.
  struct Case {
    char const* name;
    std::vector<int> args;
    std::vector<int> counts;
    char const* event; // "" when none is raised
    bool fails;
  };
  std::vector<Case> const cases = {
      {"update-internal-channel-count", {8}, {8, 2, 2, 2, 0}, "update-internal-channel-count", false},
      {"update-group-count", {6}, {2, 6, 2, 2, 0}, "update-group-count", false},
      {"update-io-channel-counts", {4, 6, 2}, {2, 2, 4, 6, 2}, "update-io-channel-counts", false},
      {"update-io-channel-counts", {4, 6}, {2, 2, 2, 2, 0}, "", true},
      {"update-internal-channel-count", {}, {2, 2, 2, 2, 0}, "", true},
      {"update-group-count", {}, {2, 2, 2, 2, 0}, "", true},
  };
  for (auto const& c : cases) {
    Rig::Options options;
    options.attachBase = false;
    // A new Rig for each case, so the counts that a case does not touch are the starting values
    // again.
    Rig rig(options);
    g_events.clear();
    Reply reply(c.name);
    for (int v : c.args)
      reply.i32(v);
    // Goes through the other thread because a reply run nested in send() would only log its error,
    // and the test needs it.
    EXPECT_EQ(firstLine(rig.sendAndRun(reply)) != "", c.fails) << c.name << " " << c.args.size();
    qel::CAudioInterfaceClient const& k = *rig.client;
    EXPECT_EQ((std::vector<int>{k.getInternalChannelCount(), k.getGroupCount(), k.getInputChannelCount(),
                                k.getOutputChannelCount(), k.getSidechainChannelCount()}),
              c.counts)
        << c.name << " " << c.args.size();
    EXPECT_EQ(g_events, c.event[0] ? std::vector<std::string>{c.event} : std::vector<std::string>{}) << c.name;
  }
}

TEST(AudioInterfaceClient, VisualisationTrafficGoesToTheProcessor) {
  Rig rig;
  // The first half lets the interface base send its own messages; the second half sends hand-made
  // ones with the same effect. Together they show that both ends agree on the message names.
  rig.base->startViz(-1);
  rig.base->clearClient();
  rig.base->stopViz(-1);
  EXPECT_EQ(rig.viz.calls, (std::vector<std::string>{"start", "clear", "stop"}));
  rig.viz.calls.clear();
  rig.send(Reply("start-viz").i32(0));
  rig.send(Reply("viz-data").i32(42));
  rig.send(Reply("export-slot-names").i32(3));
  rig.send(Reply("clear-client"));
  rig.send(Reply("stop-viz"));
  EXPECT_EQ(rig.viz.calls, (std::vector<std::string>{"start", "viz 42", "slots 3", "clear", "stop"}));

  // Without a processor it is all ignored, and nothing fails.
  rig.client->vizProcessor = nullptr;
  for (char const* name : {"start-viz", "viz-data", "export-slot-names", "clear-client", "stop-viz"}) {
    // Sent without arguments. With a processor the two data messages would fail in its read, so
    // the empty error shows that the client does not look at the payload when nobody takes it.
    Reply reply(name);
    EXPECT_EQ(firstLine(rig.sendAndRun(reply)), "") << name;
  }
  EXPECT_EQ(rig.viz.calls.size(), 5u);
}

TEST(AudioInterfaceClient, GroupNamesFromTheGroupNamesParameter) {
  using Names = std::vector<std::pair<int, char const*>>;
  auto expectNames = [](qel::CAudioInterfaceClient const& client, Names const& cases, char const* when) {
    for (auto const& c : cases)
      EXPECT_EQ(text(client.getGroupName(c.first)), c.second) << when << ", group " << c.first;
  };
  {
    Rig rig; // no "group-names-param"
    // The fallback is the group index plus one, so group 0 is "1" and group 9 is "10".
    expectNames(*rig.client, {{0, "1"}, {3, "4"}, {9, "10"}}, "without a parameter");
  }

  Rig::Options options;
  options.groupNamesParam = "plugin.group-names";
  Rig rig(options);
  expectNames(*rig.client, {{0, "1"}, {9, "10"}}, "before a description");

  // A text parameter, one element per group in its group 0, described once the client listens.
  rig.build<CObject>(rig.inst.shared.get(), "audio:cvt-text", "names", {});
  // Used for the description, its defaults and the later change alike. The client takes only
  // changes of the described layout, as the change of doubles further down shows.
  qel::CAudioParamStorageInfo const layout{1, 1, false, false};
  auto* info = new qel::CAudioParamInfo();
  rig.inst.infos.push_back(info);
  info->Name = CString("plugin.group-names");
  info->Info = layout;
  info->ConverterNames.add(CString("names"));
  ASSERT_EQ(firstLine(info->parseConverterNames()), "");
  ASSERT_EQ(firstLine(info->parseMinMaxValues(CString(), CString())), "");
  qel::CAudioParamData defaultNames;
  std::vector<double> keys;
  // The elements of a text parameter are numeric keys and the strings lie in a separate data
  // object. Each name is added there and its key stored as a double, in group order.
  for (char const* name : {"Front", "Rear", "Centre", "Sub"})
    keys.push_back(defaultNames.addString(CString(name)));
  auto defaults = qeltest::change(9999, 0, keys, true, layout);
  // The keys mean something only together with the object that issued them, so the change has to
  // carry it along.
  defaults.Data = &defaultNames;
  EXPECT_TRUE(info->DefValues.setElements(defaults));
  qel::CAudioParam* param = rig.inst.param("plugin.group-names");
  param->assignParamInfo(info, nullptr, qeltest::queued());
  // Four defaults cover groups 0 to 3. A group beyond them, such as 4 or 9, gets the first
  // default, not its number.
  expectNames(*rig.client, {{0, "Front"}, {3, "Sub"}, {4, "Front"}, {9, "Front"}}, "defaults");

  // Group 0 now holds one element: the others come from the defaults, or the first default.
  qel::CAudioParamData userNames;
  std::vector<double> const userKeys{double(userNames.addString(CString("Guitar")))};
  auto named = qeltest::change(0, 0, userKeys, true, layout);
  named.Data = &userNames;
  param->setElements(named, nullptr, qeltest::queued());
  rig.loop.runUntilIdle();
  // The lookup goes from the value in group 0, to the default of the same index, to the first
  // default. Group 0 finds "Guitar", group 1 falls to "Rear", and group 9 has neither and gets
  // "Front".
  expectNames(*rig.client, {{0, "Guitar"}, {1, "Rear"}, {3, "Sub"}, {9, "Front"}}, "one element");

  // A change of another layout is not taken.
  Reply doubles("update-param");
  // Listener id 1 is the client's own: it listened to the group names during init, before anything
  // else could take an id.
  doubles.i32(1);
  std::vector<double> const seven{7.0};
  auto other = qeltest::change(0, 0, seven, true);
  doubles.message.check(other.store(doubles.message.stream()));
  rig.send(doubles);
  expectNames(*rig.client, {{0, "Guitar"}}, "after a change of another layout");

  // The description withdrawn: numbers again.
  rig.send(Reply("update-param-info").i32(1).i32(0).i32(0));
  expectNames(*rig.client, {{0, "1"}, {9, "10"}}, "without a description");
}

TEST(AudioInterfaceClient, VisualisationListenersAndRequests) {
  Rig rig;
  g_commands.clear();
  // Listener ids count up across different first arguments: the same name with -1 and with 5 gives
  // two separate listeners, 1 and 2.
  EXPECT_EQ(rig.client->listenViz(-1, CString("meter")), 1);
  EXPECT_EQ(rig.client->listenViz(5, CString("meter")), 2);
  // Neither an unknown id nor one that is already gone fails or sends a message. "unlisten-viz" is
  // among the recorded commands, so any such message would appear in the list below.
  rig.client->unlistenViz(77); // never handed out
  rig.client->unlistenViz(1);
  rig.client->unlistenViz(1); // already gone
  rig.client->requestVizData(30.0);
  rig.client->requestExportSlotNames();
  EXPECT_EQ(firstLine(rig.client->runEvent(CString("import-channel-labels"))), "");
  // The recorded lines hold the arguments in message order. For listen-viz the listener id comes
  // last; for the requests the client id comes first, followed by the rate 30.0 shown as 30.
  EXPECT_EQ(g_commands, (std::vector<std::string>{"listen-viz -1 meter 1", "listen-viz 5 meter 2",
                                                  "request-viz-data 0 30", "request-export-slot-names 0",
                                                  "import-channel-labels"}));
  EXPECT_EQ(rig.base->VizListeners.getCount(), 1); // the first forgotten on the audio side
}

TEST(AudioInterfaceClientConcurrent, SampleRateFromTheCoreOnAnotherThreadReplacesOlderOnes) {
  Rig rig; // init took the core's rate with sequence number 1
  EXPECT_EQ(rig.client->getSampleRate(), 48000.0);
  g_events.clear();
  // Set before the thread starts, so the thread sees the new rate without further synchronisation.
  rig.provider.rate = 96000.0;
  // The interface base numbers its replies, so this one gets a higher number than the 1 that init
  // took and replaces that rate once it runs.
  std::thread core([&] { rig.base->updateSampleRate(-1); });
  core.join();
  EXPECT_EQ(rig.client->getSampleRate(), 48000.0); // not before the loop runs
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.client->getSampleRate(), 96000.0);
  EXPECT_EQ(g_events, std::vector<std::string>{"update-sample-rate"});

  // Number 1 is below the last one taken, so the reply changes nothing and raises no event. That
  // is why the final list has two events for the three replies since it was cleared.
  rig.send(Reply("update-sample-rate").i32(1).f64(22050.0)); // built before the last one taken
  EXPECT_EQ(rig.client->getSampleRate(), 96000.0);
  rig.provider.rate = 44100.0;
  rig.client->requestSampleRate(); // a new number again
  EXPECT_EQ(rig.client->getSampleRate(), 44100.0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"update-sample-rate", "update-sample-rate"}));
}
