#pragma once
// The frame-rate selector (tag "ui:selector-fps"): a selector whose titles are whole numbers of
// frames per second. A user's choice writes the chosen title unchanged through the shared
// attribute "shared-attribute" (the global item "frames-per-second"); a change of the selector's
// "value" (bound to that item) makes the button whose title is that number active, or none.
// A programmatic change, and the echo of the stored value, write nothing.
//
// Without a shared attribute a choice only moves the active button. User-interface thread only.

#include "Core/CSharedAttribute.h"
#include "Core/CTarget.h"
#include "UI/Controls/CSelector.h"

namespace qel {

class CSelectorFPS : public CSelector {
public:
  CSelectorFPS() = default;
  ~CSelectorFPS() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long initChilds() override;
  long setActiveButton(int index, bool byUser) override;
  virtual long attrValue(CAttribute& value);

  long setActiveButtonFromFPS();

  // Fields, in this order (after the selector's).
  CTarget<CSharedAttribute*> sharedAttribute;
};

} // namespace qel
