#include "UI/Controls/CSelectorFPS.h"

#include "Core/CErrorCode.h"

namespace qel {

namespace {

long attrValueStatic(CObject* object, CAttribute& value) {
  if (long err = static_cast<CSelectorFPS*>(object)->attrValue(value))
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

} // namespace

CObject* CSelectorFPS::create() { return new CSelectorFPS; }

void CSelectorFPS::registerHandlers(CObjectHandlers& handlers) {
  CSelector::registerHandlers(handlers);
  handlers.regAttr(CString("value"), &attrValueStatic);
}

long CSelectorFPS::initChilds() {
  if (long err = CSelector::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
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

long CSelectorFPS::setActiveButton(int index, bool byUser) {
  int const before = activeIndex;
  if (long err = CSelector::setActiveButton(index, byUser))
    return QEL_PASS_ERROR(err, getFullName());
  if (activeIndex == before || !byUser || index < 0 || index >= getButtonCount())
    return 0;
  CSharedAttribute* shared = sharedAttribute.get();
  CObject* button = getButton(index);
  if (!shared || !button)
    return 0;
  if (long err = shared->setValue(button->getStringAttribute(CString("title"))))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
