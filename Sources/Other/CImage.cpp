/*
 * Loads, checks and stores layered pictures, and turns raw pixels into texture data. Reading runs
 * from the image through its layers to the layer data; each level fills a temporary and replaces
 * its own state at the end, so an error on the way changes nothing. A layer picks one record by
 * user-interface scale and skips the rest, which ties skipStreamData() to the exact record layout
 * that CImageLayerData::readFromStream() reads. Writing follows the same path and stops at the
 * first error.
 */
#include "Other/CImage.h"

#include <climits>
#include <cstring>

#include "Core/CApplication.h"
#include "Core/CErrorCode.h"

namespace qel {

double getGraphicsScale() { return LocalSettings.uiScale; }

namespace {

// Stored 16-bit fields are signed; a value that does not fit is refused rather than cut.
long writeInt16(COutputStream* stream, int value) {
  if (value < -32768 || value > 32767)
    return QEL_ERROR(0, getFullName(), "@qelstr_CImage_writeInt16_Range Value %1 does not fit a stored 16-bit field.",
                     dec(value));
  unsigned char b[2];
  putLE16(b, uint16_t(value));
  return stream->write(b, 2);
}

// A stored pixel byte count: a u32 whose top bit would make it negative here is refused.
long readByteCount(CInputStream* stream, int& count) {
  if (long err = stream->readInt32(count))
    return err;
  if (count < 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CImageLayerData_readByteCount_Size Pixel byte count %1 is too large.",
                     dec((long long)(uint32_t)count));
  return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Layer data

unsigned char const* CImageLayerData::getPixelData() const {
  // Data in place wins over the buffer, so whoever fills pixelBuffer has to clear inPlaceData as
  // well.
  if (inPlaceData)
    return inPlaceSize > 0 ? inPlaceData : nullptr;
  return pixelBuffer.capacity() > 0 ? pixelBuffer.data() : nullptr;
}

int CImageLayerData::getPixelDataSize() const { return inPlaceData ? inPlaceSize : pixelBuffer.capacity(); }

void CImageLayerData::reset() { *this = CImageLayerData(); }

bool CImageLayerData::checkCodedPixels(unsigned char const* data, int size, int width, int height, int bytesPerPixel) {
  if (size == 0)
    return true;
  if (!data || size < 2 || width < 0 || height < 0)
    return false;
  if (bytesPerPixel != 1 && bytesPerPixel != 2 && bytesPerPixel != 4)
    return false;
  int const rows = getLE16(data);
  if (rows != height)
    return false;
  long long const header = 2 + 4LL * rows;
  if (header > size)
    return false;
  for (int r = 0; r < rows; ++r) {
    // Offsets count from the start of the block, and 0 marks a row without runs. One with the top
    // bit set turns negative and fails the range test below.
    long long position = int32_t(getLE32(data + 2 + 4 * r));
    if (position == 0)
      continue;
    if (position < header || position >= size)
      return false;
    long long covered = 0;
    // A run of length 0 adds nothing to covered, yet its header moves position on, so the loop
    // ends at the block's end at the latest.
    while (covered < width) {
      if (position >= size)
        return false;
      unsigned b0 = data[position];
      unsigned length;
      // Bits 0 and 1 are the kind, bit 2 marks a two-byte header, the rest is the length. The
      // single byte 42 is kind 2, length 5; the bytes 0x65 0x09 make 0x0965, kind 1 and length
      // 300.
      if (b0 & 4) {
        if (position + 1 >= size)
          return false;
        length = (b0 | unsigned(data[position + 1]) << 8) >> 3;
        position += 2;
      } else {
        length = b0 >> 3;
        position += 1;
      }
      unsigned const kind = b0 & 3;
      if (kind == 3)
        return false;
      covered += length;
      if (covered > width)
        return false;
      // Translucent pixels (kind 1) store all their bytes with alpha, opaque ones (kind 2) leave
      // the alpha byte out, and transparent ones store nothing. At one byte per pixel an opaque
      // run is therefore its header alone.
      int const perPixel = kind == 1 ? bytesPerPixel : (kind == 2 ? bytesPerPixel - 1 : 0);
      position += (long long)length * perPixel;
      if (position > size)
        return false;
    }
  }
  return true;
}

long CImageLayerData::readFromStream(CInputStream* stream) {
  int fields[7];
  for (int& field : fields) {
    if (long err = stream->readInt16(field))
      return QEL_PASS_ERROR(err, getFullName());
  }
  // Starts from the defaults, so a record with reference values ends up without pixels even if
  // this object had some.
  CImageLayerData next;
  if (long err = stream->readDouble(next.advanceWidth))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = stream->readInt16(next.bytesPerPixel))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = stream->readInt16(next.referenceField))
    return QEL_PASS_ERROR(err, getFullName());
  next.storedWidth = fields[0];
  next.storedHeight = fields[1];
  next.xOffset = fields[2];
  next.yOffset = fields[3];
  next.logicalWidth = fields[4];
  next.logicalHeight = fields[5];
  next.mainShade = fields[6];
  if (next.bytesPerPixel != 1 && next.bytesPerPixel != 2 && next.bytesPerPixel != 4)
    return QEL_ERROR(0, getFullName(), "@qelstr_CImageLayerData_readFromStream_BytesPerPixel Unsupported bytes per pixel %1.",
                     dec(next.bytesPerPixel));
  if (next.storedWidth < 0 || next.storedHeight < 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CImageLayerData_readFromStream_Size Negative image size %1 x %2.",
                     dec(next.storedWidth), dec(next.storedHeight));

  if (next.referenceField >= 0) {
    for (int& value : next.referenceValues) {
      if (long err = stream->readInt16(value))
        return QEL_PASS_ERROR(err, getFullName());
    }
  } else {
    int count;
    if (long err = readByteCount(stream, count))
      return QEL_PASS_ERROR(err, getFullName());
    // Lent bytes are used without a copy, so they must outlive this object and its copies.
    unsigned char const* lent = count > 0 ? stream->getDataPtr() : nullptr;
    if (lent) {
      if (long err = stream->skip(count))
        return QEL_PASS_ERROR(err, getFullName());
      next.inPlaceData = lent;
      next.inPlaceSize = count;
    } else if (long err = stream->readBlock(next.pixelBuffer, count)) {
      return QEL_PASS_ERROR(err, getFullName());
    }
    if (!checkCodedPixels(next.getPixelData(), next.getPixelDataSize(), next.storedWidth, next.storedHeight,
                          next.bytesPerPixel))
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CImageLayerData_readFromStream_BadPixels Coded pixels do not fit a layer of %1 x %2.",
                       dec(next.storedWidth), dec(next.storedHeight));
  }
  *this = static_cast<CImageLayerData&&>(next);
  return 0;
}

long CImageLayerData::skipStreamData(CInputStream* stream) {
  // Seven i16 fields, the f64 advance width and the i16 bytes per pixel: 14 + 8 + 2 = 24.
  if (long err = stream->skip(24))
    return QEL_PASS_ERROR(err, getFullName());
  int reference;
  if (long err = stream->readInt16(reference))
    return QEL_PASS_ERROR(err, getFullName());
  // A reference field of 0 or more is followed by two i16 values, 4 bytes; a negative one by a
  // byte count that replaces this.
  int count = 4;
  if (reference < 0) {
    if (long err = readByteCount(stream, count))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (long err = stream->skip(count))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CImageLayerData::writeToStream(COutputStream* stream) const {
  int const fields[7] = {storedWidth, storedHeight, xOffset, yOffset, logicalWidth, logicalHeight, mainShade};
  for (int field : fields) {
    if (long err = writeInt16(stream, field))
      return QEL_PASS_ERROR(err, getFullName());
  }
  long err = stream->writeDouble(advanceWidth);
  if (!err)
    err = writeInt16(stream, bytesPerPixel);
  if (!err)
    err = writeInt16(stream, referenceField);
  if (!err && referenceField >= 0) {
    err = writeInt16(stream, referenceValues[0]);
    if (!err)
      err = writeInt16(stream, referenceValues[1]);
  } else if (!err) {
    // The pixels in use, wherever they lie, so that data read in place is written whole.
    err = stream->writeData(getPixelData(), getPixelDataSize());
  }
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CImageLayerData::setTextureData(unsigned char const* pixels, int bitsPerPixel) {
  inPlaceData = nullptr;
  inPlaceSize = 0;
  // Size and bytes per pixel come from the members, so they must be set before the call, as
  // compile() does.
  int const B = bytesPerPixel;
  long long const count = (long long)(storedWidth > 0 ? storedWidth : 0) * (storedHeight > 0 ? storedHeight : 0);
  CByteBuffer fresh;
  if (count * B > INT_MAX || count == 0) {
    pixelBuffer = fresh;
    return;
  }
  unsigned char* out = fresh.allocinit(int(count * B));
  std::memset(out, 0, size_t(count * B));
  // Depths of 24 to 31 bits are read as three bytes a pixel, any other depth as four; pixels must
  // hold that many for the whole area.
  bool const source24 = bitsPerPixel / 8 * 8 == 24;
  int const step = source24 ? 3 : 4;
  for (long long i = 0; i < count; ++i) {
    unsigned char const* s = pixels + i * step;
    unsigned char* d = out + i * B;
    // The source bytes 10 20 30 40 become 40 at one byte per pixel, 10 40 at two and 10 20 30 40
    // at four. 24-bit sources have no alpha: one byte per pixel takes their first byte, the wider
    // forms get 255.
    if (B == 1) {
      d[0] = source24 ? s[0] : s[3];
    } else if (B == 2) {
      d[0] = s[0];
      d[1] = source24 ? 255 : s[3];
    } else if (B == 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = source24 ? 255 : s[3];
    }
  }
  pixelBuffer = static_cast<CByteBuffer&&>(fresh);
}

// ---------------------------------------------------------------------------------------------
// Layers

long CImageLayer::readFromStream(CInputStream* stream) {
  int slot, count;
  if (long err = stream->readInt16(slot))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = stream->readInt16(count))
    return QEL_PASS_ERROR(err, getFullName());
  int chosen;
  double chosenScale = 1.0;
  // All scales precede the records, so the choice is made before any record is read. With 1.0, 1.5
  // and 2.0 stored and a current scale of 1.25 the first two are equally near and index 0 is
  // taken.
  if (long err = chooseNearestScale(count, chosen, chosenScale, [stream](double& s) { return stream->readDouble(s); }))
    return QEL_PASS_ERROR(err, getFullName());
  if (chosen < 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CImageLayer_readFromStream_NoSuitableScale No suitable image scale available.");
  CImageLayerData picked;
  // The unwanted records are passed over as well, those after the chosen one too, to leave the
  // stream at the next layer.
  for (int i = 0; i < count; ++i) {
    long err = i == chosen ? picked.readFromStream(stream) : CImageLayerData::skipStreamData(stream);
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }
  colorSlot = slot;
  data = static_cast<CImageLayerData&&>(picked);
  readScale = chosenScale;
  // An empty map makes writeToStream() store data under readScale; old entries would be written in
  // its place.
  scaleMap.clear();
  return 0;
}

long CImageLayer::writeToStream(COutputStream* stream) const {
  long err = writeInt16(stream, colorSlot);
  if (!err && scaleMap.getCount() == 0) {
    err = writeInt16(stream, 1);
    if (!err)
      err = stream->writeDouble(readScale);
    if (!err)
      err = data.writeToStream(stream);
  } else if (!err) {
    err = writeInt16(stream, scaleMap.getCount());
    // Two passes over the map, because a reader needs all scales before the first record.
    for (auto it = scaleMap.begin(); !err && it != scaleMap.end(); ++it)
      err = stream->writeDouble(it.key());
    for (auto it = scaleMap.begin(); !err && it != scaleMap.end(); ++it)
      err = it.value().writeToStream(stream);
  }
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

CString CImageLayer::getColor() const {
  if (colorSlot == 0)
    return CString();
  return CString("[") + dec(colorSlot) + "]";
}

// ---------------------------------------------------------------------------------------------
// Images

CImageLayer* CImage::addLayer() {
  CImageLayer* layer = new CImageLayer;
  layer->textureMode = textureMode;
  layers.add() = layer;
  return layer;
}

long CImage::readFromStream(CInputStream* stream) {
  int count;
  if (long err = stream->readInt16(count))
    return QEL_PASS_ERROR(err, getFullName());
  // Layers are read aside and take the place of the old ones only when all of them were read.
  CInitArray<CPtrKeeper<CImageLayer*>, 32> read;
  for (int i = 0; i < count; ++i) {
    CImageLayer* layer = new CImageLayer;
    // Handed to the list before it is read, so that a failure releases it with the others.
    read.add() = layer;
    if (long err = layer->readFromStream(stream))
      return QEL_PASS_ERROR(err, getFullName());
  }
  reset();
  for (int i = 0; i < read.getCount(); ++i) {
    layers.add() = read[i].Ptr;
    // Cleared so that the temporary list does not release layers that the image now owns.
    read[i].Ptr = nullptr;
  }
  return 0;
}

long CImage::writeToStream(COutputStream* stream) const {
  if (long err = writeInt16(stream, layers.getCount()))
    return QEL_PASS_ERROR(err, getFullName());
  for (int i = 0; i < layers.getCount(); ++i) {
    if (long err = layers[i]->writeToStream(stream))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

} // namespace qel
