#pragma once
// The channel group that a set of views shows and edits (tag "ui:param-group-selector"). UI
// parameters that name it take its index as their current group and follow its "group-change"
// ("index"). The index is the value of an audio parameter, reached through the UI parameter child
// ".ui-param-group", so that it is saved with the plug-in's state; until that UI parameter is
// usable it is the index stored by "group-index" (-1 before anything was set). Either way it is
// restricted to the groups listed by the value list "active-groups-list", whose entries end in ";"
// and the 1-based group number: an index not listed becomes the first listed group.
//
// Each change of the audio parameter, of the list or of the audio side's group count
// ("update-group-count" of "interface-client") evaluates the index again; "group-change" is sent
// only when the result differs from the last one sent. User-interface thread only.

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"

namespace qel {

class CParamGroupSelector : public CObject, public CUIParamUpdateHandler {
public:
  CParamGroupSelector() = default;
  ~CParamGroupSelector() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;

  virtual long attrGroupIndex(CAttribute& value);
  virtual long onUpdateGroupCount();
  long handleUIParam(CUIParamChangeData const& change) override;

  int getGroupIndex();
  long setGroupIndex(int index);
  long broadcastGroupIndex();
  // The group of one list entry: the 1-based number after its last ";" minus one; 0 for an entry
  // without ";", -1 when nothing or no integer follows it.
  static int extractGroupIndexFromString(CString const& text);

  // Fields, in this order (after the handler's).
  CTarget<CValueList*> activeGroupsList;
  CTarget<CAudioInterfaceClient*> client;
  int32_t lastBroadcastIndex = -1;
  int32_t storedIndex = -1;
  int32_t groupSlot = -1;
};

} // namespace qel
