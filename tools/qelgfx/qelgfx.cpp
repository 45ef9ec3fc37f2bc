// qelgfx: draws the graphics data of the library at build time (fonts from DejaVu through
// FreeType, the brush set) and writes each set in its stored form.
//
//   qelgfx --fonts <folder of the DejaVu fonts> <output folder>
//
// Writes <output>/Fonts/NAME.fnt for the seven fonts and <output>/Brushes/brushes.bs. Every set is
// read back through the library's reader at each scale before it is written, and any difference
// fails the run. The bytes depend only on the fonts and this program: two runs write the same.
// Exit status: 0 on success, 1 when a set cannot be drawn, verified or written (nothing is left
// half written), 2 for a wrong command line.

#include <cstdio>
#include <filesystem>
#include <string>

#include "Core/CErrorCode.h"
#include "Core/CFile.h"
#include "GfxCommon.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: qelgfx --fonts <folder> <output folder>\n");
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

} // namespace

int main(int argc, char** argv) {
  std::string fontsDir, output;
  for (int i = 1; i < argc; ++i) {
    std::string const arg = argv[i];
    if (arg == "--fonts" && i + 1 < argc)
      fontsDir = argv[++i];
    else if (!arg.empty() && arg[0] == '-')
      return usage();
    else if (output.empty())
      output = arg;
    else
      return usage();
  }
  if (fontsDir.empty() || output.empty())
    return usage();
  if (!makeFonts(fontsDir, output) || !makeBrushes(output))
    return 1;
  return 0;
}
