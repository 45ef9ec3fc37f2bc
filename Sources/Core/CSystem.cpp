#include "Core/CSystem.h"

#include "Core/CErrorCode.h"

namespace qel {

bool CSystem::IsErrorWindowEnabled = true;

namespace {

char const* const kErrorTitle = "Quelmar Application Message";
char const* const kErrorExplanation =
    "An issue has happened when executing Quelmar application.\n\n"
    "If this issue persists please contact Quelmar support staff as soon as possible. "
    "Please copy the following information to the clipboard by selecting its text and pressing Ctrl+Insert "
    "and send it by e-mail to support@quelmar.example. "
    "Use Shift+Insert to insert information from the clipboard into your e-mail message.";

} // namespace

void CSystem::echoErrorCodeInfo(long& err) {
  CString details;
  if (err) {
    CErrorCodeInfo* info = errorInfo(err);
    info->echoLines();
    if (IsErrorWindowEnabled)
      details = info->getLines();
    delete info;
  } else if (IsErrorWindowEnabled) {
    details = "<no details>";
  }
  if (IsErrorWindowEnabled)
    showErrorMessage(CString(kErrorTitle), CString(kErrorExplanation), details);
}

void CSystem::printErrorCodeInfo(long& err) {
  if (!err)
    return;
  CErrorCodeInfo* info = errorInfo(err);
  if (info->Lines.getCount() > 0 && !info->Lines[0].isEmpty())
    info->printLines();
  delete info;
}

CString CSystem::getErrorCodeInfo(long& err) {
  if (!err)
    return CString();
  CErrorCodeInfo* info = errorInfo(err);
  CString lines = info->getLines();
  delete info;
  return lines;
}

void CSystem::showErrorMessage(CString const&, CString const&, CString const&) {}

} // namespace qel
