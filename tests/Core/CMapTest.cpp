#include "Core/CMap.h"

#include "Core/CPtrKeeper.h"
#include "Core/CString.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qel::CMapFuncClass;

// Allocator policy that counts the blocks it hands out and takes back.
struct CountingAlloc {
  static inline int allocated = 0;
  static inline int freed = 0;
  static void* tryAllocmem(unsigned long size) {
    ++allocated;
    return qel::CQelMemAllocator::tryAllocmem(size);
  }
  static void* allocmem(unsigned long size) {
    ++allocated;
    return qel::CQelMemAllocator::allocmem(size);
  }
  static void* reallocmem(void* block, unsigned long size) { return qel::CQelMemAllocator::reallocmem(block, size); }
  static void freemem(void* block) {
    ++freed;
    qel::CQelMemAllocator::freemem(block);
  }
  static int live() { return allocated - freed; }
};

template <class K, class V>
using CountedMap = qel::CMapBase<K, V, CountingAlloc, qel::CString>;

// Checks the red-black properties, the parent links and (optionally) the search order below n;
// returns the subtree's black height and adds its node count to nodes.
template <class Map>
int checkSubtree(typename Map::CNodeData const* n, CMapFuncClass::CNode const* parent, bool checkOrder, int& nodes) {
  if (!n)
    return 1;
  ++nodes;
  EXPECT_EQ(n->parent, parent);
  EXPECT_TRUE(n->color == CMapFuncClass::kRed || n->color == CMapFuncClass::kBlack);
  using Node = typename Map::CNodeData;
  auto const* l = static_cast<Node const*>(n->left);
  auto const* r = static_cast<Node const*>(n->right);
  if (n->color == CMapFuncClass::kRed) {
    EXPECT_FALSE(l && l->color == CMapFuncClass::kRed) << "red node with a red left child";
    EXPECT_FALSE(r && r->color == CMapFuncClass::kRed) << "red node with a red right child";
  }
  if (checkOrder) {
    if (l) {
      EXPECT_LT(qel::compareMapKeys(l->key, n->key), 0);
    }
    if (r) {
      EXPECT_GT(qel::compareMapKeys(r->key, n->key), 0);
    }
  }
  int const lh = checkSubtree<Map>(l, n, checkOrder, nodes);
  int const rh = checkSubtree<Map>(r, n, checkOrder, nodes);
  EXPECT_EQ(lh, rh) << "unequal black heights";
  return lh + (n->color == CMapFuncClass::kBlack ? 1 : 0);
}

// Red-black properties, count, and strictly ascending iteration (which with the local order
// checks above proves the search order).
template <class Map>
void checkTree(Map const& m, bool checkOrder = true) {
  auto const* root = m.getRoot();
  if (root) {
    EXPECT_EQ(root->color, CMapFuncClass::kBlack) << "red root";
  }
  int nodes = 0;
  checkSubtree<Map>(root, nullptr, checkOrder, nodes);
  EXPECT_EQ(nodes, m.getCount());
  if (!checkOrder)
    return;
  int visited = 0;
  auto prev = m.end();
  for (auto it = m.begin(); it != m.end(); ++it, ++visited) {
    if (prev != m.end()) {
      EXPECT_LT(qel::compareMapKeys(prev.key(), it.key()), 0);
    }
    prev = it;
  }
  EXPECT_EQ(visited, m.getCount());
  EXPECT_TRUE(prev == m.back());
}

template <class Map, class Ref>
void expectSameContents(Map const& m, Ref const& ref) {
  ASSERT_EQ(m.getCount(), static_cast<int>(ref.size()));
  auto it = m.begin();
  for (auto const& [k, v] : ref) {
    ASSERT_TRUE(it != m.end());
    EXPECT_EQ(it.key(), k);
    EXPECT_EQ(it.value(), v);
    ++it;
  }
  EXPECT_TRUE(it == m.end());
}

// Same shape, colours, keys and values, in separate nodes.
template <class Node>
void expectSameShape(Node const* a, Node const* b) {
  ASSERT_EQ(a == nullptr, b == nullptr);
  if (!a)
    return;
  EXPECT_NE(a, b);
  EXPECT_EQ(a->key, b->key);
  EXPECT_EQ(a->value, b->value);
  EXPECT_EQ(a->color, b->color);
  expectSameShape(static_cast<Node const*>(a->left), static_cast<Node const*>(b->left));
  expectSameShape(static_cast<Node const*>(a->right), static_cast<Node const*>(b->right));
}

TEST(CMap, EmptyMap) {
  qel::CMap<int, int> m;
  EXPECT_EQ(m.getCount(), 0);
  EXPECT_EQ(m.getRoot(), nullptr);
  EXPECT_TRUE(m.begin() == m.end());
  EXPECT_TRUE(m.back() == m.end());
  EXPECT_TRUE(m.find(3) == m.end());
  EXPECT_EQ(m.findNode(3), nullptr);
  m.erase(3);
  m.clear();
  EXPECT_EQ(m.getCount(), 0);
  EXPECT_EQ(m.getRoot(), nullptr);

  qel::CMap<double, int> d;
  EXPECT_EQ(d.findNodeEqualOrSmaller(1.0), nullptr);
}

// Long random sequences of insertions, lookups and erasures against std::map: a wide key range
// (mostly growth) and a narrow one (the tree keeps shrinking and growing around a few keys).
TEST(CMap, RandomOperationsMatchStdMap) {
  for (int keyRange : {4000, 48}) {
    SCOPED_TRACE(keyRange);
    std::mt19937 rng(20240611u + unsigned(keyRange));
    std::uniform_int_distribution<int> keyDist(-keyRange / 2, keyRange / 2);
    std::uniform_int_distribution<int> opDist(0, 9);
    CountedMap<int, int> m;
    std::map<int, int> ref;
    int const liveBefore = CountingAlloc::live();
    for (int i = 0; i < 20000; ++i) {
      int const key = keyDist(rng);
      int const op = opDist(rng);
      if (op < 4) {
        int const allocatedBefore = CountingAlloc::allocated;
        bool const present = ref.count(key) != 0;
        auto* node = m.insertNode(key);
        EXPECT_EQ(CountingAlloc::allocated - allocatedBefore, present ? 0 : 1);
        if (present) {
          EXPECT_EQ(node->value, ref[key]);
        }
        node->value = i;
        ref[key] = i;
      } else if (op < 7) {
        auto* node = m.findNode(key);
        auto found = ref.find(key);
        if (found == ref.end()) {
          EXPECT_EQ(node, nullptr);
          EXPECT_TRUE(m.find(key) == m.end());
        } else {
          ASSERT_NE(node, nullptr);
          EXPECT_EQ(node->key, key);
          EXPECT_EQ(node->value, found->second);
          EXPECT_EQ(m.find(key).node, node);
        }
      } else {
        int const freedBefore = CountingAlloc::freed;
        m.erase(key);
        EXPECT_EQ(CountingAlloc::freed - freedBefore, int(ref.erase(key)));
      }
      if (i % 250 == 249) {
        checkTree(m);
        expectSameContents(m, ref);
        if (testing::Test::HasFailure())
          FAIL() << "after operation " << i;
      }
    }
    EXPECT_EQ(CountingAlloc::live() - liveBefore, m.getCount());
    m.clear();
    EXPECT_EQ(m.getRoot(), nullptr);
    EXPECT_EQ(m.getCount(), 0);
    EXPECT_EQ(CountingAlloc::live(), liveBefore);
  }
}

TEST(CMap, InsertReturnsExistingNodeAndOperatorBracketDefaultConstructs) {
  struct Value {
    int marker = 7;
  };
  CountedMap<int, Value> m;
  auto* a = m.insertNode(5);
  EXPECT_EQ(a->value.marker, 7);
  a->value.marker = 11;
  int const allocatedBefore = CountingAlloc::allocated;
  EXPECT_EQ(m.insertNode(5), a);
  EXPECT_EQ(&m[5], &a->value);
  EXPECT_EQ(CountingAlloc::allocated, allocatedBefore);
  EXPECT_EQ(m.getCount(), 1);
  EXPECT_EQ(a->value.marker, 11);

  EXPECT_EQ(m[6].marker, 7);
  EXPECT_EQ(m.getCount(), 2);
  EXPECT_EQ(CountingAlloc::allocated, allocatedBefore + 1);
}

// A block handed out holding other bytes, as a reused block or a sanitizer's filled one does.
struct DirtyAlloc {
  static void* tryAllocmem(unsigned long size) {
    void* block = qel::CQelMemAllocator::tryAllocmem(size);
    if (block)
      std::memset(block, 0xbe, size);
    return block;
  }
  static void* allocmem(unsigned long size) {
    void* block = qel::CQelMemAllocator::allocmem(size);
    std::memset(block, 0xbe, size);
    return block;
  }
  static void* reallocmem(void* block, unsigned long size) { return qel::CQelMemAllocator::reallocmem(block, size); }
  static void freemem(void* block) { qel::CQelMemAllocator::freemem(block); }
};

// A plain value that a new key brings in starts at zero, whatever its block held before: a
// counter kept in a map reads 0 for a key never seen.
TEST(CMap, OperatorBracketStartsAPlainValueAtZero) {
  qel::CMapBase<long, uint64_t, DirtyAlloc, qel::CString> counters;
  EXPECT_EQ(counters[4], 0u);
  counters[4] = 9;
  EXPECT_EQ(counters[4], 9u);
  qel::CMapBase<int, double, DirtyAlloc, qel::CString> numbers;
  EXPECT_EQ(numbers.insertNode(1)->value, 0.0);
  qel::CMapBase<int, void*, DirtyAlloc, qel::CString> pointers;
  EXPECT_EQ(pointers[2], nullptr);
}

// Erasing any key of a tree, whatever the shape around its node (leaf, one child, two children
// with the successor as the right child or deeper, the root), leaves every other key and value
// in its node, and iterators at other keys keep working.
TEST(CMap, EraseKeepsOtherNodesInPlace) {
  constexpr int kKeys = 64;
  for (int victim = 0; victim < kKeys; ++victim) {
    SCOPED_TRACE(victim);
    qel::CMap<int, std::string> m;
    // An order of insertion that gives a bushy tree with both successor layouts.
    for (int i = 0; i < kKeys; ++i)
      m[(i * 37) % kKeys] = "value " + std::to_string((i * 37) % kKeys);
    std::vector<std::string*> values(kKeys);
    std::vector<int const*> keys(kKeys);
    for (int k = 0; k < kKeys; ++k) {
      values[k] = &m.findNode(k)->value;
      keys[k] = &m.findNode(k)->key;
    }
    auto next = m.find(victim);
    ASSERT_TRUE(next != m.end());
    ++next;
    m.erase(victim);
    checkTree(m);
    EXPECT_EQ(m.findNode(victim), nullptr);
    EXPECT_EQ(m.getCount(), kKeys - 1);
    for (int k = 0; k < kKeys; ++k) {
      if (k == victim)
        continue;
      auto* node = m.findNode(k);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(&node->value, values[k]);
      EXPECT_EQ(&node->key, keys[k]);
      EXPECT_EQ(*values[k], "value " + std::to_string(k));
    }
    // The iterator at the successor walks on through the rest of the keys.
    int expected = victim + 1;
    for (; next != m.end(); ++next, ++expected)
      EXPECT_EQ(next.key(), expected);
    EXPECT_EQ(expected, kKeys);
  }
}

TEST(CMap, EraseAllAscendingAndDescending) {
  for (bool ascending : {true, false}) {
    SCOPED_TRACE(ascending);
    CountedMap<int, int> m;
    int const liveBefore = CountingAlloc::live();
    for (int i = 0; i < 300; ++i)
      m[(i * 7919) % 300] = i;
    for (int i = 0; i < 300; ++i) {
      int const key = ascending ? i : 299 - i;
      m.erase(key);
      EXPECT_EQ(m.findNode(key), nullptr);
      checkTree(m);
      if (testing::Test::HasFailure())
        FAIL() << "after erasing " << key;
    }
    EXPECT_EQ(m.getRoot(), nullptr);
    EXPECT_EQ(m.getCount(), 0);
    EXPECT_EQ(CountingAlloc::live(), liveBefore);
  }
}

TEST(CMap, EraseRootOfThreeNodeTree) {
  qel::CMap<int, int> m;
  m[2] = 20;
  m[1] = 10;
  m[3] = 30;
  ASSERT_EQ(m.getRoot()->key, 2);
  int* one = &m[1];
  int* three = &m[3];
  m.erase(2);
  checkTree(m);
  EXPECT_EQ(m.getRoot()->key, 3);
  EXPECT_EQ(&m.findNode(1)->value, one);
  EXPECT_EQ(&m.findNode(3)->value, three);
  m.erase(3);
  m.erase(1);
  EXPECT_EQ(m.getRoot(), nullptr);
  EXPECT_EQ(m.getCount(), 0);
}

// A black node with a red child is replaced by that child, which stays red: the fix-up runs for
// the black node's place before the child takes it.
TEST(CMap, ErasedBlackNodeLeavesItsRedChildRed) {
  qel::CMap<int, int> m;
  for (int k : {10, 5, 15, 3})
    m[k] = k;
  auto colorOf = [&m](int key) {
    auto* node = m.findNode(key);
    return node ? node->color : -1;
  };
  // 10 black over 5 and 15 black, 3 red below 5.
  ASSERT_EQ(colorOf(5), CMapFuncClass::kBlack);
  ASSERT_EQ(colorOf(3), CMapFuncClass::kRed);
  m.erase(5);
  checkTree(m);
  auto* root = m.getRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->key, 10);
  EXPECT_EQ(root->left, m.findNode(3));
  EXPECT_EQ(colorOf(10), CMapFuncClass::kBlack);
  EXPECT_EQ(colorOf(3), CMapFuncClass::kRed);
  EXPECT_EQ(colorOf(15), CMapFuncClass::kRed);
}

// Erasing a node destroys its value and then its key; clearing and destroying the map destroy
// every one of them.
TEST(CMap, ErasingAndFreeingDestroyValueThenKey) {
  static std::string log;
  struct Key {
    int id;
    Key(int i) : id(i) {}
    Key(Key const& other) : id(other.id) {}
    ~Key() { log += "k" + std::to_string(id) + " "; }
    int compare(int other) const { return id < other ? -1 : (id > other ? 1 : 0); }
  };
  struct Value {
    ~Value() { log += "v "; }
  };
  {
    qel::CMap<Key, Value> m;
    for (int i = 0; i < 3; ++i)
      m.insertNode(i);
    log.clear();
    m.erase(1);
    EXPECT_EQ(log, "v k1 ");
    m.erase(1);
    EXPECT_EQ(log, "v k1 ");
    m.clear();
    EXPECT_EQ(log, "v k1 v k0 v k2 ");
    m.insertNode(5);
    log.clear();
  }
  EXPECT_EQ(log, "v k5 ");
}

TEST(CMap, DoubleKeys) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  CountedMap<double, int> m;
  int const liveBefore = CountingAlloc::live();
  auto* negZero = m.insertNode(-0.0);
  EXPECT_EQ(m.findNode(0.0), negZero);
  EXPECT_EQ(m.insertNode(0.0), negZero);
  EXPECT_EQ(m.getCount(), 1);

  for (int i = -3; i <= 3; ++i)
    m.insertNode(double(i));
  EXPECT_EQ(m.getCount(), 7);
  EXPECT_EQ(m.findNode(0.0), negZero);

  // Every NaN is a new key that is never found again.
  for (int i = 0; i < 40; ++i) {
    auto* n = m.insertNode(nan);
    EXPECT_TRUE(std::isnan(n->key));
    EXPECT_EQ(m.getCount(), 8 + i);
  }
  EXPECT_EQ(m.findNode(nan), nullptr);
  m.erase(nan);
  EXPECT_EQ(m.getCount(), 47);
  checkTree(m, false);
  int visited = 0;
  for (auto it = m.begin(); it != m.end(); ++it)
    ++visited;
  EXPECT_EQ(visited, 47);
  m.clear();
  EXPECT_EQ(CountingAlloc::live(), liveBefore);
}

TEST(CMap, NaNKeysAmongNumbers) {
  // Numbers (each twice) and NaNs inserted in a mixed order, so that rotations move NaN nodes
  // above numbers: every number stays findable and unique, and the NaNs order after them.
  double const nan = std::numeric_limits<double>::quiet_NaN();
  qel::CMap<double, int> m;
  std::vector<double> numbers;
  for (int i = 0; i < 300; ++i)
    numbers.push_back(double((i * 7919) % 300) - 150.5);
  int nans = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < numbers.size(); ++i) {
      m[numbers[i]] = int(i);
      if (int(i % 3) == pass) {
        m.insertNode(pass == 0 ? nan : -nan);
        ++nans;
      }
    }
  }
  EXPECT_EQ(m.getCount(), int(numbers.size()) + nans);
  checkTree(m, false); // NaNs have no order among themselves
  for (double number : numbers) {
    auto* node = m.findNode(number);
    ASSERT_NE(node, nullptr) << number;
    EXPECT_EQ(node->key, number);
  }
  EXPECT_EQ(m.findNode(nan), nullptr);
  int seenNaNs = 0;
  double previous = -1e300;
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (std::isnan(it.key())) {
      ++seenNaNs;
      continue;
    }
    EXPECT_EQ(seenNaNs, 0) << "a number after a NaN";
    EXPECT_LT(previous, it.key());
    previous = it.key();
  }
  EXPECT_EQ(seenNaNs, nans);
  // Erasing the numbers leaves the NaNs, still in a valid tree.
  for (double number : numbers)
    m.erase(number);
  EXPECT_EQ(m.getCount(), nans);
  checkTree(m, false);
}

TEST(CMap, FindNodeEqualOrSmaller) {
  qel::CMap<double, int> m;
  m[4.0] = 4;
  m[1.0] = 1;
  m[2.0] = 2;
  struct Case {
    double given;
    int expected;
  };
  for (Case c : {Case{2.0, 2}, Case{3.0, 2}, Case{9.0, 4}, Case{0.5, 1}, Case{1.0, 1}, Case{-7.0, 1}, Case{4.0, 4}}) {
    auto* node = m.findNodeEqualOrSmaller(c.given);
    ASSERT_NE(node, nullptr) << c.given;
    EXPECT_EQ(node->value, c.expected) << c.given;
  }
  // A larger tree against a linear search.
  qel::CMap<double, int> big;
  for (int i = 0; i < 200; ++i)
    big[double((i * 53) % 200) * 0.5] = i;
  for (double g = -1.0; g < 101.0; g += 0.25) {
    double want = g < 0.0 ? 0.0 : std::floor(g * 2.0) / 2.0;
    if (want > 99.5)
      want = 99.5;
    auto* node = big.findNodeEqualOrSmaller(g);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->key, want) << g;
  }
}

TEST(CMap, PointerKeysOrderByUnsignedAddress) {
  auto ptr = [](uintptr_t a) { return reinterpret_cast<char const*>(a); };
  std::vector<uintptr_t> addresses = {0x8000000000000000u, 0x10u, 0xfffffffffffffff0u, 0x7ffffffffffffff0u, 0x1000u};
  qel::CMap<char const*, int> m;
  for (uintptr_t a : addresses)
    m[ptr(a)] = int(a & 0xff);
  std::sort(addresses.begin(), addresses.end());
  auto it = m.begin();
  for (uintptr_t a : addresses) {
    ASSERT_TRUE(it != m.end());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(it.key()), a);
    ++it;
  }
  checkTree(m);

  // Maps keyed by a non-owning object pointer are searched with the plain pointer.
  struct Obj {
    int id;
  };
  Obj objs[3] = {{0}, {1}, {2}};
  qel::CMap<qel::cptr<Obj*>, int> refs;
  for (Obj& o : objs)
    refs[&o] = o.id;
  Obj* second = &objs[1];
  ASSERT_NE(refs.findNode(second), nullptr);
  EXPECT_EQ(refs.findNode(second)->value, 1);
  EXPECT_EQ(refs.findNode(static_cast<Obj const*>(&objs[2]))->value, 2);
  refs.erase(second);
  EXPECT_EQ(refs.findNode(second), nullptr);
  EXPECT_EQ(refs.getCount(), 2);
}

TEST(CMap, IntegerKeysSignedAndSearchedByEnum) {
  enum Slot { kLow = -5, kHigh = 9 };
  enum class Id : int { kA = 3 };
  qel::CMap<int, int> m;
  m[kHigh] = 1;
  m[kLow] = 2;
  m[Id::kA] = 3;
  m[-1] = 4;
  EXPECT_EQ(m.findNode(kLow)->value, 2);
  EXPECT_EQ(m.find(Id::kA).value(), 3);
  std::vector<int> order;
  for (auto it = m.begin(); it != m.end(); ++it)
    order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<int>{-5, -1, 3, 9}));
  EXPECT_EQ(m.back().key(), 9);
}

TEST(CMap, CopyIsDeepWithSameShape) {
  using Inner = CountedMap<int, int>;
  CountedMap<int, Inner> source;
  for (int i = 0; i < 50; ++i)
    for (int j = 0; j <= i % 4; ++j)
      source[i][j] = i * 10 + j;

  int const liveBefore = CountingAlloc::live();
  CountedMap<int, Inner> copy(source);
  EXPECT_EQ(CountingAlloc::live() - liveBefore, 50 + 123); // one block for each outer and inner node
  EXPECT_EQ(copy.getCount(), 50);
  checkTree(copy);
  using Node = CountedMap<int, Inner>::CNodeData;
  std::function<void(Node const*, Node const*)> sameShape = [&](Node const* a, Node const* b) {
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a)
      return;
    EXPECT_NE(a, b);
    EXPECT_EQ(a->key, b->key);
    EXPECT_EQ(a->color, b->color);
    expectSameShape(a->value.getRoot(), b->value.getRoot());
    EXPECT_EQ(a->value.getCount(), b->value.getCount());
    sameShape(static_cast<Node const*>(a->left), static_cast<Node const*>(b->left));
    sameShape(static_cast<Node const*>(a->right), static_cast<Node const*>(b->right));
  };
  sameShape(source.getRoot(), copy.getRoot());

  // Changing the copy leaves the source alone.
  for (int i = 0; i < 50; i += 2)
    copy.erase(i);
  copy[1][0] = -1;
  copy[1].erase(1);
  EXPECT_EQ(source.getCount(), 50);
  EXPECT_EQ(source[1][0], 10);
  EXPECT_EQ(source[1].getCount(), 2);
  checkTree(source);

  // Assignment frees the old nodes, then copies; assigning a map to itself changes nothing.
  CountedMap<int, Inner> target;
  target[99][1] = 1;
  target = source;
  sameShape(source.getRoot(), target.getRoot());
  auto* rootBefore = target.getRoot();
  auto const& alias = target;
  target = alias;
  EXPECT_EQ(target.getRoot(), rootBefore);
  sameShape(source.getRoot(), target.getRoot());

  CountedMap<int, Inner> empty;
  target = empty;
  EXPECT_EQ(target.getRoot(), nullptr);
  EXPECT_EQ(target.getCount(), 0);
  CountedMap<int, Inner> emptyCopy(empty);
  EXPECT_EQ(emptyCopy.getRoot(), nullptr);
}

TEST(CMap, CopyAllocatesOneBlockPerNodeAndFreesThemAll) {
  int const liveBefore = CountingAlloc::live();
  {
    CountedMap<int, int> source;
    for (int i = 0; i < 100; ++i)
      source[i] = i;
    CountedMap<int, int> copy(source);
    EXPECT_EQ(CountingAlloc::live() - liveBefore, 200);
    CountedMap<int, int> other;
    other[1] = 1;
    other = copy;
    EXPECT_EQ(CountingAlloc::live() - liveBefore, 300);
  }
  EXPECT_EQ(CountingAlloc::live(), liveBefore);
}

// String keys order code value by code value as unsigned numbers, whatever the width of each
// string; a string that ends first orders first.
TEST(CMap, StringKeys) {
  qel::CString wide0100;
  wide0100 += 0x100;
  ASSERT_TRUE(wide0100.isWide());
  std::vector<qel::CString> expected = {"", "Z", "a", "ab", "abc", "b", "~", "\xe9", "\xff", wide0100};
  qel::CMap<qel::CString, int> m;
  for (int i : {7, 2, 9, 0, 4, 8, 1, 6, 3, 5})
    m[expected[i]] = i;
  checkTree(m);
  int index = 0;
  for (auto it = m.begin(); it != m.end(); ++it, ++index) {
    EXPECT_EQ(it.key().compare(expected[index]), 0) << index;
    EXPECT_EQ(it.value(), index);
  }
  EXPECT_EQ(index, 10);

  // A 32-bit string with the same code values is the same key, in both directions.
  qel::CString wideAbc("abc");
  wideAbc.forceWideCharNoCheck();
  ASSERT_TRUE(wideAbc.isWide());
  EXPECT_EQ(m.insertNode(wideAbc), m.findNode("abc"));
  EXPECT_EQ(m.getCount(), 10);
  qel::CMap<qel::CString, int> wideKeys;
  wideKeys[wideAbc] = 1;
  EXPECT_EQ(wideKeys.findNode(qel::CString("abc")), wideKeys.getRoot());
  EXPECT_EQ(wideKeys.findNode("abc"), wideKeys.getRoot());
  EXPECT_EQ(wideKeys.findNode("ab"), nullptr);

  // Lookup, insertion and erasure by byte text; the inserted key has storage of its own.
  char text[] = "name";
  char const* name = text;
  m[name] = 42;
  text[0] = 'N';
  EXPECT_EQ(m.findNode("name")->value, 42);
  EXPECT_EQ(m.findNode(name), nullptr);
  EXPECT_EQ(m.find(qel::CString("name")).value(), 42);
  m.erase("name");
  EXPECT_EQ(m.findNode("name"), nullptr);
  EXPECT_EQ(m.getCount(), 10);
}

TEST(CMap, ConstAccess) {
  qel::CMap<int, int> m;
  m[1] = 10;
  m[2] = 20;
  qel::CMap<int, int> const& c = m;
  EXPECT_EQ(c.findNode(2)->value, 20);
  EXPECT_TRUE(c.find(3) == c.end());
  int sum = 0;
  for (auto it = c.begin(); it != c.end(); ++it)
    sum += it.value();
  EXPECT_EQ(sum, 30);
  EXPECT_EQ(c.back().key(), 2);
}

} // namespace
