#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/CBytePacking.h"
#include "Core/CConsole.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CTemplateData.h"
#include "ObjectTestSupport.h"
#include "Support/ConsoleCapture.h"
#include "Support/RefuseBlocks.h"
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

TEST_F(Loader, TemplatesOnlyReadsPastEveryInstanceUnbuilt) {
  ASSERT_EQ(root->loadXMLData(CString("objects.xml"), false, true), 0);
  EXPECT_EQ(dumpOf(root), "(root) <> state 0 count=3 title=Loader fixture\n"
                          "  item <template> state 4 [template core:object]\n"
                          "  outer <template> state 4 [template core:object]\n");
  CObject* holder = qeltest::addPlain(root, "holder");
  CObject* made = nullptr;
  ASSERT_EQ(holder->createChild<CObject>(made, CString("item"), CString("made"), true, nullptr), 0);
  EXPECT_NE(made->getNamedChild(CString("part-b")), nullptr);

  // An instance that would fail while it is built is never built.
  CObject* other = qeltest::makeRoot();
  EXPECT_EQ(other->loadXMLData(CString("failing.xml"), false, true), 0);
  EXPECT_EQ(dumpOf(other), "(root) <> state 0 title=kept\n");
  other->release();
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

// A load whose blocks are refused from the k-th on, for every k, as where the system's memory ran
// out: the load fails with an error or std::bad_alloc (the branch it was building released on the
// way out, which asks for no block of its own: a throw there would end the process), the object
// keeps a tree that can be dumped and released, and the same load then builds it whole.
TEST_F(Loader, ALoadRefusedAtAnyBlockReleasesItsBranchAndCanBeMadeAgain) {
  long k = 1;
  for (; k < 100000; ++k) {
    SCOPED_TRACE("block " + std::to_string(k) + " refused");
    CObject* target = qeltest::makeRoot();
    long err = 0;
    bool threw = false;
    int refused = 0;
    {
      qeltest::RefuseBlocks refuse(k, true);
      try {
        err = target->loadXMLData(CString("objects.xml"), true);
      } catch (std::bad_alloc const&) {
        threw = true;
      }
      refused = refuse.refused();
    }
    dumpOf(target);
    {
      // Released as a host would while memory is still short: nothing is asked for.
      qeltest::RefuseBlocks refuse;
      target->release();
      EXPECT_EQ(refuse.refused(), 0) << "the release asked for a block";
    }
    if (refused == 0) {
      EXPECT_EQ(err, 0) << qeltest::firstLine(err);
      EXPECT_FALSE(threw);
      break;
    }
    EXPECT_TRUE(threw || err != 0) << "a refused block was answered as a load made whole";
    qeltest::firstLine(err);
  }
  EXPECT_GT(k, 20) << "the load asked for some blocks";
  EXPECT_LT(k, 100000) << "the sweep ended";
  ASSERT_EQ(root->loadXMLData(CString("objects.xml"), false), 0);
  EXPECT_EQ(dumpOf(root), kObjectsTree);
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
  uint32_t size = qel::getLE32(blob);
  std::vector<unsigned char> original(blob + 4, blob + 4 + size);
  auto tryLoad = [&](std::vector<unsigned char> const& bytes, bool isTemplatesOnly = false) {
    unsigned char length[4];
    qel::putLE32(length, uint32_t(bytes.size()));
    std::vector<unsigned char> copy(length, length + 4);
    copy.insert(copy.end(), bytes.begin(), bytes.end());
    qel::CResourceRow rows[] = {{copy.data(), "damaged.xml"}, {nullptr, nullptr}};
    qel::CResourceReader::registerResources(rows);
    CObject* target = qeltest::makeRoot();
    long err = target->loadXMLData(CString("damaged.xml"), true, isTemplatesOnly);
    target->release();
    qel::CResourceReader::MemoryResList.erase(CString("damaged.xml"));
    return qel::isError(err);
  };
  int refused = 0;
  // Reading past the instances checks their bytes as building them does.
  for (bool isTemplatesOnly : {false, true}) {
    SCOPED_TRACE(isTemplatesOnly);
    refused = 0;
    for (size_t cut = 0; cut < original.size(); ++cut)
      refused += tryLoad(std::vector<unsigned char>(original.begin(), original.begin() + long(cut)), isTemplatesOnly);
    EXPECT_EQ(refused, int(original.size())); // every shorter length is refused
    for (size_t at = 0; at < original.size(); at += 3) {
      std::vector<unsigned char> changed = original;
      changed[at] ^= 0xA5;
      tryLoad(changed, isTemplatesOnly);
    }
    EXPECT_FALSE(tryLoad(original, isTemplatesOnly));
  }
}

namespace {

// An element record without attributes or children.
std::vector<unsigned char> const kEmptyRecord = {0, 0, 0, 0, 0};

// A description of a string table, a tag word and the records: `count` as stored, the offsets,
// then the string bytes (the data size covers both).
std::vector<unsigned char> describe(int32_t count, std::vector<int32_t> const& offsets, std::string const& bytes,
                                    std::vector<unsigned char> const& records = kEmptyRecord) {
  std::vector<unsigned char> out(8);
  auto put = [&out](size_t at, int32_t value) { qel::putLE32(out.data() + at, uint32_t(value)); };
  put(0, count);
  put(4, int32_t(4 * offsets.size() + bytes.size()));
  for (int32_t offset : offsets) {
    out.resize(out.size() + 4);
    put(out.size() - 4, offset);
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.insert(out.end(), 4, 0); // the root's tag word
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// Loads the bytes as an embedded resource and as a file; both must give the same first line.
std::string loadBoth(std::vector<unsigned char> const& bytes) {
  unsigned char length[4];
  qel::putLE32(length, uint32_t(bytes.size()));
  std::vector<unsigned char> blob(length, length + 4);
  blob.insert(blob.end(), bytes.begin(), bytes.end());
  qel::CResourceRow rows[] = {{blob.data(), "table.xml"}, {nullptr, nullptr}};
  qel::CResourceReader::registerResources(rows);
  CObject* target = qeltest::makeRoot();
  std::string embedded = qeltest::firstLine(target->loadXMLData(CString("table.xml"), false));
  target->release();
  qel::CResourceReader::MemoryResList.erase(CString("table.xml"));

  qeltest::TempDir dir;
  std::ofstream(dir.file("table.bin"), std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), long(bytes.size()));
  target = qeltest::makeRoot();
  std::string file = qeltest::firstLine(target->loadXMLData(CString(dir.file("table.bin").c_str()), false));
  target->release();
  EXPECT_EQ(embedded, file);
  return embedded;
}

} // namespace

TEST_F(Loader, ANegativeDataSizeIsDamageInBothForms) {
  // The file form reads the block through the stream, whose plain data blocks take a negative
  // size as empty; a description must not.
  std::vector<unsigned char> bytes = describe(0, {}, "");
  qel::putLE32(bytes.data() + 4, uint32_t(-2));
  EXPECT_EQ(loadBoth(bytes), "Damaged description data: header.");
}

TEST_F(Loader, StringTablesHoldAtMost65536SeparateStrings) {
  // The most strings a table may hold: 65536 empty ones, each its own zero byte.
  std::vector<int32_t> most;
  for (int32_t i = 0; i < 65536; ++i)
    most.push_back(4 * 65536 + i);
  EXPECT_EQ(loadBoth(describe(65536, most, std::string(65536, '\0'))), "");

  struct Case {
    char const* what;
    int32_t count;
    std::vector<int32_t> offsets;
    std::string bytes;
    char const* message;
  };
  Case const cases[] = {
      {"separate strings in any order", 3, {13, 12, 16}, std::string("\0ab\0c\0", 6), ""},
      {"one string more than an index can name", 65537, {}, "", "Damaged string table: 65537 strings, more than 65536."},
      {"offsets beyond the block", 3, {12}, std::string(1, '\0'), "Damaged string table (3 strings in 5 bytes)."},
      {"two strings at one offset", 2, {8, 8}, std::string("a\0", 2),
       "Damaged string table: string 0 at offset 8 overlaps another string."},
      {"a string inside another", 2, {8, 9}, std::string("ab\0", 3),
       "Damaged string table: string 0 at offset 8 overlaps another string."},
      {"a string inside another, named first", 2, {9, 8}, std::string("ab\0", 3),
       "Damaged string table: string 1 at offset 8 overlaps another string."},
      {"offset into the offsets", 2, {8, 4}, std::string("a\0", 2), "Damaged string table: string 1 at offset 4."},
      {"last string without its zero", 2, {8, 10}, std::string("a\0b", 3), "Damaged string table: string 1 at offset 10."},
  };
  for (auto const& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(loadBoth(describe(test.count, test.offsets, test.bytes)), test.message);
  }
}

TEST_F(Loader, RecordsNestAtMost256LevelsBelowTheRoot) {
  // Strings "" and "core:object"; each level an element with one unnamed core:object child.
  auto nested = [](int levels) {
    std::vector<unsigned char> records;
    for (int i = 0; i < levels; ++i)
      records.insert(records.end(), {0, 0, 0, 1, 0, 1, 0, 0, 0});
    records.insert(records.end(), kEmptyRecord.begin(), kEmptyRecord.end());
    return describe(2, {8, 9}, std::string("\0core:object\0", 13), records);
  };
  EXPECT_EQ(loadBoth(nested(256)), "");
  EXPECT_EQ(loadBoth(nested(257)), "Damaged description data: records nested too deeply.");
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
