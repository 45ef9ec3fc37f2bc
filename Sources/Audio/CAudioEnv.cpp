/*
 * Derives the process's first random seed during static initialisation and constructs environments
 * in blocks from the pooled allocator.
 */
#include "Audio/CAudioEnv.h"

#include <chrono>
#include <new>

namespace qel {

std::atomic<int32_t> CAudioEnv::rndinit{CAudioEnv::initialSeed()};

int32_t CAudioEnv::initialSeed() {
  auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
  int64_t seconds = micros / 1000000;
  int64_t fraction = micros % 1000000;
  int local = 0;
  auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&local));
  // With 1,234 seconds and 56 microseconds this is 234,000,056; the modulo keeps it below
  // 1,000,000,000, so it fits 32 bits.
  auto timeValue = static_cast<uint32_t>((seconds % 1000) * 1000000 + fraction);
  return static_cast<int32_t>(timeValue ^ address);
}

CObject* CAudioEnv::create() {
  void* block = CMemoryBlockPoolAllocator::tryAllocmem(sizeof(CAudioEnv));
  if (block == nullptr)
    return nullptr;
  return ::new (block) CAudioEnv;
}

} // namespace qel
