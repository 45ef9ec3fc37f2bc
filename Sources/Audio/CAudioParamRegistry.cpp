#include "Audio/CAudioParamRegistry.h"

#include <cmath>
#include <new>

#include "Audio/CAudioEvent.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioRecordLimits.h"
#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// The registry mutex. The name listener leaves renames here when it cannot take the mutex
// without waiting; whoever lets the mutex go applies them.

// Only the outermost keeper of a thread applies renames: an operation does not see the current
// program renamed half-way through.
CAudioParamRegistry::CRegistryKeeper::CRegistryKeeper(CAudioParamRegistry& registry) : m_registry(registry) {
  m_registry.RegistrySync.acquire();
  if (++m_registry.KeeperDepth == 1)
    m_registry.applyDeferredName();
}

CAudioParamRegistry::CRegistryKeeper::~CRegistryKeeper() {
  bool const outermost = --m_registry.KeeperDepth == 0;
  m_registry.RegistrySync.release();
  if (outermost)
    m_registry.drainDeferredName();
}

// Marks the calling thread as applying stored items for a scope.
class CActivationMark {
public:
  explicit CActivationMark(std::atomic<std::thread::id>& mark) : m_mark(mark), m_before(mark.load()) {
    m_mark.store(std::this_thread::get_id());
  }
  ~CActivationMark() { m_mark.store(m_before); }
  CActivationMark(CActivationMark const&) = delete;
  CActivationMark& operator=(CActivationMark const&) = delete;

private:
  std::atomic<std::thread::id>& m_mark;
  std::thread::id m_before;
};

char const* const CAudioParamRegistry::DefPresetItemName = "default-preset";

namespace {

constexpr char const* kInstanceNameParam = "plugin.modMain.instance-name";

// Takes the object out of a keeper without deleting it.
template <class P>
P take(CPtrKeeper<P>& keeper) {
  P object = keeper.Ptr;
  keeper.Ptr = nullptr;
  return object;
}

} // namespace

CObject* CAudioParamRegistry::create() { return new CAudioParamRegistry(); }

CAudioParamRegistry::~CAudioParamRegistry() {
  RoutingProvider = nullptr;
  EnumBank = nullptr;
  PendingItems.clear();
  for (int i = 0; i < ProgramUndo.getCount(); ++i)
    delete ProgramUndo[i];
  ProgramUndo.clear();
  ParamMap.clear();
  NameListener.setUpdateNotifier(nullptr, nullptr);
  ShadowUndo = nullptr;
  ShadowPreset = nullptr;
  SessionBank = nullptr;
  FactoryBank = nullptr;
}

void CAudioParamRegistry::logError(long err) const { echoAndDropError(err); }

// ---------------------------------------------------------------------------------------------
// Start-up and release

long CAudioParamRegistry::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  HierarchyPrefix = getStringAttribute(CString("hierarchy")) + ".";

  RemapPairs.clear();
  CString const& remap = getStringAttribute(CString("def-name-remap"));
  CStructArray<CString, 32> pieces, parts;
  remap.split(pieces, ' ', true);
  for (int i = 0; i < pieces.getCount(); ++i) {
    pieces[i].split(parts, '=', true);
    if (parts.getCount() != 2)
      return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamRegistry_init_InvalidRemap Invalid remapping string '%1' defined.",
                       remap);
    CAudioParamDefPath& pair = RemapPairs.add();
    pair.NamePrefix = parts[0];
    pair.PathPrefix = parts[1];
  }

  Master = getBoolAttribute(CString("is-master"));
  Enumerated = getBoolAttribute(CString("is-enumerated"));
  ElementEnumerated = getBoolAttribute(CString("is-element-enum"));
  Id = getStringAttribute(CString("id"));
  GlobalStorable = getBoolAttribute(CString("is-global-param-storable"));
  DefaultLoaded = false;

  cptr<CAudioParamCollector*> collector;
  if (long err = findObjectByAttr<CAudioParamCollector>(collector, CString("param-collector"), true))
    return QEL_PASS_ERROR(err, getFullName());
  Collector = collector;

  PresetNaming = getStringAttribute(CString("preset-naming"));
  CRegistryKeeper keep(*this);
  CurrentProgram = 0;
  cptr<CAudioParamUndo*> undo;
  if (isError(findObjectByAttr<CAudioParamUndo>(undo, CString("param-undo"), false)))
    undo = nullptr;
  Undo = undo;
  CString const& nameParam = getStringAttribute(CString("preset-name-param"));
  NameParam = nameParam.isEmpty() ? nullptr : Collector->getParam(nameParam);
  CString const& groupNames = getStringAttribute(CString("group-names-param"));
  GroupNamesParam = groupNames.isEmpty() ? nullptr : Collector->getParam(groupNames);

  if (Master)
    return initMaster();
  if (Enumerated)
    return initEnumerated();
  return 0;
}

long CAudioParamRegistry::initMaster() {
  FactoryBank = new CAudioPresetBank();
  SessionBank = new CAudioPresetBank();
  CString const& file = getStringAttribute(CString("file"));
  if (!file.isEmpty()) {
    if (isError(FactoryBank->load(file)))
      *FactoryBank = *SessionBank;
    else
      *SessionBank = *FactoryBank;
  }
  FactoryBank->setName(CString("Factory ROM"));
  SessionBank->setName(CString("Session Bank"));
  if (SessionBank->getItemCount() == 0)
    SessionBank->Presets.add().Name = Id + ":Default";
  resetProgramUndo(SessionBank->getItemCount());

  CByteBuffer data;
  AppDataLocal.getData(CString(DefPresetItemName), data, CAppData::kTagPreset, false);
  if (data.capacity() > 0) {
    CAudioPreset preset;
    CMemoryReader reader(data);
    if (!isError(preset.importData(reader))) {
      (*SessionBank)[0] = preset;
      DefaultLoaded = true;
    }
  }
  return 0;
}

long CAudioParamRegistry::initEnumerated() {
  CString const& store = getStringAttribute(CString("store-name"));
  if (store.isEmpty())
    return 0;
  CByteBuffer data;
  if (store[0] == '/')
    AppDataGlobal.getData(store.substr(1), data, CAppData::kTagList, false);
  else
    AppDataLocal.getData(store, data, CAppData::kTagList, false);
  if (data.capacity() == 0)
    return 0;
  CMemoryReader reader(data);
  CAudioPresetBankList banks;
  if (long err = importBankList(reader, banks, 1))
    return QEL_PASS_ERROR(err, getFullName());
  if (banks.getCount() > 0)
    EnumBank = new CAudioPresetBank(banks[0]);
  return 0;
}

void CAudioParamRegistry::resetProgramUndo(int count) {
  for (int i = 0; i < ProgramUndo.getCount(); ++i)
    delete ProgramUndo[i];
  ProgramUndo.setItemCount(count);
  for (int i = 0; i < count; ++i)
    ProgramUndo[i] = nullptr;
}

long CAudioParamRegistry::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  if (NameParam) {
    NameListener.Registry = this;
    NameListener.setUpdateNotifier(Collector, NameParam);
  }
  Collector->registerRegistry(this);
  return 0;
}

void CAudioParamRegistry::releaseListeners() {
  if (Collector) {
    if (NameParam && !Master && !Enumerated) {
      CSyncKeeper keep(ParamMapSync);
      processParamMap();
      for (auto it = ParamMap.begin(); it != ParamMap.end(); ++it) {
        it.value()->removeRegistry(this);
      }
    }
    if (NameParam)
      NameListener.setUpdateNotifier(nullptr, nullptr);
    Collector->unregisterRegistry(this);
  }
  CObject::releaseListeners();
}

// ---------------------------------------------------------------------------------------------
// Membership

bool CAudioParamRegistry::addParam(CString const& name, CAudioParam* param) {
  int const n = HierarchyPrefix.getLength();
  if (n == 0 || n >= name.getLength())
    return false;
  for (int i = 0; i < n; ++i) {
    if (HierarchyPrefix[i] != name[i])
      return false;
  }
  {
    CSyncKeeper keep(PendingSync);
    PendingItems.add(CRegItem{param, &name});
  }
  // The name parameter is a member too, so that a change of it is the registry's like any other
  // (undo captures it); it names itself "User" never.
  if (NameParam && !Enumerated && !Master)
    param->addRegistry(this);
  return true;
}

void CAudioParamRegistry::processParamMap() {
  CArray<CRegItem, 32> items;
  {
    CSyncKeeper keep(PendingSync);
    if (PendingItems.isEmpty())
      return;
    items = PendingItems;
    PendingItems.clear();
  }
  int const n = HierarchyPrefix.getLength();
  for (int i = items.getCount() - 1; i >= 0; --i)
    ParamMap[items[i].Name->substr(n)] = items[i].Param;
}

bool CAudioParamRegistry::isParamStorable(CAudioParamSync& sync, bool includePersistent) {
  CAudioParam const* param = sync.getParam();
  return isInfoStorable(param ? param->getInfo() : nullptr, includePersistent);
}

bool CAudioParamRegistry::isInfoStorable(CAudioParamInfo const* info, bool includePersistent) const {
  if (info == nullptr)
    return false;
  if (info->IsStorable)
    return true;
  if (includePersistent && info->IsPersistent)
    return true;
  return GlobalStorable && info->IsGlobal;
}

bool CAudioParamRegistry::isPresetCompatible(CAudioPreset const& preset) const {
  CString id, name;
  separateIdAndName(preset.Name, id, name);
  return id == Id;
}

// ---------------------------------------------------------------------------------------------
// Capture

void CAudioParamRegistry::acquirePreset(CAudioPreset& preset, int group) { capture(preset, group, nullptr); }

void CAudioParamRegistry::capture(CAudioPreset& preset, int group, CArray<CString const*, 32>* persistentKeys) {
  preset.clear();
  if (Master) {
    CRegistryKeeper keep(*this);
    preset.Name = (*SessionBank)[CurrentProgram].Name;
  } else {
    preset.Name = Id + ":";
    if (NameParam) {
      CAudioParamSync sync(NameParam, nullptr);
      preset.Name += NameParam->getStringElement(group == -1 ? 0 : group, 0, sync);
    }
  }
  CSyncKeeper keep(ParamMapSync);
  processParamMap();
  for (auto it = ParamMap.begin(); it != ParamMap.end(); ++it) {
    CAudioParam* param = it.value();
    CAudioParamSync sync(param, nullptr);
    if (param->getInfo() == nullptr || !isParamStorable(sync, true))
      continue;
    if (group != -1) {
      CAudioParamStorage const& values = param->Values;
      if (!values.isDefined() || values.getGroupCount() <= group || values.getElementCount(group) < 1)
        continue;
    }
    CByteBuffer bytes;
    param->exportStorage(bytes, &sync, group);
    preset.Items[it.key()] = bytes;
    if (persistentKeys && param->getInfo()->IsPersistent)
      persistentKeys->add(&it.key());
  }
}

void CAudioParamRegistry::acquirePresetForBank(CAudioPreset& preset) {
  CRegistryKeeper keep(*this);
  CArray<CString const*, 32> persistent;
  capture(preset, -1, &persistent);
  if (!Master)
    return;
  for (int p = 0; p < SessionBank->getItemCount(); ++p) {
    if (p == CurrentProgram)
      continue;
    CAudioPreset& program = (*SessionBank)[p];
    for (int i = 0; i < persistent.getCount(); ++i)
      program.Items[*persistent[i]] = preset.Items[*persistent[i]];
  }
}

// ---------------------------------------------------------------------------------------------
// Activation

long CAudioParamRegistry::checkPresetData(CMap<CString, CByteBuffer> const& items, bool includePersistent) {
  CSyncKeeper keep(ParamMapSync);
  processParamMap();
  CAudioParamStorage read;
  for (auto it = items.begin(); it != items.end(); ++it) {
    // The description the member has, or the one activation would give it; nothing is created
    // or described here.
    auto* node = ParamMap.findNode(it.key());
    CAudioParamInfo const* info = nullptr;
    if (node) {
      CAudioParamSync sync(node->value, nullptr);
      info = node->value->getInfo();
    }
    if (info == nullptr)
      info = CAudioParam::findDefinition(HierarchyPrefix + it.key(), RemapPairs);
    if (info == nullptr || !isInfoStorable(info, includePersistent))
      continue;
    if (long err = CAudioParam::checkStorage(it.value(), info->Info, info, read))
      return QEL_PASS_ERROR(err, getFullName() + ": " + it.key());
  }
  return 0;
}

long CAudioParamRegistry::activatePresetData(CMap<CString, CByteBuffer> const& items, bool intoDefaults,
                                             bool includePersistent, CAudioParamDist const& dist, int group, int element,
                                             bool endOfGroup) {
  if (!intoDefaults) {
    CActivationScope scope;
    if (group >= 0) {
      scope.Group = group;
      scope.Element = element;
      scope.EndOfGroup = endOfGroup;
    }
    return activateStaged(items, includePersistent, dist, nullptr, scope);
  }
  CSyncKeeper keep(ParamMapSync);
  CActivationMark mark(ActivatingThread);
  // Every item is read and checked before the first one is applied: a preset with one damaged
  // item changes nothing at all.
  if (long err = checkPresetData(items, includePersistent))
    return QEL_PASS_ERROR(err, getFullName());
  CAudioEventBatch batch(Collector, dist);
  CAudioParamDist const& use = batch.dist();
  CMap<CString, CAudioParam*> untouched;
  for (auto it = items.begin(); it != items.end(); ++it) {
    CAudioParam* param = memberFor(it.key(), untouched);
    if (param == nullptr)
      continue;
    CAudioParamSync sync(param, nullptr);
    if (!param->forceDefined(RemapPairs, &sync, use) || !isParamStorable(sync, includePersistent))
      continue;
    // Checked above; a failure here can only come from a member changed meanwhile.
    if (long err = param->importStorage(it.value(), &sync, true, use, group, element, endOfGroup))
      return QEL_PASS_ERROR(err, getFullName());
  }
  processParamMap();
  return 0;
}

CAudioParam* CAudioParamRegistry::memberFor(CString const& key, CMap<CString, CAudioParam*>& untouched) {
  auto* node = ParamMap.findNode(key);
  if (node == nullptr) {
    Collector->getParam(HierarchyPrefix + key);
    processParamMap();
    node = ParamMap.findNode(key);
    if (node == nullptr)
      return nullptr;
  }
  untouched.erase(key);
  return node->value;
}

CAudioParamRegistry::CStagedActivation::~CStagedActivation() {
  for (int i = 0; i < Members.getCount(); ++i)
    delete Members[i];
  for (int i = 0; i < Reads.getCount(); ++i)
    delete Reads[i];
}

CAudioParamStorage* CAudioParamRegistry::CStagedActivation::find(CAudioParam* param) {
  for (int i = 0; i < Members.getCount(); ++i)
    if (Members[i] && Members[i]->Param == param)
      return Reads[i];
  return nullptr;
}

CAudioParamStorage& CAudioParamRegistry::CStagedActivation::add(CAudioParam* param) {
  Members.add(nullptr);
  Reads.add(nullptr);
  int const at = Members.getCount() - 1;
  Members[at] = new CAudioParamStaged();
  Members[at]->Param = param;
  Reads[at] = new CAudioParamStorage();
  return *Reads[at];
}

namespace {

// The name parameter's element 0 of the group on the display name, in a store of its values.
bool nameInto(CAudioParamStorage& read, CString const& display, int group) {
  CAudioParamData map;
  double const key = double(map.addString(display));
  CAudioParamChangeData change;
  change.Group = group;
  change.FirstElement = 0;
  change.ElementCount = 1;
  change.EndOfGroup = false;
  change.Info = read.getInfo();
  change.Values = &key;
  change.Data = &map;
  return read.getInfo().DataType == 1 && read.setElements(change);
}

// A store of the member's default elements, as `CAudioParam::resetToDefaults` sets every group.
bool defaultsInto(CAudioParam const& param, CAudioParamStorage& read) {
  CAudioParamStorage const& values = param.Values;
  CAudioParamStorageInfo const& layout = values.getInfo();
  read.setInfo(layout);
  int const S = layout.ElementSize > 0 ? layout.ElementSize : 1;
  int const k = values.getDefValueCount() / S;
  int const count = values.getGroupCount() > 1 ? values.getGroupCount() : 1;
  for (int i = 0; i < count; ++i) {
    CAudioParamChangeData change;
    change.Group = i;
    change.FirstElement = 0;
    change.ElementCount = i == 0 ? k : 0;
    change.EndOfGroup = true;
    change.Info = layout;
    change.Values = change.ElementCount > 0 ? values.getDefValues().data() : nullptr;
    change.Data = &values.getData();
    if (!read.setElements(change))
      return false;
  }
  return true;
}

// The first `count` groups of `to` become those of `from`, whole, and empty past its groups; false
// where a block is refused.
bool copyGroups(CAudioParamStorage const& from, CAudioParamStorage& to, int count) {
  for (int g = 0; g < count; ++g) {
    int const n = g < from.getGroupCount() ? from.getElementCount(g) : 0;
    CAudioParamChangeData change;
    change.Group = g;
    change.FirstElement = 0;
    change.ElementCount = n;
    change.EndOfGroup = true;
    change.Info = from.getInfo();
    change.Values = n > 0 ? from.getValues(g) : nullptr;
    change.Data = &from.getData();
    if (!to.setElements(change))
      return false;
  }
  return true;
}

// A store of the same layout, groups, default elements and texts as `from`; false where a block is
// refused.
bool copyValues(CAudioParamStorage const& from, CAudioParamStorage& to) {
  to.setInfo(from.getInfo());
  if (!to.trySetDefElements(from.getDefValues().data(), from.getDefValueCount(), &from.getData()))
    return false;
  return copyGroups(from, to, from.getGroupCount());
}

// The record that takes a stored item's group 0 (`stored`), or the member's default elements (null),
// into one group or element of the member's values, as `CAudioParam::importStorage` and
// `resetToDefaults` make it; false where there is none (a reset of an element without defaults).
bool scopedRecord(CAudioParamStorage const& values, CAudioParamStorage const* stored, int group, int element,
                  bool endOfGroup, CAudioParamChangeData& change) {
  change.Group = group;
  change.FirstElement = element == -1 ? 0 : element;
  change.EndOfGroup = element == -1 ? true : endOfGroup;
  if (stored && stored->getGroupCount() > 0 && stored->getElementCount(0) > 0) {
    change.Info = stored->getInfo();
    change.Data = &stored->getData();
    change.Values = stored->getValues(0);
    change.ElementCount = element == -1 ? stored->getElementCount(0) : 1;
    return true;
  }
  CAudioParamStorageInfo const& layout = values.getInfo();
  int const k = values.getDefValueCount() / (layout.ElementSize > 0 ? layout.ElementSize : 1);
  change.Info = layout;
  change.Data = &values.getData();
  change.Values = values.getDefValues().data();
  change.ElementCount = element == -1 ? (group == 0 ? k : 0) : 1;
  if (change.ElementCount == 0)
    change.Values = nullptr;
  return element == -1 || k > 0;
}

// Whether the master reset takes the member to its group defaults: only where they are of its
// values' layout, as `CAudioParam::resetElement` changes nothing otherwise.
bool resetsToGroupDefaults(CAudioParam const& param) {
  CAudioParamStorage const& values = param.Values;
  CAudioParamStorage const& gd = param.GroupDefaults;
  return values.isDefined() && gd.isDefined() && gd.getInfo() == values.getInfo();
}

// The store of every group to which the master reset takes such a member, as
// `CAudioParam::resetElement` does for every group: each group of the group defaults, the groups
// past them emptied. False where a block is refused.
bool groupDefaultsInto(CAudioParam const& param, CAudioParamStorage& read) {
  CAudioParamStorage const& values = param.Values;
  CAudioParamStorage const& gd = param.GroupDefaults;
  read.setInfo(values.getInfo());
  int const count = values.getGroupCount() > gd.getGroupCount() ? values.getGroupCount() : gd.getGroupCount();
  return copyGroups(gd, read, count);
}

} // namespace

long CAudioParamRegistry::stageActivation(CMap<CString, CByteBuffer> const& items, bool includePersistent,
                                          CAudioParamDist const& dist, CString const* name,
                                          CActivationScope const& scope, CStagedActivation& staged, bool& ready) {
  ready = false;
  bool const whole = scope.Group < 0;
  CString display;
  if (name) {
    CString id;
    separateIdAndName(*name, id, display);
  }
  bool named = false;
  auto takeName = [&](CAudioParam* param, CAudioParamStorage& read) {
    if (!name || param != NameParam)
      return true;
    named = true;
    return nameInto(read, display, whole ? 0 : scope.Group);
  };
  // A change of one group or element: the member's present values with that change (from the
  // item's group 0, or the default elements where `stored` is null). A member whose values would
  // not take the record is left out, as `CAudioParam::setElements` leaves it. False where a block
  // is refused.
  auto takeScoped = [&](CAudioParam* param, CAudioParamStorage const* stored) {
    CAudioParamStorage const& values = param->Values;
    CAudioParamChangeData change;
    if (!values.isDefined() || scope.Group == CAudioParamStorage::kLayoutGroup ||
        !scopedRecord(values, stored, scope.Group, scope.Element, scope.EndOfGroup, change) ||
        change.Info != values.getInfo() || !change.fitsValueStore())
      return true;
    CAudioParamStorage& read = staged.add(param);
    return copyValues(values, read) && read.setElements(change) && takeName(param, read);
  };

  CMap<CString, CAudioParam*> untouched = ParamMap;
  for (auto it = items.begin(); it != items.end(); ++it) {
    CAudioParam* param = memberFor(it.key(), untouched);
    if (param == nullptr)
      continue;
    CAudioParamSync sync(param, nullptr);
    if (!param->forceDefined(RemapPairs, &sync, dist) || !isParamStorable(sync, includePersistent) || param->IsFrozen)
      continue;
    CAudioParamInfo const* info = param->getInfo();
    CAudioParamStorage stored;
    CAudioParamStorage& read = whole ? staged.add(param) : stored;
    // Checked before; a failure here can only come from a member changed meanwhile.
    if (long err = CAudioParam::checkStorage(it.value(), info->Info, info, read))
      return QEL_PASS_ERROR(err, getFullName() + ": " + it.key());
    if (!(whole ? takeName(param, read) : takeScoped(param, &stored)))
      return 0;
  }
  for (auto it = untouched.begin(); it != untouched.end(); ++it) {
    CAudioParam* param = it.value();
    CAudioParamSync sync(param, nullptr);
    if (!param->forceDefined(RemapPairs, &sync, dist) || !isParamStorable(sync, includePersistent) || param->IsFrozen)
      continue;
    if (!whole) {
      if (!takeScoped(param, nullptr))
        return 0;
      continue;
    }
    CAudioParamStorage& read = staged.add(param);
    if (!defaultsInto(*param, read) || !takeName(param, read))
      return 0;
  }
  if (name && NameParam && !named) {
    // The name parameter stores no preset item: its present values take the name.
    CAudioParamSync sync(NameParam, nullptr);
    if (NameParam->getInfo() != nullptr && !NameParam->IsFrozen) {
      CAudioParamStorage& read = staged.add(NameParam);
      if (whole) {
        CByteBuffer bytes;
        NameParam->exportStorage(bytes, &sync, -1);
        if (long err = CAudioParam::checkStorage(bytes, NameParam->getInfo()->Info, NameParam->getInfo(), read))
          return QEL_PASS_ERROR(err, getFullName());
      } else if (!copyValues(NameParam->Values, read)) {
        return 0;
      }
      if (!takeName(NameParam, read))
        return 0;
    }
  }
  ready = stageMembers(staged, dist, scope.Group);
  return 0;
}

bool CAudioParamRegistry::stageMembers(CStagedActivation& staged, CAudioParamDist const& dist, int only) {
  // A change that brings back an automatic routing takes the host's layout within it. The routing
  // lives in group 0: a change of another group leaves it as it is.
  if (RoutingProvider && only <= 0 && !RoutingProvider->rewriteStagedRouting(staged))
    return false;
  for (int i = 0; i < staged.Members.getCount(); ++i) {
    CAudioParamStaged& member = *staged.Members[i];
    if (!member.Param->stageGroups(*staged.Reads[i], nullptr, dist, member, only))
      return false;
    staged.Records += member.Records;
  }
  // The room of every record in the list that takes them to the processes: the batch's list, and
  // the pending list that the batch joins when it ends.
  if (dist.EventList && !dist.EventList->reserveItems(staged.Records))
    return false;
  // Without a list of its own the batch's list was refused.
  return !(Collector->Env && dist.EventList == nullptr && !dist.IsImmediate);
}

void CAudioParamRegistry::applyActivation(CStagedActivation& staged, CAudioParamDist const& dist) {
  // Every member's values and records first, then what its listeners and filters do.
  for (int i = 0; i < staged.Members.getCount(); ++i) {
    CAudioParamStaged* member = staged.Members[i];
    if (member && member->Param)
      member->Param->placeStaged(*member, nullptr, dist);
  }
  for (int i = 0; i < staged.Members.getCount(); ++i) {
    CAudioParamStaged* member = staged.Members[i];
    if (member && member->Param)
      member->Param->announceStaged(*member, nullptr, dist);
  }
}

long CAudioParamRegistry::activateStaged(CMap<CString, CByteBuffer> const& items, bool includePersistent,
                                         CAudioParamDist const& dist, CString const* name, CActivationScope const& scope,
                                         void (*atCommit)(void* context), void* context) {
  CSyncKeeper keep(ParamMapSync);
  CActivationMark mark(ActivatingThread);
  processParamMap();
  // Every item is read and checked, and the room of the whole change made, before any member
  // changes: a damaged item or a refused block changes nothing at all.
  if (long err = checkPresetData(items, includePersistent))
    return QEL_PASS_ERROR(err, getFullName());
  CAudioEventBatch batch(Collector, dist);
  CAudioParamDist const& use = batch.dist();
  CStagedActivation staged;
  bool ready = false;
  if (long err = stageActivation(items, includePersistent, use, name, scope, staged, ready))
    return QEL_PASS_ERROR(err, getFullName());
  commitStaged(staged, batch, ready, atCommit, context);
  return 0;
}

void CAudioParamRegistry::commitStaged(CStagedActivation& staged, CAudioEventBatch& batch, bool ready,
                                       void (*atCommit)(void* context), void* context) {
  // The records' places in the pending list, held there until the batch joins it: its join then
  // asks for no block, whatever the audio thread or another thread does with the list meanwhile.
  if (ready && batch.handsOver())
    ready = Collector->promiseRoom(*batch.dist().EventList, staged.Records);
  if (!ready)
    throw std::bad_alloc();
  if (atCommit)
    atCommit(context);
  applyActivation(staged, batch.dist());
  processParamMap();
}

void CAudioParamRegistry::activatePresetDataReset(CAudioParamDist const& dist, int group, int element, bool endOfGroup) {
  CSyncKeeper keep(ParamMapSync);
  CActivationMark mark(ActivatingThread);
  processParamMap();
  CAudioEventBatch batch(Collector, dist);
  for (auto it = ParamMap.begin(); it != ParamMap.end(); ++it) {
    CAudioParam* param = it.value();
    CAudioParamSync sync(param, nullptr);
    if (param->forceDefined(RemapPairs, &sync, batch.dist()) && isParamStorable(sync, false))
      param->resetToDefaults(group, element, endOfGroup, &sync, batch.dist());
  }
}

long CAudioParamRegistry::activatePreset(CAudioPreset const& preset, CAudioParamUndoData* undoData, bool includePersistent,
                                         int group) {
  CAudioParamDist const dist(undoData, nullptr, false);
  if (group == -1) {
    // The name parameter takes the preset's name within the change, all or nothing with it.
    CRegistryKeeper keep(*this);
    // The program's name in the bank too: copied before, it takes its place with the values.
    struct CRename {
      CAudioParamRegistry* Registry;
      CString Name;
    } rename{this, preset.Name};
    void (*atCommit)(void*) = [](void* context) {
      auto& r = *static_cast<CRename*>(context);
      (*r.Registry->SessionBank)[r.Registry->CurrentProgram].Name.swapWith(r.Name);
    };
    bool const store = Master && SessionBank;
    if (long err = activateStaged(preset.Items, includePersistent, dist, &preset.Name, CActivationScope(),
                                  store ? atCommit : nullptr, &rename))
      return QEL_PASS_ERROR(err, getFullName());
    if (store)
      sendChange(this);
    return 0;
  }
  // One group, with the name parameter's element of that group, all or nothing.
  CActivationScope scope;
  scope.Group = group;
  CRegistryKeeper keep(*this);
  if (long err = activateStaged(preset.Items, includePersistent, dist, &preset.Name, scope))
    return QEL_PASS_ERROR(err, getFullName());
  setCurrentProgramNameNoSync(preset.Name, false, true, false, this, undoData, group);
  return 0;
}

CAudioParamUndoData* CAudioParamRegistry::openUndoStep(CString const& name) const {
  if (Undo == nullptr)
    return nullptr;
  if (!Undo->reserveStep(nullptr))
    throw std::bad_alloc();
  // Held until it is handed on: a refused copy of its name frees it.
  CPtrKeeper<CAudioParamUndoData*> step(new CAudioParamUndoData());
  step->Name = name;
  step->IsCombinable = false;
  step->CombineId = -1;
  return take(step);
}

void CAudioParamRegistry::sendChange(void const* sender) {
  CUpdateData update;
  update.Originator = sender;
  update.FilterId = 0;
  sendUpdate(&update);
}

void CAudioParamRegistry::setCurrentProgramNameNoSync(CString const& fullName, bool makeUndoStep, bool storeInProgram,
                                                      bool setNameParameter, void const* sender,
                                                      CAudioParamUndoData* undoData, int group) {
  bool const setName = setNameParameter && NameParam != nullptr;
  bool const store = Master && storeInProgram && SessionBank;
  // The step and its room, and the program's new name for the bank, before anything is named: the
  // bank takes the name only once the name parameter has it, in a step that asks for no block, so
  // that a refusal leaves the name shown, the host's program list and the history as they were.
  CPtrKeeper<CAudioParamUndoData*> step(setName && makeUndoStep && undoData == nullptr
                                            ? openUndoStep(CString("Program name change"))
                                            : nullptr);
  CString stored = store ? fullName : CString();
  if (setName) {
    CString id, display;
    separateIdAndName(fullName, id, display);
    CAudioParamSync sync(NameParam, nullptr);
    // A parameter that takes no text (not described yet) leaves the program's name to the bank.
    CAudioParamInfo const* info = NameParam->getInfo();
    bool const takesText = info != nullptr && info->Info.DataType == 1;
    if (!NameParam->setStringElement(group, 0, display, this, &sync,
                                     CAudioParamDist(step ? step.get() : undoData, nullptr, false)) &&
        takesText)
      return;
  }
  if (step)
    Undo->addUndoData(take(step), nullptr);
  if (store) {
    (*SessionBank)[CurrentProgram].Name.swapWith(stored);
    sendChange(sender);
  }
}

void CAudioParamRegistryNameListener::onUpdate(CUpdateData const* data) {
  CAudioParamRegistry* registry = Registry;
  if (registry == nullptr || data == nullptr || data->Originator == registry || registry->NameParam == nullptr)
    return;
  auto const* update = static_cast<CAudioParamUpdateData const*>(data);
  if (update->Change == nullptr || update->Change->Group != 0 ||
      registry->ActivatingThread.load() == std::this_thread::get_id())
    return;
  // Only marked here, with no block asked for: the name parameter has changed already, and what
  // the program's name is comes from it when the rename is applied.
  {
    CSyncKeeper keep(registry->DeferredSync);
    registry->HasDeferredName = true;
  }
  // This thread holds the name parameter's mutex: the registry mutex is only tried.
  registry->drainDeferredName();
}

bool CAudioParamRegistry::applyDeferredName() noexcept {
  {
    CSyncKeeper keep(DeferredSync);
    if (!HasDeferredName)
      return true;
    HasDeferredName = false;
  }
  if (!Master || !SessionBank || NameParam == nullptr)
    return true;
  // The name the parameter shows now: a rename heard after this reading marks the rename again.
  try {
    CString name;
    {
      CAudioParamSync sync(NameParam, nullptr);
      if (NameParam->getInfo() == nullptr)
        return true;
      name = Id + ":" + NameParam->getStringElement(0, 0, sync);
    }
    (*SessionBank)[CurrentProgram].Name.swapWith(name);
  } catch (std::bad_alloc const&) {
    // Runs where nothing may throw (a keeper letting the mutex go): the rename stays left for the
    // next holder of the mutex, and the program keeps its name until then.
    {
      CSyncKeeper keep(DeferredSync);
      HasDeferredName = true;
    }
    CConsole::writeToLog("Out of memory: the current program keeps its former name until the registry is next used.");
    return false;
  }
  try {
    sendChange(this);
  } catch (std::bad_alloc const&) {
    CConsole::writeToLog("Out of memory: the current program was renamed, but not every listener heard of it.");
  }
  return true;
}

void CAudioParamRegistry::drainDeferredName() noexcept {
  // A rename left while another thread held the mutex is applied by that thread when it lets go;
  // one left after that thread looked is applied by whoever gets the mutex next without waiting.
  // One refused stays left for a later holder.
  for (;;) {
    {
      CSyncKeeper keep(DeferredSync);
      if (!HasDeferredName)
        return;
    }
    if (!RegistrySync.tryAcquire())
      return;
    bool const applied = applyDeferredName();
    RegistrySync.release();
    if (!applied)
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Enumerated activation

void CAudioParamRegistry::updateEnumPresets(CAudioParamChangeData const& change, CAudioParamDist const& dist) {
  CAudioPresetBank* bank = EnumBank;
  if (bank == nullptr)
    return;
  // A layout record carries the choosing parameter's default elements, not a choice: the group
  // records that follow it choose.
  if (change.Group == CAudioParamStorage::kLayoutGroup)
    return;
  CAudioParamDist const use(nullptr, dist.EventList, dist.IsImmediate);
  int const count = bank->getItemCount();
  // Each preset is applied whole or not at all; this runs as the choosing parameter's change is
  // announced, so a refused block drops that preset and is logged, as a refused change is.
  auto activate = [&](CAudioPreset const& preset, int group, int element, bool last) {
    try {
      logError(activatePresetData(preset.Items, false, false, use, group, element, last));
    } catch (std::bad_alloc const&) {
      CAudioParamCollector::logDroppedChange();
    }
  };
  bool const hasValues = change.ElementCount > 0 && change.Values != nullptr;
  if (!ElementEnumerated) {
    if (change.FirstElement > 0)
      return;
    int const index = hasValues ? keyOfValue(change.Values[0]) : -1;
    if (index >= 0 && index < count)
      activate((*bank)[index], change.Group, -1, false);
    else
      activatePresetDataReset(use, change.Group, -1, false);
    return;
  }
  if (change.EndOfGroup && change.FirstElement == 0 && !hasValues) {
    activatePresetDataReset(use, change.Group, -1, false);
    return;
  }
  if (!hasValues)
    return;
  for (int i = 0; i < change.ElementCount; ++i) {
    int const element = change.FirstElement + i;
    bool const last = change.EndOfGroup && i == change.ElementCount - 1;
    int const index = keyOfValue(change.Values[i]);
    if (index >= 0 && index < count)
      activate((*bank)[index], change.Group, element, last);
    else
      activatePresetDataReset(use, change.Group, element, last);
  }
}

// ---------------------------------------------------------------------------------------------
// Programs and banks

int CAudioParamRegistry::getProgramCount() const {
  if (!Master || !FactoryBank)
    return 0;
  int const count = FactoryBank->getItemCount();
  return count > 0 ? count : 1;
}

int CAudioParamRegistry::getCurrentProgram() {
  CRegistryKeeper keep(*this);
  return CurrentProgram;
}

CString CAudioParamRegistry::getCurrentProgramName() {
  if (!Master)
    return CString();
  CRegistryKeeper keep(*this);
  return (*SessionBank)[CurrentProgram].Name;
}

CString CAudioParamRegistry::getProgramName(int index) {
  if (!Master)
    return CString();
  CRegistryKeeper keep(*this);
  if (index < 0 || index >= SessionBank->getItemCount())
    return CString();
  return (*SessionBank)[index].Name;
}

void CAudioParamRegistry::getPresetNames(bool factory, CStructArray<CString, 32>& names, int& current) {
  names.clear();
  current = -1;
  if (!Master)
    return;
  if (factory) {
    for (int i = 0; i < FactoryBank->getItemCount(); ++i)
      names.add((*FactoryBank)[i].Name);
    return;
  }
  CRegistryKeeper keep(*this);
  for (int i = 0; i < SessionBank->getItemCount(); ++i)
    names.add((*SessionBank)[i].Name);
  current = CurrentProgram;
}

void CAudioParamRegistry::setCurrentProgram(int index, void const* sender) {
  if (!Master)
    return;
  CRegistryKeeper keep(*this);
  if (index < 0 || index == CurrentProgram || index >= SessionBank->getItemCount())
    return;
  // A program that cannot be applied whole is not switched to: the current one stays, with its
  // values, name and history.
  if (long err = checkPresetData((*SessionBank)[index].Items, false)) {
    logError(err);
    return;
  }
  // Copied before anything changes: a copy the system refuses leaves the current program. The
  // values of the program left are captured aside and take their place in the bank only with the
  // switch.
  CAudioPreset const program = (*SessionBank)[index];
  struct CSwitch {
    CAudioParamRegistry* Registry;
    int Index;
    CAudioPreset Outgoing;
  } change{this, index, CAudioPreset()};
  capture(change.Outgoing, -1, nullptr);
  // Nothing of the program switch happens unless the whole of its values can be applied: the
  // program's number, the values left in the bank and the histories change together, just before
  // the values do.
  auto atCommit = [](void* context) {
    auto& s = *static_cast<CSwitch*>(context);
    CAudioParamRegistry& r = *s.Registry;
    (*r.SessionBank)[r.CurrentProgram].Items.swapWith(s.Outgoing.Items);
    if (r.Undo) {
      CPtrKeeper<CAudioParamUndoState*> outgoing;
      CPtrKeeper<CAudioParamUndoState*> incoming(r.ProgramUndo[s.Index]);
      r.ProgramUndo[s.Index] = nullptr;
      r.Undo->swapUndoData(outgoing, incoming);
      r.ProgramUndo[r.CurrentProgram] = take(outgoing);
    }
    r.CurrentProgram = s.Index;
  };
  if (long err = activateStaged(program.Items, false, CAudioParamDist(nullptr, nullptr, false), &program.Name,
                                CActivationScope(), atCommit, &change)) {
    logError(err);
    return;
  }
  sendChange(sender);
}

void CAudioParamRegistry::setPresetName(int index, CString const& displayName, void const* sender) {
  if (!Master)
    return;
  CRegistryKeeper keep(*this);
  CString const fullName = Id + ":" + displayName;
  if (index == CurrentProgram) {
    setCurrentProgramNameNoSync(fullName, true, true, true, sender, nullptr, 0);
    return;
  }
  if (index < 0 || index >= SessionBank->getItemCount())
    return;
  (*SessionBank)[index].Name = fullName;
  sendChange(sender);
}

void CAudioParamRegistry::activateFactoryPreset(int index) {
  if (!Master || index < 0 || index >= FactoryBank->getItemCount())
    return;
  CRegistryKeeper keep(*this);
  // Owned here until the history takes it: a refused block that ends the preset on the way
  // leaves no step behind.
  CPtrKeeper<CAudioParamUndoData*> step(openUndoStep(CString("ROM preset activate")));
  if (long err = activatePreset((*FactoryBank)[index], step, false, -1)) {
    logError(err);
    return;
  }
  if (step)
    Undo->addUndoData(take(step), nullptr);
}

long CAudioParamRegistry::readCompatiblePreset(CInputStream& stream, CAudioPreset& preset) {
  if (long err = preset.importData(stream))
    return QEL_PASS_ERROR(err, getFullName());
  if (!isPresetCompatible(preset))
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamRegistry_activatePreset_IncompatiblePreset Incompatible preset.");
  return 0;
}

long CAudioParamRegistry::acquireHostState(COutputStream& stream) {
  CRegistryKeeper keep(*this);
  if (long err = acquirePreset(false, -1, -1, stream))
    return err;
  if (!Master)
    return 0;
  if (long err = stream.writeInt32(CurrentProgram))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioParamRegistry::activateHostState(CInputStream& stream) {
  CAudioPreset preset;
  if (long err = readCompatiblePreset(stream, preset))
    return err;
  // What follows the record: nothing (a state without the index) or exactly the index.
  unsigned char tail[8];
  int got = 0;
  while (got < int(sizeof(tail))) {
    int count = int(sizeof(tail)) - got;
    if (long err = stream.readStreamed(tail + got, count))
      return QEL_PASS_ERROR(err, getFullName());
    if (count <= 0)
      break;
    got += count;
  }
  int program = -1;
  if (got != 0) {
    CMemoryReader index(tail, got);
    if (got != 4 || index.readInt32(program) != 0 || program < 0)
      return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamRegistry_activateHostState_BadProgram The state's program is damaged.");
  }
  {
    CRegistryKeeper keep(*this);
    // Checked before the program changes: a state that cannot be applied leaves the instance
    // in the program it was in.
    if (long err = checkPresetData(preset.Items, true))
      return QEL_PASS_ERROR(err, getFullName());
    if (Master && program >= 0 && program < SessionBank->getItemCount())
      setCurrentProgram(program, this);
    if (long err = activatePreset(preset, nullptr, true, -1))
      return QEL_PASS_ERROR(err, getFullName());
  }
  // The steps before the host's state lead to settings the host has replaced: undoing one would
  // change the restored state into something that never was.
  dropUndoHistory();
  return 0;
}

void CAudioParamRegistry::dropUndoHistory() {
  if (!Undo)
    return;
  CPtrKeeper<CAudioParamUndoState*> dropped;
  CPtrKeeper<CAudioParamUndoState*> empty;
  Undo->swapUndoData(dropped, empty);
}

long CAudioParamRegistry::activatePreset(CInputStream& stream, bool includePersistent, int group) {
  CAudioPreset preset;
  if (long err = readCompatiblePreset(stream, preset))
    return err;
  CPtrKeeper<CAudioParamUndoData*> step;
  if (Undo) {
    CString name = PresetNaming + " activate";
    if (group != -1) {
      CString label = dec(group + 1);
      if (GroupNamesParam) {
        CAudioParamSync sync(GroupNamesParam, nullptr);
        CAudioParamStorage const& values = GroupNamesParam->Values;
        if (GroupNamesParam->getInfo() && values.isDefined() && values.getGroupCount() > 0 &&
            group < values.getElementCount(0))
          label = GroupNamesParam->getStringElement(0, group, sync);
      }
      name += " (" + label + ")";
    }
    step = openUndoStep(name);
  }
  long err = 0;
  {
    CRegistryKeeper keep(*this);
    err = activatePreset(preset, step, includePersistent, group);
  }
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  if (step)
    Undo->addUndoData(take(step), nullptr);
  return 0;
}

long CAudioParamRegistry::activateBank(CInputStream& stream, bool includePersistent) {
  CAudioPresetBank bank;
  if (long err = bank.importData(stream))
    return QEL_PASS_ERROR(err, getFullName());
  if (!Master)
    return 0;
  CRegistryKeeper keep(*this);
  int const n = bank.getItemCount() < SessionBank->getItemCount() ? bank.getItemCount() : SessionBank->getItemCount();
  for (int i = 0; i < n; ++i) {
    if (!isPresetCompatible(bank[i]))
      return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamRegistry_activateBank_IncompatibleBank Incompatible bank.");
  }
  // Every program the bank brings is checked before any is taken: a bank with one damaged item
  // changes no program, value or history.
  for (int i = 0; i < n; ++i) {
    if (long err = checkPresetData(bank[i].Items, includePersistent))
      return QEL_PASS_ERROR(err, getFullName());
  }
  for (int i = 0; i < n; ++i) {
    (*SessionBank)[i] = bank[i];
    delete ProgramUndo[i];
    ProgramUndo[i] = nullptr;
  }
  if (CurrentProgram >= n) {
    sendChange(this);
    return 0;
  }
  dropUndoHistory();
  CAudioPreset const program = (*SessionBank)[CurrentProgram];
  if (long err = activatePreset(program, nullptr, includePersistent, -1))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioParamRegistry::acquirePreset(bool factory, int index, int group, COutputStream& stream) {
  auto indexError = [this, index]() {
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamRegistry_acquirePreset_PresetIndexError Invalid preset index %1 specified.",
                     dec(index));
  };
  if (!Master) {
    CAudioPreset preset;
    {
      CRegistryKeeper keep(*this);
      capture(preset, group, nullptr);
    }
    if (long err = preset.exportData(stream))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  if (factory) {
    if (index < 0 || index >= FactoryBank->getItemCount())
      return indexError();
    if (long err = (*FactoryBank)[index].exportData(stream))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  CRegistryKeeper keep(*this);
  if (index == -1)
    index = CurrentProgram;
  if (index < 0 || index >= SessionBank->getItemCount())
    return indexError();
  if (index == CurrentProgram)
    capture((*SessionBank)[index], -1, nullptr);
  if (long err = (*SessionBank)[index].exportData(stream))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioParamRegistry::acquireBank(bool factory, COutputStream& stream) {
  if (!Master)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioParamRegistry_acquireBank_NonMasterRegistry Acquiring bank in a non-master registry is an error.");
  if (factory) {
    if (long err = FactoryBank->exportData(stream))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  CRegistryKeeper keep(*this);
  acquirePresetForBank((*SessionBank)[CurrentProgram]);
  if (long err = SessionBank->exportData(stream))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Default preset and A/B comparison

void CAudioParamRegistry::enable() {
  if (!Master)
    return;
  CRegistryKeeper keep(*this);
  CAudioPreset const program = (*SessionBank)[0];
  CAudioParamDist const dist(nullptr, nullptr, false);
  // The values and the defaults come from the program together or not at all.
  if (long err = checkPresetData(program.Items, true)) {
    logError(err);
  } else {
    logError(activatePresetData(program.Items, false, true, dist, -1, -1, false));
    logError(activatePresetData(program.Items, true, false, dist, -1, -1, false));
  }
  if (!DefaultLoaded)
    Collector->getParam(CString(kInstanceNameParam))->resetElement(0, 0, nullptr, dist, false);
}

void CAudioParamRegistry::setDefaultPreset(CInputStream& stream) {
  if (!Master)
    return;
  CAudioPreset preset;
  if (isError(preset.importData(stream)))
    return;
  CRegistryKeeper keep(*this);
  logError(activatePresetData(preset.Items, true, false, CAudioParamDist(nullptr, nullptr, false), -1, -1, false));
}

void CAudioParamRegistry::activateDefaultPreset() {
  if (!Master)
    return;
  CPtrKeeper<CAudioParamUndoData*> step(openUndoStep(CString("Master reset")));
  {
    // Unmarked: the current program is renamed after the name parameter's default, as the name
    // listener hears it.
    CSyncKeeper keep(ParamMapSync);
    processParamMap();
    CAudioEventBatch batch(Collector, CAudioParamDist(step.get(), nullptr, false));
    // Every member's group defaults and the routing rewritten for the host's layout, staged and
    // with their room made before any changes: a refused block changes nothing.
    CStagedActivation staged;
    bool ready = true;
    auto stage = [&](CAudioParam* param, bool storableOnly) {
      CAudioParamSync sync(param, nullptr);
      CAudioParamInfo const* info = param->getInfo();
      if (info == nullptr || (storableOnly && !info->IsStorable) || param->IsFrozen || staged.find(param) != nullptr ||
          !resetsToGroupDefaults(*param))
        return;
      ready = groupDefaultsInto(*param, staged.add(param));
    };
    for (auto it = ParamMap.begin(); ready && it != ParamMap.end(); ++it)
      stage(it.value(), true);
    if (ready && NameParam)
      stage(NameParam, false);
    ready = ready && stageMembers(staged, batch.dist(), -1);
    commitStaged(staged, batch, ready, nullptr, nullptr);
  }
  if (step)
    Undo->addUndoData(take(step), nullptr);
}

void CAudioParamRegistry::updateShadowPreset() {
  CRegistryKeeper keep(*this);
  if (!ShadowPreset)
    ShadowPreset = new CAudioPreset();
  capture(*ShadowPreset, -1, nullptr);
  if (Undo)
    Undo->copyUndoData(ShadowUndo);
}

void CAudioParamRegistry::exchangeShadowPreset() {
  CRegistryKeeper keep(*this);
  if (!ShadowPreset)
    updateShadowPreset();
  auto* live = new CAudioPreset();
  capture(*live, -1, nullptr);
  // A side that cannot be applied whole is not exchanged: both sides stay as they were.
  if (long err = activatePreset(*ShadowPreset, nullptr, false, -1)) {
    logError(err);
    delete live;
    return;
  }
  if (Undo) {
    CPtrKeeper<CAudioParamUndoState*> current;
    Undo->swapUndoData(current, ShadowUndo);
    ShadowUndo = take(current);
  }
  ShadowPreset = live;
}

void CAudioParamRegistry::separateIdAndName(CString const& fullName, CString& id, CString& name) {
  int const colon = fullName.findChar(':');
  if (colon < 0) {
    id.clear();
    name = fullName;
    return;
  }
  id = fullName.substr(0, colon);
  name = fullName.substr(colon + 1);
}

bool CAudioParamRegistry::isPresetFeatureUsed(CByteBuffer const& item, int feature) {
  CMemoryReader reader(item);
  CString description;
  CAudioParamStorage store;
  store.setInfo(CAudioParamStorageInfo());
  long err = reader.readString(description);
  if (!err)
    err = store.load(reader);
  if (err) {
    isError(err);
    return false;
  }
  if (store.getGroupCount() < 1)
    return false;
  double const* values = store.getValues(0);
  for (int i = 0; i < store.getElementCount(0); ++i) {
    // Rounded as a double, so that no value is narrowed to an integer first; a NaN equals no
    // integer and so counts as using the feature.
    double const rounded = std::round(values[i]);
    if ((feature == 0 || feature == 2) && !(rounded == 0.0))
      return true;
    if (feature == 1 && !(rounded == double(i)))
      return true;
  }
  return false;
}

bool CAudioParamRegistry::isRoutingPresetCompatible(CMap<CString, CByteBuffer> const& items, bool midSideAllowed,
                                                     bool sideChainAllowed) {
  auto used = [&items](char const* key, int feature) {
    auto it = items.find(CString(key));
    return it != items.end() && isPresetFeatureUsed(it.value(), feature);
  };
  bool const midSide = used("ms-pairs", 0);
  bool const sideChain = used("sidechain", 1) || used("sidechain-mute", 2);
  return !(midSide && !midSideAllowed) && !(sideChain && !sideChainAllowed);
}

} // namespace qel
