#pragma once
// Plain text on the system clipboard.

#include "Core/CString.h"

namespace qel {

namespace platform {
class ClipboardBackend;
}

class CClipboard {
public:
  // The clipboard's text; empty when it holds none or cannot be read. The result is narrow unless
  // a character above 255 occurs.
  static void getText(CString& text);
  // Replaces the clipboard's text with the text as UTF-8 (characters from 0xD800 to 0xDFFF and
  // above 0x10FFFF are left out); nothing happens when the clipboard is not available.
  static void setText(CString const& text);

  // The clipboard in use, found by the first operation and again by each later one (a window
  // system may have installed its own in the meantime).
  static platform::ClipboardBackend* theClipboard;

private:
  static bool init();
};

} // namespace qel
