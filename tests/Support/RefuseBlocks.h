#pragma once

namespace qeltest {

// The pooled allocator refusing blocks, as it does once the system has no memory left: while an
// object of this class lives, every block that the calling thread asks the pooled allocator for
// (qel::CMemoryBlockPoolAllocator::allocmem) is refused, answered with null; other threads are
// not touched. The test program is linked with that function wrapped (qel_add_block_refusal in the
// tests' CMake file), so that the library's calls come here (RefuseBlocks.cpp).
class RefuseBlocks {
public:
  RefuseBlocks();
  ~RefuseBlocks();
  RefuseBlocks(RefuseBlocks const&) = delete;
  RefuseBlocks& operator=(RefuseBlocks const&) = delete;

  // The blocks refused to this thread while this object lived: none means the refusal never
  // reached the code it was meant for.
  int refused() const;

private:
  int m_before;
};

} // namespace qeltest
