#include "Audio/CAudioInterfaceBase.h"

namespace qel {

CObject* CAudioInterfaceBase::create() { return new CAudioInterfaceBase(); }

// No client can be connected yet (see the header): a message to all clients reaches nobody.
void CAudioInterfaceBase::startViz(int client) { (void)client; }
void CAudioInterfaceBase::stopViz(int client) { (void)client; }
void CAudioInterfaceBase::clearClient(int client) { (void)client; }
void CAudioInterfaceBase::updateIOChannelCounts(int client) { (void)client; }
void CAudioInterfaceBase::updateSampleRate(int client) { (void)client; }

CObject* CAudioInterfaceBase::getBaseConnector() const {
  CString const& path = getStringAttribute(CString("base-connector"));
  return path.isEmpty() ? nullptr : findObjectInternal(path);
}

} // namespace qel
