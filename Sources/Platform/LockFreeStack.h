#pragma once
// Lock-free LIFO of memory blocks and a spin lock that can be tried without waiting.
// The stack keeps its link in the first 8 bytes of each element. Its head is 16 bytes, the top
// block and a 64-bit count of the changes made to the head, swapped together by one double-width
// compare-and-swap (cmpxchg16b): a block that is popped, reused and pushed again between another
// thread's read of the head and its swap has moved the count on, so that swap fails. The count
// does not wrap in practice (at a billion operations a second it lasts for centuries).

#include <atomic>
#include <cstdint>

#if !defined(__x86_64__) || !defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
#error "the lock-free stack needs x86_64 with cmpxchg16b (compile with -mcx16)"
#endif

namespace qel {
namespace platform {

class CLockFreeStack {
public:
  CLockFreeStack() = default;
  CLockFreeStack(CLockFreeStack const&) = delete;
  CLockFreeStack& operator=(CLockFreeStack const&) = delete;

  void push(void* block) noexcept {
    Head old = loadHead();
    for (;;) {
      writeLink(block, old.top);
      if (swapHead(old, Head{block, old.count + 1}))
        return;
    }
  }

  void* pop() noexcept {
    Head old = loadHead();
    for (;;) {
      if (!old.top)
        return nullptr;
      if (swapHead(old, Head{readLink(old.top), old.count + 1}))
        return old.top;
    }
  }

  // Empties the stack in one swap and hands back its top block, whose chain of links (`next`)
  // now belongs to the caller alone. Unlike `pop` it reads no block's link, so a stack whose
  // blocks go back to the system once taken is emptied this way only.
  void* takeAll() noexcept {
    Head old = loadHead();
    while (old.top && !swapHead(old, Head{nullptr, old.count + 1})) {
    }
    return old.top;
  }
  // The block below `block` in a chain handed back by `takeAll`.
  static void* next(void* block) noexcept { return *static_cast<void**>(block); }

  bool isEmpty() const noexcept { return loadTop() == nullptr; }

private:
  // The top block first, so that the head's address is also the address of its pointer half.
  struct Head {
    void* top;
    uint64_t count;
  };
  __extension__ typedef unsigned __int128 Word; // pedantic mode knows no 128-bit integer
  static_assert(sizeof(void*) == 8 && sizeof(uint64_t) == 8, "the head packs a 64-bit pointer and a 64-bit count");
  static_assert(sizeof(Head) == sizeof(Word), "the head is swapped as one 16-byte word");

  static Word wordOf(Head h) noexcept {
    return Word(reinterpret_cast<uintptr_t>(h.top)) | (Word(h.count) << 64);
  }
  static Head headOf(Word w) noexcept { return Head{reinterpret_cast<void*>(uintptr_t(uint64_t(w))), uint64_t(w >> 64)}; }

  // The two halves are read one after the other: a torn pair only makes the next swap fail, and
  // the swap hands back the head it found. The pointer half is read with acquire order, so the
  // link of the block it names is visible.
  Head loadHead() const noexcept {
    auto const* halves = reinterpret_cast<uint64_t const*>(&m_head);
    uint64_t const top = __atomic_load_n(&halves[0], __ATOMIC_ACQUIRE);
    uint64_t const count = __atomic_load_n(&halves[1], __ATOMIC_RELAXED);
    return Head{reinterpret_cast<void*>(uintptr_t(top)), count};
  }
  void* loadTop() const noexcept {
    return reinterpret_cast<void*>(uintptr_t(__atomic_load_n(reinterpret_cast<uint64_t const*>(&m_head), __ATOMIC_ACQUIRE)));
  }

  // One lock cmpxchg16b (a full barrier); on failure `expected` becomes the head found.
  bool swapHead(Head& expected, Head desired) noexcept {
    Word const want = wordOf(expected);
    Word const seen = __sync_val_compare_and_swap(&m_head, want, wordOf(desired));
    if (seen == want)
      return true;
    expected = headOf(seen);
    return false;
  }

  static void writeLink(void* block, void* next) noexcept { *static_cast<void**>(block) = next; }

  // A popping thread may read the link of a block that another thread has just popped and is
  // already writing to; the value read is then discarded because the count has moved on.
  // The memory itself is never returned to the system while the stack lives, so the read is
  // harmless; it is kept out of the thread sanitizer's view.
#if defined(__clang__) || defined(__GNUC__)
  __attribute__((no_sanitize("thread"), noinline))
#endif
  static void* readLink(void* block) noexcept { return *static_cast<void* volatile*>(block); }

  alignas(16) Word m_head = 0;
};

// 32-bit spin lock; 0 when free.
class CSpinLock {
public:
  [[nodiscard]] bool tryLock() noexcept {
    int expected = 0;
    return m_value.load(std::memory_order_relaxed) == 0 &&
           m_value.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void lock() noexcept {
    while (!tryLock())
      pause();
  }
  void unlock() noexcept { m_value.store(0, std::memory_order_release); }
  bool isLocked() const noexcept { return m_value.load(std::memory_order_relaxed) != 0; }

  static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

private:
  std::atomic<int> m_value{0};
};

} // namespace platform
} // namespace qel
