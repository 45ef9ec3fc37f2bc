#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "Platform/File.h"
#include "Platform/Files.h"
#include "Support/CountPauses.h"
#include "Support/FileSystemLacks.h"
#include "Support/StopBeforeRename.h"
#include "Support/TempDir.h"

namespace {

using qeltest::FileSystemLacks;

void putFile(std::string const& path, std::string const& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A rename that never replaces, on the test's own folder (renameat2 with RENAME_NOREPLACE) and on
// folders without it: by a hard link, and without links by an empty claim filled by a rename.
struct FileSystemCase {
  char const* name;
  bool lacks;
  FileSystemLacks::What what;
};
FileSystemCase const kFileSystems[] = {
    {"no-replace renames", false, FileSystemLacks::NoReplaceRename},
    {"no no-replace renames: hard links", true, FileSystemLacks::NoReplaceRename},
    {"neither no-replace renames nor hard links: a claim", true, FileSystemLacks::NoReplaceRenameNorLinks},
};

std::unique_ptr<FileSystemLacks> lacking(FileSystemCase const& c) {
  return std::unique_ptr<FileSystemLacks>(c.lacks ? new FileSystemLacks(c.what) : nullptr);
}

// That the stand-in refused what the case names: renames, links refused, links made.
void expectRefusedAsNamed(FileSystemCase const& c, int renames, int links, int linksMade) {
  if (!c.lacks)
    return;
  EXPECT_GT(renames, 0) << "no no-replace rename was refused";
  if (c.what == FileSystemLacks::NoReplaceRename)
    EXPECT_GT(linksMade, 0) << "no hard link was made";
  else
    EXPECT_GT(links, 0) << "no hard link was refused";
}

} // namespace

TEST(Files, ARenameToANewPathTakesAFreeNameAndLeavesATakenOne) {
  qeltest::TempDir dir;
  int row = 0;
  for (auto const& fileSystem : kFileSystems) {
    SCOPED_TRACE(fileSystem.name);
    auto const lacks = lacking(fileSystem);
    std::string const from = dir.path() + "/from-" + std::to_string(row);
    std::string const to = dir.path() + "/to-" + std::to_string(row++);
    putFile(from, "moved");
    ASSERT_EQ(0, qel::platform::renameToNewPath(from.c_str(), to.c_str()));
    EXPECT_FALSE(qel::platform::pathExists(from.c_str()));
    EXPECT_EQ("moved", qeltest::readFile(to));
    putFile(from, "second");
    EXPECT_EQ(EEXIST, qel::platform::renameToNewPath(from.c_str(), to.c_str()));
    EXPECT_EQ("second", qeltest::readFile(from));
    EXPECT_EQ("moved", qeltest::readFile(to));
    if (!lacks)
      continue;
    expectRefusedAsNamed(fileSystem, lacks->refusedRenames(), lacks->refusedLinks(), lacks->links());
    // A rename that fails (a folder cannot be linked, nor renamed over a file) leaves nothing
    // under the name, no claim of its own either.
    std::string const folder = dir.path() + "/folder-" + std::to_string(row);
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    std::string const free = dir.path() + "/free-" + std::to_string(row);
    EXPECT_NE(0, qel::platform::renameToNewPath(folder.c_str(), free.c_str()));
    EXPECT_FALSE(qel::platform::pathExists(free.c_str()));
    EXPECT_TRUE(qel::platform::isDirectory(folder.c_str()));
  }
}

// Processes that rename files of their own to one name at once: one takes it, every other is
// answered EEXIST only once the name holds that one's whole file, never an empty claim; on a
// folder where a claim takes the name first, also when the rename that fills it is slow.
TEST(Files, ProcessesRenamingToOneNewPathAtOnceMeetTheWholeFileOfOne) {
  constexpr int kProcesses = 6;
  qeltest::TempDir dir;
  struct Case {
    FileSystemCase fileSystem;
    int renameDelayMs;
  };
  Case const cases[] = {{kFileSystems[0], 0}, {kFileSystems[1], 0}, {kFileSystems[2], 0}, {kFileSystems[2], 20}};
  int row = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.fileSystem.name);
    SCOPED_TRACE("rename delay " + std::to_string(c.renameDelayMs) + " ms");
    auto const lacks = lacking(c.fileSystem);
    std::string const to = dir.path() + "/at-once-" + std::to_string(row++);
    auto bytesOf = [](int writer) { return std::string(4000, char('a' + writer)); };
    qeltest::delayEachRename(c.renameDelayMs);
    int go[2];
    ASSERT_EQ(0, ::pipe(go));
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      std::string const from = to + "-from-" + std::to_string(i);
      putFile(from, bytesOf(i));
      pid_t const child = ::fork();
      if (child == 0) {
        ::close(go[1]);
        char byte = 0;
        if (::read(go[0], &byte, 1) != 0)
          ::_exit(2);
        int const result = qel::platform::renameToNewPath(from.c_str(), to.c_str());
        std::string const found = qeltest::readFile(to);
        std::ofstream(to + "-said-" + std::to_string(i))
            << result << ' ' << (lacks ? lacks->refusedRenames() : 0) << ' ' << (lacks ? lacks->refusedLinks() : 0) << ' '
            << (lacks ? lacks->links() : 0) << ' ' << found.size() << ' ' << (found.empty() ? '-' : found[0]);
        ::_exit(0);
      }
      ASSERT_GT(child, 0);
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t child : children) {
      int status = -1;
      ASSERT_EQ(child, ::waitpid(child, &status, 0));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    qeltest::delayEachRename(0);
    int winners = 0;
    int winner = -1;
    int renames = 0, links = 0, linksMade = 0;
    std::vector<char> seen;
    for (int i = 0; i < kProcesses; ++i) {
      std::ifstream in(to + "-said-" + std::to_string(i));
      int result = -1, r = 0, l = 0, m = 0;
      size_t size = 0;
      char first = 0;
      in >> result >> r >> l >> m >> size >> first;
      renames += r;
      links += l;
      linksMade += m;
      EXPECT_TRUE(result == 0 || result == EEXIST) << i << ": " << result;
      EXPECT_EQ(4000u, size) << i;
      seen.push_back(first);
      if (result == 0) {
        ++winners;
        winner = i;
        EXPECT_FALSE(qel::platform::pathExists((to + "-from-" + std::to_string(i)).c_str()));
      } else {
        EXPECT_EQ(bytesOf(i), qeltest::readFile(to + "-from-" + std::to_string(i)));
      }
    }
    ASSERT_EQ(1, winners);
    EXPECT_EQ(bytesOf(winner), qeltest::readFile(to));
    for (char first : seen)
      EXPECT_EQ(char('a' + winner), first);
    expectRefusedAsNamed(c.fileSystem, renames, links, linksMade);
  }
}

// Where a claim takes the name first: a claim whose maker was killed before its rename is taken
// over by the next rename, and an empty file that is no claim of ours (unmarked, a user's) is
// never replaced nor waited for.
TEST(Files, ADeadMakersClaimIsTakenOverAndAnEmptyFileOfTheUsersIsNot) {
  qeltest::TempDir dir;
  FileSystemLacks lacks(FileSystemLacks::NoReplaceRenameNorLinks);
  std::string const to = dir.path() + "/claimed";
  std::string const dead = dir.path() + "/dead-maker";
  putFile(dead, "never moved");
  pid_t const child = ::fork();
  if (child == 0) {
    qeltest::stopAtNextRename();
    qel::platform::renameToNewPath(dead.c_str(), to.c_str());
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  ASSERT_EQ(child, ::waitpid(child, &status, WUNTRACED));
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  ASSERT_EQ(0, ::kill(child, SIGKILL));
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(qel::platform::pathExists(to.c_str()));
  EXPECT_EQ("", qeltest::readFile(to));
  std::string const from = dir.path() + "/from";
  putFile(from, "taken over");
  EXPECT_EQ(0, qel::platform::renameToNewPath(from.c_str(), to.c_str()));
  EXPECT_EQ("taken over", qeltest::readFile(to));
  EXPECT_GT(lacks.refusedLinks(), 0);

  // Made an instant ago, as a claim is, but without a claim's mark: answered at once, with no
  // pause for a maker that may never come.
  std::string const users = dir.path() + "/users";
  putFile(users, "");
  putFile(from, "not moved");
  int const pauses = qeltest::pausesOfThisThread();
  EXPECT_EQ(EEXIST, qel::platform::renameToNewPath(from.c_str(), users.c_str()));
  EXPECT_EQ(pauses, qeltest::pausesOfThisThread()) << "the rename waited for an unmarked empty file";
  EXPECT_EQ("", qeltest::readFile(users));
  EXPECT_EQ("not moved", qeltest::readFile(from));

  // Born without permission bits, as a claim is in the instant before its maker marks it: while
  // the folder's lock is held shared, as a maker holds it in that instant, waited for as a claim
  // for the whole wait and answered EBUSY; once it is free (its maker ended there, or the file is
  // a user's), left as it is and answered EEXIST at once.
  std::string const nascent = dir.path() + "/nascent";
  int const made = ::open(nascent.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0);
  ASSERT_GE(made, 0);
  ::close(made);
  int const folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(0, ::flock(folder, LOCK_SH));
  int const before = qeltest::pausesOfThisThread();
  EXPECT_EQ(EBUSY, qel::platform::renameToNewPath(from.c_str(), nascent.c_str(), 100));
  EXPECT_LT(before, qeltest::pausesOfThisThread()) << "the rename did not wait for a claim being marked";
  ::close(folder);
  int const after = qeltest::pausesOfThisThread();
  EXPECT_EQ(EEXIST, qel::platform::renameToNewPath(from.c_str(), nascent.c_str()));
  EXPECT_EQ(after, qeltest::pausesOfThisThread());
  EXPECT_EQ("not moved", qeltest::readFile(from));
  struct stat left {};
  ASSERT_EQ(0, ::stat(nascent.c_str(), &left));
  EXPECT_EQ(0, int(left.st_size));
  EXPECT_EQ(0u, left.st_mode & 07777u);
}

namespace {

// A forked process stopped on its way to a new name where a claim takes it first: just before the
// rename that fills its claim, or in the instant between the claim's creation and its mark. Killed
// and waited for when the test leaves.
enum class StopPoint { BeforeRename, BeforeMark };

class StoppedMaker {
public:
  StoppedMaker(std::string const& from, std::string const& to, StopPoint where = StopPoint::BeforeRename) {
    putFile(from, "the maker's");
    start([&] {
      if (where == StopPoint::BeforeRename)
        qeltest::stopAtNextRename();
      else
        qeltest::stopBeforeNextClaimIsMarked();
      return qel::platform::renameToNewPath(from.c_str(), to.c_str()) == 0;
    });
  }
  // A child that does `work`, which arms its own stop first; it exits 0 when the work went well.
  explicit StoppedMaker(std::function<bool()> const& work) { start(work); }
  ~StoppedMaker() { kill(); }
  bool stopped() const { return m_stopped; }
  void kill() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
  }
  // Lets it go on; true when its rename then succeeded.
  bool goOn() {
    int status = -1;
    bool const renamed = ::kill(m_pid, SIGCONT) == 0 && ::waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status) &&
                         WEXITSTATUS(status) == 0;
    m_pid = -1;
    return renamed;
  }

private:
  void start(std::function<bool()> const& work) {
    m_pid = ::fork();
    if (m_pid == 0)
      ::_exit(work() ? 0 : 1);
    int status = -1;
    m_stopped = m_pid > 0 && ::waitpid(m_pid, &status, WUNTRACED) == m_pid && WIFSTOPPED(status);
  }

  pid_t m_pid = -1;
  bool m_stopped = false;
};

// Sets the file's modification time back, leaving its access time (a mark) as it is.
void ageBy(std::string const& path, int seconds) {
  timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  ::clock_gettime(CLOCK_REALTIME, &times[1]);
  times[1].tv_sec -= seconds;
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

} // namespace

// Where a claim takes the name first: a rename that meets a claim whose maker is stopped, before
// its rename or before it marks its claim, waits for it once and then answers that the name is
// still being filled (EBUSY), however long the maker has been stopped, taking no name and leaving
// the claim, whose maker fills it when it goes on. A claim whose maker was killed after marking it
// is removed by the sweep of dead writers' files once nobody has written it for the quiet time;
// one killed before is left as it is (nothing proves an empty file without permission bits ours)
// and answered EEXIST at once; a live maker's claim and an empty file of the user's, as old, stay.
TEST(Files, AStoppedMakersClaimAnswersBusyAndADeadMakersIsSwept) {
  qeltest::TempDir dir;
  FileSystemLacks lacks(FileSystemLacks::NoReplaceRenameNorLinks);
  std::string const live = dir.path() + "/live-claim";
  std::string const dead = dir.path() + "/dead-claim";
  std::string const unmarked = dir.path() + "/unmarked-claim";
  StoppedMaker liveMaker(dir.path() + "/live-from", live);
  StoppedMaker deadMaker(dir.path() + "/dead-from", dead);
  StoppedMaker unmarkedMaker(dir.path() + "/unmarked-from", unmarked, StopPoint::BeforeMark);
  ASSERT_TRUE(liveMaker.stopped());
  ASSERT_TRUE(deadMaker.stopped());
  ASSERT_TRUE(unmarkedMaker.stopped());
  std::string const from = dir.path() + "/from";
  putFile(from, "waits");
  // The whole wait each time: the claim without a mark grows older than the wait meanwhile.
  for (std::string const& claimed : {live, unmarked}) {
    SCOPED_TRACE(claimed);
    EXPECT_EQ(EBUSY, qel::platform::renameToNewPath(from.c_str(), claimed.c_str()));
    EXPECT_EQ("waits", qeltest::readFile(from));
    EXPECT_EQ("", qeltest::readFile(claimed));
  }

  deadMaker.kill();
  unmarkedMaker.kill();
  std::string const users = dir.path() + "/users-empty";
  putFile(users, "");
  for (std::string const& path : {live, dead, unmarked, users})
    ageBy(path, 61);
  EXPECT_EQ(1, qel::platform::removeDeadWritersFiles(dir.path().c_str(), 60));
  EXPECT_FALSE(qel::platform::pathExists(dead.c_str()));
  for (std::string const& path : {live, unmarked, users})
    EXPECT_TRUE(qel::platform::pathExists(path.c_str())) << path;
  int const pauses = qeltest::pausesOfThisThread();
  EXPECT_EQ(EEXIST, qel::platform::renameToNewPath(from.c_str(), unmarked.c_str()));
  EXPECT_EQ(pauses, qeltest::pausesOfThisThread()) << "the rename waited for a claim whose maker is gone";
  EXPECT_EQ("", qeltest::readFile(unmarked));
  EXPECT_TRUE(liveMaker.goOn());
  EXPECT_EQ("the maker's", qeltest::readFile(live));
  EXPECT_GT(lacks.refusedLinks(), 0);
}

namespace {

// An empty file of the test's own, made with exactly these mode bits (whatever the umask).
void putFileWithMode(std::string const& path, std::string const& bytes, mode_t mode) {
  putFile(path, bytes);
  ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path;
}

// The temporary files of the folder, as createUniqueFile names them after ".".
std::vector<std::string> temporaryFiles(std::string const& folder) {
  std::vector<std::string> found;
  for (std::string const& name : qeltest::entries(folder))
    if (name.size() == 21 && name[0] == '.' && name.compare(17, 4, ".tmp") == 0)
      found.push_back(folder + "/" + name);
  return found;
}

} // namespace

// A writer that ends in the instant between its temporary file's creation and its mark leaves an
// empty file that still has the sticky bit of its birth: the sweep of dead writers' files removes
// it once nobody has written it for the quiet time, and never while its writer is still in that
// instant in another process, however long it is stopped there (it goes on and its file loses the
// bit). Nothing that only looks like it is touched: an empty file of that name with its bits (as
// an earlier version's writer left one, or a user's) or without any, an empty file with the bit
// under another name, one with the bit and bytes.
TEST(Files, ATemporaryFileLeftAtItsBirthIsSweptAndNothingLikeIt) {
  qeltest::TempDir dir;
  enum class Made { WriterKilled, WriterStopped, Stranger };
  struct Case {
    char const* what;
    Made made;
    char const* name; // a stranger's file: its name, mode and bytes
    mode_t mode;
    char const* bytes;
  };
  Case const cases[] = {
      {"a writer killed at its file's birth", Made::WriterKilled, nullptr, 0, nullptr},
      {"a writer stopped there", Made::WriterStopped, nullptr, 0, nullptr},
      {"an empty file with its bits", Made::Stranger, ".0123456789abcdef.tmp", 0644, ""},
      {"an empty file without bits", Made::Stranger, ".0123456789abcdef.tmp", 0, ""},
      {"an empty file with the bit under another name", Made::Stranger, ".0123456789ABCDEF.tmp", 01644, ""},
      {"a file with the bit and bytes", Made::Stranger, ".0123456789abcdef.tmp", 01644, "mine"},
  };
  int row = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string const folder = dir.path() + "/case-" + std::to_string(row++);
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    std::string const prefix = folder + "/.";
    std::unique_ptr<StoppedMaker> writer;
    std::string file;
    if (c.made == Made::Stranger) {
      file = folder + "/" + c.name;
      putFileWithMode(file, c.bytes, c.mode);
    } else {
      writer.reset(new StoppedMaker([&] {
        qeltest::stopBeforeNextTemporaryFileIsMarked();
        std::string made;
        int descriptor = -1;
        struct stat info {};
        // Gone on: the file has lost the bit of its birth.
        return qel::platform::createUniqueFile(prefix.c_str(), made, descriptor) == 0 &&
               ::fstat(descriptor, &info) == 0 && (info.st_mode & S_ISVTX) == 0;
      }));
      ASSERT_TRUE(writer->stopped()) << "the writer stopped before its mark";
      std::vector<std::string> const made = temporaryFiles(folder);
      ASSERT_EQ(1u, made.size());
      file = made[0];
      struct stat born {};
      ASSERT_EQ(0, ::stat(file.c_str(), &born));
      ASSERT_EQ(0, born.st_size);
      ASSERT_NE(0u, born.st_mode & S_ISVTX) << "the file bears the sign of its birth";
      if (c.made == Made::WriterKilled) {
        writer->kill();
        EXPECT_EQ(0, qel::platform::removeDeadWritersFiles(folder.c_str(), 60)) << "kept within the quiet time";
      }
    }
    ageBy(file, 61);
    bool const removable = c.made == Made::WriterKilled;
    EXPECT_EQ(removable ? 1 : 0, qel::platform::removeDeadWritersFiles(folder.c_str(), 60));
    EXPECT_NE(removable, qel::platform::pathExists(file.c_str()));
    if (c.made == Made::WriterStopped) {
      EXPECT_TRUE(writer->goOn()) << "the writer went on with its file";
    }
    if (c.made == Made::Stranger) {
      EXPECT_EQ(c.bytes, qeltest::readFile(file));
    }
  }

  // Made without a stop: the file has the bits of any new file of the process and no sign.
  std::string made;
  int descriptor = -1;
  ASSERT_EQ(0, qel::platform::createUniqueFile((dir.path() + "/.").c_str(), made, descriptor));
  ::close(descriptor);
  std::string const plain = dir.path() + "/plain";
  int const plainFd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(plainFd, 0);
  ::close(plainFd);
  struct stat madeInfo {}, plainInfo {};
  ASSERT_EQ(0, ::stat(made.c_str(), &madeInfo));
  ASSERT_EQ(0, ::stat(plain.c_str(), &plainInfo));
  EXPECT_EQ(plainInfo.st_mode & 07777, madeInfo.st_mode & 07777);
}
