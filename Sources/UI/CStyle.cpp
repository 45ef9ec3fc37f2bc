/*
 * Recomputes a set of derived display attributes from four boolean switches, then repaints the
 * windows that show them. The switch handlers ignore the attribute they receive and all end in
 * updateStyle, which reads every switch back from the object, so the result does not depend on
 * which one changed or in what order. Repainting starts from the names in the shared data bound by
 * init and goes through the replaceable RedrawRootView pointer.
 */
#include "UI/CStyle.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "UI/CViewBasePlacement.h"
#include "UI/CWindowRenderer.h"

namespace qel {

namespace {

// A window's root view redraws entirely: every sector under it is drawn again, with every view
// in it. An object that is no view is skipped.
bool redrawRootView(CObject* rootView) {
  CViewBasePlacement* view = detail::objectAs<CViewBasePlacement>(rootView);
  if (!view)
    return false;
  view->redrawAll();
  return true;
}

} // namespace

CStyle::TRedrawRootView CStyle::RedrawRootView = &redrawRootView;

CObject* CStyle::create() { return new CStyle; }

void CStyle::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("ui-flat-panels"), &handlerEntry<&CStyle::attrUIFlatPanels>);
  handlers.regAttr(CString("ui-shadows"), &handlerEntry<&CStyle::attrUIShadows>);
  handlers.regAttr(CString("ui-spotlight"), &handlerEntry<&CStyle::attrUISpotlight>);
  handlers.regAttr(CString("ui-textures"), &handlerEntry<&CStyle::attrUITextures>);
}

long CStyle::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  sharedData.bindRequired(this, CString("ui.window-shared-data"), CString(), nullptr, CString());
  return 0;
}

long CStyle::attrUIFlatPanels(CAttribute&) {
  if (long err = updateStyle())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CStyle::attrUIShadows(CAttribute&) {
  if (long err = updateStyle())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CStyle::attrUISpotlight(CAttribute&) {
  if (long err = updateStyle())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CStyle::attrUITextures(CAttribute&) {
  if (long err = updateStyle())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CStyle::updateStyle() {
  bool const flat = getBoolAttribute(CString("ui-flat-panels"));
  bool const shadows = getBoolAttribute(CString("ui-shadows"));
  bool const spotlight = getBoolAttribute(CString("ui-spotlight"));
  bool const textures = getBoolAttribute(CString("ui-textures"));

  // The derived flag is the inverse of its switch: spotlight on writes 0, spotlight off writes 1.
  long err = setAttribute(CString("is-global-light-hidden"), spotlight ? 0 : 1, true);
  if (!err)
    err = setAttribute(CString("is-shadow-hidden"), shadows ? 0 : 1, true);
  if (!err)
    err = setAttribute(CString("title-frame-spread"), CString(flat ? "1" : "0"), true);
  // Flat panels force the gradient to 0.0 whatever the spotlight says; without them the spotlight
  // lowers it from 1.0 to 0.66.
  if (!err)
    err = setAttribute(CString("overlay-gradient-opacity"), (flat ? 0.0 : 1.0) * (spotlight ? 0.66 : 1.0), true);
  if (!err)
    err = setAttribute(CString("scroller-shadow-opacity"), shadows ? 0.33 : 0.0, true);
  // Textures on gives 0.75 when flat and 1.0 otherwise; textures off gives 0.0 when flat and 0.33
  // otherwise.
  if (!err)
    err = setAttribute(CString("overlay-texture-opacity"), textures ? (flat ? 0.75 : 1.0) : (flat ? 0.0 : 0.33), true);
  if (!err)
    err = setAttribute(CString("panel-color"), CString(textures || flat ? "Panel" : "RealisticPanel"), true);
  // This depends on textures alone, unlike the colour above: flat without textures pairs "Panel"
  // with "RealisticPanelGradient".
  if (!err)
    err = setAttribute(CString("panel-gradient-color"), CString(textures ? "PanelGradient" : "RealisticPanelGradient"), true);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());

  // Without a bound window list the new attributes stay set and the call still succeeds; there is
  // just nothing to repaint.
  CWindowSharedData* windows = sharedData.operator->();
  if (!windows)
    return 0;
  // The names are copied under the window list's lock; the windows are resolved without it, since
  // a redraw may reach code that takes it again.
  CStructArray<CString, 32> const names = windows->getWindowNames();
  for (int i = 0; i < names.getCount(); ++i) {
    CWindowRenderer* window = names[i].isEmpty() ? nullptr : detail::objectAs<CWindowRenderer>(findObjectInternal(names[i]));
    if (window && window->parent)
      RedrawRootView(window->parent);
  }
  return 0;
}

} // namespace qel
