// Object trees: building and releasing a tree of 10,000 objects, resolving paths, and setting
// attributes whose text holds brace expressions.

#include <benchmark/benchmark.h>

#include "Core/CErrorCode.h"
#include "Core/CObject.h"

namespace {

using qel::CObject;
using qel::CString;

CObject* addChild(CObject* parent, CString const& name) {
  CObject* child = nullptr;
  long err = parent->addChild(child, CString("template"), name, false);
  if (err)
    qel::isError(err);
  return child;
}

// 10 groups of 10 panels of 100 controls: 10,111 objects with the root.
CObject* buildTree() {
  CObject* root = CObject::create();
  root->initRoot(nullptr);
  // The names are made once, outside the loops, so that building them is not timed per object.
  // Siblings share a name, which is why the paths below pick one by its number, as in
  // "control#42".
  CString group("group"), panel("panel"), control("control");
  for (int g = 0; g < 10; ++g) {
    CObject* gObject = addChild(root, group);
    for (int p = 0; p < 10; ++p) {
      CObject* pObject = addChild(gObject, panel);
      for (int c = 0; c < 100; ++c)
        addChild(pObject, control);
    }
  }
  return root;
}

void BM_BuildAndReleaseTree(benchmark::State& state) {
  for (auto _ : state) {
    CObject* root = buildTree();
    // The tree is released through its root, and this is timed together with the building.
    root->release();
  }
  state.SetItemsProcessed(state.iterations() * 10111);
}
BENCHMARK(BM_BuildAndReleaseTree)->Unit(benchmark::kMillisecond);

void BM_ResolvePaths(benchmark::State& state) {
  CObject* root = buildTree();
  CObject* deep = root->findObject(CString("group#7.panel#3.control#42"));
  // The paths are built before the loop, so only their resolution is timed. They start from a
  // control three levels below the root: the three carets of the second one climb through panel
  // and group to the root, where the groups hang.
  CString const paths[] = {CString("group#7.panel#3.control#99"), CString("^^^group#2.panel"), CString("^.control#-1"),
                           CString(".")};
  for (auto _ : state) {
    for (CString const& path : paths)
      benchmark::DoNotOptimize(deep->findObject(path));
  }
  state.SetItemsProcessed(state.iterations() * 4);
  root->release();
}
BENCHMARK(BM_ResolvePaths);

void BM_SubstituteAttributes(benchmark::State& state) {
  CObject* root = buildTree();
  root->setAttribute(CString("app-name"), CString("Merivane"), true);
  CObject* deep = root->findObject(CString("group#7.panel#3.control#42"));
  // Neither value is set on the control itself: "app-name" sits on the root and "color" on the
  // control's panel. "missing" is set by none of these calls.
  deep->parent->setAttribute(CString("color"), CString("ctl-blue"), true);
  CString const name("title"), text("{/group app-name} settings: {color?none} {/^ missing?0}");
  // The same name and text are set each time, so after the first iteration an existing attribute
  // is set again.
  for (auto _ : state)
    benchmark::DoNotOptimize(deep->setAttribute(name, text, true));
  root->release();
}
BENCHMARK(BM_SubstituteAttributes);

void BM_SetPlainAttribute(benchmark::State& state) {
  CObject* root = buildTree();
  CObject* deep = root->findObject(CString("group#7.panel#3.control#42"));
  // Same control and same call as in the brace benchmark, but with text that has no braces, so the
  // two times can be compared to see what the expressions cost.
  CString const name("value"), text("0.5");
  for (auto _ : state)
    benchmark::DoNotOptimize(deep->setAttribute(name, text, true));
  root->release();
}
BENCHMARK(BM_SetPlainAttribute);

} // namespace
