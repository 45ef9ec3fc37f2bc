/*
 * Simulates a window system in memory: surfaces collect damage into a single rectangle, and a task
 * on the run loop hands it to the surface's sink, which answers by blitting pixels into the frame
 * buffer. Paints and chooser answers travel as one packed integer through `runTask`, which looks
 * up the desktop in a process-wide map and then the surface or chooser run. The mutex guards only
 * that map and the numbering; everything else relies on staying on the user-interface thread. The
 * desktop's stack holds plain pointers to surfaces owned by the callers, so each surface takes
 * itself off when destroyed.
 */
#include "Platform/OffscreenDesktop.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "Platform/RunLoop.h"

namespace qel {
namespace platform {

namespace {

// The live desktops by number, so that a posted task finds its desktop again or nothing.
std::mutex& desktopSync() {
  static std::mutex sync;
  return sync;
}
std::map<int, COffscreenDesktop*>& desktops() {
  static std::map<int, COffscreenDesktop*> live;
  return live;
}
int NextDesktopId = 1;

// A posted task's value: the desktop's number in the high half, and in the low half a surface's
// number, or a chooser run's number with this flag.
constexpr int64_t ChooserFlag = 0x40000000;

// Desktop 2 with surface 5 gives 0x200000005, and with chooser run 3 gives 0x240000003. Surface
// and run numbers must stay below the flag bit, or `runTask` would take one kind for the other.
int64_t taskValue(int desktop, int64_t code) { return (int64_t(desktop) << 32) | code; }

// Bounding box of both: {10, 10, 5, 5} and {20, 12, 5, 5} give {10, 10, 15, 7}. An empty side is
// skipped, since its (0, 0) corner would otherwise stretch the result to the origin.
CRectangleInt unite(CRectangleInt const& a, CRectangleInt const& b) {
  if (a.width <= 0 || a.height <= 0)
    return b;
  if (b.width <= 0 || b.height <= 0)
    return a;
  int32_t left = std::min(a.x, b.x);
  int32_t top = std::min(a.y, b.y);
  int32_t right = std::max(a.x + a.width, b.x + b.width);
  int32_t bottom = std::max(a.y + a.height, b.y + b.height);
  return CRectangleInt{left, top, right - left, bottom - top};
}

// {-5, 0, 20, 10} within 16 x 16 becomes {0, 0, 15, 10}. A miss gives an all-zero rectangle, so
// callers may test the width alone.
CRectangleInt clip(CRectangleInt const& area, int width, int height) {
  int32_t left = std::max(area.x, 0);
  int32_t top = std::max(area.y, 0);
  int32_t right = std::min(area.x + area.width, width);
  int32_t bottom = std::min(area.y + area.height, height);
  if (right <= left || bottom <= top)
    return CRectangleInt{};
  return CRectangleInt{left, top, right - left, bottom - top};
}

} // namespace

// --- surfaces

COffscreenSurface::COffscreenSurface(COffscreenDesktop& desktop, int id, CSurfaceParams const& params, CSurfaceSink* sink)
    : m_desktop(desktop), m_id(id), m_params(params), m_sink(sink) {
  resizeBuffer();
}

COffscreenSurface::~COffscreenSurface() { m_desktop.removeSurface(this); }

void COffscreenSurface::resizeBuffer() {
  // Pixels of a frame that is not whole are rounded to the nearest, as a window system would.
  double w = std::round(m_params.frame.width);
  double h = std::round(m_params.frame.height);
  // A size that is negative, not a number, or 16384 and above becomes 0, which leaves an empty
  // buffer that accepts no damage.
  int width = w > 0 && w < 16384 ? int(w) : 0;
  int height = h > 0 && h < 16384 ? int(h) : 0;
  // A frame that only moves, or rounds to the same size, keeps its pixels and pending damage.
  if (width == m_width && height == m_height)
    return;
  m_width = width;
  m_height = height;
  m_pixels.assign(size_t(width) * size_t(height) * 4, 0);
  // Old damage is in the former size's bounds, so it is dropped before the whole new area is
  // marked.
  m_damage = CRectangleInt{};
  invalidate(CRectangleInt{0, 0, m_width, m_height});
}

void COffscreenSurface::setFrame(CRectangle const& frame) {
  m_params.frame = frame;
  resizeBuffer();
}

void COffscreenSurface::show() {
  if (m_visible)
    return;
  m_visible = true;
  // A paint task that ran while the surface was hidden left the damage but posted nothing further,
  // so showing must ask again.
  invalidate(CRectangleInt{0, 0, m_width, m_height});
}

void COffscreenSurface::setCovered(bool isCovered) {
  if (m_covered == isCovered || m_destroyed)
    return;
  bool const wasOnScreen = isOnScreen();
  m_covered = isCovered;
  if (!isCovered && m_visible)
    invalidate(CRectangleInt{0, 0, m_width, m_height}); // uncovered pixels come back by a paint
  // Covering a hidden surface changes nothing on screen, so the sink is not told.
  if (m_sink && isOnScreen() != wasOnScreen)
    m_sink->onScreenChanged(isOnScreen());
}

void COffscreenSurface::raise() {
  auto& stack = m_desktop.m_stack;
  stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
  stack.push_back(this);
}

void COffscreenSurface::invalidate(CRectangleInt const& area) {
  CRectangleInt clipped = clip(area, m_width, m_height);
  if (clipped.width <= 0 || m_destroyed)
    return;
  m_damage = unite(m_damage, clipped);
  if (m_paintPosted)
    return;
  // One task serves all damage gathered before it runs. When posting fails the flag stays false,
  // so the next invalidation tries again.
  m_paintPosted = CRunLoopRef::current().post(&COffscreenDesktop::runTask, nullptr, taskValue(m_desktop.m_id, m_id));
}

void COffscreenSurface::paint() {
  // Cleared first, and the damage before the sink is called, so that an invalidation made inside
  // `onPaint` posts a new pass and is not lost.
  m_paintPosted = false;
  CRectangleInt damage = m_damage;
  if (!m_visible || m_destroyed || damage.width <= 0 || damage.height <= 0)
    return; // the damage stays until the surface is shown
  m_damage = CRectangleInt{};
  ++m_paints;
  m_painting = true;
  if (m_sink)
    m_sink->onPaint(damage);
  m_painting = false;
}

// Works only while `paint` is calling the sink. `pixels` points at the top-left of the unclipped
// `area`, and `stride` is in bytes. A blit clipped away entirely still answers true.
bool COffscreenSurface::blit(uint8_t const* pixels, int stride, CRectangleInt const& area) {
  if (!m_painting || !pixels)
    return false;
  CRectangleInt target = clip(area, m_width, m_height);
  for (int32_t y = target.y; y < target.y + target.height; ++y) {
    // Skips the source rows and pixels that clipping cut off: with area.x = -3 the target starts
    // at 0 and each row is read from byte 12.
    uint8_t const* from = pixels + size_t(y - area.y) * size_t(stride) + size_t(target.x - area.x) * 4;
    std::copy(from, from + size_t(target.width) * 4, m_pixels.begin() + (ptrdiff_t(y) * m_width + target.x) * 4);
  }
  return true;
}

void COffscreenSurface::takeKeyFocus() {
  if (!canBecomeKey() || m_destroyed)
    return;
  // Taking the focus twice must not record the surface as its own predecessor.
  if (m_desktop.m_keyFocus != m_id)
    m_focusBefore = m_desktop.m_keyFocus;
  m_desktop.m_keyFocus = m_id;
}

// Gives the keyboard back to the remembered surface if it is still in the stack, otherwise to none
// (0). If another surface has taken the focus since, that one keeps it.
void COffscreenSurface::releaseKeyFocus() {
  int const before = m_focusBefore;
  m_focusBefore = 0;
  if (m_desktop.m_keyFocus == m_id && !m_destroyed)
    m_desktop.m_keyFocus = m_desktop.findSurface(before) ? before : 0;
}

CPoint COffscreenSurface::getOrigin() const {
  if (m_params.kind != SurfaceKind::Embedded)
    return CPoint{m_params.frame.x, m_params.frame.y};
  CPoint const parent = m_desktop.getParentOrigin(m_params.parent);
  // A parent at (100, 50) and a frame at (10, 20) give (110, 70).
  return CPoint{parent.x + m_params.frame.x, parent.y + m_params.frame.y};
}

// Embedded surfaces answer -1 although they are in the stack, and they still count towards the
// others' indices.
int COffscreenSurface::getStackIndex() const {
  if (m_params.kind == SurfaceKind::Embedded)
    return -1;
  auto const& stack = m_desktop.m_stack;
  auto const it = std::find(stack.begin(), stack.end(), this);
  return it == stack.end() ? -1 : int(it - stack.begin());
}

bool COffscreenSurface::hasKeyFocus() const { return m_desktop.m_keyFocus == m_id; }

uint32_t COffscreenSurface::getPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height)
    return 0;
  uint8_t const* p = &m_pixels[(size_t(y) * size_t(m_width) + size_t(x)) * 4];
  // Bytes 0x12, 0x34, 0x56 give 0x123456; the fourth byte is ignored.
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
}

// --- the desktop

COffscreenDesktop::COffscreenDesktop() {
  CScreen main;
  main.frame = CRectangle{0, 0, 1920, 1080};
  main.visibleFrame = CRectangle{0, 0, 1920, 1040};
  m_screens.push_back(main);
  std::lock_guard<std::mutex> lock(desktopSync());
  m_id = NextDesktopId++;
  desktops()[m_id] = this;
}

COffscreenDesktop::~COffscreenDesktop() {
  {
    std::lock_guard<std::mutex> lock(desktopSync());
    // Unregistered first, so tasks still queued for this number find no desktop.
    desktops().erase(m_id);
  }
  if (current() == this)
    setCurrent(nullptr);
  // Surfaces still alive keep a reference to a desktop that is going: they are its caller's to
  // destroy first.
  m_stack.clear();
}

void COffscreenDesktop::warpPointer(CPoint const& position) {
  m_pointer = position;
  m_warps.push_back(position);
}

void COffscreenDesktop::hidePointer() {
  ++m_hides;
  m_pointerHidden = true;
}

void COffscreenDesktop::showPointer() {
  ++m_shows;
  m_pointerHidden = false;
}

std::unique_ptr<CSurface> COffscreenDesktop::createSurface(CSurfaceParams const& params, CSurfaceSink* sink) {
  if (params.kind == SurfaceKind::Embedded && params.parent == 0)
    return nullptr; // an embedded window needs its host's window
  // Checked after the parent test, so an invalid embedded request uses up no refusal. A refused
  // request takes no surface number either.
  if (m_refusalsLeft > 0 && params.kind == m_refusedKind) {
    --m_refusalsLeft;
    return nullptr;
  }
  std::unique_ptr<COffscreenSurface> surface(new COffscreenSurface(*this, m_nextSurfaceId++, params, sink));
  m_stack.push_back(surface.get());
  return surface;
}

void COffscreenDesktop::injectMouse(COffscreenSurface& surface, CMouseInput const& input) {
  // The desktop's state is updated before the sink is called, so a handler that queries the
  // desktop sees this event's values. It is updated even when the surface is destroyed and hears
  // nothing.
  m_pointer = input.position;
  m_modifiers = input.modifiers;
  m_buttons = input.buttons;
  if (surface.m_sink && !surface.m_destroyed)
    surface.m_sink->onMouse(input);
}

void COffscreenDesktop::injectEnter(COffscreenSurface& surface, CMouseInput const& input) {
  m_pointer = input.position;
  if (surface.m_sink && !surface.m_destroyed)
    surface.m_sink->onEnter(input);
}

void COffscreenDesktop::injectExit(COffscreenSurface& surface, CMouseInput const& input) {
  m_pointer = input.position;
  if (surface.m_sink && !surface.m_destroyed)
    surface.m_sink->onExit(input);
}

void COffscreenDesktop::injectKey(COffscreenSurface& surface, CKeyInput const& input) {
  m_modifiers = input.modifiers;
  if (surface.m_sink && !surface.m_destroyed)
    surface.m_sink->onKey(input);
}

void COffscreenDesktop::destroyFromOutside(COffscreenSurface& surface) {
  if (surface.m_destroyed)
    return;
  // Set before the sink hears of it, so invalidations or focus requests made from `onDestroyed`
  // are ignored, and a second call does nothing. The object stays in the stack until its owner
  // deletes it.
  surface.m_destroyed = true;
  surface.m_visible = false;
  if (surface.m_sink)
    surface.m_sink->onDestroyed();
}

std::vector<COffscreenSurface*> COffscreenDesktop::getSurfaces() const { return m_stack; }

CPoint COffscreenDesktop::getParentOrigin(uintptr_t parent) const {
  auto const it = m_parentOrigins.find(parent);
  return it == m_parentOrigins.end() ? CPoint{} : it->second;
}

COffscreenSurface* COffscreenDesktop::getKeyFocus() const { return findSurface(m_keyFocus); }

// Numbers start at 1, so looking up 0 (no focus) finds nothing.
COffscreenSurface* COffscreenDesktop::findSurface(int id) const {
  for (COffscreenSurface* surface : m_stack)
    if (surface->m_id == id)
      return surface;
  return nullptr;
}

// Called from the surface's destructor. Numbers are not handed out again within a desktop, so a
// paint still queued for this one finds no surface.
void COffscreenDesktop::removeSurface(COffscreenSurface* surface) {
  m_stack.erase(std::remove(m_stack.begin(), m_stack.end(), surface), m_stack.end());
  if (m_keyFocus == surface->m_id)
    m_keyFocus = 0;
}

void COffscreenDesktop::runTask(void*, int64_t value) {
  int desktopId = int(value >> 32);
  int64_t code = value & 0xFFFFFFFF;
  COffscreenDesktop* desktop = nullptr;
  {
    // Held for the lookup only: the callbacks below may create or destroy a desktop, which takes
    // this same non-recursive mutex.
    std::lock_guard<std::mutex> lock(desktopSync());
    auto it = desktops().find(desktopId);
    if (it != desktops().end())
      desktop = it->second;
  }
  // Tasks run on the user-interface thread, which is also the only one that destroys desktops.
  if (!desktop)
    return;
  if (code & ChooserFlag) {
    CChooser& chooser = desktop->m_chooser;
    // An answer is dropped when its run was ended or replaced: after run 3 ends and run 4 starts,
    // the task carrying 3 does nothing.
    if (!chooser.open || chooser.run != int(code & ~ChooserFlag))
      return;
    chooser.open = false;
    // The chooser is closed and its callback moved to a local before the call, so the callback can
    // start another chooser without replacing the function being run.
    CFileChooser::DoneFunc done = std::move(chooser.done);
    chooser.done = nullptr;
    if (done)
      done(chooser.pending);
    return;
  }
  if (COffscreenSurface* surface = desktop->findSurface(int(code)))
    surface->paint();
}

bool COffscreenDesktop::CLauncher::launch(std::vector<std::string> const& argv, std::string& error) {
  // Recorded whether or not the program is really started; without `pass` the launch simply
  // reports success.
  launches.push_back(argv);
  return pass ? systemLauncher().launch(argv, error) : true;
}

bool COffscreenDesktop::CChooser::isAvailable(std::string& error) const {
  if (missing.empty())
    return true;
  error = missing;
  return false;
}

bool COffscreenDesktop::CChooser::start(CChooserRequest const& request, DoneFunc doneFunc, std::string& error) {
  if (!isAvailable(error))
    return false;
  if (open) {
    error = "A file chooser is already open.";
    return false;
  }
  // Requests refused above are neither recorded nor matched with a script entry. From here on both
  // are used up, even if the start then fails.
  requests.push_back(request);
  CScriptEntry entry;
  if (!script.empty()) {
    entry = script.front();
    script.pop_front();
  }
  if (entry.failsToStart) {
    error = entry.message;
    return false;
  }
  // Each start gets a new number, which is what tells its answer from one still queued for an
  // earlier run.
  ++run;
  CRunLoopRef const loop = request.loop.isAlive() ? request.loop : CRunLoopRef::current();
  if (!loop.post(&COffscreenDesktop::runTask, nullptr, taskValue(desktop.m_id, ChooserFlag | run))) {
    error = "The file chooser needs the run loop of the user-interface thread.";
    return false;
  }
  // Opened only once the answer is queued, so a failed post does not leave the chooser open with
  // no answer to close it.
  open = true;
  pending = entry.answer;
  done = std::move(doneFunc);
  return true;
}

// The queued answer is not withdrawn; `runTask` discards it because the chooser is closed or has
// moved to a later run. The callback is not called.
void COffscreenDesktop::CChooser::end() {
  open = false;
  done = nullptr;
}

} // namespace platform
} // namespace qel
