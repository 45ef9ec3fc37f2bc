// One full frame of a window of 200 views drawn into its sectors (1000 x 600 pixels, 8 x 5
// sectors): every view of every sector prepared once, then drawn sector by sector in falling
// z-index order below the top. The views fill their main region in the colour of their state,
// some through their opacity and some during a morph. The editor's budget is 4 ms a frame.

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/CErrorCode.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Other/CColor.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"

namespace {

qel::CColor g_color;

class FrameView : public qel::CView {
public:
  static qel::CObject* create() { return new FrameView; }
  void draw(qel::CSector const& sector) override { drawFilledRect(sector, mainClipRegionIndex, getDrawColor(sector, 0), 200); }
};

struct Editor {
  Editor(Editor const&) = delete;
  Editor& operator=(Editor const&) = delete;
  Editor() {
    g_color.assignLinear(90, 140, 200);
    savedAccess = qel::CViewColors::PaletteAccess;
    auto& access = qel::CViewColors::PaletteAccess;
    access.asDynamicPalette = [](qel::CObject*) { return reinterpret_cast<qel::CDynamicPalette*>(&g_color); };
    access.dynamicFind = [](qel::CDynamicPalette*, qel::CString const&, double) -> qel::CColor const* { return &g_color; };
    access.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* { return &g_color; };
    reg("bench:frame-view", &FrameView::create, &qel::CView::registerHandlers);
    reg("bench:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    shared = qel::CObject::create();
    shared->initRoot(nullptr);
    qel::CObject::SharedObject = shared;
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
    root = make(tree, "main", &rootAttrs);
    for (int p = 0; p < 20; ++p) {
      double const px = (p % 5) * 200.0, py = (p / 5) * 150.0;
      qel::CAttributeMap panelAttrs;
      panelAttrs[qel::CString("has-view-states")] = 1;
      FrameView* panel = make(root, "panel", &panelAttrs);
      place(panel, px, py, 200, 150);
      if (p % 4 == 1)
        panel->setOpacity(0.6);
      if (p % 4 == 2) {
        panel->stateData->isMorphRunning = true;
        panel->stateData->morph.ratio = 0.4;
      }
      for (int c = 0; c < 9; ++c)
        place(make(panel, "control", nullptr), px + 10 + (c % 3) * 60, py + 10 + (c / 3) * 45, 50, 35);
    }
    for (int o = 0; o < 19; ++o)
      place(make(root, "overlay", nullptr), o * 52.0, 560, 50, 30);
    place(root, 0, 0, 1000, 600);
    qel::isError(root->sectorMap->resize(root, 1000, 600));
  }
  ~Editor() {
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
  FrameView* make(qel::CObject* parent, char const* name, qel::CAttributeMap const* attrs) {
    qel::cptr<FrameView*> made;
    qel::isError(parent->createChild<FrameView>(made, qel::CString("bench:frame-view"), qel::CString(name), false, attrs));
    ++views;
    return made.Ptr;
  }
  static void place(FrameView* view, double x, double y, double w, double h) {
    qel::CRectangle const r{x, y, w, h};
    view->getViewArea()->TotalRect = r;
    view->getViewArea()->ClipRect = r;
    qel::isError(view->handleViewAreaUpdate(r, r));
  }

  // One frame: prepare every view of every sector, then draw each sector's views bottom up.
  void frame(int number) {
    qel::CSectorMap& map = *root->sectorMap;
    for (int i = 0; i < map.sectors.getCount(); ++i) {
      qel::CSector& sector = *map.sectors[i];
      sector.preparedViews.clear();
      for (auto it = sector.views.begin(); it != sector.views.end(); ++it)
        for (int v = 0; v < it.value().getCount(); ++v) {
          auto* view = static_cast<FrameView*>(it.value()[v]);
          if (view->getIsPrepareDraw(number))
            sector.preparedViews.add(view);
        }
    }
    for (int i = 0; i < map.sectors.getCount(); ++i) {
      qel::CSector& sector = *map.sectors[i];
      sector.targetBitmap = &sector.bitmap;
      sector.clipRect = qel::CRectangleInt{0, 0, qel::CSector::kSize, qel::CSector::kSize};
      for (int v = 0; v < sector.preparedViews.getCount(); ++v)
        static_cast<FrameView*>(sector.preparedViews[v])->drawAll(sector);
    }
  }

  qel::CViewColors::CPaletteAccess savedAccess;
  qel::CObject* shared = nullptr;
  qel::CObject* tree = nullptr;
  FrameView* root = nullptr;
  int views = 0;
};

void BM_ViewFullFrame200Views(benchmark::State& state) {
  Editor editor;
  int number = 0;
  for (auto _ : state)
    editor.frame(++number);
  state.counters["views"] = editor.views;
}
BENCHMARK(BM_ViewFullFrame200Views)->Unit(benchmark::kMillisecond);

} // namespace
