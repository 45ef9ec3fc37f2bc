/*
 * Keeps one record per spectrum layer and turns changes of the UI parameters into changes of those
 * records, then of the views and legend labels built from them. `updateParamState` is the hub:
 * import slot and underlay group changes are passed on to the import colour update, which
 * refreshes the import legend and then calls `rebuildSpectrums`. Static layers take a separate
 * path through `updateStaticSpectrums`, which rebuilds each view and loads its stored data before
 * it can label it. `init` must size and mark the records before `initChilds` builds the first
 * views, and `removeChild` clears record pointers when a view leaves.
 */
#include "UI/Controls/CSpectrumContainer.h"

#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "UI/CDynListAudio.h"
#include "UI/CUIParam.h"

namespace qel {

namespace {

// Slot numbers, groups and colour indices arrive as doubles, so they are rounded rather than cast:
// a stored 2.9999 has to give 3, where a cast would give 2.
int rounded(double value) { return roundHalfAwayToInt32(value); }

// The display text of one element in the current group, component 0.
CString displayText(CUIParam* param, int element) {
  CString text;
  param->getStringValue(element, text, -1, -1, 0);
  return text;
}

} // namespace

CObject* CSpectrumContainer::create() { return new CSpectrumContainer; }

// These names must match the strings used in `init`: the exchange subscription there raises
// "update-slot-names", and the legend subscriptions raise the two list-ready events. A name
// changed on one side alone would leave its handler uncalled.
void CSpectrumContainer::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regEvent(CString("update-slot-names"), &handlerEntry<&CSpectrumContainer::onUpdateSlotNames>);
  handlers.regEvent(CString("specimport-list-ready"), &handlerEntry<&CSpectrumContainer::onSpecImportListReady>);
  handlers.regEvent(CString("specstatic-list-ready"), &handlerEntry<&CSpectrumContainer::onSpecStaticListReady>);
  handlers.regEvent(CString("freeze"), &handlerEntry<&CSpectrumContainer::onFreeze>);
}

// ---------------------------------------------------------------------------------------------
// Life cycle

long CSpectrumContainer::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
  colorSwatch.bindRequired(this, CString(), CString(), nullptr, CString("color-swatch"));
  int const importCount = getIntAttribute(CString("import-slot-count"));
  if (importCount >= 0)
    importRecords.setItemCount(importCount);
  isColorFromSlotName = getBoolAttribute(CString("is-extract-import-color-from-slot-name"));
  isAlwaysShowImports = getBoolAttribute(CString("is-always-show-import-spectrums"));
  useUnderlay = getBoolAttribute(CString("use-underlay"));
  exchange.bindRequired(this, CString("ui.viz-exchange"), CString(), nullptr, CString());
  // Names and colours of export slots live outside this view, so a change there is turned into
  // this view's own "update-slot-names" event, which ends in `onUpdateSlotNames`.
  exchange.listen(CString("export-slot-names-changed"), CString("update-slot-names"));
  liveRecord.IsActive = true;
  liveRecord.ExtraVizName = getStringAttribute(CString("viz-name-extra"));
  CString const underlaySelector = getStringAttribute(CString("group-selector-extra"));
  // The underlay layer exists only when a second group is given. Otherwise its record stays
  // inactive and `rebuildSingleSpectrum` creates nothing for it. The extra view name is copied
  // from the live record, which must therefore be filled first.
  if (!underlaySelector.isEmpty()) {
    underlayRecord.GroupSelector = underlaySelector;
    underlayRecord.IsActive = true;
    underlayRecord.ExtraVizName = liveRecord.ExtraVizName;
  }
  int const staticCount = getIntAttribute(CString("static-spectrum-count-max"));
  staticRecords.setItemCount(staticCount > 0 ? staticCount : 0);
  // Records are marked static here, once, because the static array keeps this size afterwards. The
  // mark makes `rebuildSingleSpectrum` skip the extra view.
  for (int i = 0; i < staticRecords.Count; ++i)
    staticRecords[i].IsStatic = true;
  struct {
    CTarget<CObject*>* legend;
    char const* attr;
    char const* ready;
  } const legends[] = {{&importLegend, "export-specimport-list", "specimport-list-ready"},
                       {&staticLegend, "export-specstatic-list", "specstatic-list-ready"}};
  for (auto const& l : legends) {
    l.legend->bind(this, CString(), CString(), nullptr, CString(l.attr));
    CString const path = getStringAttribute(CString(l.attr));
    // A legend may be created later than this container. If its path is given but the object
    // cannot be found yet, the container waits for its "view-ready" event and fills the legend
    // then; without a path it simply works without that legend.
    if (!path.isEmpty() && !l.legend->get())
      listenObject(buildObjectName(path), CString("view-ready"), CString(l.ready));
  }
  return 0;
}

// Builds the underlay, live and import layers once the base class has set up the children. Static
// layers are left out, since they need their parameters and are built by `updateStaticSpectrums`.
long CSpectrumContainer::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = rebuildSpectrums())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Compares by address and clears whichever pointer matches, so it can be called with a child that
// is no spectrum at all. The record stays active, and the next `rebuildSingleSpectrum` creates a
// new main view if that one was lost.
void CSpectrumContainer::forgetView(CSpectrumStruct& record, CObject* child) {
  if (record.View.Ptr == child)
    record.View.Ptr = nullptr;
  if (record.ExtraView.Ptr == child)
    record.ExtraView.Ptr = nullptr;
}

// The records hold plain pointers, so they are cleared before the base class lets the child go. A
// new group of records that holds views must be searched here too, or its pointers would dangle.
void CSpectrumContainer::removeChild(CObject* child) {
  forgetView(liveRecord, child);
  forgetView(underlayRecord, child);
  for (int i = 0; i < importRecords.Count; ++i)
    forgetView(importRecords[i], child);
  for (int i = 0; i < staticRecords.Count; ++i)
    forgetView(staticRecords[i], child);
  CView::removeChild(child);
}

// ---------------------------------------------------------------------------------------------
// UI parameters

void CSpectrumContainer::registerParam(CUIParam* param) {
  // Parameters are recognised by name alone. One with a name outside the table is ignored, and a
  // second one with the same name replaces the first.
  CString const& name = param->getName();
  struct {
    char const* name;
    CUIParam** slot;
  } const table[] = {{"ui-param-import-slots", &importSlotsParam},        {"ui-param-import-color", &importColorParam},
                     {"ui-param-spec-underlay-group", &underlayGroupParam}, {"ui-param-show-import-spectrums", &showImportsParam},
                     {"ui-param-static-color", &staticColorParam},       {"ui-param-static-data", &staticDataParam},
                     {"ui-param-static-enable", &staticEnableParam},     {"ui-param-static-name", &staticNameParam},
                     {"ui-param-static-shift", &staticShiftParam}};
  for (auto const& row : table) {
    if (name == row.name) {
      *row.slot = param;
      return;
    }
  }
}

void CSpectrumContainer::forgetUIParam(CUIParam* param) {
  CUIParamUpdateHandler::forgetUIParam(param);
  // This list has to name the same members as the table in `registerParam`. A parameter added
  // there but not here would leave a dangling pointer after its removal.
  for (CUIParam** slot : {&importSlotsParam, &importColorParam, &underlayGroupParam, &showImportsParam, &staticColorParam,
                          &staticDataParam, &staticEnableParam, &staticNameParam, &staticShiftParam}) {
    if (*slot == param)
      *slot = nullptr;
  }
}

long CSpectrumContainer::updateImportColors() {
  CUIParam* param = importColorParam;
  int const elements = param->getElementCount();
  // Element 0 colours the live layer, element 1 the underlay and element i the import record i -
  // 2, hence the 2 added to the record count. With 2 records and 6 elements the loop runs to i =
  // 5, growing the array to 4 records and setting record 3.
  int const n = importRecords.Count + 2 > elements ? importRecords.Count + 2 : elements;
  for (int i = 0; i < n; ++i) {
    int const c = rounded(param->getRealValue(i)[0]);
    if (i == 0) {
      liveRecord.ColorIndex = c;
    } else if (i == 1) {
      if (!useUnderlay) {
        underlayRecord.ColorIndex = c;
        continue;
      }
      // With "use-underlay" set, the underlay's colour depends on its group, so a missing group
      // parameter is an error. The return comes before the legend and the views are refreshed.
      if (!underlayGroupParam)
        return QEL_ERROR(0, getFullName(),
                         "@qelstr_CSpectrumContainer_updateParamState_NoUnderlayGroup Unable to find underlay group UI parameter.");
      // The group parameter counts from 1 and 0 means no group. A value of 3 gives group 2, and
      // the underlay takes the live layer's colour, element 0, from that group; a value of 0 gives
      // colour index 0.
      int const group = rounded(underlayGroupParam->getRealValue(0)[0]) - 1;
      underlayRecord.ColorIndex = group >= 0 ? rounded(param->getRealValue(0, group)[0]) : 0;
    } else if (!isColorFromSlotName) {
      if (importRecords.Count < i - 1)
        importRecords.setItemCount(i - 1);
      importRecords[i - 2].ColorIndex = c;
    }
  }
  // The legend can be refreshed ahead of the views because its labels are made from the records
  // and the exchange, not from the spectrum views.
  if (long err = updateImportSpectrums())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = rebuildSpectrums())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CSpectrumContainer::updateImportSlots() {
  CUIParam* param = importSlotsParam;
  int const elements = param->getElementCount();
  int const n = importRecords.Count > elements ? importRecords.Count : elements;
  for (int i = 0; i < importRecords.Count; ++i) {
    importRecords[i].IsActive = false;
    importRecords[i].ExtraVizName = liveRecord.ExtraVizName;
  }
  for (int i = 0; i < n; ++i) {
    if (importRecords.Count < i + 1)
      importRecords.setItemCount(i + 1);
    CSpectrumStruct& record = importRecords[i];
    // The parameter counts from 1, the records from 0: a value of 1 selects slot 0 and 48 selects
    // slot 47, while 0 gives -1 and 49 gives 48, both of which switch the layer off.
    int const slot = rounded(param->getRealValue(i)[0]) - 1;
    record.ExportSlot = slot;
    // Only the process's 48 slots exist: any other value switches the layer off.
    record.IsActive = slot >= 0 && slot < kExportSlotCount;
    if (isColorFromSlotName) {
      CString name;
      // Starting from -1 shows whether a colour was found; if none was, the record keeps the
      // colour it had.
      int color = -1;
      CDynListAudioExportSlots::getColorNameFromSlot(exchange.get(), slot, name, color);
      if (color >= 0)
        record.ColorIndex = color;
    }
  }
  // Going through the colour update refreshes the legend and rebuilds the views, so the new slots
  // take effect there.
  if (importColorParam)
    return updateParamState(importColorParam, 0, 0);
  return 0;
}

long CSpectrumContainer::updateParamState(CUIParam* param, int, int) {
  // This test must come first. Parameters that were not registered are null members, so a null
  // argument would match one of them below and its update would dereference null.
  if (param == nullptr)
    return 0;
  long err = 0;
  if (param == importColorParam) {
    err = updateImportColors();
  } else if (param == importSlotsParam) {
    // Parameters are told apart by address, and one outside the registered set changes nothing.
    // The offset and count of changed elements are ignored: each update reads its parameters from
    // element 0 again.
    err = updateImportSlots();
  } else if (param == underlayGroupParam) {
    if (importColorParam)
      err = updateParamState(importColorParam, 0, 0);
  } else if (param == showImportsParam) {
    err = updateImportSpectrums();
    if (!err)
      err = rebuildSpectrums();
  } else if (param == staticColorParam || param == staticDataParam || param == staticEnableParam || param == staticNameParam ||
             param == staticShiftParam) {
    err = updateStaticSpectrums();
  }
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Views

long CSpectrumContainer::createSpectrum(cptr<CSpectrum*>& view, CString const& groupSelector, CString const& vizName,
                                        int colorIndex, int exportSlot, int exportGroup, bool isStatic, double gainShift,
                                        bool isVisible) {
  CAttributeMap created;
  created[CString("is-hidden")] = isVisible ? 0 : 1;
  created[CString("color-index")] = colorIndex;
  created[CString("export-slot")] = exportSlot;
  created[CString("export-group")] = exportGroup;
  created[CString("gain-shift")] = gainShift;
  // Layers that follow an export slot get the lower z-index value, while live, underlay and static
  // layers, whose slot is -1, get the higher one.
  created[CString("z-index")] = exportSlot >= 0 ? "1 ^" : "100 ^";
  if (!groupSelector.isEmpty())
    created[CString("group-selector")].assignOptimal(groupSelector);
  if (!vizName.isEmpty()) {
    created[CString("draw-opacity")] = 0.55;
    created[CString("viz-name")].assignOptimal(vizName);
  }
  // Has to follow the block above, because it replaces any name set there with an empty one.
  if (isStatic) {
    created[CString("is-static")] = 1;
    created[CString("viz-name")] = "";
  }
  cptr<CSpectrum*> made;
  // A child may already exist when creation reports an error, so it is released here. The caller's
  // pointer is written only on success and never refers to a half-made view.
  if (long err = createChild<CSpectrum>(made, getStringAttribute(CString("spectrum-tag")), CString("spectrum"), true, &created)) {
    if (made.Ptr)
      made->release();
    return QEL_PASS_ERROR(err, getFullName());
  }
  view.Ptr = made.Ptr;
  return 0;
}

long CSpectrumContainer::rebuildSpectrums() {
  if (long err = rebuildSingleSpectrum(underlayRecord))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = rebuildSingleSpectrum(liveRecord))
    return QEL_PASS_ERROR(err, getFullName());
  for (int i = 0; i < importRecords.Count; ++i) {
    if (long err = rebuildSingleSpectrum(importRecords[i]))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CSpectrumContainer::rebuildSingleSpectrum(CSpectrumStruct& record) {
  // A view is tied to its export slot when created, so a change from slot 3 to slot 5 releases
  // both views and makes new ones, while a colour change keeps them. A fresh record has 0 and -1
  // here and also enters this branch, harmlessly, as it has no views yet.
  if (record.BuiltExportSlot != record.ExportSlot || !record.IsActive) {
    for (cptr<CSpectrum*>* view : {&record.View, &record.ExtraView}) {
      if (CSpectrum* old = view->Ptr) {
        view->Ptr = nullptr;
        old->releaseBridged();
      }
    }
    if (!record.IsActive)
      return 0;
  }
  // An existing view gets just these three attributes renewed. A change to the group selector or
  // the extra view name has no effect until the view is made anew.
  if (record.View.Ptr) {
    for (CSpectrum* view : {record.View.Ptr, record.ExtraView.Ptr}) {
      if (!view)
        continue;
      long err = view->setAttribute(CString("is-hidden"), record.IsVisible ? 0 : 1, true);
      if (!err)
        err = view->setAttribute(CString("color-index"), int(record.ColorIndex), true);
      if (!err)
        err = view->setAttribute(CString("gain-shift"), record.GainShift, true);
      if (err)
        return QEL_PASS_ERROR(err, getFullName());
    }
    return 0;
  }
  if (long err = createSpectrum(record.View, record.GroupSelector, CString(), record.ColorIndex, record.ExportSlot, -1,
                                record.IsStatic, record.GainShift, record.IsVisible))
    return QEL_PASS_ERROR(err, getFullName());
  if (!record.ExtraVizName.isEmpty() && !record.IsStatic) {
    if (long err = createSpectrum(record.ExtraView, record.GroupSelector, record.ExtraVizName, record.ColorIndex,
                                  record.ExportSlot, -1, false, record.GainShift, record.IsVisible))
      return QEL_PASS_ERROR(err, getFullName());
  }
  // Set after both views were created. If a changed slot fails halfway, the two numbers still
  // differ, so the next call releases what was made and tries again.
  record.BuiltExportSlot = record.ExportSlot;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Legends

long CSpectrumContainer::updateImportSpectrums() {
  CObject* legend = importLegend.get();
  if (!legend || !importSlotsParam || !importColorParam)
    return 0;
  // The loop walks a copy because releasing a child can change the legend's own list. Old labels
  // go before the visibility test, so switching imports off leaves the legend empty.
  CInitArray<cptr<CObject*>, 32> const old = legend->getChilds();
  for (int i = 0; i < old.getCount(); ++i)
    old[i]->releaseBridged();
  bool const shown = isAlwaysShowImports || (showImportsParam && showImportsParam->getRealValue(0)[0] > 0.5);
  if (!shown)
    return 0;
  CColorSwatch* swatch = colorSwatch.get();
  CString const labelTag = getStringAttribute(CString("export-label-tag"));
  for (int i = 0; i < importRecords.Count; ++i) {
    CSpectrumStruct const& record = importRecords[i];
    if (!record.IsActive || !record.IsVisible)
      continue;
    CString name;
    int color = -1;
    CDynListAudioExportSlots::getColorNameFromSlot(exchange.get(), record.ExportSlot, name, color);
    CAttributeMap created;
    created[CString("title")].assignOptimal(name);
    created[CString("color")].assignOptimal(swatch ? swatch->getColor(color) : CString());
    cptr<CObject*> label;
    if (long err = legend->createChild<CObject>(label, labelTag, CString("label"), true, &created)) {
      if (label.Ptr)
        label->release();
      return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

// All five parameters are needed, so calls that come while they are still being registered do
// nothing. Each call goes through all static slots, whichever parameter changed.
long CSpectrumContainer::updateStaticSpectrums() {
  if (!staticColorParam || !staticDataParam || !staticEnableParam || !staticNameParam || !staticShiftParam)
    return 0;
  CObject* legend = staticLegend.get();
  CStructArray<CString, 32> titles, colorNames;
  for (int i = 0; i < staticRecords.Count; ++i) {
    CSpectrumStruct& record = staticRecords[i];
    record.IsActive = true;
    record.IsVisible = staticEnableParam->getRealValue(i)[0] > 0.5;
    record.ColorIndex = rounded(staticColorParam->getRealValue(i)[0]);
    // The shift is read from the parameter's displayed text, not from its numeric value, so a
    // change to its text format also affects the gain.
    record.GainShift = displayText(staticShiftParam, i).getDouble(0.0);
    if (long err = rebuildSingleSpectrum(record))
      return QEL_PASS_ERROR(err, getFullName());
    CSpectrum* view = record.View.Ptr;
    if (!view)
      continue;
    if (long err = view->readFromUIParam(staticDataParam, i))
      return QEL_PASS_ERROR(err, getFullName());
    CSpectrumBuilder* builder = view->mainBuilder();
    // A slot without stored data still has a view, so the view's existence proves nothing. A label
    // needs exactly one channel record that is enabled, which is known only after the data was
    // read above.
    bool const holdsSpectrum = builder && builder->channelRecords.Count == 1 && builder->channelEnabled.Count == 1 &&
                               builder->channelEnabled[0];
    if (legend && holdsSpectrum && record.IsVisible) {
      titles.add(displayText(staticNameParam, i));
      colorNames.add(view->getColorName());
    }
  }
  if (!legend)
    return 0;
  // Labels are reused and matched by position, without gaps: if slots 0 and 3 are shown, they use
  // labels 0 and 1. The loop ends only if each release takes a child off the legend's list at
  // once.
  while (legend->getChilds().getCount() > titles.getCount())
    legend->getChilds()[0]->release();
  CString const labelTag = getStringAttribute(CString("export-label-tag"));
  while (legend->getChilds().getCount() < titles.getCount()) {
    cptr<CObject*> label;
    if (long err = legend->createChild<CObject>(label, labelTag, CString("label"), true, nullptr)) {
      if (label.Ptr)
        label->release();
      return QEL_PASS_ERROR(err, getFullName());
    }
  }
  for (int j = 0; j < titles.getCount(); ++j) {
    CObject* label = legend->getChilds()[j].Ptr;
    long err = label->setAttribute(CString("title"), titles[j], true);
    if (!err)
      err = label->setAttribute(CString("color"), colorNames[j], true);
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Events

long CSpectrumContainer::onFreeze(CAttributeMap& params) {
  // Index -1 addresses the live and underlay layers together, and 0 upwards one import record. Any
  // other index selects nothing and returns success; static layers cannot be addressed.
  int const index = paramInt(params, "index");
  CSpectrumStruct* selected[2] = {nullptr, nullptr};
  if (index == -1) {
    selected[0] = &liveRecord;
    selected[1] = &underlayRecord;
  } else if (index >= 0 && index < importRecords.Count) {
    selected[0] = &importRecords[index];
  }
  for (CSpectrumStruct* record : selected) {
    if (!record)
      continue;
    for (CSpectrum* view : {record->View.Ptr, record->ExtraView.Ptr}) {
      if (!view)
        continue;
      if (long err = view->runEvent(CString("freeze"), params))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

long CSpectrumContainer::onSpecImportListReady() {
  if (long err = updateImportSpectrums())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CSpectrumContainer::onSpecStaticListReady() {
  if (long err = updateStaticSpectrums())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Renamed slots can change legend titles and, if colours follow the names, layer colours, so the
// whole slot update is run again instead of just the legend.
long CSpectrumContainer::onUpdateSlotNames() {
  if (!importSlotsParam)
    return 0;
  if (long err = updateParamState(importSlotsParam, 0, 0))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Clears the layers fed by live signal in this view. Import and static layers keep their contents.
long CSpectrumContainer::clearAllSpectrums() {
  for (CSpectrumStruct* record : {&liveRecord, &underlayRecord}) {
    if (!record->IsActive)
      continue;
    if (record->View.Ptr)
      record->View->onClear();
    if (record->ExtraView.Ptr)
      record->ExtraView->onClear();
  }
  return 0;
}

} // namespace qel
