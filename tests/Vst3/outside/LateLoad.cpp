// Loads the plug-in the way a host does it late in its life: after other libraries have taken
// their share of the static thread-local block that the system lays out with every thread.
// Usage: qel_late_load <plug-in library> <library>... . The libraries are loaded first, in order,
// then the plug-in, whose entry points are called once. Exit status 0 when all of that works;
// otherwise the loader's message is printed.

#include <dlfcn.h>

#include <cstdio>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"

namespace {

void* load(char const* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
  return handle;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <plug-in library> <library>...\n", argv[0]);
    return 2;
  }
  std::vector<void*> others;
  for (int i = 2; i < argc; ++i) {
    void* handle = load(argv[i]);
    if (!handle)
      return 2;
    // Each thread's block of the library is used, as its code would use it.
    auto* touch = reinterpret_cast<char* (*)()>(dlsym(handle, "staticTlsBlock"));
    if (touch)
      touch();
    others.push_back(handle);
  }
  void* plugin = load(argv[1]);
  if (!plugin)
    return 1;
  auto* entry = reinterpret_cast<bool (*)(void*)>(dlsym(plugin, "ModuleEntry"));
  auto* factory = reinterpret_cast<Steinberg::IPluginFactory* (*)()>(dlsym(plugin, "GetPluginFactory"));
  auto* exit = reinterpret_cast<bool (*)()>(dlsym(plugin, "ModuleExit"));
  if (!entry || !factory || !exit) {
    std::fprintf(stderr, "the plug-in lacks an entry point\n");
    return 1;
  }
  if (!entry(plugin)) {
    std::fprintf(stderr, "ModuleEntry failed\n");
    return 1;
  }
  Steinberg::IPluginFactory* made = factory();
  if (!made || made->countClasses() < 1) {
    std::fprintf(stderr, "the plug-in's factory offers nothing\n");
    return 1;
  }
  made->release();
  exit();
  dlclose(plugin);
  for (void* handle : others)
    dlclose(handle);
  std::puts("loaded");
  return 0;
}
