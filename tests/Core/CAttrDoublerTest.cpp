/*
 * Runs a CAttrDoubler, which writes one value to the same attribute of several target objects,
 * inside a small tree with the objects a, b and c. The targets' "size" setter records each write
 * in the global Calls, so tests can check which objects were written, with what, and in which
 * order. build creates the doubler, sets its attributes and then runs the init steps; tests follow
 * this by changing "value" and comparing the record.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Core/CAttrDoubler.h"
#include "Core/CErrorCode.h"
#include "Core/CObject.h"
#include "ObjectTestSupport.h"

using qel::CAttrDoubler;
using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;

namespace {

// Every run of a target's setter as "full-name=value", in order.
std::vector<std::string> Calls;

// The call is recorded before the value is judged, so a refused write still appears in Calls. Only
// "fail" on object b is refused, which puts the error between two targets that would accept the
// value.
long recordingSetter(CObject* object, qel::CAttribute& attribute) {
  std::string value = text(attribute.getString());
  Calls.push_back(text(object->getFullName()) + "=" + value);
  if (value == "fail" && text(object->getFullName()) == "b")
    return QEL_ERROR(0, object->getFullName(), "@test_setter Setter refused the value.");
  return 0;
}

class AttrDoubler : public ::testing::Test {
protected:
  void SetUp() override {
    Calls.clear();
    targetHandlers.regAttr(CString("size"), &recordingSetter);
    CAttrDoubler::registerHandlers(doublerHandlers);
    // The creator table is shared by the whole program, and this entry is registered with handlers
    // that belong to the fixture. TearDown therefore removes it before the fixture ends.
    ASSERT_EQ(0, CObject::registerCreator(CString("core:attr-doubler"), &CAttrDoubler::create, &doublerHandlers));
    root = qeltest::makeRoot();
    for (char const* name : {"a", "b", "c"}) {
      CObject* target = qeltest::addPlain(root, name);
      target->setHandlers(&targetHandlers);
    }
  }
  void TearDown() override {
    root->release();
    CObject::Creators.erase(CString("core:attr-doubler"));
  }

  // Builds a doubler under the root with the attributes, set as a description would set them.
  long build(std::vector<std::pair<char const*, char const*>> const& attributes) {
    CObject* made = nullptr;
    if (long err = root->addChild(made, CString("core:attr-doubler"), CString("doubler"), false))
      return err;
    // Set as soon as the child exists, so a test can still release the doubler after a later step
    // has failed. The first error ends the build and is returned.
    doubler = static_cast<CAttrDoubler*>(made);
    for (auto const& attribute : attributes) {
      if (long err = doubler->setAttribute(CString(attribute.first), CString(attribute.second), false))
        return err;
    }
    long err = doubler->init();
    if (!err)
      err = doubler->initAttrs();
    if (!err)
      err = doubler->initChilds();
    return err;
  }
  std::string size(char const* name) { return text(root->findObject(CString(name))->getStringAttribute(CString("size"))); }

  qeltest::SharedRoot shared;
  qel::CObjectHandlers targetHandlers, doublerHandlers;
  CObject* root = nullptr;
  CAttrDoubler* doubler = nullptr;
};

} // namespace

TEST_F(AttrDoubler, CopiesValueToEveryTargetInOrder) {
  // Blanks before, between and after the paths make no empty paths.
  ASSERT_EQ("", firstLine(build({{"target", "  c    a "}, {"attr", "size"}, {"value", "5"}})));
  // The first copy ran while the doubler was built, after the targets were found.
  EXPECT_EQ((std::vector<std::string>{"c=5", "a=5"}), Calls);
  ASSERT_EQ(2, doubler->targets.getCount());

  Calls.clear();
  // One assignment gives two writes, in the order of the "target" text, c before a, and not in the
  // order in which the objects were made.
  ASSERT_EQ(0, doubler->setAttribute(CString("value"), CString("7.5"), true));
  EXPECT_EQ((std::vector<std::string>{"c=7.5", "a=7.5"}), Calls);
  EXPECT_EQ("7.5", size("a"));
  EXPECT_EQ("", size("b"));

  // A later "attr" is not followed.
  ASSERT_EQ(0, doubler->setAttribute(CString("attr"), CString("other"), true));
  Calls.clear();
  ASSERT_EQ(0, doubler->setAttribute(CString("value"), CString("9"), true));
  // The recording setter is registered for "size" only, so these calls prove that the old
  // attribute name is still the one written.
  EXPECT_EQ((std::vector<std::string>{"c=9", "a=9"}), Calls);
}

TEST_F(AttrDoubler, WithoutValueNothingIsCopied) {
  ASSERT_EQ("", firstLine(build({{"target", "a"}, {"attr", "size"}})));
  EXPECT_TRUE(Calls.empty());
  // The attribute is not even created on the target, which is more than being left empty.
  EXPECT_EQ(nullptr, root->findObject(CString("a"))->findAttribute(CString("size")));
}

TEST_F(AttrDoubler, TargetsMustBeGivenAndFound) {
  for (char const* targets : {"", "    "}) {
    SCOPED_TRACE(targets);
    EXPECT_EQ("No target objects specified.", firstLine(build({{"target", targets}, {"attr", "size"}, {"value", "1"}})));
    // The next round builds a child with the same name under the same root, so this one has to go
    // first.
    doubler->release();
  }
  EXPECT_EQ("No target objects specified.", firstLine(build({{"attr", "size"}})));
  doubler->release();

  auto lines = qeltest::allLines(build({{"target", "a missing c"}, {"attr", "size"}}));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("Target object 'missing' not found.", lines[0]);
  EXPECT_NE(std::string::npos, lines[1].find("/Sources/Core/CAttrDoubler.cpp( ")) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find("doubler")) << lines[1];
  // The target found before the missing one stays.
  ASSERT_EQ(1, doubler->targets.getCount());
  // The list holds the targets' paths as text and not pointers to the objects.
  EXPECT_EQ("a", text(doubler->targets[0]));
}

TEST_F(AttrDoubler, AFailedCopyStopsAtThatTarget) {
  // Built without a value, so nothing has been copied and Calls is still empty when the failing
  // value is set.
  ASSERT_EQ("", firstLine(build({{"target", "a b c"}, {"attr", "size"}})));
  auto lines = qeltest::allLines(doubler->setAttribute(CString("value"), CString("fail"), true));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("Setter refused the value.", lines[0]);
  // The write to a is kept, b refuses, and c is never reached. The refused target's error is what
  // setAttribute returns.
  EXPECT_EQ((std::vector<std::string>{"a=fail", "b=fail"}), Calls);
  EXPECT_EQ("", size("c"));
}

TEST_F(AttrDoubler, FollowsItsTargetsByPath) {
  ASSERT_EQ("", firstLine(build({{"target", "a b c"}, {"attr", "size"}})));
  // A released target is skipped (its memory is not written: the address sanitizer checks that).
  root->findObject(CString("b"))->release();
  Calls.clear();
  // A path that finds no object at the time of the write is no error, unlike a missing target
  // while the doubler is being built.
  ASSERT_EQ(0, doubler->setAttribute(CString("value"), CString("3"), true));
  EXPECT_EQ((std::vector<std::string>{"a=3", "c=3"}), Calls);

  // An object made later at a target's path is written in its place.
  root->findObject(CString("c"))->release();
  CObject* newer = qeltest::addPlain(root, "b");
  newer->setHandlers(&targetHandlers);
  Calls.clear();
  ASSERT_EQ(0, doubler->setAttribute(CString("value"), CString("4"), true));
  EXPECT_EQ((std::vector<std::string>{"a=4", "b=4"}), Calls);
  // All three paths stay listed although c no longer exists. Each is looked up again at every
  // write, which is how the new b is found.
  EXPECT_EQ(3, doubler->targets.getCount());
}
