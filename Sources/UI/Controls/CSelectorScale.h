#pragma once
// The user-interface scale selector (tag "ui:selector-scale"): a selector whose titles are
// percentages ("80%", "100%", "125%"). A user's choice writes the chosen scale with four
// decimals ("0.8000", "1.2500") through the shared attribute "shared-attribute" (the local item
// "ui-scale", read once when the library loads, so a new scale takes effect at the next load); a
// change of the selector's "scale" (bound to that item) makes the nearest button active, the
// earlier one at an exact half way. A programmatic change, and the echo of the stored value,
// write nothing.
//
// Without a shared attribute a choice only moves the active button. User-interface thread only.

#include "Core/CSharedAttribute.h"
#include "Core/CTarget.h"
#include "UI/Controls/CSelector.h"

namespace qel {

class CSelectorScale : public CSelector {
public:
  CSelectorScale() = default;
  ~CSelectorScale() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long initChilds() override;
  long setActiveButton(int index, bool byUser) override;
  virtual long attrScale(CAttribute& value);

  long handleScale(double scale);

  // Fields, in this order (after the selector's).
  CTarget<CSharedAttribute*> sharedAttribute;
};

} // namespace qel
