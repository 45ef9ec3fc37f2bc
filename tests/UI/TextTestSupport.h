#pragma once
// A small world for text layout tests: fonts whose every glyph advances 10 pixels (ascent 8,
// descent 2, cap gap 6, so a raise height of 2) and the shared image set "is.button" with the
// images "First" (12 x 6), "HR" (30 x 20) and "Tall" (12 x 30). A glyph's main shade is its code,
// plus 1000 in the bold font and 2000 in the superscript font, so tests can tell them apart.

#include "Core/CObject.h"
#include "Core/ObjectTestSupport.h"
#include "Other/CImageSet.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace qeltest {

class TextRig {
public:
  TextRig() {
    qel::CImageSetObject::registerHandlers(imageSetHandlers);
    // Registered once per process; a second rig's refusal is freed.
    firstLine(qel::CObject::registerCreator(qel::CString("imageset"), &qel::CImageSetObject::create, &imageSetHandlers));
    qel::CObject* is = addPlain(shared.get(), "is");
    qel::CObject* made = nullptr;
    if (is->addChild(made, qel::CString("imageset"), qel::CString("button"), false) == 0 && made) {
      auto* set = new qel::CImageSet;
      first = addImage(*set, 0, "First", 12, 6);
      rule = addImage(*set, 1, "HR", 30, 20);
      tall = addImage(*set, 2, "Tall", 12, 30);
      static_cast<qel::CImageSetObject*>(made)->imageSet = set;
    }
    fontObject = static_cast<qel::CFontObject*>(qel::CFontObject::create());
    fontObject->fonts.setItemCount(qel::CFontObject::kStyleCount);
    fontObject->fonts[qel::CFontObject::kRegular] = makeFont(0);
    fontObject->fonts[qel::CFontObject::kBold] = makeFont(1000);
    fontObject->fonts[qel::CFontObject::kSuperscript] = makeFont(2000);
  }
  ~TextRig() {
    fontObject->release();
    qel::CObject::Creators.erase(qel::CString("imageset"));
  }
  TextRig(TextRig const&) = delete;
  TextRig& operator=(TextRig const&) = delete;

  static int shadeOf(qel::CImage const* image) {
    qel::CImageLayer* layer = image ? image->getFirstLayer() : nullptr;
    return layer ? layer->data.mainShade : -1;
  }
  char charOf(qel::CImage const* image) const { return char(shadeOf(image) % 1000); }
  bool isBold(qel::CImage const* image) const { return shadeOf(image) / 1000 == 1; }
  bool isSuperscript(qel::CImage const* image) const { return shadeOf(image) / 1000 == 2; }

  SharedRoot shared;
  qel::CObjectHandlers imageSetHandlers;
  qel::CFontObject* fontObject = nullptr;
  qel::CImage* first = nullptr;
  qel::CImage* rule = nullptr;
  qel::CImage* tall = nullptr;

private:
  static qel::CImage* addImage(qel::CImageSet& set, int index, char const* name, int width, int height) {
    auto* image = new qel::CImage;
    qel::CImageLayer* layer = image->addLayer();
    layer->data.logicalWidth = width;
    layer->data.logicalHeight = height;
    layer->data.mainShade = 500 + index;
    set.setImage(index, image);
    set.ranges[qel::CString(name)] = qel::CRange{index, index};
    return image;
  }
  static qel::CFont* makeFont(int shadeBase) {
    auto* font = new qel::CFont;
    font->ascent = 8;
    font->descent = 2;
    font->capGap = 6;
    for (int code = 32; code < 127; ++code) {
      auto* image = new qel::CImage;
      qel::CImageLayer* layer = image->addLayer();
      layer->data.advanceWidth = 10.0;
      layer->data.logicalWidth = 10;
      layer->data.logicalHeight = 10;
      layer->data.mainShade = shadeBase + code;
      font->setImage(code, image);
    }
    return font;
  }
};

} // namespace qeltest
