// The bypass terminal: the main input, the dry input or noise, by "enable" and the group solo.

#include "Audio/Processes/CModBypass.h"
#include "Audio/TerminalRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qeltest::AllocSpec;
using qeltest::TerminalRig;
using Values = std::vector<double>;

enum { kEnable, kSolo };

enum Source { kMain, kDry, kNoise };

TEST(ModBypass, ChoosesMainDryOrNoise) {
  struct Case {
    char const* what;
    double enable;
    bool withDry;
    std::vector<double> solo; // element 0 of each group; empty: no group holds elements
    Source expect[2];         // channel 0 (group 0), channel 1 (group 2)
  };
  Case const cases[] = {
      {"off: the main input, shared", 0.0, true, {}, {kMain, kMain}},
      {"on: the dry input, shared", 1.0, true, {}, {kDry, kDry}},
      {"on without a dry input: noise", 0.5, false, {}, {kNoise, kNoise}},
      {"group 2 soloed, off", 0.0, true, {0, 0, 1}, {kNoise, kMain}},
      {"group 2 soloed, on", 1.0, true, {0, 0, 1}, {kNoise, kDry}},
      {"no group soloed", 0.0, true, {0, 0.4, 0}, {kMain, kMain}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalRig rig("audio:modBypass", &qel::CModBypassDef::create);
    std::vector<AllocSpec> allocs = {{"enable", 0, c.enable, {}}, {"group-solo", 1, 0.0, {{"use-all-groups", "true"}}}};
    ASSERT_EQ(rig.make({}, allocs), "");
    rig.connect(2, 48000.0, 0, {0, 2});
    if (c.withDry)
      rig.connectDry(2, 48000.0, {0, 2});
    for (size_t g = 0; g < c.solo.size(); ++g)
      rig.set(kSolo, c.solo[g], int(g));
    auto out = rig.chunk({Values{1, 2, 3, 4}, Values{5, 6, 7, 8}});
    ASSERT_EQ(out.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      switch (c.expect[k]) {
      case kMain:
        EXPECT_EQ(rig.outPtrs[k], rig.inPtrs[k]);
        break;
      case kDry:
        EXPECT_EQ(rig.outPtrs[k], rig.dryPtrs[k]);
        EXPECT_EQ(out[k], Values(4, -7.0 + k));
        break;
      case kNoise:
        for (double v : out[k])
          EXPECT_EQ(std::fabs(v), 1e-11);
        break;
      }
    }
  }
}

} // namespace

// One dry channel serves both modules of its group: each hands the shared block on with a reference
// of its own, chunk after chunk.
TEST(ModBypass, OneDryChannelServesEveryModuleOfItsGroup) {
  TerminalRig rig("audio:modBypass", &qel::CModBypassDef::create);
  std::vector<AllocSpec> allocs = {{"enable", 0, 1.0, {}}, {"group-solo", 1, 0.0, {{"use-all-groups", "true"}}}};
  ASSERT_EQ(rig.make({}, allocs), "");
  rig.connect(2, 48000.0, 0, {0, 0});
  rig.connectDry(1, 48000.0, {0});
  for (int chunk = 0; chunk < 3; ++chunk) {
    auto out = rig.chunk({Values{1, 2, 3, 4}, Values{5, 6, 7, 8}});
    ASSERT_EQ(out.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(rig.outPtrs[k], rig.dryPtrs[0]) << k;
      EXPECT_EQ(out[size_t(k)], Values(4, -7.0)) << k;
    }
  }
}
