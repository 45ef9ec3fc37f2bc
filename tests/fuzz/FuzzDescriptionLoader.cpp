// Loads fuzzed bytes as a compiled description, embedded (read in place) and from a file (read
// through a stream into copies), then builds a child from every run-time template the load
// produced; once more keeping only the top-level templates. The loader must refuse damaged data
// with an error record and never read outside the bytes it was given, and both paths must agree
// on whether the bytes are a description.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "Core/CBytePacking.h"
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

// Loads the description of that name into a fresh root; whether it loaded.
bool load(qel::CString const& name, bool doInit, bool isTemplatesOnly) {
  qel::CObject* root = qel::CObject::create();
  root->initRoot(nullptr);
  long err = root->loadXMLData(name, doInit, isTemplatesOnly);
  if (!err) {
    int budget = 16;
    instantiateTemplates(root, budget);
  } else {
    FUZZ_CHECK(qel::errorInfo(err)->Lines.getCount() >= 2);
    qel::isError(err);
  }
  root->release();
  return !err;
}

// The file the fuzzed bytes are written to, in a folder of its own removed at exit.
std::string const& filePath() {
  static std::string const path = [] {
    static char folder[] = "/tmp/qel-fuzz-description-XXXXXX";
    FUZZ_CHECK(::mkdtemp(folder) != nullptr);
    std::atexit([] {
      std::remove((std::string(folder) + "/fuzz.bin").c_str());
      ::rmdir(folder);
    });
    return std::string(folder) + "/fuzz.bin";
  }();
  return path;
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
  qel::putLE32(blob.data(), uint32_t(size));
  if (size)
    std::memcpy(blob.data() + 4, data, size);
  qel::CResourceRow rows[] = {{blob.data(), "fuzz.xml"}, {nullptr, nullptr}};
  qel::CResourceReader::registerResources(rows);

  // The same bytes as a file, which the loader reads through a stream.
  FILE* file = std::fopen(filePath().c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
  FUZZ_CHECK(std::fclose(file) == 0);
  qel::CString fileName(filePath().c_str());

  for (bool doInit : {true, false}) {
    bool embedded = load(qel::CString("fuzz.xml"), doInit, false);
    bool fromFile = load(fileName, doInit, false);
    FUZZ_CHECK(embedded == fromFile);
  }
  // Reading past the instances unbuilt, as callers that only want the templates do.
  bool embedded = load(qel::CString("fuzz.xml"), false, true);
  bool fromFile = load(fileName, false, true);
  FUZZ_CHECK(embedded == fromFile);
  qel::CResourceReader::MemoryResList.erase(qel::CString("fuzz.xml"));
  return 0;
}
