#pragma once
// Helpers for tests of the object tree: a shared root that keeps built objects writable, trees
// made by hand, and a class whose objects log what happens to them.

#include <string>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CObject.h"

namespace qeltest {

inline std::string text(qel::CString const& s) {
  auto utf8 = s.convertToUTF8();
  return std::string(reinterpret_cast<char const*>(utf8.data()));
}

// The first line of an error record (freed); empty for success.
inline std::string firstLine(long err) {
  qel::CString line;
  if (!qel::isError(err, line, false))
    return std::string();
  std::string s = text(line);
  if (!s.empty() && s.back() == '\n')
    s.pop_back();
  return s;
}

// Every line of an error record (freed).
inline std::vector<std::string> allLines(long err) {
  std::vector<std::string> out;
  if (!err)
    return out;
  auto* info = qel::errorInfo(err);
  for (int i = 0; i < info->Lines.getCount(); ++i)
    out.push_back(text(info->Lines[i]));
  qel::isError(err);
  return out;
}

// A shared root for the duration of a test, so that objects stay writable after initChilds.
class SharedRoot {
public:
  SharedRoot() {
    m_root = qel::CObject::create();
    m_root->initRoot(nullptr);
    qel::CObject::SharedObject = m_root;
  }
  ~SharedRoot() {
    qel::CObject::SharedObject = nullptr;
    m_root->release();
  }
  qel::CObject* get() const { return m_root; }

private:
  qel::CObject* m_root;
};

// A new root of a tree of its own.
inline qel::CObject* makeRoot() {
  qel::CObject* root = qel::CObject::create();
  root->initRoot(nullptr);
  return root;
}

// A plain child with the tag "core:object" (not registered in tests, so no log line is
// expected only when a console is not attached).
inline qel::CObject* addPlain(qel::CObject* parent, char const* name, char const* tag = "template") {
  qel::CObject* child = nullptr;
  long err = parent->addChild(child, qel::CString(tag), qel::CString(name), false);
  if (err)
    qel::isError(err);
  return child;
}

} // namespace qeltest
