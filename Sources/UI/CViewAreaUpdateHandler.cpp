/*
 * Supplies the defaults of the layout callbacks: a handler that overrides neither method answers 0
 * to both, so the layout pass takes the call as done and goes on.
 */
#include "UI/CViewAreaUpdateHandler.h"

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"

namespace qel {

CViewAreaUpdateHandler::~CViewAreaUpdateHandler() = default;

long CViewAreaUpdateHandler::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  if (Debug) {
    CString const name = Name.convertToASCII();
    CString const totalText = CString(total);
    // "no" in the log stands for a clip equal to the total.
    CString const clipText = clip != total ? CString(clip) : CString("no");
    // Written alone: the name is already part of the message.
    logDiagnostic(getFullName(), "handleViewAreaUpdate \"%s\" Total=%s Clip=%s", name.getDataASCII(),
                  totalText.getDataASCII(), clipText.getDataASCII());
  }
  return 0;
}

long CViewAreaUpdateHandler::updateCompactSize() { return 0; }

} // namespace qel
