#pragma once
// Named view states and the view commands bound to a view's events.
//
// A view's states are its "ui:view-state" children: named sets of attribute values. Any number
// can be active at once; whenever the set changes, every attribute that any state mentions is
// worked out again from the view's own default values and the active states, in ascending name
// order (the last one wins, colour states are chained, a "/" starts the chain anew), and applied.
// "opacity", "width" and "height" move there along a raised-cosine curve, rising or falling; the
// colour state and the image-set range change by a cross-fade of two renderings (the morph), which
// queues at most one further request. When no transition runs any more the view runs its
// commands of the pseudo-event "state-ready" and stops listening to its window's "render".
//
// The view's "ui:view-command" children are kept here by event name and run by `runCommand`.
// A command's event may release commands of the same event, the command itself or the view: the
// list is read by position from the live table, and a released command or view runs no further
// step, so nothing is read from a released object.
//
// Views without states, commands, colour state, image-set range or "has-view-states" carry no
// state data, and every state operation returns at once for them once they are built; a state set
// while a view is built is kept for the state children that follow. User-interface thread only.

#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"
#include "UI/CViewBasePlacement.h"

namespace qel {

class CViewCommand;

// Marks, on the stack of a caller, that an object it is using was released meanwhile. Objects
// that may be released by what they run keep a chain of these and mark them on release.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// The guard links itself into its object's chain and unlinks itself when it goes.
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
struct CReleaseGuard {
  explicit CReleaseGuard(CReleaseGuard*& head) : Head(&head), Next(head) { head = this; }
  CReleaseGuard(CReleaseGuard const&) = delete;
  CReleaseGuard& operator=(CReleaseGuard const&) = delete;
  // Leaves the chain unless the object is gone (then there is no chain any more).
  ~CReleaseGuard() {
    if (!Released)
      *Head = Next;
  }
  static void markAll(CReleaseGuard* head) {
    for (; head; head = head->Next)
      head->Released = true;
  }

  CReleaseGuard** Head;
  CReleaseGuard* Next;
  bool Released = false;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

class CViewBaseState : public CViewBasePlacement {
public:
  struct CMorphState {
    CString names; // active states joined by single blanks, ascending
    CString colorState;
    CString imageSetRange;
  };

  struct CSimpleTransition {
    CString attrName;
    double value = 0.0;
    bool isDone = true;
    bool isPercent = false;
    bool isTargetPercent = false;
    double from = 0.0;
    double to = 0.0;
    double startTime = 0.0;
    double endTime = 0.0;
  };

  struct CSimpleTransitions {
    CSimpleTransition opacity;
    CSimpleTransition width;
    CSimpleTransition height;
  };

  struct CMorphTransition {
    CMorphState from;
    double ratio = 0.0;
    CMorphState to;
    CMorphState next;
    double morphDuration = 0.0;
    double startTime = 0.0;
    double endTime = 0.0;
  };

  using CCommandList = CArray<CViewCommand*, 8>;
  // Runs of commands inside commands (an event that runs commands that run events ...).
  static constexpr int kMaxCommandDepth = 32;

  class CStateData : public CCheckedObject {
  public:
    CMap<CString, CCommandList> commands; // not owned
    CMap<CString, bool> activeStates;
    CMorphState baseMorphState;
    CAttributeMap defaultValues;
    bool isMorphRunning = false;
    bool isSimpleRunning = false;
    CMorphTransition morph;
    CSimpleTransitions simple;
    CMap<CString, cptr<CObject*>> namedStates; // not owned
  };

  CViewBaseState() = default;
  ~CViewBaseState() override;

  long init() override;
  long initChilds() override;
  void performRelease() override;

  // The current time in seconds; 0 here, the window's frame time in a complete view.
  virtual double getTime();
  virtual long onSetState(CAttributeMap& params);
  virtual long onTimer();
  virtual long onUnsetState(CAttributeMap& params);

  void createStateData();
  long addViewState(CString const& name, CObject* stateObject);
  // Forgets the state of that name; with a state object, only when that object is the one
  // registered (a later state of the same name stays).
  void removeViewState(CString const& name, CObject* stateObject = nullptr);
  long setState(CString const& names, bool immediate);
  long unsetState(CString const& names, bool immediate);
  long toggleState(CString const& name, bool immediate);
  long parseState(bool immediate);
  long getViewStateAttrs(CObject* stateObject, CAttributeMap& values);
  double calcTransition(double from, double to, double start, double end);

  // --- commands
  void addViewCommand(CString const& eventName, CViewCommand* command);
  void removeViewCommand(CString const& eventName, CViewCommand* command);
  long runCommand(CString const& eventName, CAttributeMap* params = nullptr);
  // Whether any command is bound to the event.
  bool hasCommandsFor(CString const& eventName) const;

  bool isStateActive(CString const& name) const;
  bool isTransitionRunning() const;

  // Fields.
  CPtrKeeper<CStateData*> stateData;
  CReleaseGuard* releaseGuards = nullptr;

private:
  long startSimpleTransition(CSimpleTransition& record, CString const& name, CString const& target, double duration);
  long advanceSimpleTransitions();
  long advanceSimpleTransition(CSimpleTransition& record);
  long startMorphTransition(CMorphState const& target, double morphDuration);
  void advanceMorph();
  // Listens to the window's "render" while a transition runs; runs "state-ready" otherwise.
  long listenOrFinish(bool running);
  // The full name of the window object that the root view names, or empty.
  CString getWindowFullName() const;
  // One command of runCommand; false when the view went meanwhile (nothing more may be read).
  long runOneCommand(CViewCommand* command, CString const& eventName, CAttributeMap* params, bool& viewGone);
};

} // namespace qel
