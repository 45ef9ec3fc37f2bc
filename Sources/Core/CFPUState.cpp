/*
 * Saves the thread's rounding mode and restores it on destruction, leaving the mode untouched when
 * it was already round-to-nearest.
 */
#include "Core/CFPUState.h"

#include "Platform/FloatingPoint.h"

namespace qel {

CFPUState::CFPUState() : m_savedMode(platform::getRoundingMode()), m_changed(false) {
  if (!platform::isRoundToNearest(m_savedMode)) {
    platform::setRoundToNearest();
    m_changed = true;
  }
}

CFPUState::~CFPUState() {
  if (m_changed)
    platform::setRoundingMode(m_savedMode);
}

} // namespace qel
