#pragma once
// An object that binds one of its own attributes to a text item of an application-data store. At
// init, and after every write of the item by any object in the process (other plug-in instances
// included, since the stores are process-wide), the attribute takes the stored text, or
// "def-value" when nothing is stored; setValue writes a new text to the store.
//
// The store's listener is called on the writer's thread; it only posts the event "update" to this
// object through its event bridge, so that the store is read and the attribute set on the
// object's own thread, also when the writer is on that thread.
//
// Attributes, read at init: "is-global" (true: the global store, else the local one),
// "attribute" (the bound attribute; required), "data-name" (the item's key; when empty, the last
// part of the object's full name), "def-value".
//
// Class tag: "core:shared-attribute".

#include "Core/CObject.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAppData;
class CSharedAttribute;

class CSharedAttributeListener : public CAppDataListener<CSharedAttribute> {
public:
  using CAppDataListener<CSharedAttribute>::CAppDataListener;
  // Detaches here, before the listener's parts are gone.
  ~CSharedAttributeListener() override { setUpdateNotifier(nullptr, nullptr); }

  void onUpdate(CUpdateData const* data) override;
};

class CSharedAttribute : public CObject {
public:
  CSharedAttribute();
  // Detaches the listener first, so that no update reaches a half-destroyed object.
  ~CSharedAttribute() override;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  // Reads the item and sets the bound attribute, its setter running at once.
  virtual long onUpdate();
  // Posts "update" to this object through its event bridge.
  void postUpdate();
  // Writes the text to the store as the item; always 0. The bound attribute changes only when
  // the "update" that follows runs.
  long setValue(CString const& value);
  // Detaches from the store.
  void releaseListeners() override;

  CSharedAttributeListener listener;
  CAppData* appData = nullptr;
  CString attributeName;
  CString dataName;
  CString defaultValue;
};

} // namespace qel
