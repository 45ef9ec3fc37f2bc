#pragma once
// Compiled descriptions: the string table of one description and the run-time templates read from
// it. A template keeps the compiled body of an element that is built later, when a child is
// created from it, together with a reference to its description's string table.
//
// Instantiating a template only reads its data: several threads may instantiate one template of
// the shared root at once. The template-defining object must live until the instantiation ends.

#include <atomic>

#include "Core/CArray.h"
#include "Core/CBuffer.h"
#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
#include "Core/CStream.h"

namespace qel {

// Reads the records of a compiled description within the bytes it was given: every read checks
// that it stays before the end.
class CDescriptionReader {
public:
  CDescriptionReader(unsigned char const* start, unsigned char const* limit) : pos(start), end(limit) {}
  bool readByte(int& value);
  bool readWord(int& value);   // 16-bit unsigned
  bool readInt32(int& value);  // 32-bit signed
  bool skip(long long count);
  long long remaining() const { return end - pos; }

  unsigned char const* pos;
  unsigned char const* end;
};

class CObject::CStringMap {
public:
  CStringMap() = default;
  CStringMap(CStringMap const&) = delete;
  CStringMap& operator=(CStringMap const&) = delete;
  ~CStringMap();

  static void* operator new(unsigned long size);
  static void operator delete(void* block) noexcept;

  // Takes the 16-bit index at the read position and copies that string into `destination`;
  // false when the data ends or the index is not below the count.
  bool assignString(CString& destination, CDescriptionReader& reader) const;
  // Reads a string table from a stream: count, data size and the data block.
  long readData(CInputStream& stream);
  // Decodes the strings of the data block (count offsets, then the UTF-8 strings); refuses more
  // than 65536 strings, offsets outside the block, strings without their terminating zero and
  // strings that share bytes (see CDescriptionFormat.h), so that decoding reads each byte once.
  long decodeStrings(CString const& context);

  // Atomic: every template read from the description holds the table, and templates nested in a
  // template's body are made again by every instantiation, which several threads may run at once
  // on a template of the shared root.
  std::atomic<int32_t> refCount{0};
  int32_t count = 0;
  unsigned char const* data = nullptr;
  bool isDataExternal = false;
  CStructArray<CString, 32> strings;
  int32_t dataSize = 0;
};

class CObject::CTemplateData : public CCheckedObject {
public:
  CBuffer<unsigned char, 48, CQelMemAllocator> bodyCopy;
  bool isBodyExternal = false;
  unsigned char const* body = nullptr;
  CString tag;
  CPtrKeeperRef<CObject::CStringMap*> strings;
  int32_t bodySize = 0;
};

} // namespace qel
