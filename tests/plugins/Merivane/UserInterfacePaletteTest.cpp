// The palette: text keeps its contrast under every colour preset, and the palette cache embedded
// beside the description holds the palette's own colours.

#include <gtest/gtest.h>

#include "plugins/Merivane/UserInterfaceSupport.h"

namespace {

double luminance(qel::CColor const& c) {
  int r = 0, g = 0, b = 0;
  c.getRGB(r, g, b, 255);
  auto lin = [](int v) {
    double const s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

double contrast(qel::CColor const& a, qel::CColor const& b) {
  double const x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(UserInterfacePalette, TextKeepsItsContrast) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
  ASSERT_NE(palette, nullptr);
  auto color = [&](char const* name) { return *palette->findColor(CString(name), 0.0); };
  struct Pair {
    char const *text, *under;
  } const named[] = {{"Text", "Panel"}, {"PanelText", "Panel"}, {"SelectionText", "Selection"}};
  for (Pair const& p : named)
    EXPECT_GE(contrast(color(p.text), color(p.under)), 4.5) << p.text << " on " << p.under;
  // Every colour that text is drawn in names the colours it is drawn on.
  int checked = 0;
  for (Element const& el : description().elements) {
    std::string const under = el.attr("contrast-with");
    if (el.tag != "ui:dynamic-color" || under.empty())
      continue;
    size_t start = 0;
    while (start < under.size()) {
      size_t stop = under.find(' ', start);
      stop = stop == std::string::npos ? under.size() : stop;
      std::string const back = under.substr(start, stop - start);
      EXPECT_GE(contrast(color(el.name.c_str()), color(back.c_str())), 4.5) << el.name << " on " << back;
      ++checked;
      start = stop + 1;
    }
  }
  EXPECT_GT(checked, 10);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  // The log check sees a name that the palette lacks.
  palette->findColor(CString("NoSuchColour"), 0.0);
  EXPECT_EQ(troubleIn(e.console.lines).size(), 1u);
}

// The palette record in a colour preset's "palette" item (one raw element in one group).
std::vector<qel::CDynamicPalette::CRecordEntry> recordOf(qel::CAudioPreset const& preset) {
  std::vector<qel::CDynamicPalette::CRecordEntry> entries;
  auto const* node = preset.Items.findNode(CString("palette"));
  if (!node)
    return entries;
  qel::CMemoryReader reader(node->value);
  CString name;
  qel::CAudioParamStorageInfo layout;
  layout.DataType = 2;
  layout.IsSingleGroup = true;
  layout.IsSingleElement = true;
  qel::CAudioParamStorage store;
  store.setInfo(layout);
  EXPECT_EQ(firstLine(reader.readString(name)), "");
  EXPECT_EQ(firstLine(store.load(reader)), "");
  if (store.getGroupCount() < 1 || store.getElementCount(0) < 1)
    return entries;
  qel::CByteBuffer const& bytes = store.getData().getRawData(int(store.getValues(0)[0]));
  qel::CMemoryReader record(bytes.data(), bytes.capacity());
  int version = 0;
  EXPECT_EQ(firstLine(qel::CDynamicPalette::readRecord(record, version, entries)), "");
  EXPECT_EQ(version, qel::CDynamicPalette::kRecordVersion);
  return entries;
}

// The text colours the description really draws on a frame's fill: every text view, caption and
// read-out below a frame of an image set draws in its text colour, which a view looks up after its
// own colour's name ("Text" in an "EditBox" view is "EditBoxText"; a leading "/" names the colour
// itself), and the frame fills its inside with its colour at the shade of its set's fill piece.
// The closest frame around a text is the one it is drawn on.
struct DrawnPair {
  std::string text, back, where;
  int shade;
};

std::vector<DrawnPair> drawnTextPairs() {
  std::vector<DrawnPair> pairs;
  std::vector<Element const*> frames;
  for (Element const& el : description().elements)
    if (el.tag == "ui:frame" && el.attr("image-set").rfind("shared::is.", 0) == 0 && !el.attr("color").empty())
      frames.push_back(&el);
  for (Element const& el : description().elements) {
    std::string text = el.attr("text-color");
    if (text.empty() || text.find('{') != std::string::npos || el.attr("color").find('{') != std::string::npos)
      continue;
    text = text[0] == '/' ? text.substr(1) : el.attr("color") + text;
    Element const* under = nullptr;
    for (Element const* frame : frames)
      if (el.path.rfind(frame->path + "/", 0) == 0 && (!under || frame->path.size() > under->path.size()))
        under = frame;
    if (!under || under->attr("color").find('{') != std::string::npos)
      continue;
    auto* set = dynamic_cast<qel::CImageSetObject*>(
        CObject::SharedObject->findObjectInternal(CString(under->attr("image-set").c_str())));
    qel::CImage* fill = set && set->getImageSet() ? set->getImageSet()->getImage(qel::CFrame::borderIndex(2, 2)) : nullptr;
    if (!fill || !fill->getFirstLayer())
      continue;
    pairs.push_back({text, under->attr("color"), el.path, fill->getFirstLayer()->data.mainShade});
  }
  return pairs;
}

double luminanceAt(qel::CColor const& c, int shade) {
  int r = 0, g = 0, b = 0;
  c.getRGB(r, g, b, shade);
  auto lin = [](int v) {
    double const s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

// The embedded colour presets: each names every editable colour of the palette and no other (a
// record changes only the colours it names, so a name the palette lacks would be lost), the first
// is the description's own palette, and choosing each through a quick preset selector as the
// colour editor holds it changes the palette, with every text colour still readable.
TEST(UserInterfacePalette, ColourPresetsChangeTheEditableColoursAndKeepTextReadable) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  std::map<std::string, Element const*> editable;
  for (Element const& el : description().elements)
    if (el.tag == "ui:dynamic-color" && el.attr("is-editable") == "true")
      editable[el.name] = &el;
  ASSERT_GT(editable.size(), 40u);

  qel::CAudioPresetBankList banks;
  bool read = false;
  ASSERT_EQ(firstLine(qel::loadSharedBankItem(qel::AppDataGlobal, CString("uicolor-presets"), true, banks, read)), "");
  ASSERT_EQ(banks.getCount(), 1);
  ASSERT_EQ(banks[0].getItemCount(), 7);
  std::vector<std::string> names;
  for (int i = 0; i < banks[0].getItemCount(); ++i) {
    std::string const name = text(banks[0][i].Name).substr(5);
    names.push_back(name);
    SCOPED_TRACE(name);
    std::set<std::string> seen;
    for (auto const& entry : recordOf(banks[0][i])) {
      EXPECT_EQ(editable.count(text(entry.Name)), 1u) << text(entry.Name);
      seen.insert(text(entry.Name));
    }
    EXPECT_EQ(seen.size(), editable.size());
  }
  for (auto const& entry : recordOf(banks[0][0])) {
    Element const& el = *editable[text(entry.Name)];
    SCOPED_TRACE(el.name);
    auto tone = [&](char const* key) {
      std::string const hex = el.attr(key);
      return hex.empty() ? -1 : int32_t(qel::CColor::convertHexToColor(CString(hex.c_str())));
    };
    EXPECT_EQ(entry.Tone, tone("tone"));
    EXPECT_EQ(entry.Tone2, tone("tone2"));
    EXPECT_EQ(entry.Tone3, tone("tone3"));
    EXPECT_DOUBLE_EQ(entry.Brightness, std::stod(el.attr("brightness")));
    EXPECT_DOUBLE_EQ(entry.Contrast, std::stod(el.attr("contrast")));
    EXPECT_DOUBLE_EQ(entry.Opacity, std::stod(el.attr("opacity")));
  }

  // The selector as the colour editor holds it, on the real registry, stores and title bridge.
  CObject* made = nullptr;
  ASSERT_NE(e.host, nullptr);
  ASSERT_EQ(firstLine(e.host->addChild(made, CString("ui:quick-preset-selector"), CString("colour-presets"), false)), "");
  for (auto const& a : std::vector<std::pair<char const*, char const*>>{{"interface-client", "ui.interface-client"},
                                                                       {"param-registry", "plugin.param-registry-uicolor"},
                                                                       {"store-name", "uicolor-presets"},
                                                                       {"store-name-user", "uicolor-presets-user"},
                                                                       {"is-global-data", "true"},
                                                                       {"forced-title-filter", "Off*"}})
    ASSERT_EQ(firstLine(made->setAttribute(CString(a.first), CString(a.second), false)), "");
  ASSERT_EQ(firstLine(made->init()), "");
  ASSERT_EQ(firstLine(made->initAttrs()), "");
  CObject* title = nullptr;
  ASSERT_EQ(firstLine(made->addChild(title, CString("ui:ui-param"), CString("ui-param-title"), false)), "");
  ASSERT_EQ(firstLine(title->setAttribute(CString("bridge"), CString("ui.uicolor-modename-bridge"), false)), "");
  ASSERT_EQ(firstLine(title->setAttribute(CString("element"), CString("0"), false)), "");
  ASSERT_EQ(firstLine(title->init()), "");
  ASSERT_EQ(firstLine(title->initAttrs()), "");
  ASSERT_EQ(firstLine(title->initChilds()), "");
  ASSERT_EQ(firstLine(made->initChilds()), "");
  e.run(0.1);
  auto* selector = dynamic_cast<qel::CQuickPresetSelector*>(made);
  ASSERT_NE(selector, nullptr);
  qel::CStructArray<CString, 32> items;
  selector->getListItems(0, items, false);
  ASSERT_EQ(items.getCount(), 7);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(text(items[i]), names[size_t(i)]);

  auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
  ASSERT_NE(palette, nullptr);
  auto rgb = [&](char const* name) {
    int r = 0, g = 0, b = 0;
    palette->findColor(CString(name), 0.0)->getRGB(r, g, b, 255);
    return std::make_tuple(r, g, b);
  };
  auto const described = rgb("Panel");
  std::set<std::tuple<int, int, int>> panels;
  std::vector<DrawnPair> const drawn = drawnTextPairs();
  std::set<std::string> backs;
  for (DrawnPair const& p : drawn)
    backs.insert(p.back);
  EXPECT_EQ(backs.count("EditBox") + backs.count("PopupList"), 2u);
  // Gray last: it brings back the colours the editor started with.
  for (int i : {1, 2, 3, 4, 5, 6, 0}) {
    SCOPED_TRACE(names[size_t(i)]);
    qel::CAttributeMap choice;
    choice[CString("selected-list")] = "preset-list";
    choice[CString("selected-index")] = std::to_string(i).c_str();
    EXPECT_EQ(firstLine(selector->runEvent(CString("popup-result"), choice)), "");
    e.run(0.1);
    EXPECT_EQ(text(selector->getStringAttribute(CString("title"))), names[size_t(i)]);
    panels.insert(rgb("Panel"));
    for (Element const& el : description().elements) {
      std::string const under = el.attr("contrast-with");
      if (el.tag != "ui:dynamic-color" || under.empty())
        continue;
      std::string back;
      for (size_t start = 0; start < under.size(); start += back.size() + 1) {
        back = under.substr(start, under.find(' ', start) - start);
        EXPECT_GE(contrast(*palette->findColor(CString(el.name.c_str()), 0.0), *palette->findColor(CString(back.c_str()), 0.0)),
                  4.5)
            << el.name << " on " << back;
      }
    }
    for (DrawnPair const& p : drawn) {
      double const x = luminanceAt(*palette->findColor(CString(p.text.c_str()), 0.0), 255);
      double const y = luminanceAt(*palette->findColor(CString(p.back.c_str()), 0.0), p.shade);
      EXPECT_GE((std::max(x, y) + 0.05) / (std::min(x, y) + 0.05), 4.5)
          << p.text << " on " << p.back << " at shade " << p.shade << " in " << p.where;
    }
  }
  EXPECT_EQ(panels.size(), 7u);
  EXPECT_EQ(rgb("Panel"), described);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

TEST(UserInterfacePalette, TheEmbeddedCacheHoldsThePalettesColours) {
  qeltest::useOwnAppDataFolder();
  qel::CBuffer<unsigned char, 48, qel::CQelMemAllocator> item;
  qel::AppDataLocal.getData(CString("ui-palette-cache"), item, qel::CAppData::kTagData, true);
  ASSERT_GT(item.capacity(), 0);
  qel::CMemoryReader reader(item.data(), item.capacity());
  qel::CMap<CString, qel::CPtrKeeper<qel::CDynamicColorData*>> cached;
  bool known = false;
  ASSERT_EQ(firstLine(qel::CDynamicPalette::readCache(reader, cached, known)), "");
  ASSERT_TRUE(known);

  Editor e;
  ASSERT_EQ(e.loadError, "");
  auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
  ASSERT_NE(palette, nullptr);
  auto const& live = palette->getColorDataMap();
  EXPECT_EQ(cached.getCount(), live.getCount());
  for (auto it = live.begin(); it != live.end(); ++it) {
    SCOPED_TRACE(text(it.key()));
    auto const* entry = cached.findNode(it.key());
    ASSERT_NE(entry, nullptr);
    qel::CDynamicColorData const& a = *entry->value.Ptr;
    qel::CDynamicColorData const& b = *it.value().Ptr;
    ASSERT_EQ(a.getColorCount(), b.getColorCount());
    EXPECT_EQ(a.hasHoverColor(), b.hasHoverColor());
    for (int i = 0; i < a.getColorCount(); ++i) {
      double const at = a.getColorCount() > 1 ? double(i) / (a.getColorCount() - 1) : 0.0;
      EXPECT_EQ(std::memcmp(a.getColor(at)->getTable(), b.getColor(at)->getTable(), qel::CColor::kTableBytes), 0);
    }
  }
}

} // namespace
