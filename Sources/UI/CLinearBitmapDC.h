#pragma once
// The bitmap of one sector of a window: a linear bitmap whose whole picture the window backends
// copy into their frame (an X11 image, an off-screen frame buffer) with blit, converting the byte
// order and clipping to the frame, since a sector at the window's edge reaches past it.
//
// resize and blit run on the user-interface thread outside frames; the pixels are drawn by
// whichever render thread draws the sector.

#include <cstdint>

#include "UI/CLinearBitmap.h"

namespace qel {

class CLinearBitmapDC : public CLinearBitmap {
public:
  // Byte order of a target frame's pixels: four bytes each, the fourth unused.
  enum EByteOrder { kRGBX, kBGRX };

  // A target frame: rows top-down, stride bytes apart.
  struct CFrame {
    unsigned char* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    EByteOrder order = kBGRX;
  };

  CLinearBitmapDC() = default;
  ~CLinearBitmapDC() override;

  // Same size: the pixels stay; a side of 0 leaves the context empty; otherwise new pixels.
  long resize(int width, int height) override;
  // Frees the pixels and leaves the context empty.
  void deinitBitmapDC();
  // Copies the whole bitmap with its top-left corner at (x, y) of the frame, converting from red,
  // green, blue to the frame's order; nothing outside the frame is written.
  void blit(CFrame const& frame, int x, int y) const;
};

} // namespace qel
