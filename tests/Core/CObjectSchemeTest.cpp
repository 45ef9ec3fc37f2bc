#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CObject.h"
#include "ObjectTestSupport.h"

using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;

namespace {

// Every setter call as "full-name=value", in the order the setters ran.
std::vector<std::string> Calls;

long recordingSetter(CObject* object, qel::CAttribute& attribute) {
  std::string value = text(attribute.getString());
  Calls.push_back(text(object->getFullName()) + "=" + value);
  if (value == "fail")
    return QEL_ERROR(0, object->getFullName(), "@test_setter Setter refused the value.");
  return 0;
}

class SchemeTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (char const* name : {"color", "fill", "stroke", "title", "size", "w", "x", "y"})
      handlers.regAttr(CString(name), &recordingSetter);
    root = qeltest::makeRoot();
    CObject::SharedObject = root;
    Calls.clear();
  }
  void TearDown() override {
    root->release();
    CObject::SharedObject = nullptr;
    Calls.clear();
  }

  CObject* add(CObject* parent, char const* name) {
    CObject* child = qeltest::addPlain(parent, name, "core:object");
    child->setHandlers(&handlers);
    return child;
  }
  static long set(CObject* object, char const* name, char const* value, bool now = true) {
    return object->setAttribute(CString(name), CString(value), now);
  }
  static void setOk(CObject* object, char const* name, char const* value, bool now = true) {
    ASSERT_EQ(firstLine(set(object, name, value, now)), "");
  }
  static std::string get(CObject* object, char const* name) { return text(object->getStringAttribute(CString(name))); }
  static bool has(CObject* object, char const* name) { return object->findAttribute(CString(name)) != nullptr; }
  // The number of entries in the mapping of user on scheme; -1 when user is not attached.
  static int mappingSize(CObject* scheme, CObject* user) {
    auto* entry = scheme->schemeUsers.findNode(user);
    return entry ? entry->value.getCount() : -1;
  }
  static bool bound(CObject* scheme, CObject* user) {
    bool onScheme = scheme->schemeUsers.findNode(user) != nullptr;
    bool onUser = user->schemes.findNode(scheme) != nullptr;
    EXPECT_EQ(onScheme, onUser) << "binding recorded on one side only";
    return onScheme && onUser;
  }

  qel::CObjectHandlers handlers;
  CObject* root = nullptr;
};

TEST_F(SchemeTest, ParentBindingStartsWithValueAndFollowsWithSetterRunAtOnce) {
  for (bool parentHasColor : {true, false}) {
    SCOPED_TRACE(parentHasColor);
    CObject* p = add(root, "p");
    CObject* c = add(p, "c");
    if (parentHasColor)
      setOk(p, "color", "red");
    Calls.clear();

    setOk(c, "fill", "{*/^ color}", false);
    EXPECT_EQ(get(c, "fill"), parentHasColor ? "red" : "");
    EXPECT_TRUE(bound(p, c));
    EXPECT_TRUE(Calls.empty()); // the child's own setter is queued, as the set asked

    // The parent's setter stays queued; the child's runs at once.
    setOk(p, "color", "blue", false);
    EXPECT_EQ(get(c, "fill"), "blue");
    EXPECT_EQ(Calls, std::vector<std::string>{"p.c=blue"});

    // Setting the bound attribute directly does not end the binding.
    setOk(c, "fill", "mine");
    setOk(p, "color", "green");
    EXPECT_EQ(get(c, "fill"), "green");
    p->release();
  }
}

TEST_F(SchemeTest, RefusedBindingsStartEmptyAndAreNeverUpdated) {
  struct Case {
    char const* text;
    bool readOnlyParent;
  } const cases[] = {
      {"{*/^ color}", true},        // read-only scheme object
      {"{*/. color}", false},       // this object itself, by path
      {"{*c color}", false},        // this object itself, by name (found on the parent)
      {"{*/no.such color}", false}, // no object at the path
      {"{*later color}", false},    // no child of that name; not tried again once it exists
      {"{*/^}", false},             // one word
      {"{* }", false},              // no word
      {"{*}", false},
  };
  for (Case const& test : cases) {
    SCOPED_TRACE(test.text);
    CObject* p = add(root, "p");
    CObject* c = add(p, "c");
    setOk(p, "color", "red");
    setOk(c, "color", "own");
    p->isReadOnly = test.readOnlyParent;

    EXPECT_EQ(firstLine(set(c, "fill", test.text)), "");
    EXPECT_EQ(get(c, "fill"), "");
    EXPECT_EQ(p->schemeUsers.getCount(), 0);
    EXPECT_EQ(c->schemeUsers.getCount(), 0);
    EXPECT_EQ(c->schemes.getCount(), 0);

    p->isReadOnly = false;
    CObject* later = add(p, "later");
    setOk(p, "color", "blue");
    setOk(c, "color", "blue");
    setOk(later, "color", "blue");
    EXPECT_EQ(get(c, "fill"), "");
    p->release();
  }
}

TEST_F(SchemeTest, PlainNameIsChildOfNearestAncestorWithSmallestIndex) {
  CObject* g = add(root, "g");
  CObject* p = add(g, "p");
  CObject* c = add(p, "c");
  setOk(add(g, "style"), "color", "far");
  CObject* near3 = add(p, "style#3");
  setOk(near3, "color", "near3");
  setOk(add(p, "style#7"), "color", "near7");

  setOk(c, "fill", "{*style color}");
  EXPECT_EQ(get(c, "fill"), "near3");
  EXPECT_TRUE(bound(near3, c));

  // The word is a base name, not a path: "#" forms name nothing.
  setOk(c, "stroke", "{*style#7 color}");
  EXPECT_EQ(get(c, "stroke"), "");
}

TEST_F(SchemeTest, SecondAttributeBoundToSameSchemeAttributeReplacesFirst) {
  CObject* p = add(root, "p");
  CObject* c = add(p, "c");
  setOk(p, "color", "red");
  setOk(c, "fill", "{*/^ color}");
  setOk(c, "stroke", "{*/^ color}");
  EXPECT_EQ(get(c, "fill"), "red");
  EXPECT_EQ(get(c, "stroke"), "red");
  EXPECT_EQ(p->schemeUsers.getCount(), 1);
  EXPECT_EQ(mappingSize(p, c), 1);

  setOk(p, "color", "blue");
  EXPECT_EQ(get(c, "fill"), "red");
  EXPECT_EQ(get(c, "stroke"), "blue");
}

TEST_F(SchemeTest, SchemeAttributeNamedSchemeStartsEmptyButFollows) {
  CObject* p = add(root, "p");
  CObject* c = add(p, "c");
  setOk(p, "scheme", "abc");
  setOk(c, "x", "{*/^ scheme}");
  EXPECT_EQ(get(c, "x"), "");
  EXPECT_TRUE(bound(p, c));
  setOk(p, "scheme", "def");
  EXPECT_EQ(get(c, "x"), "def");
}

TEST_F(SchemeTest, ThreeGenerationsFollowInOneCall) {
  CObject* g = add(root, "g");
  CObject* p = add(g, "p");
  CObject* c = add(p, "c");
  setOk(g, "title", "T1");
  setOk(p, "title", "{*/^ title}");
  setOk(c, "title", "{*/^ title}");
  EXPECT_EQ(get(c, "title"), "T1");
  Calls.clear();

  setOk(g, "title", "T2");
  EXPECT_EQ(get(p, "title"), "T2");
  EXPECT_EQ(get(c, "title"), "T2");
  EXPECT_EQ(Calls, (std::vector<std::string>{"g=T2", "g.p=T2", "g.p.c=T2"}));
}

TEST_F(SchemeTest, ReleaseDropsBindingsOnBothSides) {
  CObject* s = add(root, "s");
  CObject* u1 = add(root, "u1");
  CObject* u2 = add(root, "u2");
  setOk(s, "color", "red");
  setOk(u1, "fill", "{*/s color}");
  setOk(u2, "fill", "{*/s color}");
  ASSERT_EQ(s->schemeUsers.getCount(), 2);

  u1->release();
  EXPECT_EQ(s->schemeUsers.getCount(), 1);
  Calls.clear();
  setOk(s, "color", "blue"); // must not touch the released object (the address sanitizer checks)
  EXPECT_EQ(Calls, (std::vector<std::string>{"s=blue", "u2=blue"}));

  s->release();
  EXPECT_EQ(u2->schemes.getCount(), 0);
  EXPECT_EQ(get(u2, "fill"), "blue");
}

// releaseListeners drops the other side of every binding and leaves the object's own records.
TEST_F(SchemeTest, ReleaseListenersDropsBothSidesOfItsBindings) {
  CObject* s = add(root, "s");
  CObject* u = add(root, "u");
  CObject* v = add(root, "v");
  setOk(s, "color", "red");
  setOk(u, "fill", "{*/s color}");
  setOk(v, "fill", "{*/s color}");

  u->releaseListeners();
  EXPECT_EQ(s->schemeUsers.findNode(u), nullptr);
  EXPECT_EQ(u->schemes.findNode(s), nullptr);

  s->releaseListeners();
  EXPECT_EQ(v->schemes.findNode(s), nullptr);
  EXPECT_EQ(s->schemeUsers.findNode(v), nullptr);
  Calls.clear();
  setOk(s, "color", "blue"); // no binding is left to carry the change
  EXPECT_EQ(Calls, (std::vector<std::string>{"s=blue"}));
  // Released in the tree's order (v, u, s): s holds no record of the freed v.
}

namespace {

// Sets "title" on its parent when it is released, as an object that reports its going would.
class CTellsParent : public CObject {
public:
  static CObject* create() { return new CTellsParent; }
  void releaseListeners() override {
    CObject::releaseListeners();
    if (parent)
      parent->setAttribute(CString("title"), CString("gone"), true);
  }
};

} // namespace

// A scheme object that is released together with its users no longer reaches them: a child
// released after another one changes the parent, whose released user must not be told.
TEST_F(SchemeTest, ReleasedSchemeParentDoesNotReachReleasedChildren) {
  ASSERT_EQ(CObject::registerCreator(CString("test:tells-parent"), &CTellsParent::create, &handlers), 0);
  CObject* p = add(root, "p");
  CObject* teller = qeltest::addPlain(p, "teller", "test:tells-parent");
  ASSERT_NE(teller, nullptr);
  CObject* follower = add(p, "follower"); // released before the teller (last child first)
  setOk(p, "title", "T");
  setOk(follower, "title", "{*/^ title}");
  ASSERT_TRUE(bound(p, follower));
  Calls.clear();
  p->release(); // the address sanitizer checks that the released follower is not touched
  EXPECT_EQ(Calls, (std::vector<std::string>{"p=gone"}));
  CObject::Creators.erase(CString("test:tells-parent"));
}

TEST_F(SchemeTest, ProcessSchemeAttributeErrorsAndMissingScheme) {
  CObject* p = add(root, "p");
  CObject* c = add(p, "c");

  EXPECT_EQ(firstLine(c->processSchemeAttribute(CString("/. color"), true)),
            "Circular scheme '/.' reference.");
  EXPECT_EQ(firstLine(c->processSchemeAttribute(CString("c"), true)),
            "Circular scheme 'c' reference.");
  p->isReadOnly = true;
  EXPECT_EQ(firstLine(c->processSchemeAttribute(CString("/^"), true)),
            "Attaching to read-only scheme '/^' is an error.");
  p->isReadOnly = false;
  EXPECT_EQ(c->processSchemeAttribute(CString("/no.such w"), true), 0);
  EXPECT_EQ(c->processSchemeAttribute(CString("   "), true), 0);
  EXPECT_EQ(c->schemes.getCount(), 0);
  EXPECT_EQ(p->schemeUsers.getCount(), 0);
}

TEST_F(SchemeTest, ProcessSchemeAttributeWholeSchemeCopiesAllButSchemeAndFullName) {
  CObject* s = add(root, "s");
  CObject* c = add(root, "c");
  setOk(s, "color", "red");
  setOk(s, "size", "12");
  setOk(s, "scheme", "abc");
  Calls.clear();

  ASSERT_EQ(firstLine(c->processSchemeAttribute(CString("/s"), false)), "");
  EXPECT_EQ(get(c, "color"), "red");
  EXPECT_EQ(c->getIntAttribute(CString("size")), 12);
  EXPECT_FALSE(has(c, "scheme"));
  EXPECT_EQ(get(c, "full-name"), "c");
  EXPECT_TRUE(Calls.empty()); // setters queued, as asked
  EXPECT_EQ(mappingSize(s, c), 0);

  setOk(s, "size", "14");
  setOk(s, "other", "new");
  EXPECT_EQ(c->getIntAttribute(CString("size")), 14);
  EXPECT_EQ(get(c, "other"), "new");
  setOk(s, "full-name", "s"); // an object's full name is never passed on to a whole-scheme user
  EXPECT_EQ(get(c, "full-name"), "c");
}

TEST_F(SchemeTest, ProcessSchemeAttributeMappedFormFollowsOnlyListedAttributes) {
  CObject* s = add(root, "s");
  CObject* c = add(root, "c");
  setOk(s, "w", "1");
  setOk(s, "x", "2");
  setOk(s, "z", "3");
  Calls.clear();

  ASSERT_EQ(firstLine(c->processSchemeAttribute(CString("/s w x=y ="), true)), "");
  EXPECT_EQ(get(c, "w"), "1");
  EXPECT_EQ(get(c, "y"), "2");
  EXPECT_FALSE(has(c, "x"));
  EXPECT_FALSE(has(c, "z"));
  EXPECT_EQ(Calls, (std::vector<std::string>{"c=1", "c=2"})); // setters run now
  EXPECT_EQ(mappingSize(s, c), 2);

  setOk(s, "z", "30");
  setOk(s, "x", "20");
  setOk(s, "w", "10");
  EXPECT_FALSE(has(c, "z"));
  EXPECT_EQ(get(c, "y"), "20");
  EXPECT_EQ(get(c, "w"), "10");
}

TEST_F(SchemeTest, FailedReactionReachesCallerAndSchemeKeepsValue) {
  CObject* s = add(root, "s");
  CObject* u = add(root, "u");
  setOk(u, "fill", "{*/s shade}"); // "shade" has no setter on the scheme object
  long err = set(s, "shade", "fail");
  std::vector<std::string> lines = qeltest::allLines(err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Setter refused the value.");
  // Passed back through the user and then the scheme object, each adding its full name.
  auto withContext = [&](char const* context) {
    std::string const suffix = std::string(" // ") + context;
    for (std::string const& line : lines)
      if (line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
        return true;
    return false;
  };
  EXPECT_TRUE(withContext("u"));
  EXPECT_TRUE(withContext("s"));
  EXPECT_EQ(get(s, "shade"), "fail");
  EXPECT_EQ(get(u, "fill"), "fail");
}

TEST_F(SchemeTest, CycleOfBindingsFailsInsteadOfRecursing) {
  CObject* a = add(root, "a");
  CObject* b = add(root, "b");
  auto isCycle = [](long err) {
    std::string line = firstLine(err);
    return line.rfind("Scheme bindings through '", 0) == 0 &&
           line.find("' do not end (cycle of schemes).") != std::string::npos;
  };
  setOk(a, "color", "{*/b color}");
  // The second binding closes the cycle: storing its value already goes round.
  EXPECT_TRUE(isCycle(set(b, "color", "{*/a color}")));
  ASSERT_TRUE(bound(a, b));
  ASSERT_TRUE(bound(b, a));

  EXPECT_TRUE(isCycle(set(a, "color", "x")));
  EXPECT_EQ(get(b, "color"), "x");

  // The depth is unwound: a binding outside the cycle still passes changes on.
  CObject* s = add(root, "s");
  CObject* u = add(root, "u");
  setOk(u, "fill", "{*/s color}");
  setOk(s, "color", "y");
  EXPECT_EQ(get(u, "fill"), "y");
}

} // namespace
