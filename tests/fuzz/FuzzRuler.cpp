// Feeds texts of the input to the ruler's words that come from descriptions: "ruler-stepping" and
// "label-format" through their setters, "hairline-lengths" through a new ruler built with it, and
// runs the ruler's layout with ruled views of sizes taken from the input. Refusals are expected
// answers; through the sanitizers the target checks that no text crashes, loops, reads out of
// bounds or prints with an unchecked format.
//
// Input: records of an operation byte, a size byte and a text that ends at a zero byte (at most
// 96 bytes of it are used).

#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/CErrorCode.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "FuzzFormats.h"
#include "FuzzInput.h"
#include "Platform/Thread.h"
#include "UI/CMinMax.h"
#include "Other/CColor.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CRuler.h"

namespace {

constexpr int kMaxRecords = 64;

struct Registry {
  Registry() {
    classes.add("ui:view", &qel::CView::create, &qel::CView::registerHandlers);
    classes.add("ui:ruler", &qel::CRuler::create, &qel::CRuler::registerHandlers);
    classes.add("ui:min-max", &qel::CMinMax::create, &qel::CMinMax::registerHandlers);
    classes.add("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    shared = qel::CObject::create();
    shared->initRoot(nullptr);
    qel::CObject::SharedObject = shared;
    // One colour answers every name: the views need a palette, the target needs no real one.
    colour().assignLinear(255, 255, 255);
    auto& access = qel::CViewColors::PaletteAccess;
    access.isPaletteObject = [](qel::CObject*) { return false; };
    access.paletteOf = [](qel::CObject*) -> qel::CPalette* { return nullptr; };
    access.asDynamicPalette = [](qel::CObject* o) {
      return o->getName() == "palette" ? reinterpret_cast<qel::CDynamicPalette*>(&colour()) : nullptr;
    };
    access.dynamicFind = [](qel::CDynamicPalette*, qel::CString const&, double) -> qel::CColor const* { return &colour(); };
    access.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* { return &colour(); };
  }
  static qel::CColor& colour() {
    static qel::CColor c;
    return c;
  }
  qelfuzz::ClassTables classes;
  qel::CObject* shared = nullptr;
};

using qelfuzz::Input;

qel::CObject* build(qel::CObject* parent, char const* tag, char const* name, qel::CAttributeMap const& attrs) {
  qel::cptr<qel::CObject*> made;
  long err = parent->createChild<qel::CObject>(made, qel::CString(tag), qel::CString(name), false, &attrs);
  qel::isError(err);
  return err ? nullptr : made.Ptr;
}

qel::CAttributeMap rulerAttrs(qel::CString const& lengths, bool vertical) {
  qel::CAttributeMap attrs;
  attrs[qel::CString("placement")].assignOptimal(qel::CString(vertical ? "left" : "bottom"));
  attrs[qel::CString("ruled-view")].assignOptimal(qel::CString("^.ruled"));
  attrs[qel::CString("min-max")].assignOptimal(qel::CString("^.range"));
  attrs[qel::CString("hairline-lengths")].assignOptimal(lengths);
  attrs[qel::CString("label-size")] = 13;
  attrs[qel::CString("ruler-size")] = 30;
  attrs[qel::CString("is-show-hairlines")] = 1;
  return attrs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static Registry registry;
  Input in(data, size);
  qel::CObject* root = qel::CObject::create();
  root->initRoot(new qel::CNotifyServer);
  root->usesParentBridge = false;
  root->bridgeThread = qel::platform::currentThread();
  {
    qel::CObject* window = nullptr;
    qel::isError(root->addChild(window, qel::CString("core:object"), qel::CString("window"), false));
    qel::CObject* ui = nullptr;
    qel::isError(root->addChild(ui, qel::CString("core:object"), qel::CString("ui"), false));
    if (ui) {
      build(ui, "ui:window-shared-data", "window-shared-data", qel::CAttributeMap());
      qel::CObject* palette = nullptr;
      qel::isError(ui->addChild(palette, qel::CString("core:object"), qel::CString("palette"), false));
    }
    qel::CAttributeMap rootAttrs;
    rootAttrs[qel::CString("is-root-view")] = 1;
    rootAttrs[qel::CString("window")].assignOptimal(qel::CString("window"));
    auto* main = qel::detail::objectAs<qel::CView>(build(root, "ui:view", "main", rootAttrs));
    FUZZ_CHECK(main != nullptr);
    auto* ruled = qel::detail::objectAs<qel::CView>(build(main, "ui:view", "ruled", qel::CAttributeMap()));
    qel::CAttributeMap range;
    range[qel::CString("min")] = -48;
    range[qel::CString("max")] = 6;
    build(main, "ui:min-max", "range", range);
    FUZZ_CHECK(ruled != nullptr);
    auto* ruler = qel::detail::objectAs<qel::CRuler>(build(main, "ui:ruler", "ruler", rulerAttrs(qel::CString("4 5 6 8"), true)));
    FUZZ_CHECK(ruler != nullptr);
    int made = 0;
    for (int record = 0; record < kMaxRecords && !in.atEnd(); ++record) {
      int const op = in.byte();
      int const extent = in.byte();
      qel::CString const value = in.text();
      switch (op % 4) {
      case 0:
        qel::isError(ruler->setAttribute(qel::CString("ruler-stepping"), value, true));
        break;
      case 1:
        qel::isError(ruler->setAttribute(qel::CString("label-format"), value, true));
        break;
      case 2: {
        // A new ruler with the lengths; one that is refused leaves the previous one in place.
        std::string const name = "ruler" + std::to_string(++made);
        if (auto* fresh = qel::detail::objectAs<qel::CRuler>(build(main, "ui:ruler", name.c_str(),
                                                                   rulerAttrs(value, (op & 4) == 0)))) {
          ruler->release();
          ruler = fresh;
        }
        break;
      }
      default: {
        qel::CRectangle const box{10, double(extent % 7) * 5, double(extent + 1), double(extent * 3 + 1)};
        qel::CRectangle visible = box;
        visible.height = box.height * ((op / 4) % 5) / 4.0;
        ruled->getViewArea()->TotalRect = box;
        ruled->getViewArea()->ClipRect = visible;
        qel::isError(ruled->handleViewAreaUpdate(box, visible));
        qel::CRectangle const own{0, 0, 40, 400};
        qel::isError(ruler->handleViewAreaUpdate(own, own));
        qel::CArray<double, 32> coords;
        ruler->getLineCoords(coords);
        for (int i = 0; i < coords.getCount(); ++i)
          FUZZ_CHECK(coords[i] > -1.0 && coords[i] < 2.0);
        break;
      }
      }
    }
  }
  root->release();
  return 0;
}
