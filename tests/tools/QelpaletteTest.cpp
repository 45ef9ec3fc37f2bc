// The palette cache tool, run as a program: its item equals the one a palette built from the same
// description stores, and it refuses what only the running program could compute.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CFile.h"
#include "Core/CMemoryStream.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/ObjectTestSupport.h"
#include "Support/ErrorText.h"
#include "Support/RunProgram.h"
#include "Support/TempDir.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CValueList.h"

using qel::CObject;
using qel::CString;

namespace {

std::string const kFixtures = std::string(QEL_TESTS_DIR) + "/tools/fixtures";

// The capacity is taken as the number of bytes held. An empty buffer gives an empty vector without
// its data pointer being used.
std::vector<unsigned char> bytesOf(qel::CByteBuffer const& b) {
  return b.capacity() ? std::vector<unsigned char>(b.data(), b.data() + b.capacity()) : std::vector<unsigned char>();
}

// The stores of this program, pointed once at a folder of their own.
void useOwnAppDataFolder() {
  // Both statics are set up on the first call only, and the folder comes first because the lambda
  // reads its path. Being static, the folder outlives every call, so the variables keep naming a
  // folder that exists until the program ends.
  static qeltest::TempDir const folder;
  static bool const pointed = [] {
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", folder.path().c_str(), 1);
    return true;
  }();
  (void)pointed;
}

// The cache item a palette built from the compiled description stores when it goes.
std::vector<unsigned char> paletteStores(std::string const& compiled) {
  useOwnAppDataFolder();
  // An empty item is put under the cache key first, so that one left by an earlier run cannot pass
  // for the one stored below.
  EXPECT_EQ(qeltest::firstLine(qel::AppDataLocal.setData(qel::CDynamicPalette::cacheKey(), qel::CByteBuffer(), nullptr,
                                                         qel::CAppData::kTagData)),
            "");
  qel::CObjectHandlers plain, palette, color, list;
  CObject::registerHandlers(plain);
  qel::CDynamicPalette::registerHandlers(palette);
  qel::CDynamicColor::registerHandlers(color);
  qel::CValueList::registerHandlers(list);
  std::vector<std::string> tags;
  // A tag that already has a creator is left alone, and only tags added here are recorded, so the
  // clean-up below removes nothing that others registered.
  auto reg = [&tags](char const* tag, CObject::TCreate create, qel::CObjectHandlers* handlers) {
    if (CObject::Creators.findNode(CString(tag)))
      return;
    EXPECT_EQ(CObject::registerCreator(CString(tag), create, handlers), 0);
    tags.push_back(tag);
  };
  reg("core:object", &CObject::create, &plain);
  reg("ui:dynamic-palette", &qel::CDynamicPalette::create, &palette);
  reg("ui:dynamic-color", &qel::CDynamicColor::create, &color);
  reg("ui:value-list-manual", &qel::CValueList::create, &list);
  {
    // The palette stores its item when it is destroyed, so the root is released and this block
    // left before the item is read.
    qeltest::SharedRoot shared;
    CObject* root = CObject::create();
    root->initRoot(new qel::CNotifyServer);
    EXPECT_EQ(qeltest::firstLine(root->loadXMLData(CString(compiled.c_str()), true)), "");
    root->release();
  }
  // The creators were registered with the addresses of handler tables local to this function, so
  // they must be gone before it returns.
  for (auto const& tag : tags)
    CObject::Creators.erase(CString(tag.c_str()));
  qel::CByteBuffer item;
  // The result is not checked here; the caller asserts that the returned bytes are not empty.
  qel::AppDataLocal.getData(qel::CDynamicPalette::cacheKey(), item, qel::CAppData::kTagData, false);
  return bytesOf(item);
}

} // namespace

TEST(Qelpalette, ItemEqualsWhatThePaletteStores) {
  qeltest::TempDir dir;
  std::string const item = dir.path() + "/ui-palette-cache";
  std::string const compiled = dir.path() + "/palette.bin";
  qeltest::ProgramRun run = qeltest::runProgram(QELPALETTE_PATH, {kFixtures + "/palette.xml", item}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The palette side loads a compiled description, whereas the palette tool reads the XML itself;
  // both start from the same fixture.
  run = qeltest::runProgram(QELXMLC_PATH, {"compile", kFixtures + "/palette.xml", "-o", compiled}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  qel::CFileReader file;
  ASSERT_EQ(qeltest::firstLine(file.open(CString(item.c_str()), false)), "");
  qel::CByteBuffer tool;
  // The comparison is made on the unpacked data, not on the bytes of the item file.
  ASSERT_EQ(qeltest::firstLine(file.readCompressedData(tool, qel::CAppData::kTagData)), "");

  std::vector<unsigned char> const stored = paletteStores(compiled);
  // Without this check, two empty results would compare equal and the test would pass with nothing
  // stored.
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(bytesOf(tool), stored);

  // Three computed entries in name order; the copy has none of its own.
  qel::CMemoryReader reader(tool);
  qel::CMap<CString, qel::CPtrKeeper<qel::CDynamicColorData*>> entries;
  bool known = false;
  ASSERT_EQ(qeltest::firstLine(qel::CDynamicPalette::readCache(reader, entries, known)), "");
  ASSERT_TRUE(known);
  std::vector<std::string> names;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    names.push_back(qeltest::text(it.key()));
    EXPECT_TRUE(it.value()->isComputed());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Knob", "Panel", "Three"}));
  EXPECT_EQ(entries[CString("Panel")]->getColorCount(), 5);
  EXPECT_TRUE(entries[CString("Knob")]->hasHoverColor());
  // The value -4.5 has an exact binary form, so plain equality is reliable here.
  EXPECT_EQ(entries[CString("Knob")]->brightness, -4.5);
}

TEST(Qelpalette, RefusesWhatItCannotCompute) {
  qeltest::TempDir dir;
  std::string const item = dir.path() + "/item";
  // Status 1 is for a source that was named but cannot be used: an expression, no palette element,
  // or no such file. Status 2 is for a wrong command line, here one without the output path.
  struct Case {
    std::vector<std::string> args;
    int status;
    char const* message;
  } const cases[] = {
      {{kFixtures + "/palette-expression.xml", item}, 1, "is an expression"},
      {{kFixtures + "/tree.xml", item}, 1, "no ui:dynamic-palette element"},
      {{kFixtures + "/missing.xml", item}, 1, "missing.xml"},
      {{kFixtures + "/palette.xml"}, 2, "usage"},
  };
  for (auto const& c : cases) {
    qeltest::ProgramRun run = qeltest::runProgram(QELPALETTE_PATH, c.args, dir);
    EXPECT_EQ(run.exitCode, c.status) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The folder is shared by the cases, so an item written by one refused run would also fail the
    // cases after it.
    EXPECT_FALSE(std::filesystem::exists(item)) << c.message;
  }
}
