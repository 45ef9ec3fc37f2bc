#pragma once
// A picture whose image is generated instead of taken from an image set (tag
// "ui:overlay-gradient"): a vertical gradient 32 pixels wide and as many rows as the view is high
// (3 to 1024). By default it is white with an alpha that rises from transparent at the top to
// opaque in the middle and falls back towards the bottom, drawn in the colour of slot 0, so it
// lies over a panel as a shade; with "is-rgb-mode" it blends "rgb-color1" (top), "rgb-color2"
// (middle) and "rgb-color3" (towards the bottom), each 0xAARRGGBB. Options are read once at
// `init`; "image-set" is ignored, the gradient keeps the set it owns.
//
// The image is regenerated in the area update only when the height moved by two rows or more,
// with integer arithmetic, on the user-interface thread; placement, tiling, colours, drawing and
// the compact size are the picture's, so `draw` only reads what the area update left.

#include <cstdint>

#include "Core/CPtrKeeper.h"
#include "UI/Controls/CPicture.h"

namespace qel {

class CImageLayer;
class CImageSet;

class CGradient : public CPicture {
public:
  CGradient();
  ~CGradient() override;

  static CObject* create();

  long init() override;
  long attrImageSet(CAttribute& attribute) override;
  long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) override;

  static constexpr int kWidth = 32;
  static constexpr int kMinRows = 3;
  static constexpr int kMaxRows = 1024;

  // Fields, in this order.
  CImageLayer* layer = nullptr; // owned through ownSet
  CPtrKeeper<CImageSet*> ownSet;
  bool isRGBMode = false;
  int32_t rows = 0;
  uint32_t color1 = 0;
  uint32_t color2 = 0;
  uint32_t color3 = 0;

private:
  void generate(int count);
};

} // namespace qel
