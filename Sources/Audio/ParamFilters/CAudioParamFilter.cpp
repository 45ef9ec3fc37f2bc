/*
 * Keeps destination parameters computed from source parameters. A definition supplies the names,
 * init resolves them to parameters through the collector, and attaching registers the filter with
 * each source under the locks. From then on a source change enters filterChange, which locks the
 * parameters and hands them to onChange; that computes the values and writes them through each
 * destination's setElements. If a derived change is dropped on the way, flags on the filter, its
 * first source and the collector lead the main thread to rederiveIfDue, which repeats the
 * derivation from the sources' current state.
 */
#include "Audio/ParamFilters/CAudioParamFilter.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CErrorCode.h"

namespace qel {

// The base initialisation must succeed before the attributes are read. An attribute with nothing
// but separators leaves its list empty and is refused like a missing one.
long CAudioParamFilterDef::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  getStringAttribute(CString("src")).split(SrcNames, ',', true);
  getStringAttribute(CString("dst")).split(DstNames, ',', true);
  if (SrcNames.getCount() == 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamFilterDef_init_NoSrcParams No source parameters defined.");
  if (DstNames.getCount() == 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamFilterDef_init_NoDstParams No destination parameters defined.");
  return 0;
}

// The lock is taken first because the info and the store are read under it. A false result still
// leaves the lock held and the fields filled, so callers may go on to acquire further parameters.
// Storage points into the parameter itself and is not a copy.
bool CAudioParamFilter::CAudioParamAcquirer::acquire(CAudioParam* param, CAudioParamSync* held) {
  Sync.assign(param, held);
  Param = param;
  Info = param->getInfo();
  Storage = &param->Values;
  return Storage->isDefined();
}

// Locks every source before the first detach, so no source can run the filter while it is only
// partly removed. These locks may wait; where waiting is not allowed, tryDetach has to succeed
// beforehand, which clears Attached and makes this return at once.
CAudioParamFilter::~CAudioParamFilter() {
  if (!Attached)
    return;
  CAudioParamSync syncs[kMaxParams];
  for (int i = 0; i < Sources.getCount(); ++i)
    syncs[i].assign(Sources[i], nullptr);
  for (int i = 0; i < Sources.getCount(); ++i)
    Sources[i]->detachParamFilter(this);
}

long CAudioParamFilter::init(CAudioParamFilterDef const* def, CAudioParamCollector* collector,
                             CStructArray<CString, 32> const& srcNames, CStructArray<CString, 32> const& dstNames) {
  Def = def;
  Collector = collector;
  if (srcNames.getCount() < getReqSrcParamCount())
    return QEL_ERROR(0, CString(),
                     "@qelstr_CAudioParamFilter_init_NotEnoughSrcParams Not enough source parameters %1 defined in the "
                     "param filter (required %2).",
                     dec(srcNames.getCount()), dec(getReqSrcParamCount()));
  // The limit is a memory bound: each run keeps its locks and values in stack arrays of kMaxParams
  // entries indexed by these lists. Nine names fit, a tenth is refused.
  if (srcNames.getCount() > kMaxParams)
    return QEL_ERROR(0, CString(),
                     "@qelstr_CAudioParamFilter_init_TooManySrcParams Too many source parameters %1 defined in the param "
                     "filter.",
                     dec(srcNames.getCount()));
  if (dstNames.getCount() < getReqDstParamCount())
    return QEL_ERROR(0, CString(),
                     "@qelstr_CAudioParamFilter_init_NotEnoughDstParams Not enough destination parameters %1 defined in "
                     "the param filter (required %2).",
                     dec(dstNames.getCount()), dec(getReqDstParamCount()));
  if (dstNames.getCount() > kMaxParams)
    return QEL_ERROR(0, CString(),
                     "@qelstr_CAudioParamFilter_init_TooManyDstParams Too many destination parameters %1 defined in the "
                     "param filter.",
                     dec(dstNames.getCount()));
  // The lists change only after all four count checks have passed, so a refused call leaves them
  // as they were, although Def and Collector are already set. Clearing first keeps a repeated call
  // from appending.
  Sources.clear();
  Destinations.clear();
  for (int i = 0; i < srcNames.getCount(); ++i)
    Sources.add(collector->getParamRemapped(srcNames[i]));
  for (int i = 0; i < dstNames.getCount(); ++i)
    Destinations.add(collector->getParamRemapped(dstNames[i]));
  return 0;
}

// All locks are held before the first source registers the filter, so no parameter can change
// between the registrations. Each source is handed its own lock for the first pass.
void CAudioParamFilter::attach() {
  CAudioParamSync srcSyncs[kMaxParams];
  CAudioParamSync dstSyncs[kMaxParams];
  for (int i = 0; i < Sources.getCount(); ++i)
    srcSyncs[i].assign(Sources[i], nullptr);
  for (int i = 0; i < Destinations.getCount(); ++i)
    dstSyncs[i].assign(Destinations[i], nullptr);
  for (int i = 0; i < Sources.getCount(); ++i)
    Sources[i]->attachParamFilter(this, &srcSyncs[i]);
  Attached = true;
  // Released by hand to make the order explicit: destinations before sources.
  for (int i = 0; i < Destinations.getCount(); ++i)
    dstSyncs[i].release();
  for (int i = 0; i < Sources.getCount(); ++i)
    srcSyncs[i].release();
}

// An early false needs no clean-up: the locks gained so far go with the arrays, and nothing has
// been registered yet.
bool CAudioParamFilter::tryAttach() {
  if (Attached)
    return true;
  // Destinations are released first (declared later, destroyed first), as in `attach`.
  CAudioParamSync srcSyncs[kMaxParams];
  CAudioParamSync dstSyncs[kMaxParams];
  for (int i = 0; i < Sources.getCount(); ++i) {
    if (!srcSyncs[i].tryAssign(Sources[i]))
      return false;
  }
  for (int i = 0; i < Destinations.getCount(); ++i) {
    if (!dstSyncs[i].tryAssign(Destinations[i]))
      return false;
  }
  // Enters the filter in each source's list directly instead of through attachParamFilter, since
  // the first pass is run below, once all sources know the filter.
  for (int i = 0; i < Sources.getCount(); ++i)
    Sources[i]->Filters.add(cptr<CAudioParamFilter*>(this));
  Attached = true;
  // The first pass, as each source runs it when it is attached in the ordinary way, with the
  // locks held here adopted rather than taken again.
  CAudioParamAcquirer srcs[kMaxParams];
  CAudioParamAcquirer dsts[kMaxParams];
  bool defined = true;
  // acquire stands left of the && so that it runs for each parameter; the other way round, the
  // first undefined one would skip the rest.
  for (int i = 0; i < Sources.getCount(); ++i)
    defined = srcs[i].acquire(Sources[i], &srcSyncs[i]) && defined;
  for (int i = 0; i < Destinations.getCount(); ++i)
    defined = dsts[i].acquire(Destinations[i], &dstSyncs[i]) && defined;
  // The filter counts as attached even though an undefined parameter prevents the first pass;
  // later source changes still reach it.
  if (!defined)
    return true;
  CAudioParamDist const quiet(nullptr, nullptr, true, 0, true);
  // Each source's state is passed through in turn, so with several sources the destinations are
  // written repeatedly.
  for (int i = 0; i < Sources.getCount(); ++i)
    Sources[i]->forCurrentState([&](CAudioParamChangeData const& change) { onChange(srcs, dsts, change, quiet); });
  return true;
}

// No source is detached until every lock is held, so a false result never leaves the filter
// registered with only some of them.
bool CAudioParamFilter::tryDetach() {
  if (!Attached)
    return true;
  CAudioParamSync syncs[kMaxParams];
  for (int i = 0; i < Sources.getCount(); ++i) {
    if (!syncs[i].tryAssign(Sources[i]))
      return false;
  }
  for (int i = 0; i < Sources.getCount(); ++i)
    Sources[i]->detachParamFilter(this);
  Attached = false;
  return true;
}

void CAudioParamFilter::filterChange(CAudioParamSync* held, CAudioParamChangeData const& change,
                                     CAudioParamDist const& dist) {
  // Declared sources first: the destinations are released first.
  CAudioParamAcquirer srcs[kMaxParams];
  CAudioParamAcquirer dsts[kMaxParams];
  // The held lock is offered to every parameter, and acquire decides whose it is. The first
  // undefined parameter ends the run before anything is written.
  for (int i = 0; i < Sources.getCount(); ++i) {
    if (!srcs[i].acquire(Sources[i], held))
      return;
  }
  for (int i = 0; i < Destinations.getCount(); ++i) {
    if (!dsts[i].acquire(Destinations[i], held))
      return;
  }
  // A change the audio thread applied has its derived changes there too when this filter runs
  // there; a derived change passes that on to no further filter.
  int const audioLevels = dist.AudioAppliedLevels >= 2 && runsOnAudioThread() ? 1 : 0;
  // The level falls along a chain of filters: a change arriving with 2 is passed on with 1 if this
  // filter runs on the audio thread, and a filter triggered by that derived change passes on 0.
  CAudioParamDist const filtered(nullptr, dist.EventList, dist.IsImmediate, audioLevels);
  // Only the difference across the pass counts: if the counter moved, a change was dropped and the
  // destinations may lag behind the sources.
  int const dropped = CAudioParamCollector::droppedCount();
  onChange(srcs, dsts, change, filtered);
  if (CAudioParamCollector::droppedCount() != dropped)
    markRederive();
}

// The flags are set from the inside out: filter, first source, collector. With release ordering, a
// thread that sees an outer flag through an acquiring read also finds the inner ones set. A filter
// without sources could not be found this way and is left unmarked.
void CAudioParamFilter::markRederive() {
  if (Sources.getCount() == 0)
    return;
  RederiveDue.store(true, std::memory_order_release);
  // The main thread finds the filter through its first source.
  Sources[0]->FiltersDue.store(true, std::memory_order_release);
  if (CAudioParamCollector* collector = Sources[0]->getCollector())
    collector->DeferredDue.store(true, std::memory_order_release);
}

// The flag is cleared before deriving, not after, so that a drop during this very pass can set it
// again.
void CAudioParamFilter::rederiveIfDue() {
  if (!RederiveDue.exchange(false, std::memory_order_acq_rel) || !Attached)
    return;
  // Declared sources first, as `filterChange` takes them.
  CAudioParamAcquirer srcs[kMaxParams];
  CAudioParamAcquirer dsts[kMaxParams];
  bool defined = true;
  for (int i = 0; i < Sources.getCount(); ++i)
    defined = srcs[i].acquire(Sources[i], nullptr) && defined;
  for (int i = 0; i < Destinations.getCount(); ++i)
    defined = dsts[i].acquire(Destinations[i], nullptr) && defined;
  // The mark is already used up here, so an undefined parameter ends the matter until another
  // change is dropped.
  if (!defined)
    return;
  CAudioParamDist const dist(nullptr, nullptr, false);
  int const dropped = CAudioParamCollector::droppedCount();
  for (int i = 0; i < Sources.getCount(); ++i)
    Sources[i]->forCurrentState([&](CAudioParamChangeData const& change) { onChange(srcs, dsts, change, dist); });
  // A further drop only marks the filter again; the retry waits for the next call instead of
  // looping here under the locks.
  if (CAudioParamCollector::droppedCount() != dropped)
    markRederive();
}

void CAudioParamFilter::deriveOnAudioThread(CAudioParamStorage const& source, CAudioParamChangeData const& change,
                                            CAudioParamDerivedSink& sink) {
  (void)source, (void)change, (void)sink;
}

// Returning 0 makes the base onChange write each destination's own current values back.
int CAudioParamFilter::getDstValues(CAudioParamAcquirer* srcs, int group, int element, double* out) {
  (void)srcs, (void)group, (void)element, (void)out;
  return 0;
}

namespace {

// The destination's own value at (g, e): its group value, else its default element e, else its
// first default, else 0 (also for an undefined store).
double currentValue(CAudioParamStorage const& store, int g, int e) {
  if (!store.isDefined())
    return 0.0;
  // The index steps by whole elements: with an ElementSize of 2, element 3 starts at value 6. Only
  // the first value of the element is used.
  if (g >= 0 && g < store.getGroupCount() && e >= 0 && e < store.getElementCount(g))
    return store.getValues(g)[e * store.getInfo().ElementSize];
  double const* def = store.getDefElement(e);
  return def ? def[0] : 0.0;
}

} // namespace

// Works in two stages: all destination values are computed into buffers, and only then written.
// getDstValues and currentValue therefore see the destinations as they were before this change,
// whatever the element order.
void CAudioParamFilter::onChange(CAudioParamAcquirer* srcs, CAudioParamAcquirer* dsts,
                                 CAudioParamChangeData const& change, CAudioParamDist const& dist) {
  // A layout change is evaluated with group 0, but the destinations still receive the original
  // group number below.
  int const g = change.Group == CAudioParamStorage::kLayoutGroup ? 0 : change.Group;
  int const f = change.FirstElement;
  int n = change.ElementCount > 0 ? change.ElementCount : 0;
  // A change that ends its group would cut the destinations at the triggering source's length,
  // although another source may be longer. The range is stretched to the longest: with f = 2, n =
  // 1 and another source of 6 elements, n becomes 4 and covers elements 2 to 5. If no source
  // reaches past f + n, n stays.
  if (change.EndOfGroup) {
    int largest = -1;
    for (int i = 0; i < Sources.getCount(); ++i) {
      CAudioParamStorage const& s = *srcs[i].Storage;
      if (s.isDefined() && g >= 0 && g < s.getGroupCount() && s.getElementCount(g) > f + n && s.getElementCount(g) > largest)
        largest = s.getElementCount(g);
    }
    if (largest >= 0)
      n = largest - f;
  }
  int const dstCount = Destinations.getCount();
  CBuffer<double, 64> values[kMaxParams];
  // At least one value is allocated even for an empty change; the write below then passes a null
  // pointer with a count of 0.
  for (int d = 0; d < dstCount; ++d)
    values[d].allocinit(n > 0 ? n : 1);
  double out[kMaxParams];
  for (int e = f; e < f + n; ++e) {
    // k tells how many destinations were computed. With k = 1 and two destinations, the second
    // gets its own current value.
    int const k = getDstValues(srcs, g, e, out);
    for (int d = 0; d < dstCount; ++d)
      values[d][e - f] = d < k ? out[d] : currentValue(*dsts[d].Storage, g, e);
  }
  for (int d = 0; d < dstCount; ++d) {
    CAudioParamChangeData dst;
    dst.Group = change.Group;
    dst.FirstElement = f;
    dst.ElementCount = n;
    dst.EndOfGroup = change.EndOfGroup;
    dst.Originator = change.Originator;
    dst.Data = change.Data;
    dst.Info = dsts[d].Info ? dsts[d].Info->Info : dsts[d].Storage->getInfo();
    dst.Values = n > 0 ? values[d].data() : nullptr;
    // Passes the lock already held, so that setElements can adopt it.
    dsts[d].Param->setElements(dst, &dsts[d].Sync, dist);
  }
}

void CAudioParamFilter::writeSingle(CAudioParamAcquirer& dst, int group, double value,
                                    CAudioParamChangeData const& change, CAudioParamDist const& dist) {
  CAudioParamChangeData out;
  out.Group = group;
  out.FirstElement = 0;
  out.ElementCount = 1;
  out.EndOfGroup = true;
  out.Originator = change.Originator;
  out.Data = change.Data;
  out.Info = dst.Info ? dst.Info->Info : dst.Storage->getInfo();
  // Points at this call's own parameter, so the pointer is valid only until the method returns.
  out.Values = &value;
  dst.Param->setElements(out, &dst.Sync, dist);
}

} // namespace qel
