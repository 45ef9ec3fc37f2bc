#pragma once
// When the user last looked for an update (tag "ui:last-check-date"): a text view whose "title",
// read once when its children are built, is a template such as "(last checked on %date%)". The
// view shows the template with every "%date%" replaced by the date of the last check, kept in the
// local application-data item "last-check-date" (a "dstr" text such as "Dec 10, 2026": English
// month, day without leading zero, year), and nothing at all while no date is known.
//
// The event "check" asks the child URL opener ".url-opener" to open its page in the user's
// browser (posted through the event bridge, so it runs after the event) and records today's
// date. Nothing is fetched or read from the network: opening the page is all. Without the opener
// nothing is posted (the reference logs the miss) and the date is still recorded. The date comes
// from `Clock` (the system's time unless a test sets it) through the C library's English `ctime_r`
// form, in local time. A store that cannot write keeps the text cached; the title shows the date
// either way.
//
// User-interface thread only, except the text view's `draw`.

#include <ctime>

#include "Core/CTarget.h"
#include "UI/CTextView.h"
#include "UI/CURLOpener.h"

namespace qel {

class CLastCheckDate : public CTextView {
public:
  CLastCheckDate() = default;
  ~CLastCheckDate() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long initChilds() override;
  void releaseListeners() override;

  virtual long onCheck();
  long updateTitle();

  // The date text of a time, as stored ("Dec 1, 2026"); empty when the C library's form is not
  // the expected five words.
  static CString formatDate(std::time_t when);

  // The clock of "check".
  static std::time_t (*Clock)();

  // Fields, in this order.
  CString dateText;
  CString titleTemplate;
  CTarget<CURLOpener*> urlOpener;
};

} // namespace qel
