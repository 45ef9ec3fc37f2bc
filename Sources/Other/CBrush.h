#pragma once
// Brushes for anti-aliased lines. A CBrush holds, for one line width, a small square stamp of
// coverage bytes (0 none .. 255 full) for every sub-pixel position of a line's point: with b
// sub-pixel bits there are 2^b x 2^b stamps of n x n bytes, stamp sy x 2^b + sx for the position
// (sx, sy), rows top first. A CBrushSet is the data set of all brushes, one per width; a view asks
// it for the brush nearest the width it draws.
//
// Stored form (little-endian, signed): version i32 (1; any other reads as an empty set), brush
// count i32, brushes. A brush is its width f64, its sub-pixel bits i32, a scale count S i32, S f64
// user-interface scales and S records (stamp size n i32, stamp offset f64, byte count u32 and the
// coverage bytes). Only the record of the scale nearest the current one is kept.
//
// The record kept must be one the line drawer can trust: sub-pixel bits 0..8, stamp size 1..64,
// exactly (2^b)^2 x n^2 coverage bytes, a finite offset within 0..n and a finite width of 0 or
// more; anything else is refused, and a refused read leaves the brush or set as it was. Coverage of
// a stream that lends its data is used in place.

#include "Core/CArray.h"
#include "Core/CDataSet.h"
#include "Core/CMap.h"

namespace qel {

class CBrush : public CCheckedObject {
public:
  struct CScaledData {
    CByteBuffer coverage;
    int stampSize = 0;
    double stampOffset = 0.0;
  };

  static constexpr int kMaxSubPixelBits = 8;
  static constexpr int kMaxStampSize = 64;

  CBrush() = default;
  ~CBrush() override = default;

  long readFromStream(CInputStream* stream);
  // Writes the scale map's entries in ascending scale order; a brush whose map is empty (one read
  // from a stream) writes its own coverage under the scale it was read at, none when it has none.
  long writeToStream(COutputStream* stream) const;
  void reset();

  // The coverage in use: in place, else the buffer; null for a brush without coverage.
  unsigned char const* getCoverage() const;
  int getStampSize() const { return stampSize; }
  double getStampOffset() const { return stampOffset; }
  double getWidth() const { return width; }
  int getSubPixelBits() const { return subPixelBits; }

  CByteBuffer coverage;
  unsigned char const* inPlaceCoverage = nullptr;
  int stampSize = 0;
  double stampOffset = 0.0;
  double width = 0.0;
  int subPixelBits = 0;
  CMap<double, CScaledData> scaleMap;
  double readScale = 1.0;
};

class CBrushSet : public CDataSet {
public:
  static constexpr int kDataSetId = 0x68737262; // "brsh"

  CBrushSet() = default;
  ~CBrushSet() override { clear(); }

  int getDataSetId() const override { return kDataSetId; }
  long loadSetFromStream(CInputStream* stream) override;
  long storeSetToStream(COutputStream* stream) override;

  void clear();
  // The brush whose width is nearest, the first of equally near ones; null for an empty set.
  CBrush* findBrush(double width) const;
  int getBrushCount() const { return brushes.getCount(); }
  CBrush* getBrush(int index) const { return brushes[index]; }
  // Appends a brush that the set then owns.
  void addBrush(CBrush* brush) { brushes.add(brush); }

  CArray<CBrush*, 32> brushes;
};

} // namespace qel
