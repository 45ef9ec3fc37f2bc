#pragma once
// A temporary folder for one test, removed with everything in it when the test ends, by the
// process that made it only: a forked child that ends by exit() leaves its parent's folders.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace qeltest {

class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qeltest-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made)
      m_path = made;
  }
  TempDir(TempDir const&) = delete;
  TempDir& operator=(TempDir const&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!m_path.empty() && ::getpid() == m_maker)
      std::filesystem::remove_all(m_path, ignored);
  }
  std::string const& path() const { return m_path; }
  std::string file(std::string const& name) const { return m_path + "/" + name; }

private:
  std::string m_path;
  pid_t m_maker = ::getpid();
};

// The names in a folder, sorted (a temporary file left behind shows here).
inline std::vector<std::string> entries(std::string const& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (auto const& entry : std::filesystem::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string readFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace qeltest
