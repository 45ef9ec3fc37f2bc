// The metadata chunks of a sound file: cue points, labels, regions, sampler loops and INFO texts,
// read from a loaded file, carried over from another file, and written by `finalize`.

#include "Other/CWaveFile.h"

#include <cstring>

#include "Core/CBytePacking.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// Metadata chunks

long CWaveFile::readWAVECuePoints(long long size) {
  // The local `left` is the number of chunk bytes not yet accounted for. Each check against it
  // comes before the matching read, so a short chunk ends in an error rather than a read into
  // whatever follows it.
  long long left = size;
  if (long err = checkDataLeft(left, 4))
    return QEL_PASS_ERROR(err, getFullName());
  long long count = 0;
  if (long err = inStream->readDWord32LE(count))
    return QEL_PASS_ERROR(err, getFullName());
  // Each record is taken from the chunk's bytes before it is read: a count larger than the chunk
  // fails at the first record that is not there.
  for (long long i = 0; i < count; ++i) {
    if (long err = checkDataLeft(left, 24))
      return QEL_PASS_ERROR(err, getFullName());
    long long id = 0, position = 0, chunkId = 0;
    if (long err = inStream->readDWord32LE(id))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = inStream->readDWord32LE(position))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = inStream->readDWord32LE(chunkId))
      return QEL_PASS_ERROR(err, getFullName());
    // The three values just read and these 12 bytes make up the 24 checked above. The position is
    // taken from offset 4 of the record; `writeCueChunks` writes the same position again at offset
    // 20, inside the part skipped here.
    if (long err = inStream->skip(12))
      return QEL_PASS_ERROR(err, getFullName());
    // Points that refer to another chunk are dropped without an error, so fewer points than the
    // declared count may be stored. Labels and regions for a dropped id are later ignored as well.
    if (chunkId == kTagData) {
      CCuePoint& point = cuePoints.add();
      point.id = id;
      point.position = position;
      point.chunkType = kTagData;
      // A cue record carries no length or text. Zero means a plain point rather than a region, and
      // stays unless `readWAVEListADTLltxt` finds a region entry for this id.
      point.length = 0;
      point.label.clear();
    }
  }
  return 0;
}

// Linear search that returns the first match, so with duplicate ids only the earliest point
// receives labels and lengths. The pointer refers to an element of `cuePoints`, so use it before
// points are added or removed.
CWaveFile::CCuePoint* CWaveFile::findCuePoint(long long id) {
  for (int i = 0; i < cuePoints.getCount(); ++i) {
    if (cuePoints[i].id == id)
      return &cuePoints[i];
  }
  return nullptr;
}

long CWaveFile::readText(long long count, CString& text) {
  // The bytes arrive into storage that grows with them, so a declared size beyond the stream's
  // end fails at the end without a large allocation.
  if (count > 0x7FFFFFFFLL)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_readText_TooLong Text of %1 bytes is too long.", dec(count));
  CByteBuffer bytes;
  if (long err = inStream->readBlock(bytes, int(count)))
    return QEL_PASS_ERROR(err, getFullName());
  // The sizes written by this class count the closing zero of a text, so the bytes copied here can
  // include it. The next call deals with it.
  text.assign(reinterpret_cast<char const*>(bytes.data()), int(count));
  text.findZeroAndShrink();
  return 0;
}

// Attaches a label to a cue point that is already known. A label whose point has not been read yet
// is dropped, so the cue chunk has to come before this list in the file.
long CWaveFile::readWAVEListADTLlabl(long long size) {
  long long left = size;
  if (long err = checkDataLeft(left, 4))
    return QEL_PASS_ERROR(err, getFullName());
  // The first four bytes are the cue id and the rest is text. With fewer than two text bytes
  // nothing is read and any existing label stays; the caller moves the stream on in either case.
  long long const textBytes = size - 4;
  if (textBytes < 2)
    return 0;
  long long id = 0;
  if (long err = inStream->readDWord32LE(id))
    return QEL_PASS_ERROR(err, getFullName());
  CCuePoint* point = findCuePoint(id);
  if (!point)
    return 0;
  CString label;
  if (long err = readText(textBytes, label))
    return QEL_PASS_ERROR(err, getFullName());
  // The pointer found above is still good here, because `readText` does not touch `cuePoints`.
  point->label = label;
  return 0;
}

long CWaveFile::readWAVEListADTLltxt(long long size) {
  long long left = size;
  if (long err = checkDataLeft(left, 12))
    return QEL_PASS_ERROR(err, getFullName());
  // An entry of 12 or 13 bytes passes the check above but is skipped unread. The entries written
  // by `writeCueChunks` declare 20 bytes and so get past this test.
  if (size - 12 < 2)
    return 0;
  long long id = 0, length = 0, purpose = 0;
  if (long err = inStream->readDWord32LE(id))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = inStream->readDWord32LE(length))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = inStream->readDWord32LE(purpose))
    return QEL_PASS_ERROR(err, getFullName());
  // Only entries marked with the region tag set a length. Entries with another purpose, or with an
  // id that matches no point, change nothing and are not errors.
  if (purpose == kTagRgn) {
    if (CCuePoint* point = findCuePoint(id))
      point->length = length;
  }
  return 0;
}

// Walks the sub-chunks of a list and hands each to the reader for its type. Two list types are
// understood; another type returns success with its contents unread.
long CWaveFile::readWAVELIST(long long size) {
  long long left = size;
  if (long err = checkDataLeft(left, 4))
    return QEL_PASS_ERROR(err, getFullName());
  long long listType = 0;
  if (long err = inStream->readDWord32LE(listType))
    return QEL_PASS_ERROR(err, getFullName());
  if (listType != kTagINFO && listType != kTagAdtl)
    return 0;
  // Counts the list type just read, so that `streamPos` stands at the first sub-chunk header
  // before `readDataHeader` is called.
  streamPos += 4;
  while (left > 0) {
    long long id = 0, subSize = 0, nextPos = 0;
    if (long err = readDataHeader(left, id, subSize, nextPos))
      return QEL_PASS_ERROR(err, getFullName());
    if (listType == kTagAdtl) {
      if (id == kTagLabl) {
        if (long err = readWAVEListADTLlabl(subSize))
          return QEL_PASS_ERROR(err, getFullName());
      } else if (id == kTagLtxt) {
        if (long err = readWAVEListADTLltxt(subSize))
          return QEL_PASS_ERROR(err, getFullName());
      }
    } else {
      char idText[4];
      // The id was read as a little-endian number, so storing it little-endian gives back its four
      // characters in file order, ready to be used as a text key.
      putLE32(reinterpret_cast<unsigned char*>(idText), uint32_t(id));
      CString key;
      key.assign(idText, 4);
      CString text;
      if (long err = readText(subSize, text))
        return QEL_PASS_ERROR(err, getFullName());
      // Three keys have fields of their own and the others go into `infoItems`. Since the three
      // never enter the map here, `writeInfoChunk` does not write them twice. When a key repeats,
      // the last text wins.
      if (key == "ICOP")
        infoICOP = text;
      else if (key == "ICMT")
        infoICMT = text;
      else if (key == "INAM")
        infoINAM = text;
      else
        infoItems[key] = text;
    }
    // The sub-readers may stop early, for example at an unknown cue id, so the stream is set to
    // the next sub-chunk regardless of how much was consumed. `streamPos` is updated with it to
    // keep the two in step.
    if (long err = inStream->setPosition(nextPos))
      return QEL_PASS_ERROR(err, getFullName());
    streamPos = nextPos;
  }
  return 0;
}

// Reads a fixed part of 36 bytes, then 24 bytes for each loop, then optional extra data. The fixed
// part is seven fields and two counts, nine values of four bytes.
long CWaveFile::readWAVEsmpl(long long size) {
  long long left = size;
  if (long err = checkDataLeft(left, 36))
    return QEL_PASS_ERROR(err, getFullName());
  // A fresh object replaces one left from an earlier read or inheritance, so old loops cannot mix
  // with the new ones.
  sampler = std::make_unique<CSamplerInfo>();
  CSamplerInfo& s = *sampler;
  long long loops = 0, dataBytes = 0;
  // The order of this list is the order of the fields in the file, and `writeSamplerChunk` uses
  // the same one. Change both together.
  for (int64_t* field : {&s.manufacturer, &s.product, &s.samplePeriod, &s.midiUnityNote, &s.midiPitchFraction,
                         &s.smpteFormat, &s.smpteOffset}) {
    long long v = 0;
    if (long err = inStream->readDWord32LE(v))
      return QEL_PASS_ERROR(err, getFullName());
    *field = v;
  }
  if (long err = inStream->readDWord32LE(loops))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = inStream->readDWord32LE(dataBytes))
    return QEL_PASS_ERROR(err, getFullName());
  // The space for all loops is checked at once, before the first is created. The count comes from
  // 32 bits, so the product with 24 fits easily in 64 bits.
  if (long err = checkDataLeft(left, 24 * loops))
    return QEL_PASS_ERROR(err, getFullName());
  // Loops are made one at a time as their bytes arrive, never by the declared count alone.
  for (long long i = 0; i < loops; ++i) {
    CSampleLoop& loop = s.loops.add();
    for (int64_t* field : {&loop.cueId, &loop.type, &loop.start, &loop.end, &loop.fraction, &loop.playCount}) {
      long long v = 0;
      if (long err = inStream->readDWord32LE(v))
        return QEL_PASS_ERROR(err, getFullName());
      *field = v;
    }
  }
  if (dataBytes > 0) {
    if (long err = checkDataLeft(left, dataBytes))
      return QEL_PASS_ERROR(err, getFullName());
    // The size passed to `readBlock` is an int, so a larger size is refused before the cast could
    // change its value.
    if (dataBytes > 0x7FFFFFFFLL)
      return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_readWAVEsmpl_DataTooLong Sampler data of %1 bytes is too long.",
                       dec(dataBytes));
    if (long err = inStream->readBlock(s.samplerData, int(dataBytes)))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Carrying metadata over

namespace {

// Converts a frame position between sample rates, rounding to the nearest frame. For example,
// 22050 at 44100 Hz becomes 24000 at 48000 Hz. With equal rates the value skips floating point and
// stays exact, and a zero source rate returns it unchanged instead of dividing by zero.
long long rescale(long long value, double to, double from) {
  if (to == from || from == 0.0)
    return value;
  return roundHalfAway(double(value) * to / from);
}

} // namespace

// Replaces this file's cue points with those of the other, keeping their place in time. This
// object's `sampleRate` must already hold its final value, since the positions are converted to it
// here. When the other file has no sampler data, the sampler held here is left as it is.
void CWaveFile::inheritCuePoints(CWaveFile const& other) {
  // Without this test, clearing the list below would also empty the source.
  if (&other == this)
    return;
  cuePoints.clear();
  for (int i = 0; i < other.cuePoints.getCount(); ++i) {
    CCuePoint& p = cuePoints.add(other.cuePoints[i]);
    p.position = rescale(p.position, sampleRate, other.sampleRate);
    p.length = rescale(p.length, sampleRate, other.sampleRate);
  }
  if (!other.sampler)
    return;
  // The loops are rescaled in a separate copy, so the other file's sampler is not changed. Loop
  // start and end follow the sample rate just as cue positions do.
  auto copy = std::make_unique<CSamplerInfo>(*other.sampler);
  for (int i = 0; i < copy->loops.getCount(); ++i) {
    copy->loops[i].start = rescale(copy->loops[i].start, sampleRate, other.sampleRate);
    copy->loops[i].end = rescale(copy->loops[i].end, sampleRate, other.sampleRate);
  }
  sampler = std::move(copy);
}

void CWaveFile::inheritInfo(CWaveFile const& other) {
  if (&other == this)
    return;
  infoINAM = other.infoINAM;
  infoICOP = other.infoICOP;
  infoICMT = other.infoICMT;
  infoItems = other.infoItems;
}

// ---------------------------------------------------------------------------------------------
// Writing the metadata chunks


namespace {

// Packs two 32-bit little-endian values into one write. The callers here use it for a chunk's tag
// and size.
long writeTagged(COutputStream& out, long long id, long long value) {
  unsigned char b[8];
  putLE32(b, uint32_t(id));
  putLE32(b + 4, uint32_t(value));
  return out.write(b, 8);
}

} // namespace

// Writes the cue chunk, then a list with region lengths and labels. Both bodies are collected in
// memory first, because each size stands in front of its data. `finalize` calls this only when
// there is at least one point.
long CWaveFile::writeCueChunks(COutputStream& out) {
  int const n = cuePoints.getCount();
  CWriteSeqBuffer seq(256);
  for (int i = 0; i < n; ++i) {
    CCuePoint const& p = cuePoints[i];
    unsigned char r[24];
    putLE32(r, uint32_t(p.id));
    putLE32(r + 4, uint32_t(p.position));
    putLE32(r + 8, uint32_t(p.chunkType));
    putLE32(r + 12, 0);
    putLE32(r + 16, 0);
    putLE32(r + 20, uint32_t(p.position));
    seq.write(r, 24);
  }
  // The extra 4 is the point count written next: two points give 2 * 24 + 4 = 52.
  if (long err = writeTagged(out, kTagCue, seq.getWriteCount() + 4))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = out.writeDWord32LE(n))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = seq.exportToStream(out))
    return QEL_PASS_ERROR(err, getFullName());

  // The same buffer serves the second chunk, so it may be cleared only after the cue records have
  // been exported.
  seq.clear();
  bool anyRegion = false;
  for (int i = 0; i < n; ++i)
    anyRegion = anyRegion || cuePoints[i].length > 0;
  if (anyRegion) {
    for (int i = 0; i < n; ++i) {
      CCuePoint const& p = cuePoints[i];
      if (p.length == 0)
        continue;
      unsigned char r[28] = {};
      putLE32(r, uint32_t(kTagLtxt));
      // The declared 20 bytes leave out the 8 of tag and size: 28 - 8 = 20. The bytes not set
      // below stay zero from the initializer.
      putLE32(r + 4, 20);
      putLE32(r + 8, uint32_t(p.id));
      putLE32(r + 12, uint32_t(p.length));
      putLE32(r + 16, uint32_t(kTagRgn));
      seq.write(r, 28);
    }
  }
  for (int i = 0; i < n; ++i) {
    CCuePoint const& p = cuePoints[i];
    // A label held in 32-bit characters has no byte form: it is written empty.
    int const length = p.label.isWide() ? 0 : p.label.getLength();
    unsigned char r[12];
    putLE32(r, uint32_t(kTagLabl));
    // The size covers the 4-byte id, the text and its closing zero, but not padding. "abc" gives 8
    // and one zero is written; "ab" gives 7 and two zeros are written, the second only to reach an
    // even length.
    putLE32(r + 4, uint32_t(length + 5));
    putLE32(r + 8, uint32_t(p.id));
    seq.write(r, 12);
    if (length > 0)
      seq.write(p.label.getBytes(), length);
    unsigned char const zeros[2] = {0, 0};
    seq.write(zeros, length % 2 == 0 ? 2 : 1);
  }
  if (long err = writeTagged(out, kTagLIST, seq.getWriteCount() + 4))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = out.writeDWord32LE(kTagAdtl))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = seq.exportToStream(out))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Writes one text entry, or nothing at all for a text that is empty or cannot be stored, which
// counts as success. The size includes the closing zero but not the padding byte that follows a
// text of even length.
long CWaveFile::writeWAVEINFOString(COutputStream& out, CString const& id, CString const& text) {
  // Texts in 32-bit characters, and ids that are not four 8-bit characters, have no place here.
  if (text.isEmpty() || text.isWide() || id.isWide() || id.getLength() != 4)
    return 0;
  int const length = text.getLength();
  unsigned char head[8];
  std::memcpy(head, id.getBytes(), 4);
  putLE32(head + 4, uint32_t(length + 1));
  unsigned char const zeros[2] = {0, 0};
  long err = out.write(head, 8);
  if (!err)
    err = out.write(text.getBytes(), length);
  if (!err)
    err = out.write(zeros, length % 2 == 0 ? 2 : 1);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWaveFile::writeInfoChunk(COutputStream& out) {
  CWriteSeqBuffer seq(256);
  writeWAVEINFOString(seq, CString("INAM"), infoINAM);
  writeWAVEINFOString(seq, CString("ICOP"), infoICOP);
  writeWAVEINFOString(seq, CString("ICMT"), infoICMT);
  for (auto it = infoItems.begin(); it != infoItems.end(); ++it)
    writeWAVEINFOString(seq, it.key(), it.value());
  // With no entry written, the list is left out entirely, so `finalize` can call this without
  // checking for texts.
  if (seq.getWriteCount() == 0)
    return 0;
  if (long err = writeTagged(out, kTagLIST, seq.getWriteCount() + 4))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = out.writeDWord32LE(kTagINFO))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = seq.exportToStream(out))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The caller must make sure that `sampler` is set, as it is dereferenced at once.
long CWaveFile::writeSamplerChunk(COutputStream& out) {
  CSamplerInfo const& s = *sampler;
  int const loops = s.loops.getCount();
  int const dataBytes = s.samplerData.capacity();
  CWriteSeqBuffer seq(256);
  for (int64_t v : {s.manufacturer, s.product, s.samplePeriod, s.midiUnityNote, s.midiPitchFraction, s.smpteFormat,
                    s.smpteOffset, int64_t(loops), int64_t(dataBytes)})
    seq.writeDWord32LE(v);
  for (int i = 0; i < loops; ++i) {
    CSampleLoop const& l = s.loops[i];
    for (int64_t v : {l.cueId, l.type, l.start, l.end, l.fraction, l.playCount})
      seq.writeDWord32LE(v);
  }
  if (dataBytes > 0)
    seq.write(s.samplerData.data(), dataBytes);
  if (dataBytes % 2 == 1)
    seq.writeByte(0);
  // The padding byte is in the buffer but not in the declared size. One loop and 3 data bytes
  // declare 36 + 24 + 3 = 63, while 64 bytes follow.
  if (long err = writeTagged(out, kTagSmpl, 36 + 24LL * loops + dataBytes))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = seq.exportToStream(out))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
