#pragma once
// An instance of Merivane made as a host would make it, from the library's own embedded
// description, with a host side that only records what reaches it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CMemoryStream.h"
#include "Support/ErrorText.h"
#include "Support/TempDir.h"

namespace qeltest {

// Calls to pthread_mutex_lock made by the calling thread so far (wrapped at link time).
long blockingLockCount();

// A value store in its stored form (keys renumbered in element order), so that two stores of the
// same values compare equal whatever their maps' keys.
inline std::string stored(qel::CAudioParamStorage const& values) {
  qel::CWriteSeqBuffer buffer(256);
  if (long err = values.store(buffer, -1))
    return "(not stored: " + qeltest::firstLine(err) + ")";
  qel::CByteBuffer bytes;
  buffer.moveToBuffer(bytes);
  return std::string(reinterpret_cast<char const*>(bytes.data()), size_t(bytes.capacity()));
}

// Whether two value stores hold the same values as their readers read them: numbers place by
// place, a group or element that one store lacks read as its default (a group emptied on one side
// and dropped on the other reads the same); anything else in its stored form.
inline bool sameValues(qel::CAudioParamStorage const& a, qel::CAudioParamStorage const& b) {
  if (a.getInfo().DataType != 0 || b.getInfo().DataType != 0 || a.getInfo() != b.getInfo())
    return stored(a) == stored(b);
  int const size = a.getInfo().ElementSize > 0 ? a.getInfo().ElementSize : 1;
  for (int g = 0; g < std::max(a.getGroupCount(), b.getGroupCount()); ++g) {
    int const elements = std::max(g < a.getGroupCount() ? a.getElementCount(g) : 0, g < b.getGroupCount() ? b.getElementCount(g) : 0);
    for (int i = 0; i < elements * size; ++i)
      if (a.getElementValue(g, i, -1.0) != b.getElementValue(g, i, -1.0))
        return false;
  }
  return true;
}

// The parameters whose audio side holds what the instance holds: the values host automation keeps
// current there, else those the processes were handed.
inline std::set<std::string> agreeing(qel::CAudioParamCollector* collector) {
  std::set<std::string> agree;
  for (auto it = collector->Params.begin(); it != collector->Params.end(); ++it) {
    qel::CAudioParam& param = it.value();
    qel::CAudioParamSync lock(&param, nullptr);
    if (sameValues(param.AudioMirror ? *param.AudioMirror : param.AudioValues, lock.getStorage()))
      agree.insert(text(it.key()));
  }
  return agree;
}

class TestCore : public qel::CAudioWrapper {
public:
  void setAutomationValue(int index, double value) override { automation.push_back({index, value}); }
  void updateProgramDisplay() override { ++programDisplays; }
  void performBeginParamEdit(int index) override { edits.push_back(index); }
  void performEndParamEdit(int index) override { edits.push_back(-1 - index); }

  std::vector<std::pair<int, double>> automation;
  std::vector<int> edits;
  int programDisplays = 0;
};

// Records the length of every chunk that reaches the main process, then runs it.
class ChunkProbe : public qel::CAudioProcessBase {
public:
  ChunkProbe(qel::CAudioProcessBase* real, qel::CAudioWrapper* core) : m_real(real), m_core(core) { chunks.reserve(64); }
  ~ChunkProbe() override { delete m_real; }
  void clear() override { m_real->clear(); }
  void disconnect() override { m_real->disconnect(); }
  void process() override {
    chunks.push_back(m_core->InputPortData->sampleCount);
    m_real->process();
  }
  std::vector<int> chunks;

private:
  qel::CAudioProcessBase* m_real;
  qel::CAudioWrapper* m_core;
};

// Points the application-data stores of the test program at a folder of their own before any
// instance mirrors its settings there. The stores worked out their folders when the library
// started (it reads the user-interface scale), so they are told to work them out again. A case
// that a test runs again alone (Support/RunAlone.h) is given its starter's folder, in
// QEL_TEST_APPDATA_FOLDER, so that the starter finds what it wrote there.
inline void useOwnAppDataFolder() {
  static qeltest::TempDir const folder;
  static bool const pointed = [] {
    char const* given = std::getenv("QEL_TEST_APPDATA_FOLDER");
    std::string const path = given ? given : folder.path();
    ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", path.c_str(), 1);
    qel::AppDataLocal.assignBaseFolder();
    qel::AppDataGlobal.assignBaseFolder();
    return true;
  }();
  (void)pointed;
}

// A set-up instance processing `channels` channels of 64-bit samples, one buffer per channel.
struct Instance {
  explicit Instance(int channels = 2, bool is64 = true, bool interleaved = false) {
    useOwnAppDataFolder();
    std::string err = firstLine(core.init());
    EXPECT_EQ(err, "");
    ok = err.empty();
    if (!ok)
      return;
    core.postInit();
    EXPECT_TRUE(core.setInputFormat(channels, is64, interleaved, 0, false, false));
    EXPECT_TRUE(core.setOutputFormat(channels, is64, interleaved));
    core.startProcessing();
  }

  // Moves the main process behind a probe that records the chunks.
  ChunkProbe* probe() {
    qel::CAudioProcessBase* real = core.MainProcess.Ptr;
    core.MainProcess.Ptr = nullptr;
    auto* p = new ChunkProbe(real, &core);
    core.MainProcess = p;
    return p;
  }

  // Host automation of the external parameter with that index: the value as a digit or state
  // number of a parameter with `steps` + 1 values.
  void automate(int offset, int index, int value, int steps) { core.addExtEventAutomation(offset, index, double(value) / steps); }

  // One block of 64-bit samples, channel-separated: in[c] and out[c] of length n.
  void run(std::vector<std::vector<double>>& in, std::vector<std::vector<double>>& out) {
    std::vector<void*> ins, outs;
    for (auto& c : in)
      ins.push_back(c.data());
    for (auto& c : out)
      outs.push_back(c.data());
    core.performProcess(ins.data(), outs.data(), int(out[0].size()));
  }

  // A main-thread read: what the audio thread left is handled first, as a host's call would.
  double param(char const* name, int group = 0, int element = 0) {
    core.handleAudioNotices();
    qel::CAudioParam* p = core.ProcessEnv.paramCollector->getParam(qel::CString(name));
    qel::CAudioParamSync lock(p, nullptr);
    return lock.getStorage().getElementValue(group, element, -1.0);
  }

  TestCore core;
  bool ok = false;
};

// Gives a parameter that Merivane's description leaves undefined a description of numbers (one
// value per element, single group) with these defaults; the caller keeps the description alive
// for as long as the parameter's instance.
inline std::unique_ptr<qel::CAudioParamInfo> defineNumbers(qel::CAudioParam* param, std::vector<double> const& defaults) {
  auto info = std::make_unique<qel::CAudioParamInfo>();
  info->Name = *param->getName();
  info->Info.IsSingleGroup = true;
  qel::CAudioParamChangeData layout;
  layout.Group = qel::CAudioParamStorage::kLayoutGroup;
  layout.ElementCount = int(defaults.size());
  layout.EndOfGroup = true;
  layout.Info = info->Info;
  layout.Values = defaults.data();
  EXPECT_TRUE(info->DefValues.setElements(layout));
  param->assignParamInfo(info.get(), nullptr, qel::CAudioParamDist(nullptr, nullptr, false));
  return info;
}

// A change of the whole group `group` to `values` (which must outlive the record), in the
// parameter's own layout.
inline qel::CAudioParamChangeData groupChange(qel::CAudioParam* param, int group, std::vector<double> const& values) {
  qel::CAudioParamChangeData c;
  c.Group = group;
  c.FirstElement = 0;
  c.ElementCount = int(values.size());
  c.EndOfGroup = true;
  c.Info = param->Values.getInfo();
  c.Values = values.data();
  c.Data = &param->Values.getData();
  return c;
}

// Indices of the external parameters.
constexpr int kBypass = 0;
// A user's edit of group `group` of a parameter of the instance (its full name), as the editor
// makes it.
inline void setGroupValues(qel::CAudioParamCollector* collector, qel::CString const& name, int group,
                           std::vector<double> const& values) {
  qel::CAudioParam* p = collector->getParam(name);
  ASSERT_NE(p, nullptr) << name.getDataASCII();
  qel::CAudioParamSync lock(p, nullptr);
  qel::CAudioParamChangeData change;
  change.Group = group;
  change.FirstElement = 0;
  change.ElementCount = int(values.size());
  change.EndOfGroup = true;
  change.Info = p->Values.getInfo();
  change.Values = values.data();
  change.Data = &p->Values.getData();
  p->setElements(change, &lock, qel::CAudioParamDist(nullptr, nullptr, false));
}

// A user's edit of a whole table of "plugin.modMain.io-params" ("in-routing", "out-routing", ...)
// in group 0, as the routing window makes it.
inline void setRoutingTable(qel::CAudioParamCollector* collector, char const* table, std::vector<double> values) {
  setGroupValues(collector, qel::CString("plugin.modMain.io-params.") + table, 0, values);
}

inline int aDelay(int group, int digit) { return 1 + 12 * group + digit; }
inline int sDelay(int group, int digit) { return 1 + 12 * group + 6 + digit; }
inline int delayMode(int group) { return 1 + 12 * group + 11; }

} // namespace qeltest
