#pragma once
// Stages states of a window renderer that it never makes on its own: a chosen number of dirty
// sectors from which a frame wakes its workers (1: every frame is shared, a large number: none).

#include "UI/CWindowRenderer.h"

namespace qel {

struct CWindowRendererProbe {
  static void setWorkerThreshold(CWindowRenderer& renderer, int sectors) { renderer.workerThreshold = sectors; }
};

} // namespace qel
