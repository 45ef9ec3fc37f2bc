#pragma once
// The audio environment of one plug-in instance (class tag "audio:audio-env", the object
// "audio-env" under "plugin"): the values that the audio thread, the host adapter, the parameter
// side and the visualisation side all read: sample rate, the graph's latency, the running audio
// time, the processing state and the visualisation frame rates. Its spin lock is the instance's
// short lock for everything that the audio thread exchanges with the other threads: besides the
// fields marked below it guards the parameter collector's pending event list and the
// visualisation collector's published attachments. The lock is held only around short reads and
// writes, never across a call that could block. The audio thread only tries it, once per host
// block, never per sample: a holder that the scheduler takes off the processor delays what the
// lock guards by a block, never a block itself.
//
// The latency is written by the output process while the graph runs and read by the host adapter
// on another thread, so it is atomic. The class also owns the process-wide seed from which modules
// start their random generators: it is set once at library start from the time of day and handed
// out one value per module (`takeSeed`); modules of several instances may start at once, so the
// seed is atomic as well and no two modules of a process receive the same one.

#include <atomic>
#include <cstdint>

#include "Core/CObject.h"
#include "Core/CSyncObject.h"

namespace qel {

class CDCDAWContext;
class CAudioParamCollector;
class CAudioVizCollector;

class CAudioEnv : public CObject {
public:
  CAudioEnv() = default;
  ~CAudioEnv() override = default;

  // A new environment from the pooled allocator with the initial values below; null when the
  // allocator has no memory.
  static CObject* create();

  // The current seed; the member moves on by one.
  static int32_t takeSeed() { return rndinit.fetch_add(1, std::memory_order_relaxed); }

  CSpinLock spinLock;
  bool isProcessing = false;        // under the lock: the host has processing switched on
  double sampleRate = 44100.0;      // written under the lock; the audio thread reads it without
  std::atomic<int32_t> latency{0};  // samples of latency of the instance's graph
  double time = 0.0;                // seconds at the start of the chunk being processed (core only)
  double timeStamp = 0.0;           // under the lock: audio time stamp of the visualisation data
  double vizRate = 30.0;            // frames per second the meters produce for
  double requestedVizRate = 30.0;   // under the lock: the rate the user interface asked for

  // The next random seed of the process.
  static std::atomic<int32_t> rndinit;
  // The start value: (seconds of the time of day mod 1000) × 1,000,000 + microseconds, exclusive-or
  // the low 32 bits of an address on the caller's stack.
  static int32_t initialSeed();
};

// What every process of an instance receives at creation; lives as long as the plug-in core.
struct CAudioProcessEnv {
  CAudioEnv* audioEnv = nullptr;
  CDCDAWContext* context = nullptr;
  CAudioParamCollector* paramCollector = nullptr;
  CAudioVizCollector* vizCollector = nullptr;
};

} // namespace qel
