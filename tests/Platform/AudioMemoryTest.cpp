#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "Platform/AudioMemory.h"

using qel::platform::audioMemoryCounts;
using qel::platform::CAudioMemoryCounts;
using qel::platform::CAudioMemoryUser;

namespace {
size_t pageBytes() { return size_t(sysconf(_SC_PAGESIZE)); }
bool isPresent(void* memory) {
  unsigned char present = 0;
  return ::mincore(memory, 1, &present) == 0 && (present & 1) != 0;
}
} // namespace

// Audio memory holds what is written to it, is no part of a forked child (the child finds no
// mapping there, so the parent's pages stay its own and writable), and a mapping given back serves
// the next request of the same size with its pages still present, while a user expects that size.
TEST(AudioMemory, IsLeftOutOfAForkedChildAndServesTheNextRequestOfItsSize) {
  size_t const bytes = 3 * pageBytes() + 100;
  CAudioMemoryUser user;
  user.expect(bytes);
  auto* memory = static_cast<unsigned char*>(user.allocate(bytes));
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

  user.release(memory, bytes);
  auto* again = static_cast<unsigned char*>(user.allocate(bytes));
  EXPECT_EQ(again, memory);
  EXPECT_TRUE(isPresent(again));
  auto* other = user.allocate(bytes);
  EXPECT_NE(other, again);
  user.release(other, bytes);
  user.release(again, bytes);
  EXPECT_EQ(user.allocate(0), nullptr);
}

// A mapping given back is kept only for a size that a live user expects: a size nobody asks for
// any more goes back to the system when it is given back, when the last user that expected it
// turns to another size and when that user goes; so does everything kept when asked (the
// library's unloading asks). What is kept and held is read from the memory's own counts, never
// from addresses that may already belong to someone else.
TEST(AudioMemory, IsKeptOnlyForASizeThatALiveUserExpects) {
  size_t const bytes = 5 * pageBytes();
  size_t const otherBytes = 7 * pageBytes();
  enum class Then { Nothing, TheOtherExpectsAnotherSize, TheOtherGoes, AllKeptIsReleased };
  struct Case {
    char const* name;
    size_t expected; // what the other user expects (0: no other user)
    Then then;
    bool kept;       // the mapping is kept afterwards
  };
  Case const cases[] = {
      {"no user expects the size", 0, Then::Nothing, false},
      {"another user expects another size", otherBytes, Then::Nothing, false},
      {"another user expects the size", bytes, Then::Nothing, true},
      {"kept, then the other user expects another size", bytes, Then::TheOtherExpectsAnotherSize, false},
      {"kept, then the other user goes", bytes, Then::TheOtherGoes, false},
      {"kept, then everything kept is released", bytes, Then::AllKeptIsReleased, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioMemoryCounts const before = audioMemoryCounts();
    std::unique_ptr<CAudioMemoryUser> other;
    if (c.expected != 0) {
      other = std::make_unique<CAudioMemoryUser>();
      other->expect(c.expected);
    }
    {
      // The user that gives the mapping back has turned to another size, as a history whose rate
      // changed has.
      CAudioMemoryUser giver;
      void* memory = giver.allocate(bytes);
      ASSERT_NE(memory, nullptr);
      std::memset(memory, 1, bytes);
      EXPECT_EQ(audioMemoryCounts().heldMappings, before.heldMappings + 1);
      giver.expect(otherBytes + pageBytes());
      giver.release(memory, bytes);
      EXPECT_EQ(audioMemoryCounts().heldMappings, before.heldMappings);
      EXPECT_EQ(audioMemoryCounts().heldBytes, before.heldBytes);
    }
    if (c.then == Then::TheOtherExpectsAnotherSize)
      other->expect(otherBytes);
    else if (c.then == Then::TheOtherGoes)
      other.reset();
    else if (c.then == Then::AllKeptIsReleased)
      qel::platform::releaseKeptAudioMemory();
    CAudioMemoryCounts const after = audioMemoryCounts();
    EXPECT_EQ(after.keptMappings - before.keptMappings, c.kept ? 1 : 0);
    size_t const keptBytes = after.keptBytes - before.keptBytes;
    if (!c.kept) {
      EXPECT_EQ(keptBytes, 0u);
    } else {
      // Its pages, and the sanitizer's guard pages around them.
      EXPECT_GE(keptBytes, bytes);
      EXPECT_LE(keptBytes, bytes + 2 * pageBytes());
      // The next request of the size takes it.
      CAudioMemoryUser taker;
      void* memory = taker.allocate(bytes);
      EXPECT_EQ(audioMemoryCounts().keptMappings, before.keptMappings);
      taker.release(memory, bytes);
    }
    other.reset();
    EXPECT_EQ(audioMemoryCounts().keptMappings, before.keptMappings) << "nothing is kept without a user";
    EXPECT_EQ(audioMemoryCounts().users, before.users);
  }
}

#if defined(QEL_SANITIZE_ADDRESS) && QEL_SANITIZE_ADDRESS
// Under the address sanitizer a read just past the memory, or just before it, is reported as one
// past a heap block is.
TEST(AudioMemory, AReadOutOfItsBoundsIsReportedUnderTheSanitizer) {
  size_t const bytes = 1000 * sizeof(double);
  CAudioMemoryUser user;
  auto* memory = static_cast<double*>(user.allocate(bytes));
  ASSERT_NE(memory, nullptr);
  volatile double const* at = memory;
  EXPECT_DEATH((void)at[1000], "use-after-poison");
  EXPECT_DEATH((void)at[-1], "use-after-poison");
  (void)at[999];
  user.release(memory, bytes);
}
#endif
