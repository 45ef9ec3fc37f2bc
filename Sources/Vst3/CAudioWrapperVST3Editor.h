#pragma once
// The plug-in's editor view for VST 3 hosts on Linux: what `createView("editor")` returns. When
// the host attaches it to its X11 window ("X11EmbedWindowID", the window id as the parent), it
// takes the host's run loop from the plug frame (`setFrame`), opens the editor's X11 desktop on
// it, builds the user-interface object tree from the embedded description with the host's
// window as "ParentWindow", the desktop as "Desktop" and its run loop as "RunLoop" (each editor's
// timers, posts and choosers stay on its own loop, also with other editors open on the thread),
// and finds the main window renderer "ui.main-window.window-renderer" that draws into a child of
// the host's window. `removed`
// gives all of it up again: the tree, the desktop (its windows and connection) and everything
// registered with the host's loop. The view can be attached again afterwards.
//
// It forwards the host's wheel steps and key presses (only while a window of this editor holds
// the keyboard hook), reports whether the editor can be resized and enlarges a proposed size to
// the minimum; `onSize` stores the size in the window size parameter and resizes the editor's
// window. The view never asks the host to resize it. Rectangles whose sides, or enlarged edges, do
// not fit 32 bits are refused (and a negative size by `onSize`).
//
// Refused: a platform type other than "X11EmbedWindowID"; a plug frame without a run loop (no
// editor: `attached` fails and says why in the log); a second `attached`.
//
// No exception reaches the host: each call answers kOutOfMemory (or kInternalError) and logs which
// call failed; an `attached` that fails so gives up what it built, and the view can be attached
// again. An editor whose build fails while memory is refused answers kOutOfMemory too, whatever
// part of it told the failure by an error; a `removed` closes with no memory to give.
//
// Threads: every call comes on the host's user-interface thread, which is also the thread of the
// editor tree, its timers and its windows. The audio thread never touches any of it, so it never
// waits on the editor, also while the tree is built or released.

#include <memory>
#include <string>

#include "Core/CString.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace qel {
class CObject;
class CWindowRenderer;
class CHostRunLoop;
namespace platform {
class CDesktop;
class CRunLoopRef;
class CX11Desktop;
} // namespace platform
} // namespace qel

class CAudioWrapperVST3;

class CAudioWrapperVST3Editor : public Steinberg::Vst::EditorView {
public:
  // The view of the component's editor size, over the core's instance root. `description` is the
  // embedded description the tree is built from.
  CAudioWrapperVST3Editor(CAudioWrapperVST3* core, Steinberg::ViewRect* size, qel::CObject* audioRoot,
                          qel::CString const& description = qel::CString("UserInterface.xml"));
  ~CAudioWrapperVST3Editor() override;

  Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
  Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
  Steinberg::tresult PLUGIN_API removed() override;
  Steinberg::tresult PLUGIN_API onWheel(float distance) override;
  Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) override;
  Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
  Steinberg::tresult PLUGIN_API canResize() override;
  Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* proposal) override;

  // The editor tree's root while attached (tests), and its main window renderer, looked up by
  // name at each call (null while detached).
  qel::CObject* getUIRoot() const { return m_uiRoot; }
  qel::CWindowRenderer* getRenderer() const;
  // The X11 desktop the editor opened on (null while detached, or on another desktop).
  qel::platform::CX11Desktop* getDesktop() const;

protected:
  // The desktop the editor opens on, with the editor's loop: the display's (X11). Null with a
  // message when it cannot. Tests give a desktop without a display.
  virtual std::unique_ptr<qel::platform::CDesktop> openDesktop(qel::platform::CRunLoopRef const& loop,
                                                               std::string& error);

private:
  // The body of `attached`; the host's call releases what it built when it throws.
  Steinberg::tresult attachEditor(void* parent, Steinberg::FIDString type);
  void releaseEditor();

  CAudioWrapperVST3* m_core;
  qel::CObject* m_audioRoot;
  qel::CObject* m_uiRoot = nullptr;
  qel::CString m_description;
  std::unique_ptr<qel::CHostRunLoop> m_loop;
  std::unique_ptr<qel::platform::CDesktop> m_desktop;
};
