#include "UI/Controls/CEditBoxQuickEntry.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

CObject* CEditBoxQuickEntry::create() { return new CEditBoxQuickEntry; }

void CEditBoxQuickEntry::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regEvent(CString("text-changed"), &handlerEntry<&CEditBoxQuickEntry::onTextChanged>);
}

long CEditBoxQuickEntry::init() {
  if (long err = CFrame::init())
    return QEL_PASS_ERROR(err, getFullName());
  readOut.bindRequired(this, CString(), CString(), nullptr, CString("readout"));
  readOut.listen(CString("text-changed"), CString("text-changed"));
  converter.bindRequired(this, CString(), CString(), nullptr, CString("conv"));
  return 0;
}

void CEditBoxQuickEntry::releaseListeners() {
  readOut.reset();
  converter.reset();
  CFrame::releaseListeners();
}

long CEditBoxQuickEntry::onTextChanged() {
  CReadOut* field = readOut.get();
  CQuickEntryFieldDecConv* target = converter.get();
  if (!field || !target)
    return 0;
  CString const typed = field->getStringAttribute(CString("title"));
  bool isNumber = false;
  double const number = typed.trim().getDouble(0.0, &isNumber);
  // A text that is no number leaves the parameter as it was: 0 would silently replace the delay.
  if (isNumber) {
    if (long err = target->convert(number))
      return QEL_PASS_ERROR(err, getFullName());
  }
  // The converter's change may have reached the read-out: look it up again before emptying it.
  field = readOut.get();
  if (!field)
    return 0;
  if (long err = field->setAttributePlainText(CString("title"), CString(), true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
