/*
 * Drives an X server for UI tests: it creates windows, plays input, reads back state and pixels,
 * and can stand in for a window manager or a clipboard partner. Calls run over one connection
 * opened in the constructor from DISPLAY, so a ScopedVirtualDisplay that supplies the server has
 * to exist before the host does. Most calls end in XSync, so the server has handled the requests,
 * and any error has reached the current handler, before the test goes on. Xlib's error handler is
 * process-wide, and methods that expect failures swap it for a short while and put it back. Events
 * collect in the connection's queue until a method takes them out; window manager requests wait
 * there for serveManaged.
 */
#include "X11TestHost.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qeltest {

namespace {

Display* dpy(void* display) { return static_cast<Display*>(display); }

// Stands in for Xlib's default handler, which would end the process on the first error.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// Both counts only grow and are not reset, so compare values taken before and after the step under
// test.
int CountedErrors = 0;
int ChainedErrors = 0;
XErrorHandler ChainedOver = nullptr;

int countError(Display*, XErrorEvent*) {
  ++CountedErrors;
  return 0;
}

// Counts the error and then hands it on, so the handler that was there before still sees it.
int chainError(Display* display, XErrorEvent* event) {
  ++ChainedErrors;
  return ChainedOver ? ChainedOver(display, event) : 0;
}

} // namespace

// Unset, empty and exactly "0" mean no; any other text, "no" included, means yes.
bool isX11DisplayRequired() {
  char const* required = std::getenv("QEL_X11_REQUIRED");
  return required && *required && std::strcmp(required, "0") != 0;
}

void X11TestHost::installCountingErrorHandler() { XSetErrorHandler(&countError); }

// Keeps the handler found here for chainError to call. Unchain before chaining again: a second
// call in a row would save chainError as its own successor.
void X11TestHost::chainErrorHandler() { ChainedOver = XSetErrorHandler(&chainError); }

// Found brings back the handler saved by chainErrorHandler and Counting installs countError. Any
// other value passes null, which restores Xlib's default handler.
void X11TestHost::unchainErrorHandler(PutBack what) {
  XSetErrorHandler(what == PutBack::Found ? ChainedOver : what == PutBack::Counting ? &countError : nullptr);
}

int X11TestHost::countedErrors() { return CountedErrors; }

int X11TestHost::chainedErrors() { return ChainedErrors; }

// Provokes an error by mapping a window that no longer exists. Have a handler installed that
// returns, since the default one ends the process.
void X11TestHost::causeError() {
  Display* d = dpy(m_display);
  // A window of this connection's that it has just destroyed: its id is not given out again soon.
  Window const gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(d, gone);
  XMapWindow(d, gone);
  // Errors arrive asynchronously; the round trip delivers this one to the handler before the
  // method returns.
  XSync(d, False);
}

// Leaves m_display null if DISPLAY is unset or empty, or if 20 tries with 50 ms pauses, about a
// second, bring no connection.
X11TestHost::X11TestHost() {
  char const* name = std::getenv("DISPLAY");
  if (!name || !*name)
    return;
  // A server that resets after its last client left refuses for a moment: tried a few times.
  for (int attempt = 0; attempt < 20 && !m_display; ++attempt) {
    m_display = XOpenDisplay(name);
    if (!m_display)
      usleep(50000);
  }
  if (!m_display)
    return;
  // Every press the server hands out, to hear its time stamp (takePressTimes).
  Display* d = dpy(m_display);
  int event = 0, error = 0, major = 2, minor = 2;
  // Fills m_inputExtension with the opcode that later marks the extension's events. The version
  // has to be agreed before other XInput 2 requests are made. On failure -1 is stored, which
  // takePressTimes can match with no event, and the host stays usable otherwise.
  if (!XQueryExtension(d, "XInputExtension", &m_inputExtension, &event, &error) ||
      XIQueryVersion(d, &major, &minor) != Success) {
    m_inputExtension = -1;
    return;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
  // Raw events are delivered to root windows only, whichever window the press lands in.
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  XSync(d, False);
}

X11TestHost::~X11TestHost() {
  // Has to come before the connection closes, because it still maps held windows and gives up the
  // redirection. Without a display m_managing was never set and it returns at once.
  stopManaging();
  if (m_display)
    XCloseDisplay(dpy(m_display));
}

uintptr_t X11TestHost::root() const { return DefaultRootWindow(dpy(m_display)); }

void X11TestHost::screenSize(int& width, int& height) const {
  Display* d = dpy(m_display);
  width = DisplayWidth(d, DefaultScreen(d));
  height = DisplayHeight(d, DefaultScreen(d));
}

// Takes root coordinates. On return the server has handled the map request, but if a window
// manager redirects it the window may not be viewable yet.
uintptr_t X11TestHost::createParent(int x, int y, int width, int height) {
  Display* d = dpy(m_display);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), 0, 0, 0x303030);
  XSelectInput(d, w, StructureNotifyMask);
  XMapWindow(d, w);
  XSync(d, False);
  return w;
}

// Makes an invisible window that can hold the keyboard focus. It sits one pixel outside the
// parent's corner, so it is clipped away, yet it becomes viewable with its parent, which the
// server demands of a focus window.
uintptr_t X11TestHost::createFocusWindow(uintptr_t parent) {
  Display* d = dpy(m_display);
  XSetWindowAttributes attributes{};
  attributes.event_mask = KeyPressMask | KeyReleaseMask | FocusChangeMask;
  // An InputOnly window must have border width 0 and depth 0, or the server rejects it.
  Window w = XCreateWindow(d, Window(parent), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attributes);
  XMapWindow(d, w);
  XSync(d, False);
  return w;
}

void X11TestHost::destroyWindow(uintptr_t window) {
  XDestroyWindow(dpy(m_display), Window(window));
  XSync(dpy(m_display), False);
}

void X11TestHost::moveWindow(uintptr_t window, int x, int y) {
  XMoveWindow(dpy(m_display), Window(window), x, y);
  XSync(dpy(m_display), False);
}

uintptr_t X11TestHost::createChild(uintptr_t parent, int x, int y, int width, int height) {
  Display* d = dpy(m_display);
  Window w = XCreateSimpleWindow(d, Window(parent), x, y, unsigned(width), unsigned(height), 0, 0, 0x202020);
  XSelectInput(d, w, StructureNotifyMask);
  XMapWindow(d, w);
  XSync(d, False);
  return w;
}

void X11TestHost::resizeWindow(uintptr_t window, int width, int height) {
  XResizeWindow(dpy(m_display), Window(window), unsigned(width), unsigned(height));
  XSync(dpy(m_display), False);
}

void X11TestHost::setFrameExtents(uintptr_t window, std::vector<long> extents) {
  Display* d = dpy(m_display);
  // Xlib takes format 32 data as an array of long even where long has 64 bits, hence the vector of
  // long.
  XChangeProperty(d, Window(window), XInternAtom(d, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(extents.data()), int(extents.size()));
  XSync(d, False);
}

void X11TestHost::setMapped(uintptr_t window, bool mapped) {
  if (mapped)
    XMapWindow(dpy(m_display), Window(window));
  else
    XUnmapWindow(dpy(m_display), Window(window));
  XSync(dpy(m_display), False);
}

void X11TestHost::sync() { XSync(dpy(m_display), False); }

// Takes the window manager's role on the root window. The server grants SubstructureRedirectMask
// to one client at a time, so a refusal means another manager is running; it shows as a raised
// error count, which countedErrors also reports. Calling it again while managing returns true
// without asking anew.
bool X11TestHost::startManaging() {
  if (!m_display || m_managing)
    return m_managing;
  Display* d = dpy(m_display);
  // Errors of earlier requests go to the old handler here, so that they aren't taken for a
  // refusal.
  XSync(d, False);
  XErrorHandler const before = XSetErrorHandler(&countError);
  int const errors = CountedErrors;
  XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask);
  // Without this round trip the refusal would arrive after the comparison below.
  XSync(d, False);
  m_managing = CountedErrors == errors;
  XSetErrorHandler(before);
  return m_managing;
}

void X11TestHost::stopManaging() {
  if (!m_managing)
    return;
  // Requests still queued are answered first, since after the role is given up nobody would act on
  // them.
  serveManaged();
  Display* d = dpy(m_display);
  XErrorHandler const before = XSetErrorHandler(&ignoreErrors); // a held window may have gone
  // Whatever still waits shows where it is, as when a window manager leaves.
  for (uintptr_t window : m_held)
    XMapWindow(d, Window(window));
  m_held.clear();
  m_holdMaps = 0;
  m_isFramingAt = false;
  // Drops the redirection, so other clients' windows map and move directly again. The raw press
  // selection belongs to XInput and stays.
  XSelectInput(d, DefaultRootWindow(d), NoEventMask);
  XSync(d, False);
  XSetErrorHandler(before);
  m_managing = false;
}

// Answers the requests other clients have made so far. Nothing is answered in the background:
// while managing, a client's new top-level window stays unmapped until the test calls this.
void X11TestHost::serveManaged() {
  if (!m_managing)
    return;
  Display* d = dpy(m_display);
  XSync(d, False);
  XErrorHandler const before = XSetErrorHandler(&ignoreErrors); // a window may have gone meanwhile
  XEvent event;
  // Each pass looks for a configure request first, so a pending move is applied before a pending
  // map even if it came later. Events of other types stay queued.
  while (XCheckTypedEvent(d, ConfigureRequest, &event) || XCheckTypedEvent(d, MapRequest, &event)) {
    if (event.type == ConfigureRequest) {
      XConfigureRequestEvent const& asked = event.xconfigurerequest;
      XWindowChanges changes{};
      changes.x = asked.x;
      changes.y = asked.y;
      changes.width = asked.width;
      changes.height = asked.height;
      changes.border_width = asked.border_width;
      changes.sibling = asked.above;
      changes.stack_mode = asked.detail;
      // The mask tells the server which fields the client asked for; the others in changes are
      // ignored.
      XConfigureWindow(d, asked.window, unsigned(asked.value_mask), &changes);
    } else if (m_holdMaps > 0) {
      // m_holdMaps counts the map requests still to be withheld: with 1, the first window goes to
      // m_held unmapped and the next one is mapped as usual.
      --m_holdMaps;
      m_held.push_back(uintptr_t(event.xmaprequest.window));
      // While framing, a held window is moved though it stays unmapped. Its own y is kept if
      // m_isFrameYKept is set, and a window that has gone is left alone.
      XWindowAttributes a;
      if (m_isFramingAt && XGetWindowAttributes(d, event.xmaprequest.window, &a))
        XMoveWindow(d, event.xmaprequest.window, m_frameX, m_isFrameYKept ? a.y : m_frameY);
    } else {
      XMapWindow(d, event.xmaprequest.window);
    }
  }
  // Brings in late errors while they are still ignored; after the next line they would reach the
  // caller's handler.
  XSync(d, False);
  XSetErrorHandler(before);
}

// Shows a window at the chosen place and forgets it, so stopManaging will not map it again. A
// window that isn't in m_held is moved and mapped just the same.
void X11TestHost::placeHeld(uintptr_t window, int x, int y) {
  m_held.erase(std::remove(m_held.begin(), m_held.end(), window), m_held.end());
  Display* d = dpy(m_display);
  XErrorHandler const before = XSetErrorHandler(&ignoreErrors);
  XMoveWindow(d, Window(window), x, y);
  XMapWindow(d, Window(window));
  XSync(d, False);
  XSetErrorHandler(before);
}

bool X11TestHost::exists(uintptr_t window) {
  Geometry g;
  return geometry(window, g);
}

// Reports position in root coordinates and leaves out untouched when the window is gone. The sync
// before the handler swap lets earlier errors reach the caller's handler instead of being
// swallowed.
bool X11TestHost::geometry(uintptr_t window, Geometry& out) {
  Display* d = dpy(m_display);
  XSync(d, False);
  XErrorHandler old = XSetErrorHandler(&ignoreErrors);
  XWindowAttributes a;
  std::memset(&a, 0, sizeof(a));
  Status ok = XGetWindowAttributes(d, Window(window), &a);
  // The x and y in the attributes are relative to the parent, so the window's origin is translated
  // to the root instead.
  int x = 0, y = 0;
  Window child = 0;
  if (ok)
    ok = XTranslateCoordinates(d, Window(window), DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XSync(d, False);
  XSetErrorHandler(old);
  if (!ok)
    return false;
  out.x = x;
  out.y = y;
  out.width = a.width;
  out.height = a.height;
  // Viewable means that the ancestors are mapped too: a mapped child of an unmapped parent gives
  // false.
  out.mapped = a.map_state == IsViewable;
  out.overrideRedirect = a.override_redirect != 0;
  return true;
}

// Lists direct children from bottom to top of the stacking order. A window that is gone gives an
// empty list, the same as one without children.
std::vector<uintptr_t> X11TestHost::children(uintptr_t window) {
  Display* d = dpy(m_display);
  XSync(d, False);
  XErrorHandler old = XSetErrorHandler(&ignoreErrors);
  Window rootReturn = 0, parentReturn = 0;
  Window* list = nullptr;
  unsigned count = 0;
  std::vector<uintptr_t> out;
  if (XQueryTree(d, Window(window), &rootReturn, &parentReturn, &list, &count)) {
    for (unsigned i = 0; i < count; ++i)
      out.push_back(list[i]);
    if (list)
      XFree(list);
  }
  XSync(d, False);
  XSetErrorHandler(old);
  return out;
}

// Reads at most 32 atoms by name. A missing property or one of another type gives an empty list.
// Unlike geometry, errors are not silenced here, so a window that is gone is reported to the
// current handler.
std::vector<std::string> X11TestHost::atoms(uintptr_t window, char const* property) {
  Display* d = dpy(m_display);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> out;
  if (XGetWindowProperty(d, Window(window), XInternAtom(d, property, False), 0, 32, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    Atom* list = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(d, list[i]);
      // An atom without a name still takes its place, so positions match the property.
      out.emplace_back(name ? name : "");
      if (name)
        XFree(name);
    }
    XFree(data);
  }
  return out;
}

std::vector<long> X11TestHost::cardinals(uintptr_t window, char const* property) {
  Display* d = dpy(m_display);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, Window(window), XInternAtom(d, property, False), 0, 32, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    // Format 32 items arrive as longs, so the cast holds for that format only; other formats give
    // an empty list.
    if (format == 32)
      for (unsigned long i = 0; i < count; ++i)
        out.push_back(reinterpret_cast<long*>(data)[i]);
    XFree(data);
  }
  return out;
}

uintptr_t X11TestHost::transientFor(uintptr_t window) {
  Window owner = 0;
  if (!XGetTransientForHint(dpy(m_display), Window(window), &owner))
    return 0;
  return owner;
}

// Returns whether the window states the hint at all. Look at input only after true: without hints
// it is left alone, and without the flag it still receives the field's value.
bool X11TestHost::inputHint(uintptr_t window, bool& input) {
  XWMHints* hints = XGetWMHints(dpy(m_display), Window(window));
  if (!hints)
    return false;
  bool const has = (hints->flags & InputHint) != 0;
  input = hints->input != 0;
  XFree(hints);
  return has;
}

// Returns 0xRRGGBB values row by row, so pixel (x, y) is at y * width + x: with width 10, pixel
// (3, 2) is entry 23. The result is empty if no image came. The server refuses a window that isn't
// viewable or an area that reaches off the screen.
std::vector<uint32_t> X11TestHost::capture(uintptr_t window, int width, int height) {
  Display* d = dpy(m_display);
  std::vector<uint32_t> out;
  XImage* image = XGetImage(d, Window(window), 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (!image)
    return out;
  // The only layout the editor draws on: anything else reads as nothing.
  if (image->red_mask != 0xff0000ul || image->green_mask != 0xff00ul || image->blue_mask != 0xfful) {
    XDestroyImage(image);
    return out;
  }
  out.reserve(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      out.push_back(uint32_t(XGetPixel(image, x, y) & 0xFFFFFFul));
    }
  }
  XDestroyImage(image);
  return out;
}

uint32_t X11TestHost::pixel(uintptr_t window, int x, int y) {
  Display* d = dpy(m_display);
  XImage* image = XGetImage(d, Window(window), x, y, 1, 1, AllPlanes, ZPixmap);
  // No colour can equal this value, as real results leave the top byte zero.
  if (!image)
    return 0xFFFFFFFFu;
  unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  Visual* v = DefaultVisual(d, DefaultScreen(d));
  // Shifts the channel's lowest mask bit down to bit 0 and takes eight bits: with mask 0xff00 the
  // shift is 8, and 0x123456 gives 0x34.
  auto channel = [p](unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1ul)) {
      mask >>= 1;
      ++shift;
    }
    return uint32_t((p >> shift) & 0xff);
  };
  return (channel(v->red_mask) << 16) | (channel(v->green_mask) << 8) | channel(v->blue_mask);
}

// Sends a synthetic event straight to the window: the pointer doesn't move, the server's button
// state stays as it was, and no raw press is recorded for takePressTimes. The state mask goes out
// as given, so the caller has to include buttons that should count as held.
void X11TestHost::sendButton(uintptr_t window, int button, bool press, int x, int y, unsigned state, unsigned long time) {
  Display* d = dpy(m_display);
  XEvent e;
  std::memset(&e, 0, sizeof(e));
  e.xbutton.type = press ? ButtonPress : ButtonRelease;
  e.xbutton.display = d;
  e.xbutton.window = Window(window);
  e.xbutton.root = DefaultRootWindow(d);
  e.xbutton.x = x;
  e.xbutton.y = y;
  e.xbutton.x_root = x;
  e.xbutton.y_root = y;
  e.xbutton.button = unsigned(button);
  e.xbutton.state = state;
  e.xbutton.same_screen = True;
  e.xbutton.time = time;
  XSendEvent(d, Window(window), True, press ? ButtonPressMask : ButtonReleaseMask, &e);
  XSync(d, False);
}

void X11TestHost::sendMotion(uintptr_t window, int x, int y, unsigned state) {
  Display* d = dpy(m_display);
  XEvent e;
  std::memset(&e, 0, sizeof(e));
  e.xmotion.type = MotionNotify;
  e.xmotion.display = d;
  e.xmotion.window = Window(window);
  e.xmotion.root = DefaultRootWindow(d);
  e.xmotion.x = x;
  e.xmotion.y = y;
  e.xmotion.x_root = x;
  e.xmotion.y_root = y;
  e.xmotion.state = state;
  e.xmotion.same_screen = True;
  XSendEvent(d, Window(window), True, PointerMotionMask, &e);
  XSync(d, False);
}

// Tells the window that the pointer left, while the real pointer stays where it is.
void X11TestHost::sendLeave(uintptr_t window) {
  Display* d = dpy(m_display);
  XEvent e;
  std::memset(&e, 0, sizeof(e));
  e.xcrossing.type = LeaveNotify;
  e.xcrossing.display = d;
  e.xcrossing.window = Window(window);
  e.xcrossing.root = DefaultRootWindow(d);
  e.xcrossing.mode = NotifyNormal;
  e.xcrossing.same_screen = True;
  XSendEvent(d, Window(window), True, LeaveWindowMask, &e);
  XSync(d, False);
}

// The name is one XStringToKeysym knows, such as "Return". "a" and "A" sit on the same key, so
// Shift has to be given through state.
void X11TestHost::sendKey(uintptr_t window, char const* keysymName, bool press, unsigned state) {
  Display* d = dpy(m_display);
  XEvent e;
  std::memset(&e, 0, sizeof(e));
  e.xkey.type = press ? KeyPress : KeyRelease;
  e.xkey.display = d;
  e.xkey.window = Window(window);
  e.xkey.root = DefaultRootWindow(d);
  e.xkey.state = state;
  e.xkey.keycode = XKeysymToKeycode(d, XStringToKeysym(keysymName));
  e.xkey.same_screen = True;
  XSendEvent(d, Window(window), True, press ? KeyPressMask : KeyReleaseMask, &e);
  XSync(d, False);
}

void X11TestHost::warpPointer(int x, int y) {
  Display* d = dpy(m_display);
  // With no source window the move is unconditional, and the root as destination makes x and y
  // absolute.
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
}

// XTest input passes through the server like that of a real device, so grabs, enter and leave
// events and focus apply, unlike with the send methods. The last argument is a delay in
// milliseconds; CurrentTime is 0 and so means at once.
void X11TestHost::fakeMotion(int x, int y) {
  Display* d = dpy(m_display);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
}

// The press lands wherever the pointer is, so move it first.
void X11TestHost::fakeButton(int button, bool press) {
  Display* d = dpy(m_display);
  XTestFakeButtonEvent(d, unsigned(button), press ? True : False, CurrentTime);
  XSync(d, False);
}

// The key goes where the keyboard focus is, so set the focus first.
void X11TestHost::fakeKey(char const* keysymName, bool press) {
  Display* d = dpy(m_display);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(keysymName)), press ? True : False, CurrentTime);
  XSync(d, False);
}

// Gesture methods only record steps; nothing reaches the server before send. afterMs counts from
// the step before, not from the start of the gesture.
X11TestHost::Gesture& X11TestHost::Gesture::move(int x, int y, unsigned afterMs) {
  Step step(Step::Kind::Motion);
  step.x = x, step.y = y, step.afterMs = afterMs;
  m_steps.push_back(step);
  return *this;
}

X11TestHost::Gesture& X11TestHost::Gesture::press(int button, unsigned afterMs) {
  Step step(Step::Kind::Button);
  step.button = button, step.press = true, step.afterMs = afterMs;
  m_steps.push_back(step);
  return *this;
}

X11TestHost::Gesture& X11TestHost::Gesture::release(int button, unsigned afterMs) {
  Step step(Step::Kind::Button);
  step.button = button, step.afterMs = afterMs;
  m_steps.push_back(step);
  return *this;
}

// click(1, 100) presses 100 ms after the previous step and releases kHoldMs after the press.
X11TestHost::Gesture& X11TestHost::Gesture::click(int button, unsigned afterMs) {
  return press(button, afterMs).release(button, kHoldMs);
}

X11TestHost::Gesture& X11TestHost::Gesture::key(char const* keysymName, bool press, unsigned afterMs) {
  Step step(Step::Kind::Key);
  step.keysym = keysymName, step.press = press, step.afterMs = afterMs;
  m_steps.push_back(step);
  return *this;
}

X11TestHost::Gesture& X11TestHost::Gesture::type(char const* keysymName, unsigned afterMs) {
  return key(keysymName, true, afterMs).key(keysymName, false, kHoldMs);
}

// Hands over the whole gesture without waiting and returns its length in seconds: steps of 50, 30
// and 120 ms give 0.2. Later requests on this connection queue up behind the steps, so a call that
// needs a reply blocks until they have played.
double X11TestHost::send(Gesture const& gesture) {
  Display* d = dpy(m_display);
  // The server holds each request of this connection until the delay it carries has passed since
  // it took up the one before: the steps leave at once and keep their times there.
  unsigned total = 0;
  for (Gesture::Step const& step : gesture.m_steps) {
    total += step.afterMs;
    switch (step.kind) {
    case Gesture::Step::Kind::Motion:
      XTestFakeMotionEvent(d, -1, step.x, step.y, step.afterMs);
      break;
    case Gesture::Step::Kind::Button:
      XTestFakeButtonEvent(d, unsigned(step.button), step.press ? True : False, step.afterMs);
      break;
    case Gesture::Step::Kind::Key:
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(step.keysym.c_str())), step.press ? True : False,
                        step.afterMs);
      break;
    }
  }
  // A flush only pushes the requests out; a sync here would wait for the gesture to end.
  XFlush(d);
  return total / 1000.0;
}

void X11TestHost::perform(Gesture const& gesture) {
  send(gesture);
  // The reply comes after the server has worked through the delayed steps, so the gesture is over
  // on return.
  sync();
}

// Returns the server's time stamps, in milliseconds, of the presses of one button since the last
// call, oldest first. The queue is drained of generic events, so presses of other buttons are
// discarded and can't be asked for afterwards.
std::vector<unsigned long> X11TestHost::takePressTimes(int button) {
  Display* d = dpy(m_display);
  XSync(d, False);
  std::vector<unsigned long> times;
  XEvent e;
  while (XCheckTypedEvent(d, GenericEvent, &e)) {
    // Event data is fetched only for events of the input extension; when this skips one, there is
    // nothing to free.
    if (e.xcookie.extension != m_inputExtension || !XGetEventData(d, &e.xcookie))
      continue;
    auto const* raw = static_cast<XIRawEvent const*>(e.xcookie.data);
    if (e.xcookie.evtype == XI_RawButtonPress && raw->detail == button)
      times.push_back(raw->time);
    XFreeEventData(d, &e.xcookie);
  }
  return times;
}

void X11TestHost::focus(uintptr_t window) { setFocus(window, RevertToParent); }

uintptr_t X11TestHost::focused() {
  int revert = 0;
  return inputFocus(revert);
}

// The server refuses a window that isn't viewable, so map it and its ancestors first.
void X11TestHost::setFocus(uintptr_t focus, int revertTo) {
  Display* d = dpy(m_display);
  XSetInputFocus(d, Window(focus), revertTo, CurrentTime);
  XSync(d, False);
}

int X11TestHost::focusRevert() {
  int revert = 0;
  inputFocus(revert);
  return revert;
}

// The result may be None or PointerRoot, which are small constants and not windows.
uintptr_t X11TestHost::inputFocus(int& revert) {
  Window focus = 0;
  XGetInputFocus(dpy(m_display), &focus, &revert);
  return uintptr_t(focus);
}

void X11TestHost::setTakesFocus(uintptr_t window) {
  Display* d = dpy(m_display);
  Atom protocol = XInternAtom(d, "WM_TAKE_FOCUS", False);
  // Replaces the window's whole protocol list with this one entry.
  XSetWMProtocols(d, Window(window), &protocol, 1);
  XSync(d, False);
}

// Takes every queued client message of the window, not just the focus requests, so messages meant
// for takeClientMessage are lost if this runs first. Several requests count as one.
bool X11TestHost::takeFocusRequest(uintptr_t window) {
  Display* d = dpy(m_display);
  XSync(d, False);
  Atom const protocols = XInternAtom(d, "WM_PROTOCOLS", False), takeFocus = XInternAtom(d, "WM_TAKE_FOCUS", False);
  bool found = false;
  XEvent e;
  while (XCheckTypedWindowEvent(d, Window(window), ClientMessage, &e))
    found = found || (e.xclient.message_type == protocols && Atom(e.xclient.data.l[0]) == takeFocus);
  return found;
}

// Yields the second data item of the first message of the given type and leaves detail alone if
// there is none. The window's other client messages are removed as well.
bool X11TestHost::takeClientMessage(uintptr_t window, char const* type, long& detail) {
  Display* d = dpy(m_display);
  XSync(d, False);
  Atom const atom = XInternAtom(d, type, False);
  bool found = false;
  XEvent e;
  while (XCheckTypedWindowEvent(d, Window(window), ClientMessage, &e)) {
    if (e.xclient.message_type == atom && !found) {
      detail = e.xclient.data.l[1];
      found = true;
    }
  }
  return found;
}

} // namespace qeltest

namespace qeltest {

namespace {

double seconds() {
  // The monotonic clock keeps deadlines right when the system time is changed.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Waits for the next event of the display up to the end time; false when none came.
bool nextEvent(Display* d, XEvent& event, double end) {
  // An event already queued is returned even after the end time, because the time is looked at
  // only when nothing is pending.
  while (!XPending(d)) {
    double const left = end - seconds();
    if (left <= 0.0)
      return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    // Rounded up so the wait is never zero: 0.4 ms left becomes 1 ms instead of a busy loop. The
    // result isn't needed, since the loop checks the queue and the clock again.
    poll(&p, 1, int(left * 1000.0) + 1);
  }
  XNextEvent(d, &event);
  return true;
}

} // namespace

// Asks the clipboard's owner to convert its content to target and waits for the answer. A refusal
// or a timeout gives false and empty bytes. Events of other kinds that arrive meanwhile are read
// and dropped, so take press times and serve managed windows beforehand.
bool X11TestHost::readClipboard(char const* target, std::string& bytes, double timeout) {
  Display* d = dpy(m_display);
  bytes.clear();
  // Never mapped; it only gives the owner a place to put the property.
  Window const w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom const clipboard = XInternAtom(d, "CLIPBOARD", False);
  Atom const wanted = XInternAtom(d, target, False);
  Atom const property = XInternAtom(d, "TEST_TRANSFER", False);
  XConvertSelection(d, clipboard, wanted, property, w, CurrentTime);
  XFlush(d);
  double const end = seconds() + timeout;
  XEvent event;
  bool ok = false;
  while (nextEvent(d, event, end)) {
    if (event.type != SelectionNotify || event.xselection.requestor != w)
      continue;
    // An owner that can't deliver the target answers with no property.
    if (event.xselection.property) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, w, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data) == 0 && data) {
        // Format 32 items are stored as longs in memory, so three of them take 24 bytes where long
        // has 8; format 8 items take one byte each.
        size_t const unit = format == 32 ? sizeof(long) : size_t(format / 8);
        bytes.assign(reinterpret_cast<char const*>(data), count * unit);
        XFree(data);
        ok = true;
      }
    }
    break;
  }
  XDestroyWindow(d, w);
  XSync(d, False);
  return ok;
}

// Owns the clipboard until one UTF8_STRING request is served or the time runs out, and returns 1
// or 0. It blocks meanwhile, so the reader has to run in another thread or process with its own
// connection.
int X11TestHost::serveClipboard(std::string const& utf8, double timeout, std::atomic<bool>* owned) {
  Display* d = dpy(m_display);
  Window const w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom const clipboard = XInternAtom(d, "CLIPBOARD", False);
  Atom const utf8Target = XInternAtom(d, "UTF8_STRING", False);
  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  XSync(d, False);
  // Set after the sync, so whoever waits for the flag finds the ownership already in place.
  if (owned)
    *owned = true;
  double const end = seconds() + timeout;
  int served = 0;
  XEvent event;
  while (served == 0 && nextEvent(d, event, end)) {
    if (event.type != SelectionRequest)
      continue;
    XSelectionRequestEvent const& r = event.xselectionrequest;
    // The property starts as 0, which tells the requestor no. Requests for other targets get that
    // answer and the loop goes on waiting.
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    if (r.target == utf8Target) {
      // The text has to be in place before the notification goes out, because the requestor reads
      // it on hearing of it.
      XChangeProperty(d, r.requestor, r.property, utf8Target, 8, PropModeReplace,
                      reinterpret_cast<unsigned char const*>(utf8.data()), int(utf8.size()));
      reply.property = r.property;
      ++served;
    }
    // With an empty event mask the event goes to the client that created the requestor window.
    XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }
  XSetSelectionOwner(d, clipboard, 0, CurrentTime);
  XDestroyWindow(d, w);
  XSync(d, False);
  return served;
}

// Starts an Xvfb server and points DISPLAY at it. On failure error is set and DISPLAY stays as it
// was. Hosts read the variable in their constructor, so create them after this.
ScopedVirtualDisplay::ScopedVirtualDisplay(int width, int height) {
  if (char const* previous = std::getenv("DISPLAY")) {
    m_hadPrevious = true;
    m_previous = previous;
  }
  // The server writes the number of the display it took to this pipe once it answers.
  int fds[2] = {-1, -1};
  if (pipe(fds) != 0) {
    error = "no pipe for Xvfb";
    return;
  }
  // The server has no use for the read end; the write end stays inheritable because it must
  // survive into the server.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::string const writeEnd = std::to_string(fds[1]);
  std::string const screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  char const* argv[] = {"Xvfb", "-displayfd", writeEnd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int const spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy closed, a server that dies early ends the pipe, and the loop below stops
  // instead of waiting out its time.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    error = "Xvfb did not start";
    return;
  }
  // Stored before the display is known, so the destructor also ends a server that never reported
  // one.
  m_pid = pid;
  std::string number;
  // A generous bound: a loaded machine starts the server slowly.
  for (int waited = 0; waited < 300 && number.find('\n') == std::string::npos; ++waited) {
    // Up to 300 rounds of 100 ms make about 30 seconds. The number may come in pieces, so reading
    // goes on until the newline.
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    char buffer[32];
    ssize_t const got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0)
      break;
    number.append(buffer, size_t(got));
  }
  close(fds[0]);
  size_t const end = number.find('\n');
  if (end == std::string::npos || end == 0) {
    error = "Xvfb gave no display";
    return;
  }
  // "99" and a newline become ":99".
  m_name = ":" + number.substr(0, end);
  setenv("DISPLAY", m_name.c_str(), 1);
}

// Hosts connected to this server must be destroyed first, as Xlib ends the process when a
// connection in use breaks.
ScopedVirtualDisplay::~ScopedVirtualDisplay() {
  // A variable that was set but empty is put back as empty, not removed.
  if (m_hadPrevious)
    setenv("DISPLAY", m_previous.c_str(), 1);
  else
    unsetenv("DISPLAY");
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int status = 0;
    // Waits until the server has gone, so that no zombie process is left behind.
    waitpid(m_pid, &status, 0);
  }
}

} // namespace qeltest
