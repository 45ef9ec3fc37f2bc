// The knob labels in the controls' test kit: one caption per value of the scale list, placed by a
// layout pass on the circle around the view's centre, all replaced at every "values-changed".

#include <gtest/gtest.h>

#include <cmath>

#include "UI/CValueList.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/ControlTestSupport.h"

using qel::CKnobLabels;
using qel::CString;
using qeltest::ControlRig;
using qeltest::firstLine;

namespace {

constexpr double kPi = 3.141592653589793;

struct LabelsScene {
  LabelsScene() {
    kit.rig.add("ui:knob-labels", &CKnobLabels::create, &CKnobLabels::registerHandlers);
    kit.rig.add("ui:caption", &qel::CCaption::create, &qel::CCaption::registerHandlers);
    kit.rig.add("ui:value-list-manual", &qel::CValueList::create, &qel::CValueList::registerHandlers);
    kit.rig.add("core:object", &qel::CObject::create, &qel::CObject::registerHandlers);
    kit.palette.colors["Text"] = qeltest::solidColor(255, 255, 255);
    // The default template tag, ui:knob-labels-label, is not among the types added above, so the
    // captions depend on this description being loaded.
    EXPECT_EQ(firstLine(kit.rig.root->loadXMLData(CString(QEL_UI_KNOB_DESCRIPTION), false)), "");
    EXPECT_EQ(kit.fontObject("labelfont", ControlRig::blockFont(9, 3, 2, 4, 7, 5.0)), "shared::images.labelfont");
    kit.window(100, 100);
  }
  // The labels view (100 x 100) with its scale list holding `values`, built as a description
  // builds it: the list between the view's `init` and `initChilds`.
  CKnobLabels* labels(std::vector<char const*> const& values, char const* tag = "ui:knob-labels-label",
                      std::string* error = nullptr) {
    // The steps use EXPECT because GoogleTest's ASSERT macros return without a value and cannot
    // stand in a function that returns a pointer.
    qel::CObject* made = nullptr;
    EXPECT_EQ(firstLine(kit.root->addChild(made, CString("ui:knob-labels"), CString("labels"), false)), "");
    qeltest::Attrs const attrs = {{"label-radius", "38"}, {"label-width", "18"}, {"label-height", "12"},
                                  {"knob-labels-label-tag", tag}, {"width", "100"}, {"height", "100"},
                                  {"placement", "overlay"}};
    for (auto const& a : attrs)
      EXPECT_EQ(firstLine(made->setAttribute(CString(a.first), CString(a.second), false)), "");
    EXPECT_EQ(firstLine(made->init()), "");
    EXPECT_EQ(firstLine(made->initAttrs()), "");
    list = kit.control<qel::CValueList>(made, "ui:value-list-manual", "scale");
    // The values go in before initChilds, which makes the first captions from them. Later calls of
    // setValues reach the view through the list's change instead.
    setValues(values);
    long const err = made->initChilds();
    // A caller that passes error expects a failure and checks the text itself; for the others a
    // failure here fails the test.
    if (error)
      *error = firstLine(err);
    else
      EXPECT_EQ(firstLine(err), "");
    return dynamic_cast<CKnobLabels*>(made);
  }
  // Needs labels() to have run, since list is null until then.
  void setValues(std::vector<char const*> const& values) {
    qel::CStructArray<CString, 32> items;
    for (char const* v : values)
      items.add(CString(v));
    EXPECT_EQ(firstLine(list->setValues(items)), "");
  }
  // The centre of caption i relative to the view's centre, after a layout pass.
  void centre(CKnobLabels* l, int i, double& x, double& y) {
    qel::CCaption* c = l->getCaption(i);
    // On a null caption this leaves only the helper. The caller's x and y stay 0, so its check of
    // the radius fails as well.
    ASSERT_NE(c, nullptr);
    qel::CRectangle const& r = c->getViewArea()->TotalRect;
    qel::CRectangle const& v = l->getViewArea()->TotalRect;
    EXPECT_NEAR(r.width, 18, 1e-9);
    EXPECT_NEAR(r.height, 12, 1e-9);
    // Both centres are in window coordinates, with y growing downwards. In a view at 0,0 of 100 x
    // 100, a caption at 41,6 of 18 x 12 has its centre at 50,12, which gives 0,-38: straight
    // above.
    x = r.x + r.width / 2 - (v.x + v.width / 2);
    y = r.y + r.height / 2 - (v.y + v.height / 2);
  }
  ControlRig kit;
  qel::CValueList* list = nullptr;
};

std::vector<std::string> titles(CKnobLabels* l) {
  std::vector<std::string> out;
  // A missing caption becomes "?", so the list keeps its length and the comparison shows which
  // place is empty.
  for (int i = 0; i < l->getCaptionCount(); ++i)
    out.push_back(l->getCaption(i) ? qeltest::text(l->getCaption(i)->getStringAttribute(CString("title"))) : "?");
  return out;
}

} // namespace

TEST(KnobLabels, PlacesTheValuesOnTheCircle) {
  // One value tests the special case, two the ends of the arc and nine the spacing. The numbers
  // themselves do not matter for the place: -60 and 6 sit at the two ends because they are first
  // and last.
  std::vector<std::vector<char const*>> const scales = {
      {"0"}, {"-60", "6"}, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}};
  for (auto const& values : scales) {
    SCOPED_TRACE(values.size());
    LabelsScene s;
    CKnobLabels* l = s.labels(values);
    ASSERT_NE(l, nullptr);
    s.kit.layout();
    s.kit.layout();
    int const n = int(values.size());
    ASSERT_EQ(l->getCaptionCount(), n);
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      double x = 0, y = 0;
      s.centre(l, i, x, y);
      // The layout keeps its numbers in single precision.
      EXPECT_NEAR(std::hypot(x, y), 38, 1e-4) << "on the circle";
      // Clockwise on the screen from 36 degrees below the left horizontal.
      double const t = n == 1 ? 0.5 : double(i) / (n - 1);
      double const degrees = -36.0 + 252.0 * t; // 0.7 of a turn
      // The angle counts from the left, hence the minus on the cosine. The first of several
      // captions, at -36 degrees, is near -30.7,22.3 and the last, at 216, near 30.7,22.3.
      EXPECT_NEAR(x, -38 * std::cos(degrees * kPi / 180), 1e-4);
      EXPECT_NEAR(y, 38 * std::sin(-degrees * kPi / 180), 1e-4);
    }
    if (n == 1) {
      double x = 0, y = 0;
      s.centre(l, 0, x, y);
      EXPECT_NEAR(x, 0, 1e-4);
      EXPECT_NEAR(y, -38, 1e-4) << "straight above";
    }
    if (n == 2) {
      double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      s.centre(l, 0, x0, y0);
      s.centre(l, 1, x1, y1);
      EXPECT_LT(x0, 0);
      EXPECT_GT(y0, 0) << "lower left";
      EXPECT_NEAR(x1, -x0, 1e-4);
      EXPECT_NEAR(y1, y0, 1e-4) << "the mirror";
    }
    if (n == 9) {
      double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      s.centre(l, 3, x0, y0);
      s.centre(l, 4, x1, y1);
      // Both points lie on the radius of 38, so their dot product over 38 squared is the cosine of
      // the angle between them. Nine captions leave eight gaps: 252 / 8 = 31.5 degrees.
      double const step = std::acos((x0 * x1 + y0 * y1) / (38.0 * 38.0)) * 180 / kPi;
      EXPECT_NEAR(step, 31.5, 1e-4);
    }
    EXPECT_EQ(titles(l), std::vector<std::string>(values.begin(), values.end()));
  }
}

TEST(KnobLabels, EveryValuesChangedReplacesAllCaptions) {
  LabelsScene s;
  CKnobLabels* l = s.labels({"1", "2", "3"});
  ASSERT_NE(l, nullptr);
  // Kept only to compare addresses; the caption must not be used once the values have changed.
  qel::CCaption* first = l->getCaption(0);
  // The count stays at three, so reusing the old captions with new titles would also pass the
  // title check; the pointer comparison tells the two apart.
  s.setValues({"4", "5", "6"});
  EXPECT_EQ(titles(l), (std::vector<std::string>{"4", "5", "6"}));
  EXPECT_NE(l->getCaption(0), first);
  s.setValues({});
  EXPECT_EQ(l->getCaptionCount(), 0);
  // A layout pass over a view whose captions are all gone must still run.
  s.kit.layout();
}

TEST(KnobLabels, AnEmptyScaleMakesNoCaptions) {
  LabelsScene s;
  CKnobLabels* l = s.labels({});
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->getCaptionCount(), 0);
  s.kit.layout();
}

TEST(KnobLabels, ATemplateThatMakesNoCaptionFails) {
  LabelsScene s;
  std::string error;
  // This scene registers no such type, so the one value has no caption to be made from and
  // initChilds reports it.
  s.labels({"1"}, "test:not-a-caption", &error);
  EXPECT_NE(error.find("Unable to create scale labels."), std::string::npos) << error;
}
