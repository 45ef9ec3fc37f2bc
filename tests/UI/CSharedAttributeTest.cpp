/*
 * Checks that objects in two separate trees stay in step when they are bound to the same stored
 * item. The fixture builds the trees on one thread; a test binds objects to an item, writes
 * through one of them or through the store itself, then runs the loop so that posted updates
 * arrive. Setter runs collect in one global list that is emptied before each test, so tests can
 * check values as well as how often they were applied. What is asserted before the loop runs is
 * the state between a write and its delivery.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CAttrDoubler.h"
#include "Core/CErrorCode.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CSharedAttribute.h"
#include "Core/ObjectTestSupport.h"
#include "Platform/RunLoop.h"
#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"
#include "UI/AppDataFolders.h"
#include "UI/CUIEventBridge.h"

using qel::CAttributeMap;
using qel::CObject;
using qel::CSharedAttribute;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;

namespace {

using Attributes = std::vector<std::pair<char const*, char const*>>;

// Every run of a bound attribute's setter as "full-name=value", in order.
std::vector<std::string> Calls;

// Both trees produce equal full names, so an entry tells which path was set but not in which tree;
// a change that reaches both shows up as two equal entries.
long recordingSetter(CObject* object, qel::CAttribute& attribute) {
  Calls.push_back(text(object->getFullName()) + "=" + text(attribute.getString()));
  return 0;
}


// Two editor-like trees ("instances") on this thread, each with its bridge owner "ui" and a
// folder "ui.data" for shared attributes, delivered through one run loop of our own. The stores
// are process-wide and work out their folders once, so the user's Preferences folder is a
// temporary folder for the whole test program and every test uses item names of its own.
class SharedAttribute : public ::testing::Test {
protected:
  static void SetUpTestSuite() { qeltest::uiAppDataFolders(); }

  // The handler tables belong to the fixture and the creators registered here keep their
  // addresses, so the tables must be filled before an object is made and the creators must be gone
  // before the fixture is. A failed assertion leaves early, with later trees still null.
  void SetUp() override {
    Calls.clear();
    qel::CStdEventBridge::registerHandlers(bridgeHandlers);
    CSharedAttribute::registerHandlers(sharedHandlers);
    sharedHandlers.regAttr(CString("value"), &recordingSetter);
    qel::CAttrDoubler::registerHandlers(doublerHandlers);
    // The plain window objects share the recording setter, so a value mirrored into a window lands
    // in the same list as a shared attribute's own.
    plainHandlers.regAttr(CString("is-show-hints"), &recordingSetter);
    ASSERT_EQ(0, CObject::registerCreator(CString("ui:ui-event-bridge"), &qel::CStdEventBridge::create, &bridgeHandlers));
    ASSERT_EQ(0, CObject::registerCreator(CString("core:shared-attribute"), &CSharedAttribute::create, &sharedHandlers));
    ASSERT_EQ(0, CObject::registerCreator(CString("core:attr-doubler"), &qel::CAttrDoubler::create, &doublerHandlers));
    for (auto& tree : trees) {
      tree.root = CObject::create();
      tree.root->initRoot(new qel::CNotifyServer);
      ASSERT_EQ(0, tree.root->addChild(tree.ui, CString("ui:ui-event-bridge"), CString("ui"), false));
      tree.data = qeltest::addPlain(tree.ui, "data");
      tree.window = qeltest::addPlain(tree.ui, "window");
      tree.window->setHandlers(&plainHandlers);
    }
  }
  // The order matters: objects go first, then the loop delivers what was still posted to them, and
  // last the creators that point at this fixture's tables are removed.
  void TearDown() override {
    for (auto& tree : trees) {
      if (tree.root)
        tree.root->release();
    }
    loop.runUntilIdle(); // deliveries to released trees find nothing
    for (char const* tag : {"ui:ui-event-bridge", "core:shared-attribute", "core:attr-doubler"})
      CObject::Creators.erase(CString(tag));
  }

  // Builds an object of the tag under the parent as a description would.
  static long build(CObject*& made, CObject* parent, char const* tag, char const* name, Attributes const& attributes) {
    // Reset first, so the caller's pointer does not keep an object from an earlier build.
    made = nullptr;
    if (long err = parent->addChild(made, CString(tag), CString(name), false))
      return err;
    // Attributes are set in list order and before init, so the object already has them when it
    // initialises.
    for (auto const& attribute : attributes) {
      if (long err = made->setAttribute(CString(attribute.first), CString(attribute.second), false))
        return err;
    }
    // The three stages run in this order and the first error skips the rest. The object is not
    // removed on failure: the caller still gets it through made and can inspect it.
    long err = made->init();
    if (!err)
      err = made->initAttrs();
    if (!err)
      err = made->initChilds();
    return err;
  }
  // A failed build is a non-fatal expectation here, so the test goes on with whatever was made.
  // The cast is unchecked and relies on the creator registered for this tag.
  CSharedAttribute* share(int tree, char const* name, Attributes const& attributes) {
    CObject* made = nullptr;
    long err = build(made, trees[tree].data, "core:shared-attribute", name, attributes);
    EXPECT_EQ("", firstLine(err)) << name;
    return static_cast<CSharedAttribute*>(made);
  }
  static std::string value(CObject* object, char const* name = "value") {
    return text(object->getStringAttribute(CString(name)));
  }
  // Reads the raw bytes under the string tag. The result of getData is dropped, so an item that is
  // not stored shows as an empty vector.
  static std::vector<unsigned char> item(qel::CAppData& store, char const* key) {
    qel::CByteBuffer bytes;
    store.getData(CString(key), bytes, qel::makeTag('d', 's', 't', 'r'), false);
    return std::vector<unsigned char>(bytes.data(), bytes.data() + bytes.capacity());
  }
  static std::string itemFile(char const* folder, char const* key) {
    return qeltest::uiAppDataFolders().config.file(folder) + "/" + key;
  }

  // Only root is released by the fixture; the other three are objects below it and must not be
  // used after that.
  struct Tree {
    CObject* root = nullptr;
    CObject* ui = nullptr;
    CObject* data = nullptr;
    CObject* window = nullptr;
  };

  // Declared first and therefore destroyed last, after the handler tables and the shared root.
  qel::platform::COwnRunLoop loop;
  qeltest::SharedRoot shared;
  qel::CObjectHandlers bridgeHandlers, sharedHandlers, doublerHandlers, plainHandlers;
  Tree trees[2];
};


// Where the global store keeps its items, relative to the Preferences folder. The local store's
// folder lies one level below it.
char const* const kGlobalFolder = "Quelmar/Audio Plug-Ins";

} // namespace

TEST_F(SharedAttribute, AWriteByOneInstanceReachesTheOther) {
  Attributes const attributes = {{"is-global", "true"}, {"attribute", "value"}, {"def-value", "0.8"}};
  CSharedAttribute* first = share(0, "t1-precision", attributes);
  CSharedAttribute* second = share(1, "t1-precision", attributes);
  // Nothing stored: the default, and the store stays without the item.
  EXPECT_EQ((std::vector<std::string>{"ui.data.t1-precision=0.8", "ui.data.t1-precision=0.8"}), Calls);
  // No data-name was given, so the object's own name became the item's name.
  EXPECT_EQ("t1-precision", text(first->dataName));
  EXPECT_EQ(static_cast<qel::CAppData*>(&qel::AppDataGlobal), first->appData);
  EXPECT_TRUE(item(qel::AppDataGlobal, "t1-precision").empty());
  EXPECT_FALSE(std::filesystem::exists(itemFile(kGlobalFolder, "t1-precision")));

  // The writer's own attribute changes only when its posted "update" runs.
  Calls.clear();
  EXPECT_EQ(0, first->setValue(CString("0.5")));
  // A stored string is a four-byte count, low byte first, then the characters without a
  // terminator: "0.5" has three characters, hence 3, 0, 0, 0 and the text.
  EXPECT_EQ((std::vector<unsigned char>{3, 0, 0, 0, '0', '.', '5'}), item(qel::AppDataGlobal, "t1-precision"));
  EXPECT_TRUE(std::filesystem::exists(itemFile(kGlobalFolder, "t1-precision")));
  EXPECT_EQ("0.8", value(first));
  EXPECT_TRUE(Calls.empty());
  loop.runUntilIdle();
  EXPECT_EQ("0.5", value(first));
  EXPECT_EQ("0.5", value(second));
  EXPECT_EQ(2u, Calls.size()); // one update each, the setter running at once

  // A write through the store by any other user of the item is followed too.
  Calls.clear();
  ASSERT_EQ(0, qel::AppDataGlobal.setString(CString("t1-precision"), CString("0.25"), nullptr));
  loop.runUntilIdle();
  EXPECT_EQ("0.25", value(first));
  EXPECT_EQ("0.25", value(second));
  EXPECT_EQ(2u, Calls.size());

  // A released object is no longer told; an update posted to it before it went is dropped.
  ASSERT_EQ(0, second->setValue(CString("0.75")));
  // Released between the write and the loop run, while its own update is still waiting.
  second->release();
  loop.runUntilIdle();
  EXPECT_EQ("0.75", value(first));
  EXPECT_EQ(0, first->setValue(CString("0.125")));
  loop.runUntilIdle();
  EXPECT_EQ("0.125", value(first));
}

TEST_F(SharedAttribute, StoresAndItemNamesAreKeptApart) {
  // The local store by default; a data name given explicitly or taken from the object's name.
  CSharedAttribute* named = share(0, "t2-scale", {{"attribute", "value"}, {"def-value", "1.0"}});
  // The object is called "other" but names the item "t2-scale", so it shares with the first object
  // in the other tree. The next one has the same item name in the global store and must stay at
  // 3.0.
  CSharedAttribute* explicitName =
      share(1, "other", {{"attribute", "value"}, {"data-name", "t2-scale"}, {"def-value", "2.0"}});
  CSharedAttribute* global = share(1, "t2-scale", {{"is-global", "true"}, {"attribute", "value"}, {"def-value", "3.0"}});
  CSharedAttribute* otherItem = share(0, "t2-other", {{"attribute", "value"}, {"def-value", "4.0"}});
  EXPECT_EQ(static_cast<qel::CAppData*>(&qel::AppDataLocal), named->appData);
  EXPECT_EQ("t2-scale", text(explicitName->dataName));

  explicitName->setValue(CString("1.5"));
  EXPECT_TRUE(std::filesystem::exists(itemFile("Quelmar/Audio Plug-Ins/Merivane", "t2-scale")));
  loop.runUntilIdle();
  EXPECT_EQ("1.5", value(named));
  EXPECT_EQ("1.5", value(explicitName));
  EXPECT_EQ("3.0", value(global));
  EXPECT_EQ("4.0", value(otherItem));
}

TEST_F(SharedAttribute, ItemsThatDoNotHoldAStringAndMissingAttribute) {
  CSharedAttribute* bound = share(0, "t3-text", {{"attribute", "value"}, {"def-value", "fallback"}});
  struct Case {
    char const* what;
    std::vector<unsigned char> bytes;
    int tag;
    char const* expected;
  };
  int const stringTag = qel::makeTag('d', 's', 't', 'r');
  Case const cases[] = {
      {"count beyond the bytes", {9, 0, 0, 0, 'a', 'b'}, stringTag, ""},
      {"cut inside the count", {1, 0}, stringTag, ""},
      {"an item of another tag", {1, 0, 0, 0, 'x'}, qel::makeTag('a', 'd', 'a', 't'), "fallback"},
      {"an empty item", {}, stringTag, "fallback"},
      {"a readable string", {2, 0, 0, 0, 'o', 'k'}, stringTag, "ok"},
  };
  // The rows run in order against one bound object. Under the string tag, damaged bytes give an
  // empty value: a count of 9 with two bytes after it reads as "". Another tag or an item without
  // bytes gives def-value instead.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    qel::CByteBuffer bytes;
    bytes.allocinit(int(c.bytes.size()));
    for (size_t i = 0; i < c.bytes.size(); ++i)
      bytes.data()[i] = c.bytes[i];
    ASSERT_EQ(0, qel::AppDataLocal.setData(CString("t3-text"), bytes, nullptr, c.tag));
    loop.runUntilIdle();
    EXPECT_EQ(c.expected, value(bound));
  }

  CObject* made = nullptr;
  // Without an "attribute" entry the build fails, yet made still points at the object, which the
  // listener check below needs.
  auto lines = qeltest::allLines(build(made, trees[1].data, "core:shared-attribute", "t3-text", {{"def-value", "x"}}));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("No attached attribute name specified.", lines[0]);
  // The expected text stops at the parenthesis, so the check does not depend on the position
  // within the source file.
  EXPECT_NE(std::string::npos, lines[1].find("/Sources/Core/CSharedAttribute.cpp( ")) << lines[1];
  // The failed object must not have subscribed to the item.
  EXPECT_EQ(nullptr, static_cast<CSharedAttribute*>(made)->listener.getUpdateNotifier());
}

TEST_F(SharedAttribute, ADoublerBoundToASharedAttributeFollowsTheOtherInstance) {
  // As a description mirrors a stored switch into its window.
  Attributes const attributes = {{"is-global", "true"}, {"attribute", "is-active"}, {"def-value", "false"}};
  share(0, "t4-hints", attributes);
  // These objects are bound to "is-active", which has no recording setter, so the list holds just
  // what reaches a window.
  CSharedAttribute* writer = share(1, "t4-hints", attributes);
  CObject* doubler = nullptr;
  ASSERT_EQ("", firstLine(build(doubler, trees[0].ui, "core:attr-doubler", "hints",
                                {{"value", "{*/ui.data.t4-hints is-active}"}, {"target", "ui.window"}, {"attr", "is-show-hints"}})));
  // The doubler passes on the current value while it is being built; the loop has not run yet.
  EXPECT_EQ((std::vector<std::string>{"ui.window=false"}), Calls);

  Calls.clear();
  writer->setValue(CString("true"));
  loop.runUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"ui.window=true"}), Calls);
  EXPECT_TRUE(trees[0].window->getBoolAttribute(CString("is-show-hints")));
  // The second tree has no doubler, so its window stays unchanged although the write was made
  // there.
  EXPECT_FALSE(trees[1].window->getBoolAttribute(CString("is-show-hints")));
}
