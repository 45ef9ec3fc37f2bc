// Drives the text reader over fuzzed text: characters, identifiers and strings in an order
// chosen by the input. Checks that the reader stays inside its text (the sanitizers watch the
// reads), that positions stay valid and that every refusal is an error record naming the file.
//
// Input: byte 0 chooses the form (bits 0-1) and whether line breaks are delivered (bit 2);
// byte 1 gives four operations of two bits each, used in turn (0 readChar, 1 parseId with "-"
// and "." as extra characters, 2 parseStr, 3 readNextChar); the rest is the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CTextReader.h"
#include "FuzzFormats.h"

namespace {

// Frees the record after checking that it names the text; true when there was one.
bool failed(long err) {
  if (!err)
    return false;
  qel::CString text;
  FUZZ_CHECK(qel::isError(err, text, false));
  FUZZ_CHECK(text.find("(file 'fuzz.txt', line ") >= 0);
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 2)
    return 0;
  int config = data[0];
  int ops = data[1];
  qel::CMemoryReader memory(data + 2, int(size - 2));
  qel::CTextReader reader(qel::CString("fuzz.txt"));
  FUZZ_CHECK(reader.load(memory) == 0);
  FUZZ_CHECK(reader.getText().capacity() == int(size - 2));
  reader.setForm(config & 3);
  if (config & 4)
    reader.setSkipLineBreaks(false);

  // Every operation consumes a character or fails; failures may leave one given back, so the
  // number of steps is bounded by the size.
  long steps = 4 * long(size) + 16;
  for (long step = 0; step < steps; ++step) {
    int op = (ops >> (2 * (step % 4))) & 3;
    bool atEnd = false;
    switch (op) {
    case 0: {
      int c = -1;
      if (!failed(reader.readChar(c)))
        atEnd = c == 0 && !reader.isEscaped();
      break;
    }
    case 1: {
      qel::CString id;
      qel::CTextAnchor anchor;
      if (!failed(reader.parseId(id, &anchor, '-', '.'))) {
        FUZZ_CHECK(!id.isEmpty());
        FUZZ_CHECK(!(id[0] >= '0' && id[0] <= '9'));
        FUZZ_CHECK(anchor.Line >= 1 && anchor.Column >= 1 && anchor.FileName == &reader.getFileName());
      }
      break;
    }
    case 2: {
      qel::CString text;
      qel::CTextAnchor anchor;
      if (!failed(reader.parseStr(text, &anchor)))
        FUZZ_CHECK(anchor.Line >= 1 && anchor.Line <= reader.getLine());
      break;
    }
    default:
      atEnd = reader.readNextChar() == 0;
      break;
    }
    FUZZ_CHECK(reader.getLine() >= 1 && reader.getColumn() >= 0);
    if (atEnd) {
      // The end stays the end.
      FUZZ_CHECK(reader.readNextChar() == 0);
      break;
    }
  }
  return 0;
}
