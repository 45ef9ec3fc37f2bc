// The editor's small controls as a user meets them in a host, on the real description over the
// real core: the quick preset list (its banks and their presets, at every scale of the editor),
// the two delay boxes a number is typed into (by keys and on the digits keyboard), and the output
// meter's channel rows in routings of several groups, with a different level on every channel.
// What is checked is what the host hears (its edits) and what the editor draws.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CMemoryStream.h"
#include "UI/CSharedBanks.h"
#include "UI/CTextView.h"
#include "UI/CWindowRenderer.h"
#include "plugins/Merivane/EditorRig.h"

namespace qeltest::editorrig {
namespace controls {

using qel::CObject;
using qel::CString;
using Surfaces = std::vector<qel::platform::COffscreenSurface*>;

// A user bank "Mine" that holds the factory's "512 samples" under the name "Echo 512", as the
// preset manager would have kept it.
void storeUserBank(RigHost& host) {
  qel::CWriteSeqBuffer written(4096);
  ASSERT_EQ(qeltest::firstLine(host.c->ParamRegistry->acquireBank(true, written)), "");
  qel::CByteBuffer bytes;
  written.moveToBuffer(bytes);
  qel::CMemoryReader reader(bytes);
  qel::CAudioPresetBank factory;
  ASSERT_EQ(qeltest::firstLine(factory.importData(reader)), "");
  qel::CAudioPresetBankList banks;
  qel::CAudioPresetBank& mine = banks.add();
  mine.setName(CString("Mine"));
  for (int i = 0; i < factory.getItemCount(); ++i)
    if (qeltest::text(factory[i].Name).find(":512 samples") != std::string::npos) {
      mine.Presets.add(factory[i]);
      mine[0].Name = CString("Mrvn:Echo 512");
    }
  ASSERT_EQ(mine.getItemCount(), 1);
  qel::CByteBuffer data;
  ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
  ASSERT_EQ(qeltest::firstLine(qel::AppDataLocal.setData(CString("shared-banks"), data, nullptr, qel::CAppData::kTagList)), "");
}

// Where the first line of a row of a popup's list is drawn on the desktop.
double rowTopOnDesktop(Popup const& p, int row) {
  qel::CTextWrapper::CParagraph const& paragraph = p.list->editor->getParagraph(row);
  double const line = paragraph.lines.getCount() > 0 ? paragraph.lines[0].y : paragraph.y;
  return p.surface->getFrame().y + p.list->getDrawOriginY() + line;
}

// The quick preset list: the arrow opens the banks, a bank its presets (level with the bank's
// row), and a click on a preset activates it, at every scale of the editor: the delay it holds is
// drawn and reaches the host.
TEST(EditorControlsAcceptance, TheQuickPresetListActivatesThePresetChosenInABank) {
  struct Row {
    char const* bank;
    char const* preset;
    char const* shown;         // the delay drawn afterwards
    std::map<int, double> read; // what the host reads of its parameters afterwards
  } const rows[] = {
      {"Session Bank", "256 samples", "0.00 Msec + 256",
       {{qeltest::sDelay(0, 2), 2.0 / 9.0}, {qeltest::sDelay(0, 1), 5.0 / 9.0}, {qeltest::sDelay(0, 0), 6.0 / 9.0}}},
      {"Factory ROM", "Stereo Delay", "10.00 Msec", {{qeltest::aDelay(0, 3), 1.0 / 9.0}}},
      {"Mine", "Echo 512", "0.00 Msec + 512",
       {{qeltest::sDelay(0, 2), 5.0 / 9.0}, {qeltest::sDelay(0, 1), 1.0 / 9.0}, {qeltest::sDelay(0, 0), 2.0 / 9.0}}},
  };
  for (double scale : {0.8, 1.0, 1.25})
    for (Row const& row : rows) {
      SCOPED_TRACE(std::string(row.bank) + " / " + row.preset + " at scale " + std::to_string(scale));
      RigHost host;
      ASSERT_TRUE(host.ok);
      storeUserBank(host);
      RigEditor e(host, scale);
      ASSERT_TRUE(e.ok()) << e.loadError;
      ASSERT_EQ(shownDelay(e), "0.00 Msec");
      host.takeEdits();

      Surfaces const before = e.surfaces();
      e.click("preset-row.quick-preset-list");
      Popup const banks = popupSince(e, before);
      ASSERT_TRUE(banks);
      int const bank = rowNamed(banks.list, row.bank);
      ASSERT_GE(bank, 0) << ::testing::PrintToString(rowsOf(banks.list));
      Surfaces const withBanks = e.surfaces();
      clickRow(e, banks, bank);
      Popup const presets = popupSince(e, withBanks);
      ASSERT_TRUE(presets);
      EXPECT_NEAR(rowTopOnDesktop(presets, 0), rowTopOnDesktop(banks, bank), 1.0) << "the presets open level with their bank";
      int const preset = rowNamed(presets.list, row.preset);
      ASSERT_GE(preset, 0) << ::testing::PrintToString(rowsOf(presets.list));
      clickRow(e, presets, preset);
      e.run(0.3);
      e.save("editor-controls-quick-preset");

      EXPECT_EQ(shownDelay(e), row.shown);
      // The host hears the activation as edits of the program and of the changed values, with no
      // restart notice per value, and reads the preset's values.
      std::vector<std::string> const& calls = host.handler.Calls;
      EXPECT_NE(std::find(calls.begin(), calls.end(), "end 999"), calls.end()) << ::testing::PrintToString(calls);
      EXPECT_EQ(std::find(calls.begin(), calls.end(), "restart " + std::to_string(Steinberg::Vst::kParamValuesChanged)),
                calls.end())
          << ::testing::PrintToString(calls);
      for (auto const& [id, value] : row.read)
        EXPECT_NEAR(host.c->getParamNormalized(Steinberg::Vst::ParamID(id)), value, 1e-6) << "parameter " << id;
    }
}

// The host values of a number typed into a digit box of the first group: digit d of the value,
// least significant first, as parameter `first(0, d)`, as the host's record of it reads; digits
// that stay 0 are not sent.
std::map<int, double> digitsSent(long value, int (*first)(int, int)) {
  std::map<int, double> out;
  for (int d = 0; value > 0; ++d, value /= 10)
    if (value % 10)
      out[first(0, d)] = std::stod(std::to_string(double(value % 10) / 9.0));
  return out;
}

// The digits keyboard that is open: its window and the surface it is drawn on.
struct Keyboard {
  qel::platform::COffscreenSurface* surface = nullptr;
  CObject* window = nullptr;
};
Keyboard openKeyboard(RigEditor& e) {
  for (int i = 0; i < 40; ++i) {
    for (qel::platform::COffscreenSurface* s : e.surfaces()) {
      CObject* window = s->isVisible() ? windowOn(e.find("ui"), s) : nullptr;
      if (window && e.find(qeltest::text(window->getFullName()) + ".caps"))
        return Keyboard{s, window};
    }
    e.run(0.05);
  }
  return Keyboard{};
}

// The keys a keyboard shows, by their titles, with where each is drawn.
void keysOf(CObject* object, std::map<std::string, qel::CRectangle>& keys) {
  if (auto* view = qel::detail::objectAs<qel::CView>(object))
    if (qeltest::text(object->getName()).rfind("key", 0) == 0 && !view->getBoolAttribute(CString("is-hidden")))
      keys[qeltest::text(view->getStringAttribute(CString("title")))] = view->getViewArea()->TotalRect;
  auto const& children = object->getChilds();
  for (int i = 0; i < children.getCount(); ++i)
    keysOf(children[i].Ptr, keys);
}

// The two delay boxes read what was typed as a number is written (a point or a comma before the
// decimals, a sign, an exponent): a negative number writes 0 and samples are rounded to whole
// ones. The digits keyboard types the same and shows only keys its box takes. A text that is no
// number writes nothing.
TEST(EditorControlsAcceptance, TheDelayBoxesTakeWhatIsTypedAsANumber) {
  struct Row {
    char const* box;
    char const* typed;   // keys; on the digits keyboard when `onKeyboard`
    long digits;         // the value the digits hold afterwards (0: nothing sent)
    char const* shown;   // the delay drawn afterwards
    bool onKeyboard = false;
  } const rows[] = {
      {"adelay", "2.5", 250, "2.50 Msec"},
      {"adelay", "12,5", 1250, "12.50 Msec"},
      {"adelay", "-5", 0, "0.00 Msec"},
      {"adelay", "1e3", 100000, "1000.00 Msec"},
      {"adelay", "1.5E-1", 15, "0.15 Msec"},
      {"adelay", "-2.5", 0, "0.00 Msec", true},
      {"adelay", "1e", 0, "0.00 Msec"},
      {"sdelay", "2.5", 3, "0.00 Msec + 3"},
      {"sdelay", "12,4", 12, "0.00 Msec + 12"},
      {"sdelay", "-5", 0, "0.00 Msec"},
      {"sdelay", "1e3", 1000, "0.00 Msec + 1000"},
      {"sdelay", "2.5", 3, "0.00 Msec + 3", true},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(std::string(row.box) + " box: " + row.typed + (row.onKeyboard ? " on the digits keyboard" : ""));
    RigHost host;
    ASSERT_TRUE(host.ok);
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    std::string const box = std::string("delay.") + row.box + "-box.readout";
    std::string const accepted = qeltest::text(e.view(box)->getStringAttribute(CString("accept-chars")));
    host.takeEdits();
    e.click(box);
    Keyboard const keyboard = openKeyboard(e);
    ASSERT_NE(keyboard.window, nullptr);
    std::map<std::string, qel::CRectangle> keys;
    keysOf(keyboard.window, keys);
    for (auto const& [title, where] : keys) {
      if (title.size() == 1) {
        EXPECT_NE(accepted.find(title), std::string::npos) << "the keyboard shows '" << title << "'";
      }
    }
    if (row.onKeyboard) {
      for (char ch : std::string(row.typed) + "!") {
        std::string const key = ch == '!' ? std::string("OK") : std::string(1, ch);
        ASSERT_EQ(keys.count(key), 1u) << key;
        qel::CRectangle const r = keys[key];
        e.clickAt(qel::CPoint{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)}, keyboard.surface);
      }
      e.run(0.3);
    } else {
      e.type(row.typed);
    }
    e.save(std::string("editor-controls-delay-box-") + row.box);
    auto const delay = row.box[0] == 'a' ? qeltest::aDelay : qeltest::sDelay;
    EXPECT_EQ(lastPerformed(host.takeEdits()), digitsSent(row.digits, delay));
    EXPECT_EQ(shownDelay(e), row.shown);
    EXPECT_EQ(e.title(box), "") << "the box empties after every entry";
  }
}

} // namespace controls
} // namespace qeltest::editorrig
