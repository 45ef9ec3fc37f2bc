// A small library built from the framework and Merivane's start-up module, loaded and unloaded by
// the start-up tests. It tells them what start-up made.

#include <cstring>

#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CObject.h"

namespace {

// A constant too long to be kept inside the string object: its text is in a pooled block that its
// destructor frees. Declared as the library declares its constants, it is ready before start-up
// and still whole after shut-down.
qel::CString const kLongConstant QEL_CONSTANT_ORDER("a constant text too long to be kept inside the string object");

// Reads the constant when the library is made and logs it when it goes, after the start-up
// object (order 1000) has run AppDeinit and before the log's lock goes.
struct CLongConstantUser {
  CLongConstantUser() : lengthAtStartUp(kLongConstant.getLength()) {}
  ~CLongConstantUser() { qel::CConsole::writeLine(kLongConstant); }
  int lengthAtStartUp;
};
CLongConstantUser s_longConstantUser __attribute__((init_priority(999)));

} // namespace

extern "C" __attribute__((visibility("default"))) int qelTestModuleLongConstantLength() {
  return s_longConstantUser.lengthAtStartUp;
}

extern "C" __attribute__((visibility("default"))) void qelTestModuleSetLogFile(char const* path) {
  qel::CConsole::setLogFileName(path);
}

extern "C" __attribute__((visibility("default"))) void qelTestModuleLog(char const* line) { qel::CConsole::writeToLog(line); }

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
