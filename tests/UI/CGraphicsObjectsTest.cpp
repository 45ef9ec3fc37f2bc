#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/ObjectTestSupport.h"
#include "Other/CImageSet.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "Support/TempDir.h"
#include "UI/Resources/CGraphicsObjects.h"

using qel::CBrushSetObject;
using qel::CFontObject;
using qel::CImage;
using qel::CImageSetObject;
using qel::CObject;
using qel::CString;

namespace {

// An image set whose image i (for the given indices) has one layer of main shade i, with ranges.
qel::CByteBuffer makeSet(std::vector<int> const& indices, std::vector<std::pair<char const*, int>> const& ranges) {
  qel::CImageSet set;
  for (int index : indices) {
    auto* image = new CImage;
    qel::CImageLayer* l = image->addLayer();
    l->data.mainShade = index;
    set.setImage(index, image);
  }
  for (auto const& r : ranges)
    set.ranges[CString(r.first)] = qel::CRange{r.second, r.second};
  qel::CByteBuffer bytes;
  EXPECT_EQ(set.storeSet(bytes), 0);
  return bytes;
}

qel::CByteBuffer makeFont(int ascent) {
  qel::CFont font;
  font.ascent = ascent;
  auto* image = new CImage;
  image->addLayer();
  font.setImage(65, image);
  qel::CByteBuffer bytes;
  EXPECT_EQ(font.storeSet(bytes), 0);
  return bytes;
}

class GraphicsObjects : public ::testing::Test {
protected:
  void SetUp() override {
    CImageSetObject::registerHandlers(imageSetHandlers);
    CBrushSetObject::registerHandlers(brushSetHandlers);
    CObject::registerHandlers(fontHandlers);
    ASSERT_EQ(CObject::registerCreator(CString("imageset"), &CImageSetObject::create, &imageSetHandlers), 0);
    ASSERT_EQ(CObject::registerCreator(CString("brushset"), &CBrushSetObject::create, &brushSetHandlers), 0);
    ASSERT_EQ(CObject::registerCreator(CString("font"), &CFontObject::create, &fontHandlers), 0);
    buttonBytes = makeSet({2, 5}, {{"Pushed", 2}, {"Gap", 3}, {"Far", 50}});
    noZeroBytes = makeSet({1}, {});
    withZeroBytes = makeSet({0, 1}, {{"", 1}, {"Hole", 7}});
    regularBytes = makeFont(14);
    boldBytes = makeFont(15);
    add("test/button.is", buttonBytes);
    add("test/nozero.is", noZeroBytes);
    add("test/withzero.is", withZeroBytes);
    add("test/regular.fnt", regularBytes);
    add("test/bold.fnt", boldBytes);
    is = qeltest::addPlain(shared.get(), "is");
  }
  void TearDown() override {
    for (char const* name : {"imageset", "brushset", "font"})
      CObject::Creators.erase(CString(name));
    for (auto const& name : added)
      CResourceReader::MemoryResList.erase(CString(name.c_str()));
  }

  using CResourceReader = qel::CResourceReader;
  void add(std::string const& name, qel::CByteBuffer const& bytes) {
    CResourceReader::MemoryResList[CString(name.c_str())] = {bytes.data(), bytes.capacity()};
    added.push_back(name);
  }

  CImageSetObject* makeImageSet(char const* name, char const* file) {
    CObject* made = nullptr;
    EXPECT_EQ(is->addChild(made, CString("imageset"), CString(name), false), 0);
    if (!made)
      return nullptr;
    long err = made->setAttribute(CString("file"), CString(file), true);
    EXPECT_EQ(err, 0) << qeltest::firstLine(err);
    return static_cast<CImageSetObject*>(made);
  }

  CObject* addStyle(CObject* font, char const* name, char const* file, bool isStyle = true) {
    CObject* child = qeltest::addPlain(font, name);
    if (isStyle)
      child->setAttribute(CString("is-font-style"), CString("true"), false);
    if (file)
      child->setAttribute(CString("file"), CString(file), false);
    return child;
  }

  qeltest::SharedRoot shared;
  qel::CObjectHandlers imageSetHandlers, brushSetHandlers, fontHandlers;
  qel::CByteBuffer buttonBytes, noZeroBytes, withZeroBytes, regularBytes, boldBytes;
  std::vector<std::string> added;
  CObject* is = nullptr;
};

int shadeOf(CImage* image) {
  qel::CImageLayer* layer = image ? image->getFirstLayer() : nullptr;
  return layer ? layer->data.mainShade : -1;
}

TEST_F(GraphicsObjects, FindImage) {
  makeImageSet("button", "test/button.is");
  makeImageSet("nozero", "test/nozero.is");
  makeImageSet("withzero", "test/withzero.is");
  makeImageSet("empty", "");
  qeltest::ConsoleCapture console;
  struct Case {
    char const* set;
    char const* range;
    bool fallback;
    int shade; // -1: null
    size_t logLines;
  } const cases[] = {
      {"is.button", "Pushed", false, 2, 0},   {"is.button", "Gap", false, -1, 0},    {"is.button", "Gap", true, -1, 0},
      {"is.button", "Far", true, -1, 0},      {"is.button", "Far", false, -1, 0},    {"is.withzero", "", false, 1, 0},
      {"is.withzero", "Missing", false, 0, 1}, {"is.nozero", "Missing", true, -1, 1}, {"is.nozero", "", false, -1, 0},
      {"is.empty", "", true, -1, 0},          {"is.none", "", true, -1, 0},          {"is", "", true, -1, 0},
  };
  for (auto const& c : cases) {
    console.lines.clear();
    EXPECT_EQ(shadeOf(CImageSetObject::findImage(CString(c.set), CString(c.range), c.fallback)), c.shade)
        << c.set << " " << c.range << " " << c.fallback;
    EXPECT_EQ(console.lines.size(), c.logLines) << c.set << " " << c.range;
  }
  // With a set that has image 0, an image outside falls back to it.
  EXPECT_EQ(shadeOf(CImageSetObject::findImage(CString("is.withzero"), CString("Hole"), true)), 0);
  EXPECT_EQ(shadeOf(CImageSetObject::findImage(CString("is.withzero"), CString("Hole"), false)), -1);
}

TEST_F(GraphicsObjects, FailedReloadKeepsTheSetAndReportsIt) {
  CImageSetObject* object = makeImageSet("button", "test/button.is");
  qel::CImageSet* before = object->getImageSet();
  ASSERT_NE(before, nullptr);
  long err = object->setAttribute(CString("file"), CString("test/missing-file.is"), true);
  ASSERT_NE(err, 0);
  std::vector<std::string> lines = qeltest::allLines(err);
  bool named = false;
  for (auto const& l : lines)
    named = named || l.find("is.button") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_EQ(object->getImageSet(), before);
  // A damaged set does not replace it either.
  qel::CByteBuffer damaged;
  damaged.allocinit(6);
  std::memcpy(damaged.data(), buttonBytes.data(), 6);
  add("test/damaged.is", damaged);
  err = object->setAttribute(CString("file"), CString("test/damaged.is"), true);
  EXPECT_NE(err, 0);
  qel::isError(err);
  EXPECT_EQ(object->getImageSet(), before);
  // A good one does.
  ASSERT_EQ(object->setAttribute(CString("file"), CString("test/withzero.is"), true), 0);
  EXPECT_NE(object->getImageSet(), nullptr);
  EXPECT_EQ(object->getImageSet()->getImageCount(), 2);
}

TEST_F(GraphicsObjects, BrushSetFromAFile) {
  qeltest::TempDir dir;
  qel::CBrushSet brushes;
  auto* brush = new qel::CBrush;
  brush->width = 1.5;
  brushes.addBrush(brush);
  std::string path = dir.file("brushes.bs");
  ASSERT_EQ(brushes.storeSet(CString(path.c_str())), 0);
  CObject* made = nullptr;
  ASSERT_EQ(is->addChild(made, CString("brushset"), CString("bs"), false), 0);
  ASSERT_EQ(made->setAttribute(CString("file"), CString(path.c_str()), true), 0);
  auto* object = static_cast<CBrushSetObject*>(made);
  ASSERT_NE(object->getBrushSet(), nullptr);
  EXPECT_EQ(object->getBrushSet()->findBrush(1.0)->getWidth(), 1.5);
}

TEST_F(GraphicsObjects, FontStyles) {
  CObject* made = nullptr;
  ASSERT_EQ(is->addChild(made, CString("font"), CString("base"), false), 0);
  auto* font = static_cast<CFontObject*>(made);
  addStyle(font, "regular", "test/regular.fnt");
  addStyle(font, "bold", "test/bold.fnt");
  addStyle(font, "Bold", "test/bold.fnt", false); // not a style: ignored whatever its name
  addStyle(font, "other", nullptr, false);
  long err = font->initChilds();
  ASSERT_EQ(err, 0) << qeltest::firstLine(err);
  ASSERT_EQ(font->fonts.getCount(), 5);
  ASSERT_NE(font->getFont(CFontObject::kRegular), nullptr);
  EXPECT_EQ(font->getFont(CFontObject::kRegular)->ascent, 14);
  ASSERT_NE(font->getFont(CFontObject::kBold), nullptr);
  EXPECT_EQ(font->getFont(CFontObject::kBold)->ascent, 15);
  EXPECT_EQ(font->getFont(CFontObject::kBoldItalic), nullptr);
  EXPECT_EQ(font->getFont(CFontObject::kItalic), nullptr);
  EXPECT_EQ(font->getFont(CFontObject::kSuperscript), nullptr);
}

TEST_F(GraphicsObjects, FontStyleNamesAreExact) {
  CObject* made = nullptr;
  ASSERT_EQ(is->addChild(made, CString("font"), CString("title"), false), 0);
  auto* font = static_cast<CFontObject*>(made);
  addStyle(font, "regular", "test/regular.fnt");
  addStyle(font, "Bold", "test/bold.fnt");
  addStyle(font, "italic", "test/bold.fnt");
  long err = font->initChilds();
  std::string first = qeltest::firstLine(err);
  EXPECT_NE(first.find("Unknown font style 'Bold'."), std::string::npos) << first;
  EXPECT_NE(font->getFont(CFontObject::kRegular), nullptr);
  EXPECT_EQ(font->getFont(CFontObject::kItalic), nullptr);
}

TEST_F(GraphicsObjects, FontThatDoesNotLoad) {
  CObject* made = nullptr;
  ASSERT_EQ(is->addChild(made, CString("font"), CString("small"), false), 0);
  auto* font = static_cast<CFontObject*>(made);
  addStyle(font, "regular", nullptr);
  long err = font->initChilds();
  EXPECT_NE(err, 0);
  qel::isError(err);
  EXPECT_EQ(font->getFont(CFontObject::kRegular), nullptr);
}

TEST_F(GraphicsObjects, BuiltWithoutSharedObjectsKeepsItsFirstSet) {
  CImageSetObject* object = makeImageSet("button", "test/button.is");
  CObject* saved = CObject::SharedObject;
  CObject::SharedObject = nullptr;
  ASSERT_EQ(object->initChilds(), 0);
  CObject::SharedObject = saved;
  qel::CImageSet* before = object->getImageSet();
  ASSERT_EQ(object->setAttribute(CString("file"), CString("test/withzero.is"), true), 0);
  EXPECT_EQ(object->getImageSet(), before);
}

} // namespace
