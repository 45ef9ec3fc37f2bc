// The run-length coder of image layers: raw pixels in, the coded form that drawImageLayer reads
// out. Each row is a sequence of runs of one kind (0 transparent, 1 translucent, 2 opaque) that
// together cover the row's width exactly; a wholly transparent row has offset 0 and no runs.

#include <cstring>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Other/CImage.h"

namespace qel {

namespace {

constexpr int kLongestRun = 8191;

// One run being collected: its kind, its length and its pixel bytes.
struct CRunCoder {
  CWriteSeqBuffer& out;
  unsigned char* pixels;
  int bytesPerPixel;
  int kind = 0;
  int length = 0;
  int filled = 0;
  long long written = 0;

  // Writes the run unless it is empty or a transparent run as long as the row, which makes the
  // whole row transparent instead.
  void close(int rowWidth, bool& wholeRowTransparent) {
    if (length == 0 && kind == 0)
      return;
    if (kind == 0 && length == rowWidth) {
      wholeRowTransparent = true;
      return;
    }
    unsigned char header[2];
    int headerBytes;
    if (length < 32) {
      header[0] = uint8_t(length * 8 + kind);
      headerBytes = 1;
    } else {
      header[0] = uint8_t((length * 8 + 4 + kind) & 255);
      header[1] = uint8_t((length * 8) >> 8);
      headerBytes = 2;
    }
    report(out.write(header, headerBytes));
    if (filled > 0)
      report(out.write(pixels, filled));
    written += headerBytes + filled;
  }

  static void report(long err) {
    if (err) {
      errorInfo(err)->echoLines();
      isError(err);
    }
  }
};

} // namespace

void CImageLayer::compile(int slot, unsigned char const* pixels, int width, int height, int bitsPerPixel, int x,
                          int y, int extraWidth, int extraHeight, double advance, int B, double scale) {
  colorSlot = slot;
  CImageLayerData& target = scale == 0.0 ? data : scaleMap[scale];
  if (width < 0 || height < 0 || height > 0xFFFF || (long long)width * height > (1LL << 28)) {
    logDiagnostic(CString(), "Image layer of %i x %i pixels cannot be coded", width, height);
    width = height = 0;
  }
  if (B != 1 && B != 2 && B != 4) {
    logDiagnostic(CString(), "Image layer of %i bytes per pixel cannot be coded", B);
    width = height = 0;
    B = 1;
  }
  target.storedWidth = width;
  target.storedHeight = height;
  target.xOffset = x;
  target.yOffset = y;
  target.logicalWidth = extraWidth + width;
  target.logicalHeight = extraHeight + height;
  target.advanceWidth = double(roundHalfAway(advance));
  target.bytesPerPixel = B;
  target.referenceField = -1;

  int const step = bitsPerPixel / 8 > 0 ? bitsPerPixel / 8 : 1;
  bool const withAlpha = bitsPerPixel == 32;
  long long const count = (long long)width * height;
  if (withAlpha) {
    target.mainShade = 128;
    for (long long i = 0; i < count; ++i) {
      if (pixels[i * 4 + 3] >= 6) {
        target.mainShade = pixels[i * 4];
        break;
      }
    }
  } else {
    target.mainShade = count > 0 ? pixels[0] : 255;
  }

  if (textureMode) {
    target.setTextureData(pixels, bitsPerPixel);
    return;
  }

  CWriteSeqBuffer out(32768);
  int const headerBytes = 2 + 4 * height;
  CByteBuffer header;
  std::memset(header.allocinit(headerBytes), 0, size_t(headerBytes));
  CRunCoder::report(out.write(header.data(), headerBytes));
  putLE16(header.data(), uint16_t(height));
  CByteBuffer runBuffer;
  CRunCoder coder{out, runBuffer.allocinit(B * kLongestRun), B};
  coder.written = headerBytes;
  // Bytes of a source pixel; a source narrower than the coded colour repeats its last byte.
  auto byteOf = [step](unsigned char const* p, int k) { return p[k < step ? k : step - 1]; };

  for (int r = 0; r < height; ++r) {
    unsigned char* offsetField = header.data() + 2 + 4 * r;
    putLE32(offsetField, uint32_t(coder.written));
    coder.kind = 0;
    coder.length = 0;
    coder.filled = 0;
    bool transparentRow = false;
    for (int c = 0; c < width; ++c) {
      unsigned char const* p = pixels + ((long long)r * width + c) * step;
      int const alpha = withAlpha ? p[3] : 255;
      int const kind = alpha < 6 ? 0 : (alpha <= 249 ? 1 : 2);
      if (kind != coder.kind || coder.length == kLongestRun) {
        coder.close(width, transparentRow);
        coder.kind = kind;
        coder.length = 0;
        coder.filled = 0;
      }
      unsigned char* run = coder.pixels + coder.filled;
      if (kind == 1) {
        if (B == 1) {
          run[0] = uint8_t(alpha);
        } else if (B == 2) {
          run[0] = byteOf(p, 0);
          run[1] = uint8_t(alpha);
        } else if (B == 4) {
          run[0] = byteOf(p, 0);
          run[1] = byteOf(p, 1);
          run[2] = byteOf(p, 2);
          run[3] = uint8_t(alpha);
        }
        coder.filled += B;
      } else if (kind == 2 && B > 1) {
        run[0] = byteOf(p, 0);
        if (B == 4) {
          run[1] = byteOf(p, 1);
          run[2] = byteOf(p, 2);
        }
        coder.filled += B - 1;
      }
      ++coder.length;
    }
    coder.close(width, transparentRow);
    if (transparentRow || width == 0)
      putLE32(offsetField, 0);
  }

  out.moveToBuffer(target.pixelBuffer);
  std::memcpy(target.pixelBuffer.data(), header.data(), size_t(headerBytes));
  target.inPlaceData = nullptr;
  target.inPlaceSize = 0;
}

} // namespace qel
