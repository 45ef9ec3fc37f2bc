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
