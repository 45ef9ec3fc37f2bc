#include "UI/CWindowRenderer.h"

#include "UI/CUpdateTimer.h"
#include "UI/CWindowSharedData.h"

namespace qel {

CObject* CWindowRenderer::create() { return new CWindowRenderer; }

void CWindowRenderer::registerHandlers(CObjectHandlers& handlers) { CObject::registerHandlers(handlers); }

} // namespace qel
