#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CMemoryStream.h"
#include "Support/ErrorText.h"

using namespace qel;

TEST(CAudioParamRegistry, SeparatesIdAndNameAtTheFirstColon) {
  struct Case {
    char const* full;
    char const* id;
    char const* name;
  } const cases[] = {
      {"Mrvn:Default", "Mrvn", "Default"},
      {"Mrvn:A:B", "Mrvn", "A:B"},
      {"No colon", "", "No colon"},
      {":Only name", "", "Only name"},
      {"", "", ""},
  };
  for (auto const& c : cases) {
    CString id("stale");
    CString name("stale");
    CAudioParamRegistry::separateIdAndName(CString(c.full), id, name);
    EXPECT_EQ(qeltest::text(id), c.id) << c.full;
    EXPECT_EQ(qeltest::text(name), c.name) << c.full;
  }
}

namespace {

// A stored item of one group of single doubles, as a parameter exports it.
CByteBuffer routingItem(std::vector<double> const& values) {
  CAudioParamChangeData change;
  change.Group = CAudioParamStorage::kLayoutGroup;
  change.ElementCount = int(values.size());
  change.Values = values.data();
  CAudioParamStorage store;
  store.setElements(change);
  CWriteSeqBuffer out(256);
  EXPECT_EQ(qeltest::firstLine(out.writeString(CString("audio.modMain.io-params.x"))), "");
  EXPECT_EQ(qeltest::firstLine(store.store(out, -1)), "");
  CByteBuffer flat;
  out.moveToBuffer(flat);
  return flat;
}

} // namespace

TEST(CAudioParamRegistry, RoutingPresetsAreCompatibleUnlessTheyUseAFeatureNotAllowed) {
  CMap<CString, CByteBuffer> plain;
  plain[CString("ms-pairs")] = routingItem({0, 0.4, -0.4, 0});
  plain[CString("sidechain")] = routingItem({0, 1, 2, 3});
  plain[CString("sidechain-mute")] = routingItem({0, 0});
  EXPECT_TRUE(CAudioParamRegistry::isRoutingPresetCompatible(plain, false, false));

  CMap<CString, CByteBuffer> midSide = plain;
  midSide[CString("ms-pairs")] = routingItem({1, 1, 0, 0});
  EXPECT_FALSE(CAudioParamRegistry::isRoutingPresetCompatible(midSide, false, true));
  EXPECT_TRUE(CAudioParamRegistry::isRoutingPresetCompatible(midSide, true, false));

  CMap<CString, CByteBuffer> sideChain = plain;
  sideChain[CString("sidechain")] = routingItem({0, 1, 3, 2});
  EXPECT_FALSE(CAudioParamRegistry::isRoutingPresetCompatible(sideChain, true, false));
  CMap<CString, CByteBuffer> muted = plain;
  muted[CString("sidechain-mute")] = routingItem({0, 1});
  EXPECT_FALSE(CAudioParamRegistry::isRoutingPresetCompatible(muted, true, false));
  EXPECT_TRUE(CAudioParamRegistry::isRoutingPresetCompatible(muted, true, true));

  // Items that do not read as single doubles use nothing.
  CByteBuffer const whole = routingItem({1, 1});
  CByteBuffer damaged;
  std::memcpy(damaged.allocinit(whole.capacity() - 3), whole.data(), size_t(whole.capacity() - 3));
  CMap<CString, CByteBuffer> broken;
  broken[CString("ms-pairs")] = damaged;
  EXPECT_TRUE(CAudioParamRegistry::isRoutingPresetCompatible(broken, false, false));
  EXPECT_FALSE(CAudioParamRegistry::isPresetFeatureUsed(CByteBuffer(), 0));
}
