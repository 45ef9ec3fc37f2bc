// Routings of several channel groups as a user meets them in a host of eight channels: the output
// meter, with a different level on every channel, gives each row the letter of its channel and
// draws that channel's level, for the shown group and for all channels; and a group past the
// fourth keeps its delay in the saved setting, without host parameters.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "UI/CTextView.h"
#include "plugins/Merivane/EditorRig.h"

namespace qeltest::editorrig {
namespace meter {

using qel::CObject;
using qel::CString;

// The letters the channel ruler draws under the meter, left to right.
std::vector<std::string> meterLetters(RigEditor& e) {
  std::vector<std::pair<double, std::string>> found;
  CObject* ruler = e.find("ui.main-window.main-container.ruler-channels");
  if (!ruler)
    return {"(no ruler)"};
  auto const& children = ruler->getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    auto* label = qel::detail::objectAs<qel::CView>(children[i].Ptr);
    if (!label || qeltest::text(label->getName()).rfind("label", 0) != 0 || !label->getViewArea() ||
        label->opacity <= 0.0)
      continue;
    found.emplace_back(label->getViewArea()->TotalRect.x, qeltest::text(label->getStringAttribute(CString("title"))));
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> letters;
  for (auto const& [x, title] : found)
    letters.push_back(title);
  return letters;
}

// The level each of `rows` meter rows draws, in dB: the top of its lit lamps in the middle of
// the row, against the picture of the meter with nothing lit, on the meter's scale. Nothing lit
// reads -100.
std::vector<double> meterLevels(RigEditor& e, std::vector<uint32_t> const& unlit, int rows) {
  qel::CRectangle const r = e.rect("main-container.level-meter");
  std::vector<double> levels;
  int const width = e.surface()->getWidth();
  for (int row = 0; row < rows; ++row) {
    int const x = int(r.x + (row + 0.5) * r.width / rows);
    int top = -1;
    for (int y = int(r.y); y < int(r.y + r.height); ++y)
      if (e.pixel(x, y) != unlit[size_t(y) * size_t(width) + size_t(x)]) {
        top = y;
        break;
      }
    levels.push_back(top < 0 ? -100.0 : -48.0 + 54.0 * (r.y + r.height - top) / r.height);
  }
  return levels;
}

// The output meter shows each channel of the shown group (or every channel with All) under its
// own letter at its own level, in routings of several groups: channel i plays at -6 i dB.
TEST(EditorMeterAcceptance, TheMeterShowsEachChannelOfTheShownGroupsAtItsOwnLevel) {
  struct Row {
    char const* routing;
    int group; // its position in the group selector
    bool all;
    std::vector<std::string> letters;
    std::vector<double> levels;
  } const rows[] = {
      {"Dual Mono", 0, true, {"C", "D"}, {0, -6}},
      {"Dual Mono", 1, false, {"D"}, {-6}},
      {"Dual Mono", 1, true, {"C", "D"}, {0, -6}},
      {"5.1 Surround (Groups)", 0, true, {"C", "D", "E", "F", "G", "H"}, {0, -6, -12, -18, -24, -30}},
      {"5.1 Surround (Groups)", 3, false, {"G", "H"}, {-24, -30}},
      {"5.1 Surround (Groups)", 3, true, {"C", "D", "E", "F", "G", "H"}, {0, -6, -12, -18, -24, -30}},
  };
  std::vector<double> amplitudes;
  for (int ch = 0; ch < 8; ++ch)
    amplitudes.push_back(std::pow(10.0, -6.0 * ch / 20.0));
  for (Row const& row : rows) {
    SCOPED_TRACE(std::string(row.routing) + ", group " + std::to_string(row.group) + (row.all ? ", All" : ""));
    RigHost host(std::string(), Steinberg::Vst::SpeakerArr::k71Cine);
    ASSERT_TRUE(host.ok);
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    chooseRouting(e, row.routing);
    if (e.flag("ui.main-window.top-row.show-all-channels", "is-active") != row.all)
      e.click("top-row.show-all-channels");
    showGroup(e, row.group);
    ASSERT_EQ(e.flag("ui.main-window.top-row.show-all-channels", "is-active"), row.all);
    std::vector<uint32_t> const unlit = e.pixels();
    for (int i = 0; i < 60; ++i) {
      for (int b = 0; b < 3; ++b)
        host.play(amplitudes);
      e.run(0.02);
    }
    e.save("editor-meter-" + std::to_string(&row - rows));
    EXPECT_EQ(meterLetters(e), row.letters);
    std::vector<double> const levels = meterLevels(e, unlit, int(row.letters.size()));
    ASSERT_EQ(levels.size(), row.levels.size());
    for (size_t i = 0; i < levels.size(); ++i)
      EXPECT_NEAR(levels[i], row.levels[i], 2.0) << "row " << i << " (" << row.letters[i] << ")";
  }
}

// Groups 5 to 8 have no host parameters: a delay typed in "Rear" of "7.1 Surround (Groups)"
// (group 5) is sent to no host parameter, and the saved setting keeps it.
TEST(EditorMeterAcceptance, AGroupPastTheFourthKeepsItsDelayInTheSettingOnly) {
  std::string saved;
  {
    RigHost host(std::string(), Steinberg::Vst::SpeakerArr::k71Cine);
    ASSERT_TRUE(host.ok);
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    chooseRouting(e, "7.1 Surround (Groups)");
    showGroup(e, 4);
    ASSERT_EQ(e.title("top-row.group-selector.value-selector.object0.button"), "Rear");
    host.takeEdits();
    e.click("delay.adelay-box.readout");
    e.type("250");
    EXPECT_EQ(e.title("delay.readout-row.time") + " " + e.title("delay.readout-row.unit"), "250.00 Msec");
    for (std::string const& edit : host.takeEdits())
      EXPECT_EQ(edit.rfind("perform", 0), std::string::npos) << edit;
    saved = host.state();
  }
  RigHost reopened(saved, Steinberg::Vst::SpeakerArr::k71Cine);
  ASSERT_TRUE(reopened.ok);
  std::vector<double> digits;
  for (int d = 0; d < 6; ++d)
    digits.push_back(reopened.param("plugin.modMain.modMerivane.adelay", 4, d));
  EXPECT_EQ(digits, (std::vector<double>{0, 0, 0, 5, 2, 0}));
}

} // namespace meter
} // namespace qeltest::editorrig
