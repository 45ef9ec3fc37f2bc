/*
 * Keeps a table of plug-in classes, each an info record with a creation function and its context,
 * and answers a VST 3 host's calls about it. registerClass fills the table; the host counts the
 * entries, reads their descriptions by index and has createInstance make an object by class id.
 * The factory is reference-counted and deletes itself when the last reference goes.
 */
#include "Vst3/PluginFactory.h"

#include <cstring>

#include "Vst3/HostCallGuard.h"

namespace Steinberg {

IPluginFactory* gPluginFactory = nullptr;

CPluginFactory::CPluginFactory(PFactoryInfo const& info) : m_factoryInfo(info) {}

CPluginFactory::~CPluginFactory() {
  // Cleared only while it still points here, so that the end of one factory does not wipe out a
  // pointer to another.
  if (gPluginFactory == this)
    gPluginFactory = nullptr;
}

bool CPluginFactory::registerClass(PClassInfo2 const& info, CreateFunction create, void* context) {
  if (!create)
    return false;
  // A class id may stand in the table once: a repeat is refused and the first entry stays.
  for (CClassEntry const& entry : m_classes)
    if (std::memcmp(entry.Info.cid, info.cid, sizeof(TUID)) == 0)
      return false;
  m_classes.push_back(CClassEntry{info, create, context});
  return true;
}

tresult PLUGIN_API CPluginFactory::queryInterface(TUID const interfaceId, void** obj) {
  if (!obj)
    return kInvalidArgument;
  // These interfaces derive from one another in a single line, so one pointer serves for all four
  // ids.
  if (FUnknownPrivate::iidEqual(interfaceId, IPluginFactory3::iid) || FUnknownPrivate::iidEqual(interfaceId, IPluginFactory2::iid) ||
      FUnknownPrivate::iidEqual(interfaceId, IPluginFactory::iid) || FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
    addRef();
    *obj = static_cast<IPluginFactory3*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32 PLUGIN_API CPluginFactory::addRef() { return ++m_refCount; }

uint32 PLUGIN_API CPluginFactory::release() {
  // Kept in a local, since the member is gone after the delete.
  uint32 count = --m_refCount;
  if (count == 0)
    delete this;
  return count;
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info) {
  if (!info)
    return kInvalidArgument;
  *info = m_factoryInfo;
  return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses() { return static_cast<int32>(m_classes.size()); }

CPluginFactory::CClassEntry const* CPluginFactory::findClass(int32 index) const {
  // With two classes, 0 and 1 pass; -1 and 2 give null, which the getClassInfo calls answer with
  // kInvalidArgument.
  if (index < 0 || index >= static_cast<int32>(m_classes.size()))
    return nullptr;
  return &m_classes[static_cast<size_t>(index)];
}

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info) {
  CClassEntry const* entry = findClass(index);
  if (!info || !entry)
    return kInvalidArgument;
  *info = PClassInfo();
  std::memcpy(info->cid, entry->Info.cid, sizeof(TUID));
  info->cardinality = entry->Info.cardinality;
  std::memcpy(info->category, entry->Info.category, sizeof(info->category));
  std::memcpy(info->name, entry->Info.name, sizeof(info->name));
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
  CClassEntry const* entry = findClass(index);
  if (!info || !entry)
    return kInvalidArgument;
  *info = entry->Info;
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
  CClassEntry const* entry = findClass(index);
  if (!info || !entry)
    return kInvalidArgument;
  info->fromAscii(entry->Info);
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString interfaceId, void** obj) {
  if (!obj)
    return kInvalidArgument;
  *obj = nullptr;
  if (!cid || !interfaceId)
    return kInvalidArgument;
  tresult const result = qelvst3::guardResult("createInstance", [&]() -> tresult {
    // The id is a FIDString by type but is compared as the raw bytes of a TUID, zeros included,
    // not as text.
    for (CClassEntry const& entry : m_classes) {
      if (std::memcmp(entry.Info.cid, cid, sizeof(TUID)) != 0)
        continue;
      FUnknown* instance = entry.Create(entry.Context);
      if (!instance)
        return kOutOfMemory;
      // A successful query adds the host's reference, and the release drops the one from creation:
      // 1, 2, then 1. After a failed query the release takes 1 to 0 and the instance goes.
      tresult found = instance->queryInterface(interfaceId, obj);
      instance->release();
      if (found != kResultOk)
        *obj = nullptr;
      return found;
    }
    return kNoInterface;
  });
  // A failed creation hands out nothing.
  if (result != kResultOk)
    *obj = nullptr;
  return result;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown* /*context*/) { return kNotImplemented; }

} // namespace Steinberg
