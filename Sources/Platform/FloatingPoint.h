#pragma once
// The rounding mode of the calling thread's floating-point unit. A mode is the system's own
// number for it, only ever handed back to these functions.

namespace qel {
namespace platform {

int getRoundingMode();
bool isRoundToNearest(int mode);
void setRoundToNearest();
void setRoundingMode(int mode);

} // namespace platform
} // namespace qel
