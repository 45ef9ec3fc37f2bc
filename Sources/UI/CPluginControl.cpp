#include "UI/CPluginControl.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/CAppData.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "Core/CMemoryStream.h"

namespace qel {

CPluginControl::CPluginControl() : defPresetListener(this, "default-preset-update"), itemName(CAudioParamRegistry::DefPresetItemName) {}

CPluginControl::~CPluginControl() { defPresetListener.setUpdateNotifier(nullptr, nullptr); }

CObject* CPluginControl::create() { return new CPluginControl; }

void CPluginControl::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regEvent(CString("on-ab"), &handlerEntry<&CPluginControl::onAB>);
  handlers.regEvent(CString("on-copy"), &handlerEntry<&CPluginControl::onCopy>);
  handlers.regEvent(CString("on-reset"), &handlerEntry<&CPluginControl::onReset>);
  handlers.regEvent(CString("default-preset-update"), &handlerEntry<&CPluginControl::onDefaultPresetUpdate>);
}

long CPluginControl::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  interfaceClient.bindRequired(this, CString(), CString(), nullptr, CString("interface-client"));
  defaultPreset = new CAudioPreset;
  hasDefaultPreset = false;
  loadDefaultPreset();
  registry.listen(interfaceClient.get(), getStringAttribute(CString("param-registry")), this);
  return 0;
}

long CPluginControl::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  defPresetListener.setUpdateNotifier(&AppDataLocal, &itemName);
  return 0;
}

void CPluginControl::releaseListeners() {
  defPresetListener.setUpdateNotifier(nullptr, nullptr);
  registry.release(interfaceClient.get());
  CObject::releaseListeners();
}

bool CPluginControl::loadDefaultPreset() {
  CByteBuffer data;
  CAppData::CReadReport report;
  AppDataLocal.getData(itemName, data, CAppData::kTagPreset, false, &report);
  bool loaded = false;
  // A damaged item is no default, also when part of its record could be read: that part is not
  // known to be as saved.
  if (!report.isDamaged && data.capacity() > 0) {
    CMemoryReader reader(data);
    auto* read = new CAudioPreset;
    if (isError(read->importData(reader))) {
      delete read;
    } else {
      defaultPreset = read;
      hasDefaultPreset = true;
      loaded = true;
    }
  }
  // While no default is held because the stored one is damaged, the audio side plays the first
  // factory preset in its place: Reset's hint says so where the user meets it.
  isDefaultDamaged = !hasDefaultPreset && (report.isDamaged || (data.capacity() > 0 && !loaded));
  CString const hint = getStringAttribute(CString(isDefaultDamaged ? "reset-hint-damaged" : "reset-hint-default"));
  if (!hint.isEmpty() && hint != getStringAttribute(CString("reset-hint")))
    echoAndDropError(setAttributePlainText(CString("reset-hint"), hint, true));
  return loaded;
}

void CPluginControl::sendDefaultPreset() {
  if (!registry.isListening() || !hasDefaultPreset || !defaultPreset.Ptr)
    return;
  if (CAudioInterfaceClient* client = interfaceClient.get())
    client->setDefaultPreset(registry.getId(), *defaultPreset.Ptr);
}

void CPluginControl::onRegistryAttach() { sendDefaultPreset(); }

long CPluginControl::onAB() {
  if (!registry.isListening())
    return 0;
  if (CAudioInterfaceClient* client = interfaceClient.get())
    client->exchangeShadowPreset(registry.getId());
  return 0;
}

long CPluginControl::onCopy() {
  if (!registry.isListening())
    return 0;
  if (CAudioInterfaceClient* client = interfaceClient.get())
    client->updateShadowPreset(registry.getId());
  return 0;
}

long CPluginControl::onReset() {
  if (!registry.isListening())
    return 0;
  if (CAudioInterfaceClient* client = interfaceClient.get())
    client->activateDefaultPreset(registry.getId());
  return 0;
}

long CPluginControl::onDefaultPresetUpdate() {
  // A write that left the item unreadable keeps the default the audio side already has.
  if (loadDefaultPreset())
    sendDefaultPreset();
  return 0;
}

} // namespace qel
