// A host of our own: loads the built bundle the way a VST 3 host does and checks what the library
// shows it, then unloads it.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

using namespace Steinberg;

namespace {

std::string const kLibrary = std::string(MERIVANE_VST3_BUNDLE) + "/Contents/x86_64-linux/Merivane.so";

std::string readFile(std::string const& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
      text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

bool isMapped(std::string const& path) { return readFile("/proc/self/maps").find(path) != std::string::npos; }

// The bundle loaded with its log and settings in a temporary folder.
class Bundle {
public:
  Bundle()
      : m_log("MERIVANE_LOG_FILE", m_dir.file("log.txt")), m_config("XDG_CONFIG_HOME", m_dir.file("config")),
        m_machine("XDG_CONFIG_DIRS", m_dir.file("machine")), m_home("HOME", m_dir.path()) {
    m_handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~Bundle() { close(); }
  void close() {
    if (m_handle)
      dlclose(m_handle);
    m_handle = nullptr;
  }
  template <class F>
  F* symbol(char const* name) const {
    return reinterpret_cast<F*>(dlsym(m_handle, name));
  }
  void* handle() const { return m_handle; }
  std::string log() const { return readFile(m_dir.file("log.txt")); }

private:
  qeltest::TempDir m_dir;
  qeltest::ScopedEnv m_log, m_config, m_machine, m_home;
  void* m_handle = nullptr;
};

using ModuleEntryFunc = bool(void*);
using ModuleExitFunc = bool();
using GetFactoryFunc = IPluginFactory*();

} // namespace

TEST(TestHost, TheBundleShowsItsFactoryAndClassAndUnloads) {
  {
    Bundle bundle;
    ASSERT_NE(bundle.handle(), nullptr) << dlerror();
    auto* moduleEntry = bundle.symbol<ModuleEntryFunc>("ModuleEntry");
    auto* moduleExit = bundle.symbol<ModuleExitFunc>("ModuleExit");
    auto* getFactory = bundle.symbol<GetFactoryFunc>("GetPluginFactory");
    ASSERT_TRUE(moduleEntry && moduleExit && getFactory);
    EXPECT_EQ(bundle.symbol<void>("qelEmbeddedResources"), nullptr); // nothing else is shown
    ASSERT_TRUE(moduleEntry(bundle.handle()));

    IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    IPluginFactory* again = getFactory();
    EXPECT_EQ(again, factory);
    EXPECT_EQ(again->release(), 1u);

    PFactoryInfo factoryInfo;
    ASSERT_EQ(factory->getFactoryInfo(&factoryInfo), kResultOk);
    EXPECT_STREQ(factoryInfo.vendor, "Quelmar");
    EXPECT_STREQ(factoryInfo.url, "https://quelmar.example/");
    EXPECT_STREQ(factoryInfo.email, "support@quelmar.example");
    EXPECT_EQ(factoryInfo.flags, PFactoryInfo::kUnicode);

    ASSERT_EQ(factory->countClasses(), 1);
    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)), kResultOk);
    PClassInfo2 info;
    ASSERT_EQ(factory2->getClassInfo2(0, &info), kResultOk);
    unsigned char const id[16] = {0xa5, 0xd9, 0xb5, 0xa0, 0x9c, 0x66, 0x48, 0x12,
                                  0xba, 0x51, 0xe7, 0x66, 0x21, 0x98, 0x2f, 0x2f};
    EXPECT_EQ(std::memcmp(info.cid, id, 16), 0);
    EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
    EXPECT_STREQ(info.category, "Audio Module Class");
    EXPECT_STREQ(info.name, "Merivane");
    EXPECT_EQ(info.classFlags, 0u);
    EXPECT_STREQ(info.subCategories, "Fx|Delay");
    EXPECT_STREQ(info.vendor, "");
    EXPECT_STREQ(info.version, "1.0.0");
    EXPECT_STREQ(info.sdkVersion, "VST 3.5.1");
    EXPECT_EQ(factory2->getClassInfo2(1, &info), kInvalidArgument);
    factory2->release();

    IPluginFactory3* factory3 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3)), kResultOk);
    PClassInfoW wide;
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &wide), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t const*>(wide.name)), u"Merivane");
    factory3->release();

    // TODO(core): an instance exists once the component carries the plug-in core; until then the
    // request fails cleanly and hands out nothing.
    void* instance = reinterpret_cast<void*>(1);
    EXPECT_NE(factory->createInstance(reinterpret_cast<FIDString>(id), Vst::IComponent::iid, &instance), kResultOk);
    EXPECT_EQ(instance, nullptr);
    unsigned char const unknown[16] = {};
    EXPECT_EQ(factory->createInstance(reinterpret_cast<FIDString>(unknown), Vst::IComponent::iid, &instance),
              kNoInterface);

    // After the last release the next request builds the factory again.
    EXPECT_EQ(factory->release(), 0u);
    factory = getFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->countClasses(), 1);
    EXPECT_EQ(factory->release(), 0u);

    EXPECT_TRUE(moduleExit());
    bundle.close();
    EXPECT_FALSE(isMapped(kLibrary));
    EXPECT_NE(bundle.log().find("Finalizing application..."), std::string::npos) << bundle.log();
  }
  EXPECT_EQ(dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}
