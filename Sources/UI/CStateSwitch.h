#pragma once
// The state switch (tag "ui:state-switch"): sets attributes of other objects, and can re-create
// objects, by the integer values of parameters. Each "ui:state-data" descendant is one state: a
// condition ("if"), the attributes it sets ("state-attrs", each value an attribute of the
// "ui:state-data" object), the objects that receive them ("state-target", paths from the switch)
// and optionally a tag from which the switch's "target" objects are re-created ("state-tag").
// States without a condition merge into the default state.
//
// Conditions: groups separated by "|", each a list of comparisons joined by "&"; a comparison is
// [bridge ["[" offset "]"] ["!"] "="] ["!"] values, the values integers separated by blanks, and
// holds when the bridge's value, rounded half away from zero, is one of them ("!" negates). A
// comparison without "=" reads the switch's "bridge". The switch watches each named bridge through
// a UI parameter that it makes as its own child ("ui-param-dynamic"); a bridge named by a relative
// path is stored under its full name, which is where its UI parameter registers.
//
// What it promises:
// - Every change of a watched value applies the states that hold, in registration order (a later
//   state wins where two set the same attribute), or the default state when none holds. States
//   that stop holding are not undone. Changes reported while the description that holds the
//   switch is still being built are ignored; the switch applies its states once at the end of its
//   own build.
// - A condition whose bridge has no UI parameter logs "No UIParam for %s" and counts as true.
// - A refused "if" text fails the build with a message that names the fault; nothing is parsed
//   past it.
// - Re-creation happens only when the tag changes; a target that cannot be found or a creation
//   that fails returns its error and keeps the current tag.
//
// User-interface thread only.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CUIParam;

class CStateSwitch : public CObject, public CUIParamUpdateHandler {
public:
  struct CCondition {
    CString param; // full name of a parameter bridge
    int32_t elementOffset = 0;
    bool isNegated = false;
    CArray<int32_t, 8> values;
  };
  using CConditionGroups = CStructArray<CStructArray<CCondition, 4>, 4>;
  struct CState {
    CConditionGroups conditions;
    // target text (a "state-target" value) -> attribute name -> value
    CMap<CString, CMap<CString, CAttribute>> attributes;
    CString tag;
  };

  CStateSwitch() = default;
  ~CStateSwitch() override;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long initChilds() override;
  void releaseListeners() override;

  void registerParam(CUIParam* param) override;
  void activateParam(CUIParam* param) override;
  void deactivateParam(CUIParam* param) override;
  long updateParamState(CUIParam* param, int element, int count) override;
  void forgetUIParam(CUIParam* param) override;

  long registerState(CObject* object);
  // Reads the condition text into groups (appended) and makes the UI parameters it needs.
  long buildExpression(CString const& text, CConditionGroups& groups);
  // The grammar alone: the groups of the text, each condition naming its bridge as written;
  // nothing is looked up. Errors name the context.
  static long parseExpression(CString const& text, CString const& fallbackBridge, CConditionGroups& groups,
                              CString const& context);
  // Makes the UI parameter of a bridge unless it has one; fullName receives the bridge's full name.
  long createUIParam(CString const& bridgeName, CString* fullName = nullptr);
  bool evaluateExpression(CConditionGroups const& groups);
  long updateFromUIParam(bool force);
  long setState(CState const& applied);
  long replaceObject(CString const& newTag);

  // Fields, in this order.
  CString defaultBridge;
  CState defaultState;
  CString currentTag;
  CStructArray<CState, 4> conditionalStates;
  CStructArray<CTarget<CObject*>, 8> targets;
  CMap<CString, cptr<CUIParam*>> uiParams; // children of the switch

private:
  // Whether the description that holds the switch is still being built.
  bool isBuilding() const;
  bool isBuilt = false;
};

} // namespace qel
