#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CFreeItemList.h"
#include "Core/CIncrementalBuffer.h"
#include "Core/CLinkedListTail.h"
#include "Core/CPyramidalBuffer.h"

namespace {

struct Rec {
  int Value = 0;
  Rec* next = nullptr;
};

template <class List>
std::vector<int> values(List const& list) {
  std::vector<int> out;
  for (Rec const& r : list)
    out.push_back(r.Value);
  return out;
}

int pyramidSize(int k) { return qel::CPyramidalBuffer<Rec>::blockSize(k); }

// Appends a record holding value; false when the list could not take one.
template <class List>
bool append(List& list, int value) {
  Rec* r = list.allocateItem();
  if (r == nullptr)
    return false;
  r->Value = value;
  return true;
}

TEST(CLinkedListTail, GrowsByDoublingBlocksAndRecordsNeverMove) {
  qel::CLinkedListTail<Rec> list;
  std::vector<Rec*> records;
  // Records needed before block k is added: 0, 1, 3, 7 (blocks of 1, 2, 4, 8).
  int const blocksAfter[15] = {1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};
  for (int i = 0; i < 15; ++i) {
    Rec* r = list.allocateItem();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->next, nullptr);
    r->Value = i;
    records.push_back(r);
    EXPECT_EQ(list.getStorage().getBlockCount(), blocksAfter[i]) << "after record " << i;
  }
  EXPECT_EQ(list.getStorage().capacity(), 15);
  for (int i = 0; i < 15; ++i) {
    int k = blocksAfter[i] - 1;
    Rec* r = records[static_cast<std::size_t>(i)];
    // A fresh block is handed out in address order; earlier records stay where they were.
    EXPECT_EQ(r, list.getStorage().getBlock(k) + (i - (pyramidSize(k) - 1))) << i;
    EXPECT_EQ(r->Value, i);
  }
  EXPECT_EQ(list.getLast(), records[14]);
  EXPECT_EQ(list.getCount(), 15);
  // The next record needs the block of 16.
  Rec* sixteenth = list.allocateItem();
  EXPECT_EQ(sixteenth, list.getStorage().getBlock(4));
  EXPECT_EQ(list.getStorage().getBlockCount(), 5);
}

TEST(CLinkedListTail, FreedRecordsAreReusedLastFreedFirst) {
  qel::CLinkedListTail<Rec> list;
  Rec* a = list.allocateItem();
  Rec* b = list.allocateItem();
  Rec* c = list.allocateItem(); // blocks of 1 and 2 are now used up
  list.removeItem(b, a);
  list.removeFirst(); // a
  EXPECT_EQ(values(list), (std::vector<int>{0}));
  EXPECT_EQ(list.getFirst(), c);
  EXPECT_EQ(list.allocateItem(), a);
  EXPECT_EQ(list.allocateItem(), b);
  EXPECT_EQ(list.getStorage().getBlockCount(), 2);
  // Cleared records go to the front of the free chain in list order, ahead of older free ones.
  Rec* d = list.allocateItem(); // grows: block of 4, three records left free
  list.removeFirst();           // c
  list.clear();                 // a, b, d
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(list.getLast(), nullptr);
  EXPECT_EQ(list.getCount(), 0);
  std::vector<Rec*> expected = {a, b, d, c};
  for (Rec* e : expected)
    EXPECT_EQ(list.allocateItem(), e);
  EXPECT_EQ(list.getStorage().getBlockCount(), 3);
  EXPECT_EQ(list.getLast()->next, nullptr);
}

TEST(CLinkedListTail, KeepsOrderFromFirstToLastThroughRemovals) {
  qel::CLinkedListTail<Rec> list;
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(append(list, i));
  // Walk and drop the odd values, as a caller that fires events does.
  Rec* prev = nullptr;
  for (Rec* r = list.getFirst(); r != nullptr;) {
    if (r->Value % 2 != 0) {
      r = list.removeItem(r, prev);
    } else {
      prev = r;
      r = r->next;
    }
  }
  EXPECT_EQ(values(list), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(list.getLast()->Value, 4); // the last record (5) was removed: last moved back
  EXPECT_EQ(list.getCount(), 3);
  ASSERT_TRUE(append(list, 6));
  EXPECT_EQ(values(list), (std::vector<int>{0, 2, 4, 6}));
  // Removing the last record by its predecessor, then the first.
  Rec* third = list.getFirst()->next->next;
  list.removeItem(list.getLast(), third);
  list.removeFirst();
  EXPECT_EQ(values(list), (std::vector<int>{2, 4}));
  EXPECT_EQ(list.getLast(), third);
  list.removeFirst();
  list.removeFirst();
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(list.getLast(), nullptr);
  ASSERT_TRUE(append(list, 7));
  EXPECT_EQ(values(list), (std::vector<int>{7}));
  EXPECT_EQ(list.getFirst(), list.getLast());
}

TEST(CIncrementalBuffer, HandsOutRecordsInBlocksUpToTheLimit) {
  qel::CIncrementalBuffer<int, 4, 16> words;
  std::vector<int*> handed;
  for (int i = 0; i < 256; ++i) {
    int* w = words.allocateItem();
    ASSERT_NE(w, nullptr) << i;
    EXPECT_EQ(*w, 0);
    *w = i;
    handed.push_back(w);
    EXPECT_EQ(words.getBlockCount(), i / 16 + 1);
    EXPECT_EQ(w, words.getBlock(i / 16) + i % 16);
  }
  EXPECT_EQ(words.allocateItem(), nullptr);
  EXPECT_EQ(words.getCount(), 256);
  EXPECT_EQ(words.getBlockCount(), 16);
  for (std::size_t i = 0; i < handed.size(); ++i)
    EXPECT_EQ(*handed[i], static_cast<int>(i));
}

TEST(CIncrementalBuffer, ListAllocationFailsAtTheBlockLimitAndRecovers) {
  qel::CLinkedListTail<Rec, qel::CIncrementalBuffer<Rec, 1, 2>> list;
  for (int i = 0; i < 4; ++i)
    ASSERT_NE(list.allocateItem(), nullptr);
  Rec* last = list.getLast();
  EXPECT_EQ(list.allocateItem(), nullptr);
  EXPECT_EQ(list.getCount(), 4);
  EXPECT_EQ(list.getLast(), last);
  EXPECT_EQ(list.getLast()->next, nullptr);
  Rec* first = list.getFirst();
  list.removeFirst();
  EXPECT_EQ(list.allocateItem(), first);
  EXPECT_EQ(list.getStorage().getBlockCount(), 2);
}

struct Counted {
  ~Counted() { ++destroyed; }
  static int destroyed;
  Counted* next = nullptr;
};
int Counted::destroyed = 0;

TEST(CIncrementalBuffer, StoragesFreeBlocksWithoutDestroyingRecords) {
  Counted::destroyed = 0;
  {
    qel::CLinkedListTail<Counted, qel::CIncrementalBuffer<Counted, 2, 4>> a;
    qel::CLinkedListTail<Counted> b;
    for (int i = 0; i < 5; ++i) {
      a.allocateItem();
      b.allocateItem();
    }
  }
  EXPECT_EQ(Counted::destroyed, 0);
}

TEST(CFreeItemList, ReusesFreedRecordsAndGrowsByDoublingBlocks) {
  qel::CFreeItemList<Rec> pool;
  Rec* a = pool.allocateItem();
  Rec* b = pool.allocateItem();
  Rec* c = pool.allocateItem();
  EXPECT_EQ(pool.getStorage().getBlockCount(), 2);
  EXPECT_EQ(c, b + 1);
  a->next = c; // a caller's own chain through next
  pool.freeItem(a);
  pool.freeItem(c);
  Rec* again = pool.allocateItem();
  EXPECT_EQ(again, c);
  EXPECT_EQ(again->next, nullptr);
  EXPECT_EQ(pool.allocateItem(), a);
  Rec* d = pool.allocateItem();
  EXPECT_EQ(pool.getStorage().getBlockCount(), 3);
  EXPECT_EQ(d, pool.getStorage().getBlock(2));
  EXPECT_NE(d, b);
}

} // namespace
