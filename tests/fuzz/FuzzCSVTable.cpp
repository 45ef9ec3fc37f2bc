// Drives the CSV line reader and the field scanner over fuzzed bytes from a memory stream, as a
// CSV file of control points reaches them. Checks that every read ends (only the real end of the
// data ends it), that every row holds at least one cell, and that the table's own CSV bytes read
// back to the same cells.
//
// Input: the bytes of the file.

#include <cstddef>
#include <cstdint>

#include "Core/CMemoryStream.h"
#include "FuzzFormats.h"
#include "UI/CCSVTable.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  qel::CMemoryReader memory(data, int(size));
  qel::CCSVTable table;
  if (!table.loadFromStream(memory))
    return 0;
  FUZZ_CHECK(table.getRowCount() <= int(size));
  for (int r = 0; r < table.getRowCount(); ++r)
    FUZZ_CHECK(table.getCellCount(r) >= 1);

  // Rows whose cells are all empty write as an empty line, which reads as no row: compare the
  // others in order.
  qel::CByteBuffer bytes;
  table.getAsUTF8(bytes);
  qel::CMemoryReader again(bytes.data(), bytes.capacity());
  qel::CCSVTable back;
  FUZZ_CHECK(back.loadFromStream(again));
  int b = 0;
  for (int r = 0; r < table.getRowCount(); ++r) {
    bool blank = true;
    for (int c = 0; c < table.getCellCount(r); ++c)
      blank = blank && table.getValue(r, c).isEmpty();
    if (blank && table.getCellCount(r) == 1)
      continue;
    FUZZ_CHECK(b < back.getRowCount());
    FUZZ_CHECK(back.getCellCount(b) == table.getCellCount(r));
    for (int c = 0; c < table.getCellCount(r); ++c)
      FUZZ_CHECK(back.getValue(b, c) == table.getValue(r, c));
    ++b;
  }
  FUZZ_CHECK(b == back.getRowCount());
  return 0;
}
