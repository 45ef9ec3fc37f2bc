/*
 * Carries parameter maps from whichever thread posts them to the thread whose run loop the bridge
 * is bound to. bridgeEvent stores a copy in BridgeParams under a number and posts that number; the
 * loop calls deliver, and handleEvent takes the map out of the table and gives it to the handler.
 * A bridge accepts posts only while it has a node in the table: the constructor adds the node and
 * disableBridge removes it. ParamsSync guards the table, the counter and each bridge's runLoop.
 */
#include "UI/CUIEventBridge.h"

#include "Core/CErrorCode.h"
#include "Core/CFPUState.h"
#include "Core/CRootLinks.h"
#include "UI/CFileDialog.h"
#include "Platform/RunLoop.h"
#include "Platform/Thread.h"

namespace qel {

// Priority 103 constructs the table and its mutex before namespace-scope objects of default
// priority, so static initializers can already use them.
CMap<CUIEventBridge*, CMap<int, CPtrKeeper<CAttributeMap*>>> CUIEventBridge::BridgeParams __attribute__((init_priority(103)));
CSyncObject CUIEventBridge::ParamsSync __attribute__((init_priority(103)));
int32_t CUIEventBridge::NextParamsIndex = 1;

namespace {

// Runs on the bridge's thread when the run loop delivers a post.
void deliver(void* context, int64_t number) {
  CFPUState guard;
  long err = CUIEventBridge::handleEvent(static_cast<CUIEventBridge*>(context), int(number));
  // The run loop callback returns nothing, so an error cannot travel further up and is dealt with
  // here.
  if (err) {
    errorInfo(err)->echoLines();
    isError(err);
  }
}

} // namespace

CUIEventBridge::CUIEventBridge(CObjectEventBridgeHandler* owner) : handler(owner), runLoop(platform::CRunLoopRef::current()) {
  CSyncKeeper lock(ParamsSync);
  // Indexing inserts an empty node; its presence alone marks the bridge as enabled, even with
  // nothing pending.
  BridgeParams[this];
}

CUIEventBridge::~CUIEventBridge() { disableBridge(); }

long CUIEventBridge::bridgeEvent(CAttributeMap const& params) {
  CAttributeMap* copy = new CAttributeMap(params);
  int number;
  platform::CRunLoopRef loop;
  {
    CSyncKeeper lock(ParamsSync);
    loop = runLoop;
    auto* slot = BridgeParams.findNode(this);
    if (!slot || !loop.isAlive()) {
      delete copy;
      return 0;
    }
    number = NextParamsIndex;
    // The unsigned addition wraps after 2147483647 to -2147483648 instead of overflowing a signed
    // int.
    NextParamsIndex = int32_t(uint32_t(NextParamsIndex) + 1u);
    slot->value[number] = copy; // replaces (and frees) a map left under a wrapped number
  }
  // The bridge pointer only identifies the post: a delivery looks it up in the table again, so a
  // destroyed bridge is never touched. Post numbers are unique across bridges.
  if (!loop.post(&deliver, this, number)) {
    // No delivery will come for a failed post, so its map is taken back. The node is looked up
    // again because disableBridge may have run while the lock was free.
    CSyncKeeper lock(ParamsSync);
    if (auto* slot = BridgeParams.findNode(this))
      slot->value.erase(number);
  }
  return 0;
}

long CUIEventBridge::handleEvent(CUIEventBridge* bridge, int number) {
  CAttributeMap* params = nullptr;
  CObjectEventBridgeHandler* target = nullptr;
  {
    CSyncKeeper lock(ParamsSync);
    auto* slot = BridgeParams.findNode(bridge);
    if (!slot)
      return 0;
    auto* entry = slot->value.findNode(number);
    if (!entry)
      return 0;
    params = entry->value.Ptr;
    // Nulling the keeper's pointer hands ownership to this call; otherwise the erase below would
    // free the map before the handler reads it.
    entry->value.Ptr = nullptr;
    slot->value.erase(number);
    target = bridge->handler;
  }
  CPtrKeeper<CAttributeMap*> owned;
  owned = params;
  // Runs with ParamsSync released, so other threads can go on posting while the handler works.
  if (long err = target->processBridgeEvent(*params))
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

void CUIEventBridge::bindRunLoop(platform::CRunLoopRef const& loop) {
  CSyncKeeper lock(ParamsSync);
  runLoop = loop;
}

void CUIEventBridge::disableBridge() {
  CSyncKeeper lock(ParamsSync);
  BridgeParams.erase(this);
}

CStdEventBridge::CStdEventBridge() {
  bridge = new CUIEventBridge(this);
  eventBridge = bridge.Ptr;
  bridgeThread = platform::currentThread();
  usesParentBridge = false;
}

CStdEventBridge::~CStdEventBridge() = default;

CObject* CStdEventBridge::create() { return new CStdEventBridge; }

void CStdEventBridge::registerHandlers(CObjectHandlers& handlers) { CObject::registerHandlers(handlers); }

long CStdEventBridge::init() {
  if (long err = CObjectEventBridgeHandler::init())
    return QEL_PASS_ERROR(err, getFullName());
  // Without a live loop here, the bridge keeps the one it took from the constructing thread.
  platform::CRunLoopRef loop = runLoopOf(this);
  if (bridge.Ptr && loop.isAlive())
    bridge->bindRunLoop(loop);
  return 0;
}

void CStdEventBridge::releaseListeners() {
  if (bridge.Ptr)
    bridge->disableBridge();
  // The editor is closing: its chooser ends and its requests go.
  FileDialog.closeRequestsOf(getNotifyServerId());
  CObject::releaseListeners();
}

} // namespace qel
