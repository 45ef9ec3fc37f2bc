// The sweep: temporary points in several channel groups that follow one drag and go at its end.

#include "Core/CErrorCode.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/Controls/CControlSurfaceSelection.h"

namespace qel {

// Puts one temporary point per listed channel group at the pressed spot and takes them all away
// when the drag ends. setControlSurface comes first: without a surface the start and the stop
// return 0 at once. startSweepingMode rebuilds audioGroups, fills the points map (group to point
// index) and makes the own group's point sweepPoint. It also saves the active layer and the unit
// labels' titles, which stopSweepingMode puts back after deleting the points, so the two calls
// belong in pairs.
void CControlSurfaceSweep::setControlSurface(CControlSurfaceBase* owner) {
  surface = owner;
  if (!surface)
    return;
  filterMode = surface->getIntAttribute(CString("temp-point-filter-mode"));
  // With -1 the group list is left unbound, and without a list updateAudioGroups leaves
  // audioGroups empty, so a sweep then inserts no points.
  if (filterMode != -1) {
    audioGroupList.bindByAttr(surface, CString("temp-point-audio-groups"), CString(), nullptr);
    isAudioGroupListBound = true;
  }
  int const layer = surface->getLayerByName(surface->getStringAttribute(CString("temp-point-layer-name")));
  if (layer >= 0)
    layerIndex = layer;
}

void CControlSurfaceSweep::updateAudioGroups() {
  audioGroups.clear();
  CValueList* list = isAudioGroupListBound ? audioGroupList.get() : nullptr;
  if (!list || !surface)
    return;
  CStructArray<CString, 32> const& entries = list->getValues(true);
  for (int i = 0; i < entries.getCount(); ++i) {
    // An entry whose group is not a number names no group (rather than group -1).
    CString name;
    int number = 0;
    if (!splitNumberedItem(entries[i], name, number))
      continue;
    // List entries count from 1 and groups from 0: an entry numbered 3 gives group 2. A repeated
    // entry is dropped, so no group gets two points.
    if (audioGroups.find(number - 1) < 0)
      audioGroups.add(number - 1);
  }
  int const active = surface->activeLayer;
  if (active >= 0 && active < surface->getLayerCount())
    if (CUIParam* count = surface->getLayer(active).param(CControlSurfaceStructs::RoleCount)) {
      int const group = count->getCurrentGroup();
      if (audioGroups.find(group) < 0)
        audioGroups.add(group);
    }
}

long CControlSurfaceSweep::startSweepingMode(double x, double y) {
  if (!surface)
    return 0;
  CControlSurfaceBase& s = *surface;
  if (s.isSimpleXYParamMode) {
    savedLayer = s.activeLayer;
    s.activeLayer = layerIndex;
  }
  points.clear();
  sweepPoint = CCSPointIndex();
  // This has to follow the layer switch above, because the current group is read from the
  // RoleCount parameter of whichever layer is active now.
  updateAudioGroups();
  int const own = s.getAudioGroup(s.activeLayer);
  for (int i = 0; i < audioGroups.getCount(); ++i) {
    int const group = audioGroups[i];
    if (group == own)
      continue;
    if (long err = s.insertPointAt(s.activeLayer, x, y, true, group))
      return QEL_PASS_ERROR(err, s.getFullName());
    if (s.insertedPoint.isDefined())
      points[group] = s.insertedPoint;
  }
  // The own group goes last, so that after its insertion s.insertedPoint names the dragged point
  // and not one of another group.
  if (audioGroups.find(own) >= 0) {
    if (long err = s.insertPointAt(s.activeLayer, x, y, true, own))
      return QEL_PASS_ERROR(err, s.getFullName());
    if (s.insertedPoint.isDefined()) {
      points[own] = s.insertedPoint;
      sweepPoint = s.insertedPoint;
      if (s.selection) {
        s.selection->clearSelectedPoints(true);
        s.selection->selectPoint(sweepPoint, true);
      }
    }
  }
  // The unit labels only change for a sweep that holds points: only its release changes them back.
  if (points.getCount() == 0)
    return 0;
  cptr<CObject*> labelX, labelY;
  if (long err = s.findObjectByAttr<CObject>(labelX, CString("label-units-x"), true))
    return QEL_PASS_ERROR(err, s.getFullName());
  if (long err = s.findObjectByAttr<CObject>(labelY, CString("label-units-y"), true))
    return QEL_PASS_ERROR(err, s.getFullName());
  // Both titles are read before either is overwritten; stopSweepingMode has no other source for
  // the old texts.
  savedTitleX = labelX->getStringAttribute(CString("title"));
  savedTitleY = labelY->getStringAttribute(CString("title"));
  if (long err = labelX->setAttribute(CString("title"), CString("Hz"), true))
    return QEL_PASS_ERROR(err, s.getFullName());
  if (long err = labelY->setAttribute(CString("title"), CString("dB"), true))
    return QEL_PASS_ERROR(err, s.getFullName());
  return 0;
}

long CControlSurfaceSweep::stopSweepingMode() {
  if (!surface)
    return 0;
  CControlSurfaceBase& s = *surface;
  // Taken before the map is cleared below. A sweep without points never saved the titles, so
  // writing them back would put stale texts on the labels.
  bool const hadPoints = points.getCount() > 0;
  // Each removal may move the others (the last point takes the removed one's place), so the
  // list is walked on a copy.
  CMap<int, CCSPointIndex> const list = points;
  for (auto it = list.begin(); it != list.end(); ++it) {
    CCSPointIndex const p = it.value();
    if (p.layer < 0 || p.layer >= s.getLayerCount())
      continue;
    // Groups may give their points the same number: the dragged one is the own group's.
    if (p == sweepPoint && it.key() == s.getAudioGroup(p.layer))
      if (CUIParam* bw = s.getLayer(p.layer).param(CControlSurfaceStructs::RoleBandwidth))
        bandwidth = bw->getRealValue(p.point, it.key())[0];
    if (long err = s.deletePoint(p, true, it.key()))
      return QEL_PASS_ERROR(err, s.getFullName());
  }
  points.clear();
  sweepPoint = CCSPointIndex();
  if (hadPoints) {
    cptr<CObject*> labelX, labelY;
    if (long err = s.findObjectByAttr<CObject>(labelX, CString("label-units-x"), true))
      return QEL_PASS_ERROR(err, s.getFullName());
    if (long err = s.findObjectByAttr<CObject>(labelY, CString("label-units-y"), true))
      return QEL_PASS_ERROR(err, s.getFullName());
    if (long err = labelX->setAttribute(CString("title"), savedTitleX, true))
      return QEL_PASS_ERROR(err, s.getFullName());
    if (long err = labelY->setAttribute(CString("title"), savedTitleY, true))
      return QEL_PASS_ERROR(err, s.getFullName());
  }
  if (s.isSimpleXYParamMode && savedLayer >= 0) {
    s.activeLayer = savedLayer;
    // -1 marks that no layer waits to be restored, so a second stop leaves the active layer alone.
    savedLayer = -1;
  }
  return 0;
}

} // namespace qel
