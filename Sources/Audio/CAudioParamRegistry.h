#pragma once
// A parameter registry (class tag "audio:param-registry"): the set of parameters whose full names
// begin with its "hierarchy" prefix and a dot, saved and recalled together as presets. It turns
// the members' current values into a preset and applies a preset back to them: members the preset
// does not mention go back to their default elements, members without a description are described
// on demand through the "def-name-remap" pairs, every change is captured by the caller's undo step
// and reaches the audio thread in one batch. It keeps the active preset's name in a string
// parameter and tells its listeners (update records, filter id 0, the cause as originator) when
// programs or names change.
//
// A master registry ("is-master") also holds the factory bank (read once from "file"), the session
// bank whose presets are the instance's programs (one current, each with an undo history of its
// own), the user's default preset ("default-preset" in the local application-data store, loaded
// into program 0 and into the members' group defaults) and the A/B shadow preset. An enumerated
// registry applies the presets of one shared bank chosen by the value of a parameter. Any registry
// captures, applies and exchanges its shadow preset.
//
// Membership is lazy: a parameter offered by the collector goes to a pending list and joins the
// parameter map when the next capture or activation processes it. The map only grows. A preset
// whose id part is not the registry's id is refused ("Incompatible preset."), and so is a bank
// holding such a preset. Every item of a preset, of each program of a bank, of a program switched
// to and of the program applied at start-up is read and checked against its member's layout and
// range before any is applied: a damaged item refuses the whole of it. A refusal changes no value,
// program, name or history and makes no undo step.
//
// Locks, in the order of Core/CSyncObject.h: the registry mutex (programs, banks, names, shadow
// preset), then the undo history's mutex (swapping a program's history, recording a step), the
// parameter map mutex (held across a whole capture or activation) and a member's mutex; the
// history's mutex is taken only while no member and no map is locked; the pending mutex is taken
// last and only briefly. Nothing waits for a registry mutex while holding a parameter's mutex: the preset name
// listener hears the user's renames under the name parameter's mutex, so it leaves the rename with
// the registry and applies it only when it gets the registry mutex without waiting; otherwise the
// thread holding the registry mutex applies it when it lets go. A rename refused a block there
// stays left for the next holder of the mutex. The registry's own name changes
// (originator: the registry), and the resets and imports of the name parameter inside its own
// activations, are not heard back as renames. An enumerated activation runs under the enumerating
// parameter's mutex and takes only the parameter map mutex and the members' mutexes. Update
// records go out with the registry mutex held, sometimes under a parameter's mutex: registry
// listeners take only locks of their own. Host thread and user-interface thread may call
// any operation; the audio thread only receives the event lists through the collector. Callers
// that cannot return errors (program switch, bank activation, start-up, enumerated activation)
// write them to the log and go on.

#include <atomic>
#include <cstdint>
#include <thread>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPreset.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
#include "Core/CStream.h"
#include "Core/CSyncObject.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioEventBatch;
class CAudioParamCollector;
class CAudioParamRegistry;
struct CAudioParamChangeData;

// The values that an activation gives its members (every group of each), staged and not yet
// applied: what the routing provider reads and rewrites before the change's records and room are
// made.
class CAudioStagedValues {
public:
  virtual ~CAudioStagedValues() = default;
  // The store the member takes with the change; null where the change leaves it as it is.
  virtual CAudioParamStorage* find(CAudioParam* param) = 0;
};

// Recomputes the channel routing from the routing parameters that a preset gives (the plug-in
// core). Every activation (a whole preset or program, one group of a preset, the master reset)
// has it rewrite the staged values (`rewriteStagedRouting`), so that the rewrite is made,
// captured and queued with the rest of the change or not at all: false where a block is
// refused, with nothing of the instance changed.
class CAudioRoutingInfoProvider {
public:
  virtual ~CAudioRoutingInfoProvider() = default;
  virtual bool rewriteStagedRouting(CAudioStagedValues& staged) = 0;
};

// Hears the changes of a registry's preset name parameter (attached to the collector with that
// parameter as key) and renames the current program after the user's text.
class CAudioParamRegistryNameListener : public CUpdateListener {
public:
  ~CAudioParamRegistryNameListener() override { setUpdateNotifier(nullptr, nullptr); }
  void onUpdate(CUpdateData const* data) override;

  CAudioParamRegistry* Registry = nullptr;
};

class CAudioParamRegistry : public CObject, public CUpdateNotifier {
public:
  // A member offered by the collector, not yet in the parameter map.
  struct CRegItem {
    CAudioParam* Param;
    CString const* Name; // the full name as the collector keeps it
  };

  // The application-data item of the user's default preset (local store, preset tag).
  static char const* const DefPresetItemName;

  CAudioParamRegistry() = default;
  ~CAudioParamRegistry() override;

  static CObject* create();
  long init() override;
  long initChilds() override;
  void releaseListeners() override;

  // --- as the parameters and the collector see it
  // Length of the hierarchy prefix with its dot: the collector lists registries longest first.
  virtual int getPrefixLength() const { return HierarchyPrefix.getLength(); }
  virtual bool isEnumerated() const { return Enumerated; }
  // Offered a parameter by full name (the collector's own string): whether it became a member.
  virtual bool addParam(CString const& name, CAudioParam* param);
  // Called once by the collector after every existing parameter was offered; master only: program
  // 0 becomes the current values (persistent members included) and the group defaults.
  virtual void enable();
  // A change of the parameter that chooses this enumerated registry's presets.
  virtual void updateEnumPresets(CAudioParamChangeData const& change, CAudioParamDist const& dist);
  // Whether the member held by the lock is stored in this registry's presets.
  virtual bool isParamStorable(CAudioParamSync& sync, bool includePersistent);
  // The same for a member of that description (none: not stored).
  bool isInfoStorable(CAudioParamInfo const* info, bool includePersistent) const;
  // Reads and checks every item that activation would apply against its member's description
  // (the one it has, or the one the remap pairs would give it) without creating, describing or
  // changing anything: the first item that is cut, damaged, of another layout or holds a value
  // that is not finite or out of range is returned, named by its key.
  long checkPresetData(CMap<CString, CByteBuffer> const& items, bool includePersistent);
  // The parameter that holds the registry's current preset name, or null.
  virtual CAudioParam* getPresetNameParam() { return NameParam; }

  // --- membership, capture and activation
  // Moves the pending list into the parameter map.
  void processParamMap();
  bool isPresetCompatible(CAudioPreset const& preset) const;
  // The members' values as a preset (all groups with group -1, else that group of each member
  // that holds elements in it); a master registry names it after the current program.
  void acquirePreset(CAudioPreset& preset, int group);
  // The current values for a bank: persistent members are also written into every other program.
  void acquirePresetForBank(CAudioPreset& preset);
  // Applies stored items (see the class comment). Every item is checked first (checkPresetData):
  // one that cannot be applied is returned and nothing at all is applied. Into the values (every
  // group with group -1, else one group, or one element of it: the item's group 0 there) the room
  // of the whole change is made before any member changes (`activateStaged`): a refused block
  // throws std::bad_alloc with nothing changed. A layout record (group 9999) is not taken into
  // the values.
  long activatePresetData(CMap<CString, CByteBuffer> const& items, bool intoDefaults, bool includePersistent,
                          CAudioParamDist const& dist, int group, int element, bool endOfGroup);
  // Every storable member back to its default elements.
  void activatePresetDataReset(CAudioParamDist const& dist, int group, int element, bool endOfGroup);
  // Applies a preset with the undo step given (or none) and takes its name. A preset with an item
  // that cannot be applied is refused whole: the error is returned, nothing is applied or captured
  // and nothing is renamed.
  long activatePreset(CAudioPreset const& preset, CAudioParamUndoData* undoData, bool includePersistent, int group);
  long readCompatiblePreset(CInputStream& stream, CAudioPreset& preset);
  // Empties the current undo history and reports it to the clients.
  void dropUndoHistory();
  // Names the current preset; the caller holds the registry mutex. The name parameter takes the
  // name (with its undo step) before the program in the bank does, and the bank's copy is made
  // before either: a refused block leaves the name shown, the program list and the history as
  // they were (std::bad_alloc, or the parameter's dropped change).
  void setCurrentProgramNameNoSync(CString const& fullName, bool makeUndoStep, bool storeInProgram, bool setNameParameter,
                                   void const* sender, CAudioParamUndoData* undoData, int group);

  // --- programs and banks (master registries; the others answer 0, empty or nothing)
  int getProgramCount() const;
  int getCurrentProgram();
  CString getCurrentProgramName();
  CString getProgramName(int index);
  virtual void getPresetNames(bool factory, CStructArray<CString, 32>& names, int& current);
  // The program's number, its values and name, the values the program left keeps and the
  // histories change together or not at all: a damaged program is logged, a refused block throws
  // std::bad_alloc, each with the current program as it was.
  virtual void setCurrentProgram(int index, void const* sender);
  virtual void setPresetName(int index, CString const& displayName, void const* sender);
  virtual void activateFactoryPreset(int index);
  // Reads a preset record and applies it as one undo step; any registry.
  virtual long activatePreset(CInputStream& stream, bool includePersistent, int group);
  // The instance's state as a host keeps it: the current program's preset record, then (master)
  // the current program's index. A host that loads it later (a project, or a user preset of the
  // host's own kept as a state) finds the program the state was taken from.
  long acquireHostState(COutputStream& stream);
  // Reads what `acquireHostState` wrote (or a preset record alone, as states without the index
  // were) and applies it without an undo step: first the state's program becomes current (the
  // program left keeps what it had, so no other program takes the state's values or name), then
  // the record is applied to it, persistent members included. The undo history is emptied, so no
  // step is left that leads out of the restored state. An index that this instance's programs do
  // not reach leaves the current program current. A refused state changes nothing.
  long activateHostState(CInputStream& stream);
  virtual long activateBank(CInputStream& stream, bool includePersistent);
  // Writes a preset record: a factory preset, a program (index -1: the current one, refreshed
  // first), or for a registry that is not master the current values of the group.
  virtual long acquirePreset(bool factory, int index, int group, COutputStream& stream);
  virtual long acquireBank(bool factory, COutputStream& stream);

  // The program, preset and bank calls are virtual: the parameter interface reaches a registry
  // through them, and tests stand in for one.
  // --- default preset and A/B comparison
  // Master: a preset record's values become the members' group defaults.
  virtual void setDefaultPreset(CInputStream& stream);
  // Master: "Master reset", every storable member back to its group defaults as one undo step,
  // the routing rewritten for the host's layout within it; a refused block throws std::bad_alloc
  // with nothing changed.
  virtual void activateDefaultPreset();
  virtual void updateShadowPreset();
  virtual void exchangeShadowPreset();

  void setRoutingProvider(CAudioRoutingInfoProvider* provider) { RoutingProvider = provider; }
  CString const& getId() const { return Id; }
  bool isMaster() const { return Master; }

  // Splits a preset's full name at its first colon into the registry id and the name shown to
  // the user, which keeps any further colons; without a colon the id is empty and the name is
  // the whole text.
  static void separateIdAndName(CString const& fullName, CString& id, CString& name);
  // Whether a routing preset's items can be applied to a layout that allows mid/side pairs and a
  // side chain as given: false when the preset uses a feature that is not allowed.
  static bool isRoutingPresetCompatible(CMap<CString, CByteBuffer> const& items, bool midSideAllowed, bool sideChainAllowed);
  // Looks at group 0 of a stored item (description name, then a value-store record of single
  // doubles): feature 0 or 2, any value rounds to a non-zero integer; feature 1, any value at
  // position i rounds to an integer other than i. An item that does not read so uses nothing.
  static bool isPresetFeatureUsed(CByteBuffer const& item, int feature);

  // Fields, in this order.
  CString HierarchyPrefix;
  CStructArray<CAudioParamDefPath, 32> RemapPairs;
  bool Enumerated = false;
  bool ElementEnumerated = false;
  bool Master = false;
  bool GlobalStorable = false;
  bool DefaultLoaded = false;
  CString Id;
  CAudioParamCollector* Collector = nullptr;
  CString PresetNaming;
  CAudioParamUndo* Undo = nullptr;
  CPtrKeeper<CAudioPresetBank*> FactoryBank;
  CSyncObject RegistrySync; // lock order: Core/CSyncObject.h, 2
  CPtrKeeper<CAudioPresetBank*> SessionBank;
  CPtrKeeper<CAudioPreset*> ShadowPreset;
  CPtrKeeper<CAudioParamUndoState*> ShadowUndo;
  int32_t CurrentProgram = 0;
  CAudioParam* NameParam = nullptr;
  CAudioParam* GroupNamesParam = nullptr;
  CAudioParamRegistryNameListener NameListener;
  CSyncObject ParamMapSync; // lock order: Core/CSyncObject.h, 4
  CMap<CString, CAudioParam*> ParamMap;
  CArray<CAudioParamUndoState*, 32> ProgramUndo; // owned, one slot per program
  CSyncObject PendingSync; // lock order: Core/CSyncObject.h, 7
  CArray<CRegItem, 32> PendingItems;
  CPtrKeeper<CAudioPresetBank*> EnumBank;
  CAudioRoutingInfoProvider* RoutingProvider = nullptr;
  // Whether the name listener heard a rename not yet applied (guarded by DeferredSync, a leaf):
  // the name itself is read from the name parameter when it is applied.
  CSyncObject DeferredSync; // lock order: Core/CSyncObject.h, 7
  bool HasDeferredName = false;
  int32_t KeeperDepth = 0; // nested holds of the registry mutex by its holder
  // The thread applying stored items: the name listener does not take the resets and imports of
  // the name parameter that the registry itself makes as a user's rename.
  std::atomic<std::thread::id> ActivatingThread{};

  // Holds the registry mutex for a scope, as the registry's own operations hold it: a caller that
  // must see the registry hold still across several calls (the interface base, which attaches a
  // listener and sends the names it starts from) holds it so, before any lock that comes later
  // in the order (Core/CSyncObject.h). The outermost holder of a thread applies the renames that
  // the name listener left (see the class comment).
  class CRegistryKeeper {
  public:
    explicit CRegistryKeeper(CAudioParamRegistry& registry);
    ~CRegistryKeeper();
    CRegistryKeeper(CRegistryKeeper const&) = delete;
    CRegistryKeeper& operator=(CRegistryKeeper const&) = delete;

  private:
    CAudioParamRegistry& m_registry;
  };

private:
  friend class CAudioParamRegistryNameListener;

  // An activation made ready: every member it changes with the values it takes (`Reads`, one for
  // each member, every group of it, until they are staged), then staged (`CAudioParamStaged`).
  struct CStagedActivation : CAudioStagedValues {
    CStagedActivation() = default;
    ~CStagedActivation() override;
    CStagedActivation(CStagedActivation const&) = delete;
    CStagedActivation& operator=(CStagedActivation const&) = delete;
    CAudioParamStorage* find(CAudioParam* param) override;
    // A member more, with an empty store of the values it takes.
    CAudioParamStorage& add(CAudioParam* param);

    CArray<CAudioParamStaged*, 32> Members; // owned
    CArray<CAudioParamStorage*, 32> Reads;  // owned
    int32_t Records = 0;
  };
  // What an activation changes: every group (Group -1), one group, or one element of one group.
  struct CActivationScope {
    int Group = -1;
    int Element = -1;
    bool EndOfGroup = false;
  };
  // Makes ready the activation of stored items into the scope, with the members they do not
  // mention back to their default elements there and, when `name` is given, the name parameter on
  // that display name (element 0 of the scope's group): each member's values (with the automatic
  // routing rewritten for the host's layout by the routing provider), records and undo capture,
  // room for all the records in the batch list and in the pending list. A change of one group or
  // element records and captures that group alone. Describes members that lack a description
  // (which changes no value). A damaged item is returned as an error; a refused block answers
  // false in `ready` (or throws std::bad_alloc): either way no value has changed. Under the
  // parameter map mutex.
  long stageActivation(CMap<CString, CByteBuffer> const& items, bool includePersistent, CAudioParamDist const& dist,
                       CString const* name, CActivationScope const& scope, CStagedActivation& staged, bool& ready);
  // Stages the members whose values `staged` holds (`only`: the one group each changes, -1 every
  // group), the routing rewritten first, and makes the room of their records; false where a block
  // is refused, with no value changed.
  bool stageMembers(CStagedActivation& staged, CAudioParamDist const& dist, int only);
  // Applies what `stageActivation` made ready, with the same context; asks for no block of its own
  // until the members' listeners hear of it.
  void applyActivation(CStagedActivation& staged, CAudioParamDist const& dist);
  // An activation (see activatePresetData) made ready, then applied; a damaged item is returned
  // and a refused block throws std::bad_alloc, each with no value changed. `atCommit`, when given,
  // runs with `context` once the room is made, before any member changes: what goes with the
  // change and asks for no block (a program switch's own fields).
  long activateStaged(CMap<CString, CByteBuffer> const& items, bool includePersistent, CAudioParamDist const& dist,
                      CString const* name, CActivationScope const& scope, void (*atCommit)(void* context) = nullptr,
                      void* context = nullptr);
  // Applies a change that `stageMembers` made ready (`ready`) in the batch's context, once the
  // pending list has room for it; std::bad_alloc, with nothing changed, where it is not ready.
  void commitStaged(CStagedActivation& staged, CAudioEventBatch& batch, bool ready, void (*atCommit)(void* context),
                    void* context);

  // The member stored under `key`, made and described by the collector where it has not been
  // offered yet (null: no parameter of that name), struck from `untouched`. Under the parameter
  // map mutex.
  CAudioParam* memberFor(CString const& key, CMap<CString, CAudioParam*>& untouched);
  long initMaster();
  long initEnumerated();
  void capture(CAudioPreset& preset, int group, CArray<CString const*, 32>* persistentKeys);
  // The rename the name listener left, if any, under the registry mutex; false where a block is
  // refused, the rename then left for the next holder.
  bool applyDeferredName() noexcept;
  void drainDeferredName() noexcept;
  void logError(long err) const;
  // A new step of the history (null without one), its room in the history made first, before the
  // change it records: throws std::bad_alloc where a block is refused, so that the change is not
  // made (`CAudioParamUndo::reserveStep`).
  CAudioParamUndoData* openUndoStep(CString const& name) const;
  void sendChange(void const* sender);
  void resetProgramUndo(int count);
};

} // namespace qel
