// Every word the editor shows can be read, as a new user meets it in a host at each scale and in
// each colour preset ("look"): the text stands out from the pixels really drawn under it, the
// windows that open leave the status line of the window they came from in sight, and nothing is
// cut at a view's edge. The pictures of each run are kept in the build folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CObject.h"
#include "UI/CTextView.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CCaption.h"
#include "plugins/Merivane/EditorRig.h"

namespace qeltest::editorrig {
namespace readability {

using qel::CObject;
using qel::CString;
using Surface = qel::platform::COffscreenSurface;

// The colour presets every user has, in the order the colour editor lists them.
char const* const kLooks[] = {"Gray", "Blue", "Beige", "Red", "Green", "Brown", "White"};

double luminanceOf(uint32_t argb) {
  auto lin = [](uint32_t v) {
    double const s = double(v & 0xFF) / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(argb >> 16) + 0.7152 * lin(argb >> 8) + 0.0722 * lin(argb);
}

double contrastOf(uint32_t a, uint32_t b) {
  double const x = luminanceOf(a), y = luminanceOf(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

std::string rgbOf(uint32_t c) {
  char shown[24];
  std::snprintf(shown, sizeof shown, "(%u,%u,%u)", (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
  return shown;
}

std::vector<uint32_t> pixelsOf(Surface const* s) {
  std::vector<uint32_t> out(size_t(s->getWidth()) * size_t(s->getHeight()));
  for (int y = 0; y < s->getHeight(); ++y)
    for (int x = 0; x < s->getWidth(); ++x)
      out[size_t(y) * size_t(s->getWidth()) + size_t(x)] = s->getPixel(x, y);
  return out;
}

// The views of the window `root` that draw a text now: captions with a title and text views with
// a paragraph, shown and not faded out. Windows opened from a view hang below it: they are left out.
void collectTexts(CObject* object, qel::CView const* root, std::vector<qel::CView*>& texts) {
  for (int i = 0; i < object->getChilds().getCount(); ++i) {
    CObject* child = object->getChilds()[i].Ptr;
    auto* view = qel::detail::objectAs<qel::CView>(child);
    if (!view) {
      if (child)
        collectTexts(child, root, texts);
      continue;
    }
    if (view->rootView != root)
      continue;
    qel::CViewArea* area = view->getViewArea();
    if (!area || !area->CumulativeVisible || view->cumulativeOpacity <= 0.0 || view->cumulativeDrawOpacity <= 0.0 ||
        view->getDrawSizeX() < 1.0 || view->getDrawSizeY() < 1.0)
      continue;
    if (auto* caption = dynamic_cast<qel::CCaption*>(view)) {
      if (!caption->title.isEmpty())
        texts.push_back(view);
    } else if (auto* textView = dynamic_cast<qel::CTextView*>(view)) {
      qel::CTextEditor* editor = textView->getEditor();
      if (editor && editor->getParagraphCount() > 0 &&
          !(editor->getParagraphCount() == 1 && editor->getParagraph(0).text.isEmpty()))
        texts.push_back(view);
    }
    collectTexts(child, root, texts);
  }
}

// The texts of the window on `surface` as drawn: the window is drawn twice, with its texts and
// with them faded out; the pixels that differ inside a text's visible box are its ink.
struct DrawnTexts {
  struct Text {
    qel::CView* view;
    int x0, y0, x1, y1; // the visible box, in pixels (x1 and y1 one past)
    qel::CRectangle box;
  };
  std::vector<Text> texts;
  std::vector<uint32_t> with, without;
  int width = 0;
  bool isInk(int x, int y) const {
    size_t const p = size_t(y) * size_t(width) + size_t(x);
    return with[p] != without[p];
  }
};

DrawnTexts drawnTexts(RigEditor& e, Surface* surface) {
  DrawnTexts d;
  CObject* window = windowOn(e.find("ui"), surface);
  if (!window)
    return d;
  std::vector<qel::CView*> views;
  collectTexts(window, qel::detail::objectAs<qel::CView>(window), views);
  e.run(0.3);
  d.with = pixelsOf(surface);
  std::vector<double> opacities;
  for (qel::CView* view : views) {
    opacities.push_back(view->opacity);
    view->setOpacity(0.0);
  }
  e.run(0.2);
  d.without = pixelsOf(surface);
  for (size_t i = 0; i < views.size(); ++i)
    views[i]->setOpacity(opacities[i]);
  e.run(0.2);
  d.width = surface->getWidth();
  int const height = surface->getHeight();
  for (qel::CView* view : views) {
    qel::CRectangle const box = view->getViewArea()->TotalRect, clip = view->getClipArea();
    DrawnTexts::Text t{view, 0, 0, 0, 0, box};
    t.x0 = std::max({0, int(std::floor(box.x)), int(std::floor(clip.x))});
    t.y0 = std::max({0, int(std::floor(box.y)), int(std::floor(clip.y))});
    t.x1 = std::min({d.width, int(std::ceil(box.x + box.width)), int(std::ceil(clip.x + clip.width))});
    t.y1 = std::min({height, int(std::ceil(box.y + box.height)), int(std::ceil(clip.y + clip.height))});
    if (t.x1 > t.x0 && t.y1 > t.y0)
      d.texts.push_back(t);
  }
  return d;
}

// Every text whose ink does not reach 4.5 : 1 against the pixels it is drawn on: its strongest
// pixel against the same pixel without the text. A text that changes no pixel cannot be seen.
std::vector<std::string> faintTexts(DrawnTexts const& d, std::string const& label) {
  std::vector<std::string> faint;
  for (DrawnTexts::Text const& t : d.texts) {
    double best = 0.0;
    size_t at = 0;
    for (int y = t.y0; y < t.y1; ++y)
      for (int x = t.x0; x < t.x1; ++x) {
        size_t const p = size_t(y) * size_t(d.width) + size_t(x);
        if (d.with[p] == d.without[p])
          continue;
        double const c = contrastOf(d.with[p], d.without[p]);
        if (c > best)
          best = c, at = p;
      }
    if (best < 4.5) {
      char shown[64];
      std::snprintf(shown, sizeof shown, " %.2f : 1", best);
      faint.push_back(label + ": " + qeltest::text(t.view->getFullName()) + shown +
                      (best > 0.0 ? " " + rgbOf(d.with[at]) + " on " + rgbOf(d.without[at]) : std::string(" (no ink)")));
    }
  }
  return faint;
}

// Every text whose ink reaches an edge where something else than its own box cuts it (its
// parent, a cell, the window): the ink goes on past that edge, or ends on its last pixel. A list
// that scrolls shows its rows through its own frame, whose edges end it: they cut nothing.
std::vector<std::string> cutTexts(DrawnTexts const& d, std::string const& label) {
  std::vector<std::string> cuts;
  for (DrawnTexts::Text const& t : d.texts) {
    if (t.view->isScrollable)
      continue;
    auto inkInColumn = [&](int x) {
      for (int y = t.y0; y < t.y1; ++y)
        if (d.isInk(x, y))
          return true;
      return false;
    };
    auto inkInRow = [&](int y) {
      for (int x = t.x0; x < t.x1; ++x)
        if (d.isInk(x, y))
          return true;
      return false;
    };
    std::string sides;
    // A caption wider than its own box loses its ends at the box's edges.
    auto const* caption = dynamic_cast<qel::CCaption const*>(t.view);
    if (caption && caption->isMeasured && caption->measuredWidth > t.box.width + 1.0)
      sides += " ends, being wider than its box,";
    if (t.x0 > int(std::floor(t.box.x)) && inkInColumn(t.x0))
      sides += " left";
    if (t.x1 < int(std::ceil(t.box.x + t.box.width)) && inkInColumn(t.x1 - 1))
      sides += " right";
    if (t.y0 > int(std::floor(t.box.y)) && inkInRow(t.y0))
      sides += " top";
    if (t.y1 < int(std::ceil(t.box.y + t.box.height)) && inkInRow(t.y1 - 1))
      sides += " bottom";
    if (!sides.empty())
      cuts.push_back(label + ": " + qeltest::text(t.view->getFullName()) + " \"" +
                     qeltest::text(t.view->getStringAttribute(CString("title"))) + "\" is cut at the" + sides);
  }
  return cuts;
}

// The texts of the window on `surface` that are faint or cut, drawn once for both: cut where the
// ink meets an edge, and where the layout leaves a text no room (a caption faded out included).
void checkTexts(RigEditor& e, Surface* surface, std::string const& label, std::vector<std::string>& faint,
                std::vector<std::string>& cuts) {
  DrawnTexts const d = drawnTexts(e, surface);
  std::vector<std::string> found = faintTexts(d, label);
  faint.insert(faint.end(), found.begin(), found.end());
  found = cutTexts(d, label);
  cuts.insert(cuts.end(), found.begin(), found.end());
  for (std::string const& cut : editorrig::cutTexts(windowOn(e.find("ui"), surface)))
    cuts.push_back(label + ": " + cut);
}

// The colour editor, opened by the main window's button: its window and the root view drawn on it.
Surface* openColourEditor(RigEditor& e, CObject*& root) {
  Surface* window = openColours(e);
  root = window ? windowOn(e.find("ui"), window) : nullptr;
  return window;
}

// The looks are chosen as the colour editor's preset selector reports the user's choice.
class Looks {
public:
  explicit Looks(RigEditor& e) : m_e(e) {
    CObject* root = nullptr;
    m_window = openColourEditor(e, root);
    m_selector = root ? findEndingWith(root, ".presets.preset-selector") : nullptr;
  }
  ~Looks() {
    if (m_selector)
      choose(0);
  }
  Looks(Looks const&) = delete;
  Looks& operator=(Looks const&) = delete;

  bool ok() const { return m_selector != nullptr; }
  Surface* window() const { return m_window; }
  CObject* selector() const { return m_selector; }
  void choose(int index) {
    qel::CAttributeMap choice;
    choice[CString("selected-list")] = "preset-list";
    choice[CString("selected-index")] = index;
    EXPECT_EQ(qeltest::firstLine(m_selector->runEvent(CString("popup-result"), choice)), "");
    m_e.run(0.3);
    EXPECT_EQ(qeltest::text(m_selector->getStringAttribute(CString("title"))), kLooks[index]);
  }

private:
  RigEditor& m_e;
  Surface* m_window = nullptr;
  CObject* m_selector = nullptr;
};

std::string percentOf(double scale) { return std::to_string(int(std::lround(scale * 100))); }

// The buttons of a window with a look of the given state ("hover", "pushed", "active"); a disabled
// button takes none of them.
std::vector<qel::CView*> buttonsWithState(CObject* object, std::string const& state) {
  std::vector<qel::CView*> found;
  auto* button = qel::detail::objectAs<qel::CButton>(object);
  if (button && button->getViewArea() && button->getViewArea()->CumulativeVisible && !button->getIsDisabled())
    for (int i = 0; i < object->getChilds().getCount(); ++i)
      if (CObject* child = object->getChilds()[i].Ptr)
        if (qeltest::text(child->getStringAttribute(CString("state-name"))) == state)
          found.push_back(button);
  for (int i = 0; i < object->getChilds().getCount(); ++i)
    if (CObject* child = object->getChilds()[i].Ptr) {
      std::vector<qel::CView*> const inner = buttonsWithState(child, state);
      found.insert(found.end(), inner.begin(), inner.end());
    }
  return found;
}

class EditorReadability : public ::testing::Test {
protected:
  RigHost host;
};

// No window keeps a place from an earlier test: each opens where its button puts it.
void forgetWindowPlaces() {
  for (char const* id : {"settings", "global-settings", "routing", "chanlabels", "groupnames", "whatsnew",
                         "preset-manager", "presets", "uicolor-editor"})
    for (qel::CAppData* store : {static_cast<qel::CAppData*>(&qel::AppDataLocal), static_cast<qel::CAppData*>(&qel::AppDataGlobal)})
      ASSERT_EQ(qeltest::firstLine(store->setString(CString((std::string("winpos-plugin-") + id).c_str()), CString(), nullptr)), "");
}

// Every text of the main window stands out from what is drawn under it by 4.5 : 1 at least, in
// every look and at every scale: the captions of the buttons in each of their looks (resting,
// under the pointer, held, switched on), both letters of the A/B switch with either side live,
// the knob's labels, the windows of the bottom row, the colour editor's own texts and its list of
// colour presets, whose edge parts it from the window under it. No text of these, nor of the
// preset row's windows and lists, is cut at an edge in any look.
// One case a look and a scale, so that the cases spread over the test program's shards.
class EditorReadabilityLook : public EditorReadability, public ::testing::WithParamInterface<std::tuple<double, int>> {};

TEST_P(EditorReadabilityLook, EveryTextStandsOutFromWhatIsDrawnUnderIt) {
  ASSERT_TRUE(host.ok);
  double const scale = std::get<0>(GetParam());
  int const look = std::get<1>(GetParam());
  forgetWindowPlaces();
  {
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    Looks looks(e);
    ASSERT_TRUE(looks.ok());
    // The colour editor drops from its button over the main window (where an earlier test may
    // have left it): put it beside the main window, as a user moves it, so that the bottom row's
    // buttons can be clicked.
    qel::CRectangle const mainFrame = e.surface()->getFrame();
    looks.window()->setFrame(qel::CRectangle{mainFrame.x + mainFrame.width + 10.0, mainFrame.y,
                                             double(looks.window()->getWidth()), double(looks.window()->getHeight())});
    e.run(0.1);
    CObject* main = e.find("ui.main-window");
    auto* knobLabels = qel::detail::objectAs<qel::CView>(findEndingWith(main, ".knob.knob-labels"));
    ASSERT_NE(knobLabels, nullptr);
    std::vector<std::string> faint, cuts;
    {
      looks.choose(look);
      std::string const name = std::string(kLooks[look]) + " " + percentOf(scale) + "%";
      ASSERT_EQ(qeltest::firstLine(knobLabels->setState(CString("show"), true)), "");
      for (std::string const state : {"", "hover", "pushed", "active"}) {
        std::vector<qel::CView*> const buttons = state.empty() ? std::vector<qel::CView*>() : buttonsWithState(main, state);
        for (qel::CView* b : buttons)
          EXPECT_EQ(qeltest::firstLine(b->setState(CString(state.c_str()), true)), "");
        checkTexts(e, e.surface(), name + " main window " + state, faint, cuts);
        if (state == "pushed" && look == 6)
          e.save("editor-readability-pushed-" + percentOf(scale));
        for (qel::CView* b : buttons)
          EXPECT_EQ(qeltest::firstLine(b->unsetState(CString(state.c_str()), true)), "");
      }
      ASSERT_EQ(qeltest::firstLine(knobLabels->unsetState(CString("show"), true)), "");
      // B live: its letter in the live look, A's in the other.
      e.click("top-row.ab");
      checkTexts(e, e.surface(), name + " B live", faint, cuts);
      e.click("top-row.ab");
      checkTexts(e, looks.window(), name + " colour editor", faint, cuts);
      // The windows of the main window's bottom row.
      for (char const* button : {"window-row.open-settings", "window-row.open-global-settings", "window-row.open-routing",
                                 "window-row.open-channel-labels", "window-row.open-group-names", "window-row.open-whatsnew"}) {
        std::vector<Surface*> const before = e.surfaces();
        e.click(button);
        Surface* opened = e.openedSince(before);
        EXPECT_NE(opened, nullptr) << name << " " << button;
        if (opened) {
          checkTexts(e, opened, name + " " + button, faint, cuts);
          e.click(button);
        }
      }
      // The windows and lists of the preset row, as laid out (their colours are the colour
      // editor's, checked above).
      for (char const* button : {"preset-row.preset-manager", "preset-row.routing-presets", "preset-row.quick-preset-list",
                                 "preset-row.quick-routing-preset-list"}) {
        std::vector<Surface*> const before = e.surfaces();
        e.click(button);
        Surface* opened = e.openedSince(before);
        EXPECT_NE(opened, nullptr) << name << " " << button;
        if (opened) {
          e.run(0.2);
          for (std::string const& cut : editorrig::cutTexts(windowOn(e.find("ui"), opened)))
            cuts.push_back(name + " " + button + ": " + cut);
          e.click(button);
        }
      }
      // The colour presets' list: its texts, and an edge that parts it from the window under it.
      {
        std::vector<Surface*> const before = e.surfaces();
        qel::CRectangle const r = qel::detail::objectAs<qel::CView>(looks.selector())->getViewArea()->TotalRect;
        qel::CPoint const at{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)};
        e.mouse(qel::platform::CMouseInput::Type::Move, at, 0, looks.window());
        e.mouse(qel::platform::CMouseInput::Type::Press, at, qel::platform::ButtonLeft, looks.window());
        e.mouse(qel::platform::CMouseInput::Type::Release, at, 0, looks.window());
        Surface* popup = e.openedSince(before);
        EXPECT_NE(popup, nullptr) << name;
        if (popup) {
          e.run(0.3);
          checkTexts(e, popup, name + " colour presets", faint, cuts);
          std::vector<uint32_t> const p = pixelsOf(popup);
          int const w = popup->getWidth(), h = popup->getHeight();
          double weakest = 100.0;
          for (int y = h / 4; y < h * 3 / 4; ++y)
            weakest = std::min(weakest, contrastOf(p[size_t(y) * size_t(w)], p[size_t(y) * size_t(w) + 4]));
          EXPECT_GE(weakest, 1.2) << name << ": the list's edge " << rgbOf(p[size_t(h / 2) * size_t(w)]) << " on its inside "
                                  << rgbOf(p[size_t(h / 2) * size_t(w) + 4]);
          e.save("editor-readability-presets-" + std::string(kLooks[look]) + "-" + percentOf(scale));
          // A second press on the selector closes the list.
          for (int i = 0; i < 2 && e.surfaces().size() > before.size(); ++i) {
            e.mouse(qel::platform::CMouseInput::Type::Press, at, qel::platform::ButtonLeft, looks.window());
            e.mouse(qel::platform::CMouseInput::Type::Release, at, 0, looks.window());
            e.run(0.3);
          }
          EXPECT_EQ(e.surfaces().size(), before.size()) << name << ": the list closes";
        }
      }
      e.save("editor-readability-" + std::string(kLooks[look]) + "-" + percentOf(scale));
    }
    EXPECT_EQ(faint, std::vector<std::string>());
    EXPECT_EQ(cuts, std::vector<std::string>());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLookAndScale, EditorReadabilityLook,
                         ::testing::Combine(::testing::Values(0.8, 1.0, 1.25), ::testing::Range(0, 7)));

// The status line of the window on `surface`, where it is on the screen.
qel::CRectangle statusLineOn(RigEditor& e, Surface* surface) {
  CObject* window = windowOn(e.find("ui"), surface);
  CString const path = window ? window->getStringAttribute(CString("window-status-path")) : CString();
  auto* line = path.isEmpty() ? nullptr : qel::detail::objectAs<qel::CView>(window->findObjectInternal(CString(".") + path));
  if (!line)
    return {};
  qel::CRectangle r = line->getViewArea()->TotalRect;
  r.x += surface->getOrigin().x, r.y += surface->getOrigin().y;
  return r;
}

std::string shownFrame(qel::CRectangle const& f) {
  char shown[96];
  std::snprintf(shown, sizeof shown, "(%g, %g, %g x %g)", f.x, f.y, f.width, f.height);
  return shown;
}

// The windows that the main window opens leave its status line in sight at every scale, so that
// the hint of what is under the pointer can be read while one is open: those of its bottom row,
// and the panels of its preset row, which have status lines of their own and stay inside the
// editor's height; the colour editor's window of colour presets leaves the colour editor's line
// in sight. The main window sits near the top left of a 1920 x 1080 screen, as a host puts it;
// no place is kept from an earlier opening.
TEST_F(EditorReadability, OpenedWindowsLeaveTheStatusLineInSight) {
  ASSERT_TRUE(host.ok);
  char const* const buttons[] = {"window-row.open-settings",       "window-row.open-global-settings",
                                 "window-row.open-routing",        "window-row.open-channel-labels",
                                 "window-row.open-group-names",    "window-row.open-whatsnew",
                                 "preset-row.preset-manager",      "preset-row.routing-presets",
                                 "preset-row.colors"};
  auto covers = [](qel::CRectangle const& f, qel::CRectangle const& line) {
    return f.x < line.x + line.width && f.x + f.width > line.x && f.y < line.y + line.height && f.y + f.height > line.y;
  };
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    forgetWindowPlaces();
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    e.surface()->setFrame(qel::CRectangle{41, 60, double(e.surface()->getWidth()), double(e.surface()->getHeight())});
    e.run(0.1);
    qel::CRectangle const editor = e.surface()->getFrame();
    qel::CRectangle const line = statusLineOn(e, e.surface());
    ASSERT_GT(line.height, 0.0);
    for (char const* button : buttons) {
      SCOPED_TRACE(button);
      std::vector<Surface*> const before = e.surfaces();
      e.click(button);
      Surface* opened = e.openedSince(before);
      ASSERT_NE(opened, nullptr);
      e.run(0.2);
      qel::CRectangle const f = opened->getFrame();
      EXPECT_FALSE(covers(f, line)) << "the window " << shownFrame(f) << " covers the status line " << shownFrame(line);
      if (std::string(button).rfind("preset-row.", 0) == 0) {
        EXPECT_LE(f.y + f.height, editor.y + editor.height)
            << "the panel " << shownFrame(f) << " hangs below the editor " << shownFrame(editor);
      }
      if (std::string(button) == "preset-row.colors") {
        // The colour presets, from the colour editor's button.
        CObject* colours = windowOn(e.find("ui"), opened);
        auto* edit = qel::detail::objectAs<qel::CView>(colours ? findEndingWith(colours, ".presets.edit") : nullptr);
        ASSERT_NE(edit, nullptr);
        qel::CRectangle const r = edit->getViewArea()->TotalRect;
        qel::CPoint const at{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)};
        std::vector<Surface*> const withColours = e.surfaces();
        e.clickAt(at, opened);
        Surface* presets = e.openedSince(withColours);
        ASSERT_NE(presets, nullptr);
        e.run(0.2);
        qel::CRectangle const own = statusLineOn(e, opened), p = presets->getFrame();
        ASSERT_GT(own.height, 0.0);
        EXPECT_FALSE(covers(p, own)) << "the colour presets " << shownFrame(p) << " cover the colour editor's status line "
                                     << shownFrame(own);
        e.clickAt(at, opened);
        e.run(0.2);
      }
      e.click(button);
      e.run(0.2);
      std::vector<Surface*> const after = e.surfaces();
      EXPECT_EQ(after.size(), before.size()) << "the second click closes it";
    }
  }
}

// The hue strip's marker is drawn whole at every hue, pure red (the strip's bottom end) included:
// as many rows of the strip change where it marks red as where it marks cyan (the middle), and
// the rows just under and over the strip stay as they are. The colour edited is one that nothing
// near the strip is drawn in.
TEST_F(EditorReadability, TheHueMarkerStaysInsideTheStrip) {
  ASSERT_TRUE(host.ok);
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    CObject* window = nullptr;
    Surface* colours = openColourEditor(e, window);
    ASSERT_TRUE(colours && window);
    auto* readOut = qel::detail::objectAs<qel::CView>(findEndingWith(window, ".picker.color-frame.editbox.readout"));
    auto* strip = qel::detail::objectAs<qel::CView>(findEndingWith(window, ".picker.spec-frame.spec"));
    ASSERT_TRUE(readOut && strip);
    ASSERT_TRUE(selectColour(e, window, "Custom8"));
    qel::CRectangle const field = readOut->getViewArea()->TotalRect;
    qel::CRectangle const s = strip->getViewArea()->TotalRect;
    // The rows of the strip, and four rows on either side of it, across its width.
    int const left = int(std::ceil(s.x)), right = int(std::floor(s.x + s.width));
    int const top = int(std::floor(s.y)) - 4, bottom = int(std::ceil(s.y + s.height)) + 4;
    auto rows = [&] {
      std::vector<std::vector<uint32_t>> out;
      for (int y = top; y < bottom; ++y) {
        out.emplace_back();
        for (int x = left; x < right; ++x)
          out.back().push_back(colours->getPixel(x, y));
      }
      return out;
    };
    auto show = [&](char const* hex) {
      e.clickAt(qel::CPoint{std::floor(field.x + field.width / 2), std::floor(field.y + field.height / 2)}, colours);
      e.type(hex);
      e.run(0.3);
      EXPECT_EQ(qeltest::text(readOut->getStringAttribute(CString("title"))), hex);
    };
    show("00ffff");
    std::vector<std::vector<uint32_t>> const cyan = rows();
    show("ff0000");
    std::vector<std::vector<uint32_t>> const red = rows();
    int const lowest = (bottom - top) * 3 / 4;
    int markedCyan = 0, markedRed = 0;
    for (int y = 0; y < bottom - top; ++y)
      if (red[size_t(y)] != cyan[size_t(y)]) {
        (y < lowest ? markedCyan : markedRed) += 1;
        EXPECT_TRUE(y >= 4 && y < bottom - top - 4) << "the marker of red is drawn outside the strip, row " << y + top;
      }
    EXPECT_GT(markedCyan, 2);
    EXPECT_EQ(markedRed, markedCyan) << "the marker of red is cut by the strip's bottom edge";
    e.save("editor-readability-hue-red-" + percentOf(scale));
    undoEverything(e);
  }
}

// No text is cut at an edge at any scale: the knob's labels (shown as under the pointer), the
// routing window's cells, and the quick preset list, whose banks' names keep clear of their
// sub-list arrows and of the sub-list that opens beside them.
TEST_F(EditorReadability, NoTextIsCutAtAnEdge) {
  ASSERT_TRUE(host.ok);
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    std::string const at = percentOf(scale) + "%";
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    std::vector<std::string> cuts;
    auto* knobLabels = qel::detail::objectAs<qel::CView>(findEndingWith(e.find("ui.main-window"), ".knob.knob-labels"));
    ASSERT_NE(knobLabels, nullptr);
    // The knob's labels and the soft ring under them, as the pointer over the knob shows them:
    // nothing of them reaches the edge of the part of the window they may draw in.
    e.run(0.3);
    std::vector<uint32_t> const hidden = pixelsOf(e.surface());
    ASSERT_EQ(qeltest::firstLine(knobLabels->setState(CString("show"), true)), "");
    e.run(0.5);
    std::vector<uint32_t> const shown = pixelsOf(e.surface());
    {
      qel::CRectangle const box = knobLabels->getViewArea()->TotalRect, clip = knobLabels->getClipArea();
      int const w = e.surface()->getWidth();
      int const x0 = int(std::floor(std::max(box.x, clip.x))), y0 = int(std::floor(std::max(box.y, clip.y)));
      int const x1 = int(std::ceil(std::min(box.x + box.width, clip.x + clip.width)));
      int const y1 = int(std::ceil(std::min(box.y + box.height, clip.y + clip.height)));
      auto drawn = [&](int x, int y) { return shown[size_t(y) * size_t(w) + size_t(x)] != hidden[size_t(y) * size_t(w) + size_t(x)]; };
      std::string sides;
      for (int x = x0; x < x1; ++x) {
        if (drawn(x, y0) && sides.find("top") == std::string::npos)
          sides += " top";
        if (drawn(x, y1 - 1) && sides.find("bottom") == std::string::npos)
          sides += " bottom";
      }
      for (int y = y0; y < y1; ++y) {
        if (drawn(x0, y) && sides.find("left") == std::string::npos)
          sides += " left";
        if (drawn(x1 - 1, y) && sides.find("right") == std::string::npos)
          sides += " right";
      }
      if (!sides.empty())
        cuts.push_back("main window " + at + ": the knob's labels are cut at the" + sides);
    }
    std::vector<std::string> found = cutTexts(drawnTexts(e, e.surface()), "main window " + at);
    cuts.insert(cuts.end(), found.begin(), found.end());
    e.save("editor-readability-knob-" + percentOf(scale));
    ASSERT_EQ(qeltest::firstLine(knobLabels->unsetState(CString("show"), true)), "");

    // A group named as a user names it, then the routing window's cells that show it.
    std::vector<Surface*> before = e.surfaces();
    e.click("window-row.open-group-names");
    Surface* names = e.openedSince(before);
    ASSERT_NE(names, nullptr);
    e.run(0.2);
    auto* field = qel::detail::objectAs<qel::CView>(findEndingWith(windowOn(e.find("ui"), names), ".names.object0.box.name"));
    ASSERT_NE(field, nullptr);
    qel::CRectangle const f = field->getViewArea()->TotalRect;
    e.clickAt(qel::CPoint{std::floor(f.x + f.width / 2), std::floor(f.y + f.height / 2)}, names);
    e.type("Drums");
    EXPECT_EQ(qeltest::text(field->getStringAttribute(CString("title"))), "Drums");
    e.click("window-row.open-group-names");

    before = e.surfaces();
    e.click("window-row.open-routing");
    Surface* routing = e.openedSince(before);
    ASSERT_NE(routing, nullptr);
    found = cutTexts(drawnTexts(e, routing), "routing " + at);
    cuts.insert(cuts.end(), found.begin(), found.end());
    e.save("editor-readability-routing-" + percentOf(scale));
    e.click("window-row.open-routing");

    before = e.surfaces();
    e.click("preset-row.quick-preset-list");
    Surface* banks = e.openedSince(before);
    ASSERT_NE(banks, nullptr);
    e.run(0.2);
    auto* bankList = qel::detail::objectAs<qel::CTextView>(findEndingWith(windowOn(e.find("ui"), banks), ".list"));
    ASSERT_TRUE(bankList && bankList->subListArrow && bankList->getEditor());
    double textWidth = 0.0, textHeight = 0.0;
    bankList->getEditor()->getTextSize(textWidth, textHeight);
    double const arrow = bankList->subListArrow->data.logicalWidth;
    EXPECT_LE(textWidth + arrow, bankList->getDrawSizeX() - 1.0)
        << at << ": the banks' names (" << textWidth << " wide) run into their sub-list arrows (" << arrow
        << " wide) in a list " << bankList->getDrawSizeX() << " wide";
    double const textRight = banks->getOrigin().x + bankList->getViewArea()->TotalRect.x + textWidth;
    std::vector<Surface*> const withBanks = e.surfaces();
    bankList->selectAndScrollToParagraph(0, 0.0);
    bool opened = false;
    EXPECT_EQ(qeltest::firstLine(bankList->openDynamicSubList(0, opened)), "");
    ASSERT_TRUE(opened);
    Surface* programs = e.openedSince(withBanks);
    ASSERT_NE(programs, nullptr);
    e.run(0.2);
    EXPECT_GE(programs->getOrigin().x, textRight) << at << ": the open sub-list covers the end of the banks' names";
    e.save("editor-readability-quick-presets-" + percentOf(scale));
    e.click("preset-row.quick-preset-list");
    EXPECT_EQ(cuts, std::vector<std::string>());
  }
}

} // namespace readability
} // namespace qeltest::editorrig
