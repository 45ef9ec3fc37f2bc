#pragma once
// A one-shot number field (tag "ui:editbox-quick-entry"): a frame around a read-out ("readout")
// into which the user types a number. Each finished entry ("text-changed" of the read-out) is read
// as a number (a comma also separates the decimals; no number gives 0), handed to the quick-entry
// converter ("conv"), which writes its digits into a parameter as one undo step, and the read-out
// is emptied again. Emptying it sends no "text-changed", so one entry converts once.
//
// Both objects are looked up by name at every event, so a read-out or converter made later is
// found; when either is missing at the time of an entry (the references log it) nothing is
// converted and the read-out keeps its text.
//
// User-interface thread only, except the frame's `draw`.

#include "Core/CTarget.h"
#include "UI/CUIParamConverter.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CReadOut.h"

namespace qel {

class CEditBoxQuickEntry : public CFrame {
public:
  CEditBoxQuickEntry() = default;
  ~CEditBoxQuickEntry() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  void releaseListeners() override;

  virtual long onTextChanged();

  // Fields, in this order.
  CTarget<CQuickEntryFieldDecConv*> converter;
  CTarget<CReadOut*> readOut;
};

} // namespace qel
