// The dynamic palette against a real audio side: its colours by name, the record in its UI
// parameter (one undo step per edit, undo coming back), the colour list and the cache item.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "AppDataFolders.h"
#include "Core/CAppData.h"
#include "Core/CMemoryStream.h"
#include "Support/ConsoleCapture.h"
#include "Support/RefuseBlocks.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UIParamRig.h"

using qel::CColor;
using qel::CDynamicColor;
using qel::CDynamicPalette;
using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;
using uirig::Attrs;
using uirig::Rig;

namespace {

// Describes one object to build: its registered tag, its name, its attributes in the order they
// are set, and its children. PaletteRig keeps such a tree, which a test may alter before
// buildPalette() turns it into objects.
struct Node {
  char const* tag;
  char const* name;
  Attrs attrs;
  std::vector<Node> children;
};

// One record entry as the test reads it back.
struct Entry {
  std::string name;
  // The order of the fields follows the stream, brightness before contrast before opacity, and the
  // brace initialisers in the tests rely on it.
  double brightness, contrast, opacity;
  int tone, tone2, tone3;
};

qel::CByteBuffer cacheItem() {
  qeltest::uiAppDataFolders();
  qel::CByteBuffer item;
  qel::AppDataLocal.getData(CDynamicPalette::cacheKey(), item, qel::CAppData::kTagData, false);
  return item;
}

// The item is stored outside the palettes and outlives them, so a test sets it before building; an
// empty buffer stands for having no cache.
void setCacheItem(qel::CByteBuffer const& item) {
  qeltest::uiAppDataFolders();
  EXPECT_EQ(firstLine(qel::AppDataLocal.setData(CDynamicPalette::cacheKey(), item, nullptr, qel::CAppData::kTagData)), "");
}

std::vector<unsigned char> bytesOf(qel::CByteBuffer const& b) {
  return b.capacity() ? std::vector<unsigned char>(b.data(), b.data() + b.capacity()) : std::vector<unsigned char>();
}

// The handler is passed the object and not the event's name, so the template argument gives the
// two events a function of their own.
template <int I>
long heard(CObject*) {
  uirig::events().push_back(I == 0 ? "dynamic-palette-updated" : "palette-updated-from-param");
  return 0;
}

// Holds an audio side, a UI with the palette's parameter behind a bridge, and the description of a
// palette tree. Construction registers the creators and builds the bridge and the colour list
// first, since the tree refers to both by name; buildPalette() then makes the palette, and the
// destructor takes it down.
class PaletteRig {
public:
  PaletteRig() {
    qeltest::uiAppDataFolders();
    qel::CDynamicPalette::registerHandlers(paletteHandlers);
    qel::CDynamicColor::registerHandlers(colorHandlers);
    rig.recorderHandlers.regEvent(CString("dynamic-palette-updated"), &heard<0>);
    rig.recorderHandlers.regEvent(CString("palette-updated-from-param"), &heard<1>);
    reg("ui:dynamic-palette", &CDynamicPalette::create, &paletteHandlers);
    reg("ui:dynamic-color", &CDynamicColor::create, &colorHandlers);
    // The tag may be registered already. That creator is then left in use, and as the tag doesn't
    // enter added, the destructor doesn't erase it.
    if (!CObject::Creators.findNode(CString("core:object")))
      reg("core:object", &CObject::create, &rig.plainHandlers);

    qel::CAudioParamStorageInfo layout = qeltest::doubles(1, true);
    layout.DataType = 2;
    qel::CAudioParamInfo* info = qeltest::makeInfo("plugin.palette", {{0.0}}, layout, true);
    rig.inst.infos.push_back(info);
    // This name reaches the undo history: an edit appears there as "Colours change".
    info->VisualName = CString("Colours");
    info->ConverterNames.add(CString("real"));
    EXPECT_EQ(firstLine(info->parseConverterNames()), "");
    qeltest::setRange(*info, {{0.0, 1e9}});
    rig.inst.param("plugin.palette")->assignParamInfo(info, nullptr, qeltest::queued());
    rig.bridge("palette-bridge", "plugin.palette");
    list = rig.build<qel::CValueList>(rig.ui, "ui:value-list-manual", "colors", {});

    Attrs const editable = {{"palette", "ui.palette"}, {"is-editable", "true"}};
    auto with = [](Attrs base, Attrs const& more) {
      base.insert(base.end(), more.begin(), more.end());
      return base;
    };
    // The tree covers the cases the tests tell apart: Knob is editable with one colour and a hover
    // colour, KnobCopy takes its colour from Knob above it, Knob_Face is a gradient of three
    // without hover, and Fixed isn't editable. The titled plain object becomes a heading in the
    // colour list, while the untitled one adds no line.
    tree = {"ui:dynamic-palette",
            "palette",
            {{"color-list", "ui.colors"}},
            {{"ui:ui-param", "ui-param-palette", {{"bridge", "ui.palette-bridge"}}, {}},
             {"core:object", "heading", {{"title", "Knobs"}}, {}},
             {"ui:dynamic-color",
              "Knob",
              with(editable, {{"gradient-size", "1"}, {"is-hoverable", "true"}, {"tone", "808080"}, {"title", "Knob"}}),
              {{"ui:dynamic-color", "KnobCopy", {{"palette", "ui.palette"}, {"is-copy-parent-color", "true"}}, {}}}},
             {"ui:dynamic-color",
              "Knob_Face",
              with(editable, {{"gradient-size", "3"}, {"tone", "000000"}, {"tone2", "ffffff"}, {"title", "Face"},
                              {"brightness", "2.5"}}),
              {}},
             {"ui:dynamic-color", "Fixed", {{"palette", "ui.palette"}, {"gradient-size", "1"}, {"tone", "112233"}}, {}},
             {"core:object", "untitled", {}, {}}}};
  }

  // The palette is released in the body, while the handlers and the rig still exist as members. A
  // test that releases it early must set palette to null, or it would be released twice.
  ~PaletteRig() {
    if (palette)
      palette->release();
    // The creators are static, yet they were registered with the addresses of this rig's handlers,
    // so they mustn't outlast it. Tags this rig didn't add stay.
    for (char const* tag : {"ui:dynamic-palette", "ui:dynamic-color", "core:object"}) {
      if (added.count(tag))
        CObject::Creators.erase(CString(tag));
    }
  }
  PaletteRig(PaletteRig const&) = delete;
  PaletteRig& operator=(PaletteRig const&) = delete;

  // Builds the palette; with stopBeforeInitChilds the palette's own initChilds is left to the test.
  std::string buildPalette(bool stopBeforeInitChilds = false) {
    std::string error;
    CObject* made = buildNode(rig.ui, tree, error, stopBeforeInitChilds);
    // Set even when the build fails part-way, so the destructor still releases what was made. It's
    // null if the palette object itself couldn't be created.
    palette = dynamic_cast<CDynamicPalette*>(made);
    // Listening begins after buildNode() returns. To hear what the palette announces in its own
    // initChilds, a test stops before that step and runs it itself.
    for (char const* name : {"dynamic-palette-updated", "palette-updated-from-param"})
      rig.recorder->listenObject(CString("ui.palette"), CString(name), CString(name));
    return error;
  }

  CDynamicColor* color(char const* path) { return dynamic_cast<CDynamicColor*>(rig.ui->findObjectInternal(CString((std::string("ui.") + path).c_str()))); }

  // The palette's announcements as the recorder heard them.
  std::vector<std::string> announced() const {
    std::vector<std::string> out;
    for (std::string const& e : uirig::events()) {
      if (e == "dynamic-palette-updated" || e == "palette-updated-from-param")
        out.push_back(e);
    }
    return out;
  }

  // Reads the parameter through the bridge instead of asking the palette, so the result is what
  // was stored. An empty value and a version other than 1 both give an empty list, the same as a
  // record without entries.
  std::vector<Entry> record() {
    qel::CParamBridge* bridge = dynamic_cast<qel::CParamBridge*>(rig.ui->findObjectInternal(CString("ui.palette-bridge")));
    qel::CByteBuffer const& raw = bridge->getRawDataValue(0, 0, 0);
    qel::CMemoryReader r(raw);
    std::vector<Entry> out;
    if (raw.capacity() == 0)
      return out;
    int version = 0;
    if (r.readInt32(version) || version != 1)
      return out;
    // No count precedes the entries: an empty name ends the list. After a name come three doubles
    // and three 32-bit integers, 36 bytes.
    for (;;) {
      CString name;
      EXPECT_EQ(firstLine(r.readString(name)), "");
      if (name.isEmpty())
        break;
      Entry e{text(name), 0, 0, 0, 0, 0, 0};
      EXPECT_EQ(firstLine(r.readDouble(e.brightness)), "");
      EXPECT_EQ(firstLine(r.readDouble(e.contrast)), "");
      EXPECT_EQ(firstLine(r.readDouble(e.opacity)), "");
      EXPECT_EQ(firstLine(r.readInt32(e.tone)), "");
      EXPECT_EQ(firstLine(r.readInt32(e.tone2)), "");
      EXPECT_EQ(firstLine(r.readInt32(e.tone3)), "");
      out.push_back(e);
    }
    EXPECT_EQ(r.getRemaining(), 0);
    return out;
  }

  Rig rig;
  qel::CObjectHandlers paletteHandlers, colorHandlers;
  qel::CValueList* list = nullptr;
  CDynamicPalette* palette = nullptr;
  Node tree;
  std::set<std::string> added;

private:
  void reg(char const* tag, CObject::TCreate create, qel::CObjectHandlers* handlers) {
    EXPECT_EQ(firstLine(CObject::registerCreator(CString(tag), create, handlers)), "") << tag;
    added.insert(tag);
  }

  // Builds a node depth first in the order add, attributes, init, initAttrs, children, initChilds,
  // so a parent's initChilds runs with its children complete. The first failure is kept in error
  // and stops the remaining siblings; outer levels see it set and skip their own initChilds. The
  // node is returned even after an error, so the caller can release it.
  CObject* buildNode(CObject* parent, Node const& node, std::string& error, bool stopBeforeInitChilds) {
    CObject* made = nullptr;
    EXPECT_EQ(firstLine(parent->addChild(made, CString(node.tag), CString(node.name), false)), "") << node.tag;
    if (!made)
      return nullptr;
    for (auto const& a : node.attrs)
      made->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false);
    long err = made->init();
    if (!err)
      err = made->initAttrs();
    for (Node const& child : node.children) {
      if (err || !error.empty())
        break;
      // Passes false, so children finish fully and the outermost node alone is held back.
      buildNode(made, child, error, false);
    }
    if (!err && error.empty() && !stopBeforeInitChilds)
      err = made->initChilds();
    if (err && error.empty())
      error = firstLine(err);
    return made;
  }
};

}  // namespace

TEST(CDynamicPalette, LookupsByNameAndHoverName) {
  PaletteRig p;
  setCacheItem(qel::CByteBuffer());
  ASSERT_EQ(p.buildPalette(), "");
  CDynamicColor* knob = p.color("palette.Knob");
  CDynamicColor* face = p.color("palette.Knob_Face");
  ASSERT_TRUE(knob && face);
  EXPECT_EQ(text(knob->getHoverName()), "Knob_Hover");

  // KnobCopy is looked up under its own name but yields the very colour objects of Knob; with one
  // colour, position 0.7 lands on index 0. Knob_Face has three, so 0.5 gives index 1 and 1.0 gives
  // index 2.
  struct Case {
    char const* name;
    double position;
    CColor const* want;
  } const cases[] = {
      {"Knob", 0.0, knob->getColorData()->getColor(0.0)},
      {"Knob_Hover", 0.0, knob->getColorData()->getHoverColor()},
      {"KnobCopy", 0.7, knob->getColorData()->getColor(0.0)},
      {"KnobCopy_Hover", 0.0, knob->getColorData()->getHoverColor()},
      {"Knob_Face", 0.5, face->getColorData()->getColor(0.5)},
      {"Knob_Face", 1.0, face->getColorData()->colors[2].Ptr},
      // Not hoverable: the hover name finds the colour along its gradient.
      {"Knob_FaceHover", 1.0, face->getColorData()->colors[2].Ptr},
  };
  for (auto const& c : cases) {
    qeltest::ConsoleCapture log;
    EXPECT_EQ(p.palette->findColor(CString(c.name), c.position), c.want) << c.name;
    EXPECT_TRUE(log.lines.empty()) << c.name;
  }
  qeltest::ConsoleCapture log;
  EXPECT_EQ(p.palette->findColor(CString("Nope"), 0.0), p.palette->getDefaultColor());
  EXPECT_EQ(log.lines, std::vector<std::string>{"Color not found: 'Nope' // ui.palette"});
  // The default colour: grey 69 with contrast 0.5.
  CColor grey;
  grey.assign(69, 69, 69, 0.5, 1.0, 0.0);
  EXPECT_EQ(std::memcmp(p.palette->getDefaultColor()->getTable(), grey.getTable(), CColor::kTableBytes), 0);
}

TEST(CDynamicPalette, UncomputedColoursAreDarkGreyUntilTheBuildComputesThem) {
  PaletteRig p;
  setCacheItem(qel::CByteBuffer());
  // Stopping before initChilds leaves the colour findable but uncomputed; its 768 table bytes are
  // then 0x44.
  ASSERT_EQ(p.buildPalette(true), "");
  CColor* color = p.palette->findColor(CString("Knob_Face"), 0.5);
  ASSERT_NE(color->getTable(), nullptr);
  EXPECT_EQ(std::vector<unsigned char>(color->getTable(), color->getTable() + 768), std::vector<unsigned char>(768, 0x44));

  // Without a record and without a cache the build computes what nothing computed before.
  ASSERT_EQ(firstLine(p.palette->initChilds()), "");
  CColor mid;
  // Knob_Face runs from black to white over three colours, so the middle is 127.5 rounded to 128.
  // It sets brightness 2.5 but no contrast, which therefore is 0.0; opacity isn't compared, as the
  // check reads the table alone.
  mid.assign(128, 128, 128, 0.0, 0.0, 2.5);
  EXPECT_EQ(std::memcmp(p.palette->findColor(CString("Knob_Face"), 0.5)->getTable(), mid.getTable(), 768), 0);
  EXPECT_TRUE(p.palette->isDirty());
  // Nothing was stored or announced while the palette was being built.
  EXPECT_TRUE(uirig::commands().empty());
  EXPECT_TRUE(p.announced().empty());
}

TEST(CDynamicPalette, AnEditIsOneUndoStepWithEveryEditableColour) {
  PaletteRig p;
  setCacheItem(qel::CByteBuffer());
  ASSERT_EQ(p.buildPalette(), "");
  CDynamicColor* knob = p.color("palette.Knob");
  CColor const before = *knob->getColor(0.0);
  size_t const steps = p.rig.history().size();
  uirig::commands().clear();
  uirig::events().clear();

  ASSERT_EQ(firstLine(knob->setAttribute(CString("tone"), CString("ff0000"), true)), "");
  ASSERT_EQ(uirig::commands().size(), 3u);
  EXPECT_EQ(uirig::commands()[0], "create 1 Colours change combinable");
  EXPECT_EQ(uirig::commands()[2], "submit 1");
  EXPECT_EQ(p.announced(), std::vector<std::string>{"dynamic-palette-updated"});
  std::vector<Entry> const entries = p.record();
  // One colour was edited, yet the record carries the editable ones together, so a single undo
  // step holds the state of them all. Fixed is missing because it isn't editable.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "Knob");
  EXPECT_EQ(entries[0].tone, 0xff0000);
  EXPECT_EQ(entries[0].tone2, -1);
  EXPECT_EQ(entries[1].name, "KnobCopy"); // registered for the colour it copies, which is editable
  EXPECT_EQ(entries[1].tone, 0xff0000);
  EXPECT_EQ(entries[2].name, "Knob_Face");
  EXPECT_EQ(entries[2].brightness, 2.5);
  EXPECT_EQ(entries[2].tone2, 0xffffff);
  EXPECT_EQ(p.rig.history().size(), steps + 1);
  EXPECT_EQ(p.rig.history().back(), "Colours change");
  CColor red;
  red.assign(255, 0, 0, 0.0, 0.0, 0.0);
  EXPECT_EQ(std::memcmp(knob->getColor(0.0)->getTable(), red.getTable(), 768), 0);

  // Setting the same value again computes and sends nothing.
  uirig::commands().clear();
  uirig::events().clear();
  ASSERT_EQ(firstLine(knob->setAttribute(CString("tone"), CString("ff0000"), true)), "");
  EXPECT_TRUE(uirig::commands().empty());
  EXPECT_TRUE(p.announced().empty());

  // Undo brings the old record back through the parameter.
  uirig::events().clear();
  p.rig.client->setUndoHistoryPos(p.rig.client->getUndoHistoryPos() - 1);
  // The undone value comes back through the event loop, so the colours are checked after it has
  // run until idle.
  p.rig.loop.runUntilIdle();
  EXPECT_EQ(text(knob->getStringAttribute(CString("tone"))), "808080");
  EXPECT_EQ(std::memcmp(knob->getColor(0.0)->getTable(), before.getTable(), 768), 0);
  std::vector<std::string> const heard = p.announced();
  ASSERT_FALSE(heard.empty());
  // The colour change is announced first and the note that it came from the parameter last, so a
  // listener to the second finds the colours already updated.
  EXPECT_EQ(heard.front(), "dynamic-palette-updated");
  EXPECT_EQ(heard.back(), "palette-updated-from-param");
}

TEST(CDynamicPalette, RecordsFromElsewhere) {
  // Writes a record by hand in the layout PaletteRig::record() reads. With terminated false the
  // closing empty name is left out, and cutBytes removes bytes from the end, for records that
  // break off.
  auto record = [](int version, std::vector<Entry> const& entries, bool terminated, int cutBytes = 0) {
    qel::CWriteSeqBuffer w(256);
    w.writeInt32(version);
    for (Entry const& e : entries) {
      w.writeString(CString(e.name.c_str()));
      w.writeDouble(e.brightness);
      w.writeDouble(e.contrast);
      w.writeDouble(e.opacity);
      w.writeInt32(e.tone);
      w.writeInt32(e.tone2);
      w.writeInt32(e.tone3);
    }
    if (terminated)
      w.writeString(CString());
    qel::CByteBuffer b;
    w.moveToBuffer(b);
    qel::CByteBuffer cut;
    cut.allocinit(b.capacity() - cutBytes);
    if (cut.capacity())
      std::memcpy(cut.data(), b.data(), size_t(cut.capacity()));
    return cut;
  };
  struct Case {
    char const* what;
    qel::CByteBuffer bytes;
    bool refused;
    char const* knobTone;
    char const* fixedTone;
  };
  Entry const knobBlue{"Knob", 0.0, 0.5, 1.0, 0x0000ff, -1, -1};
  Entry const fixedBlue{"Fixed", 0.0, 0.5, 1.0, 0x0000ff, -1, -1};
  Entry const unknown{"Nobody", 0.0, 0.5, 1.0, 0x0000ff, -1, -1};
  std::vector<Case> cases;
  cases.push_back({"an editable colour is set", record(1, {knobBlue}, true), false, "0000ff", "112233"});
  // Names that aren't editable or aren't known are skipped without refusing the record.
  cases.push_back({"a colour that is not editable is left", record(1, {fixedBlue, unknown}, true), false, "808080", "112233"});
  cases.push_back({"an empty list", record(1, {}, true), false, "808080", "112233"});
  // Another version is ignored and not treated as damage: the colours keep what the description
  // gives them.
  cases.push_back({"another version", record(2, {knobBlue}, true), false, "808080", "112233"});
  cases.push_back({"no end", record(1, {knobBlue}, false), true, "808080", "112233"});
  cases.push_back({"cut in an entry", record(1, {knobBlue}, true, 10), true, "808080", "112233"});
  for (Case& c : cases) {
    PaletteRig p;
    setCacheItem(qel::CByteBuffer());
    ASSERT_EQ(p.buildPalette(), "");
    uirig::events().clear();
    CDynamicColor* knob = p.color("palette.Knob");
    std::vector<unsigned char> const knobTable(knob->getColor(0.0)->getTable(), knob->getColor(0.0)->getTable() + 768);

    qel::CUIParam* param = p.palette->getUIParam(p.palette->getPaletteSlot());
    ASSERT_NE(param, nullptr);
    param->startChange(false, -1, nullptr);
    param->moveRawDataValue(0, 0, c.bytes);
    param->finishChange();
    // The palette ignores its own writes; this one is then taken as a change from elsewhere.
    long err = p.palette->handleUIParam({0, 0, param, p.palette->getPaletteSlot()});
    EXPECT_EQ(!firstLine(err).empty(), c.refused) << c.what;
    EXPECT_EQ(text(knob->getStringAttribute(CString("tone"))), c.knobTone) << c.what;
    EXPECT_EQ(text(p.color("palette.Fixed")->getStringAttribute(CString("tone"))), c.fixedTone) << c.what;
    // Both flags are checked after refused records too: a load that breaks off must still end the
    // loading state and leave the colour initialised.
    EXPECT_FALSE(p.palette->isLoading()) << c.what;
    EXPECT_TRUE(knob->isInitialised()) << c.what;
    if (c.refused) {
      EXPECT_EQ(std::vector<unsigned char>(knob->getColor(0.0)->getTable(), knob->getColor(0.0)->getTable() + 768), knobTable);
      EXPECT_TRUE(p.announced().empty()) << c.what;
    } else {
      // Records that change no colour, such as an empty list or another version, also lead to both
      // announcements.
      std::vector<std::string> const heard = p.announced();
      EXPECT_EQ(heard.front(), "dynamic-palette-updated") << c.what;
      EXPECT_EQ(heard.back(), "palette-updated-from-param") << c.what;
    }
  }
}

// An edit refused a block at any step leaves the palette taking no record for its colours' own that
// they do not hold: the record its parameter holds, heard again as from elsewhere, is what the
// colours show after it.
TEST(CDynamicPalette, AfterAnEditRefusedAtAnyBlockTheColoursFollowTheParameter) {
  bool whole = false;
  // Repeats the edit on a fresh rig with the k-th block refused, moving the failure one block
  // further on each pass. The loop ends at the first k beyond the blocks the edit asks for; that
  // run refuses nothing and checks the undisturbed edit.
  for (long k = 1; k < 2000 && !whole; ++k) {
    SCOPED_TRACE("block " + std::to_string(k) + " refused");
    PaletteRig p;
    setCacheItem(qel::CByteBuffer());
    ASSERT_EQ(p.buildPalette(), "");
    CDynamicColor* knob = p.color("palette.Knob");
    {
      qeltest::RefuseBlocks refuse(k);
      // The edit may fail by returning an error or by throwing. Both are accepted, as the state
      // afterwards is what is tested.
      try {
        (void)firstLine(knob->setAttribute(CString("tone"), CString("ff0000"), true));
      } catch (std::bad_alloc const&) {
      }
      whole = refuse.refused() == 0;
    }
    qel::CUIParam* param = p.palette->getUIParam(p.palette->getPaletteSlot());
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(firstLine(p.palette->handleUIParam({0, 0, param, p.palette->getPaletteSlot()})), "");
    // An empty value stands for the colours as the description gives them.
    std::string tone = "808080";
    // An entry for Knob overrides the default. A tone that is neither the old nor the new one
    // becomes "other", which doesn't match a tone's text and so fails the check.
    for (Entry const& e : p.record())
      if (e.name == "Knob")
        tone = e.tone == 0xff0000 ? "ff0000" : e.tone == 0x808080 ? "808080" : "other";
    EXPECT_EQ(text(knob->getStringAttribute(CString("tone"))), tone);
  }
  EXPECT_TRUE(whole) << "the edit was still refused at the last block tried";
}

TEST(CDynamicPalette, ColourListTexts) {
  PaletteRig p;
  setCacheItem(qel::CByteBuffer());
  ASSERT_EQ(p.buildPalette(), "");
  std::vector<std::string> texts;
  for (int i = 0; i < p.list->getValues(true).getCount(); ++i)
    texts.push_back(text(p.list->getValues(true)[i]));
  // Lines follow the order of the tree. A colour's line shows its title and ends in its name after
  // the semicolon; KnobCopy, Fixed and the untitled object have no title and give no line.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "[N/A][IMG=is.button#Color:Invisible] [B]Knobs[/B][IMG=is.button#IconCMD:Invisible]",
                       "[IMG=is.button#Color:Knob] Knob;Knob",
                       "[IMG=is.button#Color:Knob_Face] Face;Knob_Face",
                   }));
}

TEST(CDynamicPalette, ColourListIsRequired) {
  PaletteRig p;
  setCacheItem(qel::CByteBuffer());
  p.tree.attrs = {};
  EXPECT_NE(p.buildPalette().find("color-list"), std::string::npos);
}

TEST(CDynamicPalette, CacheCarriesComputedColoursToTheNextEditor) {
  setCacheItem(qel::CByteBuffer());
  std::vector<unsigned char> written;
  {
    PaletteRig p;
    ASSERT_EQ(p.buildPalette(), "");
    // Release is what writes the cache item, so it has to come before cacheItem(); clearing the
    // pointer keeps the destructor from releasing again.
    p.palette->release();
    p.palette = nullptr;
    written = bytesOf(cacheItem());
  }
  ASSERT_FALSE(written.empty());
  {
    PaletteRig p;
    ASSERT_EQ(p.buildPalette(true), "");
    // Read from the cache before any computation.
    CDynamicColor* face = p.color("palette.Knob_Face");
    ASSERT_TRUE(face->getColorData()->isComputed());
    EXPECT_EQ(face->getColorData()->brightness, 2.5);
    ASSERT_EQ(firstLine(p.palette->initChilds()), "");
    // The cached inputs equal those from the description, so nothing was computed anew and the
    // palette isn't dirty.
    EXPECT_FALSE(p.palette->isDirty());
    // Nothing changed: releasing writes no item.
    qel::CByteBuffer marker;
    marker.allocinit(1)[0] = 7;
    // Planted after the palette has read the real item: if release wrote anything, the single byte
    // 7 would be gone.
    setCacheItem(marker);
    p.palette->release();
    p.palette = nullptr;
    EXPECT_EQ(bytesOf(cacheItem()), std::vector<unsigned char>{7});
  }
}

TEST(CDynamicPalette, CachedDataOfAnotherShapeIsReplaced) {
  setCacheItem(qel::CByteBuffer());
  PaletteRig p;
  ASSERT_EQ(p.buildPalette(true), "");
  qel::CDynamicColorData* five = p.palette->getColorData(CString("Wide"), 5, false);
  five->update(0.0, 0.5, 1.0, 0, 0xffffff, -1);
  EXPECT_EQ(p.palette->getColorData(CString("Wide"), 5, false), five);
  // Data is reused while count and hover flag both match. Here the count differs, so new
  // uncomputed data replaces the old; further down the hover flag alone differs and the data gains
  // a hover colour.
  qel::CDynamicColorData* seven = p.palette->getColorData(CString("Wide"), 7, false);
  EXPECT_EQ(seven->getColorCount(), 7);
  EXPECT_FALSE(seven->isComputed());
  EXPECT_EQ(p.palette->getColorData(CString("Wide"), 7, true)->getColorCount(), 7);
  EXPECT_TRUE(p.palette->findColorData(CString("Wide"))->hasHoverColor());
  ASSERT_EQ(firstLine(p.palette->initChilds()), "");
}

TEST(CDynamicPalette, DamagedOrForeignCachesAreIgnored) {
  // Writes a cache item by hand: version, count, then name and data for one entry. The data has
  // one colour and a hover colour like Knob in the tree, so an intact item fits and is taken.
  auto item = [](int version, int count, bool cut) {
    qel::CWriteSeqBuffer w(256);
    w.writeInt32(version);
    w.writeInt32(count);
    w.writeString(CString("Knob"));
    qel::CDynamicColorData data(1, true);
    data.update(0.0, 0.5, 1.0, 0x00ff00, -1, -1);
    data.writeToStream(w);
    qel::CByteBuffer b;
    w.moveToBuffer(b);
    if (cut) {
      qel::CByteBuffer c;
      std::memcpy(c.allocinit(b.capacity() - 5), b.data(), size_t(b.capacity() - 5));
      return c;
    }
    return b;
  };
  struct Case {
    char const* what;
    qel::CByteBuffer bytes;
    bool logged;
  };
  std::vector<Case> cases;
  cases.push_back({"cut", item(1, 1, true), true});
  cases.push_back({"count beyond the data", item(1, 1000000, false), true});
  cases.push_back({"negative count", item(1, -1, false), true});
  cases.push_back({"another version", item(2, 1, false), false});
  for (Case& c : cases) {
    setCacheItem(c.bytes);
    PaletteRig p;
    qeltest::ConsoleCapture log;
    ASSERT_EQ(p.buildPalette(true), "") << c.what;
    bool sawDamage = false;
    for (auto const& line : log.lines)
      sawDamage |= line.find("palette cache is damaged") != std::string::npos;
    EXPECT_EQ(sawDamage, c.logged) << c.what;
    // Nothing of the item was taken: the colour is not computed until the build does it.
    EXPECT_FALSE(p.color("palette.Knob")->getColorData()->isComputed()) << c.what;
    ASSERT_EQ(firstLine(p.palette->initChilds()), "");
  }
  // The counterpart with an intact item. Its tone 00ff00 differs from the 808080 in the tree, so
  // finding it before initChilds shows the data came from the cache.
  setCacheItem(item(1, 1, false));
  PaletteRig p;
  ASSERT_EQ(p.buildPalette(true), "");
  EXPECT_TRUE(p.color("palette.Knob")->getColorData()->isComputed());
  EXPECT_EQ(p.color("palette.Knob")->getColorData()->tone, 0x00ff00);
  ASSERT_EQ(firstLine(p.palette->initChilds()), "");
}

TEST(CDynamicPalette, ColourInitFailures) {
  struct Case {
    char const* what;
    Attrs attrs;
    char const* message;
  } const cases[] = {
      {"no gradient size", {{"palette", "ui.palette"}}, "Gradient size not defined."},
      {"no palette", {{"gradient-size", "1"}}, "Object name attribute 'palette' cannot be empty."},
      {"not a palette", {{"palette", "ui.colors"}, {"gradient-size", "1"}}, "of incompatible type"},
      {"a copy without a colour above", {{"palette", "ui.palette"}, {"is-copy-parent-color", "true"}},
       "Parent dynamic color not found."},
  };
  for (auto const& c : cases) {
    PaletteRig p;
    setCacheItem(qel::CByteBuffer());
    // Added after the working children, so the error is that of Broken. Its parent is the palette
    // and not a colour, which is what makes the copy case fail; ui.colors in another case is the
    // value list.
    p.tree.children.push_back({"ui:dynamic-color", "Broken", c.attrs, {}});
    EXPECT_NE(p.buildPalette().find(c.message), std::string::npos) << c.what;
  }
}
