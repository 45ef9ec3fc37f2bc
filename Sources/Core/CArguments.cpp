/*
 * Turns the words of a command line into typed values and prints the usage text that describes
 * them. Required arguments and options are declared first, and the words are stored with
 * setCommandLine; checkArgs then matches the words against the declarations, taking option words
 * out of the stored list until just the positional ones remain. After that it sends the text of
 * every declared argument and option, defaults included, through parseArgValue. Failures come back
 * as error records and 0 means success; a request for help also ends in an error record, one with
 * an empty message. The usage text is wrapped word by word, with the current column handed from
 * call to call.
 */
#include "Core/CArguments.h"

#include <cstring>

#include "Core/CErrorCode.h"
#include "Core/CSystem.h"
#include "Platform/Console.h"

namespace qel {

namespace {

// A line holds at most 79 characters, because printWord breaks as soon as a word would bring the
// column to this width.
constexpr int kLineWidth = 80;

// The mark that opens the rights notice of the header.
char const* const kRightsMark = "(c)";

// The length handed on is one less than the buffer's capacity, so the buffer's last byte is not
// written.
void print(CString const& text) {
  auto utf8 = text.convertToUTF8();
  platform::writeToStandardOutput(reinterpret_cast<char const*>(utf8.data()), size_t(utf8.capacity() - 1));
}

void print(char const* text) { platform::writeToStandardOutput(text, std::strlen(text)); }

CString positionText(int32_t position) { return CString::itos<int>(position, 0, 10); }

// Accepts ASCII letters and the underscore only; an accented letter cannot start an identifier.
bool isIdentStart(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool isIdentChar(uint32_t c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

// What checkArgs says of a word it refuses (%1: the word, %2: its position).
char const kArgInvalidName[] =
    "@qelstr_CArguments_check_InvalidArgumentName Invalid argument name in \"%1\" specified at command line position %2.";
char const kArgUnexpectedValue[] =
    "@qelstr_CArguments_check_UnexpectedArgValue Unexpected argument value specified in \"%1\" at command line position %2.";
char const kArgNoValue[] =
    "@qelstr_CArguments_check_NoArgumentValue No argument value specified in \"%1\" at command line position %2.";

} // namespace

// Starts at 1 to skip the program's own name, so an argc of 0 or 1 adds nothing. Words are
// appended, so a second call adds to those of the first.
void CArguments::setCommandLine(int argc, char const* const* argv) {
  for (int i = 1; i < argc; ++i)
    m_arguments.add().assignUTF8(argv[i]);
}

CArguments::CReqArg const& CArguments::addRequired(CString const& name, CArgType type, CString const& help) {
  CString const& stored = m_requiredNames.add(name);
  CReqArg& arg = m_required.add();
  // Taken after the add, so the first argument gets 0. checkArgs later uses it to index the
  // positional words, which makes the order of the addRequired calls the order on the command
  // line.
  arg.Index = m_required.getCount() - 1;
  // Points at the string m_requiredNames.add returned, so that entry must stay in place while the
  // argument is in use.
  arg.Name = &stored;
  arg.Type = type;
  arg.Help = help;
  return arg;
}

CArguments::COptArg const& CArguments::addOption(char shortName, CString const& longName, CArgType type,
                                                 CString const& defaultText, CString const& help) {
  // One option is entered in the table under two keys, and both nodes point at the same record.
  // This is how checkArgs notices an option given once by letter and once by long name. The record
  // and the nodes must keep their addresses, since pointers to them are stored.
  COptArg& option = m_options.add();
  CString letter;
  letter += shortName;
  auto* shortNode = m_optionTable.insertNode(letter);
  shortNode->value = &option;
  auto* longNode = m_optionTable.insertNode(longName);
  longNode->value = &option;
  option.ShortKey = &shortNode->key;
  option.Type = type;
  option.Help = help;
  // The default goes through parseArgValue when the option is not given, so it has to be valid for
  // the option's type.
  option.ValueText = defaultText;
  // Messages use the long name until checkArgs replaces it with the key that was typed.
  option.GivenName = &longNode->key;
  return option;
}

// ---------------------------------------------------------------------------------------------
// Usage text

void CArguments::printWord(CString const& word, int32_t& column, bool indent) {
  int32_t const length = word.getLength();
  if (length == 0)
    return;
  int32_t separator = 1;
  // A negative column means the previous word ended in a full stop, and asks for two spaces. After
  // "end." brings the column to 15 it is stored as -15; a following "The" restores 15, adds 2 + 3
  // and leaves 20.
  if (column < 0) {
    separator = 2;
    column = -column;
  } else if (column == 0) {
    separator = 0;
  }
  // At column 70 a word of 8 letters still fits (70 + 1 + 8 = 79), while one of 9 goes to the next
  // line.
  if (length + separator + column >= kLineWidth) {
    print("\n");
    if (indent) {
      print("  ");
      column = (length + 2) % kLineWidth;
    } else {
      column = length % kLineWidth;
    }
  } else {
    print(separator == 2 ? "  " : (separator == 1 ? " " : ""));
    column += separator + length;
  }
  print(word);
  if (word[length - 1] == '.')
    column = -column;
}

// Each paragraph starts at column 0 and ends its own line, so text without words still prints the
// line break.
void CArguments::printParagraph(CString const& text, bool indent, bool blankLine) {
  CStructArray<CString, 32> words;
  text.split(words, ' ', true);
  int32_t column = 0;
  for (int i = 0; i < words.getCount(); ++i)
    printWord(words[i], column, indent);
  print(blankLine ? "\n\n" : "\n");
}

void CArguments::printUsageInfo(bool full) {
  CString const& module = CSystem::AppModuleName;
  CString const program = module.substr(module.rfindChar('/') + 1, -1);

  int32_t column = 0;
  printWord(program, column, false);
  printWord("(" + m_dateText + ")", column, false);
  printWord(kRightsMark, column, false);
  if (m_dateText.getLength() > 7)
    printWord(m_dateText.substr(7, -1), column, false);
  printWord(CSystem::AppAuthor, column, false);
  print("\n\n");

  // The header's line has been ended by hand, so the column must be reset or the wrapping would
  // count the old line.
  column = 0;
  printWord("Usage:", column, true);
  printWord(program, column, true);
  for (int i = 0; i < m_required.getCount(); ++i)
    printWord("<" + *m_required[i].Name + ">", column, true);
  // With a single declared option the hint is left out.
  if (m_options.getCount() > 1)
    printWord("[options]", column, true);
  print("\n\n");

  printParagraph(m_description, false, true);
  if (!full)
    return;

  if (m_required.getCount() > 0) {
    printParagraph(m_required.getCount() == 1
                       ? "* Required argument:"
                       : "* Required arguments (should be defined in a strict left-to-right order):",
                   false, false);
    for (int i = 0; i < m_required.getCount(); ++i)
      printParagraph(m_required[i].Help, true, false);
    print("\n");
  }
  printParagraph("* Optional arguments (can be defined anywhere in the command line):", false, false);
  for (int i = 0; i < m_options.getCount(); ++i)
    printParagraph(m_options[i].Help, true, false);
}

// ---------------------------------------------------------------------------------------------
// Checking

long CArguments::checkArgs() {
  // An empty command line is refused only if something is required; otherwise the checks go on and
  // the options take their defaults.
  if (m_required.getCount() > 0 && m_arguments.getCount() == 0) {
    printUsageInfo(false);
    printParagraph("Please specify --help or -h to get the command line information.", false, false);
    return QEL_ERROR(0, getFullName(), CString());
  }

  // The position counts from 1 and moves on for every word handled, while the index stays put
  // after an option, because erasing it shifts the next word into its place. For "in.txt -v
  // out.txt", with a boolean v, the files get positions 1 and 3 but end up at indexes 0 and 1.
  int32_t position = 1;
  int values = 0;
  int index = 0;
  while (index < m_arguments.getCount()) {
    CString& word = m_arguments[index];
    word = word.trim();
    auto refuse = [&](char const* message) {
      return QEL_ERROR(0, getFullName(), message, word, positionText(position));
    };

    // An empty word counts as a positional value. A word such as "-5" is looked up as an option,
    // so it cannot be a required argument.
    if (word.isEmpty() || word[0] != '-') {
      if (values >= m_required.getCount())
        return QEL_ERROR(0, getFullName(),
                         "@qelstr_CArguments_check_TooManyArguments Too many arguments specified in the command line "
                         "at position %1.",
                         positionText(position));
      m_required[values++].Position = position;
      ++index;
      ++position;
      continue;
    }

    // A lone "-" is refused here, which also makes reading word[1] below valid.
    if (word.getLength() == 1)
      return refuse(kArgInvalidName);

    COptArg* option = nullptr;
    CString const* key = nullptr;
    if (word[1] != '-') {
      // One-letter form: "-x", "-xvalue" or "-x value".
      auto* node = m_optionTable.findNode(word.substr(1, 1));
      if (!node)
        return refuse(kArgInvalidName);
      option = node->value;
      key = &node->key;
      CString const rest = word.substr(2, -1).trim();
      // A boolean letter never takes a value, so "-v1" is refused, and so are joined letters such
      // as "-ab" when a is boolean.
      if (option->Type == ArgBool) {
        if (!rest.isEmpty())
          return refuse(kArgUnexpectedValue);
        option->ValueText = "true";
      } else if (!rest.isEmpty()) {
        option->ValueText = rest;
      } else if (index + 1 < m_arguments.getCount()) {
        // The next word is taken whatever it starts with, so "-n -5" gives -5. It is erased so
        // that the loop does not read it again as an argument.
        option->ValueText = m_arguments[index + 1].trim();
        m_arguments.erase(index + 1);
      } else {
        return refuse(kArgNoValue);
      }
    } else {
      // Long form: "--name" or "--name=value".
      CStructArray<CString, 32> pieces;
      word.substr(2, -1).split(pieces, '=', false);
      CString const name = pieces.getCount() > 0 ? pieces[0].trim() : CString();
      auto* node = m_optionTable.findNode(name);
      // The key comparison refuses a one-letter key written with two dashes, such as "--v". The
      // null test must come first, as the comparison reads the node.
      if (!node || &node->key == node->value->ShortKey || m_excludedNames.findNode(name))
        return refuse(kArgInvalidName);
      option = node->value;
      key = &node->key;
      // A value here needs "=": "--count 5" is refused for a non-boolean option, and "--out=a=b"
      // splits into three pieces and is refused too. A boolean may be written "--name" or
      // "--name=false".
      if (pieces.getCount() == 2) {
        option->ValueText = pieces[1].trim();
      } else if (pieces.getCount() == 1 && option->Type == ArgBool) {
        option->ValueText = "true";
      } else {
        return refuse(kArgNoValue);
      }
    }

    // A position of 0 or more marks an option already seen. GivenName still holds the key used the
    // first time, and that is the one reported.
    if (option->Position >= 0)
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CArguments_check_RedefinedArgValue Redefining argument \"%1\"'s value at command line "
                       "position %2 is not allowed.",
                       *option->GivenName, positionText(position));
    // Help ends the check at once, so later words are not examined, but a bad word before it is
    // reported instead.
    if (*key == "h" || *key == "help") {
      printUsageInfo(true);
      return QEL_ERROR(0, getFullName(), CString());
    }
    option->GivenName = key;
    option->Position = position;
    m_arguments.erase(index);
    ++position;
  }

  // Only positional words are left by now and surplus ones were refused in the loop, so past this
  // test the counts are equal and each Index is valid.
  if (m_arguments.getCount() < m_required.getCount())
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CArguments_check_NotEnoughArguments Not enough required arguments specified in the "
                     "command line.");

  for (int i = 0; i < m_required.getCount(); ++i) {
    CReqArg& arg = m_required[i];
    if (long err = parseArgValue(arg.Value, m_arguments[arg.Index], arg.Type, *arg.Name, arg.Position))
      return QEL_PASS_ERROR(err, getFullName());
  }
  for (int i = 0; i < m_options.getCount(); ++i) {
    COptArg& option = m_options[i];
    if (long err = parseArgValue(option.Value, option.ValueText, option.Type, *option.GivenName, option.Position))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// Numbers and booleans go into the union; for the file, folder and identifier types the result
// stays in the text, which is edited in place, and the union stays zeroed.
long CArguments::parseArgValue(CArgValueUnion& value, CString& text, CArgType type, CString const& name,
                               int32_t position) {
  std::memset(&value, 0, sizeof value);
  switch (type) {
  case ArgFileName:
  case ArgFileNameOrEmpty:
  case ArgFolder: {
    for (int i = 0; i < text.getLength(); ++i) {
      if (text[i] < 0x1F)
        return QEL_ERROR(0, getFullName(),
                         "@qelstr_CArguments_parseArgValue_InvalidFileChar Argument \"%1\" specified at the command "
                         "line position %2 contains unallowed characters.",
                         name, positionText(position));
    }
    // Done before the slash tests, so a file name ending in a backslash is refused as well.
    text.replace("\\", "/");
    int const length = text.getLength();
    // A folder "a\b" becomes "a/b/". An empty one stays empty, since adding a slash would turn it
    // into the root folder.
    if (type == ArgFolder) {
      if (length > 0 && text[length - 1] != '/')
        text += '/';
    } else if (length == 0) {
      if (type == ArgFileName)
        return QEL_ERROR(0, getFullName(),
                         "@qelstr_CArguments_parseArgValue_EmptyFileName File name argument \"%1\" specified at the "
                         "command line position %2 cannot be empty.",
                         name, positionText(position));
    } else if (text[length - 1] == '/') {
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CArguments_parseArgValue_SlashFileName File name argument \"%1\" specified at the "
                       "command line position %2 cannot end with a slash.",
                       name, positionText(position));
    }
    break;
  }
  case ArgIdent: {
    // Must precede the test of text[0], which needs at least one character.
    if (text.isEmpty())
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CArguments_parseArgValue_EmptyCIdent Argument \"%1\" specified at the command line "
                       "position %2 contains an empty C identifier.",
                       name, positionText(position));
    if (!isIdentStart(text[0]))
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CArguments_parseArgValue_CIdentNonAlpha C identifier \"%1\" specified in the \"%2\" "
                       "argument at the command line position %3 cannot begin with a non-alpha character.",
                       text, name, positionText(position));
    for (int i = 1; i < text.getLength(); ++i) {
      if (!isIdentChar(text[i]))
        return QEL_ERROR(0, getFullName(),
                         "@qelstr_CArguments_parseArgValue_InvalidCIdentChar C identifier \"%1\" specified in the "
                         "\"%2\" argument at the command line position %3 contains unallowed character(s).",
                         text, name, positionText(position));
    }
    break;
  }
  case ArgBool:
  case ArgInt:
  case ArgDouble: {
    // The three number forms differ only in their reader and their message.
    bool valid = false;
    char const* invalid = nullptr;
    if (type == ArgBool) {
      value.Bool = text.tolower().getBool(false, &valid);
      invalid = "@qelstr_CArguments_parseArgValue_InvalidBool Invalid argument \"%1\"'s boolean value \"%2\" "
                "specified at the command line position %3.";
    } else if (type == ArgInt) {
      value.Int = text.getInt(0, &valid);
      invalid = "@qelstr_CArguments_parseArgValue_InvalidInt Invalid argument \"%1\"'s integer value \"%2\" "
                "specified at the command line position %3.";
    } else {
      value.Double = text.getDouble(0.0, &valid);
      invalid = "@qelstr_CArguments_parseArgValue_InvalidDouble Invalid argument \"%1\"'s floating point value "
                "\"%2\" specified at the command line position %3.";
    }
    // The flag decides, not the value: a valid "0" and an unreadable text can both give 0.
    if (!valid)
      return QEL_ERROR(0, getFullName(), invalid, name, text, positionText(position));
    break;
  }
  default:
    break;
  }
  return 0;
}

} // namespace qel
