#include "Core/CUpdateNotifier.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Gate.h"
#include "Support/RefuseBlocks.h"

using qel::CUpdateData;
using qel::CUpdateListener;
using qel::CUpdateNotifier;

namespace {

void const* key(long id) {
  return reinterpret_cast<void const*>(static_cast<intptr_t>(id));
}

// Test objects come straight from the system heap rather than from the pool, so that the address
// sanitizer sees every use of one after it was freed.
template <class Base>
class OnSystemHeap : public Base {
public:
  using Base::Base;
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* block) noexcept { ::operator delete(block); }
};

// A plain notifier on the system heap; not a derived class, so its type does not change while it is
// destroyed.
CUpdateNotifier* newNotifier() {
  return ::new (::operator new(sizeof(CUpdateNotifier))) CUpdateNotifier;
}
void deleteNotifier(CUpdateNotifier* notifier) {
  notifier->~CUpdateNotifier();
  ::operator delete(notifier);
}

struct Delivery {
  CUpdateListener* listener;
  CUpdateData const* data;
  bool operator==(Delivery const& o) const { return listener == o.listener && data == o.data; }
};

// Writes each update it receives to a shared log, then runs its action. It leaves detaching to the
// base destructor.
class RecordingListener : public OnSystemHeap<CUpdateListener> {
public:
  explicit RecordingListener(std::vector<Delivery>& log) : m_log(log) {}
  void onUpdate(CUpdateData const* data) override {
    m_log.push_back({this, data});
    if (action)
      action();
  }
  std::function<void()> action;

private:
  std::vector<Delivery>& m_log;
};

// A store-like notifier: the key is a name, and the id is its length plus 100.
class NamedNotifier : public CUpdateNotifier {
public:
  long getFilter(void const* k) override { return 100 + long(std::strlen(static_cast<char const*>(k))); }
};

// Listeners in ascending address order, as a notifier calls them.
std::vector<RecordingListener*> sorted(std::vector<RecordingListener*> listeners) {
  std::sort(listeners.begin(), listeners.end(), std::less<RecordingListener*>());
  return listeners;
}

} // namespace

TEST(CUpdateNotifier, UpdatesReachOnlyTheListenersOfTheRecordsFilter) {
  std::vector<Delivery> log;
  auto* notifier = newNotifier();
  auto* onZero = new RecordingListener(log);
  auto* onSeven = new RecordingListener(log);
  auto* onEight = new RecordingListener(log);
  onZero->setUpdateNotifier(notifier, nullptr);
  onSeven->setUpdateNotifier(notifier, key(7));
  onEight->setUpdateNotifier(notifier, key(8));
  EXPECT_EQ(onSeven->getFilterId(), 7);
  EXPECT_EQ(onSeven->getUpdateNotifier(), notifier);

  CUpdateData const seven{nullptr, 7};
  CUpdateData const eight{notifier, 8};
  CUpdateData const nobody{nullptr, 9};
  CUpdateData const zero{nullptr, 0};
  struct Case {
    CUpdateData const* data;
    std::vector<Delivery> expected;
  };
  Case const cases[] = {
      {&seven, {{onSeven, &seven}}},
      {&eight, {{onEight, &eight}}},
      {&nobody, {}},
      {nullptr, {{onZero, nullptr}}},
      {&zero, {{onZero, &zero}}},
  };
  for (Case const& c : cases) {
    log.clear();
    notifier->sendUpdate(c.data);
    EXPECT_EQ(log, c.expected) << "filter " << (c.data ? c.data->FilterId : 0);
  }

  // The key's own value is the filter id: an address works as well as a small number.
  static int parameter;
  auto* onAddress = new RecordingListener(log);
  onAddress->setUpdateNotifier(notifier, &parameter);
  CUpdateData const byAddress{nullptr, long(reinterpret_cast<intptr_t>(&parameter))};
  log.clear();
  notifier->sendUpdate(&byAddress);
  EXPECT_EQ(log, (std::vector<Delivery>{{onAddress, &byAddress}}));

  delete onZero;
  delete onSeven;
  delete onEight;
  delete onAddress;
  deleteNotifier(notifier);
}

TEST(CUpdateNotifier, ListenersOfOneFilterRunInAscendingAddressOrder) {
  std::vector<Delivery> log;
  CUpdateNotifier notifier;
  std::vector<RecordingListener*> listeners;
  for (int i = 0; i < 6; ++i)
    listeners.push_back(new RecordingListener(log));
  // Attach in an order unrelated to the addresses, one twice.
  for (int i : {3, 0, 5, 1, 4, 2, 3})
    listeners[i]->setUpdateNotifier(&notifier, key(2));

  CUpdateData const update{nullptr, 2};
  notifier.sendUpdate(&update);
  std::vector<Delivery> expected;
  for (RecordingListener* l : sorted(listeners))
    expected.push_back({l, &update});
  EXPECT_EQ(log, expected);

  // Detaching all but one leaves that one; detaching the last leaves no one.
  for (int i = 1; i < 6; ++i)
    listeners[i]->setUpdateNotifier(nullptr, nullptr);
  log.clear();
  notifier.sendUpdate(&update);
  EXPECT_EQ(log, (std::vector<Delivery>{{listeners[0], &update}}));
  listeners[0]->setUpdateNotifier(nullptr, nullptr);
  log.clear();
  notifier.sendUpdate(&update);
  EXPECT_TRUE(log.empty());
  for (RecordingListener* l : listeners)
    delete l;
}

TEST(CUpdateNotifier, SetUpdateNotifierMovesAndNullDetaches) {
  std::vector<Delivery> log;
  CUpdateNotifier first;
  NamedNotifier second;
  RecordingListener listener(log);
  CUpdateData const five{nullptr, 5};
  CUpdateData const six{nullptr, 6};
  CUpdateData const named{nullptr, 105};

  listener.setUpdateNotifier(&first, key(5));
  first.sendUpdate(&five);
  ASSERT_EQ(log.size(), 1u);

  // Another key on the same notifier moves the listener to the new filter.
  listener.setUpdateNotifier(&first, key(6));
  log.clear();
  first.sendUpdate(&five);
  first.sendUpdate(&six);
  EXPECT_EQ(log, (std::vector<Delivery>{{&listener, &six}}));

  // Another notifier: gone from the first, attached under the second's id for the key.
  listener.setUpdateNotifier(&second, "gain!");
  EXPECT_EQ(listener.getFilterId(), 105);
  EXPECT_EQ(listener.getUpdateNotifier(), &second);
  log.clear();
  first.sendUpdate(&six);
  second.sendUpdate(&named);
  EXPECT_EQ(log, (std::vector<Delivery>{{&listener, &named}}));

  // Null only detaches; the filter id stays.
  listener.setUpdateNotifier(nullptr, nullptr);
  EXPECT_EQ(listener.getUpdateNotifier(), nullptr);
  EXPECT_EQ(listener.getFilterId(), 105);
  log.clear();
  second.sendUpdate(&named);
  EXPECT_TRUE(log.empty());
}

TEST(CUpdateNotifier, DestroyingTheNotifierFirstOrphansItsListeners) {
  std::vector<Delivery> log;
  auto* notifier = newNotifier();
  auto* a = new RecordingListener(log);
  auto* b = new RecordingListener(log);
  a->setUpdateNotifier(notifier, key(1));
  b->setUpdateNotifier(notifier, key(2));
  deleteNotifier(notifier);
  EXPECT_TRUE(log.empty()); // no listener is called on the way out
  EXPECT_EQ(a->getUpdateNotifier(), nullptr);
  EXPECT_EQ(b->getUpdateNotifier(), nullptr);
  EXPECT_EQ(b->getFilterId(), 2);

  // An orphan attaches elsewhere without touching the dead notifier.
  CUpdateNotifier other;
  a->setUpdateNotifier(&other, key(3));
  CUpdateData const three{nullptr, 3};
  other.sendUpdate(&three);
  EXPECT_EQ(log, (std::vector<Delivery>{{a, &three}}));
  delete a;
  delete b;
  log.clear();
  other.sendUpdate(&three);
  EXPECT_TRUE(log.empty());
}

// A notifier joins the registry of live notifiers without a block (one of static lifetime is made
// while the host loads the library, where a refused block could not be caught), and leaves it from
// wherever it stands among the notifiers that share its stripe, the others staying registered.
TEST(CUpdateNotifier, ANotifierRegistersWithoutABlockAndLeavesFromAnyPlaceInTheRegistry) {
  constexpr int kNotifiers = 4 * CUpdateNotifier::kStripeCount; // several to a stripe
  std::vector<CUpdateNotifier*> notifiers;
  notifiers.reserve(kNotifiers);
  {
    qeltest::RefuseBlocks refuse;
    for (int i = 0; i < kNotifiers; ++i)
      notifiers.push_back(newNotifier());
    EXPECT_EQ(0, refuse.asked());
  }
  std::vector<Delivery> log;
  std::vector<std::unique_ptr<RecordingListener>> listeners;
  for (CUpdateNotifier* notifier : notifiers) {
    listeners.push_back(std::make_unique<RecordingListener>(log));
    listeners.back()->setUpdateNotifier(notifier, key(1));
  }
  // Gone in an order of their own: first, last and middle places of every stripe's notifiers.
  std::vector<int> order(kNotifiers);
  for (int i = 0; i < kNotifiers; ++i)
    order[size_t(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (size_t n = 0; n < order.size() / 2; ++n) {
    deleteNotifier(notifiers[size_t(order[n])]);
    EXPECT_EQ(listeners[size_t(order[n])]->getUpdateNotifier(), nullptr);
  }
  // The others are still found: a new listener attaches to each and hears it.
  for (size_t n = order.size() / 2; n < order.size(); ++n) {
    CUpdateNotifier* notifier = notifiers[size_t(order[n])];
    RecordingListener late(log);
    late.setUpdateNotifier(notifier, key(2));
    EXPECT_EQ(late.getFilterId(), 2);
    log.clear();
    CUpdateData const two{nullptr, 2};
    notifier->sendUpdate(&two);
    EXPECT_EQ(log, (std::vector<Delivery>{{&late, &two}}));
  }
  for (size_t n = order.size() / 2; n < order.size(); ++n)
    deleteNotifier(notifiers[size_t(order[n])]);
  for (auto const& listener : listeners)
    EXPECT_EQ(listener->getUpdateNotifier(), nullptr);
}

TEST(CUpdateNotifier, ANotifierThatIsGoneIsRecordedButNotAttached) {
  std::vector<Delivery> log;
  RecordingListener listener(log);
  auto* gone = newNotifier();
  uintptr_t volatile address = reinterpret_cast<uintptr_t>(gone); // kept as a number: it is never used
  deleteNotifier(gone);
  auto* const dangling = reinterpret_cast<CUpdateNotifier*>(address);
  listener.setUpdateNotifier(dangling, key(4));
  EXPECT_EQ(listener.getUpdateNotifier(), dangling);
  EXPECT_EQ(listener.getFilterId(), 0);
  // Leaving it again (and destroying the listener) touches nothing either.
  listener.setUpdateNotifier(nullptr, nullptr);
}

TEST(CUpdateNotifier, DestroyingAListenerFirstDetachesIt) {
  std::vector<Delivery> log;
  CUpdateNotifier notifier;
  auto* a = new RecordingListener(log);
  auto* b = new RecordingListener(log);
  a->setUpdateNotifier(&notifier, key(1));
  b->setUpdateNotifier(&notifier, key(1));
  delete a;
  CUpdateData const one{nullptr, 1};
  notifier.sendUpdate(&one);
  EXPECT_EQ(log, (std::vector<Delivery>{{b, &one}}));
  delete b;
  log.clear();
  notifier.sendUpdate(&one);
  EXPECT_TRUE(log.empty());
}

// A listener's onUpdate changes the set being delivered: it detaches or destroys itself, or
// destroys a listener before or after it. Every listener still present when its turn comes is
// called once; one that is gone is not.
TEST(CUpdateNotifier, ListenersDetachAndDestroyListenersFromInsideOnUpdate) {
  enum Action { DetachSelf, DestroySelf, DestroyNext, DestroyPrevious, DestroyAllOthers };
  for (Action action : {DetachSelf, DestroySelf, DestroyNext, DestroyPrevious, DestroyAllOthers}) {
    SCOPED_TRACE(int(action));
    std::vector<Delivery> log;
    CUpdateNotifier notifier;
    std::vector<RecordingListener*> listeners;
    for (int i = 0; i < 4; ++i) {
      listeners.push_back(new RecordingListener(log));
      listeners.back()->setUpdateNotifier(&notifier, key(1));
    }
    listeners = sorted(listeners);
    std::vector<RecordingListener*> alive = listeners;
    auto destroy = [&](RecordingListener* l) {
      alive.erase(std::find(alive.begin(), alive.end(), l));
      delete l;
    };
    CUpdateData const one{nullptr, 1};
    RecordingListener* actor = listeners[1];
    std::vector<Delivery> expected;
    switch (action) {
    case DetachSelf:
      actor->action = [actor] { actor->setUpdateNotifier(nullptr, nullptr); };
      expected = std::vector<Delivery>{{listeners[0], &one}, {actor, &one}, {listeners[2], &one}, {listeners[3], &one}};
      break;
    case DestroySelf:
      actor->action = [&, actor] { destroy(actor); };
      expected = std::vector<Delivery>{{listeners[0], &one}, {actor, &one}, {listeners[2], &one}, {listeners[3], &one}};
      break;
    case DestroyNext:
      actor->action = [&] { destroy(listeners[2]); };
      expected = std::vector<Delivery>{{listeners[0], &one}, {actor, &one}, {listeners[3], &one}};
      break;
    case DestroyPrevious:
      actor->action = [&] { destroy(listeners[0]); };
      expected = std::vector<Delivery>{{listeners[0], &one}, {actor, &one}, {listeners[2], &one}, {listeners[3], &one}};
      break;
    case DestroyAllOthers:
      actor->action = [&, actor] {
        for (RecordingListener* l : listeners)
          if (l != actor)
            destroy(l);
      };
      expected = std::vector<Delivery>{{listeners[0], &one}, {actor, &one}};
      break;
    }
    notifier.sendUpdate(&one);
    EXPECT_EQ(log, expected);

    // The next update reaches exactly those still attached.
    for (RecordingListener* l : alive)
      l->action = nullptr;
    log.clear();
    notifier.sendUpdate(&one);
    expected.clear();
    for (RecordingListener* l : alive)
      if (action != DetachSelf || l != actor)
        expected.push_back({l, &one});
    EXPECT_EQ(log, expected);
    for (RecordingListener* l : alive)
      delete l;
  }
}

TEST(CUpdateNotifier, AListenerSendsAndAttachesOnItsOwnNotifier) {
  std::vector<Delivery> log;
  CUpdateNotifier notifier;
  RecordingListener first(log);
  RecordingListener second(log);
  RecordingListener late(log);
  CUpdateData const one{nullptr, 1};
  CUpdateData const two{nullptr, 2};
  first.setUpdateNotifier(&notifier, key(1));
  second.setUpdateNotifier(&notifier, key(2));
  first.action = [&] {
    late.setUpdateNotifier(&notifier, key(2));
    notifier.sendUpdate(&two);
  };
  notifier.sendUpdate(&one);
  std::vector<RecordingListener*> const twoOrder = sorted({&second, &late});
  EXPECT_EQ(log, (std::vector<Delivery>{{&first, &one}, {twoOrder[0], &two}, {twoOrder[1], &two}}));
}

namespace {

struct ItemOwner {
  std::vector<CUpdateData const*> changes;
};

// Attaches to a store-like notifier by item name and forwards each update to its owner.
class ItemListener : public qel::CAppDataListener<ItemOwner> {
public:
  void onUpdate(CUpdateData const* data) override { Owner->changes.push_back(data); }
};

} // namespace

TEST(CUpdateNotifier, AnOwnedListenerTakesItsFilterFromTheNotifiersKey) {
  NamedNotifier store;
  ItemOwner owner;
  ItemListener listener;
  EXPECT_EQ(listener.Owner, nullptr);
  listener.Owner = &owner;
  listener.setUpdateNotifier(&store, "bank");
  CUpdateData const bank{&store, 104};
  CUpdateData const other{&store, 105};
  store.sendUpdate(&other);
  store.sendUpdate(&bank);
  EXPECT_EQ(owner.changes, (std::vector<CUpdateData const*>{&bank}));
}

// ---------------------------------------------------------------------------------------------
// Several threads at once; this suite also runs under the thread and address sanitizers.

namespace {

// Detaches in its own destructor, as a listener must when it can die while another thread sends.
class CountingListener : public OnSystemHeap<CUpdateListener> {
public:
  static constexpr uint32_t kAlive = 0x600dcafe;
  explicit CountingListener(std::atomic<long>& calls, std::atomic<long>& deadCalls) : m_calls(calls), m_deadCalls(deadCalls) {}
  ~CountingListener() override {
    setUpdateNotifier(nullptr, nullptr);
    m_magic.store(0, std::memory_order_relaxed);
  }
  void onUpdate(CUpdateData const*) override {
    if (m_magic.load(std::memory_order_relaxed) != kAlive)
      m_deadCalls.fetch_add(1, std::memory_order_relaxed);
    m_calls.fetch_add(1, std::memory_order_relaxed);
  }

private:
  std::atomic<uint32_t> m_magic{kAlive};
  std::atomic<long>& m_calls;
  std::atomic<long>& m_deadCalls;
};

} // namespace

// Senders keep replacing their notifiers (destroying the old ones, with listeners attached) and send
// on them and on one shared notifier, while other threads attach, move, detach and destroy
// listeners against whatever notifier a slot holds, dead ones included. Each thread does a fixed
// amount of work; how much of it overlaps depends on scheduling, so only what holds for every
// interleaving is checked.
TEST(CUpdateNotifierConcurrent, SendersAndListenersComeAndGo) {
  constexpr int kSenders = 3;
  constexpr int kListenerThreads = 3;
  constexpr int kListenersEach = 8;
  constexpr int kGenerations = 100;
  constexpr int kOperations = 4000;
  constexpr int kSendsEach = 20;
  constexpr int kFilters = 3;

  std::atomic<long> calls{0};
  std::atomic<long> deadCalls{0};
  auto* shared = newNotifier();
  // Slot kSenders holds the shared notifier; the others belong to one sender each.
  std::atomic<CUpdateNotifier*> slots[kSenders + 1];
  for (int s = 0; s < kSenders; ++s)
    slots[s].store(newNotifier());
  slots[kSenders].store(shared);
  std::vector<CountingListener*> leftovers[kListenerThreads];

  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      for (int g = 0; g < kGenerations; ++g) {
        CUpdateNotifier* mine = slots[s].load();
        for (int i = 0; i < kSendsEach; ++i) {
          CUpdateData const data{nullptr, i % kFilters};
          mine->sendUpdate(&data);
          shared->sendUpdate(i % 5 == 0 ? nullptr : &data);
        }
        slots[s].store(newNotifier());
        deleteNotifier(mine);
      }
    });
  }
  for (int t = 0; t < kListenerThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(unsigned(t) + 1);
      std::vector<CountingListener*> listeners;
      for (int i = 0; i < kListenersEach; ++i)
        listeners.push_back(new CountingListener(calls, deadCalls));
      for (int op = 0; op < kOperations; ++op) {
        CountingListener*& l = listeners[random() % kListenersEach];
        switch (random() % 4) {
        case 0:
        case 1: // attach or move, possibly to a notifier that is going or gone
          l->setUpdateNotifier(slots[random() % (kSenders + 1)].load(), key(long(random() % kFilters)));
          break;
        case 2:
          l->setUpdateNotifier(nullptr, nullptr);
          break;
        case 3:
          delete l;
          l = new CountingListener(calls, deadCalls);
          break;
        }
      }
      // Half of them stay attached to the shared notifier, to be orphaned when it goes.
      for (int i = 0; i < kListenersEach; ++i)
        listeners[i]->setUpdateNotifier(i % 2 ? shared : nullptr, key(0));
      leftovers[t] = listeners;
    });
  }
  for (auto& th : threads)
    th.join();
  // However the threads met, the listeners left on the shared notifier now hear it exactly once.
  long const before = calls.load();
  shared->sendUpdate(nullptr);
  EXPECT_EQ(calls.load() - before, long(kListenerThreads) * (kListenersEach / 2));
  deleteNotifier(shared);
  for (auto& listeners : leftovers)
    for (CountingListener* l : listeners) {
      EXPECT_EQ(l->getUpdateNotifier(), nullptr);
      delete l;
    }
  for (int s = 0; s < kSenders; ++s)
    deleteNotifier(slots[s].load());

  EXPECT_EQ(deadCalls.load(), 0);
}

namespace {

// The record the senders below send: the listener called writes its index into its sender's slot,
// so that the destroying threads can aim at listeners that are running.
struct AimedUpdate : CUpdateData {
  std::atomic<int>* calling;
};

void sendAimed(CUpdateNotifier* notifier, long filterId, std::atomic<int>& calling) {
  AimedUpdate update;
  update.Originator = nullptr;
  update.FilterId = filterId;
  update.calling = &calling;
  notifier->sendUpdate(&update);
}

// Attaches itself again from inside every call: under the other filter of its notifier, and every
// second call to the next notifier. Detaches in its own destructor.
class ReattachingListener : public CountingListener {
public:
  ReattachingListener(int index, std::vector<CUpdateNotifier*> const& notifiers, std::atomic<long>& calls,
                      std::atomic<long>& deadCalls)
      : CountingListener(calls, deadCalls), m_index(index), m_notifiers(notifiers) {
    setUpdateNotifier(m_notifiers[size_t(index) % m_notifiers.size()], key(index % 2));
  }
  ~ReattachingListener() override { setUpdateNotifier(nullptr, nullptr); }
  void onUpdate(CUpdateData const* data) override {
    CountingListener::onUpdate(data);
    static_cast<AimedUpdate const*>(data)->calling->store(m_index, std::memory_order_relaxed);
    std::this_thread::yield(); // room for a destroying thread to aim here
    int const round = m_round.fetch_add(1, std::memory_order_relaxed);
    setUpdateNotifier(m_notifiers[size_t(m_index + round / 2) % m_notifiers.size()], key(round % 2));
  }

private:
  std::atomic<int> m_round{1};
  int const m_index;
  std::vector<CUpdateNotifier*> const& m_notifiers;
};

} // namespace

// Listeners attach themselves again from inside onUpdate while other threads destroy them, each
// destroying thread aiming first at a listener that a sender has just called: a listener that is
// destroyed is never called again, nor during its destruction, whatever its running calls asked
// for meanwhile. Each destroying thread has a fixed share of the listeners; the senders send until
// all are gone, so how many destructions meet a call depends on scheduling, and only what holds
// for every interleaving is checked (the sanitizers see the rest).
TEST(CUpdateNotifierConcurrent, ListenersThatAttachThemselvesAgainWhileRunningDieOnOtherThreads) {
  constexpr int kRounds = 4;
  constexpr int kSenders = 3;
  constexpr int kDestroyers = 3;
  constexpr int kListeners = 3000;

  for (int round = 0; round < kRounds; ++round) {
    std::vector<CUpdateNotifier*> notifiers;
    for (int s = 0; s < kSenders; ++s)
      notifiers.push_back(newNotifier());
    std::atomic<long> calls{0};
    std::atomic<long> deadCalls{0};
    std::vector<std::atomic<ReattachingListener*>> listeners(kListeners);
    for (int i = 0; i < kListeners; ++i)
      listeners[size_t(i)].store(new ReattachingListener(i, notifiers, calls, deadCalls));
    std::atomic<int> calling[kSenders];
    for (auto& c : calling)
      c.store(-1);
    std::atomic<int> left{kListeners};

    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s)
      threads.emplace_back([&, s] {
        while (left.load() > 0)
          for (long filter : {0L, 1L})
            sendAimed(notifiers[size_t(s)], filter, calling[s]);
      });
    for (int d = 0; d < kDestroyers; ++d)
      threads.emplace_back([&, d] {
        auto destroy = [&](int i) {
          if (ReattachingListener* l = listeners[size_t(i)].exchange(nullptr)) {
            delete l;
            left.fetch_sub(1);
          }
        };
        for (int i = d; i < kListeners; i += kDestroyers) {
          int const aimed = calling[i % kSenders].load();
          if (aimed >= 0)
            destroy(aimed);
          destroy(i);
        }
      });
    for (auto& th : threads)
      th.join();

    long const before = calls.load();
    for (CUpdateNotifier* n : notifiers)
      for (long filter : {0L, 1L})
        sendAimed(n, filter, calling[0]);
    EXPECT_EQ(calls.load(), before) << "a destroyed listener is still attached";
    EXPECT_EQ(deadCalls.load(), 0);
    for (CUpdateNotifier* n : notifiers)
      deleteNotifier(n);
  }
}

// A listener runs with no lock of its notifier held: while it runs, another thread attaches a
// listener to the same notifier and sends on it, and the listener waits for that thread (as one
// that waits for a lock the other thread holds would). The wait has a generous bound, so a
// notifier that keeps its lock while calling fails here instead of hanging.
TEST(CUpdateNotifierConcurrent, AListenerMayWaitForAnotherThreadThatAttachesAndSends) {
  std::vector<Delivery> log;
  std::vector<Delivery> otherLog;
  CUpdateNotifier notifier;
  RecordingListener first(log);
  RecordingListener second(otherLog);
  first.setUpdateNotifier(&notifier, key(1));
  CUpdateData const one{nullptr, 1};
  CUpdateData const two{nullptr, 2};
  std::future<void> other;
  bool otherFinished = false;
  first.action = [&] {
    other = std::async(std::launch::async, [&] {
      second.setUpdateNotifier(&notifier, key(2));
      notifier.sendUpdate(&two);
    });
    otherFinished = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  };
  notifier.sendUpdate(&one);
  other.wait();
  EXPECT_TRUE(otherFinished) << "the other thread waited for the notifier while a listener ran";
  EXPECT_EQ(log, (std::vector<Delivery>{{&first, &one}}));
  EXPECT_EQ(otherLog, (std::vector<Delivery>{{&second, &two}}));
}

namespace {

// Holds its onUpdate at a gate; past it, attaches itself again to its notifier if asked to, and
// counts the call as returned. It keeps nothing of its own past the gate otherwise, so that a
// leaver that wrongly destroyed it meanwhile fails the test rather than crashing it.
class HeldListener : public OnSystemHeap<CUpdateListener> {
public:
  HeldListener(qeltest::Gate& gate, std::atomic<int>& returned, CUpdateNotifier* attachAgainTo)
      : m_gate(gate), m_returned(returned), m_attachAgainTo(attachAgainTo) {}
  ~HeldListener() override { setUpdateNotifier(nullptr, nullptr); }
  void onUpdate(CUpdateData const*) override {
    std::atomic<int>& returned = m_returned;
    m_gate.pass();
    if (m_attachAgainTo)
      setUpdateNotifier(m_attachAgainTo, key(1));
    returned.fetch_add(1);
  }

private:
  qeltest::Gate& m_gate;
  std::atomic<int>& m_returned;
  CUpdateNotifier* const m_attachAgainTo;
};

} // namespace

// A listener that leaves its notifier while another thread is calling it (it moves to another
// notifier, detaches, or is destroyed) returns only once that call has returned, so that its owner
// may then free what the call uses; and the leave stands even when that call attaches the
// listener to its notifier again afterwards. The call is held at a gate until the leaving thread
// waits for it; a leaver that did not wait would return while the call is held.
TEST(CUpdateNotifierConcurrent, AListenerThatLeavesWaitsForTheCallInProgressOnAnotherThread) {
  enum Leave { Move, Detach, Destroy };
  for (Leave leave : {Move, Detach, Destroy})
    for (bool attachAgain : {false, true}) {
      SCOPED_TRACE(std::to_string(int(leave)) + (attachAgain ? ", the call attaches again" : ""));
      CUpdateNotifier notifier;
      CUpdateNotifier elsewhere;
      qeltest::Gate gate;
      std::atomic<int> returned{0};
      auto* listener = new HeldListener(gate, returned, attachAgain ? &notifier : nullptr);
      listener->setUpdateNotifier(&notifier, key(1));
      CUpdateData const one{nullptr, 1};
      std::thread sender([&] { notifier.sendUpdate(&one); });
      EXPECT_TRUE(gate.waitUntilReached());
      std::atomic<bool> left{false};
      int returnedWhenLeft = 0;
      std::thread leaver([&] {
        if (leave == Move)
          listener->setUpdateNotifier(&elsewhere, key(1));
        else if (leave == Detach)
          listener->setUpdateNotifier(nullptr, nullptr);
        else
          delete listener;
        returnedWhenLeft = returned.load();
        left.store(true);
      });
      EXPECT_TRUE(qeltest::comesTrue([&] { return CUpdateNotifier::threadsWaitingFor(listener) > 0 || left.load(); }));
      EXPECT_FALSE(left.load()) << "the listener left while the call was held";
      gate.open();
      sender.join();
      leaver.join();
      EXPECT_EQ(returnedWhenLeft, 1);

      notifier.sendUpdate(&one);
      EXPECT_EQ(returned.load(), 1) << "the listener is still attached to the notifier it left";
      if (leave != Destroy) {
        EXPECT_EQ(listener->getUpdateNotifier(), leave == Move ? &elsewhere : nullptr);
        delete listener;
      }
    }
}

namespace {

// Leaves detaching to the base destructor; nothing sends to it.
class QuietListener : public OnSystemHeap<CUpdateListener> {
public:
  void onUpdate(CUpdateData const*) override {}
};

} // namespace

// Listeners attached to a notifier die on their own threads while that notifier dies on another.
TEST(CUpdateNotifierConcurrent, ListenersAndTheirNotifierDieTogether) {
  constexpr int kRounds = 100;
  constexpr int kThreads = 3;
  constexpr int kListenersEach = 4;
  for (int round = 0; round < kRounds; ++round) {
    auto* notifier = newNotifier();
    std::vector<std::vector<CUpdateListener*>> owned(kThreads);
    for (auto& listeners : owned)
      for (int i = 0; i < kListenersEach; ++i) {
        listeners.push_back(new QuietListener);
        listeners.back()->setUpdateNotifier(notifier, key(i % 2));
      }
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() <= kThreads)
          std::this_thread::yield();
        for (CUpdateListener* l : owned[t])
          delete l;
      });
    while (ready.load() < kThreads)
      std::this_thread::yield();
    ready.fetch_add(1);
    deleteNotifier(notifier);
    for (auto& th : threads)
      th.join();
  }
}
