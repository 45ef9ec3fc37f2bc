#include "Core/CApplication.h"

#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CFPUState.h"
#include "Core/CNotifyServer.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace qel {

CClassRow const* CApplication::Creators = nullptr;
CResourceRow const* CApplication::Resources = nullptr;
CStructArray<CObjectHandlers, 32> CApplication::ObjectHandlers __attribute__((init_priority(105)));
CApplication* Application = nullptr;
CLocalSettings LocalSettings;

long CApplication::init() {
  CConsole::writeToLog("Initializing application...");
  CObject::registerHandlers(CObject::DefHandlers);

  for (CClassRow const* row = Creators; row && row->create; ++row) {
    CObjectHandlers& handlers = ObjectHandlers.add();
    if (row->registerHandlers)
      row->registerHandlers(handlers);
    if (long err = CObject::registerCreator(CString(row->tag), row->create, &handlers))
      return QEL_PASS_ERROR(err, getFullName());
  }

  if (Resources)
    CResourceReader::registerResources(Resources);

  if (long err = initSharedObject(CString("SharedData.xml"))) {
    errorInfo(err)->echoLines();
    isError(err);
  }
  return 0;
}

void CApplication::release() {
  CConsole::writeToLog("Finalizing application...");
  delete this;
}

long CApplication::initSharedObject(CString const& name) {
  if (CObject::SharedObject)
    return QEL_ERROR(0, getFullName(), "@qelstr_CApplication_initSharedObject Shared object already exists.");
  CObject* root = CObject::create();
  CObject::SharedObject = root;
  root->initRoot(nullptr);
  if (name.isEmpty()) {
    if (long err = root->init())
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = root->initAttrs())
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = root->initChilds())
      return QEL_PASS_ERROR(err, getFullName());
  } else if (long err = root->loadXMLData(name, true)) {
    return QEL_PASS_ERROR(err, getFullName());
  }

  CString const projectPath("shared::project");
  CObject* project = root->findObjectInternal(projectPath);
  if (!project)
    return QEL_ERROR(0, root->getFullName(), "@qelstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2')",
                     projectPath, root->buildObjectName(projectPath));
  // The bundle is the library this code was loaded from (found with dladdr); its identifier in
  // "bundle-id" names it on other systems.
  if (CSystem::findModulePath())
    CSystem::initModuleName();
  return 0;
}

long CApplication::initRootObject(CObject*& result, CString const& name) {
  if (!CObject::SharedObject)
    return QEL_ERROR(0, getFullName(), "@qelstr_CApplication_initRootObject No shared object created.");
  CObject* root = CObject::create();
  root->initRoot(new CNotifyServer);
  long err = 0;
  if (name.isEmpty()) {
    err = root->init();
    if (!err)
      err = root->initAttrs();
    if (!err)
      err = root->initChilds();
  } else {
    err = root->loadXMLData(name, true);
  }
  if (err) {
    root->release();
    return QEL_PASS_ERROR(err, getFullName());
  }
  result = root;
  return 0;
}

double CLocalSettings::limitUIScale(double scale) {
  if (!std::isfinite(scale))
    return 1.0;
  return std::min(4.0, std::max(0.5, scale));
}

namespace {
TAppPreparation s_preparations[kMaxAppPreparations];
int s_preparationCount;
} // namespace

bool addAppPreparation(TAppPreparation prepare) {
  if (!prepare || s_preparationCount >= kMaxAppPreparations)
    return false;
  s_preparations[s_preparationCount++] = prepare;
  return true;
}

long AppInit() {
  CFPUState guard;
  // A block the system refuses leaves no application object behind, as a failed start-up does
  // (the library's factory then answers none); the refusal is handed on.
  try {
    bool valid = false;
    CString scale = AppDataLocal.getString(CString("ui-scale"), CString("1.0"));
    double value = scale.getDouble(1.0, &valid);
    LocalSettings.uiScale = CLocalSettings::limitUIScale(valid ? value : 1.0);
    for (int i = 0; i < s_preparationCount; ++i)
      s_preparations[i](CSystem::AppName);

    Application = new CApplication;
    if (long err = Application->init()) {
      Application->release();
      Application = nullptr;
      return err;
    }
  } catch (std::bad_alloc const&) {
    if (Application) {
      Application->release();
      Application = nullptr;
    }
    throw;
  }
  return 0;
}

void AppDeinit() {
  CFPUState guard;
  if (Application) {
    Application->release();
    Application = nullptr;
  }
}

} // namespace qel

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down of the library

#include <cstdlib>

#include "Core/CStaticInit.h"

namespace qel {

namespace {

// Releases the shared object tree at unload: after AppDeinit and after every application-data
// store has finished its writes and stopped telling listeners (start-up order 107, CAppData.cpp),
// before the stores, the registries and the memory pools go.
struct CSharedObjectRelease {
  ~CSharedObjectRelease() {
    if (CObject* shared = CObject::SharedObject) {
      CObject::SharedObject = nullptr;
      shared->release();
    }
  }
};
CSharedObjectRelease s_sharedObjectRelease __attribute__((init_priority(106)));

} // namespace

CStaticInit::CStaticInit(CClassRow const* classes, CResourceRow const* resources) {
  if (char const* logFile = std::getenv("MERIVANE_LOG_FILE"))
    CConsole::setLogFileName(logFile);
  CApplication::Creators = classes;
  CApplication::Resources = resources;
  // The start-up runs inside the host's load of the library, where an exception would end the
  // host: a refused block leaves the library loaded and offering no plug-in, told in a line that
  // needs no block.
  try {
    long err = AppInit();
    if (err)
      CSystem::echoErrorCodeInfo(err);
  } catch (std::bad_alloc const&) {
    CConsole::writeToLog("Out of memory: the library could not start and offers no plug-in.");
  }
}

CStaticInit::~CStaticInit() { AppDeinit(); }

} // namespace qel
