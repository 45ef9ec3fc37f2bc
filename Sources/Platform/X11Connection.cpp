#include "Platform/X11Connection.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "Platform/WeakHandles.h"

// Xlib's header for extensions, for the display's error converters (XESetWireToError). Last: it
// defines macros (min, max, Data) that no header after it may meet.
#include <X11/Xlibint.h>

namespace qel {
namespace platform {

namespace {

// --- the errors of our connections

// Xlib keeps one error handler for the whole process, which the host and its other libraries
// replace and put back in any order, each passing what it does not want on to the one it found.
// A handler of ours in that chain could neither leave it safely (another may have found it and
// call it after our library is unloaded) nor know what it may call in turn (the one it found may
// have left, its library unloaded). So ours is never in it: before Xlib gives an error to that
// handler, it gives it to the display's own converter for its error code, which may drop it. Our
// connections are ours alone, so each gets, before its first request, a converter of ours for
// every code that counts the error for the display and drops it.
struct CErrorRegistry {
  std::mutex sync;
  std::map<Display*, int> ignored; // our live connections and their ignored errors
};

CErrorRegistry& errors() {
  static CErrorRegistry registry;
  return registry;
}

// Called by Xlib with the display locked, on the thread that reads the display: makes no request.
Bool countError(Display* display, XErrorEvent*, xError*) {
  CErrorRegistry& registry = errors();
  std::lock_guard<std::mutex> lock(registry.sync);
  auto const it = registry.ignored.find(display);
  if (it != registry.ignored.end())
    ++it->second;
  return False; // never to the process's handler: an error of a connection that is closing too
}

// --- live connections by number, so that a posted task finds its connection again or nothing

CWeakHandles<CX11Desktop::CConnection>& liveConnections() {
  static CWeakHandles<CX11Desktop::CConnection> live;
  return live;
}

// The connection a posted task names, held for the task; null once it went (or while it goes).
std::shared_ptr<CX11Desktop::CConnection> findConnection(int64_t id) {
  std::shared_ptr<CX11Desktop::CConnection> found;
  liveConnections().use(id, [&](CX11Desktop::CConnection& connection) { found = connection.weak_from_this().lock(); });
  return found;
}

} // namespace

void registerDisplay(Display* display) {
  {
    CErrorRegistry& registry = errors();
    std::lock_guard<std::mutex> lock(registry.sync);
    registry.ignored[display] = 0;
  }
  // Outside the registry's lock: setting a converter takes the display's, which countError is
  // called under. Code 0 too: Xlib leaves its slot unset when it makes the table.
  for (int code = 0; code < 256; ++code)
    XESetWireToError(display, code, &countError);
}

void unregisterDisplay(Display* display) {
  CErrorRegistry& registry = errors();
  std::lock_guard<std::mutex> lock(registry.sync);
  registry.ignored.erase(display);
}

int ignoredErrors(Display* display) {
  CErrorRegistry& registry = errors();
  std::lock_guard<std::mutex> lock(registry.sync);
  auto const it = registry.ignored.find(display);
  return it == registry.ignored.end() ? 0 : it->second;
}

void registerConnection(CX11Desktop::CConnection& connection) { connection.id = liveConnections().add(connection); }

// ---------------------------------------------------------------------------------------------
// The connection

CX11Desktop::CConnection::~CConnection() {
  loop.removeWatch(watch);
  liveConnections().remove(id);
  if (clipboard && getClipboardBackend() == clipboard.get())
    installClipboardBackend(nullptr);
  clipboard.reset();
  if (clipboardWindow)
    XDestroyWindow(display, clipboardWindow);
  releaseTiles();
  if (plainTile) {
    plainTile->data = nullptr;
    XDestroyImage(plainTile);
  }
  if (blankCursor)
    XFreeCursor(display, blankCursor);
  if (colormap && colormap != DefaultColormap(display, screen))
    XFreeColormap(display, colormap);
  // Before the display goes, whose address a display opened next may have: the errors of its
  // closing are dropped uncounted.
  unregisterDisplay(display);
  XCloseDisplay(display);
}

void CX11Desktop::CConnection::onReadable(void* context, int) {
  static_cast<CConnection*>(context)->dispatchPending();
}

void CX11Desktop::CConnection::runDrain(void*, int64_t value) {
  if (std::shared_ptr<CConnection> const connection = findConnection(value)) {
    connection->drainPosted = false;
    connection->dispatchPending();
  }
}

void CX11Desktop::CConnection::scheduleDrain() {
  if (drainPosted || XQLength(display) == 0)
    return;
  drainPosted = loop.post(&CConnection::runDrain, nullptr, id);
}

void CX11Desktop::CConnection::dispatchPending() {
  // A sink may give up the last surface, and with it this connection: it stays until we return.
  std::shared_ptr<CConnection> const keep = shared_from_this();
  // Expose events read in one go become one paint per window; a paint may read more events
  // (a round trip of its own), which the next round handles.
  for (int round = 0; round < 16; ++round) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      dispatch(event);
    }
    paintDamaged();
    if (XQLength(display) == 0)
      return;
  }
  scheduleDrain();
}

void CX11Desktop::CConnection::paintDamaged() {
  // A sink may destroy surfaces while painting: each is looked up again by number.
  std::vector<int> damaged;
  for (CX11Surface* surface : surfaces)
    if (surface->hasDamage())
      damaged.push_back(surface->id());
  for (int surfaceId : damaged) {
    for (CX11Surface* surface : surfaces) {
      if (surface->id() == surfaceId) {
        surface->paint();
        break;
      }
    }
  }
}

void CX11Desktop::CConnection::flush() {
  XFlush(display);
  scheduleDrain();
}

void CX11Desktop::CConnection::scheduleFlush() {
  if (flushPosted)
    return;
  flushPosted = loop.post(&CConnection::runFlush, nullptr, id);
  if (!flushPosted)
    flush();
}

void CX11Desktop::CConnection::runFlush(void*, int64_t value) {
  if (std::shared_ptr<CConnection> const connection = findConnection(value)) {
    connection->flushPosted = false;
    connection->flush();
  }
}

CX11Surface* CX11Desktop::CConnection::findSurface(Window window) const {
  for (CX11Surface* surface : surfaces)
    if (surface->window() == window)
      return surface;
  return nullptr;
}

void CX11Desktop::CConnection::dispatch(XEvent& event) {
  switch (event.type) {
  case Expose:
    if (CX11Surface* surface = findSurface(event.xexpose.window))
      surface->onExpose(CRectangleInt{event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height},
                        event.xexpose.count == 0);
    break;
  case DestroyNotify:
    // Our own destructions removed the surface first: only one from outside is found.
    if (CX11Surface* surface = findSurface(event.xdestroywindow.window))
      surface->onDestroyNotify();
    break;
  case VisibilityNotify:
    if (CX11Surface* surface = findSurface(event.xvisibility.window))
      surface->onVisibilityNotify(event.xvisibility.state);
    break;
  case MapNotify:
  case UnmapNotify: {
    Window const changed = event.type == MapNotify ? event.xmap.window : event.xunmap.window;
    // A copy: a sink may give its surface up while it hears of the change.
    std::vector<CX11Surface*> const affected = surfaces;
    for (CX11Surface* surface : affected)
      if (std::find(surfaces.begin(), surfaces.end(), surface) != surfaces.end() && surface->isOwnOrAncestor(changed))
        surface->onMapChange();
    break;
  }
  case ButtonPress:
    // The server sends a press only to the client that asked for it on its window: every press
    // read here reached one of our windows, even one closed since (its surface is gone, and the
    // press with it).
    if (unsigned const b = event.xbutton.button; b == 1 || b == 2 || b == 3 || b == 8 || b == 9) {
      ++pressesTaken;
      lastPressTaken = event.xbutton.time;
    }
    [[fallthrough]];
  case MotionNotify:
  case EnterNotify:
  case LeaveNotify:
    if (CX11Surface* surface = findSurface(event.xany.window))
      surface->onPointerEvent(event);
    break;
  case ButtonRelease:
    // A release ends the press the editor holds wherever it is read. The server sends it to the
    // window that took the press (its grab) even where we have closed that window since: on a busy
    // machine a double click's second press reaches a list that its first click chose from, before
    // the list's close has run, and its release is read after. A live window of ours hears it then,
    // at the same place on the screen, or the editor would hold the press for good. With no press
    // held it goes nowhere.
    if (CX11Surface* surface = findSurface(event.xbutton.window)) {
      surface->onPointerEvent(event);
    } else {
      auto const live = std::find_if(surfaces.begin(), surfaces.end(), [](CX11Surface* s) { return !s->isDestroyed(); });
      if (live != surfaces.end())
        (*live)->onPointerEvent(event);
    }
    break;
  case KeyPress:
  case KeyRelease:
    if (CX11Surface* surface = findSurface(event.xkey.window))
      surface->onKeyEvent(event.xkey);
    break;
  case ClientMessage:
    if (event.xclient.message_type == atomXEmbed && event.xclient.format == 32)
      if (CX11Surface* surface = findSurface(event.xclient.window))
        surface->onXEmbedMessage(event.xclient);
    break;
  case SelectionRequest:
    answerSelectionRequest(event.xselectionrequest);
    break;
  case SelectionClear:
    if (event.xselectionclear.window == clipboardWindow && event.xselectionclear.selection == atomClipboard) {
      ownsClipboard = false; // another program copied: its text is the clipboard's now
      clipboardText.clear();
    }
    break;
  default:
    break;
  }
}

void CX11Desktop::CConnection::restack(CX11Surface* top) {
  stack.erase(std::remove(stack.begin(), stack.end(), top), stack.end());
  stack.push_back(top);
  // Modal windows stay above the others.
  if (top->getKind() != SurfaceKind::Modal) {
    std::vector<CX11Surface*> modal;
    for (CX11Surface* surface : stack)
      if (surface->getKind() == SurfaceKind::Modal)
        modal.push_back(surface);
    for (CX11Surface* surface : modal) {
      stack.erase(std::remove(stack.begin(), stack.end(), surface), stack.end());
      stack.push_back(surface);
      if (!surface->isDestroyed())
        XRaiseWindow(display, surface->window());
    }
  }
}

} // namespace platform
} // namespace qel
