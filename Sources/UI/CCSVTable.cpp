/*
 * Splits CSV text into rows of string cells, orders rows by one column read as a number, and turns
 * them back into text. Both load paths feed a line reader through scanLine into a temporary array,
 * which joins the table once the whole text has been read. Writing goes from getAsString to
 * getAsUTF8 and quotes the cells that hold a character scanLine treats specially.
 */
#include "UI/CCSVTable.h"

#include <cstdlib>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CTextReaderLine.h"

namespace qel {

namespace {

// These are the characters scanLine gives a meaning outside quotes, so the two lists must change
// together; a separator missing here would split the cell when it is read back.
bool needsQuotes(CString const& cell) {
  for (int i = 0; i < cell.getLength(); ++i) {
    uint32_t const c = cell[i];
    if (c == ',' || c == ';' || c == '"' || c == '#')
      return true;
  }
  return false;
}

bool readLines(CTextReaderLine& reader, CStructArray<CStructArray<CString, 32>, 32>& out) {
  for (;;) {
    CString line;
    int end = 0;
    if (isError(reader.readLine(line, end)))
      return false;
    CStructArray<CString, 32> cells;
    if (CCSVTable::scanLine(line, cells))
      out.add() = cells;
    // Tested after the scan, so a last line without a line end still becomes a row.
    if (end == 0)
      return true;
  }
}

// Appends the reader's rows to the table's, or nothing when the text cannot be read whole.
bool appendLines(CTextReaderLine& reader, CStructArray<CStructArray<CString, 32>, 32>& rows) {
  CStructArray<CStructArray<CString, 32>, 32> read;
  if (!readLines(reader, read))
    return false;
  for (int i = 0; i < read.getCount(); ++i)
    rows.add() = read[i];
  return true;
}

} // namespace

// Compares instead of subtracting, because an int result would cut 0.5 - 0.2 to 0 and call the
// keys equal.
int csvsortfunc(void const* a, void const* b) {
  double const ka = static_cast<CCSVItem const*>(a)->key;
  double const kb = static_cast<CCSVItem const*>(b)->key;
  if (ka > kb)
    return 1;
  if (ka < kb)
    return -1;
  return 0;
}

int csvsortfunc_desc(void const* a, void const* b) { return -csvsortfunc(a, b); }

int CCSVTable::addRow() {
  rows.add();
  return rows.getCount() - 1;
}

void CCSVTable::addValue(int row, int column, CString const& text) {
  if (row < 0 || row >= rows.getCount() || column < 0)
    return;
  CStructArray<CString, 32>& cells = rows[row];
  // Fills the gap with empty cells: column 3 in a row of one cell grows it to four.
  while (cells.getCount() <= column)
    cells.add();
  cells[column] = text;
}

CString CCSVTable::getValue(int row, int column) const {
  if (row < 0 || row >= rows.getCount() || column < 0 || column >= rows[row].getCount())
    return CString();
  return rows[row][column];
}

int CCSVTable::getCellCount(int row) const {
  if (row < 0 || row >= rows.getCount())
    return 0;
  return rows[row].getCount();
}

// Sorts small row-and-key pairs, since qsort moves raw bytes and must not shift rows that own
// strings. Rows with equal keys come out in no guaranteed order.
void CCSVTable::sortBy(int column, bool ascending) {
  int const n = rows.getCount();
  if (n < 2)
    return;
  CArray<CCSVItem, 32> items;
  for (int r = 0; r < n; ++r) {
    CCSVItem& item = items.add();
    item.row = r;
    bool valid = false;
    double const key = getValue(r, column).getDouble(0.0, &valid);
    // Text that is no number sorts as 0, so ascending order puts "abc" between -2 and 5.
    item.key = valid ? key : 0.0;
  }
  std::qsort(&items[0], size_t(n), sizeof(CCSVItem), ascending ? &csvsortfunc : &csvsortfunc_desc);
  CStructArray<CStructArray<CString, 32>, 32> sorted;
  for (int i = 0; i < n; ++i)
    sorted.add() = rows[items[i].row];
  rows = sorted;
}

CString CCSVTable::getAsString() const {
  CString out;
  for (int r = 0; r < rows.getCount(); ++r) {
    CStructArray<CString, 32> const& cells = rows[r];
    for (int c = 0; c < cells.getCount(); ++c) {
      if (c > 0)
        out += ",";
      CString const& cell = cells[c];
      if (!needsQuotes(cell)) {
        out += cell;
        continue;
      }
      out += "\"";
      for (int i = 0; i < cell.getLength(); ++i) {
        uint32_t const ch = cell[i];
        if (ch == '"')
          out += "\"\"";
        else
          out += int(ch);
      }
      out += "\"";
    }
    out += "\r\n";
  }
  return out;
}

void CCSVTable::getAsUTF8(CByteBuffer& bytes) const {
  CString const text = getAsString();
  CWriteSeqBuffer out(4096);
  // Writing to memory cannot fail.
  if (text.isWide())
    out.writeTextInner<wchar_t>(text.getDataWide(), false);
  else
    out.writeTextInner<unsigned char>(text.getBytes(), false);
  out.moveToBuffer(bytes);
}

bool CCSVTable::scanLine(CString const& line, CStructArray<CString, 32>& cells) {
  cells.clear();
  CString const trimmed = line.trim();
  if (trimmed.isEmpty() || trimmed[0] == '#')
    return false;
  bool inQuotes = false, quotePending = false;
  CString field;
  for (int i = 0; i < trimmed.getLength(); ++i) {
    uint32_t const c = trimmed[i];
    // A closing quote is remembered in quotePending; if another quote follows at once, the two
    // were a doubled pair. In "a""b" the third quote reopens the stretch and adds one quote
    // character, giving a"b.
    if (c == '"') {
      if (inQuotes) {
        inQuotes = false;
        quotePending = true;
      } else {
        inQuotes = true;
        if (quotePending) {
          field += "\"";
          quotePending = false;
        }
      }
      continue;
    }
    if (inQuotes) {
      field += int(c);
      continue;
    }
    quotePending = false;
    if (c == ',' || c == ';') {
      cells.add(field.trim());
      field = CString();
    } else if (c == '#') {
      break;
    } else {
      field += int(c);
    }
  }
  // The last field has no separator after it and is stored here, also after a "#": 1,2#x gives 1
  // and 2.
  cells.add(field.trim());
  return true;
}

bool CCSVTable::loadFromStream(CInputStream& stream) {
  CTextReaderLine reader;
  reader.setEncoding(0);
  reader.setStream(&stream);
  return appendLines(reader, rows);
}

bool CCSVTable::loadFromFile(CString const& path) {
  CTextReaderLine reader;
  reader.setEncoding(0);
  if (isError(reader.open(path)))
    return false;
  long long size = 0;
  if (isError(reader.getSize(size)) || size > MaxFileSize)
    return false;
  return appendLines(reader, rows);
}

} // namespace qel
