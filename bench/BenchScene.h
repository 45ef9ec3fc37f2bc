#pragma once
// The scene that the view benchmarks draw in: a window's object tree as the editor builds it, with
// every palette look-up answered by one colour, and the frame views and panel grid that the
// full-frame benchmarks fill a 1000 x 600 window with.

#include "Core/CErrorCode.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Other/CColor.h"
#include "Platform/Thread.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"

namespace benchscene {

// The colour that every palette look-up of a scene answers.
inline qel::CColor& sceneColor() {
  static qel::CColor color;
  return color;
}

// Registers a class under a tag; the first scene of the program does it for all the others.
inline void registerClass(char const* tag, qel::CObject::TCreate create, qel::CObject::TRegisterHandlers registration) {
  if (qel::CObject::Creators.findNode(qel::CString(tag)))
    return;
  auto* handlers = new qel::CObjectHandlers;
  registration(*handlers);
  qel::isError(qel::CObject::registerCreator(qel::CString(tag), create, handlers));
}

// The shared objects and a tree root with its "ui" object, an empty palette and the window set.
// `ownBridge`: the tree's notifications are delivered on this thread, as a window renderer needs.
class Scene {
public:
  Scene(int red, int green, int blue, bool ownBridge = false) {
    sceneColor().assignLinear(red, green, blue);
    savedAccess = qel::CViewColors::PaletteAccess;
    auto& access = qel::CViewColors::PaletteAccess;
    access.asDynamicPalette = [](qel::CObject*) { return reinterpret_cast<qel::CDynamicPalette*>(&sceneColor()); };
    access.dynamicFind = [](qel::CDynamicPalette*, qel::CString const&, double) -> qel::CColor const* {
      return &sceneColor();
    };
    access.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* { return &sceneColor(); };
    registerClass("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    shared = qel::CObject::create();
    shared->initRoot(nullptr);
    qel::CObject::SharedObject = shared;
    tree = qel::CObject::create();
    tree->initRoot(new qel::CNotifyServer);
    if (ownBridge) {
      tree->usesParentBridge = false;
      tree->bridgeThread = qel::platform::currentThread();
    }
    qel::isError(tree->addChild(ui, qel::CString("core:object"), qel::CString("ui"), false));
    qel::CObject* palette = nullptr;
    qel::isError(ui->addChild(palette, qel::CString("core:object"), qel::CString("palette"), false));
    qel::cptr<qel::CObject*> windowSet;
    qel::isError(ui->createChild<qel::CObject>(windowSet, qel::CString("ui:window-shared-data"),
                                               qel::CString("window-shared-data"), false, nullptr));
  }
  ~Scene() {
    tree->release();
    qel::CObject::SharedObject = nullptr;
    shared->release();
    qel::CViewColors::PaletteAccess = savedAccess;
  }
  Scene(Scene const&) = delete;
  Scene& operator=(Scene const&) = delete;

  qel::CObject* shared = nullptr;
  qel::CObject* tree = nullptr;
  qel::CObject* ui = nullptr;

private:
  qel::CViewColors::CPaletteAccess savedAccess;
};

// Places a view at a window rectangle with its visible part, as a layout pass would.
inline void placeView(qel::CView* view, qel::CRectangle const& total, qel::CRectangle const& clip) {
  view->getViewArea()->TotalRect = total;
  view->getViewArea()->ClipRect = clip;
  qel::isError(view->handleViewAreaUpdate(total, clip));
}

// A view that fills its main region in the colour of its state.
class FrameView : public qel::CView {
public:
  static qel::CObject* create() { return new FrameView; }
  void draw(qel::CSector const& sector) override { drawFilledRect(sector, mainClipRegionIndex, getDrawColor(sector, 0), 200); }
};

inline FrameView* makeFrameView(qel::CObject* parent, char const* name, qel::CAttributeMap const* attrs) {
  registerClass("bench:frame-view", &FrameView::create, &qel::CView::registerHandlers);
  qel::cptr<FrameView*> made;
  qel::isError(parent->createChild<FrameView>(made, qel::CString("bench:frame-view"), qel::CString(name), false, attrs));
  return made.Ptr;
}

// Twenty panels of 200 x 150 in rows of five over a 1000 x 600 window, each holding nine controls;
// every fourth panel from the second is drawn through its opacity, from the third during a morph.
// `place(view, x, y, width, height)` places each view. Returns how many views it made.
template <class Place>
int addPanels(FrameView* root, Place const& place) {
  int views = 0;
  for (int p = 0; p < 20; ++p) {
    double const px = (p % 5) * 200.0, py = (p / 5) * 150.0;
    qel::CAttributeMap panelAttrs;
    panelAttrs[qel::CString("has-view-states")] = 1;
    FrameView* panel = makeFrameView(root, "panel", &panelAttrs);
    ++views;
    place(panel, px, py, 200, 150);
    if (p % 4 == 1)
      panel->setOpacity(0.6);
    if (p % 4 == 2) {
      panel->stateData->isMorphRunning = true;
      panel->stateData->morph.ratio = 0.4;
    }
    for (int c = 0; c < 9; ++c) {
      place(makeFrameView(panel, "control", nullptr), px + 10 + (c % 3) * 60, py + 10 + (c / 3) * 45, 50, 35);
      ++views;
    }
  }
  return views;
}

} // namespace benchscene
