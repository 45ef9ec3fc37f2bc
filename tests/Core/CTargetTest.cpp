/*
 * Checks CTarget, a typed reference that finds its object by name, on a live tree of objects. The
 * fixture builds a root, "ui" and "ui.owner" anew for each test; the owner sits below "ui", so a
 * name such as "^.panel" means its sibling "ui.panel". Tests add and release siblings, then look
 * at what get() returns, which handlers ran and which lines reached the collecting console. The
 * object is looked up at access, so a change in the tree shows at the next get(), while
 * subscriptions hang on the name and need no object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CConsole.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CTarget.h"
#include "ObjectTestSupport.h"
#include "Platform/Thread.h"

using qel::CAttributeMap;
using qel::CObject;
using qel::CString;
using qel::CTarget;
using qeltest::text;

namespace {

// An interface that objects implement beside CObject.
class ITargetList {
public:
  virtual ~ITargetList() = default;
  virtual int itemCount() const = 0;
};

class CPanel : public CObject {
public:
  static CObject* create() { return new CPanel; }
};

class CSpecialPanel : public CPanel {
public:
  static CObject* create() { return new CSpecialPanel; }
};

// Answers the request for area updates by counting it.
class CAreaView : public CPanel {
public:
  static CObject* create() { return new CAreaView; }
  // The cast needs no check, because the handler table that holds this function is registered
  // solely for the tag that creates this class.
  static long onRequestViewAreaUpdates(CObject* self) {
    ++static_cast<CAreaView*>(self)->requests;
    return 0;
  }
  int requests = 0;
};

// The interface is a second base, so a pointer to it does not hold the same address as the CObject
// pointer. The tests compare through static_cast for that reason.
class CListObject : public CObject, public ITargetList {
public:
  static CObject* create() { return new CListObject; }
  static long onRequestViewAreaUpdates(CObject* self) {
    ++static_cast<CListObject*>(self)->requests;
    return 0;
  }
  int itemCount() const override { return 3; }
  int requests = 0;
};

// Holds a reference as a member, as owners do, and records its events.
class COwner : public CObject {
public:
  static CObject* create() { return new COwner; }
  // The count goes up before the nested get(), so if that get() reported a change of its own, the
  // handler would run again and the count would show it.
  static long onTargetChanged(CObject* object) {
    auto* self = static_cast<COwner*>(object);
    ++self->changes;
    if (self->reenter)
      self->seenInHandler = self->target.get();
    return 0;
  }
  static long onPing(CObject* object, CAttributeMap& params) {
    static_cast<COwner*>(object)->pings.push_back(text(params[CString("sender")].getString()));
    return 0;
  }
  // The reference's subscriptions are recorded in this object, so they are taken out before the
  // base class releases its listeners.
  void releaseListeners() override {
    target.reset();
    CObject::releaseListeners();
  }

  CTarget<CPanel*> target;
  int changes = 0;
  bool reenter = false;
  CPanel* seenInHandler = nullptr;
  std::vector<std::string> pings;
};

class LineCollector : public qel::CConsole {
public:
  void echo(char const* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Counts the events sent through the bridge; a count of 0 shows that listeners were called
// directly.
class RecordingBridge : public qel::CObjectEventBridge {
public:
  long bridgeEvent(CAttributeMap const&) override {
    ++posts;
    return 0;
  }
  int posts = 0;
};

class Target : public ::testing::Test {
protected:
  void SetUp() override {
    CObject::registerHandlers(plainHandlers);
    CObject::registerHandlers(ownerHandlers);
    ownerHandlers.regEvent(CString("target-changed"), &COwner::onTargetChanged);
    ownerHandlers.regEvent(CString("on-ping"), &COwner::onPing);
    CObject::registerHandlers(viewHandlers);
    viewHandlers.regEvent(CString("request-view-area-updates"), &CAreaView::onRequestViewAreaUpdates);
    CObject::registerHandlers(listHandlers);
    listHandlers.regEvent(CString("request-view-area-updates"), &CListObject::onRequestViewAreaUpdates);
    // Ties a tag to the function that makes the object and to the table that answers its events.
    // Panel and special share a table with no events, so an event sent to either is unknown.
    ASSERT_EQ(CObject::registerCreator(CString("target-test:owner"), &COwner::create, &ownerHandlers), 0);
    ASSERT_EQ(CObject::registerCreator(CString("target-test:panel"), &CPanel::create, &plainHandlers), 0);
    ASSERT_EQ(CObject::registerCreator(CString("target-test:special"), &CSpecialPanel::create, &plainHandlers), 0);
    ASSERT_EQ(CObject::registerCreator(CString("target-test:view"), &CAreaView::create, &viewHandlers), 0);
    ASSERT_EQ(CObject::registerCreator(CString("target-test:list"), &CListObject::create, &listHandlers), 0);

    root = CObject::create();
    root->initRoot(new qel::CNotifyServer);
    // "ui" owns a bridge on this thread, so that listeners below it are called directly.
    ui = qeltest::addPlain(root, "ui");
    ui->usesParentBridge = false;
    ui->bridgeThread = qel::platform::currentThread();
    ui->eventBridge = &bridge;
    owner = static_cast<COwner*>(make("target-test:owner", "owner"));
    // Installed last, so that output from the set-up is not collected.
    qel::CConsole::Console = &console;
  }

  void TearDown() override {
    // The console goes first, so lines written during the release do not reach the collector. The
    // root is released while the handler tables and the bridge, members of the fixture, still
    // exist. The tags must go because Creators is static, while the tables registered with them
    // die with this fixture.
    qel::CConsole::Console = nullptr;
    root->release();
    for (char const* tag : {"target-test:owner", "target-test:panel", "target-test:special", "target-test:view",
                            "target-test:list"})
      CObject::Creators.erase(CString(tag));
  }

  // Adds a child under "ui". The tree holds it, so callers end it with release() or leave it to
  // the release of the root.
  CObject* make(char const* tag, char const* name) {
    CObject* made = nullptr;
    EXPECT_EQ(ui->addChild(made, CString(tag), CString(name), false), 0);
    return made;
  }

  void ping(CObject* sender) { EXPECT_EQ(sender->sendEvent(CString("ping"), false), 0); }

  // Whether a fresh reference of that class, owned by the owner, finds the sibling of that name.
  template <class T>
  T* findAs(char const* name) {
    // The reference goes away on return, but the object it found belongs to the tree and stays
    // valid.
    CTarget<T*> ref;
    ref.bind(owner, CString(name), CString(), nullptr, CString());
    return ref.get();
  }

  qeltest::SharedRoot shared;
  qel::CObjectHandlers plainHandlers, ownerHandlers, viewHandlers, listHandlers;
  RecordingBridge bridge;
  LineCollector console;
  CObject* root = nullptr;
  CObject* ui = nullptr;
  COwner* owner = nullptr;
};

// --- missing targets and their log lines

TEST_F(Target, MissingTargetLogsOnlyWhenRequiredAndAtEveryAccess) {
  std::vector<std::string> const notFound = {"Target object not found: ^.missing (attr: )", "Owner: ui.owner"};
  std::vector<std::string> const nullUsage = {"NULL pointer usage detected!", "Owner: ui.owner", "ObjectName: ^.missing"};
  struct Case {
    bool required;
    bool arrow;
    std::vector<std::string> expected;
  };
  std::vector<std::string> both = notFound;
  both.insert(both.end(), nullUsage.begin(), nullUsage.end());
  // The two settings act independently: a required reference logs the failed lookup, operator->
  // logs the use of null, and with both the lookup lines come first. An optional reference read
  // through get() stays silent.
  Case const cases[] = {{false, false, {}}, {true, false, notFound}, {false, true, nullUsage}, {true, true, both}};
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.required ? "required" : "optional") + (c.arrow ? " operator->" : " get"));
    CTarget<CPanel*> ref;
    if (c.required)
      ref.bindRequired(owner, CString("^.missing"), CString(), nullptr, CString());
    else
      ref.bind(owner, CString("^.missing"), CString(), nullptr, CString());
    // The second round must log the same lines as the first, so a miss is not reported just once.
    for (int access = 0; access < 2; ++access) {
      console.lines.clear();
      // operator-> is called by name to get the pointer back; written as ref-> it would go on to
      // use the null result.
      CPanel* found = c.arrow ? ref.operator->() : ref.get();
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(console.lines, c.expected);
    }
  }
}

TEST_F(Target, WrongClassCountsAsMissing) {
  // An object of this name is present, so the lines expected below, the same as for a missing
  // name, must come from the class check.
  make("template", "plain");
  CTarget<CPanel*> ref;
  ref.bindRequired(owner, CString("^.plain"), CString(), nullptr, CString());
  console.lines.clear();
  EXPECT_EQ(ref.get(), nullptr);
  EXPECT_EQ(console.lines, (std::vector<std::string>{"Target object not found: ^.plain (attr: )", "Owner: ui.owner"}));
}

TEST_F(Target, RequiredReferenceWithoutOwnerWritesOneLine) {
  CTarget<CPanel*> ref;
  // Set by hand without a bind, so there is no owner and the line that would name it is left out.
  ref.required = true;
  EXPECT_EQ(ref.get(), nullptr);
  EXPECT_EQ(console.lines, (std::vector<std::string>{"Target object not found:  (attr: )"}));
}

TEST_F(Target, LogLinesNameWhatWasLookedUpNarrowedAndCutTo1023Bytes) {
  CTarget<CPanel*> ref;
  CString wideName("^.");
  wideName += int(0x178); // narrowed to its low byte, 'x'
  ref.bindRequired(owner, wideName, CString(), nullptr, CString());
  console.lines.clear();
  ref.get();
  ASSERT_EQ(console.lines.size(), 2u);
  EXPECT_EQ(console.lines[0], "Target object not found: ^.x (attr: )");

  // Bound by an attribute that the owner does not have: the name is empty.
  ref.bindByAttr(owner, CString("source"), CString(), nullptr);
  ref.required = true;
  console.lines.clear();
  ref.get();
  EXPECT_EQ(console.lines, (std::vector<std::string>{"Target object not found:  (attr: source)", "Owner: ui.owner"}));

  // The opening text takes 25 bytes, so 998 of the 2000 letters fit into 1023 and the closing
  // "(attr: )" is lost.
  std::string longName(2000, 'n');
  ref.bindRequired(owner, CString(longName.c_str()), CString(), nullptr, CString());
  console.lines.clear();
  ref.get();
  ASSERT_EQ(console.lines.size(), 2u);
  EXPECT_EQ(console.lines[0].size(), 1023u);
  EXPECT_EQ(console.lines[0].rfind("Target object not found: nnn", 0), 0u);
}

// --- resolution and the change event

TEST_F(Target, ChangeEventRunsOncePerChangeAndTargetIsResolvedAtEveryAccess) {
  owner->reenter = true; // the handler calls get itself and must see no further change
  owner->target.bind(owner, CString("^.panel"), CString("target-changed"), nullptr, CString());
  EXPECT_EQ(owner->changes, 1); // the bind itself, with no object
  EXPECT_EQ(owner->seenInHandler, nullptr);

  CObject* first = make("target-test:panel", "panel");
  // The count follows the object found: 1 for the bind, 2 when the panel is found, 3 when it is
  // gone, 4 when the next one appears. Reads that find the same object add nothing.
  EXPECT_EQ(owner->target.get(), first);
  EXPECT_EQ(owner->changes, 2);
  EXPECT_EQ(owner->seenInHandler, first);
  EXPECT_EQ(owner->target.get(), first);
  EXPECT_EQ(static_cast<CPanel*>(owner->target), first);
  EXPECT_EQ(owner->changes, 2);

  first->release();
  // This read between the two panels records the loss. A new panel could be given the address of
  // the old one, and pointers alone would not tell them apart.
  EXPECT_EQ(owner->target.get(), nullptr);
  EXPECT_EQ(owner->changes, 3);

  CObject* second = make("target-test:special", "panel");
  EXPECT_EQ(owner->target.get(), second);
  EXPECT_EQ(owner->changes, 4);
  EXPECT_EQ(owner->target.get(), second);
  EXPECT_EQ(owner->changes, 4);
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(Target, ChangeEventRunsOnTheReceiverAndItsErrorIsLoggedAndDropped) {
  CObject* panel = make("target-test:panel", "panel");
  auto* receiver = static_cast<COwner*>(make("target-test:owner", "receiver"));
  CTarget<CPanel*> ref;
  ref.bind(owner, CString("^.panel"), CString("target-changed"), receiver, CString());
  EXPECT_EQ(ref.get(), panel);
  EXPECT_EQ(receiver->changes, 2);
  EXPECT_EQ(owner->changes, 0);

  // The panel's class has no such event: the error goes to the log, the access goes on.
  CTarget<CPanel*> failing;
  failing.bind(owner, CString("^.panel"), CString("no-such-event"), panel, CString());
  // The bind has already raised the unknown event, so the lines are cleared to make sure that the
  // one checked below comes from get().
  console.lines.clear();
  EXPECT_EQ(failing.get(), panel);
  ASSERT_FALSE(console.lines.empty());
  EXPECT_NE(console.lines[0].find("Unknown event 'no-such-event'."), std::string::npos) << console.lines[0];
}

TEST_F(Target, ReferenceByAttributeFollowsTheAttribute) {
  CObject* a = make("target-test:panel", "a");
  CObject* b = make("target-test:panel", "b");
  ASSERT_EQ(owner->setAttribute(CString("source"), "^.a", true), 0);
  owner->target.bindByAttr(owner, CString("source"), CString("target-changed"), nullptr);
  owner->target.listen(CString("ping"), CString("on-ping"));
  EXPECT_EQ(owner->target.get(), a);
  EXPECT_EQ(owner->changes, 2);

  ASSERT_EQ(owner->setAttribute(CString("source"), "^.b", true), 0);
  // The name is read from the attribute anew, so lookups move to "ui.b" without another bind.
  EXPECT_EQ(text(owner->target.getObjectName()), "^.b");
  EXPECT_EQ(owner->target.get(), b);
  EXPECT_EQ(owner->changes, 3);

  // The subscription stays under the old name until the next bind form.
  ping(a);
  ping(b);
  EXPECT_EQ(owner->pings, (std::vector<std::string>{"ui.a"}));
  // Binding again moves the recorded "ping" subscription to the name that the attribute holds now.
  // The change event is replaced by an empty one, but the listened events are kept.
  owner->target.bindByAttr(owner, CString("source"), CString(), nullptr);
  owner->pings.clear();
  ping(a);
  ping(b);
  EXPECT_EQ(owner->pings, (std::vector<std::string>{"ui.b"}));
}

// An object of a derived class is accepted, one of a base class is not. An interface that is no
// CObject is found through the object that implements it.
TEST_F(Target, ClassCheckDependsOnTheReferencedClass) {
  make("template", "plain");
  CObject* panel = make("target-test:panel", "panel");
  CObject* special = make("target-test:special", "special");
  auto* list = static_cast<CListObject*>(make("target-test:list", "list"));

  EXPECT_EQ(findAs<CObject>("^.plain"), ui->findObjectInternal(CString("ui.plain")));
  EXPECT_EQ(findAs<CObject>("^.list"), list);
  EXPECT_EQ(findAs<CPanel>("^.panel"), panel);
  EXPECT_EQ(findAs<CPanel>("^.special"), special);
  EXPECT_EQ(findAs<CPanel>("^.plain"), nullptr);
  EXPECT_EQ(findAs<CSpecialPanel>("^.panel"), nullptr);
  EXPECT_EQ(findAs<ITargetList>("^.list"), static_cast<ITargetList*>(list));
  EXPECT_EQ(findAs<ITargetList>("^.panel"), nullptr);
  EXPECT_EQ(findAs<CPanel>(""), nullptr);
}

// --- subscriptions

TEST_F(Target, SubscriptionsBelongToTheNameAndMoveWhenBoundAgain) {
  // Recorded only, before any bind form; the bind registers it.
  owner->target.listen(CString("ping"), CString("on-ping"));
  EXPECT_TRUE(owner->listenedEvents.getCount() == 0);
  owner->target.bind(owner, CString("^.panel"), CString(), nullptr, CString());
  // The entry is kept under the full name worked out from the owner, not under the relative
  // "^.panel", and no such object exists yet.
  ASSERT_NE(owner->listenedEvents.findNode(CString("ui.panel")), nullptr);

  // The subscription exists before the target and outlives it.
  CObject* panel = make("target-test:panel", "panel");
  ping(panel);
  panel->release();
  CObject* recreated = make("target-test:panel", "panel");
  ping(recreated);
  EXPECT_EQ(owner->pings, (std::vector<std::string>{"ui.panel", "ui.panel"}));

  // Bound to another name: removed under the old full name, registered under the new one.
  CObject* other = make("target-test:panel", "other");
  owner->target.bind(owner, CString("^.other"), CString(), nullptr, CString());
  owner->pings.clear();
  ping(recreated);
  ping(other);
  EXPECT_EQ(owner->pings, (std::vector<std::string>{"ui.other"}));

  // Bound to an empty name: only removed.
  owner->target.bind(owner, CString(), CString(), nullptr, CString());
  owner->pings.clear();
  ping(recreated);
  ping(other);
  EXPECT_TRUE(owner->pings.empty());
  // The whole entry for the name must be gone from the owner, not just the event in it.
  EXPECT_EQ(owner->listenedEvents.getCount(), 0);
  EXPECT_EQ(bridge.posts, 0); // every call was direct, on the bridge owner's thread
}

TEST_F(Target, ResetRemovesSubscriptionsAndRunsNoEvent) {
  CObject* panel = make("target-test:panel", "panel");
  owner->target.bind(owner, CString("^.panel"), CString("target-changed"), nullptr, CString());
  owner->target.listen(CString("ping"), CString("on-ping"));
  EXPECT_EQ(owner->target.get(), panel);
  int const changes = owner->changes;
  owner->target.reset();
  EXPECT_EQ(owner->changes, changes);
  EXPECT_EQ(owner->target.owner, nullptr);
  EXPECT_TRUE(owner->target.listenEvents.getCount() == 0);
  // The last name listened under survives the reset, though the owner and the listened events do
  // not.
  EXPECT_EQ(text(owner->target.lastListenName), "^.panel");
  ping(panel);
  EXPECT_TRUE(owner->pings.empty());
  EXPECT_EQ(owner->target.get(), nullptr);
}

TEST_F(Target, CopyHoldsTheEventsButNoneOfTheRegistrations) {
  CObject* panel = make("target-test:panel", "panel");
  owner->target.bind(owner, CString("^.panel"), CString(), nullptr, CString());
  owner->target.listen(CString("ping"), CString("on-ping"));
  {
    CTarget<CPanel*> copy(owner->target);
    EXPECT_EQ(copy.listenEvents.getCount(), 1);
    // An empty full name means that the copy has registered nothing itself, so its destructor must
    // leave the original's subscription alone.
    EXPECT_TRUE(copy.fullName.isEmpty());
    EXPECT_EQ(copy.get(), panel);
  } // destroying the copy removes nothing
  ping(panel);
  EXPECT_EQ(owner->pings, (std::vector<std::string>{"ui.panel"}));

  // Binding a copy registers its events under its own name with nothing removed first.
  make("target-test:panel", "other");
  CTarget<CPanel*> copy(owner->target);
  // The copy now has a subscription of its own beside the original's, so the owner hears both
  // panels.
  copy.bind(owner, CString("^.other"), CString(), nullptr, CString());
  owner->pings.clear();
  ping(panel);
  ping(owner->findObjectInternal(CString("ui.other")));
  EXPECT_EQ(owner->pings, (std::vector<std::string>{"ui.panel", "ui.other"}));
  copy.reset();
}

TEST_F(Target, EqualityComparesHowTheObjectIsNamed) {
  make("target-test:panel", "panel");
  // Makes references on the heap that the test deletes itself, before TearDown releases the owner
  // they are bound to.
  auto bound = [&](char const* name, char const* event, CObject* receiver, char const* attr, bool required) {
    auto* ref = new CTarget<CPanel*>;
    if (required)
      ref->bindRequired(owner, CString(name), CString(event), receiver, CString(attr));
    else
      ref->bind(owner, CString(name), CString(event), receiver, CString(attr));
    return ref;
  };
  CTarget<CPanel*>* base = bound("^.panel", "ev", nullptr, "", false);
  CTarget<CPanel*>* resolvedWithEvents = bound("^.panel", "ev", owner, "", false); // null receiver means the owner
  // Neither the object found nor the events listened to take part in the comparison.
  resolvedWithEvents->get();
  resolvedWithEvents->listen(CString("ping"), CString("on-ping"));
  EXPECT_TRUE(*base == *resolvedWithEvents);

  // Each entry differs from base in one respect: the name, the change event, the receiver, the
  // attribute or the required flag.
  CTarget<CPanel*>* differing[] = {bound("^.other", "ev", nullptr, "", false), bound("^.panel", "", nullptr, "", false),
                                   bound("^.panel", "ev", ui, "", false), bound("^.panel", "ev", nullptr, "source", false),
                                   bound("^.panel", "ev", nullptr, "", true)};
  for (auto* ref : differing) {
    EXPECT_FALSE(*base == *ref) << text(ref->objectName) << " " << text(ref->changeEvent) << " " << text(ref->attrName);
    delete ref;
  }
  delete resolvedWithEvents;
  delete base;
}

// --- area updates

TEST_F(Target, ViewAreaUpdatesAreRequestedFromEachNewObject) {
  CTarget<CPanel*> ref;
  ref.bind(owner, CString("^.view"), CString(), nullptr, CString());
  ref.listen(CString("ping"), CString("on-ping"));
  EXPECT_FALSE(ref.viewAreaUpdates);
  ref.listen(CString("view-area-update"), CString("on-ping"));
  EXPECT_TRUE(ref.viewAreaUpdates);
  // A later listen to a different event must not switch the flag off again.
  ref.listen(CString("ping"), CString("on-ping"));
  EXPECT_TRUE(ref.viewAreaUpdates);

  auto* view = static_cast<CAreaView*>(make("target-test:view", "view"));
  EXPECT_EQ(ref.get(), view);
  EXPECT_EQ(ref.get(), view);
  // Two reads of one object cause one request: it goes out when the object found changes, not at
  // each access.
  EXPECT_EQ(view->requests, 1);

  view->release();
  EXPECT_EQ(ref.get(), nullptr);
  auto* next = static_cast<CAreaView*>(make("target-test:view", "view"));
  EXPECT_EQ(ref.get(), next);
  EXPECT_EQ(next->requests, 1);

  // An object whose class does not answer the request: logged, and the object is still found.
  next->release();
  // Reads the name while no object has it, so that the loss is recorded and the panel made next
  // counts as new.
  ref.get();
  CObject* panel = make("target-test:panel", "view");
  console.lines.clear();
  EXPECT_EQ(ref.get(), panel);
  ASSERT_FALSE(console.lines.empty());
  EXPECT_NE(console.lines[0].find("Unknown event 'request-view-area-updates'."), std::string::npos) << console.lines[0];
}

TEST_F(Target, InterfaceReferenceRequestsAreaUpdatesOnTheObject) {
  auto* list = static_cast<CListObject*>(make("target-test:list", "list"));
  CTarget<ITargetList*> ref;
  ref.bind(owner, CString("^.list"), CString(), nullptr, CString());
  ref.listen(CString("view-area-update"), CString("on-ping"));
  // ITargetList itself cannot take events, so the request has to reach the CObject behind the
  // interface; the count in the list object shows that it did.
  ITargetList* found = ref.get();
  ASSERT_EQ(found, static_cast<ITargetList*>(list));
  EXPECT_EQ(found->itemCount(), 3);
  EXPECT_EQ(list->requests, 1);
}

} // namespace
