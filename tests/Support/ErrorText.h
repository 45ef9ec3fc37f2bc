#pragma once
// Texts of strings and error records for test expectations.

#include <string>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CString.h"

namespace qeltest {

// The string as UTF-8.
inline std::string utf8(qel::CString const& s) {
  auto bytes = s.convertToUTF8();
  return std::string(reinterpret_cast<char const*>(bytes.data()));
}
inline std::string text(qel::CString const& s) { return utf8(s); }

// The first line of an error record (without its line feed), freeing the record; "" for success.
inline std::string firstLine(long err) {
  qel::CString line;
  if (!qel::isError(err, line, false))
    return std::string();
  std::string s = utf8(line);
  if (!s.empty() && s.back() == '\n')
    s.pop_back();
  return s;
}

// Every line of an error record, freeing the record.
inline std::vector<std::string> allLines(long err) {
  std::vector<std::string> out;
  if (!err)
    return out;
  auto* info = qel::errorInfo(err);
  for (int i = 0; i < info->Lines.getCount(); ++i)
    out.push_back(utf8(info->Lines[i]));
  qel::isError(err);
  return out;
}

} // namespace qeltest
