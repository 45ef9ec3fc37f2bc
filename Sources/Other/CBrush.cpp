/*
 * Turns stored brush data into coverage stamps in memory and back, and picks a brush for a line
 * width. A set loads by letting each brush read itself from the shared stream in turn, so a brush
 * has to consume all its records, even unwanted ones, for the next to start in the right place.
 * Both levels read into temporaries and replace the old state only after the last read has
 * succeeded. Errors travel up as nonzero return values.
 */
#include "Other/CBrush.h"

#include <cmath>

#include "Core/CErrorCode.h"
#include "Other/CImage.h"

namespace qel {

unsigned char const* CBrush::getCoverage() const {
  if (inPlaceCoverage)
    return inPlaceCoverage;
  return coverage.capacity() > 0 ? coverage.data() : nullptr;
}

void CBrush::reset() {
  // The scale map and the read scale are not touched here; readFromStream sets them itself after
  // this call.
  coverage = CByteBuffer();
  inPlaceCoverage = nullptr;
  stampSize = 0;
  stampOffset = 0.0;
  width = 0.0;
  subPixelBits = 0;
}

long CBrush::readFromStream(CInputStream* stream) {
  double newWidth;
  int bits, count;
  long err = stream->readDouble(newWidth);
  if (!err)
    err = stream->readInt32(bits);
  if (!err)
    err = stream->readInt32(count);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  if (!std::isfinite(newWidth) || newWidth < 0.0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CBrush_readFromStream_Width Brush width %1 is not a finite width of 0 or more.",
                     CString::ftos(newWidth, 6));
  if (bits < 0 || bits > kMaxSubPixelBits)
    return QEL_ERROR(0, getFullName(), "@qelstr_CBrush_readFromStream_Bits Sub-pixel bits %1 are outside 0 to 8.", dec(bits));
  int chosen;
  double chosenScale = 1.0;
  // The lambda hands over the scales one by one, and the index that comes back selects the record
  // kept below. With a count of 0 the loop does not run and the brush ends up without coverage.
  if ((err = chooseNearestScale(count, chosen, chosenScale, [stream](double& s) { return stream->readDouble(s); })))
    return QEL_PASS_ERROR(err, getFullName());

  CByteBuffer newCoverage;
  unsigned char const* lent = nullptr;
  int size = 0;
  double offset = 0.0;
  for (int i = 0; i < count; ++i) {
    int n, bytes;
    double o;
    err = stream->readInt32(n);
    if (!err)
      err = stream->readDouble(o);
    if (!err)
      err = stream->readInt32(bytes);
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
    // The stored count is unsigned, so 2^31 or more arrives here as a negative number; the message
    // shows it as unsigned again.
    if (bytes < 0)
      return QEL_ERROR(0, getFullName(), "@qelstr_CBrush_readFromStream_Count Coverage byte count %1 is too large.",
                       dec((long long)(uint32_t)bytes));
    if (i != chosen) {
      if ((err = stream->skip(bytes)))
        return QEL_PASS_ERROR(err, getFullName());
      continue;
    }
    // The 64-bit type keeps the product below in 64 bits, and n is range-checked before it is
    // multiplied. For example, 2 sub-pixel bits give 16 stamps, so with n = 5 exactly 400 bytes
    // are required.
    long long const stamps = 1LL << (2 * bits);
    if (n < 1 || n > kMaxStampSize || bytes != stamps * n * n)
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CBrush_readFromStream_Stamps Stamp size %1 with %2 coverage bytes does not fit %3 sub-pixel bits.",
                       dec(n), dec(bytes), dec(bits));
    if (!std::isfinite(o) || o < 0.0 || o > n)
      return QEL_ERROR(0, getFullName(), "@qelstr_CBrush_readFromStream_Offset Stamp offset %1 is outside 0 to %2.",
                       CString::ftos(o, 6), dec(n));
    // The pointer is taken before the skip moves the stream past the bytes. Lent memory is not
    // copied, so it must outlive the brush's use of it.
    lent = stream->getDataPtr();
    if (lent) {
      if ((err = stream->skip(bytes)))
        return QEL_PASS_ERROR(err, getFullName());
    } else if ((err = stream->readBlock(newCoverage, bytes))) {
      return QEL_PASS_ERROR(err, getFullName());
    }
    size = n;
    offset = o;
  }
  // Nothing below can return an error. The reset comes first because it would wipe the new values.
  reset();
  width = newWidth;
  subPixelBits = bits;
  stampSize = size;
  stampOffset = offset;
  inPlaceCoverage = lent;
  coverage = static_cast<CByteBuffer&&>(newCoverage);
  readScale = chosenScale;
  // Old entries would otherwise make writeToStream write them instead of the coverage just read.
  scaleMap.clear();
  return 0;
}

long CBrush::writeToStream(COutputStream* stream) const {
  long err = stream->writeDouble(width);
  if (!err)
    err = stream->writeInt32(subPixelBits);
  if (scaleMap.getCount() == 0) {
    unsigned char const* data = getCoverage();
    int const bytes = stampSize > 0 ? (1 << (2 * subPixelBits)) * stampSize * stampSize : 0;
    if (!err)
      err = stream->writeInt32(data && bytes > 0 ? 1 : 0);
    if (!err && data && bytes > 0) {
      err = stream->writeDouble(readScale);
      if (!err)
        err = stream->writeInt32(stampSize);
      if (!err)
        err = stream->writeDouble(stampOffset);
      if (!err)
        err = stream->writeData(data, bytes);
    }
  } else {
    if (!err)
      err = stream->writeInt32(scaleMap.getCount());
    // All scales go out before the first record, because the reader chooses among them before it
    // reaches the records.
    for (auto it = scaleMap.begin(); !err && it != scaleMap.end(); ++it)
      err = stream->writeDouble(it.key());
    for (auto it = scaleMap.begin(); !err && it != scaleMap.end(); ++it) {
      err = stream->writeInt32(it.value().stampSize);
      if (!err)
        err = stream->writeDouble(it.value().stampOffset);
      if (!err)
        err = stream->writeData(it.value().coverage);
    }
  }
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CBrushSet::clear() {
  for (int i = brushes.getCount() - 1; i >= 0; --i)
    delete brushes[i];
  brushes.clear();
}

CBrush* CBrushSet::findBrush(double width) const {
  double best = 99999.0;
  CBrush* choice = nullptr;
  for (int i = 0; i < brushes.getCount(); ++i) {
    double const distance = std::fabs(brushes[i]->width - width);
    // The strict comparison keeps the earlier brush on a tie: for 1.5, widths 1.0 and 2.0 are both
    // 0.5 away and the first stays.
    if (best > distance) {
      best = distance;
      choice = brushes[i];
    }
  }
  return choice;
}

long CBrushSet::loadSetFromStream(CInputStream* stream) {
  int version;
  if (long err = stream->readInt32(version))
    return QEL_PASS_ERROR(err, getFullName());
  if (version != 1) {
    clear();
    return 0;
  }
  int count;
  if (long err = stream->readInt32(count))
    return QEL_PASS_ERROR(err, getFullName());
  // Brushes are read aside and replace the set's only when all of them were read.
  CBrushSet read;
  for (int i = 0; i < count; ++i) {
    CBrush* brush = new CBrush;
    // Added before it is read, so that a failed read deletes it together with the temporary set.
    read.addBrush(brush);
    if (long err = brush->readFromStream(stream))
      return QEL_PASS_ERROR(err, getFullName());
  }
  clear();
  for (int i = 0; i < read.brushes.getCount(); ++i)
    brushes.add(read.brushes[i]);
  // Empties the list without deleting: the brushes now belong to this set, and the temporary's
  // destructor would otherwise free them.
  read.brushes.clear();
  return 0;
}

long CBrushSet::storeSetToStream(COutputStream* stream) {
  long err = stream->writeInt32(1);
  if (!err)
    err = stream->writeInt32(brushes.getCount());
  for (int i = 0; !err && i < brushes.getCount(); ++i)
    err = brushes[i]->writeToStream(stream);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
