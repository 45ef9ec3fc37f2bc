#include "Audio/CAudioWrapper.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/CAudioRecordLimits.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CDCDAWContext.h"
#include "Audio/CDSPBlockManager.h"
#include "Audio/DCDAWVectorOps.h"
#include "Audio/Processes/CModMeter.h"
#include "Audio/Processes/CModNode.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CMemoryStream.h"
#include "Core/CRealtimeThread.h"
#include "Core/CSystem.h"
#include "Platform/FloatingPoint.h"

namespace qel {

namespace {

// Texts the audio side may copy in one cycle from its first on (a program's or a state's names and
// labels), before the pool's reserve deepens for the classes it has drawn on.
constexpr int kTextCopiesPerCycle = 128;

CString decimal(char const* prefix, int number) { return CString(prefix) + dec(number); }

// The names under which a channel group still counts as named automatically.
bool isAutomaticGroupName(int group, CString const& name) {
  if (group == 0) {
    static char const* const names[] = {"1", "G1", "G-1", "MONO", "STEREO", "ALL CH", "MULTI"};
    for (char const* n : names)
      if (name == n)
        return true;
    return false;
  }
  return name == decimal("", group + 1) || name == decimal("G", group + 1) || name == decimal("G-", group + 1);
}

bool isDefinedAs(CAudioParam* param, int dataType) {
  return param && param->getInfo() && param->getInfo()->Info.DataType == dataType;
}

// Element i of group 0, rounded; `missing` when the group does not hold it.
int tableValue(CAudioParamStorage const& values, int i, int missing) {
  if (values.getGroupCount() < 1 || i >= values.getElementCount(0) || values.getValues(0) == nullptr)
    return missing;
  return roundHalfAwayToInt32(values.getValues(0)[i]);
}

CString tableString(CAudioParamStorage const& values, int i) {
  if (values.getGroupCount() < 1 || i >= values.getElementCount(0) || values.getValues(0) == nullptr)
    return CString();
  return values.getData().getString(keyOfValue(values.getValues(0)[i]));
}

// One change of elements 0 ... of group 0 that leaves the group with exactly these elements.
void setTable(CAudioParam* param, CAudioParamSync& lock, double const* values, int count, CAudioParamData const* data,
              void const* originator, CAudioParamDist const& dist) {
  CAudioParamChangeData change;
  change.Group = 0;
  change.FirstElement = 0;
  change.ElementCount = count;
  change.EndOfGroup = true;
  change.Originator = originator;
  change.Info = param->getInfo()->Info;
  change.Values = values;
  change.Data = data ? data : &param->Values.getData();
  param->setElements(change, &lock, dist);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and teardown

CAudioWrapper::CAudioWrapper() : ProgramChangeListener(this) {
  if (long err = openConsole()) {
    errorInfo(err)->echoLines();
    isError(err);
  }
}

CAudioWrapper::~CAudioWrapper() {
  ProgramChangeListener.setUpdateNotifier(nullptr, nullptr);
  WinSizeListener = nullptr;
  // The mirrors go before the tree that holds their parameters: a store notice from another
  // instance must not reach a parameter that is being released.
  GlobalParams.clear();
  HostAutomation.detach();
  // Events that waited for a block that never came hold their parameters: they go before them.
  delete WaitingEvents;
  WaitingEvents = nullptr;
  // A composite does not unlink its sub-processes when it goes: its owner disconnects it first.
  if (MainProcess)
    MainProcess->disconnect();
  MainProcess = nullptr;
  if (OutputProcess)
    OutputProcess->disconnect();
  OutputProcess = nullptr;
  OutputModule = nullptr;
  if (RootObject) {
    CObject* root = RootObject;
    RootObject = nullptr;
    root->release();
  }
  delete SpareEventList;
  SpareEventList = nullptr;
  closeConsole();
}

void CAudioWrapper::CProgramChangeListener::onUpdate(CUpdateData const* data) {
  if (Owner && data && data->Originator != Owner && Owner->IsInitialized)
    Owner->updateProgramDisplay();
}

// ---------------------------------------------------------------------------------------------
// Set-up

long CAudioWrapper::init() {
  TClock const start = CSystem::getClock();
  if (!Application)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioWrapper_init_NoApp No application object created.");
  if (long err = Application->initRootObject(RootObject, CString()))
    return QEL_PASS_ERROR(err, getFullName());

  cptr<CObject*> audio;
  if (long err = RootObject->findObjectChecked(audio, CString("shared::audio")))
    return QEL_PASS_ERROR(err, getFullName());
  CString const pluginTag = audio.Ptr->getStringAttribute(CString("plugin-tag"));
  CObject* plugin = nullptr;
  if (long err = RootObject->createChild(plugin, pluginTag, CString("plugin"), true, nullptr))
    return QEL_PASS_ERROR(err, getFullName());
  {
    cptr<CObject*> found;
    if (long err = RootObject->findObjectChecked(found, CString("plugin")))
      return QEL_PASS_ERROR(err, getFullName());
    PluginObject = found.Ptr;
    if (long err = RootObject->findObjectChecked(found, CString("shared::project")))
      return QEL_PASS_ERROR(err, getFullName());
    ProjectObject = found.Ptr;
  }

  AppName = ProjectObject->getStringAttribute(CString("app-name"));
  VendorName = ProjectObject->getStringAttribute(CString("app-vendor"));
  if (AppName.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioWrapper_init_PluginNameEmpty Plug-in name is empty.");
  if (VendorName.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioWrapper_init_VendorNameEmpty Vendor name is empty.");

  IntChannelCount = ProjectObject->getIntAttribute(CString("plugin-intchannel-count"));
  if (IntChannelCount < 1 || IntChannelCount > 16)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioWrapper_init_InvalidIntChannelCount Invalid 'plugin-intchannel-count' attribute value.");
  GroupCount = ProjectObject->getIntAttribute(CString("plugin-group-count"));
  if (GroupCount < 1 || GroupCount > 8)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioWrapper_init_InvalidGroupCount Invalid 'plugin-group-count' attribute value.");

  if (long err = acquirePluginCode())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = parseVersion())
    return QEL_PASS_ERROR(err, getFullName());

  TailSeconds = ProjectObject->getStringAttribute(CString("plugin-tail")).getDouble(0.4);

  {
    cptr<CAudioEnv*> env;
    cptr<CAudioParamCollector*> paramCollector;
    cptr<CAudioVizCollector*> vizCollector;
    cptr<CAudioInterfaceBase*> interfaceBase;
    cptr<CAudioExtParamList*> extParams;
    cptr<CAudioCCTable*> ccTable;
    cptr<CAudioParamRegistry*> registry;
    if (long err = RootObject->findObjectChecked(env, CString("plugin.audio-env")))
      return QEL_PASS_ERROR(err, getFullName());
    AudioEnv = env.Ptr;
    if (long err = RootObject->findObjectChecked(paramCollector, CString("plugin.param-collector")))
      return QEL_PASS_ERROR(err, getFullName());
    ProcessEnv.paramCollector = paramCollector.Ptr;
    if (long err = RootObject->findObjectChecked(vizCollector, CString("plugin.viz-collector")))
      return QEL_PASS_ERROR(err, getFullName());
    ProcessEnv.vizCollector = vizCollector.Ptr;
    if (long err = RootObject->findObjectChecked(interfaceBase, CString("plugin.interface-base")))
      return QEL_PASS_ERROR(err, getFullName());
    InterfaceBase = interfaceBase.Ptr;
    if (long err = RootObject->findObjectChecked(extParams, CString("plugin.ext-param-list")))
      return QEL_PASS_ERROR(err, getFullName());
    ExtParamList = extParams.Ptr;
    if (long err = RootObject->findObjectChecked(ccTable, CString("plugin.cctable")))
      return QEL_PASS_ERROR(err, getFullName());
    CCTable = ccTable.Ptr;
    if (long err = RootObject->findObjectChecked(registry, CString("plugin.param-registry")))
      return QEL_PASS_ERROR(err, getFullName());
    ParamRegistry = registry.Ptr;
  }

  ProcessEnv.audioEnv = AudioEnv;
  Context = nullptr;
  Context = new CDCDAWContext();
  ProcessEnv.context = Context.get();
  BlockManager = Context->getBlockManager(0);
  // The delay history is reserved once the host has told the rate (its set-up, the activation),
  // not here at the default rate: a host playing at another rate would have it made twice.

  CAudioParamCollector* collector = ProcessEnv.paramCollector;
  HostOversamplingModeParam = collector->getParam(CString("plugin.modMain.host-oversampling-mode"));
  HostOfflineParam = collector->getParam(CString("plugin.modMain.host-offline"));
  HostLatencyChangeParam = collector->getParam(CString("plugin.modMain.host-latency-change"));
  HistoryMissingParam = collector->getParam(CString("plugin.modMain.history-missing"));
  BypassEnableParam = collector->getParam(CString("plugin.modMain.bypass-enable"));

  AutoOversamplingRTMode = ProjectObject->getIntAttribute(CString("auto-oversampling-rtmode"));
  IsVizAlwaysActive = ProjectObject->getBoolAttribute(CString("is-viz-always-active"));
  UseHostTempo = ProjectObject->getBoolAttribute(CString("use-host-bpm"));
  if (UseHostTempo) {
    HostTempo = -1.0;
    HostBPMParam = collector->getParam(CString("plugin.modMain.host-bpm"));
  }
  UseHostRecording = ProjectObject->getBoolAttribute(CString("use-host-recording"));
  if (UseHostRecording) {
    IsHostRecording = false;
    HostRecParam = collector->getParam(CString("plugin.modMain.host-rec"));
  }

  {
    cptr<CAudioProcessDefBase*> mainDef;
    if (long err = RootObject->findObjectChecked(mainDef, CString("shared::audio.modMain")))
      return QEL_PASS_ERROR(err, getFullName());
    MainProcessName = CString("plugin.modMain");
    if (long err = mainDef.Ptr->createProcess(MainProcess, &MainProcessName, &ProcessEnv, 0, 0, BlockManager, false, false))
      return QEL_PASS_ERROR(err, getFullName());
    cptr<CAudioProcessDefBase*> outputDef;
    if (long err = RootObject->findObjectChecked(outputDef, CString("shared::audio.modOutput")))
      return QEL_PASS_ERROR(err, getFullName());
    OutputProcessName = CString("plugin.modOutput");
    if (long err =
            outputDef.Ptr->createProcess(OutputProcess, &OutputProcessName, &ProcessEnv, 0, 0, BlockManager, false, false))
      return QEL_PASS_ERROR(err, getFullName());
  }
  OutputModule = dynamic_cast<CModOutput*>(OutputProcess.get());
  if (!OutputModule)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioWrapper_init_InvalidOutProcessType Output process object 'shared::audio.modOutput' is not of "
                     "required 'CModOutput' type.");

  double const scale = LocalSettings.uiScale;
  WindowWidth = roundHalfAwayToInt32(scale * ProjectObject->getDoubleAttribute(CString("window-width")));
  WindowHeight = roundHalfAwayToInt32(scale * ProjectObject->getDoubleAttribute(CString("window-height")));
  UseWindowResizing = ProjectObject->getBoolAttribute(CString("use-window-resizing"));
  if (UseWindowResizing) {
    WindowSizeParam = collector->getParam(CString("plugin.modMain.main-window-size"));
    updateWindowSize();
    WinSizeListener = nullptr;
    WinSizeListener = new CWinSizeParamListener(this);
    WinSizeListener->setUpdateNotifier(collector, WindowSizeParam);
  }

  UseSidechain = ProjectObject->getBoolAttribute(CString("use-sidechain"));
  if (UseSidechain) {
    SidechainParam = collector->getParam(CString("plugin.modMain.io-params.sidechain"));
    SidechainMuteParam = collector->getParam(CString("plugin.modMain.io-params.sidechain-mute"));
  }
  UseRouting = ProjectObject->getBoolAttribute(CString("use-routing"));
  if (!UseRouting) {
    UseMidSide = false;
  } else {
    UseMidSide = ProjectObject->getBoolAttribute(CString("use-mid-side"));
    InChannelNamesParam = collector->getParam(CString("plugin.modMain.io-params.in-channel-names"));
    GroupNamesParam = collector->getParam(CString("plugin.modMain.io-params.group-names"));
    InRoutingParam = collector->getParam(CString("plugin.modMain.io-params.in-routing"));
    GroupingParam = collector->getParam(CString("plugin.modMain.io-params.grouping"));
    OutRoutingParam = collector->getParam(CString("plugin.modMain.io-params.out-routing"));
    if (UseMidSide)
      MSPairsParam = collector->getParam(CString("plugin.modMain.io-params.ms-pairs"));
  }
  // The registries whose presets write the routing tables ask the core to refresh the automatic
  // routing after they have applied one: the master registry, and the routing presets' own, so
  // that a routing preset that is the automatic routing plays at once what a restore of it plays.
  ParamRegistry->setRoutingProvider(this);
  if (UseRouting) {
    CObject* const routingRegistry = RootObject->findObject(CString("plugin.param-registry-io"));
    if (auto* registry = dynamic_cast<CAudioParamRegistry*>(routingRegistry))
      registry->setRoutingProvider(this);
  }

  {
    struct Mirror {
      char const* param;
      CAppData* store;
      char const* key;
    };
    static Mirror const mirrors[] = {
        {"plugin.modMain.lp-oversampling-enable", &AppDataLocal, "lp-oversampling-enable"},
        {"plugin.modMain.meter-rmstime", &AppDataLocal, "integration-time"},
        {"plugin.modMain.meter-releasetime", &AppDataLocal, "release-time"},
        {"plugin.modMain.meter-peaktime", &AppDataLocal, "peak-level-hold-time"},
        {"plugin.modMain.denorm-enable", &AppDataGlobal, "denorm-enable"},
        {"plugin.modMain.uicolor-params.mode-name", &AppDataLocal, "uicolor-name"},
        {"plugin.modMain.uicolor-params.palette", &AppDataLocal, "uicolor-palette"},
    };
    int const count = ProjectObject->getBoolAttribute(CString("use-new-palette")) ? 7 : 5;
    for (int i = 0; i < count; ++i)
      GlobalParams.add().attach(collector, CString(mirrors[i].param), mirrors[i].store, CString(mirrors[i].key));
  }

  // Host input reaches the main process through one edge of its input port 0.
  CAudioProcessBase* main = MainProcess.get();
  CAudioProcessPortData& input = main->getInputPort(0)->sources.add();
  input.outputIndex = 0;
  input.configSerial = &main->configSerial;
  main->updatePortDataObjsList();
  InputPortData = &input;
  main->attachDownlink(OutputProcess.get(), 0, 0);

  for (int i = 0; i < ExtParamList->getCount(); ++i) {
    CAudioExtParam* ext = (*ExtParamList)[i];
    ext->setHostBridge(this, i);
    // Keyed as the interface base keys its edit brackets; an element without such a key can never
    // be bracketed.
    int32_t key = 0;
    if (ext->getParam() && CAudioParamUndoData::editKey(ext->Group, ext->ElementIndex, key))
      ExtParamIndexMap[ext->getParam()][key] = i;
  }

  InputChannelCount = 1;
  OutputChannelCount = 1;
  SidechainChannelCount = 0;
  ChannelConfigChanged = true;
  OutputModule->hostChannelCount = 1;
  // The queue of the largest host block (every external parameter's points, the program and the
  // bypass) and the events its automation hands out are reserved here, so that processing does
  // not grow them.
  {
    int const points = ExtParamList->getCount() * kAutomationPointsPerParam + 2;
    int const reserved = points > kReservedEvents ? points : kReservedEvents;
    ExtEvents.updateCapacity(reserved);
    ExtEventsMerge.updateCapacity(reserved);
    HostAutomation.setup(ExtParamList, collector, points);
  }

  bool valid = false;
  OfflineOversamplingLevel = AppDataGlobal.getString(CString("oversampling-level"), CString("1")).getInt(1, &valid);
  if (!valid)
    OfflineOversamplingLevel = 1;
  updateHostOversamplingMode(false);

  char line[128];
  std::snprintf(line, sizeof line, "CAudioWrapper init time: %f s @ %f s", CSystem::getClockDiffSec(start),
                CSystem::getClockDiffSec(CSystem::AppInitClock));
  CConsole::writeToLog(line);
  return 0;
}

void CAudioWrapper::postInit() {
  if (InterfaceBase)
    InterfaceBase->setDataProvider(this);
  // The registry announces program changes when it is an update notifier.
  if (auto* notifier = dynamic_cast<CUpdateNotifier*>(ParamRegistry))
    ProgramChangeListener.setUpdateNotifier(notifier, nullptr);
  if (ProcessEnv.paramCollector)
    ProcessEnv.paramCollector->enableRegistries();
  startProcessing();
  finishProcessing();
  HostAutomation.bindMirrors();
  IsInitialized = true;
}

CObject* CAudioWrapper::getBaseConnector() const { return InterfaceBase ? InterfaceBase->Connector : nullptr; }

// ---------------------------------------------------------------------------------------------
// Automatic routing

CAudioWrapper::CRoutingLocks::CRoutingLocks(CAudioWrapper& core) {
  names.assign(core.InChannelNamesParam, nullptr);
  groupNames.assign(core.GroupNamesParam, nullptr);
  if (!isDefinedAs(core.InChannelNamesParam, 1) || !isDefinedAs(core.GroupNamesParam, 1))
    return;
  in.assign(core.InRoutingParam, nullptr);
  grouping.assign(core.GroupingParam, nullptr);
  out.assign(core.OutRoutingParam, nullptr);
  if (!isDefinedAs(core.InRoutingParam, 0) || !isDefinedAs(core.GroupingParam, 0) || !isDefinedAs(core.OutRoutingParam, 0))
    return;
  if (core.UseMidSide) {
    ms.assign(core.MSPairsParam, nullptr);
    if (!isDefinedAs(core.MSPairsParam, 0))
      return;
  }
  if (core.UseSidechain) {
    sc.assign(core.SidechainParam, nullptr);
    scMute.assign(core.SidechainMuteParam, nullptr);
    if (!isDefinedAs(core.SidechainParam, 0) || !isDefinedAs(core.SidechainMuteParam, 0))
      return;
  }
  ready = true;
}

CAudioWrapper::CRoutingTables CAudioWrapper::presentTables() const {
  CRoutingTables t;
  t.names = &InChannelNamesParam->Values;
  t.groupNames = &GroupNamesParam->Values;
  t.in = &InRoutingParam->Values;
  t.grouping = &GroupingParam->Values;
  t.out = &OutRoutingParam->Values;
  if (UseMidSide)
    t.ms = &MSPairsParam->Values;
  if (UseSidechain) {
    t.sc = &SidechainParam->Values;
    t.scMute = &SidechainMuteParam->Values;
  }
  return t;
}

bool CAudioWrapper::isRoutingAutomatic(CRoutingTables const& t) const {
  int const n = IntChannelCount;
  if (UseMidSide)
    for (int i = 0; i < n; ++i)
      if (tableValue(*t.ms, i, -1) != 0)
        return false;
  for (int k = 0; k < 8; ++k)
    if (!isAutomaticGroupName(k, tableString(*t.groupNames, k)))
      return false;
  int first = -1, last = -1, count = 0;
  if (UseSidechain) {
    for (int i = 0; i < n; ++i)
      if (tableValue(*t.scMute, i, 0) != 0) {
        if (first < 0)
          first = i;
        last = i;
        ++count;
      }
    if (count > 0) {
      if (last - first + 1 != count || !LabelsKnown)
        return false;
    } else {
      for (int i = 0; i < n; ++i)
        if (tableValue(*t.sc, i, -1) != i)
          return false;
    }
  }
  int z = n;
  // The output table follows the inputs one to one, or, for a single main input, sends that
  // channel to every output.
  bool plainOut = true, monoOut = true;
  for (int i = 0; i < n; ++i) {
    int const in = tableValue(*t.in, i, 0);
    if (z == n && in == 0)
      z = i;
    if (in != (i < z ? i + 1 : 0))
      return false;
    int const out = tableValue(*t.out, i, 0);
    bool const inRange = count > 0 && i >= first && i <= last;
    if (out != in && !(inRange && out == 0))
      plainOut = false;
    if (out != 1)
      monoOut = false;
  }
  if (!plainOut && !(monoOut && z - count == 1))
    return false;
  for (int i = 0; i < n; ++i)
    if (tableValue(*t.grouping, i, -1) != (i < z ? 0 : i / 2))
      return false;
  if (count > 0) {
    if (z - count != first)
      return false;
    for (int i = 0; i < first; ++i) {
      int const expected = count == 1 ? first : i < count ? first + i : i;
      if (tableValue(*t.sc, i, -1) != expected)
        return false;
    }
    for (int i = first; i <= last; ++i)
      if (tableValue(*t.sc, i, -1) != i)
        return false;
  }
  return true;
}

bool CAudioWrapper::routingCarriesEveryInput(int mainInputs, int outputs) {
  if (!UseRouting || mainInputs <= 0 || outputs <= 0)
    return false;
  CSyncKeeper labelsLock(ChannelLabelSync);
  CRoutingLocks locks(*this);
  // An automatic routing is rewritten for the new layout, one input to one output: it carries
  // every input only when there are as many outputs.
  if (!locks.ready || isRoutingAutomatic(presentTables()))
    return false;
  // The input table names each host input's internal channel; the output table each host
  // output's.
  int const n = IntChannelCount;
  for (int host = 0; host < mainInputs; ++host) {
    int const channel = host < n ? tableValue(InRoutingParam->Values, host, 0) : 0;
    bool carried = false;
    for (int o = 0; o < outputs && o < n && channel > 0 && !carried; ++o)
      carried = tableValue(OutRoutingParam->Values, o, 0) == channel;
    if (!carried)
      return false;
  }
  return true;
}

namespace {

// The automatic routing as ordinary changes of the parameters, in the caller's undo step and list.
class CRoutingChanges : public CAudioWrapper::CRoutingSink {
public:
  CRoutingChanges(void const* originator, CAudioParamDist const& dist) : m_originator(originator), m_dist(dist) {}
  bool write(CAudioParam* param, CAudioParamSync& lock, double const* values, int count,
             CAudioParamData const* data) override {
    setTable(param, lock, values, count, data, m_originator, m_dist);
    return true;
  }

private:
  void const* m_originator;
  CAudioParamDist const& m_dist;
};

// The automatic routing written into the values that a whole activation stages; the tables it
// does not change keep theirs.
class CStagedRouting : public CAudioWrapper::CRoutingSink {
public:
  explicit CStagedRouting(CAudioStagedValues& staged) : m_staged(staged) {}
  bool write(CAudioParam* param, CAudioParamSync& lock, double const* values, int count,
             CAudioParamData const* data) override {
    (void)lock;
    CAudioParamStorage* store = m_staged.find(param);
    if (store == nullptr)
      return true;
    CAudioParamChangeData change;
    change.Group = 0;
    change.FirstElement = 0;
    change.ElementCount = count;
    change.EndOfGroup = true;
    change.Info = param->getInfo()->Info;
    change.Values = values;
    change.Data = data ? data : &store->getData();
    return store->setElements(change);
  }

private:
  CAudioStagedValues& m_staged;
};

} // namespace

void CAudioWrapper::updateRouting(bool force, CAudioParamUndoData* undoData, CAudioEventList* eventList) {
  if (force)
    RoutingArmed = true;
  else if (!RoutingArmed)
    return;
  if (!UseRouting)
    return;
  CSyncKeeper labelsLock(ChannelLabelSync);
  // Every lock in the one order, held to the end.
  CRoutingLocks locks(*this);
  if (!locks.ready)
    return;
  CAudioParamDist const dist(undoData, eventList, false);
  CRoutingChanges changes(this, dist);
  writeAutomaticRouting(locks, presentTables(), changes);
}

bool CAudioWrapper::rewriteStagedRouting(CAudioStagedValues& staged) {
  if (!RoutingArmed || !UseRouting)
    return true;
  CSyncKeeper labelsLock(ChannelLabelSync);
  CRoutingLocks locks(*this);
  if (!locks.ready)
    return true;
  // What the tables hold once the activation is applied: the staged values where it changes
  // them, the present ones elsewhere.
  CRoutingTables tables = presentTables();
  auto use = [&staged](CAudioParam* param, CAudioParamStorage const*& table) {
    if (table)
      if (CAudioParamStorage const* next = staged.find(param))
        table = next;
  };
  use(InChannelNamesParam, tables.names);
  use(GroupNamesParam, tables.groupNames);
  use(InRoutingParam, tables.in);
  use(GroupingParam, tables.grouping);
  use(OutRoutingParam, tables.out);
  use(MSPairsParam, tables.ms);
  use(SidechainParam, tables.sc);
  use(SidechainMuteParam, tables.scMute);
  CStagedRouting rewrite(staged);
  return writeAutomaticRouting(locks, tables, rewrite);
}

bool CAudioWrapper::writeAutomaticRouting(CRoutingLocks& locks, CRoutingTables const& from, CRoutingSink& sink) {
  // Only a routing that is exactly the automatic one of some layout is rewritten.
  if (!isRoutingAutomatic(from))
    return true;
  int const n = IntChannelCount;
  int first = -1, last = -1;
  int const in = MainInputLabels.getCount();
  int const sc = SidechainInputLabels.getCount();
  int const total = in + sc;
  if (in == 0)
    return true;

  {
    CAudioParamData data;
    CBuffer<double, 64> keys;
    keys.updateCapacity(total);
    for (int i = 0; i < in; ++i)
      keys[i] = double(data.addString(MainInputLabels[i]));
    for (int j = 0; j < sc; ++j)
      keys[in + j] = double(data.addString(SidechainInputLabels[j]));
    if (!sink.write(InChannelNamesParam, locks.names, keys.data(), total, &data))
      return false;
  }
  {
    CAudioParamData data;
    double keys[8];
    keys[0] = double(data.addString(CString(in == 1 ? "MONO" : in == 2 ? "STEREO" : "MULTI")));
    for (int k = 1; k < 8; ++k)
      keys[k] = double(data.addString(decimal("G-", k + 1)));
    if (!sink.write(GroupNamesParam, locks.groupNames, keys, 8, &data))
      return false;
  }
  double table[kMaxOutputChannels];
  for (int i = 0; i < n; ++i)
    table[i] = i < total ? i + 1 : 0;
  if (!sink.write(InRoutingParam, locks.in, table, n, nullptr))
    return false;
  if (UseSidechain) {
    double mute[kMaxOutputChannels];
    if (!LabelsKnown || sc == 0 || n <= in) {
      for (int i = 0; i < n; ++i) {
        table[i] = i;
        mute[i] = 0;
      }
    } else {
      first = in;
      last = in + sc - 1 < n - 1 ? in + sc - 1 : n - 1;
      int const rangeCount = last - first + 1;
      for (int i = 0; i < n; ++i) {
        bool const inRange = i >= first && i <= last;
        mute[i] = inRange ? 1 : 0;
        if (inRange)
          table[i] = i;
        else if (i < in)
          table[i] = rangeCount == 1 ? first : i < rangeCount ? in + i : i;
        else
          table[i] = 0;
      }
    }
    if (!sink.write(SidechainParam, locks.sc, table, n, nullptr) ||
        !sink.write(SidechainMuteParam, locks.scMute, mute, n, nullptr))
      return false;
  }
  // A single main input feeds every output, so no output of a wider layout stays silent.
  for (int i = 0; i < n; ++i)
    table[i] = in == 1 ? 1 : i < total && !(first >= 0 && i >= first && i <= last) ? i + 1 : 0;
  if (!sink.write(OutRoutingParam, locks.out, table, n, nullptr))
    return false;
  for (int i = 0; i < n; ++i)
    table[i] = i < total ? 0 : i / 2;
  return sink.write(GroupingParam, locks.grouping, table, n, nullptr);
}

void CAudioWrapper::importChannelLabels() {
  CAudioParam* names = ProcessEnv.paramCollector->getParam(CString("plugin.modMain.io-params.in-channel-names"));
  // The history's room comes first, and before the parameter's lock: labels that could not be
  // undone are not imported.
  if (InterfaceBase && !InterfaceBase->reserveStep(nullptr)) {
    CConsole::writeToLog("Out of memory: the channel labels were not imported; the names stay as they were.");
    return;
  }
  auto* step = new CAudioParamUndoData();
  step->Name = CString("Channel label import");
  step->IsCombinable = false;
  step->CombineId = -1;
  bool changed = false;
  {
    // The label mutex before the parameter's lock, as in every routing update: the other order
    // could deadlock against the adapter writing new labels.
    CSyncKeeper labelsLock(ChannelLabelSync);
    CAudioParamSync lock(names, nullptr);
    int const in = MainInputLabels.getCount();
    int const total = in + SidechainInputLabels.getCount();
    auto label = [&](int i) -> CString const& { return i < in ? MainInputLabels[i] : SidechainInputLabels[i - in]; };
    bool same = true;
    if (isDefinedAs(names, 1))
      for (int i = 0; i < total && same; ++i)
        same = names->getStringElement(0, i, lock) == label(i);
    if (!same) {
      CAudioParamData data;
      CBuffer<double, 64> keys;
      keys.updateCapacity(total);
      for (int i = 0; i < total; ++i)
        keys[i] = double(data.addString(label(i)));
      setTable(names, lock, keys.data(), total, &data, this, CAudioParamDist(step, nullptr, false));
      changed = true;
    }
  }
  // The history is handed the step once the parameter is free: undo takes the history's mutex
  // before parameter locks.
  if (changed && InterfaceBase)
    InterfaceBase->addUndoData(step, nullptr);
  else
    delete step;
}

bool CAudioWrapper::setHostWindowSize(int width, int height) {
  (void)width, (void)height;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Global parameters

namespace {

// The sender of the mirrors' writes of their items: the data listeners leave them to the notice
// each mirror sends once its change is the item's.
char const OrderedWriteMark = 0;
void* orderedWrite() { return const_cast<char*>(&OrderedWriteMark); }

// The sender of that notice (CPublished), which also tells the mirror that sent it whether every
// other mirror took the change.
char const PublishedMark = 0;
void const* publishedMark() { return &PublishedMark; }

struct CPublished : CUpdateData {
  CPublished(CAudioWrapper::CGlobalParam const* maker, long id) : CUpdateData{publishedMark(), id}, Maker(maker) {}
  CAudioWrapper::CGlobalParam const* Maker;
  mutable bool Missed = false;
};

} // namespace

CAudioWrapper::CGlobalParam::~CGlobalParam() {
  DataListener.setUpdateNotifier(nullptr, nullptr);
  setUpdateNotifier(nullptr, nullptr);
}

void CAudioWrapper::CGlobalParam::attach(CAudioParamCollector* collector, CString const& paramName, CAppData* store,
                                         CString const& key) {
  Store = store;
  Key = key;
  ItemId = Store->getFilter(&Key);
  Param = collector->getParam(paramName);
  CAudioParamSync lock(Param, nullptr);
  if (CAudioParamInfo const* info = Param->getInfo()) {
    CAudioParamStorage const& defs = info->DefValues;
    double const value = defs.getElementValue(0, 0, 0.0);
    if (info->Info.DataType == 0 && info->Converters.getCount() > 0)
      DefaultText = info->Converters[0].Ptr->convertRealToString(*info, 0, value, &defs.getData(), 0);
    else if (info->Info.DataType == 1)
      DefaultText = defs.getData().getString(keyOfValue(value));
  }
  setUpdateNotifier(collector, Param);
  // Listening before reading: a change that another instance writes meanwhile is read again.
  DataListener.Owner = this;
  DataListener.setUpdateNotifier(Store, &Key);
  updateParam(&lock);
}

bool CAudioWrapper::CGlobalParam::updateParam(CAudioParamSync* held) {
  if (Param == nullptr || Store == nullptr)
    return true;
  CAudioParamSync lock(Param, held);
  CAudioParamInfo const* info = Param->getInfo();
  if (info == nullptr)
    return true;
  int const dataType = info->Info.DataType;
  if (dataType < 0 || dataType > 2 || (dataType == 0 && info->Converters.getCount() == 0))
    return true;
  // The item's bytes and the number of its change, as one; a change being written is answered
  // without waiting for its file.
  CByteBuffer bytes;
  uint64_t const stored = Store->getNumberedData(Key, bytes, dataType == 2 ? CAppData::kTagData : CAppData::kTagString);
  // A later change of this parameter is on its way to the item.
  if (Number > stored)
    return true;
  CAudioParamDist const dist(nullptr, nullptr, false);
  bool took = true;
  switch (dataType) {
  case 0: {
    bool ok = false;
    CString const text = CAppData::readStringItem(bytes, DefaultText);
    double const value = info->Converters[0].Ptr->convertStringToReal(*info, 0, text, &ok);
    // A text the converter cannot read changes nobody.
    if (ok)
      took = Param->setSingleElement(value, this, &lock);
    break;
  }
  case 1:
    took = Param->setStringElement(0, 0, CAppData::readStringItem(bytes, DefaultText), this, &lock, dist);
    break;
  default:
    if (bytes.capacity() > 0)
      took = Param->moveRawDataElement(0, 0, bytes, this, &lock, dist);
    break;
  }
  // Only a change taken is this parameter's: one dropped leaves it to be taken again.
  if (took)
    Number = stored;
  return took;
}

void CAudioWrapper::CGlobalParam::onUpdate(CUpdateData const* update) {
  if (update == nullptr || update->Originator == this || Param == nullptr || Store == nullptr)
    return;
  auto const* paramUpdate = static_cast<CAudioParamUpdateData const*>(update);
  if (paramUpdate->Sync == nullptr || paramUpdate->Sync->getParam() != Param)
    return;
  Number = CAppData::takeChangeNumber();
  paramUpdate->Sync->queueAfterUnlock(this);
}

void CAudioWrapper::CGlobalParam::runAfterUnlock(int32_t, double) {
  if (Param == nullptr || Store == nullptr)
    return;
  // The change's number, once taken: from then on a failure before the change is the item's
  // takes the parameter back to what the item holds, so that no instance keeps a value that the
  // others and the store never heard of.
  uint64_t number = 0;
  bool taken = false;
  // The other instances take the change as soon as it is the item's, not once its file is
  // written.
  bool published = false;
  // The store refused the change itself (its key, its folder): as before, logged.
  bool refusedByStore = false;
  bool refused = false;
  long err = 0;
  try {
    // What to write is taken under the parameter's mutex, and written with it free.
    int tag = CAppData::kTagString;
    CByteBuffer bytes;
    {
      CAudioParamSync lock(Param, nullptr);
      CAudioParamInfo const* info = Param->getInfo();
      CAudioParamStorage const& values = Param->Values;
      if (info == nullptr || values.getGroupCount() < 1 || values.getElementCount(0) < 1)
        return;
      number = Number;
      taken = true;
      double const value = values.getValues(0)[0];
      CString text;
      switch (info->Info.DataType) {
      case 0:
        if (info->Converters.getCount() == 0)
          return;
        text = info->Converters[0].Ptr->convertRealToString(*info, 0, value, &values.getData(), 0);
        break;
      case 1:
        text = values.getData().getString(keyOfValue(value));
        break;
      case 2:
        tag = CAppData::kTagData;
        bytes = values.getData().getRawData(keyOfValue(value));
        break;
      default:
        return;
      }
      if (tag == CAppData::kTagString)
        err = CAppData::makeStringItem(text, bytes);
    }
    // A change of a higher number made meanwhile leaves this one untold and unwritten.
    if (!err) {
      err = Store->setNumberedData(Key, bytes, orderedWrite(), tag, number, [this, &published] {
        published = true;
        CPublished const changed(this, ItemId);
        Store->sendUpdate(&changed);
        // Another instance could not take it: the store takes it back from every one.
        if (changed.Missed)
          throw std::bad_alloc();
      });
      refusedByStore = err != 0 && !published;
    }
  } catch (std::bad_alloc const&) {
    // Once the change is the item's, what failed is the store's or another instance's to tell.
    if (published)
      throw;
    refused = true;
  }
  if (!err && !refused)
    return;
  // A failed write sent the item back to what its file holds, and the store told every instance
  // (this one too) to take it again; a change that never became the item's is taken back here,
  // before anything else needs a block.
  if (taken && !published && !refusedByStore)
    takeBack(number);
  if (refused)
    err = QEL_ERROR(0, Key,
                    "@qelstr_CAudioWrapper_CGlobalParam_NoMemory Out of memory: the setting '%1' was not changed.", Key);
  echoAndDropError(QEL_ERROR(err, Key,
                             "@qelstr_CAudioWrapper_CGlobalParam_NotStored The setting '%1' could not be stored: every "
                             "instance keeps the value stored before.",
                             Key));
}

void CAudioWrapper::CGlobalParam::takeBack(uint64_t number) {
  CAudioParamSync lock(Param, nullptr);
  // A later change of its own is on its way to the item.
  if (Number != number)
    return;
  Number = 0;
  updateParam(&lock);
}

void CAudioWrapper::CGlobalParam::CDataListener::onUpdate(CUpdateData const* data) {
  if (Owner == nullptr || data == nullptr || data->Originator == orderedWrite())
    return;
  CPublished const* published = nullptr;
  if (data->Originator == publishedMark()) {
    published = static_cast<CPublished const*>(data);
    if (published->Maker == Owner)
      return;
  }
  bool took = false;
  try {
    took = Owner->updateParam();
  } catch (std::bad_alloc const&) {
  }
  // The change's maker takes it back from every instance; any other notice is the item's as it
  // is, which a parameter that could not take it now shows until the next one.
  if (!took && published)
    published->Missed = true;
}

// ---------------------------------------------------------------------------------------------
// Window size

void CAudioWrapper::CWinSizeParamListener::onUpdate(CUpdateData const* data) {
  (void)data;
  if (Owner)
    Owner->updateWindowSize();
}

bool CAudioWrapper::getMinWindowSize(int& width, int& height) const {
  int const minWidth = ProjectObject->getIntAttribute(CString("min-window-width"));
  int const minHeight = ProjectObject->getIntAttribute(CString("min-window-height"));
  if (minWidth < 1 || minHeight < 1)
    return false;
  double const scale = LocalSettings.uiScale;
  width = roundHalfAwayToInt32(minWidth * scale);
  height = roundHalfAwayToInt32(minHeight * scale);
  return true;
}

void CAudioWrapper::setWindowSizeParam(int width, int height) {
  if (!UseWindowResizing || WindowSizeParam == nullptr)
    return;
  CAudioParamSync lock(WindowSizeParam, nullptr);
  CAudioParamStorage const& values = WindowSizeParam->Values;
  if (WindowSizeParam->getInfo() == nullptr || !values.isDefined() || values.getInfo().DataType != 0)
    return;
  double const scale = LocalSettings.uiScale;
  double const size[2] = {double(roundHalfAwayToInt32(width / scale)), double(roundHalfAwayToInt32(height / scale))};
  CAudioParamChangeData change;
  change.Group = 0;
  change.FirstElement = 0;
  change.ElementCount = 2;
  change.EndOfGroup = false;
  change.Originator = this;
  change.Info = values.getInfo();
  change.Values = size;
  change.Data = &values.getData();
  WindowSizeParam->setElements(change, &lock, CAudioParamDist(nullptr, nullptr, false));
}

bool CAudioWrapper::updateWindowSize() {
  if (!UseWindowResizing || WindowSizeParam == nullptr)
    return false;
  int width = 0, height = 0;
  {
    CAudioParamSync lock(WindowSizeParam, nullptr);
    if (WindowSizeParam->getInfo() == nullptr)
      return false;
    CAudioParamStorage const& values = WindowSizeParam->Values;
    int const count = values.getGroupCount() > 0 ? values.getElementCount(0) : 0;
    double const scale = LocalSettings.uiScale;
    width = roundHalfAwayToInt32((count > 0 ? values.getValues(0)[0] : 400.0) * scale);
    height = roundHalfAwayToInt32((count > 1 ? values.getValues(0)[1] : 300.0) * scale);
    if (width == WindowWidth && height == WindowHeight)
      return true;
    WindowWidth = width;
    WindowHeight = height;
    if (!IsInitialized)
      return true;
  }
  return setHostWindowSize(width, height);
}

// ---------------------------------------------------------------------------------------------
// Identity

long CAudioWrapper::acquirePluginCode() {
  CString const& text = ProjectObject->getStringAttribute(CString("plugin-code"));
  if (text.getLength() != 4)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioWrapper_acquirePluginCode_PluginCodeError Invalid plug-in code in string '%1'.",
                     text);
  // Each term is added: a wide character above 255 carries into the next byte.
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i)
    code += uint32_t(text[i]) << (8 * (3 - i));
  PluginCode = code;
  return 0;
}

long CAudioWrapper::parseVersion() {
  CString const& text = ProjectObject->getStringAttribute(CString("app-version"));
  CStructArray<CString, 32> parts;
  text.split(parts, '.', true);
  int const n = parts.getCount();
  auto fail = [&text] {
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioWrapper_parseVersion_InvalidVersion Invalid version given in string '%1'.",
                     text);
  };
  if (n != 2 && n != 3)
    return fail();
  int numbers[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    bool valid = false;
    int value = parts[i].getInt(-1, &valid);
    numbers[i] = valid ? value : -1;
    if (numbers[i] < 0)
      return fail();
  }
  VersionMajor = numbers[0];
  VersionMinor = numbers[1];
  VersionMicro = numbers[2];
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Host state

long CAudioWrapper::storePresetData(COutputStream& stream) {
  // The state holds the host's automation too, and a loaded one is not overtaken by older points.
  handleAudioNotices();
  if (!ParamRegistry)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioWrapper_storePresetData_NotInitialized The plug-in is not initialised.");
  CWriteSeqBuffer record(256);
  if (long err = ParamRegistry->acquireHostState(record))
    return QEL_PASS_ERROR(err, getFullName());
  CByteBuffer flat;
  record.moveToBuffer(flat);
  if (long err = stream.writeCompressedData(flat, CAppData::kTagPreset))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioWrapper::loadPresetData(CInputStream& stream) {
  // The state holds the host's automation too, and a loaded one is not overtaken by older points.
  handleAudioNotices();
  if (!ParamRegistry)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioWrapper_storePresetData_NotInitialized The plug-in is not initialised.");
  // The block is read whole and checked before the registry sees any of it; the registry reads
  // the whole record before it applies a value.
  CByteBuffer record;
  if (long err = stream.readCompressedData(record, CAppData::kTagPreset))
    return QEL_PASS_ERROR(err, getFullName());
  CMemoryReader reader(record);
  // The host restores its own state: that is no step of the plug-in's undo history.
  long const err = ParamRegistry->activateHostState(reader);
  // A large load can empty the pool's free lists while the audio thread runs: its reserve is
  // made whole again at once.
  CMemoryBlockPoolAllocator::topUpReserves();
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioWrapper::storePresetData(CByteBuffer& buffer, bool isPreset, int header) {
  // The state holds the host's automation too, and a loaded one is not overtaken by older points.
  handleAudioNotices();
  if (!ParamRegistry)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioWrapper_storePresetData_NotInitialized The plug-in is not initialised.");
  CWriteSeqBuffer out(16384);
  if (long err = isPreset ? ParamRegistry->acquireHostState(out) : ParamRegistry->acquireBank(false, out))
    return QEL_PASS_ERROR(err, getFullName());
  CByteBuffer record;
  out.moveToBuffer(record);
  if (header != 0) {
    for (int i = 0; i < 4; ++i)
      out.writeInt32(0);
  }
  if (long err = out.writeCompressedData(record, isPreset ? CAppData::kTagPreset : CAppData::kTagBank))
    return QEL_PASS_ERROR(err, getFullName());
  out.moveToBuffer(buffer);
  return 0;
}

long CAudioWrapper::loadPresetData(unsigned char const* data, int count, bool isPreset, int header) {
  // The state holds the host's automation too, and a loaded one is not overtaken by older points.
  handleAudioNotices();
  if (!ParamRegistry)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioWrapper_storePresetData_NotInitialized The plug-in is not initialised.");
  int const skip = header != 0 ? 16 : 0;
  if (header != 0 && count <= 16)
    return 0;
  CMemoryReader block(data ? data + skip : nullptr, data ? count - skip : 0);
  CByteBuffer record;
  if (long err = block.readCompressedData(record, isPreset ? CAppData::kTagPreset : CAppData::kTagBank))
    return QEL_PASS_ERROR(err, getFullName());
  CMemoryReader reader(record);
  long const err = isPreset ? ParamRegistry->activatePreset(reader, true, -1) : ParamRegistry->activateBank(reader, true);
  CMemoryBlockPoolAllocator::topUpReserves();
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Counts asked by the interface base

int CAudioWrapper::getInputChannelCount() const { return InputChannelCount; }

int CAudioWrapper::getOutputChannelCount() const { return OutputChannelCount; }

int CAudioWrapper::getSidechainChannelCount() const { return SidechainChannelCount; }

double CAudioWrapper::getSampleRate() const {
  if (!AudioEnv)
    return 44100.0;
  CSyncKeeperSpin keep(AudioEnv->spinLock);
  return AudioEnv->sampleRate;
}

namespace {

// The host's index of a parameter's element, or null when the host does not know it.
int const* findHostIndex(CMap<CAudioParam*, CMap<int, int> >& indices, CAudioParam* param, int group, int element) {
  auto* node = indices.findNode(param);
  int32_t key = 0;
  if (!node || !CAudioParamUndoData::editKey(group, element, key))
    return nullptr;
  auto* entry = node->value.findNode(key);
  return entry ? &entry->value : nullptr;
}

} // namespace

void CAudioWrapper::beginParamEdit(CAudioParam* param, int group, int element) {
  int const* index = findHostIndex(ExtParamIndexMap, param, group, element);
  if (index && IsInitialized)
    performBeginParamEdit(*index);
}

void CAudioWrapper::endParamEdit(CAudioParam* param, int group, int element) {
  int const* index = findHostIndex(ExtParamIndexMap, param, group, element);
  if (index && IsInitialized)
    performEndParamEdit(*index);
}

// ---------------------------------------------------------------------------------------------
// Host events

void CAudioWrapper::addExtEventAutomation(int offset, int index, double value) {
  if (ExtEventCount >= ExtEvents.capacity())
    ExtEvents.updateCapacity(ExtEventCount + 1);
  // An offset behind the block's start would make a chunk negative: it applies at the start.
  ExtEvents[ExtEventCount++] = CExtEvent{offset < 0 ? 0 : offset, 1, index, value};
}

namespace {

// The end of the ascending run of events that starts at `from`.
int runEnd(CAudioWrapper::CExtEvent const* e, int from, int count) {
  int i = from + 1;
  while (i < count && e[i - 1].offset <= e[i].offset)
    ++i;
  return i;
}

} // namespace

void CAudioWrapper::sortExtEvents() {
  NextExtEvent = 0;
  SamplePosition = 0;
  int const n = ExtEventCount;
  if (n < 2 || runEnd(ExtEvents.data(), 0, n) == n)
    return;
  if (ExtEventsMerge.capacity() < n)
    ExtEventsMerge.updateCapacity(n);
  // Bottom-up merges of neighbouring runs; the left run wins ties, which keeps the order in which
  // events of one offset were queued.
  CExtEvent* from = ExtEvents.data();
  CExtEvent* to = ExtEventsMerge.data();
  for (;;) {
    int runs = 0;
    for (int i = 0; i < n;) {
      int const mid = runEnd(from, i, n);
      int const end = mid < n ? runEnd(from, mid, n) : n;
      int a = i, b = mid, k = i;
      while (a < mid && b < end)
        to[k++] = from[b].offset < from[a].offset ? from[b++] : from[a++];
      while (a < mid)
        to[k++] = from[a++];
      while (b < end)
        to[k++] = from[b++];
      ++runs;
      i = end;
    }
    CExtEvent* const swap = from;
    from = to;
    to = swap;
    if (runs <= 1)
      break;
  }
  if (from != ExtEvents.data())
    std::memcpy(ExtEvents.data(), from, sizeof(CExtEvent) * size_t(n));
}

int CAudioWrapper::dueExtEvents(int& chunk) const {
  int due = 0;
  for (int i = NextExtEvent; i < ExtEventCount; ++i, ++due) {
    CExtEvent const& event = ExtEvents[i];
    if (event.offset != SamplePosition) {
      int const left = event.offset - SamplePosition;
      if (left < chunk)
        chunk = left;
      break;
    }
  }
  return due;
}

void CAudioWrapper::applyExtEvents(int count) {
  for (int end = NextExtEvent + count; NextExtEvent < end; ++NextExtEvent) {
    CExtEvent const& event = ExtEvents[NextExtEvent];
    if (event.type == 0)
      handleExtEventMIDI(event);
    else if (event.type == 1)
      handleExtEventAutomation(event);
  }
}

void CAudioWrapper::handleExtEventMIDI(CExtEvent const& event) { (void)event; }

void CAudioWrapper::handleExtEventAutomation(CExtEvent const& event) { HostAutomation.apply(event.index, event.value); }

void CAudioWrapper::beginEventCycle() {
  if (ProcessEnv.paramCollector)
    ProcessEnv.paramCollector->beginCycle();
}

void CAudioWrapper::postHostOffline(bool offline) {
  HostAutomation.post(CAudioHostAutomation::kNoticeOffline, offline ? 1.0 : 0.0);
}

// ---------------------------------------------------------------------------------------------
// What the audio thread leaves for the main thread

void CAudioWrapper::handleAudioNotices() {
  if (NoticesBusy.exchange(true, std::memory_order_acquire))
    return;
  int index = 0;
  double value = 0.0;
  bool derived = false;
  uint32_t seen = 0;
  while (HostAutomation.take(index, value, derived, seen)) {
    if (index >= 0) {
      CAudioExtParam* ext = HostAutomation.getExtParam(index);
      if (ext != nullptr && ext->applyAutomationFromAudio(value, derived, seen))
        automationApplied(index, value);
    } else if (index == -1 - CAudioHostAutomation::kNoticeChannels) {
      channelCountsChanged();
    } else if (index == -1 - CAudioHostAutomation::kNoticeLatency) {
      setLatencyChange();
    } else if (index == -1 - CAudioHostAutomation::kNoticeOffline) {
      hostOfflineChanged(value != 0.0);
    }
  }
  // What processes made or destroyed on the audio thread left for this thread.
  if (ProcessEnv.paramCollector)
    ProcessEnv.paramCollector->handleDeferred();
  // What the audio thread drew from the pool's reserve since the last call comes back here.
  CMemoryBlockPoolAllocator::topUpReserves();
  NoticesBusy.store(false, std::memory_order_release);
}

void CAudioWrapper::automationApplied(int index, double value) { (void)index, (void)value; }

void CAudioWrapper::hostOfflineChanged(bool offline) { updateHostOversamplingMode(offline); }

void CAudioWrapper::channelCountsChanged() {
  if (InterfaceBase)
    InterfaceBase->updateIOChannelCounts(-1);
  updateRouting(true, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Formats

bool CAudioWrapper::setInputFormat(int mainChannels, bool main64, bool mainInterleaved, int sideChannels, bool side64,
                                   bool sideInterleaved) {
  if (mainChannels < 0 || sideChannels < 0 || mainChannels + sideChannels > kMaxInputChannels)
    return false;
  // The flags are read by the audio thread alone; the counts are also asked for by the user
  // interface, and are atomic.
  MainIn64 = main64;
  MainInInterleaved = mainInterleaved;
  SideIn64 = side64;
  SideInInterleaved = sideInterleaved;
  if (mainChannels + sideChannels != InputChannelCount || sideChannels != SidechainChannelCount) {
    InputChannelCount = mainChannels + sideChannels;
    SidechainChannelCount = sideChannels;
    ChannelConfigChanged = true;
  }
  return true;
}

bool CAudioWrapper::setOutputFormat(int channels, bool is64, bool interleaved) {
  if (channels < 0 || channels > kMaxOutputChannels)
    return false;
  Out64 = is64;
  OutInterleaved = interleaved;
  OutputModule->is64Bit = is64;
  OutputModule->isInterleaved = interleaved;
  OutputModule->hostChannelCount = channels;
  if (channels != OutputChannelCount) {
    OutputChannelCount = channels;
    ChannelConfigChanged = true;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Block processing

void CAudioWrapper::takeEvents(double firstChunkSeconds) {
  CAudioParamCollector* collector = ProcessEnv.paramCollector;
  CAudioVizCollector* viz = ProcessEnv.vizCollector;
  CPtrKeeper<CAudioVizCollector::CAttachments*> attachments;
  bool slotsChanged = false;
  bool published = false;
  collector->beginCycle();
  // A list whose hand-out a refused block stopped goes first, from the event refused on. Until it
  // is out the pending list stays where it is, merging what is queued (its own bound), so that the
  // events wait in the order they were made and never more than those two lists of them.
  if (WaitingEvents != nullptr && handOutFrom(WaitingFrom, WaitingEvents))
    recycleEventList(WaitingEvents);
  bool const waiting = WaitingEvents != nullptr;
  CAudioEventList* events = nullptr;
  // Another thread holds the lock while it queues a change or publishes the meters' attachments:
  // never waited for. What it guards stays where it is for the next block, whose first chunk
  // takes it before the host's points of that block, which are newer.
  bool const taken = AudioEnv->spinLock.tryLock();
  // A batch that holds places in the pending list (`CAudioParamCollector::promiseRoom`) joins it
  // later: the list stays for it, and its changes wait in order as where the lock is busy.
  bool took = false;
  if (taken) {
    AudioEnv->timeStamp = AudioEnv->time + firstChunkSeconds;
    AudioEnv->vizRate = AudioEnv->requestedVizRate;
    published = viz->hasPublishedAttachments();
    if (published)
      viz->acquireLatestAttachments(attachments, slotsChanged);
    took = !waiting && collector->Promised == 0;
    if (took) {
      events = collector->Pending;
      collector->Pending = nullptr;
      // The list emptied last block becomes the collector's next pending list in the same hold.
      if (collector->Spare == nullptr) {
        collector->Spare = SpareEventList;
        SpareEventList = nullptr;
      }
    }
    AudioEnv->spinLock.unlock();
  }
  bool const out = events == nullptr || handOutFrom(events->getHead(), events);
  if (events != nullptr && out)
    recycleEventList(events);
  // The points of the blocks whose changes wait (the lock busy, a batch on its way, a hand-out
  // refused) play at once and are held back as well, to be applied again once the changes made
  // before them are out (`CAudioHostAutomation::holdBack`).
  bool const caughtUp = took && out;
  HostAutomation.holdBack(!caughtUp);
  if (caughtUp && HostAutomation.hasHeldBack())
    HostAutomation.applyHeldBack();
  // After the events: a meter's switch reaches the processes at once, and so after every change
  // of its parameter queued before it (in a block whose lock is busy, it waits too).
  if (taken && (published || viz->exportRoutesInUse() || viz->hasDueSwitches()))
    viz->updateAttachments(attachments, slotsChanged);
}

bool CAudioWrapper::handOutFrom(CAudioEventListItem* first, CAudioEventList* list) {
  CAudioEventListItem* const refused = first ? ProcessEnv.paramCollector->handOut(first) : nullptr;
  // A point held back is older than a change made after it that is out now.
  if (first != refused && HostAutomation.hasHeldBack())
    HostAutomation.overtakenBy(first, refused);
  if (refused == nullptr)
    return true;
  WaitingEvents = list;
  WaitingFrom = refused;
  return false;
}

void CAudioWrapper::recycleEventList(CAudioEventList* list) {
  if (list == WaitingEvents)
    WaitingEvents = nullptr;
  list->clear();
  if (SpareEventList == nullptr)
    SpareEventList = list;
  else
    delete list;
}

static_assert(CAudioWrapper::kMaxChunk <= CDSPBlockManager::kSilentSamples, "the silent block covers every chunk");

void CAudioWrapper::addInPortData(void** buffers, int count, int position, bool interleaved, bool is64, int first,
                                  int channels) {
  CAudioProcessPortData& edge = *InputPortData;
  CAudioBlock* const records = edge.channels;
  CAudioBlock* const recordsEnd = records + edge.channelCount;
  // In locals: the stores into the records and blocks leave them alone.
  CDSPBlockManager* const manager = BlockManager;
  int const bytes = count * int(sizeof(double));
  bool const planarFloat = buffers != nullptr && !interleaved && !is64;
  for (int k = 0; k < channels; ++k) {
    CAudioBlock* record = edge.byChannel[first + k];
    // Only the records of the edge's current layout reach the graph: a channel beyond it (the host
    // sends more than the edge was last configured for) is ignored, since its block would never
    // be taken and so never given back.
    if (record == nullptr || record < records || record >= recordsEnd)
      continue;
    dspblk block = manager->tryAlloc(bytes);
    // Refused (the reserve made at the start did not hold): the channel is silent for this chunk.
    if (block == nullptr) {
      record->data = manager->silence();
      continue;
    }
    // The usual host block first: one float array per channel.
    if (planarFloat && buffers[k] != nullptr) {
      DCDAW_widen(block, static_cast<float const*>(buffers[k]) + position, count);
      record->data = block;
      continue;
    }
    void const* buffer = buffers == nullptr ? nullptr : interleaved ? buffers[0] : buffers[k];
    if (buffer == nullptr) {
      std::memset(block, 0, sizeof(double) * size_t(count));
    } else if (interleaved) {
      long const stride = channels;
      long const base = long(position) * stride + k;
      if (is64) {
        double const* src = static_cast<double const*>(buffer) + base;
        for (int j = 0; j < count; ++j)
          block[j] = src[j * stride];
      } else {
        DCDAW_widenStrided(block, static_cast<float const*>(buffer) + base, channels, count);
      }
    } else if (is64) {
      std::memcpy(block, static_cast<double const*>(buffer) + position, sizeof(double) * size_t(count));
    } else {
      DCDAW_widen(block, static_cast<float const*>(buffer) + position, count);
    }
    record->data = block;
  }
  edge.sampleCount = count;
}

void CAudioWrapper::copyOutput(void** outputs, int count, int position) {
  CModOutput* out = OutputModule;
  int const m = out->hostChannelCount;
  bool const is64 = out->is64Bit;
  bool const interleaved = out->isInterleaved;
  // A port has one slot per channel number, so each host channel is written at most once and
  // every written channel takes the same length: one bit per written channel says it all.
  uint32_t written = 0;
  static_assert(kMaxOutputChannels < 32, "one bit per host output channel");
  int k = 0;
  if (out->acquireInputData()) {
    k = out->sampleCount < count ? out->sampleCount : count;
    CAudioProcessBase::CInputPort const* port = out->mainPort;
    int const n = port != nullptr && k > 0 && outputs != nullptr ? port->channelCount : 0;
    // The usual host block first: one float array per channel.
    bool const planarFloat = !interleaved && !is64;
    CAudioBlock const* const* const slots = n > 0 ? port->slotData : nullptr;
    for (CAudioBlock const* const* s = slots, * const* end = s + (planarFloat ? n : 0); s != end; ++s) {
      CAudioBlock const* slot = *s;
      if (slot == nullptr || slot->data == nullptr)
        continue;
      unsigned const ch = unsigned(slot->channel);
      if (ch >= unsigned(m) || outputs[ch] == nullptr)
        continue;
      DCDAW_narrow(static_cast<float*>(outputs[ch]) + position, slot->data, k);
      written |= 1u << ch;
    }
    for (int i = 0; i < (planarFloat ? 0 : n); ++i) {
      CAudioBlock const* slot = slots[i];
      if (slot == nullptr || slot->data == nullptr)
        continue;
      int const ch = slot->channel;
      if (ch < 0 || ch >= m)
        continue;
      double const* src = slot->data;
      if (interleaved) {
        if (outputs[0] == nullptr)
          continue;
        if (is64) {
          double* dst = static_cast<double*>(outputs[0]);
          for (int j = 0; j < k; ++j)
            dst[long(position + j) * m + ch] = src[j];
        } else {
          DCDAW_narrowStrided(static_cast<float*>(outputs[0]) + long(position) * m + ch, m, src, k);
        }
      } else {
        // One double array per channel (float arrays took the loop above).
        if (outputs[ch] == nullptr)
          continue;
        std::memcpy(static_cast<double*>(outputs[ch]) + position, src, sizeof(double) * size_t(k));
      }
      written |= 1u << ch;
    }
    out->closeInputData();
  }
  // The usual chunk wrote every channel in full: nothing is left to silence.
  if (outputs == nullptr || (k >= count && written == (1u << m) - 1u))
    return;
  for (int ch = 0; ch < m; ++ch) {
    int const from = position + ((written >> ch) & 1u ? k : 0);
    int const to = position + count;
    if (from >= to)
      continue;
    if (interleaved) {
      if (outputs[0] == nullptr)
        continue;
      for (int j = from; j < to; ++j) {
        if (is64)
          static_cast<double*>(outputs[0])[long(j) * m + ch] = 0.0;
        else
          static_cast<float*>(outputs[0])[long(j) * m + ch] = 0.0f;
      }
    } else if (outputs[ch] != nullptr) {
      if (is64)
        std::memset(static_cast<double*>(outputs[ch]) + from, 0, sizeof(double) * size_t(to - from));
      else
        std::memset(static_cast<float*>(outputs[ch]) + from, 0, sizeof(float) * size_t(to - from));
    }
  }
}

void CAudioWrapper::performProcess(void** inputs, void** outputs, int sampleCount) {
  platform::CFlushToZeroScope flushToZero;
  // Whatever the graph builds or lets go in here tries its locks and draws on the pool's reserve.
  CRealtimeThreadScope realtime;
  performProcessGuarded(inputs, outputs, sampleCount);
}

void CAudioWrapper::performProcessGuarded(void** inputs, void** outputs, int sampleCount) {
  if (ProcessEnv.paramCollector->ReleasedFilters != nullptr)
    ProcessEnv.paramCollector->detachReleasedFilters();
  int32_t const latency = AudioEnv->latency.load(std::memory_order_relaxed);
  // A block without host points, the usual one, skips their sorting and scheduling.
  bool const hasExtEvents = ExtEventCount > 0;
  if (hasExtEvents)
    sortExtEvents();
  else
    NextExtEvent = SamplePosition = 0;
  int position = 0;
  bool first = true;
  int remaining = sampleCount;
  int const sideChannels = SidechainChannelCount;
  int const mainChannels = InputChannelCount - sideChannels;
  double const rate = AudioEnv->sampleRate;
  // The sample blocks are reserved for chunks of the set-up's longest block, however long the
  // host's block is.
  int const longest = MaxChunkSamples;
  while (remaining > 0) {
    int chunk = remaining < longest ? remaining : longest;
    int const due = hasExtEvents ? dueExtEvents(chunk) : 0;
    {
      // Held from where a rebuild (or a meter's switch) of this chunk takes it, if one does, to
      // the end of the chunk's processing.
      CAudioParamCollector::CChunkGraphHold graphHold(*ProcessEnv.paramCollector);
      // The main thread's changes first, then the host's points that are due: those are newer.
      if (first)
        takeEvents(chunk / rate);
      else if (due > 0)
        ProcessEnv.paramCollector->beginCycle();
      first = false;
      if (due > 0)
        applyExtEvents(due);
      addInPortData(inputs, chunk, position, MainInInterleaved, MainIn64, 0, mainChannels);
      if (sideChannels > 0)
        addInPortData(SidechainBuffers, chunk, position, SideInInterleaved, SideIn64, mainChannels, sideChannels);
      // Channels that the edge still carries from its last configuration but the host no longer
      // sends get silence, never the block of an earlier chunk.
      if (InputPortData->channelCount > mainChannels + sideChannels)
        addInPortData(nullptr, chunk, position, false, true, mainChannels + sideChannels,
                      InputPortData->channelCount - mainChannels - sideChannels);
      Context->metersAtChunkEnd = true;
      MainProcess->process();
    }
    // The meters' analysis waits on its own arithmetic and leaves the memory idle: the delay
    // lines' next writes, to memory untouched for the whole history's length, are fetched
    // meanwhile.
    if (Context->chunkEndMeterCount > 0)
      Context->delayMemory.addNextWrites(chunk, Context->chunkEndWarm);
    CModMeter::finishChunk(*Context);
    Context->metersAtChunkEnd = false;
    Context->delayMemory.advanceClock(chunk);
    Context->isRunning = true;
    copyOutput(outputs, chunk, position);
    position += chunk;
    SamplePosition += chunk;
    remaining -= chunk;
    AudioEnv->time += chunk / rate;
  }
  // The latency parameter takes locks: the main thread sets it.
  if (AudioEnv->latency.load(std::memory_order_relaxed) != latency)
    HostAutomation.post(CAudioHostAutomation::kNoticeLatency);
  ExtEventCount = 0;
  NextExtEvent = 0;
}

void CAudioWrapper::processSingleSample() {
  platform::CFlushToZeroScope flushToZero;
  if (ChannelConfigChanged) {
    ChannelConfigChanged = false;
    if (InterfaceBase)
      InterfaceBase->updateIOChannelCounts(-1);
    CAudioBlock layout[kMaxInputChannels];
    int const n = InputChannelCount;
    for (int k = 0; k < n; ++k)
      layout[k].channel = k;
    InputPortData->initConfig(AudioEnv->sampleRate, layout, n);
  }
  // Every block the sample will hold is taken before anything runs, the input's and the graph's:
  // a block made while it runs could be refused halfway through it, where nothing takes the sample
  // back; where the system refuses one here, the sample is not played and the events wait for the
  // next start. The graph holds at most what its last count gave, but only in the layout and
  // routing of that count: a wider layout, or a routing or fade that has changed since, takes more.
  // It is given four blocks for each internal channel whatever its last count (every layout's and
  // fade's first sample takes fewer: SingleSampleReserveTest), and its last count where that is
  // more.
  int const channels = InputPortData->channelCount;
  int const widest = IntChannelCount > channels ? IntChannelCount : channels;
  int const anyLayout = 4 * (widest > 0 ? widest : 1);
  int const graphBlocks = SampleBlocksNeed > anyLayout ? SampleBlocksNeed : anyLayout;
  if (!BlockManager->reserveFree(int(sizeof(double)), channels + graphBlocks)) {
    CConsole::writeToLog("CAudioWrapper: not enough memory for the single sample's blocks");
    return;
  }
  // Taken from those just reserved; the silent block where even that failed.
  dspblk blocks[kMaxInputChannels];
  for (int k = 0; k < channels; ++k) {
    blocks[k] = BlockManager->tryAlloc(int(sizeof(double)));
    if (blocks[k] == nullptr)
      blocks[k] = BlockManager->silence();
    else
      blocks[k][0] = 0.0;
  }
  sortExtEvents();
  int chunk = 1;
  int const due = dueExtEvents(chunk);
  takeEvents(1.0 / AudioEnv->sampleRate);
  applyExtEvents(due);

  for (int k = 0; k < channels; ++k)
    InputPortData->channels[k].data = blocks[k];
  InputPortData->sampleCount = 1;

  int32_t const latency = AudioEnv->latency.load(std::memory_order_relaxed);
  MainProcess->process();
  Context->delayMemory.advanceClock(1);
  if (OutputModule->acquireInputData())
    OutputModule->closeInputData();
  AudioEnv->time += 1.0 / AudioEnv->sampleRate;
  if (AudioEnv->latency.load(std::memory_order_relaxed) != latency)
    setLatencyChange();
  ExtEventCount = 0;
  NextExtEvent = 0;
}

// ---------------------------------------------------------------------------------------------
// Processing switch, sample rate, oversampling, latency

void CAudioWrapper::startProcessing() {
  {
    CSyncKeeperSpin keep(AudioEnv->spinLock);
    if (AudioEnv->isProcessing)
      return;
    AudioEnv->isProcessing = true;
  }
  reserveDelayHistory();
  // The audio side's copies of texts (names, labels) that a program or state changes in one cycle.
  CAudioParamData::keepReserveForCopies(kTextCopiesPerCycle);
  InterfaceBase->startViz(-1);
  if (!IsVizAlwaysActive)
    InterfaceBase->clearClient();
  // The single sample counts what the graph holds at once (see `reserveSampleBlocks`).
  if (BlockManager)
    BlockManager->beginCount();
  processSingleSample();
  if (BlockManager)
    BlockManager->endCount();
  reserveSampleBlocks();
  // The meters' records are reserved now, not when the first listener switches the meters on.
  // The single sample linked and configured the meters, which idle until the editor looks at
  // them; the modules for further channels are made here.
  CAudioVizCollector::reserveRecords(sizeof(CAudioVizDataMeter), CModMeterDef::count());
  prepareProcessesAhead();
  // The single sample moved every line to the current rate; rings of another rate are now free.
  Context->delayMemory.trim();
}

void CAudioWrapper::prepareProcessesAhead() {
  // Not while the instance is being initialised: a host's scan never plays it.
  if (!IsInitialized)
    return;
  if (auto* composite = dynamic_cast<CAudioProcess*>(MainProcess.get()))
    composite->prepareAhead(IntChannelCount);
  // The meters' modules have named their visualisations by now.
  if (ProcessEnv.vizCollector != nullptr)
    ProcessEnv.vizCollector->prepareEnableParams();
}

void CAudioWrapper::setMaxBlockSize(int samples) {
  MaxChunkSamples = samples < 1 ? 1 : samples < kMaxChunk ? samples : kMaxChunk;
}

void CAudioWrapper::reserveSampleBlocks() {
  if (!BlockManager)
    return;
  // The single sample ran the whole graph on blocks of the smallest class, counted as if from
  // empty lists: the most the graph holds at once with no fade running, the same at every start
  // of the same set-up whatever earlier starts reserved. A fade (gain, bypass, routing, mid/side)
  // mixes the old and the new signal of a block the graph passes on into a block of its own, so a
  // chunk in which every fade runs holds at most twice that. Chunks shorter than the longest
  // borrow the reserved blocks (see CDSPBlockManager).
  int const held = BlockManager->blocksCounted(0);
  int const need = 2 * held;
  // Blocks the sample had to make while it ran could have been refused halfway through it.
  if (BlockManager->blocksMadeCounting(0) > 0)
    CConsole::writeToLog("CAudioWrapper: the single sample took more blocks than were reserved for it");
  SampleBlocksNeed = need;
  int const bytes = MaxChunkSamples * int(sizeof(double));
  int const chunkClass = CDSPBlockManager::classOf(bytes);
  // What an earlier set-up (or the run before the host declared its longest block) reserved
  // beyond this one's need goes back: the longest chunk's class keeps what it needs, the single
  // sample's what it holds, every other class only blocks still held.
  for (int k = 0; k < CDSPBlockManager::kLargeClass; ++k)
    BlockManager->freeBlocksBeyond(k, k == chunkClass ? need : k == 0 ? held : 0);
  if (!BlockManager->reserve(bytes, need))
    CConsole::writeToLog("CAudioWrapper: not enough memory for the sample blocks");
}

bool CAudioWrapper::isSampleRateUsable(double rate) { return CDSPDelayMemory::holdsRate(rate); }

bool CAudioWrapper::reserveDelayHistory() {
  if (!Context.get() || !AudioEnv)
    return true;
  double rate = 0.0;
  {
    CSyncKeeperSpin keep(AudioEnv->spinLock);
    rate = AudioEnv->sampleRate;
  }
  // The pool's reserve for the audio thread is made when the set-up is known, as the history is.
  CMemoryBlockPoolAllocator::topUpReserves();
  // Not while the instance is being initialised: the host has not told its rate yet, and a host's
  // scan makes and drops instances that never play. The lines wait for their rings until then.
  if (!IsInitialized)
    return true;
  int32_t const samples = CDSPDelayMemory::ringSamplesFor(rate);
  bool const reserved = Context->delayMemory.reserve(IntChannelCount, samples);
  if (!reserved) {
    CConsole::writeToLog("CAudioWrapper: not enough memory for the delay history");
    // An instance without its whole history is not played (its activation fails): the rings it
    // did get go back, for the host and its other instances, until a set-up or activation finds
    // room for all of them.
    Context->delayMemory.releaseFree();
  }
  // Told when it changes only: every set-up and start reserves again.
  if (HistoryMissingParam != nullptr && reserved == IsHistoryMissing) {
    IsHistoryMissing = !reserved;
    HistoryMissingParam->setSingleElement(reserved ? 0.0 : 1.0, nullptr, nullptr);
  }
  return reserved;
}

bool CAudioWrapper::setActiveState(bool active) {
  // A host may switch an instance that it has not initialised, or whose initialisation failed.
  if (!IsInitialized || !AudioEnv)
    return true;
  if (active) {
    bool const reserved = reserveDelayHistory();
    // A host may play without switching processing on (setProcessing): the meters are made now,
    // and the sample blocks for the longest block that the set-up announced since the last start.
    prepareProcessesAhead();
    reserveSampleBlocks();
    return reserved;
  }
  // A host may deactivate without stopping the processing first; either way nothing of the old
  // signal may sound after the next activation.
  finishProcessing();
  if (MainProcess.get())
    MainProcess->clear();
  if (OutputProcess.get())
    OutputProcess->clear();
  if (Context.get()) {
    Context->isRunning = false;
    Context->leavingChannels = 0;
  }
  return true;
}

void CAudioWrapper::finishProcessing() {
  {
    CSyncKeeperSpin keep(AudioEnv->spinLock);
    if (!AudioEnv->isProcessing)
      return;
    AudioEnv->isProcessing = false;
  }
  processSingleSample();
  MainProcess->clear();
  OutputProcess->clear();
  Context->isRunning = false;
  Context->leavingChannels = 0;
  if (!IsVizAlwaysActive)
    InterfaceBase->stopViz(-1);
  ProcessEnv.vizCollector->clear();
  if (IsVizAlwaysActive)
    InterfaceBase->clearClient();
}

void CAudioWrapper::updateSampleRate(double rate) {
  if (!isSampleRateUsable(rate))
    return;
  bool changed = false;
  {
    CSyncKeeperSpin keep(AudioEnv->spinLock);
    changed = rate != AudioEnv->sampleRate;
    if (changed) {
      AudioEnv->sampleRate = rate;
      ChannelConfigChanged = true;
    }
  }
  // The rate is known now, also when it is the one the instance started with.
  reserveDelayHistory();
  if (changed)
    InterfaceBase->updateSampleRate(-1);
}

void CAudioWrapper::updateHostOversamplingMode(bool offline) {
  if (offline != IsHostOffline) {
    IsHostOffline = offline;
    HostOfflineParam->setSingleElement(offline ? 1.0 : 0.0, nullptr, nullptr);
  }
  int mode;
  if (!offline) {
    mode = AutoOversamplingRTMode - 1;
  } else {
    mode = OfflineOversamplingLevel;
    double const rate = AudioEnv->sampleRate;
    if (rate < 72000.0)
      ++mode;
    else if (rate >= 144000.0)
      --mode;
    mode = mode < 0 ? 0 : mode > 3 ? 3 : mode;
  }
  if (mode != HostOversamplingMode) {
    HostOversamplingMode = mode;
    HostOversamplingModeParam->setSingleElement(double(mode), nullptr, nullptr);
  }
}

void CAudioWrapper::setLatencyChange() {
  LatencyReported = false;
  HostLatencyChangeParam->setSingleElement(1.0, nullptr, nullptr);
}

void CAudioWrapper::markLatencyChange() {
  if (LatencyReported)
    return;
  LatencyReported = true;
  HostLatencyChangeParam->setSingleElement(0.0, nullptr, nullptr);
}

void CAudioWrapper::updateHostBPM(double bpm) {
  if (!UseHostTempo || bpm == HostTempo)
    return;
  HostTempo = bpm;
  HostBPMParam->setSingleElement(bpm, nullptr, nullptr);
}

void CAudioWrapper::updateIsHostRecording(bool recording) {
  if (!UseHostRecording || recording == IsHostRecording)
    return;
  IsHostRecording = recording;
  HostRecParam->setSingleElement(recording ? 1.0 : 0.0, nullptr, nullptr);
}

void CAudioWrapper::enableBypass() {
  CAudioParamSync lock(BypassEnableParam, nullptr);
  BypassEnableParam->setSingleElement(1.0, nullptr, &lock);
  BypassEnableParam->IsFrozen = true;
}

void CAudioWrapper::disableBypass() {
  CAudioParamSync lock(BypassEnableParam, nullptr);
  BypassEnableParam->IsFrozen = false;
  BypassEnableParam->setSingleElement(0.0, nullptr, &lock);
}

} // namespace qel
