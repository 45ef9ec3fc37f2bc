#pragma once
// A delay line for one channel of 64-bit samples, delaying by a whole number of samples.
//
// The recent signal lives in a ring of equal-length blocks taken lazily from a block manager, so a
// line sized for a long delay holds memory only for the part of the ring that has been touched. The
// ring always keeps room for the longest delay in use (a change waiting behind a fade included)
// plus `MarginSampleCount` samples, and at least
// `reservedDelay`; its block count is the smallest whose length holds that. Two taps read it back:
// the main tap gives the output; the feedback tap, when enabled, adds a delayed and scaled copy of
// the stored signal to what is written. A tap whose delay or gain changes fades from the old to the
// new reading with a raised-cosine crossfade of `fadeLength` samples, whose coefficients come from
// a second-order recurrence (one sine and one cosine per fade). While a tap fades, one further
// change waits: only the last request is kept, and asking for the running fade's target cancels
// it; at the end of the fade the waiting change starts the next fade at once. A line that was just
// cleared takes the next change at once, without a fade.
//
// Output is exact: with a fixed delay d, output sample t is input sample t - d (delay 0 passes the
// input through, also in place); during a fade from a to b, output sample k of the fade is
// (c + 0.5) x[t - a] + (0.5 - c) x[t - b] with c = 0.5 cos(k pi / L). The output does not depend on
// how the input is cut into `process` calls. Samples that the ring does not hold (before a clear,
// or older than the ring kept when it was resized) read as `fillValue`: 0.0, or the first input
// sample after a clear when the line primes from its input.
//
// The main tap's gain is carried through changes like the feedback tap's but never scales the
// output. A fade length of 0 makes a change take effect at the next sample. The feedback tap is
// enabled only through `enableFeedback`; its delays are meant to be at least `MarginSampleCount`
// samples, since a fading feedback tap reads a whole piece before it writes it.
//
// Two ways to hold the history:
// - Blocks (`configure`): the ring's blocks come lazily from a block manager and the ring grows and
//   shrinks with the delays in use. The process ports' latency delayers work this way.
// - Reserved history (`configureReserved`): the ring is one array from the instance's
//   `CDSPDelayMemory`, made and written on the set-up thread, that holds the longest delay a user
//   can set. The ring never changes size, so a raised delay fades to what was really played that
//   long ago, and no delay change, however large, takes or touches memory on the audio thread.
//   Delays beyond the reserved one are held there. Samples from before the last clear read as the
//   fill value, counted from the clear, without filling anything. With `startFadeLength` above 0
//   (a line that starts while the instance already plays), the signal written after a clear comes
//   out with a raised-cosine fade-in of that many samples, at whatever delay, so it never starts
//   with a step. When no ring of the right size is
//   free, the line waits for one (trying again at each `process` call) and meanwhile passes its
//   input through at delay 0 and outputs the fill value at any other delay.
//
// Threads: a line is used by one thread at a time, the one that processes its owner (or while
// processing is stopped); it takes no locks. In steady state (fixed delays) `process` allocates
// nothing. With blocks, a change that grows the ring makes a new slot array (pooled, or the system
// heap beyond 510 slots) before the tap takes the change, which is refused whole where that array
// is (the tap's setter answers false), and may take one block at once; the blocks of new slots are taken when the
// signal reaches them, and the blocks that a shrink or a clear gives back wait on the block
// manager's free lists for the next growth. A block the manager refuses leaves its slot empty: a
// call that needs it puts out the fill value from there on and leaves the line where it stood, for
// a later call to take the block. With reserved history nothing is taken at all.
//
// The line relies on its owner for: `configure` before the first `process`, a block length of at
// least 1, non-negative delays, and a block manager (or history memory) that outlives the line's
// hold on it.

#include <cstdint>

#include "Audio/CDSPBlockManager.h"
#include "Audio/CDSPDelayMemory.h"
#include "Core/CBuffer.h"
#include "Core/CMemoryBlockPoolAllocator.h"

namespace qel {

class CDSPModDelay : public CCheckedObject {
public:
  // The longest piece processed in one step, and the room kept beyond the longest delay. (A steady
  // call on reserved history that needs no cut at the ring's end is copied in one pass whatever its
  // length: with no fade and no feedback, each sample is read before its place is written.)
  static constexpr int MarginSampleCount = 256;

  class CTap {
  public:
    // Asks for a new delay (samples, at least 0) and gain; see the class comment for the rules.
    // False where the ring's larger slot array is refused: the tap and the ring as they were.
    [[nodiscard]] bool setDelay(int d, double g);
    // Takes a new delay and gain at once, without a fade: a running fade ends on the spot and a
    // waiting change is dropped. For an owner that has played nothing since the line was last
    // emptied, where a fade would only mix in the fill value. False as for setDelay.
    [[nodiscard]] bool setDelayAtOnce(int d, double g);

    CDSPModDelay* owner = nullptr;
    int32_t delay = 0;          // the delay in use; while fading, the one the fade goes to
    int32_t previousDelay = 0;  // while fading, the one it comes from
    int32_t queuedDelay = 0;    // waiting for the end of the fade; -1 for none
    double gain = 0.0;
    double previousGain = 0.0;
    double queuedGain = 0.0;    // negative for none
    bool fading = false;
    double fadeCos = 0.0;       // crossfade coefficient c of the next sample
    double fadeCosPrev = 0.0;   // c of the sample before
    double fadeCosStep = 0.0;   // 2 cos(pi / L)
    int32_t fadeRemaining = 0;

  private:
    friend class CDSPModDelay;
    void startFade();
    void endFade();
  };

  using TProcessFunction = void (CDSPModDelay::*)(double const* in, double* out, int n);

  CDSPModDelay() = default;
  CDSPModDelay(CDSPModDelay const&) = delete;
  CDSPModDelay& operator=(CDSPModDelay const&) = delete;
  // Releases every block of the ring.
  ~CDSPModDelay() override;

  // (Re)initialises and empties the line: no blocks, delay 0 with gain 0.5, no feedback, fill value
  // 0.0, just cleared, and a ring sized for the reserved delay (a few slots lie in the line itself;
  // a longer slot array refused throws std::bad_alloc, the line then without a ring, to be dropped).
  void configure(CDSPBlockManager* manager, int blockLen, int fadeLen, int reserved, bool prime);
  // The same with reserved history: a ring from `memory` for delays up to `maxDelay` samples. The
  // block length is lowered where the ring would not hold it.
  // With a channel (0 or more) the line shares that channel's ring and, when the channel's last
  // line wrote it up to the end of the previous chunk with the same layout, goes on from there
  // with its history (a channel moved to another group); otherwise it holds a ring alone. While
  // another line still holds the channel's ring, this one writes in that line's layout and place.
  void configureReserved(CDSPDelayMemory* memory, int blockLen, int fadeLen, int maxDelay, bool prime, int channel = -1);
  // Gives the reserved ring back; the line then waits for one as when none was free.
  void releaseMemory();
  // The line works on reserved history (whether or not it holds its ring yet).
  bool usesReservedHistory() const { return historyMemory != nullptr; }
  // The line holds a ring of reserved history.
  bool holdsHistory() const { return arena != nullptr; }
  // Takes n samples as `process` does, what comes out dropped: for an owner without a block for
  // the output, so that the history and the fades go on all the same.
  void processDropping(double const* in, int n);
  // Delays n samples; in and out may be the same buffer.
  void process(double const* in, double* out, int n) {
    // The steady case (every call of a fixed delay once the start is played) is tested first and
    // inline, so the delay module's chunk reaches the copying with one call.
    if (steadyTaps && arena != nullptr && !justCleared && !readsStart(mainTap.delay)) {
      if (steadyAvx)
        processSteadyAvx(in, out, n);
      else
        processSteadySse2(in, out, n);
      return;
    }
    processOther(in, out, n);
  }
  // Empties the ring and ends running fades, taking their waiting changes at once.
  void clear();
  // Sizes the ring for the delays in use; false where that needed a larger slot array and it was
  // refused (the ring as it was). A refused smaller one keeps the ring as it is: true.
  [[nodiscard]] bool updateBlockCount();
  // Gives the ring n slots, keeping the most recent signal that both sizes hold; false, the line as
  // it was, where the new slot array is refused.
  [[nodiscard]] bool setBlockCount(int n);
  // Room in the ring for a delay of that many samples (and the margin), made before a tap takes
  // it; false where the larger slot array is refused. Always true on reserved history.
  [[nodiscard]] bool makeRoomFor(int delay);
  // Releases every block of the ring; the slots keep their pointers (the first step of discarding
  // the ring).
  void freeBlocks();
  // Switches the feedback tap on or off; when on, it starts from the given delay and gain at once.
  // False where the ring could not be made to hold that delay: the feedback as it was.
  [[nodiscard]] bool enableFeedback(bool enabled, int delay, double gain);

  void processInner(double const* in, double* out, int n);
  void processInnerX(double const* in, double* out, int n);
  void processInnerFB(double const* in, double* out, int n);
  void processInnerFBX(double const* in, double* out, int n);

  // out[i] = in[i] + gain * feedback[i], in increasing order; feedback may overlap out.
  virtual void processFeedback(double gain, double const* in, double const* feedback, double* out, int n);
  // out[i] += in[i].
  virtual void processFeedbackInline(double const* in, double* out, int n);

  int getBlockCount() const { return historyMemory != nullptr ? arenaBlocks : ring.Count; }

  CDSPBlockManager* blockManager = nullptr;
  int32_t blockLength = 0;
  int32_t fadeLength = 0;
  double fillValue = 0.0;
  bool primeFromInput = false;
  int32_t reservedDelay = 0;
  bool feedbackEnabled = false;
  bool justCleared = false;
  CBuffer<dspblk, 48, CQelMemAllocator> ring;
  int32_t totalLength = 0;
  int32_t writeBlock = 0;
  int32_t writeOffset = 0;
  int32_t writeCounter = 0;
  TProcessFunction processFunction = nullptr;
  CTap mainTap;
  CTap feedbackTap;
  // Reserved history: where it comes from, the ring (null while waiting), its length in samples and
  // in blocks, and how many samples were written since the last clear (counted up to the ring's
  // length, beyond which every delay reads written samples).
  CDSPDelayMemory* historyMemory = nullptr;
  double* arena = nullptr;
  int32_t arenaSamples = 0;
  int32_t arenaBlocks = 0;
  int32_t requestedBlockLength = 0;
  int32_t writtenSinceClear = 0;
  int32_t startFadeLength = 0;
  // The channel whose ring the line shares (-1: a ring of its own), and where the ring's last
  // writer stopped.
  int32_t historyChannel = -1;
  CDSPDelayMemory::CMark* historyMark = nullptr;
  // No tap fades and the feedback tap is off (`processInner` is the process function).
  bool steadyTaps = false;
  // The copying runs in 256-bit steps; chosen once when the line is configured (tests clear it to
  // run the 128-bit steps on any processor).
  bool steadyAvx = false;

private:
  // The slots a ring needs for that delay and the margin.
  int blocksFor(int delay) const;
  // Sizes the ring for the delays in use where a tap changed within the room made for it.
  void fitRing();
  // Where a tap's delay reads: slot and offset.
  struct CReadPos {
    int slot;
    int offset;
  };
  CReadPos readPos(int d) const {
    int p = writeCounter - d;
    int q = p / blockLength;
    int count = getBlockCount();
    return {q >= count ? q - count : q, p - q * blockLength};
  }
  double* slot(int s) const { return arena != nullptr ? arena + long(s) * blockLength : ring[s]; }
  // The samples of a read of len samples at delay d in the current piece: straight from the ring,
  // or, where reserved history reaches before the last clear, through `scratch` with the fill value
  // in front.
  double const* readAt(CReadPos r, int d, int len, double* scratch) const;
  // Gives the samples of a read at delay d that come from before the last clear the fill value,
  // and fades in those that follow it (`startFadeLength`).
  void shapeStart(double* out, int d, int len) const;
  // Whether a read at delay d reaches before the last clear or into the fade-in after it.
  bool readsStart(int d) const { return arena != nullptr && writtenSinceClear - d < startFadeLength; }
  // Sets up the ring of reserved history once a ring is held.
  void layOutArena();
  // Takes a ring of reserved history when one is free; true when the line holds one.
  bool takeArena();
  // Records the layout and write position in the shared ring's mark, with the clock at which they
  // hold (-1: not a place the channel's next line goes on from).
  void storeMark(int64_t clock) {
    if (historyMark == nullptr)
      return;
    historyMark->clock = clock;
    historyMark->blockLength = blockLength;
    historyMark->totalLength = totalLength;
    historyMark->writeBlock = writeBlock;
    historyMark->writeOffset = writeOffset;
    historyMark->writeCounter = writeCounter;
    historyMark->writtenSinceClear = writtenSinceClear;
  }
  void selectProcessFunction();
  // Gives back the ring's blocks and its slots (set-up only).
  void dropRing();
  // Puts both taps, the fill value and the feedback switch back to a fresh line's and clears the
  // line (set-up only).
  void resetTaps();
  // A block for an empty slot, every sample set to the fill value; null when refused.
  [[nodiscard]] dspblk tryTakeBlock();
  // Whether the slot holds its samples, taking a block for an empty one.
  [[nodiscard]] bool prepare(int s) {
    if (arena == nullptr && ring[s] == nullptr)
      ring[s] = tryTakeBlock();
    return arena != nullptr || ring[s] != nullptr;
  }
  // The rest of a call whose slot's block was refused: the fill value comes out, and the line
  // stands where it is until a later call gets the block.
  void refusedBlock(double* out, int n) const;
  void fill(double* to, int n) const;
  // Advances the write position by a piece of len samples.
  void advance(int len) {
    writeOffset += len;
    writeCounter += len;
    int32_t const counted = totalLength + startFadeLength;
    if (writtenSinceClear < counted)
      writtenSinceClear = writtenSinceClear + len < counted ? writtenSinceClear + len : counted;
    if (writeOffset == blockLength) {
      writeOffset = 0;
      if (++writeBlock == getBlockCount()) {
        writeBlock = 0;
        writeCounter = totalLength;
      }
    }
  }
  // Ends fades of length 0 before a piece would mix a sample of them.
  static void settle(CTap& tap) {
    while (tap.fading && tap.fadeRemaining <= 0)
      tap.endFade();
  }
  // Mixes a fading tap's two readings into out and steps its coefficients.
  static void mix(CTap& tap, double const* oldRead, double const* newRead, double* out, int len);
  void processGeneral(double const* in, double* out, int n, bool withFeedback);
  // `process` where the steady case does not hold.
  void processOther(double const* in, double* out, int n);
  // `processInner` on reserved history once the read lies past the start's fade-in, in 128-bit and
  // in 256-bit steps (the latter only where the processor has AVX).
  void processSteadySse2(double const* in, double* out, int n);
  void processSteadyAvx(double const* in, double* out, int n);
  bool steadyOnePiece(int n, int32_t& w, int32_t& r) const;
  void steadyFinish(int n, int32_t w);
  // The steady case's pieces where the call does not fit in one.
  int32_t steadyPieces(double const* in, double* out, int n, int32_t w);
};

} // namespace qel
