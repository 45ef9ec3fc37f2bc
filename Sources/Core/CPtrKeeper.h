#pragma once
// Pointer holders, each templated on a pointer type (CPtrKeeper<CFoo*>):
//   CPtrKeeper     owns its object and deletes it when reset, given another object or destroyed.
//   CPtrKeeperRef  holds a shared object whose first field is its reference count (plain or atomic).
//   cptr           an object pointer that is not owned, null until set.
// and CPair, two values. The held pointer is the single field of each holder and is read
// directly by its users.

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace qel {

template <class P>
class CPtrKeeper {
  static_assert(std::is_pointer<P>::value, "CPtrKeeper takes a pointer type");

public:
  using Type = std::remove_pointer_t<P>;

  CPtrKeeper() = default;
  explicit CPtrKeeper(P object) : Ptr(object) {}
  CPtrKeeper(CPtrKeeper const&) = delete;
  CPtrKeeper& operator=(CPtrKeeper const&) = delete;
  ~CPtrKeeper() { reset(); }

  // Deletes the object held so far (the keeper reads as empty while that runs), then keeps the
  // new one. Giving the keeper the object it already holds changes nothing.
  CPtrKeeper& operator=(P object) {
    if (object != Ptr) {
      reset();
      Ptr = object;
    }
    return *this;
  }

  // Empties the keeper, then deletes the object that it held.
  void reset() {
    P old = Ptr;
    Ptr = nullptr;
    delete old;
  }

  P get() const { return Ptr; }
  operator P() const { return Ptr; }
  P operator->() const { return Ptr; }
  Type& operator*() const { return *Ptr; }

  P Ptr = nullptr;
};

// The shared object's first field is its count, 0 when it is constructed: either a plain
// `int32_t refCount`, whose holders then stay on one thread, or a `std::atomic<int32_t>
// refCount`, whose holders may be taken and dropped on several threads at once.
template <class P>
class CPtrKeeperRef {
  static_assert(std::is_pointer<P>::value, "CPtrKeeperRef takes a pointer type");

public:
  using Type = std::remove_pointer_t<P>;

  CPtrKeeperRef() = default;
  // Takes the object: one more holder.
  explicit CPtrKeeperRef(P object) : Ptr(object) { retain(); }
  CPtrKeeperRef(CPtrKeeperRef const& other) : Ptr(other.Ptr) { retain(); }
  CPtrKeeperRef& operator=(CPtrKeeperRef const& other) {
    if (other.Ptr != Ptr) {
      P old = Ptr;
      Ptr = other.Ptr;
      retain();
      release(old);
    }
    return *this;
  }
  ~CPtrKeeperRef() { release(Ptr); }

  P get() const { return Ptr; }
  operator P() const { return Ptr; }
  P operator->() const { return Ptr; }
  Type& operator*() const { return *Ptr; }

  P Ptr = nullptr;

private:
  using Count = std::remove_cv_t<decltype(Type::refCount)>;
  static constexpr bool kAtomic = std::is_same<Count, std::atomic<int32_t>>::value;
  static_assert(kAtomic || std::is_same<Count, int32_t>::value,
                "the shared object's count is a 32-bit signed integer, plain or atomic");

  void retain() {
    if (Ptr == nullptr)
      return;
    if constexpr (kAtomic)
      Ptr->refCount.fetch_add(1, std::memory_order_relaxed);
    else
      ++Ptr->refCount;
  }
  // The last holder deletes the object. A plain count is not lowered at the last holder (when two
  // holders of one object end together, GCC cannot see that the first one left the count above 1
  // and reports a use after free for the second).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
  static void release(P object) {
    if (object == nullptr)
      return;
    if constexpr (kAtomic) {
      if (object->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete object;
    } else {
      if (object->refCount == 1)
        delete object;
      else
        --object->refCount;
    }
  }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
};

template <class P>
class cptr {
  static_assert(std::is_pointer<P>::value, "cptr takes a pointer type");

public:
  using Type = std::remove_pointer_t<P>;

  cptr() = default;
  cptr(P object) : Ptr(object) {}

  P get() const { return Ptr; }
  operator P() const { return Ptr; }
  P operator->() const { return Ptr; }
  Type& operator*() const { return *Ptr; }

  P Ptr = nullptr;
};

// Two values; destroyed second first.
template <class A, class B>
struct CPair {
  CPair() = default;
  CPair(A const& a, B const& b) : First(a), Second(b) {}

  bool operator==(CPair const& other) const { return First == other.First && Second == other.Second; }
  bool operator!=(CPair const& other) const { return !(*this == other); }

  A First{};
  B Second{};
};

} // namespace qel
