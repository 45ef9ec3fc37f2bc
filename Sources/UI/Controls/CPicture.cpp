/*
 * Shows one image in a view, aligned, optionally tiled and optionally cropped. init reads the
 * attributes and settles the clip region, each change of the view area recomputes that region and
 * then the image position, and draw uses both with the colours from prepareDraw.
 */
#include "UI/Controls/CPicture.h"

#include "Core/CErrorCode.h"

namespace qel {

CPicture::CPicture() = default;

CObject* CPicture::create() {
  return new CPicture;
}

long CPicture::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
  CString const& h = getStringAttribute(CString("pic-alignment-h"));
  // Absent or unknown words fall back to -1, the left or top side.
  alignH = h == "center" ? 0 : h == "right" ? 1 : -1;
  CString const& v = getStringAttribute(CString("pic-alignment-v"));
  alignV = v == "center" ? 0 : v == "bottom" ? 1 : -1;
  CString const crop = getStringAttribute(CString("crop"));
  // Only the exact text "0" turns cropping off; the picture then shares the view's main clip
  // region.
  isCrop = !(crop == "0");
  isTilingX = getBoolAttribute(CString("is-tiling-x"));
  isTilingY = getBoolAttribute(CString("is-tiling-y"));
  if (!isCrop) {
    clipRegionIndex = mainClipRegionIndex;
    return 0;
  }
  // An absent crop still gets a region of its own: the same pixels as the view's, cut at zero.
  convertStringToBorders(crop, cropLeft, cropTop, cropRight, cropBottom, false, true);
  clipRegionIndex = addClipRegion();
  return 0;
}

long CPicture::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  if (long err = CView::handleViewAreaUpdate(total, clip))
    return QEL_PASS_ERROR(err, getFullName());
  // The region must be current before the image is aligned, since the alignment call refers to it.
  if (isCrop)
    changeClipRegion(clipRegionIndex, CRectangle{cropLeft, cropTop, total.width - cropLeft - cropRight,
                                                 total.height - cropTop - cropBottom});
  getAlignedImageCoords(0, true, alignH, alignV, clipRegionIndex, imagePosition);
  return 0;
}

bool CPicture::prepareDraw() {
  prepareDrawImage(0, true, preparedColors);
  return true;
}

void CPicture::draw(CSector const& sector) {
  drawImage(sector, 0, true, preparedColors, imagePosition, clipRegionIndex, 1.0, isTilingX, isTilingY, false);
}

long CPicture::updateCompactSize() {
  return setCompactSizeToImage(0);
}

} // namespace qel
