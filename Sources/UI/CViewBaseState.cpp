/*
 * Gives a view named states, which are sets of attribute values laid over the view's defaults
 * while their names are active. Setting or unsetting a state changes the active names, and
 * parseState then rebuilds all the values and writes them out. Opacity, width and height follow
 * timed curves, colour state and image range go through a morph, and other attributes are set
 * directly. While a curve or morph runs, the view listens to its window's "render" event; onTimer
 * moves both on and runs the "state-ready" commands once they end. Setters and commands can
 * release the view, so the longer paths hold a CReleaseGuard and check it before reading members
 * again.
 */
#include "UI/CViewBaseState.h"

#include <cmath>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CSharedAttribute.h"
#include "Platform/Thread.h"
#include "UI/CViewCommand.h"

namespace qel {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The length is tested first, so an empty text does not index before its start.
bool endsWithPercent(CString const& text) {
  int const length = text.getLength();
  return length > 0 && text[length - 1] == '%';
}

// Unreadable, infinite and NaN texts all give 0, so both ends of a curve stay finite.
double parseNumber(CString const& text) {
  bool valid = false;
  double const value = text.getDouble(0.0, &valid);
  return valid && std::isfinite(value) ? value : 0.0;
}

// Hands out references to static strings, so callers may keep the result by reference without a
// lifetime concern.
CString const& key(char const* text) {
  // The few fixed keys of this file, made once.
  static CString const keys[] = {CString("duration"),  CString("morph-duration"), CString("color-state"),
                                 CString("image-set-range"), CString("opacity"), CString("width"),
                                 CString("height"),    CString("state-name")};
  for (CString const& k : keys)
    if (k == text)
      return k;
  // A text that is not in the table gives this empty key instead of failing, so a new key has to
  // be added to the array above before it is used.
  static CString const empty;
  return empty;
}

} // namespace

// performRelease does not free the state table here; it lives until the destructor runs.
CViewBaseState::~CViewBaseState() { stateData.reset(); }

double CViewBaseState::getTime() { return 0.0; }

long CViewBaseState::init() {
  if (long err = CViewBasePlacement::init())
    return QEL_PASS_ERROR(err, getFullName());
  CString const& colorState = getStringAttribute(key("color-state"));
  CString const& range = getStringAttribute(key("image-set-range"));
  // The table is made only for a view that shows some sign of using states. The other members test
  // stateData for null and do nothing, or create it when they first need it.
  if (!colorState.isEmpty() || !range.isEmpty() || getBoolAttribute(CString("has-view-states"))) {
    createStateData();
    CMorphState& base = stateData->baseMorphState;
    base.colorState = colorState;
    base.imageSetRange = range;
    // All three morph slots start as the same state. Equal names in from and to are how the morph
    // code recognises that it is idle.
    stateData->morph.from = base;
    stateData->morph.to = base;
    stateData->morph.next = base;
  }
  return 0;
}

long CViewBaseState::initChilds() {
  // The children come first, so that states registered while they are built are already in
  // namedStates when parseState looks them up.
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = parseState(false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CViewBaseState::performRelease() {
  // The guards are marked before the base class tears anything down, so callers further up the
  // stack that hold one see Released and stop touching the view. The list head is then cleared.
  CReleaseGuard::markAll(releaseGuards);
  releaseGuards = nullptr;
  CViewBasePlacement::performRelease();
}

void CViewBaseState::createStateData() {
  // Repeated calls keep the existing table, so callers need no test of their own. The attribute
  // names are filled in at once because advanceSimpleTransitions visits all three records,
  // including those not yet started.
  if (!stateData.Ptr) {
    stateData = new CStateData;
    stateData->simple.opacity.attrName = key("opacity");
    stateData->simple.width.attrName = key("width");
    stateData->simple.height.attrName = key("height");
  }
}

bool CViewBaseState::isStateActive(CString const& name) const {
  return stateData.Ptr && stateData->activeStates.findNode(name) != nullptr;
}

bool CViewBaseState::isTransitionRunning() const {
  return stateData.Ptr && (stateData->isMorphRunning || stateData->isSimpleRunning);
}

// ---------------------------------------------------------------------------------------------
// Registering states

long CViewBaseState::getViewStateAttrs(CObject* stateObject, CAttributeMap& values) {
  // Collects the attributes that the state object lists in "state-attrs", plus both durations,
  // which are added whether or not they are listed. For example, "opacity width" gives four
  // entries: duration, morph-duration, opacity and width.
  values.clear();
  CStructArray<CString, 32> names;
  stateObject->getStringAttribute(CString("state-attrs")).split(names, ' ', false);
  if (names.getCount() == 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CViewBaseState_addViewState_NoStateAttrs The state-attrs attribute is empty in %1",
                     stateObject->getFullName());
  values[key("duration")] = stateObject->getDoubleAttribute(key("duration"));
  values[key("morph-duration")] = stateObject->getDoubleAttribute(key("morph-duration"));
  for (int i = 0; i < names.getCount(); ++i) {
    CString const& name = names[i];
    // These names describe the state object itself, so listing one is an error; otherwise applying
    // the state would write it to the view as an ordinary value.
    if (name == "full-name" || name == "state-attrs" || name == "state-name" || name == "duration" ||
        name == "morph-duration")
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CViewBaseState_addViewState_ReservedStateName Reserved attribute name specified in state-attrs in %1",
                       stateObject->getFullName());
    values[name].assignOptimal(stateObject->getStringAttribute(name));
  }
  return 0;
}

long CViewBaseState::addViewState(CString const& name, CObject* stateObject) {
  createStateData();
  stateData->namedStates[name] = stateObject;
  CAttributeMap values;
  if (long err = getViewStateAttrs(stateObject, values))
    return QEL_PASS_ERROR(err, getFullName());
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (it.key() == "state-name")
      continue;
    // Records what the view itself holds for each attribute the state can change, so parseState
    // has a value to return to when the state goes. Both durations are recorded too, and they time
    // the change when no registered state is active.
    stateData->defaultValues[it.key()].assignOptimal(getStringAttribute(it.key()));
  }
  return 0;
}

void CViewBaseState::removeViewState(CString const& name, CObject* stateObject) {
  if (!stateData.Ptr)
    return;
  // With a null stateObject the entry goes whatever it holds. Otherwise it goes only if it still
  // belongs to that object, so an older state object cannot remove a newer one registered under
  // the same name. The active names and recorded defaults stay as they are.
  auto* node = stateData->namedStates.findNode(name);
  if (node && (stateObject == nullptr || node->value.Ptr == stateObject))
    stateData->namedStates.erase(name);
}

// ---------------------------------------------------------------------------------------------
// Setting and applying states

long CViewBaseState::setState(CString const& names, bool immediate) {
  if (names.isEmpty())
    return 0;
  // A state set while the view is being built, before its state children exist (a toggle whose
  // attribute starts it on), is kept and takes effect once they are there.
  if (!stateData.Ptr) {
    // From stage 3 on, a view without a state table ignores the call. Below it, the table is made
    // just to remember the names, because parseState applies nothing until stage 3.
    if (state >= 3)
      return 0;
    createStateData();
  }
  CStructArray<CString, 32> parts;
  names.split(parts, ' ', true);
  // Names add to those already active. Setting a name twice leaves one entry, so a single
  // unsetState clears it.
  for (int i = 0; i < parts.getCount(); ++i)
    stateData->activeStates[parts[i]] = true;
  if (long err = parseState(immediate))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CViewBaseState::unsetState(CString const& names, bool immediate) {
  if (!stateData.Ptr || names.isEmpty())
    return 0;
  CStructArray<CString, 32> parts;
  names.split(parts, ' ', true);
  for (int i = 0; i < parts.getCount(); ++i)
    stateData->activeStates.erase(parts[i]);
  if (long err = parseState(immediate))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Expects a single name: isStateActive looks the text up whole, while setState and unsetState
// split it at blanks.
long CViewBaseState::toggleState(CString const& name, bool immediate) {
  if (!stateData.Ptr || name.isEmpty())
    return 0;
  long err = isStateActive(name) ? unsetState(name, immediate) : setState(name, immediate);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CViewBaseState::onSetState(CAttributeMap& params) {
  CString const names = paramString(params, "state");
  if (long err = setState(names, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CViewBaseState::onUnsetState(CAttributeMap& params) {
  CString const names = paramString(params, "state");
  if (long err = unsetState(names, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Works out the full set of values from the defaults on each run instead of undoing single states.
// An attribute that no active state gives any more therefore falls back to its recorded default,
// and unsetState needs no restore step of its own.
long CViewBaseState::parseState(bool immediate) {
  if (!stateData.Ptr || state < 3)
    return 0;
  CStateData& data = *stateData;
  CAttributeMap values = data.defaultValues;
  double duration = 0.0;
  double morphDuration = 0.0;
  if (auto* node = data.defaultValues.findNode(key("duration")))
    duration = node->value.getDouble(0.0);
  if (auto* node = data.defaultValues.findNode(key("morph-duration")))
    morphDuration = node->value.getDouble(0.0);

  CString names;
  // The active names are copied first: applying a state may run setters that change them.
  CStructArray<CString, 32> active;
  for (auto it = data.activeStates.begin(); it != data.activeStates.end(); ++it)
    active.add(it.key());
  // States are laid on in the order of the activeStates table, not in the order they were set.
  // Where two of them give the same plain attribute, the later one in this walk wins.
  for (int i = 0; i < active.getCount(); ++i) {
    CString const& name = active[i];
    if (!names.isEmpty())
      names += " ";
    names += name;
    auto* registered = data.namedStates.findNode(name);
    // An active name without a registered state brings no values, but it is already part of names
    // and so still tells one morph state from another.
    if (!registered)
      continue;
    CAttributeMap stateAttrs;
    if (long err = getViewStateAttrs(registered->value.Ptr, stateAttrs))
      return QEL_PASS_ERROR(err, getFullName());
    // One pair of durations serves the whole change, taken from the last registered state in the
    // walk. If that state says 0.5 and an earlier one 0.2, the attributes of both take 0.5.
    duration = stateAttrs[key("duration")].getDouble(0.0);
    morphDuration = stateAttrs[key("morph-duration")].getDouble(0.0);
    for (auto it = stateAttrs.begin(); it != stateAttrs.end(); ++it) {
      if (it.key() == "duration" || it.key() == "morph-duration")
        continue;
      // Colour states build up instead of replacing each other: a value is appended to the chain
      // so far, unless it begins with "/", which starts the chain anew. With the default "a", a
      // state giving "/b" leaves "b", and a following one giving "c" makes it "bc".
      if (it.key() == "color-state") {
        CString const value = it.value().getString();
        CAttribute& chain = values[key("color-state")];
        if (value.getLength() > 0 && value[0] == '/') {
          chain.assignOptimal(value.substr(1));
        } else {
          CString joined = chain.getString();
          joined += value;
          chain.assignOptimal(joined);
        }
      } else {
        values[it.key()] = it.value();
      }
    }
  }
  // Negative and non-finite durations count as 0, which makes calcTransition return the end value
  // straight away.
  if (!std::isfinite(duration) || duration < 0.0)
    duration = 0.0;
  if (!std::isfinite(morphDuration) || morphDuration < 0.0)
    morphDuration = 0.0;
  if (immediate)
    duration = morphDuration = 0.0;

  // Starts from the state the morph is leaving, so a field that values does not mention keeps its
  // content. The joined names are what the morph code compares to tell states apart.
  CMorphState target = data.morph.from;
  target.names = names;
  bool morphNeeded = false;
  // Each setter below can run other code that releases this view. The loop walks the local copy in
  // values, so changes to the state table do not disturb it.
  CReleaseGuard guard(releaseGuards);
  for (auto it = values.begin(); it != values.end(); ++it) {
    CString const& name = it.key();
    CString const value = it.value().getString();
    long err = 0;
    if (name == "color-state") {
      target.colorState = value;
      morphNeeded = true;
    } else if (name == "image-set-range") {
      target.imageSetRange = value;
      morphNeeded = true;
    } else if (name == "opacity") {
      err = startSimpleTransition(stateData->simple.opacity, name, value, duration);
    } else if (name == "width") {
      err = startSimpleTransition(stateData->simple.width, name, value, duration);
    } else if (name == "height") {
      err = startSimpleTransition(stateData->simple.height, name, value, duration);
    } else {
      err = setAttribute(name, value, true);
    }
    if (guard.Released)
      return err; // the view went while a setter ran: nothing more of it may be read
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (morphNeeded) {
    // A released view must not be asked for its full name, so the error is passed on unwrapped in
    // that case.
    if (long err = startMorphTransition(target, morphDuration))
      return guard.Released ? err : QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Transitions

double CViewBaseState::calcTransition(double from, double to, double start, double end) {
  // Eases in and out along half a sine wave. From 0 to 1 between times 10 and 12, the result at
  // 10.5 is about 0.146, at 11 it is 0.5 and at 12 it is 1. A span that is zero, negative or NaN
  // gives the end value at once.
  double const d = end - start;
  if (!(d > 0.0))
    return to;
  double t = (getTime() - start) / d;
  // Written as a negated test so that NaN also becomes 0.
  if (!(t >= 0.0))
    t = 0.0;
  else if (t > 1.0)
    t = 1.0;
  return from + (to - from) * (1.0 + std::sin(t * kPi - kPi / 2.0)) / 2.0;
}

// Resolves the "window" path kept on the root view. The result is empty when there is no root
// view, no path or no such object, and callers then leave out the listening.
CString CViewBaseState::getWindowFullName() const {
  if (!rootView)
    return CString();
  CString const& path = rootView->getStringAttribute(CString("window"));
  if (path.isEmpty())
    return CString();
  CObject* window = findObjectInternal(path);
  return window ? window->getFullName() : CString();
}

// Either keeps the view fed by the window's frames or, if the first step already finished the
// work, runs the "state-ready" commands at once instead of waiting for onTimer.
long CViewBaseState::listenOrFinish(bool running) {
  if (running) {
    CString const window = getWindowFullName();
    if (!window.isEmpty())
      listenObject(window, CString("render"), CString("timer"));
    return 0;
  }
  if (long err = runCommand(CString("state-ready")))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CViewBaseState::startSimpleTransition(CSimpleTransition& record, CString const& name, CString const& target,
                                           double duration) {
  record.attrName = name;
  record.isDone = false;
  record.startTime = getTime();
  record.endTime = record.startTime + duration;
  // The curve starts from what the attribute reads now, not from the default, so a change that
  // interrupts a running one carries on from the value reached so far.
  CString fromText = getStringAttribute(name);
  CString toText = target;
  record.isPercent = endsWithPercent(fromText);
  record.isTargetPercent = endsWithPercent(toText);
  if (record.isPercent)
    fromText = fromText.substr(0, fromText.getLength() - 1);
  if (record.isTargetPercent)
    toText = toText.substr(0, toText.getLength() - 1);
  record.from = parseNumber(fromText);
  record.to = parseNumber(toText);
  if (record.isPercent != record.isTargetPercent) {
    // A percentage and a plain number do not mix on one curve: the target is written at once.
    record.isDone = true;
    if (long err = setAttribute(name, target, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  stateData->isSimpleRunning = true;
  // The first step is taken here, so the first value is written without waiting for a frame and
  // isSimpleRunning is up to date when listenOrFinish gets it.
  if (long err = advanceSimpleTransitions())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = listenOrFinish(stateData->isSimpleRunning))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CViewBaseState::advanceSimpleTransitions() {
  // Cleared first, then set again by each record that is still under way, so it ends up true if at
  // least one of the three is unfinished.
  stateData->isSimpleRunning = false;
  if (long err = advanceSimpleTransition(stateData->simple.opacity))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = advanceSimpleTransition(stateData->simple.width))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = advanceSimpleTransition(stateData->simple.height))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CViewBaseState::advanceSimpleTransition(CSimpleTransition& record) {
  if (record.isDone)
    return 0;
  // Rising and falling transitions follow the same curve, so a fade-out does not pop.
  record.value = calcTransition(record.from, record.to, record.startTime, record.endTime);
  // The comparison is strict: with a duration of 0 the target value is written on the first step,
  // yet the record counts as running until the clock has moved past endTime.
  if (getTime() > record.endTime) {
    record.value = record.to;
    record.isDone = true;
  } else {
    stateData->isSimpleRunning = true;
  }
  long err = 0;
  if (record.isPercent) {
    // Percentages are written with four decimals through a whole number: 62.5 becomes 625000, the
    // 4 below matching the factor 10000.
    double const scaled = std::round(record.value * 10000.0);
    // Converting a double that does not fit into long long is undefined behaviour, so values out
    // of range give 0 instead.
    long long const fixed = std::isfinite(scaled) && std::fabs(scaled) < 9.0e18 ? (long long)scaled : 0;
    CString text = CString::convertIntToStringDec(fixed, 4);
    text += "%";
    err = setAttribute(record.attrName, text, true);
  } else {
    err = setAttributePlain<double>(record.attrName, record.value, true);
  }
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CViewBaseState::startMorphTransition(CMorphState const& target, double morphDuration) {
  CMorphTransition& morph = stateData->morph;
  // When idle, the target becomes the running morph at once. Otherwise the current morph plays on
  // and only next is replaced: if A to B is running and C and then D are set, the view goes on
  // from B to D and C is not shown.
  if (morph.from.names == morph.to.names) {
    morph.to = target;
    morph.startTime = getTime();
    morph.endTime = morph.startTime + morphDuration;
  }
  morph.next = target;
  morph.morphDuration = morphDuration;
  stateData->isMorphRunning = true;
  // Takes the first step at once, which also clears isMorphRunning if the target carries the same
  // names as the state already shown.
  advanceMorph();
  if (long err = listenOrFinish(stateData->isMorphRunning))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CViewBaseState::advanceMorph() {
  CMorphTransition& morph = stateData->morph;
  if (morph.from.names == morph.to.names) {
    stateData->isMorphRunning = false;
  } else {
    morph.ratio = calcTransition(0.0, 1.0, morph.startTime, morph.endTime);
    // Past 0.95 the morph counts as arrived, which on the sine curve is about 86% of its duration.
    // The slots then move up by one and the clock restarts for the waiting target. If nothing new
    // was waiting, from and to now have equal names and the next call ends the morph.
    if (morph.ratio > 0.95) {
      morph.from = morph.to;
      morph.to = morph.next;
      morph.startTime = getTime();
      morph.endTime = morph.startTime + morph.morphDuration;
      morph.ratio = 0.0;
    }
  }
  // Redraws on the ending call too, so the final state reaches the screen.
  redrawAll();
}

long CViewBaseState::onTimer() {
  if (!stateData.Ptr)
    return 0;
  if (stateData->isMorphRunning)
    advanceMorph();
  if (stateData->isSimpleRunning) {
    if (long err = advanceSimpleTransitions())
      return QEL_PASS_ERROR(err, getFullName());
  }
  // The two kinds of transition end separately; "state-ready" waits for the later one.
  if (stateData->isMorphRunning || stateData->isSimpleRunning)
    return 0;
  {
    CReleaseGuard guard(releaseGuards);
    long err = runCommand(CString("state-ready"));
    // Tested before err, because both the error wrapping and the window lookup below read the
    // view.
    if (guard.Released)
      return err;
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }
  CString const window = getWindowFullName();
  if (!window.isEmpty())
    unlistenObject(window, CString("render"));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Commands

void CViewBaseState::addViewCommand(CString const& eventName, CViewCommand* command) {
  createStateData();
  CCommandList& list = stateData->commands[eventName];
  // A command is listed once per event, however often it is added. The list order is the order in
  // which runCommand runs them.
  if (list.find(command) < 0)
    list.add(command);
}

void CViewBaseState::removeViewCommand(CString const& eventName, CViewCommand* command) {
  if (!stateData.Ptr)
    return;
  auto& commands = stateData->commands;
  if (auto* node = commands.findNode(eventName)) {
    int const at = node->value.find(command);
    if (at >= 0) {
      node->value.erase(at);
      // Empty lists are removed, so the table holds entries only for events that still have
      // commands.
      if (node->value.getCount() == 0)
        commands.erase(eventName);
      return;
    }
  }
  // Its "on-event" changed since it bound: it is looked for under every event, so that no list
  // keeps a command that is gone.
  CStructArray<CString, 32> emptied;
  // The emptied events are gathered first and erased afterwards, so the table is not changed while
  // it is being walked.
  for (auto it = commands.begin(); it != commands.end(); ++it) {
    it.value().remove(command);
    if (it.value().getCount() == 0)
      emptied.add(it.key());
  }
  for (int i = 0; i < emptied.getCount(); ++i)
    commands.erase(emptied[i]);
}

bool CViewBaseState::hasCommandsFor(CString const& eventName) const {
  if (!stateData.Ptr)
    return false;
  // Ptr leads to non-const data even inside a const method; the cast selects the const lookup.
  auto const* node = static_cast<CStateData const*>(stateData.Ptr)->commands.findNode(eventName);
  return node && node->value.getCount() > 0;
}

long CViewBaseState::runCommand(CString const& eventName, CAttributeMap* params) {
  // A command may run an event whose commands run it again (on this view or another): the nesting
  // is bounded, so a description that loops fails instead of exhausting the stack.
  static platform::CThreadDepth depth;
  if (depth.get() >= kMaxCommandDepth)
    return QEL_ERROR(0, getFullName(), "@qelstr_CViewBaseState_runCommand_TooDeep View commands nested too deeply (event '%1').",
                     eventName);
  platform::CThreadDepth::CScope nesting(depth);
  // Commands can release the view that runs them, and the loop reads stateData again on each turn,
  // so it needs to know whether the view is still there.
  CReleaseGuard viewGuard(releaseGuards);
  for (int i = 0;; ++i) {
    // The live table, read again before each command: a command may add or release commands.
    if (!stateData.Ptr)
      return 0;
    auto* node = stateData->commands.findNode(eventName);
    if (!node || i >= node->value.getCount())
      return 0;
    CViewCommand* command = node->value[i];
    bool viewGone = false;
    long err = runOneCommand(command, eventName, params, viewGone);
    // Comes before the error check, since wrapping an error asks the view for its name.
    if (viewGone || viewGuard.Released)
      return err;
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }
}

// Carries out the steps of one command in a fixed order: conditions, run-event, state changes,
// set-attr, toggle-attr and the shared attribute reset. An unmet condition skips the whole command
// and returns 0; an error ends it and leaves out the later steps.
long CViewBaseState::runOneCommand(CViewCommand* command, CString const& eventName, CAttributeMap* params,
                                   bool& viewGone) {
  CReleaseGuard commandGuard(command->releaseGuards);
  CReleaseGuard viewGuard(releaseGuards);
  // After every step that runs other code: whether this command, or the view, is still there.
  auto gone = [&]() {
    // The caller needs the two cases apart: if only the command is gone, the loop can go on to the
    // next one, but if the view is gone it has to stop.
    viewGone = viewGuard.Released;
    return commandGuard.Released || viewGuard.Released;
  };
  auto text = [&](char const* name) { return command->getStringAttribute(CString(name)); };

  // Conditions: one state name each, and no transition running.
  CString const setCondition = text("condition-state-set");
  // A running transition blocks the command even when the state matches: with the condition
  // "open", a view that is open but still fading skips it.
  if (!setCondition.isEmpty() && (!isStateActive(setCondition) || isTransitionRunning()))
    return 0;
  CString const unsetCondition = text("condition-state-unset");
  if (!unsetCondition.isEmpty() && (isStateActive(unsetCondition) || isTransitionRunning()))
    return 0;

  CString const eventToRun = text("run-event");
  if (!eventToRun.isEmpty()) {
    CStructArray<CString, 32> targets;
    text("run-event-target").split(targets, ' ', true);
    for (int t = 0; t < targets.getCount(); ++t) {
      CObject* target = findObjectInternal(targets[t]);
      // Built anew for each target, so changes one target makes to its parameters do not reach the
      // next.
      CAttributeMap eventParams;
      CString const paramsPath = text("run-event-params");
      // The parameter source is looked up from the command, whereas the targets are looked up from
      // the view, so relative paths in the two attributes start at different objects.
      if (CObject* source = paramsPath.isEmpty() ? nullptr : command->findObjectInternal(paramsPath)) {
        auto const& children = source->getChilds();
        for (int c = 0; c < children.getCount(); ++c) {
          CObject* child = children[c].Ptr;
          if (child->getTag() != "ui:param-data")
            return QEL_ERROR(0, getFullName(), "@qelstr_CViewBaseState_runCommand_NoParamData Unexpected tag '%1', expected <param>.",
                             child->getTag());
          eventParams[child->getStringAttribute(CString("attr"))].assignOptimal(child->getStringAttribute(CString("value")));
        }
        CString const& popupTag = source->getStringAttribute(CString("popup-tag"));
        if (!popupTag.isEmpty())
          eventParams[CString("popup-tag")].assignOptimal(popupTag);
      }
      // Forwarded parameters are written last and so replace fixed ones of the same name. Names
      // the incoming event did not carry are passed over.
      CString const forward = text("run-event-forward-params");
      if (!forward.isEmpty() && params) {
        CStructArray<CString, 32> names;
        forward.split(names, ' ', true);
        for (int n = 0; n < names.getCount(); ++n)
          if (auto* given = params->findNode(names[n]))
            eventParams[names[n]] = given->value;
      }
      // A missing target is logged and skipped; the remaining targets still get the event.
      if (!target) {
        logDiagnostic(getFullName(), "Target not found: '%s' (command %s)", targets[t].convertToASCII().getDataASCII(),
                      eventName.convertToASCII().getDataASCII());
        continue;
      }
      if (command->getBoolAttribute(CString("is-run-event-bridged"))) {
        target->runEventBridged(getFullName(), eventToRun, eventParams);
      } else {
        long err = target->runEvent(eventToRun, eventParams);
        if (gone())
          return err;
        if (err)
          return QEL_PASS_ERROR(err, getFullName());
      }
    }
  }

  struct CStateStep {
    char const* attr;
    long (CViewBaseState::*apply)(CString const&, bool);
  };
  // The order matters when one command uses several of these: set-state "a" followed by
  // toggle-state "a" on a built view with a state table leaves "a" off.
  CStateStep const stateSteps[] = {{"set-state", &CViewBaseState::setState},
                                   {"unset-state", &CViewBaseState::unsetState},
                                   {"toggle-state", &CViewBaseState::toggleState}};
  for (CStateStep const& step : stateSteps) {
    CString const names = text(step.attr);
    if (names.isEmpty())
      continue;
    auto* target = detail::objectAs<CViewBaseState>(findObjectInternal(text("state-target")));
    // A target that is missing or of another class skips this step without an error; unlike
    // set-attr below, there is no falling back to this view.
    if (!target)
      continue;
    long err = (target->*step.apply)(names, false);
    if (gone())
      return err;
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }

  CString const setAttr = text("set-attr");
  if (!setAttr.isEmpty()) {
    CObject* target = findObjectInternal(text("set-attr-target"));
    // Without a target object the attribute is set on the view that runs the command.
    if (!target)
      target = this;
    long err = target->setAttribute(setAttr, text("set-attr-value"), true);
    if (gone())
      return err;
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }

  CString const toggleAttr = text("toggle-attr");
  if (!toggleAttr.isEmpty()) {
    CObject* target = findObjectInternal(text("toggle-attr-target"));
    if (!target)
      target = this;
    // The present value is read as a boolean and its opposite written as 1 or 0, whatever form it
    // had before.
    bool const current = target->getBoolAttribute(toggleAttr);
    long err = target->setAttributePlain<int>(toggleAttr, current ? 0 : 1, true);
    if (gone())
      return err;
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }

  CString const resetPath = text("reset-shared-attr");
  if (!resetPath.isEmpty()) {
    // A path that leads to no shared attribute leaves this step out without an error.
    if (auto* shared = detail::objectAs<CSharedAttribute>(findObjectInternal(resetPath))) {
      long err = shared->setValue(shared->getStringAttribute(CString("def-value")));
      if (gone())
        return err;
      if (err)
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

} // namespace qel
