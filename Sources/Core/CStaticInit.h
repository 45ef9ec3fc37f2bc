#pragma once
// The start-up object of a library built from the framework. Its module defines one with static
// storage and the highest start-up order number of the library, so that it is made after every
// other process-wide object and destroyed before all of them:
//
//   static qel::CStaticInit s_startUp __attribute__((init_priority(1000)))(classTable, resourceTable);
//
// Its constructor runs AppInit (a failure is logged and the library stays loaded without an
// application object); its destructor runs AppDeinit. When the environment variable
// MERIVANE_LOG_FILE names a file, the log is written there.
//
// The start-up orders of the library's process-wide objects; each is made after the ones above it
// and destroyed before them:
//   101   the memory pools (and the floating-point state of the start-up module)
//   102   string constants (QEL_CONSTANT_ORDER in CString.h)
//   103   registries and their locks: classes, notify servers, update notifiers, threads, the
//         log's lock, resources, system strings, the visualisation export slots
//   104   the application-data stores
//   105   the handler tables of the application's classes
//   106   the release of the shared object tree
//   1000  the start-up object (AppInit and AppDeinit)

#include "Core/CApplication.h"

namespace qel {

class CStaticInit {
public:
  CStaticInit(CClassRow const* classes, CResourceRow const* resources);
  ~CStaticInit();
  CStaticInit(CStaticInit const&) = delete;
  CStaticInit& operator=(CStaticInit const&) = delete;
};

} // namespace qel
