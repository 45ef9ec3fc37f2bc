#pragma once
// Sets (or, with a null value, unsets) an environment variable for the life of the object and
// restores the old value afterwards.

#include <cstdlib>
#include <string>

namespace qeltest {

class ScopedEnv {
public:
  ScopedEnv(char const* name, char const* value) : m_name(name) {
    if (char const* old = std::getenv(name)) {
      m_had = true;
      m_old = old;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ScopedEnv(char const* name, std::string const& value) : ScopedEnv(name, value.c_str()) {}
  ScopedEnv(ScopedEnv const&) = delete;
  ScopedEnv& operator=(ScopedEnv const&) = delete;
  ~ScopedEnv() {
    if (m_had)
      ::setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      ::unsetenv(m_name.c_str());
  }

private:
  std::string m_name;
  bool m_had = false;
  std::string m_old;
};

} // namespace qeltest
