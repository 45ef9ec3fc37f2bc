#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Core/CApplication.h"
#include "Core/CFile.h"
#include "Core/CMemoryStream.h"
#include "Core/CNotifyServer.h"
#include "Core/CSystem.h"
#include "ObjectTestSupport.h"
#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"

using qel::CApplication;
using qel::CObject;
using qel::CString;

namespace {

// Counts the lines of a text that equal `line`.
int countLines(std::string const& text, std::string const& line) {
  int count = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    count += text.compare(start, end - start, line) == 0;
    start = end + 1;
  }
  return count;
}


// A library loaded for the test with its log in a temporary folder and its settings in
// temporary XDG folders, so nothing of the real home is read or written.
class Module {
public:
  explicit Module(char const* path)
      : m_log("MERIVANE_LOG_FILE", m_dir.file("log.txt")), m_config("XDG_CONFIG_HOME", m_dir.file("config")),
        m_machine("XDG_CONFIG_DIRS", m_dir.file("machine")), m_home("HOME", m_dir.path()) {
    m_handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  }
  ~Module() { close(); }
  void close() {
    if (m_handle)
      dlclose(m_handle);
    m_handle = nullptr;
  }
  template <class F>
  F* symbol(char const* name) {
    return reinterpret_cast<F*>(dlsym(m_handle, name));
  }
  std::string log() const { return qeltest::readFile(m_dir.file("log.txt")); }
  void* handle() const { return m_handle; }
  qeltest::TempDir const& dir() const { return m_dir; }

private:
  qeltest::TempDir m_dir;
  qeltest::ScopedEnv m_log, m_config, m_machine, m_home;
  void* m_handle = nullptr;
};

} // namespace

TEST(StartUp, LoadingBuildsTheApplicationAndUnloadingTearsItDown) {
  Module module(QEL_TEST_MODULE);
  ASSERT_NE(module.handle(), nullptr) << dlerror();
  EXPECT_EQ(countLines(module.log(), "Initializing application..."), 1);
  EXPECT_EQ(countLines(module.log(), "Finalizing application..."), 0);
  auto* hasApplication = module.symbol<int()>("qelTestModuleHasApplication");
  auto* sharedAttribute = module.symbol<int(char const*, char const*, char*, int)>("qelTestModuleSharedAttribute");
  ASSERT_NE(hasApplication, nullptr);
  ASSERT_NE(sharedAttribute, nullptr);
  EXPECT_EQ(hasApplication(), 1);
  char value[128];
  ASSERT_GT(sharedAttribute("shared::project", "app-name", value, sizeof(value)), 0);
  EXPECT_STREQ(value, "Merivane");
  ASSERT_GT(sharedAttribute("shared::project", "plugin-uuid", value, sizeof(value)), 0);
  EXPECT_STREQ(value, "a5d9b5a0-9c66-4812-ba51-e76621982f2f");
  // Only the entry points of the module are visible.
  EXPECT_EQ(module.symbol<void>("_ZN3qel7AppInitEv"), nullptr);

  module.close();
  EXPECT_EQ(countLines(module.log(), "Finalizing application..."), 1);
  // The library really left the process.
  EXPECT_EQ(dlopen(QEL_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(StartUp, ATagRegisteredTwiceFailsStartUp) {
  Module module(QEL_TEST_MODULE_DUPLICATE);
  ASSERT_NE(module.handle(), nullptr) << dlerror();
  auto* hasApplication = module.symbol<int()>("qelTestModuleHasApplication");
  ASSERT_NE(hasApplication, nullptr);
  EXPECT_EQ(hasApplication(), 0);
  std::string log = module.log();
  EXPECT_EQ(countLines(log, "Initializing application..."), 1);
  EXPECT_EQ(countLines(log, "Creator for 'core:object' has already been registered."), 1);
  EXPECT_EQ(countLines(log, "Finalizing application..."), 1);
  module.close();
  // Unloading without an application object logs nothing more.
  EXPECT_EQ(countLines(module.log(), "Finalizing application..."), 1);
}

// String constants outlive the shut-down of the library: one too long to be kept inline is whole
// when start-up reads it and when it is logged after AppDeinit.
TEST(StartUp, ConstantsLiveThroughStartUpAndShutDown) {
  std::string const text = "a constant text too long to be kept inside the string object";
  Module module(QEL_TEST_MODULE);
  ASSERT_NE(module.handle(), nullptr) << dlerror();
  auto* lengthAtStartUp = module.symbol<int()>("qelTestModuleLongConstantLength");
  ASSERT_NE(lengthAtStartUp, nullptr);
  EXPECT_EQ(lengthAtStartUp(), int(text.size()));
  module.close();
  std::string const log = module.log();
  EXPECT_EQ(countLines(log, text), 1) << log;
  EXPECT_LT(log.find("Finalizing application..."), log.find(text));
}

// A run of the library truncates its log once, with its first line: naming the same file again or
// another file later appends. The next run truncates again.
TEST(StartUp, ARunTruncatesItsLogOnce) {
  Module module(QEL_TEST_MODULE); // names its log before start-up, which then writes a line
  ASSERT_NE(module.handle(), nullptr) << dlerror();
  auto* setLogFile = module.symbol<void(char const*)>("qelTestModuleSetLogFile");
  auto* log = module.symbol<void(char const*)>("qelTestModuleLog");
  ASSERT_NE(setLogFile, nullptr);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(module.log().rfind("Initializing application...\n", 0), 0u);

  std::string const first = module.dir().file("log.txt");
  setLogFile(first.c_str());
  log("same file again");
  EXPECT_EQ(countLines(module.log(), "Initializing application..."), 1);
  EXPECT_EQ(countLines(module.log(), "same file again"), 1);
  std::string const second = module.dir().file("second.txt");
  {
    std::FILE* old = std::fopen(second.c_str(), "w");
    ASSERT_NE(old, nullptr);
    std::fputs("from an earlier run\n", old);
    std::fclose(old);
  }
  setLogFile(second.c_str());
  log("another file");
  EXPECT_EQ(qeltest::readFile(second), "from an earlier run\nanother file\n");
  setLogFile(first.c_str());
  module.close();
  EXPECT_EQ(countLines(module.log(), "same file again"), 1);
  EXPECT_EQ(countLines(module.log(), "Finalizing application..."), 1);

  // A new run starts its log afresh.
  void* again = dlopen(QEL_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(again, nullptr) << dlerror();
  EXPECT_EQ(module.log().rfind("Initializing application...\n", 0), 0u);
  EXPECT_EQ(countLines(module.log(), "same file again"), 0);
  dlclose(again);
}

TEST(StartUp, UserInterfaceScale) {
  struct Case {
    char const* stored; // null: no item anywhere
    double scale;
  };
  Case const cases[] = {{nullptr, 1.0}, {"1.25", 1.25}, {"1,5", 1.5}, {"abc", 1.0}, {"0", 0.5}, {"-2", 0.5}, {"4", 4.0}, {"9.5", 4.0}};
  for (auto const& c : cases) {
    qeltest::TempDir config;
    if (c.stored) {
      // The local store's string item, as the store writes it: a "dstr" block of a string record.
      CString folder = CString(config.path().c_str()) + "/Quelmar/Audio Plug-Ins/Merivane";
      ASSERT_TRUE(qel::CSystem::createFolder(folder));
      qel::CWriteSeqBuffer payload(64);
      ASSERT_EQ(payload.writeString(CString(c.stored)), 0);
      qel::CByteBuffer bytes;
      payload.moveToBuffer(bytes);
      qel::CFileWriter file;
      ASSERT_EQ(file.open(folder + "/ui-scale", false), 0);
      ASSERT_EQ(file.writeCompressedData(bytes, qel::makeTag('d', 's', 't', 'r')), 0);
      ASSERT_EQ(file.close(), 0);
    }
    qeltest::ScopedEnv home("XDG_CONFIG_HOME", config.path());
    void* handle = dlopen(QEL_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto* uiScale = reinterpret_cast<double (*)()>(dlsym(handle, "qelTestModuleUiScale"));
    ASSERT_NE(uiScale, nullptr);
    EXPECT_DOUBLE_EQ(uiScale(), c.scale) << (c.stored ? c.stored : "(none)");
    dlclose(handle);
  }
}

TEST(ApplicationObject, SharedAndRootObjects) {
  CApplication application;
  CObject* root = nullptr;
  EXPECT_EQ(qeltest::firstLine(application.initRootObject(root, CString())), "No shared object created.");
  EXPECT_EQ(root, nullptr);

  // An empty description builds an empty shared root, which lacks "shared::project".
  std::vector<std::string> lines = qeltest::allLines(application.initSharedObject(CString()));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Unable to find object 'shared::project' ('project')");
  ASSERT_NE(CObject::SharedObject, nullptr);
  EXPECT_EQ(qeltest::firstLine(application.initSharedObject(CString())), "Shared object already exists.");

  int last;
  {
    qel::CSyncKeeper lock(qel::CNotifyServer::IdSync);
    last = qel::CNotifyServer::LastId;
  }
  ASSERT_EQ(application.initRootObject(root, CString()), 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getNotifyServerId(), last + 1);
  EXPECT_EQ(root->state, 3);
  root->release();

  CObject* shared = CObject::SharedObject;
  CObject::SharedObject = nullptr;
  shared->release();
}
