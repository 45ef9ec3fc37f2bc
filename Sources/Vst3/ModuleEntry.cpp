// The three functions the library shows a VST 3 host on Linux; nothing else is exported (see
// exports.map). Everything the library needs is made by its static start-up when it is loaded
// and taken down when it is unloaded, so the module calls have nothing left to do (and nothing
// that could throw).

#include "Core/CApplication.h"
#include "Core/CFPUState.h"
#include "Core/CObject.h"
#include "Vst3/CAudioWrapperVST3Factory.h"
#include "Vst3/HostCallGuard.h"

extern "C" {

__attribute__((visibility("default"))) Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
  qel::CFPUState fpuState;
  // A factory that cannot be made is no factory: the host hears null, never an exception.
  return qelvst3::guardHostCall<Steinberg::IPluginFactory*>("GetPluginFactory", nullptr, nullptr, [] {
    // A start-up that could not make the application object leaves the shared tree behind: the
    // library then offers no plug-in, as its log says, rather than a class it cannot make.
    qel::CObject const* root = qel::Application ? qel::CObject::SharedObject : nullptr;
    return qelvst3::getPluginFactory(root ? root->findObjectInternal("project") : nullptr);
  });
}

__attribute__((visibility("default"))) bool ModuleEntry(void* /*sharedLibraryHandle*/) { return true; }

__attribute__((visibility("default"))) bool ModuleExit() { return true; }

} // extern "C"
