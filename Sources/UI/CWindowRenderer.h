#pragma once
// The object that turns one view tree into one window (tag "ui:window-renderer"), the child of a
// window's root view. Here it carries its state so that windows can be registered in their window
// set and found there by class; the behaviour (creation of the surface, frames, input, placement,
// closing) arrives with the window's own code. Pointers here belong to the object tree or the
// renderer and are kept only while their owners live.

#include <memory>

#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "Platform/Desktop.h"

namespace qel {

class CObjectEventBridge;
class CSectorMap;
class CUpdateTimer;
class CWindowSharedData;

class CWindowRenderer : public CObject {
public:
  CWindowRenderer() = default;
  ~CWindowRenderer() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  // The root view: the renderer's parent object.
  CObject* getRootView() const { return parent; }

  // Members, in this order.
  CObject* rootView = nullptr;
  CSectorMap* sectorMap = nullptr;
  int32_t frameCounter = 0;
  CTarget<CWindowSharedData*> sharedData;
  CObjectEventBridge* eventBridge = nullptr;
  CUpdateTimer* renderTimer = nullptr;
  CUpdateTimer* autoClickTimer = nullptr;
  CUpdateTimer* deactivateTimer = nullptr;
  CString uniqueName;
  bool isMainWindow = false;
  bool isHelperWindow = false;
  bool isPopupWindow = false;
  bool isLocalPopup = false;
  bool isPositionStored = false;
  bool isPositionStoredGlobally = false;
  double requestedX = 0.0;
  double requestedY = 0.0;
  double originX = 0.0;
  double originY = 0.0;
  double actualX = 0.0;
  double actualY = 0.0;
  bool isBoundsPending = false;
  bool isMouseMoved = false;
  std::unique_ptr<platform::CSurface> surface; // the window's own surface, or the embedded one
  uintptr_t hostWindow = 0;                    // the host's window while embedded
  bool isEmbedded = false;
  bool isCreated = false;
  double popupReferenceX = 0.0;
  double popupReferenceY = 0.0;
  bool isClosePending = false;
  bool isPointerMoved = false;
  double autoClickDueTime = 0.0;
};

} // namespace qel
