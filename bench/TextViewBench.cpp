// A text view showing a list of 2,000 items, as the preset list does: each frame the list is
// wrapped again (a width change), its colours prepared and the visible part (240 x 384 pixels,
// 2 x 3 sectors, about 26 items) drawn glyph by glyph; and, apart, one frame without the re-wrap,
// the path that a hover or selection change takes.

#include <vector>

#include <benchmark/benchmark.h>

#include "Core/CErrorCode.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CSectorMap.h"
#include "UI/CTextView.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace {

qel::CColor g_textColor;

struct ListWindow {
  ListWindow(ListWindow const&) = delete;
  ListWindow& operator=(ListWindow const&) = delete;
  ListWindow() {
    g_textColor.assignLinear(230, 230, 230);
    savedAccess = qel::CViewColors::PaletteAccess;
    auto& access = qel::CViewColors::PaletteAccess;
    access.asDynamicPalette = [](qel::CObject*) { return reinterpret_cast<qel::CDynamicPalette*>(&g_textColor); };
    access.dynamicFind = [](qel::CDynamicPalette*, qel::CString const&, double) -> qel::CColor const* { return &g_textColor; };
    access.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* { return &g_textColor; };
    reg("bench:view", &qel::CView::create, &qel::CView::registerHandlers);
    reg("bench:textview", &qel::CTextView::create, &qel::CTextView::registerHandlers);
    reg("bench:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    reg("bench:font", &qel::CFontObject::create, &qel::CObject::registerHandlers);
    shared = qel::CObject::create();
    shared->initRoot(nullptr);
    qel::CObject::SharedObject = shared;
    qel::CObject* font = nullptr;
    qel::isError(shared->addChild(font, qel::CString("core:object"), qel::CString("font"), false));
    qel::CObject* fontObject = nullptr;
    qel::isError(font->addChild(fontObject, qel::CString("bench:font"), qel::CString("list"), false));
    fillFont(static_cast<qel::CFontObject*>(fontObject));

    tree = qel::CObject::create();
    tree->initRoot(new qel::CNotifyServer);
    qel::CObject* ui = nullptr;
    qel::isError(tree->addChild(ui, qel::CString("core:object"), qel::CString("ui"), false));
    qel::CObject* palette = nullptr;
    qel::isError(ui->addChild(palette, qel::CString("core:object"), qel::CString("palette"), false));
    qel::cptr<qel::CObject*> windowSet;
    qel::isError(ui->createChild<qel::CObject>(windowSet, qel::CString("bench:window-shared-data"),
                                               qel::CString("window-shared-data"), false, nullptr));
    qel::CAttributeMap rootAttrs;
    rootAttrs[qel::CString("is-root-view")] = 1;
    qel::cptr<qel::CView*> madeRoot;
    qel::isError(tree->createChild<qel::CView>(madeRoot, qel::CString("bench:view"), qel::CString("main"), false, &rootAttrs));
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
    place(root, qel::CRectangle{0, 0, 240, 384}, qel::CRectangle{0, 0, 240, 384});
    qel::isError(root->sectorMap->resize(root, 240, 384));
    // The list is far longer than the window: only its visible part is in the sectors.
    place(list, qel::CRectangle{0, 0, 240, 60000}, qel::CRectangle{0, 0, 240, 384});
  }
  ~ListWindow() {
    tree->release();
    qel::CObject::SharedObject = nullptr;
    shared->release();
    qel::CViewColors::PaletteAccess = savedAccess;
  }
  static void reg(char const* tag, qel::CObject::TCreate create, qel::CObject::TRegisterHandlers registration) {
    if (qel::CObject::Creators.findNode(qel::CString(tag)))
      return;
    auto* handlers = new qel::CObjectHandlers;
    registration(*handlers);
    qel::isError(qel::CObject::registerCreator(qel::CString(tag), create, handlers));
  }
  static void fillFont(qel::CFontObject* object) {
    object->fonts.setItemCount(qel::CFontObject::kStyleCount);
    auto* font = new qel::CFont;
    font->ascent = 11;
    font->descent = 3;
    font->capGap = 3;
    std::vector<unsigned char> raw(7 * 11 * 4, 200);
    for (int code = 32; code < 127; ++code) {
      auto* image = new qel::CImage;
      qel::CImageLayer* layer = image->addLayer();
      if (code != 32)
        layer->compile(0, raw.data(), 7, 11, 32, 0, -11, 0, 0, 0.0, 2, 0.0);
      layer->data.yOffset = -11;
      layer->data.advanceWidth = 6.0 + code % 4;
      layer->data.logicalWidth = 8;
      layer->data.logicalHeight = 14;
      font->setImage(code, image);
    }
    object->fonts[qel::CFontObject::kRegular] = font;
  }
  static void place(qel::CView* view, qel::CRectangle const& total, qel::CRectangle const& clip) {
    view->getViewArea()->TotalRect = total;
    view->getViewArea()->ClipRect = clip;
    qel::isError(view->handleViewAreaUpdate(total, clip));
  }

  void frame(int number) {
    qel::CSectorMap& map = *root->sectorMap;
    for (int i = 0; i < map.sectors.getCount(); ++i) {
      qel::CSector& sector = *map.sectors[i];
      sector.targetBitmap = &sector.bitmap;
      sector.clipRect = qel::CRectangleInt{0, 0, qel::CSector::kSize, qel::CSector::kSize};
      if (list->getIsPrepareDraw(number))
        list->drawAll(sector);
    }
  }

  qel::CViewColors::CPaletteAccess savedAccess;
  qel::CObject* shared = nullptr;
  qel::CObject* tree = nullptr;
  qel::CView* root = nullptr;
  qel::CTextView* list = nullptr;
};

void BM_TextViewWrapAndDrawList2000(benchmark::State& state) {
  ListWindow window;
  int number = 0;
  double width = 240.0;
  for (auto _ : state) {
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
