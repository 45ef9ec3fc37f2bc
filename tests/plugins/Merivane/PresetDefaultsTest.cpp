// The shared-bank defaults embedded in Merivane, read in a fresh user folder as the routing
// preset list and window read them.

#include <gtest/gtest.h>

#include "Audio/CAudioParamRegistry.h"
#include "Core/CAppData.h"
#include "UI/CSharedBanks.h"
#include "plugins/Merivane/PluginTestSupport.h"

using qel::CString;
using qeltest::firstLine;
using qeltest::text;

TEST(EmbeddedDefaults, RoutingPresetsLoadInAFreshUserFolder) {
  qeltest::useOwnAppDataFolder();
  qel::CAudioPresetBankList banks;
  bool read = false;
  ASSERT_EQ(firstLine(qel::loadSharedBankItem(qel::AppDataGlobal, CString("routing-presets-sys"), true, banks, read)), "");
  ASSERT_TRUE(read);
  ASSERT_EQ(banks.getCount(), 1);
  EXPECT_EQ(text(banks[0].Name), "");
  ASSERT_EQ(banks[0].getItemCount(), 11);
  EXPECT_EQ(text(banks[0][0].Name), "QLIO:Default Stereo");
  EXPECT_EQ(text(banks[0][10].Name), "QLIO:Force Mono");
  int sideChain = 0;
  for (int i = 0; i < banks[0].getItemCount(); ++i) {
    qel::CAudioPreset const& p = banks[0][i];
    for (char const* item : {"group-names", "grouping", "in-channel-names", "in-routing", "ms-pairs", "out-routing",
                             "show-all-channels"})
      EXPECT_NE(p.Items.findNode(CString(item)), nullptr) << text(p.Name) << " " << item;
    if (!qel::CAudioParamRegistry::isRoutingPresetCompatible(p.Items, true, false))
      ++sideChain;
  }
  // The side-chain presets are the ones a plug-in without a side chain shows as unavailable.
  EXPECT_EQ(sideChain, 2);
  // The mid/side preset is the one a window without mid/side refuses.
  int midSide = 0;
  for (int i = 0; i < banks[0].getItemCount(); ++i)
    midSide += qel::CAudioParamRegistry::isRoutingPresetCompatible(banks[0][i].Items, false, true) ? 0 : 1;
  EXPECT_EQ(midSide, 1);
}

TEST(EmbeddedDefaults, ColourPresetsLoadInAFreshUserFolder) {
  qeltest::useOwnAppDataFolder();
  qel::CAudioPresetBankList banks;
  bool read = false;
  ASSERT_EQ(firstLine(qel::loadSharedBankItem(qel::AppDataGlobal, CString("uicolor-presets"), true, banks, read)), "");
  ASSERT_TRUE(read);
  ASSERT_EQ(banks.getCount(), 1);
  EXPECT_EQ(text(banks[0].Name), "");
  char const* const names[] = {"Gray", "Blue", "Beige", "Red", "Green", "Brown", "White"};
  ASSERT_EQ(banks[0].getItemCount(), 7);
  for (int i = 0; i < 7; ++i) {
    qel::CAudioPreset const& p = banks[0][i];
    EXPECT_EQ(text(p.Name), std::string("QLUS:") + names[i]);
    EXPECT_EQ(p.Items.getCount(), 2) << names[i];
    EXPECT_NE(p.Items.findNode(CString("mode-name")), nullptr) << names[i];
    EXPECT_NE(p.Items.findNode(CString("palette")), nullptr) << names[i];
  }
}
