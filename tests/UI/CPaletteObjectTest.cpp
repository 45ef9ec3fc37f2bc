/*
 * Checks how a palette object loads the file named by its attribute and what it holds after a
 * failure. A palette is written to a temporary directory, loaded by setting the attribute, and
 * then followed by names that cannot be loaded. The object has no palette before the first
 * successful load.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Core/CMemoryStream.h"
#include "Core/CObject.h"
#include "Core/ObjectTestSupport.h"
#include "Support/ErrorText.h"
#include "Support/TempDir.h"
#include "UI/Resources/CPaletteObject.h"

using qel::CObject;
using qel::CString;
using qeltest::firstLine;

namespace {

// A palette file of one colour "Default" whose shades are all the given value.
void writePalette(std::string const& path, unsigned char shade) {
  qel::CPalette palette;
  palette.colors[CString("Default")].fillTable(shade);
  qel::CByteBuffer bytes;
  ASSERT_EQ(firstLine(palette.storeSet(bytes)), "");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), bytes.capacity());
}

} // namespace

TEST(CPaletteObject, FileLoadsAndAFailedLoadKeepsThePalette) {
  qeltest::SharedRoot shared;
  qeltest::TempDir dir;
  qel::CObjectHandlers handlers;
  qel::CPaletteObject::registerHandlers(handlers);
  ASSERT_EQ(CObject::registerCreator(CString("test:palette"), &qel::CPaletteObject::create, &handlers), 0);
  CObject* made = nullptr;
  ASSERT_EQ(shared.get()->addChild(made, CString("test:palette"), CString("pal"), false), 0);
  auto* object = dynamic_cast<qel::CPaletteObject*>(made);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->getPalette(), nullptr);

  std::string const good = dir.path() + "/good.pal";
  writePalette(good, 0x21);
  ASSERT_EQ(firstLine(object->setAttribute(CString("file"), CString(good.c_str()), true)), "");
  ASSERT_NE(object->getPalette(), nullptr);
  EXPECT_EQ(object->getPalette()->getDefaultColor()->getTable()[0], 0x21);

  // Comparing the address shows that a failed load does not replace the palette, so pointers
  // handed out earlier stay valid.
  qel::CPalette* kept = object->getPalette();
  std::ofstream(dir.path() + "/cut.pal", std::ios::binary) << "\x01\x00\x00\x00\x05";
  for (std::string name : {dir.path() + "/cut.pal", dir.path() + "/missing.pal"}) {
    EXPECT_NE(firstLine(object->setAttribute(CString("file"), CString(name.c_str()), true)), "") << name;
    EXPECT_EQ(object->getPalette(), kept) << name;
  }
  // An empty name is accepted without an error and does not unload the palette.
  ASSERT_EQ(firstLine(object->setAttribute(CString("file"), CString(""), true)), "");
  EXPECT_EQ(object->getPalette(), kept);
  // Release comes first, while the handler table, a local of this test, still exists.
  made->release();
  CObject::Creators.erase(CString("test:palette"));
}
