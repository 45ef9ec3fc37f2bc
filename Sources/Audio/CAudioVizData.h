#pragma once
// Visualisation records: one measurement that the audio side of an instance hands to its editor (a
// meter reading, an information text, a spectrum, a colour). A record is made on the audio thread,
// queued by the visualisation collector, written into the "viz-data" reply and rebuilt on the
// user-interface side by its type tag. A record has one owner at a time, held in a
// CPtrKeeper<CAudioVizData*>, and is used by one thread at a time: it has no lock.
//
// On a stream a record travels framed: type tag (32-bit), payload length in bytes (32-bit), and the
// payload that `store` writes: the base fields (24 bytes) and then the fields of its kind. All
// numbers are little-endian; the format has no version field.
//
//   kind          payload length
//   meter (0)     40            base, first level, second level
//   info (1)      32 + n        base, text (32-bit count + n UTF-8 bytes), value
//   plain (2)     24            base only; readers skip it
//   spectrum (3)  52 + 8c       base, count c, c levels, sample rate, FFT size, mode, analysed length
//   colour (4)    48            base, red, green, blue
//
// Reading a framed record (`createAndLoad`) refuses a frame whose payload is not consumed exactly by
// its kind's reader, a negative payload length, and a spectrum level count that is negative or
// needs more bytes than the payload has; nothing is sized or skipped by a refused value. A frame of
// a tag without a class is skipped exactly (8 + length bytes) and empties the keeper. Whatever
// fails leaves the keeper as it was; the stream is then wherever the failing read stopped, and the
// caller abandons the rest of it.

#include <cstdint>

#include "Core/CBuffer.h"
#include "Core/CMemoryStream.h"
#include "Core/CPtrKeeper.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

class CAudioVizData : public CCheckedObject {
public:
  enum : int32_t { kMeter = 0, kInfo = 1, kPlain = 2, kSpectrum = 3, kRGB = 4 };
  // Bytes of the base part of every payload, and of a frame's header.
  static constexpr int kBaseBytes = 24;
  static constexpr int kFrameHeaderBytes = 8;

  CAudioVizData() = default;
  explicit CAudioVizData(int32_t tag) : typeTag(tag) {}
  ~CAudioVizData() override = default;

  // Writes the payload: the base fields, then the kind's own.
  virtual long store(COutputStream& stream) const;
  // Reads the payload back into this record.
  virtual long load(CInputStream& stream);

  // A new record of the source's kind with its tag, channel, group, band and own fields; time 0.0
  // and export slot -1, for the caller to set. A source of another tag gives a plain record (tag
  // 2) with channel, group and band. Null when the pooled allocator has no memory.
  static CAudioVizData* copy(CAudioVizData const* source);

  // Reads one framed record. A tag with a class gives a new record that replaces the keeper's; any
  // other tag is skipped and leaves the keeper empty. On failure the keeper is unchanged.
  static long createAndLoad(CInputStream& stream, CPtrKeeper<CAudioVizData*>& keeper);

  // Writes the record framed: its `store` output goes into the scratch buffer first (cleared
  // here), then the tag, the buffer's byte count and the bytes go to the stream.
  static long storeFramed(COutputStream& stream, CAudioVizData const& record, CWriteSeqBuffer& scratch);

  int32_t typeTag = kPlain;
  int32_t channel = 0;
  int32_t group = 0;
  int32_t band = 0;
  double time = 0.0;        // audio time in seconds to which the record belongs
  int32_t exportSlot = -1;  // -1: the instance's own; else the export slot (0 to 47) it came through
};

class CAudioVizDataMeter : public CAudioVizData {
public:
  CAudioVizDataMeter() : CAudioVizData(kMeter) {}
  long store(COutputStream& stream) const override;
  long load(CInputStream& stream) override;

  double level1 = 0.0;  // the two linear levels of the meter module
  double level2 = 0.0;
};

class CAudioVizDataInfo : public CAudioVizData {
public:
  CAudioVizDataInfo() : CAudioVizData(kInfo) {}
  long store(COutputStream& stream) const override;
  long load(CInputStream& stream) override;

  CString text;
  int32_t value = 0;
};

class CAudioVizDataSpectrum : public CAudioVizData {
public:
  // Levels kept inside the record before a heap block is needed.
  static constexpr int kInlineLevels = 6;

  CAudioVizDataSpectrum() : CAudioVizData(kSpectrum) {}
  long store(COutputStream& stream) const override;
  long load(CInputStream& stream) override;

  // Storage for n levels with unset values: the record's own room up to 6, else a heap block.
  void setLevelCount(int n);

  CBuffer<double, kInlineLevels * 8> levels;  // count and values
  double sampleRate = 0.0;
  int32_t fftSize = 0;
  int32_t spectrumMode = 0;
  double analysedLength = 0.0;  // seconds
};

class CAudioVizDataRGB : public CAudioVizData {
public:
  CAudioVizDataRGB() : CAudioVizData(kRGB) {}
  long store(COutputStream& stream) const override;
  long load(CInputStream& stream) override;

  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
};

} // namespace qel
