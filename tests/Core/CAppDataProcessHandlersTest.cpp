// The handlers that the application-data stores need from the process (the end's, quick_exit's,
// and the fork's): registered where the system refuses them at the library's load, and never
// called once the library is unloaded.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Support/ForkedChild.h"
#include "Support/RefuseProcessHandlers.h"
#include "Support/RunProgram.h"
#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"

namespace {

int countOccurrences(std::string const& text, std::string const& start) {
  int count = 0;
  size_t at = 0;
  while ((at = text.find(start, at)) != std::string::npos) {
    ++count;
    at += start.size();
  }
  return count;
}

std::string const kRefusedLine = "CAppData: the system refused a handler of the process's end or of forks";

} // namespace

// Run by the case below in a program of its own, whose load met the refusals; fails where a test
// runs it directly (a load without them).
TEST(AppDataProcessHandlers, DISABLED_RefusedAtLoadRegisteredAtTheNextUse) {
  char const* refused = std::getenv("QEL_TEST_REFUSE_PROCESS_HANDLERS");
  ASSERT_TRUE(refused != nullptr && std::string(refused) == "3,1") << "not the load that refuses";
  qeltest::ProcessHandlerCalls calls = qeltest::processHandlerCalls();
  ASSERT_EQ(calls.quickExitAsked, 1) << "the load asked once";
  ASSERT_EQ(calls.forkAsked, 1);
  ASSERT_EQ(calls.quickExitRegistered + calls.forkRegistered, 0);

  qeltest::TempDir dir;
  qeltest::ScopedEnv config("XDG_CONFIG_HOME", dir.file("config")), machine("XDG_CONFIG_DIRS", dir.file("machine"));
  std::string const log = dir.file("log.txt");
  qel::CConsole::setLogFileName(log.c_str());
  qel::CAppData store("Quelmar/Handlers/", "", "AppDataLocal_", "");
  // The store's first use registers the fork's handler; quick_exit's is refused on (logged once)
  // and asked for again at each later try until the system gives it, a use or two later.
  EXPECT_EQ(store.setString("item", "one", nullptr), 0);
  calls = qeltest::processHandlerCalls();
  EXPECT_EQ(calls.forkAsked, 2);
  EXPECT_EQ(calls.forkRegistered, 1);
  EXPECT_GE(calls.quickExitAsked, 2);
  for (int use = 0; use < 3 && qeltest::processHandlerCalls().quickExitRegistered == 0; ++use)
    EXPECT_EQ(store.setString("item", "again", nullptr), 0);
  EXPECT_EQ(qeltest::processHandlerCalls().quickExitRegistered, 1);
  // Then never asked again: another store, made now, finds both.
  qel::CAppData other("Quelmar/Handlers/Other/", "", "AppDataLocal_", "");
  EXPECT_EQ(other.setString("item", "four", nullptr), 0);
  calls = qeltest::processHandlerCalls();
  EXPECT_EQ(calls.quickExitAsked, 4);
  EXPECT_EQ(calls.quickExitRegistered, 1);
  EXPECT_EQ(calls.forkAsked, 2);
  EXPECT_EQ(calls.forkRegistered, 1);
  qel::CConsole::setLogFileName(nullptr);
  EXPECT_EQ(countOccurrences(qeltest::readFile(log), kRefusedLine), 1) << qeltest::readFile(log);
}

// The library's load meets a system that refuses both handlers (the end's three times, the fork's
// once): the stores register them at their next uses, logging the refusal once, and never ask
// again once both are there. The load of this program asked for them through the same code.
TEST(AppDataProcessHandlers, HandlersRefusedAtTheLoadAreRegisteredWhenAStoreIsUsed) {
  qeltest::ProcessHandlerCalls const own = qeltest::processHandlerCalls();
  EXPECT_EQ(own.quickExitRegistered, 1) << "this program's load registered quick_exit's handler";
  EXPECT_EQ(own.forkRegistered, 1) << "and the fork's";
  qeltest::TempDir dir;
  char self[4096];
  ssize_t const length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  self[length] = 0;
  qeltest::ScopedEnv refuse("QEL_TEST_REFUSE_PROCESS_HANDLERS", "3,1");
  // The program runs its one case whole, whatever share of the cases this run was given.
  qeltest::ScopedEnv shards("GTEST_TOTAL_SHARDS", nullptr), shard("GTEST_SHARD_INDEX", nullptr);
  qeltest::ProgramRun const run = qeltest::runProgram(
      self, {"--gtest_also_run_disabled_tests", "--gtest_filter=AppDataProcessHandlers.DISABLED_RefusedAtLoadRegisteredAtTheNextUse"},
      dir);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

// A host unloads the plug-in after it made its stores, then forks (starting another program) and
// ends a child with quick_exit: the C library no longer calls the unloaded library's handlers of
// either, whose code is gone.
TEST(AppDataProcessHandlers, NothingOfAnUnloadedLibraryIsCalledAtAForkOrAQuickExit) {
  qeltest::TempDir dir;
  qeltest::ScopedEnv config("XDG_CONFIG_HOME", dir.file("config")), machine("XDG_CONFIG_DIRS", dir.file("machine")),
      home("HOME", dir.path());
  void* handle = dlopen(QEL_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  // Its start-up read the user-interface scale from its local store: that store is made.
  auto* uiScale = reinterpret_cast<double (*)()>(dlsym(handle, "qelTestModuleUiScale"));
  ASSERT_NE(uiScale, nullptr);
  EXPECT_DOUBLE_EQ(uiScale(), 1.0);
  ASSERT_EQ(dlclose(handle), 0);
  ASSERT_EQ(dlopen(QEL_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library left the process";

  qeltest::ForkedChild child;
  ASSERT_TRUE(child.started());
  if (child.isChild()) {
    pid_t const grandchild = fork();
    if (grandchild == 0)
      _exit(0);
    int status = 0;
    if (grandchild < 0 || waitpid(grandchild, &status, 0) != grandchild || !WIFEXITED(status))
      _exit(3);
    std::quick_exit(0);
  }
  EXPECT_EQ(child.end(), "");
}
