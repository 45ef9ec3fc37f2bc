#pragma once
// Checks of the software raster's writes. Callers clip before they draw and the raster trusts
// them; debug and sanitizer builds stop at the first write outside the bitmap, release builds check
// nothing.

namespace qel {
[[noreturn]] void rasterCheckFailed(char const* what, char const* file, int line);
}

#if !defined(NDEBUG) || defined(QEL_SANITIZE_ADDRESS)
#define QEL_RASTER_CHECK(cond)                             \
  do {                                                     \
    if (!(cond))                                           \
      ::qel::rasterCheckFailed(#cond, __FILE__, __LINE__); \
  } while (0)
#else
#define QEL_RASTER_CHECK(cond) \
  do {                         \
  } while (0)
#endif

// A clip rectangle inside the bitmap (used inside its member functions).
#define QEL_RASTER_CHECK_CLIP(clip)                                                                               \
  QEL_RASTER_CHECK((clip).x >= 0 && (clip).y >= 0 && (long long)(clip).x + (clip).width <= m_width &&           \
                   (long long)(clip).y + (clip).height <= m_height)
