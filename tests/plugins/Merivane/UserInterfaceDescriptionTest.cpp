// The editor's description as the library embeds it: every class tag it names is in the class
// table, every shared path and template name holds, and it compiles again to the same bytes.

#include <gtest/gtest.h>

#include "plugins/Merivane/UserInterfaceSupport.h"

namespace {

// Names of objects behind "shared::" anywhere in a value.
std::vector<std::string> sharedPaths(std::string const& value) {
  std::vector<std::string> out;
  // The search resumes one character past the last match, so a value with several references
  // yields each of them: "shared::a.b;shared::c" matches at 0 and then at 12.
  for (size_t at = value.find("shared::"); at != std::string::npos; at = value.find("shared::", at + 1)) {
    // The 8 is the length of "shared::", whose colons would otherwise end the scan below at once.
    size_t stop = at + 8;
    // The cast keeps std::isalnum defined for bytes above 127, which are negative where char is
    // signed.
    while (stop < value.size() && (std::isalnum(static_cast<unsigned char>(value[stop])) || value[stop] == '.' ||
                                   value[stop] == '-' || value[stop] == '_'))
      ++stop;
    // The prefix stays in the result, because the lookup in the test below takes the whole path.
    out.push_back(value.substr(at, stop - at));
  }
  return out;
}

// The run-time templates that controls ask for by a fixed name, and the defaults of the "-tag"
// attributes that they read.
char const* const kNamedByCode[] = {
    "core:timer",           "ui:update-timer",         "ui:update-timer-group", "ui:interval-timer",
    "ui:ui-param",          "ui:ui-param-controller",  "ui:value-list-manual",  "ui:dynlist-value-list",
    "ui:view-command",      "ui:run-event-params",     "ui:param",              "ui:view-state",
    "ui:state-data",        "ui:button",               "ui:ruler-label",        "ui:knob-labels-label",
    "ui:knob-multichange-item", "ui:editbox-popup",    "ui:virtual-keyboard",   "ui:virtual-keyboard-digital",
    "ui:window-app-popup-list", "ui:label-copy-paste", "ui:win-error-message",
    "ui:control-array-buttons-item", "ui:control-array-titled-buttons-item",
};

TEST(UserInterfaceDescription, IsEmbeddedAndReadToItsLastByte) {
  Description const& d = description();
  ASSERT_TRUE(d.ok);
  ASSERT_FALSE(d.strings.empty());
  EXPECT_EQ(d.strings[0], "");
  // A set drops repeats, so equal sizes mean that no string is stored twice.
  std::set<std::string> const unique(d.strings.begin(), d.strings.end());
  EXPECT_EQ(unique.size(), d.strings.size());
  // A floor rather than an exact count, so elements can be added to the description without
  // touching this test.
  EXPECT_GT(d.elements.size(), 200u);
}

TEST(UserInterfaceDescription, EveryClassTagIsInTheClassTable) {
  Description const& d = description();
  ASSERT_TRUE(d.ok);
  // Misses are gathered and compared with an empty set at the end, so one failure lists all of
  // them.
  std::set<std::string> missing;
  for (Element const& e : d.elements) {
    // These two tags are exempt from the class lookup.
    if (e.tag == "(root)" || e.tag == "content")
      continue;
    if (!CObject::Creators.findNode(CString(e.tag.c_str())))
      missing.insert(e.tag + " (" + e.path + ")");
  }
  // Classes named by templates are gathered apart from the element tags and need the same lookup.
  for (std::string const& cls : d.templateClasses)
    if (!CObject::Creators.findNode(CString(cls.c_str())))
      missing.insert(cls + " (template class)");
  EXPECT_EQ(missing, std::set<std::string>());
}

TEST(UserInterfaceDescription, SharedPathsTemplateNamesAndCaptionsHold) {
  Description const& d = description();
  ASSERT_TRUE(d.ok);
  for (char const* name : kNamedByCode)
    EXPECT_TRUE(d.topTemplates.count(name)) << "no run-time template " << name;
  for (Element const& e : d.elements) {
    for (auto const& [key, value] : e.attrs) {
      for (std::string const& path : sharedPaths(value))
        EXPECT_NE(CObject::SharedObject->findObjectInternal(CString(path.c_str())), nullptr)
            << e.path << " " << key << "=\"" << value << "\"";
      // The size test rules out a key that is just "-tag" and keeps the subtraction from wrapping.
      // "popup-tag" would pass; "state-tag" is exempt.
      bool const namesTemplate = key.size() > 4 && key.compare(key.size() - 4, 4, "-tag") == 0 && key != "state-tag";
      // An empty value names no template, and one with a brace is not checked as a literal name.
      if (namesTemplate && !value.empty() && value.find('{') == std::string::npos) {
        EXPECT_TRUE(d.topTemplates.count(value)) << e.path << " " << key << " names the missing template " << value;
      }
    }
    // A "[" in a caption's title is read as the start of markup.
    if (e.tag == "ui:caption") {
      EXPECT_EQ(e.attr("title").find('['), std::string::npos) << e.path;
    }
  }
}

TEST(UserInterfaceDescription, CompilesToTheSameBytesAndPrints) {
  qeltest::TempDir dir;
  auto const* node = qel::CResourceReader::MemoryResList.findNode(CString("UserInterface.xml"));
  ASSERT_NE(node, nullptr);
  std::string const source = std::string(MERIVANE_SOURCE_DIR) + "/UserInterface.xml";
  std::string const output = dir.file("again.bin");
  // Asserted, since the comparison below needs the output of a successful compile.
  ASSERT_EQ(qeltest::runProgram(QELXMLC_PATH, {"compile", source, "-o", output}, dir).exitCode, 0);
  // The size is passed explicitly because binary data may hold zero bytes, at which a plain C
  // string would end.
  std::string const embedded(reinterpret_cast<char const*>(node->value.data), size_t(node->value.size));
  EXPECT_EQ(qeltest::readFile(output), embedded);
  // Printing reads the newly compiled file back, so the compiler's output is also checked for
  // being readable.
  qeltest::ProgramRun const printed = qeltest::runProgram(QELXMLC_PATH, {"print", output}, dir);
  EXPECT_EQ(printed.exitCode, 0);
  EXPECT_NE(printed.out.find("ui:ui-event-bridge ui"), std::string::npos);
  EXPECT_NE(printed.out.find("template ui:win-error-message class="), std::string::npos);
}

} // namespace
