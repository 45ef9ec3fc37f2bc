#pragma once
// The real editor off the screen: "UserInterface.xml" over an audio side's root object, as the
// host-format view builds it (a fresh root beside the instance's, told where the audio side is),
// on a desktop without a display, driven by a run loop of its own on this thread. The editor
// tests' rigs, the load tests and the editor benchmark all open it through here and add their own
// host, core or scale around it.
//
// Main-thread only. It uses no test framework, so the benchmarks build with it too; it logs into
// a console of its own (`console`) for as long as it lives.

#include <chrono>
#include <climits>
#include <string>

#include "Core/CApplication.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/OffscreenDesktop.h"
#include "Platform/RunLoop.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "UI/CSectorMap.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qeltest {

class OffscreenEditor {
public:
  OffscreenEditor() = default;
  ~OffscreenEditor() {
    close();
    console.detach();
  }
  OffscreenEditor(OffscreenEditor const&) = delete;
  OffscreenEditor& operator=(OffscreenEditor const&) = delete;

  // Opens the editor over the audio side whose root is `audioSide`: empty once its main window and
  // window set are there, else the first line of what went wrong.
  std::string open(qel::CObject* audioSide) {
    audioRoot = audioSide;
    if (!qel::Application)
      return "no application";
    if (std::string err = firstLine(qel::Application->initRootObject(root, qel::CString())); !err.empty() || !root)
      return "no root: " + err;
    std::string err = firstLine(root->setAttribute(qel::CString("IsVST3"), 1, true));
    if (err.empty())
      err = firstLine(root->setAttribute(qel::CString("BaseConnectorRootPtr"), static_cast<void*>(&audioRoot), true));
    if (err.empty())
      err = firstLine(root->setAttribute(qel::CString("Desktop"), static_cast<void*>(&desktop), true));
    if (err.empty())
      err = firstLine(root->setAttribute(qel::CString("plugin-tech"), qel::CString("VST3 PlugIn Technology by Steinberg"), true));
    if (err.empty())
      err = firstLine(root->loadXMLData(qel::CString("UserInterface.xml"), false));
    if (!err.empty())
      return err;
    renderer = qel::detail::objectAs<qel::CWindowRenderer>(find("ui.main-window.window-renderer"));
    windows = qel::detail::objectAs<qel::CWindowSharedData>(find("ui.window-shared-data"));
    return renderer && windows ? std::string() : "no main window";
  }
  // Releases the editor and runs what its going posted.
  void close() {
    if (root)
      root->release();
    root = nullptr;
    renderer = nullptr;
    windows = nullptr;
    loop.runUntilIdle();
  }

  qel::CObject* find(char const* path) const { return root ? root->findObjectInternal(qel::CString(path)) : nullptr; }
  // The main window's surface.
  qel::platform::COffscreenSurface* surface() const {
    return renderer ? static_cast<qel::platform::COffscreenSurface*>(renderer->surface.get()) : nullptr;
  }

  // Runs the loop for a while of real time, so that timers tick and windows draw, then what is
  // left to do.
  void run(double seconds) {
    auto const start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds)
      loop.runOnce(0.005);
    loop.runUntilIdle();
  }
  // Runs the loop until `done` holds, for at most `seconds`: a bound for a loaded machine, never a
  // measure. Whether it holds at the end.
  template <class Done>
  bool runUntil(Done done, double seconds = 30.0) {
    auto const start = std::chrono::steady_clock::now();
    while (!done() && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds)
      loop.runOnce(0.005);
    return done();
  }

  // In this order: the console takes every line until the editor is gone.
  qeltest::ConsoleCapture console;
  qel::platform::COwnRunLoop loop;
  qel::platform::COffscreenDesktop desktop;
  qel::CObject* audioRoot = nullptr; // the editor keeps the address of this pointer
  qel::CObject* root = nullptr;
  qel::CWindowRenderer* renderer = nullptr; // the main window's
  qel::CWindowSharedData* windows = nullptr;
};

// The first `count` sectors of the window, row by row (all of them by default), dirty and without
// their snapshots, as after a resize: the next frame draws them whole.
inline void markSectorsDirty(qel::CWindowRenderer& renderer, int count = INT_MAX) {
  qel::CSectorMap& map = *renderer.sectorMap;
  int made = 0;
  for (int y = 0; y < map.getRows() && made < count; ++y)
    for (int x = 0; x < map.getColumns() && made < count; ++x, ++made) {
      qel::CSector* sector = map.getSector(qel::CPointInt{x, y});
      sector->staticViews.clear();
      sector->dirtyRect = qel::CRectangle{x * double(qel::CSector::kSize), y * double(qel::CSector::kSize),
                                          double(qel::CSector::kSize), double(qel::CSector::kSize)};
      map.makeDirty(qel::CPointInt{x, y});
    }
}

} // namespace qeltest
