// The main window as a user meets it: what it draws of the audio side and of the user's input,
// its edit boxes, window buttons, drags, read-outs, group selector and "Copy to".

#include <gtest/gtest.h>

#include "plugins/Merivane/UserInterfaceSupport.h"

namespace {

// What a window's views would draw beyond where they may draw: a shown caption's text wider than
// its box or reaching outside its visible part (the part the clipping of its ancestors leaves), a
// knob's frame outside the knob's. One line for each.
std::vector<std::string> drawnOutsideTheirViews(qel::CView* root) {
  std::vector<std::string> faults;
  auto inside = [](qel::CRectangle const& inner, qel::CRectangle const& outer) {
    double const e = 0.5;
    return inner.x >= outer.x - e && inner.y >= outer.y - e && inner.x + inner.width <= outer.x + outer.width + e &&
           inner.y + inner.height <= outer.y + outer.height + e;
  };
  auto box = [](qel::CRectangle const& r) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%.1f,%.1f %.1fx%.1f", r.x, r.y, r.width, r.height);
    return std::string(buffer);
  };
  std::vector<qel::CObject*> pending{root};
  while (!pending.empty()) {
    qel::CObject* object = pending.back();
    pending.pop_back();
    auto* view = qel::detail::objectAs<qel::CView>(object);
    if (view && (view->getBoolAttribute(CString("is-hidden")) || !(view->cumulativeOpacity > 0.0)))
      continue; // nothing of it is drawn
    for (int i = 0; i < object->getChilds().getCount(); ++i)
      pending.push_back(object->getChilds()[i].Ptr);
    if (!view || !view->getViewArea())
      continue;
    qel::CRectangle const total = view->getViewArea()->TotalRect, clip = view->getViewArea()->ClipRect;
    std::string const name = qeltest::text(view->getFullName());
    if (auto* caption = qel::detail::objectAs<qel::CCaption>(view)) {
      if (caption->title.isEmpty() || !(total.width > 0.0))
        continue;
      if (caption->measuredWidth > total.width + 0.5)
        faults.push_back(name + ": text " + std::to_string(caption->measuredWidth) + " wide in a box " +
                         std::to_string(total.width) + " wide");
      // The glyphs: from the pen start, as wide as measured, from the capitals' top to the
      // baseline (the labels here have no descenders).
      double const capTop = caption->preparedBaseline - (caption->metrics[0] - caption->metrics[2]);
      qel::CRectangle const glyphs{caption->preparedPenX, capTop, caption->measuredWidth,
                                   caption->preparedBaseline - capTop};
      if (!inside(glyphs, clip))
        faults.push_back(name + ": text \"" + qeltest::text(caption->title) + "\" at " + box(glyphs) + " drawn only in " +
                         box(clip));
    }
    if (auto* knob = qel::detail::objectAs<qel::CKnob>(view)) {
      qel::CImage const* frame = knob->drawData.frameImage;
      for (int i = 0; frame && i < frame->getLayerCount(); ++i) {
        qel::CImageLayerData const& d = frame->getLayer(i)->data;
        qel::CRectangle const drawn{double(knob->imagePosition.x + d.xOffset), double(knob->imagePosition.y + d.yOffset),
                                    double(d.storedWidth), double(d.storedHeight)};
        if (d.storedWidth > 0 && !inside(drawn, clip))
          faults.push_back(name + ": frame layer " + std::to_string(i) + " " + box(drawn) + " drawn only in " + box(clip));
      }
    }
  }
  return faults;
}

// The main window opens with the editor at every scale the user may choose: its project size times
// the scale, every control laid out inside it with room of its own, nothing logged, and a picture
// of each kept to look at.
TEST(UserInterfaceMainWindow, OpensAtEveryScaleWithEveryControlInside) {
  char const* const controls[] = {
      "top-row.group-selector", "top-row.group-selector.value-selector", "top-row.ab", "top-row.ab-copy", "top-row.reset",
      "top-row.history", "top-row.history.button-undo", "top-row.history.button-redo", "top-row.history.button-select",
      "top-row.bypass", "top-row.group-solo", "top-row.show-all-channels", "preset-row",
      "main-container.level-meter", "main-container.ruler-scale", "main-container.ruler-channels",
      "delay.readout-row.time", "delay.readout-row.unit", "delay.samples-row.samples", "delay.adelay-box", "delay.adelay-box.readout", "delay.sdelay-box",
      "delay.delay-time-mode", "gain.knob", "gain.readout", "window-row.open-settings",
      "window-row.open-global-settings", "window-row.open-routing", "window-row.open-channel-labels",
      "window-row.open-group-names", "window-row.open-whatsnew", "status-line",
  };
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    e.run(0.2);
    auto* window = qel::detail::objectAs<qel::CView>(e.find("ui.main-window"));
    ASSERT_NE(window, nullptr);
    double const w = window->getDrawSizeX(), h = window->getDrawSizeY();
    EXPECT_NEAR(w, std::round(540 * scale), 1.0);
    EXPECT_NEAR(h, std::round(400 * scale), 1.0);
    for (char const* name : controls) {
      auto* view = qel::detail::objectAs<qel::CView>(e.find((std::string("ui.main-window.") + name).c_str()));
      ASSERT_NE(view, nullptr) << name;
      qel::CRectangle const r = view->getViewArea()->TotalRect;
      EXPECT_GT(r.width, 0.0) << name;
      EXPECT_GT(r.height, 0.0) << name;
      EXPECT_GE(r.x, 0.0) << name;
      EXPECT_GE(r.y, 0.0) << name;
      EXPECT_LE(r.x + r.width, w + 0.5) << name;
      EXPECT_LE(r.y + r.height, h + 0.5) << name;
    }
    // Fully drawn: every text shown fits its box and every box lies in the part of the window
    // its view may draw in; the knob's film strip frame fits the knob.
    for (std::string const& fault : drawnOutsideTheirViews(window))
      ADD_FAILURE() << fault;
    saveSurfaces(e.desktop, "main-window-scale-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
}

// Where the main window draws what the audio side and the user did, probed at places computed from
// the laid-out views: the meter's lamps up to the level it reports, the gain knob's middle frame
// at 0 dB, label B in "Selection" after a click on the A/B switch, a control's hint in the status
// line while the pointer is over it.
TEST(UserInterfaceMainWindow, DrawsWhatTheAudioSideAndTheUserDid) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);

  // The gain knob at 0 dB of -12 ... 12 dB shows its middle frame, 42 of 0 ... 84.
  auto* knob = qel::detail::objectAs<qel::CKnob>(m.view("gain.knob"));
  ASSERT_NE(knob, nullptr);
  ASSERT_NE(knob->imageSet, nullptr);
  EXPECT_EQ(knob->drawData.frameImage, knob->imageSet->getImage(42));

  // A -12 dB sine on both channels: the meter reports its level and lights its lamps up to it.
  {
    double const amplitude = std::pow(10.0, -12.0 / 20.0);
    std::vector<std::vector<double>> in(2, std::vector<double>(512)), out(2, std::vector<double>(512));
    long t = 0;
    for (int block = 0; block < 60; ++block) {
      for (auto& channel : in)
        for (size_t i = 0; i < channel.size(); ++i)
          channel[i] = amplitude * std::sin(2.0 * M_PI * 1000.0 * double(t + long(i)) / 48000.0);
      t += 512;
      e.inst.run(in, out);
      if (block % 10 == 9)
        e.run(0.05);
    }
    e.run(0.3);
  }
  auto* meter = qel::detail::objectAs<qel::CLevelMeter>(m.view("main-container.level-meter"));
  ASSERT_NE(meter, nullptr);
  double const level = meter->getDoubleAttribute(CString("sum-value"));
  EXPECT_GT(level, -20.0);
  EXPECT_LT(level, -8.0);
  int lo = 0, hi = 0;
  double loFraction = 0.0, hiFraction = 0.0;
  meter->getLampRange(-48.0, level, lo, loFraction, hi, hiFraction);
  int const lit = hi - 1;
  meter->getLampRange(-48.0, level + 3.0, lo, loFraction, hi, hiFraction);
  int const above = hi + 1;
  ASSERT_GT(lit, 0);
  auto brightness = [&](int row, int lamp) {
    qel::CPointInt const at = meter->getLampCoords(row, lamp, true);
    uint32_t const c = m.surface->getPixel(at.x, at.y);
    return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF);
  };
  uint32_t const unlit = uint32_t(brightness(0, meter->getLampRowCount() > 0 ? above + 4 : 0));
  for (int row = 0; row < meter->getLampRowCount(); ++row) {
    SCOPED_TRACE(row);
    int const on = brightness(row, lit), off = brightness(row, above);
    EXPECT_GT(on, off + 60);
    // Three decibels above the level a lamp glows at a tenth at most.
    EXPECT_LE(double(off), double(unlit) + 0.1 * double(on - int(unlit)) + 3.0);
  }

  saveSurfaces(e.desktop, "main-window-meter");

  // A click on the A/B switch makes B current: label B is drawn in "Selection", the colour label A
  // was drawn in before (its brightest pixel, the core of its letter).
  auto brightest = [&](char const* path) {
    qel::CRectangle const r = m.rect(path);
    uint32_t best = 0;
    int bestSum = -1;
    for (double y = r.y; y < r.y + r.height; y += 1.0)
      for (double x = r.x; x < r.x + r.width; x += 1.0) {
        uint32_t const c = m.pixel(x, y);
        int const sum = int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF);
        if (sum > bestSum)
          best = c, bestSum = sum;
      }
    return best;
  };
  uint32_t const selected = brightest("top-row.ab.labels.a");
  EXPECT_NE(brightest("top-row.ab.labels.b"), selected);
  m.click("top-row.ab");
  m.e.run(0.2);
  EXPECT_EQ(text(m.view("top-row.ab.labels.b")->getStringAttribute(CString("color"))), "Selection");
  EXPECT_EQ(brightest("top-row.ab.labels.b"), selected);
  EXPECT_NE(brightest("top-row.ab.labels.a"), selected);
  EXPECT_EQ(e.inst.param("plugin.modMain.ab-state"), 1.0);

  // The status line shows the hint of the control under the pointer.
  m.mouse(qel::platform::CMouseInput::Type::Move, m.centre("gain.knob"), 0);
  e.run(0.2);
  EXPECT_EQ(text(m.view("status-line")->getStringAttribute(CString("title"))),
            text(knob->getStringAttribute(CString("hint"))));
  qel::CRectangle const line = m.rect("status-line");
  int inked = 0;
  uint32_t const ground = m.pixel(line.x + line.width - 2, line.y + line.height / 2);
  for (double x = line.x; x < line.x + line.width / 2; x += 1.0)
    inked += m.pixel(x, line.y + line.height / 2) != ground;
  EXPECT_GT(inked, 10);
  saveSurfaces(e.desktop, "main-window-probes");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// Input a user gives, sent through the off-screen desktop: 250 typed into the delay box becomes
// the delay's digits and its read-out; a drag on the gain knob is one undo step, which the undo
// button takes back.
TEST(UserInterfaceMainWindow, TypingDraggingAndUndoingReachTheAudioSide) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  char const* const adelay = "plugin.modMain.modMerivane.adelay";

  // Typing 250 and Return into the millisecond box.
  m.click("delay.adelay-box.readout");
  // The box opens an edit field over the read-out, which takes the keys the window receives.
  EXPECT_NE(e.find("ui.main-window.delay.adelay-box.readout.temp-editbox"), nullptr);
  qel::platform::COffscreenSurface* keys = e.desktop.getKeyFocus() ? e.desktop.getKeyFocus() : m.surface;
  for (char c : std::string("250"))
    m.key(uint32_t(c), std::string(1, c), keys);
  m.key(qel::CTextEditor::kKeyReturn, "", keys);
  e.run(0.3);
  std::vector<double> digits;
  for (int k = 0; k < 6; ++k)
    digits.push_back(e.inst.param(adelay, 0, k));
  EXPECT_EQ(digits, (std::vector<double>{0, 0, 0, 5, 2, 0}));
  std::string const shown = text(m.view("delay.readout-row.time")->getStringAttribute(CString("title")));
  EXPECT_NE(shown.find("250"), std::string::npos) << shown;

  // A drag upwards on the knob raises the output gain in one undo step; the undo button takes it
  // back.
  char const* const gain = "plugin.modMain.modOutGain.gain";
  double const before = e.inst.param(gain);
  std::vector<std::string> const history = m.history();
  m.dragKnob(40.0);
  double const raised = e.inst.param(gain);
  EXPECT_GT(raised, before);
  std::vector<std::string> const after = m.history();
  ASSERT_EQ(after.size(), history.size() + 1);
  m.click("top-row.history.button-undo");
  e.run(0.3);
  EXPECT_EQ(e.inst.param(gain), before);
  EXPECT_EQ(m.history(), after); // the step stays in the list, to be redone
  saveSurfaces(e.desktop, "main-window-input");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// Names are the user's text: the hints that list them (the group selector's, and the status line
// that shows it) show them as typed, marks of substitution and all.
TEST(UserInterfaceEditor, TypedNamesAreShownAsTypedInHints) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:win-channel-label-setup", "chanlabels"), nullptr);
  std::vector<std::string> const names{"Kick {in}", "{full-name}"};
  for (size_t i = 0; i < names.size(); ++i) {
    std::string const box = "ui.test-window.host.chanlabels.names-column.names.object" + std::to_string(i) + ".box.name";
    ASSERT_TRUE(click(e, box));
    std::vector<uint32_t> keys(names[i].begin(), names[i].end());
    keys.push_back(0x7F06);
    type(e, box, keys);
  }
  EXPECT_EQ(valuesOf(e, "ui.audio-ins"), names);
  e.run(0.2);
  std::string const hint = attribute(e, "ui.main-window.top-row.group-selector", "hint");
  EXPECT_NE(hint.find("Kick {in}"), std::string::npos) << hint;
  EXPECT_NE(hint.find("{full-name}"), std::string::npos) << hint;
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  m.mouse(qel::platform::CMouseInput::Type::Move, m.centre("top-row.group-selector"), 0);
  e.run(0.3);
  std::string const status = attribute(e, "ui.main-window.status-line", "title");
  EXPECT_NE(status.find("Kick {in}"), std::string::npos) << status;
  EXPECT_NE(status.find("{full-name}"), std::string::npos) << status;
  // The text that the status line draws follows its title as typed.
  std::string const drawn = attribute(e, "ui.main-window.status-line.text", "title");
  EXPECT_NE(drawn.find("Kick {in}"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("{full-name}"), std::string::npos) << drawn;
}

// The edit boxes that open from the main window's read-outs at every scale, with the editor placed
// at x = 41 on the screen: each draws what is typed and its caret, and its on-screen keyboard (the
// digits one, for these numeric fields) opens inside the editor's window without covering it.
TEST(UserInterfaceMainWindow, EditBoxesShowWhatIsTypedWithTheirKeyboardBesideThem) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    MainWindow m(e);
    ASSERT_NE(m.surface, nullptr);
    m.surface->setFrame(qel::CRectangle{41.0, 120.0, double(m.surface->getWidth()), double(m.surface->getHeight())});
    e.run(0.2);
    qel::CRectangle const editor{41.0, 120.0, double(m.surface->getWidth()), double(m.surface->getHeight())};
    for (char const* field : {"delay.adelay-box.readout", "delay.sdelay-box.readout", "gain.readout"}) {
      SCOPED_TRACE(field);
      std::vector<qel::platform::COffscreenSurface*> const before = e.desktop.getSurfaces();
      auto opened = [&]() -> qel::platform::COffscreenSurface* {
        qel::platform::COffscreenSurface* made = nullptr;
        for (qel::platform::COffscreenSurface* s : e.desktop.getSurfaces())
          if (std::find(before.begin(), before.end(), s) == before.end() && s->isVisible())
            made = s;
        return made;
      };
      m.click(field);
      // The box and its keyboard open on the editor's timers: waited for, on a loaded machine too.
      e.offscreen.runUntil([&] { return e.desktop.getKeyFocus() == m.surface && opened() != nullptr; });
      qel::platform::COffscreenSurface* keys = e.desktop.getKeyFocus();
      EXPECT_EQ(keys, m.surface) << "the box asks for the keyboard";
      if (!keys)
        keys = m.surface;
      m.key('8', "8", keys);
      qel::CRectangle const box = m.rect(field);
      // A digit and the caret, a line as tall as about half the box (the caret blinks: a frame
      // that shows it is waited for).
      auto typed = [&] {
        Ink const ink = inkIn(m.surface, box);
        return ink.count > int(box.height) && ink.tallestColumn >= int(box.height * 0.45);
      };
      e.offscreen.runUntil(typed);
      saveSurfaces(e.desktop, "edit-box-" + std::to_string(int(std::lround(scale * 100))) + "-" + field);
      Ink const ink = inkIn(m.surface, box);
      EXPECT_GT(ink.count, int(box.height)) << "typed text is drawn";
      EXPECT_GE(ink.tallestColumn, int(box.height * 0.45)) << "the caret is drawn";

      qel::platform::COffscreenSurface* keyboard = opened();
      ASSERT_NE(keyboard, nullptr) << "the on-screen keyboard opens";
      CObject* keyboardWindow = windowOnSurface(e.root, keyboard);
      ASSERT_NE(keyboardWindow, nullptr);
      // The digits keypad: no letter keys.
      std::function<bool(CObject*)> const hasLetterKey = [&](CObject* object) {
        if (object->getStringAttribute(CString("title")) == "Q")
          return true;
        for (int i = 0; i < object->getChilds().getCount(); ++i)
          if (hasLetterKey(object->getChilds()[i].Ptr))
            return true;
        return false;
      };
      EXPECT_FALSE(hasLetterKey(keyboardWindow)) << text(keyboardWindow->getFullName());
      qel::CPoint const at = keyboard->getOrigin();
      qel::CRectangle const k{at.x, at.y, double(keyboard->getWidth()), double(keyboard->getHeight())};
      EXPECT_GE(k.x, editor.x);
      EXPECT_GE(k.y, editor.y);
      EXPECT_LE(k.x + k.width, editor.x + editor.width);
      EXPECT_LE(k.y + k.height, editor.y + editor.height);
      qel::CRectangle const f{editor.x + box.x, editor.y + box.y, box.width, box.height};
      bool const covers = k.x < f.x + f.width && f.x < k.x + k.width && k.y < f.y + f.height && f.y < k.y + k.height;
      EXPECT_FALSE(covers) << "keyboard " << k.x << "," << k.y << " " << k.width << "x" << k.height << ", field " << f.x
                           << "," << f.y << " " << f.width << "x" << f.height;
      m.key(qel::CTextEditor::kKeyEscape, "", keys);
      e.run(0.3);
      EXPECT_EQ(e.desktop.getKeyFocus(), nullptr) << "the keyboard goes back to the host";
    }
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
}

// Each button of the window row opens its window with a click and closes it with the next.
TEST(UserInterfaceMainWindow, TheWindowButtonsOpenAndCloseTheirWindows) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  struct Row {
    char const* button;
    char const* child; // a view only that window has
  } const rows[] = {
      {"window-row.open-settings", "products.plugin-infolist"},
      {"window-row.open-global-settings", "flat-meters"},
      {"window-row.open-routing", "columns.grouping-column.grouping"},
      {"window-row.open-channel-labels", "names-column.names"},
      {"window-row.open-group-names", "names-column.names"},
      {"window-row.open-whatsnew", "dynlist-whats-new"},
  };
  size_t const before = e.desktop.getSurfaces().size();
  for (Row const& row : rows) {
    SCOPED_TRACE(row.button);
    m.click(row.button);
    e.run(0.3);
    ASSERT_EQ(e.desktop.getSurfaces().size(), before + 1);
    // The window is made under the button that opened it.
    CObject* button = m.view(row.button);
    CObject* window = nullptr;
    for (int i = 0; i < button->getChilds().getCount() && !window; ++i)
      if (button->getChilds()[i]->findObject(CString(".") + CString(row.child)))
        window = button->getChilds()[i].Ptr;
    EXPECT_NE(window, nullptr);
    m.clearTheWay();
    m.click(row.button);
    e.run(0.3);
    EXPECT_EQ(e.desktop.getSurfaces().size(), before);
  }
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// With four inputs in two groups, the group selector chooses the group that the knob shows and
// changes; the other group keeps its gain.
// A drag on the gain knob ends however the button comes up: released over another view (the view
// that took the press gets "mouse-cancel") or never reported (the next press cancels the held
// one). Each time the change is one undo step, the pointer comes back and a later move without a
// button changes nothing.
TEST(UserInterfaceMainWindow, DragsEndWhenTheButtonComesUpElsewhere) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  auto* knob = qel::detail::objectAs<qel::CKnob>(m.view("gain.knob"));
  ASSERT_NE(knob, nullptr);
  char const* const gain = "plugin.modMain.modOutGain.gain";
  using Type = qel::platform::CMouseInput::Type;

  struct Case {
    char const* name;
    char const* pressed;
    bool releaseLost;
  } const cases[] = {
      {"knob, released over the delay panel", "gain.knob", false},
      {"knob, release never reported", "gain.knob", true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    int const steps = undoSteps(e.inst);
    double const before = e.inst.param(gain);
    qel::CPoint const at = m.centre(c.pressed);
    m.mouse(Type::Move, at, 0);
    m.mouse(Type::Press, at, qel::platform::ButtonLeft);
    for (int step = 1; step <= 6; ++step) {
      m.mouse(Type::Move, qel::CPoint{at.x, at.y - 5.0 * step}, qel::platform::ButtonLeft);
      e.run(0.02);
    }
    qel::CPoint const elsewhere = m.centre("delay.sdelay-title");
    if (c.releaseLost) {
      // The pointer went where the window saw nothing of the release; the next press is a new one.
      m.mouse(Type::Move, elsewhere, 0);
      m.mouse(Type::Press, elsewhere, qel::platform::ButtonLeft);
    }
    m.mouse(Type::Release, elsewhere, 0);
    e.run(0.3);
    double const dragged = e.inst.param(gain);
    EXPECT_GT(dragged, before);
    EXPECT_EQ(knob->getDragMode(), qel::CKnob::DragNone);
    qel::CUIParamController* controller = knob->getController();
    ASSERT_NE(controller, nullptr);
    EXPECT_FALSE(controller->isDragging());
    EXPECT_FALSE(controller->isChangeOpen());
    EXPECT_EQ(e.desktop.getHideCount(), 0) << "the pointer is shown again";
    EXPECT_EQ(undoSteps(e.inst), steps + 1);
    // Moving over the control with no button held changes nothing.
    for (int step = 0; step <= 4; ++step) {
      m.mouse(Type::Move, qel::CPoint{at.x, at.y - 6.0 * step}, 0);
      e.run(0.02);
    }
    e.run(0.1);
    EXPECT_EQ(e.inst.param(gain), dragged);
  }
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The looks over the window's panel against their plain forms, probed on empty parts of the
// panel (computed from the laid-out views): the global light pulls each pixel towards white by
// exp(-u^2) of its distance from the light's centre (30% and 20% of the window) at the colour's
// opacity; the gradient overlay of a realistic panel blends its colour in with an alpha that
// rises from 0 at the top to 1 in the middle row and falls again. The style's switches show and
// hide both; the scale's read-outs cover its end labels while the pointer is over the scale.
TEST(UserInterfaceMainWindow, LightGradientAndScaleReadOutsMatchTheirPlainForms) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  CObject* style = e.find("ui.style");
  ASSERT_NE(style, nullptr);
  auto setStyle = [&](char const* name, bool on) {
    ASSERT_EQ(firstLine(style->setAttribute(CString(name), on ? 1 : 0, true)), "");
    e.run(0.2);
  };
  // A column of the panel that no control covers: under the gain read-out, above the window row.
  qel::CRectangle const readout = m.rect("gain.readout"), row = m.rect("window-row");
  double const x = m.rect("gain").x + 6.0;
  std::vector<double> ys;
  for (double y = readout.y + readout.height + 4.0; y < row.y - 4.0; y += 1.0)
    ys.push_back(y);
  ASSERT_GT(ys.size(), 100u);
  auto rgb = [&](double y) {
    uint32_t const c = m.pixel(x, y);
    return std::array<int, 3>{int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)};
  };
  auto column = [&] {
    std::vector<std::array<int, 3>> out;
    for (double y : ys)
      out.push_back(rgb(y));
    return out;
  };
  double const W = m.window->getDrawSizeX(), H = m.window->getDrawSizeY();

  // The global light, on by default; the panel without it is the reference.
  setStyle("ui-spotlight", false);
  std::vector<std::array<int, 3>> const plain = column();
  setStyle("ui-spotlight", true);
  std::vector<std::array<int, 3>> const lit = column();
  auto* palette = qel::detail::objectAs<qel::CView>(m.window)->colors;
  ASSERT_NE(palette, nullptr);
  qel::CColor const* light = palette->findColor(CString("SpotlightColor"));
  ASSERT_NE(light, nullptr);
  int target[3] = {0, 0, 0};
  light->getRGB(target[0], target[1], target[2], 255);
  int brighter = 0;
  for (size_t i = 0; i < ys.size(); ++i) {
    double const dx = std::round(x) - 0.3 * W, dy = std::round(ys[i]) - 0.2 * H;
    double const u = 1.5 / 300.0 * std::sqrt(dx * dx + dy * dy);
    double const a = light->getOpacity() * std::exp(-u * u);
    for (int c = 0; c < 3; ++c) {
      double const expected = plain[i][size_t(c)] + (target[c] - plain[i][size_t(c)]) * a;
      // Within one step and a half: the blend truncates to whole steps.
      EXPECT_NEAR(lit[i][size_t(c)], expected, 1.5) << "y " << ys[i] << " channel " << c;
    }
    brighter += lit[i][0] > plain[i][0];
  }
  EXPECT_GT(brighter, 20) << "the light shows";

  // The gradient of a realistic panel (flat panels off; the light off, so at full strength).
  setStyle("ui-spotlight", false);
  setStyle("ui-flat-panels", false);
  EXPECT_EQ(style->getDoubleAttribute(CString("overlay-gradient-opacity")), 1.0);
  std::vector<std::array<int, 3>> const graded = column();
  saveSurfaces(e.desktop, "main-window-gradient");
  // Alpha of each row of the generated image, as a fraction: 0 at the top, 1 in the middle row.
  int const n = int(std::lround(H)), h = (n + 1) / 2;
  auto alpha = [&](int rowIndex) {
    double const t = rowIndex < h ? double(rowIndex) / h : double(h - (rowIndex - h)) / h;
    return std::min(1.0, t);
  };
  // The colour is what the middle row shows, where the overlay is opaque.
  size_t middle = ys.size();
  for (size_t i = 0; i < ys.size(); ++i)
    if (int(std::lround(ys[i])) == h)
      middle = i;
  ASSERT_LT(middle, ys.size());
  std::array<int, 3> const colour = graded[middle];
  int differs = 0;
  for (size_t i = 0; i < ys.size(); ++i) {
    double const a = alpha(int(std::lround(ys[i])));
    for (int c = 0; c < 3; ++c) {
      double const expected = plain[i][size_t(c)] + (colour[size_t(c)] - plain[i][size_t(c)]) * a;
      EXPECT_NEAR(graded[i][size_t(c)], expected, 2.0) << "y " << ys[i] << " channel " << c;
    }
    differs += graded[i] != plain[i];
  }
  EXPECT_GT(differs, 20) << "the gradient shows";
  setStyle("ui-flat-panels", true);
  EXPECT_EQ(column(), plain) << "flat panels show no gradient";
  setStyle("ui-spotlight", true);
  saveSurfaces(e.desktop, "main-window-looks");

  // The knob's shadow follows the style's shadow switch.
  qel::CView* shadow = m.view("gain.knob.shadow");
  ASSERT_NE(shadow, nullptr);
  EXPECT_FALSE(shadow->getBoolAttribute(CString("is-hidden")));
  setStyle("ui-shadows", false);
  EXPECT_TRUE(shadow->getBoolAttribute(CString("is-hidden")));
  setStyle("ui-shadows", true);
  // It lies on the knob's own place, under the knob, and shows only around the knob's body (a
  // disc of 0.27 of the knob's size): its plain form is that disc moved 2.5 units down and
  // softened outwards over 6 units, 0.9 (1 - t)^1.5, at the draw opacity 0.5. Between the body's
  // rim and the scale's track, where the knob draws nothing, the pixels are the shadow colour at
  // that alpha over the panel.
  {
    qel::CView* knob = m.view("gain.knob");
    ASSERT_NE(knob, nullptr);
    qel::CRectangle const k = knob->getViewArea()->TotalRect;
    EXPECT_EQ(shadow->getViewArea()->TotalRect, k);
    EXPECT_LT(shadow->zIndex, knob->zIndex);
    int const size = int(std::lround(k.width)), left = int(std::lround(k.x)), top = int(std::lround(k.y));
    auto square = [&] {
      std::vector<std::array<int, 3>> out;
      for (int y = top; y < top + size; ++y)
        for (int kx = left; kx < left + size; ++kx) {
          uint32_t const c = m.pixel(kx, y);
          out.push_back({int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)});
        }
      return out;
    };
    setStyle("ui-shadows", false);
    std::vector<std::array<int, 3>> const bare = square();
    setStyle("ui-shadows", true);
    std::vector<std::array<int, 3>> const shaded = square();
    qel::CColor const* shade = knob->colors->findColor(CString("Shadow"));
    ASSERT_NE(shade, nullptr);
    int shadeRgb[3];
    shade->getRGB(shadeRgb[0], shadeRgb[1], shadeRgb[2], 0);
    double const cx = left + size * 0.5, cy = top + size * 0.45, body = size * 0.27;
    int below = 0, above = 0, probed = 0;
    for (int y = top; y < top + size; ++y)
      for (int kx = left; kx < left + size; ++kx) {
        size_t const i = size_t((y - top) * size + (kx - left));
        double const r = std::hypot(kx + 0.5 - cx, y + 0.5 - cy);
        if (shaded[i] != bare[i]) {
          EXPECT_GE(r, body - 1.0) << "under the body: " << kx << ", " << y;
          EXPECT_LE(r, body + 2.5 + 6.0 + 1.5) << "beyond the fall-off: " << kx << ", " << y;
          EXPECT_LE(shaded[i][0], bare[i][0]) << "darker: " << kx << ", " << y;
          // Where the shadow really shows: the faintest fall-off changes a light panel by a level.
          if (bare[i][0] - shaded[i][0] >= 4)
            (y + 0.5 > cy ? below : above) += 1;
        }
        if (r < body + 1.5 || r > size * 0.33 - 1.0)
          continue;
        double const t = (std::hypot(kx + 0.5 - cx, y + 0.5 - (cy + 2.5)) - body) / 6.0;
        double const a = 0.5 * (t >= 1.0 ? 0.0 : (t <= 0.0 ? 0.9 : 0.9 * std::pow(1.0 - t, 1.5)));
        ++probed;
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(shaded[i][size_t(c)], bare[i][size_t(c)] + (shadeRgb[c] - bare[i][size_t(c)]) * a, 3.0)
              << "pixel " << kx << ", " << y << " channel " << c;
      }
    EXPECT_GT(probed, 100);
    EXPECT_GT(below, 150) << "the shadow shows below the body";
    EXPECT_GT(below, 2 * above) << "deepest below";
  }

  // The scale's read-outs: hidden until the pointer is over the scale, then over the labels of
  // its two ends, showing the range of the meter.
  auto* maxView = m.view("main-container.scale-readouts.readout-max");
  auto* minView = m.view("main-container.scale-readouts.readout-min");
  ASSERT_NE(maxView, nullptr);
  ASSERT_NE(minView, nullptr);
  EXPECT_EQ(maxView->cumulativeOpacity, 0.0);
  EXPECT_EQ(minView->cumulativeOpacity, 0.0);
  m.mouse(qel::platform::CMouseInput::Type::Move, m.centre("main-container.ruler-scale"), 0);
  e.run(0.3);
  std::map<std::string, qel::CRectangle> labels;
  qel::CView* ruler = m.view("main-container.ruler-scale");
  for (int i = 0; i < ruler->getChilds().getCount(); ++i)
    if (auto* caption = qel::detail::objectAs<qel::CCaption>(ruler->getChilds()[i].Ptr))
      if (caption->opacity > 0.0)
        labels[text(caption->title)] = caption->getViewArea()->TotalRect;
  ASSERT_EQ(labels.count("6"), 1u);
  ASSERT_EQ(labels.count("-48"), 1u);
  for (auto const& [view, label, shown] : {std::tuple<qel::CView*, char const*, char const*>{maxView, "6", "6"},
                                           {minView, "-48", "-48"}}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(view->cumulativeOpacity, 1.0);
    qel::CRectangle const r = view->getViewArea()->TotalRect, l = labels[label];
    EXPECT_NEAR(r.x, l.x, 0.5);
    EXPECT_NEAR(r.y, l.y, 0.5);
    EXPECT_NEAR(r.width, l.width, 0.5);
    auto* caption = qel::detail::objectAs<qel::CCaption>(e.find((qeltest::text(view->getFullName()) + ".readout").c_str()));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(text(caption->title), shown);
  }
  saveSurfaces(e.desktop, "main-window-readouts");
  m.mouse(qel::platform::CMouseInput::Type::Move, m.centre("gain"), 0);
  e.run(0.3);
  EXPECT_EQ(maxView->cumulativeOpacity, 0.0);
  EXPECT_EQ(minView->cumulativeOpacity, 0.0);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

TEST(UserInterfaceMainWindow, TheGroupSelectorChoosesTheGroupTheKnobShows) {
  Editor e(1.0, 4);
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_EQ(e.windowError, "");
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  // The selector's hint names the routed channels of the shown group: the default routing feeds
  // channels C and D from the first two inputs and leaves inputs 3 and 4 unrouted.
  qel::CView* selectorView = m.view("top-row.group-selector");
  ASSERT_NE(selectorView, nullptr);
  auto hint = [&] { return text(selectorView->getStringAttribute(CString("hint"))); };
  std::string const prefix = "Channel group selector. Channels in the current group: ";
  EXPECT_EQ(hint(), prefix + "L[SUP]C[/SUP], R[SUP]D[/SUP]");

  // In the routing window the user routes inputs 3 and 4 to channels E and F and puts those
  // into the second group.
  qel::CAttributeMap none;
  ASSERT_EQ(firstLine(e.windows->openWindowDelayed(e.host->getFullName(), CString("ui:win-channel-routing"),
                                                   CString("routing"), none, CString(), false)),
            "");
  e.run(0.2);
  std::string const routing = "ui.test-window.host.routing.columns.in-routing-column.in-routing";
  for (int input : {2, 3}) {
    CObject* button = e.find((routing + ".object" + std::to_string(input) + ".button").c_str());
    ASSERT_NE(button, nullptr);
    qel::CAttributeMap choice = attributes({{"index", std::to_string(input + 1).c_str()}});
    ASSERT_EQ(firstLine(button->runEvent(CString("popup-result"), choice)), "");
    e.run(0.1);
  }
  EXPECT_EQ(e.inst.param("plugin.modMain.io-params.in-routing", 0, 3), 4.0);
  EXPECT_EQ(hint(), prefix + "L[SUP]C[/SUP], R[SUP]D[/SUP]"); // E and F belong to the second group
  std::string const grouping = "ui.test-window.host.routing.columns.grouping-column.grouping";
  CObject* array = e.find(grouping.c_str());
  ASSERT_NE(array, nullptr);
  for (int channel : {2, 3}) {
    qel::CAttributeMap choice;
    choice[CString("source")].assignOptimal(CString((grouping + ".object" + std::to_string(channel) + ".button").c_str()));
    choice[CString("index")] = 1;
    ASSERT_EQ(firstLine(array->runEvent(CString("popup-result"), choice)), "");
    e.run(0.2);
  }
  m.clearTheWay();
  EXPECT_EQ(e.inst.param("plugin.modMain.io-params.grouping", 0, 3), 1.0);
  auto* groups = qel::detail::objectAs<qel::CValueList>(e.find("ui.main-window.top-row.group-selector.audio-group-list"));
  ASSERT_NE(groups, nullptr);
  ASSERT_GE(groups->getValues(false).getCount(), 2);
  EXPECT_EQ(text(groups->getValues(false)[1]), "2;2");

  // Choosing the second group in the selector: the knob now changes that group alone.
  auto choose = [&](int position) {
    std::string const selector = "ui.main-window.top-row.group-selector.value-selector";
    qel::CAttributeMap choice;
    choice[CString("source")].assignOptimal(CString((selector + ".object0.button").c_str()));
    choice[CString("index")] = position;
    EXPECT_EQ(firstLine(e.find(selector.c_str())->runEvent(CString("popup-result"), choice)), "");
    e.run(0.3);
  };
  auto* knob = qel::detail::objectAs<qel::CKnob>(m.view("gain.knob"));
  ASSERT_NE(knob, nullptr);
  double const neutral = knob->getShownValue();
  EXPECT_EQ(hint(), prefix + "L[SUP]C[/SUP], R[SUP]D[/SUP]");
  choose(1);
  EXPECT_EQ(hint(), prefix + "IN3[SUP]E[/SUP], IN4[SUP]F[/SUP]");
  // And the status line shows it while the pointer is over the selector.
  m.mouse(qel::platform::CMouseInput::Type::Move, m.centre("top-row.group-selector"), 0);
  e.run(0.2);
  EXPECT_EQ(text(m.view("status-line")->getStringAttribute(CString("title"))), hint());
  m.dragKnob(40.0);
  char const* const gain = "plugin.modMain.modOutGain.gain";
  EXPECT_GT(e.inst.param(gain, 1), e.inst.param(gain, 0));
  double const raised = knob->getShownValue();
  EXPECT_GT(raised, neutral);
  choose(0);
  EXPECT_EQ(knob->getShownValue(), neutral);
  choose(1);
  EXPECT_EQ(knob->getShownValue(), raised);

  // Alt on a press shows the gain of every active group over the knob.
  qel::CPoint const at = m.centre("gain.knob");
  qel::platform::CMouseInput press;
  press.type = qel::platform::CMouseInput::Type::Press;
  press.position = qel::CPoint{m.surface->getOrigin().x + at.x, m.surface->getOrigin().y + at.y};
  press.button = 1;
  press.buttons = qel::platform::ButtonLeft;
  press.modifiers = qel::platform::ModAlt;
  e.desktop.injectMouse(*m.surface, press);
  e.run(0.2);
  EXPECT_TRUE(knob->isOverlayShown);
  CObject* items = e.find("ui.main-window.gain.knob.overlay.items");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->getChilds().getCount(), groups->getValues(false).getCount());
  // It is drawn: above the knob, past the gain column, whole inside the window, its text uncut.
  auto* overlay = qel::detail::objectAs<qel::CView>(e.find("ui.main-window.gain.knob.overlay"));
  ASSERT_NE(overlay, nullptr);
  qel::CRectangle const panel = overlay->getViewArea()->TotalRect, shown = overlay->getClipArea();
  EXPECT_GT(panel.width, 40.0);
  EXPECT_LT(panel.y + panel.height, at.y);
  EXPECT_NEAR(shown.width, panel.width, 0.5);
  EXPECT_NEAR(shown.height, panel.height, 0.5);
  EXPECT_EQ(cutTexts(overlay), std::vector<std::string>());
  qel::CPoint const middle{panel.x + panel.width / 2, panel.y + panel.height / 2};
  uint32_t const withPanel = m.pixel(middle.x, middle.y);
  saveSurfaces(e.desktop, "main-window-groups");
  m.mouse(qel::platform::CMouseInput::Type::Release, at, 0);
  e.run(0.5);
  EXPECT_NE(m.pixel(middle.x, middle.y), withPanel) << "the panel goes at the release";
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The editor's clock, which the test holds still and moves on by hand: until it is held it runs
// with the machine's, so nothing the editor measured so far jumps. Set and moved on the test's
// thread; any thread of the editor may read it.
class HeldUIClock {
public:
  HeldUIClock() : start(qel::platform::readUIClock()), startedAt(std::chrono::steady_clock::now()) {
    qel::platform::setUIClock(&read, this);
  }
  ~HeldUIClock() { qel::platform::setUIClock(nullptr, nullptr); }
  HeldUIClock(HeldUIClock const&) = delete;
  HeldUIClock& operator=(HeldUIClock const&) = delete;
  void hold() {
    heldAt = now();
    isHeld = true;
  }
  void advance(double seconds) { heldAt = heldAt.load() + seconds; }

private:
  static double read(void* context) { return static_cast<HeldUIClock*>(context)->now(); }
  double now() const {
    return isHeld ? heldAt.load() : start + std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
  }
  double const start;
  std::chrono::steady_clock::time_point const startedAt;
  std::atomic<double> heldAt{0.0};
  std::atomic<bool> isHeld{false};
};

// "Copy to" beside the group button lists the active groups, the shown one disabled; the group
// picked there receives the shown group's settings as one undo step, and the button says "OK"
// for 0.8 seconds, as wide as it was, then "Copy to" again.
TEST(UserInterfaceMainWindow, CopyToCopiesTheShownGroupAndSaysOKForAWhile) {
  HeldUIClock clock;
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  std::string const item = "top-row.group-selector.value-selector.object0.";
  auto* copy = qel::detail::objectAs<qel::CView>(m.view((item + "copy").c_str()));
  ASSERT_NE(copy, nullptr) << "the group selector's item has its copy button";
  EXPECT_NE(dynamic_cast<qel::CButtonOK*>(copy), nullptr);
  auto drawnTitle = [&] { return attr(m.view((item + "copy.caption").c_str()), "title"); };
  EXPECT_EQ(drawnTitle(), "Copy to");
  double const width = copy->getDrawSizeX();

  setOutputGain(e, 0.8);
  char const* const gain = "plugin.modMain.modOutGain.gain";
  ASSERT_NE(e.inst.param(gain, 0), e.inst.param(gain, 1));
  int const steps = undoSteps(e.inst);

  m.click((item + "copy").c_str());
  e.run(0.2);
  CObject* popup = popupOf(copy);
  ASSERT_NE(popup, nullptr) << "the button opens its list of groups";
  CObject* list = e.find((text(popup->getFullName()) + ".list").c_str());
  std::vector<std::string> const rows = rowsOf(list);
  ASSERT_GE(rows.size(), 2u);
  auto* listView = dynamic_cast<qel::CTextView*>(list);
  ASSERT_NE(listView, nullptr);
  EXPECT_TRUE(listView->getEditor()->getParagraph(0).isDisabled) << "the shown group is not offered: " << rows[0];
  EXPECT_FALSE(listView->getEditor()->getParagraph(1).isDisabled) << rows[1];
  // The "OK" lasts 0.8 s of the editor's clock, held here so that a slow or loaded machine sees
  // the same 0.8 s as a quick one.
  clock.hold();
  ASSERT_TRUE(clickRow(e, list, 1));
  e.run(0.1);
  EXPECT_EQ(e.inst.param(gain, 1), e.inst.param(gain, 0)) << "the second group took the first one's gain";
  EXPECT_EQ(undoSteps(e.inst), steps + 1);
  EXPECT_EQ(drawnTitle(), "OK");
  EXPECT_EQ(copy->getDrawSizeX(), width);
  saveSurfaces(e.desktop, "main-window-group-copy-ok");
  clock.advance(0.7);
  e.run(0.4);
  EXPECT_EQ(drawnTitle(), "OK") << "shown for 0.8 s";
  clock.advance(0.2);
  for (int i = 0; i < 200 && drawnTitle() != "Copy to"; ++i)
    e.run(0.05);
  EXPECT_EQ(drawnTitle(), "Copy to");
  EXPECT_EQ(copy->getDrawSizeX(), width);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

} // namespace
