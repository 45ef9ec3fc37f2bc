#pragma once
// The compact channel-group selector (tag "ui:selector-group-minimal"): a container that keeps
// its drop-down control array ("value-selector") on the entry of the editor's current channel
// group and writes into its own hint which channels that group holds. The children (the control
// array and the two value lists) come from the description; the view draws nothing itself.
//
// Attributes, read once in `initChilds`: "hint" (a template; every "%s" becomes the channel
// labels joined by ", ", or "N/A"), "audio-channel-list", "audio-group-list", "group-selector";
// "value-selector" is looked up on each group change. Events: "update" (show the current group),
// "update-hint" (rebuild the hint). A user's "popup-result" from the array sets the editor's
// group; the echo of the view's own request ("is-internal") changes nothing.
//
// A missing group list counts as a list without entries; a missing group selector leaves the
// view as it is. User-interface thread only.

#include <cstdint>

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/CView.h"

namespace qel {

class CSelectorGroupMinimal : public CView {
public:
  CSelectorGroupMinimal() = default;
  ~CSelectorGroupMinimal() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long initChilds() override;
  long onPopupResult(CAttributeMap& params) override;
  virtual long onUpdate();
  virtual long onUpdateHint();

  long setAudioGroup(int group, bool setGroup);

  // Fields, in this order (after the view's).
  CTarget<CValueList*> channelList;
  CTarget<CValueList*> groupList;
  CString hintTemplate;
  int32_t lastGroup = -1;
  int32_t lastPosition = -1;
  CTarget<CParamGroupSelector*> groupSelector;
};

} // namespace qel
