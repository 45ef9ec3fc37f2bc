/*
 * Exercises how object attributes resolve, type, store and announce their values. A set replaces
 * brace expressions with values found in the object tree, picks a type for the result and stores
 * it. The setter registered for the name then runs at once or waits for updateState(), depending
 * on the last argument. The fixture builds the chain root, parent, object and installs a setter
 * that logs its calls and can be told to fail. The last test leaves the fixture aside and reads
 * one shared tree from six threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Core/CObject.h"
#include "ObjectTestSupport.h"

using qel::CAttribute;
using qel::CObject;
using qel::CString;
using qeltest::addPlain;
using qeltest::text;

namespace {

// A setter is a plain function with no room for test state, so it works through these globals,
// which SetUp() resets for each test.
std::vector<std::string> g_calls;
bool g_fail = false;

long recordingSetter(CObject* object, CAttribute& attribute) {
  (void)object;
  // Logged before the failure check, so refused calls are counted too.
  g_calls.push_back(text(attribute.getString()));
  if (g_fail)
    return QEL_ERROR(0, qel::getFullName(), "@id setter refused %1", attribute.getString());
  return 0;
}

class Attributes : public ::testing::Test {
protected:
  void SetUp() override {
    g_calls.clear();
    g_fail = false;
    for (char const* name : {"a", "b", "c", "level"})
      handlers.regAttr(CString(name), &recordingSetter);
    root = qeltest::makeRoot();
    parent = addPlain(root, "parent");
    object = addPlain(parent, "object");
    object->setHandlers(&handlers);
  }
  // Runs before the fixture's members are destroyed, so the tree is released while handlers, whose
  // address object was given, still exists.
  void TearDown() override { root->release(); }

  std::string stored(char const* name) { return text(object->getStringAttribute(CString(name))); }
  int typeOf(char const* name) {
    CAttribute const* attribute = object->findAttribute(CString(name));
    return attribute ? attribute->getType() : -1;
  }

  qeltest::SharedRoot shared;
  qel::CObjectHandlers handlers;
  CObject* root = nullptr;
  CObject* parent = nullptr;
  CObject* object = nullptr;
};

} // namespace

TEST_F(Attributes, Substitution) {
  // title is set at two levels and size only at root, so the cases can tell the nearest value from
  // a farther one, and a value parent holds from one it inherits.
  root->setAttribute(CString("title"), CString("Root title"), true);
  parent->setAttribute(CString("title"), CString("Parent title"), true);
  parent->setAttribute(CString("color"), CString("red"), true);
  root->setAttribute(CString("size"), CString("12"), true);
  object->setAttribute(CString("own"), CString("mine"), true);
  object->setAttribute(CString("where"), CString("parent"), true);
  // A value that holds an expression, stored directly: it is resolved in a later pass.
  object->attrs[CString("indirect")].assignOptimal(CString("{color}/{/parent title}"));
  struct Case {
    char const* name;
    char const* text;
    char const* value;
    int type;
  };
  // The rows share one object and leave their results behind: {@own} must be read as mine before
  // the {}+ row makes it mine+. A name is looked up through the ancestors unless @ limits it to
  // the object asked, the first ? inside braces starts the fallback, and {/^} asks the parent for
  // the attribute being set. {@/^?none} gives none for size because only root holds it. Inner
  // braces go first: {{nope?color}} becomes {color}, then red. An unmatched brace leaves the whole
  // text as written.
  Case const cases[] = {
      {"x", "{nope}", "", CAttribute::TypeUndefined},
      {"x", "x{nope?b}y", "xby", CAttribute::TypeString},
      {"x", "{nope}y", "y", CAttribute::TypeString},
      {"x", "{nope?b?c}", "b?c", CAttribute::TypeString},
      {"x", "{color}?b", "red?b", CAttribute::TypeString},
      {"fresh", "{?1.0}", "1.0", CAttribute::TypeString},
      {"x", "{color}{", "{color}{", CAttribute::TypeString},
      {"x", "{size}", "12", CAttribute::TypeInt},
      {"title", "{/^}", "Parent title", CAttribute::TypeString},
      {"size", "{/^}", "12", CAttribute::TypeInt},
      {"size", "{@/^?none}", "none", CAttribute::TypeString},
      {"title", "{@/^}", "Parent title", CAttribute::TypeString},
      {"x", "{/no.such.object attr?d}", "d", CAttribute::TypeString},
      {"x", "{/parent color} and {/parent title}", "red and Parent title", CAttribute::TypeString},
      {"x", "{@own}-{@color?no}", "mine-no", CAttribute::TypeString},
      {"x", "{full-name}.c", "parent.object.c", CAttribute::TypeString},
      {"own", "{}+", "mine+", CAttribute::TypeString},
      {"x", "{{nope?color}}", "red", CAttribute::TypeString},
      {"x", "{/{where} color}", "red", CAttribute::TypeString},
      {"x", "<{indirect}>", "<red/Parent title>", CAttribute::TypeString},
      {"x", "true", "true", CAttribute::TypeBool},
  };
  for (auto const& c : cases) {
    ASSERT_EQ(object->setAttribute(CString(c.name), CString(c.text), true), 0) << c.text;
    EXPECT_EQ(stored(c.name), c.value) << c.text;
    EXPECT_EQ(typeOf(c.name), c.type) << c.text;
  }
  // 1.0 was stored as a string, not typed as a double, yet the double reader converts it on
  // demand.
  EXPECT_DOUBLE_EQ(object->getDoubleAttribute(CString("fresh")), 1.0);
}

TEST_F(Attributes, ValueFormKeepsPlainStrings) {
  CAttribute twelve;
  twelve.assignOptimal(CString("12"));
  // A string value without expressions stays a string even when it spells a number.
  qel::CAttributeMap source;
  source[CString("n")].assignOptimal(CString("1.5"));
  CAttribute const& plain = source.findNode(CString("n"))->value;
  ASSERT_EQ(object->setAttribute(CString("v"), plain, true), 0);
  EXPECT_EQ(typeOf("v"), CAttribute::TypeString);
  // Passed as text instead of as an attribute value, 12 is typed by its spelling.
  ASSERT_EQ(object->setAttribute(CString("t"), CString("12"), true), 0);
  EXPECT_EQ(typeOf("t"), CAttribute::TypeInt);
  // twelve has to be an int already, since a string value would have stayed a string by the rule
  // above.
  ASSERT_EQ(object->setAttribute(CString("i"), twelve, true), 0);
  EXPECT_EQ(typeOf("i"), CAttribute::TypeInt);

  parent->setAttribute(CString("count"), 12, true);
  source[CString("s")].assignOptimal(CString("{/^ count}"));
  ASSERT_EQ(object->setAttribute(CString("s"), source.findNode(CString("s"))->value, true), 0);
  EXPECT_EQ(typeOf("s"), CAttribute::TypeInt); // replaced text is typed anew
  EXPECT_EQ(object->getIntAttribute(CString("s")), 12);
}

TEST_F(Attributes, PlainFormsAndReaders) {
  ASSERT_EQ(object->setAttribute(CString("i"), 7, true), 0);
  ASSERT_EQ(object->setAttribute(CString("d"), 2.5, true), 0);
  int marker = 0;
  ASSERT_EQ(object->setAttribute(CString("p"), static_cast<void*>(&marker), true), 0);
  ASSERT_EQ(object->setAttribute(CString("s"), CString("abc"), true), 0);
  EXPECT_EQ(typeOf("i"), CAttribute::TypeInt);
  EXPECT_EQ(typeOf("d"), CAttribute::TypeDouble);
  EXPECT_EQ(typeOf("p"), CAttribute::TypePointer);
  EXPECT_EQ(object->findAttribute(CString("p"))->textOrPointer.load(), &marker);
  // A double turns into text with four decimals; read as an int it is rounded, not cut, so 2.5
  // gives 3.
  EXPECT_EQ(stored("d"), "2.5000");
  EXPECT_EQ(object->getIntAttribute(CString("d")), 3);
  EXPECT_EQ(object->getIntAttribute(CString("absent")), 0);
  // Text that is no number reads as 0, just like an absent attribute, so the result alone cannot
  // tell the two apart.
  EXPECT_EQ(object->getIntAttribute(CString("s")), 0);
  EXPECT_FALSE(object->getBoolAttribute(CString("absent")));
  EXPECT_DOUBLE_EQ(object->getDoubleAttribute(CString("absent")), 0.0);
  // The addresses are compared because the reader returns a reference: with no text to give, it
  // must refer to the lasting empty string, not to a temporary.
  EXPECT_EQ(&object->getStringAttribute(CString("absent")), &CString::EmptyString);
  EXPECT_EQ(&object->getStringAttribute(CString("p")), &CString::EmptyString);
}

TEST_F(Attributes, SettersRunNowOrQueued) {
  ASSERT_EQ(object->setAttribute(CString("a"), CString("same"), true), 0);
  // Setting an equal value is no shortcut: the setter runs again.
  ASSERT_EQ(object->setAttribute(CString("a"), CString("same"), true), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"same", "same"}));
  g_calls.clear();

  object->setAttribute(CString("a"), CString("a1"), false);
  object->setAttribute(CString("b"), CString("b1"), false);
  object->setAttribute(CString("a"), CString("a2"), false); // neither queued twice nor moved
  object->setAttribute(CString("nosetter"), CString("x"), false);
  EXPECT_TRUE(g_calls.empty());
  // The queue is walked from the newest entry back, so a, queued first, runs last. Its setter sees
  // the value held at that moment, hence a2 and not a1.
  ASSERT_EQ(object->updateState(), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"b1", "a2"}));
  g_calls.clear();
  ASSERT_EQ(object->updateState(), 0);
  EXPECT_TRUE(g_calls.empty());

  // Set now while queued: runs at once and again at the next update.
  object->setAttribute(CString("a"), CString("q"), false);
  object->setAttribute(CString("a"), CString("n"), true);
  ASSERT_EQ(object->updateState(), 0);
  // The waiting entry does not keep the value it was queued with: q was overwritten before the
  // update and is never seen.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"n", "n"}));
  g_calls.clear();

  qel::CAttributeMap batch;
  batch[CString("a")] = "1";
  batch[CString("b")] = "2";
  batch[CString("c")] = "3";
  ASSERT_EQ(object->setAttributes(batch, true), 0);
  // The names entered the batch as a, b, c, and their setters run in reverse.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"3", "2", "1"}));
}

TEST_F(Attributes, FailingSetters) {
  g_fail = true;
  std::vector<std::string> lines = qeltest::allLines(object->setAttribute(CString("a"), CString("bad"), true));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "setter refused bad");
  EXPECT_NE(lines[2].find(" ) // parent.object"), std::string::npos) << lines[2];
  EXPECT_EQ(stored("a"), "bad"); // the value stays stored

  g_calls.clear();
  object->setAttribute(CString("a"), CString("1"), false);
  object->setAttribute(CString("b"), CString("2"), false);
  object->setAttribute(CString("c"), CString("3"), false);
  // c was queued last and runs first; its failure keeps b and a from running.
  EXPECT_EQ(qeltest::firstLine(object->updateState()), "setter refused 3");
  EXPECT_EQ(g_calls, std::vector<std::string>{"3"}); // the walk stops
  g_fail = false;
  g_calls.clear();
  object->setAttribute(CString("b"), CString("again"), false); // queued again after the failure
  // Only b runs: the failed walk left neither a nor c waiting, so a later update does not retry
  // them.
  ASSERT_EQ(object->updateState(), 0);
  EXPECT_EQ(g_calls, std::vector<std::string>{"again"});
}

TEST_F(Attributes, ReadOnlyObjectsIgnoreSets) {
  object->isReadOnly = true;
  // An ignored set still returns 0, so a caller learns that nothing was stored only by looking for
  // the attribute.
  EXPECT_EQ(object->setAttribute(CString("a"), CString("x"), true), 0);
  EXPECT_EQ(object->setAttribute(CString("i"), 3, false), 0);
  EXPECT_EQ(object->updateState(), 0);
  EXPECT_EQ(object->findAttribute(CString("a")), nullptr);
  EXPECT_TRUE(g_calls.empty());
  object->isReadOnly = false;
  EXPECT_EQ(object->setAttribute(CString(""), CString("x"), true), 0);
  EXPECT_EQ(object->findAttribute(CString("")), nullptr);
}

// Plain text (a path, a name from outside) that holds braces is stored as it is written, however
// it reaches the attribute: through an expression, as a plain-text value (a message's
// parameter), or from a scheme object it follows.
TEST_F(Attributes, ReplacementsAndPlainTextKeepTheirBraces) {
  parent->setAttribute(CString("title"), CString("Parent title"), true);
  parent->setAttribute(CString("color"), CString("red"), true);
  object->setAttribute(CString("own"), CString("mine"), true);
  // The * form makes bound follow the parent's held. It is set once, before held exists, and takes
  // on each value that held gets in the loop.
  ASSERT_EQ(object->setAttribute(CString("bound"), CString("{*/^ held}"), true), 0);
  int users = 0;
  for (char const* outside : {"[B]x{title}", "{", "}", "{}", "{{title}}", "{unknown}", "{@own}", "{color}{", "a?b}",
                              "{*/^ color}", "{/parent color}"}) {
    SCOPED_TRACE(outside);
    std::string const written = outside;
    ASSERT_EQ(parent->setAttributePlainText(CString("held"), CString(outside), true), 0);
    EXPECT_EQ(text(parent->getStringAttribute(CString("held"))), written);
    EXPECT_EQ(stored("bound"), written); // followed as it is written
    // Bound anew (another object: one attribute of a user follows a scheme attribute).
    CObject* user = addPlain(parent, ("user-" + std::to_string(users++)).c_str());
    // This covers the other order: here the value is already present when the attribute starts to
    // follow it.
    ASSERT_EQ(user->setAttribute(CString("first"), CString("{*/^ held}"), true), 0);
    EXPECT_EQ(text(user->getStringAttribute(CString("first"))), written);
    // Inserted plain text is not scanned again, while expressions beside it are resolved. With {
    // in held, <{held}>{color} gives <{>red: the inserted brace does not pair with anything after
    // it.
    struct Case {
      char const* text;
      std::string value;
    } const cases[] = {
        {"{/^ held}", written},
        {"<{held}>{color}", "<" + written + ">red"},
        // Its braces and question marks are letters of a key, and no attribute has that name.
        {"{{held}?none}", "none"},
    };
    for (Case const& c : cases) {
      ASSERT_EQ(object->setAttribute(CString("x"), CString(c.text), true), 0) << c.text;
      EXPECT_EQ(stored("x"), c.value) << c.text;
    }
    // Being plain text belongs to each value, not to the batch, so both kinds can be set together.
    qel::CAttributeMap given;
    given[CString("y")].assignPlainText(CString(outside));
    given[CString("z")].assignOptimal(CString("{color}"));
    ASSERT_EQ(object->setAttributes(given, true), 0);
    EXPECT_EQ(stored("y"), written);
    EXPECT_EQ(stored("z"), "red"); // a value that is not plain text is still resolved
    EXPECT_EQ(typeOf("y"), CAttribute::TypeString);
  }
}

TEST_F(Attributes, SubstitutionThatNeverEndsFails) {
  // Values that reproduce their own expression can only be made by storing them directly.
  object->attrs[CString("loop")].assignOptimal(CString("{loop}"));
  object->attrs[CString("grow")].assignOptimal(CString("{grow}{grow}"));
  // {loop} yields itself in each pass, while {grow} doubles its expressions: 1, 2, 4 and so on.
  // Both must end in an error instead of running on or filling memory.
  for (char const* expression : {"{loop}", "{grow}"}) {
    std::string line = qeltest::firstLine(object->setAttribute(CString("x"), CString(expression), true));
    EXPECT_NE(line.find("Substituting attribute 'x' does not end"), std::string::npos) << line;
  }
  // The same texts as plain text are letters: put in once, never read again.
  object->attrs[CString("loop")].assignPlainText(CString("{loop}"));
  ASSERT_EQ(object->setAttribute(CString("x"), CString("{loop}"), true), 0);
  EXPECT_EQ(stored("x"), "{loop}");
}

TEST(ObjectConcurrent, SharedObjectsAreReadFromManyThreads) {
  qeltest::SharedRoot shared;
  CObject* project = addPlain(shared.get(), "project");
  // Sets on the shared objects are finished before the first thread starts; the threads only call
  // readers on them.
  project->setAttribute(CString("app-name"), CString("Merivane"), true);
  project->setAttribute(CString("count"), CString("8"), true);
  project->setAttribute(CString("tail"), CString("12.5"), true);
  project->setAttribute(CString("ratio"), 0.125, true);
  CObject* audio = addPlain(project, "audio");
  audio->setAttribute(CString("flag"), CString("true"), true);

  std::vector<std::thread> threads;
  // Each failed comparison adds 1. The threads share this counter, so it is atomic, and it is
  // checked once after they have all been joined.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      CObject* tree = qeltest::makeRoot();
      for (int i = 0; i < 300; ++i) {
        // Different orders, so that first conversions race with each other.
        if ((i + t) % 2 == 0) {
          mismatches += project->getIntAttribute(CString("count")) != 8;
          mismatches += text(project->getStringAttribute(CString("ratio"))) != "0.1250";
        } else {
          mismatches += text(project->getStringAttribute(CString("count"))) != "8";
          mismatches += project->getIntAttribute(CString("ratio")) != 0;
        }
        mismatches += project->getDoubleAttribute(CString("tail")) != 12.5;
        mismatches += !audio->getBoolAttribute(CString("flag"));
        // Each thread searches from a root of its own, yet the shared:: prefix must lead all of
        // them to the same audio object.
        mismatches += tree->findObject(CString("shared::project.audio")) != audio;
        mismatches += text(audio->getFullName()) != "project.audio";
        // app-name is set on project alone, so this read on audio has to go through its parent.
        mismatches += text(audio->getSubstAttr(CString("app-name"), CString("x"), CString("?"), false)) != "Merivane";
      }
      tree->release();
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}
