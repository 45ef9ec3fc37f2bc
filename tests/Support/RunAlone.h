#pragma once
// A part of a test case that must run in a program of its own, started afresh: one that ends the
// process (exit) while threads of its own work, where a forked child of the test program would run
// the test program's static destructors, and would start threads in a copy of a process that
// already had some (which ThreadSanitizer does not follow). The test program runs again with only
// this case, with QEL_TEST_ALONE set: the case sees it (isAloneRun) and runs that part.
//
//   qeltest::ForkedChild child;        // its standard error and bounded wait
//   if (child.isChild())
//     qeltest::runThisCaseAlone({});   // does not return
//   ... child.endsWithin(bound), child.end() ...

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace qeltest {

inline bool isAloneRun() { return std::getenv("QEL_TEST_ALONE") != nullptr; }

// In a forked child: runs the test program again with only the current case, and with the
// environment given added. Ends the child with 127 when the program cannot be run.
[[noreturn]] inline void runThisCaseAlone(std::map<std::string, std::string> const& environment) {
  ::testing::TestInfo const* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = "--gtest_filter=";
  if (info)
    filter += std::string(info->test_suite_name()) + "." + info->name();
  ::setenv("QEL_TEST_ALONE", "1", 1);
  // A sharded run's share would leave the one case out.
  ::unsetenv("GTEST_TOTAL_SHARDS");
  ::unsetenv("GTEST_SHARD_INDEX");
  for (auto const& entry : environment)
    ::setenv(entry.first.c_str(), entry.second.c_str(), 1);
  // What the program prints goes with its standard error to the test's report (ForkedChild).
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  char self[] = "/proc/self/exe";
  char* const argv[] = {self, filter.data(), nullptr};
  ::execv(self, argv);
  ::_exit(127);
}

} // namespace qeltest
