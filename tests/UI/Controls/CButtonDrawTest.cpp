// The button in picture mode: the image of "image-set-index" placed by the picture alignments,
// redrawn when the index changes, and the compact size taken from the image.

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "UI/Controls/CButton.h"

using qel::CRectangle;
using qeltest::LayerSpec;
using qeltest::rowOf;

TEST(ButtonPicture, ImageOfTheIndexAlignedRightAndCentred) {
  qeltest::ControlRig kit;
  kit.rig.add("ui:button-base", &qel::CButton::create, &qel::CButton::registerHandlers);
  kit.palette.colors["Icon"] = qeltest::solidColor(255, 255, 255);
  ASSERT_NE(kit.window(128, 128), nullptr);
  std::string const set = kit.imageSet("icons", {{{4, 4, 0}}, {{6, 2, 0}}});
  auto* b = kit.control<qel::CButton>(kit.root, "ui:button-base", "close",
                                      {{"image-set", set.c_str()}, {"color", "Icon"}, {"is-picture", "1"},
                                       {"pic-alignment-h", "right"}, {"pic-alignment-v", "center"},
                                       {"image-set-index", "1"}});
  ASSERT_NE(b, nullptr);
  qeltest::ControlRig::place(b, CRectangle{10, 10, 20, 10});
  auto drawn = kit.render({kit.root, b}, 128, 128);
  qeltest::savePng(*drawn, "button-picture", 4);
  // Image 1 (6 x 2) at the right end, rows 14 and 15.
  EXPECT_EQ(rowOf(*drawn, 13, 8, 32), "........................");
  EXPECT_EQ(rowOf(*drawn, 14, 8, 32), "................######..");
  EXPECT_EQ(rowOf(*drawn, 15, 8, 32), "................######..");
  ASSERT_EQ(b->updateCompactSize(), 0);
  EXPECT_EQ(b->getDoubleAttribute(qel::CString("compact-width")), 6.0);
  EXPECT_EQ(b->getDoubleAttribute(qel::CString("compact-height")), 2.0);
}
