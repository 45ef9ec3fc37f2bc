#pragma once
// Generated lists that are also controls of UI parameters (CDynListAudio): the list owns UI
// parameter children, files them into named parameter slots (by the UI parameter's own name, the
// part of its full name after the last "."), knows whether every slot that counts is held by an
// active UI parameter, and announces new contents ("dynamic-list-updated") whenever that changes
// and at every update of one of its UI parameters. A required slot left empty fails `initChilds`.
//
// CDynListAudioExportSlots lists the process-wide visualisation export slots for the UI parameter
// "ui-param-export-slot" that chooses one: "---" (value 0) for none, then slot v (value v) by the
// name the visualisation exchange "ui.viz-exchange" holds for it, else by its number. A name that
// ends in "|color=" and a colour index shows without that suffix and with a swatch picture of the
// colour that the colour swatch "color-swatch" gives the index ("[IMG=is.button#Color:<name>]").
// In export mode ("is-import" false) a named slot is taken by another instance and disabled; in
// import mode only named slots are listed. The short form shows export choices by number. The
// walk covers the UI parameter's range (rounded, halves away from zero) within the slots that
// exist, 0 to 48. Every "export-slot-names-changed" of the exchange regenerates the list.
//
// Neither class has a tag in the plug-in's class table: nothing in its descriptions makes them.
// A class table that places the export-slot list registers its handlers with `registerHandlers`,
// which routes the exchange's notice ("update-slot-names") to `onUpdateSlotNames`.
//
// User-interface thread only; nothing is locked. The UI parameters are children of the list,
// forgotten when they go; the exchange and the swatch are looked up at every use.

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynList.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CVizExchange.h"

namespace qel {

class CUIParam;

class CDynListAudio : public CDynListObject, public CUIParamUpdateHandler {
public:
  struct CParamListItem {
    bool IsActive = false;
    bool CountsForActivity = true;
    bool IsRequired = true;
    CUIParam* Param = nullptr; // a child of the list; forgotten when it goes
    CString Name;
  };

  CDynListAudio() = default;
  ~CDynListAudio() override = default;

  // The bases come from the pooled allocator; these pick one of their identical operators.
  static void* operator new(unsigned long size) { return CObject::operator new(size); }
  static void operator delete(void* block) noexcept { CObject::operator delete(block); }

  long initChilds() override;

  void registerParam(CUIParam* param) override;
  void activateParam(CUIParam* param) override;
  void deactivateParam(CUIParam* param) override;
  long updateParamState(CUIParam* param, int elementOffset, int elementCount) override;
  void forgetUIParam(CUIParam* param) override;

  // Sets the activity of every slot that `param` holds; announces a change of the list's own.
  long assignParamActivity(CUIParam* param, bool isParamActive);
  // Whether every slot that counts for activity is active.
  bool computeIsActive() const;

  // Fields, in this order.
  bool isActive = false;
  CMap<int, CParamListItem> paramSlots;
};

class CDynListAudioExportSlots : public CDynListAudio {
public:
  CDynListAudioExportSlots() = default;
  ~CDynListAudioExportSlots() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  virtual long onUpdateSlotNames();
  void generateList(int listId, CStructArray<CString, 32>& items) override;

  // The exchange's name of the slot, cut before its last "|" when the text after it is
  // "color=" and a colour index of 0 or more, which goes to `colorIndex` (else -1).
  static void getColorNameFromSlot(CVizExchange* exchange, int slot, CString& name, int& colorIndex);

  // Fields, in this order.
  CTarget<CColorSwatch*> colorSwatch;
  bool isImport = false;
  CTarget<CVizExchange*> exchange;
};

} // namespace qel
