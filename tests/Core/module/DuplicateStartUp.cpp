// A start-up module whose class table names one tag twice: start-up must fail and leave the
// library loaded without an application object.

#include "Core/CFPUState.h"
#include "Core/CStaticInit.h"

QEL_DECLARE_RESOURCE_TABLE(qelEmbeddedResources);

namespace {

qel::CClassRow const kTable[] = {
    {"core:object", &qel::CObject::create, &qel::CObject::registerHandlers},
    {"core:object", &qel::CObject::create, &qel::CObject::registerHandlers},
    {"", nullptr, nullptr},
};

qel::CFPUState s_fpuState __attribute__((init_priority(101)));
qel::CStaticInit s_startUp __attribute__((init_priority(1000)))(kTable, qelEmbeddedResources);

} // namespace
