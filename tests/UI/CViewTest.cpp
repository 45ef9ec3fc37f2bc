/*
 * Builds real views from run-time templates in a test rig and checks their colours, build order,
 * layout reaction and drawing. Colour lookup is diverted through the global
 * CViewColors::PaletteAccess table to fake palettes, which log the names asked for; the fixture
 * installs the table before a test and restores it afterwards. Event handlers are plain functions
 * that write to one shared log, emptied before each test. Drawing tests build a view, place it at
 * a rectangle by hand, draw into 128 x 128 sector bitmaps and read single pixels back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Core/CNotifyServer.h"
#include "Core/ObjectTestSupport.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Platform/Thread.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CGraphicsObjects.h"
#include "ViewTestSupport.h"
#include "UI/WindowSharedDataProbe.h"

using qel::CColor;
using qel::CRectangle;
using qel::CSector;
using qel::CString;
using qel::CView;
using qel::CViewColors;
using Lines = std::vector<std::string>;

namespace {

// A palette for tests: colours by name, the names asked for, and a default colour.
struct FakePalette {
  // Tests compare the addresses of these colours with what a view returns. A std::map keeps its
  // elements in place, so adding further colours does not invalidate pointers already handed out.
  std::map<std::string, CColor> colors;
  std::vector<std::string> asked;
  CColor fallback;
  // Logs the name before the lookup, so misses show up in the log too. A miss yields the address
  // of fallback, the same pointer the two default hooks return, and not null.
  CColor const* find(CString const& name) {
    asked.push_back(qeltest::text(name));
    auto it = colors.find(qeltest::text(name));
    return it == colors.end() ? &fallback : &it->second;
  }
};

// The hooks are lambdas without captures, so they can reach a test's palette only through globals.
// SetUp points this at the fixture's palette; a null makes asDynamicPalette refuse the object.
FakePalette* g_dynamic = nullptr;
std::map<std::string, FakePalette*> g_palettes; // by palette object name ("pal.x")

// Palette pointers handed out by the hooks are really FakePalette addresses under another type.
// This cast undoes that, so such a pointer may be passed back to the hooks but not used as a real
// palette.
FakePalette* fake(void* p) { return static_cast<FakePalette*>(p); }

void installAccess() {
  auto& a = CViewColors::PaletteAccess;
  // With a start position of 0, rfind can match only at the front: "pal.own" passes, "x.pal.own"
  // does not.
  a.isPaletteObject = [](qel::CObject* o) { return qeltest::text(o->getFullName()).rfind("pal.", 0) == 0; };
  a.paletteOf = [](qel::CObject* o) {
    // An object can pass isPaletteObject and still have no entry here. The null for it is what
    // produces the "Unable to find palette in palette object" error in BuildErrors.
    auto it = g_palettes.find(qeltest::text(o->getFullName()));
    return it == g_palettes.end() ? nullptr : reinterpret_cast<qel::CPalette*>(it->second);
  };
  a.paletteFind = [](qel::CPalette* p, CString const& n, double) { return fake(p)->find(n); };
  a.paletteDefault = [](qel::CPalette* p) -> CColor const* { return &fake(p)->fallback; };
  // Decides by the object's own name, not its type, so the plain object "palette" that SetUp adds
  // under "ui" counts as a dynamic palette.
  a.asDynamicPalette = [](qel::CObject* o) {
    return qeltest::text(o->getName()) == "palette" ? reinterpret_cast<qel::CDynamicPalette*>(g_dynamic) : nullptr;
  };
  a.dynamicFind = [](qel::CDynamicPalette* p, CString const& n, double) { return fake(p)->find(n); };
  a.dynamicDefault = [](qel::CDynamicPalette* p) -> CColor const* { return &fake(p)->fallback; };
}

CColor solid(int r, int g, int b, double opacity = 1.0) {
  CColor c;
  c.assignLinear(r, g, b);
  c.setOpacity(opacity);
  return c;
}

// One log for the handlers below, which have no object of their own to keep state in. It lives as
// long as the process, so SetUp has to empty it or entries of an earlier test would be compared.
std::vector<std::string>& events() {
  static std::vector<std::string> log;
  return log;
}
long onContentReady(qel::CObject*) {
  events().push_back("content-ready");
  return 0;
}
long onBounds(qel::CObject*) {
  events().push_back("update-window-bounds");
  return 0;
}
// Adds the sender to the entry, so that a test can tell which view announced itself.
long onViewReady(qel::CObject*, qel::CAttributeMap& params) {
  events().push_back("view-ready " + qeltest::text(params[CString("sender")].getString()));
  return 0;
}

// Views of an editor: the window set, a dynamic palette, a window object and real views.
class Views : public ::testing::Test {
protected:
  void SetUp() override {
    events().clear();
    // Must come before installAccess, which overwrites the global table; TearDown could otherwise
    // only restore the fakes.
    savedAccess = CViewColors::PaletteAccess;
    installAccess();
    dynamic.colors["Panel"] = solid(10, 20, 30);
    g_dynamic = &dynamic;
    // Templates have to be registered before anything is built from them, which starts with the
    // shared data object further down.
    rig.add("ui:view", &CView::create, &CView::registerHandlers);
    rig.add("ui:view-color-slot", &qel::CViewColorSlot::create, &qel::CObject::registerHandlers);
    rig.add("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    rig.windowHandlers.regEvent(CString("content-ready"), &onContentReady);
    rig.windowHandlers.regEvent(CString("update-window-bounds"), &onBounds);
    listenerHandlers.regEvent(CString("view-ready"), &onViewReady);
    qel::CObject* ui = qeltest::addPlain(rig.root, "ui");
    ASSERT_EQ(rig.build(ui, "ui:window-shared-data", "window-shared-data", {}), "");
    // Has to exist before the first view: one built without a "palette" attribute looks for
    // "ui.palette" and fails when that is not a dynamic palette.
    qeltest::addPlain(ui, "palette");
    listener = qeltest::addPlain(rig.root, "listener");
    listener->setHandlers(&listenerHandlers);
  }
  void TearDown() override {
    CViewColors::PaletteAccess = savedAccess;
    g_palettes.clear();
    g_dynamic = nullptr;
  }
  // Returns null when the build fails and leaves the message in lastError, which the next call
  // overwrites. Tests therefore print it right in the assertion that follows.
  CView* view(qel::CObject* parent, char const* name, qeltest::Attrs const& attrs = {}) {
    qel::CObject* made = nullptr;
    lastError = rig.build(parent, "ui:view", name, attrs, &made);
    return lastError.empty() ? qel::detail::objectAs<CView>(made) : nullptr;
  }
  // Takes the attributes by value because it adds its own two after the caller's. The fixed name
  // "main" reappears in expected texts such as "view-ready main" and "main.v".
  CView* rootView(qeltest::Attrs attrs = {}) {
    attrs.push_back({"is-root-view", "1"});
    attrs.push_back({"window", "window"});
    return view(rig.root, "main", attrs);
  }

  qeltest::ViewRig rig;
  CViewColors::CPaletteAccess savedAccess;
  FakePalette dynamic;
  // The listener is given the address of this object, so it is a member and not a local of SetUp.
  qel::CObjectHandlers listenerHandlers;
  qel::CObject* listener = nullptr;
  std::string lastError;
};

} // namespace

// --- colours

TEST_F(Views, ColourNamesResolvePerStateWithTheBaseNameOrAbsolute) {
  CView* root = rootView();
  ASSERT_NE(root, nullptr) << lastError;
  CViewColors& c = *root->colors;
  // With slot 1 named "Text" and a second state, names are built as base, slot, then underscore
  // and state: "Panel", "PanelText", "PanelText_Hover". The log is emptied just before update(),
  // so it holds the eight lookups of that one call: three for the plain state, three for Hover,
  // two for the disabled colours.
  c.setColor(1, CString("Text"));
  c.setColorState(CString("Hover"));
  dynamic.asked.clear();
  c.update();
  EXPECT_EQ(dynamic.asked, (Lines{"Panel", "PanelText", "Panel", "Panel_Hover", "PanelText_Hover", "Panel_Hover",
                                  "Disabled", "DisabledText"}));
  // (the second name of each state is the one slot, the base colour itself)
  c.setColor(0, CString("/Accent"));
  dynamic.asked.clear();
  c.update();
  // A leading slash makes the slot name absolute: it replaces "Panel" instead of being added to
  // it, but still takes the state's suffix. Index 3 is the first lookup of the second state.
  EXPECT_EQ(dynamic.asked[0], "Accent");
  EXPECT_EQ(dynamic.asked[3], "Accent_Hover");
  // A name the palette lacks gives its default colour and does not "exist"; Panel does.
  c.setColor(0, CString(""));
  c.setColorState(CString(""));
  // No update() was called after the two changes, so reading must already see them. The address is
  // compared, not the value: the set hands out the palette's own colour.
  EXPECT_EQ(c.getColor(0), &dynamic.colors["Panel"]);
  EXPECT_TRUE(c.isColorExists(0));
  EXPECT_EQ(c.getColor(1), &dynamic.fallback);
  EXPECT_FALSE(c.isColorExists(1));
  rig.console.lines.clear();
  // An index beyond the slots is logged and answered with the default colour, so a caller gets a
  // usable pointer even then.
  EXPECT_EQ(c.getColor(5), &dynamic.fallback);
  EXPECT_EQ(rig.console.lines, Lines{"WRONG COLOR INDEX 5"});
  // Entering a known state marks nothing; without palettes the set keeps its colours.
  c.update();
  c.setColorState(CString("Hover"));
  EXPECT_FALSE(c.isChangePending);
  // Takes the palette away and forces a new resolve. The update gives up with a message, and the
  // four colours from before, two slots in two states, remain.
  c.dynamicPalette = nullptr;
  c.markChanged();
  rig.console.lines.clear();
  c.update();
  EXPECT_EQ(rig.console.lines, Lines{"PALETTE IS NULL"});
  EXPECT_EQ(c.colors.getCount(), 4);
}

TEST_F(Views, ColourSlotsFromTheListAndFromSlotObjects) {
  CView* root = rootView();
  // Splitting at the bars gives "Frame", an empty piece, "." and "Text". The empty piece is
  // dropped, while the dot stands for a slot with an empty name, which leaves three slots.
  CView* v = view(root, "v", {{"color-slots", "Frame||.|Text"}, {"color", "Knob"}});
  ASSERT_NE(v, nullptr) << lastError;
  ASSERT_EQ(v->colors->slotNames.getCount(), 3);
  EXPECT_EQ(qeltest::text(v->colors->slotNames[0]), "Frame");
  EXPECT_EQ(qeltest::text(v->colors->slotNames[1]), "");
  EXPECT_EQ(qeltest::text(v->colors->slotNames[2]), "Text");
  EXPECT_EQ(qeltest::text(v->colors->baseColorName), "Knob");
  // Index 4 lies beyond the three slots of the list, so the slot object also has to make the list
  // longer.
  ASSERT_EQ(rig.build(v, "ui:view-color-slot", "slot", {{"slot-index", "4"}, {"color", "/Accent"}}), "");
  EXPECT_EQ(qeltest::text(v->colors->slotNames[4]), "/Accent");
  qel::CObject* plain = qeltest::addPlain(v, "plain");
  EXPECT_EQ(rig.build(plain, "ui:view-color-slot", "slot", {}), "Parent object is not a view.");
}

// --- the view object

TEST_F(Views, BuildOrderFirstLayoutContentReadyAndViewReady) {
  // The subscription goes by name and comes before the view exists, because view-ready is sent
  // while the view is being built.
  listener->listenObject(CString("main"), CString("view-ready"), CString("view-ready"));
  CView* root = rootView({{"width", "300"}, {"height", "200"}});
  ASSERT_NE(root, nullptr) << lastError;
  // The first layout comes before content-ready, so handlers of that event already find a view
  // with its rectangles set, and view-ready is the last of the three.
  EXPECT_EQ(events(), (Lines{"update-window-bounds", "content-ready", "view-ready main"}));
  EXPECT_EQ(root->lastTotalRect, (CRectangle{0, 0, 300, 200}));
  // A new view starts with two regions: 0, which limits the others, and 1, the main region that
  // drawing uses by default.
  EXPECT_EQ(root->clipRegions.getCount(), 2);
  EXPECT_EQ(root->mainClipRegionIndex, 1);
  EXPECT_EQ(root->colors->rootColors, root->colors);
  EXPECT_EQ(root->colors->dynamicPalette, reinterpret_cast<qel::CDynamicPalette*>(&dynamic));
}

TEST_F(Views, BuildErrors) {
  CView* root = rootView();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(rig.build(root, "ui:view", "a", {{"shared-color", "^.nothing"}}), "Unable to find shared color.");
  EXPECT_EQ(rig.build(root, "ui:view", "b", {{"shared-color", "window"}}), "Unable to find shared color.");
  qeltest::TestView* half = rig.view(root, "half");
  ASSERT_NE(half, nullptr) << rig.lastError;
  EXPECT_EQ(rig.build(half, "ui:view", "c", {}), "Unable to find sector map.");
  // The palette name is looked up below "pal" among the shared objects, which has no such child at
  // this point. The next two cases add one without a palette and one with it.
  EXPECT_EQ(rig.build(rig.root, "ui:view", "r1", {{"is-root-view", "1"}, {"palette", "missing"}}),
            "Unable to find palette object 'missing'.");
  qel::CObject* pal = qeltest::addPlain(rig.shared.get(), "pal");
  qeltest::addPlain(pal, "empty");
  EXPECT_EQ(rig.build(rig.root, "ui:view", "r2", {{"is-root-view", "1"}, {"palette", "empty"}}),
            "Unable to find palette in palette object 'empty'.");
  FakePalette own;
  own.colors["Panel"] = solid(1, 2, 3);
  qeltest::addPlain(pal, "own");
  // The key is the full name, "pal.own", because that is what paletteOf searches by.
  g_palettes["pal.own"] = &own;
  qel::CObject* made = nullptr;
  ASSERT_EQ(rig.build(rig.root, "ui:view", "r3", {{"is-root-view", "1"}, {"palette", "own"}}, &made), "");
  EXPECT_EQ(static_cast<CView*>(made)->colors->getColor(0), &own.colors["Panel"]);
  // Without "palette", "ui.palette" must be a dynamic palette.
  g_dynamic = nullptr;
  EXPECT_EQ(rig.build(rig.root, "ui:view", "r4", {{"is-root-view", "1"}}), "Incompatible type of object 'ui.palette' ('ui.palette')");
}

TEST_F(Views, SharedColourSetsOutliveTheirSharersAndTheirOwner) {
  CView* root = rootView();
  CView* owner = view(root, "owner", {{"color", "Owner"}});
  // The sharer's "color" must not rename the owner's base colour, but its "disabled-color" does
  // reach the shared set, as the checks below show.
  CView* sharer = view(root, "sharer", {{"shared-color", "^.owner"}, {"color", "Ignored"}, {"disabled-color", "Grey"}});
  ASSERT_NE(sharer, nullptr) << lastError;
  EXPECT_EQ(sharer->colors, owner->colors);
  EXPECT_EQ(qeltest::text(owner->colors->baseColorName), "Owner");
  EXPECT_EQ(qeltest::text(owner->colors->disabledColorName), "Grey");
  sharer->release();
  EXPECT_EQ(qeltest::text(owner->colors->baseColorName), "Owner");
  // The second sharer joins while the owner lives and goes on using the set after the owner's
  // release, so the set's lifetime cannot hang on the view that made it.
  CView* second = view(root, "second", {{"shared-color", "^.owner"}});
  owner->release();
  EXPECT_EQ(qeltest::text(second->colors->baseColorName), "Owner"); // still there (AddressSanitizer)
}

TEST_F(Views, GradientPositionFollowsTheSineFromZeroToOne) {
  CView* root = rootView();
  CView* v = view(root, "v");
  CView* child = view(v, "child");
  auto* shared = qel::detail::objectAs<qel::CWindowSharedData>(rig.root->findObject(CString("ui.window-shared-data")));
  // The clock is set by hand, which makes the position exact and independent of how long the test
  // takes.
  qel::CWindowSharedDataProbe::setTime(shared, 10.0);
  ASSERT_EQ(v->setAttribute(CString("is-gradient-animated"), CString("1"), true), 0);
  // The attribute was set on v alone; the child has to take it over from its parent.
  EXPECT_TRUE(child->isGradientAnimated);
  ASSERT_EQ(v->runEvent(CString("gradient-timer")), 0);
  EXPECT_NEAR(v->colors->gradientPosition, 0.0, 1e-12);
  // Pi squared over 20 is about 0.493 seconds after the first timer event, the moment at which the
  // position reaches 1.
  qel::CWindowSharedDataProbe::setTime(shared, 10.0 + M_PI * M_PI / 20.0);
  ASSERT_EQ(v->runEvent(CString("gradient-timer")), 0);
  EXPECT_NEAR(v->colors->gradientPosition, 1.0, 1e-12);
  ASSERT_EQ(v->setAttribute(CString("is-gradient-animated"), CString("0"), true), 0);
  // Switching the animation off resets the position at the next timer event, rather than freezing
  // it at 1.
  ASSERT_EQ(v->runEvent(CString("gradient-timer")), 0);
  EXPECT_EQ(v->colors->gradientPosition, 0.0);
}

// --- drawing

namespace {

// One sector of a window with a bitmap filled with a background, ready to be drawn into.
struct SectorRig {
  // sectorRect is in window coordinates and clipRect in the sector's own: column 1, row 0 gives
  // (128, 0, 128, 128) and (0, 0, 128, 128).
  explicit SectorRig(int column = 0, int row = 0) {
    sector.bitmap.resize(128, 128);
    sector.index = qel::CPointInt{column, row};
    sector.sectorRect = qel::CRectangleInt{column * 128, row * 128, 128, 128};
    sector.clipRect = qel::CRectangleInt{0, 0, 128, 128};
    // Points into this very object, so a copied rig would draw into the bitmap of its source. The
    // threaded test holds its rigs through unique_ptr for a fixed address.
    sector.targetBitmap = &sector.bitmap;
    CColor background = solid(0, 0, 0);
    sector.bitmap.drawFilledRect(sector.clipRect, background, 255, 1.0);
  }
  // Coordinates are relative to the sector, not the window. A pixel is four bytes with red first;
  // rows are found by the stride, which need not be the width times four.
  std::vector<int> px(int x, int y) const {
    unsigned char const* p = sector.bitmap.getPixels() + y * sector.bitmap.getStride() + x * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  CSector sector;
};

// A view placed by hand at a window rectangle, as the layout would.
void place(CView* v, CRectangle const& r) {
  v->getViewArea()->TotalRect = r;
  v->getViewArea()->ClipRect = r;
  // A fatal assertion only leaves the function it stands in, and that function must return void. A
  // failure here is recorded, but the calling test goes on.
  ASSERT_EQ(v->handleViewAreaUpdate(r, r), 0);
}

// A view whose draw fills its main region with the colour of the side being drawn.
class FillView : public CView {
public:
  static qel::CObject* create() { return new FillView; }
  void draw(CSector const& sector) override {
    ++draws;
    drawFilledRect(sector, mainClipRegionIndex, getDrawColor(sector, 0), 255);
  }
  // Counts how many sides a drawAll call drew. It is atomic because the concurrency test draws one
  // view from four threads.
  std::atomic<int> draws{0};
};

} // namespace

TEST_F(Views, ClipRegionsCoverTheirSectorsAndFollowRegionZero) {
  CView* root = rootView();
  CView* v = view(root, "v");
  place(v, CRectangle{0, 0, 128, 128});
  qel::CViewClipRegion const& main = v->clipRegions[1];
  // The right edge 128 is exactly where column 1 begins, so that column is counted although
  // nothing of the view lies in it. The count is thus an upper bound, and getSectorDrawArea
  // rejects the empty sector below.
  EXPECT_EQ(main.sectorColumns, 2);
  EXPECT_EQ(main.sectorRows, 2);
  qel::CRectangleInt out;
  EXPECT_TRUE(main.getSectorDrawArea(0, 0, qel::CRectangleInt{0, 0, 128, 128}, out));
  EXPECT_FALSE(main.getSectorDrawArea(1, 0, qel::CRectangleInt{0, 0, 128, 128}, out));
  int extra = v->addClipRegion();
  // Asks for x from 100 to 200; region 0 ends at 128, which leaves 28.
  v->changeClipRegion(extra, CRectangle{100, 0, 100, 10});
  EXPECT_EQ(v->clipRegions[extra].clippedRect.width, 28);
  place(v, CRectangle{0, 0, 110, 128});
  EXPECT_EQ(v->clipRegions[extra].clippedRect.width, 10); // cut again by the new region 0
  // Regions 0 and 1 follow the view's own rectangle. Changing them by hand has no effect, so the
  // requested width stays at the 110 of the last layout.
  v->changeClipRegion(0, CRectangle{0, 0, 5, 5});
  v->changeClipRegion(1, CRectangle{0, 0, 5, 5});
  EXPECT_EQ(v->clipRegions[1].requestedRect.width, 110);
}

TEST_F(Views, PrimitivesPerPixel) {
  CView* root = rootView();
  CView* v = view(root, "v");
  place(v, CRectangle{0, 0, 128, 128});
  SectorRig s;
  CColor red = solid(255, 0, 0);
  // The line runs along one axis. As the x values differ it is horizontal at the first point's y,
  // and the second point's 40 is ignored; both ends, 10 and 20, are painted.
  v->drawSimpleLine(s.sector, qel::CPointInt{10, 5}, qel::CPointInt{20, 40}, 1.0, &red, 255);
  for (int x = 0; x < 30; ++x)
    EXPECT_EQ(s.px(x, 5)[0], x >= 10 && x <= 20 ? 255 : 0) << x;
  EXPECT_EQ(s.px(10, 6)[0], 0);
  // Equal x values make it vertical. The points are given from bottom to top, and rows 20 to 30
  // must still be filled, ends included.
  v->drawSimpleLine(s.sector, qel::CPointInt{50, 30}, qel::CPointInt{50, 20}, 1.0, &red, 255);
  EXPECT_EQ(s.px(50, 20)[0], 255);
  EXPECT_EQ(s.px(50, 30)[0], 255);
  EXPECT_EQ(s.px(50, 31)[0], 0);
  // Inversion XORs red and green with FF, blue with 40 and the fourth byte with FF.
  SectorRig inv;
  std::vector<int> before = inv.px(3, 3);
  v->drawInvertedRect(inv.sector, v->mainClipRegionIndex);
  std::vector<int> after = inv.px(3, 3);
  EXPECT_EQ(after[0], before[0] ^ 0xFF);
  EXPECT_EQ(after[1], before[1] ^ 0xFF);
  EXPECT_EQ(after[2], before[2] ^ 0x40);
  EXPECT_EQ(after[3], before[3] ^ 0xFF);
}

TEST_F(Views, ImagesTileAlignAndRefuseMismatchedColours) {
  rig.add("imageset", &qel::CImageSetObject::create, &qel::CImageSetObject::registerHandlers);
  qel::CObject* sets = qeltest::addPlain(rig.shared.get(), "images");
  qel::CObject* made = nullptr;
  ASSERT_EQ(sets->addChild(made, CString("imageset"), CString("set"), false), 0);
  auto* setObject = qel::detail::objectAs<qel::CImageSetObject>(made);
  ASSERT_NE(setObject, nullptr);
  setObject->imageSet = new qel::CImageSet;
  // Image 0: one layer, 20 x 1, only its first column opaque. Image 1: three layers of 10 x 10.
  auto* tile = new qel::CImage;
  std::vector<uint8_t> raw(20 * 4, 0);
  raw[0] = raw[1] = raw[2] = 255;
  raw[3] = 255;
  tile->addLayer()->compile(0, raw.data(), 20, 1, 32, 0, 0, 0, 0, 0.0, 2, 0.0);
  setObject->imageSet->setImage(0, tile);
  auto* three = new qel::CImage;
  std::vector<uint8_t> square(10 * 10 * 4, 255);
  for (int l = 0; l < 3; ++l)
    three->addLayer()->compile(l, square.data(), 10, 10, 32, 0, 0, 0, 0, 0.0, 2, 0.0);
  setObject->imageSet->setImage(1, three);

  CView* root = rootView();
  // The set lives in the shared object tree and not under the view's root, hence the "shared::"
  // prefix before its full name.
  std::string const setPath = "shared::" + qeltest::text(setObject->getFullName());
  CView* v = view(root, "v", {{"image-set", setPath.c_str()}});
  ASSERT_NE(v, nullptr) << lastError;
  place(v, CRectangle{0, 0, 128, 128});
  SectorRig s;
  CColor white = solid(255, 255, 255);
  qel::CArray<CColor const*, 16> one;
  one.add(&white);
  // The tile placed at 50 repeats both ways in steps of its width 20: back over 30 and 10 to -10,
  // and on to 110. The one at -10 shows only transparent columns, so x 0 to 9 stay black.
  v->drawImage(s.sector, 0, false, one, qel::CPointInt{50, 0}, v->mainClipRegionIndex, 1.0, true, false, false);
  for (int x = 0; x < 128; ++x)
    EXPECT_EQ(s.px(x, 0)[0], (x + 10) % 20 == 0 ? 255 : 0) << x; // tiles from -10: 10, 30, ... 110
  // Alignment: a 10 x 10 image centred in (0, 0, 25, 25) lands at (8, 8).
  int region = v->addClipRegion();
  v->changeClipRegion(region, CRectangle{0, 0, 25, 25});
  // Starts at values that cannot be a result, so coordinates left unwritten would be noticed.
  // Centring gives (25 - 10) / 2 = 7.5, which rounds up to 8.
  qel::CPointInt at{-1, -1};
  v->getAlignedImageCoords(1, false, 0, 0, region, at);
  EXPECT_EQ(at.x, 8);
  EXPECT_EQ(at.y, 8);
  // Three layers, two colours: logged, nothing drawn.
  SectorRig m;
  qel::CArray<CColor const*, 16> two;
  two.add(&white);
  two.add(&white);
  rig.console.lines.clear();
  v->drawImage(m.sector, 1, false, two, qel::CPointInt{0, 0}, v->mainClipRegionIndex, 1.0, false, false, false);
  EXPECT_EQ(rig.console.lines, Lines{"PreparedColors mismatch // main.v"});
  EXPECT_EQ(m.px(1, 1)[0], 0);
}

TEST_F(Views, OpacityAndMorphsBlendTheSides) {
  rig.add("test:fill", &FillView::create, &CView::registerHandlers);
  dynamic.colors["Panel_A"] = solid(200, 0, 0);
  dynamic.colors["Panel_B"] = solid(0, 200, 0);
  CView* root = rootView();
  qel::CObject* made = nullptr;
  ASSERT_EQ(rig.build(root, "test:fill", "f", {{"has-view-states", "1"}}, &made), "");
  auto* f = static_cast<FillView*>(made);
  place(f, CRectangle{0, 0, 128, 128});
  auto& morph = f->stateData->morph;
  morph.from.colorState = CString("A");
  morph.from.names = CString("a");
  morph.to.colorState = CString("B");
  morph.to.names = CString("b");
  struct Case {
    double opacity;
    bool morphing;
    double ratio;
    int red, green;
  };
  // Colours blend against black: 200 at opacity 0.5 gives 100, and a morph at 0.5 gives 100 of
  // both sides. At ratios 0.005 and 0.995 the nearer side is drawn alone at full strength. With
  // opacity and ratio both at 0.5, 200 * 0.5 * 0.5 = 50.
  Case const cases[] = {
      {1.0, false, 0.0, 200, 0}, {0.5, false, 0.0, 100, 0},  {1.0, true, 0.5, 100, 100},
      {1.0, true, 0.005, 200, 0}, {1.0, true, 0.995, 0, 200}, {0.5, true, 0.5, 50, 50},
  };
  int frame = 0;
  for (auto const& c : cases) {
    f->setOpacity(c.opacity);
    f->stateData->isMorphRunning = c.morphing;
    morph.ratio = c.ratio;
    // Each case changes opacity or morph, so it is prepared under a new frame number before
    // drawing.
    ASSERT_TRUE(f->getIsPrepareDraw(++frame));
    SectorRig s;
    int const drawsBefore = f->draws;
    f->drawAll(s.sector);
    std::vector<int> p = s.px(5, 5);
    EXPECT_NEAR(p[0], c.red, 1) << c.opacity << " " << c.ratio;
    EXPECT_NEAR(p[1], c.green, 1) << c.opacity << " " << c.ratio;
    EXPECT_EQ(f->draws - drawsBefore, c.morphing && c.ratio > 0.01 && c.ratio < 0.99 ? 2 : 1);
    // Whatever bitmap the sides were drawn into, the sector must be pointing at its own again
    // afterwards.
    EXPECT_EQ(s.sector.targetBitmap, &s.sector.bitmap);
  }
  // Nothing at all below 0.001, and nothing for a clip of 0.1 pixel.
  f->setOpacity(0.0005);
  SectorRig none;
  int const drawsBefore = f->draws;
  f->drawAll(none.sector);
  EXPECT_EQ(f->draws, drawsBefore);
}

TEST_F(Views, ConcurrentSectorsOfOneViewDuringAMorphMatchASingleThread) {
  rig.add("test:fill", &FillView::create, &CView::registerHandlers);
  dynamic.colors["Panel_A"] = solid(200, 0, 0);
  dynamic.colors["Panel_B"] = solid(0, 200, 0);
  CView* root = rootView();
  qel::CObject* made = nullptr;
  ASSERT_EQ(rig.build(root, "test:fill", "f", {{"has-view-states", "1"}}, &made), "");
  auto* f = static_cast<FillView*>(made);
  // The view spans x 10 to 490 and y 10 to 250, so it touches four columns and two rows of sectors
  // and covers the outer ones only partly.
  place(f, CRectangle{10, 10, 480, 240});
  f->setOpacity(0.7);
  f->stateData->morph.from.colorState = CString("A");
  f->stateData->morph.from.names = CString("a");
  f->stateData->morph.to.colorState = CString("B");
  f->stateData->morph.to.names = CString("b");
  f->stateData->isMorphRunning = true;
  // Ratio 0.3 needs both sides and opacity 0.7 a further blend, so concurrent calls go through the
  // longest drawing path.
  f->stateData->morph.ratio = 0.3;
  // Prepared once, before any drawing; the reference run and the threads then draw the same frame.
  ASSERT_TRUE(f->getIsPrepareDraw(1));
  std::vector<std::unique_ptr<SectorRig>> single, parallel;
  for (int i = 0; i < 8; ++i) {
    single.push_back(std::make_unique<SectorRig>(i % 4, i / 4));
    parallel.push_back(std::make_unique<SectorRig>(i % 4, i / 4));
    f->drawAll(single.back()->sector);
  }
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      // Thread t takes sectors t and t + 4, so no two threads write to one bitmap and the view is
      // what they share. The extra rounds draw into throwaway rigs to make the threads overlap
      // more.
      for (int round = 0; round < 20; ++round)
        for (int i = t; i < 8; i += 4) {
          SectorRig fresh(i % 4, i / 4);
          f->drawAll(fresh.sector);
          // Once only: at opacity 0.7 a second pass would blend over the first and no longer match
          // the reference.
          if (round == 0)
            f->drawAll(parallel[size_t(i)]->sector);
        }
    });
  for (auto& w : workers)
    w.join();
  for (int i = 0; i < 8; ++i)
    for (int y = 0; y < 128; y += 7)
      for (int x = 0; x < 128; x += 7)
        ASSERT_EQ(single[size_t(i)]->px(x, y), parallel[size_t(i)]->px(x, y)) << i << " " << x << "," << y;
}

// --- layout reaction

TEST_F(Views, AutoRatiosFollowTheContentAndTheRootRealignsItsWindowEveryTime) {
  CView* root = rootView();
  CView* v = view(root, "v", {{"is-scrollable", "1"}, {"is-auto-ratio", "1"}, {"offset-x", "0.7"}});
  ASSERT_NE(v, nullptr) << lastError;
  ASSERT_EQ(v->setAttribute(CString("compact-width"), CString("300"), true), 0);
  // The changed content size reaches the view through the root's delayed operations, so they are
  // run before the layout call.
  ASSERT_EQ(root->updateDelayedOperations(), 0);
  CRectangle const box{0, 0, 150, 100};
  ASSERT_EQ(v->handleViewAreaUpdate(box, box), 0);
  // 150 visible of 300 gives a ratio of 0.5. The offset can then be at most 1 - 0.5, which pulls
  // 0.7 down to 0.5.
  EXPECT_DOUBLE_EQ(v->getDoubleAttribute(CString("ratio-x")), 0.5);
  EXPECT_DOUBLE_EQ(v->getDoubleAttribute(CString("offset-x")), 0.5);
  // 150 / 151.2 is about 0.992. A ratio this close to 1 is taken as 1, which leaves nothing to
  // scroll and an offset of 0.
  ASSERT_EQ(v->setAttribute(CString("compact-width"), CString("151.2"), true), 0);
  ASSERT_EQ(root->updateDelayedOperations(), 0);
  ASSERT_EQ(v->handleViewAreaUpdate(box, box), 0);
  EXPECT_DOUBLE_EQ(v->getDoubleAttribute(CString("ratio-x")), 1.0);
  EXPECT_DOUBLE_EQ(v->getDoubleAttribute(CString("offset-x")), 0.0);
  events().clear();
  CRectangle const same = root->lastTotalRect;
  // An unchanged rectangle must not be skipped for a root view: two identical calls have to give
  // two events.
  ASSERT_EQ(root->handleViewAreaUpdate(same, same), 0);
  ASSERT_EQ(root->handleViewAreaUpdate(same, same), 0);
  EXPECT_EQ(events(), (Lines{"update-window-bounds", "update-window-bounds"}));
}

TEST_F(Views, PolyLinesOfOnePointPerColumnDrawOnlyWhatReachesTheSector) {
  CView* root = rootView();
  CView* v = view(root, "v");
  place(v, CRectangle{0, 0, 300, 128});
  std::vector<qel::CPoint> points;
  for (int x = 0; x < 300; ++x)
    points.push_back(qel::CPoint{double(x), 10.0});
  CColor red = solid(255, 0, 0);
  // Column 1 starts at window x 128, so the sector's pixels 0 to 127 show points 128 to 255 of the
  // line.
  SectorRig s(1, 0);
  v->drawPolyLineFast(s.sector, points.data(), int(points.size()), 1.0, &red, 255, true, false, 0, 0, false, 0);
  for (int x = 0; x < 128; x += 9)
    EXPECT_EQ(s.px(x, 10)[0], 255) << x;
  EXPECT_EQ(s.px(5, 11)[0], 0);
  SectorRig beyond(3, 0); // the region does not reach it
  v->drawPolyLineFast(beyond.sector, points.data(), int(points.size()), 1.0, &red, 255, true, false, 0, 0, false, 0);
  EXPECT_EQ(beyond.px(5, 10)[0], 0);
}
