#include "UI/CTextWrapper.h"

namespace qel {

CString const CTextWrapper::DisabledPrefix QEL_CONSTANT_ORDER("[N/A]");
CString const CTextWrapper::SeparatorLine QEL_CONSTANT_ORDER("[IMG=is.button#HR:Action]");

bool CTextWrapper::getItemEnabled(CString const& text) {
  int const n = DisabledPrefix.getLength();
  if (text.getLength() < n)
    return true;
  for (int i = 0; i < n; ++i) {
    if (text[i] != DisabledPrefix[i])
      return true;
  }
  return false;
}

} // namespace qel
