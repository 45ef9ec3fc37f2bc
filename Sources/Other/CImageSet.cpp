/*
 * Loads, stores and edits sets of images kept by index, with named index ranges, and fonts, which
 * add three metrics. Both load functions read into a local set through readContent and hand it to
 * takeContent only when the whole read has succeeded, so a failing stream does not touch the
 * target. The store functions write the fields in the order in which the load functions read them.
 */
#include "Other/CImageSet.h"

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"

namespace qel {

void CImageSet::reset() {
  images.clear();
  ranges.clear();
}

void CImageSet::setImage(int index, CImage* image) {
  // Index 65 in an empty set grows the array to 66 slots. The index must not be negative, which
  // readContent checks before it calls.
  if (index >= images.getCount())
    images.setItemCount(index + 1);
  images[index] = image;
}

int CImageSet::getRangeStartIndex(CString const& name) const {
  if (auto const* node = ranges.findNode(name))
    return node->value.first;
  if (!name.isEmpty())
    CConsole::writeLine(CString("Range not found <") + name + ">");
  return 0;
}

void CImageSet::initTextureArray() {
  textureArray = new CImageSetTextureArray;
  for (int i = 0; i < images.getCount(); ++i) {
    if (images[i].Ptr)
      images[i]->enableTextureMode();
  }
}

long CImageSet::readContent(CInputStream* stream, CImageSet& into) {
  int version;
  if (long err = stream->readInt32(version))
    return QEL_PASS_ERROR(err, getFullName());
  if (version != 1)
    return 0;
  int rangeCount;
  if (long err = stream->readInt32(rangeCount))
    return QEL_PASS_ERROR(err, getFullName());
  for (int i = 0; i < rangeCount; ++i) {
    CString name;
    CRange range;
    long err = stream->readString(name);
    if (!err)
      err = stream->readInt32(range.first);
    if (!err)
      err = stream->readInt32(range.last);
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
    into.ranges[name] = range;
  }
  int imageCount;
  if (long err = stream->readInt32(imageCount))
    return QEL_PASS_ERROR(err, getFullName());
  for (int i = 0; i < imageCount; ++i) {
    int index;
    if (long err = stream->readInt32(index))
      return QEL_PASS_ERROR(err, getFullName());
    // Checked before the image is read, because the index decides the size of the array: the
    // largest one, 1114111, makes 1114112 slots.
    if (index < 0 || index > kMaxImageIndex)
      return QEL_ERROR(0, getFullName(), "@qelstr_CImageSet_loadSetFromStream_Index Image index %1 is outside 0 to 1114111.",
                       dec(index));
    // The keeper owns the image while it is being read, so the error return below deletes it.
    CPtrKeeper<CImage*> image(new CImage);
    if (long err = image->readFromStream(stream))
      return QEL_PASS_ERROR(err, getFullName());
    if (into.textureArray)
      image->enableTextureMode();
    CImage* taken = image.Ptr;
    // Emptied before the slot takes the pointer; otherwise the keeper and the slot would both
    // delete the image.
    image.Ptr = nullptr;
    into.setImage(index, taken);
  }
  return 0;
}

void CImageSet::takeContent(CImageSet& other) {
  reset();
  images.setItemCount(other.images.getCount());
  for (int i = 0; i < other.images.getCount(); ++i) {
    // Moves the pointer without copying the image. The source slot must become null, or clearing
    // the other set would delete images that this set now holds.
    images[i].Ptr = other.images[i].Ptr;
    other.images[i].Ptr = nullptr;
  }
  other.images.clear();
  ranges = other.ranges;
  other.ranges.clear();
}

long CImageSet::loadSetFromStream(CInputStream* stream) {
  CImageSet read;
  // The temporary set gets its own marker so that readContent turns texture mode on for each
  // image; takeContent does not move it.
  if (textureArray)
    read.textureArray = new CImageSetTextureArray;
  if (long err = readContent(stream, read))
    return QEL_PASS_ERROR(err, getFullName());
  takeContent(read);
  return 0;
}

long CImageSet::storeSetToStream(COutputStream* stream) {
  long err = stream->writeInt32(1);
  if (!err)
    err = stream->writeInt32(ranges.getCount());
  for (auto it = ranges.begin(); !err && it != ranges.end(); ++it) {
    err = stream->writeString(it.key());
    if (!err)
      err = stream->writeInt32(it.value().first);
    if (!err)
      err = stream->writeInt32(it.value().last);
  }
  int count = 0;
  // Empty slots are not stored, so only filled ones count: with slots 0 and 2 of three filled, 2
  // is written, followed by the images under indices 0 and 2.
  for (int i = 0; i < images.getCount(); ++i)
    count += images[i].Ptr != nullptr;
  if (!err)
    err = stream->writeInt32(count);
  for (int i = 0; !err && i < images.getCount(); ++i) {
    if (!images[i].Ptr)
      continue;
    err = stream->writeInt32(i);
    if (!err)
      err = images[i]->writeToStream(stream);
  }
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CFont::loadSetFromStream(CInputStream* stream) {
  int version;
  if (long err = stream->readInt32(version))
    return QEL_PASS_ERROR(err, getFullName());
  if (version != 1)
    return 0;
  CImageSet read;
  if (textureArray)
    read.textureArray = new CImageSetTextureArray;
  int metrics[3];
  long err = readContent(stream, read);
  for (int i = 0; !err && i < 3; ++i)
    err = stream->readInt32(metrics[i]);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  takeContent(read);
  // Set only after the images and all three numbers have arrived, so a failed read cannot mix new
  // images with old metrics.
  ascent = metrics[0];
  descent = metrics[1];
  capGap = metrics[2];
  return 0;
}

long CFont::storeSetToStream(COutputStream* stream) {
  long err = stream->writeInt32(1);
  if (!err)
    err = CImageSet::storeSetToStream(stream);
  if (!err)
    err = stream->writeInt32(ascent);
  if (!err)
    err = stream->writeInt32(descent);
  if (!err)
    err = stream->writeInt32(capGap);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
