#pragma once
// Copies every value of a set of parameters from the channel group that the editor shows to
// another group, or resets them to their defaults in the shown group, each as one undo step (tag
// "ui:param-group-controller"). The shown group follows the group selector named by
// "group-selector"; undo records come from the interface client named by "interface-client"
// (both required). The parameters are reached through bridges that the children name: a child's
// "bridge" names one bridge (relative to the child); otherwise its "object" names another group
// controller, built earlier, whose bridges it takes over. A child with both gives only its bridge.
//
// Events: "copy-group" {"text"}: the target is the 1-based number after the last ";" of the text
// (the whole text without ";"); nothing happens for no number, 0, or the shown group; the step is
// "Group <shown> to <target> copy", with " (" title ")" appended when "title" is set. "reset-group":
// the step is "<title> (<shown>) reset", or "Group <shown> reset" without title. Group names are
// the interface client's. Bridges that do not resolve are skipped; when no undo record can be made
// the bridges still act and nothing is submitted.
//
// User-interface thread only.

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"

namespace qel {

class CParamGroupController : public CObject {
public:
  CParamGroupController() = default;
  ~CParamGroupController() override;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long initChilds() override;
  void releaseListeners() override;

  virtual long onGroupChange(CAttributeMap& params);
  virtual long onCopyGroup(CAttributeMap& params);
  virtual long onResetGroup();

  int getBridgeCount() const { return bridges.getCount(); }
  // The full name of the bridge that reference `index` names (whether or not it exists now).
  CString getBridgeName(int index) const;
  int getCurrentGroup() const { return currentGroup; }

  // Fields, in this order.
  CStructArray<CTarget<CParamBridge*>, 32> bridges;
  CTarget<CParamGroupSelector*> groupSelector;
  CTarget<CAudioInterfaceClient*> client;
  int32_t currentGroup = 0;

private:
  void clearBridges();
  // A new reference owned by `owner` to the bridge at `path` (relative to the owner).
  void addBridge(CObject* owner, CString const& path);
  CString groupName(int group);
};

} // namespace qel
