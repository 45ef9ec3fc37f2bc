#pragma once
// The value list whose items are computed from the audio side (tag "ui:value-list"): channel-group
// names, the group being edited, internal channel letters, host inputs and outputs, scale labels,
// routing labels, enumeration states or element texts, as its "mode" says. It gathers them from
// the interface client's counts, from UI parameters that it creates as its own children and files
// into numbered slots, and from the group selector; every change of one of them rebuilds the list
// (which announces a different content with "values-changed").
//
// While a slot that the mode requires is empty or holds an inactive UI parameter, the list is
// empty, its fixed items included. Modes that read a slot which holds no UI parameter add nothing.
// A scale format ("format", mode "audio-min-max") must hold exactly one floating conversion
// (CPrintfFormat), else `init` fails naming the attribute; labels are cut to 127 characters.
//
// Internal channel i is shown by the character of code 67 + i ("C", "D", ...). Group entries of
// the routing labels end in ";" and the 1-based group number. The interface client is the object
// "ui.interface-client" unless the attribute "interface-client" names another.
//
// The list keeps pointers to its own UI parameter children only; a child that is released leaves
// its slot. User-interface thread only.

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"

namespace qel {

class CUIParam;

class CValueListAudio : public CValueList, public CUIParamUpdateHandler {
public:
  enum EParamSlot {
    SlotGrouping = 0,
    SlotGroupNames = 1,
    SlotInChannelNames = 2,
    SlotInRouting = 3,
    SlotMSPairs = 6,
    SlotSidechain = 7,
    SlotChannelMute = 8,
    SlotValue = 9,
    SlotGroupColor = 10,
  };
  enum EMode {
    ModeManual = 0,
    ModeGroups = 1,
    ModeCurrentGroup = 2,
    ModeChannels = 3,
    ModeInputs = 4,
    ModeMinMax = 5,
    ModeOutputs = 6,
    ModeRoutingLabels = 7,
    ModeEnumValue = 8,
    ModeParamValues = 9,
  };
  enum ERoutingLabelMode {
    RoutingFull = 0,
    RoutingActiveChannels = 1,
    RoutingActiveChannelNames = 2,
    RoutingActiveGroups = 3,
    RoutingActiveGroupsWithChannels = 4,
    RoutingActiveGroupPerChannel = 5,
  };
  struct CParamListItem {
    bool IsActive = false;
    CUIParam* Param = nullptr; // a child of the list; the slot is left when it is released
  };

  CValueListAudio() = default;
  ~CValueListAudio() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long updateValues(CStructArray<CString, 32>& out) override;

  void registerParam(CUIParam* param) override;
  void activateParam(CUIParam* param) override;
  void deactivateParam(CUIParam* param) override;
  long updateParamState(CUIParam* param, int elementOffset, int elementCount) override;
  void forgetUIParam(CUIParam* param) override;

  virtual long attrRoutingLabelShowAllGroups(CAttribute& value);
  virtual long attrValueCount(CAttribute& value);
  virtual long onGroupChange(CAttributeMap& params);

  long checkParamActivation(CUIParam* param, bool isActive);
  long linkToGroupSelector();
  void requireParam(EParamSlot slot);
  long updateRoutingValues(CStructArray<CString, 32>& out);

  // The slot a UI parameter of that own name is filed into; -1 for a name outside the table.
  static int slotOfName(CString const& name);
  // The UI parameter filed into a slot, or null.
  CUIParam* slotParam(int slot) const;
  int getMode() const { return mode; }
  int getCurrentGroup() const { return currentGroup; }
  bool areAllParamsActive() const { return allParamsActive; }

  // Fields, in this order (after those of the two bases).
  CMap<int, CParamListItem> paramList;
  int32_t currentGroup = -1;
  CString format;
  int32_t formatKind = -1;
  CTarget<CParamGroupSelector*> groupSelector;
  CTarget<CAudioInterfaceClient*> interfaceClient;
  bool allParamsActive = true;
  bool hideReserve = false;
  bool showAllGroups = false;
  int32_t mode = 0;
  CArray<EParamSlot, 32> requiredSlots;
  int32_t routingLabelMode = 0;
  int32_t valueCount = 0;
  double minValue = 0.0;
  double maxValue = 0.0;

private:
  // The value list's rebuild; a rebuild asked for while one runs (a UI parameter reporting its
  // activity from inside a read) runs again once the first has finished.
  long rebuild();
  // A slot that counts for the routing labels: filled and active.
  CUIParam* activeSlotParam(int slot) const;
  long createSlotParam(EParamSlot slot, CString const& bridgePath, bool withSelector);
  void appendEnumValues(CUIParam* param, CStructArray<CString, 32>& out);

  bool rebuilding = false;
  bool rebuildAgain = false;
};

} // namespace qel
