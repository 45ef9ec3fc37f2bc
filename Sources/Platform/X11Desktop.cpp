/*
 * Opens displays and answers for the desktop as a whole: pointer, held keys, screen area and new
 * surfaces. open() prepares a connection in steps, from error counting over the visual and the
 * atoms to the run loop's watch, and a failed step drops the connection, whose destructor undoes
 * what was done. The open desktops stand in one list for the process; the current one also
 * provides the installed clipboard, and both roles pass on when it is destroyed. Surfaces share
 * the connection, so it can outlive its desktop.
 */
#include "Platform/X11Connection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {
namespace platform {

namespace {

// The desktops in opening order, so that the process's desktop passes to the next one.
std::vector<CX11Desktop*>& liveDesktops() {
  // The pointers are not owned: open() adds a desktop, and its destructor takes it out.
  static std::vector<CX11Desktop*> live;
  return live;
}

// Where the pointer is on the root window, and the keys and buttons held.
struct CPointerState {
  int x = 0, y = 0;
  unsigned mask = 0;
};

// Costs a round trip to the server. The position relative to the queried window is discarded, as
// that window is the root and state already has the root's coordinates. Events that came with the
// reply are left to the drain.
CPointerState queryPointer(CX11Desktop::CConnection& c) {
  CPointerState state;
  Window rootReturn = 0, child = 0;
  int x = 0, y = 0;
  XQueryPointer(c.display, c.root, &rootReturn, &child, &state.x, &state.y, &x, &y, &state.mask);
  c.scheduleDrain();
  return state;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The desktop

std::unique_ptr<CX11Desktop> CX11Desktop::open(std::string const& displayName, std::string& error, CRunLoopRef const& ownLoop) {
  CRunLoopRef loop = ownLoop.isAlive() ? ownLoop : CRunLoopRef::current();
  // Checked before the display is opened, so this failure has nothing to close.
  if (!loop.isAlive()) {
    error = "The display needs the run loop of the user-interface thread.";
    return nullptr;
  }
  // A null name makes Xlib use the DISPLAY environment variable.
  Display* const display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!display) {
    error = "Unable to open the display '" + (displayName.empty() ? std::string("$DISPLAY") : displayName) + "'.";
    return nullptr;
  }
  registerDisplay(display);
  auto connection = std::make_shared<CConnection>();
  // From here on the connection owns the display: returning early releases the last reference, and
  // the destructor closes it.
  connection->display = display;
  connection->screen = DefaultScreen(display);
  connection->root = RootWindow(display, connection->screen);
  // Frames are written as 32-bit pixels 0x00RRGGBB: the visual must be TrueColor of depth 24 or
  // 32 with exactly that layout. The default visual when it has it, else another of the screen.
  auto fits = [display](Visual const* visual, int depth) {
    if (!visual || visual->c_class != TrueColor || (depth != 24 && depth != 32) || visual->red_mask != 0xff0000ul ||
        visual->green_mask != 0xff00ul || visual->blue_mask != 0xfful)
      return false;
    // The masks do not tell how a pixel is stored: a server may pack depth 24 into 24 bits. Its
    // list of formats must have this depth with 32 bits per pixel.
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
    // A match by depth and class can still have other masks or another storage, so it goes through
    // fits as well. Depth 24 is tried before 32, whose top byte a compositing manager may take for
    // alpha.
    if ((XMatchVisualInfo(display, connection->screen, 24, TrueColor, &found) && fits(found.visual, found.depth)) ||
        (XMatchVisualInfo(display, connection->screen, 32, TrueColor, &found) && fits(found.visual, found.depth))) {
      connection->visual = found.visual;
      connection->depth = found.depth;
      // A window whose visual differs from its parent's needs a colormap made for that visual. The
      // destructor frees this one because it is not the screen's default.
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
  // False has the server create a name it does not know yet, so the atoms are usable even if the
  // program that shares them, such as a window manager, starts later.
  connection->atomMotifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  connection->atomWindowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  connection->atomWmState = XInternAtom(display, "_NET_WM_STATE", False);
  connection->atomStateModal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
  connection->atomStateAbove = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  connection->atomWorkArea = XInternAtom(display, "_NET_WORKAREA", False);
  connection->atomCurrentDesktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  connection->atomDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  connection->atomProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
  connection->atomTakeFocus = XInternAtom(display, "WM_TAKE_FOCUS", False);
  connection->atomClipboard = XInternAtom(display, "CLIPBOARD", False);
  connection->atomUtf8 = XInternAtom(display, "UTF8_STRING", False);
  connection->atomTargets = XInternAtom(display, "TARGETS", False);
  // The property of clipboardWindow into which a selection's owner writes its text for
  // readSelection.
  connection->atomTransfer = XInternAtom(display, "MERIVANE_CLIPBOARD", False);
  connection->atomXEmbed = XInternAtom(display, "_XEMBED", False);
  connection->atomFrameExtents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  // An InputOnly window has no pixels, so the visual chosen above does not matter to it; its depth
  // and border width must be 0. It is there to own the selection and to receive properties.
  connection->clipboardWindow = XCreateWindow(display, connection->root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
  // An invisible pointer for the hidden state.
  char const empty[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // The same bitmap is shape and mask, and a mask of zeros lets no pixel show. The pixmap can be
  // freed once the cursor is made. Without a bitmap, blankCursor stays 0.
  Pixmap const blank = XCreateBitmapFromData(display, connection->root, empty, 8, 8);
  if (blank) {
    XColor black;
    std::memset(&black, 0, sizeof(black));
    connection->blankCursor = XCreatePixmapCursor(display, blank, blank, &black, &black, 0, 0);
    XFreePixmap(display, blank);
  }
  // Gives the connection the number that its posted drains and flushes carry; they look it up
  // again by that number instead of keeping a pointer.
  registerConnection(*connection);
  connection->loop = loop;
  // The watch holds a bare pointer to the connection, which is why the destructor removes it
  // before anything else.
  connection->watch = loop.addWatch(ConnectionNumber(display), &CConnection::onReadable, connection.get());
  if (!connection->watch) {
    error = "Unable to watch the display's connection.";
    return nullptr; // the connection closes with its last reference
  }
  connection->clipboard = makeX11Clipboard(*connection);
  // The local pointer is empty after this move; the connection is reached through the desktop from
  // here on.
  std::unique_ptr<CX11Desktop> desktop(new CX11Desktop(std::move(connection)));
  liveDesktops().push_back(desktop.get());
  // A desktop opened while another is current leaves that one and its clipboard in place.
  if (!current()) {
    setCurrent(desktop.get());
    installClipboardBackend(desktop->m_connection->clipboard.get());
  }
  return desktop;
}

CX11Desktop::CX11Desktop(std::shared_ptr<CConnection> connection) : m_connection(std::move(connection)) {}

// This desktop leaves the list before a successor is chosen, or it could choose itself. With A, B
// and C opened in that order and A current, closing A makes B current and installs B's clipboard;
// closing C instead changes neither.
CX11Desktop::~CX11Desktop() {
  auto& live = liveDesktops();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  if (current() == this) {
    setCurrent(live.empty() ? nullptr : live.front());
    installClipboardBackend(live.empty() ? nullptr : live.front()->m_connection->clipboard.get());
  }
  // Surfaces may live on with the connection, and they would keep the hidden pointer.
  if (m_connection->pointerHidden)
    showPointer();
  m_connection->flush();
}

CPoint CX11Desktop::getPointer() const {
  CPointerState const state = queryPointer(*m_connection);
  return CPoint{double(state.x), double(state.y)};
}

uint32_t CX11Desktop::getModifiers() const { return modifiersOf(queryPointer(*m_connection).mask); }

// This and getModifiers each ask the server anew, so their results may belong to different
// moments.
uint32_t CX11Desktop::getButtons() const { return buttonsOf(queryPointer(*m_connection).mask); }

void CX11Desktop::warpPointer(CPoint const& position) {
  CConnection& c = *m_connection;
  // With no source window the move is unconditional, and with the root as destination the position
  // is absolute. Rounding takes 10.7 to 11, where a plain conversion would give 10. The request
  // has no reply, so it needs the flush to leave at once.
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

// Reports one screen of the display's full size. Its visible frame is the whole frame unless the
// window manager publishes a usable work area.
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
    // Xlib delivers items of format 32 as longs, hence the cast. The data is freed whether or not
    // it has the expected form.
    if (type == XA_CARDINAL && format == 32 && count == 1)
      desktopIndex = reinterpret_cast<long*>(data)[0];
    XFree(data);
    data = nullptr;
  }
  // The value comes from a property that other programs can write; out of this range, the first
  // desktop's area is used.
  if (desktopIndex < 0 || desktopIndex > 64)
    desktopIndex = 0;
  // The property has four values for each desktop, and the offset counts such values: desktop 2
  // starts at 8. If there is no full entry at that place, the visible frame stays whole.
  if (XGetWindowProperty(c.display, c.root, c.atomWorkArea, desktopIndex * 4, 4, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == 0 &&
      data) {
    if (type == XA_CARDINAL && format == 32 && count == 4) {
      long const* area = reinterpret_cast<long*>(data);
      CRectangle const& f = main.frame;
      // Position and size become edges, cut to the screen: an area of 0, 30, 3840, 1050 on a
      // screen of 1920 by 1080 gives 1920 by 1050 at 0, 30. An area that misses the screen is
      // ignored.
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

// Returns null for an embedded surface without a parent and when the window cannot be created. The
// surface holds its own reference to the connection, but the sink as a bare pointer.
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
  // Waits until the server has handled the requests made so far. False keeps the events that this
  // brings in the queue, for the dispatch that follows; errors of those requests are counted by
  // then.
  XSync(m_connection->display, False);
  dispatchPending();
}

void CX11Desktop::dispatchPending() { m_connection->dispatchPending(); }

// Events may already wait in Xlib's queue while this descriptor has nothing to read.
int CX11Desktop::getDescriptor() const { return ConnectionNumber(m_connection->display); }

// Also true before the first put, when no tile exists yet; a failed attach makes it false.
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

// XNextRequest is the number the next request will get, counted from 1, so one less is how many
// were made, including those still buffered.
unsigned long CX11Desktop::getRequestCount() const { return XNextRequest(m_connection->display) - 1; }

// An error is counted when its report is read, so a sync must come first for the count to cover
// the latest requests.
int CX11Desktop::getIgnoredErrorCount() const { return ignoredErrors(m_connection->display); }

// Counts presses of buttons 1, 2, 3, 8 and 9 as dispatch reads them; lastTime is the server's time
// of the latest, and 0 before the first.
CX11Desktop::CPressesTaken CX11Desktop::getPressesTaken() const {
  CPressesTaken taken;
  taken.count = m_connection->pressesTaken;
  taken.lastTime = m_connection->lastPressTaken;
  return taken;
}

} // namespace platform
} // namespace qel
