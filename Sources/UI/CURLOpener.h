#pragma once
// Opens a web page in the user's browser on the event "open-url": the address is the attribute
// "url", read at each event, with every blank written as "%20". The desktop's opener program
// (xdg-open) is started with the address as its one argument, never through a shell, and reaped
// without blocking; the event returns at once. An empty address opens nothing, and an address
// that begins with "-" (which the opener would take as an option) is refused; both are written to
// the log, as is an opener that cannot be started. The event itself always succeeds.
// Class tag "ui:url-opener".

#include "Core/CObject.h"

namespace qel {

class CURLOpener : public CObject {
public:
  CURLOpener() = default;
  ~CURLOpener() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  virtual long onOpenURL();

  // The address as handed to the opener.
  static CString encodeURL(CString const& url);
};

} // namespace qel
