#pragma once
// The single application object of the library and the library's start-up and shut-down.
// Loading the library builds every process-wide object in a fixed order; the last one, the
// start-up object, runs AppInit, which creates the application object: it registers the classes
// and the embedded resources and builds the shared objects from "SharedData.xml". Unloading runs
// AppDeinit and then the destructors in reverse order.

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CResourceTable.h"

namespace qel {

// One row of a class table: tag, create function, handler registration (base class first).
struct CClassRow {
  char const* tag;
  CObject::TCreate create;
  CObject::TRegisterHandlers registerHandlers;
};

class CApplication : public CCheckedObject {
public:
  CApplication() = default;
  ~CApplication() override = default;

  long init();
  // Logs "Finalizing application..." and deletes the object.
  void release();
  long initSharedObject(CString const& name);
  long initRootObject(CObject*& root, CString const& name);
  void run() {}

  // The compiled-in tables of the plug-in, set by its start-up module before AppInit runs: the
  // class table (sorted by tag, ended by a row whose create function is null) and the resource
  // table (ended by a row whose blob is null).
  static CClassRow const* Creators;
  static CResourceRow const* Resources;
  // One handler table per class row, in row order, for the life of the library.
  static CStructArray<CObjectHandlers, 32> ObjectHandlers;
};

// The user-interface scale and other settings read once at start-up.
struct CLocalSettings {
  double uiScale = 1.0;

  // Every reading of a "ui-scale" (a store, a description) goes through this: sizes are divided
  // by the scale, so it is held between 0.5 and 4, and what is not a finite number is 1.
  static double limitUIScale(double scale);
};

extern CApplication* Application;
extern CLocalSettings LocalSettings;

// A service of a higher floor that AppInit prepares, with the application's name, before the
// application object is made (the file dialog). Each registers itself during the library's
// static start-up, before the start-up object runs; the table is plain zero-initialised storage,
// so registering does not depend on the order of the static constructors. At most
// kMaxAppPreparations; one more is refused (false).
using TAppPreparation = void (*)(CString const& appName);
constexpr int kMaxAppPreparations = 4;
bool addAppPreparation(TAppPreparation prepare);

// Makes the application object: 0, or an error record with none made. A block the system
// refuses is handed on as std::bad_alloc, with no application object left (the start-up object
// keeps it from the host's load of the library).
long AppInit();
void AppDeinit();

} // namespace qel
