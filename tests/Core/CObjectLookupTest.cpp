/*
 * Checks how an object finds others by path or by a path held in an attribute, and how it creates
 * children by tag. A fixture registers three test classes under tags and builds a root with the
 * children "owner", "special" and "plain"; the tests then call the lookups on "owner". Each test
 * compares both the error text and the result pointer, because failures differ in whether they
 * clear, keep or set that pointer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CObject.h"
#include "ObjectTestSupport.h"

using qel::CObject;
using qel::cptr;
using qel::CString;
using qeltest::addPlain;
using qeltest::firstLine;

namespace {

class CPanel : public CObject {
public:
  static CObject* create() { return new CPanel; }
};
class CSpecialPanel : public CPanel {
public:
  static CObject* create() { return new CSpecialPanel; }
};
class CFailing : public CObject {
public:
  static CObject* create() { return new CFailing; }
  // The base runs first and brings the state to 2, so the refusal leaves an object that is partly
  // built. The "@id " prefix is absent from the first error line the test reads, "initAttrs
  // refused".
  long initAttrs() override {
    long err = CObject::initAttrs();
    if (err)
      return err;
    return QEL_ERROR(0, getFullName(), "@id initAttrs refused");
  }
};

class Lookup : public ::testing::Test {
protected:
  void SetUp() override {
    CObject::registerHandlers(handlers);
    ASSERT_EQ(CObject::registerCreator(CString("test:panel"), &CPanel::create, &handlers), 0);
    ASSERT_EQ(CObject::registerCreator(CString("test:special"), &CSpecialPanel::create, &handlers), 0);
    ASSERT_EQ(CObject::registerCreator(CString("test:failing"), &CFailing::create, &handlers), 0);
    root = qeltest::makeRoot();
    owner = addPlain(root, "owner");
    CObject* made = nullptr;
    // Needs "test:special" registered above, since the tag selects the class to make.
    ASSERT_EQ(root->addChild(made, CString("test:special"), CString("special"), false), 0);
    addPlain(root, "plain");
  }
  void TearDown() override {
    root->release();
    // Creators is static and outlasts the fixture, while the tags were registered with the address
    // of its handlers member, so they are erased here, after the tree is released.
    for (char const* tag : {"test:panel", "test:special", "test:failing"})
      CObject::Creators.erase(CString(tag));
  }

  qeltest::SharedRoot shared;
  qel::CObjectHandlers handlers;
  CObject* root = nullptr;
  CObject* owner = nullptr;
};

} // namespace

TEST_F(Lookup, FindObjectChecked) {
  cptr<CPanel*> panel;
  EXPECT_EQ(owner->findObjectChecked<CPanel>(panel, CString("special")), 0);
  EXPECT_NE(dynamic_cast<CSpecialPanel*>(panel.Ptr), nullptr); // a derived class is accepted

  // Starts from a set pointer, so that a result left alone can be told from one that was cleared.
  cptr<CPanel*> kept(panel);
  EXPECT_EQ(firstLine(owner->findObjectChecked<CPanel>(kept, CString("^.missing.x"))),
            "Unable to find object '^.missing.x' ('missing.x')");
  EXPECT_EQ(kept.Ptr, panel.Ptr); // untouched
  // The object exists but is no CPanel, and unlike a missing path this clears the result.
  EXPECT_EQ(firstLine(owner->findObjectChecked<CPanel>(kept, CString("plain"))), "Incompatible type of object 'plain' ('plain')");
  EXPECT_EQ(kept.Ptr, nullptr);
  cptr<CObject*> any;
  EXPECT_EQ(owner->findObjectChecked<CObject>(any, CString("plain")), 0);
  EXPECT_EQ(any.Ptr, root->getNamedChild(CString("plain")));

  std::vector<std::string> lines = qeltest::allLines(owner->findObjectChecked<CPanel>(kept, CString("nope")));
  ASSERT_EQ(lines.size(), 2u);
  // The location line names the header because the lookup is a template defined there; it ends
  // with the object that was asked, not the one sought.
  EXPECT_NE(lines[1].find("/libqel/Sources/Core/CObject.h( "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(" ) // owner"), std::string::npos);
}

TEST_F(Lookup, FindObjectByAttr) {
  // Both forms, each starting from a result that is already set: an empty attribute and a class
  // mismatch clear it, a path naming nothing leaves it as it was.
  CPanel* const earlier = reinterpret_cast<CPanel*>(0x10);
  CPanel* const special = dynamic_cast<CPanel*>(root->getNamedChild(CString("special")));
  ASSERT_NE(special, nullptr);
  enum Outcome { kNull, kUntouched, kSpecial };
  struct Case {
    char const* target; // null: the attribute is not set
    bool required;
    char const* message; // empty: success
    Outcome result;
  };
  // Order matters: the attribute stays on owner from one row to the next, so the rows that need it
  // unset must come before the first that sets it.
  Case const cases[] = {
      {nullptr, false, "", kNull},
      {nullptr, true, "Object name attribute 'target' cannot be empty.", kNull},
      {"", true, "Object name attribute 'target' cannot be empty.", kNull},
      {"^.nothing", false, "Name attribute 'target' refers to a non-existent object '^.nothing' ('nothing')", kUntouched},
      {"plain", false, "Name attribute 'target' refers to object 'plain' ('plain') of incompatible type.", kNull},
      {"^.special", true, "", kSpecial},
  };
  for (auto const& test : cases) {
    SCOPED_TRACE(test.target ? test.target : "(not set)");
    if (test.target)
      owner->setAttribute(CString("target"), CString(test.target), true);
    void const* expected = test.result == kNull ? nullptr : test.result == kUntouched ? static_cast<void const*>(earlier) : special;

    cptr<CPanel*> panel(earlier);
    long err = owner->findObjectByAttr<CPanel>(panel, CString("target"), test.required);
    EXPECT_EQ(firstLine(err), test.message);
    EXPECT_EQ(static_cast<void const*>(panel.Ptr), expected);

    CObject const* constOwner = owner;
    cptr<CPanel const*> constPanel(earlier);
    err = constOwner->findObjectByAttr<CPanel>(constPanel, CString("target"), test.required);
    EXPECT_EQ(firstLine(err), test.message);
    EXPECT_EQ(static_cast<void const*>(constPanel.Ptr), expected);
  }
}

TEST_F(Lookup, CreateChildByTag) {
  cptr<CPanel*> panel;
  // The fifth argument is true here, so the tag is sought among templates and the registered
  // creator of the same name does not count.
  EXPECT_EQ(firstLine(owner->createChild<CPanel>(panel, CString("test:panel"), CString("p"), true, nullptr)),
            "Run-time template 'test:panel' does not exist.");
  EXPECT_EQ(owner->childs.getCount(), 0);

  qel::CAttributeMap initial;
  initial[CString("color")] = "blue";
  ASSERT_EQ(owner->createChild<CPanel>(panel, CString("test:panel"), CString("p"), false, &initial), 0);
  ASSERT_NE(panel.Ptr, nullptr);
  EXPECT_EQ(panel->state, 3);
  EXPECT_EQ(qeltest::text(panel->getStringAttribute(CString("color"))), "blue");
  EXPECT_EQ(panel->createAttrs, nullptr); // not kept after the call

  // The tag yields an object that is not a CPanel. It does not stay in the tree: the count remains
  // 1, for "p" alone, and the result is cleared.
  EXPECT_EQ(firstLine(owner->createChild<CPanel>(panel, CString("template"), CString("q"), false, nullptr)),
            "Object of invalid class created (child tag 'template', child name 'q').");
  EXPECT_EQ(panel.Ptr, nullptr);
  EXPECT_EQ(owner->childs.getCount(), 1);
  EXPECT_EQ(owner->getNamedChild(CString("q")), nullptr);

  qel::CAttributeMap preset;
  preset[CString("size")] = "3";
  CObject* plain = nullptr;
  // Attributes can also come through the sixth argument; the text "3" reads back as the integer 3.
  ASSERT_EQ(owner->createChild<CObject>(plain, CString("template"), CString("r"), false, nullptr, &preset), 0);
  EXPECT_EQ(plain->getIntAttribute(CString("size")), 3);

  // Unlike a class mismatch, a failure in initAttrs still hands back the child, which remains
  // owned by the tree and goes when the root is released.
  CObject* failing = nullptr;
  std::vector<std::string> lines =
      qeltest::allLines(owner->createChild<CObject>(failing, CString("test:failing"), CString("f"), false, nullptr));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "initAttrs refused");
  ASSERT_NE(failing, nullptr); // stays in the tree, partly built
  EXPECT_EQ(owner->getNamedChild(CString("f")), failing);
  EXPECT_EQ(failing->state, 2); // initAttrs set 2 before it failed
}
