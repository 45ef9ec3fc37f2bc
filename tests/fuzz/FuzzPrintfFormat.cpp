// Drives the printf format checker over fuzzed formats: the input is the format as UTF-8, printed
// with a few doubles. A format that the checker accepts must print without reading a missing
// argument (the sanitizers watch) and within the label length; one it refuses prints nothing.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/CPrintfFormat.h"
#include "FuzzFormats.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::string bytes(reinterpret_cast<char const*>(data), size);
  qel::CString format;
  format.assignUTF8(bytes.c_str());
  bool const accepted = qel::CPrintfFormat::isSingleFloatFormat(format);
  for (double v : {0.0, -1.5e300, 123.456, std::nan(""), HUGE_VAL}) {
    qel::CString const printed = qel::CPrintfFormat::printDouble(format, v);
    FUZZ_CHECK(printed.convertToUTF8().capacity() >= 1);
    FUZZ_CHECK(printed.getLength() <= qel::CPrintfFormat::kMaxPrintedLength);
    if (!accepted)
      FUZZ_CHECK(printed.isEmpty());
  }
  return 0;
}
