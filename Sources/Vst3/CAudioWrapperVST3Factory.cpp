/*
 * Builds the process's single plug-in factory on demand and hands out references to it. A request
 * first looks for a living factory, then checks the project and its id, fills the two static
 * descriptions if that has not been done, and registers the one class. The statics and the global
 * pointer are read and written without a lock, so requests must not overlap.
 */
#include "Vst3/CAudioWrapperVST3Factory.h"

#include <cstring>
#include <memory>

#include "Core/CSystem.h"
#include "Vst3/VST3Text.h"

namespace qelvst3 {

namespace {
// Filled by the first successful request and kept for the life of the library.
bool s_factoryInfoFilled = false;
bool s_classInfoFilled = false;
Steinberg::PFactoryInfo s_factoryInfo;
Steinberg::PClassInfo2 s_classInfo;
} // namespace

void fillFactoryInfo(qel::CObject const& project, Steinberg::PFactoryInfo& info) {
  info = Steinberg::PFactoryInfo();
  copyASCIIField(info.vendor, Steinberg::PFactoryInfo::kNameSize, project.getStringAttribute("app-vendor"));
  copyASCIIField(info.url, Steinberg::PFactoryInfo::kURLSize, project.getStringAttribute("app-vendor-url"));
  copyASCIIField(info.email, Steinberg::PFactoryInfo::kEmailSize, project.getStringAttribute("app-vendor-email"));
  info.flags = Steinberg::PFactoryInfo::kUnicode;
}

void fillClassInfo(qel::CObject const& project, Steinberg::TUID const classId, Steinberg::PClassInfo2& info) {
  info = Steinberg::PClassInfo2();
  // The size is taken from the type because the array parameter is really a pointer:
  // sizeof(classId) would give 8 on a 64-bit build, not 16.
  std::memcpy(info.cid, classId, sizeof(Steinberg::TUID));
  info.cardinality = Steinberg::PClassInfo::kManyInstances;
  copyASCIIField(info.category, Steinberg::PClassInfo::kCategorySize, "Audio Module Class");
  copyASCIIField(info.name, Steinberg::PClassInfo::kNameSize, project.getStringAttribute("app-name"));
  info.classFlags = 0;
  copyASCIIField(info.subCategories, Steinberg::PClassInfo2::kSubCategoriesSize,
                 project.getStringAttribute("plugin-category-vst3"));
  copyASCIIField(info.version, Steinberg::PClassInfo2::kVersionSize, project.getStringAttribute("app-version"));
  copyASCIIField(info.sdkVersion, Steinberg::PClassInfo2::kVersionSize, "VST 3.5.1");
}

Steinberg::IPluginFactory* getPluginFactory(qel::CObject const* project, Steinberg::CPluginFactory::CreateFunction create) {
  // A living factory answers before project and create are looked at, so both are ignored then.
  if (Steinberg::gPluginFactory) {
    Steinberg::gPluginFactory->addRef();
    return Steinberg::gPluginFactory;
  }
  if (!project)
    return nullptr;
  unsigned char uuid[16];
  // Checked for every new factory, though only the first fill uses the bytes: a later project with
  // another valid id still gets the class under the first id.
  if (!qel::CSystem::convertStringToUUID(project->getStringAttribute("plugin-uuid"), uuid))
    return nullptr;
  // The flag is set after the fill, so one that throws is redone from the start by the next
  // request.
  if (!s_factoryInfoFilled) {
    fillFactoryInfo(*project, s_factoryInfo);
    s_factoryInfoFilled = true;
  }
  if (!s_classInfoFilled) {
    Steinberg::TUID classId;
    std::memcpy(classId, uuid, sizeof(classId));
    fillClassInfo(*project, classId, s_classInfo);
    s_classInfoFilled = true;
  }
  // The factory is made whole (its class registered) before the process's pointer names it: a
  // registration that throws leaves no factory behind.
  std::unique_ptr<Steinberg::CPluginFactory> factory(new Steinberg::CPluginFactory(s_factoryInfo));
  factory->registerClass(s_classInfo, create, nullptr);
  Steinberg::gPluginFactory = factory.get();
  // The reference the factory is constructed with passes to the caller; the global pointer holds
  // none.
  return factory.release();
}

} // namespace qelvst3
