/*
 * Fills a fixed array of parameter pointers from a stored byte payload while the object sets up
 * its children. The update notifier is set first, then the bytes are fetched and decoded under the
 * table's mutex, each path going through the virtual lookup. Destruction and listener release both
 * reset the notifier.
 */
#include "Audio/CAudioCCTable.h"

#include "Audio/CAudioParam.h"
#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"

namespace qel {

CString const CAudioCCTable::CCItemName("ccmap");

CObject* CAudioCCTable::create() { return new CAudioCCTable(); }

CAudioCCTable::~CAudioCCTable() { setUpdateNotifier(nullptr, nullptr); }

long CAudioCCTable::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  setUpdateNotifier(&AppDataLocal, &CCItemName);
  long err = loadTable();
  if (err) {
    errorInfo(err)->echoLines();
    isError(err);
  }
  return 0;
}

void CAudioCCTable::releaseListeners() {
  setUpdateNotifier(nullptr, nullptr);
  CObject::releaseListeners();
}

void CAudioCCTable::onUpdate(CUpdateData const* data) { (void)data; }

CAudioParam* CAudioCCTable::findParam(CString const& path) {
  return dynamic_cast<CAudioParam*>(findObject(path));
}

long CAudioCCTable::loadTable() {
  CByteBuffer data;
  AppDataLocal.getData(CCItemName, data, CAppData::kTagData, false);
  return loadTableFrom(data);
}

long CAudioCCTable::loadTableFrom(CByteBuffer const& data) {
  CSyncKeeper keep(TableSync);
  // Cleared before the empty check, so an empty payload also removes the slots of an earlier load.
  for (auto& slot : Slots)
    slot = nullptr;
  if (data.capacity() == 0)
    return 0;
  CMemoryReader reader(data);
  int count = 0;
  if (long err = reader.readInt32(count))
    return QEL_PASS_ERROR(err, getFullName());
  for (int i = 0; i < count; ++i) {
    int controller = 0;
    if (long err = reader.readInt32(controller))
      return QEL_PASS_ERROR(err, getFullName());
    // Read before the range check: a skipped entry must still consume its path, or the next read
    // would start inside it.
    CString name;
    if (long err = reader.readString(name))
      return QEL_PASS_ERROR(err, getFullName());
    if (controller < 0 || controller >= kSlotCount) {
      logDiagnostic(getFullName(), "MIDI controller %i outside 0 to 127 skipped.", controller);
      continue;
    }
    // The last entry for a controller wins, even when its path finds nothing and stores null.
    Slots[controller] = findParam(name);
  }
  return 0;
}

} // namespace qel
