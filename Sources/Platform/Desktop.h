#pragma once
// The window system as the editor sees it, in one interface with two backends: X11 for the host's
// desktop and an off-screen desktop for tests (OffscreenDesktop.h). The desktop answers for the
// pointer (position, modifier keys, buttons; warping, hiding and showing it) and the screens (their
// full and visible frames), makes surfaces (one per window: embedded in the host's window, or of
// its own kind), and offers a file chooser and a program launcher. Coordinates are desktop
// coordinates: origin at the top-left corner of the main screen, y downwards.
//
// Everything here is called on the user-interface thread, whose run loop (RunLoop.h) carries the
// surfaces' painting and the chooser's answer. A surface calls its sink for its input and paints;
// the sink may destroy the surface only from a later pass, never inside a call of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/CGeometry.h"
#include "Platform/RunLoop.h"

namespace qel {
namespace platform {

// Modifier keys and buttons, as bits.
enum : uint32_t { ModShift = 1u, ModCtrl = 2u, ModAlt = 4u };
enum : uint32_t { ButtonLeft = 1u, ButtonMiddle = 2u, ButtonRight = 4u };

struct CScreen {
  CRectangle frame;        // the whole screen
  CRectangle visibleFrame; // without panels and docks
};

enum class SurfaceKind {
  Embedded,   // a child of the host's window (the main window)
  Normal,     // a window of its own
  Popup,      // a menu-like window above the others, taking no key focus from its owner
  LocalPopup, // a popup kept inside its owner's frame
  Helper,     // a tool window that stays above its owner
  Modal,      // a window that blocks the others of its editor
};

struct CSurfaceParams {
  SurfaceKind kind = SurfaceKind::Normal;
  uintptr_t parent = 0; // Embedded: the host's window handle
  CRectangle frame;     // Embedded: within the parent; otherwise desktop coordinates
  std::string title;
  // Own windows: the handle of a window of the editor (the host's window, or an own window), whose
  // top-level window the new window stays with; 0 for none.
  uintptr_t owner = 0;
};

// One mouse event, read when it happened.
struct CMouseInput {
  enum class Type { Move, Press, Release, Wheel };
  Type type = Type::Move;
  CPoint position;         // desktop coordinates
  int button = 0;          // 1 left, 2 middle, 3 right, 8 and 9 the extra buttons
  int clickCount = 1;      // for presses
  int wheelDelta = 0;      // +1 away from the user, -1 towards
  uint32_t modifiers = 0;  // Mod* bits
  uint32_t buttons = 0;    // Button* bits held (for a press, including the pressed one)
};

struct CKeyInput {
  bool isPress = true;
  uint32_t keycode = 0;   // the framework's key code
  uint32_t modifiers = 0; // Mod* bits
  std::string text;       // the typed text in UTF-8, if any
};

// What a surface tells its window.
class CSurfaceSink {
public:
  virtual ~CSurfaceSink() = default;
  virtual void onMouse(CMouseInput const& input) = 0;
  virtual void onEnter(CMouseInput const& input) = 0;
  virtual void onExit(CMouseInput const& input) = 0;
  virtual void onKey(CKeyInput const& input) = 0;
  // Paint what is damaged, with blit (only during this call). Surface pixels.
  virtual void onPaint(CRectangleInt const& damage) = 0;
  // The window was destroyed from outside (the host closed its parent): the surface no longer
  // shows anything and takes no further calls but its destruction.
  virtual void onDestroyed() = 0;
  // Whether any of the window's pixels can be seen changed (see CSurface::isOnScreen): nothing
  // drawn while it cannot would ever be looked at.
  virtual void onScreenChanged(bool isOnScreen) { (void)isOnScreen; }
};

class CSurface {
public:
  virtual ~CSurface() = default; // destroys the window
  virtual SurfaceKind getKind() const = 0;
  virtual void setFrame(CRectangle const& frame) = 0;
  // A new size for the window where it stands: no place is asked for, so that one a window
  // manager chose stays.
  virtual void setSize(double width, double height) {
    CRectangle const frame = getFrame();
    setFrame(CRectangle{frame.x, frame.y, width, height});
  }
  virtual CRectangle getFrame() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool isVisible() const = 0;
  // Whether the window can show pixels now: shown, every window it sits in mapped, and not fully
  // covered by other windows. Changes are told to the sink's onScreenChanged.
  virtual bool isOnScreen() const { return isVisible(); }
  // Puts the window above the other windows of its kind.
  virtual void raise() = 0;
  // Marks surface pixels as damaged: the sink is asked to paint them on a later pass.
  virtual void invalidate(CRectangleInt const& area) = 0;
  // Copies pixels (rows top-down, 4 bytes a pixel: red, green, blue, unused) to the surface at
  // the rectangle's position; `stride` is the bytes from one row to the next. Only inside the
  // sink's onPaint: false elsewhere, and for a rectangle outside the surface nothing is copied.
  virtual bool blit(uint8_t const* pixels, int stride, CRectangleInt const& area) = 0;
  // Asks for the keyboard; nothing for a kind that cannot take it (canBecomeKey). An embedded
  // window also asks its host (the embedder) for it.
  virtual void takeKeyFocus() = 0;
  // Gives the keyboard back to the window that had it when takeKeyFocus took it, if this surface
  // still holds it; nothing otherwise.
  virtual void releaseKeyFocus() {}
  virtual bool hasKeyFocus() const = 0;
  virtual uintptr_t getHandle() const = 0;
  // Popups and local popups never take the keyboard from their owner.
  virtual bool canBecomeKey() const {
    SurfaceKind const kind = getKind();
    return kind != SurfaceKind::Popup && kind != SurfaceKind::LocalPopup;
  }
  // Where the window's top-left pixel is on the desktop, as the window system has it now (an
  // embedded window follows its host's window).
  virtual CPoint getOrigin() const {
    CRectangle const frame = getFrame();
    return CPoint{frame.x, frame.y};
  }
  // The whole window that the user sees this one in on the desktop: for an embedded window, the
  // top-level window that holds it (a host's window with its toolbar, in the window manager's
  // frame with its title bar), for an own window the window itself. What covers any of it covers
  // the editor as the user meets it.
  virtual CRectangle getOuterFrame() const {
    CPoint const origin = getOrigin();
    CRectangle const frame = getFrame();
    return CRectangle{origin.x, origin.y, frame.width, frame.height};
  }
  // The place of an own window in the desktop's stacking of the editor's own windows, 0 at the
  // bottom; -1 when it has none (embedded windows, windows not shown yet).
  virtual int getStackIndex() const { return -1; }
};

// An open or save dialog of the desktop.
struct CChooserRequest {
  enum class Mode { Open, Save };
  Mode mode = Mode::Open;
  std::string title;
  std::string folder;   // start folder ("" or "."): the chooser's own choice
  std::string fileName; // save: the name proposed
  std::vector<std::pair<std::string, std::string>> filters; // extension without dot, description
  bool multiple = false;                                     // open: several files may be chosen
  // The run loop the chooser answers on (the requesting editor's); empty: the calling thread's
  // current loop.
  CRunLoopRef loop;
};

// A chooser's answer: nothing when cancelled; one full path; or, for several files, their folder
// (without a final "/") followed by their names.
struct CChooserAnswer {
  bool chosen = false;
  std::vector<std::string> files;
};

class CFileChooser {
public:
  using DoneFunc = std::function<void(CChooserAnswer const& answer)>;
  virtual ~CFileChooser() = default;
  // Whether a chooser can be started at all; otherwise a message says why.
  virtual bool isAvailable(std::string& error) const = 0;
  // Opens a chooser and returns at once; `done` is called exactly once, on a later pass of the
  // calling thread's run loop, unless the chooser is ended first. One chooser is open at a time:
  // false (with a message) while one is open or when it cannot start.
  virtual bool start(CChooserRequest const& request, DoneFunc done, std::string& error) = 0;
  virtual bool isOpen() const = 0;
  // Ends the open chooser (its `done` is not called); nothing when none is open.
  virtual void end() = 0;
};

class CProgramLauncher {
public:
  virtual ~CProgramLauncher() = default;
  // Starts argv[0] found on PATH with the argument vector, without a shell; the child is reaped
  // later without blocking. False with a message when it cannot start.
  virtual bool launch(std::vector<std::string> const& argv, std::string& error) = 0;
};

class CDesktop {
public:
  virtual ~CDesktop() = default;

  virtual CPoint getPointer() const = 0;
  virtual uint32_t getModifiers() const = 0;
  virtual uint32_t getButtons() const = 0;
  virtual void warpPointer(CPoint const& position) = 0;
  virtual void hidePointer() = 0;
  virtual void showPointer() = 0;
  // The screens, the main one first.
  virtual std::vector<CScreen> getScreens() const = 0;

  // A new surface, hidden; null when it cannot be made. The sink must outlive the surface.
  virtual std::unique_ptr<CSurface> createSurface(CSurfaceParams const& params, CSurfaceSink* sink) = 0;
  virtual CFileChooser& getFileChooser() = 0;
  virtual CProgramLauncher& getLauncher() = 0;

  // The desktop of the process (null: none, as in a host without a display); the backend that
  // opens it sets it.
  static CDesktop* current();
  static void setCurrent(CDesktop* desktop);
};

// The system's own chooser and launcher, used by the X11 desktop and when there is no desktop.
CFileChooser& systemFileChooser();
CProgramLauncher& systemLauncher();

} // namespace platform
} // namespace qel
