// A host that breaks the rule of one thread for the controller: on a thread of its own it changes
// programs, states, Bypass or a value without pause while the editor is open. The editor's thread
// is busy elsewhere through the first half of the calls and runs its loop through the second.
// What waits for the editor grows with what it follows, never with the number of calls, and once
// the calls end and its loop has run, the editor holds what the instance holds: every parameter
// it follows, the program its preset list marks, the undo history and what its controls draw.
// Also run under ThreadSanitizer.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamRegistry.h"
#include "UI/CDynListPresets.h"
#include "UI/CParamBridge.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedComponent.h"
#include "plugins/Merivane/OffscreenEditor.h"
#include "plugins/Merivane/PluginTestSupport.h"

namespace hostthreadupdates {

// Where what the editor holds differs from what the instance holds: the parameters it follows
// (their full names), the program its quick preset list marks, the undo history; empty when
// everything agrees.
std::vector<std::string> disagreements(qeltest::OffscreenEditor& editor, CAudioWrapperVST3* c) {
  std::vector<std::string> out;
  auto* client = qel::detail::objectAs<qel::CAudioInterfaceClient>(editor.find("ui.interface-client"));
  if (client == nullptr)
    return {"no interface client"};
  int compared = 0;
  for (auto it = client->paramListeners.begin(); it != client->paramListeners.end(); ++it) {
    auto* bridge = dynamic_cast<qel::CParamBridge*>(it.value().Listener);
    if (bridge == nullptr)
      continue;
    qel::CAudioParam* param = c->ProcessEnv.paramCollector->getParam(it.value().FullName);
    qel::CAudioParamSync lock(param, nullptr);
    if (!qeltest::sameValues(lock.getStorage(), bridge->getValues()))
      out.push_back(qeltest::text(it.value().FullName));
    ++compared;
  }
  if (compared == 0)
    out.push_back("no parameter compared");
  auto* presets = qel::detail::objectAs<qel::CDynListPresets>(editor.find("ui.main-window.preset-row.quick-preset-list.list"));
  int const program = c->ParamRegistry->getCurrentProgram();
  if (presets == nullptr || presets->getActiveItem(1) != program)
    out.push_back("program " + std::to_string(program) + " marked " + std::to_string(presets ? presets->getActiveItem(1) : -2));
  qel::CStructArray<qel::CString, 32> steps;
  int position = 0;
  c->InterfaceBase->getUndoHistory(steps, position);
  bool sameSteps = steps.getCount() == client->getUndoHistory().getCount() && position == client->getUndoHistoryPos();
  for (int i = 0; sameSteps && i < steps.getCount(); ++i)
    sameSteps = steps[i] == client->getUndoHistory()[i];
  if (!sameSteps)
    out.push_back("undo history");
  return out;
}

void choose(CAudioWrapperVST3* c, int program) {
  c->setParamNormalized(CAudioWrapperVST3::kProgramListId,
                        c->plainParamToNormalized(CAudioWrapperVST3::kProgramListId, double(program)));
}

TEST(EditorHostThread, AHostThreadWithoutPauseNeverBuriesTheEditor) {
  qeltest::HostedComponent component;
  ASSERT_TRUE(component.ok);
  CAudioWrapperVST3* const c = component.c;
  int const programs = c->getProgramCount();
  ASSERT_GE(programs, 2);
  ASSERT_LE(programs, 100); // two cycles of each row fit in the first half of its calls
  // Two states that differ in Bypass, the program, the delay's unit and digits.
  std::string const fresh = qeltest::stateOf(c);
  c->setParamNormalized(qeltest::kBypass, 1.0);
  c->setParamNormalized(qeltest::delayMode(0), 0.5);
  c->setParamNormalized(qeltest::aDelay(0, 3), 2.0 / 9.0);
  std::string const stateA = qeltest::stateOf(c);
  choose(c, 1);
  c->setParamNormalized(qeltest::aDelay(0, 2), 7.0 / 9.0);
  std::string const stateB = qeltest::stateOf(c);
  qelvst3test::CTestStream restore(fresh);
  ASSERT_EQ(c->setState(&restore), Steinberg::kResultOk);

  using Call = std::function<void(int)>;
  auto program = [&](int i) { choose(c, i % programs); };
  auto state = [&](int i) {
    qelvst3test::CTestStream stream(i % 2 ? stateB : stateA);
    EXPECT_EQ(c->setState(&stream), Steinberg::kResultOk);
  };
  auto bypass = [&](int i) { c->setParamNormalized(qeltest::kBypass, double(i % 2)); };
  auto value = [&](int i) { c->setParamNormalized(qeltest::aDelay(0, 3), double(i % 10) / 9.0); };
  struct Case {
    char const* name;
    int calls;
    Call call;
    // The calls after which the row's calls repeat: the host's steps, and so the updates they
    // send, are the same in every cycle after the first.
    int cycle;
  } const cases[] = {
      {"programs", 2000, program, programs},
      {"states", 2000, state, 2},
      {"Bypass", 20000, bypass, 2},
      {"a value", 20000, value, 10},
      {"a value after each program", 2000, [&](int i) { i % 2 ? value(i / 2 % programs) : program(i / 2); }, 2 * programs},
      {"a program after each value", 2000, [&](int i) { i % 2 ? program(i / 2) : value(i / 2 % programs); }, 2 * programs},
  };
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    qelvst3test::CTestStream start(fresh);
    ASSERT_EQ(c->setState(&start), Steinberg::kResultOk);
    qeltest::OffscreenEditor editor;
    ASSERT_EQ(editor.open(c->RootObject), "");
    editor.run(0.2);
    auto* connector =
        qel::detail::objectAs<qel::CParamInterfaceClientConnector>(editor.find("ui.interface-client-connector"));
    ASSERT_NE(connector, nullptr);
    ASSERT_EQ(connector->getPendingCount(), 0);

    std::atomic<int> made{0};
    // While the editor's loop is at rest: the most that waited through the first two cycles, and
    // through the rest of the first half of the calls. Written by the host's thread.
    int inFirstCycles = 0, afterFirstCycles = 0;
    std::thread host([&] {
      for (int i = 0; i < row.calls; ++i) {
        row.call(i);
        if (i < row.calls / 2) {
          int& most = i < 2 * row.cycle ? inFirstCycles : afterFirstCycles;
          most = std::max(most, connector->getPendingCount());
        }
        made = i + 1;
      }
    });
    // Busy elsewhere through the first half, then the editor's loop, without pause, as long as
    // the host calls.
    while (made.load() < row.calls / 2)
      std::this_thread::yield();
    while (made.load() < row.calls)
      editor.loop.runOnce(0.001);
    host.join();
    EXPECT_TRUE(editor.runUntil([&] { return connector->getPendingCount() == 0; }));
    editor.run(0.2);

    auto* client = qel::detail::objectAs<qel::CAudioInterfaceClient>(editor.find("ui.interface-client"));
    ASSERT_NE(client, nullptr);
    int const follows = client->paramListeners.getCount() + client->registryListeners.getCount();
    std::printf("%s: %d followed, at most %d waiting in the first cycles, %d after them\n", row.name, follows,
                inFirstCycles, afterFirstCycles);
    EXPECT_LE(afterFirstCycles, inFirstCycles) << "the backlog grew with the calls";
    EXPECT_EQ(disagreements(editor, c), std::vector<std::string>());
    // What the editor draws: Bypass lit as the host holds it.
    bool const bypassed = c->getParamNormalized(qeltest::kBypass) > 0.5;
    EXPECT_EQ(editor.find("ui.main-window.top-row.bypass")->getBoolAttribute(qel::CString("is-active")), bypassed);
    editor.close();
  }
}

} // namespace hostthreadupdates
