// The settings window's update-check date (over the local application-data store in a temporary
// folder, a clock of the test's own and a fake "xdg-open" first on PATH) and its product cards.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "Core/CAppData.h"
#include "Core/CMemoryStream.h"
#include "Support/FakePrograms.h"
#include "UI/AppDataFolders.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CPluginInfoList.h"
#include "UI/Controls/KnobTestSupport.h"

using knobtest::Scene;
using qel::CLastCheckDate;
using qel::CObject;
using qel::CPluginInfoList;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;

namespace {

// Both ways into the store use this key: storeDate writes under it and the check test reads the
// raw item back, so it has to be the key under which the view keeps its date.
char const kKey[] = "last-check-date";

// Noon of a day in local time, so that ctime_r shows that day whatever the time zone.
std::time_t& testNow() {
  // One variable serves every caller, because the function returns a reference to it. It stays
  // zero until a test assigns a time, so a test that sends "check" sets it beforehand.
  static std::time_t now = 0;
  return now;
}
std::time_t testClock() { return testNow(); }
// tm counts years from 1900 and months from 0, so (2026, 12, 1) becomes tm_year 126, tm_mon 11 and
// tm_mday 1.
std::time_t localNoon(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  // A negative value makes mktime work out for itself whether daylight saving time holds on that
  // day.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Puts the store into a known state before a view is made; a null date stands for no date. The
// store is a global that outlives a test's scene, so each date test calls this first rather than
// rely on what the test before it left.
void storeDate(char const* date) {
  qeltest::uiAppDataFolders();
  if (!date) {
    // An empty item reads as none.
    EXPECT_EQ(firstLine(qel::AppDataLocal.setData(CString(kKey), qel::CByteBuffer(), nullptr, qel::CAppData::kTagString)),
              "");
    return;
  }
  EXPECT_EQ(firstLine(qel::AppDataLocal.setString(CString(kKey), CString(date), nullptr)), "");
}

// CLastCheckDate::Clock is static and shared by all views, so the scene swaps it only for its own
// lifetime. The destructor puts the old function back even when an ASSERT leaves the test early.
struct DateScene : Scene {
  DateScene() {
    saved = CLastCheckDate::Clock;
    CLastCheckDate::Clock = &testClock;
  }
  ~DateScene() { CLastCheckDate::Clock = saved; }
  // Takes the view through its start-up by hand: attributes first, then init and initAttrs, then
  // the children. The result is null when the made object is of another class, which is why
  // callers assert on it.
  CLastCheckDate* view(char const* title, bool withOpener = true) {
    CObject* made = nullptr;
    EXPECT_EQ(firstLine(rig.ui->addChild(made, CString("ui:last-check-date"), CString("date"), false)), "");
    for (auto const& a : uirig::Attrs{{"title", title}, {"is-root-view", "1"}, {"window", "ui.window"}})
      EXPECT_EQ(firstLine(made->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false)), "");
    EXPECT_EQ(firstLine(made->init()), "");
    EXPECT_EQ(firstLine(made->initAttrs()), "");
    // The opener goes in before initChilds, so it is already among the children that call sets up.
    // Without it the view has a date to record but no page to open.
    if (withOpener)
      rig.build<CObject>(made, "ui:url-opener", "url-opener", {{"url", "https://quelmar.example/check?v=1.0.0"}});
    EXPECT_EQ(firstLine(made->initChilds()), "");
    return dynamic_cast<CLastCheckDate*>(made);
  }
  static std::string title(CObject* o) { return text(o->getStringAttribute(CString("title"))); }
  std::time_t (*saved)() = nullptr;
};

} // namespace

// The title is written as a template and read back as the text on show. With no stored date the
// whole title is empty, not just the placeholder. Otherwise every "%date%" is replaced, and braces
// inside the date come through without being taken for an expression.
TEST(LastCheckDate, ShowsTheStoredDateInTheTemplate) {
  struct Case {
    char const* stored;
    char const* title;
    char const* shown;
  };
  Case const cases[] = {
      {nullptr, "(last checked on %date%)", ""},
      {"Dec 10, 2026", "(last checked on %date%)", "(last checked on Dec 10, 2026)"},
      {"Dec 10, 2026", "%date% and %date%", "Dec 10, 2026 and Dec 10, 2026"},
      {"Dec 10, 2026", "no placeholder", "no placeholder"},
      {"Dec {x} 10", "on %date%", "on Dec {x} 10"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.title);
    storeDate(c.stored);
    // Made anew for each case and after storeDate, so that the view starts up with that case's
    // date already in the store.
    DateScene s;
    CLastCheckDate* v = s.view(c.title);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(DateScene::title(v), c.shown);
  }
}

TEST(LastCheckDate, CheckOpensThePageOnceAndStoresToday) {
  // Clears what an earlier test stored, so the date asserted below can only come from the check.
  storeDate(nullptr);
  qeltest::FakePrograms fakes;
  fakes.add("xdg-open");
  DateScene s;
  qel::platform::CDesktop::setCurrent(nullptr); // the system's launcher: the fake on PATH
  CLastCheckDate* v = s.view("(last checked on %date%)");
  ASSERT_NE(v, nullptr);
  // Set after the view exists and before the event: the title shows this day only if the clock is
  // read when "check" runs, not when the view is made.
  testNow() = localNoon(2026, 12, 1);
  ASSERT_EQ(firstLine(v->runEvent(CString("check"))), "");
  EXPECT_EQ(DateScene::title(v), "(last checked on Dec 1, 2026)") << "the day without a leading zero";

  // The item is one "dstr" string in the store.
  qel::CByteBuffer item;
  qel::AppDataLocal.getData(CString(kKey), item, qel::CAppData::kTagString, true);
  qel::CMemoryReader reader(item);
  CString stored;
  ASSERT_EQ(firstLine(reader.readString(stored)), "");
  EXPECT_EQ(text(stored), "Dec 1, 2026");
  // Nothing may follow the string, so an item with extra bytes after the date fails here.
  EXPECT_EQ(reader.getRemaining(), 0);

  // The page opens after the event, through the event bridge: once, with the address alone.
  int pid = 0;
  std::vector<std::string> args;
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for two things: the fake has written down its arguments and its process has been reaped.
  // The limit of ten seconds is measured on the steady clock, as the test's own clock stands
  // still. The record is asked for again afterwards because the loop may also have ended at the
  // limit.
  while (!(fakes.recorded("xdg-open", pid, args) && qeltest::isReaped(pid)) && std::chrono::steady_clock::now() < end)
    s.rig.loop.runOnce(0.05);
  ASSERT_TRUE(fakes.recorded("xdg-open", pid, args));
  // Comparing the whole vector also fails on an additional argument, not just on a wrong address.
  EXPECT_EQ(args, std::vector<std::string>{"https://quelmar.example/check?v=1.0.0"});

  // A later editor shows the stored date.
  CObject* again = nullptr;
  // The next view gets the same name, "date", so the first one goes before it is made. From here
  // on v must not be used.
  v->release();
  again = s.view("%date%");
  EXPECT_EQ(DateScene::title(again), "Dec 1, 2026");
}

TEST(LastCheckDate, WithoutAnOpenerTheDateIsStillRecorded) {
  storeDate(nullptr);
  DateScene s;
  CLastCheckDate* v = s.view("%date%", false);
  ASSERT_NE(v, nullptr);
  testNow() = localNoon(2027, 3, 15);
  ASSERT_EQ(firstLine(v->runEvent(CString("check"))), "");
  // Runs whatever the event has left in the loop, so that a launch put off until later would have
  // been recorded before the list is found empty.
  s.rig.loop.runUntilIdle();
  EXPECT_EQ(DateScene::title(v), "Mar 15, 2027");
  EXPECT_TRUE(s.desktop.getLaunches().empty());
}

// ---------------------------------------------------------------------------------------------
// Product cards

namespace {

// A null url means that the entry has no such attribute. Title and text must not be null, since
// both are turned into strings unconditionally.
struct Item {
  char const* title;
  char const* text;
  char const* url;
};

// Null items leave out the "plugins" object altogether, while an empty vector makes one without
// entries; the two fail with different messages. The result of initChilds is handed back through
// error instead of being asserted, and the view is returned even then, so a test can go on to use
// a list that failed to start.
CPluginInfoList* infoList(Scene& s, std::vector<Item> const* items, std::string* error) {
  CObject* made = nullptr;
  EXPECT_EQ(firstLine(s.rig.ui->addChild(made, CString("ui:plugin-infolist"), CString("cards"), false)), "");
  for (auto const& a : uirig::Attrs{{"is-root-view", "1"}, {"window", "ui.window"}})
    EXPECT_EQ(firstLine(made->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false)), "");
  EXPECT_EQ(firstLine(made->init()), "");
  EXPECT_EQ(firstLine(made->initAttrs()), "");
  if (items) {
    // The entries have to be in place before initChilds, which is where a missing or empty list is
    // reported.
    CObject* plugins = s.rig.build<CObject>(made, "core:object", "plugins", {});
    int i = 0;
    for (Item const& item : *items) {
      uirig::Attrs attrs = {{"title", item.title}, {"text", item.text}};
      if (item.url)
        attrs.push_back({"url", item.url});
      // Entries are numbered from 0 in the order of the vector: "plugin-infolist-item0",
      // "plugin-infolist-item1" and so on.
      std::string const name = "plugin-infolist-item" + std::to_string(i++);
      s.rig.build<CObject>(plugins, "core:object", name.c_str(), attrs);
    }
  }
  *error = firstLine(made->initChilds());
  return dynamic_cast<CPluginInfoList*>(made);
}

// Joins the three current attributes with bars so that one comparison covers them all. An entry
// without a url ends in a bar, and a list showing nothing gives "||".
std::string shown(CObject* o) {
  return text(o->getStringAttribute(CString("current-title"))) + "|" + text(o->getStringAttribute(CString("current-text"))) +
         "|" + text(o->getStringAttribute(CString("current-url")));
}

} // namespace

TEST(PluginInfoList, StepsThroughTheEntriesBothWays) {
  Scene s;
  std::vector<Item> const items = {{"One", "[B]first[/B]", "https://a.example/"},
                                   {"Two", "second", nullptr},
                                   {"Three", "third", "https://c.example/"}};
  std::string error;
  CPluginInfoList* l = infoList(s, &items, &error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(shown(l), "One|[B]first[/B]|https://a.example/");
  // The first entry is on show, so a step back wraps round to the third, and the following step
  // forward wraps to the first again.
  ASSERT_EQ(firstLine(l->runEvent(CString("sel-prev"))), "");
  EXPECT_EQ(shown(l), "Three|third|https://c.example/");
  ASSERT_EQ(firstLine(l->runEvent(CString("sel-next"))), "");
  EXPECT_EQ(shown(l), "One|[B]first[/B]|https://a.example/");
  ASSERT_EQ(firstLine(l->runEvent(CString("sel-next"))), "");
  EXPECT_EQ(shown(l), "Two|second|") << "no url: empty";
}

TEST(PluginInfoList, OneEntryIsShownAgainByBothEvents) {
  Scene s;
  std::vector<Item> const items = {{"Only", "text", "https://o.example/"}};
  std::string error;
  CPluginInfoList* l = infoList(s, &items, &error);
  ASSERT_EQ(error, "");
  for (char const* event : {"sel-next", "sel-prev"}) {
    // With a single entry the selection cannot move. Overwriting the title first shows that the
    // event really writes the entry's values again instead of stopping because nothing changed.
    ASSERT_EQ(firstLine(l->setAttribute(CString("current-title"), CString("changed"), true)), "");
    ASSERT_EQ(firstLine(l->runEvent(CString(event))), "");
    EXPECT_EQ(shown(l), "Only|text|https://o.example/");
  }
}

TEST(PluginInfoList, RefusesAMissingOrEmptyList) {
  {
    Scene s;
    std::string error;
    CPluginInfoList* l = infoList(s, nullptr, &error);
    EXPECT_NE(error.find("Unable to find object '.plugins'"), std::string::npos) << error;
    // After the failed start both events still return no error and leave the attributes empty.
    ASSERT_EQ(firstLine(l->runEvent(CString("sel-next"))), "");
    ASSERT_EQ(firstLine(l->runEvent(CString("sel-prev"))), "");
    EXPECT_EQ(shown(l), "||");
  }
  Scene s;
  std::vector<Item> const none;
  std::string error;
  CPluginInfoList* l = infoList(s, &none, &error);
  EXPECT_NE(error.find("No plugins on the plugin info list."), std::string::npos) << error;
  ASSERT_EQ(firstLine(l->runEvent(CString("sel-next"))), "");
  EXPECT_EQ(shown(l), "||");
}
