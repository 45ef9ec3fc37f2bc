#include "UI/CTextWrapper.h"

namespace qel {

bool CTextWrapper::getItemEnabled(CString const& text) { return !text.isBeginningEqual(DisabledPrefix); }

} // namespace qel
