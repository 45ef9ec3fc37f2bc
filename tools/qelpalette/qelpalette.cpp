// qelpalette: computes the colours of a description's dynamic palette and writes the palette
// cache item, so that the program can embed it as the default of "ui-palette-cache" and a first
// editor opens with computed colours.
//
//   qelpalette <description.xml> <output>
//
// Reads the first "ui:dynamic-palette" element of the description source and the
// "ui:dynamic-color" elements below it, takes their values as the object model reads them (an
// empty value or "false" counts as absent), computes every colour that is not a copy of its
// parent with the framework's own colour data, and writes what the palette itself stores: the
// cache item's content as one compressed block with the tag "adat". The file is replaced whole
// or not at all.
// Exit status: 0 on success, 1 for a faulty source or a failed write, 2 for a wrong command line.

#include <cstdio>
#include <string>

#include <pugixml.hpp>

#include "Core/CAppData.h"
#include "Core/CAttribute.h"
#include "Core/CErrorCode.h"
#include "Core/CFile.h"
#include "Core/CMemoryStream.h"
#include "Other/CColor.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"

namespace {

// The value as the object model would read the attribute: absent, empty and "false" are all the
// absent attribute.
qel::CAttribute attributeOf(pugi::xml_node node, char const* name) {
  qel::CAttribute value;
  pugi::xml_attribute attribute = node.attribute(name);
  std::string const text = attribute ? attribute.value() : "";
  if (!text.empty() && text != "false")
    value.assignOptimal(qel::CString(text.c_str()));
  return value;
}

std::string textOf(pugi::xml_node node, char const* name) {
  pugi::xml_attribute attribute = node.attribute(name);
  std::string const text = attribute ? attribute.value() : "";
  return text == "false" ? std::string() : text;
}

int fail(std::string const& message) {
  std::fprintf(stderr, "qelpalette: %s\n", message.c_str());
  return 1;
}

// The colours below the palette, in document order; the last colour of a name is the one the
// palette keeps under it.
int collect(pugi::xml_node node, qel::CDynamicPalette& palette, std::string& problem) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element)
      continue;
    if (std::string(child.name()) == "ui:dynamic-color" && !attributeOf(child, "is-copy-parent-color").getBool(false)) {
      std::string name = child.attribute("_name").value();
      size_t const dot = name.rfind('.');
      if (dot != std::string::npos)
        name = name.substr(dot + 1);
      int const size = attributeOf(child, "gradient-size").getInt(0);
      if (size < 1) {
        problem = "colour '" + name + "': Gradient size not defined.";
        return 1;
      }
      for (char const* value : {"brightness", "contrast", "opacity", "tone", "tone2", "tone3", "gradient-size"}) {
        if (textOf(child, value).find('{') != std::string::npos) {
          problem = "colour '" + name + "': the value of \"" + value + "\" is an expression, which only the running program resolves";
          return 1;
        }
      }
      qel::CDynamicColorData* data =
          palette.getColorData(qel::CString(name.c_str()), size, attributeOf(child, "is-hoverable").getBool(false));
      data->update(attributeOf(child, "brightness").getDouble(0.0), attributeOf(child, "contrast").getDouble(0.0),
                   attributeOf(child, "opacity").getDouble(0.0),
                   qel::CColor::convertHexToColor(qel::CString(textOf(child, "tone").c_str())),
                   qel::CColor::convertHexToColor(qel::CString(textOf(child, "tone2").c_str())),
                   qel::CColor::convertHexToColor(qel::CString(textOf(child, "tone3").c_str())));
    }
    if (collect(child, palette, problem))
      return 1;
  }
  return 0;
}

pugi::xml_node findPalette(pugi::xml_node node) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || std::string(child.name()) == "template")
      continue;
    if (std::string(child.name()) == "ui:dynamic-palette")
      return child;
    if (pugi::xml_node found = findPalette(child))
      return found;
  }
  return pugi::xml_node();
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qelpalette <description.xml> <output>\n");
    return 2;
  }
  pugi::xml_document doc;
  pugi::xml_parse_result const parsed = doc.load_file(argv[1], pugi::parse_default, pugi::encoding_utf8);
  if (!parsed)
    return fail(std::string(argv[1]) + ": " + parsed.description());
  pugi::xml_node const paletteNode = findPalette(doc);
  if (!paletteNode)
    return fail(std::string(argv[1]) + ": no ui:dynamic-palette element");

  // The palette's own writer makes the item, so that it is byte for byte what the palette stores.
  qel::CObject* object = qel::CDynamicPalette::create();
  auto* palette = static_cast<qel::CDynamicPalette*>(object);
  std::string problem;
  int const collected = collect(paletteNode, *palette, problem);
  qel::CWriteSeqBuffer content(32768);
  if (!collected)
    palette->writeCache(content);
  object->release();
  if (collected)
    return fail(std::string(argv[1]) + ": " + problem);

  qel::CByteBuffer item;
  content.moveToBuffer(item);
  qel::CSafeFileWriter writer;
  long err = writer.open(qel::CString(argv[2]));
  if (!err)
    err = writer.getFile().writeCompressedData(item, qel::CAppData::kTagData);
  if (!err)
    err = writer.commit();
  qel::CString lines;
  if (qel::isError(err, lines, true)) {
    auto bytes = lines.convertToUTF8();
    return fail(std::string("cannot write ") + argv[2] + ":\n" + reinterpret_cast<char const*>(bytes.data()));
  }
  return 0;
}
