// The process-wide start of Merivane's library: the floating-point guard made first (round to
// nearest for the life of the library, the host's mode restored at unload) and the start-up object
// made last.

#include "Core/CFPUState.h"
#include "Core/CProfiler.h"
#include "Core/CStaticInit.h"

QEL_DECLARE_RESOURCE_TABLE(qelEmbeddedResources);

namespace merivane {
extern qel::CClassRow const ClassTable[];
}

namespace {
// The benchmark slots belong to the library's process-wide objects: they report at unload.
__attribute__((used)) qel::CBenchmarkSlot* const s_benchmarkSlots = qel::BenchmarkSlots;
qel::CFPUState s_fpuState __attribute__((init_priority(101)));
qel::CStaticInit s_startUp __attribute__((init_priority(1000)))(merivane::ClassTable, qelEmbeddedResources);
} // namespace
