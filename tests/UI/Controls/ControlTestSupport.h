#pragma once
// The controls' test kit: a window of real views over a palette of the test's own, small image
// sets and fonts generated in the test (or the fonts that the build generated), views placed as the
// layout would place them or by a layout pass, and a renderer that prepares every view once and
// draws each 128 x 128 sector (on this thread or on worker threads) into one stitched bitmap that
// can be compared and saved as a PNG.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/ObjectTestSupport.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CViewArea.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CGraphicsObjects.h"
#include "UI/RasterTestSupport.h"
#include "UI/SectorRenderSupport.h"
#include "UI/ViewTestSupport.h"

namespace qeltest {

inline qel::CColor solidColor(int r, int g, int b, double opacity = 1.0) {
  qel::CColor c;
  c.assignLinear(r, g, b);
  c.setOpacity(opacity);
  return c;
}

// Colours by name; a name it lacks gives the fallback.
struct ControlPalette {
  std::map<std::string, qel::CColor> colors;
  qel::CColor fallback = solidColor(255, 0, 255);
  qel::CColor const* find(qel::CString const& name) {
    auto it = colors.find(text(name));
    return it == colors.end() ? &fallback : &it->second;
  }
  static ControlPalette*& Current() {
    static ControlPalette* current = nullptr;
    return current;
  }
};

// One layer of an image: a w x h block of one alpha, or of an alpha per column.
struct LayerSpec {
  int width = 0, height = 0;
  int slot = 0;
  int alpha = 255;
  int shade = 255;
  // When not empty: the alpha of each column, repeated across the width.
  std::vector<int> columnAlpha = {};
};

class ControlRig {
public:
  ControlRig() {
    savedAccess = qel::CViewColors::PaletteAccess;
    ControlPalette::Current() = &palette;
    auto& a = qel::CViewColors::PaletteAccess;
    a.isPaletteObject = [](qel::CObject*) { return false; };
    a.paletteOf = [](qel::CObject*) -> qel::CPalette* { return nullptr; };
    a.paletteFind = [](qel::CPalette*, qel::CString const& n, double) { return ControlPalette::Current()->find(n); };
    a.paletteDefault = [](qel::CPalette*) -> qel::CColor const* { return &ControlPalette::Current()->fallback; };
    a.asDynamicPalette = [](qel::CObject* o) {
      return text(o->getName()) == "palette" ? reinterpret_cast<qel::CDynamicPalette*>(ControlPalette::Current())
                                             : nullptr;
    };
    a.dynamicFind = [](qel::CDynamicPalette*, qel::CString const& n, double) {
      return ControlPalette::Current()->find(n);
    };
    a.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* { return &ControlPalette::Current()->fallback; };
    palette.colors["Panel"] = solidColor(40, 40, 40);
    palette.colors["Disabled"] = solidColor(90, 90, 90);
    rig.add("ui:view", &qel::CView::create, &qel::CView::registerHandlers);
    rig.add("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    rig.add("imageset", &qel::CImageSetObject::create, &qel::CImageSetObject::registerHandlers);
    rig.add("font", &qel::CFontObject::create, &qel::CObject::registerHandlers);
    qel::CObject* ui = addPlain(rig.root, "ui");
    EXPECT_EQ(rig.build(ui, "ui:window-shared-data", "window-shared-data", {}), "");
    addPlain(ui, "palette");
    images = addPlain(rig.shared.get(), "images");
  }
  ~ControlRig() {
    qel::CViewColors::PaletteAccess = savedAccess;
    ControlPalette::Current() = nullptr;
  }
  ControlRig(ControlRig const&) = delete;
  ControlRig& operator=(ControlRig const&) = delete;

  // An image set object under the shared objects; images[i] lists the layers of image i (an empty
  // list leaves the slot empty). Returns the path that "image-set" takes.
  std::string imageSet(char const* name, std::vector<std::vector<LayerSpec>> const& list,
                       std::map<std::string, qel::CRange> const& ranges = {}) {
    qel::CObject* made = nullptr;
    EXPECT_EQ(images->addChild(made, qel::CString("imageset"), qel::CString(name), false), 0);
    auto* object = qel::detail::objectAs<qel::CImageSetObject>(made);
    if (!object) {
      ADD_FAILURE() << "no image set object " << name;
      return "";
    }
    object->imageSet = new qel::CImageSet;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].empty())
        continue;
      auto* image = new qel::CImage;
      for (LayerSpec const& l : list[i]) {
        std::vector<uint8_t> raw(size_t(l.width * l.height * 4), uint8_t(l.alpha));
        if (!l.columnAlpha.empty())
          for (int y = 0; y < l.height; ++y)
            for (int x = 0; x < l.width; ++x)
              for (int k = 0; k < 4; ++k)
                raw[size_t((y * l.width + x) * 4 + k)] = uint8_t(l.columnAlpha[size_t(x) % l.columnAlpha.size()]);
        qel::CImageLayer* layer = image->addLayer();
        layer->compile(l.slot, raw.data(), l.width, l.height, 32, 0, 0, 0, 0, 0.0, 2, 0.0);
        layer->data.mainShade = l.shade;
      }
      object->imageSet->setImage(int(i), image);
    }
    for (auto const& r : ranges)
      object->imageSet->ranges[qel::CString(r.first.c_str())] = r.second;
    return "shared::" + text(object->getFullName());
  }

  // A font object under the shared objects holding the font as its regular style (none when
  // null); returns the path that "font-name" takes.
  std::string fontObject(char const* name, qel::CFont* regular) {
    qel::CObject* made = nullptr;
    EXPECT_EQ(images->addChild(made, qel::CString("font"), qel::CString(name), false), 0);
    auto* object = qel::detail::objectAs<qel::CFontObject>(made);
    if (!object) {
      delete regular;
      ADD_FAILURE() << "no font object " << name;
      return "";
    }
    object->fonts.setItemCount(qel::CFontObject::kStyleCount);
    object->fonts[qel::CFontObject::kRegular] = regular;
    return "shared::" + text(object->getFullName());
  }
  // A font whose glyphs (codes 32..126) are opaque blocks of width x height standing on the
  // baseline, each advancing by `advance`; the blank is empty.
  static qel::CFont* blockFont(int ascent, int descent, int capGap, int width, int height, double advance) {
    auto* font = new qel::CFont;
    font->ascent = ascent;
    font->descent = descent;
    font->capGap = capGap;
    std::vector<uint8_t> raw(size_t(width * height * 4), 255);
    for (int code = 32; code < 127; ++code) {
      auto* image = new qel::CImage;
      qel::CImageLayer* layer = image->addLayer();
      if (code == ' ')
        layer->compile(0, raw.data(), 0, 0, 32, 0, 0, 0, 0, advance, 2, 0.0);
      else
        layer->compile(0, raw.data(), width, height, 32, 0, -height, 0, 0, advance, 2, 0.0);
      font->setImage(code, image);
    }
    return font;
  }
  // A font that the build generated (Gfx/Fonts/<file>).
  static qel::CFont* builtFont(char const* file) {
    auto* font = new qel::CFont;
    std::string const path = std::string(QEL_GFX_DIR) + "/Fonts/" + file;
    long const err = font->loadSet(qel::CString(path.c_str()));
    EXPECT_EQ(firstLine(err), "") << path;
    return font;
  }

  // A layout pass from the root view down, as a window runs before each frame.
  void layout() { ASSERT_EQ(firstLine(root->getViewArea()->updateDelayedOperations()), ""); }

  // A root view of the window's size.
  qel::CView* window(int width, int height, Attrs attrs = {}) {
    attrs.push_back({"is-root-view", "1"});
    attrs.push_back({"window", "window"});
    root = control<qel::CView>(rig.root, "ui:view", "main", attrs);
    if (root)
      place(root, qel::CRectangle{0, 0, double(width), double(height)});
    return root;
  }
  template <class T>
  T* control(qel::CObject* parent, char const* tag, char const* name, Attrs const& attrs = {}) {
    qel::CObject* made = nullptr;
    lastError = rig.build(parent, tag, name, attrs, &made);
    EXPECT_EQ(lastError, "") << name;
    return lastError.empty() ? qel::detail::objectAs<T>(made) : nullptr;
  }
  // Places a view at a window rectangle with its visible part, as a layout pass would.
  static void place(qel::CView* v, qel::CRectangle const& total, qel::CRectangle const* visible = nullptr) {
    qel::CRectangle const clip = visible ? *visible : total;
    v->getViewArea()->TotalRect = total;
    v->getViewArea()->ClipRect = clip;
    ASSERT_EQ(v->handleViewAreaUpdate(total, clip), 0);
  }

  // Prepares the views (in order) for the next frame and draws every sector of a width x height
  // window with `workers` threads (0: this thread), over a background of (0, 0, 0).
  std::unique_ptr<qel::CLinearBitmap> render(std::vector<qel::CView*> const& views, int width, int height, int workers = 0) {
    return renderSectors(views, ++frame, width, height, workers);
  }

  ControlPalette palette;
  ViewRig rig;
  qel::CViewColors::CPaletteAccess savedAccess;
  qel::CObject* images = nullptr;
  qel::CView* root = nullptr;
  std::string lastError;
  int frame = 0;
};

// The red byte of a pixel row or column, for comparing with plain reference forms.
inline std::string rowOf(qel::CLinearBitmap const& b, int y, int from, int to) {
  std::string out;
  for (int x = from; x < to; ++x)
    out += px(b, x, y)[0] ? (px(b, x, y)[0] > 200 ? '#' : '+') : '.';
  return out;
}

} // namespace qeltest
