#pragma once
// The base of every data set that is stored and loaded as a whole through a stream (image sets,
// fonts, brush sets, palettes, spectrum data). The base knows nothing of a set's contents: it
// opens the source or the destination and hands a stream to the subclass's reader or writer.

#include "Core/CStream.h"

namespace qel {

class CDataSet : public CCheckedObject {
public:
  CDataSet() = default;
  ~CDataSet() override = default;

  // The set's kind as a four-character identifier, first character in the least significant
  // byte. The base neither writes nor checks it; a subclass's format may carry it.
  virtual int getDataSetId() const = 0;
  // Reads the whole set from the stream's current position and replaces the contents.
  virtual long loadSetFromStream(CInputStream* stream) = 0;
  // Writes the whole set to the stream.
  virtual long storeSetToStream(COutputStream* stream) = 0;

  // Loads from the embedded resource of exactly that name, or else from the file of that name.
  long loadSet(CString const& name);
  // Loads from the bytes of the buffer.
  long loadSet(CByteBuffer const& buffer);
  // Stores to a file. The set is written to a temporary file of its own in the same folder, which
  // then replaces the file of that name (CSafeFileWriter), so a failed store leaves the old file
  // whole. The standard streams "-" and "-e" are written directly.
  long storeSet(CString const& name);
  // Stores into the buffer, replacing its contents; on failure the buffer keeps what it held.
  long storeSet(CByteBuffer& buffer);

  // The size of the buffer in front of a file, and the smallest block of a buffer's writer.
  static constexpr int kStoreBufferSize = 32768;
};

} // namespace qel
