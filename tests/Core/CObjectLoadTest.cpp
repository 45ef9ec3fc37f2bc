#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Core/CConsole.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CTemplateData.h"
#include "ObjectTestSupport.h"
#include "Support/ConsoleCapture.h"
#include "Support/TempDir.h"

QEL_DECLARE_RESOURCE_TABLE(qelTestResources);

using qel::CObject;
using qel::CString;
using qeltest::text;

namespace {

// One line per object: its full name, tag, state and attributes in name order, then its
// children, indented.
void dump(CObject const* object, std::string& out, int depth = 0) {
  out += std::string(size_t(depth) * 2, ' ') + (object->parent ? text(object->getName()) : std::string("(root)")) + " <" +
         text(object->tag) + "> state " + std::to_string(object->state);
  for (auto it = object->attrs.begin(); it != object->attrs.end(); ++it) {
    if (it.key() == "full-name")
      continue;
    out += " " + text(it.key()) + "=" + text(it.value().getString());
  }
  if (object->templateData.Ptr)
    out += " [template " + text(object->templateData.Ptr->tag) + "]";
  out += "\n";
  for (int i = 0; i < object->childs.getCount(); ++i)
    dump(object->childs[i], out, depth + 1);
}

CObject* templateNamed(CObject* object, char const* name) {
  auto* node = object->templates.findNode(CString(name));
  return node ? node->value.Ptr : nullptr;
}

std::string dumpOf(CObject const* object) {
  std::string out;
  dump(object, out);
  return out;
}

class CFailing : public CObject {
public:
  static CObject* create() { return new CFailing; }
  long initAttrs() override {
    if (long err = CObject::initAttrs())
      return err;
    return QEL_ERROR(0, getFullName(), "@id refused while building");
  }
};

class Loader : public ::testing::Test {
protected:
  void SetUp() override {
    qel::CResourceReader::registerResources(qelTestResources);
    CObject::registerHandlers(failingHandlers);
    ASSERT_EQ(CObject::registerCreator(CString("test:failing"), &CFailing::create, &failingHandlers), 0);
    root = qeltest::makeRoot();
  }
  void TearDown() override {
    root->release();
    CObject::Creators.erase(CString("test:failing"));
  }

  qeltest::SharedRoot shared;
  qel::CObjectHandlers failingHandlers;
  CObject* root = nullptr;
};

char const* const kObjectsTree = "(root) <> state 0 count=3 title=Loader fixture\n"
                                 "  first <core:object> state 4 size=3\n"
                                 "    inner <core:object> state 4 label=deep\n"
                                 "      leaf <core:object> state 4 value=42\n"
                                 "    sibling <core:object> state 4\n"
                                 "  twin <core:object> state 4 order=1\n"
                                 "  twin#1 <core:object> state 4 order=2\n"
                                 "  item <template> state 4 [template core:object]\n"
                                 "  outer <template> state 4 [template core:object]\n";

} // namespace

TEST_F(Loader, EmbeddedDescriptionBuildsTheTree) {
  ASSERT_EQ(root->loadXMLData(CString("objects.xml"), false), 0);
  EXPECT_EQ(dumpOf(root), kObjectsTree);
  EXPECT_EQ(root->getIntAttribute(CString("count")), 3); // typed from text
  CObject* item = templateNamed(root, "item");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->templateData.Ptr->isBodyExternal);
  EXPECT_EQ(root->templates.findNode(CString("inner-item")), nullptr);

  // With doInit the loaded object is built too.
  CObject* other = qeltest::makeRoot();
  ASSERT_EQ(other->loadXMLData(CString("objects.xml"), true), 0);
  EXPECT_EQ(other->state, 4);
  other->release();
}

TEST_F(Loader, EmptyAndFalseValuesOnlyOverExistingAttributes) {
  root->setAttribute(CString("enabled"), CString("true"), true);
  root->setAttribute(CString("empty"), CString("full"), true);
  ASSERT_EQ(root->loadXMLData(CString("objects.xml"), false), 0);
  EXPECT_EQ(root->findAttribute(CString("enabled"))->getType(), qel::CAttribute::TypeBool);
  EXPECT_FALSE(root->getBoolAttribute(CString("enabled")));
  EXPECT_EQ(root->findAttribute(CString("empty"))->getType(), qel::CAttribute::TypeUndefined);
}

TEST_F(Loader, FileAndEmbeddedGiveTheSameTree) {
  ASSERT_EQ(root->loadXMLData(CString(QEL_TEST_BUILD_DIR "/Core/objects.bin"), false), 0);
  EXPECT_EQ(dumpOf(root), kObjectsTree);
  CObject* item = templateNamed(root, "item");
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->templateData.Ptr->isBodyExternal); // the file's bodies are copies

  std::vector<std::string> lines = qeltest::allLines(root->loadXMLData(CString("no-such-description.xml"), false));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Unable to open file 'no-such-description.xml' for reading"), std::string::npos);
}

TEST_F(Loader, TemplatesAreInstantiatedWithInitialAttributes) {
  ASSERT_EQ(root->loadXMLData(CString("objects.xml"), false), 0);
  CObject* holder = qeltest::addPlain(root, "holder");
  qel::CAttributeMap initial;
  initial[CString("caption")] = "Overridden";
  CObject* made = nullptr;
  ASSERT_EQ(holder->createChild<CObject>(made, CString("item"), CString("made"), true, &initial), 0);
  EXPECT_EQ(dumpOf(made), "made <core:object> state 3 caption=Overridden count=2\n"
                          "  part-a <core:object> state 4 kind=a\n"
                          "  part-b <core:object> state 4 kind=b\n");

  // A template inside a template's body exists below each object made from the outer one.
  CObject* outer = nullptr;
  ASSERT_EQ(holder->createChild<CObject>(outer, CString("outer"), CString("outer"), true, nullptr), 0);
  EXPECT_NE(outer->templates.findNode(CString("inner-item")), nullptr);
  EXPECT_FALSE(holder->isTemplateAvailable(CString("inner-item")));
  CObject* piece = nullptr;
  ASSERT_EQ(outer->createChild<CObject>(piece, CString("inner-item"), CString("p"), true, nullptr), 0);
  EXPECT_EQ(text(piece->getStringAttribute(CString("role"))), "inner");
  EXPECT_NE(piece->getNamedChild(CString("piece")), nullptr);
}

TEST_F(Loader, AFailingGrandchildReleasesItsBranch) {
  long err = root->loadXMLData(CString("failing.xml"), false);
  std::vector<std::string> lines = qeltest::allLines(err);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "refused while building");
  // One location line per level: the failing object, c, the loaded root.
  EXPECT_NE(lines[1].find(" ) // c.d"), std::string::npos) << lines[1];
  bool namesC = false;
  for (auto const& line : lines)
    namesC = namesC || line.find(" ) // c") != std::string::npos;
  EXPECT_TRUE(namesC);
  EXPECT_EQ(dumpOf(root), "(root) <> state 0 title=kept\n"
                          "  a <core:object> state 4\n"
                          "  b <core:object> state 4\n");
}

TEST_F(Loader, DamagedDescriptionsAreRefused) {
  // The compiled fixture cut at every length, and with single bytes changed, must fail cleanly or
  // load; nothing may read outside the bytes.
  unsigned char const* blob = nullptr;
  for (int row = 0; qelTestResources[row].blob; ++row) {
    if (std::string(qelTestResources[row].name) == "objects.xml")
      blob = qelTestResources[row].blob;
  }
  ASSERT_NE(blob, nullptr);
  uint32_t size = uint32_t(blob[0]) | uint32_t(blob[1]) << 8 | uint32_t(blob[2]) << 16 | uint32_t(blob[3]) << 24;
  std::vector<unsigned char> original(blob + 4, blob + 4 + size);
  auto tryLoad = [&](std::vector<unsigned char> const& bytes) {
    std::vector<unsigned char> copy(bytes.size() + 4);
    uint32_t n = uint32_t(bytes.size());
    std::memcpy(copy.data(), &n, 4);
    std::copy(bytes.begin(), bytes.end(), copy.begin() + 4);
    qel::CResourceRow rows[] = {{copy.data(), "damaged.xml"}, {nullptr, nullptr}};
    qel::CResourceReader::registerResources(rows);
    CObject* target = qeltest::makeRoot();
    long err = target->loadXMLData(CString("damaged.xml"), true);
    target->release();
    qel::CResourceReader::MemoryResList.erase(CString("damaged.xml"));
    return qel::isError(err);
  };
  int refused = 0;
  for (size_t cut = 0; cut < original.size(); ++cut)
    refused += tryLoad(std::vector<unsigned char>(original.begin(), original.begin() + long(cut)));
  EXPECT_EQ(refused, int(original.size())); // every shorter length is refused
  for (size_t at = 0; at < original.size(); at += 3) {
    std::vector<unsigned char> changed = original;
    changed[at] ^= 0xA5;
    tryLoad(changed);
  }
  EXPECT_FALSE(tryLoad(original));
}

TEST_F(Loader, LogsTheLoadTime) {
  qeltest::ConsoleCapture console;
  CObject* child = qeltest::addPlain(root, "target");
  ASSERT_EQ(child->loadXMLData(CString("objects.xml"), false), 0);
  console.detach();
  std::vector<std::string> loads;
  for (auto const& logged : console.lines) {
    if (logged.rfind("loadXMLData", 0) == 0)
      loads.push_back(logged);
  }
  ASSERT_EQ(loads.size(), 1u);
  std::string const& line = loads[0];
  EXPECT_EQ(line.rfind("loadXMLData \"objects.xml\" init time: ", 0), 0u) << line;
  EXPECT_NE(line.find(" s @ "), std::string::npos);
  EXPECT_EQ(line.substr(line.size() - 10), " // target");
  EXPECT_EQ(line.find(','), std::string::npos); // numbers use a point in every locale
}

// Every plug-in instance instantiates the shared root's templates, possibly on a thread of its own:
// instantiation only reads the template. "outer" holds a template in its body, so each of its
// instances makes a template of its own that holds the string table too.
TEST(LoaderConcurrent, ThreadsInstantiateOneSharedTemplate) {
  qel::CResourceReader::registerResources(qelTestResources);
  qel::CObjectHandlers handlers;
  CObject::registerHandlers(handlers);
  ASSERT_EQ(CObject::registerCreator(CString("core:object"), &CObject::create, &handlers), 0);
  {
    qeltest::SharedRoot shared;
    // From the file, so that the string table and the bodies belong to the loaded tree.
    ASSERT_EQ(shared.get()->loadXMLData(CString(QEL_TEST_BUILD_DIR "/Core/objects.bin"), true), 0);
    CObject* item = templateNamed(shared.get(), "item");
    ASSERT_NE(item, nullptr);
    CObject::CStringMap const* table = item->templateData.Ptr->strings.Ptr;
    EXPECT_EQ(table->refCount.load(), 2); // the templates "item" and "outer"

    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    std::vector<std::thread> threads;
    std::vector<int> built(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&built, t] {
        CObject* own = qeltest::makeRoot();
        for (int round = 0; round < kRounds; ++round) {
          CObject* outer = nullptr;
          CObject* piece = nullptr;
          CObject* made = nullptr;
          if (own->createChild<CObject>(outer, CString("outer"), CString("outer"), true, nullptr) == 0 &&
              outer->createChild<CObject>(piece, CString("inner-item"), CString("p"), true, nullptr) == 0 &&
              own->createChild<CObject>(made, CString("item"), CString("made"), true, nullptr) == 0 &&
              text(piece->getStringAttribute(CString("role"))) == "inner" && made->getNamedChild(CString("part-b")))
            ++built[size_t(t)];
          // Half of the instances live on for a while, the others go at once.
          if (outer && round % 2 == 0)
            outer->release();
          if (made)
            made->release();
        }
        own->release();
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_EQ(built, std::vector<int>(kThreads, kRounds));
    EXPECT_EQ(table->refCount.load(), 2);
  }
  CObject::Creators.erase(CString("core:object"));
}
