#pragma once
// Two small leaves of the graph, each made from its own definition class.
//
// CModNode ("audio:modNode") is a junction: it hands every input block to each process linked
// after it under a raised reference count, unchanged and uncopied, with the same channel numbers,
// groups and latencies. The composite never instantiates it (it links around junctions), but a
// junction made as a process of its own works as described.
//
// CModOutput ("audio:modOutput") ends an instance's graph: it publishes the graph's latency (the
// largest latency of its inputs) to the audio environment whenever its input configuration
// changes, and carries the format of the host's output buffers, which the host binding writes
// before every host block and the core reads when it copies the output process's inputs out.

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"

namespace qel {

class CModNode : public CAudioProcessBase {
public:
  CModNode() = default;
  ~CModNode() override = default;

  void update() override;
  void process() override;
};

class CModOutput : public CAudioProcessBase {
public:
  CModOutput() = default;
  ~CModOutput() override = default;

  void update() override;

  bool is64Bit = false;         // the host's buffers hold doubles; floats otherwise
  bool isInterleaved = false;   // one buffer of frames; one buffer per channel otherwise
  int32_t hostChannelCount = 0; // input channels numbered at or above it are not copied
};

class CModNodeDef : public CAudioProcessDefBase {
public:
  static CObject* create();
  CAudioProcessBase* createProcessObject() const override { return new CModNode(); }
};

class CModOutputDef : public CAudioProcessDefBase {
public:
  static CObject* create();
  CAudioProcessBase* createProcessObject() const override { return new CModOutput(); }
};

} // namespace qel
