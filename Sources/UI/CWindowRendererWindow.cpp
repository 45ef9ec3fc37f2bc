// The window renderer's window: its surface, its place on the desktop, stored positions, popups,
// activation and closing (see CWindowRenderer.h).

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CFPUState.h"
#include "Core/CRootLinks.h"
#include "UI/CKeyboardHook.h"
#include "UI/CSectorMap.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace qel {

namespace {

CString const kWindow("window");
CString const kX("x");
CString const kY("y");
CString const kTick("tick");
CString const kCloseWindow("close-window");
CString const kWindowPositionId("window-position-id");

std::string utf8(CString const& text) {
  auto const bytes = text.convertToUTF8();
  return std::string(reinterpret_cast<char const*>(bytes.data()));
}

bool sameCoordinate(double a, double b) { return std::fabs(a - b) <= DBL_EPSILON; }

// A view's rectangle within its window, in pixels.
CRectangle windowRectOf(CViewBasePlacement const* view) {
  return CRectangle{view->getDrawOriginX(), view->getDrawOriginY(), view->getDrawSizeX(), view->getDrawSizeY()};
}

// The view that opened a window: the one its root view's "opener" names, or null.
CViewBasePlacement* openerOf(CObject* from, CObject const* rootView) {
  CString const& path = rootView->getStringAttribute(CString("opener"));
  return path.isEmpty() ? nullptr : detail::objectAs<CViewBasePlacement>(from->findObjectInternal(path));
}

// The row of views that holds an opener (its parent view, or the opener itself at the top of its
// window), on the desktop, for the opener's window at `openerFrame`.
CRectangle openerRowOnScreen(CViewBasePlacement const* opener, CRectangle const& openerFrame) {
  CViewBasePlacement const* const row = opener->parentView ? opener->parentView : opener;
  CRectangle r = windowRectOf(row);
  r.x += openerFrame.x;
  r.y += openerFrame.y;
  return r;
}

// Where a window at `window` ends up once it is kept on the screen `desktop`: its top-left corner
// moved as little as keeps it whole on that screen (or at the screen's top left, when larger).
CPoint keptOnScreen(CRectangle const& window, CRectangle const& desktop) {
  return CPoint{std::max(desktop.x, std::min(window.x, desktop.right() - window.width)),
                std::max(desktop.y, std::min(window.y, desktop.bottom() - window.height))};
}

// Where a view lies on the desktop, for its window at `frame`.
CRectangle onDesktop(CViewBasePlacement const* view, CRectangle const& frame) {
  CRectangle r = windowRectOf(view);
  r.x += frame.x;
  r.y += frame.y;
  return r;
}

// The controls of the window of `root`, on the desktop for that window at `frame`: the parts
// shown there of the views that a press acts on (of a list, the rows in sight, not all it holds).
// A part that moves the window (its background, a label) is none, and the windows opened from its
// views are windows of their own. Where `read` is given, the views there to be read more than
// worked (meters) go there rather than to `out`. The tree is walked to a bounded depth.
void collectControls(CObject* object, CViewBasePlacement const* root, CRectangle const& frame,
                     std::vector<CRectangle>& out, int depth, std::vector<CRectangle>* read = nullptr) {
  if (depth > 64)
    return;
  auto const& children = object->getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    CObject* const child = children[i].Ptr;
    auto* const view = detail::objectAs<CView>(child);
    if (!view) {
      collectControls(child, root, frame, out, depth + 1, read);
      continue;
    }
    if (view->rootView != root || !view->getViewArea() || !view->getViewArea()->CumulativeVisible)
      continue;
    CRectangle r = view->getViewArea()->ClipRect;
    r.x += frame.x;
    r.y += frame.y;
    if (!view->isClickThrough && r.width >= 2.0 && r.height >= 2.0 && view->takesMouseInput() && !view->movesItsWindow())
      (read && view->isMainlyRead() ? *read : out).push_back(r);
    collectControls(view, root, frame, out, depth + 1, read);
  }
}

// How much of the windows at `taken` a window at `r` lies over, in square pixels.
double coveredArea(CRectangle const& r, std::vector<CRectangle> const& taken) {
  double area = 0.0;
  for (CRectangle const& t : taken) {
    if (!r.overlaps(t))
      continue;
    CRectangle part = r;
    part.clipBy(t);
    area += part.width * part.height;
  }
  return area;
}

// The one rule by which a window that drops from a view finds its place: of `places` (the
// window's top-left corners, the one it was given first), each kept whole on the screen
// `desktop`, the one nearest `from` from which the window lies over none of `clear`; of those,
// where the screen has room for it, one that lies over none of `alsoClear` either. Where `taken`
// (the windows open) is given, a window that must lie over some of them lies over as little of
// them as it can: of the places above, the one that covers least, the nearest of those that cover
// as little. False, and `found` untouched, where every place lies over some of `clear`.
bool nearestClearPlace(CPoint const& from, double width, double height, std::vector<CPoint> const& places,
                       std::vector<CRectangle> const& clear, std::vector<CRectangle> const& alsoClear,
                       CRectangle const& desktop, CPoint& found, std::vector<CRectangle> const* taken = nullptr) {
  auto const coversNone = [](CRectangle const& r, std::vector<CRectangle> const& rects) {
    return std::none_of(rects.begin(), rects.end(), [&r](CRectangle const& c) { return r.overlaps(c); });
  };
  // The best clear place, and the best that is clear of both.
  bool any[2] = {false, false};
  double best[2] = {0.0, 0.0}, least[2] = {0.0, 0.0};
  CPoint nearest[2];
  for (CPoint const& place : places) {
    CPoint const kept = keptOnScreen(CRectangle{place.x, place.y, width, height}, desktop);
    CRectangle const r{kept.x, kept.y, width, height};
    if (!coversNone(r, clear))
      continue;
    double const distance = std::hypot(kept.x - from.x, kept.y - from.y);
    double const area = taken ? coveredArea(r, *taken) : 0.0;
    for (int tier = 0; tier < (coversNone(r, alsoClear) ? 2 : 1); ++tier) {
      bool const better = !any[tier] || area < least[tier] - 0.5 || (area <= least[tier] + 0.5 && distance < best[tier]);
      if (better) {
        any[tier] = true;
        best[tier] = distance;
        least[tier] = area;
        nearest[tier] = kept;
      }
    }
  }
  if (any[0])
    found = nearest[any[1] ? 1 : 0];
  return any[0];
}

// What a window that finds no free place lies over, by what that costs the user. `targets`: what
// takes a click in every editor and window up the chain (controls, an editor's title bar with its
// close button, the host's toolbar above its view) and the text its status line shows now;
// `alsoTargets`: the controls of the editor's other windows open; `keepClear`: the view the window
// names to keep in sight and in reach (Undo's row). What is in none of these three is there only
// to be read: a meter (`meters`, which show what plays), an empty panel, the blank end of a status
// line, where the line's longer hints may show as the user works (`texts`). `kept`: what the older
// rules keep in sight and in reach where every place covers something that takes a click (the view
// to keep clear, the texts of the opener's status line), which stays clear wherever the first
// place leaves it clear. `taken`: the whole windows open.
struct CCoverToSpare {
  std::vector<CRectangle> targets;
  std::vector<CRectangle> alsoTargets;
  std::vector<CRectangle> keepClear;
  std::vector<CRectangle> meters;
  std::vector<CRectangle> texts;
  std::vector<CRectangle> kept;
  std::vector<CRectangle> taken;
};

// A window whose top-left corner lies this close to another's, in pixels both ways, looks stacked
// on it: the user takes the two for one, or misses the one below.
constexpr double kStackedWithin = 24.0;

// Where every place on the screen `desktop` lies over some window open: the one that costs the user
// least, in this order. Never stacked on another window (exactly over it, or offset so little that
// it looks so), where any place is not. Then a place over only what is read, wherever the screen
// has one: of those, the one over the fewest meters, then the fewest status lines' longer hints,
// then over the least of the windows open, then the nearest `from` (the first place, where the
// older rules put the window).
// Only where no such place exists, of `places` (each kept whole on the screen), the one that covers
// the fewest of `kept` that the first place leaves clear, then of `targets`, then of
// `alsoTargets`, then the least of the windows open, then the nearest. The places over only what
// is read are searched at every corner that the edges of what must stay clear and of the windows
// give, so that none is missed: a window over only what is read can slide left and up until an
// edge of one of them, or the screen's, stops it.
CPoint leastCostlyPlace(CPoint const& from, double width, double height, std::vector<CPoint> const& places,
                        CCoverToSpare const& spare, CRectangle const& desktop) {
  auto const count = [](CRectangle const& r, std::vector<CRectangle> const& rects) {
    return long(std::count_if(rects.begin(), rects.end(), [&r](CRectangle const& c) { return r.overlaps(c); }));
  };
  auto const coversAny = [](CRectangle const& r, std::vector<CRectangle> const& rects) {
    return std::any_of(rects.begin(), rects.end(), [&r](CRectangle const& c) { return r.overlaps(c); });
  };
  auto const isStacked = [&spare](CRectangle const& r) {
    return std::any_of(spare.taken.begin(), spare.taken.end(), [&r](CRectangle const& t) {
      return std::fabs(r.x - t.x) < kStackedWithin && std::fabs(r.y - t.y) < kStackedWithin;
    });
  };
  CPoint const first = keptOnScreen(CRectangle{from.x, from.y, width, height}, desktop);

  // The corners: each edge of what must stay clear and of the windows, on either side of which
  // the window may stand, the screen's edges and the places given.
  std::vector<double> xs{first.x, desktop.x, desktop.right() - width}, ys{first.y, desktop.y, desktop.bottom() - height};
  for (auto const* rects : {&spare.targets, &spare.alsoTargets, &spare.keepClear, &spare.meters, &spare.texts, &spare.taken})
    for (CRectangle const& r : *rects) {
      xs.insert(xs.end(), {r.right(), r.x - width});
      ys.insert(ys.end(), {r.bottom(), r.y - height});
    }
  for (CPoint const& place : places) {
    xs.push_back(place.x);
    ys.push_back(place.y);
  }
  auto const onScreen = [](std::vector<double>& values, double low, double high) {
    for (double& v : values)
      v = std::max(low, std::min(v, high));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end(), [](double a, double b) { return b - a < 0.5; }), values.end());
  };
  onScreen(xs, desktop.x, desktop.right() - width);
  onScreen(ys, desktop.y, desktop.bottom() - height);

  bool any = false, stacked = false;
  long fewestMeters = 0, fewestTexts = 0;
  double least = 0.0, nearest = 0.0;
  CPoint best = first;
  for (double y : ys)
    for (double x : xs) {
      CRectangle const r{x, y, width, height};
      if (coversAny(r, spare.targets) || coversAny(r, spare.alsoTargets) || coversAny(r, spare.keepClear))
        continue;
      bool const isOn = isStacked(r);
      long const meters = count(r, spare.meters), texts = count(r, spare.texts);
      double const area = coveredArea(r, spare.taken), distance = std::hypot(x - first.x, y - first.y);
      bool better = !any;
      if (!better && isOn != stacked)
        better = !isOn;
      else if (!better && meters != fewestMeters)
        better = meters < fewestMeters;
      else if (!better && texts != fewestTexts)
        better = texts < fewestTexts;
      else if (!better)
        better = area < least - 0.5 || (area <= least + 0.5 && distance < nearest);
      if (better) {
        any = true;
        stacked = isOn;
        fewestMeters = meters;
        fewestTexts = texts;
        least = area;
        nearest = distance;
        best = CPoint{x, y};
      }
    }
  if (any && !stacked)
    return best;

  // Every place lies over something that takes a click, or stands on a window.
  CPoint const readOnly = best;
  bool const isReadOnlyFound = any;
  // What the older rules left clear at the first place; what they could not keep clear there
  // (a line the window had to drop over) does not hold the window back.
  std::vector<CRectangle> kept;
  for (CRectangle const& k : spare.kept)
    if (!CRectangle{first.x, first.y, width, height}.overlaps(k))
      kept.push_back(k);
  any = false;
  long fewestKept = 0, fewest = 0, alsoFewest = 0;
  for (CPoint const& place : places) {
    CPoint const at = keptOnScreen(CRectangle{place.x, place.y, width, height}, desktop);
    CRectangle const r{at.x, at.y, width, height};
    bool const isOn = isStacked(r);
    long const keptCovers = count(r, kept), covers = count(r, spare.targets), alsoCovers = count(r, spare.alsoTargets);
    double const area = coveredArea(r, spare.taken), distance = std::hypot(at.x - first.x, at.y - first.y);
    bool better = !any;
    if (!better && isOn != stacked)
      better = !isOn;
    else if (!better && keptCovers != fewestKept)
      better = keptCovers < fewestKept;
    else if (!better && covers != fewest)
      better = covers < fewest;
    else if (!better && alsoCovers != alsoFewest)
      better = alsoCovers < alsoFewest;
    else if (!better)
      better = area < least - 0.5 || (area <= least + 0.5 && distance < nearest);
    if (better) {
      any = true;
      stacked = isOn;
      fewestKept = keptCovers;
      fewest = covers;
      alsoFewest = alsoCovers;
      least = area;
      nearest = distance;
      best = at;
    }
  }
  // Where every place stands on a window, one over only what is read is still the better.
  return (!any || stacked) && isReadOnlyFound ? readOnly : best;
}

// The largest empty rectangles of the screen `desktop` that none of `taken` overlaps (its maximal
// free rectangles): every place where a window covers none of them lies inside one. Few windows
// make few rectangles; the count is bounded all the same.
std::vector<CRectangle> freeRectangles(CRectangle const& desktop, std::vector<CRectangle> const& taken) {
  constexpr size_t kMaxRectangles = 512;
  std::vector<CRectangle> free{desktop};
  for (CRectangle const& t : taken) {
    std::vector<CRectangle> parts;
    for (CRectangle const& f : free) {
      if (!f.overlaps(t)) {
        parts.push_back(f);
        continue;
      }
      if (t.x > f.x)
        parts.push_back(CRectangle{f.x, f.y, t.x - f.x, f.height});
      if (t.right() < f.right())
        parts.push_back(CRectangle{t.right(), f.y, f.right() - t.right(), f.height});
      if (t.y > f.y)
        parts.push_back(CRectangle{f.x, f.y, f.width, t.y - f.y});
      if (t.bottom() < f.bottom())
        parts.push_back(CRectangle{f.x, t.bottom(), f.width, f.bottom() - t.bottom()});
    }
    // Only the largest stay: a part inside another is no place of its own.
    auto const inside = [](CRectangle const& a, CRectangle const& b) {
      return a.x >= b.x && a.y >= b.y && a.right() <= b.right() && a.bottom() <= b.bottom();
    };
    free.clear();
    for (size_t i = 0; i < parts.size() && free.size() < kMaxRectangles; ++i) {
      bool contained = false;
      for (size_t j = 0; j < parts.size() && !contained; ++j)
        contained = j != i && inside(parts[i], parts[j]) && (!inside(parts[j], parts[i]) || j < i);
      if (!contained)
        free.push_back(parts[i]);
    }
  }
  return free;
}

// Where a window of the size given finds a free place on the screen `desktop`, one that lies over
// none of `taken` (the editor's windows): in the smallest free rectangle that holds it, so that
// the larger ones stay for the windows opened after it, at the point of it nearest `from`. False,
// and `found` untouched, where the screen has no such place.
bool freePlace(CPoint const& from, double width, double height, std::vector<CRectangle> const& taken,
               CRectangle const& desktop, CPoint& found) {
  bool any = false;
  double bestArea = 0.0, bestDistance = 0.0;
  for (CRectangle const& f : freeRectangles(desktop, taken)) {
    if (f.width + 0.5 < width || f.height + 0.5 < height)
      continue;
    CPoint const at{std::max(f.x, std::min(from.x, f.right() - width)), std::max(f.y, std::min(from.y, f.bottom() - height))};
    double const area = f.width * f.height, distance = std::hypot(at.x - from.x, at.y - from.y);
    if (!any || area < bestArea - 0.5 || (area <= bestArea + 0.5 && distance < bestDistance)) {
      any = true;
      bestArea = area;
      bestDistance = distance;
      found = at;
    }
  }
  return any;
}

// The places beside a rectangle `r` for a window of the size given: below and above it (at `x`),
// right and left of it (at `y`, and level with its top).
void addPlacesAround(CRectangle const& r, double width, double height, double x, double y, std::vector<CPoint>& places) {
  places.push_back(CPoint{x, r.bottom()});
  places.push_back(CPoint{x, r.y - height});
  places.push_back(CPoint{r.right(), y});
  places.push_back(CPoint{r.x - width, y});
  places.push_back(CPoint{r.right(), r.y});
  places.push_back(CPoint{r.x - width, r.y});
}

// The whole of what a window at `frame` covers on the desktop as the user meets it: an editor is
// the host's window it stands in, with the window manager's frame around it (its title bar, the
// host's toolbar for it), not only its view.
CRectangle outerFrameOf(CWindowRenderer const& window, CRectangle const& frame) {
  if (!window.surface)
    return frame;
  CRectangle outer = window.surface->getOuterFrame();
  outer.expandBy(frame);
  return outer;
}

// The window renderer that draws the view (the one its root view's "window" names), or null.
CWindowRenderer* windowOfView(CObject* from, CViewBasePlacement const* view) {
  CViewBasePlacement const* root = view ? view->rootView : nullptr;
  if (!root)
    return nullptr;
  CString const& name = root->getStringAttribute(kWindow);
  return name.isEmpty() ? nullptr : detail::objectAs<CWindowRenderer>(from->findObjectInternal(name));
}

// Runs `each` (the window, where its view lies on the desktop, whether it is of the editor of
// `self`) for every window of the editors of the process that shows (on this thread; a host shows
// its editors on one), but those in `skip`: the other editors themselves and the windows of every
// editor that the user works in, not lists, helpers or the windows that close.
template <class Each>
void forEachOpenWindow(CWindowRenderer& self, std::vector<CWindowRenderer const*> const& skip, Each const& each) {
  CWindowSharedData* const ownWindows = self.sharedData.get();
  std::vector<CWindowSharedData*> sets = CWindowSharedData::getSetsOfThisThread();
  if (ownWindows && std::find(sets.begin(), sets.end(), ownWindows) == sets.end())
    sets.push_back(ownWindows);
  for (CWindowSharedData* const windows : sets) {
    bool const isOwn = windows == ownWindows;
    CStructArray<CString, 32> const names = windows->getWindowNames();
    for (int i = 0; i < names.getCount(); ++i) {
      CWindowRenderer* const open = windows->getWindowNamed(names[i]);
      CRectangle openDesktop, openFrame;
      if (!open || open == &self || std::find(skip.begin(), skip.end(), open) != skip.end() || !open->rootView ||
          (isOwn && open->isEmbedded) || open->isPopupWindow || open->isLocalPopup || open->isHelperWindow ||
          open->hasClosed() || !open->isCreated || !open->surface || !open->surface->isVisible() ||
          !open->getWindowAndDesktopRect(openDesktop, openFrame))
        continue;
      each(*open, openFrame, isOwn);
    }
  }
}

// The view of the window of `root` that a description's path names from there (the status line
// that its "window-status-path" names, a view to keep clear) where it shows, else null.
CViewBasePlacement const* shownView(CViewBasePlacement* root, CString const& pathFromRoot) {
  if (!root || pathFromRoot.isEmpty())
    return nullptr;
  CString path(".");
  path += pathFromRoot;
  auto const* view = detail::objectAs<CViewBasePlacement>(root->findObject(path));
  return view && view->getViewArea() && view->getViewArea()->CumulativeVisible ? view : nullptr;
}

CViewBasePlacement const* shownStatusLine(CViewBasePlacement* root) {
  return root ? shownView(root, root->getStringAttribute(CString("window-status-path"))) : nullptr;
}

// The first text view inside `view` (the one that draws a status line's text), or null.
CTextView* textViewIn(CObject* view, int depth = 0) {
  if (depth > 16)
    return nullptr;
  auto const& children = view->getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    if (auto* text = detail::objectAs<CTextView>(children[i].Ptr))
      return text;
    if (CTextView* text = textViewIn(children[i].Ptr, depth + 1))
      return text;
  }
  return nullptr;
}

// The hints of the views of the window of `root` that show (what its status line shows under the
// pointer), into `hints`; the tree is walked to a bounded depth.
void collectHints(CObject* object, CViewBasePlacement const* root, std::vector<CString>& hints, int depth) {
  if (depth > 64)
    return;
  auto const& children = object->getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    CObject* const child = children[i].Ptr;
    auto* const view = detail::objectAs<CViewBasePlacement>(child);
    if (view && (view->rootView != root || !view->getViewArea() || !view->getViewArea()->CumulativeVisible))
      continue;
    if (view && !view->getHint().isEmpty())
      hints.push_back(view->getHint());
    collectHints(child, root, hints, depth + 1);
  }
}

// The parts of a status line that its texts take, on the desktop for its window at `frame`, each
// from the line's start: `shown` to the end of what it shows now (the hint of what the pointer is
// over: as a window opens, of the button that opened it; empty where it shows nothing), `hints` to
// the end of the widest text it may show as the user works (the hints of its window's views). For
// a line whose text is centred or set right, or cannot be measured, both are the whole line. The
// rest, its blank end, is there only to be read.
struct CStatusText {
  CRectangle shown;
  CRectangle hints;
};

CStatusText statusTextOf(CViewBasePlacement const* status, CRectangle const& frame) {
  CRectangle const line = onDesktop(status, frame);
  CTextView* const text = textViewIn(const_cast<CViewBasePlacement*>(status));
  CTextEditor* const editor = text ? text->getEditor() : nullptr;
  auto* const font = text ? detail::objectAs<CFontObject>(text->findObjectInternal(text->getStringAttribute(CString("font-name"))))
                          : nullptr;
  CTextWrapper shown(nullptr), hints(nullptr);
  if (!editor || !font || editor->textAlignment != CTextWrapper::kAlignLeft || !status->rootView ||
      shown.setFontObject(font) || hints.setFontObject(font))
    return CStatusText{line, line};
  CString const& now = text->getStringAttribute(CString("title"));
  std::vector<CString> texts{now};
  collectHints(status->rootView, status->rootView, texts, 0);
  shown.addParagraph(now);
  for (CString const& t : texts)
    hints.addParagraph(t);
  // To the end of the text, and as much room after it as the line keeps before it.
  double const start = frame.x + text->getDrawOriginX() + editor->leftInset;
  auto const upTo = [&](CTextWrapper& measure) {
    double widest = 0.0, tall = 0.0;
    measure.getTextSize(widest, tall);
    CRectangle part = line;
    part.width = widest <= 0.0 ? 0.0 : std::max(0.0, std::min(line.width, start + widest + editor->leftInset - line.x));
    return part;
  };
  return CStatusText{upTo(shown), upTo(hints)};
}

// The band above an editor's view in the whole window the user sees it in (the window manager's
// title bar with its close button, the host's toolbar), on the desktop; empty where nothing stands
// above it.
CRectangle titleBandOf(CRectangle const& outer, CRectangle const& frame) {
  return CRectangle{outer.x, outer.y, outer.width, std::max(0.0, frame.y - outer.y)};
}

// What the placement rules read of a window opened by a view of another window: the window's
// own size, the view that opened it, where that view's window lies and the screen that holds it.
struct COpenerPlace {
  double width = 0.0;
  double height = 0.0;
  CViewBasePlacement* opener = nullptr;
  CRectangle desktop;
  CRectangle openerFrame;
};

// False where `window` has no opener in another window that shows.
bool findOpenerPlace(CWindowRenderer& window, COpenerPlace& place) {
  window.getWindowSize(place.width, place.height);
  place.opener = window.rootView ? openerOf(&window, window.rootView) : nullptr;
  CWindowRenderer* const openerWindow = windowOfView(&window, place.opener);
  return place.opener && openerWindow && openerWindow != &window &&
         openerWindow->getWindowAndDesktopRect(place.desktop, place.openerFrame);
}

// Whether `window`, of its size at `origin`, once kept on the screen there (constrainWindowToScreen)
// or else on its opener's, would stand on another window that the editors of the process opened
// (not an editor itself, nor a window up its own chain of openers, beside which it was left): its
// top-left corner as close to that window's as kStackedWithin.
bool standsOnAnOpenWindow(CWindowRenderer& window, CPoint const& origin) {
  COpenerPlace place;
  bool const hasOpener = findOpenerPlace(window, place);
  double const width = place.width, height = place.height;
  CRectangle desktop = hasOpener ? place.desktop : CRectangle{origin.x, origin.y, width, height};
  if (!window.getDesktopRectAt(CPoint{origin.x + width / 2.0, origin.y + height / 2.0}, desktop))
    window.getDesktopRectAt(origin, desktop);
  CPoint const at = keptOnScreen(CRectangle{origin.x, origin.y, width, height}, desktop);
  std::vector<CWindowRenderer const*> chain;
  for (CWindowRenderer* up = window.getParentWindow();
       up && chain.size() < 32 && std::find(chain.begin(), chain.end(), up) == chain.end(); up = up->getParentWindow())
    chain.push_back(up);
  bool stands = false;
  forEachOpenWindow(window, chain, [&](CWindowRenderer& open, CRectangle const& frame, bool) {
    if (!open.isMainWindow && !open.isEmbedded)
      stands = stands || (std::fabs(at.x - frame.x) < kStackedWithin && std::fabs(at.y - frame.y) < kStackedWithin);
  });
  return stands;
}

// One value of a stored place, in 100 % units: an optional sign, digits and at most two decimals
// after a point ("-120", "152.5", "0.75"). Anything else is refused: an exponent, a comma, a
// point without digits on both sides, a sign anywhere but first, or more than 12 characters.
bool parseStoredCoordinate(std::string const& piece, double& value) {
  if (piece.empty() || piece.size() > 12)
    return false;
  size_t at = piece[0] == '-' || piece[0] == '+' ? 1 : 0;
  long long whole = 0, hundredths = 0;
  size_t digits = 0;
  for (; at < piece.size() && piece[at] >= '0' && piece[at] <= '9'; ++at, ++digits)
    whole = whole * 10 + (piece[at] - '0');
  if (digits == 0)
    return false;
  if (at < piece.size()) {
    if (piece[at++] != '.')
      return false;
    size_t decimals = 0;
    for (; at < piece.size() && piece[at] >= '0' && piece[at] <= '9' && decimals < 2; ++at, ++decimals)
      hundredths += (piece[at] - '0') * (decimals == 0 ? 10 : 1);
    if (decimals == 0 || at != piece.size())
      return false;
  }
  double const magnitude = double(whole * 100 + hundredths) / 100.0;
  value = piece[0] == '-' ? -magnitude : magnitude;
  return true;
}

// A stored place: exactly two values (see parseStoredCoordinate) separated by blanks; anything
// else is refused and changes nothing. Places written as two integers read as they always did.
bool parseStoredPosition(CString const& text, double& first, double& second) {
  std::string const value = utf8(text);
  double parts[2] = {0.0, 0.0};
  int count = 0;
  size_t at = 0;
  while (at < value.size()) {
    if (value[at] == ' ') {
      ++at;
      continue;
    }
    size_t end = value.find(' ', at);
    if (end == std::string::npos)
      end = value.size();
    if (count == 2 || !parseStoredCoordinate(value.substr(at, end - at), parts[count]))
      return false;
    ++count;
    at = end;
  }
  if (count != 2)
    return false;
  first = parts[0];
  second = parts[1];
  return true;
}

// A stored value of a place in 100 % units: rounded to hundredths (enough that the place comes
// back to the pixel at every scale), without trailing zeros, so that whole values stay integers.
std::string storedCoordinate(double units) {
  std::string text = utf8(CString::ftos(units, 2));
  while (text.back() == '0')
    text.pop_back();
  if (text.back() == '.')
    text.pop_back();
  return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The surface's calls

void CWindowRenderer::CSurfaceLink::run(CString const& event, CAttributeMap& params) {
  CFPUState guard;
  ++renderer.surfaceCallDepth;
  long const err = renderer.runEvent(event, params);
  --renderer.surfaceCallDepth;
  if (err)
    isError(err); // the window system takes no answer: logged
}

void CWindowRenderer::CSurfaceLink::onMouse(platform::CMouseInput const& input) {
  if (!renderer.isCreated)
    return;
  renderer.wakeTimers();
  // "x" and "y" are where the pointer is when the event is handled.
  platform::CDesktop* const desktop = renderer.getDesktop();
  CPoint const pointer = desktop ? desktop->getPointer() : input.position;
  CAttributeMap params;
  CString const event = translateMouseInput(input, pointer, params);
  if (!event.isEmpty())
    run(event, params);
}

void CWindowRenderer::CSurfaceLink::onEnter(platform::CMouseInput const&) {}

void CWindowRenderer::CSurfaceLink::onExit(platform::CMouseInput const&) {
  if (!renderer.isCreated)
    return;
  renderer.wakeTimers();
  CAttributeMap params;
  run(CString("mouse-exit"), params);
}

void CWindowRenderer::CSurfaceLink::onKey(platform::CKeyInput const& input) {
  if (renderer.isCreated)
    renderer.handleKeyInput(input, KeySource::Window);
}

void CWindowRenderer::CSurfaceLink::onPaint(CRectangleInt const& damage) {
  if (!renderer.isCreated)
    return;
  CAttributeMap params;
  params[kX] = double(damage.x);
  params[kY] = double(damage.y);
  params[CString("width")] = double(damage.width);
  params[CString("height")] = double(damage.height);
  run(CString("paint"), params);
}

void CWindowRenderer::CSurfaceLink::onDestroyed() {
  // Only a surface that the window still holds was destroyed from outside: one given up by
  // destroyWindow no longer counts.
  if (!renderer.isCreated || renderer.isDestroyNoticed)
    return;
  renderer.isDestroyNoticed = true;
  CAttributeMap params;
  run(kCloseWindow, params);
}

void CWindowRenderer::CSurfaceLink::onScreenChanged(bool isOnScreen) {
  if (renderer.isCreated)
    renderer.setOffScreen(!isOnScreen);
}

// ---------------------------------------------------------------------------------------------
// Creation

platform::CDesktop* CWindowRenderer::getDesktop() {
  if (uintptr_t const own = rootPointer(this, "Desktop"))
    return reinterpret_cast<platform::CDesktop*>(own);
  return platform::CDesktop::current();
}

void CWindowRenderer::getWindowSize(double& width, double& height) const {
  width = rootView ? rootView->getDrawSizeX() : 0.0;
  height = rootView ? rootView->getDrawSizeY() : 0.0;
}

CWindowRenderer* CWindowRenderer::getParentWindow() {
  CView* const ownRoot = detail::objectAs<CView>(parent);
  if (!ownRoot)
    return nullptr;
  CViewBasePlacement* const treeRoot = ownRoot->rootView ? ownRoot->rootView : ownRoot;
  auto* const opener = detail::objectAs<CViewBasePlacement>(treeRoot->parent);
  if (!opener)
    return nullptr;
  return windowOfView(this, opener);
}

CWindowRenderer* CWindowRenderer::getMainWindow() {
  CWindowRenderer* window = this;
  // Each step goes to a window whose root view holds the previous one: the chain ends.
  for (CWindowRenderer* up = getParentWindow(); up && up != window; up = up->getParentWindow())
    window = up;
  return window;
}

long CWindowRenderer::createWindow() {
  if (state <= 2)
    return 0;
  double width = 0.0, height = 0.0;
  getWindowSize(width, height);
  if (width < 1.0 || height < 1.0)
    return 0;
  if (isCreated) {
    if (long err = updateWindowBounds(false))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  CWindowSharedData* const windows = sharedData.get();
  if (isPopupWindow && windows) {
    if (long err = windows->setFocusedView(nullptr, nullptr, false))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (long err = updateWindowAlignment())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = restoreWindowPosition())
    return QEL_PASS_ERROR(err, getFullName());
  if (sectorMap) {
    if (long err = sectorMap->resize(rootView, width, height))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (long err = createWindowSurface(width, height))
    return QEL_PASS_ERROR(err, getFullName());
  if (rootView && rootView->getBoolAttribute(CString("is-modal-window")) && surface && !isEmbedded)
    surface->raise();
  if (autoClickTimer)
    listenObject(autoClickTimer->getFullName(), kTick, CString("auto-click-timer"));
  if (deactivateTimer)
    listenObject(deactivateTimer->getFullName(), kTick, CString("deactivate-timer"));
  if (renderTimer)
    listenObject(renderTimer->getFullName(), kTick, CString("render-timer"));
  isCreated = true;
  isDestroyNoticed = false;
  return 0;
}

long CWindowRenderer::createWindowSurface(double width, double height) {
  platform::CDesktop* const desktop = getDesktop();
  if (!desktop)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWindow_createWindow_NoDesktop No desktop to show the window on.");
  hostWindow = isMainWindow ? rootPointer(this, "ParentWindow") : 0;
  platform::CSurfaceParams params;
  params.title = utf8(uniqueName);
  if (hostWindow) {
    params.kind = platform::SurfaceKind::Embedded;
    params.parent = hostWindow;
    params.frame = CRectangle{0.0, 0.0, width, height};
  } else {
    if (isPopupWindow)
      params.kind = platform::SurfaceKind::Popup;
    else if (isLocalPopup)
      params.kind = platform::SurfaceKind::LocalPopup;
    else if (rootView && rootView->getBoolAttribute(CString("is-modal-window")))
      params.kind = platform::SurfaceKind::Modal;
    else if (isHelperWindow)
      params.kind = platform::SurfaceKind::Helper;
    else
      params.kind = platform::SurfaceKind::Normal;
    params.frame = CRectangle{originX, originY, width, height};
    CWindowRenderer* const main = getMainWindow();
    if (main && main != this && main->surface)
      params.owner = main->surface->getHandle();
  }
  surface = desktop->createSurface(params, &surfaceLink);
  if (!surface) {
    hostWindow = 0;
    return QEL_ERROR(0, getFullName(), "@qelstr_CWindow_createWindow_NoSurface Unable to create the window.");
  }
  isEmbedded = hostWindow != 0;
  if (isEmbedded)
    surface->show(); // a child of the host's window shows with it
  if (!isPopupWindow && !isHelperWindow && !isFollowingOpener)
    return 0;

  // The position watch: follows the window's own "fps".
  CAttributeMap timerAttrs;
  timerAttrs[CString("fps")].assignOptimal(CString("{*/^ fps}"));
  cptr<CUpdateTimer*> timer;
  if (long err = createChild<CUpdateTimer>(timer, getStringAttribute(CString("timer-tag")),
                                           CString("popup-position-timer"), false, &timerAttrs))
    return QEL_PASS_ERROR(err, getFullName());
  listenObject(timer->getFullName(), kTick, CString("popup-position-timer"));
  if (long err = onPopupPositionTimer())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CWindowRenderer::retireSurface() {
  if (!surface)
    return;
  surface->hide();
  if (surfaceCallDepth > 0) {
    retiredSurface = std::move(surface);
  } else {
    surface.reset();
    retiredSurface.reset();
  }
}

long CWindowRenderer::destroyWindow(bool unsubscribeTimers) {
  if (!isCreated)
    return 0;
  CWindowSharedData* const windows = sharedData.get();
  if (windows && windows->getHIDInfo().cursorHideCount > 0) {
    logDiagnostic(getFullName(), "Cursor is hidden at destroyWindow()");
    if (platform::CDesktop* desktop = platform::CDesktop::current())
      desktop->showPointer();
    windows->getHIDInfo().cursorHideCount = 0;
    windows->getHIDInfo().isCursorHidden = false;
  }
  // The last place of the window, for its stored position.
  if (surface && !isDestroyNoticed) {
    CPoint const origin = surface->getOrigin();
    actualX = origin.x;
    actualY = origin.y;
  }
  if (unsubscribeTimers) {
    for (CUpdateTimer** timer : {&autoClickTimer, &deactivateTimer, &renderTimer}) {
      if (*timer)
        unlistenObject((*timer)->getFullName(), kTick);
      *timer = nullptr;
    }
  }
  // Only an entry that names this window goes: no stale window is compared later.
  KeyboardHook.resetHookIf(this);
  retireSurface();
  hostWindow = 0;
  isCreated = false;
  setOffScreen(false); // without a surface nothing says it is hidden
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Placement

double CWindowRenderer::flipY(double y) {
  platform::CDesktop* const desktop = getDesktop();
  std::vector<platform::CScreen> const screens = desktop ? desktop->getScreens() : std::vector<platform::CScreen>{};
  double const height = screens.empty() ? 0.0 : screens.front().frame.height;
  return height - y;
}

bool CWindowRenderer::getWindowAndDesktopRect(CRectangle& desktopRect, CRectangle& windowRect) {
  platform::CDesktop* const desktop = getDesktop();
  if (!surface || !desktop)
    return false;
  std::vector<platform::CScreen> const screens = desktop->getScreens();
  if (screens.empty())
    return false;
  CPoint const origin = surface->getOrigin();
  CRectangle const frame = surface->getFrame();
  windowRect = CRectangle{origin.x, origin.y, frame.width, frame.height};
  // The screen that holds the window's centre, else its origin, else the main one.
  CPoint const centre{origin.x + frame.width / 2.0, origin.y + frame.height / 2.0};
  auto const holds = [](CRectangle const& r, CPoint const& p) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
  };
  platform::CScreen const* found = nullptr;
  for (CPoint const& point : {centre, origin}) {
    for (auto const& screen : screens) {
      if (!found && holds(screen.frame, point))
        found = &screen;
    }
  }
  desktopRect = (found ? *found : screens.front()).visibleFrame;
  return true;
}

bool CWindowRenderer::getDesktopRectAt(CPoint const& point, CRectangle& desktopRect) {
  platform::CDesktop* const desktop = getDesktop();
  if (!desktop)
    return false;
  for (auto const& screen : desktop->getScreens()) {
    CRectangle const& r = screen.frame;
    if (point.x >= r.x && point.x < r.x + r.width && point.y >= r.y && point.y < r.y + r.height) {
      desktopRect = screen.visibleFrame;
      return true;
    }
  }
  return false;
}

bool CWindowRenderer::isBelowWindow(CWindowRenderer* other) {
  int const mine = surface ? surface->getStackIndex() : -1;
  int const theirs = other && other->surface ? other->surface->getStackIndex() : -1;
  if (mine < 0 || theirs < 0)
    return true;
  return mine < theirs;
}

long CWindowRenderer::updateWindowOrigin() {
  if (surface && isCreated && !isDestroyNoticed) {
    CPoint const origin = surface->getOrigin();
    originX = actualX = origin.x;
    originY = actualY = origin.y;
  }
  if (long err = setAttribute(CString("actual-x"), actualX, false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttribute(CString("actual-y"), actualY, false))
    return QEL_PASS_ERROR(err, getFullName());
  return storeOrigin();
}

long CWindowRenderer::storeOrigin() {
  if (long err = setAttribute(kX, originX, false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttribute(kY, originY, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

CPoint CWindowRenderer::getWindowActualOrigin() {
  if (long err = updateWindowOrigin())
    isError(err);
  return CPoint{actualX, actualY};
}

long CWindowRenderer::attrOrigin(CAttribute&) {
  // "x" and "y" are read together, whichever of them changed.
  originX = getIntAttribute(kX);
  originY = getIntAttribute(kY);
  if (long err = updateWindowBounds(true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::updateWindowAlignment() {
  double width = 0.0, height = 0.0;
  getWindowSize(width, height);
  if (width < 1.0 || height < 1.0 || !rootView)
    return 0;
  CString const alignment = rootView->getStringAttribute(CString("window-alignment"));
  static char const* const known[] = {"bottom", "left", "right", "center", "center-overlay", "bottom-center",
                                      "bottom-local-center", "cursor"};
  bool isKnown = false;
  for (char const* name : known)
    isKnown = isKnown || alignment.compare(CString(name)) == 0;
  if (!isKnown)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWindow_createWindow_InvalidWinAlign Invalid window alignment '%1'",
                     alignment);
  auto const is = [&alignment](char const* name) { return alignment.compare(CString(name)) == 0; };
  originX = requestedX;
  originY = requestedY;
  if (is("cursor")) {
    CWindowSharedData* const windows = sharedData.get();
    CPoint const cursor = windows ? windows->getHIDInfo().position : CPoint{};
    originX = cursor.x + 5.0;
    originY = cursor.y + 3.0;
    return storeOrigin();
  }
  if (!is("bottom")) {
    auto* const opener = openerOf(this, rootView);
    if (opener && opener->rootView) {
      CRectangle const o = windowRectOf(opener);
      CRectangle const r = windowRectOf(opener->rootView);
      CRectangle const m = windowRectOf(rootView);
      double const wx = requestedX, wy = requestedY;
      bool setX = true, setY = true;
      if (is("bottom-center")) {
        originX = wx + r.width / 2.0 - o.x - m.width / 2.0;
        setY = false;
      } else if (is("bottom-local-center")) {
        originX = wx + o.width / 2.0 - m.width / 2.0;
        setY = false;
        // A window that serves its opener (the on-screen keyboard under its field) never covers
        // the opener, nor what the field's owner names to keep in reach while it is edited
        // ("keyboard-keep-clear-path": the buttons of the list whose row is being named, whose
        // "+" the user clicks again for the next row). It opens below the field, or above it
        // where the opener's window has no room below, centred on it as far as the opener's
        // window allows; where that covers what stays free, at the nearest place beside the
        // field, beside those buttons or beside the opener's window that covers none of them.
        CRectangle desktop, openerFrame;
        CWindowRenderer* const openerWindow = windowOfView(this, opener);
        if (openerWindow && openerWindow->getWindowAndDesktopRect(desktop, openerFrame) && o.width > 0.0 && o.height > 0.0) {
          double const fieldX = openerFrame.x + o.x, fieldY = openerFrame.y + o.y;
          double const right = openerFrame.x + openerFrame.width - m.width;
          originX = std::max(openerFrame.x, std::min(fieldX + o.width / 2.0 - m.width / 2.0, right));
          double const below = fieldY + o.height, above = fieldY - m.height;
          bool const fitsBelow = below + m.height <= openerFrame.y + openerFrame.height;
          originY = fitsBelow || above < openerFrame.y ? below : above;
          setY = true;
          CRectangle const field = onDesktop(opener, openerFrame);
          std::vector<CRectangle> clear{field};
          std::vector<CPoint> places{{originX, originY}, {originX, below}, {originX, above}};
          addPlacesAround(openerFrame, m.width, m.height, originX, fieldY, places);
          CString const& ownerName = opener->getStringAttribute(CString("temp-editbox-owner"));
          auto* const owner = ownerName.isEmpty() ? nullptr : findObjectInternal(ownerName);
          CString const keepPath = owner ? owner->getStringAttribute(CString("keyboard-keep-clear-path")) : CString();
          auto* const keep = keepPath.isEmpty() ? nullptr : detail::objectAs<CViewBasePlacement>(owner->findObject(keepPath));
          if (keep && keep->rootView == opener->rootView && keep->getViewArea() && keep->getViewArea()->CumulativeVisible) {
            CRectangle const buttons = onDesktop(keep, openerFrame);
            clear.push_back(buttons);
            addPlacesAround(buttons, m.width, m.height, originX, fieldY, places);
          }
          CPoint found;
          if (nearestClearPlace(CPoint{originX, originY}, m.width, m.height, places, clear, {}, desktop, found)) {
            originX = found.x;
            originY = found.y;
          }
        }
      } else if (is("center")) {
        originX = wx + r.width / 2.0 - o.x - m.width / 2.0;
        originY = wy + r.height / 2.0 - o.y - o.height - m.height / 2.0;
        // The place of the opener's window that the request carries was read whenever the editor
        // last looked (at the pointer's last move), maybe while a window manager was still framing
        // that window at the screen's corner or edge: the window keeps its place relative to the
        // opener's window and takes it from where that window stands now, and follows it there
        // until it stands where it was finally put (followOpenerWindow).
        CWindowRenderer* const openerWindow = windowOfView(this, opener);
        if (rootView->findAttribute(CString("opener-window-x")) && openerWindow && openerWindow != this && !isPopupWindow &&
            !isHelperWindow) {
          isFollowingOpener = true;
          followOffsetX = originX - rootView->getDoubleAttribute(CString("opener-window-x"));
          followOffsetY = originY - rootView->getDoubleAttribute(CString("opener-window-y"));
          CPoint at;
          if (followedPlace(openerWindow, at)) {
            originX = at.x;
            originY = at.y;
          }
          followTargetX = originX;
          followTargetY = originY;
          isFollowTargetReached = false;
          followAsksLeft = kFollowAsks;
        }
      } else if (is("center-overlay")) {
        originX = wx + o.width / 2.0 - m.width / 2.0;
        originY = wy + o.height / 2.0 - m.height / 2.0;
      } else { // "left", "right": beside the opener's window, top level with it
        originY = wy - o.y - o.height;
        double const openerLeft = wx - o.x, openerRight = openerLeft + r.width;
        bool toRight = is("right");
        // On the side asked for where the screen has room for the window there, else on the
        // other side where that has room; where neither has, on the side with more room, so that
        // the window, kept on the screen, covers the least of its opener's window.
        CRectangle desktop, openerFrame;
        CWindowRenderer* const openerWindow = windowOfView(this, opener);
        if (openerWindow && openerWindow->getWindowAndDesktopRect(desktop, openerFrame)) {
          double const roomRight = desktop.x + desktop.width - openerRight, roomLeft = openerLeft - desktop.x;
          double const asked = toRight ? roomRight : roomLeft, other = toRight ? roomLeft : roomRight;
          if (asked < m.width && (other >= m.width || other > asked))
            toRight = !toRight;
        }
        originX = toRight ? openerRight : openerLeft - m.width;
      }
      if (setX) {
        if (long err = setAttribute(kX, originX, false))
          return QEL_PASS_ERROR(err, getFullName());
      }
      if (setY) {
        if (long err = setAttribute(kY, originY, false))
          return QEL_PASS_ERROR(err, getFullName());
      }
    }
  }
  if (is("bottom")) {
    if (long err = keepOpenerStatusLineInSight())
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = keepOpenerWindowClear())
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (long err = keepOpenerControlsClear())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = placePopupInOpenerWindow())
    return QEL_PASS_ERROR(err, getFullName());
  if (isMainWindow && !isEmbedded)
    return storeOrigin();
  return 0;
}

// The status line shows the hint of what is under the pointer in the window it belongs to; a
// window that opens below a view of that window (a button of its bottom row, or a tall window
// from its top row) would hide the hint for as long as it is open. Such a window opens below the
// line instead, or, where the screen has no room below it, ends above its opener's row. Popups and helper windows are brief and belong to their opener: they stay put. A
// window with a status line of its own is a panel dropped from its button: one that reaches the
// line moves beside it, inside the opener's height where it is not taller, as long as the screen
// has room on one side; else it rises to end above the line (over its button, which its own Close
// button stands in for), as long as it stays inside the opener's height; else it stays where it
// dropped, inside the editor.
long CWindowRenderer::keepOpenerStatusLineInSight() {
  if (!rootView || isPopupWindow || isHelperWindow || isMainWindow)
    return 0;
  bool const isPanel = !rootView->getStringAttribute(CString("window-status-path")).isEmpty();
  COpenerPlace place;
  if (!findOpenerPlace(*this, place) || !place.opener->rootView)
    return 0;
  double const width = place.width, height = place.height;
  CViewBasePlacement* const opener = place.opener;
  CRectangle const &desktop = place.desktop, &openerFrame = place.openerFrame;
  CViewBasePlacement const* const status = shownStatusLine(opener->rootView);
  if (!status)
    return 0;
  CRectangle const line = onDesktop(status, openerFrame);
  double const left = line.x, top = line.y, right = line.right(), bottom = line.bottom();
  if (!CRectangle{originX, originY, width, height}.overlaps(line))
    return 0;
  double const droppedY = originY;
  double const openerTop = openerRowOnScreen(opener, openerFrame).y;
  if (!isPanel && bottom + height <= desktop.y + desktop.height) {
    originY = bottom;
  } else if (!isPanel && openerTop - height >= desktop.y) {
    // No room below the line on the screen (an editor low on it): above the opener's row, which
    // stays in sight with the line, rather than pushed back up over both.
    originY = openerTop - height;
  } else if (!isPanel) {
    originY = bottom;
  } else if (right + width <= desktop.x + desktop.width || left - width >= desktop.x) {
    originX = right + width <= desktop.x + desktop.width ? right : left - width;
    double const openerBottom = openerFrame.y + openerFrame.height;
    if (height <= openerFrame.height)
      originY = std::max(openerFrame.y, std::min(originY, openerBottom - height));
    if (long err = setAttribute(kX, originX, false))
      return QEL_PASS_ERROR(err, getFullName());
  } else if (openerFrame.y + height <= top) {
    originY = top - height;
    if (long err = keepOpenerViewClear(opener->rootView, openerFrame, desktop, droppedY))
      return QEL_PASS_ERROR(err, getFullName());
  } else {
    return 0;
  }
  if (long err = setAttribute(kY, originY, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// A panel that rises over its opener's window may hide what the user needs beside it (the colour
// editor the main window's Undo, which undoes a colour): the view it names in
// "window-keep-clear-path" (a path in the opener's window) stays in sight and in reach. The panel
// moves right of it where the screen has room, else left of it. A panel too wide to pass the view
// on either side (a wide editor in the middle of the screen) moves above the view, else below the
// opener's window, where the screen has room; else back down to where it dropped below its button
// (as high as the screen allows, never over the view), though it then hides the status line: the
// view it keeps clear is what the user reaches for while the panel is open, the line only tells
// about it. Where none of these fits, it stays.
// Only the origin changes here; the caller writes "y".
long CWindowRenderer::keepOpenerViewClear(CViewBasePlacement* openerRoot, CRectangle const& openerFrame,
                                          CRectangle const& desktop, double droppedY) {
  CViewBasePlacement const* const keep = shownView(openerRoot, rootView->getStringAttribute(CString("window-keep-clear-path")));
  if (!keep)
    return 0;
  double width = 0.0, height = 0.0;
  getWindowSize(width, height);
  CRectangle const k = windowRectOf(keep);
  double const left = openerFrame.x + k.x, top = openerFrame.y + k.y;
  double const right = left + k.width, bottom = top + k.height;
  if (!(originX < right && originX + width > left && originY < bottom && originY + height > top))
    return 0;
  if (right + width <= desktop.x + desktop.width || left - width >= desktop.x) {
    originX = right + width <= desktop.x + desktop.width ? right : left - width;
    if (long err = setAttribute(kX, originX, false))
      return QEL_PASS_ERROR(err, getFullName());
  } else if (top - height >= desktop.y) {
    originY = top - height;
  } else if (openerFrame.y + openerFrame.height + height <= desktop.y + desktop.height) {
    originY = openerFrame.y + openerFrame.height;
  } else {
    double const below = std::min(std::max(droppedY, bottom), desktop.y + desktop.height - height);
    if (below >= bottom)
      originY = below;
  }
  return 0;
}

// A window that the user works in while the editor stays in use (the preset manager, which would
// drop from the top row over the delay boxes and take the clicks meant for them) opens where it
// covers the least of its opener's window: beside it on the right or the left, its top level with
// the window's top, else below or above it, each as far as the screen holds it; where every place
// covers some, the one that covers least, the place it dropped to where none covers less.
long CWindowRenderer::keepOpenerWindowClear() {
  if (!rootView || isPopupWindow || isHelperWindow || isMainWindow ||
      !rootView->getBoolAttribute(CString("is-window-clear-of-opener")))
    return 0;
  COpenerPlace place;
  if (!findOpenerPlace(*this, place))
    return 0;
  double const width = place.width, height = place.height;
  CRectangle const &desktop = place.desktop, &f = place.openerFrame;
  auto const covered = [&](CPoint const& at) {
    CRectangle r{at.x, at.y, width, height};
    if (!r.overlaps(f))
      return 0.0;
    r.clipBy(f);
    return r.width * r.height;
  };
  double least = covered(keptOnScreen(CRectangle{originX, originY, width, height}, desktop));
  CPoint best{originX, originY};
  CPoint const places[] = {{f.right(), f.y}, {f.x - width, f.y}, {originX, f.bottom()}, {originX, f.y - height}};
  for (CPoint const& at : places) {
    CPoint const kept = keptOnScreen(CRectangle{at.x, at.y, width, height}, desktop);
    double const c = covered(kept);
    if (c < least) {
      best = kept;
      least = c;
    }
  }
  if (sameCoordinate(best.x, originX) && sameCoordinate(best.y, originY))
    return 0;
  originX = best.x;
  originY = best.y;
  return storeOrigin();
}

// A window dropped from a view of another window (Colors from the main window, UI Color Presets
// from Colors) takes a free place on the screen, where it covers none of the editor's windows,
// before it covers anything (an editor counts as the whole window the user sees it in: the host's
// window around its view, in the window manager's frame with its title bar, the host's toolbar
// among it): where the rules above placed it when that is free, else, where the
// screen has a free place, in the smallest free part of the screen that holds it (the larger
// ones stay for the windows opened after it), as near as that allows to where the rules above
// placed it. Where the screen has none, it covers only what is read wherever the screen has such
// a place (a meter, an empty panel, the blank end of a status line), never what takes a click (a
// control of any editor or of the windows open, an editor's title bar with its close button or the
// host's toolbar above its view) nor the text a status line shows; of those places, the one over
// the fewest meters, then the fewest of the longer hints of the status lines, then the least of
// the windows open, then the nearest to where the rules above placed it. Only where every
// place covers some of that, the one that covers fewest: first of what the rules above kept in
// sight and in reach there (the view the window names to keep clear, Undo's row, and the text of
// its opener's status line), then of the controls, title bars and status texts of the editors and
// the windows up the chain, then of the controls of the other windows open, then the least of the
// windows open, then the nearest (leastCostlyPlace). It never stands on another window, exactly
// or nearly, where another place exists. Lists (a bank's presets beside its row among them),
// helpers (the on-screen keyboard) and questions, which belong over what opened them, are placed
// otherwise.
long CWindowRenderer::keepOpenerControlsClear() {
  if (!rootView || isPopupWindow || isLocalPopup || isHelperWindow || isMainWindow ||
      rootView->getBoolAttribute(CString("is-modal-window")))
    return 0;
  COpenerPlace place;
  if (!findOpenerPlace(*this, place) || place.width < 1.0 || place.height < 1.0 || !place.opener->rootView)
    return 0;
  double const width = place.width, height = place.height;
  CViewBasePlacement* const opener = place.opener;
  CRectangle const &desktop = place.desktop, &openerFrame = place.openerFrame;
  // What takes a click (and the text of the status lines, read as the user works) in the windows
  // up the chain and the other editors, and apart from it the controls there to be read (meters),
  // which a window that must cover something may cover.
  CCoverToSpare spare;
  std::vector<CPoint> places{{originX, originY}};
  // The editor's windows that show, which a free place covers none of.
  std::vector<CRectangle>& taken = spare.taken;
  // An editor's whole window: the band above its view (a title bar with its close button, the
  // host's toolbar) takes clicks too.
  auto const takeWhole = [&](CWindowRenderer const& window, CRectangle const& frame) {
    CRectangle const outer = outerFrameOf(window, frame);
    CRectangle const band = titleBandOf(outer, frame);
    if (band.height > 0.0)
      spare.targets.push_back(band);
    addPlacesAround(outer, width, height, originX, originY, places);
    taken.push_back(outer);
  };
  // What a status line shows now stays clear as a control does; its longer hints where that can be.
  auto const addStatusTexts = [&](CViewBasePlacement* windowRoot, CRectangle const& frame) {
    CViewBasePlacement const* const status = shownStatusLine(windowRoot);
    if (!status)
      return;
    CStatusText const text = statusTextOf(status, frame);
    if (text.shown.width > 0.0)
      spare.targets.push_back(text.shown);
    if (text.hints.width > 0.0)
      spare.texts.push_back(text.hints);
  };
  // Up the chain of openers, each a window further up; the chain is short, and bounded.
  std::vector<CWindowRenderer const*> chain{this};
  for (int level = 0; level < 32; ++level) {
    CObject* const windowRoot = chain.back()->getRootView();
    auto* const by = windowRoot ? openerOf(this, windowRoot) : nullptr;
    CWindowRenderer* const byWindow = windowOfView(this, by);
    CRectangle byDesktop, byFrame;
    if (!by || !byWindow || std::find(chain.begin(), chain.end(), byWindow) != chain.end() || !byWindow->rootView ||
        !byWindow->getWindowAndDesktopRect(byDesktop, byFrame))
      break;
    collectControls(byWindow->rootView, byWindow->rootView, byFrame, spare.targets, 0, &spare.meters);
    addStatusTexts(byWindow->rootView, byFrame);
    takeWhole(*byWindow, byFrame);
    chain.push_back(byWindow);
  }
  // The editors of the other instances of the process count as windows already open, each with
  // its own windows. The controls of the editor's own other windows, and of the other editors'
  // windows, come after those of the editors.
  forEachOpenWindow(*this, chain, [&](CWindowRenderer& open, CRectangle const& openFrame, bool isOwn) {
    bool const isAlso = isOwn || !open.isEmbedded;
    collectControls(open.rootView, open.rootView, openFrame, isAlso ? spare.alsoTargets : spare.targets, 0,
                    isAlso ? nullptr : &spare.meters);
    if (!isAlso)
      addStatusTexts(open.rootView, openFrame);
    takeWhole(open, openFrame);
  });
  // Where no place is free, the corners of the screen's largest empty parts are places too: a
  // window there lies over the least of what is open.
  for (CRectangle const& f : freeRectangles(desktop, taken)) {
    places.push_back(CPoint{f.x, f.y});
    places.push_back(CPoint{f.right() - width, f.y});
    places.push_back(CPoint{f.x, f.bottom() - height});
    places.push_back(CPoint{f.right() - width, f.bottom() - height});
  }
  CPoint const here = keptOnScreen(CRectangle{originX, originY, width, height}, desktop);
  CRectangle const placed{here.x, here.y, width, height};
  bool const isFree = std::none_of(taken.begin(), taken.end(), [&placed](CRectangle const& t) { return placed.overlaps(t); });
  CPoint found = here;
  if (!isFree && !freePlace(CPoint{originX, originY}, width, height, taken, desktop, found)) {
    if (CViewBasePlacement const* keep =
            shownView(opener->rootView, rootView->getStringAttribute(CString("window-keep-clear-path")))) {
      spare.keepClear.push_back(onDesktop(keep, openerFrame));
      spare.kept.push_back(spare.keepClear.back());
    }
    if (CViewBasePlacement const* status = shownStatusLine(opener->rootView)) {
      CStatusText const text = statusTextOf(status, openerFrame);
      for (CRectangle const& part : {text.shown, text.hints})
        if (part.width > 0.0)
          spare.kept.push_back(part);
    }
    found = leastCostlyPlace(CPoint{originX, originY}, width, height, places, spare, desktop);
  }
  if (sameCoordinate(found.x, originX) && sameCoordinate(found.y, originY))
    return 0;
  originX = found.x;
  originY = found.y;
  return storeOrigin();
}

long CWindowRenderer::placePopupInOpenerWindow() {
  if ((!isPopupWindow && !isLocalPopup) || !rootView)
    return 0;
  CString const& alignment = rootView->getStringAttribute(CString("window-alignment"));
  // "bottom-local-center" is placed whole by updateWindowAlignment.
  if (alignment.compare(CString("bottom-local-center")) == 0)
    return 0;
  COpenerPlace place;
  if (!findOpenerPlace(*this, place) || place.width < 1.0 || place.height < 1.0 || !place.opener->rootView)
    return 0;
  double const width = place.width, height = place.height;
  CViewBasePlacement* const opener = place.opener;
  CRectangle const &desktop = place.desktop, &window = place.openerFrame;
  double x = originX, y = originY;
  if (isPopupWindow && alignment.compare(CString("bottom")) == 0) {
    // Sideways a list that drops inside the window of its opener stays inside it where it fits
    // (a wide list from a button near the right edge is moved left), else it starts under its
    // opener. The place is worked out from the opener each time: the list's width follows its
    // rows.
    x = requestedX;
    bool const dropsInside = requestedX >= window.x && requestedX < window.x + window.width;
    if (dropsInside && width <= window.width)
      x = std::max(window.x, std::min(x, window.x + window.width - width));
    double const h = height;
    double const limit = desktop.y + desktop.height - 50.0;
    CRectangle const o = windowRectOf(opener);
    CRectangle const r = windowRectOf(opener->rootView);
    double candidate = 0.0;
    bool flip = false;
    if (rootView->getBoolAttribute(CString("is-manual-coords"))) {
      candidate = requestedY - h;
      flip = requestedY + h > limit;
    } else {
      candidate = o.y + window.y - h;
      flip = o.y + o.height / 2.0 > r.height / 2.0 || originY + h > limit;
    }
    if (candidate < desktop.y + 50.0)
      flip = false;
    if (flip)
      y = candidate;
  }
  // Whatever its rows, a list stays whole on the screen of its opener: moved left or up as far
  // as it would run past the screen's edge (a wide list from an editor at the screen's right
  // edge, a long one from an editor at its bottom), as every window dropped from a button is.
  CPoint const kept = keptOnScreen(CRectangle{x, y, width, height}, desktop);
  if (!sameCoordinate(kept.x, originX)) {
    originX = kept.x;
    if (long err = setAttribute(kX, originX, false))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (!sameCoordinate(kept.y, originY)) {
    originY = kept.y;
    if (long err = setAttribute(kY, originY, false))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CWindowRenderer::updateWindowBounds(bool applyNow) {
  if (state <= 2)
    return 0;
  double width = 0.0, height = 0.0;
  getWindowSize(width, height);
  if (width < 1.0 || height < 1.0)
    return 0;
  if (sectorMap) {
    if (long err = sectorMap->resize(rootView, width, height))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (isEmbedded) {
    // The child follows the layout inside the host's window; its place is the host's.
    if (surface && isCreated && !isDestroyNoticed) {
      CRectangle const frame = surface->getFrame();
      if (!sameCoordinate(frame.width, width) || !sameCoordinate(frame.height, height))
        surface->setSize(width, height);
    }
    return 0;
  }
  if (long err = placePopupInOpenerWindow())
    return QEL_PASS_ERROR(err, getFullName());
  if (rootView && rootView->getBoolAttribute(CString("is-window-alignment-auto"))) {
    if (long err = updateWindowAlignment())
      return QEL_PASS_ERROR(err, getFullName());
  }
  isBoundsPending = true;
  if (applyNow) {
    if (long err = updateWindowBoundsReal())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CWindowRenderer::updateWindowBoundsReal() {
  if (!isBoundsPending)
    return 0;
  isBoundsPending = false;
  double width = 0.0, height = 0.0;
  getWindowSize(width, height);
  if (!surface || !isCreated || isDestroyNoticed)
    return 0;
  // A place asked for (by the placement, a drag, a stored place) moves the window; a new size
  // alone leaves it where the window system has it. The place last read back from the window
  // system is no request: read while a window manager was still framing the window, it may be
  // the screen's corner, and asking for it would move there a window that nobody moved.
  bool const isPlaceAsked = !sameCoordinate(originX, actualX) || !sameCoordinate(originY, actualY);
  if (isPlaceAsked)
    surface->setFrame(CRectangle{originX, originY, width, height});
  else
    surface->setSize(width, height);
  return 0;
}

long CWindowRenderer::constrainWindowToScreen(bool) {
  CRectangle desktop, window;
  if (isEmbedded || !getWindowAndDesktopRect(desktop, window))
    return 0;
  CPoint const kept = keptOnScreen(window, desktop);
  if (std::fabs(kept.x - window.x) > DBL_EPSILON) {
    if (long err = setAttribute(kX, kept.x, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (std::fabs(kept.y - window.y) > DBL_EPSILON) {
    if (long err = setAttribute(kY, kept.y, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Stored positions

CString CWindowRenderer::getWindowPositionKey() {
  if (!rootView)
    return CString();
  CString const& own = rootView->getStringAttribute(kWindowPositionId);
  if (own.isEmpty())
    return CString();
  std::string key = "winpos-";
  if (CWindowRenderer* const parentWindow = getParentWindow()) {
    CObject* const parentRoot = parentWindow->getRootView();
    if (parentRoot)
      key += utf8(parentRoot->getStringAttribute(kWindowPositionId)) + "-";
  }
  key += utf8(own);
  return CString(key.c_str());
}

void CWindowRenderer::storeWindowPosition() {
  if (!isPositionStored || !isMovedByUser)
    return;
  CString const key = getWindowPositionKey();
  if (key.isEmpty())
    return;
  CPoint const own = getWindowActualOrigin();
  CWindowRenderer* const parentWindow = getParentWindow();
  CPoint const base = parentWindow ? parentWindow->getWindowActualOrigin() : CPoint{};
  double const scale = LocalSettings.uiScale > 0.0 ? LocalSettings.uiScale : 1.0;
  std::string const text = storedCoordinate((own.x - base.x) / scale) + " " + storedCoordinate((own.y - base.y) / scale);
  CAppData& store = isPositionStoredGlobally ? static_cast<CAppData&>(AppDataGlobal) : static_cast<CAppData&>(AppDataLocal);
  if (long err = store.setString(key, CString(text.c_str()), this))
    isError(err);
}

long CWindowRenderer::restoreWindowPosition() {
  if (!isPositionStored || !rootView || !rootView->getBoolAttribute(CString("is-window-position-storing-enabled")))
    return 0;
  CWindowRenderer* const parentWindow = getParentWindow();
  if (parentWindow) {
    CObject* const parentRoot = parentWindow->getRootView();
    if (!parentRoot || parentRoot->getStringAttribute(kWindowPositionId).isEmpty()) {
      logDiagnostic(getFullName(), "Parent window position ID is empty.");
      return 0;
    }
  }
  if (rootView->getStringAttribute(kWindowPositionId).isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CWindowRenderer_restoreWindowPosition_NoWinPosId Window position ID is empty.");
  CAppData& store = isPositionStoredGlobally ? static_cast<CAppData&>(AppDataGlobal) : static_cast<CAppData&>(AppDataLocal);
  double first = 0.0, second = 0.0;
  if (!parseStoredPosition(store.getString(getWindowPositionKey(), CString()), first, second))
    return 0;
  CPoint const base = parentWindow ? parentWindow->getWindowActualOrigin() : CPoint{};
  double const scale = LocalSettings.uiScale > 0.0 ? LocalSettings.uiScale : 1.0;
  // On whole pixels, as the window system places windows.
  CPoint const stored{double(roundHalfAway(first * scale + base.x)), double(roundHalfAway(second * scale + base.y))};
  // There the button that opened the window, or one that opened a window it came from, would lie
  // under it (a place kept relative to a window that opened elsewhere this time lands elsewhere
  // on the screen), and a second click on it would land on the window instead of closing it: the
  // place that the alignment gave stays. A panel whose own place covers such a row anyway (it
  // rises over its button, its own Close standing in for it) opens where it was left.
  if (coveredOpenerRows(stored) & ~coveredOpenerRows(CPoint{originX, originY}))
    return 0;
  // Nor where it would stand on another window open, exactly or nearly (the same window of another
  // editor, kept relative to an editor elsewhere, both moved onto the screen at its edge): the user
  // would take the two for one.
  if (standsOnAnOpenWindow(*this, stored))
    return 0;
  if (long err = setAttribute(kX, stored.x, false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttribute(kY, stored.y, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

uint32_t CWindowRenderer::coveredOpenerRows(CPoint const& origin) {
  COpenerPlace place;
  if (!findOpenerPlace(*this, place))
    return 0;
  double const width = place.width, height = place.height;
  CRectangle& desktop = place.desktop;
  // Where the window ends up once it is kept on the screen that holds it (constrainWindowToScreen).
  CPoint const centre{origin.x + width / 2.0, origin.y + height / 2.0};
  if (!getDesktopRectAt(centre, desktop))
    getDesktopRectAt(origin, desktop); // else the opener's screen
  CPoint const kept = keptOnScreen(CRectangle{origin.x, origin.y, width, height}, desktop);
  CRectangle const placed{kept.x, kept.y, width, height};
  // Up the chain of openers, each a window further up; the chain is short, and bounded.
  uint32_t covered = 0;
  CWindowRenderer* window = this;
  for (int level = 0; level < 32; ++level) {
    CObject* const windowRoot = window->getRootView();
    auto* const by = windowRoot ? openerOf(this, windowRoot) : nullptr;
    CWindowRenderer* const byWindow = windowOfView(this, by);
    CRectangle byDesktop, byFrame;
    if (!by || !byWindow || byWindow == window || byWindow == this || !byWindow->getWindowAndDesktopRect(byDesktop, byFrame))
      break;
    if (placed.overlaps(openerRowOnScreen(by, byFrame)))
      covered |= uint32_t(1) << level;
    window = byWindow;
  }
  return covered;
}

// ---------------------------------------------------------------------------------------------
// Events of placement

long CWindowRenderer::onUpdateWindowBounds(CAttributeMap&) {
  if (long err = updateWindowBounds(false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::onUpdateWindowOrigin() {
  if (long err = updateWindowOrigin())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::onConstrainWindow() {
  if (long err = constrainWindowToScreen(false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Activation and popups

long CWindowRenderer::onActivateWindow() {
  CWindowSharedData* const windows = sharedData.get();
  CWindowRenderer* const popup = windows ? windows->getPopupWindow() : nullptr;
  CObject* const popupRoot = popup ? popup->getRootView() : nullptr;
  CObject* const ownRoot = findObjectInternal(CString("^"));
  if (popup && popupRoot && ownRoot && ownRoot->descendsFromOrEqual(popupRoot)) {
    if (long err = popup->setAttribute(CString("popup-deactivated"), 0, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CWindowRenderer::onDeactivateWindow() {
  CWindowSharedData* const windows = sharedData.get();
  if (windows && windows->getPopupWindow() == this) {
    if (long err = setAttribute(CString("popup-deactivated"), 1, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CWindowRenderer::onPopupChanged(CAttributeMap& params) {
  CString const openerPath = paramString(params, "opener");
  CString const popupPath = paramString(params, "popup");
  CObject* const opener = openerPath.isEmpty() ? nullptr : findObjectInternal(openerPath);
  CObject* const popupRoot = popupPath.isEmpty() ? nullptr : findObjectInternal(popupPath);
  CWindowRenderer* popup = nullptr;
  if (popupRoot) {
    CString const& name = popupRoot->getStringAttribute(kWindow);
    popup = name.isEmpty() ? nullptr : detail::objectAs<CWindowRenderer>(findObjectInternal(name));
  }
  if (CWindowSharedData* windows = sharedData.get())
    windows->setPopupWindow(opener, popup);
  return 0;
}

long CWindowRenderer::onPopupClose() {
  CWindowSharedData* const windows = sharedData.get();
  if (CWindowRenderer* popup = windows ? windows->getPopupWindow() : nullptr) {
    if (long err = popup->runEvent(kCloseWindow))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CWindowRenderer::onPopupPositionTimer() {
  if (!surface)
    return 0; // the watch belongs to a window that shows
  if (isFollowingOpener)
    return followOpenerWindow();
  CWindowSharedData* const windows = sharedData.get();
  CWindowRenderer* reference = nullptr;
  if (isPopupWindow) {
    CString const& ownerName = windows ? windows->getPopupOwnerName() : CString();
    auto* const owner = ownerName.isEmpty() ? nullptr : detail::objectAs<CViewBasePlacement>(findObjectInternal(ownerName));
    reference = windowOfView(this, owner);
  } else if (isHelperWindow) {
    reference = getParentWindow();
  } else {
    return 0;
  }
  if (!reference || !reference->isCreated || !reference->surface)
    return 0;
  CPoint const corner = reference->surface->getOrigin();
  if (sameCoordinate(popupReferenceX, 0.0) && sameCoordinate(popupReferenceY, 0.0)) {
    popupReferenceX = corner.x;
    popupReferenceY = corner.y;
    return 0;
  }
  if (sameCoordinate(corner.x, popupReferenceX) && sameCoordinate(corner.y, popupReferenceY))
    return 0;
  if (isHelperWindow) {
    if (long err = reference->runEvent(CString("focus-lost")))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (long err = runEvent(kCloseWindow))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

bool CWindowRenderer::followedPlace(CWindowRenderer* reference, CPoint& at) {
  CRectangle desktop, frame;
  if (!reference || reference == this || !reference->isCreated || !reference->surface || reference->isDestroyNoticed ||
      !reference->getWindowAndDesktopRect(desktop, frame))
    return false;
  double width = 0.0, height = 0.0;
  getWindowSize(width, height);
  at = keptOnScreen(CRectangle{frame.x + followOffsetX, frame.y + followOffsetY, width, height}, desktop);
  return true;
}

// A window centred over its opener's window (a message, a question) keeps that place wherever the
// opener's window goes: the window system may place a new window a while after it asked to be
// shown, a window manager where it chooses, and the place the editor read of it meanwhile may be
// the corner of a frame not yet moved to its place. Each look takes the place anew from where the
// opener's window stands now, never from a place read before. A window manager may also frame this
// window elsewhere than it asked: until it has stood where it asked, it asks again now and then, a
// bounded number of times; once it has, a place the window system gives it later is the user's (a
// move through the window manager), as is a drag, and the window stays there.
long CWindowRenderer::followOpenerWindow() {
  if (isMovedByUser) {
    isFollowingOpener = false;
    return 0;
  }
  CWindowRenderer* const reference = rootView ? windowOfView(this, openerOf(this, rootView)) : nullptr;
  CPoint target;
  if (!followedPlace(reference, target))
    return 0;
  CPoint const own = surface->getOrigin();
  bool const isHere = sameCoordinate(own.x, target.x) && sameCoordinate(own.y, target.y);
  bool const isNewTarget = !sameCoordinate(target.x, followTargetX) || !sameCoordinate(target.y, followTargetY);
  ++followTicks;
  if (!isNewTarget) {
    if (isHere)
      isFollowTargetReached = true;
    // Asked again a few looks apart: a manager that frames the window takes a while to place it.
    if (isHere || isFollowTargetReached || followAsksLeft <= 0 || followTicks % kFollowAskEvery != 0)
      return 0;
    --followAsksLeft;
  } else {
    followTargetX = target.x;
    followTargetY = target.y;
    isFollowTargetReached = isHere;
    followAsksLeft = kFollowAsks;
    if (isHere)
      return 0;
  }
  // The place the window system has now is what the request is compared with: a place read
  // earlier may be the very place asked for, which would leave the window where it stands.
  if (long err = updateWindowOrigin())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttribute(kX, target.x, false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttribute(kY, target.y, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Closing

long CWindowRenderer::onCloseWindow() {
  CWindowSharedData* const windows = sharedData.get();
  if (!windows)
    return 0;
  if (long err = windows->prepareCloseWindow(this))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Reads like onCloseWindow on purpose, but closes another window: the main one, through its root
// view, so that its own close is asked as if the user had closed it.
long CWindowRenderer::onCloseApp() {
  CWindowSharedData* const windows = sharedData.get();
  CWindowRenderer* const main = windows ? windows->getMainAppWindow() : nullptr;
  if (!main || main->isEmbedded)
    return 0;
  CObject* const mainRoot = main->getRootView();
  if (!mainRoot)
    return 0;
  if (long err = mainRoot->runEvent(kCloseWindow))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowRenderer::onPerformCloseWindow() {
  bool const isPumping = CWindowSharedData::isProcessingEvents();
  CWindowSharedData* const windows = sharedData.get();
  if (isPumping) {
    // The pump counts this window as gone; the close itself runs once the pump has returned.
    isClosePending = true;
    if (windows)
      windows->refreshOpenWindowState();
    CAttributeMap params;
    runEventBridged(getFullName(), CString("perform-close-window"), params);
    return 0;
  }
  isClosed = true;
  // What lay under the pointer has changed: a double click begun before goes no further.
  if (windows && !isHelperWindow)
    windows->dropAim();
  if (isPopupWindow && windows) {
    CString const ownerName = windows->getPopupOwnerName();
    if (CObject* owner = ownerName.isEmpty() ? nullptr : findObjectInternal(ownerName)) {
      if (long err = owner->runEvent(CString("popup-closed")))
        return QEL_PASS_ERROR(err, getFullName());
    }
    windows->setPopupWindow(nullptr, nullptr);
  }
  returnKeysFromPopup();
  if (long err = destroyWindow(true))
    return QEL_PASS_ERROR(err, getFullName());
  if (CObject* closing = getRootView())
    closing->releaseBridged();
  return 0;
}

} // namespace qel
