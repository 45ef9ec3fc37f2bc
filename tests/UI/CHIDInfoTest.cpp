#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/OffscreenDesktop.h"
#include "UI/CHIDInfo.h"

using qel::CAttributeMap;
using qel::CHIDInfo;
using qel::CString;

namespace {

CAttributeMap event(std::vector<std::pair<char const*, char const*>> const& entries) {
  CAttributeMap params;
  for (auto const& [key, value] : entries)
    params[CString(key)].assignOptimal(CString(value));
  return params;
}

class Follower : public qel::CHIDInfoUpdateHandler {
public:
  Follower(std::vector<std::string>& log, char const* name) : m_log(log), m_name(name) {}
  void handleMouseMove() override { m_log.push_back(m_name); }

private:
  std::vector<std::string>& m_log;
  std::string m_name;
};

} // namespace

TEST(HIDInfo, EventsSetTheirFields) {
  struct Case {
    char const* name;
    std::vector<std::pair<char const*, char const*>> params;
    bool mouse;
    double x, y;
    bool left, right, alt, ctrl, shift;
    int clicks = 5; // the click count: a press's own, else the one before kept
  };
  // Every case starts from a record with all flags set, the position at (7, 8) and the last
  // press's click count 5.
  Case const cases[] = {
      {"mouse, all given", {{"x", "10.5"}, {"y", "-3"}, {"is-button-l", "true"}, {"is-alt", "1"}}, true, 10.5, -3, true, false, true, false, false},
      {"mouse without x", {{"y", "4"}, {"is-button-r", "true"}, {"is-ctrl", "true"}, {"is-shift", "true"}}, true, 0.0, 4, false, true, false, true, true},
      {"mouse, not numbers", {{"x", "left"}, {"y", ""}}, true, 0.0, 0.0, false, false, false, false, false},
      {"key: only modifiers", {{"x", "1"}, {"is-ctrl", "true"}}, false, 7, 8, true, true, false, true, false},
      {"press, the third of a run", {{"is-button-down", "1"}, {"click-count", "3"}, {"is-button-l", "1"}}, true, 0.0, 0.0,
       true, false, false, false, false, 3},
      {"release: the press's count stays", {{"click-count", "1"}}, true, 0.0, 0.0, false, false, false, false, false},
  };
  for (auto const& c : cases) {
    CHIDInfo info;
    info.position = qel::CPoint{7, 8};
    info.referencePosition = qel::CPoint{-1, -1};
    info.isButtonL = info.isButtonR = info.isAlt = info.isCtrl = info.isShift = true;
    info.clickCount = 5;
    CAttributeMap params = event(c.params);
    if (c.mouse)
      info.updateFromMouseEvent(params);
    else
      info.updateFromKeyEvent(params);
    EXPECT_EQ(info.position.x, c.x) << c.name;
    EXPECT_EQ(info.position.y, c.y) << c.name;
    EXPECT_EQ(info.referencePosition.x, c.mouse ? c.x : -1.0) << c.name;
    EXPECT_EQ(info.referencePosition.y, c.mouse ? c.y : -1.0) << c.name;
    EXPECT_EQ(info.isButtonL, c.left) << c.name;
    EXPECT_EQ(info.isButtonR, c.right) << c.name;
    EXPECT_EQ(info.isAlt, c.alt) << c.name;
    EXPECT_EQ(info.isCtrl, c.ctrl) << c.name;
    EXPECT_EQ(info.isShift, c.shift) << c.name;
    EXPECT_EQ(info.clickCount, c.clicks) << c.name;
    EXPECT_EQ(params.getCount(), int(c.params.size())) << c.name; // reading adds nothing
  }
}

TEST(HIDInfo, CurrentStateFromTheDesktopOrReleasedWithoutOne) {
  CHIDInfo info;
  info.position = qel::CPoint{1, 2};
  info.referencePosition = qel::CPoint{3, 4};
  info.isButtonL = info.isCtrl = true;
  ASSERT_EQ(qel::platform::CDesktop::current(), nullptr);
  info.updateFromCurrentState(true, true); // no display: released, position kept
  EXPECT_FALSE(info.isButtonL || info.isCtrl);
  EXPECT_EQ(info.position.x, 1.0);
  EXPECT_EQ(info.referencePosition.x, 1.0);

  qel::platform::COffscreenDesktop desktop;
  qel::platform::CDesktop::setCurrent(&desktop);
  desktop.setPointer(qel::CPoint{50, 60});
  desktop.setModifiers(qel::platform::ModAlt | qel::platform::ModShift);
  desktop.setButtons(qel::platform::ButtonLeft | qel::platform::ButtonRight);
  info.referencePosition = qel::CPoint{3, 4};
  info.updateFromCurrentState(false, true); // the host's wheel step: keys and buttons only
  EXPECT_EQ(info.position.x, 1.0);
  EXPECT_EQ(info.referencePosition.x, 3.0);
  EXPECT_TRUE(info.isAlt && info.isShift && !info.isCtrl && info.isButtonL && info.isButtonR);
  info.updateFromCurrentState(true, false);
  EXPECT_EQ(info.position.x, 50.0);
  EXPECT_EQ(info.referencePosition.x, 3.0);
  info.updateFromCurrentState(true, true);
  EXPECT_EQ(info.referencePosition.y, 60.0);
}

TEST(HIDInfo, UpdateHandlersAreListedOnceAndToldInOrder) {
  std::vector<std::string> log;
  Follower a(log, "a");
  Follower b(log, "b");
  CHIDInfo info;
  info.addUpdateHandler(&a);
  info.addUpdateHandler(&b);
  info.addUpdateHandler(&a);
  EXPECT_EQ(info.updateHandlers.getCount(), 2);
  info.notifyPointerMoved(qel::CPoint{9, 10});
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(info.referencePosition.y, 10.0);
  Follower stranger(log, "c");
  info.removeUpdateHandler(&stranger);
  info.removeUpdateHandler(&a);
  EXPECT_EQ(info.updateHandlers.getCount(), 1);
  EXPECT_EQ(info.updateHandlers[0].get(), &b);
}
