#pragma once
// The plug-in control (tag "ui:plugin-control"): an invisible object of the editor that forwards
// the instance-wide preset commands to the audio side through the interface client: "on-ab"
// swaps the current state with the other (A/B) state, "on-copy" copies the current state into
// the other one, "on-reset" loads the default preset. It also keeps the audio side told of the
// user's default preset, the local application-data item "default-preset": read when the control
// starts and again whenever any window or instance writes it. An item that cannot be read keeps
// the default held before. A damaged item (also one of which part could be read) is never taken
// as the default; while it leaves no default held, the audio side plays the factory's first
// preset in its place, and the control's "reset-hint" (which the Reset button shows) becomes its
// "reset-hint-damaged", which says so; otherwise it is its "reset-hint-default".
//
// Without a registry ("param-registry" empty or not reachable) every command does nothing.
// User-interface thread only; writes of the item arrive as the posted "default-preset-update".

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioPreset.h"
#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CSharedBanks.h"

namespace qel {

class CPluginControl : public CObject, public CParamInterfaceRegistryListener {
public:
  CPluginControl();
  ~CPluginControl() override;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  void releaseListeners() override;

  void onRegistryAttach() override;
  virtual long onAB();
  virtual long onCopy();
  virtual long onReset();
  virtual long onDefaultPresetUpdate();

  // Reads the item; true when a preset was read and is now held.
  bool loadDefaultPreset();

  bool hasDefault() const { return hasDefaultPreset; }
  // The stored default preset is damaged and no default is held: the factory's first preset plays.
  bool isDefaultPresetDamaged() const { return isDefaultDamaged; }
  CAudioPreset const* getDefaultPreset() const { return defaultPreset.Ptr; }
  int getRegistryListenerId() const { return registry.getId(); }

private:
  void sendDefaultPreset();

  // Fields, in this order (after those of the two bases).
  CRegistryListening registry;
  CTarget<CAudioInterfaceClient*> interfaceClient;
  // Posts "default-preset-update" when the item is written.
  CItemEventListener defPresetListener;
  CPtrKeeper<CAudioPreset*> defaultPreset;
  bool hasDefaultPreset = false;
  bool isDefaultDamaged = false;
  // The item name the listener is attached with (its filter key must outlive the attachment).
  CString itemName;
};

} // namespace qel
