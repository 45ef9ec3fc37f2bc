/*
 * Hands the address in the "url" attribute to the desktop's opener program when "open-url"
 * arrives. The address is encoded, checked and launched in that order; each failure is logged and
 * the event still returns 0.
 */
#include "UI/CURLOpener.h"

#include <string>
#include <vector>

#include "Core/CConsole.h"
#include "Core/CHandlerEntry.h"
#include "Platform/Desktop.h"

namespace qel {

namespace {

void logLine(CObject* object, std::string const& message) { logDiagnostic(object->getFullName(), "%s", message.c_str()); }

} // namespace

CObject* CURLOpener::create() { return new CURLOpener; }

void CURLOpener::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regEvent(CString("open-url"), &handlerEntry<&CURLOpener::onOpenURL>);
}

CString CURLOpener::encodeURL(CString const& url) {
  CString encoded(url);
  // Blanks are the only characters rewritten; "a b%20c" becomes "a%20b%20c".
  encoded.replace(CString(" "), CString("%20"));
  return encoded;
}

long CURLOpener::onOpenURL() {
  CString url = encodeURL(getStringAttribute(CString("url")));
  if (url.isEmpty()) {
    logLine(this, "Open URL: no address to open");
    return 0;
  }
  auto utf8 = url.convertToUTF8();
  std::string address(reinterpret_cast<char const*>(utf8.data()));
  if (address[0] == '-') {
    logLine(this, "Open URL: refused an address that begins with \"-\": " + address);
    return 0;
  }
  platform::CDesktop* desktop = platform::CDesktop::current();
  // Without a current desktop object the system launcher does the job.
  platform::CProgramLauncher& launcher = desktop ? desktop->getLauncher() : platform::systemLauncher();
  std::string error;
  if (!launcher.launch(std::vector<std::string>{"xdg-open", address}, error))
    logLine(this, "Open URL: " + error);
  return 0;
}

} // namespace qel
