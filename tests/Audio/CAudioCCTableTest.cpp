/*
 * Stores hand-made controller maps in the application-data store, builds tables under a test
 * instance's plugin and compares the slots they fill with the expected parameters. The item has to
 * be stored before the table is built, because a built table ignores later writes. Names are
 * resolved through the fixture's instance, or by the plain table class where its own lookup is
 * tested. Damaged and out-of-range input is checked by the slots that remain and by the captured
 * log.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "AppDataFolder.h"
#include "Audio/CAudioCCTable.h"
#include "Audio/ParamTestSupport.h"
#include "AudioTestSupport.h"
#include "Core/CAppData.h"
#include "Support/ConsoleCapture.h"

using qel::CAudioCCTable;
using qel::CAudioParam;
using qel::CString;
using qeltest::firstLine;
using Bytes = std::vector<unsigned char>;

namespace {

// Set and cleared by the fixture. findParam dereferences it unchecked, so names can be resolved
// only while a fixture lives.
qeltest::Instance* current = nullptr;

// A table whose entries name parameters of the test's instance by full name.
class ParamTable : public CAudioCCTable {
public:
  static qel::CObject* create() { return new ParamTable(); }

protected:
  CAudioParam* findParam(CString const& path) override { return current->param(qeltest::text(path).c_str()); }
};

// Stands for "count the entries". Any other count, even 0 or -3, is written as given, so it can
// contradict the entries that follow.
constexpr int kEntryCount = 1 << 30;

// Writes a count, then a controller, a name length and the unterminated name for each entry: {1,
// "p.a"} takes 4 + 4 + 3 = 11 bytes.
Bytes item(std::vector<std::pair<int, char const*>> const& entries, int count = kEntryCount) {
  Bytes b;
  qeltest::putInt(b, count == kEntryCount ? int(entries.size()) : count);
  for (auto const& e : entries) {
    qeltest::putInt(b, e.first);
    qeltest::putString(b, e.second);
  }
  return b;
}

void storeItem(Bytes const& bytes) {
  qel::CByteBuffer data;
  data.allocinit(int(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), data.data());
  ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("ccmap"), data, nullptr, qel::CAppData::kTagData)), "");
}

class CCTable : public ::testing::Test {
protected:
  CCTable() {
    // Comes before any use of the store, which would otherwise settle on the user's own folder for
    // the whole process.
    qeltest::useOwnAppDataFolder();
    current = &instance;
    for (int i = 0; i < 2; ++i)
      qel::CObject::registerHandlers(handlers[i]);
    EXPECT_EQ(qel::CObject::registerCreator(CString("test:cctable"), &ParamTable::create, &handlers[0]), 0);
    EXPECT_EQ(qel::CObject::registerCreator(CString("audio:cctable"), &CAudioCCTable::create, &handlers[1]), 0);
  }
  ~CCTable() override {
    // Erased while the handler tables that the registrations point to still exist. The next test's
    // fixture registers the same tags again.
    qel::CObject::Creators.erase(CString("test:cctable"));
    qel::CObject::Creators.erase(CString("audio:cctable"));
    current = nullptr;
  }

  CAudioCCTable* build(char const* tag = "test:cctable") {
    qel::CObject* made = nullptr;
    // The running number keeps the names of several tables under one plugin distinct.
    std::string const name = "cctable" + std::to_string(++count);
    EXPECT_EQ(firstLine(instance.plugin->addChild(made, CString(tag), CString(name.c_str()), false)), "");
    long err = made->init();
    if (!err)
      err = made->initAttrs();
    if (!err)
      err = made->initChilds();
    EXPECT_EQ(firstLine(err), "");
    return dynamic_cast<CAudioCCTable*>(made);
  }
  // Lists filled slots in ascending order, so expected lists must be sorted by controller.
  std::vector<std::pair<int, CAudioParam*>> filled(CAudioCCTable* table) {
    std::vector<std::pair<int, CAudioParam*>> out;
    for (int i = 0; i < CAudioCCTable::kSlotCount; ++i)
      if (table->getSlot(i))
        out.emplace_back(i, table->getSlot(i));
    return out;
  }

  qeltest::Instance instance;
  qel::CObjectHandlers handlers[2];
  int count = 0;
};

TEST_F(CCTable, LoadsTheItemAndSkipsControllersWithoutASlot) {
  storeItem({});
  EXPECT_TRUE(filled(build()).empty());
  storeItem(item({{0, "p.a"}}, -3));
  EXPECT_TRUE(filled(build()).empty());
  storeItem(item({{0, "p.a"}}, 0));
  EXPECT_TRUE(filled(build()).empty());

  // 128 and -1 are skipped with one log line each. Controller 5 appears twice and the later entry,
  // p.f, wins.
  storeItem(item({{0, "p.a"}, {128, "p.b"}, {127, "p.c"}, {-1, "p.d"}, {5, "p.e"}, {5, "p.f"}}));
  qeltest::ConsoleCapture log;
  CAudioCCTable* table = build();
  log.detach();
  EXPECT_EQ(filled(table), (std::vector<std::pair<int, CAudioParam*>>{
                               {0, instance.param("p.a")}, {5, instance.param("p.f")}, {127, instance.param("p.c")}}));
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_NE(log.lines[0].find("MIDI controller 128 outside 0 to 127 skipped."), std::string::npos) << log.lines[0];
  EXPECT_NE(log.lines[1].find("MIDI controller -1 outside"), std::string::npos) << log.lines[1];

  // A later write of the item changes nothing.
  storeItem(item({{9, "p.z"}}));
  EXPECT_EQ(filled(table).size(), 3u);
  EXPECT_EQ(table->getSlot(9), nullptr);

  // Tree objects are never parameters.
  storeItem(item({{3, "^audio-env"}, {4, "^param-collector"}}));
  EXPECT_TRUE(filled(build("audio:cctable")).empty());
  // `table` is still the first table with its three slots, not the one just built.
  EXPECT_EQ(table->storeTable(), 0);
}

TEST_F(CCTable, ADamagedItemIsLoggedAndKeepsTheSlotsReadBeforeIt) {
  Bytes const whole = item({{1, "p.a"}, {2, "p.b"}, {3, "p.c"}});
  struct Case {
    size_t keep;
    size_t slots;
  };
  // Cut inside the count, after one whole entry plus a controller, inside the second name.
  size_t const entry = 4 + 4 + 3;
  // The whole item is 4 + 3 * 11 = 37 bytes and the cuts keep 2, 19, 24 and 36. The last one loses
  // only the final byte of the third name, so two slots survive.
  Case const cases[] = {{2, 0}, {4 + entry + 4, 1}, {4 + entry + 4 + 4 + 1, 1}, {whole.size() - 1, 2}};
  for (auto const& c : cases) {
    storeItem(Bytes(whole.begin(), whole.begin() + long(c.keep)));
    qeltest::ConsoleCapture log;
    CAudioCCTable* table = build();
    log.detach();
    EXPECT_EQ(filled(table).size(), c.slots) << c.keep;
    ASSERT_FALSE(log.lines.empty()) << c.keep;
    bool named = false;
    // One line has to hold both the source file and the table's full name; other lines may say
    // anything.
    for (auto const& line : log.lines)
      named = named || (line.find("CAudioCCTable.cpp") != std::string::npos &&
                        line.find(qeltest::text(table->getFullName())) != std::string::npos);
    EXPECT_TRUE(named) << log.lines.back();
  }
}

} // namespace
