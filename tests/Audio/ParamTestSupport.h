#pragma once
// A plug-in instance's parameter side without the plug-in core: a "plugin" object holding the
// audio environment and the parameter collector (built by their tags as the description builds
// them), descriptions made by hand, change records over vectors, and a stand-in for the host
// bridge that records the notices it receives.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"
#include "Core/ObjectTestSupport.h"
#include "Support/ErrorText.h"

namespace qeltest {

using Groups = std::vector<std::vector<double>>;

inline qel::CAudioParamStorageInfo doubles(int elementSize = 1, bool singleGroup = false, bool singleElement = false) {
  qel::CAudioParamStorageInfo info;
  info.ElementSize = elementSize;
  info.DataType = 0;
  info.IsSingleGroup = singleGroup;
  info.IsSingleElement = singleElement;
  return info;
}

inline qel::CAudioParamChangeData change(int group, int first, std::vector<double> const& values, bool endOfGroup,
                                         qel::CAudioParamStorageInfo const& info = doubles(), void const* originator = nullptr) {
  qel::CAudioParamChangeData c;
  c.Group = group;
  c.FirstElement = first;
  c.ElementCount = int(values.size()) / info.ElementSize;
  c.EndOfGroup = endOfGroup;
  c.Originator = originator;
  c.Info = info;
  c.Values = values.empty() ? nullptr : values.data();
  return c;
}

inline std::vector<double> groupOf(qel::CAudioParamStorage const& s, int g) {
  if (!s.isDefined() || g >= s.getGroupCount())
    return {};
  double const* v = s.getValues(g);
  return std::vector<double>(v, v + s.getElementCount(g) * s.getInfo().ElementSize);
}

inline std::vector<double> valuesOf(qel::CAudioParamChangeData const& c) {
  if (c.ElementCount <= 0 || c.Values == nullptr)
    return {};
  return std::vector<double>(c.Values, c.Values + c.ElementCount * c.Info.ElementSize);
}

// A description of doubles with the default values of each group.
inline qel::CAudioParamInfo* makeInfo(char const* name, Groups const& defaults, qel::CAudioParamStorageInfo layout = doubles(),
                                      bool storable = false) {
  auto* info = new qel::CAudioParamInfo();
  info->Name = qel::CString(name);
  info->Info = layout;
  info->IsStorable = storable;
  for (size_t g = 0; g < defaults.size(); ++g) {
    auto c = change(g == 0 ? 9999 : int(g), 0, defaults[g], true, layout);
    EXPECT_TRUE(info->DefValues.setElements(c));
  }
  return info;
}

// The host bridge of the plug-in core, recording what it is told and, when asked, checking from
// another thread that the parameter's mutex is free while it is told.
class HostBridge : public qel::CAudioExtParamHostBridge {
public:
  void setAutomationValue(int index, double value) override;

  std::vector<std::pair<int, double>> notices;
  qel::CAudioParam* probe = nullptr;
  std::vector<bool> freeWhenTold;
};

// The host parameter's listener as the external parameters will have it: it queues a notice on
// the change's outermost lock holder unless it made the change itself.
class HostParamListener : public qel::CUpdateListener {
public:
  HostParamListener(qel::CAudioParam* param, HostBridge* to, int hostIndex) : bridge(to), index(hostIndex) {
    setUpdateNotifier(param->getCollector(), param);
  }
  ~HostParamListener() override { setUpdateNotifier(nullptr, nullptr); }
  void onUpdate(qel::CUpdateData const* data) override {
    auto const* update = static_cast<qel::CAudioParamUpdateData const*>(data);
    ++told;
    if (update->Originator == this || update->Change->ElementCount < 1)
      return;
    update->Sync->queueAutomation(bridge, index, update->Change->Values[0]);
  }

  HostBridge* bridge;
  int index;
  int told = 0;
};

// "plugin" with its "audio-env" and "param-collector" under a shared root.
class Instance {
public:
  Instance();
  ~Instance();
  Instance(Instance const&) = delete;
  Instance& operator=(Instance const&) = delete;

  qel::CAudioParam* param(char const* name) { return collector->getParam(qel::CString(name)); }
  // A defined parameter (the description is kept by the instance, and named "audio." + the rest
  // for a "plugin." parameter, else "desc." + the name).
  qel::CAudioParam* defined(char const* name, Groups const& defaults, qel::CAudioParamStorageInfo layout = doubles(),
                            bool storable = false);
  void setProcessing(bool on) {
    qel::CSyncKeeperSpin keep(env->spinLock);
    env->isProcessing = on;
  }
  int pendingCount() { return collector->getPendingCount(); }
  // One chunk of the plug-in core: take the pending list, distribute it, release it. Memory is
  // given here: a hand-out refused is a fault of the case.
  void runChunk() {
    qel::CAudioEventList* list = collector->takePendingEvents();
    EXPECT_TRUE(collector->distributeEvents(list)) << "an event's hand-out was refused";
    collector->releaseEventList(list);
  }

  SharedRoot shared;
  qel::CObjectHandlers handlers[2];
  qel::CObject* plugin = nullptr;
  qel::CAudioEnv* env = nullptr;
  qel::CAudioParamCollector* collector = nullptr;
  std::vector<qel::CAudioParamInfo*> infos;
};

inline qel::CAudioParamDist queued() { return qel::CAudioParamDist(nullptr, nullptr, false); }

} // namespace qeltest
