// The spectrum container over real UI parameters, bridges and the exchange's slot names: import
// records and their views, colours (from the parameter, the underlay group, the slot names),
// view attributes, legends, static layers and freeze routing; then the snapshots, with the
// predefined curves against figures computed with numpy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "UI/SpectrumRig.h"

using qel::CObject;
using qel::CSpectrum;
using qel::CSpectrumContainer;
using qel::CSpectrumData;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;
using spectrumrig::flat;
using spectrumrig::record;
using spectrumrig::SpectrumRig;
using Param = std::pair<std::string, std::string>; // UI parameter name, bridge

namespace {

// Adds a spectrum container to the rig, with helpers to make its parameters and to read back its
// views and legends. Call order matters: parameters and bridges are made first, then build, which
// sets box; param and views go through box and need it.
class ContainerRig : public SpectrumRig {
public:
  // The two legends exist before the container and have the names that build's default attributes
  // point to, "ui.imports" and "ui.statics".
  ContainerRig() {
    imports = m.l->rig.build<CObject>(m.ui, "test:label", "imports", {});
    statics = m.l->rig.build<CObject>(m.ui, "test:label", "statics", {});
  }

  // The container with its UI parameter children, built as a description builds it.
  std::string build(uirig::Attrs const& changes, std::vector<Param> const& params) {
    // A change whose name is in this list replaces the default, and any other is appended. For
    // example "export-specimport-list" set to "ui.later" redirects the import legend, while
    // "use-underlay" is added at the end.
    uirig::Attrs attrs = {{"color-swatch", "ui.swatch"}, {"spectrum-tag", "test:spectrum-view"}, {"export-label-tag", "test:label"},
                          {"export-specimport-list", "ui.imports"}, {"export-specstatic-list", "ui.statics"}};
    for (auto const& c : changes) {
      bool replaced = false;
      for (auto& a : attrs)
        if (a.first == c.first) {
          a.second = c.second;
          replaced = true;
        }
      if (!replaced)
        attrs.push_back(c);
    }
    CObject* made = nullptr;
    EXPECT_EQ(firstLine(m.root->addChild(made, CString("test:spectrum-container"), CString("box"), false)), "");
    // Set before the init stages, so box is usable even when build returns an error text.
    box = qel::detail::objectAs<CSpectrumContainer>(made);
    for (auto const& a : attrs)
      EXPECT_EQ(firstLine(made->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false)), "");
    // The container's own attributes are initialised before its parameter children are made, and
    // initChilds comes last, when they all exist. The first error's text is returned; an empty
    // text means success.
    if (long err = made->init())
      return firstLine(err);
    if (long err = made->initAttrs())
      return firstLine(err);
    for (auto const& p : params) {
      std::string error;
      m.l->rig.build<qel::CUIParam>(made, "ui:ui-param", p.first.c_str(), {{"bridge", p.second}}, &error);
      if (!error.empty())
        return error;
    }
    return firstLine(made->initChilds());
  }
  // The search starts at the container, so the short child name is enough.
  qel::CUIParam* param(char const* name) {
    return qel::detail::objectAs<qel::CUIParam>(box->findObjectInternal(CString((std::string(".") + name).c_str())));
  }
  // A parameter "plugin.<name>" of numbers with its bridge "ui.<name>".
  std::string numbers(char const* name, std::vector<double> const& values, bool singleGroup = true) {
    // The returned bridge name is what a Param entry takes as its second part. With singleGroup
    // false, each group can hold a value of its own, which the underlay colour cases need.
    m.l->numbers(name, values, -100.0, 100.0, singleGroup);
    m.l->bridge(name, name);
    return std::string("ui.") + name;
  }
  std::string names(char const* name, char const* states, std::vector<double> const& values) {
    // The states are one text separated by semicolons and each value is an index into them: with
    // "Kick;Snare;Hat", value 1 stands for "Snare".
    m.l->names(name, states, values);
    m.l->bridge(name, name);
    return std::string("ui.") + name;
  }
  std::string raw(char const* name, int elements) {
    // Makes a parameter whose elements hold bytes, such as a stored spectrum, read through
    // getRawDataValue. An element's buffer has capacity 0 until something is written to it.
    qel::CAudioParamStorageInfo layout = qeltest::doubles(1, true);
    layout.DataType = 2;
    std::string const full = std::string("plugin.") + name;
    qel::CAudioParamInfo* info = qeltest::makeInfo(full.c_str(), {std::vector<double>(size_t(elements), 0.0)}, layout, true);
    m.l->rig.inst.infos.push_back(info);
    info->VisualName = CString(name);
    // The converter name has to be in the list before parseConverterNames reads it.
    info->ConverterNames.add(CString("real"));
    EXPECT_EQ(firstLine(info->parseConverterNames()), "");
    qeltest::setRange(*info, {{0.0, 1e9}});
    m.l->rig.inst.param(full.c_str())->assignParamInfo(info, nullptr, qeltest::queued());
    // The bridge comes last, as in the helpers above, once the parameter it refers to has its
    // description.
    m.l->bridge(name, name);
    return std::string("ui.") + name;
  }
  // The views the container holds now (bridged releases done).
  std::vector<CSpectrum*> views() {
    // The loop has to run first: a view that was let go stays among the children until its release
    // is delivered, and would be counted.
    m.l->rig.loop.runUntilIdle();
    std::vector<CSpectrum*> out;
    // The parameters are children of the container too; the cast filters them out. Views come in
    // child order.
    for (int i = 0; i < box->getChilds().getCount(); ++i)
      if (auto* v = qel::detail::objectAs<CSpectrum>(box->getChilds()[i].Ptr))
        out.push_back(v);
    return out;
  }
  static std::string attr(CObject* o, char const* name) {
    CString value;
    // An attribute that is not set reads as the empty default, so tests can compare with "" to
    // show that nothing was set.
    o->attrs[CString(name)].getStringConst(value, CString());
    return text(value);
  }
  // Gives each legend label as "title/colour" in child order. A label with neither reads "/".
  std::vector<std::string> labels(CObject* legend) {
    m.l->rig.loop.runUntilIdle();
    std::vector<std::string> out;
    for (int i = 0; i < legend->getChilds().getCount(); ++i) {
      CObject* l = legend->getChilds()[i].Ptr;
      out.push_back(attr(l, "title") + "/" + attr(l, "color"));
    }
    return out;
  }
  // Encodes a count followed by index and name pairs. Each call replaces the whole set of names: a
  // slot left out of a later call has no name any more.
  long slotNames(std::vector<std::pair<int, std::string>> const& names) {
    qeltest::Bytes b;
    b.i32(int(names.size()));
    for (auto const& n : names)
      b.i32(n.first).str(n.second);
    return m.slotNames(b);
  }

  CSpectrumContainer* box = nullptr;
  CObject* imports = nullptr;
  CObject* statics = nullptr;
};

} // namespace

TEST(SpectrumContainer, ImportRecordsFollowTheSlotParameter) {
  ContainerRig r;
  // Slot values count from one and 0 means off, so 3 selects export slot 2 and the second record
  // stays inactive.
  std::string const slots = r.numbers("slots", {3, 0});
  // Element 0 colours the live view, element 1 the underlay, and import record i takes element i +
  // 2. So the 5 here belongs to record 0.
  std::string const colors = r.numbers("colors", {0, 1, 5});
  ASSERT_EQ(r.build({{"import-slot-count", "3"}}, {{"ui-param-import-slots", slots}, {"ui-param-import-color", colors}}), "");
  ASSERT_EQ(r.box->importRecords.Count, 3) << "three records over a two-element parameter";
  EXPECT_EQ(r.box->importRecords[0].ExportSlot, 2) << "slot value 3 follows export slot 2";
  EXPECT_TRUE(r.box->importRecords[0].IsActive);
  EXPECT_FALSE(r.box->importRecords[1].IsActive) << "value 0: off";
  qel::CUIParam* p = r.param("ui-param-import-slots");
  // The third record asks for an element past the parameter's two. The test takes whatever the
  // parameter answers and applies the same rounding and minus one, so it does not depend on that
  // answer.
  int const beyond = qel::roundHalfAwayToInt32(p->getRealValue(2)[0]) - 1;
  EXPECT_EQ(r.box->importRecords[2].ExportSlot, beyond) << "record 2 follows what the parameter gives for element 2";
  // One more view is expected if that slot lies within 0 to 47, and none otherwise. The view
  // counts below add this.
  size_t const imported2 = beyond >= 0 && beyond < 48 ? 1 : 0;
  EXPECT_EQ(r.box->importRecords[0].ColorIndex, 5);
  CSpectrum* imported = r.box->importRecords[0].View.Ptr;
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->exportSlot, 2);
  EXPECT_TRUE(r.m.exchange->isRegistered(imported, CString("spec")));
  EXPECT_EQ(r.views().size(), 2u + imported2) << "the live view and the import views";

  // 3 -> 4: the views go and new ones follow slot 3; 3 -> 0: the views go.
  p->setRealValue(0, qel::CSubDouble(4.0));
  // Collecting the views runs the loop, so the old import view has left before the count; without
  // that it would be one too high.
  std::vector<CSpectrum*> now = r.views();
  EXPECT_EQ(now.size(), 2u + imported2);
  ASSERT_NE(r.box->importRecords[0].View.Ptr, nullptr);
  EXPECT_EQ(r.box->importRecords[0].View->exportSlot, 3);
  p->setRealValue(0, qel::CSubDouble(0.0));
  // The record drops its view at once, before the loop runs; the child list follows when the views
  // are collected.
  EXPECT_EQ(r.box->importRecords[0].View.Ptr, nullptr);
  EXPECT_EQ(r.views().size(), 1u + imported2);
  // Values past the 48 slots switch the record off: nothing listens outside them.
  p->setRealValue(1, qel::CSubDouble(49.0));
  EXPECT_FALSE(r.box->importRecords[1].IsActive);
  EXPECT_EQ(r.views().size(), 1u + imported2);
}

TEST(SpectrumContainer, ColoursFromTheParameterTheUnderlayGroupAndTheSlotNames) {
  {
    ContainerRig r;
    // Six elements less the two for live and underlay leave four import colours, more than the two
    // slots asked for. Element 5, value 4, is therefore record 3's.
    std::string const colors = r.numbers("colors", {0, 1, 0, 0, 0, 4});
    ASSERT_EQ(r.build({{"import-slot-count", "2"}}, {{"ui-param-import-color", colors}}), "");
    EXPECT_EQ(r.box->importRecords.Count, 4) << "colour element 5 grows the records to four";
    EXPECT_EQ(r.box->importRecords[3].ColorIndex, 4);
    EXPECT_EQ(r.box->underlayRecord.ColorIndex, 1);
  }
  // The group value counts from one: 2 reads the colours of group 1, and 0 names no group and
  // gives colour 0. The last row's colour is not compared, since an error is expected there.
  struct Case {
    char const* what;
    bool withGroupParam;
    double group;
    int colour;
    char const* error;
  } const cases[] = {
      {"group 2 takes group 1's live colour", true, 2.0, 7, ""},
      {"group 0 takes colour 0", true, 0.0, 0, ""},
      {"no group parameter", false, 0.0, 0, "Unable to find underlay group UI parameter."},
  };
  for (auto const& c : cases) {
    ContainerRig r;
    // Group values must be separate here, or the 7 set for group 1 below would also change the
    // live colour of group 0.
    std::string const colors = r.numbers("colors", {3, 1}, false);
    std::vector<Param> params;
    if (c.withGroupParam)
      params.push_back({"ui-param-spec-underlay-group", r.numbers("under", {c.group})});
    params.push_back({"ui-param-import-color", colors});
    // Built without parameters on purpose: they are added by hand below, after group 1's colour
    // has been changed.
    ASSERT_EQ(r.build({{"use-underlay", "1"}, {"group-selector-extra", "ui.groupsel"}}, {}), "") << c.what;
    // Group 1's live colour differs from group 0's.
    qel::CUIParam* probe = r.m.l->rig.uiParam(r.box, "probe", {{"bridge", colors}});
    // A second UI parameter on the same bridge writes 7 to element 0 of group 1; element 0 is the
    // live colour.
    probe->setRealValue(0, qel::CSubDouble(7.0), 1);
    std::string ignored;
    // Errors from these builds are not checked, because the row without a group parameter is
    // judged by the direct call that follows.
    for (auto const& p : params)
      r.m.l->rig.build<qel::CUIParam>(r.box, "ui:ui-param", p.first.c_str(), {{"bridge", p.second}}, &ignored);
    EXPECT_EQ(firstLine(r.box->updateParamState(r.param("ui-param-import-color"), 0, 0)), c.error) << c.what;
    // The live colour comes from group 0 and is 3 in every row, also where the underlay group
    // cannot be found.
    EXPECT_EQ(r.box->liveRecord.ColorIndex, 3) << c.what;
    if (std::string(c.error).empty()) {
      EXPECT_EQ(r.box->underlayRecord.ColorIndex, c.colour) << c.what;
    }
  }
  {
    ContainerRig r;
    ASSERT_EQ(firstLine(r.slotNames({{2, "Bass|color=5"}, {3, "Keys"}})), "");
    std::string const slots = r.numbers("slots", {3, 4});
    // Both import colours are 2 in the parameter, but neither record ends up with 2: with
    // extraction switched on, the slot name decides.
    std::string const colors = r.numbers("colors", {0, 0, 2, 2});
    std::string const show = r.numbers("show", {1});
    ASSERT_EQ(r.build({{"is-extract-import-color-from-slot-name", "1"}},
                      {{"ui-param-import-slots", slots}, {"ui-param-import-color", colors}, {"ui-param-show-import-spectrums", show}}),
              "");
    EXPECT_EQ(r.box->importRecords[0].ColorIndex, 5);
    EXPECT_EQ(r.box->importRecords[1].ColorIndex, 0) << "a name without a colour leaves the index";
    // Colour 5 is shown by its swatch name "Five". The name without a colour gives a label with a
    // title and an empty colour.
    EXPECT_EQ(r.labels(r.imports), (std::vector<std::string>{"Bass/Five", "Keys/"}));
    // A renamed slot reaches the records and the legend through the exchange's event.
    ASSERT_EQ(firstLine(r.slotNames({{2, "Bass|color=1"}})), "");
    EXPECT_EQ(r.box->importRecords[0].ColorIndex, 1);
    // The second label loses its title because the new set of names holds slot 2 alone.
    EXPECT_EQ(r.labels(r.imports), (std::vector<std::string>{"Bass/Blue", "/"}));
    // Hidden when the show parameter is off.
    r.param("ui-param-show-import-spectrums")->setRealValue(0, qel::CSubDouble(0.0));
    EXPECT_TRUE(r.labels(r.imports).empty());
  }
}

TEST(SpectrumContainer, ViewsGetTheirAttributes) {
  ContainerRig r;
  std::string const slots = r.numbers("slots", {1});
  // A record that exists before the slots parameter gets the extra name at its first update.
  ASSERT_EQ(r.build({{"viz-name-extra", "spec2"}, {"group-selector-extra", "ui.groupsel"}, {"static-spectrum-count-max", "1"},
                     {"import-slot-count", "1"}},
                    {{"ui-param-import-slots", slots}}),
            "");
  struct Case {
    char const* what;
    CSpectrum* view;
    char const* zIndex;
    char const* opacity;
    char const* vizName;
    char const* isStatic;
  };
  auto& live = r.box->liveRecord;
  auto& under = r.box->underlayRecord;
  auto& import = r.box->importRecords[0];
  // Live, underlay and import each have an extra twin, brought by "viz-name-extra". The check also
  // guards the pointers that the tables below use.
  ASSERT_TRUE(live.View.Ptr && live.ExtraView.Ptr && under.View.Ptr && under.ExtraView.Ptr && import.View.Ptr && import.ExtraView.Ptr);
  Case const cases[] = {
      {"live", live.View.Ptr, "100 ^", "", "spec", ""},
      {"live extra", live.ExtraView.Ptr, "100 ^", "0.55", "spec2", ""},
      {"underlay", under.View.Ptr, "100 ^", "", "spec", ""},
      {"import", import.View.Ptr, "1 ^", "", "spec", ""},
      {"import extra", import.ExtraView.Ptr, "1 ^", "0.55", "spec2", ""},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(ContainerRig::attr(c.view, "z-index"), c.zIndex) << c.what;
    // Only the first four characters are compared, so further digits in the stored number do not
    // matter. Views other than the extra ones have no opacity set and give an empty text.
    EXPECT_EQ(ContainerRig::attr(c.view, "draw-opacity").substr(0, 4), c.opacity) << c.what;
    EXPECT_EQ(text(c.view->getVizName()), c.vizName) << c.what;
  }
  EXPECT_EQ(r.box->staticRecords.Count, 1);
  EXPECT_EQ(r.box->staticRecords[0].View.Ptr, nullptr) << "no static parameters: nothing static happens";

  // Freeze: -1 reaches live and underlay, an index past the imports nothing, none import 0.
  qel::CButton* button = r.button("freeze");
  ASSERT_NE(button, nullptr);
  // There is one import record, so index 0 is the only valid one and "1" is already past the end.
  // A null index means that the event carries no index at all.
  struct Freeze {
    char const* index;
    std::vector<CSpectrum*> frozen;
  } const freezes[] = {
      {"-1", {live.View.Ptr, live.ExtraView.Ptr, under.View.Ptr, under.ExtraView.Ptr}},
      {"1", {}},
      {nullptr, {import.View.Ptr, import.ExtraView.Ptr}},
  };
  for (auto const& f : freezes) {
    qel::CAttributeMap params;
    params[CString("source")].assignOptimal(CString("ui.main.freeze"));
    params[CString("state")] = 0;
    if (f.index)
      params[CString("index")].assignOptimal(CString(f.index));
    ASSERT_EQ(firstLine(r.box->runEvent(CString("freeze"), params)), "");
    std::vector<CSpectrum*> frozen;
    for (CSpectrum* v : r.views()) {
      if (v->getIsFrozen())
        frozen.push_back(v);
      // Cleared after being noted, so that each row starts with no view frozen.
      v->setIsFrozen(false);
    }
    // Sorted by address on both sides, since the table's order need not be the order of the
    // children.
    std::vector<CSpectrum*> expected = f.frozen;
    std::sort(expected.begin(), expected.end());
    std::sort(frozen.begin(), frozen.end());
    EXPECT_EQ(frozen, expected) << (f.index ? f.index : "none");
  }
}

TEST(SpectrumContainer, StaticLayersAndTheirLegend) {
  ContainerRig r;
  std::string const data = r.raw("data", 5);
  // The third value, 0.4, counts as off: its view is made but hidden, and later its label is left
  // out.
  std::string const enable = r.numbers("enable", {1, 1, 0.4, 1, 1});
  std::string const colour = r.numbers("scolor", {1, 5, 0, 0, 1});
  std::string const titles = r.names("titles", "Kick;Snare;Hat;Tom;Ride", {0, 1, 2, 3, 4});
  std::string const shifts = r.names("shifts", "-3.5;abc;3 dB;3.;12", {0, 1, 2, 3, 4});
  ASSERT_EQ(r.build({{"static-spectrum-count-max", "5"}},
                    {{"ui-param-static-data", data}, {"ui-param-static-enable", enable}, {"ui-param-static-color", colour},
                     {"ui-param-static-name", titles}, {"ui-param-static-shift", shifts}}),
            "");
  ASSERT_EQ(r.box->staticRecords.Count, 5);
  // A shift counts only if the whole name reads as a number. "-3.5" and "12" do; "abc", "3 dB" and
  // "3." give 0, not a partial 3.
  double const shiftsExpected[] = {-3.5, 0.0, 0.0, 0.0, 12.0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(r.box->staticRecords[i].GainShift, shiftsExpected[i]) << i;
    ASSERT_NE(r.box->staticRecords[i].View.Ptr, nullptr) << i;
    EXPECT_TRUE(r.box->staticRecords[i].View->getIsStatic());
    EXPECT_EQ(ContainerRig::attr(r.box->staticRecords[i].View.Ptr, "z-index"), "100 ^");
  }
  EXPECT_EQ(ContainerRig::attr(r.box->staticRecords[2].View.Ptr, "is-hidden"), "1") << "enable 0.4 hides";
  // Being enabled is not enough for a label; the slot must also hold a spectrum.
  EXPECT_TRUE(r.labels(r.statics).empty()) << "no slot holds a spectrum yet";

  // Snapshots switch their slots on: five labels.
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(firstLine(r.box->predefSnapshot(i, i)), "");
  // Hat appears although its enable value started at 0.4, because taking a snapshot sets it to 1.
  // The colours follow the parameter: 1 is Blue, 5 is Five and 0 is Live.
  EXPECT_EQ(r.labels(r.statics), (std::vector<std::string>{"Kick/Blue", "Snare/Five", "Hat/Live", "Tom/Live", "Ride/Blue"}));
  qel::CUIParam* en = r.param("ui-param-static-enable");
  en->setRealValue(2, qel::CSubDouble(0.4));
  EXPECT_EQ(r.labels(r.statics), (std::vector<std::string>{"Kick/Blue", "Snare/Five", "Tom/Live", "Ride/Blue"}))
      << "enable 0.4: no label";
  en->setRealValue(2, qel::CSubDouble(1.0));
  ASSERT_EQ(r.statics->getChilds().getCount(), 5);
  // Remembers the last three label objects, to show below that the legend keeps and reuses them
  // instead of making new ones.
  std::vector<CObject*> kept;
  for (int i = 2; i < 5; ++i)
    kept.push_back(r.statics->getChilds()[i].Ptr);

  // Three titles after five: the first two labels go at once, the other three are retitled.
  en->setRealValue(0, qel::CSubDouble(0.0));
  en->setRealValue(1, qel::CSubDouble(0.0));
  EXPECT_EQ(r.labels(r.statics), (std::vector<std::string>{"Hat/Live", "Tom/Live", "Ride/Blue"}));
  // The objects that were third to fifth are now first to third: the legend shrinks from the
  // front.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(r.statics->getChilds()[i].Ptr, kept[size_t(i)]) << i;
  // Valid indexes are 0 to 4 here; one past the end and a negative one both give null.
  EXPECT_EQ(r.box->getStaticSpectrum(4), r.box->staticRecords[4].View.Ptr);
  EXPECT_EQ(r.box->getStaticSpectrum(5), nullptr);
  EXPECT_EQ(r.box->getStaticSpectrum(-1), nullptr);
}

TEST(SpectrumContainer, PredefinedCurvesBeforeAndAfterQuantisation) {
  // Figures from numpy over the same formulas (bins 1, 93 and 2048 of a 4096-point FFT at 44.1 kHz).
  struct Case {
    // Bin 93 lies at 93 * 44100 / 4096, about 1001 Hz, which is why each curve is close to -45 dB
    // there. Kinds 1 and 2 fall by 3 and 6 dB per octave: bins 1 to 2048 span eleven octaves, so
    // they drop 33 and 66 dB.
    int kind;
    double bin1, bin93, bin2048;
  } const cases[] = {
      {0, -45.0, -45.0, -45.0},
      {1, -25.3881, -45.0056, -58.3881},
      {2, -5.7762, -45.0112, -71.7762},
      {3, -113.1345, -44.9959, -55.6066},
      {4, -81.5782, -44.9995, -57.4319},
      {5, -58.3092, -45.0020, -57.5417},
  };
  // A 4096-point FFT has 4096 / 2 + 1 bins. predefLevels gets a bare pointer, so the caller must
  // provide this room.
  std::vector<double> levels(2049);
  for (auto const& c : cases) {
    ASSERT_TRUE(CSpectrumContainer::predefLevels(c.kind, levels.data()));
    EXPECT_NEAR(levels[1], c.bin1, 6e-4) << c.kind;
    EXPECT_NEAR(levels[93], c.bin93, 6e-4) << c.kind;
    EXPECT_NEAR(levels[2048], c.bin2048, 6e-4) << c.kind;
    // Bin 0 is at 0 Hz, where a slope per octave has no finite value, so it takes bin 1's level.
    EXPECT_EQ(levels[0], levels[1]) << c.kind;
  }
  EXPECT_FALSE(CSpectrumContainer::predefLevels(6, levels.data()));
  EXPECT_FALSE(CSpectrumContainer::predefLevels(-1, levels.data()));

  ContainerRig r;
  std::string const data = r.raw("data", 8);
  // Eight slots, all off: 0 to 5 receive the six kinds, and slot 7 stays untouched for the kinds
  // that do not exist.
  std::string const enable = r.numbers("enable", std::vector<double>(8, 0.0));
  ASSERT_EQ(r.build({}, {{"ui-param-static-data", data}, {"ui-param-static-enable", enable}}), "");
  qel::CUIParam* p = r.param("ui-param-static-data");
  qel::CUIParam* en = r.param("ui-param-static-enable");
  for (auto const& c : cases) {
    // The first argument is the slot and the second the kind. Storing also switches the slot on,
    // from 0 to 1.
    ASSERT_EQ(firstLine(r.box->predefSnapshot(c.kind, c.kind)), "");
    EXPECT_EQ(en->getRealValue(c.kind)[0], 1.0) << c.kind;
    CSpectrumData stored;
    ASSERT_EQ(stored.loadSet(*p->getRawDataValue(c.kind, 0)), 0);
    EXPECT_EQ(stored.levelCount, 2049);
    EXPECT_EQ(text(stored.name), "1");
    EXPECT_EQ(text(stored.channelList), "C");
    EXPECT_EQ(stored.fftSize, 4096);
    EXPECT_EQ(stored.spectrumMode, 2);
    EXPECT_EQ(stored.analysedLength, 60.0);
    // The buffer still holds the last kind from the loop above, so it is filled again for this
    // one.
    CSpectrumContainer::predefLevels(c.kind, levels.data());
    // Codes divide 200 dB into 4095 steps of about 0.0488 dB, so a stored level may be off by half
    // a step, about 0.0244 dB.
    for (int k : {0, 1, 93, 2048})
      EXPECT_LE(std::fabs(qel::spectrumDBFromCode(stored.getCode(k)) - levels[size_t(k)]), 200.0 / 4095.0 / 2.0 + 1e-9) << k;
  }
  // The figures fit a scale that starts at -180 dB: (-45 + 180) / 200 * 4095 is 2764.1, stored as
  // 2764, which reads back as about -45.006 dB.
  EXPECT_NEAR(qel::spectrumDBFromCode(qel::spectrumCodeFromDB(-45.0)), -45.006, 5e-4);
  EXPECT_EQ(qel::spectrumCodeFromDB(-45.0), 2764);
  // Kinds 6 and -1 write nothing.
  for (int kind : {6, -1}) {
    // An unknown kind is not an error: the call succeeds, the slot's data stays empty and its
    // enable value stays 0.
    ASSERT_EQ(firstLine(r.box->predefSnapshot(7, kind)), "");
    EXPECT_EQ(p->getRawDataValue(7, 0)->capacity(), 0) << kind;
    EXPECT_EQ(en->getRealValue(7)[0], 0.0) << kind;
  }
}

TEST(SpectrumContainer, SnapshotsOfTheLiveSpectrum) {
  ContainerRig r;
  std::string const data = r.raw("data", 2);
  std::string const enable = r.numbers("enable", {0, 0});
  ASSERT_EQ(r.build({}, {{"ui-param-static-data", data}, {"ui-param-static-enable", enable}}), "");
  qel::CUIParam* p = r.param("ui-param-static-data");
  qel::CUIParam* en = r.param("ui-param-static-enable");
  EXPECT_FALSE(r.box->isReadyToTakeSnapshot(false));
  EXPECT_FALSE(r.box->isReadyToTakeSnapshot(true)) << "no extra view without viz-name-extra";

  // Before any sum: nothing written, but the slot is switched on.
  ASSERT_EQ(firstLine(r.box->takeSnapshot(0, false)), "");
  EXPECT_EQ(p->getRawDataValue(0, 0)->capacity(), 0);
  EXPECT_EQ(en->getRealValue(0)[0], 1.0);

  CSpectrum* live = r.box->liveRecord.View.Ptr;
  ASSERT_NE(live, nullptr);
  // The view gets an area, a channel list and a record before prepareDraw, which works out the sum
  // that a snapshot copies. Until then the container reports that it is not ready.
  SpectrumRig::place(live, {0, 0, 100, 50});
  SpectrumRig::setList(live, "audio-channel-list", {"C"});
  SpectrumRig::feed(live, record(0, 0, flat(-30.0)));
  live->prepareDraw();
  EXPECT_TRUE(r.box->isReadyToTakeSnapshot(false));
  ASSERT_EQ(firstLine(r.box->takeSnapshot(1, false)), "");
  EXPECT_EQ(en->getRealValue(1)[0], 1.0);
  CSpectrumData stored;
  ASSERT_EQ(stored.loadSet(*p->getRawDataValue(1, 0)), 0);
  // The record is flat at -30 dB, so bin 10 serves as well as another.
  EXPECT_EQ(stored.getCode(10), qel::spectrumCodeFromDB(-30.0));

  // Clearing drops the live sum too, so a snapshot has to wait for new data.
  ASSERT_EQ(firstLine(r.box->clearAllSpectrums()), "");
  EXPECT_FALSE(r.box->isReadyToTakeSnapshot(false));
}

TEST(SpectrumContainer, ALegendMadeLaterIsFilledWhenItIsReady) {
  ContainerRig r;
  ASSERT_EQ(firstLine(r.slotNames({{0, "Guitar|color=1"}})), "");
  std::string const slots = r.numbers("slots", {1});
  // Record 0's colour element is 0, so the label's Blue at the end comes from "color=1" in the
  // slot name.
  std::string const colors = r.numbers("colors", {0, 0, 0});
  // The legend named here does not exist yet, and the build must succeed all the same. Import
  // labels are always shown, so no show parameter is needed.
  ASSERT_EQ(r.build({{"export-specimport-list", "ui.later"}, {"is-always-show-import-spectrums", "1"}},
                    {{"ui-param-import-slots", slots}, {"ui-param-import-color", colors}}),
            "");
  CObject* later = r.m.l->rig.build<CObject>(r.m.ui, "test:label", "later", {});
  ASSERT_NE(later, nullptr);
  // Making the legend does not fill it; its "view-ready" event does, so the labels appear after
  // the event below.
  EXPECT_TRUE(r.labels(later).empty());
  ASSERT_EQ(firstLine(later->sendEvent(CString("view-ready"), false)), "");
  EXPECT_EQ(r.labels(later), (std::vector<std::string>{"Guitar/Blue"}));
}
