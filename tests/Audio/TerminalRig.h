#pragma once
// A terminal process made from a definition built by hand, fed chunk by chunk from one source edge
// and read by a plain process as its one downlink. Each module parameter is allocated under its
// own name and mirrored from an instance parameter "plugin.<name>" that the test sets.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioParamDef.h"
#include "Audio/AudioTestSupport.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/HeapCounter.h"
#include "Audio/ParamTestSupport.h"
#include "Audio/Processes/CAudioModule.h"
#include "Support/RefuseBlocks.h"

namespace qeltest {

struct AllocSpec {
  char const* name;
  int index;
  double value;
  Attrs attrs;
  bool bound = true; // false: nothing mirrors it, its copy holds no values
};

class TerminalRig {
public:
  TerminalRig(char const* classTag, qel::CObject::TCreate create) : tag(classTag) {
    qel::CObject::registerHandlers(handlers[0]);
    qel::CObject::registerHandlers(handlers[1]);
    qel::CObject::registerCreator(qel::CString(tag), create, &handlers[0]);
    qel::CObject::registerCreator(qel::CString("audio:param-alloc"), &qel::CAudioParamAllocDef::create, &handlers[1]);
    env.audioEnv = inst.env;
    env.context = &context;
    env.paramCollector = inst.collector;
  }
  ~TerminalRig() {
    if (process.get() != nullptr)
      process->disconnect();
    process = nullptr;
    qel::CObject::Creators.erase(qel::CString(tag));
    qel::CObject::Creators.erase(qel::CString("audio:param-alloc"));
  }
  TerminalRig(TerminalRig const&) = delete;
  TerminalRig& operator=(TerminalRig const&) = delete;

  // Builds the definition and the process "plugin.t"; the first error line, empty on success.
  std::string make(Attrs const& attrs, std::vector<AllocSpec> const& allocs) {
    qel::CObject* def = nullptr;
    std::string err = firstLine(inst.shared.get()->addChild(def, qel::CString(tag), qel::CString("t"), false));
    if (!err.empty())
      return err;
    for (auto const& a : attrs)
      def->setAttribute(qel::CString(a.first), qel::CString(a.second), false);
    for (AllocSpec const& a : allocs) {
      qel::CObject* alloc = nullptr;
      if (!(err = firstLine(def->addChild(alloc, qel::CString("audio:param-alloc"), qel::CString(a.name), false))).empty())
        return err;
      alloc->setAttribute(qel::CString("param-name"), qel::CString(a.name), false);
      alloc->setAttribute(qel::CString("index"), qel::CString(std::to_string(a.index).c_str()), false);
      for (auto const& x : a.attrs)
        alloc->setAttribute(qel::CString(x.first), qel::CString(x.second), false);
      if (!(err = firstLine(alloc->init())).empty())
        return err;
      std::string const own = std::string("plugin.") + a.name;
      if (!a.bound) {
        params.push_back(nullptr);
        continue;
      }
      params.push_back(inst.defined(own.c_str(), {{a.value}}));
      inst.collector->addParamNameRemap(qel::CString(("plugin.t." + std::string(a.name)).c_str()), qel::CString(own.c_str()));
    }
    if (!(err = firstLine(def->init())).empty() || !(err = firstLine(def->initChilds())).empty())
      return err;
    definition = dynamic_cast<qel::CAudioProcessDefBase*>(def);
    qel::CPtrKeeper<qel::CAudioProcessBase*> made;
    err = firstLine(definition->createProcess(made, &name, &env, 0, 0, manager, true, true));
    process = made.Ptr;
    made.Ptr = nullptr;
    return err;
  }

  // Connects a source of `channels` channels (channel k in group groups[k], 0 when not given) at
  // the rate, with the latency on every channel, and `downlinks` plain consumers.
  void connect(int channels, double rate, int latency = 0, std::vector<int> const& groups = {}, int downlinks = 1) {
    qel::CAudioBlock layout[16];
    for (int k = 0; k < channels; ++k) {
      layout[k].channel = k;
      layout[k].group = k < int(groups.size()) ? groups[k] : 0;
      layout[k].latency = latency;
    }
    source = &process->mainPort->sources.add();
    source->configSerial = &process->configSerial;
    process->updatePortDataObjsList();
    source->initConfig(rate, layout, channels);
    sourceChannels = channels;
    // What the plug-in core does on its set-up thread for an instance's delay lines.
    if (std::string(tag) == "audio:modDelay") {
      ASSERT_TRUE(context.delayMemory.reserve(channels, qel::CDSPDelayMemory::ringSamplesFor(rate)));
    }
    for (int i = 0; i < downlinks; ++i) {
      sinks.emplace_back(new qel::CAudioProcessBase());
      sinks.back()->blockManager = manager;
      ASSERT_TRUE(process->attachDownlink(sinks.back().get(), 0, 0));
    }
  }

  // A second source of `channels` channels on input port 1, fed with `dryIn` every chunk.
  void connectDry(int channels, double rate, std::vector<int> const& groups = {}) {
    qel::CAudioBlock layout[16];
    for (int k = 0; k < channels; ++k) {
      layout[k].channel = k;
      layout[k].group = k < int(groups.size()) ? groups[k] : 0;
    }
    dry = &process->getInputPort(1)->sources.add();
    dry->configSerial = &process->configSerial;
    process->updatePortDataObjsList();
    dry->initConfig(rate, layout, channels);
    dryChannels = channels;
  }

  void set(int param, double value, int group = 0) {
    params[param]->setElements(change(group, 0, {value}, true), nullptr, queued());
  }

  // One chunk: parameter events distributed, each channel's samples from `in` (channel k takes
  // in[k], or in[0] when there are fewer), the terminal run, every channel of the first sink read.
  std::vector<std::vector<double>> chunk(std::vector<std::vector<double>> const& in) {
    inst.runChunk();
    int const n = int(in[0].size());
    for (int k = 0; k < sourceChannels; ++k) {
      std::vector<double> const& from = in[k < int(in.size()) ? k : 0];
      qel::dspblk b = manager->alloc((n > 0 ? n : 1) * 8);
      for (int j = 0; j < n; ++j)
        b[j] = from[j];
      source->channels[k].data = b;
      inPtrs[k] = b;
    }
    source->sampleCount = n;
    for (int k = 0; dry != nullptr && k < dryChannels; ++k) {
      qel::dspblk b = manager->alloc((n > 0 ? n : 1) * 8);
      for (int j = 0; j < n; ++j)
        b[j] = dryIn[j % dryIn.size()] + k;
      dry->channels[k].data = b;
      dryPtrs[k] = b;
    }
    if (dry != nullptr)
      dry->sampleCount = n;
    long const heap = heapCallCount();
    if (refuseBlocks) {
      // The free blocks go first: every block the terminal asks for is a new one, and refused.
      for (int k = 0; k < qel::CDSPBlockManager::kLargeClass; ++k)
        manager->freeBlocksBeyond(k, 0);
      qeltest::RefuseBlocks refuse;
      process->process();
      refusedBlocks = refuse.refused();
    } else {
      process->process();
    }
    heapCalls = heapCallCount() - heap;
    std::vector<std::vector<double>> out;
    for (auto& s : sinks) {
      EXPECT_TRUE(s->acquireInputData());
      if (&s == &sinks.front()) {
        for (int k = 0; k < s->mainPort->channelCount; ++k) {
          double const* d = s->mainPort->slotData[k]->data;
          out.emplace_back(d, d + s->sampleCount);
          outPtrs[k] = d;
        }
      }
      s->closeInputData();
    }
    return out;
  }
  std::vector<std::vector<double>> chunk(std::vector<double> const& in) { return chunk(std::vector<std::vector<double>>{in}); }

  qel::CAudioProcessTerminalBase* terminal() const { return static_cast<qel::CAudioProcessTerminalBase*>(process.get()); }
  template <class M>
  M* module(int slot) const {
    return static_cast<M*>(terminal()->moduleSlots[slot].module.get());
  }

  char const* tag;
  Instance inst;
  qel::CObjectHandlers handlers[2];
  qel::CDCDAWContext context;
  qel::CDSPBlockManager* manager = context.getBlockManager(0);
  qel::CAudioProcessEnv env;
  qel::CString name{"plugin.t"};
  qel::CAudioProcessDefBase* definition = nullptr;
  qel::CPtrKeeper<qel::CAudioProcessBase*> process;
  qel::CAudioProcessPortData* source = nullptr;
  int sourceChannels = 0;
  qel::CAudioProcessPortData* dry = nullptr;
  int dryChannels = 0;
  std::vector<double> dryIn{-7.0}; // channel k of the dry input carries these plus k
  double const* dryPtrs[16] = {};
  std::vector<std::unique_ptr<qel::CAudioProcessBase>> sinks;
  std::vector<qel::CAudioParam*> params;
  long heapCalls = 0;
  // While set, the terminal's run in `chunk` has every block it asks for refused, as an audio
  // thread whose memory ran out; `refusedBlocks` counts them.
  bool refuseBlocks = false;
  int refusedBlocks = 0;
  // The blocks of the last chunk: each source channel's, and each channel's at the first sink.
  double const* inPtrs[16] = {};
  double const* outPtrs[16] = {};
};

inline std::vector<double> ramp(int n, double from = 1.0) {
  std::vector<double> v(n);
  for (int j = 0; j < n; ++j)
    v[j] = from + j;
  return v;
}

} // namespace qeltest
