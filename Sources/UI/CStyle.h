#pragma once
// The style switches of the editor (tag "ui:style", the object "ui.style"). Four user switches,
// bound to the global settings ("ui-flat-panels", "ui-shadows", "ui-spotlight", "ui-textures"),
// become eight derived attributes of the style object that views bind their own attributes to
// ("{*/ui.style is-shadow-hidden}"), so a switch reaches every view at once:
//   "is-global-light-hidden", "is-shadow-hidden" (integers 0/1), "title-frame-spread" (text),
//   "overlay-gradient-opacity", "scroller-shadow-opacity", "overlay-texture-opacity" (doubles),
//   "panel-color", "panel-gradient-color" (colour names).
// Every change of a switch recomputes all eight from the four switches alone and then redraws the
// root view of every window registered in the window set "ui.window-shared-data" once; a window
// name that no longer resolves, or whose parent is not a view, is skipped. A failed attribute
// stops the computation (those set before keep their values) and nothing is redrawn.
//
// User-interface thread only.

#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CWindowSharedData.h"

namespace qel {

class CStyle : public CObject {
public:
  CStyle() = default;
  ~CStyle() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;

  virtual long attrUIFlatPanels(CAttribute& value);
  virtual long attrUIShadows(CAttribute& value);
  virtual long attrUISpotlight(CAttribute& value);
  virtual long attrUITextures(CAttribute& value);

  long updateStyle();

  // Redraws a window's root view entirely when it is a view; false when it is not. The views'
  // own redraw is reached through this one call.
  using TRedrawRootView = bool (*)(CObject* rootView);
  static TRedrawRootView RedrawRootView;

  // Fields, in this order.
  CTarget<CWindowSharedData*> sharedData;
};

} // namespace qel
