#pragma once
// The root view of the error window that a view opens to show an error (tag
// "ui:win-error-message", the root of the run-time template of the same name): a draggable window
// whose "copy-to-clipboard" puts its own "title-message" on the clipboard as text, the empty text
// when it has none; a "title-message" of an ancestor is never taken. The paths and names in it
// are copied as they are (CTextWrapper::plainText), without the marks that show them literally.
//
// User-interface thread only.

#include "UI/Controls/CWinDrag.h"

namespace qel {

class CWinErrorMessage : public CWinDrag {
public:
  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  virtual long onCopyToClipboard();
};

} // namespace qel
