#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Core/CObject.h"

using qel::CObject;
using qel::CString;

namespace {

std::string str(CString const& s) {
  std::string out;
  for (int i = 0; i < s.getLength(); ++i)
    out += char(s[i]);
  return out;
}

// Shared objects:  S -> project
// Tree:            R -> a -> b -> c
//                    -> ab
//                    -> x, x#1, x#2
//                    -> sc (tag "core:shortcut"): s0..s10, rel (-> inner), up, sh, loop, none
// s<i> targets "^s<i+1>"; s10 targets "/a.b", so a lookup entering at s<i> meets 11 - i shortcuts.
class ObjectPaths : public ::testing::Test {
protected:
  void SetUp() override {
    shared = makeRoot("S");
    add(shared, "project", "project");
    CObject::SharedObject = shared;

    tree = makeRoot("R");
    add(add(add(tree, "a", "a"), "b", "b"), "c", "c");
    add(tree, "ab", "ab");
    add(tree, "x", "x0");
    add(tree, "x", "x1");
    add(tree, "x", "x2");
    CObject* sc = add(tree, "sc", "sc", "core:shortcut");
    for (int i = 0; i <= 10; ++i) {
      std::string name = "s" + std::to_string(i);
      std::string target = i < 10 ? "^s" + std::to_string(i + 1) : "/a.b";
      setTarget(add(sc, name.c_str(), name.c_str()), target.c_str());
    }
    add(setTarget(add(sc, "rel", "rel"), "inner"), "inner", "inner");
    setTarget(add(sc, "up", "up"), "^^x#1");
    setTarget(add(sc, "sh", "sh"), "shared::project");
    setTarget(add(sc, "loop", "loop"), "^loop");
    add(sc, "none", "none");
  }

  void TearDown() override {
    CObject::SharedObject = nullptr;
    tree->release();
    shared->release();
  }

  CObject* makeRoot(char const* key) {
    CObject* root = CObject::create();
    root->initRoot(nullptr);
    objects[key] = root;
    return root;
  }

  CObject* add(CObject* parent, char const* name, char const* key, char const* tag = "core:object") {
    CObject* child = nullptr;
    EXPECT_EQ(0, parent->addChild(child, CString(tag), CString(name), false));
    objects[key] = child;
    return child;
  }

  static CObject* setTarget(CObject* object, char const* target) {
    EXPECT_EQ(0, object->setAttribute(CString("target"), CString(target), true));
    return object;
  }

  CObject* obj(std::string const& key) {
    if (key == "null")
      return nullptr;
    auto it = objects.find(key);
    EXPECT_NE(it, objects.end()) << key;
    return it == objects.end() ? nullptr : it->second;
  }

  std::map<std::string, CObject*> objects;
  CObject* shared = nullptr;
  CObject* tree = nullptr;
};

struct LookupCase {
  char const* from;
  char const* path;
  char const* expected; // object key, or "null"
};

TEST_F(ObjectPaths, ResolvesStartsClimbsAndRestarts) {
  LookupCase const cases[] = {
      {"c", "", "null"},
      {"c", ".", "c"},
      {"c", "..", "c"},
      {"c", ".^", "b"},
      {"c", "^", "b"},
      {"c", "^^", "a"},
      {"c", "^^^", "R"},
      {"c", "^^^^", "null"},
      {"R", "^", "null"},
      {"R", ".", "R"},
      {"c", "^c", "c"},    // a name right after a caret is read among the parent's children
      {"c", "^^b.c", "c"}, //
      {"a", ".b", "b"},
      {"a", "b", "null"}, // a plain name starts at the root
      {"c", "a.b", "b"},
      {"c", "/a.b", "b"},
      {"c", "/", "R"},
      {"c", "a.b/x", "x0"},
      {"c", "a.zz/x", "x0"}, // the name before "/" is dropped without a lookup
      {"c", "a..b", "b"},
      {"c", "a.b.", "b"},
      {"c", ".a", "null"},
      {"c", "zz", "null"},
      {"c", "a.zz", "null"},
      {"c", "a.zz.b", "null"},
      {"c", "shared::", "S"},
      {"c", "shared::project", "project"},
      {"c", "shared::.project.", "project"},
      {"c", "shared::/a", "a"}, // "/" is the root of the object asked, not of the shared objects
      {"c", "shared::^", "null"},
      {"c", "/shared::project", "null"},
      {"c", "shared:project", "null"},
      {"project", "a", "null"},
      {"project", "^", "S"},
  };
  for (auto const& tc : cases)
    EXPECT_EQ(obj(tc.expected), obj(tc.from)->findObject(CString(tc.path))) << tc.from << " / \"" << tc.path << "\"";

  CObject::SharedObject = nullptr;
  EXPECT_EQ(nullptr, obj("c")->findObjectInternal(CString("shared::")));
  EXPECT_EQ(nullptr, obj("c")->findObjectInternal(CString("shared::project")));
  EXPECT_EQ(obj("b"), obj("c")->findObjectInternal(CString("a.b"))); // unaffected
}

TEST_F(ObjectPaths, PicksChildByIndexForm) {
  struct {
    char const* name;
    char const* expected;
  } const cases[] = {
      {"x", "x0"},       {"x#", "x2"},      {"x#0", "x0"},   {"x#1", "x1"},    {"x#2", "x2"},
      {"x#3", "null"},   {"x#+1", "x1"},    {"x#-1", "x1"},  {"x#+2", "x2"},   {"x#-2", "x0"},
      {"x#+3", "null"},  {"x#-3", "null"},  {"x#+0", "x0"},  {"x#-0", "x2"},   {"x#+-1", "x0"},
      {"x#--5", "x2"},   {"x#0x2", "x2"},   {"x#$1", "x1"},  {"x##2", "x2"},   {"x#+0x1", "x1"},
      {"x#-#2", "x0"},   {"x#abc", "null"}, {"x#1a", "null"}, {"x#+", "null"}, {"x#-", "null"},
      {"x#+abc", "null"}, {"y", "null"},    {"y#", "null"},  {"X", "null"},    {"#", "null"},
  };
  for (auto const& tc : cases) {
    EXPECT_EQ(obj(tc.expected), tree->getNamedChild(CString(tc.name))) << tc.name;
    EXPECT_EQ(obj(tc.expected), obj("c")->findObject(CString(tc.name))) << "path " << tc.name;
  }

  // Once the child filed at 0 is gone, the plain name picks the next one and #0 nothing.
  obj("x0")->release();
  EXPECT_EQ(obj("x1"), tree->getNamedChild(CString("x")));
  EXPECT_EQ(nullptr, tree->getNamedChild(CString("x#0")));
  EXPECT_EQ(obj("x2"), tree->getNamedChild(CString("x#+1")));
  obj("x1")->release();
  obj("x2")->release();
  EXPECT_EQ(nullptr, tree->getNamedChild(CString("x")));
  EXPECT_EQ(nullptr, tree->getNamedChild(CString("x#")));
}

TEST_F(ObjectPaths, FollowsShortcuts) {
  LookupCase const cases[] = {
      {"R", "sc.s1", "b"},      // 10 shortcuts in a row
      {"R", "sc.s0", "null"},   // an eleventh one fails
      {"R", "sc.loop", "null"}, // a shortcut naming itself stops at the bound
      {"R", "sc.s10.c", "c"},   // the rest of the path follows the target
      {"R", "sc.s10..c.", "c"},
      {"R", "sc.s10^", "R"},      // "^" drops the name begun before it: climbs from sc
      {"c", "sc.rel", "inner"},   // a target beginning with a name reads among the shortcut's children
      {"R", "sc.up", "x1"},       // carets climb from the shortcut
      {"R", "sc.sh", "null"},     // "shared::" in a target is part of a name
      {"R", "sc.none", "none"},   // no target: the shortcut itself
      {"R", "sc.none.q", "null"}, // ... and the rest is read among its children
      {"R", "sc.s10", "b"},
  };
  for (auto const& tc : cases)
    EXPECT_EQ(obj(tc.expected), obj(tc.from)->findObject(CString(tc.path))) << tc.from << " / \"" << tc.path << "\"";

  EXPECT_TRUE(obj("s3")->isShortcut);
  EXPECT_FALSE(obj("sc")->isShortcut);
  EXPECT_FALSE(obj("inner")->isShortcut);
  // getNamedChild itself does not redirect.
  EXPECT_EQ(obj("s10"), obj("sc")->getNamedChild(CString("s10")));

  CString expanded("stale");
  obj("c")->expandObjectName(CString("sc.s10.c"), expanded);
  EXPECT_EQ("a.b.c", str(expanded));
  obj("c")->expandObjectName(CString("sc.s0"), expanded);
  EXPECT_EQ("", str(expanded));
  obj("c")->expandObjectName(CString("^x#"), expanded);
  EXPECT_EQ("", str(expanded));
  obj("a")->expandObjectName(CString("^x#"), expanded);
  EXPECT_EQ("x#2", str(expanded));
}

TEST_F(ObjectPaths, BuildsFullNamesOfPaths) {
  struct {
    char const* from;
    char const* path;
    char const* expected;
  } const cases[] = {
      {"c", "", ""},
      {"c", ".", "a.b.c"},
      {"c", "^", "a.b"},
      {"c", ".^", "a.b"},
      {"c", "^^^", ""},
      {"c", "^^^^", ""},
      {"R", "^", ""},
      {"c", "/", ""},
      {"c", "a.", "a"},
      {"c", "a..b", "a.b"},
      {"c", "a.b/x#", "x#2"},
      {"c", "x#+0", "x"},
      {"c", "a.zz.q^r/s", "a.zz.q^r/s"}, // rest copied as written
      {"c", "^zz..y", "a.b.zz..y"},
      {"c", "zz.q", "zz.q"},             // missing child of a root: no leading dot
      {"c", "x#7", "x#7"},
      {"c", "shared::", ""},
      {"c", "shared::project", "project"},
      {"c", "shared::zz.y", "zz.y"},
      {"c", "shared::^", ""},
      {"c", "sc.s10.c", "sc.s10.c"},     // a shortcut is not followed
      {"c", "sc.rel.inner", "sc.rel.inner"},
      {"c", "sc.none", "sc.none"},
  };
  for (auto const& tc : cases)
    EXPECT_EQ(tc.expected, str(obj(tc.from)->buildObjectName(CString(tc.path)))) << tc.from << " / \"" << tc.path << "\"";

  CObject::SharedObject = nullptr;
  EXPECT_EQ("", str(obj("c")->buildObjectName(CString("shared::project"))));
}

TEST_F(ObjectPaths, NamesAndFullNames) {
  EXPECT_EQ(&CString::EmptyString, &tree->getFullName());
  EXPECT_EQ("", str(tree->getName()));
  EXPECT_EQ("a", str(obj("a")->getName()));
  EXPECT_EQ("a", str(obj("a")->getFullName()));
  EXPECT_EQ("c", str(obj("c")->getName()));
  EXPECT_EQ("a.b.c", str(obj("c")->getFullName()));
  EXPECT_EQ("x#2", str(obj("x2")->getName()));
  EXPECT_EQ("sc.s10", str(obj("s10")->getFullName()));
  // The reference stays the attribute's own text.
  EXPECT_EQ(&obj("c")->getFullName(), &obj("c")->getFullName());

  // A numeric name is stored as an int and read back as text.
  CObject* seven = add(tree, "7", "seven");
  EXPECT_EQ("7", str(seven->getFullName()));
  EXPECT_EQ("7", str(seven->getName()));
  EXPECT_EQ(seven, obj("c")->findObject(CString("7")));
}

TEST_F(ObjectPaths, AncestryComparesFullNames) {
  struct {
    char const* object;
    char const* name;
    bool from;
    bool fromOrEqual;
  } const cases[] = {
      {"c", "", true, true},       {"c", "a", true, true},     {"c", "a.b", true, true},
      {"c", "a.b.c", false, true}, {"c", "a.b.c.d", false, false}, {"c", "a.", false, false},
      {"ab", "a", false, false},   {"a", "ab", false, false},  {"R", "", true, true},
      {"R", "a", false, false},    {"x1", "x", false, false},
  };
  for (auto const& tc : cases) {
    EXPECT_EQ(tc.from, obj(tc.object)->descendsFrom(CString(tc.name))) << tc.object << " from " << tc.name;
    EXPECT_EQ(tc.fromOrEqual, obj(tc.object)->descendsFromOrEqual(CString(tc.name))) << tc.object << " or " << tc.name;
  }

  struct {
    char const* object;
    char const* other;
    bool from;
    bool fromOrEqual;
  } const objectCases[] = {
      {"c", "a", true, true},  {"c", "c", false, true},   {"a", "c", false, false}, {"ab", "a", false, false},
      {"c", "R", true, true},  {"c", "S", true, true},    {"R", "R", true, true},   {"project", "R", true, true},
      {"R", "a", false, false}, {"b", "b", false, true},
  };
  for (auto const& tc : objectCases) {
    EXPECT_EQ(tc.from, obj(tc.object)->descendsFrom(obj(tc.other))) << tc.object << " from " << tc.other;
    EXPECT_EQ(tc.fromOrEqual, obj(tc.object)->descendsFromOrEqual(obj(tc.other))) << tc.object << " or " << tc.other;
  }
}

} // namespace
