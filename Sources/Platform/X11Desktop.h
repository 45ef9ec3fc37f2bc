#pragma once
// The desktop of an X11 display (Xlib), one connection per editor. The connection's descriptor is
// watched by the run loop of the thread that opened it (the user-interface thread), and Xlib's
// queue is drained after every dispatch, so that events read in along with a reply are handled
// too. Desktop coordinates are those of the root window (y downwards); the screen is the root
// window's geometry with the work area (_NET_WORKAREA) as its visible frame.
//
// Surfaces: the embedded window is an X child of the host's window; own windows are children of
// the root: popups and local popups override-redirect (the window manager leaves them alone) with
// the input hint off, the others undecorated (_MOTIF_WM_HINTS), transient for the editor's
// top-level window, typed with _NET_WM_WINDOW_TYPE, and modal ones above the rest
// (_NET_WM_STATE_ABOVE and _MODAL). The desktop keeps its own stacking list of own windows.
// Painting: a repaint asked of a surface becomes XClearArea with exposures (the windows have no
// background, so nothing is erased), and the Expose events of one read are painted together, one
// paint per window. Frames are written as 32-bit pixels 0x00RRGGBB: a visual other than TrueColor
// of depth 24 or 32 in that layout is refused when the display opens. Each piece of up to
// 128 x 128 pixels is converted at paint time into a tile image and copied with XShmPutImage when
// the server offers MIT-SHM (one shared segment of tiles per connection, marked for removal as
// soon as both sides attached, so a crash leaves none), else with XPutImage.
//
// Clipboard: while it is the process's desktop it serves the platform clipboard (Clipboard.h)
// through the X11 selection CLIPBOARD: copied text is owned by an unmapped window of the
// connection and handed out as UTF8_STRING or STRING (Latin-1, "?" for what it lacks) from the
// run loop, with TARGETS listing both; pasting asks the owner and waits at most a second for its
// answer, so an owner that never answers leaves the paste empty instead of hanging the editor.
// Texts too large for one request (the incremental protocol) are neither served nor read.
//
// Errors: X errors never end the host. While a connection of ours is open, an error handler
// ignores (and counts) the errors of our own connections and hands all others to the handler that
// was installed before; it is put back when our last connection closes, if ours is still the one
// installed. A window that was destroyed from outside (DestroyNotify that we did not cause) is
// reported to its sink once and never touched again.
//
// Xlib's headers stay inside the implementation: their macros would break code that includes a
// header of ours. User-interface thread only (the thread that opened the connection).

#include <memory>
#include <string>

#include "Platform/Desktop.h"

namespace qel {
namespace platform {

class CX11Desktop : public CDesktop {
public:
  // Presses of one button count as one run of quick clicks (a double click, a triple click) while
  // each comes at most this long after the one before, by the server's time stamps, and at most
  // this far from it on either axis.
  static constexpr unsigned long kDoubleClickMilliseconds = 400;
  static constexpr int kDoubleClickDistance = 4;

  // Opens the display (empty: $DISPLAY) on the run loop given (its editor's; empty: the calling
  // thread's current loop), which must be of the calling thread. Null with a
  // message when it cannot. The first desktop opened becomes the process's desktop while it lives.
  static std::unique_ptr<CX11Desktop> open(std::string const& displayName, std::string& error,
                                           CRunLoopRef const& loop = CRunLoopRef());
  // Closes the connection once no surface of it is left (surfaces may outlive their desktop).
  ~CX11Desktop() override;
  CX11Desktop(CX11Desktop const&) = delete;
  CX11Desktop& operator=(CX11Desktop const&) = delete;

  CPoint getPointer() const override;
  uint32_t getModifiers() const override;
  uint32_t getButtons() const override;
  void warpPointer(CPoint const& position) override;
  void hidePointer() override;
  void showPointer() override;
  std::vector<CScreen> getScreens() const override;
  std::unique_ptr<CSurface> createSurface(CSurfaceParams const& params, CSurfaceSink* sink) override;
  CFileChooser& getFileChooser() override;
  CProgramLauncher& getLauncher() override;

  // Waits until the server has handled every request so far, then handles what it sent back.
  void sync();
  // Handles the events queued now (what the run loop's watch does).
  void dispatchPending();
  // The connection's descriptor (for tests).
  int getDescriptor() const;
  // Whether frames go through shared memory (MIT-SHM offered by a server on this machine and
  // allowed; a failed attach turns it off for good).
  bool usesSharedMemory() const;
  // Lets frames use shared memory or not (allowed by default): tests and benchmarks compare both.
  void allowSharedMemory(bool allow);
  // The requests made on this connection so far (sent or still buffered).
  unsigned long getRequestCount() const;
  // How many errors of this connection were ignored.
  int getIgnoredErrorCount() const;
  // The presses of a button (the wheel's steps aside) that this connection read for its windows so
  // far, a window closed before its press was read among them, and the server's time stamp of the
  // last one (for tests: a press that the server stamped reached the editor, not a window over
  // it).
  struct CPressesTaken {
    unsigned long count = 0;
    unsigned long lastTime = 0;
  };
  CPressesTaken getPressesTaken() const;

  struct CConnection;

private:
  explicit CX11Desktop(std::shared_ptr<CConnection> connection);
  std::shared_ptr<CConnection> m_connection;
};

} // namespace platform
} // namespace qel
