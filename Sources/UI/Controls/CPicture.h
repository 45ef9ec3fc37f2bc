#pragma once
// One image of the view's image set (the first of the range "image-set-range" names), each layer
// tinted by its colour slot, aligned inside the view's area or a cropped part of it and
// optionally repeated along either axis (tag "ui:picture"). Its compact size is the image's, so a
// "compact" layout makes the view exactly as large as the image. The position is computed at each
// area update; `draw` only reads it and the colours `prepareDraw` left. The gradient overlay and
// the knob labels derive from it.

#include <cstdint>

#include "Core/CArray.h"
#include "UI/CView.h"

namespace qel {

class CPicture : public CView {
public:
  CPicture();

  static CObject* create();

  long init() override;
  long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) override;
  void draw(CSector const& sector) override;
  bool prepareDraw() override;
  long updateCompactSize() override;

  // Fields, in this order.
  CPointInt imagePosition{0, 0};
  int32_t alignH = -1;
  int32_t alignV = -1;
  double cropBottom = 0.0;
  double cropLeft = 0.0;
  double cropRight = 0.0;
  double cropTop = 0.0;
  CArray<CColor const*, 16> preparedColors;
  bool isCrop = false;
  bool isTilingX = false;
  bool isTilingY = false;
  int32_t clipRegionIndex = 0;
};

} // namespace qel
