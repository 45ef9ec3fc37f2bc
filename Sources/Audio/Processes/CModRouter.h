#pragma once
// The channel router: a graph process that maps its input channels to output channels by the
// integer table in parameter "routing". In input mode (definition attribute "is-output" false) the
// table is indexed by input channel and names where each input goes (1-based, 0 drops it); in
// output mode it is indexed by output channel and names the input it takes. An output with one
// source passes that block on by reference; one with several gets their average in a new block
// (summed in source order, four at a time); a router that routes nothing puts out one silent
// channel 0. Each output channel's group comes from parameter "grouping" at its index, and every
// output carries the router's largest input latency.
//
// The route table is rebuilt at every `update` in fixed room: a port has 16 channel slots, so
// there are at most 16 destinations and 16 sources to each. A table value that names a channel
// beyond 16, and table elements beyond the 16th, route nothing, so no entry is ever written past
// that room nor a channel word made that an edge cannot carry.
//
// An edit while the instance plays never cuts or starts a channel with a step. An edit that takes
// an existing route away or changes where it comes from or its group waits `kFadeSeconds` before it
// applies (a raised-cosine fade, as the bypass switch's): an input router names the channels it is
// about to take away or move in the context (`CDCDAWContext::leavingChannels`), an output router
// fades out the outputs that take from them and the outputs its own edit changes, and fades them
// in again once the edit applied. An output that appears while the instance plays fades in; one
// that only gains routes applies at once. Before the first block and after a clear every edit
// applies at once, so the first samples pass exactly.
//
// Audio thread only; `process` takes memory only from the process's block manager.

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CModUtilBuf.h"

namespace qel {

class CModRouter : public CAudioProcessBase {
public:
  static constexpr int kMaxRoutes = 16;
  static constexpr int kMaxSources = 16;

  struct CRoute {
    int32_t destination = 0;
    int32_t group = 0;
    int32_t sourceCount = 0;
    double gain = 1.0;
    CAudioBlock const** sources[kMaxSources] = {};
    CRoute* next = nullptr;
    // A single-source route whose source no other route reads: it takes the slot's reference over.
    bool takesSource = false;
  };

  CModRouter() = default;
  ~CModRouter() override = default;

  static constexpr double kFadeSeconds = 0.015;

  long init() override;
  void clear() override;
  void update() override;
  void process() override;
  void regParam0() override;

  CAudioParamStorageP* routingParam = nullptr;
  int routingChanged = 0;
  CAudioParamStorageP* groupingParam = nullptr;
  int groupingChanged = 0;
  bool isOutput = false;
  CRoute routes[kMaxRoutes];
  int32_t routeCount = 0;
  CModUtilBuf<CModUtilSumOp> mixer{nullptr, 0};
  CRoute* singleRoutes = nullptr;
  CRoute* mixedRoutes = nullptr;
  // An edit that waits for its fade-out; the timer sets `holdDone`.
  bool isHolding = false;
  bool holdDone = false;
  // Input router: the channels it announced as leaving. Output router: the outputs its own
  // waiting edit changes.
  uint32_t heldMask = 0;
  // Output router: each output's place in its fade, 0 (silent) to `fadeLength` (full).
  int32_t fadeLength = 0;
  int32_t fadePos[kMaxRoutes] = {};

private:
  void offerPassOn();
  // The route table the parameters ask for, in `to` (at most kMaxRoutes records).
  int buildRoutes(CRoute* to);
  // Destinations (bit per destination) that have a route in `from` and not the same one in `to`.
  uint32_t changedRoutes(CRoute const* from, int fromCount, CRoute const* to, int toCount) const;
  // Internal channels (bit per channel) that route r takes from.
  uint32_t sourceChannels(CRoute const& r) const;
  void applyRoutes(CRoute const* from, int count);
  // Publishes the route's block, faded where its output fades.
  void publishRoute(CRoute const& route, dspblk block, bool own);
  void addSource(CRoute* to, int& count, int destination, int slot);
  void publish(double* block, int channel);
};

class CModRouterDef : public CAudioProcessDefBase {
public:
  static CObject* create() { return new CModRouterDef(); }
  CAudioProcessBase* createProcessObject() const override { return new CModRouter(); }
};

} // namespace qel
