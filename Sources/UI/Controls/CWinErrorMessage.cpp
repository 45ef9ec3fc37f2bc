#include "UI/Controls/CWinErrorMessage.h"

#include "Core/CClipboard.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "UI/CTextWrapper.h"

namespace qel {

CObject* CWinErrorMessage::create() { return new CWinErrorMessage; }

void CWinErrorMessage::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regEvent(CString("copy-to-clipboard"), &handlerEntry<&CWinErrorMessage::onCopyToClipboard>);
}

long CWinErrorMessage::onCopyToClipboard() {
  // The window's own text as it was given: no inherited value, no substitution.
  CAttribute const* message = findAttribute(CString("title-message"));
  CString text;
  if (message)
    message->getStringConst(text, CString());
  // The paths and names in it go back as they are, without what made them show literally.
  CClipboard::setText(CTextWrapper::plainText(text));
  return 0;
}

} // namespace qel
