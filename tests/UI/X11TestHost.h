#pragma once
// A host for the X11 window tests: a connection of its own to the display in $DISPLAY (a virtual
// one under Xvfb), which makes the host's parent window and looks at what the editor made, as a
// real host and the window manager would see it. Xlib stays inside X11TestHost.cpp.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qeltest {

// Whether the run asked for a display: QEL_X11_REQUIRED is set (scripts/x11-check.sh sets it).
bool isX11DisplayRequired();

// The first line of an X11 case: without a display (`isOpen` false) the case skips, as in the
// plain suite, which has none; in a run that asked for one it fails, so that a display that never
// came or died on the way fails the check rather than letting it pass unseen.
#define QEL_NEED_X11_DISPLAY(isOpen)                                                                             \
  do {                                                                                                           \
    if (!(isOpen)) {                                                                                             \
      if (::qeltest::isX11DisplayRequired())                                                                     \
        FAIL() << "no X11 display in $DISPLAY, where the run asked for one (QEL_X11_REQUIRED)";                  \
      GTEST_SKIP() << "no X11 display (scripts/x11-check.sh runs these under Xvfb)";                             \
    }                                                                                                            \
  } while (false)

class X11TestHost {
public:
  X11TestHost();
  ~X11TestHost();
  X11TestHost(X11TestHost const&) = delete;
  X11TestHost& operator=(X11TestHost const&) = delete;

  // Whether a display could be opened (QEL_NEED_X11_DISPLAY says what a case does without one).
  bool isOpen() const { return m_display != nullptr; }
  // A mapped top-level window, as a host's editor frame.
  uintptr_t createParent(int x, int y, int width, int height);
  // A mapped 1 x 1 input-only window inside `parent`, out of sight at (-1, -1): the window a
  // toolkit keeps in its top-level window to hold the keyboard for its widgets.
  uintptr_t createFocusWindow(uintptr_t parent);
  // A mapped window inside `parent` at (x, y) of it: a host's area for a plug-in's view below its
  // toolbar, or a client in a window manager's frame under its title bar.
  uintptr_t createChild(uintptr_t parent, int x, int y, int width, int height);
  void destroyWindow(uintptr_t window);
  void moveWindow(uintptr_t window, int x, int y);
  void resizeWindow(uintptr_t window, int width, int height);
  // _NET_FRAME_EXTENTS on a top-level window (left, right, top, bottom), as a window manager that
  // draws its frame (the title bar on top) around the window without reparenting it tells it; any
  // count of values, to tell it wrongly too.
  void setFrameExtents(uintptr_t window, std::vector<long> extents);
  // Hides and shows a window as a host hides its editor's frame without closing it.
  void setMapped(uintptr_t window, bool mapped);
  void sync();

  struct Geometry {
    int x = 0; // root coordinates of the top-left pixel
    int y = 0;
    int width = 0;
    int height = 0;
    bool mapped = false;
    bool overrideRedirect = false;
  };
  bool exists(uintptr_t window);
  bool geometry(uintptr_t window, Geometry& out);
  std::vector<uintptr_t> children(uintptr_t window);
  uintptr_t root() const;
  // The size of the default screen in pixels: a test that moves windows about keeps them whole on it.
  void screenSize(int& width, int& height) const;
  // The names of the atoms of an atom-list property ("_NET_WM_WINDOW_TYPE", "_NET_WM_STATE").
  std::vector<std::string> atoms(uintptr_t window, char const* property);
  uintptr_t transientFor(uintptr_t window);
  // Whether the input hint is set and what it says.
  bool inputHint(uintptr_t window, bool& input);
  // The 32-bit values of a property, empty when it is absent.
  std::vector<long> cardinals(uintptr_t window, char const* property);
  // The pixel as 0xRRGGBB (read back from the server).
  uint32_t pixel(uintptr_t window, int x, int y);
  // The window's pixels as 0xRRGGBB, rows top-down (one XGetImage); empty when it cannot be read.
  std::vector<uint32_t> capture(uintptr_t window, int width, int height);

  // --- input as the server would deliver it to a window (XSendEvent)
  // A button with the time stamp given (milliseconds of the server's clock; 0: CurrentTime, which
  // leaves the receiver to take its own clock's time when it reads the event).
  void sendButton(uintptr_t window, int button, bool press, int x, int y, unsigned state, unsigned long time = 0);
  void sendMotion(uintptr_t window, int x, int y, unsigned state);
  void sendLeave(uintptr_t window);
  // A key by its keysym name ("a", "BackSpace", "KP_Enter") with the modifier state bits.
  void sendKey(uintptr_t window, char const* keysymName, bool press, unsigned state);
  void warpPointer(int x, int y);
  // The real pointer and button, as the user moves and presses them (XTest): the server delivers
  // the events to whichever window is under the pointer, grabs included.
  void fakeMotion(int x, int y);
  void fakeButton(int button, bool press);
  // A key on the real keyboard (XTest): the server gives it to the window with the input focus.
  void fakeKey(char const* keysymName, bool press);

  // --- input at a hand's pace: the real pointer, buttons and keys (XTest) as a user's hand gives
  // them. Each step of a gesture is queued with the server `afterMs` milliseconds after the step
  // before it: the server waits those times itself and stamps each event as it hands it out, so the
  // gesture keeps its pace whatever this process, the editor or the machine is doing meanwhile. A
  // press and its release stay a click (never a hold, never a key that repeats), and the presses of
  // a run stay inside the double-click time however slowly the editor reads them.
  static constexpr unsigned kHoldMs = 50;   // a button or key held for a click or a keystroke
  static constexpr unsigned kNextMs = 100;  // from a release to the next press of a quick run
  static constexpr unsigned kMoveMs = 30;   // from one place of a drag to the next
  class Gesture {
  public:
    Gesture& move(int x, int y, unsigned afterMs = kMoveMs);
    Gesture& press(int button, unsigned afterMs = kNextMs);
    Gesture& release(int button, unsigned afterMs = kHoldMs);
    // A press and its release, the press `afterMs` after the step before.
    Gesture& click(int button = 1, unsigned afterMs = kNextMs);
    Gesture& key(char const* keysymName, bool press, unsigned afterMs);
    // A keystroke: the key pressed `afterMs` after the step before and released kHoldMs later.
    Gesture& type(char const* keysymName, unsigned afterMs = kNextMs);

  private:
    friend class X11TestHost;
    struct Step {
      enum class Kind { Motion, Button, Key };
      explicit Step(Kind k) : kind(k) {}
      Kind kind;
      int x = 0, y = 0, button = 0;
      bool press = false;
      std::string keysym;
      unsigned afterMs = 0;
    };
    std::vector<Step> m_steps;
  };
  // Queues the gesture with the server and returns at once, before the server has handed out all
  // of it: the editor's loop may run meanwhile, reading each event as it comes, as a host's does.
  // The time the gesture takes there in seconds (the sum of its steps' times); the next request
  // that waits for the server's answer (sync()) waits for the gesture's end.
  double send(Gesture const& gesture);
  // Sends the gesture and returns once the server has handed out its last event.
  void perform(Gesture const& gesture);
  // Runs a host's loop (its runUntilQuiet) until the plug-in has read all the input the server
  // handed out so far and `settled` holds (a press held or released): the next step of the hand
  // meets the editor done with the ones before, which it handled where the pointer was then.
  template <class Loop, class Settled>
  bool waitUntilTaken(Loop& loop, Settled settled) {
    sync();
    bool const taken = loop.runUntilQuiet(settled);
    sync();
    return taken;
  }
  // The server's own time stamps (milliseconds) of the presses of `button` it handed out since the
  // last call, whoever made them and whichever window took them, grabs or not (XInput 2's raw
  // events); empty without that extension.
  std::vector<unsigned long> takePressTimes(int button);
  // Whether the server tells those time stamps (XInput 2): without it no press can be checked.
  bool hearsPresses() const { return m_inputExtension >= 0; }
  // Gives the input focus to the window, as a host does to its own window; the window that has it.
  void focus(uintptr_t window);
  uintptr_t focused();
  // The focus as the server keeps it: a window or PointerRoot (1) or None (0), and the reversion
  // (RevertToNone 0, RevertToPointerRoot 1, RevertToParent 2).
  void setFocus(uintptr_t focus, int revertTo);
  int focusRevert();
  // Lists WM_TAKE_FOCUS in the window's WM_PROTOCOLS, as a toolkit does for its top-level windows.
  void setTakesFocus(uintptr_t window);
  // Whether the window was asked to take the focus (WM_TAKE_FOCUS) since the last call. Like
  // takeClientMessage, it reads every ClientMessage waiting for the window.
  bool takeFocusRequest(uintptr_t window);
  // Whether the window received a ClientMessage of the type (an atom's name) since the last call.
  bool takeClientMessage(uintptr_t window, char const* type, long& detail);

  // --- the clipboard as another program sees it (each call owns the calling thread's connection)
  // Asks CLIPBOARD's owner for the target ("UTF8_STRING", "STRING", "TARGETS"); empty and false
  // when no answer came within the seconds.
  bool readClipboard(char const* target, std::string& bytes, double seconds);
  // Owns CLIPBOARD with the UTF-8 text and answers requests until one was answered or the
  // seconds passed; the number answered. `owned` is set once the server knows the new owner.
  int serveClipboard(std::string const& utf8, double seconds, std::atomic<bool>* owned = nullptr);

  // --- a window manager of the simplest kind, for what a window meets under one: while this host
  // manages the screen, the top-level windows of other clients map and move only when it serves
  // their requests (serveManaged). False when another client manages the screen already.
  bool startManaging();
  void stopManaging();
  // The next `count` windows that ask to be mapped wait to be placed (placeHeld), as under a
  // manager that takes its time to choose a place.
  void holdMaps(int count) { m_holdMaps = count; }
  // A window held from now on stands at (x, y) while it waits (at x, its own y kept, where
  // `keepsY`), as under a manager that makes its frame at the screen's edge and moves it to the
  // chosen place once it has chosen: what a client reads of the window's place meanwhile is there.
  void frameHeldAt(int x, int y, bool keepsY = false) {
    m_isFramingAt = true;
    m_frameX = x;
    m_frameY = y;
    m_isFrameYKept = keepsY;
  }
  // Serves the requests waiting: moves and sizes as asked, maps unless the map is held.
  void serveManaged();
  std::vector<uintptr_t> const& heldWindows() const { return m_held; }
  // Moves a held window where the manager chose and maps it.
  void placeHeld(uintptr_t window, int x, int y);

  // --- the process's X error handler, as the other libraries of a host use it
  // Installs a handler that counts the errors that reach it and passes none on.
  static void installCountingErrorHandler();
  // Installs a handler over the current one that counts each error and passes it on to that one.
  static void chainErrorHandler();
  // How the library of chainErrorHandler takes its handler out again: putting back the handler it
  // found, Xlib's default (which ends the process at the next error) or the counting one.
  enum class PutBack { Found, XlibDefault, Counting };
  static void unchainErrorHandler(PutBack what);
  // The errors that reached each of the two.
  static int countedErrors();
  static int chainedErrors();
  // Makes a request that fails (a window that does not exist) and waits until its error is handled.
  void causeError();

private:
  uintptr_t inputFocus(int& revert);
  void* m_display = nullptr;
  int m_inputExtension = -1; // XInput's major opcode, -1 without XInput 2
  bool m_managing = false;
  int m_holdMaps = 0;
  bool m_isFramingAt = false;
  bool m_isFrameYKept = false;
  int m_frameX = 0, m_frameY = 0;
  std::vector<uintptr_t> m_held;
};

// A display of a screen size of its own for the tests of where windows open: an Xvfb server of
// `width` x `height` started for the scope (on a display number the server picks itself), named
// in $DISPLAY while it lives, so that an X11TestHost made and an editor opened inside the scope
// use it. The server goes, and $DISPLAY comes back, when the scope ends. `error` says why none
// started (no Xvfb, no answer).
class ScopedVirtualDisplay {
public:
  ScopedVirtualDisplay(int width, int height);
  ~ScopedVirtualDisplay();
  ScopedVirtualDisplay(ScopedVirtualDisplay const&) = delete;
  ScopedVirtualDisplay& operator=(ScopedVirtualDisplay const&) = delete;

  bool isOpen() const { return !m_name.empty(); }
  std::string const& name() const { return m_name; }
  std::string error;

private:
  int m_pid = -1;
  std::string m_name, m_previous;
  bool m_hadPrevious = false;
};

} // namespace qeltest
