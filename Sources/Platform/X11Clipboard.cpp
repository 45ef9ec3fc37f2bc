/*
 * Copies and pastes text through the X server's CLIPBOARD selection. A copy claims the selection
 * for clipboardWindow and keeps the text in clipboardText; other programs then ask for it with
 * SelectionRequest events, which the connection's dispatch passes to answerSelectionRequest until
 * a SelectionClear ends the ownership. A paste takes our own text directly while we own the
 * selection, and otherwise has the owner write its text into a property of clipboardWindow. The
 * round trips may bring unrelated events into Xlib's queue, so scheduleDrain follows them.
 */
#include "Platform/X11Connection.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstring>

namespace qel {
namespace platform {

namespace {

// The platform clipboard while a desktop of ours is the process's desktop: X11's CLIPBOARD.
class CX11Clipboard : public ClipboardBackend {
public:
  explicit CX11Clipboard(CX11Desktop::CConnection& connection) : m_connection(connection) {}
  bool setText(unsigned char const* utf8, size_t length) override {
    return m_connection.setClipboardText(std::string(reinterpret_cast<char const*>(utf8), length));
  }
  bool getText(std::string& bytes, ClipboardEncoding& encoding) override {
    return m_connection.getClipboardText(bytes, encoding);
  }

private:
  // A plain reference, because the connection owns this backend through its clipboard member and
  // resets it before the display closes.
  CX11Desktop::CConnection& m_connection;
};

} // namespace

std::unique_ptr<ClipboardBackend> makeX11Clipboard(CX11Desktop::CConnection& connection) {
  return std::unique_ptr<ClipboardBackend>(new CX11Clipboard(connection));
}

// A refusal is answered too, since the requestor waits for a SelectionNotify. The reply's property
// stays 0 until the data has been written, and the event goes out last because the requestor reads
// the property as soon as it hears of it.
void CX11Desktop::CConnection::answerSelectionRequest(XSelectionRequestEvent const& request) {
  XSelectionEvent reply;
  std::memset(&reply, 0, sizeof(reply));
  reply.type = SelectionNotify;
  reply.display = display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = 0; // None: refused
  // Old clients name no property: the target's name is the property then.
  Atom const property = request.property ? request.property : request.target;
  if (ownsClipboard && request.owner == clipboardWindow && request.selection == atomClipboard) {
    if (request.target == atomTargets) {
      // Xlib takes items of format 32 as longs, even where a long has 64 bits; Atom has that size.
      Atom targets[3] = {atomTargets, atomUtf8, XA_STRING};
      XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(targets), 3);
      reply.property = property;
    } else if (request.target == atomUtf8 || request.target == XA_STRING) {
      std::string bytes;
      if (request.target == atomUtf8) {
        bytes = clipboardText;
      } else {
        // Latin-1: characters beyond it become "?".
        for (size_t i = 0; i < clipboardText.size();) {
          unsigned char const lead = uint8_t(clipboardText[i]);
          // The lead byte gives the length of the sequence: 0xC3 >> 5 is 6, so two bytes; 0xE2 >>
          // 4 is 14, so three. A byte that starts no sequence counts as one and keeps its value.
          int const length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
          uint32_t code = lead;
          // For C3 A9 this gives (3 << 6) | 0x29 = 0xE9, which fits Latin-1. Longer sequences, and
          // a two-byte one cut off at the end, get 0x100, the first value that does not fit.
          if (length == 2 && i + 1 < clipboardText.size())
            code = ((lead & 0x1Fu) << 6) | (uint8_t(clipboardText[i + 1]) & 0x3Fu);
          else if (length > 1)
            code = 0x100;
          bytes.push_back(code <= 0xFF ? char(code) : '?');
          i += size_t(length);
        }
      }
      // Texts beyond what one request carries would need the incremental protocol: refused.
      if (bytes.size() < size_t(XMaxRequestSize(display)) * 4 - 64) {
        // XMaxRequestSize counts units of four bytes, and 64 bytes are kept back for the request's
        // own fields: 65535 units give a bound of 262076 bytes.
        XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(bytes.data()), int(bytes.size()));
        reply.property = property;
      }
    }
  }
  XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(display);
}

bool CX11Desktop::CConnection::setClipboardText(std::string const& text) {
  if (!clipboardWindow)
    return false;
  // The request has no reply, so asking for the owner is what tells whether the claim took effect.
  // The text is stored after that, so a failed claim does not replace it.
  XSetSelectionOwner(display, atomClipboard, clipboardWindow, CurrentTime);
  bool const owned = XGetSelectionOwner(display, atomClipboard) == clipboardWindow;
  scheduleDrain();
  if (!owned)
    return false; // the clipboard stays as it was
  clipboardText = text;
  ownsClipboard = true;
  return true;
}

// Asks the selection's owner for the target and waits a bounded time for its answer.
bool CX11Desktop::CConnection::readSelection(Atom target, std::string& bytes) {
  // Clears what an earlier transfer may have left, so that it is not read as this answer.
  XDeleteProperty(display, clipboardWindow, atomTransfer);
  XConvertSelection(display, atomClipboard, target, atomTransfer, clipboardWindow, CurrentTime);
  XFlush(display);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  XEvent event;
  bool answered = false;
  for (;;) {
    // Takes just the answer out of the queue. Other events stay there undispatched, so no surface
    // is called in the middle of a paste.
    if (XCheckTypedWindowEvent(display, clipboardWindow, SelectionNotify, &event)) {
      answered = true;
      break;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 1.9 s to 2.1 s it is 1000 - 800 = 200 ms.
    long const elapsedMs = long(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsedMs >= 1000)
      break; // an owner that does not answer leaves the paste empty, never a hung editor
    pollfd wait{};
    wait.fd = ConnectionNumber(display);
    wait.events = POLLIN;
    ::poll(&wait, 1, int(std::min(50L, 1000 - elapsedMs)));
    XEventsQueued(display, QueuedAfterReading);
  }
  scheduleDrain(); // other events read meanwhile wait in Xlib's queue
  if (!answered || event.xselection.property == 0)
    return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool ok = false;
  // The length counts units of four bytes, so up to 64 MiB are read. The property is deleted once
  // it was read to its end, and the type is checked afterwards.
  if (XGetWindowProperty(display, clipboardWindow, atomTransfer, 0, 0x1000000, True, AnyPropertyType, &type, &format,
                         &count, &after, &data) == 0 && data) {
    // The incremental protocol (INCR) for very large texts is not followed.
    if (type == target && format == 8 && after == 0) {
      bytes.assign(reinterpret_cast<char const*>(data), count);
      ok = true;
    }
    XFree(data);
  }
  return ok;
}

bool CX11Desktop::CConnection::getClipboardText(std::string& bytes, ClipboardEncoding& encoding) {
  if (!clipboardWindow)
    return false;
  Window const owner = XGetSelectionOwner(display, atomClipboard);
  // Asking ourselves through readSelection would run out its time: it waits without dispatching
  // the SelectionRequest that we would have to answer.
  if (owner == clipboardWindow && ownsClipboard) {
    bytes = clipboardText;
    encoding = ClipboardEncoding::UTF8;
    return true;
  }
  if (!owner)
    return false;
  // UTF-8 comes first because STRING cannot carry characters beyond Latin-1. Each attempt has its
  // own limit of a second, so a silent owner can take two.
  if (readSelection(atomUtf8, bytes)) {
    encoding = ClipboardEncoding::UTF8;
    return true;
  }
  if (readSelection(XA_STRING, bytes)) {
    encoding = ClipboardEncoding::Latin1;
    return true;
  }
  return false;
}

} // namespace platform
} // namespace qel
