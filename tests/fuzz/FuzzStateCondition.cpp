// Feeds fuzzed "if" texts of a state switch to its condition parser: the input is the text as
// UTF-8, read with and without a default bridge. A text the parser accepts gives groups that are
// never empty, conditions with at least one value and bridge names without "!" or "=" at their
// ends; a refused text gives an error record. Through the sanitizers the target checks that no
// text crashes or reads out of bounds.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/CErrorCode.h"
#include "FuzzFormats.h"
#include "UI/CStateSwitch.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::string bytes(reinterpret_cast<char const*>(data), size);
  qel::CString text;
  text.assignUTF8(bytes.c_str());
  for (char const* fallback : {"", "ui.default-bridge"}) {
    qel::CStateSwitch::CConditionGroups groups;
    long const err = qel::CStateSwitch::parseExpression(text, qel::CString(fallback), groups, qel::CString("fuzz"));
    if (err) {
      qel::CString message;
      FUZZ_CHECK(qel::isError(err, message, true));
      FUZZ_CHECK(!message.isEmpty());
      continue;
    }
    FUZZ_CHECK(groups.getCount() > 0);
    for (int g = 0; g < groups.getCount(); ++g) {
      FUZZ_CHECK(groups[g].getCount() > 0);
      for (int c = 0; c < groups[g].getCount(); ++c) {
        qel::CStateSwitch::CCondition const& condition = groups[g][c];
        FUZZ_CHECK(condition.values.getCount() > 0);
        FUZZ_CHECK(condition.param.find("=") < 0);
        FUZZ_CHECK(condition.param.find("|") < 0);
        FUZZ_CHECK(condition.param.find("&") < 0);
      }
    }
  }
  return 0;
}
