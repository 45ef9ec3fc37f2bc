#include "UI/Controls/CLastCheckDate.h"

#include "Core/CAppData.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

namespace {

char const kKey[] = "last-check-date";

std::time_t systemClock() { return std::time(nullptr); }

} // namespace

std::time_t (*CLastCheckDate::Clock)() = &systemClock;

CObject* CLastCheckDate::create() { return new CLastCheckDate; }

void CLastCheckDate::registerHandlers(CObjectHandlers& handlers) {
  CTextView::registerHandlers(handlers);
  handlers.regEvent(CString("check"), &handlerEntry<&CLastCheckDate::onCheck>);
}

long CLastCheckDate::initChilds() {
  if (long err = CTextView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  urlOpener.bindRequired(this, CString(".url-opener"), CString(), nullptr, CString());
  titleTemplate = getStringAttribute(CString("title"));
  dateText = AppDataLocal.getString(CString(kKey), CString());
  if (long err = updateTitle())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CLastCheckDate::releaseListeners() {
  urlOpener.reset();
  CTextView::releaseListeners();
}

long CLastCheckDate::updateTitle() {
  CString shown;
  if (!dateText.isEmpty()) {
    shown = titleTemplate;
    shown.replace(CString("%date%"), dateText);
  }
  // The date is data: it is shown as it is, never substituted.
  if (long err = setAttributePlainText(CString("title"), shown, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

CString CLastCheckDate::formatDate(std::time_t when) {
  char buffer[64] = {};
  if (!ctime_r(&when, buffer))
    return CString();
  CStructArray<CString, 32> words;
  CString(buffer).split(words, ' ', true);
  if (words.getCount() != 5)
    return CString();
  bool ok = false;
  int const day = words[2].getInt(0, &ok);
  CString date(words[1]);
  date += " ";
  date += dec(ok ? day : 0);
  date += ", ";
  date += words[4].trim();
  return date;
}

long CLastCheckDate::onCheck() {
  // operator-> writes the lines of a missing opener; nothing is posted to it then.
  if (CURLOpener* opener = urlOpener.operator->()) {
    CAttributeMap params;
    opener->runEventBridged(getFullName(), CString("open-url"), params);
  }
  CString const date = formatDate(Clock());
  if (!date.isEmpty()) {
    dateText = date;
    // A failed write is not reported: the store keeps the text cached, and the title shows it.
    echoAndDropError(AppDataLocal.setString(CString(kKey), dateText, this));
  }
  if (long err = updateTitle())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
