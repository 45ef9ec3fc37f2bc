#include "Audio/CAudioParamCollector.h"

#include <atomic>
#include <new>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/ParamFilters/CAudioParamFilter.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CRealtimeThread.h"

namespace qel {

CObject* CAudioParamCollector::create() { return new CAudioParamCollector(); }

CAudioParamCollector::~CAudioParamCollector() {
  // Released filters detach from parameters that are still here (nothing processes now).
  for (CAudioParamFilter* filter = ReleasedFilters; filter != nullptr;) {
    CAudioParamFilter* next = filter->NextReleased;
    delete filter;
    filter = next;
  }
  ReleasedFilters = nullptr;
  Touched.clear();
  Remaps.clear();
  RegistryList.clear();
  RegistriesByPrefix.clear();
  Params.clear();
  delete Pending;
  Pending = nullptr;
  delete Spare;
  Spare = nullptr;
}

long CAudioParamCollector::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CAudioEnv*> env;
  if (long err = findObjectByAttr<CAudioEnv>(env, CString("env"), true))
    return QEL_PASS_ERROR(err, getFullName());
  Env = env;
  Cycle = 1;
  RegistriesEnabled = false;
  Touched.setItemCount(0);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Parameters and remaps

CAudioParam* CAudioParamCollector::getParam(CString const& name) {
  // Processes made on the audio thread look their parameters up here, under the graph's hold.
  CSyncKeeper keep(ParamSync);
  auto* node = Params.insertNode(name);
  initParam(node->value, node->key);
  return &node->value;
}

CAudioParam* CAudioParamCollector::getParamRemapped(CString const& name) {
  CSyncKeeper keep(ParamSync);
  // A chain of remaps that loops is cut after as many steps as there are remaps.
  CString const* current = &name;
  for (int steps = Remaps.getCount(); steps > 0; --steps) {
    auto const* node = Remaps.findNode(*current);
    if (node == nullptr)
      break;
    current = &node->value.NewName;
  }
  return getParam(*current);
}

bool CAudioParamCollector::isParamRemapped(CString const& name) const {
  CSyncKeeper keep(const_cast<CSyncObject&>(ParamSync));
  auto const* node = Remaps.findNode(name);
  return node != nullptr && node->value.NewName != name;
}

void CAudioParamCollector::addParamNameRemap(CString const& oldName, CString const& newName) {
  CSyncKeeper keep(ParamSync);
  CParamNameRemap& remap = Remaps[oldName];
  remap.NewName = newName;
  ++remap.UseCount;
}

void CAudioParamCollector::removeParamNameRemap(CString const& oldName) {
  CSyncKeeper keep(ParamSync);
  auto* node = Remaps.findNode(oldName);
  if (node == nullptr)
    return;
  if (node->value.UseCount == 1)
    Remaps.erase(oldName);
  else
    --node->value.UseCount;
}

// ---------------------------------------------------------------------------------------------
// Work left by the audio thread

void CAudioParamCollector::deferDefinition(CAudioParam* param, CAudioParamInfo const* info) {
  param->PendingInfo.store(info, std::memory_order_release);
  DeferredDue.store(true, std::memory_order_release);
}

void CAudioParamCollector::deferAnnouncement(CAudioParam* param) {
  param->AnnouncementDue.store(true, std::memory_order_release);
  DeferredDue.store(true, std::memory_order_release);
}

void CAudioParamCollector::releaseFilter(CAudioParamFilter* filter) {
  filter->NextReleased = ReleasedFilters;
  ReleasedFilters = filter;
}

void CAudioParamCollector::detachReleasedFilters() {
  bool const mayWait = !isRealtimeThread();
  CAudioParamFilter** link = &ReleasedFilters;
  while (CAudioParamFilter* filter = *link) {
    if (mayWait || filter->tryDetach()) {
      *link = filter->NextReleased;
      delete filter; // where waiting is allowed, its destructor detaches it
    } else {
      link = &filter->NextReleased;
    }
  }
}

void CAudioParamCollector::handleDeferred() {
  if (!DeferredDue.exchange(false, std::memory_order_acquire))
    return;
  CArray<CAudioParam*, 32> due;
  {
    CSyncKeeper keep(ParamSync);
    for (auto it = Params.begin(); it != Params.end(); ++it) {
      CAudioParam& param = it.value();
      // The offer that `initParam` makes, for a parameter made on the audio thread.
      if (param.OfferDue) {
        param.OfferDue = false;
        offerParam(it.key(), &param);
      }
      if (param.PendingInfo.load(std::memory_order_relaxed) != nullptr ||
          param.AnnouncementDue.load(std::memory_order_relaxed) || param.FiltersDue.load(std::memory_order_relaxed))
        due.add(&param);
    }
  }
  for (int i = 0; i < due.getCount(); ++i) {
    CAudioParamInfo const* info = due[i]->PendingInfo.exchange(nullptr, std::memory_order_acquire);
    if (info == nullptr || due[i]->tryAssignParamInfo(info, nullptr, CAudioParamDist(nullptr, nullptr, false)))
      continue;
    // Refused a block: the parameter is as it was and its description waits for the next call,
    // unless the audio thread has left a newer one meanwhile.
    CAudioParamInfo const* none = nullptr;
    due[i]->PendingInfo.compare_exchange_strong(none, info, std::memory_order_acq_rel);
    DeferredDue.store(true, std::memory_order_release);
  }
  for (int i = 0; i < due.getCount(); ++i) {
    if (due[i]->AnnouncementDue.exchange(false, std::memory_order_acquire))
      due[i]->announceCurrent();
  }
  // Filters whose derived change was dropped derive again, with no lock held (each filter takes
  // its sources' and destinations' locks in their order; the list holds the filters meanwhile).
  for (int i = 0; i < due.getCount(); ++i) {
    if (!due[i]->FiltersDue.exchange(false, std::memory_order_acquire))
      continue;
    CArray<cptr<CAudioParamFilter*>, 32> filters;
    {
      CAudioParamSync lock(due[i], nullptr);
      for (int f = 0; f < due[i]->Filters.getCount(); ++f)
        if (due[i]->Filters[f] && due[i]->Filters[f]->RederiveDue.load(std::memory_order_acquire))
          filters.add(due[i]->Filters[f]);
    }
    for (int f = 0; f < filters.getCount(); ++f)
      filters[f]->rederiveIfDue();
  }
}

void CAudioParamCollector::initParam(CAudioParam& param, CString const& name) {
  if (param.Collector)
    return;
  param.Collector = this;
  param.Name = &name;
  if (!RegistriesEnabled)
    return;
  // A registry takes locks of its own: a parameter made on the audio thread is offered by the
  // main thread.
  if (isRealtimeThread()) {
    param.OfferDue = true;
    DeferredDue.store(true, std::memory_order_release);
    return;
  }
  offerParam(name, &param);
}

void CAudioParamCollector::offerParam(CString const& name, CAudioParam* param) {
  for (int i = 0; i < RegistryList.getCount(); ++i) {
    if (RegistryList[i]->isEnumerated() && RegistryList[i]->addParam(name, param))
      return;
  }
  for (int i = 0; i < RegistryList.getCount(); ++i) {
    if (!RegistryList[i]->isEnumerated())
      RegistryList[i]->addParam(name, param);
  }
}

// ---------------------------------------------------------------------------------------------
// Registries

void CAudioParamCollector::registerRegistry(CAudioParamRegistry* registry) {
  CSyncKeeper keep(ParamSync);
  RegistriesByPrefix[registry->getPrefixLength()].add(registry);
  updateRegLists();
}

void CAudioParamCollector::unregisterRegistry(CAudioParamRegistry* registry) {
  CSyncKeeper keep(ParamSync);
  auto* node = RegistriesByPrefix.findNode(registry->getPrefixLength());
  if (node == nullptr)
    return;
  node->value.remove(registry);
  updateRegLists();
}

void CAudioParamCollector::updateRegLists() {
  RegistryList.clear();
  if (RegistriesByPrefix.getCount() == 0)
    return;
  // From the largest key down: step back through the ordered map.
  CArray<CArray<CAudioParamRegistry*, 32> const*, 64> arrays;
  for (auto it = RegistriesByPrefix.begin(); it != RegistriesByPrefix.end(); ++it)
    arrays.add(&it.value());
  for (int a = arrays.getCount() - 1; a >= 0; --a) {
    for (int i = 0; i < arrays[a]->getCount(); ++i)
      RegistryList.add((*arrays[a])[i]);
  }
}

CAudioParamRegistry* CAudioParamCollector::getRegistry(CString const& fullName) {
  CSyncKeeper keep(ParamSync);
  for (int i = 0; i < RegistryList.getCount(); ++i) {
    if (RegistryList[i]->getFullName() == fullName)
      return RegistryList[i];
  }
  return nullptr;
}

void CAudioParamCollector::enableRegistries() {
  CArray<CAudioParamRegistry*, 32> registries;
  {
    CSyncKeeper keep(ParamSync);
    if (RegistriesEnabled)
      return;
    RegistriesEnabled = true;
    for (auto it = Params.begin(); it != Params.end(); ++it)
      offerParam(it.key(), &it.value());
    registries = RegistryList;
  }
  // A registry takes its own mutex and then this one (it creates members on demand): it is
  // enabled with this one free.
  for (int i = 0; i < registries.getCount(); ++i)
    registries[i]->enable();
}

// ---------------------------------------------------------------------------------------------
// Queuing and distribution

namespace {
std::atomic<int> Dropped{0};
} // namespace

int CAudioParamCollector::droppedCount() { return Dropped.load(std::memory_order_relaxed); }

void CAudioParamCollector::logDroppedChange() {
  Dropped.fetch_add(1, std::memory_order_relaxed);
  // The log may take a lock: a thread that may not wait only counts, and the next line tells.
  static std::atomic<int> untold{0};
  if (isRealtimeThread()) {
    untold.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  int const more = untold.exchange(0, std::memory_order_relaxed);
  CConsole::writeToLog(more > 0 ? "Out of memory: changes of parameters were dropped; the parameters keep their values."
                                : "Out of memory: a change of a parameter was dropped; the parameter keeps its value.");
}

void CAudioParamCollector::addEvent(CAudioParam* param, CAudioParamChangeData const& change, bool immediate,
                                    CAudioEvent* made) {
  if (immediate) {
    CAudioEvent* event = nullptr;
    if (made == nullptr)
      event = param->OwnEvents.addEvent(param, change);
    else if (param->OwnEvents.appendEvent(made))
      event = made;
    if (made)
      made->release();
    if (event)
      addParamEvent(param, event);
    else
      logDroppedChange();
    return;
  }
  if (Env == nullptr) {
    if (made)
      made->release();
    return;
  }
  // Made before the spin lock is taken: the lock is held for the list's walk alone.
  CAudioEvent* event = made ? made : CAudioEvent::create(param, change);
  if (event == nullptr) {
    logDroppedChange();
    return;
  }
  event->MainSequence = param->IsAutomatedOnAudio ? param->MainChangeCount.load(std::memory_order_relaxed) : 0;
  bool queued;
  {
    CSyncKeeperSpin keep(Env->spinLock);
    CAudioEventList* pending = pendingList();
    queued = pending != nullptr && (Promised == 0 || pending->reserveItems(Promised + 1)) && pending->queueLatest(event);
  }
  event->release();
  if (!queued)
    logDroppedChange();
}

CAudioParamCollector::CPendingRoom::CPendingRoom(CAudioParamCollector& collector, int events)
    : m_collector(collector), m_keep(collector.Env ? &collector.Env->spinLock : nullptr) {
  if (collector.Env == nullptr) {
    m_secured = true; // nothing processes: a change is made without an event, as `addEvent` does
    return;
  }
  CAudioEventList* pending = collector.pendingList();
  m_secured = pending != nullptr && pending->reserveItems(events + collector.Promised);
}

void CAudioParamCollector::CPendingRoom::queue(CAudioParam* param, CAudioEvent* event) {
  if (m_collector.Env != nullptr) {
    event->MainSequence = param->IsAutomatedOnAudio ? param->MainChangeCount.load(std::memory_order_relaxed) : 0;
    // The room was made under this hold and nothing took the list meanwhile: the item is there.
    if (!m_collector.Pending->queueLatest(event))
      logDroppedChange();
  }
  event->release();
}

bool CAudioParamCollector::reserveDistribution(CAudioParam* param, int events) {
  return makeRoom(param, events);
}

// Inline, and so inlined where the audio thread hands each event out (`distributeEvent`): where
// the room is there already, as it is once the lists have their working size, it only looks.
inline bool CAudioParamCollector::makeRoom(CAudioParam* param, int events) {
  if (!param->OwnEvents.reserveItems(events))
    return false;
  if (param->Cycle != Cycle && !Touched.Storage.tryIncreaseCapacity(Touched.getCount() + 1))
    return false;
  for (CAudioParamSubscriber* s = param->FirstSubscriber; s; s = s->next) {
    if (!s->EventList->reserveItems(events))
      return false;
  }
  return true;
}

bool CAudioParamCollector::promiseRoom(CAudioEventList& list, int events) {
  if (Env == nullptr)
    return true; // nothing processes: the batch's list is not handed on (`handOverEventList`)
  CSyncKeeperSpin keep(Env->spinLock);
  CAudioEventList* pending = pendingList();
  if (pending == nullptr || !pending->reserveItems(Promised + events))
    return false;
  Promised += events;
  list.PromisedRoom += events;
  return true;
}

void CAudioParamCollector::attachEventList(CAudioEventList const* list) {
  if (list == nullptr || Env == nullptr)
    return;
  bool attached;
  {
    CSyncKeeperSpin keep(Env->spinLock);
    attached = attachLocked(list);
  }
  if (!attached)
    logDroppedChange();
}

bool CAudioParamCollector::attachLocked(CAudioEventList const* list) {
  CAudioEventList* pending = pendingList();
  // The room is made before anything is queued, beside the places other batches hold, so a list
  // is attached whole or not at all; for a batch whose places were promised it is there already.
  // A batch attaches from its destructor, where nothing may throw: a merge whose copies are
  // refused throws nothing either, and its event is queued on its own in the room made here.
  if (pending == nullptr || !pending->reserveItems(list->getCount() + Promised))
    return false;
  bool attached = true;
  for (CAudioEventListItem* item = list->getHead(); item; item = item->next)
    attached &= pending->queueLatest(item->event);
  return attached;
}

CAudioEventList* CAudioParamCollector::handOverEventList(CAudioEventList* list) {
  if (list == nullptr || Env == nullptr)
    return list;
  bool attached;
  {
    CSyncKeeperSpin keep(Env->spinLock);
    Promised -= list->PromisedRoom;
    list->PromisedRoom = 0;
    if (list->isEmpty())
      return list;
    if ((Pending == nullptr || Pending->isEmpty()) && Promised == 0) {
      CAudioEventList* const emptied = Pending;
      Pending = list;
      list->JoinsPending = false;
      if (Spare == nullptr) {
        Spare = emptied;
        return nullptr;
      }
      return emptied;
    }
    attached = attachLocked(list);
  }
  if (!attached)
    logDroppedChange();
  return list;
}

CAudioEventList* CAudioParamCollector::pendingList() {
  if (Pending == nullptr) {
    Pending = Spare ? Spare : new CAudioEventList();
    Spare = nullptr;
  }
  return Pending;
}

int CAudioParamCollector::getPendingCount() {
  if (Env == nullptr)
    return 0;
  CSyncKeeperSpin keep(Env->spinLock);
  return Pending ? Pending->getCount() : 0;
}

bool CAudioParamCollector::tryHoldGraph() {
  if (!isRealtimeThread() || GraphHeld)
    return true;
  if (!ParamSync.tryAcquire())
    return false;
  if (!SubscriberSync.tryAcquire()) {
    ParamSync.release();
    return false;
  }
  GraphHeld = true;
  return true;
}

void CAudioParamCollector::dropGraphHold() {
  GraphHeld = false;
  SubscriberSync.release();
  ParamSync.release();
}

CAudioEventList* CAudioParamCollector::takePendingEvents() {
  if (Env == nullptr)
    return nullptr;
  CSyncKeeperSpin keep(Env->spinLock);
  if (Promised > 0)
    return nullptr;
  CAudioEventList* list = Pending;
  Pending = nullptr;
  return list;
}

void CAudioParamCollector::releaseEventList(CAudioEventList* list) {
  if (list == nullptr)
    return;
  list->clear();
  if (Env) {
    CSyncKeeperSpin keep(Env->spinLock);
    if (Spare == nullptr) {
      Spare = list;
      return;
    }
  }
  delete list;
}

bool CAudioParamCollector::distributeEvents(CAudioEventList* list) {
  if (list == nullptr)
    return true;
  beginCycle();
  return handOut(list->getHead()) == nullptr;
}

CAudioEventListItem* CAudioParamCollector::handOut(CAudioEventListItem* first) {
  for (CAudioEventListItem* item = first; item; item = item->next) {
    if (!distributeEvent(item->event))
      return item;
  }
  return nullptr;
}

void CAudioParamCollector::closeCycle() {
  // A copy whose block is refused (a text's item) keeps its event and those behind it in the
  // parameter's own list, and the parameter among the touched ones of the next cycle, which tries
  // again in the same order. Meanwhile the store and that list together still say what the
  // processes play, which is what a process subscribed later receives (`registerSubscriber`). A
  // retry stops at the first refusal, so a cycle's work stays that of the events handed out.
  int kept = 0;
  for (int i = 0; i < Touched.getCount(); ++i) {
    CAudioParam* param = Touched[i];
    CAudioEventListItem* applied = nullptr;
    for (CAudioEventListItem* item = param->OwnEvents.getHead(); item; item = item->next) {
      if (!item->event->applyTo(param->AudioValues))
        break;
      applied = item;
    }
    if (applied == param->OwnEvents.getTail()) {
      param->OwnEvents.clear();
      continue;
    }
    param->OwnEvents.dropThrough(applied);
    param->Cycle = Cycle + 1;
    Touched[kept++] = param;
  }
  Touched.setItemCount(kept);
  ++Cycle;
}

bool CAudioParamCollector::distributeEvent(CAudioEvent* event) {
  CAudioParam* param = event->Param;
  // The lists' room first; then the audio-side copy, whose own room is made before it changes:
  // where either is refused, no one has the event.
  if (!makeRoom(param, 1))
    return false;
  if (param->AudioMirror && !event->applyTo(*param->AudioMirror))
    return false;
  // A merged event carries the number of its last change, which may be later than those of the
  // parameter's events behind it: the audio thread keeps the latest it has received.
  uint32_t const sequence = event->MainSequence;
  if (sequence != 0 && (param->AudioSeenSequence == 0 || int32_t(sequence - param->AudioSeenSequence) > 0))
    param->AudioSeenSequence = sequence;
  // The items were made above: the appends cannot be refused.
  if (!param->OwnEvents.appendEvent(event))
    return false;
  addParamEvent(param, event);
  return true;
}

inline void CAudioParamCollector::addParamEvent(CAudioParam* param, CAudioEvent* event) {
  if (param->Cycle != Cycle) {
    int const n = Touched.getCount();
    Touched.setItemCount(n + 1);
    Touched[n] = param;
    param->Cycle = Cycle;
  }
  for (CAudioParamSubscriber* s = param->FirstSubscriber; s; s = s->next) {
    if (matches(*s, event->Change) && s->EventList->appendEvent(event))
      *s->Dirty = true;
  }
}

bool CAudioParamCollector::matches(CAudioParamSubscriber const& s, CAudioParamChangeData const& change) {
  if (change.Group == CAudioParamStorage::kLayoutGroup)
    return true;
  bool const group = change.Group == s.Group || s.Group == -1 || (change.Info.IsSingleGroup && change.Group == 0);
  if (!group)
    return false;
  if (s.Element == -1)
    return true;
  if (change.Info.IsSingleElement && change.FirstElement == 0)
    return true;
  return s.Element >= change.FirstElement && (change.EndOfGroup || s.Element < change.FirstElement + change.ElementCount);
}

// ---------------------------------------------------------------------------------------------
// A batch of changes

namespace {

CAudioEventList* ownList(CAudioParamDist const& dist) {
  return dist.EventList == nullptr && !dist.IsImmediate ? new CAudioEventList() : nullptr;
}

} // namespace

CAudioEventBatch::CAudioEventBatch(CAudioParamCollector* collector, CAudioParamDist const& dist)
    : m_collector(collector), m_own(ownList(dist)), m_dist(dist.UndoData, m_own ? m_own : dist.EventList, dist.IsImmediate) {
  // Its changes secure their places in the pending list as they are made: its join then asks for
  // none. A batch without a collector hands nothing on, so promises nothing.
  if (m_own != nullptr)
    m_own->JoinsPending = collector != nullptr;
}

CAudioEventBatch::~CAudioEventBatch() {
  if (m_own == nullptr)
    return;
  CAudioEventList* const done = m_collector ? m_collector->handOverEventList(m_own) : m_own;
  delete done;
}

} // namespace qel
