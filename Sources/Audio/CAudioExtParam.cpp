/*
 * Ties one element of a parameter to a value from 0 to 1 that a host can automate. A host value is
 * converted to a real value, described as a change by makeAutomationChange and given to the
 * parameter's setElements. Changes from elsewhere arrive in onUpdate, and updateAutomationValue
 * converts them the other way and queues a host notice. Both directions share LastAutomationValue,
 * which also lets them drop values that change nothing. The object has no parameter to work on
 * until init has found one, and the methods answer with neutral results until then.
 */
#include "Audio/CAudioExtParam.h"

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CErrorCode.h"

#include <cmath>

namespace qel {

namespace {

// A non-null result implies a non-null info, so callers test just the converter before they
// dereference both.
CAudioParamConverter const* firstConverter(CAudioParamInfo const* info) {
  if (info == nullptr || info->Converters.getCount() == 0)
    return nullptr;
  return info->Converters[0].Ptr;
}

// Component 0 of default element `element` of the store, or of default element 0 when the
// defaults are shorter; 0 without defaults.
double defaultOf(CAudioParamStorage const& store, int element) {
  double const* def = store.getDefElement(element);
  return def ? def[0] : 0.0;
}

} // namespace

CObject* CAudioExtParam::create() { return new CAudioExtParam(); }

CAudioExtParam::~CAudioExtParam() { setUpdateNotifier(nullptr, nullptr); }

long CAudioExtParam::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  LastAutomationValue = 0.0;
  // With no bridge yet, the update at the end of init stores the first value without queuing a
  // notice.
  HostBridge = nullptr;
  cptr<CAudioParamCollector*> collector;
  if (long err = findObjectByAttr(collector, CString("param-collector"), true))
    return QEL_PASS_ERROR(err, getFullName());
  Collector = collector.Ptr;
  ExtName = getStringAttribute(CString("ext-name"));
  if (ExtName.getLength() == 0 || ExtName.getLength() > 7)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioExtParam_attrExtName_LongName Externalized parameter name '%1' is too long",
                     ExtName);
  ElementIndex = getIntAttribute(CString("element-index"));
  Group = getIntAttribute(CString("group"));
  Param = Collector->getParam(getStringAttribute(CString("param-name")));
  // Subscribed before the first read: a change that lands between the two is picked up by that
  // read, where the other order could miss it.
  setUpdateNotifier(Collector, Param);
  CAudioParamSync lock(Param, nullptr);
  updateAutomationValue(lock);
  return 0;
}

void CAudioExtParam::releaseListeners() {
  // The destructor makes the same call, so the subscription ends on either path.
  setUpdateNotifier(nullptr, nullptr);
  CObject::releaseListeners();
}

// Stores the pair and sends nothing: the host hears of the value at the next change that
// updateAutomationValue sees.
void CAudioExtParam::setHostBridge(CAudioExtParamHostBridge* bridge, int hostParamId) {
  HostBridge = bridge;
  HostParamId = hostParamId;
}

// Dereferences Param unchecked, so callers must have ruled out a null one first.
double CAudioExtParam::defaultRealValue() const { return defaultOf(Param->Values, ElementIndex); }

// True also where nothing was done (no parameter, a value that is not finite, an unchanged value);
// false means that the change could not be made.
bool CAudioExtParam::setAutomationValueFromHost(double value) {
  if (Param == nullptr)
    return true;
  // A host value that is not a number never reaches the parameter, where it would be played and
  // saved; one outside 0 to 1 is the nearest end.
  if (!std::isfinite(value))
    return true;
  value = value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
  CAudioParamSync lock(Param, nullptr);
  // Compared under the lock, as another thread may be writing the value. A host that repeats a
  // point causes no change and reaches no listener.
  if (value == LastAutomationValue)
    return true;
  return applyAutomation(value, lock, CAudioParamDist(nullptr, nullptr, false));
}

bool CAudioExtParam::applyAutomationFromAudio(double value, bool derivedOnAudio, uint32_t seenSequence) {
  if (Param == nullptr)
    return false;
  CAudioParamSync lock(Param, nullptr);
  // Tested under the same lock as the write below, so no change can slip in between. It comes
  // before the equality test, so an overtaken point reports false even where its value matches.
  if (Param->changedByMainSince(seenSequence, Group, ElementIndex))
    return false;
  if (value == LastAutomationValue)
    return true;
  return applyAutomation(value, lock, CAudioParamDist(nullptr, nullptr, false, derivedOnAudio ? 2 : 0));
}

bool CAudioExtParam::applyAutomation(double value, CAudioParamSync& lock, CAudioParamDist const& dist) {
  CBuffer<double, 64> values;
  // Room for the worst case, an empty group: element 3 then needs four values, 0 to 3. A negative
  // index still gets one, and makeAutomationChange refuses it.
  int const room = ElementIndex >= 0 ? ElementIndex + 1 : 1;
  if (values.allocinit(room) == nullptr)
    return false;
  CAudioParamChangeData change;
  // The value read back is the parameter's as soon as the change is made: listeners that the
  // change reaches read it already. A dropped change takes it back.
  double const before = LastAutomationValue;
  LastAutomationValue = value;
  // Where makeAutomationChange refuses, setElements is not called, the value stays remembered and
  // the result is true. Just a failed setElements restores the old value.
  if (makeAutomationChange(Param->Values, value, values.data(), room, change) &&
      !Param->setElements(change, &lock, dist)) {
    LastAutomationValue = before;
    return false;
  }
  return true;
}

// The change keeps pointers to room and to the data of store, so both must outlive its use. Group
// sizes and defaults come from store, while Param gives only the description.
bool CAudioExtParam::makeAutomationChange(CAudioParamStorage const& store, double value, double* room, int roomCount,
                                          CAudioParamChangeData& change) const {
  CAudioParamInfo const* info = Param ? Param->getInfo() : nullptr;
  CAudioParamConverter const* converter = firstConverter(info);
  // One double per element: the only kind of parameter a host value can stand for.
  if (converter == nullptr || !store.isDefined() || store.getInfo().ElementSize != 1 || store.getInfo().DataType != 0)
    return false;
  int const e = ElementIndex;
  if (e < 0)
    return false;
  double const real = converter->convertAutomationToReal(*info, 0, value);
  // A group that the store does not have yet counts as empty.
  int const n = Group >= 0 && Group < store.getGroupCount() ? store.getElementCount(Group) : 0;
  change.Group = Group;
  change.EndOfGroup = false;
  // onUpdate recognises its own change by this. Otherwise the value would be converted back, could
  // differ by rounding and would go to the host as a new one.
  change.Originator = this;
  change.Info = store.getInfo();
  change.Data = &store.getData();
  // The element exists, or is the next one to append: for element 2, a group of 5 has it replaced
  // and a group of 2 grows by one. Either way one value is enough.
  if (n >= e) {
    if (roomCount < 1)
      return false;
    room[0] = real;
    change.FirstElement = e;
    change.ElementCount = 1;
  } else {
    // Past the group's end: the elements in between take their defaults, as in every store.
    if (roomCount < e - n + 1)
      return false;
    // For element 3 in a group of 1, room gets the defaults of elements 1 and 2 and then the real
    // value, and the change covers 3 elements from element 1.
    for (int i = n; i < e; ++i)
      room[i - n] = defaultOf(store, i);
    room[e - n] = real;
    change.FirstElement = n;
    change.ElementCount = e - n + 1;
  }
  change.Values = room;
  return true;
}

double CAudioExtParam::readAutomationValue() {
  if (Param == nullptr)
    return LastAutomationValue;
  // applyAutomation sets the value before the change is accepted and may take it back; under the
  // lock a reader cannot meet that interim value.
  CAudioParamSync lock(Param, nullptr);
  return LastAutomationValue;
}

double CAudioExtParam::getDefAutomationValue() {
  if (Param == nullptr)
    return 0.5;
  CAudioParamSync lock(Param, nullptr);
  CAudioParamInfo const* info = Param->getInfo();
  CAudioParamConverter const* converter = firstConverter(info);
  if (converter == nullptr)
    return 0.5;
  return converter->convertRealToAutomation(*info, 0, defaultRealValue());
}

CString CAudioExtParam::getLabel() {
  if (Param == nullptr)
    return CString();
  CAudioParamSync lock(Param, nullptr);
  CAudioParamConverter const* converter = firstConverter(Param->getInfo());
  return converter ? converter->getStringAttribute(CString("label")) : CString();
}

// Formats the given automation value without applying it, so a position can be labelled while the
// parameter stays as it is.
CString CAudioExtParam::readout(double automation) {
  if (Param == nullptr)
    return CString();
  CAudioParamSync lock(Param, nullptr);
  CAudioParamInfo const* info = Param->getInfo();
  CAudioParamConverter const* converter = firstConverter(info);
  if (converter == nullptr)
    return CString();
  double const real = converter->convertAutomationToReal(*info, 0, automation);
  return converter->convertRealToString(*info, 0, real, &Param->Values.getData(), 2);
}

CString CAudioExtParam::getParameterReadout() { return readout(LastAutomationValue); }

CString CAudioExtParam::getParameterReadoutVal(double value) { return readout(value); }

double CAudioExtParam::getAutomationValueFromString(CString const& text) {
  double value = 0.5;
  // Relies on a failed parse leaving value untouched: the result is then the converted default, or
  // 0.5 without a parameter or converter.
  if (!parseAutomationValue(text, value) && Param != nullptr) {
    CAudioParamSync lock(Param, nullptr);
    CAudioParamInfo const* info = Param->getInfo();
    if (CAudioParamConverter const* converter = firstConverter(info))
      value = converter->convertRealToAutomation(*info, 0, defaultRealValue());
  }
  return value;
}

bool CAudioExtParam::parseAutomationValue(CString const& text, double& value) {
  if (Param == nullptr)
    return false;
  CAudioParamSync lock(Param, nullptr);
  CAudioParamInfo const* info = Param->getInfo();
  CAudioParamConverter const* converter = firstConverter(info);
  if (converter == nullptr)
    return false;
  bool ok = false;
  double const real = converter->convertStringToReal(*info, 0, text, &ok);
  if (!ok || !std::isfinite(real))
    return false;
  // Checked again after this conversion, since a finite real value does not guarantee a finite
  // automation value; the caller's value is written only after both checks.
  double const automation = converter->convertRealToAutomation(*info, 0, real);
  if (!std::isfinite(automation))
    return false;
  value = automation;
  return true;
}

int CAudioExtParam::getStepCount() {
  if (Param == nullptr)
    return 0;
  CAudioParamSync lock(Param, nullptr);
  CAudioParamInfo const* info = Param->getInfo();
  CAudioParamConverter const* converter = firstConverter(info);
  if (converter == nullptr || !converter->isDiscrete())
    return 0;
  // The absolute value allows a range whose minimum lies above its maximum. A range of 0 to 9
  // gives 9 steps, while 0.5 to 3 spans 2.5 and gives 0.
  double const span = std::fabs(CAudioParamConverter::getMax(*info, 0) - CAudioParamConverter::getMin(*info, 0));
  // A discrete range of whole steps; anything else is shown as continuous.
  if (!std::isfinite(span) || span < 1.0 || span > 1e6 || span != std::floor(span))
    return 0;
  // The limit of 1e6 above keeps this cast within int.
  return int(span);
}

void CAudioExtParam::onUpdate(CUpdateData const* data) {
  // The cast is unchecked and relies on the notifier passing this type of data.
  auto const* update = static_cast<CAudioParamUpdateData const*>(data);
  if (update == nullptr || update->Change == nullptr || update->Sync == nullptr)
    return;
  CAudioParamChangeData const& change = *update->Change;
  // A layout change skips the filters below, even the originator test, because it can affect any
  // group.
  if (change.Group != CAudioParamStorage::kLayoutGroup) {
    if (update->Originator == this || change.Group != Group)
      return;
    // A change that ends the group before the exposed element cuts it off (or removes the group):
    // the element then reads as its default, and the host must see that value too.
    long long const end = (long long)change.FirstElement + change.ElementCount;
    // For element 2, a change of 3 elements from element 1 ends at 4 and covers it. One of 2
    // elements from 0 ends at 2 and matters only if it also ends the group. The sum is taken in
    // long long so that it cannot overflow.
    bool const covers = change.FirstElement <= ElementIndex && end > ElementIndex;
    bool const cutsOff = change.EndOfGroup && end <= ElementIndex;
    if (!covers && !cutsOff)
      return;
  }
  updateAutomationValue(*update->Sync);
}

void CAudioExtParam::updateAutomationValue(CAudioParamSync& lock) {
  CAudioParamInfo const* info = Param ? Param->getInfo() : nullptr;
  CAudioParamConverter const* converter = firstConverter(info);
  // Without a converter the last value stays, so one remembered by applyAutomation survives.
  if (converter == nullptr)
    return;
  CAudioParamStorage const& store = Param->Values;
  double real = 0.0;
  if (store.isDefined()) {
    // Values lie one element after another, so the index is scaled to reach component 0: element 2
    // of size 3 starts at value 6.
    if (Group >= 0 && Group < store.getGroupCount() && ElementIndex >= 0 && store.getElementCount(Group) > ElementIndex)
      real = store.getValues(Group)[ElementIndex * store.getInfo().ElementSize];
    else
      real = defaultRealValue();
  }
  double const automation = converter->convertRealToAutomation(*info, 0, real);
  // A change that leaves the converted value equal, such as a rewrite of the same number, sends no
  // notice.
  if (automation == LastAutomationValue)
    return;
  LastAutomationValue = automation;
  if (HostBridge)
    lock.queueAutomation(HostBridge, HostParamId, automation);
}

// ---------------------------------------------------------------------------------------------
// The list

CObject* CAudioExtParamList::create() { return new CAudioExtParamList(); }

long CAudioExtParamList::performAddChild(CObject* child) {
  // Children of other types are accepted without error but not listed, so they do not shift the
  // positions of the external parameters.
  if (auto* param = dynamic_cast<CAudioExtParam*>(child))
    Params.add(param);
  return 0;
}

void CAudioExtParamList::removeChild(CObject* child) {
  for (int i = 0; i < Params.getCount(); ++i) {
    // Taken out of Params before the base class handles the removal, so the list keeps no pointer
    // to a child that may then go away.
    if (Params[i] == child) {
      Params.erase(i);
      break;
    }
  }
  CObject::removeChild(child);
}

} // namespace qel
