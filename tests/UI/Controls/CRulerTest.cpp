/*
 * Tests the ruler as a view: how it reads its attributes, lays out label views beside a ruled
 * view, and draws hairlines. A shared fixture builds a small window with a ruled view, a value
 * range and the types needed, and the tests then create rulers with the attributes of a level
 * meter, changed where a case asks for it. Creating a ruler does not place it; a test has to lay
 * it out first, and again after changing a setting, before it looks at labels or pixels. Results
 * are read from the ruler's calculator, from the areas and opacity of its label views, or from
 * rendered pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "Core/CApplication.h"
#include "UI/CMinMax.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CRuler.h"

using qel::CRectangle;
using qel::CRuler;
using qel::CString;
using qeltest::ControlRig;
using qeltest::firstLine;

namespace {

// A level meter's scale: a ruled view of 50 x 300 at (60, 50), the range -48 ... 6 dB, a ruler
// on its left with labels from the caption template "ui:ruler-label".
class Rulers : public ::testing::Test {
protected:
  void SetUp() override {
    // The interface scale is a global that one test changes, so it is saved here and put back in
    // TearDown(), which runs even when a test stops at a failed ASSERT.
    savedScale = qel::LocalSettings.uiScale;
    // The types have to be known before the description is loaded or a view is built, since both
    // create objects by these names.
    kit.rig.add("ui:ruler", &CRuler::create, &CRuler::registerHandlers);
    kit.rig.add("ui:caption", &qel::CCaption::create, &qel::CCaption::registerHandlers);
    kit.rig.add("ui:min-max", &qel::CMinMax::create, &qel::CMinMax::registerHandlers);
    kit.rig.add("ui:value-list-manual", &qel::CValueList::create, &qel::CValueList::registerHandlers);
    kit.rig.add("core:object", &qel::CObject::create, &qel::CObject::registerHandlers);
    kit.palette.colors["RulerLabel"] = qeltest::solidColor(255, 255, 255);
    kit.palette.colors["Text"] = qeltest::solidColor(150, 150, 150);
    ASSERT_EQ(firstLine(kit.rig.root->loadXMLData(CString(QEL_UI_RULER_DESCRIPTION), false)), "");
    ASSERT_EQ(kit.fontObject("labelfont", ControlRig::blockFont(9, 3, 2, 4, 7, 5.0)), "shared::images.labelfont");
    ASSERT_NE(kit.window(200, 400), nullptr);
    ruled = kit.control<qel::CView>(kit.root, "ui:view", "ruled");
    ASSERT_NE(ruled, nullptr);
    // The rectangle is x, y, width, height: the ruled view covers columns 60 to 109 and rows 50 to
    // 349. The expected positions in the tests count from these edges.
    ControlRig::place(ruled, CRectangle{60, 50, 50, 300});
    ASSERT_NE(kit.control<qel::CMinMax>(kit.root, "ui:min-max", "range", {{"min", "-48"}, {"max", "6"}}), nullptr);
  }
  void TearDown() override { qel::LocalSettings.uiScale = savedScale; }

  // Returns the meter's attributes with the extra ones merged in. An extra entry replaces the
  // value of the same name, and a new name is appended, so a name occurs once in the result and
  // the outcome does not depend on which duplicate would win. The ruled view and the range are
  // named by relative paths, as they are built under the same root as the ruler.
  qeltest::Attrs meterAttrs(qeltest::Attrs extra = {}) {
    qeltest::Attrs attrs{{"placement", "left"},          {"ruled-view", "^.ruled"},   {"min-max", "^.range"},
                         {"hairline-lengths", "4 5 6 8"}, {"label-size", "13"},        {"label-format", "%.0f"},
                         {"ruler-stepping", "0.5/1/3 1/3/6 3/6/12"}, {"label-tag", "ui:ruler-label"},
                         {"ruler-size", "30"},           {"label-shift", "12"},       {"is-show-labels", "1"},
                         {"is-show-hairlines", "1"},     {"color", "RulerLabel"}};
    for (auto const& e : extra) {
      bool replaced = false;
      for (auto& a : attrs)
        if (std::string(a.first) == e.first) {
          a.second = e.second;
          replaced = true;
        }
      if (!replaced)
        attrs.push_back(e);
    }
    return attrs;
  }
  CRuler* ruler(char const* name, qeltest::Attrs extra = {}) {
    return kit.control<CRuler>(kit.root, "ui:ruler", name, meterAttrs(extra));
  }
  // The ruler spans columns 20 to 59 and so ends where the ruled view begins, with the same rows.
  // Placing it makes it compute labels and hairlines from the settings at that moment.
  static void layOut(CRuler* r) { ControlRig::place(r, CRectangle{20, 50, 40, 300}); }
  // The texts come in the order the calculator made them, main values first, not from top to
  // bottom.
  static std::vector<std::string> titles(CRuler const* r) {
    std::vector<std::string> out;
    for (int i = 0; i < r->calc.labels.getCount(); ++i)
      out.push_back(qeltest::text(r->calc.labels[i].Second));
    return out;
  }
  static int childCount(qel::CObject* o) { return o->childs.getCount(); }

  ControlRig kit;
  qel::CView* ruled = nullptr;
  double savedScale = 1.0;
};

} // namespace

// The text must hold exactly four numbers, one for each hairline level from 0 to 3; extra blanks
// do no harm. Lengths are multiplied by the interface scale and rounded: at 1.25, the 5 becomes
// 6.25 and then 6, and the 6 becomes 7.5 and then 8.
TEST_F(Rulers, HairlineLengthsTable) {
  struct Case {
    char const* lengths;
    double scale;
    std::vector<int> expected; // empty: the ruler fails to build
  } const cases[] = {
      {"4 5 6 8", 1.0, {4, 5, 6, 8}}, {"4  5 6  8 ", 1.0, {4, 5, 6, 8}}, {"4 5 6 8", 1.25, {5, 6, 8, 10}},
      {"4 5 6", 1.0, {}},             {"4 5 6 8 9", 1.0, {}},             {"", 1.0, {}},
  };
  int i = 0;
  for (Case const& c : cases) {
    // The scale must be set before the ruler is built, because the lengths are converted while its
    // attributes are read.
    qel::LocalSettings.uiScale = c.scale;
    // The rulers of earlier cases stay under the root, so each case needs a name of its own.
    std::string const name = "r" + std::to_string(i++);
    qel::CObject* made = nullptr;
    std::string const err =
        kit.rig.build(kit.root, "ui:ruler", name.c_str(), meterAttrs({{"hairline-lengths", c.lengths}}), &made);
    if (c.expected.empty()) {
      EXPECT_NE(err.find("Invalid 'hairline-lengths' value."), std::string::npos) << c.lengths << ": " << err;
      continue;
    }
    ASSERT_EQ(err, "") << c.lengths;
    auto* r = qel::detail::objectAs<CRuler>(made);
    std::vector<int> lengths;
    for (int k = 0; k < r->hairlineLengths.getCount(); ++k)
      lengths.push_back(r->hairlineLengths[k]);
    EXPECT_EQ(lengths, c.expected) << c.lengths;
  }
}

TEST_F(Rulers, SteppingAndFormatSettersRefuseBadTexts) {
  CRuler* r = ruler("r");
  ASSERT_NE(r, nullptr);
  layOut(r);
  EXPECT_EQ(titles(r), (std::vector<std::string>{"6", "-48", "0", "-12", "-24", "-36", "-6", "-18", "-30", "-42"}));
  // A bad stepping is reported and also drops the previous one, so the next layout shows just the
  // three main labels. The label format below behaves differently and keeps its old value.
  EXPECT_NE(firstLine(r->setAttribute(CString("ruler-stepping"), CString("1/2/3/4"), true))
                .find("Invalid ruler-stepping format."),
            std::string::npos);
  layOut(r);
  EXPECT_EQ(titles(r), (std::vector<std::string>{"6", "-48", "0"}));
  ASSERT_EQ(r->setAttribute(CString("ruler-stepping"), CString("3/6/12"), true), 0);
  // A format with anything but one floating conversion is refused and the previous one stays.
  for (char const* bad : {"%s", "%d dB", "%.0f %.0f", "%n%.0f"}) {
    long const err = r->setAttribute(CString("label-format"), CString(bad), true);
    EXPECT_NE(firstLine(err).find("label-format"), std::string::npos) << bad << ": " << firstLine(err);
    EXPECT_EQ(qeltest::text(r->calc.labelFormat), "%.0f");
  }
  // Text around the conversion is allowed, and 6 then reads "6.0 dB".
  ASSERT_EQ(r->setAttribute(CString("label-format"), CString("%.1f dB"), true), 0);
  layOut(r);
  EXPECT_EQ(titles(r)[0], "6.0 dB");
}

// Label views are kept when fewer labels are needed and hidden by opacity 0, so going from 9 to 5
// and back to 9 creates and removes no child.
TEST_F(Rulers, LabelViewsAreReusedAndHiddenByOpacity) {
  CRuler* r = ruler("r", {{"line-count", "9"}});
  ASSERT_NE(r, nullptr);
  layOut(r);
  ASSERT_EQ(r->labelViews.getCount(), 9);
  int const children = childCount(r);
  std::vector<qel::CView*> first;
  for (int i = 0; i < 9; ++i) {
    // The pointers are kept to prove later that the same views come back, not new ones in equal
    // number.
    first.push_back(r->labelViews[i].Ptr);
    EXPECT_DOUBLE_EQ(first.back()->opacity, 1.0) << i;
  }
  // Changes the calculator directly, so nothing is computed until the layout that follows.
  r->calc.lineCount = 5;
  layOut(r);
  EXPECT_EQ(r->labelViews.getCount(), 9);
  for (int i = 5; i < 9; ++i)
    EXPECT_DOUBLE_EQ(r->labelViews[i]->opacity, 0.0) << i;
  r->calc.lineCount = 9;
  layOut(r);
  EXPECT_EQ(childCount(r), children);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(r->labelViews[i].Ptr, first[size_t(i)]);
    EXPECT_DOUBLE_EQ(r->labelViews[i]->opacity, 1.0) << i;
  }
}

TEST_F(Rulers, LabelBoxesStandBesideTheRuledView) {
  CRuler* r = ruler("r");
  ASSERT_NE(r, nullptr);
  layOut(r);
  // The index 2 used below is valid only if the three main labels were made.
  ASSERT_GE(r->labelViews.getCount(), 3);
  // Label 2 is "0" at 33.2: hairline pixel 50 + 33 = 83, top 83 - 7 + 1.
  qel::CViewArea* area = r->labelViews[2]->getViewArea();
  // The area's position is relative to the ruler's draw origin; adding the origin gives window
  // coordinates, in which the ruled view's edge is 60.
  double const left = area->getValue(qel::CViewArea::VarOuterLeft) + r->getDrawOriginX();
  double const top = area->getValue(qel::CViewArea::VarOuterTop) + r->getDrawOriginY();
  // The box starts left of the ruled view by the label shift plus the ruler size, 12 + 30 = 42.
  // Its width is the ruler size and its height the label size.
  EXPECT_DOUBLE_EQ(left, 60 - 42);
  EXPECT_DOUBLE_EQ(top, 83 - 7 + 1);
  EXPECT_DOUBLE_EQ(area->getValue(qel::CViewArea::VarW), 30);
  EXPECT_DOUBLE_EQ(area->getValue(qel::CViewArea::VarH), 13);
  EXPECT_EQ(qeltest::text(r->labelViews[2]->getStringAttribute(CString("title"))), "0");
  EXPECT_EQ(qeltest::text(r->labelViews[2]->getStringAttribute(CString("text-alignment-v"))), "center");
}

TEST_F(Rulers, AFootOnTheLastClipRowIsHiddenWithHairlines) {
  // The ruled view is clipped one row short: the minimum's foot (row 349) lies outside.
  CRectangle const visible{60, 50, 50, 299};
  // The clip covers rows 50 to 348. The minimum's foot is at 50 + 299 = 349, one row below.
  ControlRig::place(ruled, CRectangle{60, 50, 50, 300}, &visible);
  for (bool hairlines : {true, false}) {
    CRuler* r = ruler(hairlines ? "with" : "without", {{"is-show-hairlines", hairlines ? "1" : "0"}});
    ASSERT_NE(r, nullptr);
    layOut(r);
    ASSERT_EQ(titles(r)[1], "-48");
    // With hairlines on, a label whose foot is clipped away is hidden along with its hairline;
    // with hairlines off there is no foot to lose, and the label stays.
    EXPECT_DOUBLE_EQ(r->labelViews[1]->opacity, hairlines ? 0.0 : 1.0);
    for (auto it = r->hairlinePoints.begin(); it != r->hairlinePoints.end(); ++it)
      for (int i = 0; i < it.value().getCount(); ++i)
        EXPECT_LT(it.value()[i].y, 349);
  }
}

TEST_F(Rulers, HairlinePixels) {
  CRuler* r = ruler("r");
  ASSERT_NE(r, nullptr);
  layOut(r);
  auto b = kit.render({kit.root, ruled, r}, 200, 400);
  qeltest::savePng(*b, "ruler-hairlines", 2);
  // Turns one pixel row into text, with '#' for pure white. The hairlines are white and the other
  // text colour is grey, so grey pixels do not count.
  auto whites = [&](int y) {
    std::string out;
    for (int x = 0; x < 200; ++x) {
      unsigned char const* p = qeltest::px(*b, x, y);
      out += p[0] == 255 && p[1] == 255 && p[2] == 255 ? '#' : '.';
    }
    return out;
  };
  // The left edge of the ruled view. Hairlines end 4 pixels before it, so the 8-pixel one covers
  // columns 49 to 56 and the 5-pixel one columns 52 to 56.
  int const X = 60;
  std::string six(200, '.'), minusSix(200, '.');
  for (int x = X - 11; x <= X - 4; ++x)
    six[size_t(x)] = '#';
  for (int x = X - 8; x <= X - 4; ++x)
    minusSix[size_t(x)] = '#';
  EXPECT_EQ(whites(50), six);                 // +6 dB: level 3, 8 pixels
  EXPECT_EQ(whites(50 + 66), minusSix);       // -6 dB at 66.4: level 1, 5 pixels
  // Every hairline is its level's length at its foot's row, leftwards from 4 pixels off the edge
  // (hairlines of two levels at one value overlap).
  std::set<std::pair<int, int>> expected;
  for (auto it = r->hairlinePoints.begin(); it != r->hairlinePoints.end(); ++it)
    for (int i = 0; i < it.value().getCount(); ++i)
      for (int k = 0; k < r->hairlineLengths[it.key()]; ++k)
        expected.insert({it.value()[i].x - 4 - k, it.value()[i].y});
  // Comparing sets of pixels finds stray white pixels as well as absent ones, and a pixel covered
  // by two hairlines counts once on both sides.
  std::set<std::pair<int, int>> drawn;
  for (int y = 0; y < 400; ++y) {
    std::string const row = whites(y);
    for (int x = 0; x < 200; ++x)
      if (row[size_t(x)] == '#')
        drawn.insert({x, y});
  }
  EXPECT_EQ(drawn, expected);
  // A colour no palette knows draws no hairlines.
  ASSERT_EQ(r->setAttribute(CString("color"), CString("Unknown"), true), 0);
  auto u = kit.render({kit.root, ruled, r}, 200, 400);
  EXPECT_EQ(qeltest::rowOf(*u, 50, 0, 200), std::string(200, '.'));
}

TEST_F(Rulers, HintExportAndReadouts) {
  qel::CObject* made = nullptr;
  ASSERT_EQ(kit.rig.build(kit.root, "ui:value-list-manual", "routing", {}, &made), "");
  auto* list = qel::detail::objectAs<qel::CValueList>(made);
  qel::CStructArray<CString, 32> items;
  items.add(CString("L"));
  items.add(CString("R"));
  ASSERT_EQ(list->setValues(items), 0);
  CRuler* r = ruler("r", {{"is-export-channels-to-hint", "1"},
                          {"audio-routing-labels", "^.routing"},
                          {"hint", "Channels on the level meter: %s"},
                          {"readout-min", "^.low"},
                          {"readout-max", "^.high"}});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(qeltest::text(r->getStringAttribute(CString("hint"))), "Channels on the level meter: L, R");
  // The ruler follows the list after it was built: emptying it turns the channel names in the hint
  // into "N/A", with no call on the ruler itself.
  ASSERT_EQ(list->setValues(qel::CStructArray<CString, 32>()), 0);
  EXPECT_EQ(qeltest::text(r->getStringAttribute(CString("hint"))), "Channels on the level meter: N/A");

  // The read-outs are built after the ruler that names them, so the ruler must find them by path
  // later than its own creation.
  qel::CView* low = kit.control<qel::CView>(kit.root, "ui:view", "low");
  qel::CView* high = kit.control<qel::CView>(kit.root, "ui:view", "high");
  ASSERT_TRUE(low && high);
  layOut(r);
  EXPECT_DOUBLE_EQ(low->opacity, 0.0);
  EXPECT_DOUBLE_EQ(high->opacity, 0.0);
  ASSERT_EQ(r->runEvent(CString("mouse-enter")), 0);
  // The hover state decides whether the read-outs are shown. They are checked after a further
  // layout, which also places them.
  EXPECT_TRUE(r->isHover);
  layOut(r);
  EXPECT_DOUBLE_EQ(low->opacity, 1.0);
  EXPECT_DOUBLE_EQ(high->opacity, 1.0);
  // The maximum's read-out takes the place of the first label.
  qel::CViewArea* label = r->labelViews[0]->getViewArea();
  EXPECT_DOUBLE_EQ(high->getViewArea()->getValue(qel::CViewArea::VarOuterTop), label->getValue(qel::CViewArea::VarOuterTop));
  ASSERT_EQ(r->runEvent(CString("mouse-exit")), 0);
  layOut(r);
  EXPECT_DOUBLE_EQ(low->opacity, 0.0);
  EXPECT_DOUBLE_EQ(high->opacity, 0.0);
}

// A placement the ruler does not know is no error when building or laying out. It leaves no labels
// or hairlines, and prepareDraw() returns false so that nothing is drawn.
TEST_F(Rulers, UnknownPlacementDrawsNothing) {
  CRuler* r = ruler("r", {{"placement", "overlay"}});
  ASSERT_NE(r, nullptr);
  layOut(r);
  // The second layout is there for the count below: the message must appear in the console once,
  // not at each layout.
  layOut(r);
  EXPECT_EQ(r->labelViews.getCount(), 0);
  EXPECT_EQ(r->hairlinePoints.getCount(), 0);
  EXPECT_FALSE(r->prepareDraw());
  int logged = 0;
  for (auto const& line : kit.rig.console.lines)
    logged += line.find("has no geometry") != std::string::npos;
  EXPECT_EQ(logged, 1);
}

TEST_F(Rulers, AFailedLabelCreationKeepsOnlyTheViewsMade) {
  CRuler* r = ruler("r", {{"label-tag", "test:not-a-view"}});
  ASSERT_NE(r, nullptr);
  // The update is called directly so that its error text can be read.
  EXPECT_NE(firstLine(r->handleViewAreaUpdate(CRectangle{20, 50, 40, 300}, CRectangle{20, 50, 40, 300}))
                .find("Unable to create a label."),
            std::string::npos);
  // Views and titles are parallel arrays. The very first label fails here, so both must still be
  // empty; a title without its view would put them out of step.
  EXPECT_EQ(r->labelViews.getCount(), 0);
  EXPECT_EQ(r->labelTitles.getCount(), 0);
  // A tag with no template fails earlier, with an error that names the tag, unlike a template
  // whose object is no view.
  CRuler* missing = ruler("missing", {{"label-tag", "test:none"}});
  EXPECT_NE(firstLine(missing->handleViewAreaUpdate(CRectangle{20, 50, 40, 300}, CRectangle{20, 50, 40, 300}))
                .find("Run-time template 'test:none' does not exist."),
            std::string::npos);
}

TEST_F(Rulers, SteppingParameterOverridesTheAttribute) {
  kit.rig.add("ui:ui-param", &qel::CUIParam::create, &qel::CUIParam::registerHandlers);
  CRuler* r = ruler("r");
  ASSERT_NE(r, nullptr);
  // The parameter is made as a child of the ruler, and its text is a shared attribute value, so
  // the test needs no audio side.
  auto* param = kit.control<qel::CUIParam>(r, "ui:ui-param", "ui-param-ruler-stepping",
                                           {{"is-simple-attr", "1"}, {"shared-attribute-value", "1/6"}});
  ASSERT_NE(param, nullptr);
  // Delivers a change to the ruler by hand. The slot number tells the ruler which of its
  // parameters changed, so it must be the stepping's own index.
  auto change = [&] {
    qel::CUIParamUpdateHandler::CUIParamChangeData data;
    data.Param = param;
    data.SlotId = r->steppingParamIndex;
    return r->handleUIParam(data);
  };
  ASSERT_EQ(change(), 0);
  ASSERT_EQ(r->calc.steppingItems.getCount(), 1);
  // "1/6" is one item with a major step of 6, replacing the three items of the attribute.
  EXPECT_EQ(r->calc.steppingItems[0].majorStep, 6);
  // An empty or broken text falls back to "ruler-stepping".
  for (char const* text : {"", "1/2/3/4"}) {
    ASSERT_EQ(param->setAttribute(CString("shared-attribute-value"), CString(text), true), 0);
    ASSERT_EQ(change(), 0) << text;
    // Three items are those of the "ruler-stepping" attribute. The broken text is not reported as
    // an error here, in contrast to setting the attribute itself.
    EXPECT_EQ(r->calc.steppingItems.getCount(), 3) << text;
  }
}

TEST_F(Rulers, LabelsBesideTheHairlinesInTheBuiltFont) {
  auto* fonts = qel::detail::objectAs<qel::CFontObject>(kit.images->findObject(CString(".labelfont")));
  ASSERT_NE(fonts, nullptr);
  // The fixture's block font is exchanged for a real one before the ruler is made, so the labels
  // are drawn with real glyphs.
  fonts->fonts[qel::CFontObject::kRegular] = ControlRig::builtFont("small.fnt");
  CRuler* r = ruler("r");
  ASSERT_NE(r, nullptr);
  layOut(r);
  // The labels where the layout would put them: boxes of the ruler's thickness, right-aligned.
  std::vector<qel::CView*> views{kit.root, ruled, r};
  for (int i = 0; i < r->labelViews.getCount(); ++i) {
    qel::CView* label = r->labelViews[i].Ptr;
    qel::CViewArea* area = label->getViewArea();
    // The labels' areas are relative to the ruler's draw origin, so it is added to get window
    // coordinates. Width 30 and height 13 are the ruler size and the label size.
    ControlRig::place(label, CRectangle{area->getValue(qel::CViewArea::VarOuterLeft) + r->getDrawOriginX(),
                                        area->getValue(qel::CViewArea::VarOuterTop) + r->getDrawOriginY(), 30, 13});
    views.push_back(label);
  }
  auto b = kit.render(views, 200, 400);
  qeltest::savePng(*b, "ruler-labels", 2);
  // Text (grey) stays in the label column, left of the hairlines; hairlines (white) right of it.
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 200; ++x) {
      unsigned char const* p = qeltest::px(*b, x, y);
      // Hairlines may cover columns 49 to 56 and text columns 18 to 47, so column 48 stays empty
      // between them. The grey of the text is at most 150, so a glyph pixel cannot be taken for a
      // hairline.
      if (p[0] == 255 && p[1] == 255) {
        EXPECT_TRUE(x >= 60 - 11 && x <= 60 - 4) << x << "," << y;
      } else if (p[0] || p[1] || p[2]) {
        EXPECT_TRUE(x >= 60 - 42 && x < 60 - 12) << x << "," << y;
      }
    }
}

// getLineCoords() returns positions as fractions of the ruler's length, 0 at the top and 1 at the
// bottom. The value 0 lies at 33.2, on pixel row 33, and so gives 33 / 299.
TEST_F(Rulers, LineCoordsAreTheVisibleMainHairlinesAlongTheRuler) {
  CRuler* r = ruler("r");
  ASSERT_NE(r, nullptr);
  layOut(r);
  qel::CArray<double, 32> coords;
  r->getLineCoords(coords);
  // Levels 1, 2 and 3 in order, minor hairlines left out; pixel rows over the 299-pixel length.
  std::vector<double> expected;
  for (int level = 1; level <= 3; ++level)
    for (int i = 0; i < r->calc.hairlines[level].getCount(); ++i) {
      double const c = r->calc.hairlines[level][i].coord;
      // The coordinate is rounded to a tenth and then to a whole pixel, and the order matters:
      // 33.46 becomes 33.5 and then 34, while rounding once would give 33.
      expected.push_back(std::round(std::round(c * 10) / 10) / 299.0);
    }
  ASSERT_EQ(coords.getCount(), int(expected.size()));
  for (int i = 0; i < coords.getCount(); ++i)
    EXPECT_NEAR(coords[i], expected[size_t(i)], 1e-12) << i;
  // Level 3 comes last and holds maximum, minimum and zero in that order, so the minimum is the
  // last entry but one.
  EXPECT_DOUBLE_EQ(coords[coords.getCount() - 2], 1.0); // the minimum at the bottom end
  // An external range counts from the ruler's own coordinates.
  r->isExternalRange = true;
  r->calc.startCoord = 0;
  r->calc.endCoord = 0.5;
  // The array still holds the earlier results, so a count of 0 also shows that the call clears it
  // first.
  r->getLineCoords(coords);
  EXPECT_EQ(coords.getCount(), 0);
}
