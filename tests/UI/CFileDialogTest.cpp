/*
 * Drives the file dialog from request to delivered event against a scripted chooser, and once
 * against the desktop's real one. createDialog registers a request, the run loop then opens the
 * chooser, and the answer returns as an event that onResult stores in g_results. The tests
 * therefore script the answer first, make the request, run the loop and read the stored parameters
 * last. FileDialog and the application-data stores are shared by all tests, so the fixture
 * compares request counts with their value at the start, and tests that remember folders use keys
 * of their own.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CMemoryStream.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/ObjectTestSupport.h"
#include "Platform/OffscreenDesktop.h"
#include "Platform/RunLoop.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"
#include "UI/AppDataFolders.h"
#include "UI/CFileDialog.h"
#include "UI/CUIEventBridge.h"

using qel::CAttributeMap;
using qel::CFileDialog;
using qel::CObject;
using qel::CString;
using qel::FileDialog;
using qel::platform::CChooserAnswer;
using qeltest::text;
using Strings = std::vector<std::string>;

// POSIX leaves it to the program to declare this variable; it passes the own environment, with
// DISPLAY in it, to spawned programs.
extern char** environ;

namespace {

// Global because the event handler is a plain function without access to the fixture. It must be
// cleared before each request whose result is read, since result() expects exactly one event.
std::vector<CAttributeMap> g_results;

long onResult(CObject*, CAttributeMap& params) {
  g_results.push_back(params);
  return 0;
}

// A default-constructed CChooserAnswer, with chosen left unset, is how the tests script a
// cancelled chooser.
CChooserAnswer chosen(Strings const& files) {
  CChooserAnswer answer;
  answer.chosen = true;
  answer.files = files;
  return answer;
}

// The folder remembered under a key, as the dialog stores it ("adat": one stream string).
std::string remembered(qel::CAppData& store, char const* key) {
  qel::CByteBuffer data;
  store.getData(CString(key), data, qel::CAppData::kTagData, false);
  // A key without data is told apart from data that does not parse, so a failed test shows which
  // of the two happened.
  if (data.capacity() == 0)
    return "(none)";
  qel::CMemoryReader reader(data.data(), data.capacity());
  CString folder;
  if (long err = reader.readString(folder)) {
    qel::isError(err);
    return "(unreadable)";
  }
  return text(folder);
}

// An editor-like tree on this thread (root with a notify server, the bridge owner "ui", and the
// requester "ui.presets" listening to its own result event), an off-screen desktop whose chooser
// answers from a script, and application-data stores in the test program's temporary folders.
class FileDialogTest : public ::testing::Test {
protected:
  // Runs once, before the first test, so the stores have their folders before a dialog reads or
  // writes them. Nothing empties the stores between tests.
  static void SetUpTestSuite() { qeltest::uiAppDataFolders(); }

  void SetUp() override {
    g_results.clear();
    qel::platform::CDesktop::setCurrent(&desktop);
    CObject::registerHandlers(handlers);
    handlers.regEvent(CString("on-preset-load"), &onResult);
    qel::CStdEventBridge::registerHandlers(bridgeHandlers);
    // Must come before addChild below, which creates the "ui" object by this type name.
    ASSERT_EQ(CObject::registerCreator(CString("ui:ui-event-bridge"), &qel::CStdEventBridge::create, &bridgeHandlers), 0);
    root = CObject::create();
    root->initRoot(new qel::CNotifyServer);
    ASSERT_EQ(root->addChild(ui, CString("ui:ui-event-bridge"), CString("ui"), false), 0);
    // As a child of "ui" named "presets" the requester has the path "ui.presets", the one it
    // listens to on the next lines. Renaming either object breaks the delivery of results.
    requester = qeltest::addPlain(ui, "presets");
    requester->setHandlers(&handlers);
    requester->listenObject(CString("ui.presets"), CString("on-preset-load"), CString("on-preset-load"));
    // The starting count is the reference for TearDown, which checks that the test left no request
    // behind.
    requests = FileDialog.getRequestCount();
  }
  // A test that closes the editor itself sets root to null, so it is not released twice. The loop
  // runs before the checks, so that work still queued can close its requests.
  void TearDown() override {
    if (root)
      root->release();
    loop.runUntilIdle();
    EXPECT_EQ(FileDialog.getRequestCount(), requests); // every request is closed in the end
    EXPECT_EQ(FileDialog.getOpenChooserId(), 0);
    // The creator was registered with the address of bridgeHandlers, which dies with the fixture.
    // The next SetUp also registers the same name again and expects success.
    CObject::Creators.erase(CString("ui:ui-event-bridge"));
  }

  // No default extension is set. In key order "cbf" comes before "cpf", and it is the one a name
  // without extension receives.
  static CFileDialog::CCreateDialogParams presetParams() {
    CFileDialog::CCreateDialogParams params;
    params.mode = 0;
    params.extensions[CString("cpf")] = CString("Compressed preset files");
    params.extensions[CString("cbf")] = CString("Compressed bank files");
    params.eventName = CString("on-preset-load");
    return params;
  }

  // Makes the request, lets the chooser give the answer and delivers the result.
  void request(CFileDialog::CCreateDialogParams const& params, CChooserAnswer const& answer) {
    // The answer has to be scripted before the loop runs, because the chooser opens and is
    // answered inside runUntilIdle. An empty first line from createDialog means the request was
    // accepted.
    desktop.scriptChooser(answer);
    ASSERT_EQ(qeltest::firstLine(FileDialog.createDialog(requester, params)), "");
    loop.runUntilIdle();
  }

  // Returns markers for a missing event and a missing key, so a table can expect "(absent)" and a
  // failure stays readable.
  std::string result(char const* key) {
    EXPECT_EQ(g_results.size(), 1u);
    if (g_results.empty())
      return "(no event)";
    auto* entry = g_results.back().findNode(CString(key));
    return entry ? text(entry->value.getString()) : "(absent)";
  }

  // Members are destroyed in reverse order, so the loop, declared first, outlives the desktop and
  // the handlers.
  qel::platform::COwnRunLoop loop;
  qel::platform::COffscreenDesktop desktop;
  qeltest::SharedRoot shared;
  qel::CObjectHandlers handlers;
  qel::CObjectHandlers bridgeHandlers;
  CObject* root = nullptr;
  CObject* ui = nullptr;
  CObject* requester = nullptr;
  int requests = 0;
};


} // namespace

TEST_F(FileDialogTest, ResultTable) {
  struct Case {
    char const* name;
    bool multiSelect;
    Strings files;
    std::vector<std::pair<char const*, char const*>> expected; // key, value ("(absent)": not set)
  };
  // With several files the first entry is the folder and the rest are names: "/x", "a.cpf", "",
  // "b" gives two files, since the empty entry is neither counted nor numbered. A single file
  // arrives as one whole path even under multi-select, yet it is reported with numbered keys. The
  // extension is what follows the last dot, so ".cpf" already has one and nothing is appended.
  Case const cases[] = {
      {"default extension", false, {"/x/My Preset"}, {{"filename", "My Preset.cbf"}, {"extension", "cbf"}, {"path", "/x/"}}},
      {"last dot", false, {"/x/a.tar.gz"}, {{"filename", "a.tar.gz"}, {"extension", "gz"}, {"path", "/x/"}}},
      {"no slash", false, {"a.cpf"}, {{"filename", "a.cpf"}, {"extension", "cpf"}, {"path", ""}}},
      {"multi-select, one file",
       true,
       {"/x/a.cpf"},
       {{"filecount", "1"}, {"filename1", "a.cpf"}, {"extension1", "cpf"}, {"filename", "(absent)"}, {"path", "/x/"}}},
      {"several",
       true,
       {"/x", "a.cpf", "", "b"},
       {{"filecount", "2"},
        {"filename1", "a.cpf"},
        {"filename2", "b.cbf"},
        {"extension2", "cbf"},
        {"filename3", "(absent)"},
        {"path", "/x/"}}},
      {"a hidden name", false, {"/x/.cpf"}, {{"filename", ".cpf"}, {"extension", "cpf"}}},
  };
  for (auto const& c : cases) {
    g_results.clear();
    CFileDialog::CCreateDialogParams params = presetParams();
    params.isMultiSelect = c.multiSelect;
    request(params, chosen(c.files));
    // Only the listed keys are compared; a row that needs a key to be missing has to say
    // "(absent)".
    for (auto const& [key, value] : c.expected)
      EXPECT_EQ(result(key), value) << c.name << ": " << key;
    ASSERT_FALSE(desktop.getChooserRequests().empty());
    auto const& asked = desktop.getChooserRequests().back();
    // The filters arrive sorted by extension, although presetParams adds "cpf" first.
    EXPECT_EQ(asked.filters, (std::vector<std::pair<std::string, std::string>>{{"cbf", "Compressed bank files"},
                                                                                {"cpf", "Compressed preset files"}}));
    EXPECT_EQ(asked.multiple, c.multiSelect) << c.name;
  }
}

TEST_F(FileDialogTest, EventParametersDigitsAndSaveNames) {
  CFileDialog::CCreateDialogParams params = presetParams();
  params.mode = 1;
  params.defaultExtension = CString("cpf");
  // Each of the eight characters that cannot stand in a file name becomes one space, and the
  // default extension is then appended.
  params.fileName = CString("a|b\\c/d*e>f<g?h\"i");
  // A caller's parameters travel with the event, but the dialog's own keys win: "path" is
  // overwritten by the result while "slot" passes through.
  params.eventParams[CString("path")] = "old";
  params.eventParams[CString("slot")] = 3;
  request(params, chosen({"/x/123"}));
  EXPECT_EQ(desktop.getChooserRequests().back().fileName, "a b c d e f g h i.cpf");
  EXPECT_EQ(desktop.getChooserRequests().back().mode, qel::platform::CChooserRequest::Mode::Save);
  EXPECT_EQ(result("path"), "/x/");
  EXPECT_EQ(result("slot"), "3");
  EXPECT_EQ(result("filename"), "123.cpf");

  g_results.clear();
  // With neither a default nor a listed extension nothing is appended, so the name stays "123" and
  // a receiver must cope with a file name that is not a string.
  params.defaultExtension = CString();
  params.extensions.clear();
  request(params, chosen({"/x/123"}));
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0][CString("filename")].getType(), qel::CAttribute::TypeInt); // digits arrive as an integer
  EXPECT_EQ(result("extension"), "");
}

// The chooser asks before it replaces a file it is given; a name it was given or answered without
// the extension named another file, which must not be replaced unasked.
TEST_F(FileDialogTest, ASaveAsksBeforeAnExistingFileIsReplaced) {
  qeltest::TempDir dir;
  std::string const folder = dir.path() + "/";
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before any dialog looks for it.
  std::ofstream(folder + "plain.cpf") << "old";
  CFileDialog::CCreateDialogParams params = presetParams();
  params.mode = 1;
  params.defaultExtension = CString("cpf");
  // Looks up the latest request at each call and returns a copy, so it stays correct when a second
  // chooser opens.
  auto asked = [&] { return desktop.getChooserRequests().back(); };

  // The suggested name is the whole name.
  params.fileName = CString("Merivane_Default");
  request(params, CChooserAnswer());
  EXPECT_EQ(asked().fileName, "Merivane_Default.cpf");
  EXPECT_TRUE(g_results.empty());

  struct Case {
    char const* name;
    std::vector<CChooserAnswer> answers;
    size_t choosers;       // chooser openings
    std::string delivered; // the file name of the event, "" for none
  };
  // Typing "plain" names "plain.cpf" once completed, which exists and was never confirmed, so a
  // second chooser opens. Typing "plain.cpf" was already confirmed by the chooser itself, and
  // "fresh.cpf" does not exist, so one chooser is enough for each.
  Case const cases[] = {
      {"typed without extension, then cancelled", {chosen({folder + "plain"}), CChooserAnswer()}, 2, ""},
      {"typed without extension, then confirmed in the chooser", {chosen({folder + "plain"}), chosen({folder + "plain.cpf"})}, 2,
       "plain.cpf"},
      {"typed with extension", {chosen({folder + "plain.cpf"})}, 1, "plain.cpf"},
      {"a new name", {chosen({folder + "fresh"})}, 1, "fresh.cpf"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    g_results.clear();
    // The desktop keeps its requests across the rows, so the row's own openings are counted as a
    // difference.
    size_t const before = desktop.getChooserRequests().size();
    // The answers are used up in order, one per chooser opening.
    for (auto const& answer : c.answers)
      desktop.scriptChooser(answer);
    params.fileName = CString("plain");
    qeltest::ConsoleCapture console;
    ASSERT_EQ(qeltest::firstLine(FileDialog.createDialog(requester, params)), "");
    loop.runUntilIdle();
    console.detach();
    ASSERT_EQ(desktop.getChooserRequests().size() - before, c.choosers);
    if (c.choosers == 2) {
      // The second chooser opens on the whole name and says why.
      EXPECT_EQ(asked().fileName, "plain.cpf");
      EXPECT_EQ(asked().folder, folder);
      EXPECT_NE(asked().title.find("exists"), std::string::npos) << asked().title;
    }
    if (c.delivered.empty()) {
      EXPECT_TRUE(g_results.empty());
    } else {
      EXPECT_EQ(result("filename"), c.delivered);
    }
    // Holds for the confirmed rows too: the dialog delivers a name and leaves the writing to the
    // receiver of the event.
    EXPECT_EQ(qeltest::readFile(folder + "plain.cpf"), "old");
  }
}

TEST_F(FileDialogTest, RememberedFoldersInTheLocalAndTheGlobalStore) {
  CFileDialog::CCreateDialogParams params = presetParams();
  // A key without a leading slash belongs to the local store. With one, as further down, the
  // folder goes to the global store under the key without the slash.
  params.defaultPathKey = CString("fd-test-local");
  request(params, chosen({"/music/presets/a.cpf"}));
  EXPECT_EQ(remembered(qel::AppDataLocal, "fd-test-local"), "/music/presets/");
  EXPECT_EQ(desktop.getChooserRequests().back().folder, "."); // nothing remembered before
  g_results.clear();
  request(params, CChooserAnswer()); // cancelled: nothing sent, nothing remembered
  EXPECT_TRUE(g_results.empty());
  EXPECT_EQ(desktop.getChooserRequests().back().folder, "/music/presets/");

  params.defaultPathKey = CString("/fd-test-global");
  request(params, chosen({"/banks/b.cbf"}));
  EXPECT_EQ(remembered(qel::AppDataGlobal, "fd-test-global"), "/banks/");
  EXPECT_EQ(remembered(qel::AppDataLocal, "/fd-test-global"), "(none)");
  EXPECT_EQ(remembered(qel::AppDataLocal, "fd-test-global"), "(none)");

  // A remembered item that is not a string: refused, nothing registered, no chooser.
  qel::CByteBuffer bad;
  // Two bytes that the stream reader does not accept as a string.
  bad.allocinit(2)[0] = 9;
  bad[1] = 0;
  qel::isError(qel::AppDataLocal.setData(CString("fd-test-bad"), bad, nullptr, qel::CAppData::kTagData));
  params.defaultPathKey = CString("fd-test-bad");
  size_t asked = desktop.getChooserRequests().size();
  // The stored folder is read while the request is made, so the failure comes back from
  // createDialog itself and not through the event.
  long err = FileDialog.createDialog(requester, params);
  EXPECT_NE(err, 0);
  qel::isError(err);
  loop.runUntilIdle();
  EXPECT_EQ(desktop.getChooserRequests().size(), asked);
}

TEST_F(FileDialogTest, RequesterGoneEditorClosedAndUnknownIds) {
  // The requester goes while its chooser is open: no event, but the folder is remembered.
  CFileDialog::CCreateDialogParams params = presetParams();
  params.defaultPathKey = CString("fd-test-gone");
  desktop.scriptChooser(chosen({"/gone/a.cpf"}));
  ASSERT_EQ(FileDialog.createDialog(requester, params), 0);
  loop.runOnce(0); // the chooser opens
  EXPECT_TRUE(desktop.getFileChooser().isOpen());
  // Only the requester goes; the tree and the open chooser stay, so the answer is still processed
  // up to the point of sending the event.
  requester->release();
  requester = nullptr;
  loop.runUntilIdle();
  EXPECT_TRUE(g_results.empty());
  EXPECT_EQ(remembered(qel::AppDataLocal, "fd-test-gone"), "/gone/");

  // The editor closes while its chooser is open: the chooser ends, the request goes, nothing runs.
  desktop.scriptChooser(chosen({"/closed/a.cpf"}));
  // The requester is gone by now, so "ui" makes the request; releasing the root takes it along.
  ASSERT_EQ(FileDialog.createDialog(ui, params), 0);
  loop.runOnce(0);
  EXPECT_TRUE(desktop.getFileChooser().isOpen());
  EXPECT_NE(FileDialog.getOpenChooserId(), 0);
  root->release();
  root = nullptr;
  // Checked before the loop runs again: closing the editor has to end the chooser and the request
  // at once, not in a later turn.
  EXPECT_FALSE(desktop.getFileChooser().isOpen());
  EXPECT_EQ(FileDialog.getRequestCount(), requests);
  loop.runUntilIdle();
  // Still the folder from the first part. "/closed/" here would mean that the scripted answer was
  // processed after the editor had closed.
  EXPECT_EQ(remembered(qel::AppDataLocal, "fd-test-gone"), "/gone/");

  // An id may outlive its request, so the handlers must accept one they do not know and do
  // nothing; getParams then returns parameters marked as not registered.
  EXPECT_EQ(FileDialog.handleEvent(999999), 0);
  FileDialog.handleResult(999999, qel::CStructArray<CString, 32>());
  FileDialog.handleClose(999999);
  EXPECT_FALSE(FileDialog.getParams(999999).isRegistered);
}

TEST_F(FileDialogTest, OneChooserAtATimeMissingChooserAndRefusedModes) {
  qeltest::ConsoleCapture console;
  desktop.scriptChooser(chosen({"/x/first.cpf"}));
  ASSERT_EQ(FileDialog.createDialog(requester, presetParams()), 0);
  // Accepted like the first. The refusal comes when the loop tries to open a second chooser, so it
  // shows on the console and not in the return value.
  ASSERT_EQ(FileDialog.createDialog(requester, presetParams()), 0);
  loop.runUntilIdle();
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(result("filename"), "first.cpf");
  EXPECT_EQ(desktop.getChooserRequests().size(), 1u);
  bool logged = false;
  // The log is searched as a whole, so other messages around this one do not matter.
  for (auto const& line : console.lines)
    logged = logged || line.find("another file chooser is open") != std::string::npos;
  EXPECT_TRUE(logged);

  console.lines.clear();
  CFileDialog::CCreateDialogParams params = presetParams();
  // Modes 2 and 7 are accepted by createDialog as well and turned down in the loop with a console
  // message, without opening a chooser.
  params.mode = 2;
  ASSERT_EQ(FileDialog.createDialog(requester, params), 0);
  params.mode = 7;
  ASSERT_EQ(FileDialog.createDialog(requester, params), 0);
  loop.runUntilIdle();
  console.detach();
  ASSERT_GE(console.lines.size(), 2u);
  EXPECT_EQ(console.lines[0], "Choose file dialog not implemented.");
  EXPECT_NE(std::find(console.lines.begin(), console.lines.end(), "Invalid file dialog mode."), console.lines.end());
  EXPECT_EQ(desktop.getChooserRequests().size(), 1u);

  // A missing chooser program, by contrast, is reported at once as the error of createDialog.
  desktop.setChooserMissing("No file chooser program was found: install zenity or kdialog.");
  EXPECT_EQ(qeltest::firstLine(FileDialog.createDialog(requester, presetParams())),
            "No file chooser program was found: install zenity or kdialog.");
}

namespace {

// Runs a program with an argument vector and waits for it; its exit status, -1 when it did not run.
int runAndWait(std::vector<std::string> args) {
  // The pointers lead into the strings of args, which is taken by value and left unchanged until
  // the program has been started. The list must end with a null pointer.
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Searches PATH for the program and returns an error number, not -1, on failure.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  // A signal can interrupt the wait before the child has ended; only that case is retried.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// The desktop's real chooser, driven as a user would: needs a display with zenity and xdotool
// (scripts/real-chooser-check.sh runs it under Xvfb), so it runs only when asked to.
TEST_F(FileDialogTest, RealZenitySaveAnswersATypedName) {
  if (!std::getenv("QEL_REAL_CHOOSER") || !std::getenv("DISPLAY"))
    GTEST_SKIP() << "set QEL_REAL_CHOOSER and DISPLAY (scripts/real-chooser-check.sh)";
  // SetUp made the off-screen desktop current; null switches back to the system's own.
  qel::platform::CDesktop::setCurrent(nullptr); // the system's chooser
  qeltest::TempDir folder;
  // The name given here becomes part of the window title, "Merivane: Save", by which xdotool finds
  // the window below.
  FileDialog.init(CString("Merivane"));
  CFileDialog::CCreateDialogParams params = presetParams();
  params.mode = 1;
  // Leaves "cpf" as the sole extension, so it is the one the typed name receives.
  params.extensions.erase(CString("cbf"));
  params.defaultPathKey = CString("fd-test-real");
  {
    // Stores the temporary folder in the form remembered() reads, one stream string, so that the
    // chooser opens there and not in the working directory.
    qel::CWriteSeqBuffer out(256);
    ASSERT_EQ(out.writeString(CString(folder.path().c_str())), 0);
    qel::CByteBuffer bytes;
    out.moveToBuffer(bytes);
    qel::isError(qel::AppDataLocal.setData(CString("fd-test-real"), bytes, nullptr, qel::CAppData::kTagData));
  }
  ASSERT_EQ(qeltest::firstLine(FileDialog.createDialog(requester, params)), "");

  // Atomic because the test's thread sets it while the typing thread reads it.
  std::atomic<bool> answered{false};
  // The typing needs its own thread, because this one has to keep the loop running for the dialog
  // to open and answer.
  std::thread user([&] {
    runAndWait({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Merivane: Save", "windowfocus", "--sync", "type",
                "--delay", "50", "typed name"});
    // The name field completes as it is typed: Return is pressed once that has settled.
    for (int i = 0; i < 10 && !answered.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      runAndWait({"xdotool", "key", "Return"});
    }
  });
  // The deadline keeps a chooser that never answers from hanging the test; each turn of the loop
  // waits at most 0.05 seconds.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_results.empty() && std::chrono::steady_clock::now() < end)
    loop.runOnce(0.05);
  // Set after a timeout as well, so that the typing thread stops early. The join must be reached
  // on every path, since destroying a joinable thread terminates the program; hence no fatal check
  // stands between its start and here.
  answered = true;
  user.join();
  EXPECT_EQ(result("filename"), "typed name.cpf");
  EXPECT_EQ(result("extension"), "cpf");
  EXPECT_EQ(result("path"), folder.path() + "/");
  EXPECT_EQ(FileDialog.getOpenChooserId(), 0);
}
