/*
 * Keeps an attribute of an object in step with a text item of an application-data store. init
 * settles the store, the key and the default, attaches the listener and makes a first read. A
 * later store notification goes through postUpdate as an "update" event, whose handler calls
 * onUpdate to read the item again. setValue writes to the store and leaves the attribute alone, so
 * a local change returns by that path too.
 */
#include "Core/CSharedAttribute.h"

#include "Core/CAppData.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

void CSharedAttributeListener::onUpdate(CUpdateData const*) { Owner->postUpdate(); }

CSharedAttribute::CSharedAttribute() : listener(this) {}

CSharedAttribute::~CSharedAttribute() { listener.setUpdateNotifier(nullptr, nullptr); }

CObject* CSharedAttribute::create() { return new CSharedAttribute; }

void CSharedAttribute::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regEvent(CString("update"), &handlerEntry<&CSharedAttribute::onUpdate>);
}

long CSharedAttribute::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());

  appData = getBoolAttribute(CString("is-global")) ? static_cast<CAppData*>(&AppDataGlobal) : &AppDataLocal;

  attributeName = getStringAttribute(CString("attribute"));
  if (attributeName.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CSharedAttribute_init_NoAttribute No attached attribute name specified.");

  dataName = getStringAttribute(CString("data-name"));
  if (dataName.isEmpty()) {
    CString const& fullName = getFullName();
    int const dot = fullName.rfindChar('.');
    // A full name "a.b.gain" has its last dot at 3 and yields the key "gain"; a name without a dot
    // is the key as it stands.
    dataName = dot < 0 ? fullName : fullName.substr(dot + 1);
  }

  defaultValue = getStringAttribute(CString("def-value"));

  // The listener gets the address of dataName, so the key must be settled by now. Attaching before
  // the first read means that a write between the two still posts an update.
  listener.setUpdateNotifier(appData, &dataName);

  if (long err = onUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CSharedAttribute::onUpdate() {
  if (!appData)
    return 0; // not built
  // The store's text item: the default when nothing is stored, the empty text when the bytes do
  // not hold a string.
  CString const value = appData->getString(dataName, defaultValue);
  if (long err = setAttribute(attributeName, value, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CSharedAttribute::postUpdate() {
  CAttributeMap params;
  runEventBridged(getFullName(), CString("update"), params);
}

long CSharedAttribute::setValue(CString const& value) {
  if (!appData)
    return 0; // not built
  if (long err = appData->setString(dataName, value, this)) {
    // A failed write is not reported to the caller; the store has cached the text.
    errorInfo(err)->echoLines();
    isError(err);
  }
  return 0;
}

void CSharedAttribute::releaseListeners() {
  listener.setUpdateNotifier(nullptr, nullptr);
  CObject::releaseListeners();
}

} // namespace qel
