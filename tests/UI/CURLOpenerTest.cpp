/*
 * Checks that setting "url" on an opener and running "open-url" launches xdg-open with the encoded
 * address. The first test lets a fake xdg-open program run and turns the run loop until its
 * arguments are recorded and the process is reaped. The second makes an offscreen desktop current,
 * which records launches instead, and captures the console to see which addresses are turned down.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Platform/OffscreenDesktop.h"
#include "Platform/RunLoop.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "Support/FakePrograms.h"
#include "UI/CURLOpener.h"

using qel::CString;
using Strings = std::vector<std::string>;

namespace {

class Opener : public ::testing::Test {
protected:
  void SetUp() override {
    qel::CURLOpener::registerHandlers(handlers);
    opener = qel::CURLOpener::create();
    opener->initRoot(nullptr);
    opener->setHandlers(&handlers);
  }
  // Released while the loop and the handlers, both members of the fixture, still exist.
  void TearDown() override { opener->release(); }
  void open(char const* url) {
    ASSERT_EQ(opener->setAttribute(CString("url"), CString(url), true), 0);
    EXPECT_EQ(opener->runEvent(CString("open-url")), 0);
  }

  qel::platform::COwnRunLoop loop;
  qel::CObjectHandlers handlers;
  qel::CObject* opener = nullptr;
};

} // namespace

TEST_F(Opener, TheAddressReachesXdgOpenAsOneArgumentAndNoZombieIsLeft) {
  qeltest::FakePrograms fakes;
  fakes.add("xdg-open");
  open("https://a.example/x y?a=1&b=2; rm -rf ~");
  int pid = 0;
  Strings args;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Recording and reaping can finish at different times, so the wait needs both; after ten seconds
  // the assertions below fail instead of the test hanging.
  while (!(fakes.recorded("xdg-open", pid, args) && qeltest::isReaped(pid)) && std::chrono::steady_clock::now() < end)
    loop.runOnce(0.05);
  ASSERT_TRUE(fakes.recorded("xdg-open", pid, args));
  // Only the spaces are encoded; ";", "&" and "~" arrive unchanged, as no shell splits or expands
  // them.
  EXPECT_EQ(args, Strings{"https://a.example/x%20y?a=1&b=2;%20rm%20-rf%20~"});
  EXPECT_TRUE(qeltest::isReaped(pid));
}

TEST_F(Opener, EachEventReadsTheAddressAgainAndEmptyOrOptionLikeOnesOpenNothing) {
  qel::platform::COffscreenDesktop desktop;
  qel::platform::CDesktop::setCurrent(&desktop);
  qeltest::ConsoleCapture console;
  open("https://quelmar.example/");
  open("https://quelmar.example/other page");
  open("");
  open("--help");
  console.detach();
  ASSERT_EQ(desktop.getLaunches().size(), 2u);
  EXPECT_EQ(desktop.getLaunches()[0], (Strings{"xdg-open", "https://quelmar.example/"}));
  EXPECT_EQ(desktop.getLaunches()[1], (Strings{"xdg-open", "https://quelmar.example/other%20page"}));
  ASSERT_EQ(console.lines.size(), 2u);
  EXPECT_NE(console.lines[0].find("no address"), std::string::npos);
  EXPECT_NE(console.lines[1].find("refused"), std::string::npos);
  EXPECT_EQ(qeltest::text(qel::CURLOpener::encodeURL(CString("a&b c"))), "a&b%20c"); // "&" stays as it is
}
