// Feeds texts of the input to the words of the views of a description: the placement attributes,
// the z-index of new views, the attributes of view states (new states with any "state-attrs") and
// of view commands, state names to set, clear and toggle, frames that advance transitions, and
// layout passes. Errors are expected answers; through the sanitizers the target checks that no
// text crashes, loops, reads out of bounds or touches a view, state or command that is gone.
//
// Input: records of an operation byte, a view byte and a text that ends at a zero byte (at most
// 96 bytes of it are used).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CErrorCode.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "FuzzFormats.h"
#include "FuzzInput.h"
#include "Platform/Thread.h"
#include "UI/CViewBaseCtlEvents.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"

namespace {

// Clock behind every FuzzView::getTime. It moves only in the frame operation and returns to zero
// for each input, so elapsed time depends on the input's bytes alone and a failing input can be
// replayed.
double g_now = 0.0;

class FuzzView : public qel::CViewBase {
public:
  static qel::CObject* create() { return new FuzzView; }
  // Visibility changes run the delayed operations at once, without waiting for the frame
  // operation.
  long handleVisibilityUpdate() override { return updateDelayedOperations(); }
  double getTime() override { return g_now; }
};

// Indexed by op / 8, so the order is part of the input format: moving an entry changes what stored
// inputs mean.
char const* const kPlacementAttrs[] = {
    "alignment-h",  "alignment-v",   "compact-width", "compact-height", "draw-opacity",   "inline-alignment-h",
    "inline-alignment-v", "inner-border", "is-disabled", "is-hidden", "is-inline-vertical", "is-new-inline-row",
    "is-visible",   "max-width",     "max-height",    "min-ratio-x",    "min-ratio-y",    "min-width",
    "min-height",   "offset-x",      "offset-y",      "opacity",        "outer-border",   "placement",
    "ratio-x",      "ratio-y",       "scroller-width", "scroller-height", "spread",       "width",
    "height",       "placement-match", "is-click-through", "is-weak-hide"};
char const* const kCommandAttrs[] = {
    "condition-state-set", "condition-state-unset", "run-event", "run-event-target", "run-event-params",
    "run-event-forward-params", "is-run-event-bridged", "set-state", "unset-state", "toggle-state", "state-target",
    "set-attr", "set-attr-target", "set-attr-value", "toggle-attr", "toggle-attr-target", "reset-shared-attr"};
// Keep "state-ready" last: commands can listen for all five, but the operation that fires events
// picks from the first four. Both counts are literals in the switch and must follow this table.
char const* const kEvents[] = {"mouse-enter", "mouse-exit", "mouse-release", "mouse-press", "state-ready"};

// Counts live views, the root view included, so a released view makes room for a new one. States
// and commands are bounded only by kMaxRecords, as a record builds at most one.
constexpr size_t kMaxViews = 24;
constexpr int kMaxRecords = 160;

// Built once and kept across inputs, so the registered classes and the shared object outlive the
// tree that each input builds and releases.
struct Registry {
  Registry() {
    classes.add("fuzz:view", &FuzzView::create, &qel::CViewBaseCtlEvents::registerHandlers);
    classes.add("ui:view-state", &qel::CViewState::create, &qel::CObject::registerHandlers);
    classes.add("ui:view-command", &qel::CViewCommand::create, &qel::CObject::registerHandlers);
    classes.add("ui:param-data", &qel::CObject::create, &qel::CObject::registerHandlers);
    shared = qel::CObject::create();
    shared->initRoot(nullptr);
    qel::CObject::SharedObject = shared;
  }
  qelfuzz::ClassTables classes;
  qel::CObject* shared = nullptr;
};

using qelfuzz::Input;

// A refused child is an expected result: its error goes through isError and the caller gets null.
// The pointer returned outlives the local holder, so use it only while the parent keeps the child.
qel::CObject* build(qel::CObject* parent, char const* tag, std::string const& name, qel::CAttributeMap const& attrs) {
  qel::cptr<qel::CObject*> made;
  long err = parent->createChild<qel::CObject>(made, qel::CString(tag), qel::CString(name.c_str()), false, &attrs);
  qel::isError(err);
  return err ? nullptr : made.Ptr;
}

// The views that are still there, found by name (a command may have released any of them).
std::vector<FuzzView*> liveViews(qel::CObject* rootView) {
  std::vector<FuzzView*> out{static_cast<FuzzView*>(rootView)};
  // Breadth-first walk over a vector that grows as it is read; an index survives the reallocations
  // of push_back where an iterator would not. The root view is put in first, so the result is
  // never empty.
  for (size_t i = 0; i < out.size(); ++i) {
    auto const& children = out[i]->getChilds();
    for (int c = 0; c < children.getCount(); ++c)
      if (auto* v = qel::detail::objectAs<FuzzView>(children[c].Ptr))
        out.push_back(v);
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static Registry registry;
  Input in(data, size);
  g_now = 0.0;
  qel::CObject* root = qel::CObject::create();
  root->initRoot(new qel::CNotifyServer);
  root->usesParentBridge = false;
  root->bridgeThread = qel::platform::currentThread();
  {
    qel::CObject* window = nullptr;
    qel::isError(root->addChild(window, qel::CString("core:object"), qel::CString("window"), false));
    qel::CAttributeMap rootAttrs;
    rootAttrs[qel::CString("is-root-view")] = 1;
    rootAttrs[qel::CString("window")].assignOptimal(qel::CString("window"));
    rootAttrs[qel::CString("width")] = 400;
    rootAttrs[qel::CString("height")] = 300;
    qel::CObject* rootView = build(root, "fuzz:view", "main", rootAttrs);
    FUZZ_CHECK(rootView != nullptr);
    // Shared by views, states and commands, so generated names do not repeat within an input: v1,
    // s2, c3.
    int made = 0;
    for (int record = 0; record < kMaxRecords && !in.atEnd(); ++record) {
      int const op = in.byte();
      // Collected anew for each record, because the previous one may have released views and left
      // old pointers dangling.
      std::vector<FuzzView*> views = liveViews(rootView);
      FuzzView* view = views[size_t(in.byte()) % views.size()];
      // Read before the switch even for operations that ignore it, so the next record starts at
      // the right byte.
      qel::CString const value = in.text();
      switch (op % 8) {
      case 0:
      case 1: {
        // Operations 8 and 9 both give index 1, "alignment-v".
        char const* name = kPlacementAttrs[size_t(op / 8) % (sizeof(kPlacementAttrs) / sizeof(kPlacementAttrs[0]))];
        qel::isError(view->setAttribute(qel::CString(name), value, true));
        break;
      }
      case 2: {
        if (views.size() >= kMaxViews)
          break;
        qel::CAttributeMap attrs;
        attrs[qel::CString("z-index")].assignOptimal(value);
        attrs[qel::CString(op & 8 ? "is-dynamic" : "is-scrollable")] = 1;
        build(view, "fuzz:view", "v" + std::to_string(++made), attrs);
        break;
      }
      case 3: {
        qel::CAttributeMap attrs;
        attrs[qel::CString("state-name")].assignOptimal(op & 8 ? qel::CString("hover") : value);
        attrs[qel::CString("state-attrs")].assignOptimal(value);
        attrs[qel::CString("duration")] = 0.1;
        attrs[qel::CString("morph-duration")] = 0.05;
        // Written last, with the text itself as the attribute name: the text "duration" replaces
        // the 0.1 set above. Operation 27 (16 + 8 + 3) names the state "hover" and gives "50%".
        attrs[value].assignOptimal(qel::CString(op & 16 ? "50%" : "0.5"));
        build(view, "ui:view-state", "s" + std::to_string(++made), attrs);
        break;
      }
      case 4: {
        qel::CAttributeMap attrs;
        attrs[qel::CString("on-event")].assignOptimal(qel::CString(kEvents[size_t(op / 8) % 5]));
        // The same quotient picks event and attribute: operation 60 gives 7, hence "mouse-release"
        // (7 % 5 = 2) and "set-state" (index 7).
        char const* name = kCommandAttrs[size_t(op / 8) % (sizeof(kCommandAttrs) / sizeof(kCommandAttrs[0]))];
        attrs[qel::CString(name)].assignOptimal(value);
        build(view, "ui:view-command", "c" + std::to_string(++made), attrs);
        break;
      }
      case 5: {
        qel::CAttributeMap params;
        params[qel::CString("x")] = 3;
        qel::isError(view->runEvent(qel::CString(kEvents[size_t(op / 8) % 4]), params));
        break;
      }
      case 6:
        // Operation 70 gives 8 % 3 = 2, a toggle, and has bit 64 set, so the flag is true.
        switch ((op / 8) % 3) {
        case 0:
          qel::isError(view->setState(value, (op & 64) != 0));
          break;
        case 1:
          qel::isError(view->unsetState(value, (op & 64) != 0));
          break;
        default:
          qel::isError(view->toggleState(value, (op & 64) != 0));
          break;
        }
        break;
      default: {
        // Steps run from 0 to 0.31: operation 7 repeats a frame at the same time, while 87
        // advances by 0.10, the full duration given to new states. The clock must move before the
        // render event so that the frame sees the new time.
        g_now += (op / 8) * 0.01;
        qel::CAttributeMap params;
        qel::isError(window->sendEvent(qel::CString("render"), params, false));
        qel::isError(static_cast<FuzzView*>(rootView)->updateDelayedOperations());
        break;
      }
      }
    }
  }
  // Releases this input's tree; the registry's shared object stays for the next input.
  root->release();
  return 0;
}
