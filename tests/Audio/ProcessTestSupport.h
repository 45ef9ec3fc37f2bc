#pragma once
// Helpers for tests of graph processes: an edge that the test feeds as the plug-in core feeds the
// main process, a consumer that receives a process's output, and value stores filled by hand in
// place of the instance's parameters.

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/ParamTestSupport.h"

#include <vector>

namespace qeltest {

class NullDef : public qel::CAudioProcessDefBase {
public:
  qel::CAudioProcessBase* createProcessObject() const override { return nullptr; }
};

inline int refCount(double const* block) {
  return qel::CDSPBlockManager::header(const_cast<qel::dspblk>(block))->refCount;
}

// Layout entry: channel word, group and latency.
inline qel::CAudioBlock word(int w, int group = 0, int latency = 0) {
  qel::CAudioBlock b;
  b.channel = w;
  b.group = group;
  b.latency = latency;
  return b;
}

inline qel::CAudioProcessPortData* addSource(qel::CAudioProcessBase& p, std::vector<qel::CAudioBlock> const& layout,
                                            double rate = 44100.0) {
  qel::CAudioProcessPortData& d = p.getInputPort(0)->sources.add();
  d.configSerial = &p.configSerial;
  p.updatePortDataObjsList();
  d.initConfig(rate, layout.data(), int(layout.size()));
  return &d;
}

// One new block per channel record of the edge, sample i of record k being value(k, i).
template <class F>
void feed(qel::CDSPBlockManager& manager, qel::CAudioProcessPortData* d, int n, F value) {
  for (int k = 0; k < d->channelCount; ++k) {
    qel::dspblk b = manager.alloc(n * 8);
    for (int i = 0; i < n; ++i)
      b[i] = value(k, i);
    d->channels[k].data = b;
  }
  d->sampleCount = n;
}

// Group 0 of a store of doubles, one component per element.
inline void setValues(qel::CAudioParamStorageP& store, std::vector<double> const& values) {
  if (!store.isDefined())
    store.setInfo(doubles());
  EXPECT_TRUE(store.setElements(change(0, 0, values, true)));
}

// The blocks that a consumer's edge received, by channel number; each is then released and
// forgotten by the edge.
inline std::vector<double*> takeOutput(qel::CAudioProcessPortData& d) {
  std::vector<double*> out;
  for (int k = 0; k < d.channelCount; ++k) {
    out.push_back(d.channels[k].data);
    d.channels[k].data = nullptr;
  }
  return out;
}

} // namespace qeltest
