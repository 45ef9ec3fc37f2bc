/*
 * Exercises loading and storing through CDataSet with a small number format whose writer can be
 * told to fail. The subclass only reads and writes a stream, while the base class connects that
 * stream to a buffer, an embedded resource or a file. Both directions are held to all or nothing:
 * a failed load keeps the old values, and a failed store keeps the old buffer or file. Errors are
 * compared as lines, the first being the original message and the last naming the base class
 * source, which shows that the error was passed up through it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/CDataSet.h"
#include "Core/CErrorCode.h"
#include "Core/CResourceReader.h"
#include "Core/ObjectTestSupport.h"
#include "Support/TempDir.h"

using qel::CByteBuffer;
using qel::CString;

namespace {

// A set of 32-bit numbers: the tag "nums", a count and the numbers. The reader builds the new
// contents aside and takes them only when the whole set was read.
class CNumberSet : public qel::CDataSet {
public:
  static constexpr int kId = qel::makeTag('n', 'u', 'm', 's');
  static constexpr int kMaxCount = 1 << 20;

  int getDataSetId() const override { return kId; }

  long loadSetFromStream(qel::CInputStream* stream) override {
    ++loads;
    int tag = 0;
    int count = 0;
    if (long err = stream->readInt32(tag))
      return QEL_PASS_ERROR(err, qel::getFullName());
    if (tag != kId)
      return QEL_ERROR(0, qel::getFullName(), "@qelstr_CNumberSet_load_BadTag Not a number set.");
    if (long err = stream->readInt32(count))
      return QEL_PASS_ERROR(err, qel::getFullName());
    // Checked before the count is used: 0x7fffffff is above the limit of 1048576 and -1 is
    // negative. A count in range but larger than the data fails in the loop, at the first value
    // that is missing.
    if (count < 0 || count > kMaxCount)
      return QEL_ERROR(0, qel::getFullName(), "@qelstr_CNumberSet_load_BadCount Bad count %1.", CString::itos<int>(count, 0, 10));
    // Grows as values arrive instead of being sized from the count, so a false count does not
    // reserve memory.
    std::vector<int> read;
    for (int i = 0; i < count; ++i) {
      int value = 0;
      if (long err = stream->readInt32(value))
        return QEL_PASS_ERROR(err, qel::getFullName());
      read.push_back(value);
    }
    // Reached only when all values were read. This reader does not look at bytes that follow them.
    values.swap(read);
    return 0;
  }

  long storeSetToStream(qel::COutputStream* stream) override {
    long err = stream->writeInt32(kId);
    if (!err)
      err = stream->writeInt32(int(values.size()));
    // The error is part of the loop condition, so a failed write of the header or of a value ends
    // the loop at once.
    for (size_t i = 0; !err && i < values.size(); ++i) {
      // The default of -1 matches no index, so the writer refuses only when a test sets failAt.
      if (int(i) == failAt)
        return QEL_ERROR(0, qel::getFullName(), "@qelstr_CNumberSet_store_Refused Writer gave up.");
      err = stream->writeInt32(values[i]);
    }
    return err ? QEL_PASS_ERROR(err, qel::getFullName()) : 0;
  }

  std::vector<int> values;
  int failAt = -1; // the writer fails before this element
  // Counted on entry, so failed loads count too, and zero means that the reader was never called.
  int loads = 0;
};

// Writes each word low byte first, whatever the byte order of the machine: 3 becomes 03 00 00 00
// and -2 becomes FE FF FF FF. The cast to unsigned keeps the shift well defined for negative
// numbers.
std::vector<unsigned char> le(std::vector<int> const& words) {
  std::vector<unsigned char> bytes;
  for (int w : words)
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<unsigned char>(uint32_t(w) >> shift));
  return bytes;
}

// The copy is skipped for an empty vector, whose data pointer may be null.
CByteBuffer toBuffer(std::vector<unsigned char> const& bytes) {
  CByteBuffer buffer;
  buffer.allocinit(int(bytes.size()));
  if (!bytes.empty())
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
  return buffer;
}

// Takes the capacity as the length of the contents, so comparing the result also checks that the
// buffer has exactly the right size.
std::vector<unsigned char> fromBuffer(CByteBuffer const& buffer) {
  return std::vector<unsigned char>(buffer.data(), buffer.data() + buffer.capacity());
}

void writeFile(std::string const& path, std::vector<unsigned char> const& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<unsigned char> readFileBytes(std::string const& path) {
  std::string text = qeltest::readFile(path);
  return std::vector<unsigned char>(text.begin(), text.end());
}

// Matches up to the opening bracket and leaves out the line number, so edits to that source do not
// break the tests.
bool lastLineIsDataSet(std::vector<std::string> const& lines) {
  return !lines.empty() && lines.back().find("/Sources/Core/CDataSet.cpp( ") != std::string::npos;
}

// Registers bytes as an embedded resource for the life of the object.
class EmbeddedBlob {
public:
  // The blob is a four-byte size, low byte first, followed by the bytes. The row table ends with a
  // null row and lives only during this call, but the blob and the name it points to are members
  // and last until the destructor has erased the entry.
  EmbeddedBlob(std::string name, std::vector<unsigned char> const& bytes) : m_name(std::move(name)) {
    uint32_t size = uint32_t(bytes.size());
    m_blob = le({int(size)});
    m_blob.insert(m_blob.end(), bytes.begin(), bytes.end());
    qel::CResourceRow const rows[] = {{m_blob.data(), m_name.c_str()}, {nullptr, nullptr}};
    qel::CResourceReader::registerResources(rows);
  }
  ~EmbeddedBlob() { qel::CResourceReader::MemoryResList.erase(CString(m_name.c_str())); }

private:
  std::string m_name;
  std::vector<unsigned char> m_blob;
};

std::vector<int> const kKept = {7, -8, 9};

} // namespace

TEST(CDataSet, StoresToABufferAndLoadsItBack) {
  CNumberSet set;
  set.values = {1, -2, 0x7fffffff};
  CByteBuffer buffer = toBuffer({0xEE, 0xEE}); // replaced, not appended to
  ASSERT_EQ(0, set.storeSet(buffer));
  EXPECT_EQ(le({CNumberSet::kId, 3, 1, -2, 0x7fffffff}), fromBuffer(buffer));
  // Pins the order of the tag's letters: the first one is the low byte, so the stored data begins
  // with it.
  EXPECT_EQ('n', buffer.data()[0]);

  CNumberSet loaded;
  loaded.values = kKept;
  ASSERT_EQ(0, loaded.loadSet(buffer));
  EXPECT_EQ(set.values, loaded.values);

  // An empty set stores its header alone.
  CNumberSet empty;
  ASSERT_EQ(0, empty.storeSet(buffer));
  EXPECT_EQ(le({CNumberSet::kId, 0}), fromBuffer(buffer));
}

TEST(CDataSet, AFailingWriterLeavesTheBufferAsItWas) {
  CNumberSet set;
  set.values = {1, 2, 3};
  // The tag, the count and two values, 16 bytes in all, have been written when the writer refuses,
  // yet none of them may show in the buffer.
  set.failAt = 2;
  CByteBuffer buffer = toBuffer({0xAB, 0xCD});
  auto lines = qeltest::allLines(set.storeSet(buffer));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("Writer gave up.", lines[0]);
  EXPECT_TRUE(lastLineIsDataSet(lines)) << lines.back();
  EXPECT_EQ((std::vector<unsigned char>{0xAB, 0xCD}), fromBuffer(buffer));
}

TEST(CDataSet, DamagedDataIsRefusedAndTheSetKeepsItsContents) {
  struct Case {
    char const* what;
    std::vector<unsigned char> bytes;
    // Null where only the failure is checked and not its wording.
    char const* message;
  };
  // A count of 2 promises eight bytes of values, but only five follow: one whole value and the
  // first byte of the next.
  std::vector<unsigned char> cutValue = le({CNumberSet::kId, 2, 5});
  cutValue.push_back(6);
  std::vector<Case> const cases = {
      {"no bytes", {}, "Premature end of memory resource while reading (pos 0, count 4, size 0)."},
      {"tag alone", le({CNumberSet::kId}), nullptr},
      {"cut inside the count", {'n', 'u', 'm', 's', 3, 0}, nullptr},
      {"cut inside a value", cutValue, nullptr},
      {"count beyond the values", le({CNumberSet::kId, 4, 1, 2, 3}), nullptr},
      {"huge count", le({CNumberSet::kId, 0x7fffffff, 1}), "Bad count 2147483647."},
      {"negative count", le({CNumberSet::kId, -1}), "Bad count -1."},
      {"wrong tag", le({qel::makeTag('i', 'm', 'g', 's'), 0}), "Not a number set."},
  };
  qeltest::TempDir dir;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    CNumberSet set;
    set.values = kKept;
    auto lines = qeltest::allLines(set.loadSet(toBuffer(c.bytes)));
    ASSERT_FALSE(lines.empty());
    if (c.message) {
      EXPECT_EQ(c.message, lines[0]);
    }
    EXPECT_TRUE(lastLineIsDataSet(lines)) << lines.back();
    EXPECT_EQ(kKept, set.values);

    // The same bytes as a file and as an embedded resource.
    std::string path = dir.file("damaged.set");
    writeFile(path, c.bytes);
    EXPECT_TRUE(qel::isError(set.loadSet(CString(path.c_str()))));
    {
      // The inner block removes the resource before the next case registers the same name again.
      EmbeddedBlob blob("damaged.set", c.bytes);
      EXPECT_TRUE(qel::isError(set.loadSet(CString("damaged.set"))));
    }
    EXPECT_EQ(kKept, set.values);
  }
}

TEST(CDataSet, LoadsByNameFromAnEmbeddedResourceBeforeAFile) {
  qeltest::TempDir dir;
  std::string path = dir.file("numbers.set");
  writeFile(path, le({CNumberSet::kId, 1, 100}));
  CNumberSet set;
  {
    // The resource of exactly that name hides the file.
    EmbeddedBlob blob(path, le({CNumberSet::kId, 2, 10, 20}));
    ASSERT_EQ(0, set.loadSet(CString(path.c_str())));
    EXPECT_EQ((std::vector<int>{10, 20}), set.values);
  }
  // With the resource gone, the same name now reaches the file.
  ASSERT_EQ(0, set.loadSet(CString(path.c_str())));
  EXPECT_EQ(std::vector<int>{100}, set.values);

  // A name that is neither embedded nor a file fails with the open error; the reader never runs.
  std::string missing = dir.file("missing.set");
  // Reset because the two loads above were counted.
  set.loads = 0;
  auto lines = qeltest::allLines(set.loadSet(CString(missing.c_str())));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("Unable to open file '" + missing + "' for reading (error " + std::to_string(ENOENT) + ").", lines[0]);
  EXPECT_TRUE(lastLineIsDataSet(lines)) << lines.back();
  EXPECT_EQ(0, set.loads);
  EXPECT_EQ(std::vector<int>{100}, set.values);
}

TEST(CDataSet, StoresToAFileThroughATemporaryFile) {
  qeltest::TempDir dir;
  std::string path = dir.file("big.set");
  writeFile(path, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}); // replaced whole, not overwritten in place
  CNumberSet set;
  // Well over the 32768-byte buffer, and not a multiple of it.
  for (int i = 0; i < 20000; ++i)
    set.values.push_back(i * 7919);
  ASSERT_EQ(0, set.storeSet(CString(path.c_str())));

  std::vector<int> words = {CNumberSet::kId, 20000};
  words.insert(words.end(), set.values.begin(), set.values.end());
  EXPECT_EQ(le(words), readFileBytes(path));
  // The target is the only entry left, so the temporary file is gone after a successful store.
  EXPECT_EQ(std::vector<std::string>{"big.set"}, qeltest::entries(dir.path()));

  CNumberSet loaded;
  ASSERT_EQ(0, loaded.loadSet(CString(path.c_str())));
  EXPECT_EQ(set.values, loaded.values);
}

TEST(CDataSet, AFailedStoreLeavesTheOldFileWhole) {
  qeltest::TempDir dir;
  std::string path = dir.file("kept.set");
  CNumberSet set;
  set.values = kKept;
  ASSERT_EQ(0, set.storeSet(CString(path.c_str())));
  std::vector<unsigned char> old = readFileBytes(path);

  // The writer fails after more than one buffer's worth went to the temporary file.
  for (int i = 0; i < 10000; ++i)
    set.values.push_back(i);
  // The set now holds 10003 values. Before the refusal 8 + 9000 * 4 = 36008 bytes were written,
  // more than the 32768 of one buffer.
  set.failAt = 9000;
  auto lines = qeltest::allLines(set.storeSet(CString(path.c_str())));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("Writer gave up.", lines[0]);
  EXPECT_TRUE(lastLineIsDataSet(lines)) << lines.back();
  EXPECT_EQ(old, readFileBytes(path));
  EXPECT_EQ(std::vector<std::string>{"kept.set"}, qeltest::entries(dir.path()));

  // A folder that does not exist is not created: the open fails.
  std::string nowhere = dir.file("none/x.set");
  // The writer works again, so the failures below come from the file system.
  set.failAt = -1;
  lines = qeltest::allLines(set.storeSet(CString(nowhere.c_str())));
  ASSERT_FALSE(lines.empty());
  // The temporary file is made in the target's own folder, under a dot, 16 hex digits and ".tmp".
  // The message therefore names that file and not the target.
  EXPECT_THAT(lines[0], testing::MatchesRegex("Unable to open file '" + dir.file("none/") +
                                              "\\.[0-9a-f]{16}\\.tmp' for rewriting \\(error " +
                                              std::to_string(ENOENT) + "\\)\\."));
  EXPECT_TRUE(lastLineIsDataSet(lines)) << lines.back();
  EXPECT_FALSE(std::filesystem::exists(dir.file("none")));

  // A name that cannot be replaced (a folder) fails and leaves no temporary file behind.
  std::string folder = dir.file("folder.set");
  std::filesystem::create_directory(folder);
  // Gives the folder contents, so the last check can tell that the failed replacement did not
  // touch them.
  std::filesystem::create_directory(folder + "/inside");
  lines = qeltest::allLines(set.storeSet(CString(folder.c_str())));
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], testing::MatchesRegex("Unable to replace file '" + folder + "' with '" + dir.path() +
                                              "/\\.[0-9a-f]{16}\\.tmp'\\."));
  EXPECT_EQ((std::vector<std::string>{"folder.set", "kept.set"}), qeltest::entries(dir.path()));
  EXPECT_TRUE(std::filesystem::exists(folder + "/inside"));
}
