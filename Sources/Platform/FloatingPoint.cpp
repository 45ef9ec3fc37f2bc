#include "Platform/FloatingPoint.h"

#include <cfenv>

namespace qel {
namespace platform {

int getRoundingMode() { return std::fegetround(); }

bool isRoundToNearest(int mode) { return mode == FE_TONEAREST; }

void setRoundToNearest() { std::fesetround(FE_TONEAREST); }

void setRoundingMode(int mode) { std::fesetround(mode); }

} // namespace platform
} // namespace qel
