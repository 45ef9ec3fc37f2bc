#pragma once
// The system clipboard for plain text. A backend holds the text; by default it is a buffer inside
// this process, which a window system replaces with its own backend when it starts.

#include <cstddef>
#include <string>

namespace qel {
namespace platform {

// How the bytes of a clipboard text are encoded.
enum class ClipboardEncoding {
  UTF8,   // UTF-8 bytes
  UTF16,  // 16-bit units in the machine's byte order
  Latin1, // one byte per character
};

class ClipboardBackend {
public:
  ClipboardBackend() = default;
  ClipboardBackend(ClipboardBackend const&) = delete;
  ClipboardBackend& operator=(ClipboardBackend const&) = delete;
  virtual ~ClipboardBackend() = default;

  // Empties the clipboard and puts the UTF-8 text on it. False when the clipboard cannot be
  // written (it is then left as it was).
  virtual bool setText(unsigned char const* utf8, size_t length) = 0;
  // The clipboard's text and its encoding; false when it holds no text or cannot be read.
  virtual bool getText(std::string& bytes, ClipboardEncoding& encoding) = 0;
};

// The backend in use: the one installed last, or the in-process clipboard.
ClipboardBackend* getClipboardBackend();
// Makes the backend the one in use (null: the in-process clipboard again). The caller keeps
// ownership and keeps the backend alive while it is installed.
void installClipboardBackend(ClipboardBackend* backend);

} // namespace platform
} // namespace qel
