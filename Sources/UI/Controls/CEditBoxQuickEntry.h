#pragma once
// A one-shot number field (tag "ui:editbox-quick-entry"): a frame around a read-out ("readout")
// into which the user types a number. Each finished entry ("text-changed" of the read-out) is read
// by the framework's number parser (a sign, a comma or a point before the decimals, an exponent:
// "-5", "12,5", "1e3"), handed to the quick-entry converter ("conv"), which rounds it to its
// decimals, writes a negative number as 0 and its digits into a parameter as one undo step, and
// the read-out is emptied again. Emptying it sends no "text-changed", so one entry converts once.
// A text that is no number ("1e", "1.2.3") writes nothing, rather than setting the parameter to 0;
// the read-out is emptied all the same.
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
