#include "Platform/X11Desktop.h"

// Xlib's headers come last: their macros (None, Bool, Status, Success) must not reach ours.
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "Platform/Clipboard.h"
#include "Platform/RunLoop.h"

namespace qel {
namespace platform {

namespace {

// --- the error handler shared by our connections

struct CErrorRegistry {
  std::mutex sync;
  std::map<Display*, int> ignored; // our live connections and their ignored errors
  XErrorHandler previous = nullptr;
  bool installed = false;
};

CErrorRegistry& errors() {
  static CErrorRegistry registry;
  return registry;
}

int onXError(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    CErrorRegistry& registry = errors();
    std::lock_guard<std::mutex> lock(registry.sync);
    auto const it = registry.ignored.find(display);
    if (it != registry.ignored.end()) {
      ++it->second;
      return 0;
    }
    previous = registry.previous;
  }
  return previous ? previous(display, event) : 0;
}

void registerDisplay(Display* display) {
  CErrorRegistry& registry = errors();
  std::lock_guard<std::mutex> lock(registry.sync);
  registry.ignored[display] = 0;
  if (!registry.installed) {
    registry.previous = XSetErrorHandler(&onXError);
    registry.installed = true;
  }
}

void unregisterDisplay(Display* display) {
  CErrorRegistry& registry = errors();
  std::lock_guard<std::mutex> lock(registry.sync);
  registry.ignored.erase(display);
  if (registry.ignored.empty() && registry.installed) {
    // Put the old handler back, unless someone installed another one after ours.
    XErrorHandler const current = XSetErrorHandler(registry.previous);
    if (current != &onXError)
      XSetErrorHandler(current);
    registry.previous = nullptr;
    registry.installed = false;
  }
}

int ignoredErrors(Display* display) {
  CErrorRegistry& registry = errors();
  std::lock_guard<std::mutex> lock(registry.sync);
  auto const it = registry.ignored.find(display);
  return it == registry.ignored.end() ? 0 : it->second;
}

// --- live connections by number, so that a posted task finds its connection again or nothing

std::mutex& liveSync() {
  static std::mutex sync;
  return sync;
}
std::map<int, CX11Desktop::CConnection*>& liveConnections() {
  static std::map<int, CX11Desktop::CConnection*> live;
  return live;
}
int NextConnectionId = 1;

// The desktops in opening order, so that the process's desktop passes to the next one.
std::vector<CX11Desktop*>& liveDesktops() {
  static std::vector<CX11Desktop*> live;
  return live;
}

CRectangleInt unite(CRectangleInt const& a, CRectangleInt const& b) {
  if (a.width <= 0 || a.height <= 0)
    return b;
  if (b.width <= 0 || b.height <= 0)
    return a;
  int32_t const left = std::min(a.x, b.x);
  int32_t const top = std::min(a.y, b.y);
  int32_t const right = std::max(a.x + a.width, b.x + b.width);
  int32_t const bottom = std::max(a.y + a.height, b.y + b.height);
  return CRectangleInt{left, top, right - left, bottom - top};
}

CRectangleInt clip(CRectangleInt const& area, int width, int height) {
  int32_t const left = std::max(area.x, 0);
  int32_t const top = std::max(area.y, 0);
  int32_t const right = std::min(area.x + area.width, width);
  int32_t const bottom = std::min(area.y + area.height, height);
  if (right <= left || bottom <= top)
    return CRectangleInt{};
  return CRectangleInt{left, top, right - left, bottom - top};
}

int pixels(double value) {
  double const rounded = std::round(value);
  return rounded < 1.0 ? 1 : (rounded > 16384.0 ? 16384 : int(rounded));
}

// Frames reach the server in squares of this side (a sector of the renderer): a small image each,
// converted at paint time, so a frame that changed a few sectors sends only those.
constexpr int TileSide = 128;
// Shared-memory tiles of a connection: one segment holds them all. Each put leaves its tile to the
// server until the next round trip, so the ring is synchronised once when it wraps around.
constexpr int TileCount = 48;
constexpr size_t TileBytes = size_t(TileSide) * TileSide * 4;

bool isNativeLsbFirst() {
  uint32_t const one = 1;
  return *reinterpret_cast<uint8_t const*>(&one) != 0;
}

// Sector pixels are red, green, blue, unused; the visuals we accept want blue, green, red, unused
// in memory (a 32-bit pixel 0x00RRGGBB in this machine's byte order).
void convertRow(uint8_t const* from, uint8_t* to, int count) {
  for (int x = 0; x < count; ++x, from += 4, to += 4) {
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
    to[3] = 0xff;
  }
}

class CX11Surface;

} // namespace

// ---------------------------------------------------------------------------------------------
// The connection

struct CX11Desktop::CConnection : std::enable_shared_from_this<CX11Desktop::CConnection> {
  ~CConnection();
  void dispatchPending();
  void dispatch(XEvent& event);
  // Events may wait in Xlib's queue after a round trip: they are handled on the next pass.
  void scheduleDrain();
  static void runDrain(void* context, int64_t value);
  static void onReadable(void* context, int fd);
  CX11Surface* findSurface(Window window) const;
  void restack(CX11Surface* top);

  int id = 0;
  Display* display = nullptr;
  int screen = 0;
  Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;
  bool offersSharedMemory = false; // the server has MIT-SHM and shares our memory layout
  bool allowSharedMemory = true;   // tests and benchmarks turn it off to compare both ways
  // The shared tiles, made at the first put that may use them; a failed attach turns sharing off.
  bool ensureTiles();
  void releaseTiles();
  XShmSegmentInfo tileSegment{};
  std::vector<XImage*> tiles;
  int nextTile = 0;
  bool tilesFailed = false;
  // The plain tile for XPutImage (its pixels are copied into the request at once).
  XImage* plainTile = nullptr;
  std::vector<char> plainPixels;
  bool flushPosted = false;
  // Sends what is buffered. Xlib reads whatever the server sent meanwhile into its queue while
  // it flushes, where no readable descriptor announces it: a drain is posted for that.
  void flush();
  void scheduleFlush();
  static void runFlush(void* context, int64_t value);
  void paintDamaged();
  CRunLoopRef loop;
  CRunLoop::WatchId watch = 0;
  bool drainPosted = false;
  bool pointerHidden = false;
  Cursor blankCursor = 0;
  std::vector<CX11Surface*> surfaces; // live surfaces, for events
  std::vector<CX11Surface*> stack;    // shown own windows, bottom first
  int nextSurfaceId = 1;
  // Click counting: presses of the same button close in time and place count up.
  unsigned lastButton = 0;
  uint64_t lastPressTime = 0;
  int lastPressX = 0, lastPressY = 0;
  int clickCount = 0;
  Atom atomMotifHints = 0, atomWindowType = 0, atomWmState = 0, atomStateModal = 0, atomStateAbove = 0;
  Atom atomWorkArea = 0, atomCurrentDesktop = 0, atomDeleteWindow = 0, atomProtocols = 0;
  Atom atomClipboard = 0, atomUtf8 = 0, atomTargets = 0, atomTransfer = 0;
  Atom atomXEmbed = 0;
  // The clipboard: an unmapped window of ours owns CLIPBOARD while we hold copied text.
  Window clipboardWindow = 0;
  std::unique_ptr<ClipboardBackend> clipboard;
  std::string clipboardText;
  bool ownsClipboard = false;
  void answerSelectionRequest(XSelectionRequestEvent const& request);
  bool setClipboardText(std::string const& text);
  bool getClipboardText(std::string& bytes, ClipboardEncoding& encoding);
  bool readSelection(Atom target, std::string& bytes);
};

namespace {

class CX11Surface : public CSurface {
public:
  CX11Surface(std::shared_ptr<CX11Desktop::CConnection> connection, CSurfaceParams const& params, CSurfaceSink* sink)
      : m_connection(std::move(connection)), m_params(params), m_sink(sink) {}
  ~CX11Surface() override;

  // Makes the X window; false when the server refused it.
  bool create();

  SurfaceKind getKind() const override { return m_params.kind; }
  void setFrame(CRectangle const& frame) override;
  CRectangle getFrame() const override { return m_params.frame; }
  void show() override;
  void hide() override;
  bool isVisible() const override { return m_visible; }
  bool isOnScreen() const override { return m_visible && !m_destroyed && m_viewable && !m_covered; }
  void raise() override;
  void invalidate(CRectangleInt const& area) override;
  bool blit(uint8_t const* pixels, int stride, CRectangleInt const& area) override;
  void takeKeyFocus() override;
  void releaseKeyFocus() override;
  bool hasKeyFocus() const override;
  uintptr_t getHandle() const override { return uintptr_t(m_window); }
  CPoint getOrigin() const override;
  int getStackIndex() const override;

  void onExpose(CRectangleInt const& area, bool isLast);
  void onPointerEvent(XEvent& event);
  void onKeyEvent(XKeyEvent& event);
  void onDestroyNotify();
  void onXEmbedMessage(XClientMessageEvent const& message);
  // The server's word on the window's visibility, and a map or unmap of it or of a window it
  // sits in (whose viewability is then asked for).
  void onVisibilityNotify(int state);
  void onMapChange();
  // Whether the event tells of this window or of one of the windows it sits in.
  bool isOwnOrAncestor(Window window) const;
  void paint();
  void applyCursor();
  Window window() const { return m_window; }
  bool isDestroyed() const { return m_destroyed; }
  int id() const { return m_id; }

private:
  bool isOwn() const { return m_params.kind != SurfaceKind::Embedded; }
  bool isOverride() const { return m_params.kind == SurfaceKind::Popup || m_params.kind == SurfaceKind::LocalPopup; }
  void setWindowManagerHints();
  void setSizeHints();

  std::shared_ptr<CX11Desktop::CConnection> m_connection;
  CSurfaceParams m_params;
  CSurfaceSink* m_sink;
  Window m_window = 0;
  GC m_gc = nullptr;
  // An embedded window's embedder, once it announced itself (XEMBED_EMBEDDED_NOTIFY); else 0.
  Window m_embedder = 0;
  // The window that had the keyboard when this one took it, to be given it back; 0 for none.
  Window m_focusBefore = 0;
  int m_id = 0;
  int m_width = 0;
  int m_height = 0;
  bool m_visible = false;
  bool m_viewable = false; // mapped with every window it sits in
  bool m_covered = false;  // fully covered by other windows
  bool m_destroyed = false;
  bool m_painting = false;
  // The windows this one sits in, up to the root's child, as they were when it was made: their
  // maps and unmaps (a host hiding its window) change what the window shows.
  std::vector<Window> m_ancestors;
  void tellScreenChange(bool wasOnScreen);
  // Exposed areas not painted yet, kept apart so that two distant sectors do not repaint all
  // between them; past a bound they merge into one.
  std::vector<CRectangleInt> m_damage;
  void addDamage(CRectangleInt const& area);
  void putTile(uint8_t const* source, int stride, CRectangleInt const& target);
public:
  bool hasDamage() const { return !m_damage.empty(); }
};

int64_t taskValue(int connection, int surface) { return (int64_t(connection) << 32) | int64_t(uint32_t(surface)); }

CX11Desktop::CConnection* findConnection(int id) {
  std::lock_guard<std::mutex> lock(liveSync());
  auto const it = liveConnections().find(id);
  return it == liveConnections().end() ? nullptr : it->second;
}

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
  CX11Desktop::CConnection& m_connection;
};

} // namespace

CX11Desktop::CConnection::~CConnection() {
  loop.removeWatch(watch);
  {
    std::lock_guard<std::mutex> lock(liveSync());
    liveConnections().erase(id);
  }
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
  if (CConnection* connection = findConnection(int(value >> 32))) {
    connection->drainPosted = false;
    connection->dispatchPending();
  }
}

void CX11Desktop::CConnection::scheduleDrain() {
  if (drainPosted || XQLength(display) == 0)
    return;
  drainPosted = loop.post(&CConnection::runDrain, nullptr, taskValue(id, 0));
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
  flushPosted = loop.post(&CConnection::runFlush, nullptr, taskValue(id, 0));
  if (!flushPosted)
    flush();
}

void CX11Desktop::CConnection::runFlush(void*, int64_t value) {
  if (CConnection* connection = findConnection(int(value >> 32))) {
    connection->flushPosted = false;
    connection->flush();
  }
}

bool CX11Desktop::CConnection::ensureTiles() {
  if (!tiles.empty())
    return true;
  if (!offersSharedMemory || !allowSharedMemory || tilesFailed)
    return false;
  tilesFailed = true; // until the whole set stands
  tileSegment.shmid = shmget(IPC_PRIVATE, TileBytes * TileCount, IPC_CREAT | 0600);
  if (tileSegment.shmid < 0)
    return false;
  void* const address = shmat(tileSegment.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(tileSegment.shmid, IPC_RMID, nullptr);
    tileSegment = XShmSegmentInfo{};
    return false;
  }
  tileSegment.shmaddr = static_cast<char*>(address);
  tileSegment.readOnly = True; // the server only reads
  int const before = ignoredErrors(display);
  Bool const attached = XShmAttach(display, &tileSegment);
  XSync(display, False);
  // Marked for removal at once: it goes when both sides have let it go, also after a crash.
  shmctl(tileSegment.shmid, IPC_RMID, nullptr);
  if (!attached || ignoredErrors(display) != before) {
    // A server on another machine cannot share memory with us: the plain way from now on.
    shmdt(tileSegment.shmaddr);
    tileSegment = XShmSegmentInfo{};
    return false;
  }
  for (int i = 0; i < TileCount; ++i) {
    XImage* const tile = XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &tileSegment, TileSide, TileSide);
    if (!tile || tile->bits_per_pixel != 32 || tile->bytes_per_line != TileSide * 4) {
      if (tile)
        XDestroyImage(tile);
      releaseTiles();
      return false;
    }
    // Each tile's offset in the segment travels with its put.
    tile->data = tileSegment.shmaddr + TileBytes * size_t(i);
    tiles.push_back(tile);
  }
  nextTile = 0;
  tilesFailed = false;
  return true;
}

void CX11Desktop::CConnection::releaseTiles() {
  if (!tileSegment.shmaddr)
    return;
  XShmDetach(display, &tileSegment);
  XSync(display, False);
  shmdt(tileSegment.shmaddr);
  for (XImage* tile : tiles) {
    tile->data = nullptr;
    XDestroyImage(tile);
  }
  tiles.clear();
  tileSegment = XShmSegmentInfo{};
  nextTile = 0;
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
          int const length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
          uint32_t code = lead;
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
  XDeleteProperty(display, clipboardWindow, atomTransfer);
  XConvertSelection(display, atomClipboard, target, atomTransfer, clipboardWindow, CurrentTime);
  XFlush(display);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  XEvent event;
  bool answered = false;
  for (;;) {
    if (XCheckTypedWindowEvent(display, clipboardWindow, SelectionNotify, &event)) {
      answered = true;
      break;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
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
  if (owner == clipboardWindow && ownsClipboard) {
    bytes = clipboardText;
    encoding = ClipboardEncoding::UTF8;
    return true;
  }
  if (!owner)
    return false;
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

// ---------------------------------------------------------------------------------------------
// Surfaces

namespace {

bool CX11Surface::create() {
  CX11Desktop::CConnection& c = *m_connection;
  Window const parent = isOwn() ? c.root : Window(m_params.parent);
  m_width = pixels(m_params.frame.width);
  m_height = pixels(m_params.frame.height);
  XSetWindowAttributes attributes;
  std::memset(&attributes, 0, sizeof(attributes));
  attributes.colormap = c.colormap;
  attributes.border_pixel = 0;
  attributes.background_pixmap = 0; // None: what the window showed stays until it is painted
  attributes.bit_gravity = NorthWestGravity;
  attributes.override_redirect = isOverride() ? True : False;
  attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | EnterWindowMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask |
                          FocusChangeMask | VisibilityChangeMask;
  unsigned long const mask = CWColormap | CWBorderPixel | CWBackPixmap | CWBitGravity | CWOverrideRedirect | CWEventMask;
  int const before = ignoredErrors(c.display);
  m_window = XCreateWindow(c.display, parent, int(std::lround(m_params.frame.x)), int(std::lround(m_params.frame.y)),
                           unsigned(m_width), unsigned(m_height), 0, c.depth, InputOutput, c.visual, mask, &attributes);
  // A parent that does not exist (or no longer does) is refused by the server, not by Xlib.
  XSync(c.display, False);
  if (!m_window || ignoredErrors(c.display) != before) {
    if (m_window)
      XDestroyWindow(c.display, m_window);
    m_window = 0;
    XSync(c.display, False);
    return false;
  }
  m_gc = XCreateGC(c.display, m_window, 0, nullptr);
  m_id = c.nextSurfaceId++;
  if (!isOwn()) {
    // The host's windows tell this connection of their own maps and unmaps. Each client keeps
    // its own event mask on a window, so the host's selection stays as it was.
    Window at = parent;
    for (int depth = 0; at && at != c.root && depth < 64; ++depth) {
      m_ancestors.push_back(at);
      XSelectInput(c.display, at, StructureNotifyMask);
      Window rootReturn = 0, parentReturn = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(c.display, at, &rootReturn, &parentReturn, &children, &count))
        break;
      if (children)
        XFree(children);
      at = parentReturn;
    }
    XSync(c.display, False);
  }
  if (isOwn())
    setWindowManagerHints();
  c.surfaces.push_back(this);
  applyCursor();
  c.flush();
  return true;
}

void CX11Surface::setWindowManagerHints() {
  CX11Desktop::CConnection& c = *m_connection;
  Display* const d = c.display;
  if (!m_params.title.empty())
    XStoreName(d, m_window, m_params.title.c_str());
  XClassHint classHint;
  char name[] = "merivane";
  char className[] = "Merivane";
  classHint.res_name = name;
  classHint.res_class = className;
  XSetClassHint(d, m_window, &classHint);
  // Popups never take the keyboard from their owner.
  XWMHints hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.flags = InputHint;
  hints.input = isOverride() ? False : True;
  XSetWMHints(d, m_window, &hints);
  setSizeHints();

  Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  if (isOverride())
    type = XInternAtom(d, m_params.kind == SurfaceKind::Popup ? "_NET_WM_WINDOW_TYPE_POPUP_MENU" : "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False);
  else if (m_params.kind == SurfaceKind::Helper)
    type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_UTILITY", False);
  XChangeProperty(d, m_window, c.atomWindowType, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
  if (isOverride())
    return;

  // Undecorated: flags = decorations, decorations = none.
  long motif[5] = {2, 0, 0, 0, 0};
  XChangeProperty(d, m_window, c.atomMotifHints, c.atomMotifHints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
  Atom protocols[1] = {c.atomDeleteWindow};
  XSetWMProtocols(d, m_window, protocols, 1);
  if (m_params.kind == SurfaceKind::Modal) {
    Atom states[2] = {c.atomStateModal, c.atomStateAbove};
    XChangeProperty(d, m_window, c.atomWmState, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states), 2);
  }
  // Transient for the top-level window that holds the owner (the host's window for the editor).
  if (m_params.owner) {
    Window top = Window(m_params.owner);
    int const before = ignoredErrors(d);
    for (int depth = 0; depth < 64; ++depth) {
      Window rootReturn = 0, parentReturn = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d, top, &rootReturn, &parentReturn, &children, &count))
        break;
      if (children)
        XFree(children);
      if (!parentReturn || parentReturn == rootReturn)
        break;
      top = parentReturn;
    }
    if (ignoredErrors(d) == before)
      XSetTransientForHint(d, m_window, top);
  }
}

void CX11Surface::setSizeHints() {
  if (!isOwn() || isOverride())
    return;
  XSizeHints* hints = XAllocSizeHints();
  if (!hints)
    return;
  hints->flags = PPosition | USPosition | PSize | PMinSize | PMaxSize;
  hints->x = int(std::lround(m_params.frame.x));
  hints->y = int(std::lround(m_params.frame.y));
  hints->width = hints->min_width = hints->max_width = m_width;
  hints->height = hints->min_height = hints->max_height = m_height;
  XSetWMNormalHints(m_connection->display, m_window, hints);
  XFree(hints);
}

CX11Surface::~CX11Surface() {
  CX11Desktop::CConnection& c = *m_connection;
  c.surfaces.erase(std::remove(c.surfaces.begin(), c.surfaces.end(), this), c.surfaces.end());
  c.stack.erase(std::remove(c.stack.begin(), c.stack.end(), this), c.stack.end());
  if (m_gc)
    XFreeGC(c.display, m_gc);
  if (m_window && !m_destroyed)
    XDestroyWindow(c.display, m_window);
  c.flush();
}

void CX11Surface::setFrame(CRectangle const& frame) {
  m_params.frame = frame;
  if (m_destroyed)
    return;
  int const width = pixels(frame.width);
  int const height = pixels(frame.height);
  m_width = width;
  m_height = height;
  XMoveResizeWindow(m_connection->display, m_window, int(std::lround(frame.x)), int(std::lround(frame.y)),
                    unsigned(width), unsigned(height));
  setSizeHints();
  // A grown window's new area comes back as Expose (north-west gravity keeps the rest).
  m_connection->flush();
}

void CX11Surface::show() {
  if (m_destroyed || m_visible)
    return;
  m_visible = true;
  if (isOwn()) {
    XMapRaised(m_connection->display, m_window);
    m_connection->restack(this);
  } else {
    XMapWindow(m_connection->display, m_window);
  }
  // Mapping exposes the whole window: its first paint comes with that Expose.
  m_connection->flush();
}

void CX11Surface::hide() {
  if (m_destroyed || !m_visible)
    return;
  m_visible = false;
  auto& stack = m_connection->stack;
  stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
  XUnmapWindow(m_connection->display, m_window);
  m_connection->flush();
}

void CX11Surface::raise() {
  if (m_destroyed)
    return;
  XRaiseWindow(m_connection->display, m_window);
  if (isOwn() && m_visible)
    m_connection->restack(this);
  m_connection->flush();
}

void CX11Surface::invalidate(CRectangleInt const& area) {
  CRectangleInt const clipped = clip(area, m_width, m_height);
  if (m_destroyed || clipped.width <= 0)
    return;
  // The server answers with Expose events for the area (the window has no background, so what
  // it shows stays until painted): repaints requested here and those of the window system meet
  // in one place and are painted together. An unmapped window gets its Expose when it maps.
  XClearArea(m_connection->display, m_window, clipped.x, clipped.y, unsigned(clipped.width), unsigned(clipped.height), True);
  m_connection->scheduleFlush();
}

void CX11Surface::addDamage(CRectangleInt const& area) {
  if (area.width <= 0 || area.height <= 0)
    return;
  for (CRectangleInt const& known : m_damage) {
    if (area.x >= known.x && area.y >= known.y && area.x + area.width <= known.x + known.width &&
        area.y + area.height <= known.y + known.height)
      return;
  }
  m_damage.push_back(area);
  if (m_damage.size() > 64) {
    CRectangleInt all;
    for (CRectangleInt const& known : m_damage)
      all = unite(all, known);
    m_damage.assign(1, all);
  }
}

bool CX11Surface::isOwnOrAncestor(Window window) const {
  return window == m_window || std::find(m_ancestors.begin(), m_ancestors.end(), window) != m_ancestors.end();
}

void CX11Surface::tellScreenChange(bool wasOnScreen) {
  bool const now = isOnScreen();
  if (now != wasOnScreen && m_sink)
    m_sink->onScreenChanged(now);
}

void CX11Surface::onVisibilityNotify(int state) {
  if (m_destroyed)
    return;
  bool const wasOnScreen = isOnScreen();
  // Only a viewable window hears of its visibility.
  m_viewable = true;
  m_covered = state == VisibilityFullyObscured;
  tellScreenChange(wasOnScreen);
}

void CX11Surface::onMapChange() {
  if (m_destroyed)
    return;
  bool const wasOnScreen = isOnScreen();
  XWindowAttributes attributes;
  std::memset(&attributes, 0, sizeof(attributes));
  CX11Desktop::CConnection& c = *m_connection;
  int const before = ignoredErrors(c.display);
  bool const known = XGetWindowAttributes(c.display, m_window, &attributes) != 0 && ignoredErrors(c.display) == before;
  m_viewable = known && attributes.map_state == IsViewable;
  // A window that becomes viewable hears how much of it is covered right after.
  if (!m_viewable)
    m_covered = false;
  tellScreenChange(wasOnScreen);
}

void CX11Surface::onExpose(CRectangleInt const& area, bool) { addDamage(clip(area, m_width, m_height)); }

void CX11Surface::paint() {
  if (!m_visible || m_destroyed || m_painting || m_damage.empty())
    return; // the damage stays until the window shows
  std::vector<CRectangleInt> damage;
  damage.swap(m_damage);
  m_painting = true;
  for (CRectangleInt const& area : damage) {
    if (m_sink && !m_destroyed)
      m_sink->onPaint(area);
  }
  m_painting = false;
  if (!m_destroyed)
    XFlush(m_connection->display);
}

void CX11Surface::putTile(uint8_t const* source, int stride, CRectangleInt const& target) {
  CX11Desktop::CConnection& c = *m_connection;
  if (c.ensureTiles()) {
    if (c.nextTile == int(c.tiles.size())) {
      // Every tile may still be read by the server: one round trip, then all are free again.
      XSync(c.display, False);
      c.nextTile = 0;
    }
    XImage* const tile = c.tiles[size_t(c.nextTile++)];
    for (int32_t y = 0; y < target.height; ++y)
      convertRow(source + size_t(y) * size_t(stride), reinterpret_cast<uint8_t*>(tile->data) + size_t(y) * size_t(tile->bytes_per_line),
                 target.width);
    XShmPutImage(c.display, m_window, m_gc, tile, 0, 0, target.x, target.y, unsigned(target.width), unsigned(target.height), False);
    return;
  }
  if (!c.plainTile) {
    c.plainPixels.assign(TileBytes, 0);
    c.plainTile = XCreateImage(c.display, c.visual, unsigned(c.depth), ZPixmap, 0, c.plainPixels.data(), TileSide, TileSide, 32,
                               TileSide * 4);
    if (!c.plainTile)
      return;
    // Written in this machine's byte order; Xlib converts when the server's differs.
    c.plainTile->byte_order = isNativeLsbFirst() ? LSBFirst : MSBFirst;
  }
  for (int32_t y = 0; y < target.height; ++y)
    convertRow(source + size_t(y) * size_t(stride), reinterpret_cast<uint8_t*>(c.plainPixels.data()) + size_t(y) * TileSide * 4,
               target.width);
  XPutImage(c.display, m_window, m_gc, c.plainTile, 0, 0, target.x, target.y, unsigned(target.width), unsigned(target.height));
}

bool CX11Surface::blit(uint8_t const* source, int stride, CRectangleInt const& area) {
  if (!m_painting || !source || m_destroyed)
    return false;
  CRectangleInt const target = clip(area, m_width, m_height);
  if (target.width <= 0)
    return true;
  for (int32_t y = target.y; y < target.y + target.height; y += TileSide) {
    for (int32_t x = target.x; x < target.x + target.width; x += TileSide) {
      CRectangleInt const piece{x, y, std::min(TileSide, target.x + target.width - x), std::min(TileSide, target.y + target.height - y)};
      putTile(source + size_t(y - area.y) * size_t(stride) + size_t(x - area.x) * 4, stride, piece);
    }
  }
  return true;
}

// The messages of the embedding protocol (XEmbed) that an embedded window sends or reads.
constexpr long kXEmbedEmbeddedNotify = 0;
constexpr long kXEmbedRequestFocus = 3;

void CX11Surface::onXEmbedMessage(XClientMessageEvent const& message) {
  if (m_params.kind == SurfaceKind::Embedded && message.data.l[1] == kXEmbedEmbeddedNotify)
    m_embedder = Window(message.data.l[3]);
}

// An embedded window asks its embedder for the keyboard (XEMBED_REQUEST_FOCUS: the embedder
// gives it the focus or forwards its keys) and, since many hosts do not speak the protocol or
// keep the focus on their own window anyway, also takes the focus itself. The window that had it
// is kept, to be given it back when typing ends.
void CX11Surface::takeKeyFocus() {
  if (m_destroyed || !canBecomeKey())
    return;
  CX11Desktop::CConnection& c = *m_connection;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(c.display, &focus, &revert);
  if (focus != m_window)
    m_focusBefore = focus > PointerRoot ? focus : 0;
  if (m_params.kind == SurfaceKind::Embedded) {
    Window const embedder = m_embedder ? m_embedder : Window(m_params.parent);
    XEvent request;
    std::memset(&request, 0, sizeof(request));
    request.xclient.type = ClientMessage;
    request.xclient.window = embedder;
    request.xclient.message_type = c.atomXEmbed;
    request.xclient.format = 32;
    request.xclient.data.l[0] = CurrentTime;
    request.xclient.data.l[1] = kXEmbedRequestFocus;
    XSendEvent(c.display, embedder, False, NoEventMask, &request);
  }
  XSetInputFocus(c.display, m_window, RevertToParent, CurrentTime);
  c.flush();
}

void CX11Surface::releaseKeyFocus() {
  Window const before = m_focusBefore;
  m_focusBefore = 0;
  if (m_destroyed || !before || !hasKeyFocus())
    return;
  // The window may have gone meanwhile: the server's refusal is one of our ignored errors.
  XSetInputFocus(m_connection->display, before, RevertToParent, CurrentTime);
  m_connection->flush();
}

bool CX11Surface::hasKeyFocus() const {
  if (m_destroyed)
    return false;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(m_connection->display, &focus, &revert);
  m_connection->scheduleDrain();
  return focus == m_window;
}

CPoint CX11Surface::getOrigin() const {
  if (m_destroyed)
    return CPoint{m_params.frame.x, m_params.frame.y};
  CX11Desktop::CConnection& c = *m_connection;
  int x = 0, y = 0;
  Window child = 0;
  Bool const same = XTranslateCoordinates(c.display, m_window, c.root, 0, 0, &x, &y, &child);
  c.scheduleDrain();
  if (!same)
    return CPoint{m_params.frame.x, m_params.frame.y};
  return CPoint{double(x), double(y)};
}

int CX11Surface::getStackIndex() const {
  if (!isOwn())
    return -1;
  auto const& stack = m_connection->stack;
  auto const it = std::find(stack.begin(), stack.end(), this);
  return it == stack.end() ? -1 : int(it - stack.begin());
}

uint32_t modifiersOf(unsigned state) {
  return ((state & ShiftMask) ? ModShift : 0u) | ((state & ControlMask) ? ModCtrl : 0u) | ((state & Mod1Mask) ? ModAlt : 0u);
}

uint32_t buttonsOf(unsigned state) {
  return ((state & Button1Mask) ? ButtonLeft : 0u) | ((state & Button2Mask) ? ButtonMiddle : 0u) |
         ((state & Button3Mask) ? ButtonRight : 0u);
}

uint32_t buttonBit(unsigned button) {
  return button == 1 ? ButtonLeft : button == 2 ? ButtonMiddle : button == 3 ? ButtonRight : 0u;
}

uint64_t nowMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void CX11Surface::onPointerEvent(XEvent& event) {
  if (m_destroyed || !m_sink)
    return;
  CX11Desktop::CConnection& c = *m_connection;
  CMouseInput input;
  if (event.type == ButtonPress || event.type == ButtonRelease) {
    XButtonEvent const& b = event.xbutton;
    input.position = CPoint{double(b.x_root), double(b.y_root)};
    input.modifiers = modifiersOf(b.state);
    bool const press = event.type == ButtonPress;
    if (b.button == 4 || b.button == 5) { // the wheel: one step per press
      if (!press)
        return;
      input.type = CMouseInput::Type::Wheel;
      input.wheelDelta = b.button == 4 ? 1 : -1;
      input.buttons = buttonsOf(b.state);
      m_sink->onMouse(input);
      return;
    }
    if (b.button != 1 && b.button != 2 && b.button != 3 && b.button != 8 && b.button != 9)
      return; // the horizontal wheel and others
    input.type = press ? CMouseInput::Type::Press : CMouseInput::Type::Release;
    input.button = int(b.button);
    // The state is the one before the event: the button itself changes with it.
    input.buttons = press ? (buttonsOf(b.state) | buttonBit(b.button)) : (buttonsOf(b.state) & ~buttonBit(b.button));
    if (press) {
      uint64_t const time = b.time ? uint64_t(b.time) : nowMilliseconds();
      bool const again = c.clickCount > 0 && b.button == c.lastButton && time - c.lastPressTime <= 400 &&
                         std::abs(b.x_root - c.lastPressX) <= 4 && std::abs(b.y_root - c.lastPressY) <= 4;
      c.clickCount = again ? c.clickCount + 1 : 1;
      c.lastButton = b.button;
      c.lastPressTime = time;
      c.lastPressX = b.x_root;
      c.lastPressY = b.y_root;
      input.clickCount = c.clickCount;
    }
    m_sink->onMouse(input);
    return;
  }
  if (event.type == MotionNotify) {
    XMotionEvent const& m = event.xmotion;
    input.type = CMouseInput::Type::Move;
    input.position = CPoint{double(m.x_root), double(m.y_root)};
    input.modifiers = modifiersOf(m.state);
    input.buttons = buttonsOf(m.state);
    m_sink->onMouse(input);
    return;
  }
  XCrossingEvent const& e = event.xcrossing;
  input.position = CPoint{double(e.x_root), double(e.y_root)};
  input.modifiers = modifiersOf(e.state);
  input.buttons = buttonsOf(e.state);
  if (event.type == EnterNotify)
    m_sink->onEnter(input);
  else if (e.mode == NotifyNormal)
    m_sink->onExit(input);
}

// The keys that the framework names by its own codes; others report their text.
uint32_t frameworkKeyCode(KeySym keysym) {
  switch (keysym) {
  case XK_BackSpace: return 0x7F04;
  case XK_Tab:
  case XK_ISO_Left_Tab: return 0x7F05;
  case XK_Return:
  case XK_KP_Enter: return 0x7F06;
  case XK_Escape: return 0x7F01;
  case XK_Delete:
  case XK_KP_Delete: return 0x7F03;
  case XK_Home:
  case XK_KP_Home: return 0x7F07;
  case XK_End:
  case XK_KP_End: return 0x7F08;
  case XK_Prior:
  case XK_KP_Prior: return 0x7F09;
  case XK_Next:
  case XK_KP_Next: return 0x7F0A;
  case XK_Left:
  case XK_KP_Left: return 0x7F0B;
  case XK_Right:
  case XK_KP_Right: return 0x7F0C;
  case XK_Up:
  case XK_KP_Up: return 0x7F0D;
  case XK_Down:
  case XK_KP_Down: return 0x7F0E;
  default: return 0;
  }
}

void CX11Surface::onKeyEvent(XKeyEvent& event) {
  if (m_destroyed || !m_sink)
    return;
  CKeyInput input;
  input.isPress = event.type == KeyPress;
  input.modifiers = modifiersOf(event.state);
  // The character without Control: Ctrl+A is "A" with Ctrl, not a control character.
  XKeyEvent plain = event;
  plain.state &= ~unsigned(ControlMask);
  char text[16] = {0};
  KeySym keysym = 0;
  int const length = XLookupString(&plain, text, int(sizeof(text) - 1), &keysym, nullptr);
  uint32_t code = frameworkKeyCode(keysym);
  if (!code) {
    if (length > 0) {
      code = uint8_t(text[0]); // Latin-1: the byte is the character
      char utf8[3] = {0, 0, 0};
      if (code < 0x80) {
        utf8[0] = char(code);
      } else {
        utf8[0] = char(0xC0 | (code >> 6));
        utf8[1] = char(0x80 | (code & 0x3F));
      }
      input.text = utf8;
    } else if (keysym >= 0x1000100 && keysym <= 0x110FFFF) {
      uint32_t const unicode = uint32_t(keysym - 0x1000000);
      // The first UTF-16 unit: the high surrogate beyond the basic plane.
      code = unicode < 0x10000 ? unicode : 0xD800 + ((unicode - 0x10000) >> 10);
    }
  }
  input.keycode = code;
  m_sink->onKey(input);
}

void CX11Surface::onDestroyNotify() {
  if (m_destroyed)
    return;
  m_destroyed = true;
  m_visible = false;
  auto& stack = m_connection->stack;
  stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
  if (m_sink)
    m_sink->onDestroyed();
}

void CX11Surface::applyCursor() {
  if (m_destroyed)
    return;
  CX11Desktop::CConnection& c = *m_connection;
  if (c.pointerHidden && c.blankCursor)
    XDefineCursor(c.display, m_window, c.blankCursor);
  else
    XUndefineCursor(c.display, m_window);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The desktop

std::unique_ptr<CX11Desktop> CX11Desktop::open(std::string const& displayName, std::string& error, CRunLoopRef const& ownLoop) {
  CRunLoopRef loop = ownLoop.isAlive() ? ownLoop : CRunLoopRef::current();
  if (!loop.isAlive()) {
    error = "The display needs the run loop of the user-interface thread.";
    return nullptr;
  }
  Display* const display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!display) {
    error = "Unable to open the display '" + (displayName.empty() ? std::string("$DISPLAY") : displayName) + "'.";
    return nullptr;
  }
  registerDisplay(display);
  auto connection = std::make_shared<CConnection>();
  connection->display = display;
  connection->screen = DefaultScreen(display);
  connection->root = RootWindow(display, connection->screen);
  // Frames are written as 32-bit pixels 0x00RRGGBB: the visual must be TrueColor of depth 24 or
  // 32 with exactly that layout. The default visual when it has it, else another of the screen.
  auto fits = [display](Visual const* visual, int depth) {
    if (!visual || visual->c_class != TrueColor || (depth != 24 && depth != 32) || visual->red_mask != 0xff0000ul ||
        visual->green_mask != 0xff00ul || visual->blue_mask != 0xfful)
      return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    bool found = false;
    for (int i = 0; formats && i < count; ++i)
      found = found || (formats[i].depth == depth && formats[i].bits_per_pixel == 32);
    if (formats)
      XFree(formats);
    return found;
  };
  Visual* const defaultVisual = DefaultVisual(display, connection->screen);
  connection->visual = defaultVisual;
  connection->depth = DefaultDepth(display, connection->screen);
  connection->colormap = DefaultColormap(display, connection->screen);
  if (!fits(defaultVisual, connection->depth)) {
    XVisualInfo found;
    std::memset(&found, 0, sizeof(found));
    if ((XMatchVisualInfo(display, connection->screen, 24, TrueColor, &found) && fits(found.visual, found.depth)) ||
        (XMatchVisualInfo(display, connection->screen, 32, TrueColor, &found) && fits(found.visual, found.depth))) {
      connection->visual = found.visual;
      connection->depth = found.depth;
      connection->colormap = XCreateColormap(display, connection->root, found.visual, AllocNone);
    } else {
      char const* const kind = defaultVisual->c_class == TrueColor ? "TrueColor" : "non-TrueColor";
      error = "The display's visual is not supported (" + std::string(kind) + ", depth " +
              std::to_string(connection->depth) +
              "): the editor needs a 24- or 32-bit TrueColor visual with 8-bit red, green and blue in 32-bit pixels.";
      return nullptr; // the connection closes with its last reference
    }
  }
  // Shared memory holds pixels in the server's byte order as we write them: only a server of
  // this machine's order can read our tiles directly.
  connection->offersSharedMemory =
      XShmQueryExtension(display) == True && ImageByteOrder(display) == (isNativeLsbFirst() ? LSBFirst : MSBFirst);
  connection->atomMotifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  connection->atomWindowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  connection->atomWmState = XInternAtom(display, "_NET_WM_STATE", False);
  connection->atomStateModal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
  connection->atomStateAbove = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  connection->atomWorkArea = XInternAtom(display, "_NET_WORKAREA", False);
  connection->atomCurrentDesktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  connection->atomDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  connection->atomProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
  connection->atomClipboard = XInternAtom(display, "CLIPBOARD", False);
  connection->atomUtf8 = XInternAtom(display, "UTF8_STRING", False);
  connection->atomTargets = XInternAtom(display, "TARGETS", False);
  connection->atomTransfer = XInternAtom(display, "MERIVANE_CLIPBOARD", False);
  connection->atomXEmbed = XInternAtom(display, "_XEMBED", False);
  connection->clipboardWindow = XCreateWindow(display, connection->root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
  // An invisible pointer for the hidden state.
  char const empty[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  Pixmap const blank = XCreateBitmapFromData(display, connection->root, empty, 8, 8);
  if (blank) {
    XColor black;
    std::memset(&black, 0, sizeof(black));
    connection->blankCursor = XCreatePixmapCursor(display, blank, blank, &black, &black, 0, 0);
    XFreePixmap(display, blank);
  }
  {
    std::lock_guard<std::mutex> lock(liveSync());
    connection->id = NextConnectionId++;
    liveConnections()[connection->id] = connection.get();
  }
  connection->loop = loop;
  connection->watch = loop.addWatch(ConnectionNumber(display), &CConnection::onReadable, connection.get());
  if (!connection->watch) {
    error = "Unable to watch the display's connection.";
    return nullptr; // the connection closes with its last reference
  }
  connection->clipboard.reset(new CX11Clipboard(*connection));
  std::unique_ptr<CX11Desktop> desktop(new CX11Desktop(std::move(connection)));
  liveDesktops().push_back(desktop.get());
  if (!current()) {
    setCurrent(desktop.get());
    installClipboardBackend(desktop->m_connection->clipboard.get());
  }
  return desktop;
}

CX11Desktop::CX11Desktop(std::shared_ptr<CConnection> connection) : m_connection(std::move(connection)) {}

CX11Desktop::~CX11Desktop() {
  auto& live = liveDesktops();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  if (current() == this) {
    setCurrent(live.empty() ? nullptr : live.front());
    installClipboardBackend(live.empty() ? nullptr : live.front()->m_connection->clipboard.get());
  }
  if (m_connection->pointerHidden)
    showPointer();
  m_connection->flush();
}

CPoint CX11Desktop::getPointer() const {
  CConnection& c = *m_connection;
  Window rootReturn = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(c.display, c.root, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask);
  c.scheduleDrain();
  return CPoint{double(rootX), double(rootY)};
}

uint32_t CX11Desktop::getModifiers() const {
  CConnection& c = *m_connection;
  Window rootReturn = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(c.display, c.root, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask);
  c.scheduleDrain();
  return ((mask & ShiftMask) ? ModShift : 0u) | ((mask & ControlMask) ? ModCtrl : 0u) | ((mask & Mod1Mask) ? ModAlt : 0u);
}

uint32_t CX11Desktop::getButtons() const {
  CConnection& c = *m_connection;
  Window rootReturn = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(c.display, c.root, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask);
  c.scheduleDrain();
  return ((mask & Button1Mask) ? ButtonLeft : 0u) | ((mask & Button2Mask) ? ButtonMiddle : 0u) |
         ((mask & Button3Mask) ? ButtonRight : 0u);
}

void CX11Desktop::warpPointer(CPoint const& position) {
  CConnection& c = *m_connection;
  XWarpPointer(c.display, 0, c.root, 0, 0, 0, 0, int(std::lround(position.x)), int(std::lround(position.y)));
  c.flush();
}

void CX11Desktop::hidePointer() {
  m_connection->pointerHidden = true;
  for (auto* surface : m_connection->surfaces)
    static_cast<CX11Surface*>(surface)->applyCursor();
  m_connection->flush();
}

void CX11Desktop::showPointer() {
  m_connection->pointerHidden = false;
  for (auto* surface : m_connection->surfaces)
    static_cast<CX11Surface*>(surface)->applyCursor();
  m_connection->flush();
}

std::vector<CScreen> CX11Desktop::getScreens() const {
  CConnection& c = *m_connection;
  CScreen main;
  main.frame = CRectangle{0.0, 0.0, double(DisplayWidth(c.display, c.screen)), double(DisplayHeight(c.display, c.screen))};
  main.visibleFrame = main.frame;
  // The work area of the current desktop, within the screen.
  long desktopIndex = 0;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(c.display, c.root, c.atomCurrentDesktop, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == 0 &&
      data) {
    if (type == XA_CARDINAL && format == 32 && count == 1)
      desktopIndex = reinterpret_cast<long*>(data)[0];
    XFree(data);
    data = nullptr;
  }
  if (desktopIndex < 0 || desktopIndex > 64)
    desktopIndex = 0;
  if (XGetWindowProperty(c.display, c.root, c.atomWorkArea, desktopIndex * 4, 4, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == 0 &&
      data) {
    if (type == XA_CARDINAL && format == 32 && count == 4) {
      long const* area = reinterpret_cast<long*>(data);
      CRectangle const& f = main.frame;
      double const left = std::max(double(area[0]), f.x);
      double const top = std::max(double(area[1]), f.y);
      double const right = std::min(double(area[0] + area[2]), f.x + f.width);
      double const bottom = std::min(double(area[1] + area[3]), f.y + f.height);
      if (right > left && bottom > top)
        main.visibleFrame = CRectangle{left, top, right - left, bottom - top};
    }
    XFree(data);
  }
  c.scheduleDrain();
  return std::vector<CScreen>{main};
}

std::unique_ptr<CSurface> CX11Desktop::createSurface(CSurfaceParams const& params, CSurfaceSink* sink) {
  if (params.kind == SurfaceKind::Embedded && params.parent == 0)
    return nullptr;
  std::unique_ptr<CX11Surface> surface(new CX11Surface(m_connection, params, sink));
  if (!surface->create())
    return nullptr;
  return surface;
}

CFileChooser& CX11Desktop::getFileChooser() { return systemFileChooser(); }

CProgramLauncher& CX11Desktop::getLauncher() { return systemLauncher(); }

void CX11Desktop::sync() {
  XSync(m_connection->display, False);
  dispatchPending();
}

void CX11Desktop::dispatchPending() { m_connection->dispatchPending(); }

int CX11Desktop::getDescriptor() const { return ConnectionNumber(m_connection->display); }

bool CX11Desktop::usesSharedMemory() const {
  CConnection& c = *m_connection;
  return c.offersSharedMemory && c.allowSharedMemory && !c.tilesFailed;
}

void CX11Desktop::allowSharedMemory(bool allow) {
  CConnection& c = *m_connection;
  c.allowSharedMemory = allow;
  if (!allow)
    c.releaseTiles();
}

unsigned long CX11Desktop::getRequestCount() const { return XNextRequest(m_connection->display) - 1; }

int CX11Desktop::getIgnoredErrorCount() const { return ignoredErrors(m_connection->display); }

} // namespace platform
} // namespace qel
