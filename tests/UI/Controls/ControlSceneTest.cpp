/*
 * Builds one window with overlapping frames, a tiled picture, a caption, a colour fill and a
 * gradient, and checks that the number of render threads doesn't change the result. Control types,
 * palette colours, image sets and the font are set up before the controls that refer to them. The
 * controls are collected in one list, given fixed rectangles, and that same list is rendered twice
 * and compared pixel by pixel. A last check on two pixels makes sure the scene isn't simply blank
 * in both renders.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ControlTestSupport.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGradient.h"
#include "UI/Controls/CPicture.h"

using qel::CRectangle;
using qeltest::LayerSpec;

// A window of the drawing controls, rendered sector by sector on this thread and on four worker
// threads: the pictures must be the same.
TEST(ControlScene, ConcurrentWorkersDrawTheSamePixelsAsOneThread) {
  qeltest::ControlRig kit;
  kit.rig.add("ui:frame", &qel::CFrame::create, &qel::CView::registerHandlers);
  kit.rig.add("ui:shadow", &qel::CFrame::create, &qel::CView::registerHandlers);
  kit.palette.colors["Edge"] = qeltest::rampColor(0.8);
  kit.palette.colors["Shadow"] = qeltest::solidColor(0, 0, 0, 0.5);
  ASSERT_NE(kit.window(300, 200), nullptr);
  LayerSpec const edge{6, 6, 0, 255, 200, {255, 128, 0}};
  LayerSpec const corner{10, 10, 0, 255, 60};
  std::string const set = kit.imageSet("frame", {{edge}, {edge}, {edge}, {edge}, {corner}, {corner}, {corner}, {corner}});
  // The window comes first, then shadow, panel and fill. The placing below goes by index, so a
  // view inserted here shifts the rectangles.
  std::vector<qel::CView*> views{kit.root};
  views.push_back(kit.control<qel::CFrame>(kit.root, "ui:shadow", "shadow",
                                           {{"image-set", set.c_str()}, {"color", "Shadow"}, {"has-borders", "1"}}));
  views.push_back(kit.control<qel::CFrame>(
      kit.root, "ui:frame", "panel", {{"image-set", set.c_str()}, {"color", "Edge"}, {"has-borders", "1"}}));
  views.push_back(kit.control<qel::CFrame>(kit.root, "ui:frame", "fill", {{"image-set", set.c_str()}, {"color", "Edge"}}));
  for (qel::CView* v : views)
    ASSERT_NE(v, nullptr);
  // The shadow has the panel's size but sits 4 further right and down. It ends at 274,174 against
  // 270,170, so a strip of it stays uncovered.
  qeltest::ControlRig::place(views[1], CRectangle{24, 24, 250, 150});
  qeltest::ControlRig::place(views[2], CRectangle{20, 20, 250, 150});
  qeltest::ControlRig::place(views[3], CRectangle{100, 60, 90, 70});
  // The other drawing controls: a picture, a caption with an inline image, a colour fill and a
  // gradient overlay over the whole panel.
  kit.rig.add("ui:picture", &qel::CPicture::create, &qel::CView::registerHandlers);
  kit.rig.add("ui:caption", &qel::CCaption::create, &qel::CCaption::registerHandlers);
  kit.rig.add("ui:color-fill", &qel::CColorFill::create, &qel::CView::registerHandlers);
  kit.rig.add("ui:overlay-gradient", &qel::CGradient::create, &qel::CView::registerHandlers);
  kit.palette.colors["Text"] = qeltest::solidColor(240, 240, 200);
  kit.palette.colors["Default"] = qeltest::solidColor(0, 200, 0);
  kit.palette.colors["Overlay"] = qeltest::solidColor(255, 255, 255, 0.3);
  std::string const icons = kit.imageSet("icons", {{{9, 9, 0, 255, 255, {255, 128}}}});
  std::string const font = kit.fontObject("base", qeltest::ControlRig::builtFont("base.fnt"));
  auto* picture = kit.control<qel::CPicture>(kit.root, "ui:picture", "picture",
                                             {{"image-set", icons.c_str()}, {"color", "Edge"}, {"is-tiling-x", "1"}});
  // The tag takes the image set's name without its first eight characters, while the picture above
  // uses the full name.
  auto* caption = kit.control<qel::CCaption>(
      kit.root, "ui:caption", "caption",
      {{"color", "Text"}, {"font-name", font.c_str()},
       {"title", ("Delay [IMG=" + icons.substr(8) + "#] 120 ms").c_str()}, {"text-alignment", "center"}});
  auto* fill = kit.control<qel::CColorFill>(kit.root, "ui:color-fill", "fill", {{"color", "Edge"}});
  auto* overlay = kit.control<qel::CGradient>(kit.root, "ui:overlay-gradient", "overlay",
                                              {{"color", "Overlay"}, {"crop", "0"}, {"is-tiling-x", "1"}});
  for (qel::CView* v : std::vector<qel::CView*>{picture, caption, fill, overlay}) {
    ASSERT_NE(v, nullptr);
    views.push_back(v);
  }
  fill->color.assignLinear(30, 60, 160);
  // The width is no multiple of the 9 pixel icon: 26 tiles cover 234 and leave 6, so the row ends
  // in a cut tile.
  qeltest::ControlRig::place(picture, CRectangle{30, 180, 240, 9});
  qeltest::ControlRig::place(caption, CRectangle{20, 30, 250, 24});
  qeltest::ControlRig::place(fill, CRectangle{200, 60, 60, 100});
  qeltest::ControlRig::place(overlay, CRectangle{20, 20, 250, 150});
  auto single = kit.render(views, 300, 200, 0);
  auto parallel = kit.render(views, 300, 200, 4);
  qeltest::savePng(*single, "controls-scene", 2);
  // An empty list means no pixel differs; there is no tolerance.
  EXPECT_TRUE(qeltest::changedPixels(*single, *parallel).empty());
  // Row 5 lies above the panel and row 25 inside its top edge, which covers rows 20 to 25. The
  // caption starts at row 30 and can't disturb the sample. Adding 0 promotes a small channel type
  // to int, so a failure prints numbers.
  EXPECT_NE(qeltest::px(*single, 150, 5)[0] + 0, qeltest::px(*single, 150, 25)[0] + 0) << "the panel's top edge shows";
}
