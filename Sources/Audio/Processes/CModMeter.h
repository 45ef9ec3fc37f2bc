#pragma once
// The level meters ("audio:modMeter"): a terminal whose modules analyse one channel each and send
// the instance's visualisation collector one meter record per frame of audio. They pass no audio
// on (no output channels).
//
// CModStatsModule is the base of modules that measure: it cuts every chunk into pieces that end at
// frame ends, has the analysis done piece by piece (`processStats`) and, at the end of each frame,
// makes a record (`createVizData`) stamped with the audio time of the frame's middle and submits it
// to the visualisation named after the terminal's full name. A frame is the sample rate divided by
// the frame rate, rounded, made even and at least 32 samples. The frame rate is the definition's
// "fps"; without one it follows the audio environment's visualisation rate from frame to frame.
// A rate that is not above 0 or lies above the sample rate would give frames of no length: the
// default 30 frames per second stands in for it. The clock starts from the environment's time at
// every reset and runs on across chunks.
//
// CModMeterModule measures in level, compression or difference mode ("is-diff", "is-compression";
// "is-inverted" reports reciprocals) with one CDSPModMeter. Its ten parameters are the peak window
// (0), RMS time (1), gain (2), bias time (3), use-bias (4), release (5), peak gain (6), and the
// alternative RMS and release times (7, 8) that take over while "use-time2" (9) is on. A change of
// the gains rescales the next record; any other change restarts the statistics from their initial
// values. The difference mode compares the channel with the matching channel of input port 1, or
// with the module's second input, or with itself.
//
// Threads: everything runs on the thread that processes the graph. `init` asks the collector for
// the visualisation under the collector's lock the first time a module is built (a recycled module
// keeps it); submitting a record never waits. Once the window's ring is taken, a frame costs one
// record from the pooled allocator and nothing from the system heap.

#include <atomic>
#include <cstdint>

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CDSPModMeter.h"
#include "Audio/Processes/CAudioProcessTerminal.h"

namespace qel {

struct CAudioViz;
class CAudioVizData;

class CModStatsModule : public CAudioModule {
public:
  // The rate that stands in for a refused one, and the text of "fps" that is not a number.
  static constexpr double kDefaultRate = 30.0;
  static constexpr int32_t kMinFrameLength = 32;

  // Frame rate and visualisation source; the statistics stay off until the first update.
  void init() override;
  // When active: a new frame from the environment's current time, and the statistics reset.
  void clear() override;
  // When active: starts again as a new module starts, its frame rate taken anew (see `init`),
  // then as `clear`. A meter that wakes measures from there.
  void restart();
  // When active: as `restart` for a module that has analysed nothing since it was last cleared
  // (an idle meter made ready to wake): only its frames start anew from the current time, unless
  // the frame rate changed meanwhile, which restarts it.
  void restartUnused();

  virtual void resetStats() = 0;
  virtual void processStats() = 0;
  // A new record of the current values, or null when the pooled allocator has no memory (the frame
  // then goes without one); the caller fills channel, group, band and time.
  virtual CAudioVizData* createVizData() = 0;

  // The statistics step of one chunk of `sampleCount` samples.
  void processChunk();
  // The end of a frame whose samples have all been analysed: its record, filled and stamped (null
  // without memory), and the next frame's rate and length.
  CAudioVizData* closeFrame();
  // Hands a record of `closeFrame` to the visualisation (null: nothing); a module whose
  // visualisation is still not found drops it.
  void submit(CAudioVizData* record);
  // Looks the visualisation up when the module has none yet (on the audio thread the look-up
  // finds none while another thread holds the visualisations' lock).
  void findViz();

  // The rate used for lengths: the given one when it lies in (0, sample rate], else the default.
  static double usableRate(double rate, double sampleRate);
  // Samples per record at a rate: rounded, plus 1 when odd, at least 32.
  static int32_t recordFrameLength(double sampleRate, double rate);

  double frameRate = kDefaultRate;
  bool isOwnRate = false;
  int32_t pieceLength = 0;
  int32_t pieceOffset = 0;
  CAudioViz* viz = nullptr;
  double time = 0.0;  // seconds at the end of the samples analysed so far
  bool isActive = false;
  int32_t frameLength = kMinFrameLength;
  int32_t frameLeft = 0;
};

class CModMeterModule : public CModStatsModule {
public:
  enum : int {
    kPeakTime = 0,
    kRmsTime = 1,
    kGain = 2,
    kBiasTime = 3,
    kUseBias = 4,
    kRelease = 5,
    kPeakGain = 6,
    kRmsTime2 = 7,
    kRelease2 = 8,
    kUseTime2 = 9,
    kParamCount = 10
  };
  // A window longer than this many frames is held there (a ring of 8 MiB).
  static constexpr int32_t kMaxWindow = 1 << 20;

  CModMeterModule() = default;
  // Returns the window's ring to the block manager.
  ~CModMeterModule() override;

  void init() override;
  void update() override;
  void regParam0() override;
  void resetStats() override;
  void processStats() override;
  CAudioVizData* createVizData() override;

  // The longest chunk whose records `analyseTogether` holds back (16 frames of 32 samples).
  static constexpr int32_t kMaxPairChunk = 512;
  // Records of frames that end in one such chunk, at most.
  static constexpr int kMaxHeldRecords = kMaxPairChunk / kMinFrameLength + 1;
  // The statistics step over one chunk of at most kMaxPairChunk samples of one module, of two whose
  // analysers pair (`CDSPModMeter::canPair`), or of two such pairs (m[0] with m[1], m[2] with
  // m[3], all four with one sample count) in one loop, reading `chunkX` and `chunkY`. Each module
  // ends with the state and time that its own `processChunk` gives; the records of the frames that
  // end go to held[k] (heldCount[k] counts them), not yet to the visualisation.
  static void analyseTogether(CModMeterModule* const* m, int count, CAudioVizData* (*held)[kMaxHeldRecords], int* heldCount);

  // The analysers of one module, of a pair or of two pairs (as for `analyseTogether`) over `len`
  // samples of the chunk's inputs from `pos`; no frame ends before the last of them.
  static void analyseSpan(CModMeterModule* const* m, int count, int32_t pos, int32_t len);

  CAudioModuleParam params[kParamCount];
  CAudioBlock const** secondInput = nullptr;
  CDSPModMeter meter;
  // The chunk's two inputs as the analysis reads them; while the analysis waits for the end of the
  // chunk its terminal holds a reference to each block.
  double* chunkX = nullptr;
  double* chunkY = nullptr;
};

// Runs its active modules two by two where their analysers pair, each other one alone, and two
// pairs at a time in one loop. While the plug-in core runs a chunk (`CDCDAWContext::
// metersAtChunkEnd`), a meter without downlinks or running crossfades keeps its input blocks (it
// takes over the references of its input records, or adds its own where it cannot), finishes its
// chunk at once and leaves the analysis to `finishChunk`, which runs the modules of every meter
// that waits in one pass (the level meter's and the difference meter's pairs side by side). Each
// module's state, times and records are those of its own `processChunk`, and the records reach
// the visualisation in the order of the meters and their process sequences.
class CModMeter : public CAudioProcessTerminal<CModMeterModule> {
public:
  // A meter still waiting for the end of the chunk runs its analysis first.
  ~CModMeter() override;
  void process() override;
  // Both may change which modules are active and how their analysers pair.
  void update() override;
  void clear() override;
  // Runs the analysis that the waiting meters left and empties the context's list. Audio thread.
  static void finishChunk(CDCDAWContext& context);
  // While nobody looks at the meter (its enable parameter is off) it stays linked and configured,
  // but its edges are parked and it does not run: its producers hand it nothing. Waking restarts
  // its modules, so that the meter shows what a newly made one shows: levels and peak holds from
  // their initial values, frames from the current time. The modules reset their statistics when
  // the meter goes idle, while its memory is warm from its last chunk; waking, and making ready a
  // chunk ahead (`prepareWake`), only start their frames, unless the frame rate changed meanwhile.
  void setIdle(bool idle) override;
  void prepareWake() override;
  bool isIdle() const { return idle; }

  // Active modules that a meter lines up ahead of its chunks, and blocks it keeps to the chunk's
  // end, at most: a meter with more active modules analyses each chunk in its own `process`. Small,
  // since a meter may be made on the audio thread and must stay within the pooled allocator's size
  // classes.
  static constexpr int kMaxPlanned = 16;
  static constexpr int kMaxHeldBlocks = 2 * kMaxPlanned;

private:
  // Lines the active modules up as the no-frame-end path runs them: the pairs first, two by two,
  // then the modules that run alone.
  void plan();
  // Runs the active modules of the meters, in order, and submits their records.
  static void analyseMeters(CModMeter* const* meters, int count);
  // Most chunks end no frame (frames are 1600 samples at 48 kHz and 30 per second): then there are
  // no records to keep in order, and the pairs run four at a time with no batch. False, nothing
  // analysed, when a frame of an active module ends in the chunk or the meters differ in length.
  static bool analyseWithoutFrameEnds(CModMeter* const* meters, int count);
  // Gives back the blocks kept for the end of the chunk.
  void releaseChunk();
  bool waitsForChunkEnd = false;
  bool planValid = false;
  bool planFits = false;
  int8_t plannedCount = 0;
  int8_t plannedPairs = 0;  // planned[0, plannedPairs) run in pairs
  int8_t heldBlockCount = 0;
  CModMeterModule* planned[kMaxPlanned] = {};
  dspblk heldBlocks[kMaxHeldBlocks] = {};
};

class CModMeterDef : public CAudioProcessDefBase {
public:
  CModMeterDef() { s_count.fetch_add(1, std::memory_order_relaxed); }
  ~CModMeterDef() override { s_count.fetch_sub(1, std::memory_order_relaxed); }
  CModMeterDef(CModMeterDef const&) = delete;
  CModMeterDef& operator=(CModMeterDef const&) = delete;
  static CObject* create();
  CAudioProcessBase* createProcessObject() const override { return new CModMeter(); }
  // The editor's first look at a meter switches it on while audio plays.
  bool isMadeAhead() const override { return true; }
  bool isIdledByBypass() const override { return true; }
  // The meter definitions that the loaded descriptions hold: each names one visualisation, which
  // all the meters made from it feed, so the most visualisations whose records the audio thread
  // can be making at once.
  static int count() { return s_count.load(std::memory_order_relaxed); }

private:
  static inline std::atomic<int> s_count{0};
};

} // namespace qel
