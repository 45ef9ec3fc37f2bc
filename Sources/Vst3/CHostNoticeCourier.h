#pragma once
// What an instance owes its host and when it may say it: the courier of the component's notices
// (values to read again, edits the plug-in made outside a gesture, a program it chose, program
// names that changed).
//
// The host's user-interface thread is the thread that initialises the component (`takeUIThread`).
// Only there is the host called: notices are noted on any thread (lock-free flags, so the audio
// thread may note too), but only the user-interface thread schedules them, looks for a loop and
// delivers them; a call on another thread does none of that. The host is never called from inside
// one of its own calls on that thread: each host call on it is counted (`CHostCall` in the
// component), and what is noted meanwhile waits until the outermost one ends. Then it is posted
// to a loop that the host's user-interface thread runs, tried in this order:
//   - the run loop the host offers in its context;
//   - the run loop its component handler offers (some hosts do once any editor was open);
//   - the thread's current loop (an open editor's, which runs on the host's loop);
//   - GLib's main context, while this thread runs it (GTK and Qt hosts, also with no editor open).
//
// A host that offers none of these hears the notices inside its own calls on its user-interface
// thread, at exactly two places, once the host has returned from the call that caused them:
//   - as the last step of the outermost call that noted them, or of its next call of any kind
//     when they were noted on another thread (a state set by a worker); except a call that asks
//     not to deliver (`getState`: a host may save from inside its own locks), whose notices wait;
//   - at the start of a reading call (`getParamNormalized`), before it reads anything: the host
//     is about to read what they tell.
// Such a host runs no loop we could wait for, and none that takes a lock in its handler goes
// without one. The host may let the instance go while it hears them: every counted call holds the
// instance until its very end (`CReceiver::keepAlive`), and so does a delivery from a loop, and
// nothing of the instance is touched after that hold is let go.
//
// A post to GLib's context will not run while the thread reads from outside a pass of it (a host
// that stopped iterating the context): at the start of a read it is taken back, and the notices
// delivered there. A post to a loop that runs (the host's, an editor's, GLib's while the read
// comes from inside a pass of it) is left to carry them once the host is back in its loop: hosts
// read values within the pass in which they made a change. A loop that appears later (an editor
// opens) is given what waits (`loopAppeared`); a post whose loop went (an editor closed before its
// loop ran it) is posted again by the next way: another loop, else the end of the call that
// closed it (the editor's close counts as a host call) or the start of the next read.
//
// What the host changes while it hears a notice, in a host without a loop, is told as that
// delivery ends (a few rounds; a handler that changes something at every notice hears the rest at
// its next call).
//
// The component hears the notices through `CReceiver::deliverHostNotices`, only on the
// user-interface thread and outside the host's calls; it takes them with `take`. A post finds its
// courier by a handle, or nothing once the courier took it back or was retired (`retire`, when the
// instance's last reference goes, on whatever thread); a post that runs holds the instance only if
// its last reference has not gone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "Platform/RunLoop.h"

namespace Steinberg {
class FUnknown;
} // namespace Steinberg

namespace qel {

class CHostRunLoop;
namespace platform {
class CGLibLoop;
}

class CHostNoticeCourier {
public:
  // The component, which sends the notices through the host's handler.
  class CReceiver {
  public:
    // User-interface thread, outside the host's calls: something waits (see `take`).
    virtual void deliverHostNotices() = 0;
    // Holds the receiver (and with it the courier) alive over a call or a delivery, and lets it go
    // after: letting go may end it.
    virtual void keepAlive(bool hold) = 0;
    // Holds it as `keepAlive(true)` does, unless its last reference is gone already (any thread):
    // says whether it holds it.
    virtual bool keepAliveIfHeld() = 0;

  protected:
    ~CReceiver() = default;
  };

  // What waits, taken whole.
  struct CNotices {
    bool restart = false;
    bool programEdit = false;
    bool programList = false;
    // The program names may have changed: the program list hears of it when they did.
    bool programNames = false;
    // One flag per host parameter id below the count given to `sizeEdits`.
    std::unique_ptr<bool[]> edits;
    int editCount = 0;
  };

  explicit CHostNoticeCourier(CReceiver& receiver);
  ~CHostNoticeCourier();
  CHostNoticeCourier(CHostNoticeCourier const&) = delete;
  CHostNoticeCourier& operator=(CHostNoticeCourier const&) = delete;

  // --- set-up, on the user-interface thread
  // The calling thread becomes the host's user-interface thread, the first time only.
  void takeUIThread();
  bool isUIThread() const;
  // The run loop the host offers in its context (queried here; none when it offers none).
  void useContext(Steinberg::FUnknown* context);
  // The component handler, whose run loop is asked for when first needed (null: none).
  void useHandler(Steinberg::FUnknown* handler);
  // Sizes the edit flags (before any note of an edit).
  void sizeEdits(int count);
  // Drops what waits, the loops and the post (the host lets the instance go).
  void reset();
  // The instance's last reference went (any thread): a post that runs from now finds nothing.
  void retire();

  // --- the host's calls on the user-interface thread (a call on another thread counts nothing)
  // Counts a call and holds the instance until it ends; says whether it counted it. A reading
  // call that is the outermost first delivers what waits without a post that will run (a post
  // that will not is taken back first).
  bool enterHostCall(bool reading);
  // The outermost call's end posts what waits, or with no loop at all delivers it when mayDeliver;
  // then the call's hold goes, as its very last step (it may end the instance).
  void leaveHostCall(bool counted, bool mayDeliver);
  // Whether the calling thread is inside one of the host's calls: on the user-interface thread
  // while a call is open; on any other thread always (only the host's calls run there).
  bool insideHostCall() const;
  // A loop may have appeared on the user-interface thread (an editor opened): what waits is posted.
  void loopAppeared();

  // --- notes, from any thread, lock-free
  void noteRestart() { m_restart.store(true, std::memory_order_release); }
  void noteProgramEdit() { m_programEdit.store(true, std::memory_order_release); }
  void noteProgramList() { m_programList.store(true, std::memory_order_release); }
  void noteProgramNames() { m_programNames.store(true, std::memory_order_release); }
  // False for an id without a flag.
  bool noteEdit(int id);
  bool hasPending() const;
  // Takes what waits (user-interface thread).
  CNotices take();
  // Posts what waits to a loop when it is called on the user-interface thread outside a host
  // call; says whether a post waits now.
  bool schedule();

  // For tests: whether a post waits in a loop.
  bool isPosted() const;

private:
  // The loop that carries notices to the user-interface thread (empty when there is none), and
  // whether it is GLib's.
  platform::CRunLoopRef findLoop(bool& glib);
  // Takes back the post that has not run.
  void takeBack();
  // At the start of an outermost reading call.
  void beforeRead();
  // Whether a post waits in a loop that will run it.
  bool postWillRun();
  void deliver();
  static void runPosted(void* context, int64_t ticket);

  CReceiver& m_receiver;
  std::atomic<std::thread::id> m_uiThread{std::thread::id()};
  std::atomic<bool> m_restart{false};
  std::atomic<bool> m_programEdit{false};
  std::atomic<bool> m_programList{false};
  std::atomic<bool> m_programNames{false};
  std::unique_ptr<std::atomic<bool>[]> m_edits;
  int m_editCount = 0;

  // User-interface thread only.
  int m_depth = 0;
  bool m_delivering = false;
  std::unique_ptr<CHostRunLoop> m_contextLoop;
  Steinberg::FUnknown* m_handler = nullptr; // the component's, which holds it while set
  std::unique_ptr<CHostRunLoop> m_handlerLoop;
  std::unique_ptr<platform::CGLibLoop> m_glibLoop;
  // The post that waits: its loop, its handle among the posts (0: none; a handle that a post took
  // when it ran is no longer among them), and whether it went to GLib.
  platform::CRunLoopRef m_postLoop;
  int64_t m_ticket = 0;
  bool m_postedToGLib = false;
};

} // namespace qel
