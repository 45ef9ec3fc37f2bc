#pragma once
// Command-line arguments: checks a list of words against declared required (positional)
// arguments and options, converts every value to its declared type and prints usage text
// wrapped at 80 columns on the standard output.
//
// Declaring and reading back:
//
//   CArguments args;
//   args.setCommandLine(argc, argv);                  // or addWord() for each word
//   args.setDescription("Converts a bank file.");
//   args.setDateText(__DATE__);                       // "Mmm dd yyyy": the year is printed from index 7
//   CArguments::CReqArg const& input = args.addRequired("input", ArgFileName, "input: the bank to read.");
//   CArguments::COptArg const& help = args.addOption('h', "help", ArgBool, "false", "-h, --help: this text.");
//   CArguments::COptArg const& level = args.addOption('l', "level", ArgInt, "3", "-l N, --level=N: level.");
//   long err = args.checkArgs();
//   // input.Value / args.getValueText(input), level.Value.Int, level.Position >= 0 when given.
//
// Every option needs a default value text that its type accepts, since options that were not
// given are converted too. A Boolean option with the one-letter name "h" and the long name "help"
// is what answers a help request. The help text of an option is all the usage text shows of it,
// so it should carry the option's forms. The returned records stay at their address for the
// lifetime of the object.
//
// Word forms: a word not beginning with "-" (or an empty one) is the value of the next required
// argument; "-x" is the option with the one-letter name x: a Boolean option takes "true", any
// other takes the rest of the word or else the next word; "--name" gives a Boolean option
// "true", "--name=value" gives any option its value. After checking, the word list holds only
// the values of the required arguments, in order.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

// The type of an argument's value and the conversion applied to its text. Other values behave as
// ArgText.
enum CArgType : int32_t {
  ArgText = 0,            // taken as it is
  ArgFileName = 1,        // no control character, "\" becomes "/", not empty, no final "/"
  ArgFileNameOrEmpty = 2, // the same, but may be empty
  ArgFolder = 3,          // no control character, "\" becomes "/", a final "/" added when not empty
  ArgIdent = 4,           // a C identifier
  ArgBool = 5,            // "0", "false", "1", "true" in any case
  ArgInt = 6,             // the string's integer syntax, completely
  ArgDouble = 7,          // the string's floating-point syntax
};

// A converted value: zeroed before each conversion; text types leave it zero.
union CArgValueUnion {
  bool Bool;
  int32_t Int;
  double Double;
};
static_assert(sizeof(CArgValueUnion) == 8, "a value is 8 bytes");

class CArguments {
public:
  // A required (positional) argument.
  struct CReqArg {
    int32_t Index = 0;              // its place among the required arguments (0 for the first)
    CString const* Name = nullptr;  // shown in the usage line as "<name>"
    CArgType Type = ArgText;
    CString Help;                   // its paragraph in the full usage text
    int32_t Position = 0;           // command-line position of its value
    CArgValueUnion Value{};
  };

  // An option, entered in the option table under its one-letter and its long name.
  struct COptArg {
    CString const* ShortKey = nullptr;  // option table key of the one-letter name
    CArgType Type = ArgText;
    CString Help;                       // its paragraph in the full usage text
    CString ValueText;                  // the default until the option is given, then the text given
    CString const* GivenName = nullptr; // key under which it was given (the long name until then)
    int32_t Position = -1;              // command-line position; -1 while not given
    CArgValueUnion Value{};
  };

  CArguments() = default;
  CArguments(CArguments const&) = delete;
  CArguments& operator=(CArguments const&) = delete;

  // Declaration
  // The words argv[1] to argv[argc - 1], read as UTF-8, appended to the word list.
  void setCommandLine(int argc, char const* const* argv);
  void addWord(CString const& word) { m_arguments.add(word); }
  void setDescription(CString const& text) { m_description = text; }
  // Printed whole in parentheses in the header and from its eighth character on after the rights
  // mark.
  void setDateText(CString const& text) { m_dateText = text; }
  // A long option name that is refused on the command line.
  void addExcludedName(CString const& name) { m_excludedNames[name] = true; }
  // Appends a required argument; its value must follow those of the arguments declared before.
  CReqArg const& addRequired(CString const& name, CArgType type, CString const& help);
  // Appends an option with its one-letter name, long name, type, default value text and help.
  COptArg const& addOption(char shortName, CString const& longName, CArgType type, CString const& defaultText,
                           CString const& help);

  // Reading back
  // The word list: before checking, the command line; after a successful check, the converted
  // texts of the required arguments in order.
  CStructArray<CString, 32> const& getWords() const { return m_arguments; }
  // The converted text of a required argument, after a successful check.
  CString const& getValueText(CReqArg const& arg) const { return m_arguments[arg.Index]; }
  int getRequiredCount() const { return m_required.getCount(); }
  CReqArg const& getRequired(int index) const { return m_required[index]; }
  int getOptionCount() const { return m_options.getCount(); }
  COptArg const& getOption(int index) const { return m_options[index]; }

  // Checks the word list and converts every value. Error: the first word or value refused. For a
  // help request, or when required arguments are declared and there are no words at all, prints
  // the usage text and returns an error without message text.
  long checkArgs();

  // Prints the header, the usage line and the description; with full, also every argument's help.
  void printUsageInfo(bool full);
  // Prints the text word by word from column 0, then a line end, and another one when asked;
  // with indent, continuation lines begin with two blanks.
  static void printParagraph(CString const& text, bool indent, bool blankLine);
  // Prints one word after its separator, or on a new line when it would reach column 80, and
  // updates the column. A negative column means that the previous word ended a sentence.
  static void printWord(CString const& word, int32_t& column, bool indent);
  // Converts one value text (file and folder texts are rewritten in place); the name and position
  // are only used in messages.
  static long parseArgValue(CArgValueUnion& value, CString& text, CArgType type, CString const& name,
                            int32_t position);

private:
  CStructArray<CString, 32> m_arguments;
  CString m_description;
  CString m_dateText;
  CMap<CString, bool> m_excludedNames;
  CStructArray<CReqArg, 32> m_required;
  CStructArray<COptArg, 32> m_options;
  CMap<CString, COptArg*> m_optionTable;
  // The names of the required arguments, where their Name fields point.
  CStructArray<CString, 32> m_requiredNames;
};

} // namespace qel
