// What a host's audio thread may bring the component beyond the set-up it declared: blocks longer
// than the declared maximum, and a thread with a small stack.

#include <gtest/gtest.h>

#include <alloca.h>
#include <pthread.h>

#include <cstdint>
#include <vector>

#include "Audio/HeapCounter.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedComponent.h"

namespace hostblock {

// A stereo signal that moves in every sample and differs between the channels.
std::vector<float> signal(size_t samples, uint32_t seed) {
  std::vector<float> s(samples);
  uint32_t x = seed;
  for (float& v : s) {
    x = x * 1664525u + 1013904223u;
    v = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 24);
  }
  return s;
}

// Plays `in` through the component in blocks of `block` samples into `out`; returns the heap calls
// of the calling thread while it played.
long play(::CAudioWrapperVST3* c, std::vector<float> const (&in)[2], std::vector<float> (&out)[2], size_t block) {
  long const before = qeltest::heapCallCountOnThisThread();
  for (size_t at = 0; at < in[0].size(); at += block) {
    size_t const n = std::min(block, in[0].size() - at);
    float* ins[] = {const_cast<float*>(in[0].data()) + at, const_cast<float*>(in[1].data()) + at};
    float* outs[] = {out[0].data() + at, out[1].data() + at};
    EXPECT_EQ(qelvst3test::processBlock32(c, ins, 2, outs, 2, int32_t(n)), Steinberg::kResultOk);
  }
  return qeltest::heapCallCountOnThisThread() - before;
}

} // namespace hostblock

// A host that under-declares its longest block, or changes its buffer size before it tells the
// component, still hears the component: a block of any length plays as the blocks of the declared
// maximum that it is made of, sample for sample, without a heap call.
TEST(HostBlock, ABlockLongerThanTheDeclaredMaximumPlaysAsBlocksOfThatMaximum) {
  for (size_t const samples : {size_t(513), size_t(4096), size_t(1) << 20}) {
    SCOPED_TRACE(samples);
    std::vector<float> const in[2] = {hostblock::signal(samples, 1), hostblock::signal(samples, 2)};
    std::vector<float> expected[2] = {std::vector<float>(samples), std::vector<float>(samples)};
    std::vector<float> got[2] = {std::vector<float>(samples, 9.0f), std::vector<float>(samples, 9.0f)};
    qeltest::HostedComponent declared, longer;
    ASSERT_TRUE(declared.ok && longer.ok);
    hostblock::play(declared.c, in, expected, 512);
    long const heapCalls = hostblock::play(longer.c, in, got, samples);
    if (qel::CMemoryBlockPoolAllocator::kPooled) {
      EXPECT_EQ(heapCalls, 0);
    }
    double energy = 0.0;
    for (float v : expected[0])
      energy += double(v) * v;
    ASSERT_GT(energy, 0.0) << "the component plays nothing to compare";
    for (int ch = 0; ch < 2; ++ch)
      EXPECT_TRUE(got[ch] == expected[ch]) << "channel " << ch;
    // Blocks of the declared size go on from where the long one left off.
    std::vector<float> const tail[2] = {hostblock::signal(1024, 3), hostblock::signal(1024, 4)};
    std::vector<float> a[2] = {std::vector<float>(1024), std::vector<float>(1024)};
    std::vector<float> b[2] = {std::vector<float>(1024), std::vector<float>(1024)};
    hostblock::play(declared.c, tail, a, 512);
    hostblock::play(longer.c, tail, b, 512);
    EXPECT_TRUE(a[0] == b[0] && a[1] == b[1]);
  }
}

namespace hostblock {

struct SmallStackRun {
  ::CAudioWrapperVST3* c;
  size_t leave;
  int blocks = 0;
};

void* playNearTheEndOfTheStack(void* argument) {
  auto* run = static_cast<SmallStackRun*>(argument);
  // Where the host calls in with only `leave` bytes of its stack left below.
  pthread_attr_t attributes;
  void* low = nullptr;
  size_t size = 0;
  pthread_getattr_np(pthread_self(), &attributes);
  pthread_attr_getstack(&attributes, &low, &size);
  pthread_attr_destroy(&attributes);
  auto const here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  size_t const used = here - reinterpret_cast<uintptr_t>(low);
  volatile char* spent = static_cast<char*>(alloca(used > run->leave ? used - run->leave : 1));
  spent[0] = 0;
  static float in[2][512], out[2][512];
  float* ins[] = {in[0], in[1]};
  float* outs[] = {out[0], out[1]};
  for (int i = 0; i < 8; ++i)
    if (qelvst3test::processBlock32(run->c, ins, 2, outs, 2, 512) == Steinberg::kResultOk)
      ++run->blocks;
  return nullptr;
}

} // namespace hostblock

// A host may give its audio thread a small stack and call in deep inside it: the component makes
// ready only the stack that the thread has.
TEST(HostBlock, AnAudioThreadWithASmallStackPlaysWithoutACrash) {
  qeltest::HostedComponent component;
  ASSERT_TRUE(component.ok);
  hostblock::SmallStackRun run{component.c, 40 * 1024};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 128 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, &hostblock::playNearTheEndOfTheStack, &run), 0);
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  EXPECT_EQ(run.blocks, 8);
}
