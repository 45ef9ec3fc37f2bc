/*
 * Funnels a released click, a parameter report, the child setup and a late copy button into
 * setABState, which holds the current side in isStateA and redraws the look from it. Its byUser
 * flag separates the two directions: only a click passes true, and only then are the parameter
 * written and the exchange run. CButton's init, child setup and parameter handling run before the
 * additions here, while on a release the side changes first.
 */
#include "UI/Controls/CButtonAB.h"

#include <cmath>

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "UI/CUIParam.h"

namespace qel {

namespace {

CString const kBState QEL_CONSTANT_ORDER("b-state");

} // namespace

CObject* CButtonAB::create() { return new CButtonAB; }

void CButtonAB::registerHandlers(CObjectHandlers& handlers) {
  CButton::registerHandlers(handlers);
  handlers.regEvent(CString("copy-button-ready"), &handlerEntry<&CButtonAB::onCopyButtonReady>);
}

long CButtonAB::init() {
  if (long err = CButton::init())
    return QEL_PASS_ERROR(err, getFullName());
  // The switch normally has no ".ui-param-activity": only the parameters that are there decide
  // whether it is usable.
  skipUnboundSlots = true;
  // The slot number kept here is what handleUIParam compares against to pick out the A/B parameter
  // from the button's other ones.
  abParam = registerUIParam(CString(".ui-param-ab-state"), true);
  copyButton.bindByAttr(this, CString("copy-button-path"), CString(), nullptr);
  CString const copyPath = getStringAttribute(CString("copy-button-path"));
  if (!copyPath.isEmpty() && !copyButton.get()) {
    // The description places the copy button after the switch: catch it when it is built.
    listenObject(buildObjectName(copyPath), CString("view-ready"), CString("copy-button-ready"));
  }
  // This pointer only proves at start-up that the control exists and has the right class; later
  // uses go through the bound target.
  cptr<CPluginControl*> control;
  if (long err = findObjectChecked<CPluginControl>(control, CString("ui.plugin-control")))
    return QEL_PASS_ERROR(err, getFullName());
  pluginControl.bindRequired(this, CString("ui.plugin-control"), CString(), nullptr, CString());
  return 0;
}

long CButtonAB::initChilds() {
  if (long err = CButton::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  // Each entry refers to the member target itself, so the loop binds labels, labelA and labelB
  // directly.
  struct Label {
    CTarget<CView*>& target;
    char const* path;
  } const found[] = {{labels, ".labels"}, {labelA, ".labels.a"}, {labelB, ".labels.b"}};
  for (auto const& label : found) {
    cptr<CView*> view;
    if (long err = findObjectChecked<CView>(view, CString(label.path)))
      return QEL_PASS_ERROR(err, getFullName());
    label.target.bindRequired(this, CString(label.path), CString(), nullptr, CString());
  }
  // Passing the unchanged side still paints it, because setABState skips only the write and the
  // exchange when nothing changed.
  if (long err = setABState(isStateA, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButtonAB::onCopyButtonReady() {
  if (long err = setABState(isStateA, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButtonAB::onMouseRelease(CAttributeMap& params) {
  if (long err = setABState(!isStateA, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = CButton::onMouseRelease(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButtonAB::handleUIParam(CUIParamChangeData const& change) {
  if (long err = CButton::handleUIParam(change))
    return QEL_PASS_ERROR(err, getFullName());
  if (change.SlotId != abParam || !change.Param)
    return 0;
  // Rounds to the nearest whole number, halves away from zero: 0.4 gives 0 and means A, 0.5 gives
  // 1 and means B.
  bool const stateA = std::lround(double(change.Param->getRealValue(0, -1))) == 0;
  if (long err = setABState(stateA, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButtonAB::updatePushedState(int pushed) {
  // Without a bound labels view there is nothing to shift, and the call succeeds.
  if (CView* view = labels.get()) {
    if (long err = view->setAttribute(CString("inner-border"), CString(pushed ? "LT1" : "BR1"), true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CButtonAB::setABState(bool stateA, bool byUser) {
  if (stateA != isStateA) {
    // Stored before the parameter is written, so a report of that same write coming back through
    // handleUIParam finds the side unchanged and merely repeats the look.
    isStateA = stateA;
    if (byUser) {
      // The parameter first: the audio side then swaps a state that already says which side it is.
      if (CUIParam* param = getUIParam(abParam))
        param->setRealValue(0, stateA ? 0.0 : 1.0, -1);
      if (CPluginControl* control = pluginControl.get()) {
        if (long err = control->runEvent(CString("on-ab")))
          return QEL_PASS_ERROR(err, getFullName());
      }
    }
  }
  // Null while the copy button is not built; onCopyButtonReady then runs this method again to
  // bring it into line.
  CButton* copy = copyButton.get();
  if (!stateA) {
    if (long err = setState(kBState, false))
      return QEL_PASS_ERROR(err, getFullName());
    if (copy) {
      if (long err = copy->setState(kBState, false))
        return QEL_PASS_ERROR(err, getFullName());
    }
  } else {
    if (long err = unsetState(kBState, false))
      return QEL_PASS_ERROR(err, getFullName());
    if (copy) {
      if (long err = copy->unsetState(kBState, false))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  // The labels are bound only in initChilds, so an earlier call sets the view states and stops
  // here without an error.
  CView* a = labelA.get();
  CView* b = labelB.get();
  if (!a || !b)
    return 0;
  struct Step {
    CView* label;
    char const* name;
    char const* value;
  } const steps[] = {{a, "color", stateA ? "Selection" : "ButtonAB"},
                     {b, "color", stateA ? "ButtonAB" : "Selection"},
                     {a, "title", stateA ? "[B]A[/B]" : "A"},
                     {b, "title", stateA ? "B" : "[B]B[/B]"}};
  // For side B, label A gets "ButtonAB" and a plain "A", while label B gets "Selection" and
  // "[B]B[/B]". Both labels are written each time, so the side just left loses its bold.
  for (auto const& step : steps) {
    if (long err = step.label->setAttribute(CString(step.name), CString(step.value), true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

} // namespace qel
