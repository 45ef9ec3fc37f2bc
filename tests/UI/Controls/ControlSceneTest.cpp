#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ControlTestSupport.h"
#include "UI/Controls/CFrame.h"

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
  std::vector<qel::CView*> views{kit.root};
  views.push_back(kit.control<qel::CFrame>(kit.root, "ui:shadow", "shadow",
                                           {{"image-set", set.c_str()}, {"color", "Shadow"}, {"has-borders", "1"}}));
  views.push_back(kit.control<qel::CFrame>(
      kit.root, "ui:frame", "panel", {{"image-set", set.c_str()}, {"color", "Edge"}, {"has-borders", "1"}}));
  views.push_back(kit.control<qel::CFrame>(kit.root, "ui:frame", "fill", {{"image-set", set.c_str()}, {"color", "Edge"}}));
  for (qel::CView* v : views)
    ASSERT_NE(v, nullptr);
  qeltest::ControlRig::place(views[1], CRectangle{24, 24, 250, 150});
  qeltest::ControlRig::place(views[2], CRectangle{20, 20, 250, 150});
  qeltest::ControlRig::place(views[3], CRectangle{100, 60, 90, 70});
  auto single = kit.render(views, 300, 200, 0);
  auto parallel = kit.render(views, 300, 200, 4);
  qeltest::savePng(*single, "controls-scene", 2);
  EXPECT_TRUE(qeltest::changedPixels(*single, *parallel).empty());
  EXPECT_NE(qeltest::px(*single, 150, 5)[0] + 0, qeltest::px(*single, 150, 25)[0] + 0) << "the panel's top edge shows";
}
