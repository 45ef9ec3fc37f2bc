#pragma once
// Helpers for tests of the object tree: a shared root that keeps built objects writable, trees
// made by hand, and a class whose objects log what happens to them.

#include <string>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CObject.h"
#include "Support/ErrorText.h"

namespace qeltest {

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
