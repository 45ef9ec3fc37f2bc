// The settings windows as a user uses them: opened from the test window, clicked and typed.

#include <gtest/gtest.h>

#include "plugins/Merivane/UserInterfaceSupport.h"

namespace {

// The titles of the labels that a ruler shows, in the order it made them.
std::vector<std::string> rulerLabels(Editor& e, char const* ruler) {
  std::vector<std::string> out;
  CObject* r = e.find(ruler);
  if (!r)
    return {"(no ruler)"};
  for (int i = 0; i < r->getChilds().getCount(); ++i) {
    auto* label = qel::detail::objectAs<qel::CView>(r->getChilds()[i].Ptr);
    if (label && label->getName() == "label" && label->opacity > 0.0)
      out.push_back(text(label->getStringAttribute(CString("title"))));
  }
  return out;
}

// Today as the update check writes it: "Dec 13, 2026".
std::string today() {
  std::time_t const now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  static char const* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return std::string(months[local.tm_mon]) + " " + std::to_string(local.tm_mday) + ", " + std::to_string(local.tm_year + 1900);
}

// The scale goes to the local store for the next start of the library, and the update check
// opens our version page (built from the project's shared data) in the browser, nothing fetched.
TEST(UserInterfaceEditor, TheSettingsWindowStoresTheScaleAndOpensTheVersionPage) {
  qeltest::FakePrograms fakes;
  fakes.add("xdg-open");
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  e.desktop.setPassLaunches(true);
  ASSERT_NE(openWindow(e, "ui:win-settings", "settings"), nullptr);
  std::string const w = "ui.test-window.host.settings";
  std::string const page = "https://quelmar.example/merivane/version?v=1.0.0";
  EXPECT_EQ(attribute(e, w + ".update.check", "title"), "Check for Merivane update");
  EXPECT_EQ(attribute(e, w + ".update.date.url-opener", "url"), page);
  EXPECT_EQ(attribute(e, w + ".plugin-tech", "title"), "VST3 PlugIn Technology by Steinberg");

  ASSERT_TRUE(click(e, w + ".row.scale.button2"));
  e.run(0.1);
  EXPECT_EQ(text(qel::AppDataLocal.getString(CString("ui-scale"), CString())), "1.2500");
  EXPECT_EQ(attribute(e, w + ".row.scale", "active-button"), "2");
  EXPECT_EQ(qel::LocalSettings.uiScale, 1.0) << "the running editor keeps its scale";
  ASSERT_TRUE(click(e, w + ".row.scale.button1"));
  e.run(0.1);
  EXPECT_EQ(text(qel::AppDataLocal.getString(CString("ui-scale"), CString())), "1.0000");

  // The product card's next and previous buttons come back to the one entry.
  for (char const* button : {".products.nav.next", ".products.nav.prev"}) {
    ASSERT_TRUE(click(e, w + button)) << button;
    EXPECT_EQ(attribute(e, w + ".products.caption", "title"), "Merivane") << button;
    EXPECT_EQ(attribute(e, w + ".products.plugin-infolist", "current-url"), "https://quelmar.example/merivane/") << button;
  }

  ASSERT_TRUE(click(e, w + ".update.check"));
  int pid = 0;
  std::vector<std::string> args;
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(fakes.recorded("xdg-open", pid, args) && qeltest::isReaped(pid)) && std::chrono::steady_clock::now() < end)
    e.loop.runOnce(0.05);
  ASSERT_TRUE(fakes.recorded("xdg-open", pid, args));
  EXPECT_EQ(args, std::vector<std::string>{page});
  EXPECT_EQ(attribute(e, w + ".update.date", "title"), "(last checked on " + today() + ")");
  saveSurfaces(e.desktop, "user-interface-settings-checked");
  EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
}

// A button made from "ui:button" with a compact width is as wide as its title at every scale: the
// caption's text with its padding (6 units a side) and the button's inner border (2 a side); a
// fixed width stays as given. The settings windows' selectors, whose buttons are compact, fit
// every title side by side.
TEST(UserInterfaceEditor, ACompactButtonIsAsWideAsItsTitleAtEveryScale) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_EQ(e.windowError, "");
    struct Made {
      char const* name;
      char const* title;
      char const* width;
    } const made[] = {{"short", "80%", "compact"}, {"long", "A much longer title", "compact"}, {"fixed", "Press", "64"}};
    std::map<std::string, double> widths;
    for (Made const& m : made) {
      qel::CAttributeMap values = attributes({{"title", m.title}, {"width", m.width}, {"placement", "top"}});
      qel::cptr<CObject*> object;
      ASSERT_EQ(firstLine(e.host->createChild<CObject>(object, CString("ui:button"), CString(m.name), true, &values)), "");
    }
    e.run(0.2);
    for (Made const& m : made) {
      SCOPED_TRACE(m.name);
      std::string const path = std::string("ui.test-window.host.") + m.name;
      auto* button = qel::detail::objectAs<qel::CView>(e.find(path.c_str()));
      auto* caption = qel::detail::objectAs<qel::CView>(e.find((path + ".caption").c_str()));
      ASSERT_NE(button, nullptr);
      ASSERT_NE(caption, nullptr);
      double const text = caption->getDoubleAttribute(CString("compact-width")) * scale;
      EXPECT_GT(text, 8.0 * scale);
      if (std::string(m.width) == "compact") {
        // Each border is rounded to whole pixels on its own.
        EXPECT_GE(button->getDrawSizeX(), text + 16 * scale - 2.0);
        EXPECT_LE(button->getDrawSizeX(), text + 16 * scale + 3.0);
      } else
        EXPECT_NEAR(button->getDrawSizeX(), std::round(64 * scale), 1.0);
      EXPECT_GE(caption->getDrawSizeX(), text - 0.5) << "the title fits";
      EXPECT_NEAR(caption->getDrawOriginX() + caption->getDrawSizeX() / 2, button->getDrawOriginX() + button->getDrawSizeX() / 2,
                  1.0)
          << "centred";
      widths[m.name] = button->getDrawSizeX();
    }
    EXPECT_GT(widths["long"], widths["short"] + 40 * scale);

    for (auto const& [tag, name, selector, count] :
         {std::tuple<char const*, char const*, char const*, int>{"ui:win-settings", "settings", "row.scale", 3},
          {"ui:win-global-settings", "global-settings", "row.fps", 5}}) {
      SCOPED_TRACE(tag);
      ASSERT_NE(openWindow(e, tag, name), nullptr);
      double right = -1.0;
      for (int i = 0; i < count; ++i) {
        std::string const path = std::string("ui.test-window.host.") + name + "." + selector + ".button" + std::to_string(i);
        auto* button = qel::detail::objectAs<qel::CView>(e.find(path.c_str()));
        auto* caption = qel::detail::objectAs<qel::CView>(e.find((path + ".caption").c_str()));
        ASSERT_NE(button, nullptr) << path;
        ASSERT_NE(caption, nullptr) << path;
        double const text = caption->getDoubleAttribute(CString("compact-width")) * scale;
        // Each border is rounded to whole pixels on its own.
        EXPECT_GE(button->getDrawSizeX(), text + 16 * scale - 2.0) << path;
        EXPECT_LE(button->getDrawSizeX(), text + 16 * scale + 3.0) << path;
        EXPECT_GE(button->getDrawOriginX(), right - 0.5) << path << " overlaps the button before it";
        right = button->getDrawOriginX() + button->getDrawSizeX();
      }
    }
    // The question's buttons fit a long confirming title.
    ASSERT_NE(openWindow(e, "ui:win-confirmation", "question",
                         {{"title", "Set as Default?"}, {"title-message", "Use this preset as default preset?"},
                          {"title-confirm", "[B]Set as Default[/B]"}, {"owner-window", "ui.test-window"}}),
              nullptr);
    for (char const* name : {"confirm", "close"}) {
      std::string const path = std::string("ui.test-window.host.question.buttons.") + name;
      auto* button = qel::detail::objectAs<qel::CView>(e.find(path.c_str()));
      auto* caption = qel::detail::objectAs<qel::CView>(e.find((path + ".caption").c_str()));
      ASSERT_NE(button, nullptr) << path;
      ASSERT_NE(caption, nullptr) << path;
      double const text = caption->getDoubleAttribute(CString("compact-width")) * scale;
      // Each border is rounded to whole pixels on its own.
      EXPECT_GE(button->getDrawSizeX(), std::max(text + 16 * scale, 64 * scale) - 2.0) << path;
      EXPECT_GE(caption->getDrawSizeX(), text - 0.5) << path;
    }
    EXPECT_GT(e.find("ui.test-window.host.question.buttons.confirm.caption")->getDoubleAttribute(CString("compact-width")), 64.0);
    saveSurfaces(e.desktop, "user-interface-compact-buttons-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
  }
}

// The shadows of a button made from "ui:button", against their plain form: a light one that falls
// off around the button over its spread (4 units left and right, 2 above, 6 below) and a hard one
// along its right (1) and bottom (2) sides, each the shadow colour at the alpha that the distance
// beyond the button's edge gives (a soft fall-off (1 - d)^1.6 over 6 units, a hard one (1 - d)^0.6
// over 2), times the draw opacity (0.33 and 0.5). They lie under the button: its face and
// everything outside the spread stay as they were. The style's shadow switch takes both away,
// a push the hard one.
TEST(UserInterfaceEditor, AButtonsShadowsFallAroundItWithinTheirSpread) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_EQ(e.windowError, "");
  qel::cptr<CObject*> panel, made;
  qel::CAttributeMap panelValues = attributes(
      {{"placement", "top"}, {"width", "100%"}, {"height", "100%"}, {"image-set", "shared::is.frame"}, {"color", "Panel"}});
  ASSERT_EQ(firstLine(e.host->createChild<CObject>(panel, CString("ui:frame"), CString("panel"), false, &panelValues)), "");
  qel::CAttributeMap values =
      attributes({{"title", "Press"}, {"width", "80"}, {"placement", "top"}, {"alignment-h", "left"}, {"outer-border", "L40 T40"}});
  ASSERT_EQ(firstLine(panel->createChild<CObject>(made, CString("ui:button"), CString("button"), true, &values)), "");
  e.run(0.2);
  std::string const path = "ui.test-window.host.panel.button";
  auto* button = qel::detail::objectAs<qel::CView>(e.find(path.c_str()));
  auto* light = qel::detail::objectAs<qel::CView>(e.find((path + ".shadow-light").c_str()));
  auto* hard = qel::detail::objectAs<qel::CView>(e.find((path + ".shadow").c_str()));
  ASSERT_NE(button, nullptr);
  ASSERT_NE(light, nullptr);
  ASSERT_NE(hard, nullptr);
  qel::platform::COffscreenSurface* surface = surfaceOf(button);
  ASSERT_NE(surface, nullptr);
  CObject* style = e.find("ui.style");
  ASSERT_NE(style, nullptr);
  auto setShadows = [&](bool on) {
    ASSERT_EQ(firstLine(style->setAttribute(CString("ui-shadows"), on ? 1 : 0, true)), "");
    e.run(0.2);
  };

  qel::CRectangle const face = button->getViewArea()->TotalRect;
  ASSERT_EQ(face.x, 40.0);
  ASSERT_EQ(face.y, 40.0);
  ASSERT_EQ(face.width, 80.0);
  ASSERT_EQ(face.height, 24.0);
  EXPECT_LT(light->zIndex, button->zIndex) << "under the button";
  EXPECT_LT(hard->zIndex, button->zIndex) << "under the button";
  // Each covers the button, grown by its spread.
  struct Spread {
    qel::CView* view;
    double left, top, right, bottom;
  } const spreads[] = {{light, 4, 2, 4, 6}, {hard, 0, 0, 1, 2}};
  for (Spread const& s : spreads) {
    qel::CRectangle const r = s.view->getViewArea()->TotalRect;
    EXPECT_EQ(r.x, face.x - s.left);
    EXPECT_EQ(r.y, face.y - s.top);
    EXPECT_EQ(r.width, face.width + s.left + s.right);
    EXPECT_EQ(r.height, face.height + s.top + s.bottom);
    EXPECT_EQ(s.view->getViewArea()->ClipRect, r) << "not cut by the button";
  }

  // The square around the button that the tests read.
  int const x0 = 30, y0 = 30, x1 = 130, y1 = 80;
  using Picture = std::vector<std::array<int, 3>>;
  auto picture = [&] {
    Picture out;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint32_t const c = surface->getPixel(x, y);
        out.push_back({int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)});
      }
    return out;
  };
  setShadows(false);
  EXPECT_TRUE(light->getBoolAttribute(CString("is-hidden")));
  EXPECT_TRUE(hard->getBoolAttribute(CString("is-hidden")));
  Picture const plain = picture();
  setShadows(true);
  EXPECT_FALSE(light->getBoolAttribute(CString("is-hidden")));
  EXPECT_FALSE(hard->getBoolAttribute(CString("is-hidden")));
  Picture const shadowed = picture();
  saveSurfaces(e.desktop, "button-shadows");

  // The plain form: the alpha of a shadow frame over a rectangle, with corners of c pixels.
  auto alphaOf = [](qel::CRectangle const& r, double c, double power, double x, double y) {
    double const dx = std::max({0.0, r.x + c - x, x - (r.x + r.width - c)});
    double const dy = std::max({0.0, r.y + c - y, y - (r.y + r.height - c)});
    double const d = std::sqrt(dx * dx + dy * dy) / c;
    return d >= 1.0 ? 0.0 : std::pow(1.0 - d, power);
  };
  int colours[2][3];
  for (int i = 0; i < 2; ++i) {
    qel::CColor const* colour = button->colors->findColor(CString(i == 0 ? "ShadowLight" : "Shadow"));
    ASSERT_NE(colour, nullptr);
    colour->getRGB(colours[i][0], colours[i][1], colours[i][2], 0);
  }
  auto expected = [&](Picture const& under, bool withHard) {
    Picture out = under;
    qel::CRectangle const lightRect = light->getViewArea()->TotalRect, hardRect = hard->getViewArea()->TotalRect;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        bool const onFace = x >= face.x && x < face.x + face.width && y >= face.y && y < face.y + face.height;
        if (onFace)
          continue;
        std::array<int, 3>& p = out[size_t((y - y0) * (x1 - x0) + (x - x0))];
        double const a[2] = {0.33 * alphaOf(lightRect, 6, 1.6, x + 0.5, y + 0.5),
                             withHard ? 0.5 * alphaOf(hardRect, 2, 0.6, x + 0.5, y + 0.5) : 0.0};
        for (int c = 0; c < 3; ++c) {
          double v = p[size_t(c)];
          for (int i = 0; i < 2; ++i)
            v += (colours[i][c] - v) * a[i];
          p[size_t(c)] = int(std::lround(v));
        }
      }
    return out;
  };
  auto compare = [&](Picture const& got, Picture const& want, char const* what) {
    SCOPED_TRACE(what);
    int darker = 0, faults = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        size_t const i = size_t((y - y0) * (x1 - x0) + (x - x0));
        for (int c = 0; c < 3; ++c)
          if (std::abs(got[i][size_t(c)] - want[i][size_t(c)]) > 3 && ++faults <= 10)
            ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << c << ": " << got[i][size_t(c)] << " for "
                          << want[i][size_t(c)];
        darker += got[i][0] < plain[i][0] - 3;
      }
    return darker;
  };
  EXPECT_GT(compare(shadowed, expected(plain, true), "both shadows"), 150) << "the shadows show";
  // Below the button's middle, the light shadow's deepest row and the hard shadow's edge.
  int const mid = int(face.x + face.width / 2);
  EXPECT_LT(shadowed[size_t((int(face.y + face.height) - y0) * (x1 - x0) + (mid - x0))][0],
            plain[size_t((int(face.y + face.height) - y0) * (x1 - x0) + (mid - x0))][0] - 10);

  // A push takes the hard shadow away, a release brings it back.
  using Type = qel::platform::CMouseInput::Type;
  qel::platform::CMouseInput in;
  in.position = qel::CPoint{surface->getFrame().x + face.x + face.width / 2, surface->getFrame().y + face.y + face.height / 2};
  e.desktop.injectMouse(*surface, in);
  in.type = Type::Press;
  in.button = 1;
  in.buttons = qel::platform::ButtonLeft;
  e.desktop.injectMouse(*surface, in);
  e.run(0.2);
  EXPECT_TRUE(hard->getBoolAttribute(CString("is-hidden")));
  EXPECT_FALSE(light->getBoolAttribute(CString("is-hidden")));
  Picture const pushed = picture();
  saveSurfaces(e.desktop, "button-shadows-pushed");
  Picture pushedWant = expected(plain, false);
  // The face itself shows the pushed look; only the outside is compared.
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (x >= face.x && x < face.x + face.width && y >= face.y && y < face.y + face.height)
        pushedWant[size_t((y - y0) * (x1 - x0) + (x - x0))] = pushed[size_t((y - y0) * (x1 - x0) + (x - x0))];
  compare(pushed, pushedWant, "pushed");
  in.type = Type::Release;
  in.buttons = 0;
  e.desktop.injectMouse(*surface, in);
  e.run(0.2);
  EXPECT_FALSE(hard->getBoolAttribute(CString("is-hidden")));
  // The pointer leaves, so that the face loses its hover look.
  in.type = Type::Move;
  in.position = qel::CPoint{surface->getFrame().x + 5, surface->getFrame().y + 5};
  e.desktop.injectMouse(*surface, in);
  e.run(0.5);
  compare(picture(), shadowed, "released");

  // Off again: not a pixel of them is left.
  setShadows(false);
  EXPECT_EQ(picture(), plain);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The frame rate reaches the running renderers and timers at once; each check box turns its
// shared item over in the global store, and the object that reads it follows.
TEST(UserInterfaceEditor, GlobalSettingsReachTheRunningEditor) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:win-global-settings", "global-settings"), nullptr);
  std::string const w = "ui.test-window.host.global-settings";
  auto period = [&](std::string const& timer) {
    auto* t = qel::detail::objectAs<qel::CUpdateTimer>(e.find(timer.c_str()));
    return t ? t->interval : -2;
  };
  for (auto const& [button, fps, ms] : {std::tuple<char const*, char const*, int>{"button4", "60", 17}, {"button2", "40", 25}}) {
    SCOPED_TRACE(fps);
    ASSERT_TRUE(click(e, w + ".row.fps." + button));
    e.run(0.1);
    EXPECT_EQ(text(qel::AppDataGlobal.getString(CString("frames-per-second"), CString())), fps);
    EXPECT_EQ(attribute(e, "ui.global-settings", "frames-per-second"), fps);
    for (std::string const& renderer : {w + ".window-renderer", std::string("ui.test-window.window-renderer")}) {
      EXPECT_EQ(attribute(e, renderer, "fps"), fps) << renderer;
      EXPECT_EQ(period(renderer + ".render-timer"), ms) << renderer;
      EXPECT_EQ(period(renderer + ".cursor-timer.update-timer"), ms) << renderer;
    }
  }

  struct Box {
    char const* button;
    char const* item;
    char const* reader;
  } const boxes[] = {
      {"radial-knob-mode", "radial-knob-mode", "ui.global-settings"},
      {"show-knob-labels", "show-knob-labels", "ui.global-settings"},
      {"mouse-wheel-on-lists", "is-mouse-wheel-on-lists", "ui.global-settings"},
      {"virtual-keyboard", "show-virtual-keyboard", "ui.global-settings"},
      {"tablet-mode", "tablet-mode", "ui.global-settings"},
      {"flat-panels", "ui-flat-panels", "ui.style"},
      {"shadows", "ui-shadows", "ui.style"},
      {"spotlight", "ui-spotlight", "ui.style"},
      {"textures", "ui-textures", "ui.style"},
      {"flat-meters", "ui-flat-meters", "ui.style"},
  };
  // What a check box draws, away from the pointer (which would light it up).
  auto face = [&](std::string const& path) {
    std::vector<uint32_t> pixels;
    auto* view = qel::detail::objectAs<qel::CView>(e.find(path.c_str()));
    qel::platform::COffscreenSurface* surface = view ? surfaceOf(view) : nullptr;
    if (!surface)
      return pixels;
    qel::platform::CMouseInput away;
    away.position = qel::CPoint{surface->getFrame().x + 1, surface->getFrame().y + 1};
    e.desktop.injectMouse(*surface, away);
    e.run(0.3);
    for (int y = int(view->getDrawOriginY()); y < int(view->getDrawOriginY() + view->getDrawSizeY()); ++y)
      for (int x = int(view->getDrawOriginX()); x < int(view->getDrawOriginX() + view->getDrawSizeX()); ++x)
        pixels.push_back(surface->getPixel(x, y));
    return pixels;
  };
  for (Box const& box : boxes) {
    SCOPED_TRACE(box.button);
    CObject* reader = e.find(box.reader);
    ASSERT_NE(reader, nullptr);
    bool const before = reader->getBoolAttribute(CString(box.item));
    std::map<bool, std::vector<uint32_t>> faces;
    faces[before] = face(w + "." + box.button);
    for (bool const expected : {!before, before}) {
      ASSERT_TRUE(click(e, w + "." + box.button));
      e.run(0.05);
      std::vector<uint32_t> const drawn = face(w + "." + box.button);
      ASSERT_FALSE(drawn.empty());
      auto differing = [&](std::vector<uint32_t> const& other) {
        size_t n = 0;
        for (size_t i = 0; i < drawn.size() && i < other.size(); ++i)
          n += drawn[i] != other[i];
        return n;
      };
      if (faces.count(expected))
        EXPECT_EQ(differing(faces[expected]), 0u) << "the same state draws the same face";
      else
        faces[expected] = drawn;
      EXPECT_GT(differing(faces[!expected]), drawn.size() / 4) << "on and off look alike";
      saveSurfaces(e.desktop, std::string("user-interface-global-settings-") + box.button + (expected ? "-on" : "-off"));
      EXPECT_EQ(text(qel::AppDataGlobal.getString(CString(box.item), CString())), expected ? "true" : "false");
      EXPECT_EQ(reader->getBoolAttribute(CString(box.item)), expected);
      EXPECT_EQ(e.find((w + "." + box.button).c_str())->getBoolAttribute(CString("is-active")), expected);
      if (std::string(box.item) == "ui-flat-meters") {
        CObject* meter = e.find("ui.main-window.main-container.level-meter");
        ASSERT_NE(meter, nullptr);
        EXPECT_EQ(meter->getBoolAttribute(CString("is-flat")), expected);
      }
    }
  }
  saveSurfaces(e.desktop, "user-interface-global-settings");
  EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
}

// A choice from an input's list is one undo step of the instance, and the lists of channels
// that the meters show follow it.
TEST(UserInterfaceEditor, RoutingAnInputToChannelCIsOneUndoStep) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:win-channel-routing", "routing"), nullptr);
  std::string const w = "ui.test-window.host.routing.columns.";
  // Each input and output shows the channel it feeds, none in its error state.
  for (std::string const array : {"in-routing-column.in-routing", "out-routing-column.out-routing"})
    for (auto const& [clone, letter] : {std::pair<char const*, char const*>{".object0", "C"}, {".object1", "D"}}) {
      EXPECT_EQ(attribute(e, w + array + clone, "object-value-title"), letter) << array << clone;
      auto* button = qel::detail::objectAs<qel::CView>(e.find((w + array + clone + ".button").c_str()));
      ASSERT_NE(button, nullptr);
      EXPECT_FALSE(button->isStateActive(CString("error"))) << array << clone;
    }
  EXPECT_EQ(valuesOf(e, "ui.active-channels"), (std::vector<std::string>{"C", "D"}));
  // A stereo track: the inputs are the host's L and R, the meter letters the channels C and D
  // they feed, and the channel ruler's hint names both.
  std::string const ruler = "ui.main-window.main-container.ruler-channels";
  EXPECT_EQ(attribute(e, w + "in-routing-column.in-routing.object0", "object-title"), "L");
  EXPECT_EQ(attribute(e, w + "in-routing-column.in-routing.object1", "object-title"), "R");
  EXPECT_EQ(attribute(e, ruler, "hint"), "Channels on the level meter: L[SUP]C[/SUP], R[SUP]D[/SUP]");

  // The second input's button opens the list of channels, where the user picks C.
  int const steps = undoSteps(e.inst);
  std::string const right = w + "in-routing-column.in-routing.object1.button";
  ASSERT_TRUE(click(e, right));
  e.run(0.2);
  CObject* popup = popupOf(e.find(right.c_str()));
  ASSERT_NE(popup, nullptr) << "the button opens its list";
  CObject* list = e.find((text(popup->getFullName()) + ".list").c_str());
  std::vector<std::string> const rows = rowsOf(list);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], "---");
  EXPECT_EQ(rows[1], "C");
  std::string const popupName = text(popup->getFullName());
  size_t const windowsBefore = e.desktop.getSurfaces().size();
  ASSERT_TRUE(clickRow(e, list, 1));
  e.run(0.5);
  EXPECT_EQ(e.find(popupName.c_str()), nullptr) << "the pick closes the list";
  EXPECT_EQ(e.desktop.getSurfaces().size(), windowsBefore - 1);
  EXPECT_EQ(e.inst.param("plugin.modMain.io-params.in-routing", 0, 1), 1.0);
  EXPECT_EQ(undoSteps(e.inst), steps + 1);
  EXPECT_EQ(attribute(e, w + "in-routing-column.in-routing.object1", "object-value-title"), "C");
  EXPECT_EQ(valuesOf(e, "ui.active-channels"), std::vector<std::string>{"C"});
  EXPECT_EQ(valuesOf(e, "ui.routing-labels"), std::vector<std::string>{"(L+R)[SUP]C[/SUP]"});
  e.run(0.2);
  EXPECT_EQ(rulerLabels(e, ruler.c_str()), std::vector<std::string>{"C"});
  EXPECT_EQ(attribute(e, ruler, "hint"), "Channels on the level meter: (L+R)[SUP]C[/SUP]");
  saveSurfaces(e.desktop, "user-interface-routing");

  // Undone whole.
  qel::CStructArray<CString, 32> names;
  int position = -1;
  e.inst.core.InterfaceBase->getUndoHistory(names, position);
  e.inst.core.InterfaceBase->setUndoHistoryPos(position - 1, true);
  e.run(0.1);
  EXPECT_EQ(e.inst.param("plugin.modMain.io-params.in-routing", 0, 1), 2.0);
  EXPECT_EQ(valuesOf(e, "ui.active-channels"), (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
}

// A name typed into the label or group-name window (Return keeps it) is the instance's: the
// lists of inputs and groups show it.
TEST(UserInterfaceEditor, NamesTypedInTheirWindowsReachTheInstance) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  struct Case {
    char const* tag;
    char const* name;
    char const* list;
    std::vector<std::string> before, after;
  } const cases[] = {
      {"ui:win-channel-label-setup", "chanlabels", "ui.audio-ins", {"L", "R"}, {"Kick", "R"}},
      {"ui:win-group-name-setup", "groupnames", "ui.audio-groups", {"1", "2", "3", "4", "5", "6", "7", "8"},
       {"Kick", "2", "3", "4", "5", "6", "7", "8"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.tag);
    ASSERT_NE(openWindow(e, c.tag, c.name), nullptr);
    std::string const box = std::string("ui.test-window.host.") + c.name + ".names-column.names.object0.box.name";
    EXPECT_EQ(valuesOf(e, c.list), c.before);
    EXPECT_EQ(attribute(e, box, "title"), c.before[0]);
    int const steps = undoSteps(e.inst);
    ASSERT_TRUE(click(e, box));
    type(e, box, {'K', 'i', 'c', 'k', 0x7F06});
    EXPECT_EQ(valuesOf(e, c.list), c.after);
    EXPECT_EQ(attribute(e, box, "title"), "Kick");
    EXPECT_EQ(undoSteps(e.inst), steps + 1);
  }
  EXPECT_EQ(valuesOf(e, "ui.routing-labels"), (std::vector<std::string>{"Kick[SUP]C[/SUP]", "R[SUP]D[/SUP]"}));
  saveSurfaces(e.desktop, "user-interface-names");
  EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
}

// Every list scrolls: its scroller stays 0 units wide while the list fits and shows (22 units)
// once it does not; the bar's arrows then move the list.
TEST(UserInterfaceEditor, EveryListScrollsOnceItDoesNotFit) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  struct List {
    char const* tag;
    char const* name;
    char const* list; // the scrolled view, under the window's root
  } const lists[] = {
      {"ui:win-channel-routing", "routing", "columns"},
      {"ui:win-channel-label-setup", "chanlabels", "names-column"},
      {"ui:win-group-name-setup", "groupnames", "names-column"},
      {"ui:win-whatsnew", "whatsnew", "history-list"},
  };
  for (List const& l : lists) {
    SCOPED_TRACE(l.tag);
    ASSERT_NE(openWindow(e, l.tag, l.name), nullptr);
    std::string const list = std::string("ui.test-window.host.") + l.name + "." + l.list;
    auto* holder = qel::detail::objectAs<qel::CView>(e.find((list + ".scroller-v").c_str()));
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(e.find((list + ".scroller-v.bar").c_str()), nullptr);
    EXPECT_EQ(holder->getDrawSizeX(), 0.0) << "fits";
    CObject* scrolled = e.find(list.c_str());
    ASSERT_EQ(firstLine(scrolled->setAttribute(CString("max-height"), CString("40"), true)), "");
    e.run(0.4);
    EXPECT_EQ(holder->getDrawSizeX(), 22.0) << "does not fit";
    EXPECT_LT(scrolled->getDoubleAttribute(CString("ratio-y")), 1.0);
    EXPECT_EQ(scrolled->getDoubleAttribute(CString("offset-y")), 0.0);
    CObject* bar = e.find((list + ".scroller-v.bar").c_str());
    qel::CAttributeMap down = attributes({{"delta", "1"}});
    ASSERT_EQ(firstLine(bar->runEvent(CString("scroll-start"), down)), "");
    e.run(0.3);
    ASSERT_EQ(firstLine(bar->runEvent(CString("scroll-stop"))), "");
    EXPECT_GT(scrolled->getDoubleAttribute(CString("offset-y")), 0.0);
  }
  saveSurfaces(e.desktop, "user-interface-scrolled");
  EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
}

void dragFrom(Editor& e, qel::platform::COffscreenSurface* surface, qel::CPoint from, qel::CPoint by);

// The user grabs the window on `surface` where its own frame shows (a point where no view of it
// lies over its root view), drags it by `by` in steps and lets go; without a movement, a click on
// the frame. False when the window shows no frame to grab.
bool dragWindow(Editor& e, qel::platform::COffscreenSurface* surface, qel::CPoint by) {
  qel::CRectangle const frame = surface->getFrame();
  CObject* const root = windowOnSurface(e.root, surface);
  qel::CPoint from{-1, -1};
  for (int y = 0; y < int(frame.height) && from.x < 0; ++y)
    for (int x = 0; x < int(frame.width) && from.x < 0; ++x)
      if (e.windows->getViewAt(frame.x + x, frame.y + y, false) == root)
        from = qel::CPoint{double(x), double(y)};
  if (from.x < 0)
    return false;
  dragFrom(e, surface, from, by);
  return true;
}

// The user presses at `from` in the window on `surface`, drags the pointer by `by` in steps and
// lets go.
void dragFrom(Editor& e, qel::platform::COffscreenSurface* surface, qel::CPoint from, qel::CPoint by) {
  using Type = qel::platform::CMouseInput::Type;
  qel::CRectangle const frame = surface->getFrame();
  qel::platform::CMouseInput in;
  in.position = qel::CPoint{frame.x + from.x, frame.y + from.y};
  auto send = [&](Type type, uint32_t buttons) {
    in.type = type;
    in.button = 1;
    in.buttons = buttons;
    e.desktop.injectMouse(*surface, in);
  };
  send(Type::Move, 0);
  send(Type::Press, qel::platform::ButtonLeft);
  for (int step = 1; step <= 4; ++step) {
    in.position = qel::CPoint{frame.x + from.x + by.x * step / 4, frame.y + from.y + by.y * step / 4};
    send(Type::Move, qel::platform::ButtonLeft);
  }
  send(Type::Release, 0);
  e.run(0.05);
}

// Each window opens where the user left it: its place relative to the window that opened it is
// kept under its id when it goes (in the global store for the label and group-name windows). A
// window that the user only worked in, without dragging it, keeps no place.
TEST(UserInterfaceEditor, ReopenedWindowsComeBackWhereTheUserLeftThem) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  CObject* main = e.find("ui.test-window");
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(firstLine(main->setAttribute(CString("window-position-id"), CString("plugin"), true)), "");
  struct Window {
    char const* tag;
    char const* id;
    bool global;
  } const windows[] = {
      {"ui:win-settings", "settings", false},       {"ui:win-global-settings", "global-settings", false},
      {"ui:win-channel-routing", "routing", false}, {"ui:win-channel-label-setup", "chanlabels", true},
      {"ui:win-group-name-setup", "groupnames", true}, {"ui:win-whatsnew", "whatsnew", false},
  };
  int n = 0;
  for (Window const& w : windows) {
    SCOPED_TRACE(w.tag);
    ++n;
    CObject* root = openWindow(e, w.tag, w.id);
    ASSERT_NE(root, nullptr);
    qel::platform::COffscreenSurface* surface = surfaceOf(root);
    ASSERT_NE(surface, nullptr);
    std::string const key = std::string("winpos-plugin-") + w.id;
    qel::CAppData& store = w.global ? static_cast<qel::CAppData&>(qel::AppDataGlobal) : static_cast<qel::CAppData&>(qel::AppDataLocal);
    ASSERT_EQ(firstLine(store.setString(CString(key.c_str()), CString(), nullptr)), "");
    // Clicked on its frame and closed: the place it was given is not the user's.
    qel::CRectangle const first = surface->getFrame();
    ASSERT_TRUE(dragWindow(e, surface, qel::CPoint{0, 0})) << "no frame to grab";
    ASSERT_TRUE(click(e, std::string("ui.test-window.host.") + w.id + ".title-bar.close"));
    e.run(0.2);
    EXPECT_EQ(text(store.getString(CString(key.c_str()), CString())), "") << key << " stored without a drag";
    root = openWindow(e, w.tag, w.id);
    ASSERT_NE(root, nullptr);
    surface = surfaceOf(root);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->getFrame().y, first.y);
    // The user drags it by its frame by 30 * n and 20 + n pixels and closes it with its button.
    ASSERT_TRUE(dragWindow(e, surface, qel::CPoint{30.0 * n, 20.0 + n}));
    EXPECT_EQ(surface->getFrame().x, first.x + 30 * n) << "the drag did not move the window";
    ASSERT_TRUE(click(e, std::string("ui.test-window.host.") + w.id + ".title-bar.close"));
    e.run(0.2);
    EXPECT_EQ(e.find((std::string("ui.test-window.host.") + w.id).c_str()), nullptr) << "closed";
    EXPECT_NE(text(store.getString(CString(key.c_str()), CString())), "") << key;

    root = openWindow(e, w.tag, w.id);
    ASSERT_NE(root, nullptr);
    surface = surfaceOf(root);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->getFrame().x, first.x + 30 * n);
    EXPECT_EQ(surface->getFrame().y, first.y + 20 + n);
    ASSERT_TRUE(click(e, std::string("ui.test-window.host.") + w.id + ".title-bar.close"));
    e.run(0.2);
  }
  EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
}

// Every window moves by its title and by the labels and texts in it, one to one, as by its frame;
// its controls keep their presses: Close pressed and dragged off moves the window nowhere and
// leaves it open.
TEST(UserInterfaceEditor, WindowsMoveByTheirTitleAndLabelsAndControlsKeepTheirPresses) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  struct Window {
    char const* tag;
    char const* id;
    std::vector<char const*> handles; // views that take no input
  } const windows[] = {
      {"ui:win-settings", "settings", {"title-bar.title", "row.label", "products.text", "title-bar"}},
      {"ui:win-global-settings", "global-settings", {"title-bar.title"}},
      {"ui:win-channel-routing", "routing", {"title-bar.title"}},
      {"ui:win-channel-label-setup", "chanlabels", {"title-bar.title"}},
      {"ui:win-group-name-setup", "groupnames", {"title-bar.title"}},
      {"ui:win-whatsnew", "whatsnew", {"title-bar.title"}},
  };
  for (Window const& w : windows) {
    SCOPED_TRACE(w.tag);
    CObject* root = openWindow(e, w.tag, w.id);
    ASSERT_NE(root, nullptr);
    qel::platform::COffscreenSurface* surface = surfaceOf(root);
    ASSERT_NE(surface, nullptr);
    std::string const path = std::string("ui.test-window.host.") + w.id + ".";
    auto pressPoint = [&](std::string const& part) {
      auto* view = qel::detail::objectAs<qel::CView>(e.find((path + part).c_str()));
      EXPECT_NE(view, nullptr) << part;
      qel::CRectangle const r = view ? view->getViewArea()->TotalRect : qel::CRectangle{};
      // The title bar's own free part lies left of its Close button, right of the title.
      double const x = part == "title-bar" ? r.x + r.width * 0.6 : r.x + r.width / 2;
      return qel::CPoint{std::floor(x), std::floor(r.y + r.height / 2)};
    };
    for (char const* handle : w.handles) {
      SCOPED_TRACE(handle);
      qel::CRectangle const before = surface->getFrame();
      dragFrom(e, surface, pressPoint(handle), qel::CPoint{36, 24});
      EXPECT_EQ(surface->getFrame().x, before.x + 36) << "the window did not follow the pointer";
      EXPECT_EQ(surface->getFrame().y, before.y + 24);
    }
    qel::CRectangle const before = surface->getFrame();
    dragFrom(e, surface, pressPoint("title-bar.close"), qel::CPoint{0, 40});
    EXPECT_EQ(surface->getFrame().x, before.x) << "a press on Close moved the window";
    EXPECT_EQ(surface->getFrame().y, before.y);
    ASSERT_NE(e.find((path.substr(0, path.size() - 1)).c_str()), nullptr) << "a press on Close let go off it closed the window";
    ASSERT_TRUE(click(e, path + "title-bar.close"));
    e.run(0.2);
  }
  EXPECT_EQ(faultsIn(e.console.lines), std::vector<std::string>());
}

} // namespace
