// The text wrapper on a list of 2,000 items, as a preset list shows them: wrapping every item
// after a font or width change, and re-wrapping one changed item in a laid-out list (the path
// that selection and hover changes take).

#include <benchmark/benchmark.h>

#include "Core/CObject.h"
#include "Other/CImageSet.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace {

using qel::CString;
using qel::CTextWrapper;

// Times text layout alone: a font made of bare metrics, without pixels, feeds a CTextWrapper that
// belongs to no view. The font object is built on the first call and shared by the wrappers of
// both benchmarks. fill gives a wrapper its font, settings and paragraphs before the timed loop;
// each pass then changes one property and asks for the text size, so that the layout has to be
// brought up to date.
qel::CFontObject* benchFonts() {
  static qel::CFontObject* fonts = [] {
    auto* object = static_cast<qel::CFontObject*>(qel::CFontObject::create());
    object->fonts.setItemCount(qel::CFontObject::kStyleCount);
    auto* font = new qel::CFont;
    font->ascent = 11;
    font->descent = 3;
    font->capGap = 8;
    for (int code = 32; code < 127; ++code) {
      auto* image = new qel::CImage;
      qel::CImageLayer* layer = image->addLayer();
      // Advances vary from 6 to 9, so lines of equal length in characters differ in width: 'A',
      // code 65, gets 6 + 1 = 7.
      layer->data.advanceWidth = 6.0 + code % 4;
      layer->data.logicalWidth = 8;
      layer->data.logicalHeight = 14;
      font->setImage(code, image);
    }
    object->fonts[qel::CFontObject::kRegular] = font;
    return object;
  }();
  return fonts;
}

void fill(CTextWrapper& wrapper) {
  wrapper.setFontObject(benchFonts());
  wrapper.setIsWrapped(true);
  wrapper.setTextAlignment(CTextWrapper::kAlignLeft);
  wrapper.setParagraphSpacing(2);
  for (int i = 0; i < 2000; ++i)
    wrapper.addParagraph(CString("Preset [B]") + CString::itos(i) + "[/B] long delay with crossfade and routing");
}

void BM_WrapList2000(benchmark::State& state) {
  CTextWrapper wrapper(nullptr);
  fill(wrapper);
  double width = 200.0;
  for (auto _ : state) {
    // The first pass sets 201, the next 200 and so on: the width differs from the previous one in
    // each pass, so an old layout can't be reused.
    width = width == 200.0 ? 201.0 : 200.0;
    wrapper.setWrapWidth(width);
    double w = 0, h = 0;
    wrapper.getTextSize(w, h);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_WrapList2000)->Unit(benchmark::kMillisecond);

void BM_RewrapOneItemOf2000(benchmark::State& state) {
  CTextWrapper wrapper(nullptr);
  fill(wrapper);
  wrapper.setWrapWidth(200.0);
  // Lays out the whole list before the loop, to keep the first full wrap out of the timing.
  wrapper.update();
  int active = 0;
  for (auto _ : state) {
    // Runs 1, 2, up to 1999, then 0, so a pass never activates the paragraph that is active
    // already.
    active = (active + 1) % 2000;
    wrapper.setActiveParagraph(active);
    double w = 0, h = 0;
    wrapper.getTextSize(w, h);
    benchmark::DoNotOptimize(wrapper.findLineAt(h * 0.5));
  }
}
BENCHMARK(BM_RewrapOneItemOf2000)->Unit(benchmark::kMicrosecond);

} // namespace
