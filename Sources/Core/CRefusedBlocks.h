#pragma once
// How many blocks the pooled allocator has refused to the calling thread (its tryAllocmem and
// tryReallocmem answering null; see the rule for a refused block in CMemoryBlockPoolAllocator.h).
// A build of many steps, each of which goes without where its own block is refused (a process made
// on the audio thread: its subscriptions, its flag words, its timers), reads the count before and
// after and drops whatever it made where the count moved, so that it is whole or not there. The
// count is kept in the thread's word (`platform::threadWord`), which the end of a realtime scope
// puts back as it found it: read both ends of a build on the same side of a scope.

namespace qel {

// The blocks refused to the calling thread so far.
long refusedBlocksOnThisThread();
// Counts one refusal on the calling thread: the allocator's own, and a stand-in's for it (a test
// that refuses blocks in its place).
void countRefusedBlock();

} // namespace qel
