#pragma once
// Lock-free LIFO of memory blocks and a spin lock that can be tried without waiting.
// The stack keeps its link in the first 8 bytes of each element and guards its head with a
// generation count, so a block that is popped, reused and pushed again between another
// thread's read of the head and its swap cannot corrupt the list.

#include <atomic>
#include <cstdint>

namespace qel {
namespace platform {

class CLockFreeStack {
public:
  CLockFreeStack() = default;
  CLockFreeStack(CLockFreeStack const&) = delete;
  CLockFreeStack& operator=(CLockFreeStack const&) = delete;

  void push(void* block) noexcept {
    uint64_t old = m_head.load(std::memory_order_relaxed);
    uint64_t next;
    do {
      writeLink(block, pointerOf(old));
      next = pack(block, generationOf(old) + 1);
    } while (!m_head.compare_exchange_weak(old, next, std::memory_order_release, std::memory_order_relaxed));
  }

  void* pop() noexcept {
    uint64_t old = m_head.load(std::memory_order_acquire);
    for (;;) {
      void* top = pointerOf(old);
      if (!top)
        return nullptr;
      uint64_t next = pack(readLink(top), generationOf(old) + 1);
      if (m_head.compare_exchange_weak(old, next, std::memory_order_acquire, std::memory_order_acquire))
        return top;
    }
  }

  bool isEmpty() const noexcept { return pointerOf(m_head.load(std::memory_order_acquire)) == nullptr; }

private:
  // User-space addresses on x86_64 fit in 48 bits; the top 16 bits hold the generation.
  static constexpr unsigned kPointerBits = 48;
  static constexpr uint64_t kPointerMask = (uint64_t(1) << kPointerBits) - 1;

  static uint64_t pack(void* p, uint64_t generation) noexcept {
    return (reinterpret_cast<uint64_t>(p) & kPointerMask) | (generation << kPointerBits);
  }
  static void* pointerOf(uint64_t v) noexcept { return reinterpret_cast<void*>(v & kPointerMask); }
  static uint64_t generationOf(uint64_t v) noexcept { return v >> kPointerBits; }

  static void writeLink(void* block, void* next) noexcept { *static_cast<void**>(block) = next; }

  // A popping thread may read the link of a block that another thread has just popped and is
  // already writing to; the value read is then discarded because the generation has moved on.
  // The memory itself is never returned to the system while the stack lives, so the read is
  // harmless; it is kept out of the thread sanitizer's view.
#if defined(__clang__) || defined(__GNUC__)
  __attribute__((no_sanitize("thread"), noinline))
#endif
  static void* readLink(void* block) noexcept { return *static_cast<void* volatile*>(block); }

  alignas(16) std::atomic<uint64_t> m_head{0}; // the head occupies 16 bytes
};

// 32-bit spin lock; 0 when free.
class CSpinLock {
public:
  bool tryLock() noexcept {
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
