// qelxmlc: the description compiler.
//
//   qelxmlc compile <source.xml> -o <output>   compiles an XML description into its binary form
//   qelxmlc print <compiled-file>...           prints compiled descriptions as indented trees
//
// The binary form (all numbers little-endian):
//   string count (32 bits), data size (32 bits), data block (string count 32-bit offsets counted
//   from the start of the block, then the strings, each UTF-8 with a terminating zero byte),
//   tag word (32 bits), root record.
//   Element record: kind 0, attribute count (16 bits), pairs {name, value} of 16-bit string
//   indices, child count (16 bits), entries {tag index, name index, child record}.
//   Template record: kind 1, class tag index (16 bits), body size (32 bits), body: tag word (the
//   class tag index, 32 bits) followed by an element record.
// Strings are numbered in the order in which their indices first occur in the output read from
// front to back; the data block stores them sorted by their bytes.

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Core/CBytePacking.h"
#include "Core/CDescriptionFormat.h"

namespace {

constexpr std::uint64_t kMaxStrings = qel::kMaxDescriptionStrings;
constexpr std::uint64_t kMaxCount = 65535;
constexpr std::uint64_t kMaxSize = 0x7fffffff;
// The loader refuses deeper nesting, so neither writes nor prints it.
constexpr int kMaxDepth = qel::kMaxDescriptionDepth;

// A failure with its complete message.
struct Failure {
  std::string message;
};

bool readWholeFile(std::string const& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    return false;
  bytes = text.str();
  return true;
}

void put8(std::vector<unsigned char>& out, unsigned value) { out.push_back(static_cast<unsigned char>(value)); }
void put16(std::vector<unsigned char>& out, unsigned value) {
  out.resize(out.size() + 2);
  qel::putLE16(out.data() + out.size() - 2, static_cast<std::uint16_t>(value));
}
void put32(std::vector<unsigned char>& out, std::uint32_t value) {
  out.resize(out.size() + 4);
  qel::putLE32(out.data() + out.size() - 4, value);
}
void patch32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t value) { qel::putLE32(out.data() + at, value); }

bool lessBytes(std::string const& a, std::string const& b) {
  std::size_t common = std::min(a.size(), b.size());
  int order = common ? std::memcmp(a.data(), b.data(), common) : 0;
  return order != 0 ? order < 0 : a.size() < b.size();
}

// ---------------------------------------------------------------------------------------------
// Compiling

class Compiler {
public:
  Compiler(std::string sourceName, std::string const& source) : m_sourceName(std::move(sourceName)), m_source(source) {}

  std::vector<unsigned char> compile() {
    pugi::xml_document doc;
    pugi::xml_parse_result parsed =
        doc.load_buffer(m_source.data(), m_source.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
      fail(static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0)),
           std::string("malformed XML: ") + parsed.description());
    pugi::xml_node root = doc.document_element();
    // The parser tolerates several top-level elements; a description has exactly one.
    for (pugi::xml_node extra = root.next_sibling(); extra; extra = extra.next_sibling())
      if (extra.type() == pugi::node_element)
        fail(extra, "malformed XML: more than one top-level element");

    checkSource();

    // The root's tag is written as the empty string, which thereby becomes string 0.
    put32(m_records, intern("", root));
    writeElement(root, Role::Root, 0);
    return assemble();
  }

private:
  enum class Role { Root, Child, TemplateBody };

  [[noreturn]] void fail(std::size_t offset, std::string const& what) const {
    std::size_t end = std::min(offset, m_source.size());
    std::size_t line = 1 + static_cast<std::size_t>(std::count(m_source.begin(), m_source.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    throw Failure{m_sourceName + ":" + std::to_string(line) + ": error: " + what};
  }
  [[noreturn]] void fail(pugi::xml_node node, std::string const& what) const {
    fail(static_cast<std::size_t>(std::max<std::ptrdiff_t>(node.offset_debug(), 0)), what);
  }

  // Refuses what the parser lets through although XML forbids it or a description cannot hold it:
  // an attribute given twice on one element (a second _name, say), and a character reference to
  // U+0000 (strings end at a zero byte), to a surrogate or beyond U+10FFFF. These are found in
  // the source as written, parsed once more without decoding anything in place, so that each
  // error names the line of the offending attribute or reference.
  void checkSource() const {
    std::vector<char> raw(m_source.begin(), m_source.end());
    raw.push_back(0);
    pugi::xml_document doc;
    if (!doc.load_buffer_inplace(raw.data(), m_source.size(), pugi::parse_cdata, pugi::encoding_utf8))
      fail(0, "malformed XML"); // the full parse succeeded, so this does not happen
    char const* base = raw.data();
    auto offsetOf = [base](char const* text) { return static_cast<std::size_t>(text - base); };
    // Iterative, so that a source nested without bound is walked without using the stack.
    pugi::xml_node node = doc.first_child();
    while (node) {
      if (node.type() == pugi::node_element) {
        std::set<std::string_view> names;
        for (pugi::xml_attribute attr : node.attributes()) {
          if (!names.insert(attr.name()).second)
            fail(offsetOf(attr.name()), "duplicate attribute \"" + std::string(attr.name()) + "\"");
          checkReferences(attr.value(), offsetOf(attr.value()));
        }
      } else if (node.type() == pugi::node_pcdata) {
        checkReferences(node.value(), offsetOf(node.value()));
      }
      if (node.first_child()) {
        node = node.first_child();
        continue;
      }
      while (node && !node.next_sibling())
        node = node.parent();
      if (node)
        node = node.next_sibling();
    }
  }

  // Checks the character references of one text as written (the parser decodes "&#" decimal
  // digits ";" and "&#x" hexadecimal digits ";"), the text starting at `offset` in the source.
  void checkReferences(char const* text, std::size_t offset) const {
    constexpr std::uint32_t kBeyond = 0x110000;
    for (char const* at = std::strstr(text, "&#"); at; at = std::strstr(at + 2, "&#")) {
      bool hex = at[2] == 'x';
      char const* digit = at + (hex ? 3 : 2);
      std::uint32_t value = 0;
      char const* end = digit;
      for (;; ++end) {
        int d = *end >= '0' && *end <= '9' ? *end - '0'
                : hex && (*end | 0x20) >= 'a' && (*end | 0x20) <= 'f' ? (*end | 0x20) - 'a' + 10
                                                                       : -1;
        if (d < 0)
          break;
        value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), kBeyond);
      }
      if (end == digit || *end != ';')
        continue; // not a reference: the parser keeps it as written
      std::string reference(at, static_cast<std::size_t>(end + 1 - at));
      std::size_t where = offset + static_cast<std::size_t>(at - text);
      if (value == 0)
        fail(where, "character reference " + reference + " to U+0000, which a description cannot hold");
      if (value >= 0xD800 && value <= 0xDFFF)
        fail(where, "character reference " + reference + " to a surrogate code point");
      if (value >= kBeyond)
        fail(where, "character reference " + reference + " beyond U+10FFFF");
    }
  }

  // The index of a string, numbering it when it first occurs.
  std::uint16_t intern(std::string const& text, pugi::xml_node where) {
    auto found = m_index.find(text);
    if (found != m_index.end())
      return found->second;
    if (m_strings.size() >= kMaxStrings)
      fail(where, "more than 65536 distinct strings");
    // Each string takes its offset word, its bytes and its terminating zero in the data block.
    m_dataSize += 4 + text.size() + 1;
    if (m_dataSize > kMaxSize)
      fail(where, "the string data exceeds 2147483647 bytes");
    auto index = static_cast<std::uint16_t>(m_strings.size());
    m_index.emplace(text, index);
    m_strings.push_back(text);
    return index;
  }

  static std::string trimmed(std::string const& text) {
    char const* space = " \t\r\n";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
      return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
  }

  // Writes the element record of `node` (for a template: the record of its body).
  void writeElement(pugi::xml_node node, Role role, int depth) {
    if (depth > kMaxDepth)
      fail(node, "elements nested deeper than " + std::to_string(kMaxDepth) + " levels");
    bool isTemplate = role == Role::TemplateBody;

    std::vector<std::pair<std::string, std::string>> pairs;
    std::string textName = "text";
    for (pugi::xml_attribute attr : node.attributes()) {
      std::string name = attr.name();
      if (name.empty() || name[0] != '_') {
        pairs.emplace_back(name, attr.value());
        continue;
      }
      if (name == "_name") {
        if (role == Role::Root)
          fail(node, "the root element cannot have a _name");
      } else if (name == "_class") {
        if (!isTemplate)
          fail(node, "_class is only allowed on a template");
      } else if (name == "_text") {
        textName = attr.value();
      } else {
        fail(node, "unknown directive \"" + name + "\"");
      }
    }
    std::string text;
    for (pugi::xml_node part : node.children())
      if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata)
        text += part.value();
    text = trimmed(text);
    if (!text.empty())
      pairs.emplace_back(textName, text);

    if (pairs.size() > kMaxCount)
      fail(node, "more than 65535 attributes on one element");
    put8(m_records, 0);
    put16(m_records, static_cast<unsigned>(pairs.size()));
    for (auto const& pair : pairs) {
      put16(m_records, intern(pair.first, node));
      put16(m_records, intern(pair.second, node));
    }

    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child : node.children())
      if (child.type() == pugi::node_element)
        children.push_back(child);
    if (children.size() > kMaxCount)
      fail(node, "more than 65535 children on one element");
    put16(m_records, static_cast<unsigned>(children.size()));
    for (pugi::xml_node child : children) {
      std::string tag = child.name();
      if (tag == "template") {
        writeTemplate(child, depth + 1);
        continue;
      }
      put16(m_records, intern(tag, child));
      put16(m_records, intern(child.attribute("_name").value(), child));
      writeElement(child, Role::Child, depth + 1);
    }
  }

  // Writes the child entry of a template and its template record.
  void writeTemplate(pugi::xml_node node, int depth) {
    pugi::xml_attribute name = node.attribute("_name");
    pugi::xml_attribute tag = node.attribute("_class");
    if (!name || !*name.value())
      fail(node, "a template needs a _name");
    if (!tag || !*tag.value())
      fail(node, "a template needs a _class");
    put16(m_records, intern("template", node));
    put16(m_records, intern(name.value(), node));
    put8(m_records, 1);
    std::uint16_t tagIndex = intern(tag.value(), node);
    put16(m_records, tagIndex);
    std::size_t sizeAt = m_records.size();
    put32(m_records, 0);
    std::size_t bodyStart = m_records.size();
    put32(m_records, tagIndex);
    writeElement(node, Role::TemplateBody, depth);
    std::size_t bodySize = m_records.size() - bodyStart;
    if (bodySize > kMaxSize)
      fail(node, "the template body exceeds 2147483647 bytes");
    patch32(m_records, sizeAt, static_cast<std::uint32_t>(bodySize));
  }

  // Header and data block in front of the records.
  std::vector<unsigned char> assemble() const {
    std::vector<std::uint32_t> sorted(m_strings.size());
    for (std::size_t i = 0; i < sorted.size(); ++i)
      sorted[i] = static_cast<std::uint32_t>(i);
    std::sort(sorted.begin(), sorted.end(),
              [this](std::uint32_t a, std::uint32_t b) { return lessBytes(m_strings[a], m_strings[b]); });

    std::vector<std::uint32_t> offsets(m_strings.size());
    std::uint64_t at = 4 * static_cast<std::uint64_t>(m_strings.size());
    for (std::uint32_t index : sorted) {
      offsets[index] = static_cast<std::uint32_t>(at);
      at += m_strings[index].size() + 1;
    }

    std::vector<unsigned char> out;
    out.reserve(8 + m_dataSize + m_records.size());
    put32(out, static_cast<std::uint32_t>(m_strings.size()));
    put32(out, static_cast<std::uint32_t>(m_dataSize));
    for (std::uint32_t offset : offsets)
      put32(out, offset);
    for (std::uint32_t index : sorted) {
      out.insert(out.end(), m_strings[index].begin(), m_strings[index].end());
      out.push_back(0);
    }
    out.insert(out.end(), m_records.begin(), m_records.end());
    return out;
  }

  std::string m_sourceName;
  std::string const& m_source;
  std::map<std::string, std::uint16_t> m_index;
  std::vector<std::string> m_strings;
  std::uint64_t m_dataSize = 0;
  std::vector<unsigned char> m_records;
};

int compileCommand(std::string const& sourcePath, std::string const& outputPath) {
  std::string source;
  if (!readWholeFile(sourcePath, source)) {
    std::cerr << sourcePath << ": error: cannot read the file\n";
    return 1;
  }
  std::vector<unsigned char> bytes;
  try {
    bytes = Compiler(sourcePath, source).compile();
  } catch (Failure const& failure) {
    std::cerr << failure.message << "\n";
    return 1;
  }

  // Written next to the output and renamed over it, so that a failed run leaves no partial file.
  std::string temporary = outputPath + ".tmp" + std::to_string(::getpid());
  bool written = false;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      out.close();
      written = !out.fail();
    }
  }
  std::error_code error;
  if (written)
    std::filesystem::rename(temporary, outputPath, error);
  if (!written || error) {
    std::filesystem::remove(temporary, error);
    std::cerr << outputPath << ": error: cannot write the file\n";
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Printing

class Printer {
public:
  Printer(std::string fileName, std::string const& bytes, std::ostream& out)
      : m_fileName(std::move(fileName)), m_bytes(reinterpret_cast<unsigned char const*>(bytes.data())),
        m_size(bytes.size()), m_out(out) {}

  void print() {
    std::size_t pos = 0;
    std::int64_t count = static_cast<std::int32_t>(read32(pos, "string count"));
    std::int64_t dataSize = static_cast<std::int32_t>(read32(pos, "data size"));
    if (count < 0)
      damaged("negative string count");
    if (dataSize < 0 || static_cast<std::uint64_t>(dataSize) > m_size - pos)
      damaged("data size " + std::to_string(dataSize) + " outside the file");
    if (count > qel::kMaxDescriptionStrings)
      damaged("string count " + std::to_string(count) + " above " + std::to_string(qel::kMaxDescriptionStrings));
    unsigned char const* data = m_bytes + pos;
    std::vector<std::int32_t> order(static_cast<std::size_t>(count));
    qel::CDescriptionStringCheck check = qel::checkDescriptionStrings(data, static_cast<std::int32_t>(dataSize),
                                                                      static_cast<std::int32_t>(count), order.data());
    std::string string = "string " + std::to_string(check.index);
    switch (check.result) {
    case qel::CDescriptionStringCheck::kWhole:
      break;
    case qel::CDescriptionStringCheck::kOffsetOutside:
      damaged("offset of " + string + " outside the string area");
    case qel::CDescriptionStringCheck::kUnterminated:
      damaged(string + " has no terminating zero in the data block");
    case qel::CDescriptionStringCheck::kOverlap:
      damaged(string + " at offset " + std::to_string(check.offset) + " overlaps another string");
    default:
      damaged("the string offsets do not fit in the data block");
    }
    // Whole and without overlaps: reading every string to its zero reads the block once.
    m_strings.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
      m_strings.emplace_back(reinterpret_cast<char const*>(data + qel::getLE32(data + 4 * i)));
    pos += static_cast<std::size_t>(dataSize);

    std::size_t wordAt = pos;
    checkIndex(read32(pos, "root tag word"), wordAt, "root tag word");
    m_out << "(root)";
    readRecord(pos, m_size, 0, 0);
    if (pos != m_size)
      damaged(std::to_string(m_size - pos) + " bytes after the root record");
  }

private:
  [[noreturn]] void damaged(std::string const& what) const {
    throw Failure{m_fileName + ": error: damaged description: " + what};
  }

  void need(std::size_t pos, std::size_t end, std::size_t bytes, char const* what) const {
    if (pos > end || end - pos < bytes)
      damaged(std::string(what) + " at byte " + std::to_string(pos) + " runs past the end");
  }
  unsigned read8(std::size_t& pos, std::size_t end, char const* what) const {
    need(pos, end, 1, what);
    return m_bytes[pos++];
  }
  unsigned read16(std::size_t& pos, std::size_t end, char const* what) const {
    need(pos, end, 2, what);
    unsigned value = qel::getLE16(m_bytes + pos);
    pos += 2;
    return value;
  }
  std::uint32_t read32(std::size_t& pos, char const* what, std::size_t end = SIZE_MAX) const {
    end = std::min(end, m_size);
    need(pos, end, 4, what);
    std::uint32_t value = qel::getLE32(m_bytes + pos);
    pos += 4;
    return value;
  }
  void checkIndex(std::uint32_t index, std::size_t at, char const* what) const {
    if (index >= m_strings.size())
      damaged(std::string(what) + " at byte " + std::to_string(at) + " names string " + std::to_string(index) +
              " of " + std::to_string(m_strings.size()));
  }
  std::string const& string(std::size_t& pos, std::size_t end, char const* what) const {
    std::size_t at = pos;
    unsigned index = read16(pos, end, what);
    checkIndex(index, at, what);
    return m_strings[index];
  }

  static std::string quoted(std::string const& text) {
    std::string result = "\"";
    for (char c : text) {
      auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        result += '\\';
        result += c;
      } else if (c == '\n') {
        result += "\\n";
      } else if (c == '\t') {
        result += "\\t";
      } else if (byte < 0x20 || byte == 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        result += hex;
      } else {
        result += c;
      }
    }
    return result + "\"";
  }

  void indent(int depth) const { m_out << std::string(static_cast<std::size_t>(depth) * 2, ' '); }

  // Reads one record whose heading (tag and name, without a line feed) is already printed. `depth`
  // is the record's nesting level as the loader counts it; `indentLevel` is where it is printed (a
  // template's body one step further in than its heading).
  void readRecord(std::size_t& pos, std::size_t end, int depth, int indentLevel) {
    if (depth > kMaxDepth)
      damaged("records nested deeper than " + std::to_string(kMaxDepth) + " levels");
    unsigned kind = read8(pos, end, "record kind");
    if (kind != 0) {
      std::size_t tagAt = pos;
      unsigned tagIndex = read16(pos, end, "class tag index");
      checkIndex(tagIndex, tagAt, "class tag index");
      m_out << " class=" << m_strings[tagIndex] << "\n";
      std::size_t sizeAt = pos;
      std::int64_t bodySize = static_cast<std::int32_t>(read32(pos, "body size", end));
      if (bodySize < 4 || static_cast<std::uint64_t>(bodySize) > end - pos)
        damaged("body size " + std::to_string(bodySize) + " at byte " + std::to_string(sizeAt) + " outside the description");
      std::size_t bodyEnd = pos + static_cast<std::size_t>(bodySize);
      std::size_t wordAt = pos;
      if (read32(pos, "body tag word", bodyEnd) != tagIndex)
        damaged("body tag word at byte " + std::to_string(wordAt) + " differs from the class tag index");
      indent(indentLevel + 1);
      m_out << "(body " << m_strings[tagIndex] << ")";
      if (read8(pos, bodyEnd, "body record kind") != 0)
        damaged("template body at byte " + std::to_string(pos - 1) + " is not an element record");
      readElement(pos, bodyEnd, depth, indentLevel + 1);
      if (pos != bodyEnd)
        damaged("template body ends at byte " + std::to_string(pos) + " before its size " + std::to_string(bodyEnd));
      return;
    }
    readElement(pos, end, depth, indentLevel);
  }

  // The rest of an element record after its kind byte.
  void readElement(std::size_t& pos, std::size_t end, int depth, int indentLevel) {
    unsigned attrCount = read16(pos, end, "attribute count");
    for (unsigned i = 0; i < attrCount; ++i) {
      std::string const& name = string(pos, end, "attribute name index");
      std::string const& value = string(pos, end, "attribute value index");
      m_out << " " << name << "=" << quoted(value);
    }
    m_out << "\n";
    unsigned childCount = read16(pos, end, "child count");
    for (unsigned i = 0; i < childCount; ++i) {
      std::string const& tag = string(pos, end, "child tag index");
      std::string const& name = string(pos, end, "child name index");
      indent(indentLevel + 1);
      m_out << tag;
      if (!name.empty())
        m_out << " " << name;
      readRecord(pos, end, depth + 1, indentLevel + 1);
    }
  }

  std::string m_fileName;
  unsigned char const* m_bytes;
  std::size_t m_size;
  std::ostream& m_out;
  std::vector<std::string> m_strings;
};

int printCommand(std::string const& path) {
  std::string bytes;
  if (!readWholeFile(path, bytes)) {
    std::cerr << path << ": error: cannot read the file\n";
    return 1;
  }
  // The tree is printed only once the whole file has been read without fault.
  std::ostringstream tree;
  try {
    Printer(path, bytes, tree).print();
  } catch (Failure const& failure) {
    std::cerr << failure.message << "\n";
    return 1;
  }
  std::cout << tree.str();
  std::cout.flush();
  return std::cout ? 0 : 1;
}

// Every file in turn: a refused file prints nothing and does not stop the others.
int printCommand(std::vector<std::string> const& paths) {
  int result = 0;
  for (std::string const& path : paths)
    if (printCommand(path) != 0)
      result = 1;
  return result;
}

int usage() {
  std::cerr << "usage: qelxmlc compile <source.xml> -o <output>\n"
               "       qelxmlc print <compiled-file>...\n";
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 4 && args[0] == "compile" && args[2] == "-o")
      return compileCommand(args[1], args[3]);
    if (args.size() >= 2 && args[0] == "print")
      return printCommand(std::vector<std::string>(args.begin() + 1, args.end()));
  } catch (std::exception const& error) {
    std::cerr << "qelxmlc: error: " << error.what() << "\n";
    return 1;
  }
  return usage();
}
