/*
 * Turns integer parameter values into attribute changes and object re-creation elsewhere in the
 * tree. During the build, the descendants are walked for state objects; each condition text is
 * parsed into groups, and a UI parameter is made for each bridge that has none yet. Those
 * parameters enter themselves in a map keyed by the bridge's full name, which evaluation later
 * reads. A parameter change then re-evaluates the conditional states, and the chosen ones first
 * re-create the targets if they carry a tag and then write their attributes. Parsing relies on the
 * default bridge, so that is read before any state is registered.
 */
#include "UI/CStateSwitch.h"

#include <cmath>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace qel {

namespace {

CString const kStateData("ui:state-data");

using CStrings = CStructArray<CString, 32>;

// These names configure the state object itself, so a state that lists one of them in
// "state-attrs" is refused instead of passing its own configuration on to a target.
bool isReservedName(CString const& name) {
  return name == "full-name" || name == "if" || name == "state-attrs" || name == "state-tag" || name == "state-target";
}

// The parts of the text between separators, each without its surrounding blanks; empty parts
// are left out.
void splitTrimmed(CString const& text, int separator, CStrings& out) {
  CStrings parts;
  text.split(parts, separator, true);
  out.clear();
  for (int i = 0; i < parts.getCount(); ++i) {
    CString const part = parts[i].trim();
    // Dropping blank parts shapes the grammar: "a=1||b=2" gives two groups, and "=5" gives the
    // single side "5", which is then read against the fallback bridge.
    if (!part.isEmpty())
      out.add(part);
  }
}

// "panel.view.knob" gives "knob"; a name without a dot is returned whole.
CString nameAfterLastDot(CString const& fullName) {
  int const dot = fullName.rfindChar('.');
  return dot < 0 ? fullName : fullName.substr(dot + 1);
}

} // namespace

CStateSwitch::~CStateSwitch() = default;

CObject* CStateSwitch::create() { return new CStateSwitch; }

void CStateSwitch::registerHandlers(CObjectHandlers& handlers) { CObject::registerHandlers(handlers); }

long CStateSwitch::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  targets.clear();
  CStrings paths;
  getStringAttribute(CString("target")).split(paths, ' ', true);
  for (int i = 0; i < paths.getCount(); ++i)
    targets.add().bindRequired(this, paths[i], CString(), nullptr, CString());
  // Must be set before registerState, because a comparison without "=" takes its bridge from here
  // while it is parsed.
  defaultBridge = getStringAttribute(CString("bridge"));
  if (long err = registerState(this))
    return QEL_PASS_ERROR(err, getFullName());
  // Until this is set, isBuilding answers true and parameter notifications are dropped, so a
  // half-registered list of states is never evaluated. The forced update below applies the
  // complete list once.
  isBuilt = true;
  if (long err = updateFromUIParam(true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CStateSwitch::releaseListeners() {
  targets.clear();
  uiParams.clear();
  CObject::releaseListeners();
}

// ---------------------------------------------------------------------------------------------
// UI parameters

void CStateSwitch::registerParam(CUIParam* param) {
  if (!param)
    return;
  // The key has to match the one createUIParam searches for and the conditions store, which is the
  // bridge's full name. Without a resolved bridge, the name is built from the parameter's "bridge"
  // attribute instead. A second parameter for the same bridge replaces the first entry.
  CParamBridge* bridge = param->getBridge();
  CString const name = bridge ? bridge->getFullName() : buildObjectName(param->getStringAttribute(CString("bridge")));
  uiParams[name] = param;
}

void CStateSwitch::activateParam(CUIParam*) {}

void CStateSwitch::deactivateParam(CUIParam*) {}

// Which parameter changed does not matter here: a condition may combine several bridges, so the
// whole set of states is evaluated again.
long CStateSwitch::updateParamState(CUIParam*, int, int) {
  if (long err = updateFromUIParam(false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CStateSwitch::forgetUIParam(CUIParam* param) {
  // The search goes by pointer, not by key, so the whole map is walked. The key is copied and the
  // iterator moved on before the erase, since erasing removes the node the iterator stood on.
  for (auto it = uiParams.begin(); it != uiParams.end();) {
    CString const key = it.key();
    bool const same = it.value().Ptr == param;
    ++it;
    if (same)
      uiParams.erase(key);
  }
  CUIParamUpdateHandler::forgetUIParam(param);
}

long CStateSwitch::createUIParam(CString const& bridgeName, CString* fullName) {
  cptr<CParamBridge*> bridge;
  if (long err = findObjectChecked<CParamBridge>(bridge, bridgeName))
    return QEL_PASS_ERROR(err, getFullName());
  // Filled in before the early return below, so the caller gets the full name even when the bridge
  // already has its UI parameter.
  if (fullName)
    *fullName = bridge->getFullName();
  // Conditions on the same bridge share one parameter. This works because a made parameter reaches
  // the map through registerParam.
  if (uiParams.findNode(bridge->getFullName()))
    return 0;
  CAttributeMap paramAttrs;
  paramAttrs[CString("bridge")].assignOptimal(bridge->getFullName());
  paramAttrs[CString("element")].assignOptimal(CString("{*/^ element}"));
  paramAttrs[CString("group-selector")].assignOptimal(getStringAttribute(CString("group-selector")));
  cptr<CUIParam*> made;
  if (long err = createChild<CUIParam>(made, CString("ui:ui-param"), CString("ui-param-dynamic"), false, &paramAttrs))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// States and conditions

long CStateSwitch::registerState(CObject* object) {
  // The walk starts at the switch itself, so objects with other tags are passed through and only
  // their children are examined.
  if (object->getTag() == kStateData) {
    CString const condition = object->getStringAttribute(CString("if"));
    CString const stateTag = object->getStringAttribute(CString("state-tag"));
    CString const target = object->getStringAttribute(CString("state-target"));
    CStrings names;
    object->getStringAttribute(CString("state-attrs")).split(names, ' ', false);
    CString const& attrsText = object->getStringAttribute(CString("state-attrs"));
    if (attrsText.isEmpty() && stateTag.isEmpty())
      return QEL_ERROR(0, getFullName(), "@qelstr_CStateSwitch_registerState_NoStateAttrs Both state-attrs and state-tag are empty in %1",
                       object->getFullName());
    // Each listed name is looked up on the state object itself: with "state-attrs" set to "color"
    // and "color" set to "red", the target receives color = red. The values are gathered before
    // anything is registered, so a reserved name leaves the states unchanged.
    CMap<CString, CAttribute> values;
    if (!attrsText.isEmpty()) {
      for (int i = 0; i < names.getCount(); ++i) {
        // Two blanks in a row name no attribute.
        if (names[i].isEmpty())
          continue;
        if (isReservedName(names[i]))
          return QEL_ERROR(0, getFullName(),
                           "@qelstr_CStateSwitch_registerState_ReservedStateName Reserved attribute name specified in state-attrs in %1",
                           object->getFullName());
        values[names[i]].assignOptimal(object->getStringAttribute(names[i]));
      }
    }
    // Parsed into a state of its own first: a refused condition adds nothing.
    CState parsed;
    if (!condition.isEmpty()) {
      if (long err = buildExpression(condition, parsed.conditions))
        return QEL_PASS_ERROR(err, getFullName());
    }
    // States without "if" share one entry: a later one overrides the tag if it has one, and wins
    // for the same attribute under the same target text.
    CState& registered = condition.isEmpty() ? defaultState : conditionalStates.add(parsed);
    if (!stateTag.isEmpty())
      registered.tag = stateTag;
    // The key is the target text as written, possibly several paths; setState splits it when the
    // state is applied.
    CMap<CString, CAttribute>& into = registered.attributes[target];
    for (auto it = values.begin(); it != values.end(); ++it)
      into[it.key()] = it.value();
  }
  // The children are walked by index: the UI parameters made above join the list as they come.
  for (int i = 0; i < object->getChilds().getCount(); ++i) {
    CObject* child = object->getChilds()[i].Ptr;
    if (!child)
      continue;
    if (long err = registerState(child))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// Splits at "|", then "&", then "=". For "gain=1 2 | mode[3]!=0" the first group reads gain with
// values 1 and 2; in the second, the left side "mode[3]!" loses its "!" and sets the negation,
// then yields offset 3 and bridge "mode", with the value 0.
long CStateSwitch::parseExpression(CString const& text, CString const& fallbackBridge, CConditionGroups& groups,
                                   CString const& context) {
  CStrings groupTexts;
  splitTrimmed(text, '|', groupTexts);
  if (groupTexts.getCount() == 0)
    return QEL_ERROR(0, context, "@qelstr_CStateSwitch_buildExpression_CondGroupsEmpty Condition group list cannot be empty: '%1'",
                     text);
  for (int g = 0; g < groupTexts.getCount(); ++g) {
    auto& group = groups.add();
    CStrings comparisons;
    splitTrimmed(groupTexts[g], '&', comparisons);
    if (comparisons.getCount() == 0)
      return QEL_ERROR(0, context, "@qelstr_CStateSwitch_buildExpression_CondsEmpty Condition list cannot be empty: '%1'",
                       groupTexts[g]);
    for (int c = 0; c < comparisons.getCount(); ++c) {
      CCondition& condition = group.add();
      CStrings sides;
      splitTrimmed(comparisons[c], '=', sides);
      CString param, valuesText;
      if (sides.getCount() == 1) {
        if (fallbackBridge.isEmpty())
          return QEL_ERROR(0, context, "@qelstr_CStateSwitch_buildExpression_NoDefBridge Default bridge name is not set.");
        param = fallbackBridge;
        valuesText = sides[0];
      } else if (sides.getCount() == 2) {
        param = sides[0];
        valuesText = sides[1];
      } else {
        return QEL_ERROR(0, context, "@qelstr_CStateSwitch_buildExpression_BadSyntax Invalid 'if' attribute syntax.");
      }
      // Covers the "!=" spelling, where splitting at "=" leaves the "!" at the end of the bridge
      // name. Both places for "!" set the same flag, so "a!=!3" is negated once, not twice.
      if (param.getLength() > 0 && param[param.getLength() - 1] == '!') {
        condition.isNegated = true;
        param = param.substr(0, param.getLength() - 1).trim();
      }
      // The brackets count only when a "]" follows the "["; otherwise the text stays part of the
      // bridge name.
      int const open = param.findChar('[');
      int const close = open < 0 ? -1 : param.findChar(']', open + 1);
      if (open >= 0 && close > open) {
        condition.elementOffset = param.substr(open + 1, close - open - 1).trim().getInt(0);
        param = param.substr(0, open).trim();
      }
      if (valuesText.getLength() > 0 && valuesText[0] == '!') {
        condition.isNegated = true;
        valuesText = valuesText.substr(1).trim();
      }
      CStrings values;
      splitTrimmed(valuesText, ' ', values);
      if (values.getCount() == 0)
        return QEL_ERROR(0, context, "@qelstr_CStateSwitch_buildExpression_ValuesEmpty Value list cannot be empty: '%1'",
                         comparisons[c]);
      for (int v = 0; v < values.getCount(); ++v) {
        // Reading the first character needs no length check, as splitTrimmed leaves out empty
        // parts. One leading "!" is already gone here, so both "!!3" and "1 !2" are refused.
        if (values[v][0] == '!')
          return QEL_ERROR(0, context,
                           "@qelstr_CStateSwitch_buildExpression_NotNotAllowed The '!' sign is only allowed before the list of values: '%1'",
                           valuesText);
        // The flag separates a written 0 from text that is not an integer, which would otherwise
        // both come out as 0.
        bool valid = false;
        int const value = values[v].getInt(0, &valid);
        if (!valid)
          return QEL_ERROR(0, context, "@qelstr_CStateSwitch_buildExpression_InvalidValue Invalid integer value '%1'", values[v]);
        condition.values.add(value);
      }
      condition.param = param;
    }
  }
  return 0;
}

long CStateSwitch::buildExpression(CString const& text, CConditionGroups& groups) {
  // The whole text is read first: a refused text makes no UI parameter.
  CConditionGroups parsed;
  if (long err = parseExpression(text, defaultBridge, parsed, getFullName()))
    return QEL_PASS_ERROR(err, getFullName());
  for (int g = 0; g < parsed.getCount(); ++g) {
    for (int c = 0; c < parsed[g].getCount(); ++c) {
      CCondition& condition = parsed[g][c];
      CString fullName;
      if (long err = createUIParam(condition.param, &fullName))
        return QEL_PASS_ERROR(err, getFullName());
      // Kept under the bridge's full name, where its UI parameter is registered, so that a
      // relative path finds it too.
      condition.param = fullName;
    }
  }
  // Appended only once every bridge has been resolved, so an error above leaves the caller's
  // groups untouched.
  for (int g = 0; g < parsed.getCount(); ++g)
    groups.add(parsed[g]);
  return 0;
}


// True as soon as one group holds; within a group, the first failing comparison ends the check. An
// empty list of groups gives false.
bool CStateSwitch::evaluateExpression(CConditionGroups const& groups) {
  for (int g = 0; g < groups.getCount(); ++g) {
    auto const& group = groups[g];
    bool holds = true;
    for (int c = 0; c < group.getCount() && holds; ++c) {
      CCondition const& condition = group[c];
      auto* node = uiParams.findNode(condition.param);
      CUIParam* param = node ? node->value.Ptr : nullptr;
      if (!param) {
        CString const narrow = condition.param.convertToASCII();
        logDiagnostic(getFullName(), "No UIParam for %s", narrow.getDataASCII());
        // Skipping leaves the result so far as it is, so the group's other comparisons decide.
        continue;
      }
      double const real = std::round(param->getRealValue(condition.elementOffset, -1)[0]);
      bool matches = false;
      // Converting a double outside the int range is undefined, so the range is tested first. A
      // value that is not a number fails the test as well; it matches nothing, and a negated
      // comparison then holds.
      if (real >= -2147483648.0 && real <= 2147483647.0) {
        int const value = int(real);
        for (int v = 0; v < condition.values.getCount() && !matches; ++v)
          matches = condition.values[v] == value;
      }
      holds = matches != condition.isNegated;
    }
    if (holds)
      return true;
  }
  return false;
}

bool CStateSwitch::isBuilding() const {
  if (!isBuilt)
    return true;
  // An ancestor between its own init and initChilds is being built from its description.
  for (CObject const* up = parent; up; up = up->parent) {
    if (up->state == 1 || up->state == 2)
      return true;
  }
  return false;
}

long CStateSwitch::updateFromUIParam(bool force) {
  if (!force && isBuilding())
    return 0;
  // The holding states are collected before any is applied, so attributes set by one state cannot
  // change which others apply in this pass.
  CArray<int32_t, 8> holding;
  for (int i = 0; i < conditionalStates.getCount(); ++i) {
    if (evaluateExpression(conditionalStates[i].conditions))
      holding.add(i);
  }
  if (holding.getCount() == 0) {
    if (long err = setState(defaultState))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  for (int i = 0; i < holding.getCount(); ++i) {
    if (long err = setState(conditionalStates[holding[i]]))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CStateSwitch::setState(CState const& applied) {
  // Re-creation comes first: the paths below are looked up afterwards and so reach the new objects
  // rather than the released ones. A state without a tag leaves the current objects in place.
  if (!applied.tag.isEmpty()) {
    if (long err = replaceObject(applied.tag))
      return QEL_PASS_ERROR(err, getFullName());
  }
  for (auto it = applied.attributes.begin(); it != applied.attributes.end(); ++it) {
    CStrings paths;
    splitTrimmed(it.key(), ' ', paths);
    for (int p = 0; p < paths.getCount(); ++p) {
      CObject* target = findObjectInternal(paths[p]);
      if (!target)
        return QEL_ERROR(0, getFullName(), "@qelstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2')", paths[p],
                         buildObjectName(paths[p]));
      if (long err = target->setAttributes(it.value(), true))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

long CStateSwitch::replaceObject(CString const& newTag) {
  // The current tag starts out empty and setState passes only non-empty tags, so the first tagged
  // state to apply does re-create the targets.
  if (newTag == currentTag)
    return 0;
  for (int i = 0; i < targets.getCount(); ++i) {
    CString const path = targets[i].getObjectName();
    CObject* old = targets[i].get();
    if (!old)
      return QEL_ERROR(0, getFullName(), "@qelstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2')", path,
                       buildObjectName(path));
    // Releasing the switch itself or one of its ancestors would release the switch during its
    // own call; an object without a parent cannot be made again in its place.
    bool const holdsSwitch = [&] {
      for (CObject const* up = this; up; up = up->parent)
        if (up == old)
          return true;
      return false;
    }();
    // The parent and the name are taken before the release, while the old object can still be
    // asked. Reusing the name under the same parent lets existing paths lead to the replacement.
    CObject* parentObject = old->parent;
    if (holdsSwitch || !parentObject)
      return QEL_ERROR(0, getFullName(), "@qelstr_CStateSwitch_replaceObject_InvalidTarget Target '%1' cannot be re-created.", path);
    CString const name = nameAfterLastDot(old->getFullName());
    old->release();
    cptr<CObject*> made;
    if (long err = parentObject->createChild<CObject>(made, newTag, name, false, nullptr)) {
      // A half-built object is not left in the tree.
      if (made.Ptr)
        made->release();
      return QEL_PASS_ERROR(err, getFullName());
    }
    // Bound again by the new object's full name, so that the next tag change finds this object.
    targets[i].bindRequired(this, made->getFullName(), CString(), nullptr, CString());
  }
  // Recorded only after the last target succeeded. After an error partway, another request for the
  // same tag is not skipped and goes through the targets from the first again.
  currentTag = newTag;
  return 0;
}

} // namespace qel
