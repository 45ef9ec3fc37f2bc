#pragma once
// The A/B switch (tag "ui:button-ab"): a button that swaps the plug-in between two complete
// settings. A click writes the new side to ".ui-param-ab-state" (A = 0, B = 1, no undo step) and
// then has the plug-in control ("ui.plugin-control", "on-ab") exchange the current state with
// the other one on the audio side. The current side shows in bold in "Selection" on the labels
// ".labels.a" / ".labels.b", and as the view state "b-state" on the switch and on its copy button
// ("copy-button-path"); the labels move by one pixel while the switch is held.
//
// When the parameter reports a side (audio side, host automation, a preset) only the look
// follows: nothing is written and nothing is exchanged. The copy button is a reference looked up
// at every use; when it is built after the switch it follows at its "view-ready". The labels and
// the plug-in control are looked up again at each use, so a released child is never touched.
//
// `init` fails without a plug-in control of the right class; `initChilds` fails without the
// three label views. User-interface thread only.

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CPluginControl.h"
#include "UI/Controls/CButton.h"

namespace qel {

class CButtonAB : public CButton {
public:
  CButtonAB() = default;
  ~CButtonAB() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  long onMouseRelease(CAttributeMap& params) override;
  long handleUIParam(CUIParamChangeData const& change) override;
  long updatePushedState(int pushed) override;
  virtual long onCopyButtonReady();

  long setABState(bool stateA, bool byUser);

  // Fields, in this order (after the button's).
  CTarget<CButton*> copyButton;
  bool isStateA = true;
  CTarget<CView*> labels;
  CTarget<CView*> labelA;
  CTarget<CView*> labelB;
  CTarget<CPluginControl*> pluginControl;
  int32_t abParam = -1;
};

} // namespace qel
