#pragma once
// An instance's visualisation side without the plug-in core: the parameter side of
// ParamTestSupport.h, the shared enable description "audio.param-enable-viz" (a single value,
// single group and element, default 0), and a visualisation collector under "plugin" built as the
// description builds it. `block` is one audio block's part of the plug-in core; `EnableLog`
// records the changes of one enable parameter as its listeners see them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/AudioTestSupport.h"
#include "Audio/ParamTestSupport.h"

namespace qeltest {

class VizTree {
public:
  // On an instance of its own, or on `on` (which outlives the tree); without the enable
  // description when `withEnableDef` is false.
  explicit VizTree(bool withEnableDef = true, Instance* on = nullptr)
      : own(on == nullptr ? new Instance() : nullptr), inst(on == nullptr ? *own : *on) {
    reg("audio:viz-collector", &qel::CAudioVizCollector::create, 0);
    reg("audio:param", [] { return static_cast<qel::CObject*>(new qel::CAudioParamDef()); }, 1);
    qel::CObject* audio = addPlain(inst.shared.get(), "audio");
    if (!withEnableDef)
      return;
    qel::CObject* made = nullptr;
    EXPECT_EQ(firstLine(audio->addChild(made, qel::CString("audio:param"), qel::CString("param-enable-viz"), false)), "");
    enableDef = static_cast<qel::CAudioParamDef*>(made);
    enableDef->Info.Info = doubles(1, true, true);
    enableDef->Info.IsGlobal = true;
    std::vector<double> const defaults{0.0};
    auto c = change(9999, 0, defaults, true, enableDef->Info.Info);
    if (!enableDef->Info.DefValues.setElements(c))
      ADD_FAILURE() << "the defaults were refused a block";
  }
  ~VizTree() {
    for (char const* tag : {"audio:viz-collector", "audio:param"})
      qel::CObject::Creators.erase(qel::CString(tag));
  }
  VizTree(VizTree const&) = delete;
  VizTree& operator=(VizTree const&) = delete;

  // Under `parent`, or the instance's "plugin" when null.
  long build(qel::CAudioVizCollector*& collector, Attrs const& attrs, char const* name = "viz-collector",
             qel::CObject* parent = nullptr) {
    qel::CObject* made = nullptr;
    if (long err = (parent ? parent : inst.plugin)->addChild(made, qel::CString("audio:viz-collector"), qel::CString(name), false))
      return err;
    collector = dynamic_cast<qel::CAudioVizCollector*>(made);
    for (auto const& a : attrs) {
      if (long err = made->setAttribute(qel::CString(a.first), qel::CString(a.second), false))
        return err;
    }
    long err = made->init();
    if (!err)
      err = made->initAttrs();
    if (!err)
      err = made->initChilds();
    return err;
  }
  qel::CAudioVizCollector* make() {
    qel::CAudioVizCollector* collector = nullptr;
    EXPECT_EQ(firstLine(build(collector, kDescription)), "");
    return collector;
  }

  // One audio block's part of the plug-in core: the changes under the lock, then applied.
  void block(qel::CAudioVizCollector* collector) {
    qel::CPtrKeeper<qel::CAudioVizCollector::CAttachments*> changes;
    bool slotsChanged = true;
    {
      qel::CSyncKeeperSpin lock(inst.env->spinLock);
      collector->acquireLatestAttachments(changes, slotsChanged);
    }
    EXPECT_FALSE(slotsChanged);
    collector->updateAttachments(changes, slotsChanged);
  }

  Attrs const kDescription = {
      {"env", "^audio-env"}, {"param-collector", "^param-collector"}, {"export-slot-param", ""}, {"export-color-param", ""}};
  std::unique_ptr<Instance> own;
  Instance& inst;
  qel::CAudioParamDef* enableDef = nullptr;

private:
  void reg(char const* tag, qel::CObject::TCreate create, int slot) {
    qel::CObject::registerHandlers(handlers[slot]);
    EXPECT_EQ(qel::CObject::registerCreator(qel::CString(tag), create, &handlers[slot]), 0);
  }
  qel::CObjectHandlers handlers[2];
};

// The value changes of one parameter in order (layout records aside): the first value and the
// change's origin.
class EnableLog : public qel::CUpdateListener {
public:
  explicit EnableLog(qel::CAudioParam* watched) : param(watched) { setUpdateNotifier(param->getCollector(), param); }
  ~EnableLog() override { setUpdateNotifier(nullptr, nullptr); }
  EnableLog(EnableLog const&) = delete;
  EnableLog& operator=(EnableLog const&) = delete;
  void onUpdate(qel::CUpdateData const* data) override {
    auto const* update = static_cast<qel::CAudioParamUpdateData const*>(data);
    if (update->Change->Group == qel::CAudioParamStorage::kLayoutGroup || update->Change->ElementCount < 1 ||
        update->Change->Values == nullptr)
      return;
    values.push_back(update->Change->Values[0]);
    origins.push_back(update->Originator);
  }

  qel::CAudioParam* param;
  std::vector<double> values;
  std::vector<void const*> origins;
};

} // namespace qeltest
