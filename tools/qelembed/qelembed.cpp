// qelembed: writes a C++ source that embeds the files of a resource list as a table of named
// byte blobs (qel::CResourceRow rows).
//
//   qelembed [--build-dir <folder>] [--depfile <file>] <list-file> <output.cpp> <symbol>
//
// Each blob is a 4-aligned constant byte array: the byte count as 32-bit little-endian, then the
// bytes. The bytes are written as string literals, which compilers read many times faster than
// lists of numbers. Rows follow the list's order and end with the null row. The output holds no
// paths, times or other traces of the machine, and is written to a temporary file that is then
// renamed over the output.
//
// The list format is described in README.md next to this file.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CBytePacking.h"

namespace {

struct Resource {
  std::string name;
  std::string path; // as the file is opened
  int line = 0;
};

struct Options {
  std::string buildDir;
  std::string depfile;
  std::string list;
  std::string output;
  std::string symbol;
};

constexpr char const* kBuildPrefix = "@build/";
constexpr unsigned long long kMaxBlobSize = 0x7fffffffull;

int usage() {
  std::cerr << "usage: qelembed [--build-dir <folder>] [--depfile <file>] <list-file> <output.cpp> <symbol>\n";
  return 2;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isIdentifier(std::string const& text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9'))
    return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// "a::b::table" -> {"a", "b", "table"}; empty when it is not such a name.
std::vector<std::string> splitSymbol(std::string const& symbol) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = symbol.find("::", start);
    std::string part = symbol.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!isIdentifier(part))
      return {};
    parts.push_back(part);
    if (end == std::string::npos)
      return parts;
    start = end + 2;
  }
}

std::string folderOf(std::string const& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joinPath(std::string const& folder, std::string const& path) {
  if (folder.empty() || folder == ".")
    return path;
  return folder.back() == '/' ? folder + path : folder + "/" + path;
}

// Reports a fault of a list line the way compilers do, so that editors can jump to it.
void lineError(Options const& options, int line, std::string const& message) {
  std::cerr << options.list << ":" << line << ": error: " << message << "\n";
}

// Reads the list; false after reporting every fault found.
bool readList(Options const& options, std::vector<Resource>& resources) {
  std::ifstream in(options.list, std::ios::binary);
  if (!in) {
    std::cerr << options.list << ": error: cannot open the resource list (" << std::strerror(errno) << ")\n";
    return false;
  }
  std::string const listFolder = folderOf(options.list);
  std::map<std::string, int> lineOfName;
  bool ok = true;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    if (!text.empty() && text.back() == '\r')
      text.pop_back();
    size_t first = 0;
    while (first < text.size() && isBlank(text[first]))
      ++first;
    if (first == text.size() || text[first] == '#')
      continue;
    size_t nameEnd = first;
    while (nameEnd < text.size() && !isBlank(text[nameEnd]))
      ++nameEnd;
    size_t pathStart = nameEnd;
    while (pathStart < text.size() && isBlank(text[pathStart]))
      ++pathStart;
    size_t pathEnd = text.size();
    while (pathEnd > pathStart && isBlank(text[pathEnd - 1]))
      --pathEnd;
    Resource resource;
    resource.name = text.substr(first, nameEnd - first);
    resource.line = line;
    std::string path = text.substr(pathStart, pathEnd - pathStart);
    if (path.empty()) {
      lineError(options, line, "malformed line: expected '<name> <path>'");
      ok = false;
      continue;
    }
    if (path.compare(0, std::strlen(kBuildPrefix), kBuildPrefix) == 0) {
      if (options.buildDir.empty()) {
        lineError(options, line, "'" + std::string(kBuildPrefix) + "' needs a build folder (--build-dir)");
        ok = false;
        continue;
      }
      resource.path = joinPath(options.buildDir, path.substr(std::strlen(kBuildPrefix)));
    } else {
      resource.path = path[0] == '/' ? path : joinPath(listFolder, path);
    }
    auto known = lineOfName.find(resource.name);
    if (known != lineOfName.end()) {
      lineError(options, line,
                "duplicate resource name '" + resource.name + "' (first given on line " + std::to_string(known->second) + ")");
      ok = false;
      continue;
    }
    lineOfName[resource.name] = line;
    resources.push_back(resource);
  }
  return ok;
}

// The whole file; 0 or the system's error number.
int readFile(std::string const& path, std::string& bytes) {
  bytes.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file)
    return errno;
  char chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.append(chunk, got);
  int error = std::ferror(file) ? (errno ? errno : EIO) : 0;
  std::fclose(file);
  return error;
}

// Appends bytes to a string literal body: printable characters as they are, everything else
// (and the characters that mean something inside a literal) as three-digit octal escapes, which
// cannot run into a following digit.
void appendLiteralBytes(std::string& out, unsigned char const* bytes, size_t count) {
  static char const digits[] = "01234567";
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = bytes[i];
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += char(c);
    } else {
      out += '\\';
      out += digits[(c >> 6) & 7];
      out += digits[(c >> 3) & 7];
      out += digits[c & 7];
    }
  }
}

std::string literal(std::string const& text) {
  std::string out = "\"";
  appendLiteralBytes(out, reinterpret_cast<unsigned char const*>(text.data()), text.size());
  return out + "\"";
}

// The generated source, or false after reporting a file that cannot be read.
bool writeSource(Options const& options, std::vector<Resource> const& resources, std::vector<std::string> const& scope,
                 std::ostream& out) {
  std::string const& name = scope.back();
  std::string listName = options.list.substr(options.list.rfind('/') == std::string::npos ? 0 : options.list.rfind('/') + 1);
  out << "// Generated by qelembed from " << listName << ". Do not edit.\n"
      << "#include \"Core/CResourceTable.h\"\n"
      << "\n"
      << "// The blobs are long string literals: more than the 65536 characters a compiler must accept.\n"
      << "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n"
      << "\n";
  for (size_t i = 0; i + 1 < scope.size(); ++i)
    out << "namespace " << scope[i] << " {\n";
  bool ok = true;
  std::string bytes;
  std::string text;
  for (size_t index = 0; index < resources.size(); ++index) {
    Resource const& resource = resources[index];
    if (int error = readFile(resource.path, bytes)) {
      lineError(options, resource.line, "cannot read '" + resource.path + "' (" + std::strerror(error) + ")");
      ok = false;
      continue;
    }
    if (bytes.size() > kMaxBlobSize) {
      lineError(options, resource.line, "'" + resource.path + "' is larger than a resource can be (2 GiB - 1)");
      ok = false;
      continue;
    }
    uint32_t size = uint32_t(bytes.size());
    unsigned char count[4];
    qel::putLE32(count, size);
    // The literal's closing zero is one byte more than the blob; nothing reads it.
    out << "\n// " << literal(resource.name) << ", " << size << " bytes\n"
        << "alignas(4) static const unsigned char qelembedBlob" << index << "[] =\n";
    text.clear();
    text += "\"";
    appendLiteralBytes(text, count, 4);
    text += "\"\n";
    unsigned char const* data = reinterpret_cast<unsigned char const*>(bytes.data());
    constexpr size_t kBytesPerLine = 64;
    for (size_t at = 0; at < bytes.size(); at += kBytesPerLine) {
      text += '"';
      appendLiteralBytes(text, data + at, bytes.size() - at < kBytesPerLine ? bytes.size() - at : kBytesPerLine);
      text += "\"\n";
    }
    out << text << ";\n";
  }
  if (!ok)
    return false;
  out << "\n"
      << "extern const ::qel::CResourceRow " << name << "[];\n"
      << "const ::qel::CResourceRow " << name << "[] = {\n";
  for (size_t index = 0; index < resources.size(); ++index)
    out << "  {qelembedBlob" << index << ", " << literal(resources[index].name) << "},\n";
  out << "  {nullptr, nullptr},\n"
      << "};\n";
  for (size_t i = scope.size() - 1; i-- > 0;)
    out << "} // namespace " << scope[i] << "\n";
  return true;
}

// A make rule naming every file the output was made from, spaces escaped.
bool writeDepfile(Options const& options, std::vector<Resource> const& resources) {
  auto escape = [](std::string const& path) {
    std::string out;
    for (char c : path) {
      if (c == ' ' || c == '#' || c == '\\')
        out += '\\';
      else if (c == '$')
        out += '$';
      out += c;
    }
    return out;
  };
  std::ofstream out(options.depfile, std::ios::binary | std::ios::trunc);
  out << escape(options.output) << ":";
  out << " \\\n  " << escape(options.list);
  for (Resource const& resource : resources)
    out << " \\\n  " << escape(resource.path);
  out << "\n";
  out.close();
  if (!out) {
    std::cerr << options.depfile << ": error: cannot write the dependency file\n";
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--build-dir" || arg == "--depfile") && i + 1 < argc)
      (arg == "--build-dir" ? options.buildDir : options.depfile) = argv[++i];
    else if (arg.size() > 1 && arg[0] == '-')
      return usage();
    else
      positional.push_back(arg);
  }
  if (positional.size() != 3)
    return usage();
  options.list = positional[0];
  options.output = positional[1];
  options.symbol = positional[2];
  std::vector<std::string> scope = splitSymbol(options.symbol);
  if (scope.empty()) {
    std::cerr << "qelembed: error: '" << options.symbol << "' is not a C++ name\n";
    return 2;
  }

  std::vector<Resource> resources;
  if (!readList(options, resources))
    return 1;

  std::ostringstream source;
  if (!writeSource(options, resources, scope, source))
    return 1;

  std::string temporary = options.output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    std::string const& text = source.str();
    out.write(text.data(), std::streamsize(text.size()));
    out.close();
    if (!out) {
      std::cerr << temporary << ": error: cannot write the output\n";
      std::remove(temporary.c_str());
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), options.output.c_str()) != 0) {
    std::cerr << options.output << ": error: cannot replace the output (" << std::strerror(errno) << ")\n";
    std::remove(temporary.c_str());
    return 1;
  }
  if (!options.depfile.empty() && !writeDepfile(options, resources))
    return 1;
  return 0;
}
