// A small library built from the framework and Merivane's start-up module, loaded and unloaded by
// the start-up tests. It tells them what start-up made.

#include <cstring>

#include "Core/CApplication.h"
#include "Core/CObject.h"

extern "C" __attribute__((visibility("default"))) int qelTestModuleHasApplication() {
  return qel::Application != nullptr;
}

// Copies an attribute of a shared object as UTF-8 into the buffer; -1 when the object is missing.
extern "C" __attribute__((visibility("default"))) int qelTestModuleSharedAttribute(char const* path, char const* name,
                                                                                 char* buffer, int size) {
  if (!qel::CObject::SharedObject || size < 1)
    return -1;
  qel::CObject* object = qel::CObject::SharedObject->findObjectInternal(qel::CString(path));
  if (!object)
    return -1;
  auto utf8 = object->getStringAttribute(qel::CString(name)).convertToUTF8();
  int length = utf8.capacity() - 1;
  if (length > size - 1)
    length = size - 1;
  std::memcpy(buffer, utf8.data(), size_t(length));
  buffer[length] = 0;
  return length;
}

extern "C" __attribute__((visibility("default"))) double qelTestModuleUiScale() { return qel::LocalSettings.uiScale; }
