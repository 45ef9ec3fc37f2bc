/*
 * Turns the activity of UI parameters into list contents. Parameters are filed into slots by name,
 * and their activation or loss runs through assignParamActivity, which announces new contents when
 * the combined state flips. The export-slot list then walks the range of the parameter in slot 0
 * and records item data under the same row numbers as the texts. Its init has to name slot 0
 * before a parameter registers, since registerParam matches on that name.
 */
#include "UI/CDynListAudio.h"

#include "Audio/CAudioVizSlot.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "UI/CUIParam.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// Lists with UI parameters

long CDynListAudio::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  for (auto it = paramSlots.begin(); it != paramSlots.end(); ++it) {
    // Checked once the base call has returned: an empty required slot fails the whole call, while
    // an optional one may stay empty.
    if (it.value().IsRequired && it.value().Param == nullptr)
      return QEL_ERROR(0, getFullName(), "@qelstr_CDynListAudio_initChilds_NoParam Required UI parameter '%1' is not attached.",
                       it.value().Name);
  }
  return 0;
}

void CDynListAudio::registerParam(CUIParam* param) {
  CString const name = param->getName();
  for (auto it = paramSlots.begin(); it != paramSlots.end(); ++it) {
    // The first slot of that name takes the parameter, replacing one held before; a parameter
    // whose name matches no slot is ignored.
    if (it.value().Name == name) {
      it.value().Param = param;
      return;
    }
  }
}

void CDynListAudio::activateParam(CUIParam* param) { echoAndDropError(assignParamActivity(param, true)); }

void CDynListAudio::deactivateParam(CUIParam* param) { echoAndDropError(assignParamActivity(param, false)); }

// The element range is ignored: generateList reads the parameter's minimum and maximum, so an
// update may change any row.
long CDynListAudio::updateParamState(CUIParam*, int, int) {
  if (long err = notifyDynListChange())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CDynListAudio::forgetUIParam(CUIParam* param) {
  CUIParamUpdateHandler::forgetUIParam(param);
  bool held = false;
  for (auto it = paramSlots.begin(); it != paramSlots.end(); ++it)
    held = held || it.value().Param == param;
  // The pointer must still be in its slot for the deactivation below, because assignParamActivity
  // finds slots by comparing it; only afterwards is it set to null.
  if (!held)
    return;
  // The slot empties as if its UI parameter had become unusable.
  echoAndDropError(assignParamActivity(param, false));
  for (auto it = paramSlots.begin(); it != paramSlots.end(); ++it) {
    if (it.value().Param == param)
      it.value().Param = nullptr;
  }
}

// One inactive slot that counts is enough for false; with no counting slot at all the result is
// true.
bool CDynListAudio::computeIsActive() const {
  for (auto it = paramSlots.begin(); it != paramSlots.end(); ++it) {
    if (it.value().CountsForActivity && !it.value().IsActive)
      return false;
  }
  return true;
}

long CDynListAudio::assignParamActivity(CUIParam* param, bool isParamActive) {
  bool const before = computeIsActive();
  for (auto it = paramSlots.begin(); it != paramSlots.end(); ++it) {
    if (it.value().Param == param)
      it.value().IsActive = isParamActive;
  }
  bool const after = computeIsActive();
  // Stored before the announcement, because generateList reads isActive and may run while the
  // event is being handled.
  isActive = after;
  if (before != after) {
    if (long err = notifyDynListChange())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Export slots

CObject* CDynListAudioExportSlots::create() { return new CDynListAudioExportSlots; }

void CDynListAudioExportSlots::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regEvent(CString("update-slot-names"), &handlerEntry<&CDynListAudioExportSlots::onUpdateSlotNames>);
}

long CDynListAudioExportSlots::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  colorSwatch.bindRequired(this, CString(), CString(), nullptr, CString("color-swatch"));
  isImport = getBoolAttribute(CString("is-import"));
  exchange.bindRequired(this, CString("ui.viz-exchange"), CString(), nullptr, CString());
  exchange.listen(CString("export-slot-names-changed"), CString("update-slot-names"));
  // The list starts inactive and generateList adds nothing until the parameter in slot 0 has been
  // activated.
  isActive = false;
  CParamListItem& slot = paramSlots[0];
  slot.Name = CString("ui-param-export-slot");
  slot.CountsForActivity = true;
  slot.IsRequired = true;
  return 0;
}

long CDynListAudioExportSlots::onUpdateSlotNames() {
  if (long err = notifyDynListChange())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CDynListAudioExportSlots::getColorNameFromSlot(CVizExchange* from, int slot, CString& name, int& colorIndex) {
  colorIndex = -1;
  name = from ? from->getExportSlotName(slot) : CString();
  // Searches from the end, so only the last "|" can start the colour suffix: "A|B|color=2" gives
  // the name "A|B" and index 2.
  int const bar = name.rfind(CString("|"));
  if (bar < 0)
    return;
  CString const suffix = name.substr(bar + 1);
  if (!suffix.doPatternMatch(CString("color=*")))
    return;
  bool ok = false;
  // The 6 skips the characters of "color=". For "Drums|color=3" the rest is "3", so the index is 3
  // and the name becomes "Drums"; a rest that is no number leaves the name whole.
  int const index = suffix.substr(6).getInt(-1, &ok);
  colorIndex = ok ? index : -1;
  if (colorIndex >= 0)
    name = name.substr(0, bar);
}

void CDynListAudioExportSlots::generateList(int listId, CStructArray<CString, 32>& items) {
  auto const* node = paramSlots.findNode(0);
  if (!isActive || !node || !node->value.Param || !node->value.IsActive)
    return;
  CUIParam* param = node->value.Param;
  long long lo = roundHalfAway(param->getMinValue(0));
  long long hi = roundHalfAway(param->getMaxValue(0));
  // Values past the table name no slot: the walk stays within "none" and the 48 slots.
  if (lo < 0)
    lo = 0;
  if (hi > CAudioVizSlotManager::kSlotCount)
    hi = CAudioVizSlotManager::kSlotCount;
  CVizExchange* names = exchange.get();
  // Counts the rows really added, not the values walked, so item data lands on the right row. In
  // import mode with only slots 1 and 3 named and a range from 0, rows 0, 1 and 2 carry the values
  // 0, 1 and 3. This relies on the array being empty on entry.
  int position = -1;
  for (long long v = lo; v <= hi; ++v) {
    int const value = int(v);
    if (value == 0) {
      ++position;
      setItemValue(listId, position, 0);
      items.add(CString("---"));
      continue;
    }
    // Values count slots from 1 and the exchange counts them from 0, so value 48 reads slot 47.
    CString name = names ? names->getExportSlotName(value - 1) : CString();
    if (name.isEmpty() && isImport)
      continue;
    ++position;
    setItemValue(listId, position, value);
    // Import rows keep their names even in the short form; an export row in the short form, or a
    // slot without a name, shows its number.
    if ((!isShortForm() || isImport) && !name.isEmpty()) {
      if (!isImport)
        setItemDisabled(listId, position, true);
      int color = -1;
      // Fetches the same name again and strips a colour suffix from it, so the picture markup must
      // be appended after this call.
      getColorNameFromSlot(names, value - 1, name, color);
      if (color >= 0) {
        CColorSwatch* swatch = colorSwatch.get();
        name += " [IMG=is.button#Color:";
        if (swatch)
          name += swatch->getColor(color);
        name += "]";
      }
      items.add(name);
    } else {
      items.add(CString::itos(value));
    }
  }
}

} // namespace qel
