/*
 * Tests how the object tree names, creates, builds and releases its nodes. The fixture registers a
 * logging subclass under the tag "test:logged". Its overrides write a line for each build or
 * release step into the fixture's log, so whole orders of calls can be compared as lists of
 * strings. Most tests build a root of their own and release it before they end, because logged
 * objects point into handler tables that TearDown deletes. A shared root stands beside these trees
 * and serves as the last place where templates are looked up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CConsole.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CTemplateData.h"
#include "ObjectTestSupport.h"
#include "Support/ConsoleCapture.h"

using qel::CObject;
using qel::CString;
using qeltest::addPlain;
using qeltest::text;

namespace {

// Points at the running fixture's log between SetUp and TearDown and is null otherwise.
std::vector<std::string>* g_log = nullptr;

// Drops the line when no log is installed, so an object that outlives the test body can still be
// destroyed.
void note(std::string const& line) {
  if (g_log)
    g_log->push_back(line);
}

// An object that logs its building, its release steps and its destruction under its name.
class CLogged : public CObject {
public:
  static CObject* create() { return new CLogged; }
  static void registerHandlers(qel::CObjectHandlers& handlers) {
    CObject::registerHandlers(handlers);
    // Only "a" and "b" get the logging setter here, so a "set ..." line can come from no attribute
    // but these two.
    handlers.regAttr(CString("a"), &setter);
    handlers.regAttr(CString("b"), &setter);
  }
  static long setter(CObject* object, qel::CAttribute& attribute) {
    note("set " + text(object->getName()) + " " + text(attribute.getString()));
    return 0;
  }
  long init() override {
    note("init " + text(getName()));
    return CObject::init();
  }
  long initAttrs() override {
    note("initAttrs " + text(getName()));
    return CObject::initAttrs();
  }
  // Unlike init and initAttrs, this logs after the base call, so the line marks the end of the
  // step and follows whatever the base call logs.
  long initChilds() override {
    long err = CObject::initChilds();
    note("initChilds " + text(getName()));
    return err;
  }
  void releaseListeners() override {
    // A root has an empty name, so "root" stands in for it in the log.
    note("releaseListeners " + text(getName().isEmpty() ? CString("root") : getName()));
    CObject::releaseListeners();
  }
  // The name can still be read here because the CObject part is destroyed only after this body has
  // run.
  ~CLogged() override { note("delete " + text(getName().isEmpty() ? CString("root") : getName())); }
};

class ObjectTree : public ::testing::Test {
protected:
  void SetUp() override {
    g_log = &log;
    qel::CObjectHandlers* handlers = new qel::CObjectHandlers;
    CLogged::registerHandlers(*handlers);
    m_handlers = handlers;
    ASSERT_EQ(CObject::registerCreator(CString("test:logged"), &CLogged::create, handlers), 0);
  }
  // The creator entry goes before the handlers it was registered with, so the registry does not
  // keep a pointer to a deleted table. Objects tagged "test:logged" hold such a pointer too and
  // must be released by then.
  void TearDown() override {
    CObject::Creators.erase(CString("test:logged"));
    delete m_handlers;
    g_log = nullptr;
  }
  CObject* addLogged(CObject* parent, char const* name) {
    CObject* child = nullptr;
    EXPECT_EQ(parent->addChild(child, CString("test:logged"), CString(name), false), 0);
    return child;
  }
  // Builds an object the way the description reader does: attributes queued, init, initAttrs,
  // then the children, then initChilds.
  void build(CObject* object) {
    // A failed ASSERT leaves only this helper, and the calling test goes on. initChilds is left to
    // the caller, who may add children first.
    ASSERT_EQ(object->init(), 0);
    ASSERT_EQ(object->initAttrs(), 0);
  }

  // Declared before log and therefore destroyed after it. By then TearDown has cleared g_log, so
  // releasing the shared tree writes nothing into a dead vector.
  qeltest::SharedRoot shared;
  std::vector<std::string> log;
  qel::CObjectHandlers* m_handlers = nullptr;
};

// Lists the names in the order of childs, which is the order of adding and not of index.
std::vector<std::string> childNames(CObject* parent) {
  std::vector<std::string> out;
  for (int i = 0; i < parent->childs.getCount(); ++i)
    out.push_back(text(parent->childs[i]->getName()));
  return out;
}

} // namespace

TEST_F(ObjectTree, NamingOfChildren) {
  CObject* root = qeltest::makeRoot();
  CObject* panel = addPlain(root, "panel");
  EXPECT_EQ(text(panel->getFullName()), "panel");
  // The root stores no full name, so a child directly below it gets a full name without a leading
  // dot.
  EXPECT_EQ(root->findAttribute(CString("full-name")), nullptr);

  struct Case {
    char const* requested;
    char const* named;
  };
  Case const cases[] = {
      {"x", "x"},       {"x", "x#1"},     {"x", "x#2"},   {"y#5", "y#5"},    {"y#5", "y#6"}, {"z#0", "z"},
      {"w#0x10", "w#16"}, {"v#abc", "v"}, {"v#abc", "v#1"}, {"u#", "u"},
  };
  // The cases share one panel and build on each other: the second "y#5" finds 5 taken and becomes
  // "y#6". "w#0x10" is read as hexadecimal and stored as 16. An index that is no number, as in
  // "v#abc", counts as a plain "v", so its repeat gives "v#1".
  for (auto const& c : cases) {
    CObject* child = addPlain(panel, c.requested);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(text(child->getName()), c.named) << c.requested;
    EXPECT_EQ(text(child->getFullName()), std::string("panel.") + c.named);
  }
  EXPECT_EQ(childNames(panel), (std::vector<std::string>{"x", "x#1", "x#2", "y#5", "y#6", "z", "w#16", "v", "v#1", "u"}));

  // Freed indexes are taken again; a plain name takes the largest index plus one.
  panel->getNamedChild(CString("x#1"))->release();
  // With x and x#2 left, the plain name gets 2 + 1 = 3 and passes over the free 1. Asking for x#1
  // outright does take the gap.
  EXPECT_EQ(text(addPlain(panel, "x")->getName()), "x#3");
  EXPECT_EQ(text(addPlain(panel, "x#1")->getName()), "x#1");
  for (char const* name : {"x", "x#1", "x#2", "x#3"})
    panel->getNamedChild(CString(name))->release();
  // The entry for a base name goes with its last child, so numbering starts again at the plain
  // "x".
  EXPECT_EQ(panel->namedChilds.findNode(CString("x")), nullptr);
  EXPECT_EQ(text(addPlain(panel, "x")->getName()), "x");
  root->release();
}

TEST_F(ObjectTree, NamesWithDotsAndTheGreatestIndex) {
  CObject* root = qeltest::makeRoot();
  CObject* panel = addPlain(root, "panel");
  // A name with a dot leaves no entry behind when its child goes, so the name is free again and
  // a lookup by it does not reach the released child.
  for (CObject* parent : {root, panel}) {
    CObject* dotted = addPlain(parent, "a.b");
    EXPECT_EQ(parent->getNamedChild(CString("a.b")), dotted);
    dotted->release();
    EXPECT_EQ(parent->namedChilds.findNode(CString("a.b")), nullptr);
    EXPECT_EQ(parent->getNamedChild(CString("a.b")), nullptr);
    CObject* again = addPlain(parent, "a.b");
    // The full name shows that the index is 0 again; a leftover entry would have led to a numbered
    // name.
    EXPECT_EQ(text(again->getFullName()), parent == root ? "a.b" : "panel.a.b");
    EXPECT_EQ(parent->getNamedChild(CString("a.b")), again);
    again->release();
    EXPECT_EQ(parent->namedChilds.findNode(CString("a.b")), nullptr);
  }

  // Past the greatest index the smallest free index above 0 is taken.
  EXPECT_EQ(text(addPlain(panel, "n#2147483647")->getName()), "n#2147483647");
  // 2147483647 is the largest 32-bit int, so there is no "largest plus one" to give, and repeats
  // fill 1, 2 and 3 instead.
  for (char const* named : {"n#1", "n#2", "n#3"})
    EXPECT_EQ(text(addPlain(panel, "n#2147483647")->getName()), named);
  panel->getNamedChild(CString("n#2"))->release();
  // The plain name first takes index 0, which was still free. The next takes 2, freed just above,
  // and the one after that takes 4, since 1 to 3 are in use.
  EXPECT_EQ(text(addPlain(panel, "n")->getName()), "n");
  EXPECT_EQ(text(addPlain(panel, "n")->getName()), "n#2");
  EXPECT_EQ(text(addPlain(panel, "n")->getName()), "n#4");
  root->release();
}

TEST_F(ObjectTree, CreationByTagAndTheLogLine) {
  qeltest::ConsoleCapture console;
  CObject* root = qeltest::makeRoot();
  CObject* top = nullptr;
  ASSERT_EQ(root->addChild(top, CString("ui:unknown"), CString("top"), false), 0);
  CObject* inner = nullptr;
  ASSERT_EQ(top->addChild(inner, CString("core:object-x"), CString("inner"), false), 0);
  CObject* silent = nullptr;
  ASSERT_EQ(top->addChild(silent, CString("template"), CString("t"), false), 0);
  ASSERT_EQ(top->addChild(silent, CString("content"), CString("c"), false), 0);
  CObject* logged = addLogged(top, "logged");
  console.detach();

  // Only tags without a registered creator are logged; "template", "content" and "test:logged"
  // stay silent. The part after "//" is the parent's full name, which is missing for 'top' because
  // the root's is empty.
  EXPECT_EQ(console.lines, (std::vector<std::string>{"Creating CObject 'top' (tag 'ui:unknown')",
                                                     "Creating CObject 'inner' (tag 'core:object-x') // top"}));
  EXPECT_EQ(text(inner->tag), "core:object-x");
  EXPECT_NE(dynamic_cast<CLogged*>(logged), nullptr);
  EXPECT_EQ(text(logged->tag), "test:logged");
  EXPECT_EQ(logged->attrHandlers, &m_handlers->attrs);
  EXPECT_EQ(inner->attrHandlers, &CObject::DefHandlers.attrs);
  EXPECT_EQ(logged->parent, top);
  EXPECT_EQ(logged->root, root);
  root->release();
}

TEST_F(ObjectTree, RegistryRefusesATagTwice) {
  long err = CObject::registerCreator(CString("test:logged"), &CObject::create, &CObject::DefHandlers);
  EXPECT_EQ(qeltest::firstLine(err), "Creator for 'test:logged' has already been registered.");
  auto* entry = CObject::Creators.findNode(CString("test:logged"));
  ASSERT_NE(entry, nullptr);
  // The refused call must leave the first registration in place, so the creator is still the one
  // from SetUp.
  EXPECT_TRUE(entry->value.create == &CLogged::create);
}

TEST_F(ObjectTree, ShortcutChildrenAreMarked) {
  CObject* root = qeltest::makeRoot();
  CObject* shortcuts = addPlain(root, "links", "core:shortcut");
  CObject* link = addPlain(shortcuts, "first");
  // The mark depends on the tag of the direct parent: the "core:shortcut" object itself is not a
  // shortcut, its child is, and its grandchild is not.
  EXPECT_FALSE(shortcuts->isShortcut);
  EXPECT_TRUE(link->isShortcut);
  EXPECT_FALSE(addPlain(link, "below")->isShortcut);
  root->release();
}

TEST_F(ObjectTree, TemplatesAreFoundNearestFirst) {
  CObject* root = qeltest::makeRoot();
  CObject* mid = addPlain(root, "mid");
  CObject* leaf = addPlain(mid, "leaf");
  // Makes a template by hand: a child holding the class tag in templateData, filed in the owner's
  // templates under the child's own name.
  auto defineTemplate = [](CObject* owner, char const* name, char const* classTag) {
    CObject* holder = addPlain(owner, name);
    auto* data = new CObject::CTemplateData;
    data->tag = CString(classTag);
    holder->templateData = data;
    owner->templates[CString(name)] = holder;
    return holder;
  };
  CObject* onShared = defineTemplate(shared.get(), "item", "test:logged");
  CObject* onMid = defineTemplate(mid, "item", "template");
  defineTemplate(shared.get(), "only-shared", "test:logged");

  CObject* made = nullptr;
  ASSERT_EQ(leaf->addChild(made, CString("item"), CString("a"), true), 0);
  // The search climbs from the parent given to addChild. From leaf it meets the entry on mid
  // before the shared one; from root, which has none, it falls through to the shared object. The
  // new object takes its tag from the template, or keeps the requested tag when none is found.
  EXPECT_EQ(made->templateObject, onMid);
  EXPECT_EQ(text(made->tag), "template");
  ASSERT_EQ(root->addChild(made, CString("item"), CString("b"), true), 0);
  EXPECT_EQ(made->templateObject, onShared);
  EXPECT_EQ(text(made->tag), "test:logged");
  ASSERT_EQ(leaf->addChild(made, CString("missing"), CString("c"), true), 0);
  EXPECT_EQ(made->templateObject, nullptr);
  EXPECT_EQ(text(made->tag), "missing");
  EXPECT_TRUE(leaf->isTemplateAvailable(CString("only-shared")));
  EXPECT_FALSE(leaf->isTemplateAvailable(CString("missing")));

  // Releasing a template-defining child removes it from the templates of its parent.
  onMid->release();
  EXPECT_EQ(mid->templates.findNode(CString("item")), nullptr);
  ASSERT_EQ(leaf->addChild(made, CString("item"), CString("d"), true), 0);
  EXPECT_EQ(made->templateObject, onShared);
  root->release();
}

TEST_F(ObjectTree, BuildOrderAndStates) {
  CObject* root = qeltest::makeRoot();
  CObject* panel = addLogged(root, "panel");
  ASSERT_EQ(panel->setAttribute(CString("a"), CString("1"), false), 0);
  ASSERT_EQ(panel->setAttribute(CString("b"), CString("2"), false), 0);
  qel::CAttributeMap created;
  created[CString("a")] = "from-create";
  // The map is held by pointer, so it must outlive the build steps below.
  panel->createAttrs = &created;
  EXPECT_EQ(panel->state, 0);
  ASSERT_EQ(panel->init(), 0);
  EXPECT_EQ(panel->state, 1);
  ASSERT_EQ(panel->initAttrs(), 0);
  EXPECT_EQ(panel->state, 2);
  CObject* child = addLogged(panel, "child");
  build(child);
  ASSERT_EQ(child->initChilds(), 0);
  ASSERT_EQ(panel->initChilds(), 0);
  EXPECT_EQ(panel->state, 3);
  EXPECT_FALSE(panel->isReadOnly);
  // The value passed at creation replaces the queued "1" for "a", which therefore reaches no
  // setter, and it runs after "b". Both setters wait until initAttrs.
  std::vector<std::string> expected = {"init panel",        "initAttrs panel", "set panel 2", "set panel from-create",
                                       "init child",        "initAttrs child", "initChilds child",
                                       "initChilds panel"};
  EXPECT_EQ(log, expected);
  root->release();
}

TEST_F(ObjectTree, ObjectsBuiltWithoutASharedRootAreReadOnly) {
  CObject::SharedObject = nullptr;
  CObject* root = qeltest::makeRoot();
  CObject* lonely = addPlain(root, "lonely");
  // Without a shared root, finishing initChilds makes the object read-only; the build test above
  // ends with the flag off.
  ASSERT_EQ(lonely->initChilds(), 0);
  EXPECT_TRUE(lonely->isReadOnly);
  // A marker that is compared but not dereferenced. It shows that a refused addChild leaves the
  // output pointer untouched instead of setting it to null.
  CObject* child = reinterpret_cast<CObject*>(0x1);
  EXPECT_EQ(qeltest::firstLine(lonely->addChild(child, CString("template"), CString("x"), false)),
            "Error adding child to read-only object.");
  EXPECT_EQ(child, reinterpret_cast<CObject*>(0x1));
  // On a read-only object, setting an attribute reports success yet stores nothing, unlike
  // addChild, which returns an error.
  EXPECT_EQ(lonely->setAttribute(CString("a"), CString("1"), true), 0);
  EXPECT_EQ(lonely->findAttribute(CString("a")), nullptr);
  CObject::SharedObject = shared.get();
  root->release();
}

TEST_F(ObjectTree, ReleaseOrder) {
  CObject* root = CLogged::create();
  root->initRoot(new qel::CNotifyServer);
  CObject* a = addLogged(root, "A");
  addLogged(root, "B");
  addLogged(a, "A1");
  EXPECT_EQ(a->listenerId, 1);
  root->release();
  // A parent drops its listeners first, then releases its children from last to first, and is
  // deleted last. Each child is finished before the next begins, so B is gone before A starts, and
  // A1 goes within A.
  std::vector<std::string> expected = {"releaseListeners root", "releaseListeners B", "delete B",     "releaseListeners A",
                                       "releaseListeners A1",   "delete A1",          "delete A",     "delete root"};
  EXPECT_EQ(log, expected);
}

TEST_F(ObjectTree, ReleasingAChildKeepsTheOthersInOrder) {
  CObject* root = qeltest::makeRoot();
  for (char const* name : {"a", "b", "c", "d"})
    addPlain(root, name);
  root->getNamedChild(CString("b"))->release();
  EXPECT_EQ(childNames(root), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(root->namedChilds.findNode(CString("b")), nullptr);
  root->release();
}

TEST_F(ObjectTree, NotifyServerIdsAndListenerIds) {
  qel::CNotifyServer* first = new qel::CNotifyServer;
  qel::CNotifyServer* second = new qel::CNotifyServer;
  EXPECT_EQ(second->getId(), first->getId() + 1);
  CObject* root = CObject::create();
  root->initRoot(first);
  EXPECT_EQ(root->listenerId, 0);
  EXPECT_EQ(addPlain(root, "x")->listenerId, 1);
  EXPECT_EQ(addPlain(root, "y")->listenerId, 2);
  // Copied now because releasing the root destroys the server.
  int id = first->getId();
  {
    // The map of servers is shared, so it is read under its lock. The block ends the lock before
    // the release, which removes the server's entry.
    qel::CSyncKeeper lock(qel::CNotifyServer::IdSync);
    EXPECT_EQ(qel::CNotifyServer::NotifyServers[id], first);
  }
  root->release(); // the root owns its server
  {
    qel::CSyncKeeper lock(qel::CNotifyServer::IdSync);
    EXPECT_EQ(qel::CNotifyServer::NotifyServers.findNode(id), nullptr);
  }
  // No root was given this server, so the test deletes it itself.
  delete second;
  CObject* plain = qeltest::makeRoot();
  // Without a notify server no ids are handed out, and the root keeps -1 instead of 0.
  EXPECT_EQ(plain->listenerId, -1);
  plain->release();
}
