#include "Core/CSharedAttribute.h"

#include "Core/CAppData.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"

namespace qel {

namespace {

// The item's type tag: one string in stream form.
constexpr int kItemTag = makeTag('d', 's', 't', 'r');

long onUpdateStatic(CObject* object) {
  if (long err = static_cast<CSharedAttribute*>(object)->onUpdate())
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

} // namespace

void CSharedAttributeListener::onUpdate(CUpdateData const*) { Owner->postUpdate(); }

CSharedAttribute::CSharedAttribute() : listener(this) {}

CSharedAttribute::~CSharedAttribute() { listener.setUpdateNotifier(nullptr, nullptr); }

CObject* CSharedAttribute::create() { return new CSharedAttribute; }

void CSharedAttribute::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regEvent(CString("update"), &onUpdateStatic);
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
    dataName = dot < 0 ? fullName : fullName.substr(dot + 1);
  }

  defaultValue = getStringAttribute(CString("def-value"));

  listener.setUpdateNotifier(appData, &dataName);

  if (long err = onUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CSharedAttribute::onUpdate() {
  if (!appData)
    return 0; // not built
  CByteBuffer bytes;
  appData->getData(dataName, bytes, kItemTag, false);
  CString value;
  if (bytes.capacity() <= 0) {
    value = defaultValue;
  } else {
    CMemoryReader reader(bytes);
    long err = reader.readString(value);
    if (err) {
      isError(err);
      value = CString();
    }
  }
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
  CWriteSeqBuffer written(256);
  if (long err = written.writeString(value)) {
    isError(err);
    return 0;
  }
  CByteBuffer bytes;
  written.moveToBuffer(bytes);
  if (long err = appData->setData(dataName, bytes, this, kItemTag)) {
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
