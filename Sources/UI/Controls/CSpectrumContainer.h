#pragma once
// A view that stacks spectrum views (CSpectrum) in one area and keeps them in step with its UI
// parameter children. It manages four kinds of layer, one record each:
// - the live layer: the spectrum of the channel group that the editor shows;
// - the underlay layer ("group-selector-extra"): the live spectrum of a second group;
// - import layers ("import-slot-count", "ui-param-import-slots"): each follows one export slot,
//   0 to 47 (the parameter's values are 1-based; values outside 1 to 48 switch the layer off);
// - static layers ("static-spectrum-count-max"): stored spectra held as raw data values of
//   "ui-param-static-data", written by snapshots (CSpectrumSnapshots.cpp).
// Live, underlay and import layers may carry a second view for "viz-name-extra", drawn at 0.55
// opacity. Views are created from the run-time template "spectrum-tag" as children named
// "spectrum", updated in place while their layer stays active, and released (bridged) when it goes
// or changes its export slot. Two legends get one "label" child (template "export-label-tag", with
// "title" and "color") per shown import spectrum and per shown static spectrum: the import legend
// is made anew at every update, the static legend keeps and retitles its labels.
//
// Import records never shrink. Errors of view and label creation, of attribute setting and of
// reading a static slot are extended with the container's name and returned; what was done before
// stays done. The swatch ("color-swatch") and the exchange ("ui.viz-exchange") are required
// references; the legends are optional. The container keeps pointers to its own views only and
// forgets one that leaves it.
//
// No description of the plug-in places a container; `registerHandlers` routes the events a
// description needs: "update-slot-names", "specimport-list-ready", "specstatic-list-ready" and
// "freeze" (a freeze request with "index", "source" and "state"). User-interface thread only.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CColorSwatch.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"
#include "UI/CVizExchange.h"
#include "UI/Controls/CSpectrum.h"

namespace qel {

class CUIParam;

class CSpectrumContainer : public CView, public CUIParamUpdateHandler {
public:
  struct CSpectrumStruct {
    int32_t ColorIndex = 0;
    double GainShift = 0.0;
    CString GroupSelector;
    bool IsActive = false;
    bool IsStatic = false;
    bool IsVisible = true;
    cptr<CSpectrum*> View;      // children of the container
    cptr<CSpectrum*> ExtraView;
    int32_t BuiltExportSlot = 0;
    int32_t ExportSlot = -1;
    CString ExtraVizName;
  };
  // Export slots a layer may follow.
  static constexpr int kExportSlotCount = 48;

  CSpectrumContainer() = default;
  ~CSpectrumContainer() override = default;

  // The bases come from the pooled allocator; these pick one of their identical operators, as
  // the spectra inside do. The object overrides after them are alike on purpose: the interface
  // every view answers, with the container's own bodies.
  static void* operator new(unsigned long size) { return CView::operator new(size); }
  static void operator delete(void* block) noexcept { CView::operator delete(block); }

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  void removeChild(CObject* child) override;

  // --- CUIParamUpdateHandler
  void registerParam(CUIParam* param) override;
  long updateParamState(CUIParam* param, int elementOffset, int elementCount) override;
  void forgetUIParam(CUIParam* param) override;

  virtual long onFreeze(CAttributeMap& params);
  virtual long onSpecImportListReady();
  virtual long onSpecStaticListReady();
  virtual long onUpdateSlotNames();

  long createSpectrum(cptr<CSpectrum*>& view, CString const& groupSelector, CString const& vizName, int colorIndex,
                      int exportSlot, int exportGroup, bool isStatic, double gainShift, bool isVisible);
  long rebuildSpectrums();
  long rebuildSingleSpectrum(CSpectrumStruct& record);
  long updateImportSpectrums();
  long updateStaticSpectrums();
  long clearAllSpectrums();

  // --- snapshots (CSpectrumSnapshots.cpp)
  CSpectrum* getStaticSpectrum(int index);
  bool isReadyToTakeSnapshot(bool fromExtra);
  long takeSnapshot(int index, bool fromExtra);
  // kind: 0 flat, 1 and 2 falling 3 and 6 dB per octave, 3 to 5 the A, B and C weightings.
  long predefSnapshot(int index, int kind);
  // The levels in dB of a predefined curve, 2049 bins of a 4096-point FFT at 44.1 kHz; false for
  // a kind outside 0 to 5.
  static bool predefLevels(int kind, double* levels);

  // Fields, in this order (after the bases).
  CTarget<CColorSwatch*> colorSwatch;
  CStructArray<CSpectrumStruct, 32> importRecords;
  bool isAlwaysShowImports = false;
  bool isColorFromSlotName = false;
  CSpectrumStruct liveRecord;
  CTarget<CObject*> importLegend;
  CTarget<CObject*> staticLegend;
  CStructArray<CSpectrumStruct, 32> staticRecords;
  CUIParam* importSlotsParam = nullptr; // children: forgotten when they go
  CUIParam* importColorParam = nullptr;
  CUIParam* underlayGroupParam = nullptr;
  CUIParam* showImportsParam = nullptr;
  CUIParam* staticColorParam = nullptr;
  CUIParam* staticDataParam = nullptr;
  CUIParam* staticEnableParam = nullptr;
  CUIParam* staticNameParam = nullptr;
  CUIParam* staticShiftParam = nullptr;
  CSpectrumStruct underlayRecord;
  bool useUnderlay = false;
  CTarget<CVizExchange*> exchange;

private:
  void forgetView(CSpectrumStruct& record, CObject* child);
  long updateImportColors();
  long updateImportSlots();
};

} // namespace qel
