#pragma once

namespace qeltest {

// The pooled allocator refusing blocks, as it does once the system has no memory left: while an
// object of this class lives, the blocks that the calling thread asks the pooled allocator for
// (qel::CMemoryBlockPoolAllocator::tryAllocmem and tryReallocmem, which every other allocation
// of it goes through) are refused, answered with null; other threads are
// not touched. Made plainly, it refuses every block; made with `kth`, only the k-th block asked
// for from then on (1 is the first), so that a sweep over k meets a refusal at every step of a
// call in turn, or with `andEveryOneAfter` that block and every later one (a system whose memory
// ran out there: what a refusal's way out asks for is refused too). The test program is linked with those functions wrapped
// (qel_add_block_refusal in the tests' CMake file), so that the library's calls come here
// (RefuseBlocks.cpp). Objects of this class nest: the innermost one decides.
class RefuseBlocks {
public:
  RefuseBlocks();
  explicit RefuseBlocks(long kth, bool andEveryOneAfter = false);
  ~RefuseBlocks();
  RefuseBlocks(RefuseBlocks const&) = delete;
  RefuseBlocks& operator=(RefuseBlocks const&) = delete;

  // The blocks refused to this thread while this object lived: none means the refusal never
  // reached the code it was meant for.
  int refused() const;
  // The blocks this thread asked for while this object lived, refused or not: with a count of
  // every block a call asks for, a sweep knows where to stop.
  long asked() const;

private:
  int m_before;
  long m_askedBefore;
  long m_outerKth;
  long m_outerAskedAtStart;
  bool m_outerFromTheKthOn;
};

} // namespace qeltest
