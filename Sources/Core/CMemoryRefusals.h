#pragma once
// How many blocks the pooled allocator refused to the calling thread so far (a try answered null:
// the system heap had none), for a caller whose work failed by an error record to tell whether it
// failed for want of memory: the count rose while it ran. Any thread; only ever grows.

namespace qel {

long refusedBlocksOnThisThread() noexcept;

} // namespace qel
