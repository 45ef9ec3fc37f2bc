#pragma once
// A desktop without a display, for tests: screens as configured, a pointer, modifier keys and
// buttons that the test sets, surfaces that keep a frame buffer, input injected into a surface's
// sink, and records of what the editor asked of the desktop (pointer warps, hides and shows,
// launched programs, chooser requests). Damage is painted on the run loop's next pass, as a window
// system would; the chooser answers from a script on the next pass too.
//
// A posted paint or answer finds its desktop and surface again by number, so one that went in
// the meantime is skipped.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Desktop.h"

namespace qel {
namespace platform {

class COffscreenDesktop;

class COffscreenSurface : public CSurface {
public:
  ~COffscreenSurface() override;
  // The surface's interface, declared as in the X11 surface on purpose: here each is kept in
  // memory for tests instead of a window.
  SurfaceKind getKind() const override { return m_params.kind; }
  void setFrame(CRectangle const& frame) override;
  CRectangle getFrame() const override { return m_params.frame; }
  void show() override;
  void hide() override { m_visible = false; }
  bool isVisible() const override { return m_visible; }
  bool isOnScreen() const override { return m_visible && !m_covered; }
  // What a window system reports when the window's host hides it or other windows cover it all
  // (true), and when it can be seen again (false): the sink hears of each change.
  void setCovered(bool isCovered);
  void raise() override;
  void invalidate(CRectangleInt const& area) override;
  bool blit(uint8_t const* pixels, int stride, CRectangleInt const& area) override;
  void takeKeyFocus() override;
  void releaseKeyFocus() override;
  bool hasKeyFocus() const override;
  uintptr_t getHandle() const override { return uintptr_t(m_id); }
  // An embedded window's frame is within its host's window, placed by setParentOrigin.
  CPoint getOrigin() const override;
  int getStackIndex() const override;

  CSurfaceParams const& getParams() const { return m_params; }
  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
  // The frame buffer's pixel at (x, y) as 0xRRGGBB; 0 outside.
  uint32_t getPixel(int x, int y) const;
  std::vector<uint8_t> const& getPixels() const { return m_pixels; }
  // Damage waiting for the next pass (empty rectangle: none).
  CRectangleInt getDamage() const { return m_damage; }
  int getPaintCount() const { return m_paints; }
  CSurfaceSink* getSink() const { return m_sink; }

private:
  friend class COffscreenDesktop;
  COffscreenSurface(COffscreenDesktop& desktop, int id, CSurfaceParams const& params, CSurfaceSink* sink);
  void resizeBuffer();
  void paint();

  COffscreenDesktop& m_desktop;
  int m_id;
  CSurfaceParams m_params;
  CSurfaceSink* m_sink;
  bool m_visible = false;
  bool m_covered = false;
  bool m_painting = false;
  bool m_paintPosted = false;
  bool m_destroyed = false;
  int m_focusBefore = 0; // the surface that had the keyboard before takeKeyFocus (0: the host's)
  int m_paints = 0;
  int m_width = 0;
  int m_height = 0;
  CRectangleInt m_damage;
  std::vector<uint8_t> m_pixels;
};

class COffscreenDesktop : public CDesktop {
public:
  // One screen of 1920 x 1080 pixels whose lowest 40 rows are a panel.
  COffscreenDesktop();
  // Clears the process's desktop when it is this one.
  ~COffscreenDesktop() override;
  COffscreenDesktop(COffscreenDesktop const&) = delete;
  COffscreenDesktop& operator=(COffscreenDesktop const&) = delete;

  CPoint getPointer() const override { return m_pointer; }
  uint32_t getModifiers() const override { return m_modifiers; }
  uint32_t getButtons() const override { return m_buttons; }
  void warpPointer(CPoint const& position) override;
  void hidePointer() override;
  void showPointer() override;
  std::vector<CScreen> getScreens() const override { return m_screens; }
  std::unique_ptr<CSurface> createSurface(CSurfaceParams const& params, CSurfaceSink* sink) override;
  CFileChooser& getFileChooser() override { return m_chooser; }
  CProgramLauncher& getLauncher() override { return m_launcher; }

  // --- what the test sets
  void setScreens(std::vector<CScreen> const& screens) { m_screens = screens; }
  void setPointer(CPoint const& position) { m_pointer = position; }
  void setModifiers(uint32_t modifiers) { m_modifiers = modifiers; }
  void setButtons(uint32_t buttons) { m_buttons = buttons; }
  // Where a host's window (by handle) sits on the desktop; (0, 0) until set.
  void setParentOrigin(uintptr_t parent, CPoint const& origin) { m_parentOrigins[parent] = origin; }
  CPoint getParentOrigin(uintptr_t parent) const;

  // --- injected input and outside events, delivered to the surface's sink at once
  void injectMouse(COffscreenSurface& surface, CMouseInput const& input);
  void injectEnter(COffscreenSurface& surface, CMouseInput const& input);
  void injectExit(COffscreenSurface& surface, CMouseInput const& input);
  void injectKey(COffscreenSurface& surface, CKeyInput const& input);
  // The window is destroyed from outside: its sink hears onDestroyed.
  void destroyFromOutside(COffscreenSurface& surface);

  // --- records
  std::vector<CPoint> const& getWarps() const { return m_warps; }
  int getHideCount() const { return m_hides; }
  int getShowCount() const { return m_shows; }
  bool isPointerHidden() const { return m_pointerHidden; }
  std::vector<std::vector<std::string>> const& getLaunches() const { return m_launcher.launches; }
  // Launched programs are also really started (found on PATH) when set.
  void setPassLaunches(bool pass) { m_launcher.pass = pass; }
  // The live surfaces, from the bottom of the stack to the top.
  std::vector<COffscreenSurface*> getSurfaces() const;
  COffscreenSurface* getKeyFocus() const;

  // --- a window system short of resources: the next `count` windows of the kind are refused
  // (createSurface answers none), the others made; refuseSurfaces(kind, 0) ends the refusals.
  void refuseSurfaces(SurfaceKind kind, int count) {
    m_refusedKind = kind;
    m_refusalsLeft = count;
  }
  int getRefusalsLeft() const { return m_refusalsLeft; }

  // --- the chooser's script: each start takes the next entry; an empty script cancels
  struct CScriptEntry {
    CChooserAnswer answer;
    bool failsToStart = false; // start() refuses with `message`
    std::string message;
  };
  void scriptChooser(CChooserAnswer const& answer) { m_chooser.script.push_back(CScriptEntry{answer, false, {}}); }
  void scriptChooserFailure(std::string const& message) { m_chooser.script.push_back(CScriptEntry{{}, true, message}); }
  // No chooser at all: isAvailable is false with the message.
  void setChooserMissing(std::string const& message) { m_chooser.missing = message; }
  std::vector<CChooserRequest> const& getChooserRequests() const { return m_chooser.requests; }

  int getId() const { return m_id; }

private:
  friend class COffscreenSurface;
  struct CLauncher : CProgramLauncher {
    bool launch(std::vector<std::string> const& argv, std::string& error) override;
    std::vector<std::vector<std::string>> launches;
    bool pass = false;
  };
  struct CChooser : CFileChooser {
    explicit CChooser(COffscreenDesktop& owner) : desktop(owner) {}
    bool isAvailable(std::string& error) const override;
    bool start(CChooserRequest const& request, DoneFunc done, std::string& error) override;
    bool isOpen() const override { return open; }
    void end() override;
    COffscreenDesktop& desktop;
    std::deque<CScriptEntry> script;
    std::vector<CChooserRequest> requests;
    std::string missing;
    bool open = false;
    int run = 0; // numbers the open chooser's answer
    CChooserAnswer pending;
    DoneFunc done;
  };
  static void runTask(void* context, int64_t value);
  COffscreenSurface* findSurface(int id) const;
  void removeSurface(COffscreenSurface* surface);

  int m_id;
  CPoint m_pointer;
  uint32_t m_modifiers = 0;
  uint32_t m_buttons = 0;
  std::vector<CScreen> m_screens;
  std::vector<CPoint> m_warps;
  int m_hides = 0;
  int m_shows = 0;
  bool m_pointerHidden = false;
  CLauncher m_launcher;
  CChooser m_chooser{*this};
  std::vector<COffscreenSurface*> m_stack; // bottom first
  int m_nextSurfaceId = 1;
  int m_keyFocus = 0;
  std::map<uintptr_t, CPoint> m_parentOrigins;
  SurfaceKind m_refusedKind = SurfaceKind::Normal;
  int m_refusalsLeft = 0;
};

} // namespace platform
} // namespace qel
