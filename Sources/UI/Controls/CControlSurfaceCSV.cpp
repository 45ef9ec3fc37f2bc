// CSV exchange of the active layer's points: "csv-table-format" 1 writes and reads frequency and
// value ("ui-param-xy"), 2 frequency, gain, bandwidth, dynamics and filter type (the band
// parameters); any other format exchanges nothing. Files are outside input: a refused read
// changes nothing, and an import is one undo step "CSV file load" that also restores the count.
// A failed export runs "error-csv-save" with "File write error." and which file and why as its
// "title-message", as the preset and bank file saves do.

#include <cmath>

#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CFile.h"
#include "UI/CCSVTable.h"
#include "UI/CFileDialog.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CControlSurfaceEvents.h"

namespace qel {

namespace {

bool readNumber(CString const& text, double& value) {
  bool valid = false;
  value = text.getDouble(0.0, &valid);
  return valid && !text.isEmpty();
}

// Inside the exchanged range of 20 Hz to 20 kHz, with 0.01 Hz to spare.
bool inRange(double f) { return f > 19.99 && f < 20000.01; }

// A text through the parameter's converter into an automation value of the component.
double automationOf(CUIParam* param, CString const& text, int component) {
  CParamBridge* bridge = param->getBridge();
  if (!bridge)
    return 0.0;
  return bridge->convertRealToAutomationValue(bridge->convertStringToRealValue(text, component), component);
}

} // namespace

long CControlSurfaceEvents::onCSVLoad() {
  CFileDialog::CCreateDialogParams request;
  request.mode = 0;
  request.extensions[CString("csv")] = CString("Comma-separated values file");
  request.eventName = CString("on-csv-load");
  if (long err = FileDialog.createDialog(this, request))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlSurfaceEvents::onCSVSave() {
  CFileDialog::CCreateDialogParams request;
  request.mode = 1;
  request.extensions[CString("csv")] = CString("Comma-separated values file");
  request.eventName = CString("on-csv-save");
  if (long err = FileDialog.createDialog(this, request))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlSurfaceEvents::onPerformCSVSave(CAttributeMap& params) {
  CString const path = paramString(params, "path") + paramString(params, "filename");
  int const format = getIntAttribute(CString("csv-table-format"));
  if ((format != 1 && format != 2) || !validLayerIndex(activeLayer))
    return 0;
  CCSLayerStruct& record = layers[activeLayer];
  if (!record.minMaxX.get() || !record.minMaxY.get())
    return 0;
  CCSVTable table;
  auto cell = [&](int row, int column, CUIParam* param, int point, int component) {
    if (!param)
      return;
    CString text;
    param->getStringValue(point, text, 3, -1, component);
    table.addValue(row, column, text);
  };
  for (int p = 0; p < record.pointCount; ++p) {
    int const row = table.addRow();
    if (format == 1) {
      cell(row, 0, record.param(RoleXY), p, 0);
      cell(row, 1, record.param(RoleXY), p, 1);
    } else {
      int const roles[] = {RoleX, RoleY, RoleBandwidth, RoleDynamics, RoleFilterMode};
      for (int c = 0; c < 5; ++c)
        cell(row, c, record.param(roles[c]), p, 0);
    }
  }
  table.sortBy(0, true);
  CByteBuffer bytes;
  table.getAsUTF8(bytes);
  CSafeFileWriter writer;
  long failed = writer.open(path);
  if (!failed && bytes.capacity() > 0)
    failed = writer.getFile().write(bytes.data(), bytes.capacity());
  if (!failed)
    failed = writer.commit();
  // The user learns which file was not saved and why, as for a preset or a bank file.
  if (failed)
    if (long err = runMessageCommand(CString("error-csv-save"), describeSaveFailure(writer.explainFailure(failed))))
      return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlSurfaceEvents::onPerformCSVLoad(CAttributeMap& params) {
  CString const path = paramString(params, "path") + paramString(params, "filename");
  int const format = getIntAttribute(CString("csv-table-format"));
  if ((format != 1 && format != 2) || !validLayerIndex(activeLayer))
    return 0;
  CCSVTable table;
  // A file that cannot be read changes nothing.
  if (!table.loadFromFile(path)) {
    if (long err = runCommand(CString("error-csv-load"), nullptr))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  CCSLayerStruct& record = layers[activeLayer];
  if (format == 1) {
    bool low = false, high = false;
    for (int r = 0; r < table.getRowCount(); ++r) {
      double f = 0.0;
      if (!readNumber(table.getValue(r, 0), f) || !inRange(f))
        continue;
      low = low || std::fabs(f - 20.0) < 0.01;
      high = high || std::fabs(f - 20000.0) < 0.01;
    }
    if (!low) {
      int const row = table.addRow();
      table.addValue(row, 0, CString("20.0"));
      table.addValue(row, 1, CString("0.0"));
    }
    if (!high) {
      int const row = table.addRow();
      table.addValue(row, 0, CString("20000.0"));
      table.addValue(row, 1, CString("0.0"));
    }
  }
  table.sortBy(0, true);

  CUIParam* dynamicsParam = record.param(RoleDynamics);
  double dynamicsDefault = 0.0;
  if (dynamicsParam && !readNumber(dynamicsParam->getDefStringValue(0, 0, 0), dynamicsDefault))
    dynamicsDefault = 0.0;
  CStructArray<CPointData, 32> points;
  for (int r = 0; r < table.getRowCount(); ++r) {
    int const cells = table.getCellCount(r);
    double f = 0.0;
    if (cells < 2 || !readNumber(table.getValue(r, 0), f) || !inRange(f))
      continue;
    if (format == 1) {
      for (int i = points.getCount() - 1; i >= 0; --i)
        if (std::fabs(points[i].frequency - f) < 0.01)
          points.erase(i);
      CPointData& point = points.add();
      point.frequency = f;
      point.value = table.getValue(r, 1);
      continue;
    }
    double gain = 0.0, bandwidth = 0.0;
    if (cells < 3 || !readNumber(table.getValue(r, 1), gain) || !readNumber(table.getValue(r, 2), bandwidth))
      continue;
    CPointData& point = points.add();
    point.frequency = f;
    point.gain = gain;
    point.bandwidth = bandwidth;
    if (cells >= 4) {
      if (!readNumber(table.getValue(r, 3), point.dynamics))
        point.dynamics = 0.0;
    } else {
      point.dynamics = dynamicsDefault;
    }
    point.filterType = cells >= 5 ? table.getValue(r, 4) : CString("Peaking");
  }

  // Points beyond what the count can hold are refused whole, before anything changes.
  int const n = points.getCount();
  CUIParam* count = record.param(RoleCount);
  if (count && n > roundHalfAwayToInt32(count->getMaxValue(0))) {
    if (long err = runCommand(CString("error-csv-load"), nullptr))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  if (long err = setFreeformDrawingMode(activeLayer, false))
    return QEL_PASS_ERROR(err, getFullName());

  CArray<CUIParam*, 32> written;
  if (format == 1) {
    if (record.param(RoleXY))
      written.add(record.param(RoleXY));
  } else {
    for (int role : {RoleX, RoleY, RoleBandwidth, RoleDynamics, RoleFilterMode})
      if (record.param(role))
        written.add(record.param(role));
  }
  for (int i = 0; i < written.getCount(); ++i)
    groupUndo.registerParamChange(written[i]);
  // The count joins the step, so that undo brings back the points and their number together.
  if (count) {
    groupUndo.registerParamChange(count);
    count->setRealValue(0, CSubDouble(double(n)));
  }
  for (int i = 0; i < written.getCount(); ++i) {
    CUIParam* param = written[i];
    CArray<CSubDouble, 32> values;
    for (int k = 0; k < n; ++k) {
      CPointData const& point = points[k];
      CSubDouble v;
      if (param == record.param(RoleXY)) {
        v[0] = automationOf(param, CString::ftos(point.frequency, 4), 0);
        v[1] = automationOf(param, point.value, 1);
      } else if (param == record.param(RoleX)) {
        v[0] = automationOf(param, CString::ftos(point.frequency, 4), 0);
      } else if (param == record.param(RoleY)) {
        v[0] = automationOf(param, CString::ftos(point.gain, 4), 0);
      } else if (param == record.param(RoleBandwidth)) {
        v[0] = automationOf(param, CString::ftos(point.bandwidth, 4), 0);
      } else if (param == record.param(RoleDynamics)) {
        v[0] = automationOf(param, CString::ftos(point.dynamics, 4), 0);
      } else {
        v[0] = automationOf(param, point.filterType, 0);
      }
      values.add(v);
    }
    if (n > 0)
      param->setAutomationValues(0, n, &values[0], true);
  }
  groupUndo.submit(CString("CSV file load"));
  return 0;
}

} // namespace qel
