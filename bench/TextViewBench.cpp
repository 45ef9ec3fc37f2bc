// A text view showing a list of 2,000 items, as the preset list does: each frame the list is
// wrapped again (a width change), its colours prepared and the visible part (240 x 384 pixels,
// 2 x 3 sectors, about 26 items) drawn glyph by glyph; and, apart, one frame without the re-wrap,
// the path that a hover or selection change takes.

#include <vector>

#include <benchmark/benchmark.h>

#include "BenchScene.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CSectorMap.h"
#include "UI/CTextView.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace {

// Draws a long text list into the sectors of a small window, without a window renderer. The
// constructor registers the classes, puts a font under the shared object, creates the root and the
// list view, fills the list and places both views. frame then plays the renderer's part: it walks
// the root's sectors, prepares the list for a frame number and draws it into the sector's own
// bitmap. The two benchmarks differ in whether the wrap width changes before each frame.
struct ListWindow {
  ListWindow() {
    benchscene::registerClass("bench:view", &qel::CView::create, &qel::CView::registerHandlers);
    benchscene::registerClass("bench:textview", &qel::CTextView::create, &qel::CTextView::registerHandlers);
    benchscene::registerClass("bench:font", &qel::CFontObject::create, &qel::CObject::registerHandlers);
    qel::CObject* font = nullptr;
    // The font goes in at font.list under the shared object before the list view is created,
    // because the view's font-name attribute, shared::font.list, refers to it by that path.
    qel::isError(scene.shared->addChild(font, qel::CString("core:object"), qel::CString("font"), false));
    qel::CObject* fontObject = nullptr;
    qel::isError(font->addChild(fontObject, qel::CString("bench:font"), qel::CString("list"), false));
    fillFont(static_cast<qel::CFontObject*>(fontObject));

    qel::CAttributeMap rootAttrs;
    rootAttrs[qel::CString("is-root-view")] = 1;
    qel::cptr<qel::CView*> madeRoot;
    qel::isError(
        scene.tree->createChild<qel::CView>(madeRoot, qel::CString("bench:view"), qel::CString("main"), false, &rootAttrs));
    root = madeRoot.Ptr;
    qel::CAttributeMap listAttrs;
    for (auto const& a : {std::pair<char const*, char const*>{"font-name", "shared::font.list"},
                          {"text-color", "/Text"},
                          {"text-alignment", "left"},
                          {"text-alignment-v", "top"},
                          {"is-text-wrapped", "1"},
                          {"paragraph-spacing", "2"},
                          {"is-read-only", "1"}})
      listAttrs[qel::CString(a.first)].assignOptimal(qel::CString(a.second));
    qel::cptr<qel::CTextView*> madeList;
    qel::isError(root->createChild<qel::CTextView>(madeList, qel::CString("bench:textview"), qel::CString("list"), false,
                                                   &listAttrs));
    list = madeList.Ptr;
    for (int i = 0; i < 2000; ++i)
      list->addParagraph(qel::CString("Preset [B]") + qel::CString::itos(i) + "[/B] long delay with crossfade and routing",
                         false);
    // The root's two rectangles are equal, as it is wholly visible. The list gets a full area
    // 60000 high, 30 pixels for each of its 2000 items, but a visible one of only 384.
    benchscene::placeView(root, qel::CRectangle{0, 0, 240, 384}, qel::CRectangle{0, 0, 240, 384});
    qel::isError(root->sectorMap->resize(root, 240, 384));
    // The list is far longer than the window: only its visible part is in the sectors.
    benchscene::placeView(list, qel::CRectangle{0, 0, 240, 60000}, qel::CRectangle{0, 0, 240, 384});
  }
  static void fillFont(qel::CFontObject* object) {
    object->fonts.setItemCount(qel::CFontObject::kStyleCount);
    auto* font = new qel::CFont;
    font->ascent = 11;
    font->descent = 3;
    font->capGap = 3;
    // One 7 x 11 glyph at four bytes a pixel, 308 bytes; the same picture serves for the printable
    // characters, since only the cost of drawing matters here.
    std::vector<unsigned char> raw(7 * 11 * 4, 200);
    for (int code = 32; code < 127; ++code) {
      auto* image = new qel::CImage;
      qel::CImageLayer* layer = image->addLayer();
      // The space gets no pixels but still takes its metrics below, so it moves the pen on without
      // anything to draw.
      if (code != 32)
        layer->compile(0, raw.data(), 7, 11, 32, 0, -11, 0, 0, 0.0, 2, 0.0);
      // Equal to the ascent with its sign turned, which puts the top of the glyph 11 pixels above
      // the baseline.
      layer->data.yOffset = -11;
      layer->data.advanceWidth = 6.0 + code % 4;
      layer->data.logicalWidth = 8;
      layer->data.logicalHeight = 14;
      font->setImage(code, image);
    }
    object->fonts[qel::CFontObject::kRegular] = font;
  }
  // Callers pass a higher number for each frame, while the sectors of one frame share the same
  // number. The root itself isn't drawn, so the time is that of the list.
  void frame(int number) {
    qel::CSectorMap& map = *root->sectorMap;
    for (int i = 0; i < map.sectors.getCount(); ++i) {
      qel::CSector& sector = *map.sectors[i];
      sector.targetBitmap = &sector.bitmap;
      // The clip is in the sector's own coordinates, starting at 0, 0 wherever the sector lies in
      // the window, and covers it whole.
      sector.clipRect = qel::CRectangleInt{0, 0, qel::CSector::kSize, qel::CSector::kSize};
      if (list->getIsPrepareDraw(number))
        list->drawAll(sector);
    }
  }

  // As a member, the scene is built before the constructor body runs, which needs its shared
  // object and tree. The two pointers below only refer to views in that tree.
  benchscene::Scene scene{230, 230, 230};
  qel::CView* root = nullptr;
  qel::CTextView* list = nullptr;
};

void BM_TextViewWrapAndDrawList2000(benchmark::State& state) {
  ListWindow window;
  int number = 0;
  double width = 240.0;
  for (auto _ : state) {
    // Swaps between 239 and 240, so that no frame finds the list already wrapped at its width; the
    // view's own area stays 240 wide.
    width = width == 240.0 ? 239.0 : 240.0;
    window.list->getEditor()->setWrapWidth(width);
    window.frame(++number);
  }
}
BENCHMARK(BM_TextViewWrapAndDrawList2000)->Unit(benchmark::kMillisecond);

void BM_TextViewDrawList2000(benchmark::State& state) {
  ListWindow window;
  int number = 0;
  for (auto _ : state)
    window.frame(++number);
}
BENCHMARK(BM_TextViewDrawList2000)->Unit(benchmark::kMicrosecond);

} // namespace
