// What Merivane tells its host, and when: never from inside one of the host's own calls (a host
// may hold a lock there that its handler waits for), the host's own changes announced once
// afterwards, and the plug-in's own changes sent as edits once they are applied whole. The host
// here offers its run loop in its context, as Linux hosts do, and fails the test when its handler
// is called from inside one of its calls.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryStream.h"
#include "Core/ZeroTailBlock.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "Platform/GLibHostLoop.h"
#include "Platform/RunLoop.h"
#include "Vst3/HostRunLoopStandIn.h"
#include "Vst3/VST3Text.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedComponent.h"
#include "plugins/Merivane/PluginTestSupport.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using qeltest::sDelay;

namespace {

std::string const kRestart = "restart " + std::to_string(kParamValuesChanged);

// One instance in a host with a run loop (or without one), initialised, arranged, set up and
// processing, with a handler that fails the test when called from inside the host's calls.
struct StrictHost {
  explicit StrictHost(bool offerLoop = true)
      : hosted(offerLoop ? static_cast<FUnknown*>(&loop) : nullptr), c(hosted.c), ok(hosted.ok) {
    c->setComponentHandler(&handler);
  }
  ~StrictHost() { c->setComponentHandler(nullptr); }
  StrictHost(StrictHost const&) = delete;
  StrictHost& operator=(StrictHost const&) = delete;

  // Passes of the host's loop until the plug-in has told everything it noted.
  void turnLoop() {
    for (int pass = 0; pass < 200 && c->hasHostNotices(); ++pass)
      loop.runOnce(0.05);
    EXPECT_FALSE(c->hasHostNotices());
  }
  std::string state() {
    qelvst3test::CTestStream stream;
    EXPECT_EQ(handler.inside([&] { return c->getState(&stream); }), kResultOk);
    return stream.Bytes;
  }
  std::vector<double> hostValues() {
    std::vector<double> values;
    for (int id = 0; id < c->getExtParamCount(); ++id)
      values.push_back(c->getParamNormalized(ParamID(id)));
    return values;
  }
  long count(std::string const& call) const { return std::count(handler.Calls.begin(), handler.Calls.end(), call); }

  qelvst3test::CHostRunLoopStandIn loop; // outlives the instance, which holds it until it terminates
  qelvst3test::CTestHandler handler;
  qeltest::HostedComponent hosted;
  CAudioWrapperVST3* c;
  bool ok;
};

double digitOf(int d) { return d / 9.0; }

// A state of an instance of its own whose SDelay0 digit is the value given.
std::string stateWithSDelay0(int value) {
  StrictHost source;
  EXPECT_TRUE(source.ok);
  source.handler.inside([&] { return source.c->setParamNormalized(ParamID(sDelay(0, 0)), digitOf(value)); });
  return source.state();
}

int factoryPreset(qel::CAudioWrapper& core, char const* name) {
  qel::CStructArray<qel::CString, 32> names;
  int current = 0;
  core.ParamRegistry->getPresetNames(true, names, current);
  for (int i = 0; i < names.getCount(); ++i)
    if (qeltest::text(names[i]) == std::string("Mrvn:") + name)
      return i;
  ADD_FAILURE() << "no factory preset " << name;
  return 0;
}

std::vector<std::string> programNames(CAudioWrapperVST3& c) {
  std::vector<std::string> names;
  ProgramListInfo list{};
  EXPECT_EQ(c.getProgramListInfo(0, list), kResultTrue);
  for (int32 i = 0; i < list.programCount; ++i) {
    String128 name{};
    EXPECT_EQ(c.getProgramName(999, i, name), kResultTrue);
    names.push_back(qelvst3::fromString16(name, 128).convertToASCII().getDataASCII());
  }
  return names;
}

int programIndex(std::vector<std::string> const& names, char const* name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name)
      return int(i);
  ADD_FAILURE() << "no program " << name;
  return 0;
}

// The bracketed edits among the handler's calls: id -> the value performed. Fails on an edit that
// is not one begin, one perform and one end in a row, or on a second edit of one id.
std::map<int, double> bracketedEdits(std::vector<std::string> const& calls) {
  std::map<int, double> edits;
  for (size_t i = 0; i < calls.size(); ++i) {
    int id = -1;
    if (std::sscanf(calls[i].c_str(), "begin %d", &id) != 1)
      continue;
    int performed = -2, ended = -3;
    double value = -1.0;
    bool const whole = i + 2 < calls.size() &&
                       std::sscanf(calls[i + 1].c_str(), "perform %d %lf", &performed, &value) == 2 &&
                       std::sscanf(calls[i + 2].c_str(), "end %d", &ended) == 1 && performed == id && ended == id;
    EXPECT_TRUE(whole) << "edit of " << id << " is not bracketed";
    EXPECT_EQ(edits.count(id), 0u) << "second edit of " << id;
    edits[id] = value;
    i += 2;
  }
  return edits;
}

} // namespace

// The host's own changes (its program menu, a state, a parameter value, the bypass) never call
// its handler while the host is inside its call; each change that moved values is announced once
// afterwards, and the host then reads the values that play. The Ardour hang: its program change
// holds the lock that its restartComponent waits for.
TEST(HostCalls, TheHostsOwnChangesAreAnnouncedOnceAfterItsCall) {
  std::string const five = stateWithSDelay0(5);
  struct Case {
    char const* name;
    tresult (*apply)(StrictHost&, std::string const&);
    long restarts;
  };
  Case const cases[] = {
      {"program 32 samples",
       [](StrictHost& h, std::string const&) { return h.c->setParamNormalized(999, h.c->plainParamToNormalized(999, 1.0)); },
       1},
      {"state", [](StrictHost& h, std::string const& s) {
         qelvst3test::CTestStream stream(s);
         return h.c->setState(&stream);
       },
       1},
      {"parameter value", [](StrictHost& h, std::string const&) {
         return h.c->setParamNormalized(ParamID(sDelay(0, 2)), digitOf(4));
       },
       0},
  };
  for (Case const& test : cases) {
    SCOPED_TRACE(test.name);
    StrictHost h;
    ASSERT_TRUE(h.ok);
    h.handler.Calls.clear();
    ASSERT_EQ(h.handler.inside([&] { return test.apply(h, five); }), kResultOk);
    h.turnLoop();
    EXPECT_EQ(h.count(kRestart), test.restarts);
    EXPECT_EQ(bracketedEdits(h.handler.Calls), (std::map<int, double>{}));
    // What the host reads now is what plays.
    std::vector<double> const read = h.hostValues();
    for (int id = 0; id < h.c->getExtParamCount(); ++id)
      EXPECT_DOUBLE_EQ(read[size_t(id)], h.c->getExtParam(id)->readAutomationValue()) << id;
    // Told once: more passes of the loop bring nothing.
    size_t const told = h.handler.Calls.size();
    h.loop.runOnce(0.01);
    EXPECT_EQ(h.handler.Calls.size(), told);
  }
}

// A host's program change and its state load, each told once afterwards: the host's change and
// the state that makes it.
struct HostChangeCase {
  char const* name;
  tresult (*apply)(CAudioWrapperVST3* c, std::string const&);
};
HostChangeCase const kHostChanges[] = {
    {"program 32 samples",
     [](CAudioWrapperVST3* c, std::string const&) { return c->setParamNormalized(999, c->plainParamToNormalized(999, 1.0)); }},
    {"state", [](CAudioWrapperVST3* c, std::string const& s) {
       qelvst3test::CTestStream stream(s);
       return c->setState(&stream);
     }},
};

namespace {

// An instance as a host holds it on its user-interface thread (the test's), with a run loop in its
// context or none. Its handler may be called on any thread (and records on which).
struct ThreadedHost {
  explicit ThreadedHost(bool offerLoop) : hosted(hostWith(offerLoop)), c(hosted.c) {}
  qeltest::HostedComponent::Host hostWith(bool offerLoop) {
    qeltest::HostedComponent::Host host;
    host.context = offerLoop ? static_cast<FUnknown*>(&loop) : nullptr;
    host.handler = &handler;
    return host;
  }
  void turnLoop() {
    for (int pass = 0; pass < 200 && c->hasHostNotices(); ++pass)
      loop.runOnce(0.05);
    EXPECT_FALSE(c->hasHostNotices());
  }
  std::vector<double> hostValues() {
    std::vector<double> values;
    for (int id = 0; id < c->getExtParamCount(); ++id)
      values.push_back(c->getParamNormalized(ParamID(id)));
    return values;
  }
  std::vector<double> playing() {
    std::vector<double> values;
    for (int id = 0; id < c->getExtParamCount(); ++id)
      values.push_back(c->getExtParam(id)->readAutomationValue());
    return values;
  }
  long count(std::string const& call) {
    std::vector<std::string> const all = handler.calls();
    return std::count(all.begin(), all.end(), call);
  }

  qelvst3test::CHostRunLoopStandIn loop;
  qelvst3test::CTestHandler handler;
  qeltest::HostedComponent hosted;
  CAudioWrapperVST3* c;
};

} // namespace

// A host that runs no loop at all (none in its context, none from its handler, no editor, no
// GLib: a JUCE host with the editor closed) hears each change of its own at the end of the call
// that made it, on its user-interface thread, when the values it then reads are the ones that play;
// it reads no values unless told. Nothing is said inside a save that follows, and reads bring
// nothing more. A change made on another thread of the host's waits for the user-interface
// thread: the end of its next call there, or a loop that appears (an editor that opens).
TEST(HostCalls, AHostWithoutAnyLoopHearsEachOfItsChangesAtTheEndOfTheCall) {
  std::string const five = stateWithSDelay0(5);
  for (HostChangeCase const& test : kHostChanges) {
    SCOPED_TRACE(test.name);
    ThreadedHost h(false);
    ASSERT_TRUE(h.hosted.ok);
    std::thread::id const ui = std::this_thread::get_id();
    std::vector<double> heard;
    h.handler.OnRestart = [&] { heard = h.hostValues(); };
    h.handler.clear();
    ASSERT_EQ(test.apply(h.c, five), kResultOk);
    EXPECT_EQ(h.handler.calls(), std::vector<std::string>{kRestart});
    EXPECT_EQ(heard, h.playing());
    qelvst3test::CTestStream saved;
    EXPECT_EQ(h.handler.inside([&] { return h.c->getState(&saved); }), kResultOk);
    h.hostValues();
    EXPECT_EQ(h.handler.calls(), std::vector<std::string>{kRestart});

    // A save and a change of the state on another thread of the host's: nothing is said there.
    h.handler.clear();
    std::string const other = stateWithSDelay0(7);
    std::thread worker([&] {
      qelvst3test::CTestStream out;
      EXPECT_EQ(h.c->getState(&out), kResultOk);
      qelvst3test::CTestStream in(other);
      EXPECT_EQ(h.c->setState(&in), kResultOk);
    });
    worker.join();
    EXPECT_TRUE(h.handler.calls().empty());
    EXPECT_TRUE(h.c->hasHostNotices());
    // The user-interface thread's next call ends with it.
    EXPECT_EQ(h.c->getLatencySamples(), 0u);
    EXPECT_EQ(h.handler.calls(), std::vector<std::string>{kRestart});
    EXPECT_EQ(heard, h.playing());
    EXPECT_EQ(h.handler.callsOffThread(ui), 0);

    // Again, and an editor's loop appears before the user-interface thread calls.
    h.handler.clear();
    std::thread again([&] {
      qelvst3test::CTestStream in(five);
      EXPECT_EQ(h.c->setState(&in), kResultOk);
    });
    again.join();
    qel::platform::COwnRunLoop editorLoop;
    h.c->hostLoopAppeared();
    EXPECT_TRUE(h.handler.calls().empty());
    editorLoop.runUntilIdle();
    EXPECT_EQ(h.handler.calls(), std::vector<std::string>{kRestart});
    EXPECT_EQ(heard, h.playing());
    EXPECT_EQ(h.handler.callsOffThread(ui), 0);
  }
}

// Threads of the host's beside its user-interface thread: one reads every value over and over,
// another saves the state over and over, while the user-interface thread chooses programs. Each
// program change is heard once, on the user-interface thread, never inside a save (its own
// saves between the changes are marked), and the host then reads the values that play; with a
// loop in the host's context and with none.
TEST(HostCallsConcurrent, EachProgramChangeIsHeardOnceOnTheUIThreadBesideReadersAndSavers) {
  for (bool const offerLoop : {true, false}) {
    SCOPED_TRACE(offerLoop ? "a loop in the context" : "no loop");
    ThreadedHost h(offerLoop);
    ASSERT_TRUE(h.hosted.ok);
    std::thread::id const ui = std::this_thread::get_id();
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, saves{0};
    std::thread reader([&] {
      while (!stop.load()) {
        for (int id = 0; id < h.c->getExtParamCount(); ++id)
          h.c->getParamNormalized(ParamID(id));
        h.c->getParamNormalized(999);
        ++reads;
      }
    });
    std::thread saver([&] {
      while (!stop.load()) {
        qelvst3test::CTestStream out;
        EXPECT_EQ(h.c->getState(&out), kResultOk);
        ++saves;
      }
    });
    std::vector<std::string> const names = programNames(*h.c);
    int const programs[] = {programIndex(names, "32 samples"), programIndex(names, "512 samples"),
                            programIndex(names, "2048 samples")};
    constexpr int kChanges = 12;
    for (int i = 0; i < kChanges; ++i) {
      int const program = programs[i % 3];
      ASSERT_EQ(h.c->setParamNormalized(999, h.c->plainParamToNormalized(999, program)), kResultOk);
      if (offerLoop)
        h.turnLoop();
      qelvst3test::CTestStream saved;
      EXPECT_EQ(h.handler.inside([&] { return h.c->getState(&saved); }), kResultOk);
      EXPECT_EQ(h.count(kRestart), i + 1) << "change " << i;
      EXPECT_EQ(h.hostValues(), h.playing()) << "change " << i;
      EXPECT_EQ(h.c->getParamNormalized(999), h.c->plainParamToNormalized(999, program)) << "change " << i;
    }
    // The other threads have had their turns while the changes were made.
    for (int wait = 0; wait < 2000 && (reads.load() < 2 || saves.load() < 2); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    reader.join();
    saver.join();
    EXPECT_GE(reads.load(), 2);
    EXPECT_GE(saves.load(), 2);
    EXPECT_EQ(h.count(kRestart), kChanges);
    EXPECT_EQ(h.handler.callsOffThread(ui), 0);
  }
}

// A GTK or Qt host that offers no run loop while no editor is open (Ardour before any editor)
// still runs GLib's main context on its main thread and calls the plug-in from inside its passes:
// the notice comes in a later pass of that loop, not in the pass that made the change, where the
// host reads values at once (Ardour does after loading a preset of its own). A host that stops
// iterating the context hears the notice when it next reads a value from outside a pass, and the
// post it left in GLib is taken back; a notice still queued when the instance goes never comes.
TEST(HostCalls, AHostRunningGLibHearsOneRestartInALaterPassOfItsLoop) {
  std::string const five = stateWithSDelay0(5);
  for (HostChangeCase const& test : kHostChanges) {
    SCOPED_TRACE(test.name);
    qeltest::CGLibHostLoop glib;
    ASSERT_TRUE(glib.ready()) << "GLib is not installed";
    auto playing = [](StrictHost& h) {
      std::vector<double> values;
      for (int id = 0; id < h.c->getExtParamCount(); ++id)
        values.push_back(h.c->getExtParam(id)->readAutomationValue());
      return values;
    };
    // The host's change, made in a pass of its loop, and what it does there afterwards.
    auto changeInAPass = [&](StrictHost& h, std::function<void()> then) {
      ASSERT_TRUE(h.ok);
      h.handler.Calls.clear();
      ASSERT_TRUE(glib.runInPass([&] {
        ASSERT_EQ(h.handler.inside([&] { return test.apply(h.c, five); }), kResultOk);
        then();
      }));
    };
    {
      StrictHost h(false);
      changeInAPass(h, [&] {
        h.handler.inside([&] { return h.hostValues(); });
        EXPECT_TRUE(h.handler.Calls.empty());
      });
      glib.runUntilIdle();
      EXPECT_EQ(h.handler.Calls, std::vector<std::string>{kRestart});
      EXPECT_EQ(h.hostValues(), playing(h));
      glib.runUntilIdle();
      EXPECT_EQ(h.handler.Calls, std::vector<std::string>{kRestart});
    }
    {
      StrictHost h(false);
      changeInAPass(h, [] {});
      EXPECT_TRUE(h.c->hostNotices().isPosted());
      // Not iterated again: the next read hears it before it reads, and GLib runs nothing later.
      h.state();
      EXPECT_TRUE(h.handler.Calls.empty()); // never inside a save
      h.c->getParamNormalized(0);
      EXPECT_EQ(h.handler.Calls, std::vector<std::string>{kRestart});
      EXPECT_FALSE(h.c->hostNotices().isPosted());
      EXPECT_EQ(h.hostValues(), playing(h));
      glib.runUntilIdle();
      EXPECT_EQ(h.handler.Calls, std::vector<std::string>{kRestart});
    }
    {
      StrictHost h(false);
      changeInAPass(h, [] {});
      EXPECT_TRUE(h.c->hasHostNotices());
    }
    glib.runUntilIdle(); // the gone instance's notice is not run
  }
}

// A preset chosen in the plug-in and an undo of it are the plug-in's own changes: once each is
// applied whole, the host gets one bracketed edit for every exposed parameter it changed (the
// preset's program also as an edit of the program parameter), and no restart notice.
TEST(HostCalls, PresetsAndUndoReachTheHostAsOneEditPerChangedParameter) {
  StrictHost h;
  ASSERT_TRUE(h.ok);
  qel::CAudioWrapper& core = *h.c;
  std::vector<double> const before = h.hostValues();
  h.handler.Calls.clear();

  // As the editor does it, in a pass of the host's loop.
  core.handleAudioNotices();
  core.ParamRegistry->activateFactoryPreset(factoryPreset(core, "32 samples"));
  EXPECT_EQ(h.handler.Calls, std::vector<std::string>()); // not before the change is whole
  h.turnLoop();
  std::vector<double> const applied = h.hostValues();
  std::map<int, double> expected;
  for (size_t id = 0; id < applied.size(); ++id)
    if (applied[id] != before[id])
      expected[int(id)] = applied[id];
  ASSERT_FALSE(expected.empty());
  std::map<int, double> edits = bracketedEdits(h.handler.Calls);
  double const program = h.c->getParamNormalized(999);
  EXPECT_EQ(edits.count(999), 1u);
  EXPECT_NEAR(edits[999], program, 1e-6);
  edits.erase(999);
  ASSERT_EQ(edits.size(), expected.size());
  for (auto const& edit : expected)
    EXPECT_NEAR(edits[edit.first], edit.second, 1e-6) << edit.first; // the handler's calls print 6 decimals
  EXPECT_EQ(h.count(kRestart), 0);

  h.handler.Calls.clear();
  core.InterfaceBase->setUndoHistoryPos(0, true);
  h.turnLoop();
  EXPECT_EQ(h.hostValues(), before);
  edits = bracketedEdits(h.handler.Calls);
  edits.erase(999);
  ASSERT_EQ(edits.size(), expected.size());
  for (auto const& edit : expected)
    EXPECT_NEAR(edits[edit.first], before[size_t(edit.first)], 1e-6) << edit.first;
  EXPECT_EQ(h.count(kRestart), 0);
}

// A host stream may deliver fewer bytes than asked; one byte per read still loads a whole state.
TEST(HostCalls, AStateDeliveredOneByteAtATimeLoads) {
  std::string const five = stateWithSDelay0(5);
  StrictHost h;
  ASSERT_TRUE(h.ok);
  qelvst3test::CTestStream stream(five);
  stream.MaxPerRead = 1;
  EXPECT_EQ(h.handler.inside([&] { return h.c->setState(&stream); }), kResultOk);
  EXPECT_DOUBLE_EQ(h.c->getParamNormalized(ParamID(sDelay(0, 0))), digitOf(5));
  EXPECT_EQ(h.state(), five);
}

// A state of about a megabyte whose compressed stream holds a gigabyte of zeros is refused,
// having read a bounded part of it, and changes nothing: zeros that follow its record in the
// stream, and zeros that a declared size of a gigabyte or two takes in (refused on that size
// alone: no state is that large).
TEST(HostCalls, AStateThatInflatesToAGigabyteIsRefusedAfterABoundedPart) {
  StrictHost h;
  ASSERT_TRUE(h.ok);
  std::string const five = stateWithSDelay0(5);
  qel::CMemoryReader reader(reinterpret_cast<unsigned char const*>(five.data()), int(five.size()));
  qel::CByteBuffer record;
  ASSERT_EQ(reader.readCompressedData(record, 0x73727061), 0);
  std::vector<unsigned char> const payload(record.data(), record.data() + record.capacity());
  struct Case {
    char const* what;
    int zeroMegabytes;
    long long declared; // 0: the record's own size
    long long mostRead;
  };
  Case const cases[] = {
      {"a gigabyte of zeros after the record", 1024, 0, 3 * 32768},
      {"declaring 1 GiB", 1023, 1LL << 30, 12},
      {"declaring 2 GB", 2047, 0x7fffffff, 12},
  };
  for (Case const& c : cases) {
    std::vector<unsigned char> bytes = qeltest::zeroTailBlock(payload, 0x73727061, c.zeroMegabytes);
    if (c.declared) {
      qel::putLE32(bytes.data() + 4, uint32_t(c.declared));
      qel::putLE32(bytes.data() + 8, uint32_t(adler32(1, bytes.data() + 4, 4)));
    }
    std::string const before = h.state();
    qelvst3test::CTestStream stream(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(h.handler.inside([&] { return h.c->setState(&stream); }), kResultFalse) << c.what;
    EXPECT_GT(bytes.size(), size_t(900000)) << c.what;
    EXPECT_LE(stream.position(), c.mostRead) << c.what; // read (and inflated) only a bounded part
    EXPECT_EQ(h.state(), before) << c.what;
  }
}


// A host's user preset is the instance's state (Ardour keeps its presets so): taken in program
// "2048 samples" with a value changed, it is loaded after the host chose "32 samples". The state
// goes back into the program it was taken from; the host's program list keeps every name, hears
// no list change (Ardour would show that program as loaded, not its own preset), and its
// "32 samples" entry still loads 32 samples. A project restored into a new instance comes back in
// its program, with its name and values.
TEST(HostCalls, AStateLoadedAfterChoosingAProgramKeepsTheProgramListsNames) {
  StrictHost h;
  ASSERT_TRUE(h.ok);
  std::vector<std::string> const names = programNames(*h.c);
  int const big = programIndex(names, "2048 samples");
  int const small = programIndex(names, "32 samples");
  auto choose = [&](int program) {
    return h.handler.inside([&] { return h.c->setParamNormalized(999, h.c->plainParamToNormalized(999, program)); });
  };
  ASSERT_EQ(choose(small), kResultOk);
  h.turnLoop();
  std::vector<double> const smallValues = h.hostValues();
  ASSERT_EQ(choose(big), kResultOk);
  ASSERT_EQ(h.handler.inside([&] { return h.c->setParamNormalized(ParamID(sDelay(0, 0)), digitOf(5)); }), kResultOk);
  h.turnLoop();
  std::string const userA = h.state();
  std::vector<double> const userAValues = h.hostValues();

  ASSERT_EQ(choose(small), kResultOk);
  h.turnLoop();
  EXPECT_EQ(h.hostValues(), smallValues);
  h.handler.Calls.clear();
  qelvst3test::CTestStream stream(userA);
  ASSERT_EQ(h.handler.inside([&] { return h.c->setState(&stream); }), kResultOk);
  h.turnLoop();
  EXPECT_EQ(h.handler.Calls, std::vector<std::string>{kRestart});
  EXPECT_EQ(programNames(*h.c), names);
  EXPECT_EQ(h.hostValues(), userAValues);
  EXPECT_EQ(h.c->getParamNormalized(999), h.c->plainParamToNormalized(999, big));

  ASSERT_EQ(choose(small), kResultOk);
  h.turnLoop();
  EXPECT_EQ(h.hostValues(), smallValues);
  EXPECT_EQ(programNames(*h.c), names);

  StrictHost restored;
  ASSERT_TRUE(restored.ok);
  qelvst3test::CTestStream again(userA);
  ASSERT_EQ(restored.handler.inside([&] { return restored.c->setState(&again); }), kResultOk);
  restored.turnLoop();
  EXPECT_EQ(programNames(*restored.c), names);
  EXPECT_EQ(restored.hostValues(), userAValues);
  EXPECT_EQ(restored.c->getParamNormalized(999), restored.c->plainParamToNormalized(999, big));
}

namespace {

// A component handler that offers a run loop of its own, as some hosts do.
class CLoopHandler : public qelvst3test::CTestHandler {
public:
  tresult PLUGIN_API queryInterface(TUID const iid, void** obj) override {
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid))
      return loop.queryInterface(iid, obj);
    return CTestHandler::queryInterface(iid, obj);
  }
  qelvst3test::CHostRunLoopStandIn loop;
};

// A host that lets the instance go in its restart handler: it drops its handler, terminates the
// instance and releases its last reference there, as a host that removes a plug-in on a notice.
struct LeavingHost {
  explicit LeavingHost(qelvst3test::CTestHandler& h, FUnknown* context = nullptr)
      : handler(h), hosted(hostWith(h, context)) {
    handler.OnRestart = [this] { hosted.letGo(); };
  }
  static qeltest::HostedComponent::Host hostWith(qelvst3test::CTestHandler& handler, FUnknown* context) {
    qeltest::HostedComponent::Host host;
    host.context = context;
    host.handler = &handler;
    return host;
  }
  bool gone() const { return hosted.c == nullptr; }
  qelvst3test::CTestHandler& handler;
  qeltest::HostedComponent hosted;
};

} // namespace

// A host that lets the instance go while it hears a notice, at every place one can reach it: in a
// host without any loop at the start of a read (a state set by a worker thread) and at its end (a
// worker's state set while the read runs), at the end of a change, and by a loop (a pass of GLib,
// the loop its handler offers). The call that delivered it returns whole and nothing of the
// instance is touched afterwards (AddressSanitizer in CI sees every use of freed memory).
TEST(HostCalls, AHostLettingTheInstanceGoInItsRestartHandlerLeavesEveryCallWhole) {
  std::string const five = stateWithSDelay0(5);
  auto setStateOnAWorker = [&](CAudioWrapperVST3* c) {
    std::thread worker([&] {
      qelvst3test::CTestStream in(five);
      EXPECT_EQ(c->setState(&in), kResultOk);
    });
    worker.join();
  };
  {
    SCOPED_TRACE("start of a read");
    qelvst3test::CTestHandler handler;
    LeavingHost h(handler);
    ASSERT_TRUE(h.hosted.ok);
    CAudioWrapperVST3* const c = h.hosted.c;
    setStateOnAWorker(c);
    EXPECT_TRUE(handler.calls().empty());
    // Terminated before it reads: its parameters are gone.
    EXPECT_EQ(c->getParamNormalized(ParamID(sDelay(0, 0))), 0.0);
    EXPECT_EQ(handler.calls(), std::vector<std::string>{kRestart});
    EXPECT_TRUE(h.gone());
  }
  {
    SCOPED_TRACE("end of a read");
    qelvst3test::CTestHandler handler;
    LeavingHost h(handler);
    ASSERT_TRUE(h.hosted.ok);
    CAudioWrapperVST3* const c = h.hosted.c;
    bool once = true;
    h.hosted.editor->OnAudioNotices = [&] {
      if (std::exchange(once, false))
        setStateOnAWorker(c);
    };
    EXPECT_GE(c->getParamNormalized(ParamID(sDelay(0, 0))), 0.0);
    EXPECT_EQ(handler.calls(), std::vector<std::string>{kRestart});
    EXPECT_TRUE(h.gone());
  }
  for (HostChangeCase const& test : kHostChanges) {
    SCOPED_TRACE(std::string("end of a change: ") + test.name);
    qelvst3test::CTestHandler handler;
    LeavingHost h(handler);
    ASSERT_TRUE(h.hosted.ok);
    EXPECT_EQ(test.apply(h.hosted.c, five), kResultOk);
    EXPECT_EQ(handler.calls(), std::vector<std::string>{kRestart});
    EXPECT_TRUE(h.gone());
  }
  {
    SCOPED_TRACE("a pass of GLib");
    qeltest::CGLibHostLoop glib;
    ASSERT_TRUE(glib.ready()) << "GLib is not installed";
    qelvst3test::CTestHandler handler;
    LeavingHost h(handler);
    ASSERT_TRUE(h.hosted.ok);
    ASSERT_TRUE(glib.runInPass([&] {
      EXPECT_EQ(handler.inside([&] { return kHostChanges[1].apply(h.hosted.c, five); }), kResultOk);
    }));
    glib.runUntilIdle();
    EXPECT_EQ(handler.calls(), std::vector<std::string>{kRestart});
    EXPECT_TRUE(h.gone());
  }
  {
    SCOPED_TRACE("the handler's loop");
    CLoopHandler handler;
    LeavingHost h(handler);
    ASSERT_TRUE(h.hosted.ok);
    EXPECT_EQ(handler.inside([&] { return kHostChanges[0].apply(h.hosted.c, five); }), kResultOk);
    for (int pass = 0; pass < 100 && !h.gone(); ++pass)
      handler.loop.runOnce(0.05);
    EXPECT_EQ(handler.calls(), std::vector<std::string>{kRestart});
    EXPECT_TRUE(h.gone());
    EXPECT_TRUE(handler.loop.fds.empty());
    EXPECT_TRUE(handler.loop.timers.empty());
  }
}

// A host without any loop that changes a value while it hears a notice (its restart handler sets
// one back) hears of that change as the delivery ends, not at its next call.
TEST(HostCalls, AChangeMadeWhileHearingANoticeIsToldAsThatDeliveryEnds) {
  ThreadedHost h(false);
  ASSERT_TRUE(h.hosted.ok);
  std::string const five = stateWithSDelay0(5);
  bool once = true;
  h.handler.OnRestart = [&] {
    if (std::exchange(once, false)) {
      EXPECT_EQ(h.c->setParamNormalized(999, h.c->plainParamToNormalized(999, 1.0)), kResultOk);
    }
  };
  h.handler.clear();
  qelvst3test::CTestStream in(five);
  ASSERT_EQ(h.c->setState(&in), kResultOk);
  EXPECT_EQ(h.handler.calls(), (std::vector<std::string>{kRestart, kRestart}));
  EXPECT_EQ(h.hostValues(), h.playing());
  EXPECT_EQ(h.handler.calls().size(), 2u);
}
