#pragma once
// A CSV table in memory: rows of text cells, built cell by cell or read from a file, sorted by the
// numeric value of one column, and turned back into CSV text.
//
// The format: UTF-8 without a byte-order mark; every written row ends with CR LF; fields are
// written separated by "," and read separated by "," or ";"; a cell holding ",", ";", a double
// quote or "#" is written in double quotes with inner quotes doubled. On reading, a double quote
// opens or closes a quoted stretch anywhere in a field ("" inside one is a literal quote), lines
// and fields are trimmed of blanks, empty lines and lines starting with "#" are skipped, and a
// "#" outside quotes ends a line's data. Numbers in cells are read with the string's number
// reader.
//
// Reading is outside input: a file over `MaxFileSize` bytes or a line over
// CTextReaderLine::MaxLineLength characters is refused before more is read, and a refused read
// leaves the table as it was. User-interface thread only.

#include "Core/CArray.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

struct CCSVItem {
  int32_t row = 0;
  double key = 0.0;
};

int csvsortfunc(void const* a, void const* b);
int csvsortfunc_desc(void const* a, void const* b);

class CCSVTable {
public:
  static constexpr long long MaxFileSize = 16LL * 1024 * 1024;

  CCSVTable() = default;
  ~CCSVTable() = default;

  int addRow();
  void addValue(int row, int column, CString const& text);
  CString getValue(int row, int column) const;
  int getRowCount() const { return rows.getCount(); }
  int getCellCount(int row) const;
  void sortBy(int column, bool ascending);
  CString getAsString() const;
  // The CSV text as the bytes of a file: UTF-8, no byte-order mark, no terminating zero.
  void getAsUTF8(CByteBuffer& bytes) const;
  // Appends the rows of the file; false when it cannot be opened, read or is refused, and then
  // the table is unchanged.
  bool loadFromFile(CString const& path);
  // The same from a stream (the caller keeps it alive).
  bool loadFromStream(CInputStream& stream);
  // The cells of one line as the reader sees them; false for a line that holds no data (empty
  // after trimming, or a comment).
  static bool scanLine(CString const& line, CStructArray<CString, 32>& cells);

private:
  CStructArray<CStructArray<CString, 32>, 32> rows;
};

} // namespace qel
