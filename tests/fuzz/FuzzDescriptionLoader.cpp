// Loads fuzzed bytes as a compiled description, embedded (read in place) and from a file-like
// copy, then builds a child from every run-time template the load produced. The loader must
// refuse damaged data with an error record and never read outside the bytes it was given.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "FuzzFormats.h"

namespace {

void instantiateTemplates(qel::CObject* object, int& budget) {
  // Copy first: instantiating adds children.
  std::vector<qel::CString> names;
  for (auto it = object->templates.begin(); it != object->templates.end(); ++it)
    names.push_back(it.key());
  for (auto const& name : names) {
    if (--budget < 0)
      return;
    qel::CObject* child = nullptr;
    long err = object->createChild<qel::CObject>(child, name, qel::CString("made"), true, nullptr);
    qel::isError(err);
  }
  for (int i = 0; i < object->childs.getCount() && budget > 0; ++i)
    instantiateTemplates(object->childs[i], budget);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static qel::CObject* shared = [] {
    qel::CObject* root = qel::CObject::create();
    root->initRoot(nullptr);
    qel::CObject::SharedObject = root;
    return root;
  }();
  (void)shared;

  // The blob layout of an embedded resource: a 32-bit count, then the bytes. Registered under a
  // fixed name, so the loader reads it in place like the embedded descriptions.
  std::vector<unsigned char> blob(size + 4);
  uint32_t count = uint32_t(size);
  std::memcpy(blob.data(), &count, 4);
  if (size)
    std::memcpy(blob.data() + 4, data, size);
  qel::CResourceRow rows[] = {{blob.data(), "fuzz.xml"}, {nullptr, nullptr}};
  qel::CResourceReader::registerResources(rows);

  for (bool doInit : {true, false}) {
    qel::CObject* root = qel::CObject::create();
    root->initRoot(nullptr);
    long err = root->loadXMLData(qel::CString("fuzz.xml"), doInit);
    if (!err) {
      int budget = 16;
      instantiateTemplates(root, budget);
    } else {
      FUZZ_CHECK(qel::errorInfo(err)->Lines.getCount() >= 2);
      qel::isError(err);
    }
    root->release();
  }
  qel::CResourceReader::MemoryResList.erase(qel::CString("fuzz.xml"));
  return 0;
}
