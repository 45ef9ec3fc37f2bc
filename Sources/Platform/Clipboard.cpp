/*
 * Gives the process one current clipboard backend behind an atomic pointer, falling back to a
 * mutex-guarded text buffer while nothing is installed.
 */
#include "Platform/Clipboard.h"

#include <atomic>
#include <mutex>

namespace qel {
namespace platform {

namespace {

// A clipboard that lives in this process: one UTF-8 text under a mutex.
class InProcessClipboard : public ClipboardBackend {
public:
  bool setText(unsigned char const* utf8, size_t length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.assign(reinterpret_cast<char const*>(utf8), length);
    m_hasText = true;
    return true;
  }

  bool getText(std::string& bytes, ClipboardEncoding& encoding) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set apart from the text itself: after setText with length 0 this still succeeds with an
    // empty string, while before the first setText it fails.
    if (!m_hasText)
      return false;
    bytes = m_text;
    encoding = ClipboardEncoding::UTF8;
    return true;
  }

private:
  std::mutex m_mutex;
  std::string m_text;
  bool m_hasText = false;
};

// The priority constructs it before globals that have none, so their constructors can already use
// the clipboard.
InProcessClipboard s_inProcessClipboard __attribute__((init_priority(103)));
std::atomic<ClipboardBackend*> s_installed{nullptr};

} // namespace

ClipboardBackend* getClipboardBackend() {
  ClipboardBackend* backend = s_installed.load(std::memory_order_acquire);
  return backend ? backend : &s_inProcessClipboard;
}

void installClipboardBackend(ClipboardBackend* backend) { s_installed.store(backend, std::memory_order_release); }

} // namespace platform
} // namespace qel
