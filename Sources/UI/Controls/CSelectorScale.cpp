/*
 * Translates between percentage titles and a scale factor in both directions. An incoming "scale",
 * at start or on a later change, goes through `handleScale`, which picks a button and sets
 * "active-button"; a choice goes through `setActiveButton`, which hands the base a function that
 * makes the text to store. Both directions read the number from the title with `percentOf`.
 */
#include "UI/Controls/CSelectorScale.h"

#include <cmath>

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

namespace {

// The number of a percentage title ("125%" gives 125); 0 when it is none.
double percentOf(CObject* button) {
  CString title = button->getStringAttribute(CString("title"));
  title.replace("%", "");
  return title.getDouble(0.0);
}

} // namespace

CObject* CSelectorScale::create() { return new CSelectorScale; }

void CSelectorScale::registerHandlers(CObjectHandlers& handlers) {
  CSelector::registerHandlers(handlers);
  handlers.regAttr(CString("scale"), &handlerEntry<&CSelectorScale::attrScale>);
}

long CSelectorScale::initChilds() {
  if (long err = CSelector::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  sharedAttribute.bindByAttr(this, CString("shared-attribute"), CString(), nullptr);
  if (long err = handleScale(getDoubleAttribute(CString("scale"))))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CSelectorScale::attrScale(CAttribute& value) {
  if (long err = handleScale(value.getDouble(0.0)))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CSelectorScale::handleScale(double scale) {
  // With titles 100% and 125%, a scale of 1.1 lies 0.10 and 0.15 away and picks the first. Without
  // a button to compare, -1 is passed on as the active button.
  int best = -1;
  double bestDistance = 999.0;
  for (int i = 0; i < getButtonCount(); ++i) {
    CObject* button = getButton(i);
    if (!button)
      continue;
    double const distance = std::fabs(percentOf(button) / 100.0 - scale);
    // Strictly nearer: at an exact half way the earlier button stays.
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  if (long err = setAttribute(CString("active-button"), best, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CSelectorScale::setActiveButton(int index, bool byUser) {
  // For "125%" the text is made from 125 / 100 * 10000 = 12500, written with four decimals as
  // "1.2500"; rounding to a whole number first removes any floating-point residue.
  return setActiveButtonStoring(index, byUser, sharedAttribute.get(), [](CObject& button) {
    return CString::convertIntToStringDec(roundHalfAway(percentOf(&button) / 100.0 * 10000.0), 4);
  });
}

} // namespace qel
