#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "Core/CErrorCode.h"
#include "Core/CFile.h"
#include "Core/CResourceReader.h"
#include "Core/CTextReaderLine.h"
#include "Support/ErrorText.h"
#include "Support/FileSizeLimit.h"
#include "Support/FileSystemLacks.h"
#include "Support/LockHolder.h"
#include "Support/PermissionsHold.h"
#include "Support/StopBeforeRename.h"
#include "Support/TempDir.h"

using qel::CByteBuffer;
using qel::CFileReader;
using qel::CFileWriter;
using qel::CSafeFileWriter;
using qel::CString;

using qeltest::firstLine;
using qeltest::utf8;

namespace {

void writeBytes(std::string const& path, std::string const& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Fifty distinct bytes: "0123456789ABCDEFGHIJ..." so that positions show in the contents.
std::string const kFifty = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

long long positionOf(qel::CFileBase& file) {
  long long position = -1;
  EXPECT_EQ(0, file.getPosition(position));
  return position;
}

enum class LockState { Free, Busy, Failed };

// Whether another process could take the file's lock right now (it releases it at once).
LockState lockStateSeenByOtherProcess(std::string const& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0)
      ::_exit(2);
    if (::lockf(fd, F_TLOCK, 0) == 0)
      ::_exit(0);
    ::_exit(errno == EAGAIN || errno == EACCES ? 1 : 2);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return LockState::Failed;
  int code = WEXITSTATUS(status);
  return code == 0 ? LockState::Free : code == 1 ? LockState::Busy : LockState::Failed;
}

class CFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    m_data = m_dir.file("data.bin");
    writeBytes(m_data, kFifty);
  }

  qeltest::TempDir m_dir;
  std::string m_data;
};

TEST_F(CFileTest, BackslashesAreStoredAndReportedAsSlashes) {
  std::filesystem::create_directory(m_dir.file("sub"));
  writeBytes(m_dir.file("sub/b.bin"), "xyz");

  CFileReader reader;
  ASSERT_EQ(0, reader.open(CString((m_dir.path() + "\\sub\\b.bin").c_str()), false));
  EXPECT_EQ(m_dir.file("sub/b.bin"), utf8(reader.getPath()));
  char bytes[3];
  ASSERT_EQ(0, reader.read(bytes, 3));
  EXPECT_EQ("xyz", std::string(bytes, 3));

  std::string const missing = m_dir.path() + "\\none\\x.bin";
  EXPECT_EQ("Unable to open file '" + m_dir.file("none/x.bin") + "' for reading (error " + std::to_string(ENOENT) + ").",
            firstLine(reader.open(CString(missing.c_str()), false)));
  EXPECT_EQ(-1, reader.getDescriptor());
}

TEST_F(CFileTest, OpeningCreatesRewritesAndAppends) {
  // A missing file opened writable by a reader is created empty.
  std::string const created = m_dir.file("created.bin");
  CFileReader reader;
  ASSERT_EQ(0, reader.open(CString(created.c_str()), true));
  EXPECT_TRUE(reader.isWritable());
  long long size = -1;
  EXPECT_EQ(0, reader.getSize(size));
  EXPECT_EQ(0, size);
  EXPECT_TRUE(std::filesystem::exists(created));
  EXPECT_EQ(0, reader.close());

  CFileWriter writer;
  ASSERT_EQ(0, writer.open(CString(m_data.c_str()), false));
  EXPECT_TRUE(writer.isWritable());
  ASSERT_EQ(0, writer.write("abc", 3));
  ASSERT_EQ(0, writer.close());
  EXPECT_EQ("abc", qeltest::readFile(m_data));

  // Appending writes at the end whatever the position.
  ASSERT_EQ(0, writer.open(CString(m_data.c_str()), true));
  ASSERT_EQ(0, writer.setPosition(0));
  ASSERT_EQ(0, writer.write("def", 3));
  ASSERT_EQ(0, writer.flush());
  ASSERT_EQ(0, writer.close());
  EXPECT_EQ("abcdef", qeltest::readFile(m_data));
}

TEST_F(CFileTest, ReadsExactlyOrStreamed) {
  CFileReader reader;
  ASSERT_EQ(0, reader.open(CString(m_data.c_str()), false));
  ASSERT_EQ(0, reader.skip(10));
  char bytes[100];
  EXPECT_EQ("Unable to read from file '" + m_data + "' (required 100 bytes, read 40 bytes).",
            firstLine(reader.read(bytes, 100)));

  ASSERT_EQ(0, reader.setPosition(10));
  int count = 100;
  ASSERT_EQ(0, reader.readStreamed(bytes, count));
  EXPECT_EQ(40, count);
  EXPECT_EQ(kFifty.substr(10), std::string(bytes, 40));
  count = 100;
  ASSERT_EQ(0, reader.readStreamed(bytes, count));
  EXPECT_EQ(0, count);

  // Counts below 1 succeed without touching anything.
  EXPECT_EQ(0, reader.read(bytes, 0));
  count = -3;
  EXPECT_EQ(0, reader.readStreamed(bytes, count));
  EXPECT_EQ(-3, count);

  // Skipping past the end is not an error; the end then reads as 0 bytes.
  ASSERT_EQ(0, reader.setPosition(45));
  EXPECT_EQ(0, reader.skip(1000));
  EXPECT_EQ(1045, positionOf(reader));
  count = 10;
  EXPECT_EQ(0, reader.readStreamed(bytes, count));
  EXPECT_EQ(0, count);
}

TEST_F(CFileTest, SizeKeepsThePositionAndTruncateCutsThere) {
  CFileWriter writer;
  ASSERT_EQ(0, writer.open(CString(m_data.c_str()), false));
  ASSERT_EQ(0, writer.write(kFifty.data(), 50));
  ASSERT_EQ(0, writer.setPosition(17));
  long long size = -1;
  ASSERT_EQ(0, writer.getSize(size));
  EXPECT_EQ(50, size);
  EXPECT_EQ(17, positionOf(writer));

  ASSERT_EQ(0, writer.setPosition(0));
  ASSERT_EQ(0, writer.write("ABCDEFGHIJ", 10));
  ASSERT_EQ(0, writer.truncate());
  ASSERT_EQ(0, writer.close());
  EXPECT_EQ("ABCDEFGHIJ", qeltest::readFile(m_data));

  // A reader opened writable truncates as well.
  writeBytes(m_data, kFifty);
  CFileReader reader;
  ASSERT_EQ(0, reader.open(CString(m_data.c_str()), true));
  ASSERT_EQ(0, reader.skip(10));
  ASSERT_EQ(0, reader.truncate());
  ASSERT_EQ(0, reader.getSize(size));
  EXPECT_EQ(10, size);
  EXPECT_EQ(kFifty.substr(0, 10), qeltest::readFile(m_data));
}

TEST_F(CFileTest, LockAgainstAnotherProcess) {
  CFileReader reader;
  ASSERT_EQ(0, reader.open(CString(m_data.c_str()), true));
  ASSERT_EQ(0, reader.skip(7));

  qeltest::LockHolder holder(m_data);
  ASSERT_TRUE(holder.holding());

  bool locked = true;
  EXPECT_EQ(0, reader.lock(locked, 0, 0));
  EXPECT_FALSE(locked);
  EXPECT_FALSE(reader.isLocked());
  EXPECT_EQ(7, positionOf(reader));

  auto const start = std::chrono::steady_clock::now();
  long err = reader.lock(locked, 250, 10);
  double const elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ("Lock wait timeout after 0.250 seconds.", firstLine(err));
  EXPECT_GE(elapsed, 0.25);
  EXPECT_LT(elapsed, 5.0);
  EXPECT_FALSE(locked);
  EXPECT_EQ(7, positionOf(reader));

  holder.release();
  EXPECT_EQ(0, reader.lock(locked, -1, 0));
  EXPECT_TRUE(locked);
  EXPECT_TRUE(reader.isLocked());
  EXPECT_EQ(7, positionOf(reader));
  EXPECT_EQ(LockState::Busy, lockStateSeenByOtherProcess(m_data));

  // Reopening closes first, which releases the lock.
  ASSERT_EQ(0, reader.open(CString(m_data.c_str()), true));
  EXPECT_FALSE(reader.isLocked());
  EXPECT_EQ(LockState::Free, lockStateSeenByOtherProcess(m_data));

  ASSERT_EQ(0, reader.lock(locked, 1000, 1));
  EXPECT_TRUE(locked);
  EXPECT_EQ(0, reader.close());
  EXPECT_EQ(LockState::Free, lockStateSeenByOtherProcess(m_data));
}

TEST_F(CFileTest, InheritMovesDescriptorLockAndPath) {
  CFileReader reader;
  ASSERT_EQ(0, reader.open(CString(m_data.c_str()), true));
  bool locked = false;
  ASSERT_EQ(0, reader.lock(locked, 0, 0));
  ASSERT_TRUE(locked);
  char bytes[5];
  ASSERT_EQ(0, reader.read(bytes, 5));

  CFileWriter writer;
  ASSERT_EQ(0, writer.inherit(reader));
  EXPECT_EQ(-1, reader.getDescriptor());
  EXPECT_TRUE(reader.getPath().isEmpty());
  EXPECT_FALSE(reader.isLocked());
  EXPECT_EQ(0, reader.close());

  EXPECT_EQ(m_data, utf8(writer.getPath()));
  EXPECT_TRUE(writer.isLocked());
  EXPECT_TRUE(writer.isWritable());
  EXPECT_EQ(0, positionOf(writer));
  EXPECT_EQ(LockState::Busy, lockStateSeenByOtherProcess(m_data));

  ASSERT_EQ(0, writer.write("new", 3));
  ASSERT_EQ(0, writer.truncate());
  ASSERT_EQ(0, writer.close());
  EXPECT_EQ("new", qeltest::readFile(m_data));
  EXPECT_EQ(LockState::Free, lockStateSeenByOtherProcess(m_data));
}

TEST_F(CFileTest, ClosingEmptiesThePathAndRepeats) {
  int descriptor = -1;
  {
    CFileWriter writer;
    ASSERT_EQ(0, writer.open(CString(m_data.c_str()), true));
    descriptor = writer.getDescriptor();
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(0, writer.close());
    EXPECT_EQ(-1, writer.getDescriptor());
    EXPECT_TRUE(writer.getPath().isEmpty());
    EXPECT_EQ(0, writer.close());

    ASSERT_EQ(0, writer.open(CString(m_data.c_str()), true));
    descriptor = writer.getDescriptor();
  }
  // The destructor closed the descriptor.
  EXPECT_EQ(-1, ::fcntl(descriptor, F_GETFD));
}

TEST_F(CFileTest, DescriptorsAreClosedOnExec) {
  CFileReader reader;
  ASSERT_EQ(0, reader.open(CString(m_data.c_str()), false));
  int flags = ::fcntl(reader.getDescriptor(), F_GETFD);
  ASSERT_NE(-1, flags);
  EXPECT_NE(0, flags & FD_CLOEXEC);
}

TEST_F(CFileTest, TypedRecordsRoundTrip) {
  CString text("caf");
  text += int(0xE9);
  text += int(0x20AC);
  CByteBuffer data;
  data.allocinit(300);
  for (int i = 0; i < 300; ++i)
    data[i] = static_cast<unsigned char>(i * 7);

  CFileWriter writer;
  ASSERT_EQ(0, writer.open(CString(m_data.c_str()), false));
  ASSERT_EQ(0, writer.writeInt32(-123456));
  ASSERT_EQ(0, writer.writeString(text));
  ASSERT_EQ(0, writer.writeData(data));
  ASSERT_EQ(0, writer.writeDouble(3.25));
  ASSERT_EQ(0, writer.writeBool(true));
  ASSERT_EQ(0, writer.close());

  CFileReader reader;
  ASSERT_EQ(0, reader.open(CString(m_data.c_str()), false));
  long long size = 0;
  ASSERT_EQ(0, reader.getSize(size));
  EXPECT_EQ(4 + (4 + 3 + 2 + 3) + (4 + 300) + 8 + 4, size);
  int number = 0;
  CString back;
  CByteBuffer dataBack;
  double real = 0;
  bool flag = false;
  ASSERT_EQ(0, reader.readInt32(number));
  ASSERT_EQ(0, reader.readString(back));
  ASSERT_EQ(0, reader.readData(dataBack));
  ASSERT_EQ(0, reader.readDouble(real));
  ASSERT_EQ(0, reader.readBool(flag));
  EXPECT_EQ(-123456, number);
  EXPECT_TRUE(back == text);
  ASSERT_EQ(300, dataBack.capacity());
  EXPECT_EQ(0, std::memcmp(data.data(), dataBack.data(), 300));
  EXPECT_EQ(3.25, real);
  EXPECT_TRUE(flag);
  char rest[4];
  int count = 4;
  ASSERT_EQ(0, reader.readStreamed(rest, count));
  EXPECT_EQ(0, count);
}

// Points one of the process's standard descriptors elsewhere for the life of the object.
class Redirect {
public:
  Redirect(int fd, int target) : m_fd(fd), m_saved(::dup(fd)) {
    std::fflush(nullptr);
    ::dup2(target, fd);
  }
  ~Redirect() {
    std::fflush(nullptr);
    ::dup2(m_saved, m_fd);
    ::close(m_saved);
  }

private:
  int m_fd;
  int m_saved;
};

TEST_F(CFileTest, StandardInputIsReadAndStaysOpen) {
  int pipeEnds[2];
  ASSERT_EQ(0, ::pipe(pipeEnds));
  ASSERT_EQ(3, ::write(pipeEnds[1], "abc", 3));
  ::close(pipeEnds[1]);
  Redirect redirect(0, pipeEnds[0]);
  ::close(pipeEnds[0]);

  CFileReader reader;
  ASSERT_EQ(0, reader.open(CString("-"), false));
  EXPECT_EQ(0, reader.getDescriptor());
  EXPECT_EQ("stdin", utf8(reader.getPath()));
  char bytes[10];
  ASSERT_EQ(0, reader.read(bytes, 3));
  EXPECT_EQ("abc", std::string(bytes, 3));
  EXPECT_EQ("Unable to read from file 'stdin' (required 10 bytes, read 0 bytes).", firstLine(reader.read(bytes, 10)));
  EXPECT_EQ(0, reader.close());
  EXPECT_NE(-1, ::fcntl(0, F_GETFD));
}

TEST_F(CFileTest, StandardOutputAndErrorAreWrittenAndStayOpen) {
  struct Case {
    char const* name;
    int descriptor;
    char const* path;
  };
  for (Case const& c : {Case{"-", 1, "stdout"}, Case{"-e", 2, "stderr"}}) {
    SCOPED_TRACE(c.name);
    std::string const target = m_dir.file(std::string(c.path) + ".txt");
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    {
      Redirect redirect(c.descriptor, fd);
      ::close(fd);
      CFileWriter writer;
      ASSERT_EQ(0, writer.open(CString(c.name), false));
      EXPECT_EQ(c.descriptor, writer.getDescriptor());
      EXPECT_EQ(c.path, utf8(writer.getPath()));
      EXPECT_EQ(0, writer.write("xyz", 3));
      EXPECT_EQ(0, writer.close());
      EXPECT_NE(-1, ::fcntl(c.descriptor, F_GETFD));
    }
    EXPECT_EQ("xyz", qeltest::readFile(target));
  }
}

// A named pipe, a device or a folder chosen as a file is refused when it is opened, with a message,
// by every reader that takes a path (presets and banks come through the resource reader, tables
// through the line reader); the open never waits for a writer that may never come. Where it would
// wait, the test opens the pipe's other end itself after a generous bound so that it ends.
TEST_F(CFileTest, ReadersRefuseWhatIsNotARegularFile) {
  std::string const fifo = m_dir.file("pipe.preset");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
  std::string const folder = m_dir.file("folder");
  std::filesystem::create_directories(folder);
  struct Case {
    char const* what;
    std::function<long(CString const&)> open;
    bool writable;
  };
  Case const cases[] = {
      {"file reader", [](CString const& path) { return CFileReader().open(path, false); }, false},
      {"file reader, writable", [](CString const& path) { return CFileReader().open(path, true); }, true},
      {"resource reader", [](CString const& path) { return qel::CResourceReader().open(path); }, false},
      {"line reader", [](CString const& path) { return qel::CTextReaderLine().open(path); }, false},
  };
  for (Case const& c : cases) {
    for (std::string const& path : {fifo, folder, std::string("/dev/null")}) {
      // A folder cannot even be opened for writing.
      if (c.writable && path == folder)
        continue;
      SCOPED_TRACE(std::string(c.what) + ": " + path);
      std::future<std::string> opened =
          std::async(std::launch::async, [&] { return firstLine(c.open(CString(path.c_str()))); });
      bool const refusedInTime = opened.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      if (!refusedInTime) {
        int const writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        opened.wait();
        if (writer >= 0)
          ::close(writer);
      }
      EXPECT_TRUE(refusedInTime) << "the open waited for a writer";
      EXPECT_EQ("Unable to open file '" + path + "' for reading: it is not a regular file.", opened.get());
    }
  }
  // A regular file opens as before.
  CFileReader reader;
  EXPECT_EQ(0, reader.open(CString(m_data.c_str()), false));
}

TEST_F(CFileTest, FailureMessages) {
  std::string const dir = m_dir.path();
  std::string const missing = m_dir.file("none/x.bin");
  auto const e = [](int error) { return "(error " + std::to_string(error) + ")."; };
  struct Case {
    char const* what;
    std::function<long()> run;
    std::string message;
  };
  Case const cases[] = {
      {"reader open, missing file",
       [&] {
         CFileReader reader;
         return reader.open(CString(missing.c_str()), false);
       },
       "Unable to open file '" + missing + "' for reading " + e(ENOENT)},
      {"writer rewriting in a missing folder",
       [&] {
         CFileWriter writer;
         return writer.open(CString(missing.c_str()), false);
       },
       "Unable to open file '" + missing + "' for rewriting " + e(ENOENT)},
      {"writer appending to a folder",
       [&] {
         CFileWriter writer;
         return writer.open(CString(dir.c_str()), true);
       },
       "Unable to open file '" + dir + "' for appending " + e(EISDIR)},
      {"read from a descriptor open for writing only",
       [&] {
         CFileWriter writer;
         if (long err = writer.open(CString(m_data.c_str()), true))
           return err;
         CFileReader reader;
         if (long err = reader.inherit(writer))
           return err;
         char bytes[4];
         return reader.read(bytes, 4);
       },
       "Error reading from file '" + m_data + "', required 4 bytes " + e(EBADF)},
      {"truncate read-only",
       [&] {
         CFileReader reader;
         if (long err = reader.open(CString(m_data.c_str()), false))
           return err;
         return reader.truncate();
       },
       "Unable to truncate file '" + m_data + "' - file is not writable."},
      {"lock read-only",
       [&] {
         CFileReader reader;
         if (long err = reader.open(CString(m_data.c_str()), false))
           return err;
         bool locked = false;
         return reader.lock(locked, 0, 0);
       },
       "Unable to lock file '" + m_data + "' " + e(EBADF)},
      {"inherit from a closed file",
       [&] {
         CFileReader reader;
         CFileWriter writer;
         return writer.inherit(reader);
       },
       "Unable to inherit file - file not open."},
      {"inherit from a read-only file",
       [&] {
         CFileReader reader;
         if (long err = reader.open(CString(m_data.c_str()), false))
           return err;
         CFileWriter writer;
         return writer.inherit(reader);
       },
       "Unable to inherit file '" + m_data + "' - file is not writable."},
      {"negative position",
       [&] {
         CFileReader reader;
         if (long err = reader.open(CString(m_data.c_str()), false))
           return err;
         return reader.setPosition(-1);
       },
       "Unable to set file's '" + m_data + "' position to -1 " + e(EINVAL)},
      {"skip before the start",
       [&] {
         CFileReader reader;
         if (long err = reader.open(CString(m_data.c_str()), false))
           return err;
         return reader.skip(-5);
       },
       "Unable to increment file's '" + m_data + "' position by -5 " + e(EINVAL)},
      {"position of a closed file",
       [&] {
         CFileReader reader;
         long long position = 0;
         return reader.getPosition(position);
       },
       "Unable to get file's '' position " + e(EBADF)},
      {"size of a closed file",
       [&] {
         CFileWriter writer;
         long long size = 0;
         return writer.getSize(size);
       },
       "Unable to get file's '' size " + e(EBADF)},
      {"write to a closed file",
       [&] {
         CFileWriter writer;
         return writer.write("x", 1);
       },
       "Unable to write to file '' " + e(EBADF)},
      {"write to a full device",
       [&] {
         CFileWriter writer;
         if (long err = writer.open(CString("/dev/full"), true))
           return err;
         return writer.write("x", 1);
       },
       "Unable to write to file '/dev/full' " + e(ENOSPC)},
      {"flush a closed file",
       [&] {
         CFileWriter writer;
         return writer.flush();
       },
       "Unable to flush data to file '' " + e(EBADF)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.message, firstLine(c.run()));
  }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Replacing files whole

namespace {

// Replaces the file at the path with the bytes; the error record's first line, "" for success.
std::string replaceWith(std::string const& path, std::string const& bytes) {
  CSafeFileWriter file;
  long err = file.open(CString(path.c_str()));
  if (!err)
    err = file.getFile().write(bytes.data(), int(bytes.size()));
  if (!err)
    err = file.commit();
  return firstLine(err);
}

std::string const kTemporaryName = "\\.[0-9a-f]{16}\\.tmp";

} // namespace

TEST_F(CFileTest, SafeWriterReplacesWholeOrNotAtAll) {
  // A new file, then a shorter replacement: the target only ever holds a whole version.
  std::string const target = m_dir.file("target.bin");
  ASSERT_EQ("", replaceWith(target, kFifty));
  EXPECT_EQ(kFifty, qeltest::readFile(target));
  ASSERT_EQ("", replaceWith(m_data, "short"));
  EXPECT_EQ("short", qeltest::readFile(m_data));
  EXPECT_EQ((std::vector<std::string>{"data.bin", "target.bin"}), qeltest::entries(m_dir.path()));

  // While it is written the temporary file is new, close-on-exec, beside the target under a short
  // hidden name; a writer that ends without commit removes it and leaves the target alone.
  {
    CSafeFileWriter file;
    ASSERT_EQ("", firstLine(file.open(CString(m_data.c_str()))));
    std::string const temporary = utf8(file.getTemporary());
    EXPECT_THAT(temporary, testing::MatchesRegex(m_dir.path() + "/" + kTemporaryName));
    EXPECT_EQ(temporary, utf8(file.getFile().getPath()));
    int flags = ::fcntl(file.getFile().getDescriptor(), F_GETFD);
    EXPECT_NE(0, flags & FD_CLOEXEC);
    ASSERT_EQ(0, file.getFile().write("partial", 7));
    EXPECT_EQ("partial", qeltest::readFile(temporary));
    // Opening again drops the first temporary file.
    ASSERT_EQ("", firstLine(file.open(CString(m_data.c_str()))));
    EXPECT_FALSE(std::filesystem::exists(temporary));
    ASSERT_EQ(0, file.getFile().write("other", 5));
  }
  EXPECT_EQ("short", qeltest::readFile(m_data));
  EXPECT_EQ((std::vector<std::string>{"data.bin", "target.bin"}), qeltest::entries(m_dir.path()));

  // A name as long as a file name may be is replaced like any other; backslashes are slashes.
  std::string const longest(255, 'n');
  ASSERT_EQ("", replaceWith(m_dir.file(longest), "long"));
  EXPECT_EQ("long", qeltest::readFile(m_dir.file(longest)));
  std::string backslashed = m_dir.path() + "\\back.bin";
  ASSERT_EQ("", replaceWith(backslashed, "back"));
  EXPECT_EQ("back", qeltest::readFile(m_dir.file("back.bin")));

  // Failures: a missing folder is not created; a target that cannot be replaced (a folder that
  // holds something) stays as it was; commit without a file written. No temporary file remains.
  std::string const missing = m_dir.file("none/x.bin");
  EXPECT_THAT(replaceWith(missing, "x"),
              testing::MatchesRegex("Unable to open file '" + m_dir.path() + "/none/" + kTemporaryName +
                                    "' for rewriting \\(error " + std::to_string(ENOENT) + "\\)\\."));
  std::string const folder = m_dir.file("folder");
  std::filesystem::create_directories(folder + "/inside");
  EXPECT_THAT(replaceWith(folder, "x"), testing::MatchesRegex("Unable to replace file '" + folder + "' with '" +
                                                              m_dir.path() + "/" + kTemporaryName + "'\\."));
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));
  CSafeFileWriter unopened;
  EXPECT_EQ("Unable to replace file '' - no file written.", firstLine(unopened.commit()));
  EXPECT_EQ((std::vector<std::string>{"back.bin", "data.bin", "folder", longest, "target.bin"}),
            qeltest::entries(m_dir.path()));
}

// A failed save says, in its first line, which file was not saved and why, in words a user can act
// on; the file layer's own line follows it.
TEST_F(CFileTest, SafeWriterSaysWhichFileFailedAndWhy) {
  std::string const readOnly = m_dir.file("read-only");
  ASSERT_EQ(0, ::mkdir(readOnly.c_str(), 0555));
  std::filesystem::create_directories(m_dir.file("folder/inside"));
  // The cause is the system's own text, in the language of the process's locale.
  auto sys = [](int error) { return std::string(std::strerror(error)); };
  enum class Limit { None, Nothing, Part };
  // "{temporary}" in why stands for the name of the temporary file that was removed.
  struct Case {
    char const* name;
    std::string target;
    Limit limit;
    std::string why;
    bool removeTemporary = false;
  } const cases[] = {
      {"no room at all", m_dir.file("full.bin"), Limit::Nothing, "there is no room for it (" + sys(EFBIG) + ")"},
      {"room for a part", m_dir.file("part.bin"), Limit::Part, "there is no room for it (only part of it could be written)"},
      {"a folder that cannot be written", readOnly + "/x.bin", Limit::None,
       "the folder '" + readOnly + "/' cannot be written (" + sys(EACCES) + ")"},
      {"a missing folder", m_dir.file("none/x.bin"), Limit::None,
       "the folder '" + m_dir.path() + "/none/' does not exist (" + sys(ENOENT) + ")"},
      {"a folder in the file's place", m_dir.file("folder"), Limit::None, "a folder of that name stands where the file belongs"},
      {"a temporary file removed by another program", m_dir.file("gone.bin"), Limit::None,
       "another program removed its temporary file '{temporary}' from the folder '" + m_dir.path() +
           "/' before it could take the file's place",
       true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    std::string why = c.why;
    {
      // As for any user, also when the tests run as the superuser.
      qeltest::PermissionsHold permissions;
      ASSERT_TRUE(permissions.isSet());
      qeltest::FileSizeLimit limit(c.limit == Limit::Part ? 16 : c.limit == Limit::Nothing ? 0 : RLIM_INFINITY);
      ASSERT_TRUE(limit.isSet());
      CSafeFileWriter file;
      long err = file.open(CString(c.target.c_str()));
      if (!err)
        err = file.getFile().write(kFifty.data(), int(kFifty.size()));
      if (!err && c.removeTemporary) {
        std::string const temporary = utf8(file.getTemporary());
        ASSERT_EQ(0, ::unlink(temporary.c_str()));
        why.replace(why.find("{temporary}"), 11, temporary.substr(temporary.rfind('/') + 1));
      }
      if (!err)
        err = file.commit();
      lines = qeltest::allLines(file.explainFailure(err));
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("Unable to save file '" + c.target + "': " + why + ".", lines[0]);
    EXPECT_THAT(lines[2], testing::StartsWith("Unable to ")) << "the file layer's line";
  }
  EXPECT_EQ((std::vector<std::string>{"data.bin", "folder", "read-only"}), qeltest::entries(m_dir.path()));
}

TEST_F(CFileTest, SafeWriterReplacesASymbolicLinkAndNotItsTarget) {
  // The link itself becomes a regular file with the new bytes; the file it named keeps its own.
  std::string const link = m_dir.file("link.bin");
  std::filesystem::create_symlink(m_data, link);
  ASSERT_EQ("", replaceWith(link, "new"));
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ("new", qeltest::readFile(link));
  EXPECT_EQ(kFifty, qeltest::readFile(m_data));

  // A dangling link the same; nothing is created where it pointed.
  std::string const dangling = m_dir.file("dangling.bin");
  std::filesystem::create_symlink(m_dir.file("nowhere.bin"), dangling);
  ASSERT_EQ("", replaceWith(dangling, "made"));
  EXPECT_FALSE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ("made", qeltest::readFile(dangling));
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("nowhere.bin")));
  EXPECT_EQ((std::vector<std::string>{"dangling.bin", "data.bin", "link.bin"}), qeltest::entries(m_dir.path()));
}

namespace {

// Sets the file's modification time to the given seconds ago (without following a link); its
// access time, where a live writer of ours keeps its mark, stays as it is.
void ageBy(std::string const& path, int seconds) {
  timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  ::clock_gettime(CLOCK_REALTIME, &times[1]);
  times[1].tv_sec -= seconds;
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

// The names of the file's extended attributes in the user's name space.
std::vector<std::string> userAttributes(std::string const& path) {
  std::vector<char> names(4096);
  ssize_t const length = ::listxattr(path.c_str(), names.data(), names.size());
  std::vector<std::string> found;
  for (ssize_t at = 0; at < length; at += ssize_t(std::strlen(names.data() + at)) + 1)
    if (std::strncmp(names.data() + at, "user.", 5) == 0)
      found.push_back(names.data() + at);
  return found;
}

// Copies the file's attributes to another as cp -a does.
void copyAttributes(std::string const& from, std::string const& to) {
  for (std::string const& name : userAttributes(from)) {
    std::vector<char> value(4096);
    ssize_t const length = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
    ASSERT_GE(length, 0) << name;
    ASSERT_EQ(0, ::setxattr(to.c_str(), name.c_str(), value.data(), size_t(length), 0)) << name;
  }
}

// The paths of the folder's entries that are named as temporary files are.
std::vector<std::string> temporaryFiles(std::string const& folder) {
  std::vector<std::string> found;
  for (std::string const& name : qeltest::entries(folder))
    if (std::regex_match(name, std::regex(kTemporaryName)))
      found.push_back(folder + "/" + name);
  return found;
}

// A forked child that ends (SIGKILL) and is waited for when the test leaves, also on a failed
// assertion while it is stopped.
struct ChildProcess {
  pid_t pid = -1;
  ~ChildProcess() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Waits for the child's exit; its exit code, or -1 when it did not exit by itself.
  int exitCode() {
    int status = 0;
    pid_t const waited = ::waitpid(pid, &status, 0);
    pid = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

} // namespace

// A writer killed during a save leaves its temporary file; the next write to the folder removes it
// once its writer is gone (its lock is free) and nobody has written it for a minute, also after it
// was read (a backup program, an indexer) where the file system keeps extended attributes, and by
// its access time where it keeps none. Nothing is removed by its name alone: a user's old file of
// that shape, another program's file held with a record lock (fcntl), a copy of a dead writer's
// file with its times and attributes, a live writer's file however long untouched, a young file,
// names that only look similar, folders and links all stay.
TEST_F(CFileTest, SafeWriterRemovesWhatDeadWritersLeftAndNothingElse) {
  std::string const target = m_dir.file("shared-banks");
  ASSERT_EQ("", replaceWith(target, "v1"));
  // Three writers in another process die before their commit: their destructors never run.
  pid_t const child = ::fork();
  if (child == 0) {
    auto* first = new CSafeFileWriter;
    auto* second = new CSafeFileWriter;
    auto* third = new CSafeFileWriter;
    bool const ok = first->open(CString(target.c_str())) == 0 && first->getFile().write("half", 4) == 0 &&
                    second->open(CString(m_dir.file("young").c_str())) == 0 &&
                    third->open(CString(m_dir.file("other").c_str())) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> const dead = temporaryFiles(m_dir.path());
  ASSERT_EQ(3u, dead.size()) << "the dead writers' files are there";
  // Whether the folder's file system keeps extended attributes (tried on a file of the test's).
  bool const keepsAttributes = ::setxattr(m_data.c_str(), "user.test", "1", 1, 0) == 0;
  std::string const deadYoung = dead[1];
  // A copy of a dead writer's file, made as cp -a makes it: its bytes, its times as they were
  // before the copy read it, and its attributes.
  std::string const copy = m_dir.file(".abcdefabcdefabcd.tmp");
  struct stat original {};
  ASSERT_EQ(0, ::stat(dead[0].c_str(), &original));
  writeBytes(copy, qeltest::readFile(dead[0]));
  copyAttributes(dead[0], copy);
  timespec const times[2] = {original.st_atim, original.st_mtim};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, copy.c_str(), times, 0));
  // The file was read (by the copy above), and its access time moved as a read moves it where
  // the file system records every read.
  timespec const readNow[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, dead[0].c_str(), readNow, 0));
  ageBy(dead[0], 61);
  // A file whose attributes are gone, as on a file system that keeps none: its access time is
  // its mark.
  for (std::string const& name : userAttributes(dead[2]))
    ASSERT_EQ(0, ::removexattr(dead[2].c_str(), name.c_str())) << name;
  ageBy(dead[2], 61);

  struct Kept {
    char const* what;
    std::string path;
  };
  std::vector<Kept> kept = {{"a dead writer's file written within the minute", deadYoung}};
  // A user's own file of that shape, two hours old.
  std::string const users = m_dir.file(".0123456789abcdef.tmp");
  writeBytes(users, "mine");
  ageBy(users, 7200);
  kept.push_back({"a user's file", users});
  ageBy(copy, 7200);
  kept.push_back({"a copy of a dead writer's file", copy});
  // Another program's live file, held with a record lock, which an flock does not see.
  std::string const locked = m_dir.file(".fedcba9876543210.tmp");
  writeBytes(locked, "theirs");
  qeltest::LockHolder holder(locked);
  ASSERT_TRUE(holder.holding());
  ageBy(locked, 7200);
  kept.push_back({"another program's locked file", locked});
  for (char const* name : {".0123456789ABCDEF.tmp", ".0123456789abcde.tmp", "x.0123456789abcdef.tmp", ".0123456789abcdef.tmp.x",
                           ".0123456789abcdef.TMP"}) {
    writeBytes(m_dir.file(name), "keep");
    ageBy(m_dir.file(name), 86400);
    kept.push_back({"a name that only looks similar", m_dir.file(name)});
  }
  std::string const folder = m_dir.file(".1111111111111111.tmp");
  std::filesystem::create_directory(folder);
  kept.push_back({"a folder", folder});
  std::string const link = m_dir.file(".2222222222222222.tmp");
  std::filesystem::create_symlink(dead[0], link);
  ageBy(link, 86400);
  kept.push_back({"a symbolic link to a dead writer's file", link});

  // A live writer holds its file open, untouched for an hour, while another writer saves.
  CSafeFileWriter live;
  ASSERT_EQ("", firstLine(live.open(CString(m_dir.file("presets.preset").c_str()))));
  ASSERT_EQ(0, live.getFile().write("live", 4));
  std::string const liveFile = utf8(live.getTemporary());
  ageBy(liveFile, 3600);
  kept.push_back({"a live writer's file", liveFile});

  ASSERT_EQ("", replaceWith(target, "v2"));
  EXPECT_EQ("v2", qeltest::readFile(target));
  EXPECT_TRUE(userAttributes(target).empty()) << "a saved file keeps no mark";
  EXPECT_NE(keepsAttributes, std::filesystem::exists(std::filesystem::symlink_status(dead[0])))
      << "a killed writer's file that was read is removed where the file system keeps attributes";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dead[2])))
      << "a killed writer's file without attributes is removed by its access time";
  for (Kept const& k : kept)
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(k.path))) << k.what << ": " << k.path;
  EXPECT_EQ("mine", qeltest::readFile(users));
  EXPECT_EQ("theirs", qeltest::readFile(locked));
  ASSERT_EQ(0, live.commit());
  EXPECT_EQ("live", qeltest::readFile(m_dir.file("presets.preset")));
}

// A writer stopped just before its rename (in a debugger, a hung host) for longer than the sweep's
// minute while another writer saves into the same folder: its file is still there when it goes
// on, and its save replaces the target. A writer killed there leaves its whole temporary file (and
// a new file's claim on its name, where the folder has neither no-replace renames nor hard links):
// the next save into the folder removes them once nobody has written them for the minute, and
// nothing else.
TEST_F(CFileTest, SafeWriterStoppedBeforeItsRenameKeepsItsSaveAndOneKilledThereIsSweptAway) {
  struct Case {
    char const* what;
    bool newFile;
    bool killed;
    std::vector<std::string> left;
  };
  Case const cases[] = {
      {"a replacement that goes on", false, false, {"bank.preset", "other.preset"}},
      {"a replacement killed", false, true, {"bank.preset", "other.preset"}},
      {"a new file killed, on a folder without links", true, true, {"other.preset"}},
  };
  std::string const payload(48817, 'p');
  int row = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string const folder = m_dir.file("case-" + std::to_string(row++));
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::string const target = folder + "/bank.preset";
    if (!c.newFile) {
      ASSERT_EQ("", replaceWith(target, "old"));
    }
    ChildProcess writer;
    writer.pid = ::fork();
    if (writer.pid == 0) {
      std::unique_ptr<qeltest::FileSystemLacks> lacks(
          c.newFile ? new qeltest::FileSystemLacks(qeltest::FileSystemLacks::NoReplaceRenameNorLinks) : nullptr);
      qeltest::stopAtNextRename();
      CSafeFileWriter file;
      long err = file.open(CString(target.c_str()));
      if (!err)
        err = file.getFile().write(payload.data(), int(payload.size()));
      if (!err)
        err = c.newFile ? file.commitNew() : file.commit();
      ::_exit(err == 0 && (!lacks || lacks->refusedLinks() > 0) ? 0 : 1);
    }
    ASSERT_GT(writer.pid, 0);
    int status = 0;
    ASSERT_EQ(writer.pid, ::waitpid(writer.pid, &status, WUNTRACED));
    ASSERT_TRUE(WIFSTOPPED(status)) << "the writer stopped before its rename";
    std::vector<std::string> const stopped = temporaryFiles(folder);
    ASSERT_EQ(1u, stopped.size());
    EXPECT_EQ(payload.size(), std::filesystem::file_size(stopped[0]));
    if (c.killed) {
      ASSERT_EQ(0, ::kill(writer.pid, SIGKILL));
      ASSERT_EQ(writer.pid, ::waitpid(writer.pid, &status, 0));
      writer.pid = -1;
    }
    for (std::string const& name : qeltest::entries(folder))
      ageBy(folder + "/" + name, 61);

    ASSERT_EQ("", replaceWith(folder + "/other.preset", "other"));
    if (c.killed) {
      EXPECT_EQ(c.left, qeltest::entries(folder)) << "what the killed writer left is removed, and nothing else";
      if (!c.newFile) {
        EXPECT_EQ("old", qeltest::readFile(target));
      }
    } else {
      EXPECT_TRUE(std::filesystem::exists(stopped[0])) << "the stopped writer's file is kept";
      ASSERT_EQ(0, ::kill(writer.pid, SIGCONT));
      EXPECT_EQ(0, writer.exitCode()) << "the stopped writer's save succeeded";
      EXPECT_EQ(payload, qeltest::readFile(target));
      EXPECT_EQ(c.left, qeltest::entries(folder));
    }
    EXPECT_EQ("other", qeltest::readFile(folder + "/other.preset"));
  }
}
