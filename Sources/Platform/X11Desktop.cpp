#include "Platform/X11Desktop.h"

// Xlib's headers come last: their macros (None, Bool, Status, Success) must not reach ours.
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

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

// One colour channel of the visual: where its bits sit and how many there are.
struct CChannel {
  int shift = 0;
  int bits = 8;
  void fromMask(unsigned long mask) {
    shift = 0;
    bits = 0;
    if (!mask)
      return;
    while (!(mask & 1ul)) {
      mask >>= 1;
      ++shift;
    }
    while (mask & 1ul) {
      mask >>= 1;
      ++bits;
    }
  }
  unsigned long place(uint8_t value) const {
    unsigned long v = value;
    v = bits <= 8 ? v >> (8 - bits) : v << (bits - 8);
    return v << shift;
  }
};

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
  CChannel red, green, blue;
  bool hasSharedMemory = false;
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
  void raise() override;
  void invalidate(CRectangleInt const& area) override;
  bool blit(uint8_t const* pixels, int stride, CRectangleInt const& area) override;
  void takeKeyFocus() override;
  bool hasKeyFocus() const override;
  uintptr_t getHandle() const override { return uintptr_t(m_window); }
  CPoint getOrigin() const override;
  int getStackIndex() const override;

  void onExpose(CRectangleInt const& area, bool isLast);
  void onPointerEvent(XEvent& event);
  void onKeyEvent(XKeyEvent& event);
  void onDestroyNotify();
  void paint();
  void applyCursor();
  Window window() const { return m_window; }
  bool isDestroyed() const { return m_destroyed; }
  int id() const { return m_id; }
  static void runPaint(void* context, int64_t value);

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
  int m_id = 0;
  int m_width = 0;
  int m_height = 0;
  bool m_visible = false;
  bool m_destroyed = false;
  bool m_painting = false;
  bool m_paintPosted = false;
  CRectangleInt m_damage;
  std::vector<char> m_buffer;
  // The window's pixels in memory shared with the server (MIT-SHM), when it offers it: blits
  // write there and one request per paint copies what changed. The server may read it until
  // the next round trip, which comes before the next write.
  bool ensureSharedImage();
  void releaseSharedImage();
  XShmSegmentInfo m_shm{};
  XImage* m_shmImage = nullptr;
  CRectangleInt m_shmDirty;
  bool m_shmInFlight = false;
};

int64_t taskValue(int connection, int surface) { return (int64_t(connection) << 32) | int64_t(uint32_t(surface)); }

CX11Desktop::CConnection* findConnection(int id) {
  std::lock_guard<std::mutex> lock(liveSync());
  auto const it = liveConnections().find(id);
  return it == liveConnections().end() ? nullptr : it->second;
}

} // namespace

CX11Desktop::CConnection::~CConnection() {
  loop.removeWatch(watch);
  {
    std::lock_guard<std::mutex> lock(liveSync());
    liveConnections().erase(id);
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
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    dispatch(event);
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
                          FocusChangeMask;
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
  if (isOwn())
    setWindowManagerHints();
  c.surfaces.push_back(this);
  applyCursor();
  XFlush(c.display);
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
  releaseSharedImage();
  if (m_gc)
    XFreeGC(c.display, m_gc);
  if (m_window && !m_destroyed)
    XDestroyWindow(c.display, m_window);
  XFlush(c.display);
}

void CX11Surface::setFrame(CRectangle const& frame) {
  m_params.frame = frame;
  if (m_destroyed)
    return;
  int const width = pixels(frame.width);
  int const height = pixels(frame.height);
  bool const resized = width != m_width || height != m_height;
  m_width = width;
  m_height = height;
  XMoveResizeWindow(m_connection->display, m_window, int(std::lround(frame.x)), int(std::lround(frame.y)),
                    unsigned(width), unsigned(height));
  setSizeHints();
  XFlush(m_connection->display);
  if (resized)
    invalidate(CRectangleInt{0, 0, m_width, m_height});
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
  XFlush(m_connection->display);
  invalidate(CRectangleInt{0, 0, m_width, m_height});
}

void CX11Surface::hide() {
  if (m_destroyed || !m_visible)
    return;
  m_visible = false;
  auto& stack = m_connection->stack;
  stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
  XUnmapWindow(m_connection->display, m_window);
  XFlush(m_connection->display);
}

void CX11Surface::raise() {
  if (m_destroyed)
    return;
  XRaiseWindow(m_connection->display, m_window);
  if (isOwn() && m_visible)
    m_connection->restack(this);
  XFlush(m_connection->display);
}

void CX11Surface::invalidate(CRectangleInt const& area) {
  CRectangleInt const clipped = clip(area, m_width, m_height);
  if (m_destroyed || clipped.width <= 0)
    return;
  m_damage = unite(m_damage, clipped);
  if (!m_paintPosted)
    m_paintPosted = m_connection->loop.post(&CX11Surface::runPaint, nullptr, taskValue(m_connection->id, m_id));
}

void CX11Surface::onExpose(CRectangleInt const& area, bool isLast) {
  m_damage = unite(m_damage, clip(area, m_width, m_height));
  if (isLast)
    paint();
}

void CX11Surface::runPaint(void*, int64_t value) {
  CX11Desktop::CConnection* const connection = findConnection(int(value >> 32));
  if (!connection)
    return;
  for (CX11Surface* surface : connection->surfaces) {
    if (surface->m_id == int(value & 0xFFFFFFFF)) {
      surface->m_paintPosted = false;
      surface->paint();
      return;
    }
  }
}

void CX11Surface::paint() {
  CRectangleInt const damage = m_damage;
  if (!m_visible || m_destroyed || m_painting || damage.width <= 0 || damage.height <= 0)
    return; // the damage stays until the window shows
  m_damage = CRectangleInt{};
  m_painting = true;
  if (m_sink)
    m_sink->onPaint(damage);
  m_painting = false;
  if (m_destroyed)
    return;
  CRectangleInt const dirty = m_shmDirty;
  if (m_shmImage && dirty.width > 0 && dirty.height > 0) {
    XShmPutImage(m_connection->display, m_window, m_gc, m_shmImage, dirty.x, dirty.y, dirty.x, dirty.y,
                 unsigned(dirty.width), unsigned(dirty.height), False);
    m_shmInFlight = true;
  }
  m_shmDirty = CRectangleInt{};
  XFlush(m_connection->display);
}

bool CX11Surface::ensureSharedImage() {
  CX11Desktop::CConnection& c = *m_connection;
  if (!c.hasSharedMemory)
    return false;
  if (m_shmImage && m_shmImage->width == m_width && m_shmImage->height == m_height) {
    if (m_shmInFlight) {
      XSync(c.display, False); // the server has read what the last paint sent
      m_shmInFlight = false;
    }
    return true;
  }
  releaseSharedImage();
  uint32_t const one = 1;
  int const native = *reinterpret_cast<uint8_t const*>(&one) ? LSBFirst : MSBFirst;
  XImage* image = XShmCreateImage(c.display, c.visual, unsigned(c.depth), ZPixmap, nullptr, &m_shm, unsigned(m_width),
                                  unsigned(m_height));
  if (!image || image->bits_per_pixel != 32 || image->byte_order != native) {
    if (image)
      XDestroyImage(image);
    c.hasSharedMemory = false; // this server's layout is written the plain way
    return false;
  }
  m_shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(image->height), IPC_CREAT | 0600);
  void* const address = m_shm.shmid >= 0 ? shmat(m_shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
  if (address == reinterpret_cast<void*>(-1)) {
    if (m_shm.shmid >= 0)
      shmctl(m_shm.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    c.hasSharedMemory = false;
    return false;
  }
  m_shm.shmaddr = image->data = static_cast<char*>(address);
  m_shm.readOnly = False;
  int const before = ignoredErrors(c.display);
  Bool const attached = XShmAttach(c.display, &m_shm);
  XSync(c.display, False);
  // Marked for removal at once: it goes when both sides have let it go, also after a crash.
  shmctl(m_shm.shmid, IPC_RMID, nullptr);
  if (!attached || ignoredErrors(c.display) != before) {
    // A server on another machine cannot share memory with us.
    shmdt(m_shm.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    m_shm = XShmSegmentInfo{};
    c.hasSharedMemory = false;
    return false;
  }
  m_shmImage = image;
  m_shmInFlight = false;
  return true;
}

void CX11Surface::releaseSharedImage() {
  if (!m_shmImage)
    return;
  CX11Desktop::CConnection& c = *m_connection;
  XShmDetach(c.display, &m_shm);
  XSync(c.display, False);
  shmdt(m_shm.shmaddr);
  m_shmImage->data = nullptr;
  XDestroyImage(m_shmImage);
  m_shmImage = nullptr;
  m_shm = XShmSegmentInfo{};
  m_shmDirty = CRectangleInt{};
  m_shmInFlight = false;
}

bool CX11Surface::blit(uint8_t const* source, int stride, CRectangleInt const& area) {
  if (!m_painting || !source || m_destroyed)
    return false;
  CRectangleInt const target = clip(area, m_width, m_height);
  if (target.width <= 0)
    return true;
  CX11Desktop::CConnection& c = *m_connection;
  if (ensureSharedImage()) {
    for (int32_t y = 0; y < target.height; ++y) {
      uint8_t const* from = source + size_t(target.y - area.y + y) * size_t(stride) + size_t(target.x - area.x) * 4;
      char* row = m_shmImage->data + size_t(target.y + y) * size_t(m_shmImage->bytes_per_line) + size_t(target.x) * 4;
      for (int32_t x = 0; x < target.width; ++x, from += 4) {
        uint32_t const value = uint32_t(c.red.place(from[0]) | c.green.place(from[1]) | c.blue.place(from[2]));
        std::memcpy(row + size_t(x) * 4, &value, 4);
      }
    }
    m_shmDirty = unite(m_shmDirty, target);
    return true;
  }
  XImage* image = XCreateImage(c.display, c.visual, unsigned(c.depth), ZPixmap, 0, nullptr, unsigned(target.width),
                               unsigned(target.height), 32, 0);
  if (!image)
    return false;
  m_buffer.resize(size_t(image->bytes_per_line) * size_t(target.height));
  image->data = m_buffer.data();
  bool const direct = image->bits_per_pixel == 32;
  if (direct) {
    // Written in this machine's byte order; Xlib converts if the server's differs.
    uint32_t const one = 1;
    image->byte_order = *reinterpret_cast<uint8_t const*>(&one) ? LSBFirst : MSBFirst;
  }
  for (int32_t y = 0; y < target.height; ++y) {
    uint8_t const* from = source + size_t(target.y - area.y + y) * size_t(stride) + size_t(target.x - area.x) * 4;
    char* row = m_buffer.data() + size_t(y) * size_t(image->bytes_per_line);
    for (int32_t x = 0; x < target.width; ++x, from += 4) {
      unsigned long const pixel = c.red.place(from[0]) | c.green.place(from[1]) | c.blue.place(from[2]);
      if (direct) {
        uint32_t const value = uint32_t(pixel);
        std::memcpy(row + size_t(x) * 4, &value, 4);
      } else {
        XPutPixel(image, x, y, pixel);
      }
    }
  }
  XPutImage(c.display, m_window, m_gc, image, 0, 0, target.x, target.y, unsigned(target.width), unsigned(target.height));
  image->data = nullptr; // the buffer is ours
  XDestroyImage(image);
  return true;
}

void CX11Surface::takeKeyFocus() {
  if (m_destroyed || !canBecomeKey())
    return;
  XSetInputFocus(m_connection->display, m_window, RevertToParent, CurrentTime);
  XFlush(m_connection->display);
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

std::unique_ptr<CX11Desktop> CX11Desktop::open(std::string const& displayName, std::string& error) {
  CRunLoopRef loop = CRunLoopRef::current();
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
  // A true-colour visual of 24 bits or more when the default one is not.
  XVisualInfo wanted;
  std::memset(&wanted, 0, sizeof(wanted));
  wanted.screen = connection->screen;
  wanted.c_class = TrueColor;
  Visual* const defaultVisual = DefaultVisual(display, connection->screen);
  connection->visual = defaultVisual;
  connection->depth = DefaultDepth(display, connection->screen);
  connection->colormap = DefaultColormap(display, connection->screen);
  if (defaultVisual->c_class != TrueColor || connection->depth < 24) {
    XVisualInfo found;
    if (XMatchVisualInfo(display, connection->screen, 24, TrueColor, &found)) {
      connection->visual = found.visual;
      connection->depth = found.depth;
      connection->colormap = XCreateColormap(display, connection->root, found.visual, AllocNone);
    }
  }
  connection->hasSharedMemory = XShmQueryExtension(display) == True;
  connection->red.fromMask(connection->visual->red_mask);
  connection->green.fromMask(connection->visual->green_mask);
  connection->blue.fromMask(connection->visual->blue_mask);
  connection->atomMotifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  connection->atomWindowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  connection->atomWmState = XInternAtom(display, "_NET_WM_STATE", False);
  connection->atomStateModal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
  connection->atomStateAbove = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  connection->atomWorkArea = XInternAtom(display, "_NET_WORKAREA", False);
  connection->atomCurrentDesktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  connection->atomDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  connection->atomProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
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
  std::unique_ptr<CX11Desktop> desktop(new CX11Desktop(std::move(connection)));
  liveDesktops().push_back(desktop.get());
  if (!current())
    setCurrent(desktop.get());
  return desktop;
}

CX11Desktop::CX11Desktop(std::shared_ptr<CConnection> connection) : m_connection(std::move(connection)) {}

CX11Desktop::~CX11Desktop() {
  auto& live = liveDesktops();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  if (current() == this)
    setCurrent(live.empty() ? nullptr : live.front());
  if (m_connection->pointerHidden)
    showPointer();
  XFlush(m_connection->display);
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
  XFlush(c.display);
}

void CX11Desktop::hidePointer() {
  m_connection->pointerHidden = true;
  for (auto* surface : m_connection->surfaces)
    static_cast<CX11Surface*>(surface)->applyCursor();
  XFlush(m_connection->display);
}

void CX11Desktop::showPointer() {
  m_connection->pointerHidden = false;
  for (auto* surface : m_connection->surfaces)
    static_cast<CX11Surface*>(surface)->applyCursor();
  XFlush(m_connection->display);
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

bool CX11Desktop::usesSharedMemory() const { return m_connection->hasSharedMemory; }

int CX11Desktop::getIgnoredErrorCount() const { return ignoredErrors(m_connection->display); }

} // namespace platform
} // namespace qel
