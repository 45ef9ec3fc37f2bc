#pragma once
// Stages states of a window set that its methods never make on their own: a listed name that
// no longer names a window, a clock at a chosen reading, an event pump that seems to run.

#include "Core/CSyncObject.h"
#include "UI/CWindowSharedData.h"

namespace qel {

struct CWindowSharedDataProbe {
  static void addWindowName(CWindowSharedData* windows, CString const& name) {
    CSyncKeeper lock(CWindowSharedData::WinSharedDatasSync);
    windows->windowNames.add(name);
  }
  static void clearWindowNames(CWindowSharedData* windows) {
    CSyncKeeper lock(CWindowSharedData::WinSharedDatasSync);
    windows->windowNames.clear();
  }
  static void setTime(CWindowSharedData* windows, double seconds) { windows->time = seconds; }
  static void setProcessingEvents(bool isProcessing) {
    CSyncKeeper lock(CWindowSharedData::WinSharedDatasSync);
    CWindowSharedData::IsProcessingEvents = isProcessing;
  }
};

} // namespace qel
