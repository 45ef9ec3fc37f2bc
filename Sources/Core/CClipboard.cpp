#include "Core/CClipboard.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "Platform/Clipboard.h"

namespace qel {

platform::ClipboardBackend* CClipboard::theClipboard = nullptr;

bool CClipboard::init() {
  theClipboard = platform::getClipboardBackend();
  return theClipboard != nullptr;
}

void CClipboard::setText(CString const& text) {
  if (!init())
    return;
  auto utf8 = text.convertToUTF8();
  // The buffer ends with a NUL that is not part of the text.
  theClipboard->setText(utf8.data(), size_t(utf8.capacity() - 1));
}

void CClipboard::getText(CString& text) {
  text = CString(); // empty and narrow
  if (!init())
    return;
  std::string bytes;
  platform::ClipboardEncoding encoding = platform::ClipboardEncoding::UTF8;
  if (!theClipboard->getText(bytes, encoding))
    return;
  switch (encoding) {
  case platform::ClipboardEncoding::UTF8:
    // Decoded up to the end of the data or the first NUL byte.
    text.assignUTF8(bytes.c_str());
    break;
  case platform::ClipboardEncoding::UTF16: {
    // Each 16-bit unit is one character; surrogate pairs stay two characters.
    int count = int(bytes.size() / 2);
    for (int i = 0; i < count; ++i) {
      uint16_t unit;
      std::memcpy(&unit, bytes.data() + 2 * i, 2);
      text += int(unit);
    }
    break;
  }
  case platform::ClipboardEncoding::Latin1:
    for (char byte : bytes)
      text += int(static_cast<unsigned char>(byte));
    break;
  }
}

} // namespace qel
