#pragma once
// Ordered map with unique keys: a red-black tree of individually allocated nodes, without a
// sentinel node. Nodes never move while their key is in the map, so references to keys and
// values stay valid until that key is erased or the map is cleared, assigned or destroyed.
//
// The rebalancing logic, which does not depend on the key and value types, lives once in
// CMapFuncClass; CMapBase adds everything that touches keys and values.

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "Core/CMemoryBlockPoolAllocator.h"

namespace qel {

class CString;

// Three-way order of map keys: negative when the node's key orders before the given key, 0 when
// they are the same key, positive when the node's key orders after it.
//   - a key class with a compare member (strings): the sign of nodeKey.compare(given);
//   - doubles (and any mix with a floating-point value): numeric order; 0.0 and -0.0 are the
//     same key. A NaN orders after every number and is never the same key as anything, itself
//     included: each NaN inserted is a key of its own, after the NaNs already there, and a
//     search for a NaN finds nothing. The numbers keep one consistent order around them;
//   - integers and enumerations: signed order;
//   - pointers and anything that converts to a pointer: addresses as unsigned numbers.
// Specialise it for a key type that fits none of these.
template <class Key, class Given, class = void>
struct CMapKeyOrder {
  template <class T>
  static bool isNaN(T const& value) {
    if constexpr (std::is_floating_point_v<T>)
      return value != value;
    else
      return false;
  }
  static int compare(Key const& nodeKey, Given const& given) {
    if constexpr (std::is_floating_point_v<Key> || std::is_floating_point_v<Given>) {
      static_assert(std::is_arithmetic_v<Key> && std::is_arithmetic_v<Given>, "no order for these map keys");
      bool const nodeIsNaN = isNaN(nodeKey);
      bool const givenIsNaN = isNaN(given);
      if (nodeIsNaN || givenIsNaN)
        return nodeIsNaN && !givenIsNaN ? 1 : -1; // a NaN node orders only after a number
      if (nodeKey == given)
        return 0;
      return nodeKey > given ? 1 : -1;
    } else if constexpr ((std::is_integral_v<Key> || std::is_enum_v<Key>) &&
                         (std::is_integral_v<Given> || std::is_enum_v<Given>)) {
      long long const a = static_cast<long long>(nodeKey);
      long long const b = static_cast<long long>(given);
      return a < b ? -1 : (a > b ? 1 : 0);
    } else {
      static_assert(std::is_convertible_v<Key const&, void const*> && std::is_convertible_v<Given const&, void const*>,
                    "no order for these map keys");
      uintptr_t const a = reinterpret_cast<uintptr_t>(static_cast<void const*>(nodeKey));
      uintptr_t const b = reinterpret_cast<uintptr_t>(static_cast<void const*>(given));
      return a < b ? -1 : (a > b ? 1 : 0);
    }
  }
};

// Keys with a compare member (the framework's strings, against a string or a char const*).
template <class Key, class Given>
struct CMapKeyOrder<Key, Given, std::void_t<decltype(std::declval<Key const&>().compare(std::declval<Given const&>()))>> {
  static int compare(Key const& nodeKey, Given const& given) { return nodeKey.compare(given); }
};

template <class Key, class Given>
inline int compareMapKeys(Key const& nodeKey, Given const& given) {
  return CMapKeyOrder<Key, Given>::compare(nodeKey, given);
}

// Tree logic shared by every map. Its one field is the map's root, the first field of every map.
class CMapFuncClass {
public:
  enum : int32_t { kBlack = 0, kRed = 1 };

  // Links of a node; CMapBase::CNodeData puts the key and the value behind them.
  struct CNode {
    CNode* left;
    CNode* right;
    CNode* parent;
    int32_t color; // kRed or kBlack
  };

  // Rebalances after the red node x was linked in as a leaf.
  void insertFixup(CNode* x);
  // Unlinks z with rebalancing; z's block and data are left alone. When z has two children, its
  // in-order successor takes its place by relinking, so no node changes its key or value.
  void deleteNode(CNode* z);
  // Restores the black heights after the place x lost a black node.
  void deleteFixup(CNode* x);

  CNode* root = nullptr;

private:
  // A link of a node by side: the mirrored cases of the fix-ups are one code with the sides
  // swapped.
  using CSide = CNode* CNode::*;
  // Turns x down toward `down`: its child on the other side takes its place. Toward left is the
  // usual left rotation.
  void rotate(CNode* x, CSide down, CSide up);
};

template <class K, class V, class Alloc, class Str>
class CMapBase : public CMapFuncClass {
public:
  struct CNodeData : CNode {
    template <class Given>
    explicit CNodeData(Given const& given) : key(static_cast<K>(given)) {}
    CNodeData(CNodeData const& other) : CNode(), key(other.key), value(other.value) {}
    CNodeData& operator=(CNodeData const&) = delete;

    K key;
    V value{}; // a class value is default-constructed, a plain one starts at zero
  };

  template <bool Const>
  class CIterator {
  public:
    using Node = std::conditional_t<Const, CNodeData const, CNodeData>;
    using Value = std::conditional_t<Const, V const, V>;

    CIterator() = default;
    explicit CIterator(Node* n) : node(n) {}
    template <bool C = Const, class = std::enable_if_t<C>>
    CIterator(CIterator<false> const& other) : node(other.node) {}

    K const& key() const { return node->key; }
    Value& value() const { return node->value; }

    // To the next key in order; the end iterator after the greatest key.
    CIterator& operator++() {
      CNode const* n = node;
      if (n->right) {
        n = n->right;
        while (n->left)
          n = n->left;
      } else {
        CNode const* p = n->parent;
        while (p && n == p->right) {
          n = p;
          p = p->parent;
        }
        n = p;
      }
      node = static_cast<Node*>(const_cast<CNode*>(n));
      return *this;
    }

    bool operator==(CIterator const& other) const { return node == other.node; }
    bool operator!=(CIterator const& other) const { return node != other.node; }

    Node* node = nullptr;
  };
  using iterator = CIterator<false>;
  using const_iterator = CIterator<true>;

  CMapBase() = default;
  CMapBase(CMapBase const& other) {
    if (other.root)
      root = copyNode(other.getRoot(), nullptr);
    count = other.count;
  }
  CMapBase& operator=(CMapBase const& other) {
    if (this == &other)
      return *this;
    // Copied before the old nodes go: a refused block leaves this map as it was.
    CNode* copied = other.root ? copyNode(other.getRoot(), nullptr) : nullptr;
    if (root)
      freeAllChilds(getRoot());
    root = copied;
    count = other.count;
    return *this;
  }
  ~CMapBase() {
    if (root)
      freeAllChilds(getRoot());
  }

  int getCount() const { return count; }
  // Exchanges the nodes of the two maps: no block is asked for, so a change made ready in a map
  // of its own takes its place without a refusal part way.
  void swapWith(CMapBase& other) noexcept {
    std::swap(root, other.root);
    std::swap(count, other.count);
  }
  CNodeData* getRoot() { return static_cast<CNodeData*>(root); }
  CNodeData const* getRoot() const { return static_cast<CNodeData const*>(root); }

  // The node of the key, inserted with a default-constructed value when absent. A present key's
  // node is returned unchanged. A refused block of a new node throws std::bad_alloc, the map
  // unchanged.
  template <class Given>
  CNodeData* insertNode(Given const& given) {
    return insertNodeWith<false>(given);
  }
  // The same for a caller that can go without the key: null, the map unchanged, when the block
  // of a new node is refused (a system without memory).
  template <class Given>
  [[nodiscard]] CNodeData* tryInsertNode(Given const& given) {
    return insertNodeWith<true>(given);
  }

  template <class Given>
  V& operator[](Given const& given) {
    return insertNode(given)->value;
  }

  template <bool Checked, class Given>
  CNodeData* insertNodeWith(Given const& given) {
    CNode* parent = nullptr;
    CNode* n = root;
    int order = 0;
    while (n) {
      order = compareMapKeys(static_cast<CNodeData*>(n)->key, given);
      if (order == 0)
        return static_cast<CNodeData*>(n);
      parent = n;
      n = order > 0 ? n->left : n->right;
    }
    void* block = Alloc::tryAllocmem(sizeof(CNodeData));
    if (block == nullptr) {
      if constexpr (Checked)
        return nullptr;
      else
        throw std::bad_alloc();
    }
    CNodeData* node;
    try {
      node = new (block) CNodeData(given);
    } catch (...) {
      // A key or value whose copy was refused: the node's block goes back, the map is as it was.
      Alloc::freemem(block);
      throw;
    }
    link(node, parent, order);
    return node;
  }

  // Moves the node of `given` out of `other` and into this map under `key`, value and all: no
  // block is asked for and no value is copied, so a change made ready in a map of its own can hand
  // its items over where nothing may be refused. False, both maps as they were, where `other` has
  // no such node or this map already holds `key`.
  template <class Given>
  bool transferNode(CMapBase& other, Given const& given, K const& key) noexcept {
    static_assert(std::is_nothrow_copy_assignable<K>::value, "a node moves under a key copied without a block");
    CNodeData* node = other.findNode(given);
    if (!node || &other == this)
      return false;
    CNode* parent = nullptr;
    CNode* n = root;
    int order = 0;
    while (n) {
      order = compareMapKeys(static_cast<CNodeData*>(n)->key, key);
      if (order == 0)
        return false;
      parent = n;
      n = order > 0 ? n->left : n->right;
    }
    other.deleteNode(node);
    --other.count;
    node->key = key;
    link(node, parent, order);
    return true;
  }

  template <class Given>
  CNodeData* findNode(Given const& given) {
    return const_cast<CNodeData*>(static_cast<CMapBase const*>(this)->findNode(given));
  }
  template <class Given>
  CNodeData const* findNode(Given const& given) const {
    CNode const* n = root;
    while (n) {
      int const order = compareMapKeys(static_cast<CNodeData const*>(n)->key, given);
      if (order == 0)
        return static_cast<CNodeData const*>(n);
      n = order > 0 ? n->left : n->right;
    }
    return nullptr;
  }

  template <class Given>
  iterator find(Given const& given) {
    return iterator(findNode(given));
  }
  template <class Given>
  const_iterator find(Given const& given) const {
    return const_iterator(findNode(given));
  }

  // The node with the greatest key not above the given one; when every key is above it, the
  // node with the smallest key; null for an empty map.
  template <class Given>
  CNodeData* findNodeEqualOrSmaller(Given const& given) {
    CNode* n = root;
    CNode* below = nullptr;
    CNode* last = nullptr;
    while (n) {
      int const order = compareMapKeys(static_cast<CNodeData*>(n)->key, given);
      if (order == 0)
        return static_cast<CNodeData*>(n);
      last = n;
      if (order > 0) {
        n = n->left;
      } else {
        below = n;
        n = n->right;
      }
    }
    // Without a key below, the search went left all the way: the last node is the smallest.
    return static_cast<CNodeData*>(below ? below : last);
  }

  // Removes the key's node, destroying its value and then its key; nothing when it is absent.
  template <class Given>
  void erase(Given const& given) {
    CNodeData* node = findNode(given);
    if (!node)
      return;
    deleteNode(node);
    node->~CNodeData();
    Alloc::freemem(node);
    --count;
  }

  void clear() {
    if (!root)
      return;
    freeAllChilds(getRoot());
    root = nullptr;
    count = 0;
  }

  iterator begin() { return iterator(leftmost()); }
  const_iterator begin() const { return const_iterator(const_cast<CMapBase*>(this)->leftmost()); }
  iterator end() { return iterator(); }
  const_iterator end() const { return const_iterator(); }
  iterator back() { return iterator(rightmost()); }
  const_iterator back() const { return const_iterator(const_cast<CMapBase*>(this)->rightmost()); }

  // Hangs a new node below `parent` on the side the search for its key ended (`order`).
  void link(CNodeData* node, CNode* parent, int order) noexcept {
    node->parent = parent;
    node->left = nullptr;
    node->right = nullptr;
    node->color = kRed;
    if (!parent)
      root = node;
    else if (order > 0)
      parent->left = node;
    else
      parent->right = node;
    insertFixup(node);
    ++count;
  }

  // A copy of the source's subtree with the same shape and colours, hung below parent. A refused
  // block throws std::bad_alloc, with what was copied of the subtree freed.
  static CNodeData* copyNode(CNodeData const* source, CNode* parent) {
    void* block = Alloc::allocmem(sizeof(CNodeData));
    CNodeData* node;
    try {
      node = new (block) CNodeData(*source);
    } catch (...) {
      Alloc::freemem(block);
      throw;
    }
    node->parent = parent;
    node->color = source->color;
    node->left = nullptr;
    node->right = nullptr;
    try {
      if (source->left)
        node->left = copyNode(static_cast<CNodeData const*>(source->left), node);
      if (source->right)
        node->right = copyNode(static_cast<CNodeData const*>(source->right), node);
    } catch (...) {
      freeAllChilds(node);
      throw;
    }
    return node;
  }

  // Frees the node's subtree, the node included, in post-order.
  static void freeAllChilds(CNodeData* node) {
    if (node->left)
      freeAllChilds(static_cast<CNodeData*>(node->left));
    if (node->right)
      freeAllChilds(static_cast<CNodeData*>(node->right));
    node->~CNodeData();
    Alloc::freemem(node);
  }

  int32_t count = 0;

private:
  CNodeData* leftmost() {
    CNode* n = root;
    if (n)
      while (n->left)
        n = n->left;
    return static_cast<CNodeData*>(n);
  }
  CNodeData* rightmost() {
    CNode* n = root;
    if (n)
      while (n->right)
        n = n->right;
    return static_cast<CNodeData*>(n);
  }
};

template <class K, class V>
class CMap : public CMapBase<K, V, CQelMemAllocator, CString> {
public:
  CMap() = default;
  CMap(CMap const&) = default;
  CMap& operator=(CMap const&) = default;
  ~CMap() {}
};

} // namespace qel
