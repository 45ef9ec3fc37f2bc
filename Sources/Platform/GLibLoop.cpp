#include "Platform/GLibLoop.h"

#include <dlfcn.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/WeakHandles.h"

namespace qel {
namespace platform {

namespace {

// The few entry points of GLib that are used, with the types GLib gives them (gboolean is an int,
// guint an unsigned int, gpointer a void pointer).
struct CGLib {
  using SourceFunc = int (*)(void* data);
  using DestroyNotify = void (*)(void* data);

  void* handle = nullptr;
  void* (*contextDefault)() = nullptr;
  int (*contextIsOwner)(void* context) = nullptr;
  int (*mainDepth)() = nullptr;
  unsigned (*idleAddFull)(int priority, SourceFunc func, void* data, DestroyNotify notify) = nullptr;
  int (*sourceRemove)(unsigned id) = nullptr;

  // GLib's priority of idle work (G_PRIORITY_DEFAULT_IDLE): after the host's own events.
  static constexpr int IdlePriority = 200;

  ~CGLib() {
    if (handle)
      dlclose(handle);
  }

  // Takes the process's GLib when it is loaded; never loads it.
  bool find() {
    if (handle)
      return true;
    void* found = dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (!found)
      return false;
    contextDefault = reinterpret_cast<void* (*)()>(dlsym(found, "g_main_context_default"));
    contextIsOwner = reinterpret_cast<int (*)(void*)>(dlsym(found, "g_main_context_is_owner"));
    mainDepth = reinterpret_cast<int (*)()>(dlsym(found, "g_main_depth"));
    idleAddFull = reinterpret_cast<unsigned (*)(int, SourceFunc, void*, DestroyNotify)>(dlsym(found, "g_idle_add_full"));
    sourceRemove = reinterpret_cast<int (*)(unsigned)>(dlsym(found, "g_source_remove"));
    if (!contextDefault || !contextIsOwner || !mainDepth || !idleAddFull || !sourceRemove) {
      dlclose(found);
      return false;
    }
    handle = found;
    return true;
  }

  // Whether the calling thread runs the default context now: it owns it and is inside one of its
  // passes (GLib counts the dispatches under way on each thread). A thread that only holds the
  // context, or calls in before its loop runs, would never come back to work posted there.
  bool callingThreadRunsDefault() const { return contextIsOwner(contextDefault()) != 0 && mainDepth() > 0; }
};

// GLib as the process has it, looked for again until found (a host may load it after the first
// instance asks). Asked on hosts' main threads; several hosts' threads may ask at once.
std::mutex GLibSync;
CGLib GLib;

CGLib const* findGLib() {
  std::lock_guard<std::mutex> lock(GLibSync);
  return GLib.find() ? &GLib : nullptr;
}

} // namespace

// One posted call while it waits in GLib's queue. Owned by GLib: its destroy notice deletes it.
struct CGLibTask {
  std::shared_ptr<CGLibLoop::CState> state;
  CRunLoop::TaskFunc func;
  void* context;
  int64_t value;
  unsigned source;
  int64_t handle;
};

// The queued calls, each by its handle, so that the loop takes back what has not run when it
// goes. The handles' lock covers queueing and taking a call off, never the call itself.
struct CGLibLoop::CState {
  CGLib const* glib = nullptr;
  std::thread::id thread;
  CWeakHandles<CGLibTask> pending;
};

namespace {

int runTask(void* data) {
  auto* task = static_cast<CGLibTask*>(data);
  // Waits, if need be, until the post that queued it from another thread has noted it; finds
  // nothing when it was taken back (or its loop went) while GLib was about to run it.
  if (!task->state->pending.use(task->handle, [](CGLibTask&) {}, true))
    return 0;
  // The call may end the loop (the host may let an instance go while it hears a notice): nothing
  // of the loop is touched after it.
  task->func(task->context, task->value);
  return 0; // G_SOURCE_REMOVE: runs once
}

void deleteTask(void* data) { delete static_cast<CGLibTask*>(data); }

} // namespace

std::unique_ptr<CGLibLoop> CGLibLoop::ofCallingThread() {
  CGLib const* glib = findGLib();
  if (!glib || !glib->callingThreadRunsDefault())
    return nullptr;
  auto state = std::make_shared<CState>();
  state->glib = glib;
  state->thread = std::this_thread::get_id();
  return std::unique_ptr<CGLibLoop>(new CGLibLoop(std::move(state)));
}

CGLibLoop::CGLibLoop(std::shared_ptr<CState> state) : m_state(std::move(state)) {}

CGLibLoop::~CGLibLoop() {
  detachRefs();
  takeBackPending();
}

void CGLibLoop::takeBackPending() {
  std::vector<unsigned> queued;
  m_state->pending.removeAll([&](CGLibTask const& task) { queued.push_back(task.source); });
  // Removing a source deletes its task through the destroy notice; its call is never made. A
  // source that GLib has begun to run is gone from the list already, and is not found here.
  for (unsigned source : queued)
    m_state->glib->sourceRemove(source);
}

bool CGLibLoop::post(TaskFunc func, void* context, int64_t value) {
  if (!func)
    return false;
  auto* task = new CGLibTask{m_state, func, context, value, 0, 0};
  int64_t const handle = m_state->pending.add(*task, [&](int64_t made) {
    task->handle = made;
    task->source = m_state->glib->idleAddFull(CGLib::IdlePriority, &runTask, task, &deleteTask);
    return task->source != 0;
  });
  if (handle == 0)
    delete task;
  return handle != 0;
}

CRunLoop::TimerId CGLibLoop::addTimer(double, TimerFunc, void*) { return 0; }

void CGLibLoop::removeTimer(TimerId) {}

bool CGLibLoop::isLoopThread() const {
  return std::this_thread::get_id() == m_state->thread && m_state->glib->callingThreadRunsDefault();
}

CRunLoop::WatchId CGLibLoop::addWatch(int, WatchFunc, void*) { return 0; }

void CGLibLoop::removeWatch(WatchId) {}

int CGLibLoop::getPendingCount() const { return m_state->pending.count(); }

} // namespace platform
} // namespace qel
