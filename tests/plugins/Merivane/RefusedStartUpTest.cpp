// The library's start-up runs inside the host's load of it, where an exception would end the
// host: a block the system refuses at any step of it leaves the library loaded without an
// application object, and the host goes on. Each step is refused in a process of its own.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "Core/CApplication.h"
#include "Core/CStaticInit.h"
#include "Support/ForkedChild.h"
#include "Support/RefuseBlocks.h"

namespace {

// Starts the library again in this (child) process, its k-th block refused (0: none), and ends
// the process: 0 when the start-up answered (with an application object or, refused, without
// one), 4 when none was made with every block given. The blocks asked for are written to
// `countOut` (-1: not written).
[[noreturn]] void startAgain(long k, int countOut) {
  qel::AppDeinit();
  long asked = 0;
  try {
    qeltest::RefuseBlocks refuse(k);
    {
      // No tables: the classes and resources of the first start-up stay registered.
      qel::CStaticInit again(nullptr, nullptr);
      asked = refuse.asked();
      if (refuse.refused() == 0 && qel::Application == nullptr)
        ::_exit(4);
    }
  } catch (...) {
    std::fprintf(stderr, "an exception left the start-up\n");
    ::_exit(5);
  }
  if (countOut >= 0) {
    ssize_t const written = ::write(countOut, &asked, sizeof asked);
    (void)written;
  }
  std::fflush(nullptr);
  ::_exit(0);
}

std::string ended(qeltest::ForkedChild& child) {
  if (!child.endsWithin(120))
    return "the start-up hung";
  return child.end({{4, "no application object with every block given"},
                    {5, "an exception reached the host"}});
}

TEST(RefusedStartUp, ABlockRefusedAtAnyStepOfTheLibrarysStartUpLeavesItLoadedWithoutAnApplication) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  long count = 0;
  {
    qeltest::ForkedChild child;
    ASSERT_TRUE(child.started());
    if (child.isChild()) {
      ::close(fds[0]);
      startAgain(0, fds[1]);
    }
    ::close(fds[1]);
    std::string const end = ended(child);
    bool const counted = ::read(fds[0], &count, sizeof count) == ssize_t(sizeof count);
    ::close(fds[0]);
    ASSERT_EQ(end, "") << "with every block given";
    ASSERT_TRUE(counted);
  }
  ASSERT_GT(count, 0) << "the start-up asked for no block: nothing to refuse";
  std::string failed;
  for (long k = 1; k <= count; ++k) {
    qeltest::ForkedChild child;
    ASSERT_TRUE(child.started());
    if (child.isChild())
      startAgain(k, -1);
    std::string const end = ended(child);
    if (!end.empty())
      failed += "\nblock " + std::to_string(k) + " of " + std::to_string(count) + " refused: " + end;
  }
  EXPECT_EQ(failed, "");
}

} // namespace
