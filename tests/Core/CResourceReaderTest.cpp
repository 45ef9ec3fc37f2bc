#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Core/CErrorCode.h"
#include "Core/CFile.h"
#include "Core/CResourceReader.h"
#include "Support/TempDir.h"

// Written by the build from Core/resources.list.
QEL_DECLARE_RESOURCE_TABLE(qelTestResources);

using qel::CResourceReader;
using qel::CString;

namespace {

// The contents of Core/fixtures/hello.txt and Core/fixtures/bytes.bin.
std::string const kHello = "Hello, embedded world!\n";
std::string bytesFixture() {
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    bytes += char(b);
  for (int b = 0; b < 256; ++b) {
    bytes += char(b);
    bytes += '7';
  }
  return bytes;
}

std::string utf8(CString const& text) {
  auto bytes = text.convertToUTF8();
  return reinterpret_cast<char const*>(bytes.data());
}

// Every line of an error record, freeing it; empty for success.
std::vector<std::string> errorLines(long err) {
  std::vector<std::string> lines;
  if (!err)
    return lines;
  auto const& info = *qel::errorInfo(err);
  for (int i = 0; i < info.Lines.getCount(); ++i)
    lines.push_back(utf8(info.Lines[i]));
  qel::isError(err);
  return lines;
}

bool isReaderLocation(std::string const& line) {
  return line.rfind("/libqel/Sources/Core/CResourceReader.cpp( ", 0) == 0;
}

// Reads the rest of a stream with readStreamed.
std::string readRest(qel::CInputStream& stream) {
  std::string out;
  char chunk[100];
  for (;;) {
    int count = sizeof chunk;
    EXPECT_EQ(0, stream.readStreamed(chunk, count));
    if (count == 0)
      return out;
    out.append(chunk, size_t(count));
  }
}

// Runs a test from inside a temporary folder, so that relative names find its files.
class InFolder {
public:
  explicit InFolder(std::string const& folder) {
    char* old = ::getcwd(nullptr, 0);
    m_old = old;
    std::free(old);
    EXPECT_EQ(0, ::chdir(folder.c_str()));
  }
  ~InFolder() { EXPECT_EQ(0, ::chdir(m_old.c_str())); }

private:
  std::string m_old;
};

class CResourceReaderTest : public ::testing::Test {
protected:
  void SetUp() override { CResourceReader::registerResources(qelTestResources); }
};

} // namespace

TEST_F(CResourceReaderTest, GeneratedTableHoldsTheListedFilesInOrder) {
  std::vector<std::pair<std::string, std::string>> const expected = {
      {"hello.txt", kHello},
      {"../../Data/bytes.bin", bytesFixture()},
      {"empty.bin", ""},
      {"generated.txt", kHello},
  };
  ASSERT_EQ(768u, expected[1].second.size()); // a count above 255 shows the byte order
  int row = 0;
  for (; qelTestResources[row].blob != nullptr && size_t(row) < expected.size(); ++row) {
    unsigned char const* blob = qelTestResources[row].blob;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(blob) % 4);
    EXPECT_EQ(expected[size_t(row)].first, qelTestResources[row].name);
    uint32_t count = uint32_t(blob[0]) | uint32_t(blob[1]) << 8 | uint32_t(blob[2]) << 16 | uint32_t(blob[3]) << 24;
    EXPECT_EQ(expected[size_t(row)].second, std::string(reinterpret_cast<char const*>(blob + 4), count));
  }
  EXPECT_EQ(expected.size(), size_t(row));
  // The compiled descriptions of the loader tests follow.
  EXPECT_STREQ("objects.xml", qelTestResources[row].name);
  EXPECT_STREQ("failing.xml", qelTestResources[row + 1].name);
  EXPECT_EQ(nullptr, qelTestResources[row + 2].name);
}

TEST_F(CResourceReaderTest, EmbeddedBlobIsReadInPlace) {
  std::string const bytes = bytesFixture();
  auto const& entry = CResourceReader::MemoryResList.findNode("../../Data/bytes.bin")->value;
  CResourceReader reader;
  ASSERT_EQ(0, reader.open("../../Data/bytes.bin"));
  long long size = 0;
  ASSERT_EQ(0, reader.getSize(size));
  EXPECT_EQ(768, size);
  // The reader points into the table's blob: nothing was copied.
  EXPECT_EQ(entry.data, reader.getDataPtr());
  EXPECT_EQ(qelTestResources[1].blob + 4, reader.getDataPtr());

  char head[10];
  ASSERT_EQ(0, reader.read(head, 10));
  EXPECT_EQ(0, std::memcmp(head, bytes.data(), 10));
  EXPECT_EQ(entry.data + 10, reader.getDataPtr());
  ASSERT_EQ(0, reader.skip(500));
  long long position = 0;
  ASSERT_EQ(0, reader.getPosition(position));
  EXPECT_EQ(510, position);
  ASSERT_EQ(0, reader.setPosition(767));
  EXPECT_EQ(entry.data + 767, reader.getDataPtr());
  EXPECT_EQ(bytes.substr(767), readRest(reader));
  // At the end there are no unread bytes to point to.
  EXPECT_EQ(nullptr, reader.getDataPtr());

  // Reading past the end is the memory reader's error, extended by the resource reader.
  std::vector<std::string> lines = errorLines(reader.read(head, 1));
  ASSERT_EQ(3u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("Premature end of memory resource while reading (pos 768, count 1, size 768)"));
  EXPECT_TRUE(isReaderLocation(lines[2])) << lines[2];
  lines = errorLines(reader.setPosition(769));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(isReaderLocation(lines.back())) << lines.back();
}

TEST_F(CResourceReaderTest, EmptyBlobHasNoData) {
  CResourceReader reader;
  ASSERT_EQ(0, reader.open("empty.bin"));
  long long size = -1;
  ASSERT_EQ(0, reader.getSize(size));
  EXPECT_EQ(0, size);
  EXPECT_EQ(nullptr, reader.getDataPtr());
  EXPECT_EQ("", readRest(reader));
}

TEST_F(CResourceReaderTest, NamesMatchExactlyElseAFileOfThatNameIsOpened) {
  qeltest::TempDir folder;
  InFolder inFolder(folder.path());
  // Files that near-misses of embedded names could reach; none of them is the embedded blob.
  std::ofstream(folder.file("hello.txt"), std::ios::binary) << "from the file";
  std::ofstream(folder.file("Hello.txt"), std::ios::binary) << "from the other file";

  CResourceReader reader;
  ASSERT_EQ(0, reader.open("hello.txt"));
  EXPECT_EQ(kHello, readRest(reader));

  std::pair<char const*, char const*> const nearMisses[] = {{"./hello.txt", "from the file"}, {"Hello.txt", "from the other file"}};
  for (auto const& [name, contents] : nearMisses) {
    SCOPED_TRACE(name);
    ASSERT_EQ(0, reader.open(name));
    EXPECT_EQ(nullptr, reader.getDataPtr());
    EXPECT_EQ(contents, readRest(reader));
  }

  // Names that are neither embedded nor files: the file reader's error, then the reader's line.
  for (char const* name : {"HELLO.TXT", "hello.txt ", "Data/bytes.bin", "../../data/bytes.bin", "empty"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> lines = errorLines(reader.open(name));
    ASSERT_EQ(3u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("Unable to open file '" + std::string(name) + "' for reading"));
    EXPECT_NE(std::string::npos, lines[1].find("CFile.cpp( ")) << lines[1];
    EXPECT_TRUE(isReaderLocation(lines[2])) << lines[2];
    // The unopened file reader is the inner stream now: operations fail, through the reader.
    long long size = 0;
    lines = errorLines(reader.getSize(size));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(isReaderLocation(lines.back())) << lines.back();
  }
}

TEST_F(CResourceReaderTest, FileThroughTheReaderReadsLikeAFileReader) {
  qeltest::TempDir folder;
  std::string const text = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::ofstream(folder.file("data.bin"), std::ios::binary) << text;
  CString path(folder.file("data.bin").c_str());

  CResourceReader reader;
  ASSERT_EQ(0, reader.open(path));
  qel::CFileReader file;
  ASSERT_EQ(0, file.open(path, false));
  for (qel::CPosInputStream* stream : {static_cast<qel::CPosInputStream*>(&reader), static_cast<qel::CPosInputStream*>(&file)}) {
    long long size = 0;
    ASSERT_EQ(0, stream->getSize(size));
    EXPECT_EQ(36, size);
    EXPECT_EQ(nullptr, stream->getDataPtr());
    char four[4];
    ASSERT_EQ(0, stream->read(four, 4));
    EXPECT_EQ("0123", std::string(four, 4));
    ASSERT_EQ(0, stream->skip(6));
    long long position = 0;
    ASSERT_EQ(0, stream->getPosition(position));
    EXPECT_EQ(10, position);
    ASSERT_EQ(0, stream->setPosition(30));
    EXPECT_EQ("UVWXYZ", readRest(*stream));
  }
  // A short read fails in the file reader and is passed on with the reader's line.
  ASSERT_EQ(0, reader.setPosition(34));
  char four[4];
  std::vector<std::string> lines = errorLines(reader.read(four, 4));
  ASSERT_EQ(3u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("required 4 bytes, read 2 bytes"));
  EXPECT_TRUE(isReaderLocation(lines[2])) << lines[2];
}

TEST_F(CResourceReaderTest, SecondOpenReleasesTheFirstStream) {
  qeltest::TempDir folder;
  std::ofstream(folder.file("data.bin"), std::ios::binary) << "file";
  CResourceReader reader;
  ASSERT_EQ(0, reader.open(CString(folder.file("data.bin").c_str())));
  // The open file is the one descriptor that reopening the reader has to close.
  int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  ASSERT_EQ(0, reader.open("hello.txt"));
  int next = ::dup(0);
  EXPECT_LT(next, probe) << "the file opened first is still open";
  ::close(next);
  char byte = 0;
  ASSERT_EQ(0, reader.read(&byte, 1));
  EXPECT_EQ('H', byte);
}

TEST_F(CResourceReaderTest, OperationsBeforeOpenFail) {
  CResourceReader reader;
  EXPECT_EQ(nullptr, reader.getDataPtr());
  char byte = 0;
  int count = 1;
  long long value = 0;
  for (long err : {reader.read(&byte, 1), reader.readStreamed(&byte, count), reader.skip(1), reader.getPosition(value),
                   reader.setPosition(0), reader.getSize(value)}) {
    std::vector<std::string> lines = errorLines(err);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("No resource has been opened on this reader.", lines[0]);
    EXPECT_TRUE(isReaderLocation(lines[1])) << lines[1];
  }
}

TEST_F(CResourceReaderTest, RegisteringANameAgainReplacesItsEntry) {
  // A count of 0x0102 bytes: its two low bytes differ, so a swapped order would show.
  alignas(4) static unsigned char blob[4 + 258] = {0x02, 0x01, 0x00, 0x00, 'n', 'e', 'w'};
  static qel::CResourceRow const table[] = {{blob, "hello.txt"}, {blob, "fresh name"}, {nullptr, "ignored"}};
  int const before = CResourceReader::MemoryResList.getCount();
  CResourceReader::registerResources(table);
  EXPECT_EQ(before + 1, CResourceReader::MemoryResList.getCount());
  for (char const* name : {"hello.txt", "fresh name"}) {
    CResourceReader reader;
    ASSERT_EQ(0, reader.open(name));
    long long size = 0;
    ASSERT_EQ(0, reader.getSize(size));
    EXPECT_EQ(258, size);
    EXPECT_EQ(blob + 4, reader.getDataPtr());
  }
  CResourceReader::registerResources(qelTestResources);
  CResourceReader::MemoryResList.erase("fresh name");
  CResourceReader reader;
  ASSERT_EQ(0, reader.open("hello.txt"));
  EXPECT_EQ(kHello, readRest(reader));
}
