#pragma once
// The signal analysis of one meter channel: a smoothed mean square of the input (A), a follower on
// it with instant attack and timed release (C), the extreme of each analysis frame of L samples
// (F), and the extreme over a sliding window of the last N frame extremes (H). Three modes:
//   level        maxima of the signal power;
//   compression  minima, optionally relative to a slow average of the power (the bias, D);
//   difference   the ratio of the mean squares of two inputs (A over B); with the bias, the ratio
//                relative to its slow average, with frames and window on minima.
// The meter module owns one by value: it fills the settings (mode flags, gains, N, L, the times,
// use-bias), calls `reset` with its block manager and sample rate, then calls `analyser` on each
// piece of a chunk and reads A, B, C, F and H. All of it runs on the audio thread; nothing
// allocates after `reset`, which takes the window's ring from the block manager. Where the manager
// refuses the ring, the meter analyses nothing (it reads its initial values) until a later `reset`
// gets one.
//
// A smoother y += (x - y) × k with k from a time constant T has its half-power point at
// 1 / (1.362 × T) Hz. A release time below 0.0001 s means no release: the follower equals A.

#include <cstdint>

#include "Audio/CDSPBlockManager.h"
#include "Audio/CDSPWarmRanges.h"

namespace qel {

class CDSPModMeter {
public:
  using TAnalyser = void (CDSPModMeter::*)(double const*, double const*, int);

  CDSPModMeter() = default;
  CDSPModMeter(CDSPModMeter const&) = delete;
  CDSPModMeter& operator=(CDSPModMeter const&) = delete;

  // The coefficient of a time constant of `seconds` at the sample rate.
  static double coefficient(double seconds, double sampleRate);
  // Samples per analysis frame at a frame rate: sampleRate / frameRate rounded half away from zero,
  // at most INT32_MAX. Refuses (false, length unchanged) a rate that is not above 0 or lies above
  // the sample rate.
  static bool frameLengthFor(double sampleRate, double frameRate, int32_t& length);

  // After the settings are filled: chooses the analyser of the mode, computes the coefficients and
  // sets state and window to the initial value; the ring is taken anew from the manager (the
  // previous one returned first). N and L below 1 count as 1. False where the ring was refused.
  [[nodiscard]] bool reset(CDSPBlockManager& manager, double sampleRate);
  // Returns the ring to its manager (the module's destruction).
  void releaseRing();

  // Each does nothing for a count of 0 or less; level and compression read only the first input.
  // A meter without its ring analyses nothing.
  void analyseNothing(double const*, double const*, int) {}
  void analyseLevel(double const* x, double const* y, int count);
  void analyseCompression(double const* x, double const* y, int count);
  void analyseDifference(double const* x, double const* y, int count);

  // Two meters whose analysers can run in one loop: the same analyser and bias setting, both reset.
  static bool canPair(CDSPModMeter const& a, CDSPModMeter const& b) {
    return a.kind == b.kind && a.useBias == b.useBias && a.ring != nullptr && b.ring != nullptr;
  }
  // Runs the analysers of two such meters over their inputs (xa, ya for a; xb, yb for b) in one
  // loop, the two channels side by side in one vector. Each meter ends bit for bit where its own
  // analyser would: every per-sample step is the same operation on the same operands, and frame
  // ends are taken where each meter's own frames end.
  static void analysePair(CDSPModMeter& a, CDSPModMeter& b, double const* xa, double const* ya, double const* xb,
                          double const* yb, int count);
  // Two such pairs in one loop, m[0] with m[1] and m[2] with m[3] (inputs x[k], y[k] for m[k]); the
  // pairs may differ in analyser and bias. Each meter ends bit for bit where its own analyser
  // would.
  static void analyseTwoPairs(CDSPModMeter* const* m, double const* const* x, double const* const* y, int count);
  // Where the processor offers AVX, a level pair and a difference pair without bias (the editor's
  // two meters) run in vectors of four lanes: the difference pair's A and the level pair's A in
  // one, its B and the level pair's follower in another, which take the same smoother step. With
  // `use` false every pairing keeps to the two-lane form, so that both forms can be checked on one
  // machine; the previous setting is returned. Not for use while another thread analyses.
  static bool useFourLanes(bool use);

  // --- settings
  bool isDifference = false;
  bool isCompression = false;
  bool isInverted = false;  // for the meter module only
  double gain = 1.0;
  double peakGain = 1.0;
  int32_t windowLength = 1;  // N, frames in the window
  int32_t frameLength = 1;   // L, samples per frame
  double rmsTime = 0.15;
  double releaseTime = 0.0;
  double biasTime = 1.0;
  bool useBias = false;
  TAnalyser analyser = &CDSPModMeter::analyseLevel;
  // The analyser and, where it matters, the bias setting as one number, chosen with the analyser.
  int32_t kind = 0;
  double initialValue = 0.0;
  // --- coefficients
  double kRms = 1.0;
  double kRelease = 1.0;
  double kBias = 1.0;
  // --- state
  double A = 0.0;  // mean square of the first input (or of the bias-relative power)
  double B = 0.0;  // mean square of the second input
  double C = 0.0;  // follower; in difference mode with bias the last normalised ratio
  double D = 0.0;  // bias average
  double H = 0.0;  // window extreme (output)
  double F = 0.0;  // extreme of the current frame
  int32_t frameLeft = 1;
  // --- window
  double* ring = nullptr;  // N frame extremes, written downward from N - 1
  double fillValue = 0.0;
  double E = 0.0;          // current extreme of the window
  int32_t hold = 0;        // frames before E leaves the window
  int32_t writeIndex = 0;
  int32_t ringSize = 1;
  int32_t lastIndex = 0;
  dspblk ringBlock = nullptr;
  // Memory to fetch while the analysis runs, or null: the four-lane loop takes it from any of its
  // meters and leaves in it what it did not reach.
  CDSPWarmRanges* warm = nullptr;

private:
  // The frame end: the window takes F; `isMax` says whether greater values are more extreme.
  template <bool isMax>
  void windowStep();
  template <int kind>
  static void endPiece(void* state, CDSPModMeter& a, CDSPModMeter& b, int piece);
  template <int kind>
  static void runPair(CDSPModMeter& a, CDSPModMeter& b, double const* xa, double const* ya, double const* xb,
                      double const* yb, int count);
  template <int kindP, int kindQ>
  static void runTwoPairs(CDSPModMeter* const* m, double const* const* x, double const* const* y, int count);
  template <bool levelFirst>
  static void runLevelAndDifference(CDSPModMeter* const* m, double const* const* x, double const* const* y, int count);
  template <int kindP>
  static void runTwoPairsFor(int kindQ, CDSPModMeter* const* m, double const* const* x, double const* const* y, int count);
};

} // namespace qel
