// The control surface's pointer gestures and its CSV exchange, on the scene of the model tests:
// real UI parameters bridged to the audio side in this process, the pointer moved through the
// window set's input record as the window would move it, CSV files checked against Python's csv
// module.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <string>
#include <vector>

#include "ControlSurfaceRig.h"
#include "Core/CClipboard.h"
#include "Support/ConsoleCapture.h"
#include "Support/PermissionsHold.h"
#include "Support/RunProgram.h"
#include "Support/TempDir.h"
#include "UI/CMinMax.h"
#include "UI/CTextWrapper.h"
#include "UI/CViewCommand.h"

using namespace csrig;
using qel::CRectangle;
using qeltest::TempDir;

namespace {

// Gives the view its rectangle by hand, as no window lays it out here. The total and clip
// rectangles are equal, so nothing is cut off. ASSERT_EQ returns from this helper alone: a failed
// update is recorded, but the calling test runs on.
void place(qel::CView* v, CRectangle const& total) {
  v->getViewArea()->TotalRect = total;
  v->getViewArea()->ClipRect = total;
  ASSERT_EQ(firstLine(v->handleViewAreaUpdate(total, total)), "");
}

// Drives the pointer as the window does: the input record's position, then the event.
struct Pointer {
  Pointer(Scene& s, CControlSurface* c) : scene(s), surface(c) {}
  // Writes the position to the input record and returns the matching event parameters without
  // sending an event. Tests use it directly when they need another handler (right button, wheel),
  // want to add a key such as "delta", or only want the pointer to be somewhere else.
  CAttributeMap at(double x, double y, std::vector<char const*> const& flags = {}) {
    // Both the record and the parameters get the position. The record matters on its own for
    // "mouse-cancel", which is run without any coordinates.
    scene.windows->getHIDInfo().position = CPoint{x, y};
    scene.windows->getHIDInfo().referencePosition = CPoint{x, y};
    CAttributeMap params;
    params[CString("x")] = x;
    params[CString("y")] = y;
    for (char const* f : flags)
      params[CString(f)] = 1;
    return params;
  }
  // Sends the left-button press. It doesn't run the loop, so a test that needs queued work done
  // between press and release has to run the loop itself.
  void press(double x, double y, std::vector<char const*> flags = {}) {
    CAttributeMap p = at(x, y, flags);
    ASSERT_EQ(firstLine(surface->onMousePress(p)), "");
  }
  void move(double x, double y, std::vector<char const*> flags = {}) {
    CAttributeMap p = at(x, y, flags);
    p[CString("button")] = 76;
    ASSERT_EQ(firstLine(surface->onMouseMove(p)), "");
  }
  // Runs the loop until idle after the event, so that checks of the audio side and of the undo
  // history after a release see the finished gesture.
  void release(double x, double y, std::vector<char const*> flags = {}) {
    CAttributeMap p = at(x, y, flags);
    ASSERT_EQ(firstLine(surface->onMouseRelease(p)), "");
    scene.rig.loop.runUntilIdle();
  }
  Scene& scene;
  CControlSurface* surface;
};

// Builds a slider-mode surface with one layer and one point, whose x is bound to a new parameter
// of the given name. The value passed is also the one a double click returns to.
CControlSurface* slider(Scene& scene, char const* name, double value) {
  scene.parameter(name, name, {value});
  CControlSurface* s = scene.surface({{"is-slider-mode", "true"}}, name);
  CControlSurfaceLayer* group =
      scene.layer(s, "group", {{"is-editable", "true"}, {"point-count", "1"}, {"is-balanced", "true"}});
  scene.param(group, "ui-param-x", (std::string("ui.") + name).c_str());
  // The parameter has to be bound before this call, which brings the layer's points in line with
  // their parameters.
  s->updateLayerPointsFromParams(group->getLayerIndex());
  return s;
}

} // namespace

TEST(ControlSurfacePointer, SliderDragWheelAndDoubleClick) {
  Scene scene;
  CControlSurface* s = slider(scene, "level", 0.5);
  place(s, CRectangle{0, 0, 208, 20});
  double const aw = s->getActualArea().width;
  // Keeps the drag inside the range: with more than 100 pixels of width, 40 pixels add less than
  // 0.4, so 0.5 ends below 0.9 and no limit distorts the expected value.
  ASSERT_GT(aw, 100.0);
  // The handle's position spreads 0 to 1 over width - 1 pixels, while a drag distance is divided
  // by the full width, as the check after the release shows. Mixing up the two breaks the 1e-9
  // comparison.
  double const hx = s->getActualArea().x + (aw - 1) * 0.5;
  Pointer pointer(scene, s);
  // Counted before the press, so that the later checks measure what the gestures add and not what
  // the setup left in the history.
  size_t const steps = scene.rig.history().size();
  pointer.press(hx, 10);
  EXPECT_TRUE(s->getSelection()->isSelected(Index(0, 0)));
  pointer.move(hx + 10, 10, {"is-button-l"});
  pointer.move(hx + 40, 10, {"is-button-l"});
  pointer.release(hx + 40, 10);
  EXPECT_NEAR(scene.audio("level", 0), 0.5 + 40.0 / aw, 1e-9);
  EXPECT_EQ(s->getSelection()->selectedPoints.getCount(), 0); // every release in slider mode
  // Two moves and a release add a single undo step for the whole drag.
  EXPECT_EQ(scene.rig.history().size(), steps + 1);

  // The wheel moves the slider under the pointer by delta x the wheel precision, one step.
  CAttributeMap hover = pointer.at(hx, 10);
  // The wheel acts on the hovered slider, so a move without a button has to come first. The handle
  // now stands 40 pixels further right, yet hx still hits the slider.
  ASSERT_EQ(s->onMouseMove(hover), 0);
  ASSERT_TRUE(s->getHoveredSliderPoint().isDefined());
  double const before = scene.audio("level", 0);
  CAttributeMap wheel = pointer.at(hx, 10);
  wheel[CString("delta")] = -1.0;
  ASSERT_EQ(s->onMouseWheel(wheel), 0);
  // onMouseWheel is called directly here, not through Pointer::release, so the loop has to be run
  // before the audio side and the history are checked.
  scene.rig.loop.runUntilIdle();
  double const precision = s->getGlobalSettings()->mouseWheelPrecision;
  EXPECT_NEAR(scene.audio("level", 0), before - precision, 1e-9);
  EXPECT_EQ(scene.rig.history().size(), steps + 2);

  // A double click resets the slider to its default.
  pointer.press(hx, 10, {"is-double-click"});
  pointer.release(hx, 10);
  EXPECT_EQ(scene.audio("level", 0), 0.5);
}

TEST(ControlSurfacePointer, SelectionRectangleClicksAndScaling) {
  Scene scene;
  CControlSurface* s = scene.surface({{"is-slider-mode", "false"}, {"is-selection-area-enabled", "true"}});
  scene.bands(s);
  // With 201 by 101 pixels, x is spread over 200 pixels and y over the full 101, counted from the
  // bottom: x 0.1 gives 20, and y 0.2 gives (1 - 0.2) * 101 = 80.8.
  place(s, CRectangle{0, 0, 201, 101});
  ASSERT_EQ(s->getDrawPoints().getCount(), 3);
  Pointer pointer(scene, s);
  // Points at x 0.1, 0.5, 0.9 and y 0.2, 0.4, 0.6: pixels (20, 80.8), (100, 60.6), (180, 40.4).
  // A Shift press on empty space starts a rectangle; 7 pixels of slack around it count.
  pointer.press(90, 5, {"is-shift"});
  EXPECT_TRUE(s->getIsSelectingArea());
  // The rectangle runs from (90, 5) to (150, 55). With the slack it covers x 83 to 157 and y -2 to
  // 62, so point 1 at (100, 60.6) is caught by the slack alone, while x 20 and x 180 stay outside.
  pointer.move(150, 55, {"is-button-l", "is-shift"});
  pointer.release(150, 55, {"is-shift"});
  ASSERT_EQ(s->getSelection()->selectedPoints.getCount(), 1);
  EXPECT_EQ(s->getSelection()->selectedPoints[0], Index(0, 1));

  // A click on a point of a multi-selection keeps the selection.
  s->getSelection()->selectPoint(Index(0, 2), false);
  // A draw point carries the index of its layer point. The loops below search by that index and
  // don't assume that the drawing order is the point order.
  auto const& d = s->getDrawPoints();
  double px = 0, py = 0;
  for (int i = 0; i < d.getCount(); ++i)
    if (d[i].index == Index(0, 1)) {
      px = d[i].x;
      py = d[i].y;
    }
  pointer.press(px, py);
  // Half a pixel of movement still counts as a click and not as a drag of the two selected points.
  pointer.move(px + 0.5, py, {"is-button-l"});
  pointer.release(px + 0.5, py);
  EXPECT_EQ(s->getSelection()->selectedPoints.getCount(), 2);
  // On an unselected point it becomes the only selection.
  for (int i = 0; i < d.getCount(); ++i)
    if (d[i].index == Index(0, 0)) {
      px = d[i].x;
      py = d[i].y;
    }
  pointer.press(px, py);
  pointer.release(px, py);
  ASSERT_EQ(s->getSelection()->selectedPoints.getCount(), 1);
  EXPECT_EQ(s->getSelection()->selectedPoints[0], Index(0, 0));
}

TEST(ControlSurfacePointer, ScalingAndMinimumDistance) {
  Scene scene;
  CControlSurface* s = scene.surface({{"is-slider-mode", "false"}, {"is-scale-multiple-points", "true"}});
  scene.bands(s, {{"min-distance", "0.05"}});
  place(s, CRectangle{0, 0, 201, 161});
  auto& layer = s->getLayer(0);
  // The points are set directly, not through their parameters, so y and visualY are written
  // together and updateControlSurface has to follow before the pointer can find the points at
  // their new places.
  layer.getPoint(0).y = layer.getPoint(0).visualY = 0.75;
  layer.getPoint(1).y = layer.getPoint(1).visualY = 0.25;
  ASSERT_EQ(s->updateControlSurface(), 0);
  s->getSelection()->selectPoint(Index(0, 0), false);
  s->getSelection()->selectPoint(Index(0, 1), false);
  Pointer pointer(scene, s);
  double const h = s->getActualArea().height;
  double const x0 = s->getActualArea().x + (s->getActualArea().width - 1) * layer.getPoint(0).x;
  // Pixel y grows downwards while the value grows upwards, hence 1 - 0.75. Unlike x, y uses the
  // full height and not height - 1.
  double const y0 = s->getActualArea().y + (1 - 0.75) * h;
  pointer.press(x0, y0);
  // An eighth of the height downwards takes the pressed point from 0.75 to 0.625.
  pointer.move(x0, y0 + h / 8, {"is-button-l"});
  EXPECT_NEAR(layer.getPoint(0).y, 0.625, 1e-9);
  // Scaling halves the distance of both points from the middle value 0.5: 0.25 becomes 0.125, so
  // the lower point rises from 0.25 to 0.375. A plain shift of the group would have lowered it to
  // 0.125.
  EXPECT_NEAR(layer.getPoint(1).y, 0.375, 1e-9);
  pointer.release(x0, y0 + h / 8);
  scene.rig.loop.runUntilIdle();
  // rfind with position 0 can match at the start only, so this tests that the newest history entry
  // begins with the text, whatever follows it.
  EXPECT_EQ(scene.rig.history().back().rfind("Control points group position change", 0), 0u);

  // One point dragged towards its neighbour stops 0.05 before it.
  s->getSelection()->clearSelectedPoints(true);
  ASSERT_EQ(s->updateControlSurface(), 0);
  double const x1 = s->getActualArea().x + (s->getActualArea().width - 1) * 0.5;
  // Read from the layer because the scaling above has moved point 1; a fixed 0.25 would miss it.
  double const y1 = s->getActualArea().y + (1 - s->getLayer(0).getPoint(1).y) * h;
  pointer.press(x1, y1);
  // 150 of about 200 pixels to the left aims at an x below 0, well past the neighbour at 0.1, so
  // the point has to stop at 0.15.
  pointer.move(x1 - 150, y1, {"is-button-l"});
  EXPECT_NEAR(s->getLayer(0).getPoint(1).x, s->getLayer(0).getPoint(0).x + 0.05, 1e-9);
  pointer.release(x1 - 150, y1);
}

TEST(ControlSurfacePointer, WheelBandwidthExtraButtonAndPopupDelete) {
  Scene scene;
  CControlSurface* s = scene.surface({{"is-slider-mode", "false"}});
  // There is an element for each point the layer may hold, not just for the three that bands()
  // sets up.
  scene.parameter("bw", "Bandwidth", std::vector<double>(8, 0.0));
  CObject* list = scene.rig.build<CObject>(scene.rig.ui, "ui:value-list-manual", "types", {});
  auto* values = dynamic_cast<qel::CValueList*>(list);
  qel::CStructArray<CString, 32> entries;
  for (char const* e : {"Off", "Peaking", "Shelf"})
    entries.add(CString(e));
  ASSERT_EQ(values->setValues(entries), 0);
  CControlSurfaceLayer* layer = scene.bands(s, {{"filter-mode-value-list", "ui.types"}});
  scene.param(layer, "ui-param-bw", "ui.bw");
  // The bandwidth parameter is bound after bands() has built the layer, so the points have to be
  // read from the parameters once more.
  s->updateLayerPointsFromParams(0);
  place(s, CRectangle{0, 0, 201, 101});
  // Sets the hovered point directly. The wheel and extra-button handlers work on that point, so no
  // pointer position is needed in this test.
  s->hoverPoint(Index(0, 2));
  CAttributeMap wheel;
  wheel[CString("delta")] = -1.0;
  ASSERT_EQ(s->onMouseWheel(wheel), 0);
  EXPECT_EQ(scene.audio("bw", 2), 0.0);

  // Filter type 2 is the last of three: extra button 1 wraps to 0.
  s->hoverPoint(Index(0, 2));
  CAttributeMap button;
  button[CString("xbutton")] = 1;
  ASSERT_EQ(s->onMouseXButtonRelease(button), 0);
  scene.rig.loop.runUntilIdle();
  EXPECT_EQ(scene.audio("filter", 2), 0.0);

  // Popup item -2 deletes the selected point.
  s->getSelection()->selectPoint(Index(0, 1), false);
  CAttributeMap result;
  result[CString("index")] = -2;
  ASSERT_EQ(s->onPopupResult(result), 0);
  scene.rig.loop.runUntilIdle();
  // One of the three points is gone, and the lower count has reached the audio side.
  EXPECT_EQ(scene.audio("count", 0), 2.0);
  EXPECT_EQ(scene.rig.history().back().rfind("Control point remove", 0), 0u);
}

TEST(ControlSurfacePointer, FrequencyCopy) {
  Scene scene;
  // The type has to be known to the scene's creators before an object of it can be built further
  // down.
  scene.creators.add("ui:min-max", &qel::CMinMax::create, &qel::CMinMax::registerHandlers);
  // The surface names this object as the parent of its notices, so it is built first.
  scene.rig.build<CObject>(scene.rig.ui, "core:object", "holder", {});
  CControlSurface* s = scene.surface({{"is-slider-mode", "false"},
                                      {"copy-freq-to-clipboard", "true"},
                                      {"freq-notify-parent", "ui.holder"},
                                      {"freq-notify-tag", "test:unhold-timer"}});
  scene.bands(s);
  place(s, CRectangle{0, 0, 201, 101});
  Pointer pointer(scene, s);
  CAttributeMap p = pointer.at(100, 50);
  ASSERT_EQ(firstLine(s->onMousePressR(p)), "");
  CString text;
  qel::CClipboard::getText(text);
  EXPECT_EQ(qeltest::text(text), "1.00");
  ASSERT_NE(s->getFreqNotify(), nullptr);
  // Kept for comparing addresses only. The object goes away when the next notice is shown, so it
  // must not be dereferenced after the second press.
  CObject* first = s->getFreqNotify();

  // On this logarithmic scale pixel 100 of 200 is the position 0.5, which gives 20 * sqrt(20000 /
  // 20) = 632.46, the text expected after the second press.
  scene.rig.build<CObject>(scene.rig.ui, "ui:min-max", "range", {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}});
  s->getLayer(0).minMaxX.bind(s, CString("ui.range"), CString(), nullptr, CString());
  CAttributeMap q = pointer.at(100, 50);
  ASSERT_EQ(firstLine(s->onMousePressR(q)), "");
  qel::CClipboard::getText(text);
  EXPECT_EQ(qeltest::text(text), "632.46");
  // The earlier notice goes (through the bridge) and a new one is shown.
  EXPECT_NE(s->getFreqNotify(), first);
  // The timer's handler is called directly, so the test doesn't have to wait for the notice to run
  // out.
  ASSERT_EQ(s->onFreqNotifyTimer(), 0);
  EXPECT_EQ(s->getFreqNotify(), nullptr);
  scene.rig.loop.runUntilIdle();
}

// --- CSV exchange

namespace {

// Binary mode keeps CR LF as two bytes. A file that can't be opened gives an empty string, not an
// error.
std::string readAll(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces whatever the file held, so the cases can share one name. The stream is closed on
// return, which puts all bytes in the file before the surface loads it.
void writeFile(std::string const& path, std::string const& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Folder and file name travel as separate parameters. The folder ends in a slash, so the two can
// simply be joined.
CAttributeMap fileEvent(TempDir const& dir, char const* name) {
  CAttributeMap params;
  params[CString("path")].assignOptimal(CString((dir.path() + "/").c_str()));
  params[CString("filename")] = name;
  return params;
}

} // namespace

TEST(ControlSurfaceCSV, FormatOneImportRulesAndUndo) {
  Scene scene;
  scene.creators.add("ui:min-max", &qel::CMinMax::create, &qel::CMinMax::registerHandlers);
  // The parameter is one flat list of x, y pairs, here the two points (20, 0) and (20000, 0).
  scene.rig.define("plugin.xy", "Curve", {{20.0, 0.0, 20000.0, 0.0}}, -10.0, 20000.0, false, 2);
  scene.rig.bridge("xy", "plugin.xy");
  CControlSurface* s = scene.surface({{"is-simple-xy-param-mode", "true"}, {"csv-table-format", "1"}});
  CControlSurfaceLayer* layer = scene.layer(s, "curve", {{"is-editable", "true"}});
  scene.param(layer, "ui-param-xy", "ui.xy");
  s->updateLayerPointsFromParams(0);
  TempDir dir;
  qel::CUIParam* xy = s->getLayer(0).param(qel::CControlSurfaceStructs::RoleXY);
  // Reads the element count at each call, because a load changes the number of points.
  auto points = [&] {
    std::vector<std::pair<double, double>> out;
    for (int i = 0; i < xy->getElementCount(); ++i)
      out.push_back({xy->getRealValue(i)[0], xy->getRealValue(i)[1]});
    return out;
  };
  // Rows are sorted by x, and a missing end at 20 or 20000 is filled in with y 0. It isn't taken
  // from the previous load: the second case expects (20, 0) although the first left (20, 1.5). In
  // the third case 20.005 is so near to 20 that it takes the place of that end, and rows just
  // outside the range are dropped.
  struct Case {
    char const* name;
    std::string file;
    std::vector<std::pair<double, double>> expected;
  } const cases[] = {
      {"two rows", "100,-3\r\n20,1.5\r\n", {{20, 1.5}, {100, -3}, {20000, 0}}},
      {"near duplicates: the later stays", "50,1\r\n50.005,2\r\n", {{20, 0}, {50.005, 2}, {20000, 0}}},
      {"outside the range", "19.99,5\r\n20000.01,5\r\n20.005,4\r\n", {{20.005, 4}, {20000, 0}}},
      {"only comments", "# none\r\n# at all\r\n", {{20, 0}, {20000, 0}}},
  };
  size_t steps = scene.rig.history().size();
  for (auto const& c : cases) {
    writeFile(dir.file("in.csv"), c.file);
    CAttributeMap event = fileEvent(dir, "in.csv");
    ASSERT_EQ(s->runEvent(CString("perform-csv-load"), event), 0) << c.name;
    scene.rig.loop.runUntilIdle();
    auto got = points();
    // Has to stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      // The tolerance of 1e-3 is finer than the 0.005 between near duplicates, so 50 can't pass
      // for 50.005, nor 20 for 20.005.
      EXPECT_NEAR(got[i].first, c.expected[i].first, 1e-3) << c.name << " " << i;
      EXPECT_NEAR(got[i].second, c.expected[i].second, 1e-3) << c.name << " " << i;
    }
    // One step: with the points' parameter alone it carries that parameter's name.
    EXPECT_EQ(scene.rig.history().size(), ++steps) << c.name;
  }
  // Other formats and a missing file touch nothing.
  for (char const* format : {"0", "3", ""}) {
    ASSERT_EQ(s->setAttribute(CString("csv-table-format"), CString(format), true), 0);
    CAttributeMap event = fileEvent(dir, "out.csv");
    // The event returns 0 although nothing is exported, so the test has to look for the file
    // itself.
    ASSERT_EQ(s->runEvent(CString("perform-csv-save"), event), 0);
    EXPECT_FALSE(std::ifstream(dir.file("out.csv")).good()) << format;
  }
}

TEST(ControlSurfaceCSV, FormatTwoExportImportAndPython) {
  Scene scene;
  scene.creators.add("ui:min-max", &qel::CMinMax::create, &qel::CMinMax::registerHandlers);
  scene.rig.build<CObject>(scene.rig.ui, "ui:min-max", "fx", {{"min", "0"}, {"max", "1"}});
  scene.rig.build<CObject>(scene.rig.ui, "ui:min-max", "fy", {{"min", "0"}, {"max", "1"}});
  CControlSurface* s = scene.surface({{"is-slider-mode", "false"}, {"csv-table-format", "2"}});
  scene.parameter("bw", "Bandwidth", std::vector<double>(8, 0.5), 2.0);
  // The default of 2.0 differs from the 0 that a text cell gives, so the import checks can tell
  // the two cases apart.
  scene.parameter("dyn", "Dynamics", std::vector<double>(8, 2.0), 4.0);
  CControlSurfaceLayer* layer = scene.bands(s, {{"min-max-x", "ui.fx"}, {"min-max-y", "ui.fy"}});
  scene.param(layer, "ui-param-bw", "ui.bw");
  scene.param(layer, "ui-param-dyn", "ui.dyn");
  s->updateLayerPointsFromParams(0);
  TempDir dir;
  // Export: three points, three rows of five cells sorted by frequency, each ended by CR LF.
  CAttributeMap out = fileEvent(dir, "out.csv");
  ASSERT_EQ(s->runEvent(CString("perform-csv-save"), out), 0);
  std::string const written = readAll(dir.file("out.csv"));
  TempDir work;
  // Python reads the file independently of the code under test. newline='' leaves line ends to the
  // csv module, which would accept other endings too, so CR LF is counted in the raw bytes. Text
  // that isn't valid UTF-8 makes the program fail.
  qeltest::ProgramRun run = qeltest::runProgram(
      "/usr/bin/python3",
      {"-c",
       "import csv,sys\n"
       "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8')))\n"
       "print(len(rows), [len(r) for r in rows], open(sys.argv[1],'rb').read().count(b'\\r\\n'))\n",
       dir.file("out.csv")},
      work);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Three rows, five cells in each, and three CR LF pairs, so the last row is ended as well. A
  // failure prints the file's content.
  EXPECT_EQ(run.out, "3 [5, 5, 5] 3\n") << written;

  // Import: 3 cells get the dynamics default and "Peaking"; a text 4th cell gives 0; a text gain
  // skips the row. One undo step brings back the points and their count.
  writeFile(dir.file("in.csv"), "1000,2,0.5\r\n3000,1,0.25,x,0\r\n4000,loud,0.5\r\n");
  CAttributeMap in = fileEvent(dir, "in.csv");
  ASSERT_EQ(s->runEvent(CString("perform-csv-load"), in), 0);
  scene.rig.loop.runUntilIdle();
  // Three rows less the one with the text gain leave two points. 1000 and 3000 lie above the
  // maximum of ui.fx, yet they aren't dropped as format 1 drops rows outside its range.
  EXPECT_EQ(scene.audio("count", 0), 2.0);
  EXPECT_EQ(scene.rig.history().back().rfind("CSV file load", 0), 0u);
  EXPECT_NEAR(scene.audio("dyn", 0), 2.0, 1e-9); // the default display text of element 0
  EXPECT_EQ(scene.audio("dyn", 1), 0.0);
  // One undo brings back the count with the points.
  scene.rig.client->setUndoHistoryPos(scene.rig.client->getUndoHistoryPos() - 1);
  scene.rig.loop.runUntilIdle();
  EXPECT_EQ(scene.audio("count", 0), 3.0);

  // More points than the count can hold: refused whole.
  std::string many;
  // Nine valid rows, one more than the eight elements the point parameters have.
  for (int i = 0; i < 9; ++i)
    many += std::to_string(100 + i) + ",1,0.5\r\n";
  writeFile(dir.file("many.csv"), many);
  size_t const steps = scene.rig.history().size();
  CAttributeMap tooMany = fileEvent(dir, "many.csv");
  ASSERT_EQ(s->runEvent(CString("perform-csv-load"), tooMany), 0);
  scene.rig.loop.runUntilIdle();
  // Still the three points that the undo brought back: the load didn't take the first eight rows,
  // and it made no undo step.
  EXPECT_EQ(scene.audio("count", 0), 3.0);
  EXPECT_EQ(scene.rig.history().size(), steps);
}

namespace {

// Shared between the handler, which is a plain function without access to a test's locals, and the
// test, which has to empty the list before each case because it lives as long as the process.
std::vector<std::string>& toldMessages() {
  static std::vector<std::string> told;
  return told;
}

// Stands in for the popup and records the message it is given. The text "(none)" makes an event
// without a message show up as a mismatch in the comparison.
long onCSVTold(CObject*, CAttributeMap& params) {
  qel::CString told;
  params[CString("title-message")].getStringConst(told, CString("(none)"));
  toldMessages().push_back(qeltest::text(told));
  return 0;
}

} // namespace

// A failed export says which file was not saved and why, as a preset or bank file save does: a
// folder that cannot be written (one named like a tag too), a missing folder. No file is left.
TEST(ControlSurfaceCSV, AFailedExportSaysWhichFileAndWhy) {
  Scene scene;
  scene.creators.add("ui:min-max", &qel::CMinMax::create, &qel::CMinMax::registerHandlers);
  scene.creators.add("ui:view-command", &qel::CViewCommand::create, &CObject::registerHandlers);
  scene.rig.build<CObject>(scene.rig.ui, "ui:min-max", "fx", {{"min", "0"}, {"max", "1"}});
  scene.rig.build<CObject>(scene.rig.ui, "ui:min-max", "fy", {{"min", "0"}, {"max", "1"}});
  CControlSurface* s = scene.surface({{"is-slider-mode", "false"}, {"csv-table-format", "2"}});
  scene.bands(s, {{"min-max-x", "ui.fx"}, {"min-max-y", "ui.fy"}});
  // The description's message popup, as a listener that hears what it would show.
  scene.listenerHandlers.regEvent(CString("csv-told"), &onCSVTold);
  // Connects the failure to the recorder: the surface's "error-csv-save" event makes this command
  // run "csv-told" on the listener, and just the title-message is passed along. Without that
  // forwarding the handler would have no text to record.
  scene.rig.build<CObject>(s, "ui:view-command", "error-csv-save",
                           {{"on-event", "error-csv-save"}, {"run-event", "csv-told"}, {"run-event-target", "ui.listener"},
                            {"run-event-forward-params", "title-message"}});
  TempDir dir;
  std::string const folder = dir.path() + "/";
  // Mode 0555 allows listing and entering the folders but not creating files in them.
  for (char const* readOnly : {"read-only", "[B]x"})
    ASSERT_EQ(::mkdir((folder + readOnly).c_str(), 0555), 0);
  // The first two folders exist but can't be written; the third is never created, so its message
  // has to give the other reason.
  struct Case {
    std::string path, why;
  } const cases[] = {
      {folder + "read-only/", "the folder '" + folder + "read-only/' cannot be written (Permission denied)"},
      {folder + "[B]x/", "the folder '" + folder + "[B]x/' cannot be written (Permission denied)"},
      {folder + "none/", "the folder '" + folder + "none/' does not exist (No such file or directory)"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.path);
    toldMessages().clear();
    CAttributeMap event;
    event[CString("path")].assignOptimal(CString(c.path.c_str()));
    event[CString("filename")] = "out.csv";
    qeltest::ConsoleCapture console;
    {
      // Permissions hold as for any user, also when the tests run as the superuser.
      qeltest::PermissionsHold permissions;
      // If the permissions didn't hold, a superuser's export would succeed and the case would test
      // nothing, so the test stops here.
      ASSERT_TRUE(permissions.isSet());
      // The event itself reports no error even though the save fails; the failure is told through
      // the message alone.
      EXPECT_EQ(firstLine(s->runEvent(CString("perform-csv-save"), event)), "");
    }
    console.detach();
    // In the form that shows it as written: "[B]x" is no tag.
    std::string const told = "File write error. Unable to save file '" + c.path + "out.csv': " + c.why + ".";
    // Comparing the whole list also proves that each failure is told exactly once.
    EXPECT_EQ(toldMessages(), (std::vector<std::string>{qeltest::text(qel::CTextWrapper::literalText(CString(told.c_str())))}));
    EXPECT_FALSE(std::ifstream(c.path + "out.csv").good());
  }
  for (char const* readOnly : {"read-only", "[B]x"})
    ::chmod((folder + readOnly).c_str(), 0755);
}

TEST(ControlSurfacePointer, BandwidthDragStopsPastTheRangeAndActsOnTheWayBack) {
  Scene scene;
  CControlSurface* s = scene.surface({{"is-slider-mode", "false"}});
  scene.parameter("bw", "Bandwidth", std::vector<double>(8, 0.9));
  CControlSurfaceLayer* layer = scene.bands(s);
  scene.param(layer, "ui-param-bw", "ui.bw");
  s->updateLayerPointsFromParams(0);
  place(s, CRectangle{0, 0, 201, 101});
  Pointer pointer(scene, s);
  // Point 1 lies at x 0.5 and y 0.4, so its pixel is 0.6 of the height from the top.
  double const x = s->getActualArea().x + (s->getActualArea().width - 1) * 0.5, y = s->getActualArea().y + 0.6 * s->getActualArea().height;
  pointer.press(x, y, {"is-alt"});
  ASSERT_TRUE(s->getSelection()->isSelected(Index(0, 1)));
  double const w = s->getActualArea().width;
  auto& point = s->getLayer(0).getPoint(1);
  pointer.move(x + 2, y, {"is-button-l", "is-alt"}); // the mode starts here
  // Distance counts from the move that started the mode. 0.15 of the width takes 0.9 to 1.05, and
  // the point shows the limit, 1.0.
  pointer.move(x + 2 + 0.15 * w, y, {"is-button-l", "is-alt"});
  EXPECT_EQ(point.bandwidth, 1.0);
  pointer.move(x + 2 + 0.3 * w, y, {"is-button-l", "is-alt"}); // further out: held
  EXPECT_EQ(point.bandwidth, 1.0);
  pointer.move(x + 2 + 0.2 * w, y, {"is-button-l", "is-alt"}); // back: at once
  // The travel from 0.15 to 0.3 wasn't added up: the drag still stands at 1.05, and coming back by
  // 0.1 of the width gives 0.95. Had it counted, the value would still be at its limit here.
  EXPECT_NEAR(point.bandwidth, 0.95, 1e-9);
  pointer.release(x + 2 + 0.2 * w, y, {"is-alt"});
  EXPECT_NEAR(scene.audio("bw", 1), 0.95, 1e-9);
}

TEST(ControlSurfacePointer, FreehandStrokeAcrossThreeSliderRows) {
  Scene scene;
  scene.parameter("x", "X", {0.5, 0.5, 0.5});
  CControlSurface* s = scene.surface({{"is-slider-mode", "true"}, {"is-freehand-mode-allowed", "true"}});
  CControlSurfaceLayer* layer = scene.layer(s, "group", {{"is-editable", "true"}, {"point-count", "3"}});
  scene.param(layer, "ui-param-x", "ui.x");
  s->updateLayerPointsFromParams(0);
  place(s, CRectangle{0, 0, 208, 116});
  ASSERT_EQ(s->getDrawPoints().getCount(), 3);
  Pointer pointer(scene, s);
  size_t const steps = scene.rig.history().size();
  // The stroke is drawn with the right button, so its press and release go to the R handlers and
  // not through Pointer::press and release.
  CAttributeMap press = pointer.at(20, 0);
  ASSERT_EQ(firstLine(s->onMousePressR(press)), "");
  // A single move jumps across all three rows, so the values of the rows in between have to come
  // from the line and not from pointer positions.
  pointer.move(120, 116, {"is-button-r"});
  CAttributeMap release = pointer.at(120, 116);
  ASSERT_EQ(firstLine(s->onMouseReleaseR(release)), "");
  scene.rig.loop.runUntilIdle();
  auto const& area = s->getActualArea();
  for (int i = 0; i < s->getDrawPoints().getCount(); ++i) {
    auto const& d = s->getDrawPoints()[i];
    // Where the stroke from (20, 0) to (120, 116) crosses the row; the last row holds the pointer.
    double const t = d.y > 100 ? 1.0 : d.y / 116.0;
    // The stroke moves 100 pixels sideways over 116 down, so a row at y 58 would be crossed at t
    // 0.5 and x 70. The value is that x as a share of the full width, not width - 1.
    double const expected = (20 + t * 100 - area.x) / area.width;
    EXPECT_NEAR(scene.audio("x", d.index.point), expected, 1e-9) << i;
  }
  // The three changed sliders make one undo step together.
  EXPECT_EQ(scene.rig.history().size(), steps + 1);
}

TEST(ControlSurfacePointer, ZoomLabelSimpleXYEndsAndCancelledSweep) {
  {
    Scene scene;
    CObject* label = scene.rig.build<CObject>(scene.rig.ui, "core:object", "zoom-label", {{"is-hidden", "1"}});
    CControlSurface* s = scene.surface({{"is-slider-mode", "false"}, {"is-zooming-enabled", "true"}, {"zoom-in-label", "ui.zoom-label"}});
    place(s, CRectangle{0, 0, 201, 101});
    Pointer pointer(scene, s);
    pointer.press(50, 20, {"is-alt"});
    ASSERT_TRUE(s->getIsZoomArea());
    // Both corners count: 54 - 50 + 1 = 5 wide and 39 - 20 + 1 = 20 high. An area of this size
    // brings up the label, which the release hides again.
    pointer.move(54, 39, {"is-button-l", "is-alt"}); // 5 x 20 with the pixel under the pointer
    EXPECT_EQ(label->getIntAttribute(CString("is-hidden")), 0);
    pointer.move(52, 54, {"is-button-l", "is-alt"});
    pointer.release(52, 24, {"is-alt"});
    EXPECT_EQ(label->getIntAttribute(CString("is-hidden")), 1);
  }
  {
    // Simple xy: the end points keep their x, and no point passes them.
    Scene scene;
    // Three points in one flat list: (0, 0.2), (0.5, 0.8) and (1, 0.2).
    scene.rig.define("plugin.xy", "Curve", {{0.0, 0.2, 0.5, 0.8, 1.0, 0.2}}, 0.0, 1.0, false, 2);
    scene.rig.bridge("xy", "plugin.xy");
    CControlSurface* s = scene.surface({{"is-simple-xy-param-mode", "true"}});
    CControlSurfaceLayer* layer = scene.layer(s, "curve", {{"is-editable", "true"}});
    scene.param(layer, "ui-param-xy", "ui.xy");
    s->getSweep().layerIndex = 5; // not this layer
    s->updateLayerPointsFromParams(0);
    place(s, CRectangle{0, 0, 201, 101});
    Pointer pointer(scene, s);
    auto const& area = s->getActualArea();
    // Turns curve values into pixels the way the surface draws them: x over width - 1, y over the
    // full height and upside down.
    auto at = [&](double x, double y) { return CPoint{area.x + (area.width - 1) * x, area.y + (1 - y) * area.height}; };
    CPoint p = at(0.0, 0.2);
    // One pixel beside the end point still takes hold of it.
    pointer.press(p.x + 1, p.y);
    pointer.move(p.x + 40, p.y - 10, {"is-button-l"});
    EXPECT_EQ(s->getLayer(0).getPoint(0).x, 0.0);
    EXPECT_NE(s->getLayer(0).getPoint(0).y, 0.2);
    pointer.release(p.x + 40, p.y - 10);
    p = at(0.5, 0.8);
    pointer.press(p.x, p.y);
    pointer.move(p.x - 150, p.y, {"is-button-l"});
    // The pointer aims far left of the curve; the point stops 0.001 after the first one, which is
    // at x 0, so the order of the points is kept.
    EXPECT_NEAR(s->getLayer(0).getPoint(1).x, 0.001, 1e-9);
    pointer.release(p.x - 150, p.y);
  }
  {
    // A Ctrl press on empty space sweeps; the release removes the points and makes no step.
    Scene scene;
    CObject* list = scene.rig.build<CObject>(scene.rig.ui, "ui:value-list-manual", "groups", {});
    qel::CStructArray<CString, 32> entries;
    entries.add(CString("Main;1"));
    entries.add(CString("Side;2"));
    ASSERT_EQ(dynamic_cast<qel::CValueList*>(list)->setValues(entries), 0);
    scene.rig.build<CObject>(scene.rig.ui, "core:object", "units-x", {{"title", "%"}});
    scene.rig.build<CObject>(scene.rig.ui, "core:object", "units-y", {{"title", "pt"}});
    CControlSurface* s = scene.surface({{"is-slider-mode", "false"},
                                        {"is-sweeping-enabled", "true"},
                                        {"temp-point-filter-mode", "2"},
                                        {"temp-point-audio-groups", "ui.groups"},
                                        {"label-units-x", "ui.units-x"},
                                        {"label-units-y", "ui.units-y"}});
    scene.bands(s);
    place(s, CRectangle{0, 0, 201, 101});
    Pointer pointer(scene, s);
    // Finishes what the setup left queued, so that the step count taken next can't be raised by it
    // later.
    scene.rig.loop.runUntilIdle();
    size_t const steps = scene.rig.history().size();
    pointer.press(60, 10, {"is-ctrl"});
    ASSERT_TRUE(s->getSweep().isRunning());
    // The sweep adds a fourth, temporary point, and the audio side has it at once, before the loop
    // runs again.
    EXPECT_EQ(scene.audio("count", 0), 4.0);
    pointer.move(70, 12, {"is-button-l", "is-ctrl"});
    pointer.release(70, 12, {"is-ctrl"});
    EXPECT_FALSE(s->getSweep().isRunning());
    EXPECT_EQ(scene.audio("count", 0), 3.0);
    EXPECT_EQ(scene.rig.history().size(), steps);
  }
}

TEST(ControlSurfacePointer, CtrlDoubleClickRestoresOrResetsTheSelectedPoints) {
  {
    // Simple xy, one selected point: it is restored, and the next release runs as a click.
    Scene scene;
    scene.rig.define("plugin.xy", "Curve", {{0.0, 0.2, 0.5, 0.8, 1.0, 0.2}}, 0.0, 1.0, false, 2);
    scene.rig.bridge("xy", "plugin.xy");
    CControlSurface* s = scene.surface({{"is-simple-xy-param-mode", "true"}});
    CControlSurfaceLayer* layer = scene.layer(s, "curve", {{"is-editable", "true"}});
    scene.param(layer, "ui-param-xy", "ui.xy");
    s->updateLayerPointsFromParams(0);
    place(s, CRectangle{0, 0, 201, 101});
    CSubDouble moved;
    moved[0] = 0.5;
    moved[1] = 0.3;
    // Moves point 1 away from its defined (0.5, 0.8), so that the restore has something to undo.
    s->getLayer(0).param(qel::CControlSurfaceStructs::RoleXY)->setAutomationValue(1, moved);
    scene.rig.loop.runUntilIdle();
    s->getSelection()->selectPoint(Index(0, 1), false);
    Pointer pointer(scene, s);
    pointer.press(100, 50, {"is-ctrl", "is-double-click"});
    scene.rig.loop.runUntilIdle();
    EXPECT_NEAR(scene.audio("xy", 1, 1), 0.8, 1e-9);
    EXPECT_FALSE(s->getIsIgnoreNextRelease());
  }
  {
    // Other selections: the y parameter of each selected point is reset and the release is ignored.
    Scene scene;
    CControlSurface* s = scene.surface({{"is-slider-mode", "false"}});
    scene.bands(s);
    place(s, CRectangle{0, 0, 201, 101});
    // 0.9 differs from the default 0.6, so the reset is visible.
    s->getLayer(0).param(qel::CControlSurfaceStructs::RoleY)->setAutomationValue(2, CSubDouble(0.9));
    s->getSelection()->selectPoint(Index(0, 2), false);
    Pointer pointer(scene, s);
    // The press is far from point 2: the reset goes by the selection and not by what is under the
    // pointer.
    pointer.press(5, 5, {"is-ctrl", "is-double-click"});
    scene.rig.loop.runUntilIdle();
    EXPECT_NEAR(scene.audio("y", 2), 0.6, 1e-9);
    EXPECT_TRUE(s->getIsIgnoreNextRelease());
    // This release uses up the ignore flag; the one after it would count again.
    pointer.release(5, 5);
    EXPECT_FALSE(s->getIsIgnoreNextRelease());
    EXPECT_TRUE(s->getSelection()->isSelected(Index(0, 2))); // the release did nothing
  }
}

// A release over another view ends a drag as a release where the pointer is would: the value the
// drag reached stays, as one undo step, and later moves change nothing.
TEST(ControlSurfacePointer, ACancelEndsTheDragWhereThePointerIs) {
  Scene scene;
  CControlSurface* s = slider(scene, "level", 0.5);
  place(s, CRectangle{0, 0, 208, 20});
  double const aw = s->getActualArea().width;
  double const hx = s->getActualArea().x + (aw - 1) * 0.5;
  Pointer pointer(scene, s);
  size_t const steps = scene.rig.history().size();
  pointer.press(hx, 10);
  pointer.move(hx + 10, 10, {"is-button-l"});
  pointer.move(hx + 40, 10, {"is-button-l"});
  // Only moves the input record and drops the returned parameters. The cancel event carries no
  // position, so this is where the surface learns the drag's end. y 30 is outside the 20 pixel
  // high surface, but the slider follows x alone.
  pointer.at(hx + 40, 30); // below the surface, where the button comes up
  ASSERT_EQ(firstLine(s->runEvent(CString("mouse-cancel"))), "");
  scene.rig.loop.runUntilIdle();
  EXPECT_NEAR(scene.audio("level", 0), 0.5 + 40.0 / aw, 1e-9);
  EXPECT_FALSE(s->getIsPressed());
  EXPECT_EQ(scene.rig.history().size(), steps + 1);
  // If the drag were still active, this move would take the value to 0.5 + 80 / aw.
  pointer.move(hx + 80, 10);
  scene.rig.loop.runUntilIdle();
  EXPECT_NEAR(scene.audio("level", 0), 0.5 + 40.0 / aw, 1e-9);
  // A cancel without a press does nothing.
  ASSERT_EQ(firstLine(s->runEvent(CString("mouse-cancel"))), "");
  EXPECT_EQ(scene.rig.history().size(), steps + 1);
}
