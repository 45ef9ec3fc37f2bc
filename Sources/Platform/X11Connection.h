#pragma once
// What the files of the X11 desktop share: the connection, the surface, and the helpers that cross
// between them. Included by those files only: Xlib's macros (None, Bool, Status, Success) must not
// reach any other source.
//
//   X11Connection.cpp  the display's errors, live connections, event dispatch, flushing
//   X11Surface.cpp     windows, painting and the blit (shared-memory or plain tiles)
//   X11Clipboard.cpp   the CLIPBOARD selection
//   X11KeyTable.cpp    key symbols and the keyboard and pointer state masks
//   X11Desktop.cpp     the desktop: opening a display, the pointer, the screens

#include "Platform/X11Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Clipboard.h"
#include "Platform/RunLoop.h"

namespace qel {
namespace platform {

class CX11Surface;

// --- the errors of our connections (X11Connection.cpp)
//
// Every protocol error of a display of ours is counted for it and goes no further: the code that
// made the request reads the count (before and after, with a sync), and no error of ours ever
// reaches the process's error handler, whose default ends the host. The errors are taken in the
// display itself (Xlib's per-display error converters), not with a handler of the process: nothing
// of ours is ever in the chain of handlers that the host and its other libraries install over one
// another, so nothing of ours is called after our library is unloaded and no handler of ours
// calls one that may have left. Every order of our editors opening and closing and our library
// being unloaded, beside other libraries that install their handlers, put back the one they found
// or another, and are unloaded, leaves that chain as those libraries made it: the host's handler
// hears each error of the host's displays as it would without us. The test host runs these orders
// with such a library: ours opens again over it while it is open, then it closes and is unloaded
// under ours; ours is unloaded under it; each nested inside the other; and an editor of ours in a
// window that is gone before, with and after it. What this does not cover: an extension library
// that sets its own converter on a display of ours replaces ours for its error codes (none of the
// extensions we use, MIT-SHM and Xlib's XKB, sets one), and the errors of XOpenDisplay itself,
// before a display exists (its requests do not fail).

// The display's errors are counted and dropped from now on; call before its first request.
void registerDisplay(Display* display);
// The display's errors are dropped uncounted from now on (until it closes).
void unregisterDisplay(Display* display);
// How many errors of the display were ignored so far.
int ignoredErrors(Display* display);
// Gives the connection its number among the live ones, by which posted tasks find it again.
void registerConnection(CX11Desktop::CConnection& connection);

// --- pixels and tiles (X11Surface.cpp)

bool isNativeLsbFirst();

// --- the clipboard (X11Clipboard.cpp)

// The platform clipboard served by the connection's CLIPBOARD selection.
std::unique_ptr<ClipboardBackend> makeX11Clipboard(CX11Desktop::CConnection& connection);

// --- keys and state masks (X11KeyTable.cpp)

// The framework's modifiers and buttons held in an X event's state.
uint32_t modifiersOf(unsigned state);
uint32_t buttonsOf(unsigned state);
// The framework's bit of an X pointer button (1 to 3; 0 for others).
uint32_t buttonBit(unsigned button);
// The keys that the framework names by its own codes; 0 for others, which report their text.
uint32_t frameworkKeyCode(KeySym keysym);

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

  int64_t id = 0; // its handle among the live connections, carried by the tasks it posts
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
  unsigned long pressesTaken = 0; // read for one of our windows (CX11Desktop::getPressesTaken)
  unsigned long lastPressTaken = 0;
  Atom atomMotifHints = 0, atomWindowType = 0, atomWmState = 0, atomStateModal = 0, atomStateAbove = 0;
  Atom atomWorkArea = 0, atomCurrentDesktop = 0, atomDeleteWindow = 0, atomProtocols = 0, atomTakeFocus = 0;
  Atom atomClipboard = 0, atomUtf8 = 0, atomTargets = 0, atomTransfer = 0;
  Atom atomXEmbed = 0, atomFrameExtents = 0;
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

// ---------------------------------------------------------------------------------------------
// A window of the connection

class CX11Surface : public CSurface {
public:
  CX11Surface(std::shared_ptr<CX11Desktop::CConnection> connection, CSurfaceParams const& params, CSurfaceSink* sink)
      : m_connection(std::move(connection)), m_params(params), m_sink(sink) {}
  ~CX11Surface() override;

  // Makes the X window; false when the server refused it.
  bool create();

  SurfaceKind getKind() const override { return m_params.kind; }
  void setFrame(CRectangle const& frame) override;
  void setSize(double width, double height) override;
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
  CRectangle getOuterFrame() const override;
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
  void askToTakeFocus(Window top);
  void setSizeHints();

  std::shared_ptr<CX11Desktop::CConnection> m_connection;
  CSurfaceParams m_params;
  CSurfaceSink* m_sink;
  Window m_window = 0;
  GC m_gc = nullptr;
  // An embedded window's embedder, once it announced itself (XEMBED_EMBEDDED_NOTIFY); else 0.
  Window m_embedder = 0;
  // The focus as it was when this window took the keyboard, to be given back: a window, or the
  // pointer root or none (with no window manager, or under a pointer-root focus policy), with the
  // reversion it had. m_hasFocusBefore tells whether one is kept.
  Window m_focusBefore = 0;
  int m_focusRevertBefore = 0;
  bool m_hasFocusBefore = false;
  // Whether that focus was on a window that holds this one: the host's top-level window, which
  // the window manager focuses for the click that takes the keyboard.
  bool m_focusBeforeHoldsThis = false;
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

} // namespace platform
} // namespace qel
