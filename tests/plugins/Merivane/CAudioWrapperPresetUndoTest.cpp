// Presets, preset records and host states applied to Merivane's own instance, then undone; and
// host states with one damaged item, which must be refused without touching anything.

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Core/CBytePacking.h"
#include "Core/CMemoryStream.h"
#include "plugins/Merivane/PluginTestSupport.h"

using qeltest::Instance;

namespace {

using Bytes = std::vector<unsigned char>;
// Every parameter of the instance by full name: its value-store record, or nothing when the
// parameter has no values.
using Snapshot = std::map<std::string, Bytes>;

Bytes take(qel::CWriteSeqBuffer& out) {
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return Bytes(flat.data(), flat.data() + flat.capacity());
}

Snapshot snapshot(qel::CAudioWrapper& core) {
  Snapshot out;
  auto& params = core.ProcessEnv.paramCollector->Params;
  for (auto it = params.begin(); it != params.end(); ++it) {
    qel::CAudioParam& param = it.value();
    qel::CAudioParamSync lock(&param, nullptr);
    Bytes& bytes = out[qeltest::text(it.key())];
    if (!param.Values.isDefined())
      continue;
    qel::CWriteSeqBuffer buffer(256);
    EXPECT_EQ(param.Values.store(buffer, -1), 0) << qeltest::text(it.key());
    bytes = take(buffer);
  }
  return out;
}

// The names of the parameters whose values differ between two snapshots.
std::vector<std::string> differences(Snapshot const& a, Snapshot const& b) {
  std::vector<std::string> out;
  for (auto const& entry : a) {
    auto found = b.find(entry.first);
    if (found == b.end() || found->second != entry.second)
      out.push_back(entry.first);
  }
  for (auto const& entry : b) {
    if (a.find(entry.first) == a.end())
      out.push_back(entry.first);
  }
  return out;
}

std::vector<std::string> history(qel::CAudioWrapper& core) {
  qel::CStructArray<qel::CString, 32> names;
  int position = -1;
  core.InterfaceBase->getUndoHistory(names, position);
  std::vector<std::string> out;
  for (int i = 0; i < names.getCount(); ++i)
    out.push_back(qeltest::text(names[i]) + (i == position ? " <" : ""));
  return out;
}

int factoryIndex(qel::CAudioWrapper& core, char const* name) {
  qel::CStructArray<qel::CString, 32> names;
  int current = 0;
  core.ParamRegistry->getPresetNames(true, names, current);
  for (int i = 0; i < names.getCount(); ++i) {
    if (qeltest::text(names[i]) == std::string("Mrvn:") + name)
      return i;
  }
  ADD_FAILURE() << "no factory preset " << name;
  return 0;
}

double sampleDelayDigit(Instance& inst, int digit) { return inst.param("plugin.modMain.modMerivane.sdelay", 0, digit); }

// The current program's record (the host state's content) as a preset.
qel::CAudioPreset currentRecord(qel::CAudioWrapper& core) {
  qel::CWriteSeqBuffer out(256);
  EXPECT_EQ(core.ParamRegistry->acquirePreset(false, -1, -1, out), 0);
  Bytes const bytes = take(out);
  qel::CMemoryReader reader(bytes.data(), int(bytes.size()));
  qel::CAudioPreset preset;
  EXPECT_EQ(qeltest::firstLine(preset.importData(reader)), "");
  return preset;
}

// A preset as a host state: its record in an "aprs" block.
Bytes hostState(qel::CAudioPreset const& preset) {
  qel::CWriteSeqBuffer record(256);
  EXPECT_EQ(preset.exportData(record), 0);
  qel::CByteBuffer flat;
  record.moveToBuffer(flat);
  qel::CWriteSeqBuffer out(256);
  EXPECT_EQ(out.writeCompressedData(flat, qel::CAppData::kTagPreset), 0);
  return take(out);
}

std::string load(qel::CAudioWrapper& core, Bytes const& state) {
  qel::CMemoryReader reader(state.data(), int(state.size()));
  return qeltest::firstLine(core.loadPresetData(reader));
}

} // namespace

// Factory preset "32 samples" and the same preset as a record from the editor: each undone
// restores every value of the instance and makes no parameter. The same values as a host state
// leave no step and an empty history.
TEST(PluginPresetUndo, APresetARecordAndAHostStateAreUndoneWhole) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  qel::CAudioWrapper& core = inst.core;
  int const index = factoryIndex(core, "32 samples");
  Snapshot const before = snapshot(core);

  core.ParamRegistry->activateFactoryPreset(index);
  EXPECT_EQ(sampleDelayDigit(inst, 0), 2);
  EXPECT_EQ(sampleDelayDigit(inst, 1), 3);
  Snapshot const applied = snapshot(core);
  ASSERT_FALSE(differences(before, applied).empty());
  qel::CAudioPreset const state = currentRecord(core);
  EXPECT_EQ(history(core), (std::vector<std::string>{"Undo history start", "ROM preset activate <"}));
  core.InterfaceBase->setUndoHistoryPos(0, true);
  EXPECT_EQ(differences(before, snapshot(core)), std::vector<std::string>{});
  core.InterfaceBase->setUndoHistoryPos(1, true);
  EXPECT_EQ(differences(applied, snapshot(core)), std::vector<std::string>{});
  core.InterfaceBase->setUndoHistoryPos(0, true);

  qel::CWriteSeqBuffer out(256);
  ASSERT_EQ(core.ParamRegistry->acquirePreset(true, index, -1, out), 0);
  Bytes const record = take(out);
  qel::CMemoryReader reader(record.data(), int(record.size()));
  ASSERT_EQ(qeltest::firstLine(core.ParamRegistry->activatePreset(reader, false, -1)), "");
  EXPECT_EQ(differences(applied, snapshot(core)), std::vector<std::string>{});
  EXPECT_EQ(history(core), (std::vector<std::string>{"Undo history start", "Master preset activate <"}));
  core.InterfaceBase->setUndoHistoryPos(0, true);
  EXPECT_EQ(differences(before, snapshot(core)), std::vector<std::string>{});

  // A host state is the host's own step: it leaves nothing to undo in the plug-in, and the steps
  // before it, which lead to settings it replaced, are gone.
  core.InterfaceBase->setUndoHistoryPos(1, true);
  ASSERT_EQ(load(core, hostState(state)), "");
  EXPECT_EQ(sampleDelayDigit(inst, 1), 3);
  EXPECT_EQ(history(core), (std::vector<std::string>{"Undo history start <"}));
  core.InterfaceBase->setUndoHistoryPos(0, true);
  EXPECT_EQ(differences(applied, snapshot(core)), std::vector<std::string>{});
}

// A host state whose record reads whole but whose "sdelay" item is cut, claims 2^30 elements or
// holds NaN is refused: every value, the program's name and the undo history stay as they were.
TEST(PluginPresetUndo, AHostStateWithOneDamagedItemIsRefusedWhole) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  qel::CAudioWrapper& core = inst.core;
  core.ParamRegistry->activateFactoryPreset(factoryIndex(core, "64 samples"));
  qel::CAudioPreset good = currentRecord(core);
  std::string const programName = qeltest::text(core.ParamRegistry->getCurrentProgramName());
  ASSERT_NE(good.Items.findNode(qel::CString("modMerivane.sdelay")), nullptr);
  qel::CByteBuffer const& whole = good.Items[qel::CString("modMerivane.sdelay")];
  // The item: the description's name as a string, then version, element size, data type and
  // group count, then group 0's element count and its values.
  int const name = 4 + int(qel::getLE32(whole.data()));
  int const countAt = name + 16;
  int const firstValueAt = countAt + 4;
  ASSERT_GT(whole.capacity(), firstValueAt + 8);

  auto variant = [&](int keep, int at, Bytes const& bytes) {
    qel::CAudioPreset damaged = good;
    qel::CByteBuffer item;
    unsigned char* to = item.allocinit(keep);
    std::memcpy(to, whole.data(), size_t(keep));
    if (!bytes.empty())
      std::memcpy(to + at, bytes.data(), bytes.size());
    damaged.Items[qel::CString("modMerivane.sdelay")] = item;
    return hostState(damaged);
  };
  double const nan = std::numeric_limits<double>::quiet_NaN();
  Bytes nanBytes(8);
  std::memcpy(nanBytes.data(), &nan, 8);
  struct Case {
    char const* what;
    Bytes state;
  } const cases[] = {
      {"cut", variant(whole.capacity() - 5, 0, {})},
      {"2^30 elements", variant(whole.capacity(), countAt, {0, 0, 0, 0x40})},
      {"NaN", variant(whole.capacity(), firstValueAt, nanBytes)},
  };
  // Something to undo, and a history to keep.
  inst.automate(0, qeltest::sDelay(0, 2), 7, 9);
  std::vector<std::vector<double>> in(2, std::vector<double>(64, 0.0)), out = in;
  inst.run(in, out);
  core.handleAudioNotices();  // the parameters follow what the audio thread applied
  Snapshot const before = snapshot(core);
  std::vector<std::string> const kept = history(core);
  for (Case const& c : cases) {
    EXPECT_NE(load(core, c.state), "") << c.what;
    EXPECT_EQ(differences(before, snapshot(core)), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(qeltest::text(core.ParamRegistry->getCurrentProgramName()), programName) << c.what;
    EXPECT_EQ(history(core), kept) << c.what;
  }
  // The undamaged state is taken.
  EXPECT_EQ(load(core, hostState(good)), "");
  EXPECT_EQ(sampleDelayDigit(inst, 0), 4);
}
