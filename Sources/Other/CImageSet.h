#pragma once
// Image sets and fonts: the unit in which pictures are stored and loaded. An image set holds
// images by index (an array indexed by image number, empty slots null) and named index ranges, so
// that a view asks for the range "Pushed" of a set instead of hard-coding numbers. A font is an
// image set whose image at index c is the glyph of the character with code c, plus the ascent, the
// descent and the cap gap in pixels at user-interface scale 1.0.
//
// Stored form (little-endian, signed): version i32 (1; any other version reads as an empty set,
// without error), range count i32, ranges (string name, first i32, last i32), image count i32,
// images (index i32, then the image). A font is version i32, the image set, then ascent, descent
// and cap gap (i32 each); a font of another version is left as it was.
//
// A set is filled by one read and only read afterwards (also by render threads). A refused read
// leaves the set exactly as it was: everything is read aside first. Image indices lie in
// 0..0x10FFFF (the code points), and nothing is allocated for a count before its data arrived.

#include "Core/CArray.h"
#include "Core/CDataSet.h"
#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"
#include "Other/CImage.h"

namespace qel {

struct CRange {
  int first = 0;
  int last = -1;
};

// Its presence switches texture mode on for every image of the set.
class CImageSetTextureArray : public CCheckedObject {};

// One texture of a set in texture mode: it has no stored form of its own.
class CImageSetTexture : public CCheckedObject {
public:
  long readFromStream(CInputStream*) { return 0; }
  long writeToStream(COutputStream*) const { return 0; }
};

class CImageSet : public CDataSet {
public:
  static constexpr int kDataSetId = 0x73676D69; // "imgs"
  static constexpr int kMaxImageIndex = 0x10FFFF;

  CImageSet() = default;
  ~CImageSet() override = default;

  int getDataSetId() const override { return kDataSetId; }
  long loadSetFromStream(CInputStream* stream) override;
  long storeSetToStream(COutputStream* stream) override;

  // Deletes every image and empties the ranges; texture mode stays.
  void reset();
  // The first index of the named range; 0 for a name the set lacks (logged unless it is empty).
  int getRangeStartIndex(CString const& name) const;
  void initTextureArray();

  int getImageCount() const { return images.getCount(); }
  // The image at the index, or null for an empty slot or an index outside.
  CImage* getImage(int index) const { return index >= 0 && index < images.getCount() ? images[index].Ptr : nullptr; }
  // Puts the image at the index (growing the array), replacing and deleting one held there.
  void setImage(int index, CImage* image);

  CInitArray<CPtrKeeper<CImage*>, 32> images;
  CMap<CString, CRange> ranges;
  CPtrKeeper<CImageSetTextureArray*> textureArray;

protected:
  // Reads the image-set form (from its version on) into a set that is empty.
  static long readContent(CInputStream* stream, CImageSet& into);
  // Takes the images and ranges of the other set, which is left empty.
  void takeContent(CImageSet& other);
};

class CFont : public CImageSet {
public:
  static constexpr int kDataSetId = 0x746E6F66; // "font"

  CFont() = default;
  ~CFont() override = default;

  int getDataSetId() const override { return kDataSetId; }
  long loadSetFromStream(CInputStream* stream) override;
  long storeSetToStream(COutputStream* stream) override;

  int ascent = 0;
  int descent = 0;
  int capGap = 0;
};

} // namespace qel
