#pragma once
// Named byte blobs compiled into the library, and the seekable stream through which every loader
// opens a name: an embedded blob is read in place, any other name is opened as a file.

#include "Core/CMap.h"
#include "Core/CMemoryStream.h"
#include "Core/CPtrKeeper.h"
#include "Core/CResourceTable.h"
#include "Core/CString.h"

namespace qel {

// A memory reader over bytes that live as long as the library; it tells where the unread bytes are.
class CMemoryReaderStatic : public CMemoryReader {
public:
  CMemoryReaderStatic(unsigned char const* data, int size) : CMemoryReader(data, size) {}
  unsigned char const* getDataPtr() const override { return m_position < m_size ? m_data + m_position : nullptr; }
};

class CResourceReader : public virtual CPosInputStream {
public:
  struct CResourceInfo {
    unsigned char const* data = nullptr;
    int32_t size = 0;
  };

  CResourceReader() = default;
  ~CResourceReader() override = default;

  // Opens the embedded resource of exactly that name, or else the file of that name.
  long open(CString const& name);

  unsigned char const* getDataPtr() const override;
  long skip(int count) override;
  long read(void* data, int count) override;
  long readStreamed(void* data, int& count) override;
  long getPosition(long long& position) override;
  long setPosition(long long position) override;
  long getSize(long long& size) override;

  // Enters every row of a table (up to its null row) into MemoryResList; a name registered again
  // replaces the earlier entry. Called once at start-up.
  static void registerResources(CResourceRow const* table);

  static CMap<CString, CResourceInfo> MemoryResList;

private:
  long notOpen() const;

  CPtrKeeper<CPosInputStream*> m_inner;
};

} // namespace qel
