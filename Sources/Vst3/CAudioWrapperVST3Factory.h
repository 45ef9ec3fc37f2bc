#pragma once
// The plug-in factory of the library, described by the shared object "shared::project": the vendor
// ("app-vendor", "app-vendor-url", "app-vendor-email") and one audio effect class (id from
// "plugin-uuid", "app-name", "plugin-category-vst3", "app-version") whose instances come from
// `CAudioWrapperVST3::createInstance`.
//
// One factory per process while the host holds it: a second request adds a reference to it; after
// the last release the next request builds a new one from descriptions kept since the first
// success (their id too). A project without a valid 36-character "plugin-uuid" (or no project at
// all) yields no factory, and the next request tries again. Text fields always end with a zero.
// Called on the host's main thread.

#include "Core/CObject.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "Vst3/PluginFactory.h"

namespace qelvst3 {

// The vendor's description.
void fillFactoryInfo(qel::CObject const& project, Steinberg::PFactoryInfo& info);
// The class's description with the given class id.
void fillClassInfo(qel::CObject const& project, Steinberg::TUID const classId, Steinberg::PClassInfo2& info);
// The process's factory with a reference for the caller, or null. The create function is the
// component's; a test library passes its own.
Steinberg::IPluginFactory* getPluginFactory(
    qel::CObject const* project,
    Steinberg::CPluginFactory::CreateFunction create = &CAudioWrapperVST3::createInstance);

} // namespace qelvst3
