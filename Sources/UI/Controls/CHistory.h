#pragma once
// The undo and redo control (tag "ui:history"): shows the instance's undo history, which the
// interface client receives from the audio side, in its child value list ".history-list", steps
// back and forward on its ".button-undo" and ".button-redo" ("undo-clicked", "redo-clicked"),
// jumps to an entry chosen from the list ("popup-result" with "index") and disables each button
// at its end of the history. With "is-log-enabled" a ".button-select" shows the current entry.
// It draws nothing itself. The children are looked up again at each use (never kept), so a
// replaced child is never reached through a stale pointer; the client is a reference.
//
// User-interface thread only.

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CTarget.h"
#include "UI/CValueList.h"
#include "UI/CView.h"

namespace qel {

class CHistory : public CView {
public:
  CHistory() = default;
  ~CHistory() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long initChilds() override;
  long onPopupResult(CAttributeMap& params) override;
  virtual long onHistoryChange();
  virtual long onRedoClicked();
  virtual long onUndoClicked();

  void moveInHistory(int step);
  long updateUndoRedo();

  // Fields, in this order.
  bool isLogEnabled = false;
  CTarget<CAudioInterfaceClient*> interfaceClient;
};

} // namespace qel
