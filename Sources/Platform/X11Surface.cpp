#include "Platform/X11Connection.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {
namespace platform {

namespace {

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

// A protocol message of two values to a window of another client (XEmbed, WM_PROTOCOLS).
void sendClientMessage(Display* display, Window to, Atom type, long first, long second) {
  XEvent message;
  std::memset(&message, 0, sizeof(message));
  message.xclient.type = ClientMessage;
  message.xclient.window = to;
  message.xclient.message_type = type;
  message.xclient.format = 32;
  message.xclient.data.l[0] = first;
  message.xclient.data.l[1] = second;
  XSendEvent(display, to, False, NoEventMask, &message);
}

uint64_t nowMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

} // namespace

bool isNativeLsbFirst() {
  uint32_t const one = 1;
  return *reinterpret_cast<uint8_t const*>(&one) != 0;
}

// ---------------------------------------------------------------------------------------------
// The tiles of a connection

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

// ---------------------------------------------------------------------------------------------
// Surfaces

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
  m_width = pixels(frame.width);
  m_height = pixels(frame.height);
  // The hints first: a window manager holds a window to the sizes they allow.
  setSizeHints();
  XMoveResizeWindow(m_connection->display, m_window, int(std::lround(frame.x)), int(std::lround(frame.y)),
                    unsigned(m_width), unsigned(m_height));
  // A grown window's new area comes back as Expose (north-west gravity keeps the rest).
  m_connection->flush();
}

void CX11Surface::setSize(double width, double height) {
  m_params.frame.width = width;
  m_params.frame.height = height;
  if (m_destroyed)
    return;
  m_width = pixels(width);
  m_height = pixels(height);
  setSizeHints();
  XResizeWindow(m_connection->display, m_window, unsigned(m_width), unsigned(m_height));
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
// keep the focus on their own window anyway, also takes the focus itself. The focus it had is
// kept, to be given back when typing ends: a window, or the pointer root or none, which is what a
// display without a window manager has, with its reversion.
void CX11Surface::takeKeyFocus() {
  if (m_destroyed || !canBecomeKey())
    return;
  CX11Desktop::CConnection& c = *m_connection;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(c.display, &focus, &revert);
  if (focus != m_window) {
    m_focusBefore = focus;
    m_focusRevertBefore = revert;
    m_hasFocusBefore = true;
    m_focusBeforeHoldsThis = isOwnOrAncestor(focus);
  }
  if (m_params.kind == SurfaceKind::Embedded) {
    Window const embedder = m_embedder ? m_embedder : Window(m_params.parent);
    sendClientMessage(c.display, embedder, c.atomXEmbed, CurrentTime, kXEmbedRequestFocus);
  }
  XSetInputFocus(c.display, m_window, RevertToParent, CurrentTime);
  c.flush();
}

void CX11Surface::releaseKeyFocus() {
  bool const kept = m_hasFocusBefore;
  m_hasFocusBefore = false;
  if (m_destroyed || !kept || !hasKeyFocus())
    return;
  CX11Desktop::CConnection& c = *m_connection;
  // A window may have gone meanwhile: the server's refusal is one of our ignored errors.
  XSetInputFocus(c.display, m_focusBefore, m_focusRevertBefore, CurrentTime);
  if (m_focusBeforeHoldsThis)
    askToTakeFocus(m_focusBefore);
  c.flush();
}

// The window manager focuses the host's top-level window for a click and asks it to take the
// focus (WM_TAKE_FOCUS), upon which its toolkit moves the focus to a window of its own inside it,
// where the host's keys work. The click that takes the keyboard for a box comes first, so that
// move never happens: the top-level window is asked again, as the window manager asks it, once
// the keyboard is back. Only a window that takes the focus this way is asked.
void CX11Surface::askToTakeFocus(Window top) {
  CX11Desktop::CConnection& c = *m_connection;
  Atom* protocols = nullptr;
  int count = 0;
  int const before = ignoredErrors(c.display);
  bool takesFocus = false;
  if (XGetWMProtocols(c.display, top, &protocols, &count)) {
    takesFocus = ignoredErrors(c.display) == before && std::find(protocols, protocols + count, c.atomTakeFocus) != protocols + count;
    XFree(protocols);
  }
  if (takesFocus)
    sendClientMessage(c.display, top, c.atomProtocols, long(c.atomTakeFocus), CurrentTime);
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

// An own window is undecorated (see setWindowManagerHints): it is its own outer frame. An embedded
// window stands in the window that is a child of the root: the manager's frame window where the
// manager reparents its clients, else the host's top-level itself, around which a manager that
// draws its frame without a window of its own tells its extents (_NET_FRAME_EXTENTS).
CRectangle CX11Surface::getOuterFrame() const {
  CRectangle const own = CSurface::getOuterFrame();
  if (isOwn() || m_destroyed)
    return own;
  CX11Desktop::CConnection& c = *m_connection;
  Display* const d = c.display;
  Window top = m_window;
  bool underRoot = false;
  for (int depth = 0; depth < 64 && !underRoot; ++depth) {
    Window rootReturn = 0, parentReturn = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, top, &rootReturn, &parentReturn, &children, &count))
      break;
    if (children)
      XFree(children);
    if (!parentReturn)
      break;
    underRoot = parentReturn == rootReturn;
    if (!underRoot)
      top = parentReturn;
  }
  XWindowAttributes a;
  if (!underRoot || top == m_window || !XGetWindowAttributes(d, top, &a)) {
    c.scheduleDrain();
    return own;
  }
  // The border drawn around the window is part of what the user sees of it.
  double const border = double(a.border_width);
  CRectangle outer{double(a.x), double(a.y), double(a.width) + 2.0 * border, double(a.height) + 2.0 * border};
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, top, c.atomFrameExtents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) == 0 &&
      data) {
    long const* extents = reinterpret_cast<long*>(data);
    // Left, right, top, bottom; a manager's frame is never larger than a screen.
    bool const sane = type == XA_CARDINAL && format == 32 && count == 4 &&
                      std::all_of(extents, extents + 4, [](long e) { return e >= 0 && e <= 4096; });
    if (sane)
      outer = CRectangle{outer.x - double(extents[0]), outer.y - double(extents[2]),
                         outer.width + double(extents[0] + extents[1]), outer.height + double(extents[2] + extents[3])};
    XFree(data);
  }
  c.scheduleDrain();
  // Whatever the server says, the outer frame holds the window itself.
  outer.expandBy(own);
  return outer;
}

int CX11Surface::getStackIndex() const {
  if (!isOwn())
    return -1;
  auto const& stack = m_connection->stack;
  auto const it = std::find(stack.begin(), stack.end(), this);
  return it == stack.end() ? -1 : int(it - stack.begin());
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
      int const near = CX11Desktop::kDoubleClickDistance;
      bool const again = c.clickCount > 0 && b.button == c.lastButton &&
                         time - c.lastPressTime <= CX11Desktop::kDoubleClickMilliseconds &&
                         std::abs(b.x_root - c.lastPressX) <= near && std::abs(b.y_root - c.lastPressY) <= near;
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

} // namespace platform
} // namespace qel
