#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "Platform/Thread.h"

namespace {
bool isPresent(void* memory) {
  unsigned char present = 0;
  return ::mincore(memory, 1, &present) == 0 && (present & 1) != 0;
}
bool isMapped(void* memory) { return ::madvise(memory, 1, MADV_NORMAL) == 0; }
} // namespace

// Audio memory holds what is written to it, is no part of a forked child (the child finds no
// mapping there, so the parent's pages stay its own and writable), and a mapping given back serves
// the next request of the same size with its pages still present, while another user lives.
TEST(AudioMemory, IsLeftOutOfAForkedChildAndServesTheNextRequestOfItsSize) {
  size_t const bytes = 3 * size_t(sysconf(_SC_PAGESIZE)) + 100;
  qel::platform::beginAudioMemoryUse();
  auto* memory = static_cast<unsigned char*>(qel::platform::allocateAudioMemory(bytes));
  ASSERT_NE(memory, nullptr);
  std::memset(memory, 0x5A, bytes);
  EXPECT_EQ(memory[bytes - 1], 0x5A);

  pid_t const child = ::fork();
  if (child == 0) {
    // A range the child does not map: the kernel refuses to advise on it.
    bool const absent = ::madvise(memory, bytes, MADV_NORMAL) != 0 && errno == ENOMEM;
    ::_exit(absent ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child holds the memory too";

  qel::platform::releaseAudioMemory(memory, bytes);
  auto* again = static_cast<unsigned char*>(qel::platform::allocateAudioMemory(bytes));
  EXPECT_EQ(again, memory);
  EXPECT_TRUE(isPresent(again));
  auto* other = qel::platform::allocateAudioMemory(bytes);
  EXPECT_NE(other, again);
  qel::platform::releaseAudioMemory(other, bytes);
  qel::platform::releaseAudioMemory(again, bytes);
  EXPECT_EQ(qel::platform::allocateAudioMemory(0), nullptr);
  qel::platform::endAudioMemoryUse();
}

// Memory given back is kept only for another user that lives: a user alone gives back what it
// frees, and the last user to go gives back everything kept, as the library's unloading does.
TEST(AudioMemory, IsKeptOnlyWhileAnotherUserLives) {
  size_t const bytes = 5 * size_t(sysconf(_SC_PAGESIZE));
  using namespace qel::platform;
  struct Case {
    char const* name;
    int users;       // users that live while the memory is given back
    bool byAUser;    // the one giving it back is one of them
    bool lastGoes;   // then every user ends
    bool kept;       // the mapping is still there afterwards
  };
  Case const cases[] = {
      {"no user", 0, false, false, false},
      {"the only user gives back its own", 1, true, false, false},
      {"a user gives back while another lives", 2, true, false, true},
      {"a user that ended gives back while another lives", 1, false, false, true},
      {"kept, then the last user goes", 1, false, true, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.users; ++i)
      beginAudioMemoryUse();
    auto* memory = static_cast<unsigned char*>(allocateAudioMemory(bytes));
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 1, bytes);
    releaseAudioMemory(memory, bytes, c.byAUser);
    int users = c.users;
    if (c.lastGoes) {
      for (; users > 0; --users)
        endAudioMemoryUse();
    }
    EXPECT_EQ(isMapped(memory), c.kept);
    for (; users > 0; --users)
      endAudioMemoryUse();
    EXPECT_FALSE(isMapped(memory)) << "nothing is kept without a user";
  }
  // What is kept goes at once when asked (the library's unloading asks).
  beginAudioMemoryUse();
  beginAudioMemoryUse();
  void* memory = allocateAudioMemory(bytes);
  releaseAudioMemory(memory, bytes, true);
  EXPECT_TRUE(isMapped(memory));
  releaseKeptAudioMemory();
  EXPECT_FALSE(isMapped(memory));
  endAudioMemoryUse();
  endAudioMemoryUse();
}

#if defined(QEL_SANITIZE_ADDRESS) && QEL_SANITIZE_ADDRESS
// Under the address sanitizer a read just past the memory, or just before it, is reported as one
// past a heap block is.
TEST(AudioMemory, AReadOutOfItsBoundsIsReportedUnderTheSanitizer) {
  size_t const bytes = 1000 * sizeof(double);
  auto* memory = static_cast<double*>(qel::platform::allocateAudioMemory(bytes));
  ASSERT_NE(memory, nullptr);
  volatile double const* at = memory;
  EXPECT_DEATH((void)at[1000], "use-after-poison");
  EXPECT_DEATH((void)at[-1], "use-after-poison");
  (void)at[999];
  qel::platform::releaseAudioMemory(memory, bytes);
}
#endif

namespace {
std::atomic<int> SlotValuesReleased{0};
}

// What the library keeps per thread beside the audio thread's word: each thread sees only its
// own value and count, and a thread's value is released when the thread ends.
TEST(ThreadSlot, EachThreadHasItsOwnValueAndDepthReleasedWhenItEnds) {
  qel::platform::CThreadSlot slot([](void* value) {
    delete static_cast<int*>(value);
    SlotValuesReleased.fetch_add(1);
  });
  qel::platform::CThreadDepth depth;
  ASSERT_TRUE(slot.isUsable());
  ASSERT_TRUE(slot.set(new int(1)));
  qel::platform::CThreadDepth::CScope outer(depth);
  qel::platform::CThreadDepth::CScope inner(depth);
  EXPECT_EQ(2, depth.get());
  int seenValue = -1, seenDepth = -1, nestedDepth = -1;
  std::thread other([&] {
    seenValue = slot.get() ? *static_cast<int*>(slot.get()) : 0;
    seenDepth = depth.get();
    {
      qel::platform::CThreadDepth::CScope one(depth);
      nestedDepth = depth.get();
    }
    slot.set(new int(2));
  });
  other.join();
  EXPECT_EQ(0, seenValue);
  EXPECT_EQ(0, seenDepth);
  EXPECT_EQ(1, nestedDepth);
  EXPECT_EQ(1, SlotValuesReleased.load()) << "the other thread's value went with it";
  EXPECT_EQ(1, *static_cast<int*>(slot.get()));
  EXPECT_EQ(2, depth.get());
}
