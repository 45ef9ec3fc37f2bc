/*
 * Checks the file chooser at three levels: the argument vector built for zenity or kdialog, the
 * reading of what the program prints, and whole runs with a fake program as the child process. A
 * run starts the chooser, turns the loop until the callback fires, then looks at the arguments the
 * fake recorded and at whether the child was reaped. Environment variables set for a scope steer
 * the fake. The last test puts a plainly launched program through the same loop and reaping
 * checks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Platform/FileChooser.h"
#include "Platform/Process.h"
#include "Platform/RunLoop.h"
#include "Support/FakePrograms.h"
#include "Support/ScopedEnv.h"

using qel::platform::CChooserAnswer;
using qel::platform::CChooserRequest;
using qel::platform::COwnRunLoop;
using qel::platform::CSpawnFileChooser;
using qel::platform::buildChooserArguments;
using qel::platform::readChooserAnswer;
using Strings = std::vector<std::string>;

namespace {

// Runs the loop until the condition holds, for at most ten seconds.
template <class F>
bool runUntil(COwnRunLoop& loop, F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the deadline, so one that came true in the last turn counts
  // even when the time is up.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    loop.runOnce(0.05);
  }
  return true;
}

CChooserRequest presetRequest(CChooserRequest::Mode mode) {
  CChooserRequest request;
  request.mode = mode;
  request.title = "Merivane: Open";
  request.folder = "/home/u/presets";
  request.fileName = "My Preset";
  request.filters = {{"cbf", "Compressed bank files"}, {"cpf", "Compressed preset files"}};
  return request;
}

} // namespace

TEST(ChooserArguments, ZenityAndKdialog) {
  CChooserRequest open = presetRequest(CChooserRequest::Mode::Open);
  // Opening passes only the folder, with a slash at its end, and leaves the file name out; saving
  // joins the two.
  EXPECT_EQ(buildChooserArguments("zenity", open),
            (Strings{"zenity", "--file-selection", "--title=Merivane: Open", "--filename=/home/u/presets/",
                     "--file-filter=Compressed bank files (*.cbf) | *.cbf",
                     "--file-filter=Compressed preset files (*.cpf) | *.cpf"}));
  CChooserRequest save = presetRequest(CChooserRequest::Mode::Save);
  save.title = "Save";
  save.filters = {{"c|p f", "bad|descr"}}; // what would split a filter is taken out
  // The extension "c|p f" loses its bar and its blank and becomes cpf, while the bar in the
  // description turns into a blank.
  EXPECT_EQ(buildChooserArguments("zenity", save),
            (Strings{"zenity", "--file-selection", "--title=Save", "--save", "--confirm-overwrite",
                     "--filename=/home/u/presets/My Preset", "--file-filter=bad descr (*.cpf) | *.cpf"}));
  open.multiple = true;
  // For the folder "." zenity gets no --filename at all, whereas kdialog, which takes the start
  // path by position ahead of the filter, gets "." itself.
  open.folder = ".";
  open.filters.resize(1);
  EXPECT_EQ(buildChooserArguments("zenity", open),
            (Strings{"zenity", "--file-selection", "--title=Merivane: Open", "--multiple", "--separator=\n",
                     "--file-filter=Compressed bank files (*.cbf) | *.cbf"}));
  EXPECT_EQ(buildChooserArguments("kdialog", open),
            (Strings{"kdialog", "--title", "Merivane: Open", "--multiple", "--separate-output", "--getopenfilename", ".",
                     "*.cbf|Compressed bank files"}));
  // Without filters kdialog's last argument is dropped, not passed as an empty string.
  save.filters.clear();
  EXPECT_EQ(buildChooserArguments("kdialog", save),
            (Strings{"kdialog", "--title", "Save", "--getsavefilename", "/home/u/presets/My Preset"}));
}

TEST(ChooserAnswer, ReaderTable) {
  struct Case {
    char const* name;
    std::string output;
    bool multiple;
    // A single path stays whole, even where several were allowed. Several become their common
    // folder followed by bare names: /x/a.cpf and /x/b give "/x", "a.cpf", "b", and at the root
    // the folder is "".
    Strings files; // empty: refused
  };
  // With its slash this is one byte longer than MaxChooserOutput, so an otherwise valid absolute
  // path is refused for its length alone.
  std::string const tooLong = "/" + std::string(qel::platform::MaxChooserOutput, 'a');
  // The zero-byte row gives its length, 7, because a plain literal would end at the zero. C0 AF is
  // a two-byte spelling of the slash, and E2 82 lacks its third byte.
  Case const cases[] = {
      {"one path", "/x/My Preset\n", false, {"/x/My Preset"}},
      {"no final line feed", "/x/a.cpf", false, {"/x/a.cpf"}},
      {"UTF-8 name", "/x/\xC3\xA9t\xC3\xA9.cpf\n", false, {"/x/\xC3\xA9t\xC3\xA9.cpf"}},
      {"several", "/x/a.cpf\n/x/b\n", true, {"/x", "a.cpf", "b"}},
      {"several at the root", "/a\n/b\n", true, {"", "a", "b"}},
      {"one of several asked", "/x/a.cpf\n", true, {"/x/a.cpf"}},
      {"nothing", "", false, {}},
      {"a line feed only", "\n", false, {}},
      {"relative", "x/a.cpf\n", false, {}},
      {"a folder", "/x/\n", false, {}},
      {"the root", "/\n", false, {}},
      {"several where one was asked", "/x/a\n/x/b\n", false, {}},
      {"an empty line among several", "/x/a\n\n/x/b\n", true, {}},
      {"different folders", "/x/a\n/y/b\n", true, {}},
      {"zero byte", std::string("/x/a\0b\n", 7), false, {}},
      {"not UTF-8", "/x/\xFF.cpf\n", false, {}},
      {"overlong UTF-8", "/x/\xC0\xAF.cpf\n", false, {}},
      {"cut UTF-8", "/x/\xE2\x82", false, {}},
      {"carriage return", "/x/a.cpf\r\n", false, {}},
      {"too long", tooLong, false, {}},
  };
  for (auto const& c : cases) {
    CChooserAnswer answer;
    // The earlier entry also shows that a success replaces the list instead of adding to it.
    answer.files = {"before"};
    std::string error;
    bool ok = readChooserAnswer(c.output, c.multiple, answer, error);
    EXPECT_EQ(ok, !c.files.empty()) << c.name;
    if (ok) {
      EXPECT_TRUE(answer.chosen) << c.name;
      EXPECT_EQ(answer.files, c.files) << c.name;
    } else {
      EXPECT_FALSE(error.empty()) << c.name;
      EXPECT_EQ(answer.files, Strings{"before"}) << c.name; // a refusal changes nothing
    }
  }
}

// The chooser program through fake zenity and kdialog: the argument vector it receives, its answer
// through the pipe, and every way of not answering, each leaving no zombie behind.
class SpawnChooser : public ::testing::Test {
protected:
  struct Outcome {
    // Kept apart from answer.chosen because a cancel calls back too, with chosen false.
    bool called = false;
    CChooserAnswer answer;
  };
  // Starts the chooser and runs the loop until it answered; the fake's pid and arguments are kept.
  Outcome choose(CChooserRequest const& request, char const* program = "zenity") {
    Outcome outcome;
    std::string error;
    EXPECT_TRUE(chooser.start(
        request,
        [&outcome](CChooserAnswer const& answer) {
          outcome.called = true;
          outcome.answer = answer;
        },
        error))
        << error;
    // The loop has not turned since the start, so the chooser must count as open however quickly
    // the child ended.
    EXPECT_TRUE(chooser.isOpen());
    EXPECT_TRUE(runUntil(loop, [&] { return outcome.called; }));
    EXPECT_FALSE(chooser.isOpen());
    // Fills in pid, which the reaping check after it needs.
    EXPECT_TRUE(fakes.recorded(program, pid, args));
    EXPECT_TRUE(qeltest::isReaped(pid));
    return outcome;
  }

  // Members are destroyed in reverse order, so the chooser goes first, while the fakes and the
  // loop still exist.
  COwnRunLoop loop;
  qeltest::FakePrograms fakes;
  CSpawnFileChooser chooser;
  int pid = 0;
  Strings args;
};

TEST_F(SpawnChooser, AnswersAndRefusals) {
  fakes.add("zenity");
  CChooserRequest request = presetRequest(CChooserRequest::Mode::Save);
  {
    qeltest::ScopedEnv output("FAKE_OUTPUT", "/x/My Preset\n");
    Outcome outcome = choose(request);
    EXPECT_TRUE(outcome.answer.chosen);
    EXPECT_EQ(outcome.answer.files, Strings{"/x/My Preset"});
    Strings expected = buildChooserArguments("zenity", request);
    // The fake records its arguments without the program name, so that is taken off before
    // comparing.
    expected.erase(expected.begin());
    EXPECT_EQ(args, expected);
  }
  struct Case {
    char const* name;
    char const* output;
    char const* status;
    bool dies;
  };
  // Each of these must still call back, with nothing chosen. The second and third print a usable
  // path, which counts for nothing when the program fails or dies.
  Case const cancels[] = {
      {"cancel", "", "1", false},
      {"a path with a failing status", "/x/a.cpf\n", "1", false},
      {"dies", "/x/a.cpf\n", nullptr, true},
      {"prints nothing", "", nullptr, false},
      {"prints garbage", "not a path\n", nullptr, false},
  };
  for (auto const& c : cancels) {
    qeltest::ScopedEnv output("FAKE_OUTPUT", c.output);
    qeltest::ScopedEnv status("FAKE_STATUS", c.status);
    qeltest::ScopedEnv die("FAKE_DIE", c.dies ? "1" : nullptr);
    Outcome outcome = choose(request);
    EXPECT_TRUE(outcome.called) << c.name;
    EXPECT_FALSE(outcome.answer.chosen) << c.name;
  }
}

TEST_F(SpawnChooser, KdialogWhenThereIsNoZenity) {
  std::string error;
  {
    // With the fakes' folder as the whole PATH, a zenity installed on the machine cannot be found,
    // and no fake has been added yet.
    qeltest::ScopedEnv path("PATH", fakes.folder());
    EXPECT_FALSE(chooser.isAvailable(error));
    EXPECT_NE(error.find("zenity or kdialog"), std::string::npos);
    EXPECT_FALSE(chooser.start(presetRequest(CChooserRequest::Mode::Open), nullptr, error));
  }
  fakes.add("kdialog");
  qeltest::ScopedEnv path("PATH", fakes.folder());
  EXPECT_TRUE(chooser.isAvailable(error));
  qeltest::ScopedEnv output("FAKE_OUTPUT", "/x/a.cpf\n/x/b.cpf\n");
  CChooserRequest request = presetRequest(CChooserRequest::Mode::Open);
  request.multiple = true;
  Outcome outcome = choose(request, "kdialog");
  EXPECT_EQ(outcome.answer.files, (Strings{"/x", "a.cpf", "b.cpf"}));
  // Shows that the arguments were built in kdialog's form; zenity's would begin with
  // --file-selection.
  EXPECT_EQ(args.front(), "--title");
}

TEST_F(SpawnChooser, OneAtATimeAndEndingReaps) {
  fakes.add("zenity");
  qeltest::ScopedEnv hang("FAKE_HANG", "1");
  bool called = false;
  std::string error;
  ASSERT_TRUE(chooser.start(presetRequest(CChooserRequest::Mode::Open), [&](CChooserAnswer const&) { called = true; }, error));
  EXPECT_FALSE(chooser.start(presetRequest(CChooserRequest::Mode::Open), nullptr, error));
  EXPECT_EQ(error, "A file chooser is already open.");
  // Ending the chooser before the fake has recorded itself could leave no pid for the reaping
  // check.
  ASSERT_TRUE(runUntil(loop, [&] { return fakes.recorded("zenity", pid, args); }));
  chooser.end();
  EXPECT_FALSE(chooser.isOpen());
  EXPECT_TRUE(qeltest::isReaped(pid));
  // One more turn lets a callback that was still pending run, since end() must drop the request
  // without answering it.
  loop.runOnce(0.05);
  EXPECT_FALSE(called);
}

TEST(ChildProcesses, LaunchedProgramsAreReapedByTheLoop) {
  COwnRunLoop loop;
  qeltest::FakePrograms fakes;
  fakes.add("xdg-open");
  pid_t child = 0;
  std::string error;
  ASSERT_TRUE(qel::platform::spawnProgram({"xdg-open", "a b", "--x"}, -1, child, error)) << error;
  // A reported exit status is not negative, so -1 means that the watcher has not been called yet.
  int status = -1;
  qel::platform::watchChildExit(child, [&](int s) { status = s; });
  ASSERT_TRUE(runUntil(loop, [&] { return status >= 0; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(qeltest::isReaped(child));
  int pid = 0;
  Strings args;
  ASSERT_TRUE(fakes.recorded("xdg-open", pid, args));
  // The recorded pid is the spawned one, so no shell stands between, and "a b" arrives as one
  // argument.
  EXPECT_EQ(pid, child);
  EXPECT_EQ(args, (Strings{"a b", "--x"}));

  // A program that cannot be found fails in the call itself, with its name in the error, not later
  // as a child's exit status.
  EXPECT_FALSE(qel::platform::spawnProgram({"no-such-program-here"}, -1, child, error));
  EXPECT_NE(error.find("no-such-program-here"), std::string::npos);
  EXPECT_EQ(qel::platform::findProgramOnPath("xdg-open"), fakes.folder() + "/xdg-open");
  EXPECT_EQ(qel::platform::findProgramOnPath("no-such-program-here"), "");
}
