#pragma once
// Process-wide pooled allocator: 255 size classes of 16-byte steps (16 to 4080 bytes) on
// lock-free free lists, larger blocks from the system heap. Every block carries its size class
// in the byte just before it, so freeing needs only the pointer.
//
// Sanitizer builds (QEL_POOL_SYSTEM_HEAP) keep the pools but do not use them for allocmem: every
// block is then an allocation of its own on the system heap, with the same class byte and usable
// size, ending exactly where its usable size ends. The sanitizer thus reports a write past a
// block, a use of a freed block and a block that is never freed, as it does for the system heap.
// Those heap calls stand in for a pool's work, which never calls the heap: an observer set with
// `observeStandIns` is told as each begins and ends, so that a count of heap calls (the tests')
// sees the calls that the pooled build makes, and only those.
//
// A thread that may not call the system heap (`isRealtimeThread`: a host's audio thread) does not
// refill a pool while it can help it. When a class's free list is empty it takes a block of that
// class's reserve, a second list that only such threads draw on and that the main thread keeps
// topped up (`topUpReserves`: at set-up, after state loads and at the host's and the editor's
// regular calls); only an empty reserve sends it to the heap, which the tests count as a fault.
// Other threads can empty the free lists (a large state load), never the reserve. A class the
// audio thread has drawn on gets a deeper reserve from then on. Blocks of the reserve come back
// to the free lists when they are freed, as any block does. Such a thread never waits for a
// refill that another thread makes: it takes a block of the free list if one is there, else one of
// its own from the heap.
//
// Blocks larger than the largest class come from the system heap and go back to it, but for one
// that such a thread gives back: it waits, linked through its own bytes on a lock-free list, for
// the main thread's next `topUpReserves`, which frees it there (and the end of the process or of
// the library frees what still waits). Sanitizer builds defer them the same way.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "Platform/LockFreeStack.h"

namespace qel {

class CMemoryBlockPool {
public:
  CMemoryBlockPool() = default;
  CMemoryBlockPool(CMemoryBlockPool const&) = delete;
  CMemoryBlockPool& operator=(CMemoryBlockPool const&) = delete;
  // Gives every chunk of the pool back to the system heap.
  ~CMemoryBlockPool();

  // Sets the pool up for size class c (0 to 254).
  void setup(int classNumber);
  // A block of the free list, else of the reserve, never of the heap (null when both are empty).
  void* allocateWithoutHeap() {
    if (void* block = FreeList.pop())
      return block;
    return takeReserve();
  }
  // A block of the pool's class: the most recently freed one, else one of a refill (null when
  // the heap fails).
  void* allocate() {
    if (void* block = FreeList.pop())
      return block;
    return allocateBlocks();
  }
  // Puts a block of this pool back on its free list.
  void release(void* block) { FreeList.push(block); }
  // Refills the pool from the system heap and returns one new block (null when the heap fails);
  // on a thread that may not call the heap, a block of the reserve instead.
  void* allocateBlocks();
  // Main thread: tops the reserve up to `blocks` blocks (fewer when the heap fails).
  void topUpReserve(int blocks);

  platform::CSpinLock RefillLock;
  int32_t MaxChunkCount = 0;
  int32_t Stride = 0;
  uint8_t ClassNumber = 0;
  platform::CLockFreeStack FreeList;
  int32_t ChunkCount = 1;
  void* ChunkList = nullptr;
  // Chunks of one block that a thread which may not wait made while another thread refilled.
  platform::CLockFreeStack LooseChunks;
  platform::CLockFreeStack Reserve;
  std::atomic<int32_t> ReserveCount{0};
  // Set when a thread that may not call the heap has drawn on the reserve.
  std::atomic<bool> ReserveDrawn{false};
  // The fewest blocks a top-up keeps (`keepReserve`), 0 when nobody asked.
  std::atomic<int32_t> ReserveFloor{0};

private:
  // A block of the reserve (null when it is empty); marks the reserve as drawn on.
  void* takeReserve();
  // A new chunk of `count` blocks on the chunk list (under RefillLock); its first block, or null.
  unsigned char* newChunk(int count);
  // A chunk of `count` blocks from the system heap, on no list; null when the heap fails.
  void* makeChunk(int count);
};

// Where each change makes its room. The rule for a refused block is written at `tryAllocmem`
// below: a change makes all the room it needs before it changes anything. What follows says, once
// for the whole framework, which room covers which path, on which thread it is made, who owns it
// and the values made ready until they take their place, and what a refusal at each step leaves.
// Words used: the room is made, then the change is placed (values swapped or written, records
// queued) in steps that ask for no block, then announced (listeners, filters, the registry), where
// blocks may be asked for again and a refusal ends only that part. Where a `try...` has a pair
// without the word, the pair throws std::bad_alloc where the try answers, through the same code.
//
// Rooms that the main thread makes ahead for the audio thread, at set-up, activation and the start
// of processing (never in `process`):
//   - the pool's reserve (`topUpReserves`, also after state and bank loads and at the host's and the
//     editor's regular calls; `keepReserve` floors for the audio side's text copies of one cycle,
//     `CAudioParamData::keepReserveForCopies`, and the meters' records,
//     `CAudioVizCollector::reserveRecords`): what `tryAllocmem` takes on the audio thread where a
//     free list is empty. Empty too, the audio thread calls the system heap, which tests count as
//     a fault; producers that can go without (the meters) use `tryAllocmemWithoutHeap`.
//   - the host automation's events and slots (`CAudioHostAutomation::setup`: its `CAudioEventPool`,
//     notice queue and held-back slots; `bindMirrors`: each exposed parameter's `AudioMirror`).
//   - the sample blocks (`CDSPBlockManager::reserve` from `CAudioWrapper::reserveSampleBlocks`:
//     twice what the single sample held, in the class of the longest chunk; `reserveFree` before
//     each single sample, whose refusal skips that sample, logged), the processes made ahead
//     (`prepareAhead`: the terminals' spare modules) and the delay history
//     (`CDSPDelayMemory::reserve`: refused, activation fails and the instance says so).
//
// Paths that change something:
//   - A value (a host's value from the controller, an editor's edit, a reset, any one record):
//     `CAudioParam::setElements` on the thread that makes it, under the parameter's mutex. Room:
//     the processes' event (`CAudioEvent::create`; a layout record's event also carries its
//     `CAudioParamLayoutRoom`), its place in the list it goes to (`reserveReceivers`: a batch's
//     list, or for a change handed out at once the processes' lists through
//     `CAudioParamCollector::reserveDistribution`), the undo step's capture (`storeOriginalData`,
//     with `reserveNewData` for the values after it), then the values' own room
//     (`CAudioParamStorage::setElements`): for a change bound for the pending list, with its item
//     there, under the collector's spin lock, which `CPendingRoom` holds until the event is queued
//     (never across a listener). Until the values take it, the change's holder owns the event and
//     the capture begun and gives both back at any way out: the values, the step and what plays
//     as they were, logged (`logDroppedChange`), false (a capture refused its first copy throws
//     std::bad_alloc). After it, only the copy of the values after the change can be refused: the
//     step forgets that group, logged, and the change is announced. An editor's change under an
//     open undo record makes the history's room first (`CAudioParamUndo::reserveStep`, in
//     `CParamInterfaceBase`): refused, the command fails before anything.
//   - A host point on the audio thread: `CAudioHostAutomation::apply`. Room: an event of the pool
//     (none left: the point goes to the main thread), then `CAudioParamCollector::distributeEvent`
//     makes the lists' room (`reserveDistribution`: the parameter's own list, the touched list and
//     every subscribed process's list, from the pool's reserve) and the mirror's before it hands
//     the point on; so does each change that the point's filters derive there. Refused: no process
//     has it and it goes to the main thread, which applies it as a value (above), a little later,
//     never told that it plays already. Each cycle first applies the previous one to the audio
//     side's values (`beginCycle`: a refused copy keeps its event, and those behind it, for the
//     next cycle).
//   - The changes that other threads queued, on the audio thread (`CAudioWrapper::takeEvents`,
//     once a block): the pending list is taken under a try of the spin lock and its events handed
//     out in order as a host point's are (`CAudioParamCollector::handOut`). A refused hand-out
//     leaves that event and every one behind it in the taken list, which the audio thread keeps
//     (its only owner) and tries first in the next block; meanwhile the pending list stays where
//     it is, merging what is queued by its own bound, so no more than those two lists wait, in the
//     order made. The host's points of every block until both are out play at once and are held
//     back to be applied again after them (`CAudioHostAutomation::holdBack`), unless a change
//     made after a point overtook it.
//   - A program, preset, routing preset, master reset or restored state (`CAudioParamRegistry`,
//     on the thread that asks, under the parameter map's mutex): every item is read and checked
//     first (`checkPresetData`). `stageActivation` then gives each member a `CAudioParamStaged`
//     with the values it will take (`Next`), which the routing provider rewrites
//     (`rewriteStagedRouting`); `stageMembers` has each member make its records and their room in
//     the batch's list and capture its groups before and after in the undo step
//     (`CAudioParam::stageGroups`); `commitStaged` makes the places of all the records in the
//     pending list, promised to the batch (`CAudioParamCollector::promiseRoom`), runs what goes
//     with the change and asks for no block (a program's number, the bank's copy, the histories),
//     and `applyActivation` places every member
//     (`placeStaged`: `Next` swapped in, or one group taken, records into the room made) before
//     any is announced (`announceStaged`). The `CStagedActivation` on the caller's stack owns the
//     staged members, their values and records until they are placed, and then the values they
//     replaced; what was not placed (all of it, after a refusal) goes with it. The batch
//     (`CAudioEventBatch`) owns its list until it ends, and then joins the pending list, asking for
//     no block: it takes the list's place where it is empty and no other batch holds places there,
//     else its events take the places promised. While any batch holds places, the pending list
//     stays where it is (the audio thread leaves it for a later block, its changes waiting in
//     order) and every change queued there makes its room beside them; so the places are there at
//     the join whatever the audio thread and other threads did meanwhile. Each change that the
//     batch takes in later (a listener's, a filter's) promises its own place as it makes its room
//     (`reserveReceivers`). A refusal before `commitStaged`
//     applies anything throws std::bad_alloc with no value, program, name or history changed; the
//     undo step, held by the caller until it is recorded, goes with it. A member given another
//     layout meanwhile is left out at its placing, logged.
//   - An undo or redo step: `CAudioParamUndo::setUndoHistoryPos` applies each captured group as a
//     value (above) into one batch, each promising its place in the pending list with its room in
//     the batch's list, and the batch joins the pending list as a program's does; a refused
//     group is left out of the step's application, logged, and the others are made. Recording a
//     step (`addUndoData`) uses the room `reserveStep` made before the change; a merge whose
//     copies are refused records the step on its own.
//   - A layout change (a parameter's description: `CAudioParam::tryAssignParamInfo`): the group
//     defaults, the values and their records are staged as a program's are (a `CAudioParamStaged`
//     whose first record is the layout record, with its `CAudioParamLayoutRoom`: one store made
//     ready for each store on the audio side, which takes it in exchange for its own and so asks
//     for no block there). Refused: false (`assignParamInfo` throws), the description, values and
//     group defaults as they were.
//   - A subscription (`CAudioParam::registerSubscriber`, where processes are built, the audio
//     thread among them under the graph's hold): the store's layout, the records of the audio
//     side's groups, their room in the process's list (`CAudioEventList::reserveItems`) and the
//     subscriber (`CFreeItemList::allocateItem`) are made first; refused: null, the process's
//     store and list as they were.
//   - What a change leaves for after the unlock (a host notice, a stored setting:
//     `CAudioParamSync::queueAfterUnlock`): its list is tried; refused, the holder's own slot keeps
//     the first step, and a later one is logged as not done.
//   - The blocks of a chunk on the audio thread (`CDSPBlockManager::tryAlloc`): its class's free
//     list, else a larger free block, else a new one from the pool's reserve; null where none is
//     left, and the caller then plays the chunk without the work that needed it (a channel silent,
//     a delay line's fill value, a fade that ends on its new value). Activation reserves them for
//     the longest block the set-up announced, and a fade makes its room before it starts.
//   - A fork of the process (`CAppData`'s handlers, inside the C library's fork): no room is made
//     there; each lock of a store has its successor made with it (`makeSuccessorsNoSync`, under
//     the store's lock, throwing), which the child takes in the lock's place.

class CMemoryBlockPoolAllocator {
public:
  static constexpr int kClassCount = 255;
  static constexpr unsigned long kLargestPooled = 4080;
  static constexpr uint8_t kLargeClass = 255;
#if defined(QEL_POOL_SYSTEM_HEAP) && QEL_POOL_SYSTEM_HEAP
  static constexpr bool kPooled = false;
#else
  // False in sanitizer builds: allocmem hands out system-heap blocks only.
  static constexpr bool kPooled = true;
#endif

  static void init();
  // Sanitizer builds: `observer` is called with true on the calling thread before each heap call
  // that stands in for a pool (a block of a pooled size taken or given back) and with false after
  // it. Set it before any thread allocates; null: none. The pooled build calls none.
  static void observeStandIns(void (*observer)(bool isBeginning));
  // Main thread: tops up every class's reserve for the threads that may not call the heap (a few
  // blocks of each class, more of the classes they have drawn on), and frees the large blocks they
  // gave back since the last call. Cheap when nothing was drawn or given back.
  static void topUpReserves();
  // How many large blocks given back on a thread that may not call the heap wait to be freed.
  static long deferredFreeCount();
  // How many blocks of a class's reserve a top-up keeps.
  static int reserveTarget(int classNumber);
  // Main thread: from now on the reserve of the class of `size` keeps at least `blocks` blocks
  // (the most that an audio-thread producer, such as the meters' records, can hold between two
  // top-ups); topped up at once.
  static void keepReserve(unsigned long size, int blocks);
  // A refused block, one rule across the framework. An allocation throws std::bad_alloc when the
  // system has no block for it, unless its name says that it tries (`try...`): a try answers null
  // and leaves everything as it was, and its caller checks that null before it builds anything
  // on it. A class's operator new that may answer null is noexcept (a new-expression then checks
  // it and constructs nothing), and its callers check what it gave. Code on the audio thread
  // (events, the meters' records, the viz collector, whatever `process` reaches) only tries:
  // throwing allocates. Whatever a test must be able to refuse passes through tryAllocmem or
  // tryReallocmem (the tests wrap those two).
  //
  // For a producer on the audio thread that can go without: a block of the free list or the
  // reserve, never of the system heap; null when neither has one, or for a large block. (Sanitizer
  // builds, whose pools hand out heap blocks, answer as tryAllocmem.)
  [[nodiscard]] static void* tryAllocmemWithoutHeap(unsigned long size);
  // A block of at least the given size, aligned to 16 bytes; null only when the system heap fails.
  [[nodiscard]] static void* tryAllocmem(unsigned long size);
  // The same, std::bad_alloc when the system heap fails.
  static void* allocmem(unsigned long size) {
    if (void* block = tryAllocmem(size))
      return block;
    throw std::bad_alloc();
  }
  // A new block with the old contents up to the smaller size; the old block is freed. Null when
  // the new block is refused, the old block then kept as it was.
  [[nodiscard]] static void* tryReallocmem(void* block, unsigned long size);
  // The same, std::bad_alloc (the old block kept) when the new block is refused.
  static void* reallocmem(void* block, unsigned long size) {
    if (void* fresh = tryReallocmem(block, size))
      return fresh;
    throw std::bad_alloc();
  }
  // Any thread; on one that may not call the heap, a large block is only listed (see above).
  static void freemem(void* block) {
    if (block)
      freemem_inner(block);
  }
  static void freemem_inner(void* block);

  // Size class of a request: 0 to 254, or 255 for a large block.
  static int classOf(unsigned long size) {
    if (size > kLargestPooled)
      return kLargeClass;
    return size == 0 ? 0 : int((size + 15) / 16) - 1;
  }
  // Usable size of a block handed out by tryAllocmem or allocmem.
  static unsigned long blockSize(void const* block);

  static CMemoryBlockPool Pools[kClassCount];
};

// Allocator policy of strings and containers.
struct CQelMemAllocator {
  [[nodiscard]] static void* tryAllocmem(unsigned long size) { return CMemoryBlockPoolAllocator::tryAllocmem(size); }
  static void* allocmem(unsigned long size) { return CMemoryBlockPoolAllocator::allocmem(size); }
  [[nodiscard]] static void* tryReallocmem(void* block, unsigned long size) { return CMemoryBlockPoolAllocator::tryReallocmem(block, size); }
  static void* reallocmem(void* block, unsigned long size) { return CMemoryBlockPoolAllocator::reallocmem(block, size); }
  static void freemem(void* block) { CMemoryBlockPoolAllocator::freemem(block); }
};

// Root base of the framework's polymorphic classes: their instances come from the pooled allocator.
class CCheckedObject {
public:
  CCheckedObject() = default;
  CCheckedObject(CCheckedObject const&) = default;
  CCheckedObject& operator=(CCheckedObject const&) = default;
  virtual ~CCheckedObject() = default;

  // Throws std::bad_alloc when the block is refused.
  static void* operator new(unsigned long size) { return CMemoryBlockPoolAllocator::allocmem(size); }
  static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }
};

} // namespace qel
