/*
 * Checks a growable buffer with inline room, the array kinds built on it, and the keeper, pointer
 * and pair types that hold single objects. Element types with logging destructors append their id
 * to the global g_destroyed, and tests compare that log with an expected sequence to prove what
 * was destroyed and in which order. The ArrayLog fixture empties the log around each test, and
 * tests clear it again once their setup has destroyed temporaries. Exact capacities are compared
 * too, so a change to a growth rule shows up here as changed numbers.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CArray.h"
#include "Core/CBuffer.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CPtrKeeper.h"
#include "Support/RefuseBlocks.h"

namespace {

using qel::CArray;
using qel::CBuffer;
using qel::CInitArray;
using qel::cptr;
using qel::CPtrKeeper;
using qel::CPtrKeeperRef;
using qel::CQelMemAllocator;
using qel::CStructArray;

// Element that writes its id to a log when it is destroyed.
std::vector<int> g_destroyed;

// Each destroyed copy or temporary is logged as well as the array's own elements, so a test that
// adds Tracked(i) must clear the log before it measures anything. The implicit constructor from
// int lets add(i) build an element without a logged temporary. An Id of -1 marks an element that
// was default-constructed.
struct Tracked {
  Tracked() = default;
  Tracked(int id) : Id(id) {}
  Tracked(Tracked const&) = default;
  Tracked& operator=(Tracked const&) = default;
  ~Tracked() { g_destroyed.push_back(Id); }
  bool operator==(Tracked const& other) const { return Id == other.Id; }
  int Id = -1;
};

// Framework object (pooled operator new) with the same log.
struct TrackedObject : qel::CCheckedObject {
  TrackedObject() = default;
  TrackedObject(int id) : Id(id) {}
  // Overrides a virtual destructor of the framework base, so the id is logged even when the object
  // is deleted through a base pointer.
  ~TrackedObject() override { g_destroyed.push_back(Id); }
  int Id = -1;
};

// The log is a global that outlives a single test, so it is emptied on both sides: ids left by one
// test can neither reach the next one nor build up over the run.
class ArrayLog : public ::testing::Test {
protected:
  void SetUp() override { g_destroyed.clear(); }
  void TearDown() override { g_destroyed.clear(); }
};

// Both ends are included and the ids run downwards, the order in which the arrays destroy their
// elements: range(9, 3) gives 9, 8, 7, 6, 5, 4, 3. If from is below downTo the result is empty.
std::vector<int> range(int from, int downTo) {
  std::vector<int> ids;
  for (int i = from; i >= downTo; --i)
    ids.push_back(i);
  return ids;
}

// ---------------------------------------------------------------------------------------------
// CBuffer

TEST(CBufferTest, InlineRoomIsRoundedUpToWholeElements) {
  struct E24 { char b[24]; };
  struct E48 { char b[48]; };
  struct E72 { char b[72]; };
  struct E32 { char b[32]; };
  struct Point { double x, y; };
  // The count is the byte room divided by the element size, rounded up: 32 / 8 gives 4 for
  // pointers of 8 bytes.
  EXPECT_EQ((CBuffer<void*, 32>::inlineCount()), 4);
  // 32 / 24 leaves a remainder, so a second element gets its full room and the inline part takes
  // 48 bytes, more than the 32 asked for.
  EXPECT_EQ((CBuffer<E24, 32>::inlineCount()), 2);
  EXPECT_EQ((CBuffer<E48, 32>::inlineCount()), 1);
  EXPECT_EQ((CBuffer<E72, 32>::inlineCount()), 1);
  EXPECT_EQ((CBuffer<bool, 32>::inlineCount()), 32);
  EXPECT_EQ((CBuffer<double, 48>::inlineCount()), 6);
  EXPECT_EQ((CBuffer<Point, 48>::inlineCount()), 3);
  EXPECT_EQ((CBuffer<unsigned char, 48>::inlineCount()), 48);
  EXPECT_EQ((CBuffer<double, 64>::inlineCount()), 8);
  EXPECT_EQ((CBuffer<uint16_t, 24>::inlineCount()), 12);
  EXPECT_EQ((CBuffer<E32, 512>::inlineCount()), 16);
  // Even a room of zero bytes holds one element, so the inline count never drops to zero.
  EXPECT_EQ((CBuffer<double, 0>::inlineCount()), 1);
  // The object itself must contain the rounded-up room. A 72-byte element does not fit in 32
  // bytes, so the buffer has to be larger than its template argument suggests.
  EXPECT_GE(sizeof(CBuffer<E72, 32>), 72u);
}

// Asking for just one slot more than the current capacity forces a single growth step each time
// round the loop, which makes the whole sequence of capacities visible.
TEST(CBufferTest, SizingGrowsByHalfPlusOneAndLeavesInlineRoomOnce) {
  CBuffer<double, 64> buffer;
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.capacity(), 0);

  // Each value is the one before plus its half, rounded down, plus one: 4 + 2 + 1 = 7, then 7 + 3
  // + 1 = 11. The rule starts from 0, which gives 1.
  int const expected[] = {1, 2, 4, 7, 11, 17, 26, 40, 61, 92, 139};
  for (int capacity : expected) {
    double* before = buffer.data();
    buffer.updateCapacity(buffer.capacity() + 1);
    EXPECT_EQ(buffer.capacity(), capacity);
    // 64 bytes hold 8 doubles, so capacities 1 to 7 are inline and the step from 7 to 11 is the
    // one that leaves the inline room.
    EXPECT_EQ(buffer.isInline(), capacity <= 8) << capacity;
    if (before != nullptr && capacity > 8) {
      EXPECT_NE(buffer.data(), before) << "every growth past the inline room moves the storage";
    }
    // Writes each slot the capacity promises, so storage smaller than capacity() claims would be
    // overrun here, where a memory checker can report it.
    for (int i = 0; i < capacity; ++i)
      buffer[i] = i * 0.5;
  }
  // A need that is already met changes nothing; a large need takes several steps at once.
  double* data = buffer.data();
  buffer.updateCapacity(100);
  EXPECT_EQ(buffer.data(), data);
  EXPECT_EQ(buffer.capacity(), 139);

  CBuffer<double, 64> jump;
  // From 0 the steps are 1, 2, 4, 7, 11. The result is the first step that reaches 10, not 10
  // itself.
  jump.updateCapacity(10);
  EXPECT_EQ(jump.capacity(), 11);
}

// increaseCapacity sets the exact capacity it is given, without the half-plus-one rule of
// updateCapacity, and carries the old contents along. The values 10 + i are written in stages so
// that each move has something to preserve.
TEST(CBufferTest, IncreaseCapacityKeepsContentsInEveryCase) {
  CBuffer<int32_t, 16> buffer; // 4 inline
  buffer.increaseCapacity(3);
  ASSERT_TRUE(buffer.isInline());
  for (int i = 0; i < 3; ++i)
    buffer[i] = 10 + i;

  buffer.increaseCapacity(4); // still fits: nothing moves
  EXPECT_TRUE(buffer.isInline());
  buffer[3] = 13;

  buffer.increaseCapacity(9); // inline to heap
  EXPECT_FALSE(buffer.isInline());
  EXPECT_EQ(buffer.capacity(), 9);
  for (int i = 4; i < 9; ++i)
    buffer[i] = 10 + i;

  int32_t* heap = buffer.data();
  // Comparing with the old address is sound only because the new block is obtained while the old
  // one still exists; otherwise the allocator could hand the same address out again.
  buffer.increaseCapacity(20); // heap block reallocated: always a new block
  EXPECT_NE(buffer.data(), heap);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(buffer[i], 10 + i);

  // Two elements would fit in the inline room of four, yet the buffer does not go back there. Only
  // the first two values remain meaningful after this.
  buffer.increaseCapacity(2); // smaller: stays on the heap, capacity follows
  EXPECT_FALSE(buffer.isInline());
  EXPECT_EQ(buffer.capacity(), 2);
  EXPECT_EQ(buffer[1], 11);

  CBuffer<int32_t, 16> big;
  // Five elements of 4 bytes need 20 bytes, which is over the inline 16, so the inline room is
  // never used on the way.
  big.increaseCapacity(5); // from null straight to the heap
  EXPECT_NE(big.data(), nullptr);
  EXPECT_FALSE(big.isInline());
}

TEST(CBufferTest, AllocinitUsesInlineRoomWhenItFits) {
  CBuffer<unsigned char, 48> small;
  // 48 and 49 bytes are the two sides of the limit: a request that fills the room exactly is still
  // inline. The capacity is the requested count in both cases, with no growth rule applied.
  EXPECT_TRUE(small.allocinit(48) != nullptr);
  EXPECT_TRUE(small.isInline());
  EXPECT_EQ(small.capacity(), 48);

  CBuffer<unsigned char, 48> large;
  large.allocinit(49);
  EXPECT_FALSE(large.isInline());
  EXPECT_EQ(large.capacity(), 49);
}

TEST(CBufferTest, MoveFromInlineCopiesAndFromHeapTakesTheBlock) {
  CBuffer<unsigned char, 48> inlineSource;
  // allocinit returns the start of the storage, so the bytes can be written straight into it.
  std::memcpy(inlineSource.allocinit(5), "hello", 5);
  CBuffer<unsigned char, 48> target;
  target.allocinit(100); // its heap block is freed by the move
  // Inline bytes live inside the source object and their address cannot be handed over, so they
  // are copied into the target's own room. The target also takes the source's capacity of 5, not
  // the 48 that would fit.
  target.moveFrom(inlineSource);
  EXPECT_TRUE(target.isInline());
  EXPECT_EQ(target.capacity(), 5);
  EXPECT_EQ(std::memcmp(target.data(), "hello", 5), 0);
  // The source ends with no storage at all in both kinds of move, so its destructor has nothing to
  // free and the block has one owner.
  EXPECT_EQ(inlineSource.data(), nullptr);
  EXPECT_EQ(inlineSource.capacity(), 0);

  CBuffer<unsigned char, 48> heapSource;
  unsigned char* block = heapSource.allocinit(64);
  std::memset(block, 7, 64);
  CBuffer<unsigned char, 48> taker;
  taker.moveFrom(heapSource);
  // The same address shows that ownership of the heap block was passed on and no bytes were copied
  // to a new one.
  EXPECT_EQ(taker.data(), block);
  EXPECT_EQ(taker.capacity(), 64);
  EXPECT_EQ(heapSource.data(), nullptr);
  EXPECT_EQ(heapSource.capacity(), 0);

  // Without a check for this case the target would first free its block and then take it back from
  // itself.
  taker.moveFrom(taker); // onto itself: unchanged
  EXPECT_EQ(taker.data(), block);
  EXPECT_EQ(taker.capacity(), 64);
}

TEST(CBufferTest, CopyOfHeapBufferAllocatesBlockOfSameCapacity) {
  CBuffer<unsigned char, 48> source;
  unsigned char* block = source.allocinit(80);
  for (int i = 0; i < 80; ++i)
    block[i] = static_cast<unsigned char>(i);

  CBuffer<unsigned char, 48> target;
  std::memcpy(target.allocinit(3), "abc", 3);
  // The target starts inline with other bytes, so this covers leaving the inline room and
  // replacing old contents. The new block must be separate, or both destructors would free it.
  target.copy(source);
  EXPECT_FALSE(target.isInline());
  EXPECT_NE(target.data(), source.data());
  EXPECT_EQ(target.capacity(), 80);
  EXPECT_EQ(std::memcmp(target.data(), source.data(), 80), 0);

  target.copy(target);
  EXPECT_EQ(target.capacity(), 80);
  EXPECT_EQ(target[79], 79);

  // Copying an inline buffer lands in the inline room.
  CBuffer<unsigned char, 48> smallSource;
  std::memcpy(smallSource.allocinit(3), "xyz", 3);
  // The target holds a heap block of 80 here. A source of 3 bytes brings it back to the inline
  // room, unlike increaseCapacity, which stays on the heap when it gets smaller.
  target.copy(smallSource);
  EXPECT_TRUE(target.isInline());
  EXPECT_EQ(std::memcmp(target.data(), "xyz", 3), 0);

  // Value semantics built on copy and moveFrom.
  CBuffer<unsigned char, 48> copied(source);
  EXPECT_EQ(std::memcmp(copied.data(), block, 80), 0);
  CBuffer<unsigned char, 48> moved(std::move(copied));
  EXPECT_EQ(moved.capacity(), 80);
  // Reading a moved-from object is intended here: the move constructor promises the empty state
  // that moveFrom leaves behind.
  EXPECT_EQ(copied.data(), nullptr);
}

// A copy whose block is refused leaves its target as it was, storage and bytes, whether it was
// made by assignment or tried; a target that has the source's capacity, or a source that fits the
// inline room, asks for no block at all.
TEST(CBufferTest, ARefusedCopyLeavesItsTargetWhole) {
  using Bytes = CBuffer<unsigned char, 48>;
  // A count of 0 leaves the buffer without storage, which is a case of its own. The two seeds, 100
  // for the source and 1 for the target, give different bytes, so a half-made copy would show.
  auto filled = [](Bytes& buffer, int count, int seed) {
    if (count == 0)
      return;
    unsigned char* const data = buffer.allocinit(count);
    for (int i = 0; i < count; ++i)
      data[i] = static_cast<unsigned char>(seed + i);
  };
  // Takes the whole capacity as contents, which is right because filled writes each byte of it.
  auto bytes = [](Bytes const& buffer) {
    return std::vector<unsigned char>(buffer.data(), buffer.data() + buffer.capacity());
  };
  struct Case {
    char const* what;
    int target; // its capacity (0: no storage), inline up to 48
    int source;
    long blocks; // that the copy asks for
  };
  Case const cases[] = {
      {"inline target, heap source", 3, 80, 1},
      {"heap target, heap source of another capacity", 100, 80, 1},
      {"target without storage, heap source", 0, 80, 1},
      {"heap target, source of its capacity", 80, 80, 0},
      {"inline target, source of its capacity", 5, 5, 0},
      {"heap target, inline source", 100, 5, 0},
  };
  for (Case const& c : cases) {
    for (bool tried : {false, true}) {
      bool whole = false;
      // Refuses the first block, then the second, and so on until the copy succeeds. With one
      // block needed, k = 1 fails and k = 2 goes through; with none needed, k = 1 already goes
      // through. The limit of 3 stops the loop if the copy keeps failing.
      for (long k = 1; k <= 3 && !whole; ++k) {
        SCOPED_TRACE(std::string(c.what) + (tried ? ", tried" : ", assigned") + ", block " + std::to_string(k) + " refused");
        Bytes source, target;
        filled(source, c.source, 100);
        filled(target, c.target, 1);
        // Both the address and the bytes are saved, since a target with equal bytes in a new block
        // would not count as untouched.
        unsigned char const* const storage = target.data();
        std::vector<unsigned char> const before = c.target > 0 ? bytes(target) : std::vector<unsigned char>();
        bool copied = false;
        int refused = 0;
        long asked = 0;
        {
          // The refusal lasts only for this inner block. The vectors built by the checks below
          // allocate too and must not be refused, so the counters are read out before the scope
          // ends.
          qeltest::RefuseBlocks refuse(k);
          if (tried) {
            copied = target.tryCopy(source);
          } else {
            try {
              target = source;
              copied = true;
            } catch (std::bad_alloc const&) {
            }
          }
          refused = refuse.refused();
          asked = refuse.asked();
        }
        // tryCopy reports a refusal by returning false and assignment by throwing std::bad_alloc.
        // Both are folded into one flag that must agree with whether a block was really refused.
        EXPECT_EQ(copied, refused == 0);
        whole = copied;
        if (!copied) {
          EXPECT_EQ(target.data(), storage);
          EXPECT_EQ(target.capacity(), c.target);
          if (c.target > 0) {
            EXPECT_EQ(bytes(target), before);
          }
          continue;
        }
        // Reached only after a copy that succeeded, so the number of requests is that of a
        // complete copy.
        EXPECT_EQ(asked, c.blocks);
        ASSERT_EQ(target.capacity(), c.source);
        EXPECT_EQ(bytes(target), bytes(source));
        EXPECT_NE(target.data(), source.data());
      }
      EXPECT_TRUE(whole) << c.what << ": still refused at the last block tried";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Growth rules of the arrays

TEST(CArrayTest, NewArrayIsEmptyAndFirstAddIsInline) {
  // The array owns no storage until something is added, and capacity() then counts only the slots
  // taken up so far, not the eight ints that the inline room of 32 bytes could hold.
  CArray<int> array;
  EXPECT_EQ(array.getCount(), 0);
  EXPECT_EQ(array.capacity(), 0);
  EXPECT_EQ(array.Storage.data(), nullptr);
  array.add(5);
  EXPECT_EQ(array.getCount(), 1);
  EXPECT_EQ(array.capacity(), 1);
  EXPECT_TRUE(array.Storage.isInline());
  EXPECT_EQ(array[0], 5);
}

TEST(CArrayTest, AppendGrowsToTwiceTheCountPlusOne) {
  CArray<int> array;
  std::vector<int> capacities;
  for (int i = 0; i < 127; ++i) {
    array.add(i);
    // Notes a capacity only when it changes, so the list holds one entry for each growth.
    if (capacities.empty() || capacities.back() != array.capacity())
      capacities.push_back(array.capacity());
  }
  // A full array of n elements grows to 2n + 1: 3 becomes 7 and 7 becomes 15. The 127th element
  // fills the last capacity exactly.
  EXPECT_EQ(capacities, (std::vector<int>{1, 3, 7, 15, 31, 63, 127}));
  for (int i = 0; i < 127; ++i)
    ASSERT_EQ(array[i], i);
}

TEST(CArrayTest, FourPointersLeaveTheInlineRoomAtTheFourth) {
  int objects[4] = {};
  CArray<int*> array;
  int const capacities[] = {1, 3, 3, 7};
  int const* inlineRoom = nullptr;
  for (int i = 0; i < 4; ++i) {
    array.add(&objects[i]);
    EXPECT_EQ(array.capacity(), capacities[i]) << i;
    if (i == 0)
      inlineRoom = reinterpret_cast<int const*>(array.Storage.data());
    // The fourth append finds a full array of 3 and asks for 2 * 3 + 1 = 7 pointers. Seven do not
    // fit in the four inline slots, so the storage moves although four pointers would have fitted.
    EXPECT_EQ(array.Storage.isInline(), i < 3) << i;
  }
  EXPECT_NE(reinterpret_cast<int const*>(array.Storage.data()), inlineRoom);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(array[i], &objects[i]);

  // Sizing uses the fourth inline slot.
  CArray<int*> sized;
  // setItemCount uses the buffer's half-plus-one steps 1, 2, 4 and stops at 4, which is still
  // inline. Appending and sizing therefore give different capacities for the same count.
  sized.setItemCount(4);
  EXPECT_EQ(sized.capacity(), 4);
  EXPECT_TRUE(sized.Storage.isInline());
}

// insert opens a slot at the index and returns a reference to it for the caller to fill. Inserting
// 0, 1, 2 at the front leaves 2, 1, 0.
TEST(CArrayTest, InsertGrowsByTheAppendRule) {
  CArray<int> array;
  for (int i = 0; i < 3; ++i)
    array.insert(0) = i;
  EXPECT_EQ(array.capacity(), 3);
  // An index equal to the count is allowed and appends. It is also the insert that finds the array
  // full, so 3 grows to 2 * 3 + 1 = 7.
  array.insert(3) = 9;
  EXPECT_EQ(array.capacity(), 7);
  array.insert(1) = 7;
  std::vector<int> values;
  for (int i = 0; i < array.getCount(); ++i)
    values.push_back(array[i]);
  EXPECT_EQ(values, (std::vector<int>{2, 7, 1, 0, 9}));
}

TEST_F(ArrayLog, SetItemCountSizesAndShrinksFromTheLast) {
  CStructArray<Tracked> array;
  array.setItemCount(10);
  EXPECT_EQ(array.getCount(), 10);
  // The steps 1, 2, 4, 7, 11 stop at the first capacity that holds 10.
  EXPECT_EQ(array.capacity(), 11);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(array[i].Id, -1) << "new elements are default-constructed";
    array[i].Id = i;
  }
  Tracked* kept = &array[2];
  // Shrinking destroys elements 9 down to 3 and keeps the capacity, so the remaining elements stay
  // where they are and growing again needs no new block.
  array.setItemCount(3);
  EXPECT_EQ(array.getCount(), 3);
  EXPECT_EQ(array.capacity(), 11);
  EXPECT_EQ(g_destroyed, range(9, 3));
  EXPECT_EQ(&array[2], kept);

  g_destroyed.clear();
  // Setting the count it already has must neither destroy nor rebuild anything.
  array.setItemCount(3);
  EXPECT_TRUE(g_destroyed.empty());
}

TEST(CArrayTest, SetItemCountInitialisesPerPolicy) {
  CInitArray<cptr<int*>> refs;
  CInitArray<int> numbers;
  refs.setItemCount(5);
  // Plain ints are set to zero as well in a CInitArray, whereas a CArray leaves its new slots
  // unset.
  numbers.setItemCount(5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(refs[i], nullptr);
    EXPECT_EQ(numbers[i], 0);
  }
  EXPECT_EQ(refs.capacity(), 7);

  CArray<double> raw;
  raw.setItemCount(12); // left unset: only the count and capacity are defined
  EXPECT_EQ(raw.getCount(), 12);
  // One step beyond 11: 11 + 5 + 1 = 17.
  EXPECT_EQ(raw.capacity(), 17);
}

// ---------------------------------------------------------------------------------------------
// Destruction order, erase and insert with every policy

TEST_F(ArrayLog, ClearAndDestructorGoFromLastToFirst) {
  {
    CStructArray<Tracked> structs;
    CInitArray<Tracked> inits;
    CStructArray<TrackedObject> objects;
    for (int i = 0; i < 6; ++i) {
      // A temporary is logged at the end of each of these two statements, while the line for
      // objects passes the int itself.
      structs.add(Tracked(i));
      inits.add(Tracked(i));
      objects.add(i);
    }
    g_destroyed.clear(); // the temporaries above

    structs.clear();
    EXPECT_EQ(g_destroyed, range(5, 0));
    EXPECT_EQ(structs.getCount(), 0);
    g_destroyed.clear();
    inits.clear();
    EXPECT_EQ(g_destroyed, range(5, 0));
    g_destroyed.clear();

    for (int i = 10; i < 13; ++i)
      inits.add(i);
    // `objects` is destroyed first (declared last), then `inits`.
  }
  // At the end of the scope structs is already empty, objects logs 5 to 0 and the refilled inits
  // logs 12 to 10. Locals are destroyed in reverse order of declaration, so the two runs come in
  // that order.
  std::vector<int> expected = range(5, 0);
  for (int id : range(12, 10))
    expected.push_back(id);
  EXPECT_EQ(g_destroyed, expected);
}

TEST_F(ArrayLog, ClearKeepsTheStorage) {
  CStructArray<Tracked> array;
  for (int i = 0; i < 20; ++i)
    array.add(i);
  EXPECT_EQ(array.capacity(), 31);
  // The storage of a CStructArray is a block of pointers to separately held elements, hence the
  // double pointer.
  Tracked** block = array.Storage.data();
  array.clear();
  EXPECT_EQ(array.capacity(), 31);
  EXPECT_EQ(array.Storage.data(), block);
  for (int i = 0; i < 31; ++i)
    array.add(i);
  EXPECT_EQ(array.Storage.data(), block) << "no growth until the old capacity is used up";
  // The 32nd element is the first that finds the array full, and 2 * 31 + 1 = 63.
  array.add(31);
  EXPECT_NE(array.Storage.data(), block);
  EXPECT_EQ(array.capacity(), 63);
}

// Names the typed cases by the kind of array.
struct ArrayKindName {
  template <class Array>
  static std::string GetName(int) {
    // This check has to come first: a CArray of pointers also has a pointer as its storage type
    // and would otherwise be named CStructArray.
    if (std::is_same<typename Array::StorageType, typename Array::ValueType>::value)
      return "CArray";
    if (std::is_pointer<typename Array::StorageType>::value)
      return "CStructArray";
    return "CInitArray";
  }
};

// Runs the same test body once for elements held through pointers and once for elements held in
// place, as both kinds must behave alike from the outside.
template <class Array>
class EraseTest : public ArrayLog {};
using EraseArrays = ::testing::Types<CStructArray<Tracked>, CInitArray<Tracked>>;
TYPED_TEST_SUITE(EraseTest, EraseArrays, ArrayKindName);

TYPED_TEST(EraseTest, EraseDestroysOneAndKeepsTheOrder) {
  TypeParam array;
  for (int i = 0; i < 5; ++i)
    array.add(i);
  g_destroyed.clear();

  array.erase(4); // last: nothing moves
  EXPECT_EQ(g_destroyed, std::vector<int>{4});
  array.erase(0);
  // After the front element has gone the array holds 1, 2, 3, so index 1 is the element 2 and not
  // the element 1.
  array.erase(1); // the element 2
  EXPECT_EQ(g_destroyed, (std::vector<int>{4, 0, 2}));
  ASSERT_EQ(array.getCount(), 2);
  EXPECT_EQ(array[0].Id, 1);
  EXPECT_EQ(array[1].Id, 3);

  g_destroyed.clear();
  // From 1, 3 the inserts give 1, 7, 3, then 6, 1, 7, 3, then 6, 1, 7, 3, 8. Index 4 in the last
  // one equals the count and so appends.
  array.insert(1).Id = 7;
  array.insert(0).Id = 6;
  array.insert(4).Id = 8;
  EXPECT_TRUE(g_destroyed.empty()) << "inserting moves units as raw bytes";
  std::vector<int> ids;
  for (int i = 0; i < array.getCount(); ++i)
    ids.push_back(array[i].Id);
  EXPECT_EQ(ids, (std::vector<int>{6, 1, 7, 3, 8}));
}

// Growth moves only the block of pointers, so references to elements stay valid through appends,
// erases and inserts. Code that holds an element's address depends on this, and it would not hold
// for elements stored in place.
TEST_F(ArrayLog, StructArrayElementsNeverMove) {
  CStructArray<Tracked> array;
  Tracked* first = &array.add(Tracked(0));
  Tracked* fifth = nullptr;
  for (int i = 1; i <= 100; ++i) {
    Tracked& added = array.add(Tracked(i));
    if (i == 5)
      fifth = &added;
  }
  EXPECT_EQ(&array[0], first);
  EXPECT_EQ(&array[5], fifth);
  array.erase(2);
  // Erasing index 2 shifts the sixth element from index 5 to 4, and the insert at the front shifts
  // it back to 5. Its address stays the same through both.
  EXPECT_EQ(&array[4], fifth);
  array.insert(0);
  EXPECT_EQ(&array[5], fifth);
  EXPECT_EQ(array[1].Id, 0);
}

// ---------------------------------------------------------------------------------------------
// Search, copy and assignment

TEST(CArrayTest, FindRemoveAndAddUnique) {
  CArray<int> array;
  for (int v : {4, 8, 4, 15})
    array.add(v);

  struct Case {
    int value;
    int index;
  };
  // 4 is in the array twice and find returns the first index; -1 stands for a value that is not
  // there.
  for (Case c : {Case{4, 0}, Case{8, 1}, Case{15, 3}, Case{16, -1}})
    EXPECT_EQ(array.find(c.value), c.index) << c.value;

  // Removing a value that is absent is no error and changes nothing.
  array.remove(16);
  EXPECT_EQ(array.getCount(), 4);
  array.remove(4); // the first one only
  ASSERT_EQ(array.getCount(), 3);
  EXPECT_EQ(array[0], 8);
  EXPECT_EQ(array[1], 4);

  // addUnique returns a reference to the equal element if there is one, and otherwise to the one
  // it appends.
  int& existing = array.addUnique(4);
  EXPECT_EQ(&existing, &array[1]);
  EXPECT_EQ(array.getCount(), 3);
  array.addUnique(23);
  EXPECT_EQ(array.getCount(), 4);
  EXPECT_EQ(array[3], 23);
}

TEST(CArrayTest, ReferencesCompareByPointer) {
  int a = 0, b = 0, c = 0;
  CInitArray<cptr<int*>> refs;
  refs.add(&a);
  refs.add(&b);
  EXPECT_EQ(refs.find(&b), 1);
  EXPECT_EQ(refs.find(&c), -1);
  refs.addUnique(&a);
  EXPECT_EQ(refs.getCount(), 2);
  refs.remove(&a);
  ASSERT_EQ(refs.getCount(), 1);
  EXPECT_EQ(refs[0], &b);

  CStructArray<std::string> strings;
  strings.add("alpha");
  strings.add(std::string("beta"));
  EXPECT_EQ(strings.find(std::string("beta")), 1);
  // Strings are compared by their contents, so a literal finds the stored element and the
  // reference to that element comes back.
  EXPECT_EQ(&strings.addUnique("alpha"), &strings[0]);
  EXPECT_EQ(strings.find(std::string("gamma")), -1);
}

TEST_F(ArrayLog, AssignmentCopiesInOrderAfterDestroyingOwnElements) {
  CStructArray<Tracked> source;
  for (int i = 0; i < 5; ++i)
    source.add(i);
  CStructArray<Tracked> target;
  target.add(100);
  target.add(101);
  g_destroyed.clear();

  target = source;
  EXPECT_EQ(g_destroyed, (std::vector<int>{101, 100}));
  ASSERT_EQ(target.getCount(), 5);
  // Two appends left a capacity of 3, and assignment grows from there instead of starting afresh.
  // The copy constructor further down starts at 0 and reaches 7 for the same five elements.
  EXPECT_EQ(target.capacity(), 5) << "sized from the old capacity: 3 + 3 / 2 + 1";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(target[i].Id, i);
    EXPECT_NE(&target[i], &source[i]);
  }

  g_destroyed.clear();
  CStructArray<Tracked>& alias = target;
  // Both sides are the same object. As assignment destroys the target's elements before copying,
  // it must notice this first or it would copy from elements that are gone.
  target = alias;
  EXPECT_TRUE(g_destroyed.empty());
  EXPECT_EQ(target.getCount(), 5);

  CStructArray<Tracked> copied(source);
  EXPECT_EQ(copied.getCount(), 5);
  EXPECT_EQ(copied.capacity(), 7);
  EXPECT_EQ(copied[4].Id, 4);

  CStructArray<std::string> words;
  words.add("one");
  words.add("two");
  CStructArray<std::string> other;
  other = words;
  EXPECT_EQ(other[1], "two");
}

// One per inline room of 32 bytes, so that the fourth append moves a heap block to a new one
// and frees the old block.
struct Wide {
  // With the padding an element takes 40 bytes, so the inline room of 32 is rounded up to one
  // element.
  int64_t Id = 0;
  char Padding[32] = {};
};

template <class Array>
class SelfAddTest : public ::testing::Test {};
using SelfAddArrays = ::testing::Types<CArray<Wide>, CInitArray<Wide>>;
TYPED_TEST_SUITE(SelfAddTest, SelfAddArrays, ArrayKindName);

TYPED_TEST(SelfAddTest, AddingAnElementOfTheSameArrayWhileItGrows) {
  TypeParam array;
  array.add().Id = 0x5eed;
  // The argument refers to storage that the same call may replace. The new element must be made
  // before the old block is freed, or the source saved first; otherwise the copy would read freed
  // memory.
  for (int i = 0; i < 7; ++i)
    array.add(array[0]); // growths 1 -> 3 -> 7 -> 15 move the element being copied
  EXPECT_EQ(array.capacity(), 15);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(array[i].Id, 0x5eed) << i;
}

TEST_F(ArrayLog, ArrayOfKeepersDeletesItsObjects) {
  {
    CInitArray<CPtrKeeper<TrackedObject*>> owned;
    for (int i = 0; i < 5; ++i)
      owned.add(new TrackedObject(i)); // built from the pointer
    // add() without an argument appends an empty keeper, and the assignment then hands it the
    // object.
    owned.add() = new TrackedObject(5);
    EXPECT_EQ(owned.find(owned[2].Ptr), 2);
    // Erasing the keeper deletes the object it owns, while the other keepers are shifted without
    // deleting theirs.
    owned.erase(1);
    EXPECT_EQ(g_destroyed, std::vector<int>{1});
    g_destroyed.clear();
  }
  EXPECT_EQ(g_destroyed, (std::vector<int>{5, 4, 3, 2, 0}));
}

// ---------------------------------------------------------------------------------------------
// Keepers

struct KeeperObserved;
struct KeeperFixture : ArrayLog {};

// Records, while it is destroyed, whether a keeper still points at something.
struct KeeperObserved : qel::CCheckedObject {
  // The keeper's address is stored while the keeper may still be empty. The keeper has to outlive
  // this object's destructor, which reads through the pointer.
  KeeperObserved(int id, CPtrKeeper<KeeperObserved*> const* keeper) : Id(id), Keeper(keeper) {}
  ~KeeperObserved() override {
    g_destroyed.push_back(Id);
    // True means the keeper had already let go of its pointer when the delete began, so code
    // running in a destructor cannot reach the dying object through the keeper.
    SeenEmpty.push_back(Keeper->Ptr == nullptr);
  }
  int Id;
  CPtrKeeper<KeeperObserved*> const* Keeper;
  static std::vector<bool> SeenEmpty;
};
std::vector<bool> KeeperObserved::SeenEmpty;

TEST_F(KeeperFixture, KeeperClearsItsFieldBeforeDeleting) {
  // The fixture clears only g_destroyed, so this second static log has to be emptied here.
  KeeperObserved::SeenEmpty.clear();
  {
    CPtrKeeper<KeeperObserved*> keeper;
    EXPECT_EQ(keeper.Ptr, nullptr);
    keeper.reset(); // empty: nothing
    EXPECT_TRUE(g_destroyed.empty());

    keeper = new KeeperObserved(1, &keeper);
    KeeperObserved* second = new KeeperObserved(2, &keeper);
    // The old object is deleted during the assignment, with the field already null, and the new
    // pointer is in place afterwards.
    keeper = second; // the first goes first
    EXPECT_EQ(g_destroyed, std::vector<int>{1});
    EXPECT_EQ(keeper.Ptr, second);

    // Deleting the old object here would leave the keeper with a dangling pointer to the very
    // object it was given.
    keeper = second; // the object already held: unchanged
    EXPECT_EQ(g_destroyed, std::vector<int>{1});
    EXPECT_EQ(keeper->Id, 2);

    keeper.reset();
    EXPECT_EQ(keeper.Ptr, nullptr);
    keeper = new KeeperObserved(3, &keeper);
  }
  EXPECT_EQ(g_destroyed, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(KeeperObserved::SeenEmpty, (std::vector<bool>{true, true, true}));
  static_assert(!std::is_copy_constructible<CPtrKeeper<int*>>::value, "keepers are not copied");
  static_assert(!std::is_copy_assignable<CPtrKeeper<int*>>::value, "keepers are not copied");
}

// The count lives in the object itself and starts at 0, so each CPtrKeeperRef adds one for itself
// and the last one to go deletes the object.
struct Shared {
  int32_t refCount = 0;
  int Id = 0;
  ~Shared() { g_destroyed.push_back(Id); }
};

TEST_F(KeeperFixture, KeeperRefCountsItsHolders) {
  Shared* object = new Shared;
  object->Id = 7;
  // Held on the heap so that the test can choose the moment at which the last holder goes, after
  // the scoped ones.
  auto* first = new CPtrKeeperRef<Shared*>(object);
  EXPECT_EQ(object->refCount, 1);
  {
    CPtrKeeperRef<Shared*> second(object);
    EXPECT_EQ(object->refCount, 2);
    CPtrKeeperRef<Shared*> third(second);
    EXPECT_EQ(object->refCount, 3);
    third = second; // same object: unchanged
    CPtrKeeperRef<Shared*>& alias = third;
    // Giving up the object before taking it again could delete it if this were the only holder, so
    // the count must come out unchanged.
    third = alias;
    EXPECT_EQ(object->refCount, 3);
  }
  EXPECT_EQ(object->refCount, 1);
  EXPECT_TRUE(g_destroyed.empty());
  delete first;
  EXPECT_EQ(g_destroyed, std::vector<int>{7});

  // Reassigning gives up the old object.
  Shared* a = new Shared;
  a->Id = 1;
  Shared* b = new Shared;
  b->Id = 2;
  {
    CPtrKeeperRef<Shared*> ka(a);
    CPtrKeeperRef<Shared*> kb(b);
    // a loses its only holder and is deleted at once, while b goes from one holder to two. When
    // the scope ends b is logged once, by the second of them.
    ka = kb;
    EXPECT_EQ(g_destroyed, (std::vector<int>{7, 1}));
    EXPECT_EQ(b->refCount, 2);
    CPtrKeeperRef<Shared*> empty;
    EXPECT_EQ(empty.Ptr, nullptr);
  }
  EXPECT_EQ(g_destroyed, (std::vector<int>{7, 1, 2}));
}

struct PairPart {
  int Id = 0;
  PairPart() = default;
  PairPart(int id) : Id(id) {}
  PairPart(PairPart const&) = default;
  ~PairPart() { g_destroyed.push_back(Id); }
};

TEST_F(KeeperFixture, CptrStartsNullAndPairDestroysSecondFirst) {
  cptr<int*> ref;
  EXPECT_EQ(ref, nullptr);
  int value = 3;
  ref = &value;
  EXPECT_EQ(ref, &value);
  EXPECT_EQ(*ref, 3);

  {
    qel::CPair<PairPart, PairPart> pair(PairPart(1), PairPart(2));
    // The pair holds copies of the two temporaries, which were logged at the end of the line
    // above. Only the pair's own members should be seen from here on.
    g_destroyed.clear();
    EXPECT_EQ(pair.First.Id, 1);
    EXPECT_EQ(pair.Second.Id, 2);
  }
  EXPECT_EQ(g_destroyed, (std::vector<int>{2, 1}));
}

} // namespace
