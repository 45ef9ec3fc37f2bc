#include "UI/CDynamicPalette.h"

#include <cstring>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CSystem.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace qel {

namespace {

constexpr int kWriteBlockSize = 32768;

void logInitTime(CObject const* object, int step, TClock start) {
  CString const took = CString::ftos(CSystem::getClockDiffSec(start), 6);
  CString const since = CString::ftos(CSystem::getClockDiffSec(CSystem::AppInitClock), 6);
  logDiagnostic(object->getFullName(), "Dynamic palette init time %d: %s s @ %s s", step, took.getDataASCII(),
                since.getDataASCII());
}

// The name after the last "." of a full name.
CString lastNamePart(CString const& fullName) {
  int const dot = fullName.rfindChar('.');
  return dot < 0 ? fullName : fullName.substr(dot + 1, -1);
}

bool sameBytes(CByteBuffer const& a, CByteBuffer const& b) {
  return a.capacity() == b.capacity() && (a.capacity() == 0 || std::memcmp(a.data(), b.data(), size_t(a.capacity())) == 0);
}

// Restores the palette's loading flag and the colours' initialised flags however a record's
// application ends.
class CLoadingScope {
public:
  CLoadingScope(bool& flag, CMap<CString, cptr<CDynamicColor*>>& colors) : m_flag(flag), m_colors(colors) {
    m_flag = true;
    for (auto it = m_colors.begin(); it != m_colors.end(); ++it) {
      if (it.value().Ptr)
        it.value()->setInitialised(false);
    }
  }
  CLoadingScope(CLoadingScope const&) = delete;
  CLoadingScope& operator=(CLoadingScope const&) = delete;
  ~CLoadingScope() {
    for (auto it = m_colors.begin(); it != m_colors.end(); ++it) {
      if (it.value().Ptr)
        it.value()->setInitialised(true);
    }
    m_flag = false;
  }

private:
  bool& m_flag;
  CMap<CString, cptr<CDynamicColor*>>& m_colors;
};

// Marks the palette's own write of its record for its scope.
class CStoringScope {
public:
  explicit CStoringScope(bool& flag) : m_flag(flag) { m_flag = true; }
  CStoringScope(CStoringScope const&) = delete;
  CStoringScope& operator=(CStoringScope const&) = delete;
  ~CStoringScope() { m_flag = false; }

private:
  bool& m_flag;
};

} // namespace

CString const& CDynamicPalette::cacheKey() {
  static CString const key("ui-palette-cache");
  return key;
}

CObject* CDynamicPalette::create() { return new CDynamicPalette; }

void CDynamicPalette::registerHandlers(CObjectHandlers& handlers) { CObject::registerHandlers(handlers); }

CDynamicPalette::~CDynamicPalette() {
  // Colours outside the palette's own branch may outlive it: they keep no pointer into it.
  for (auto it = members.begin(); it != members.end(); ++it)
    it.key()->detachPalette();
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

long CDynamicPalette::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  TClock const start = CSystem::getClock();
  dirty = false;
  loading = false;
  if (long err = loadFromCache())
    return QEL_PASS_ERROR(err, getFullName());
  paletteSlot = registerUIParam(CString(".ui-param-palette"), true);
  logInitTime(this, 1, start);
  defaultColor.assign(69, 69, 69, 0.5, 1.0, 0.0);
  return 0;
}

long CDynamicPalette::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  TClock const start = CSystem::getClock();
  // The colours as the description gives them, before any record changes them.
  {
    CWriteSeqBuffer writer(kWriteBlockSize);
    if (long err = writeRecord(writer))
      return QEL_PASS_ERROR(err, getFullName());
    writer.moveToBuffer(descriptionRecord);
    currentRecord = descriptionRecord;
  }
  if (long err = loadFromUIParam())
    return QEL_PASS_ERROR(err, getFullName());
  // A colour that neither the cache nor a record computed (a colour new in this version, a user
  // without the cache) is computed now rather than left grey until it is edited.
  {
    CLoadingScope scope(loading, colorMap);
    for (auto it = colorMap.begin(); it != colorMap.end(); ++it) {
      CDynamicColor* color = it.value().Ptr;
      CDynamicColorData* data = color ? color->getColorData() : nullptr;
      if (data && !data->isComputed()) {
        if (long err = color->updateColorData())
          return QEL_PASS_ERROR(err, getFullName());
      }
    }
  }
  if (long err = updateValueList())
    return QEL_PASS_ERROR(err, getFullName());
  logInitTime(this, 2, start);
  return 0;
}

void CDynamicPalette::performRelease() {
  echoAndDropError(storeToCache());
  CObject::performRelease();
}

// ---------------------------------------------------------------------------------------------
// Colours by name

CColor* CDynamicPalette::findColor(CString const& colorName, double position) {
  CColor* color = nullptr;
  bool found = false;
  if (auto* node = colorMap.findNode(colorName)) {
    found = true;
    CDynamicColor* object = node->value.Ptr;
    if (object && object->isCopyOfParent()) {
      color = object->getColor(position);
    } else if (object && object->getColorData()) {
      color = object->getColorData()->getColor(position);
    }
  } else if (auto* hover = hoverMap.findNode(colorName)) {
    found = true;
    CDynamicColor* object = hover->value.Ptr;
    if (object && object->isCopyOfParent()) {
      color = object->getColorHover(position);
    } else if (CDynamicColorData* data = object ? object->getColorData() : nullptr) {
      color = data->getHoverColor() ? data->getHoverColor() : data->getColor(position);
    }
  }
  if (!found) {
    CString const narrow = colorName.convertToASCII();
    logDiagnostic(getFullName(), "Color not found: '%s'", narrow.getDataASCII());
    return &defaultColor;
  }
  if (!color)
    return &defaultColor;
  if (!color->getTable())
    color->fillTable(kUncomputedShade);
  return color;
}

CDynamicColorData* CDynamicPalette::getColorData(CString const& colorName, int count, bool hoverable) {
  CPtrKeeper<CDynamicColorData*>& kept = colorDataMap[colorName];
  if (kept.Ptr && kept->getColorCount() == count && kept->hasHoverColor() == hoverable)
    return kept.Ptr;
  kept = new CDynamicColorData(count, hoverable);
  return kept.Ptr;
}

CDynamicColorData* CDynamicPalette::findColorData(CString const& colorName) const {
  auto const* node = colorDataMap.findNode(colorName);
  return node ? node->value.Ptr : nullptr;
}

void CDynamicPalette::registerColor(CDynamicColor* color, CString const& colorName, CString const& colorHoverName) {
  colorMap[colorName] = color;
  if (!colorHoverName.isEmpty())
    hoverMap[colorHoverName] = color;
  noteColorObject(color);
}

void CDynamicPalette::noteColorObject(CDynamicColor* color) {
  if (color)
    members[color] = 1;
}

void CDynamicPalette::forgetColor(CDynamicColor* color) {
  members.erase(color);
  // Entry by entry, each found again from the start after one goes: a colour that goes (in a
  // release) asks for no block, which a list of its names would.
  for (CMap<CString, cptr<CDynamicColor*>>* map : {&colorMap, &hoverMap}) {
    for (bool erased = true; erased;) {
      erased = false;
      for (auto it = map->begin(); it != map->end(); ++it) {
        if (it.value().Ptr == color) {
          map->erase(it.key());
          erased = true;
          break;
        }
      }
    }
  }
}

long CDynamicPalette::updateColorData() {
  dirty = true;
  if (loading || !isBuilt())
    return 0;
  if (long err = storeToUIParam())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = sendEvent(CString("dynamic-palette-updated"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The palette record

long CDynamicPalette::writeRecord(COutputStream& stream) {
  long err = stream.writeInt32(kRecordVersion);
  for (auto it = colorMap.begin(); !err && it != colorMap.end(); ++it) {
    CDynamicColor* color = it.value().Ptr;
    if (!color || !color->getBoolAttribute(CString("is-editable")))
      continue;
    err = stream.writeString(it.key());
    if (!err)
      err = stream.writeDouble(color->getDoubleAttribute(CString("brightness")));
    if (!err)
      err = stream.writeDouble(color->getDoubleAttribute(CString("contrast")));
    if (!err)
      err = stream.writeDouble(color->getDoubleAttribute(CString("opacity")));
    for (char const* tone : {"tone", "tone2", "tone3"}) {
      if (!err)
        err = stream.writeInt32(CColor::convertHexToColor(color->getStringAttribute(CString(tone))));
    }
  }
  if (!err)
    err = stream.writeString(CString());
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CDynamicPalette::storeToUIParam() {
  CUIParam* param = getUIParam(paletteSlot);
  if (!param)
    return 0;
  // The colours have changed already: the record they held before is theirs no more.
  currentRecord = CByteBuffer();
  CWriteSeqBuffer writer(kWriteBlockSize);
  if (long err = writeRecord(writer))
    return QEL_PASS_ERROR(err, getFullName());
  CByteBuffer record;
  writer.moveToBuffer(record);
  currentRecord = record;
  bool const built = isBuilt();
  // Only while the record goes to the parameter, whatever way that ends: a block refused on the
  // way leaves the palette hearing the parameter as before.
  CStoringScope scope(storing);
  if (built)
    param->startChange(true, -1, nullptr);
  param->moveRawDataValue(0, 0, record);
  if (built)
    param->finishChange();
  return 0;
}

long CDynamicPalette::handleUIParam(CUIParamChangeData const& change) {
  if (!isBuilt() || storing)
    return 0;
  if (change.SlotId == paletteSlot) {
    if (long err = loadFromUIParam())
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (long err = sendEvent(CString("palette-updated-from-param"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CDynamicPalette::loadFromUIParam() {
  CUIParam* param = getUIParam(paletteSlot);
  CByteBuffer const* value = param ? param->getRawDataValue(0, 0) : nullptr;
  if (!value)
    return 0;
  // An empty value is the parameter's default (the state before the first edit, which undo brings
  // back, or a preset without colours): the colours as the description gives them.
  CByteBuffer const& wanted = value->capacity() == 0 ? descriptionRecord : *value;
  if (wanted.capacity() == 0)
    return 0;
  // The notice of the record the colours already hold (the answer to the palette's own edit)
  // changes nothing.
  if (sameBytes(wanted, currentRecord))
    return 0;
  CByteBuffer const record(wanted);
  if (long err = applyRecord(record))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CDynamicPalette::readRecord(CInputStream& stream, int& version, std::vector<CRecordEntry>& entries) {
  entries.clear();
  if (long err = stream.readInt32(version))
    return QEL_PASS_ERROR(err, CString());
  if (version != kRecordVersion)
    return 0;
  // Entries are taken one by one as they arrive, up to the end mark.
  for (;;) {
    CRecordEntry entry;
    if (long err = stream.readString(entry.Name))
      return QEL_PASS_ERROR(err, CString());
    if (entry.Name.isEmpty())
      return 0;
    long err = stream.readDouble(entry.Brightness);
    if (!err)
      err = stream.readDouble(entry.Contrast);
    if (!err)
      err = stream.readDouble(entry.Opacity);
    if (!err)
      err = stream.readInt32(entry.Tone);
    if (!err)
      err = stream.readInt32(entry.Tone2);
    if (!err)
      err = stream.readInt32(entry.Tone3);
    if (err)
      return QEL_PASS_ERROR(err, CString());
    entries.push_back(entry);
  }
}

long CDynamicPalette::applyRecord(CByteBuffer const& record) {
  // The whole record is read before anything is applied, so a damaged one changes nothing.
  CMemoryReader reader(record);
  int version = 0;
  std::vector<CRecordEntry> entries;
  if (long err = readRecord(reader, version, entries))
    return QEL_PASS_ERROR(err, getFullName());

  // Until the colours hold the record, they hold none that a notice could be taken for.
  currentRecord = CByteBuffer();
  {
    CLoadingScope scope(loading, colorMap);
    for (CRecordEntry const& entry : entries) {
      auto* node = colorMap.findNode(entry.Name);
      CDynamicColor* color = node ? node->value.Ptr : nullptr;
      if (!color || !color->getBoolAttribute(CString("is-editable")))
        continue;
      long err = color->setAttribute(CString("tone"), CColor::convertColorToHex(entry.Tone), true);
      if (!err)
        err = color->setAttribute(CString("tone2"), CColor::convertColorToHex(entry.Tone2), true);
      if (!err)
        err = color->setAttribute(CString("tone3"), CColor::convertColorToHex(entry.Tone3), true);
      if (!err)
        err = color->setAttribute(CString("brightness"), entry.Brightness, true);
      if (!err)
        err = color->setAttribute(CString("contrast"), entry.Contrast, true);
      if (!err)
        err = color->setAttribute(CString("opacity"), entry.Opacity, true);
      if (err)
        return QEL_PASS_ERROR(err, getFullName());
    }
    for (auto it = colorMap.begin(); it != colorMap.end(); ++it) {
      CDynamicColor* color = it.value().Ptr;
      if (!color)
        continue;
      color->setInitialised(true);
      if (long err = color->updateColorData())
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  currentRecord = record;
  if (long err = sendEvent(CString("dynamic-palette-updated"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The colour list

long CDynamicPalette::updateValueList() {
  cptr<CValueList*> list;
  if (long err = findObjectByAttr<CValueList>(list, CString("color-list"), true))
    return QEL_PASS_ERROR(err, getFullName());
  CStructArray<CString, 32> texts;
  CInitArray<cptr<CObject*>, 32> const& children = getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    CObject* child = children[i].Ptr;
    if (!child)
      continue;
    CString const& title = child->getStringAttribute(CString("title"));
    if (dynamic_cast<CDynamicColor*>(child)) {
      if (!child->getBoolAttribute(CString("is-editable")))
        continue;
      CString const colorName = lastNamePart(child->getFullName());
      texts.add(CString("[IMG=is.button#Color:") + colorName + "] " + title + ";" + colorName);
    } else if (child->getTag() == "core:object" && !title.isEmpty()) {
      CString heading = CString("[IMG=is.button#Color:Invisible] [B]") + title + "[/B][IMG=is.button#IconCMD:Invisible]";
      if (CTextWrapper::getItemEnabled(heading))
        heading = CTextWrapper::DisabledPrefix + heading;
      texts.add(heading);
    }
  }
  if (long err = list->setValues(texts))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The cache

long CDynamicPalette::readCache(CInputStream& stream, CMap<CString, CPtrKeeper<CDynamicColorData*>>& out,
                                bool& isKnownVersion) {
  isKnownVersion = false;
  int version = 0;
  if (long err = stream.readInt32(version))
    return QEL_PASS_ERROR(err, CString());
  if (version != kCacheVersion)
    return 0;
  isKnownVersion = true;
  int count = 0;
  if (long err = stream.readInt32(count))
    return QEL_PASS_ERROR(err, CString());
  if (count < 0)
    return QEL_ERROR(0, CString(), "@qelstr_CDynamicPalette_loadFromCache_BadCount Invalid entry count %1.", CString::itos(count));
  // Entries are read one by one as they arrive: a count beyond the data fails at its end.
  for (int i = 0; i < count; ++i) {
    CString colorName;
    if (long err = stream.readString(colorName))
      return QEL_PASS_ERROR(err, CString());
    CPtrKeeper<CDynamicColorData*> data(new CDynamicColorData(0, false));
    if (long err = data->readFromStream(stream))
      return QEL_PASS_ERROR(err, CString());
    out[colorName] = data.Ptr;
    data.Ptr = nullptr;
  }
  return 0;
}

long CDynamicPalette::loadFromCache() {
  CByteBuffer item;
  AppDataLocal.getData(cacheKey(), item, CAppData::kTagData, false);
  if (item.capacity() == 0)
    return 0;
  CMemoryReader reader(item);
  CMap<CString, CPtrKeeper<CDynamicColorData*>> read;
  bool known = false;
  if (long err = readCache(reader, read, known)) {
    // A damaged cache must not keep the editor closed: the palette starts as without one.
    logDiagnostic(getFullName(), "The palette cache is damaged and is ignored");
    echoAndDropError(QEL_PASS_ERROR(err, getFullName()));
    return 0;
  }
  if (!known)
    return 0;
  for (auto it = read.begin(); it != read.end(); ++it) {
    colorDataMap[it.key()] = it.value().Ptr;
    it.value().Ptr = nullptr;
  }
  dirty = false;
  return 0;
}

void CDynamicPalette::writeCache(COutputStream& stream) {
  CWriteSeqBuffer entries(kWriteBlockSize);
  int written = 0;
  for (auto it = colorDataMap.begin(); it != colorDataMap.end(); ++it) {
    if (!it.value().Ptr)
      continue;
    // Each entry is written whole or not at all, so that a failed one leaves the item readable.
    CWriteSeqBuffer one(CColor::kStreamBytes * 2);
    long err = one.writeString(it.key());
    if (!err)
      err = it.value()->writeToStream(one);
    if (!err)
      err = one.exportToStream(entries);
    if (err) {
      echoAndDropError(QEL_PASS_ERROR(err, getFullName()));
      continue;
    }
    ++written;
  }
  long err = stream.writeInt32(kCacheVersion);
  if (!err)
    err = stream.writeInt32(written);
  if (!err)
    err = entries.exportToStream(stream);
  echoAndDropError(err ? QEL_PASS_ERROR(err, getFullName()) : 0);
}

long CDynamicPalette::storeToCache() {
  if (!dirty)
    return 0;
  dirty = false;
  CWriteSeqBuffer writer(kWriteBlockSize);
  writeCache(writer);
  CByteBuffer item;
  writer.moveToBuffer(item);
  echoAndDropError(AppDataLocal.setData(cacheKey(), item, this, CAppData::kTagData));
  return 0;
}

} // namespace qel
