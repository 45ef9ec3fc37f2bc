/*
 * Checks how CArguments parses command line words, converts option values, reports errors and
 * prints its usage text. The fixture tests fill an object with words and declarations and only
 * then run checkArgs, which does the parsing, so both must be in place before it. Results are
 * compared as three texts: the error, what went to standard output, and a compact summary of
 * positions and values. The fixture also replaces two static strings of CSystem that end up in the
 * usage header, and puts them back afterwards. The last test calls the word wrapping function
 * directly, with column numbers around the 80 character limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CArguments.h"
#include "Core/CErrorCode.h"
#include "Core/CSystem.h"

using qel::CArguments;
using qel::CString;

namespace {

// The bytes are read as a C string, so the result ends at the first zero byte.
std::string utf8(CString const& text) {
  auto bytes = text.convertToUTF8();
  return std::string(reinterpret_cast<char const*>(bytes.data()));
}

// A converter of presets: two required arguments and an option of every kind.
class CArgumentsTest : public ::testing::Test {
protected:
  // The usage text takes its program name and author from these process-wide strings. The path has
  // folders in front so that the tests show only the last part, "presetcopy", being printed.
  void SetUp() override {
    m_savedModule = qel::CSystem::AppModuleName;
    m_savedAuthor = qel::CSystem::AppAuthor;
    qel::CSystem::AppModuleName = "/opt/tools/presetcopy";
    qel::CSystem::AppAuthor = "Quelmar";
  }
  // Runs after a failed assertion too, so a changed name, such as the one set in
  // UsageWithOneRequiredArgument, does not leak into later tests of the same process.
  void TearDown() override {
    qel::CSystem::AppModuleName = m_savedModule;
    qel::CSystem::AppAuthor = m_savedAuthor;
  }

  // The order of the addOption calls sets the indices that getOption takes: help is 0, output 1,
  // verbose 2, count 3, gain 4. Inserting an option earlier shifts the indices used in
  // OptionsNotGivenConvertTheirDefaults, and the help text lists the options in this same order.
  static void declare(CArguments& args, std::vector<char const*> const& words) {
    for (char const* word : words)
      args.addWord(word);
    args.setDateText("Mar 14 2024");
    // Sentences are separated by one space here but by two in the expected usage text, because
    // printWord widens the gap after a full stop.
    args.setDescription("Copies presets between banks. The source bank is read whole, the preset is renamed and "
                        "written to the output folder, which is created when it is missing.");
    args.addRequired("input", qel::ArgFileName, "input: the bank file to read presets from.");
    args.addRequired("name", qel::ArgIdent, "name: the name of the preset, a C identifier.");
    args.addOption('h', "help", qel::ArgBool, "false", "-h, --help: prints this text.");
    args.addOption('o', "output", qel::ArgFolder, "",
                   "-o DIR, --output=DIR: the folder that receives the copied preset. It is created when it does "
                   "not exist yet, together with each missing parent folder, and it must be writable.");
    args.addOption('v', "verbose", qel::ArgBool, "false", "-v, --verbose: reports every step.");
    args.addOption('n', "count", qel::ArgInt, "1", "-n N, --count=N: how many copies to write.");
    args.addOption('g', "gain", qel::ArgDouble, "0.5", "-g X, --gain=X: gain of the copies.");
    args.addOption('t', "title", qel::ArgText, "", "-t TEXT, --title=TEXT: title of the copies.");
    args.addOption('f', "file", qel::ArgFileNameOrEmpty, "", "-f FILE, --file=FILE: optional log file.");
    args.addOption('x', "hidden", qel::ArgBool, "false", "-x: reserved.");
    // Refuses the long name only: "--hidden" is reported as an invalid argument name, while the
    // option's "-x: reserved." line still appears in the full help.
    args.addExcludedName("hidden");
  }

  // Runs the check; returns the first line of the error (empty on success) and keeps the output.
  std::string check(CArguments& args) {
    // Capturing has to surround checkArgs, since the usage text is printed during the check.
    // GetCapturedStdout also ends the capture, so it must run before either return.
    testing::internal::CaptureStdout();
    long err = args.checkArgs();
    m_output = testing::internal::GetCapturedStdout();
    CString text;
    if (!qel::isError(err, text, false))
      return std::string();
    // The prefix keeps an error without text apart from success: a help request gives "error: \n",
    // an accepted command line gives an empty string.
    return "error: " + utf8(text);
  }

  // Values and positions of the required arguments, then every option that was given with its
  // value text, position and converted value.
  static std::string summary(CArguments const& args) {
    std::string out;
    for (int i = 0; i < args.getRequiredCount(); ++i) {
      auto const& arg = args.getRequired(i);
      out += utf8(args.getValueText(arg)) + "@" + std::to_string(arg.Position) + " ";
    }
    out += ";";
    for (int i = 0; i < args.getOptionCount(); ++i) {
      auto const& option = args.getOption(i);
      // A negative position marks an option that was not in the command line; its default value is
      // left out of the summary.
      if (option.Position < 0)
        continue;
      // GivenName is the form the user typed, so the same option shows up as "v" after "-v" and as
      // "verbose" after "--verbose".
      out += " " + utf8(*option.GivenName) + "=" + utf8(option.ValueText) + "@" + std::to_string(option.Position);
      // Type decides which member of Value is read. Text and file options have no converted value,
      // so only their ValueText is shown.
      if (option.Type == qel::ArgBool)
        out += option.Value.Bool ? "(true)" : "(false)";
      else if (option.Type == qel::ArgInt)
        out += "(" + std::to_string(option.Value.Int) + ")";
      else if (option.Type == qel::ArgDouble)
        out += "(" + utf8(CString::ftos(option.Value.Double, 3)) + ")";  // locale-free
    }
    return out;
  }

  std::string m_output;
  CString m_savedModule;
  CString m_savedAuthor;
};

TEST_F(CArgumentsTest, AcceptedCommandLines) {
  struct Case {
    std::vector<char const*> words;
    std::string summary;
  };
  // The summaries also fix how values are normalized. In "-o folder\sub" the name and value share
  // one word, the backslash becomes a slash and a closing slash is added, giving "folder/sub/"; "
  // out/ " is trimmed and gets no second slash. "0x1F" converts to 31, "-n-12" to -12. An empty
  // value is accepted after "--title=" and for the file option.
  Case const cases[] = {
      {{"in.bin", "preset"}, "in.bin@1 preset@2 ;"},
      // The option's value word is not counted as a position.
      {{"-t", "file", "a.bin", "id"}, "a.bin@2 id@3 ; t=file@1"},
      {{"--title=", "a", "b"}, "a@2 b@3 ; title=@1"},
      {{"-o folder\\sub", "dir\\in.bin", "_x9"}, "dir/in.bin@2 _x9@3 ; o=folder/sub/@1"},
      {{"a", "--output= out/ ", "b"}, "a@1 b@3 ; output=out/@2"},
      {{"a", "--verbose=TRUE", "b"}, "a@1 b@3 ; verbose=TRUE@2(true)"},
      {{"  a  ", "-v", "b", "--count=0x1F", "-g", " 2.5 "}, "a@1 b@3 ; v=true@2(true) count=0x1F@4(31) g=2.5@5(2.500)"},
      {{"a", "b", "-n-12", "--verbose"}, "a@1 b@2 ; verbose=true@4(true) n=-12@3(-12)"},
      {{"a", "b", "-f", ""}, "a@1 b@2 ; f=@3"},
  };
  for (auto const& c : cases) {
    // A new object for each case, because declare adds words and arguments to whatever the object
    // already holds.
    CArguments args;
    declare(args, c.words);
    EXPECT_EQ(check(args), "") << c.summary;
    EXPECT_EQ(summary(args), c.summary);
    // After the check just the two required words are left in the list, even for the case that
    // passes six words.
    EXPECT_EQ(args.getWords().getCount(), 2) << c.summary;
    EXPECT_EQ(m_output, "") << c.summary;
  }
}

TEST_F(CArgumentsTest, OptionsNotGivenConvertTheirDefaults) {
  CArguments args;
  declare(args, {"a", "b"});
  ASSERT_EQ(check(args), "");
  // Defaults are declared as text and go through the same conversion as given values, so "1" reads
  // as the integer 1 although Position stays -1. GivenName then holds the long name.
  EXPECT_EQ(args.getOption(3).Value.Int, 1);
  EXPECT_EQ(args.getOption(4).Value.Double, 0.5);
  EXPECT_EQ(args.getOption(3).Position, -1);
  EXPECT_EQ(utf8(*args.getOption(3).GivenName), "count");
}

TEST_F(CArgumentsTest, RefusedCommandLines) {
  struct Case {
    std::vector<char const*> words;
    std::string message;
  };
  // Positions skip value words here too: in "-t x a -tz b" the "-tz" is at 3, not 4. A
  // redefinition is reported under the name used first, so "--title=x" followed by "-ty" names
  // "title". A long option never takes the next word as its value, and a second "=" as in
  // "--title=a=b" counts as no value.
  Case const cases[] = {
      {{"a", "b", "c"}, "Too many arguments specified in the command line at position 3."},
      {{"a", "-", "b"}, "Invalid argument name in \"-\" specified at command line position 2."},
      {{"-q", "a", "b"}, "Invalid argument name in \"-q\" specified at command line position 1."},
      {{"a", "--v", "b"}, "Invalid argument name in \"--v\" specified at command line position 2."},
      {{"a", "--hidden", "b"}, "Invalid argument name in \"--hidden\" specified at command line position 2."},
      {{"a", "b", "--nothing=1"}, "Invalid argument name in \"--nothing=1\" specified at command line position 3."},
      {{"--", "a", "b"}, "Invalid argument name in \"--\" specified at command line position 1."},
      {{"a", "b", "-vx"}, "Unexpected argument value specified in \"-vx\" at command line position 3."},
      {{"a", "b", "-n"}, "No argument value specified in \"-n\" at command line position 3."},
      {{"--title", "a", "b"}, "No argument value specified in \"--title\" at command line position 1."},
      {{"--title=a=b", "a", "b"}, "No argument value specified in \"--title=a=b\" at command line position 1."},
      {{"-t", "x", "a", "-tz", "b"}, "Redefining argument \"t\"'s value at command line position 3 is not allowed."},
      {{"--title=x", "a", "-ty", "b"},
       "Redefining argument \"title\"'s value at command line position 3 is not allowed."},
      {{"a"}, "Not enough required arguments specified in the command line."},
      {{"a", "-v"}, "Not enough required arguments specified in the command line."},
      {{"a\x01", "b"}, "Argument \"input\" specified at the command line position 1 contains unallowed characters."},
      {{"", "b"}, "File name argument \"input\" specified at the command line position 1 cannot be empty."},
      {{"a\\", "b"}, "File name argument \"input\" specified at the command line position 1 cannot end with a slash."},
      {{"a", ""}, "Argument \"name\" specified at the command line position 2 contains an empty C identifier."},
      {{"a", "1abc"},
       "C identifier \"1abc\" specified in the \"name\" argument at the command line position 2 cannot begin with a "
       "non-alpha character."},
      {{"a", "ab-c"},
       "C identifier \"ab-c\" specified in the \"name\" argument at the command line position 2 contains unallowed "
       "character(s)."},
      {{"a", "b", "--verbose=yes"},
       "Invalid argument \"verbose\"'s boolean value \"yes\" specified at the command line position 3."},
      {{"a", "b", "-n", "12z"}, "Invalid argument \"n\"'s integer value \"12z\" specified at the command line position 3."},
      {{"a", "b", "--gain=x"},
       "Invalid argument \"gain\"'s floating point value \"x\" specified at the command line position 3."},
      {{"a", "b", "-f", "log\x1e"},
       "Argument \"f\" specified at the command line position 3 contains unallowed characters."},
  };
  for (auto const& c : cases) {
    CArguments args;
    declare(args, c.words);
    // The error text carries its own line break, which is why one is added to the expected
    // message.
    EXPECT_EQ(check(args), "error: " + c.message + "\n") << c.words.size();
    // A refused command line reports through the error code alone; no usage text is printed.
    EXPECT_EQ(m_output, "") << c.message;
  }
}

// Header, usage line and description, shared by both usage texts of the declaration.
std::string const kShortUsage =
    "presetcopy (Mar 14 2024) (c) 2024 Quelmar\n"
    "\n"
    "Usage: presetcopy <input> <name> [options]\n"
    "\n"
    "Copies presets between banks.  The source bank is read whole, the preset is\n"
    "renamed and written to the output folder, which is created when it is missing.\n"
    "\n";

TEST_F(CArgumentsTest, NoWordsPrintShortUsageAndHint) {
  CArguments args;
  declare(args, {});
  // Printing usage still ends in an error code, but one with an empty message, so the caller stops
  // without a complaint being shown.
  EXPECT_EQ(check(args), "error: \n");
  EXPECT_EQ(m_output, kShortUsage + "Please specify --help or -h to get the command line information.\n");
}

TEST_F(CArgumentsTest, HelpPrintsFullUsage) {
  // The first word is the word that reaches column 80 exactly ("created"); the second line has
  // 79 characters.
  std::string const full = kShortUsage +
                           "* Required arguments (should be defined in a strict left-to-right order):\n"
                           "input: the bank file to read presets from.\n"
                           "name: the name of the preset, a C identifier.\n"
                           "\n"
                           "* Optional arguments (can be defined anywhere in the command line):\n"
                           "-h, --help: prints this text.\n"
                           "-o DIR, --output=DIR: the folder that receives the copied preset.  It is\n"
                           "  created when it does not exist yet, together with each missing parent folder,\n"
                           "  and it must be writable.\n"
                           "-v, --verbose: reports every step.\n"
                           "-n N, --count=N: how many copies to write.\n"
                           "-g X, --gain=X: gain of the copies.\n"
                           "-t TEXT, --title=TEXT: title of the copies.\n"
                           "-f FILE, --file=FILE: optional log file.\n"
                           "-x: reserved.\n";
  // Help wins over the count of required arguments: the first list has one too few and the second
  // one too many, yet both print the full text.
  for (auto const& words : {std::vector<char const*>{"a", "-h"}, std::vector<char const*>{"--help", "a", "b", "c"}}) {
    CArguments args;
    declare(args, words);
    EXPECT_EQ(check(args), "error: \n");
    EXPECT_EQ(m_output, full);
  }
}

// With a single required argument the heading turns singular and drops the remark on order. Help
// is the only option here, and the usage line has no "[options]".
TEST_F(CArgumentsTest, UsageWithOneRequiredArgument) {
  qel::CSystem::AppModuleName = "tool";
  CArguments args;
  args.addWord("--help");
  // A one-digit day is padded with a space, as in __DATE__; the header must keep both spaces and
  // still find the year.
  args.setDateText("May  2 2023");
  args.setDescription("Prints a file.");
  args.addRequired("file", qel::ArgFileName, "file: the file to print.");
  args.addOption('h', "help", qel::ArgBool, "false", "-h, --help: prints this text.");
  EXPECT_EQ(check(args), "error: \n");
  EXPECT_EQ(m_output, "tool (May  2 2023) (c) 2023 Quelmar\n"
                      "\n"
                      "Usage: tool <file>\n"
                      "\n"
                      "Prints a file.\n"
                      "\n"
                      "* Required argument:\n"
                      "file: the file to print.\n"
                      "\n"
                      "* Optional arguments (can be defined anywhere in the command line):\n"
                      "-h, --help: prints this text.\n");
}

TEST(CArgumentsWords, WrapAndSentenceSpacing) {
  struct Case {
    int column;
    bool indent;
    char const* word;
    std::string printed;
    int after;
  };
  // The size of column is the number of characters on the line, and a negative sign means the last
  // word ended a sentence, so the next gap is two spaces. From -10, "Next" gives 10 + 2 + 4 = 16.
  // A word must end below column 80: from 74, 74 + 1 + 4 = 79 fits, from 75 it would reach 80 and
  // wraps. With indent, a wrapped line starts with two spaces, so "end." leaves 6, stored as -6.
  // An empty word changes nothing, sign included.
  Case const cases[] = {
      {0, false, "", "", 0},
      {-5, true, "", "", -5},
      {0, false, "Word.", "Word.", -5},
      {-10, false, "Next", "  Next", 16},
      {10, false, "next", " next", 15},
      {74, false, "word", " word", 79},
      {75, false, "word", "\nword", 4},
      {-74, true, "word", "\n  word", 6},
      {-73, true, "word", "  word", 79},
      {76, true, "end.", "\n  end.", -6},
  };
  for (auto const& c : cases) {
    // printWord updates the column through its argument, so it needs a variable of its own rather
    // than the constant case.
    int32_t column = c.column;
    testing::internal::CaptureStdout();
    CArguments::printWord(c.word, column, c.indent);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.column << c.word;
    EXPECT_EQ(column, c.after) << c.column << c.word;
  }
}

} // namespace
