/*
 * Selects the button whose shown title, read as a number, equals the "value" attribute, and passes
 * selections on together with the bound shared attribute.
 */
#include "UI/Controls/CSelectorFPS.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

CObject* CSelectorFPS::create() { return new CSelectorFPS; }

void CSelectorFPS::registerHandlers(CObjectHandlers& handlers) {
  CSelector::registerHandlers(handlers);
  handlers.regAttr(CString("value"), &handlerEntry<&CSelectorFPS::attrValue>);
}

long CSelectorFPS::initChilds() {
  if (long err = CSelector::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  // Bound after the base has built the row, so selections made during that step reach
  // setActiveButton before this binding exists.
  sharedAttribute.bindByAttr(this, CString("shared-attribute"), CString(), nullptr);
  if (long err = setActiveButtonFromFPS())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CSelectorFPS::attrValue(CAttribute&) {
  if (long err = setActiveButtonFromFPS())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The first match wins: titles "24", "25", "30" with value 25 give index 1. Value 50 gives -1,
// which matches no button.
long CSelectorFPS::setActiveButtonFromFPS() {
  int const rate = getIntAttribute(CString("value"));
  int match = -1;
  for (int i = 0; i < getButtonCount() && match < 0; ++i) {
    CObject* button = getButton(i);
    if (button && button->getStringAttribute(CString("title")).getInt(0) == rate)
      match = i;
  }
  if (long err = setAttribute(CString("active-button"), match, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The lambda supplies the shown title, without any key.
long CSelectorFPS::setActiveButton(int index, bool byUser) {
  return setActiveButtonStoring(index, byUser, sharedAttribute.get(),
                                [](CObject& button) { return button.getStringAttribute(CString("title")); });
}

} // namespace qel
