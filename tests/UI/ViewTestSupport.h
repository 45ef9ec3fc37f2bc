#pragma once
// A tree of views for tests: the view chain's classes registered under their tags, a view class
// that completes the chain with a visibility counter and a clock of the test's own, a window
// object that records "focus-lost" and raises "render", and helpers that build views with
// attributes as a description would.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/ObjectTestSupport.h"
#include "Platform/Thread.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "UI/CSectorMap.h"
#include "UI/CViewBaseCtlEvents.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"

namespace qeltest {

class TestView : public qel::CViewBase {
public:
  static qel::CObject* create() { return new TestView; }
  long handleVisibilityUpdate() override {
    ++visibilityUpdates;
    return 0;
  }
  double getTime() override { return Now; }

  int visibilityUpdates = 0;
  static double Now;
};

inline double TestView::Now = 0.0;

using Attrs = std::vector<std::pair<char const*, char const*>>;

class ViewRig {
public:
  ViewRig() {
    TestView::Now = 0.0;
    add("test:view", &TestView::create, &qel::CViewBaseCtlEvents::registerHandlers);
    add("ui:view-state", &qel::CViewState::create, &qel::CObject::registerHandlers);
    add("ui:view-command", &qel::CViewCommand::create, &qel::CObject::registerHandlers);
    add("ui:param-data", &qel::CObject::create, &qel::CObject::registerHandlers);
    qel::CObject::registerHandlers(windowHandlers);
    windowHandlers.regEvent(qel::CString("focus-lost"), &onFocusLost);
    windowHandlers.regEvent(qel::CString("record"), &onRecord);
    root = qel::CObject::create();
    root->initRoot(new qel::CNotifyServer);
    // The tree runs on this thread: listeners here are called at once.
    root->usesParentBridge = false;
    root->bridgeThread = qel::platform::currentThread();
    window = addPlain(root, "window");
    window->setHandlers(&windowHandlers);
    Log().clear();
  }
  ~ViewRig() {
    console.detach();
    root->release();
    for (auto const& tag : tags)
      qel::CObject::Creators.erase(qel::CString(tag.c_str()));
  }
  ViewRig(ViewRig const&) = delete;
  ViewRig& operator=(ViewRig const&) = delete;

  void add(char const* tag, qel::CObject::TCreate create, qel::CObject::TRegisterHandlers registration) {
    handlerTables.emplace_back(new qel::CObjectHandlers);
    registration(*handlerTables.back());
    // A tag that another part of the test registered stays as it is (the refusal is freed).
    if (firstLine(qel::CObject::registerCreator(qel::CString(tag), create, handlerTables.back().get())).empty())
      tags.push_back(tag);
  }

  static qel::CAttributeMap map(Attrs const& attrs) {
    qel::CAttributeMap out;
    for (auto const& a : attrs)
      out[qel::CString(a.first)].assignOptimal(qel::CString(a.second));
    return out;
  }

  // Builds a child of the tag with the attributes; "" on success, else the error's first line.
  std::string build(qel::CObject* parent, char const* tag, char const* name, Attrs const& attrs,
                    qel::CObject** made = nullptr) {
    qel::CAttributeMap values = map(attrs);
    qel::cptr<qel::CObject*> child;
    std::string err = firstLine(parent->createChild<qel::CObject>(child, qel::CString(tag), qel::CString(name), false, &values));
    if (made)
      *made = child.Ptr;
    return err;
  }

  TestView* view(qel::CObject* parent, char const* name, Attrs const& attrs = {}) {
    qel::CObject* made = nullptr;
    std::string err = build(parent, "test:view", name, attrs, &made);
    lastError = err;
    return err.empty() ? qel::detail::objectAs<TestView>(made) : nullptr;
  }
  // A root view whose "window" names the rig's window object.
  TestView* rootView(char const* name = "main", Attrs attrs = {}) {
    attrs.push_back({"is-root-view", "1"});
    attrs.push_back({"window", "window"});
    return view(root, name, attrs);
  }

  // What the window object heard, in order.
  static std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
  }
  static long onFocusLost(qel::CObject*) {
    Log().push_back("focus-lost");
    return 0;
  }
  static long onRecord(qel::CObject*, qel::CAttributeMap& params) {
    std::string line = "record";
    for (auto it = params.begin(); it != params.end(); ++it)
      line += " " + text(it.key()) + "=" + text(it.value().getString());
    Log().push_back(line);
    return 0;
  }

  // One frame: the clock moves on and the window raises "render".
  void frame(double seconds) {
    TestView::Now += seconds;
    qel::CAttributeMap params;
    window->sendEvent(qel::CString("render"), params, false);
  }

  SharedRoot shared;
  ConsoleCapture console;
  std::vector<std::unique_ptr<qel::CObjectHandlers>> handlerTables;
  std::vector<std::string> tags;
  qel::CObjectHandlers windowHandlers;
  qel::CObject* root = nullptr;
  qel::CObject* window = nullptr;
  std::string lastError;
};

} // namespace qeltest
