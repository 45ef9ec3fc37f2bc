// qelgfx: draws the graphics data of the library at build time (fonts from DejaVu through
// FreeType, the brush set, the image sets) and writes each set in its stored form.
//
//   qelgfx --fonts <folder of the DejaVu fonts> [--sheet <file.png>] <output folder>
//
// Writes <output>/Fonts/NAME.fnt for the seven fonts, <output>/Brushes/brushes.bs and
// <output>/Imagesets/NAME.is for every image set; --sheet also writes a contact sheet of every
// image set at every scale. Every set is
// read back through the library's reader at each scale before it is written, and any difference
// fails the run. The bytes depend only on the fonts and this program: two runs write the same.
// Exit status: 0 on success, 1 when a set cannot be drawn, verified or written (nothing is left
// half written), 2 for a wrong command line.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CFile.h"
#include "Core/CApplication.h"
#include "GfxCommon.h"
#include "ImageSets.h"
#include "Sheet.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: qelgfx --fonts <folder> [--sheet <file.png>] <output folder>\n");
  return 2;
}

bool fail(std::string const& what) {
  std::fprintf(stderr, "qelgfx: error: %s\n", what.c_str());
  return false;
}

// Writes the bytes whole or not at all.
bool writeFile(std::string const& path, qel::CByteBuffer const& bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  qel::CSafeFileWriter file;
  long err = file.open(qel::CString(path.c_str()));
  if (!err)
    err = file.getFile().write(bytes.data(), bytes.capacity());
  if (!err)
    err = file.commit();
  if (err) {
    return fail("cannot write " + path + ": " + qelgfx::errorText(err));
  }
  return true;
}

bool makeFonts(std::string const& fontsDir, std::string const& output) {
  for (qelgfx::FontSpec const& spec : qelgfx::kFonts) {
    qel::CFont font;
    qel::CByteBuffer bytes;
    std::string problem;
    if (!qelgfx::makeFont(spec, fontsDir, font, problem))
      return fail(std::string("font ") + spec.name + ": " + problem);
    if (!qelgfx::storeAndVerify(font, true, bytes, problem))
      return fail(std::string("font ") + spec.name + ": " + problem);
    if (!writeFile(output + "/Fonts/" + spec.name + ".fnt", bytes))
      return false;
  }
  return true;
}

bool makeBrushes(std::string const& output) {
  qel::CBrushSet set;
  qelgfx::makeBrushSet(set);
  qel::CByteBuffer bytes;
  std::string problem;
  if (!qelgfx::storeAndVerify(set, bytes, problem))
    return fail("brushes: " + problem);
  return writeFile(output + "/Brushes/brushes.bs", bytes);
}

bool makeImageSets(std::string const& output, std::string const& sheet) {
  std::vector<qelgfx::ImageSetSpec> const specs = qelgfx::imageSetSpecs();
  std::vector<std::unique_ptr<qel::CImageSet>> sets;
  for (qelgfx::ImageSetSpec const& spec : specs) {
    auto set = std::make_unique<qel::CImageSet>();
    if (!qelgfx::makeImageSet(spec, *set))
      return fail("image set " + spec.name + ": the brushes do not load");
    qel::CByteBuffer bytes;
    std::string problem;
    if (!qelgfx::storeAndVerify(*set, false, bytes, problem))
      return fail("image set " + spec.name + ": " + problem);
    if (!writeFile(output + "/Imagesets/" + spec.name + ".is", bytes))
      return false;
    sets.push_back(std::move(set));
  }
  if (sheet.empty())
    return true;
  // The labels are written in the base font as the build drew it.
  qel::CFont font;
  qel::LocalSettings.uiScale = 1.0;
  if (long err = font.loadSet(qel::CString((output + "/Fonts/base.fnt").c_str())))
    return fail("the contact sheet's font: " + qelgfx::errorText(err));
  std::vector<std::pair<std::string, qel::CImageSet const*>> named;
  for (size_t i = 0; i < specs.size(); ++i)
    named.push_back({specs[i].name, sets[i].get()});
  std::string problem;
  if (!qelgfx::writeSheet(named, font, sheet, problem))
    return fail(problem);
  return true;
}

} // namespace

int main(int argc, char** argv) {
  std::string fontsDir, output, sheet;
  for (int i = 1; i < argc; ++i) {
    std::string const arg = argv[i];
    if (arg == "--fonts" && i + 1 < argc)
      fontsDir = argv[++i];
    else if (arg == "--sheet" && i + 1 < argc)
      sheet = argv[++i];
    else if (!arg.empty() && arg[0] == '-')
      return usage();
    else if (output.empty())
      output = arg;
    else
      return usage();
  }
  if (fontsDir.empty() || output.empty())
    return usage();
  if (!makeFonts(fontsDir, output) || !makeBrushes(output) || !makeImageSets(output, sheet))
    return 1;
  return 0;
}
