/*
 * Extends the controls' rig so that tests can build text views and the lists that feed them from
 * fixed, countable pixels. The TextViewRig constructor registers the tags before anything is built
 * from them, then puts fonts and images under the shared objects, where views find them by path.
 * Tests then create views and lists through its helpers and change the lists' contents directly.
 * TestDynList passes its public fields on through the virtual calls of a generated list, and
 * checksum reduces a rendered bitmap to one number to compare.
 */
#pragma once
// A window for text views: the controls' kit with a block font at "shared::font.test" (every
// printable glyph a solid 6 x 10 block on the baseline, advance 10; ascent 10, descent 3, cap gap
// 4, the blank without pixels), the image set "is.button" ("HR" 30 x 20, "DynListArrow" 6 x 6,
// "Icon": a 4 x 10 layer of slot 0 and a 4 x 10 layer of slot 2 four pixels to its right), a
// palette of plain colours, manual value lists and a generated list of the test's own.

#include <string>
#include <utility>
#include <vector>

#include "ControlTestSupport.h"
#include "UI/CDynList.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"

namespace qeltest {

// A generated list: list 0 holds `items`, item `subListItem` opens list 1 holding `subItems`.
class TestDynList : public qel::CDynListObject {
public:
  static qel::CObject* create() { return new TestDynList; }
  // Appends to out without clearing it. Any listId other than 1 yields items, and an entry of
  // disabled takes effect for list 0 only: with disabled = {1}, item 1 of list 0 is marked and
  // item 1 of list 1 is not.
  void generateList(int listId, qel::CStructArray<qel::CString, 32>& out) override {
    auto const& list = listId == 1 ? subItems : items;
    for (size_t i = 0; i < list.size(); ++i) {
      out.add(qel::CString(list[i].c_str()));
      for (int d : disabled)
        if (listId == 0 && d == int(i))
          setItemDisabled(listId, int(i), true);
    }
    // The result is discarded, so this lookup matters only for what indexing itself does to
    // itemData when out holds no items.
    if (out.getCount() == 0)
      itemData[listId];
    ++generated;
  }
  int getActiveItem(int listId) override { return listId == 0 ? activeItem : -1; }
  // Parent list -1 stands for the top level and leads to list 0. Otherwise 1 is returned for the
  // one item that opens the sublist, and -1 means that nothing opens.
  int getSubListId(int listId, int itemIndex) override {
    if (listId == -1)
      return 0;
    return listId == 0 && itemIndex == subListItem ? 1 : -1;
  }
  long getListItemAttrs(int listId, int itemIndex, qel::CMap<qel::CString, qel::CString>& out) override {
    out.clear();
    // The tag encodes the position, so a test can tell which item was used: item 2 of list 0 gets
    // "0:2".
    out[qel::CString("item-tag")] = qel::CString((std::to_string(listId) + ":" + std::to_string(itemIndex)).c_str());
    return 0;
  }

  std::vector<std::string> items;
  std::vector<std::string> subItems;
  // Indices into items; one past the end of the list matches nothing.
  std::vector<int> disabled;
  int activeItem = -1;
  int subListItem = -1;
  // Counts the calls of generateList for both lists together, which lets a test see whether a list
  // was generated again.
  int generated = 0;
};

class TextViewRig : public ControlRig {
public:
  TextViewRig() {
    rig.add("ui:textview", &qel::CTextView::create, &qel::CTextView::registerHandlers);
    rig.add("ui:textview-p", &qel::CObject::create, &qel::CObject::registerHandlers);
    rig.add("content", &qel::CObject::create, &qel::CObject::registerHandlers);
    rig.add("ui:value-list-manual", &qel::CValueList::create, &qel::CValueList::registerHandlers);
    rig.add("font", &qel::CFontObject::create, &qel::CObject::registerHandlers);
    rig.add("test:dynlist", &TestDynList::create, &qel::CObject::registerHandlers);
    // Views name these with a leading slash, as in "/Ink". A name missing here does not fail: the
    // palette's find returns its magenta fallback.
    palette.colors["Ink"] = solidColor(255, 255, 255);
    palette.colors["Hover"] = solidColor(0, 0, 200);
    palette.colors["Sel"] = solidColor(0, 150, 0);
    palette.colors["SelText"] = solidColor(255, 255, 0);
    palette.colors["Help"] = solidColor(200, 0, 0);
    palette.colors["Help[2]"] = solidColor(0, 200, 200);
    palette.colors["DisabledText"] = solidColor(100, 100, 100);

    // This parent supplies the middle part of the path "shared::font.test".
    qel::CObject* fontParent = addPlain(rig.shared.get(), "font");
    qel::CObject* made = nullptr;
    EXPECT_EQ(fontParent->addChild(made, qel::CString("font"), qel::CString("test"), false), 0);
    fontObject = qel::detail::objectAs<qel::CFontObject>(made);
    if (fontObject) {
      fontObject->fonts.setItemCount(qel::CFontObject::kStyleCount);
      fontObject->fonts[qel::CFontObject::kRegular] = makeFont();
    }
    // The same glyphs under the name the editor's description gives its fields.
    made = nullptr;
    // made was cleared first, so that a failed addChild cannot leave the previous font object to
    // be filled a second time.
    EXPECT_EQ(fontParent->addChild(made, qel::CString("font"), qel::CString("base"), false), 0);
    if (auto* base = qel::detail::objectAs<qel::CFontObject>(made)) {
      base->fonts.setItemCount(qel::CFontObject::kStyleCount);
      // Each font object gets a CFont of its own; the two never share a pointer.
      base->fonts[qel::CFontObject::kRegular] = makeFont();
    }
    qel::CObject* is = addPlain(rig.shared.get(), "is");
    made = nullptr;
    EXPECT_EQ(is->addChild(made, qel::CString("imageset"), qel::CString("button"), false), 0);
    if (auto* object = qel::detail::objectAs<qel::CImageSetObject>(made)) {
      auto* set = new qel::CImageSet;
      addImage(*set, 0, "HR", {{30, 20, 0, 0}});
      addImage(*set, 1, "DynListArrow", {{6, 6, 0, 0}});
      // The two layers lie side by side: slot 0 covers columns 0 to 3 and slot 2 columns 4 to 7.
      addImage(*set, 2, "Icon", {{4, 10, 0, 0}, {4, 10, 2, 4}});
      object->imageSet = set;
    }
  }

  // A text view with the font, the text colours and left, top alignment unless given.
  qel::CTextView* textView(qel::CObject* parent, char const* name, Attrs attrs = {}) {
    auto has = [&](char const* key) {
      for (auto const& a : attrs)
        if (std::string(a.first) == key)
          return true;
      return false;
    };
    // Defaults are added only for keys the caller left out, so passing "text-alignment" leaves the
    // other six in place. The view is read-only unless the test gives "is-read-only" itself.
    for (auto const& d : Attrs{{"font-name", "shared::font.test"},
                               {"text-color", "/Ink"},
                               {"text-color1", "/Ink"},
                               {"text-color2", "/Ink"},
                               {"text-alignment", "left"},
                               {"text-alignment-v", "top"},
                               {"is-read-only", "1"}})
      if (!has(d.first))
        attrs.push_back(d);
    return control<qel::CTextView>(parent, "ui:textview", name, attrs);
  }

  qel::CValueList* valueList(char const* name, std::vector<std::string> const& values) {
    qel::CObject* made = nullptr;
    EXPECT_EQ(rig.build(rig.root, "ui:value-list-manual", name, {}, &made), "");
    auto* list = qel::detail::objectAs<qel::CValueList>(made);
    if (list)
      setValues(list, values);
    return list;
  }
  static void setValues(qel::CValueList* list, std::vector<std::string> const& values) {
    qel::CStructArray<qel::CString, 32> items;
    for (auto const& v : values)
      items.add(qel::CString(v.c_str()));
    EXPECT_EQ(list->setValues(items), 0);
  }
  // The list is built empty; the test fills items and the other fields afterwards, so anything
  // generated during the build sees no items.
  TestDynList* dynList(char const* name) {
    qel::CObject* made = nullptr;
    EXPECT_EQ(rig.build(rig.root, "test:dynlist", name, {}, &made), "");
    return qel::detail::objectAs<TestDynList>(made);
  }

  static std::vector<std::string> paragraphs(qel::CTextView* view) {
    std::vector<std::string> out;
    qel::CTextEditor* e = view->getEditor();
    for (int i = 0; i < e->getParagraphCount(); ++i)
      out.push_back(text(e->paragraphs[i].text));
    return out;
  }

  qel::CFontObject* fontObject = nullptr;

private:
  // Filled by position from the braces in the constructor, so the order of the members matters:
  // {4, 10, 2, 4} is width 4, height 10, slot 2, x 4.
  struct BlockLayer {
    int width, height, slot, x;
  };
  static qel::CImageLayer* blockLayer(qel::CImage& image, int width, int height, int slot) {
    std::vector<uint8_t> raw(size_t(width * height * 4), 255);
    qel::CImageLayer* layer = image.addLayer();
    layer->compile(slot, raw.data(), width, height, 32, 0, 0, 0, 0, 0.0, 2, 0.0);
    return layer;
  }
  static void addImage(qel::CImageSet& set, int index, char const* name, std::vector<BlockLayer> const& layers) {
    auto* image = new qel::CImage;
    for (BlockLayer const& l : layers) {
      qel::CImageLayer* layer = blockLayer(*image, l.width, l.height, l.slot);
      // Set after compile, which was given zero offsets, so the layer's position comes from here.
      layer->data.xOffset = l.x;
      layer->data.yOffset = 0;
      layer->data.logicalWidth = l.width;
      layer->data.logicalHeight = l.height;
    }
    set.setImage(index, image);
    // Both ends are the same index, so the name stands for this single image.
    set.ranges[qel::CString(name)] = qel::CRange{index, index};
  }
  static qel::CFont* makeFont() {
    auto* font = new qel::CFont;
    font->ascent = 10;
    font->descent = 3;
    font->capGap = 4;
    for (int code = 32; code < 127; ++code) {
      auto* image = new qel::CImage;
      qel::CImageLayer* layer = nullptr;
      if (code == 32) {
        // The blank's layer is never compiled and has no pixels, yet it still receives the advance
        // and logical size below.
        layer = image->addLayer();
      } else {
        layer = blockLayer(*image, 6, 10, 0);
        layer->data.xOffset = 0;
        // Lifts the block by its own height, so its bottom edge rests on the baseline.
        layer->data.yOffset = -10;
      }
      // The advance exceeds the 6 pixel block by 4, so text positions can be worked out by hand:
      // in "ab" the blocks cover columns 0 to 5 and 10 to 15. The logical height of 13 is ascent
      // 10 plus descent 3.
      layer->data.advanceWidth = 10.0;
      layer->data.logicalWidth = 10;
      layer->data.logicalHeight = 13;
      font->setImage(code, image);
    }
    return font;
  }
};

// The bytes of a bitmap folded into 64 bits (FNV-1a), for drawings whose every pixel counts.
inline uint64_t checksum(qel::CLinearBitmap const& bitmap) {
  // Only the first three bytes of each pixel are folded in, row by row, and the multiplication
  // wraps modulo 2^64. Width and height are not hashed, so one plain colour gives the same result
  // at 2 x 3 and 3 x 2; compare sizes separately where they matter.
  uint64_t hash = 1469598103934665603ull;
  for (int y = 0; y < bitmap.getHeight(); ++y)
    for (int x = 0; x < bitmap.getWidth(); ++x)
      for (int k = 0; k < 3; ++k) {
        hash ^= px(bitmap, x, y)[k];
        hash *= 1099511628211ull;
      }
  return hash;
}

} // namespace qeltest
