#pragma once
// Pictures of the user interface. A CImage is an ordered list of layers drawn first to last; a
// CImageLayer is drawn in the view colour named by its colour slot and holds its pixels as a
// CImageLayerData: the geometry of the coded area inside the picture's logical area, the main
// shade and advance width that views and text layout read, and run-length coded pixels.
//
// Stored form (little-endian, signed): an image is an i16 layer count and the layers; a layer is
// its i16 colour slot, an i16 scale count S, S f64 user-interface scales and S layer-data records.
// A reader keeps only the record of the scale nearest the current user-interface scale (the first
// of equally near ones) and passes over the others. A layer-data record is seven i16 fields, the
// f64 advance width, the i16 bytes per pixel and the i16 reference field; a reference field of 0
// or more is followed by two i16 values, a negative one by a u32 byte count and the coded pixels.
//
// Readers refuse what the drawer could not trust: bytes per pixel other than 1, 2 or 4, a negative
// stored size, and coded pixels whose rows, runs or pixel bytes do not fit their block
// (checkCodedPixels). A refused read leaves the object as it was. Pixels of a stream that lends its
// data (embedded resources) are used in place; others are copied into a buffer that grows with
// the bytes that arrive.

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

class CImageLayerData {
public:
  CImageLayerData() = default;
  CImageLayerData(CImageLayerData const& other) = default;
  CImageLayerData& operator=(CImageLayerData const& other) = default;
  CImageLayerData(CImageLayerData&& other) = default;
  CImageLayerData& operator=(CImageLayerData&& other) = default;

  long readFromStream(CInputStream* stream);
  // Passes over one record without keeping it; the record's sizes are checked like a read's.
  static long skipStreamData(CInputStream* stream);
  long writeToStream(COutputStream* stream) const;
  void reset();

  // Stores uncoded pixels (texture mode): stored width x height pixels of bytes per pixel bytes,
  // taken from source pixels of 24 or 32 bits.
  void setTextureData(unsigned char const* pixels, int bitsPerPixel);

  // The coded pixels in use (in place or in the buffer) and their byte count; null and 0 for none.
  unsigned char const* getPixelData() const;
  int getPixelDataSize() const;

  // Whether a block of coded pixels can be drawn for a layer of that geometry: row count equal to
  // the height, row offsets 0 or inside the block, runs of each row adding up to the width, no run
  // kind 3 and every pixel byte inside the block. An empty block is valid (nothing to draw).
  static bool checkCodedPixels(unsigned char const* data, int size, int width, int height, int bytesPerPixel);

  int storedWidth = 0;
  int storedHeight = 0;
  int xOffset = 0;
  int yOffset = 0;
  int logicalWidth = 0;
  int logicalHeight = 0;
  int mainShade = 128;
  double advanceWidth = 0.0;
  int bytesPerPixel = 1;
  CByteBuffer pixelBuffer;
  unsigned char const* inPlaceData = nullptr;
  int inPlaceSize = 0;
  int referenceField = -1;
  int referenceValues[2] = {0, 0};
};

class CImageLayer {
public:
  CImageLayer() = default;
  CImageLayer(CImageLayer const&) = delete;
  CImageLayer& operator=(CImageLayer const&) = delete;

  long readFromStream(CInputStream* stream);
  // Writes the colour slot and the scale map's entries in ascending scale order. A layer whose map
  // is empty (read from a stream, or built for scale 0.0) writes its own data as one record under
  // the scale it was read at, so that what was loaded can be stored again.
  long writeToStream(COutputStream* stream) const;
  // "[n]" for colour slot n, the empty text for slot 0.
  CString getColor() const;

  // Builds coded pixels from raw pixels (rows top-down, bitsPerPixel / 8 bytes each) into the
  // layer's own data (scale 0.0) or the scale map's entry of that scale.
  void compile(int colorSlot, unsigned char const* pixels, int width, int height, int bitsPerPixel, int xOffset,
               int yOffset, int extraWidth, int extraHeight, double advanceWidth, int bytesPerPixel, double scale);

  CImageLayerData data;
  bool textureMode = false;
  int colorSlot = 0;
  CMap<double, CImageLayerData> scaleMap;
  // The user-interface scale whose record was read; 1.0 for a layer built at run time.
  double readScale = 1.0;
};

class CImage : public CCheckedObject {
public:
  CImage() = default;
  ~CImage() override { reset(); }

  long readFromStream(CInputStream* stream);
  long writeToStream(COutputStream* stream) const;
  void reset() { layers.clear(); }
  void enableTextureMode() { textureMode = true; }
  CImageLayer* getFirstLayer() const { return layers.getCount() > 0 ? layers[0].Ptr : nullptr; }
  int getLayerCount() const { return layers.getCount(); }
  CImageLayer* getLayer(int index) const { return layers[index].Ptr; }
  // Appends a new empty layer that takes the image's texture mode.
  CImageLayer* addLayer();

  bool textureMode = false;
  CInitArray<CPtrKeeper<CImageLayer*>, 32> layers;
};

// The user-interface scale that graphics data is read at (the first field of the local settings).
double getGraphicsScale();
// Reads count scales through next(double&) and chooses the one nearest the current user-interface
// scale, the first of equally near ones: chosen is its index, or -1 when count is below 1.
template <class ReadScale>
long chooseNearestScale(int count, int& chosen, double& chosenScale, ReadScale next) {
  double const current = getGraphicsScale();
  double best = 99999.0;
  chosen = -1;
  for (int i = 0; i < count; ++i) {
    double scale;
    if (long err = next(scale))
      return err;
    double const distance = scale > current ? scale - current : current - scale;
    if (best > distance) {
      chosen = i;
      chosenScale = scale;
      best = distance;
    }
  }
  return 0;
}

} // namespace qel
