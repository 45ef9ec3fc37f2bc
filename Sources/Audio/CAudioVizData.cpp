/*
 * Turns visualisation records into bytes and back, and duplicates them. In each kind, store and
 * load handle the base fields first and then the kind's own in the same fixed order, so a change
 * to one side needs the same change on the other. storeFramed puts the tag and payload length in
 * front of what store writes; createAndLoad reads those two, picks the class by the tag and lets
 * its load run on the payload alone. A failing stream call ends the method at once with the error
 * passed up.
 */
#include "Audio/CAudioVizData.h"

#include "Audio/CAudioRecordLimits.h"
#include "Core/CErrorCode.h"

namespace qel {

namespace {

// A payload is read in pieces of this size, so that a damaged length makes the reader take no
// more memory than the bytes that actually arrive.
constexpr int kPayloadPiece = 1 << 16;
// Levels a spectrum record may announce on a stream that cannot tell how many bytes it holds.
constexpr int kMaxLevelsUnsized = 1 << 20;

// The call is evaluated once, and a nonzero result returns from the enclosing function. The
// do/while wrapper makes it one statement, so it can follow an unbraced if.
#define QEL_TRY(call)                            \
  do {                                           \
    if (long err_ = (call))                      \
      return QEL_PASS_ERROR(err_, getFullName()); \
  } while (0)

// The tag is left out because it travels in the frame header. The fields written here take 4 + 4 +
// 4 + 8 + 4 = 24 bytes, which has to stay equal to kBaseBytes.
long storeBase(CAudioVizData const& r, COutputStream& s) {
  QEL_TRY(s.writeInt32(r.channel));
  QEL_TRY(s.writeInt32(r.group));
  QEL_TRY(s.writeInt32(r.band));
  QEL_TRY(s.writeDouble(r.time));
  QEL_TRY(s.writeInt32(r.exportSlot));
  return 0;
}

// typeTag is not touched, so the record keeps the tag its constructor gave it.
long loadBase(CAudioVizData& r, CInputStream& s) {
  QEL_TRY(s.readInt32(r.channel));
  QEL_TRY(s.readInt32(r.group));
  QEL_TRY(s.readInt32(r.band));
  QEL_TRY(s.readDouble(r.time));
  QEL_TRY(s.readInt32(r.exportSlot));
  return 0;
}

// Null tells createAndLoad to skip the payload. A new kind needs a case here and another in copy,
// which otherwise turns it into a plain record.
CAudioVizData* makeRecord(int32_t tag) {
  switch (tag) {
  case CAudioVizData::kMeter:
    return new CAudioVizDataMeter;
  case CAudioVizData::kInfo:
    return new CAudioVizDataInfo;
  case CAudioVizData::kSpectrum:
    return new CAudioVizDataSpectrum;
  case CAudioVizData::kRGB:
    return new CAudioVizDataRGB;
  default:
    return nullptr;
  }
}

// Reads exactly `length` bytes into the buffer, which holds no heap block yet.
long readPayload(CInputStream& s, int length, CByteBuffer& payload) {
  int done = 0;
  while (done < length) {
    int piece = length - done < kPayloadPiece ? length - done : kPayloadPiece;
    // The capacity asked for is the total so far, not the piece, and data() is fetched again
    // afterwards because growing may move the block. A length of 150000 is read as 65536, 65536
    // and 18928 bytes; a length of 0 reads nothing.
    payload.increaseCapacity(done + piece);
    QEL_TRY(s.read(payload.data() + done, piece));
    done += piece;
  }
  return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The base and the kinds

long CAudioVizData::store(COutputStream& stream) const { return storeBase(*this, stream); }

long CAudioVizData::load(CInputStream& stream) { return loadBase(*this, stream); }

long CAudioVizDataMeter::store(COutputStream& stream) const {
  QEL_TRY(storeBase(*this, stream));
  QEL_TRY(stream.writeDouble(level1));
  QEL_TRY(stream.writeDouble(level2));
  return 0;
}

long CAudioVizDataMeter::load(CInputStream& stream) {
  QEL_TRY(loadBase(*this, stream));
  QEL_TRY(stream.readDouble(level1));
  QEL_TRY(stream.readDouble(level2));
  return 0;
}

long CAudioVizDataInfo::store(COutputStream& stream) const {
  QEL_TRY(storeBase(*this, stream));
  QEL_TRY(stream.writeString(text));
  QEL_TRY(stream.writeInt32(value));
  return 0;
}

long CAudioVizDataInfo::load(CInputStream& stream) {
  QEL_TRY(loadBase(*this, stream));
  QEL_TRY(stream.readString(text));
  QEL_TRY(stream.readInt32(value));
  return 0;
}

// Old levels are lost, not carried over, so the caller has to fill all n values. The block is
// freed before the pointer is cleared, since clearing first would leak it. With n of 0 or less the
// buffer stays empty.
void CAudioVizDataSpectrum::setLevelCount(int n) {
  levels.freeData();
  levels.Data = nullptr;
  levels.Count = 0;
  if (n > 0)
    levels.allocinit(n);
}

long CAudioVizDataSpectrum::store(COutputStream& stream) const {
  QEL_TRY(storeBase(*this, stream));
  // The buffer's capacity serves as the level count, here and in copy, so it must never be larger
  // than the number of levels in use.
  QEL_TRY(stream.writeInt32(levels.capacity()));
  if (levels.capacity() > 0)
    QEL_TRY(stream.write(levels.data(), levels.capacity() * 8));
  QEL_TRY(stream.writeDouble(sampleRate));
  QEL_TRY(stream.writeInt32(fftSize));
  QEL_TRY(stream.writeInt32(spectrumMode));
  QEL_TRY(stream.writeDouble(analysedLength));
  return 0;
}

long CAudioVizDataSpectrum::load(CInputStream& stream) {
  QEL_TRY(loadBase(*this, stream));
  int count = 0;
  QEL_TRY(stream.readInt32(count));
  bool sized = false;
  bool fits = recordCountFits(stream, count, 8, sized);
  // This test has to come before setLevelCount, which allocates whatever it is told. On an unsized
  // stream the cap also bounds the byte count below: 1048576 levels make 8388608 bytes, well
  // within an int.
  if (count < 0 || !fits || (!sized && count > kMaxLevelsUnsized))
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioVizDataSpectrum_load_BadCount Invalid level count %1 in a spectrum record.", dec(count));
  setLevelCount(count);
  if (count > 0)
    QEL_TRY(stream.read(levels.data(), count * 8));
  QEL_TRY(stream.readDouble(sampleRate));
  QEL_TRY(stream.readInt32(fftSize));
  QEL_TRY(stream.readInt32(spectrumMode));
  QEL_TRY(stream.readDouble(analysedLength));
  return 0;
}

long CAudioVizDataRGB::store(COutputStream& stream) const {
  QEL_TRY(storeBase(*this, stream));
  QEL_TRY(stream.writeDouble(red));
  QEL_TRY(stream.writeDouble(green));
  QEL_TRY(stream.writeDouble(blue));
  return 0;
}

// A failure part way leaves the earlier fields already overwritten, as in the other load methods.
// createAndLoad copes by dropping the whole record.
long CAudioVizDataRGB::load(CInputStream& stream) {
  QEL_TRY(loadBase(*this, stream));
  QEL_TRY(stream.readDouble(red));
  QEL_TRY(stream.readDouble(green));
  QEL_TRY(stream.readDouble(blue));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Copies and frames

CAudioVizData* CAudioVizData::copy(CAudioVizData const* source) {
  CAudioVizData* made = nullptr;
  // The casts below rely on typeTag alone, so a record's tag must match its real class. The source
  // must not be null.
  switch (source->typeTag) {
  case kMeter: {
    auto const* from = static_cast<CAudioVizDataMeter const*>(source);
    auto* to = new CAudioVizDataMeter;
    to->level1 = from->level1;
    to->level2 = from->level2;
    made = to;
    break;
  }
  case kInfo: {
    auto const* from = static_cast<CAudioVizDataInfo const*>(source);
    auto* to = new CAudioVizDataInfo;
    to->text = from->text;
    to->value = from->value;
    made = to;
    break;
  }
  case kSpectrum: {
    auto const* from = static_cast<CAudioVizDataSpectrum const*>(source);
    auto* to = new CAudioVizDataSpectrum;
    // The copy gets storage of its own before the values are copied one by one, so the two records
    // share no heap block and can be deleted independently.
    to->setLevelCount(from->levels.capacity());
    for (int i = 0; i < from->levels.capacity(); ++i)
      to->levels[i] = from->levels[i];
    to->sampleRate = from->sampleRate;
    to->fftSize = from->fftSize;
    to->spectrumMode = from->spectrumMode;
    to->analysedLength = from->analysedLength;
    made = to;
    break;
  }
  case kRGB: {
    auto const* from = static_cast<CAudioVizDataRGB const*>(source);
    auto* to = new CAudioVizDataRGB;
    to->red = from->red;
    to->green = from->green;
    to->blue = from->blue;
    made = to;
    break;
  }
  default:
    made = new CAudioVizData(kPlain);
    break;
  }
  // The tag needs no assignment, because the constructor chosen above has set it.
  made->channel = source->channel;
  made->group = source->group;
  made->band = source->band;
  return made;
}

long CAudioVizData::createAndLoad(CInputStream& stream, CPtrKeeper<CAudioVizData*>& keeper) {
  int tag = 0;
  int length = 0;
  QEL_TRY(stream.readInt32(tag));
  QEL_TRY(stream.readInt32(length));
  bool sized = false;
  // The sized result is not used here: on a stream that cannot tell its size, readPayload limits
  // memory by growing only as bytes arrive.
  if (length < 0 || !recordCountFits(stream, length, 1, sized))
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioVizData_createAndLoad_BadLength Invalid payload length %1 of a visualisation record of type %2.",
                     dec(length), dec(tag));
  // This local keeper owns the record until it is complete, so each early return below deletes a
  // half-read record and leaves the caller's keeper alone.
  CPtrKeeper<CAudioVizData*> made(makeRecord(tag));
  if (!made.Ptr) {
    // A kind this reader does not know (or the plain record): skipped exactly.
    QEL_TRY(stream.skip(length));
    keeper.reset();
    return 0;
  }
  // The record is read from its own payload only, so that it cannot reach into the next frame and
  // has to use every byte of its frame.
  CByteBuffer payload;
  QEL_TRY(readPayload(stream, length, payload));
  CMemoryReader reader(payload.data(), length);
  QEL_TRY(made->load(reader));
  // A meter frame announcing 44 bytes ends up here, since its load takes 40 and leaves 4. One
  // announcing 32 fails earlier, when load runs out of payload.
  if (reader.getRemaining() != 0)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioVizData_createAndLoad_LengthMismatch A visualisation record of type %1 uses %2 of its %3 payload bytes.",
                     dec(tag), dec(length - reader.getRemaining()), dec(length));
  // Ownership moves to the caller's keeper, which gives up its former record. Clearing the local
  // pointer keeps the record from being deleted on return.
  keeper = made.Ptr;
  made.Ptr = nullptr;
  return 0;
}

// The length goes before the payload but is known only once store has run, hence the scratch
// buffer. If store fails, nothing has reached the stream yet. An info record with the text "abc"
// gives a payload of 35 bytes and a frame of 43.
long CAudioVizData::storeFramed(COutputStream& stream, CAudioVizData const& record, CWriteSeqBuffer& scratch) {
  scratch.clear();
  QEL_TRY(record.store(scratch));
  QEL_TRY(stream.writeInt32(record.typeTag));
  QEL_TRY(stream.writeInt32(scratch.getWriteCount()));
  QEL_TRY(scratch.exportToStream(stream));
  return 0;
}

#undef QEL_TRY

} // namespace qel
