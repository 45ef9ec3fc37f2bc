// Reads fuzzed output of a file chooser program. Checks that the reader stays inside the text,
// that a refusal leaves the answer as it was, and that an accepted answer is one absolute path, or
// a folder and at least two names without "/".
//
// Input: byte 0 bit 0 says whether several files were asked for; the rest is the output.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzFormats.h"
#include "Platform/FileChooser.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1)
    return 0;
  bool const multiple = (data[0] & 1) != 0;
  std::string output(reinterpret_cast<char const*>(data + 1), size - 1);
  qel::platform::CChooserAnswer answer;
  answer.files.push_back("untouched");
  std::string error;
  if (!qel::platform::readChooserAnswer(output, multiple, answer, error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(!answer.chosen && answer.files.size() == 1 && answer.files[0] == "untouched");
    return 0;
  }
  FUZZ_CHECK(answer.chosen && !answer.files.empty());
  if (answer.files.size() == 1) {
    FUZZ_CHECK(answer.files[0].size() >= 2 && answer.files[0][0] == '/');
  } else {
    FUZZ_CHECK(multiple && answer.files.size() >= 3);
    for (size_t i = 1; i < answer.files.size(); ++i)
      FUZZ_CHECK(!answer.files[i].empty() && answer.files[i].find('/') == std::string::npos);
  }
  return 0;
}
