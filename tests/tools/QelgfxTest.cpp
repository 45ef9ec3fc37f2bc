// The graphics generator run as a program: the same bytes on every run, a contact sheet on request,
// and a missing font face fails the run with its name and leaves nothing behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Support/RunProgram.h"
#include "Support/TempDir.h"

namespace {

std::string const kGfx = QELGFX_PATH;
std::string const kBuildGfx = QEL_GFX_DIR;
std::string const kFonts = QEL_DEJAVU_FONTS;

} // namespace

TEST(QelgfxTest, ASecondRunWritesTheBytesOfTheBuild) {
  qeltest::TempDir dir;
  std::string const out = dir.file("Gfx");
  std::string const sheet = dir.file("sheet.png");
  qeltest::ProgramRun const run = qeltest::runProgram(kGfx, {"--fonts", kFonts, "--sheet", sheet, out}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(qeltest::readFile(sheet).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  int files = 0;
  for (auto const& entry : std::filesystem::recursive_directory_iterator(kBuildGfx)) {
    std::string const extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".fnt" && extension != ".bs" && extension != ".is"))
      continue;
    std::string const relative = std::filesystem::relative(entry.path(), kBuildGfx).string();
    EXPECT_EQ(qeltest::readFile(out + "/" + relative), qeltest::readFile(entry.path().string())) << relative;
    ++files;
  }
  EXPECT_EQ(files, 7 + 1 + 26);
}

TEST(QelgfxTest, AMissingFaceFailsTheRunNamingIt) {
  qeltest::TempDir dir;
  std::string const faces = dir.file("faces");
  std::filesystem::create_directories(faces);
  // The regular and bold faces are there, the condensed one is not.
  for (char const* face : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
    std::filesystem::copy_file(kFonts + "/" + face, faces + "/" + face);
  std::string const out = dir.file("Gfx");
  qeltest::ProgramRun const run = qeltest::runProgram(kGfx, {"--fonts", faces, out}, dir);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find(faces + "/DejaVuSansCondensed.ttf"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("fonts-dejavu-extra"), std::string::npos) << run.err;
  // What was drawn before the failure is whole; nothing half written is left.
  for (auto const& entry : std::filesystem::recursive_directory_iterator(out))
    EXPECT_EQ(entry.path().extension().string() == ".tmp", false) << entry.path();

  EXPECT_EQ(qeltest::runProgram(kGfx, {out}, dir).exitCode, 2);
  EXPECT_EQ(qeltest::runProgram(kGfx, {"--fonts", faces, "--bogus", out}, dir).exitCode, 2);
}
