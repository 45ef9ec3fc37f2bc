#include "Platform/X11Connection.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/System.h"
#include "Platform/WeakHandles.h"

namespace qel {
namespace platform {

namespace {

// --- the error handler shared by our connections

// Xlib keeps one error handler for the process, and a library that installs its own after ours
// usually passes on the errors it does not want to the one it found: ours. Ours is taken out when
// our last connection goes, unless another was installed over it: then it stays in that chain
// ("stranded"), still passing on what is not ours, and the library stays mapped, so that the next
// error does not jump into code that was unloaded.
//
// Whether a stranded handler is still in a chain cannot be asked: the library above it may have
// put back Xlib's default or the handler it found before its own at any time. So ours is installed
// on top again whenever our first connection opens, and our connections' errors never depend on
// a chain that may be gone. Ours may then be in the chain more than once (on top, and stranded
// below the other library), each time before the handler it found then: `found` keeps those
// handlers from the lowest to the top. An error not of ours goes down the chain and may come back
// to ours; each return on the same thread is the next of ours below, and passes the error to
// the handler found below that one: never a loop, and every handler of the chain hears it once.
struct CErrorRegistry {
  std::mutex sync;
  std::map<Display*, int> ignored; // our live connections and their ignored errors
  std::vector<XErrorHandler> found; // what each of ours in the process's chain passes on to
  // How many of ours the error being handled on each thread has passed through (a handler runs on
  // the thread whose request failed, and makes no request of its own). Kept here rather than in a
  // thread-local variable: a plug-in takes no static thread-local storage of its host's.
  std::map<std::thread::id, size_t> depths;
  bool installed = false;           // ours hears the errors of our live connections
  bool pushed = false;              // and was installed for them over the top of `found`
};

CErrorRegistry& errors() {
  static CErrorRegistry registry;
  return registry;
}

int onXError(Display* display, XErrorEvent* event) {
  XErrorHandler next = nullptr;
  {
    CErrorRegistry& registry = errors();
    std::lock_guard<std::mutex> lock(registry.sync);
    auto const it = registry.ignored.find(display);
    if (it != registry.ignored.end()) {
      ++it->second;
      return 0;
    }
    // A chain that comes back to ours more often than ours was put in it ends here rather than
    // going round.
    auto const self = std::this_thread::get_id();
    auto const at = registry.depths.find(self);
    size_t const depth = at == registry.depths.end() ? 0 : at->second;
    if (depth >= registry.found.size())
      return 0;
    next = registry.found[registry.found.size() - 1 - depth];
    if (!next)
      return 0;
    registry.depths[self] = depth + 1;
  }
  int const result = next(display, event);
  CErrorRegistry& registry = errors();
  std::lock_guard<std::mutex> lock(registry.sync);
  auto const at = registry.depths.find(std::this_thread::get_id());
  if (at != registry.depths.end() && --at->second == 0)
    registry.depths.erase(at);
  return result;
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
  CErrorRegistry& registry = errors();
  std::lock_guard<std::mutex> lock(registry.sync);
  registry.ignored[display] = 0;
  if (!registry.installed) {
    XErrorHandler const current = XSetErrorHandler(&onXError);
    // A stranded handler of ours that is on top again (its library put back what it found) stays
    // where it is, passing on to what it found then.
    if (current != &onXError)
      registry.found.push_back(current);
    registry.installed = true;
    registry.pushed = current != &onXError;
  }
}

void unregisterDisplay(Display* display) {
  CErrorRegistry& registry = errors();
  std::lock_guard<std::mutex> lock(registry.sync);
  registry.ignored.erase(display);
  if (!registry.ignored.empty() || !registry.installed)
    return;
  registry.installed = false;
  if (!registry.pushed)
    return; // the stranded one found on top stays as it was
  // Put the old handler back, unless someone installed another one after ours.
  XErrorHandler const current = XSetErrorHandler(registry.found.back());
  if (current == &onXError) {
    registry.found.pop_back();
  } else {
    XSetErrorHandler(current);
    keepModuleLoaded();
  }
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
  XCloseDisplay(display);
  unregisterDisplay(display);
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
  case ButtonRelease:
  case MotionNotify:
  case EnterNotify:
  case LeaveNotify:
    if (CX11Surface* surface = findSurface(event.xany.window))
      surface->onPointerEvent(event);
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
