#pragma once
// The library's plug-in factory: describes the vendor and a list of classes to the host and creates
// their instances. Its reference count starts at 1 for the caller that made it; when the last
// reference goes, the factory deletes itself and clears `gPluginFactory`, so the next request builds
// a new one. Class descriptions are copied in whole; text fields are taken as given (the caller
// fills them). Hosts call every operation on their main thread.
//
// The SDK package we build against lacks this class; it is written here against the factory
// interfaces, under the SDK's names.

#include <atomic>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"

namespace Steinberg {

class CPluginFactory : public IPluginFactory3 {
public:
  // Makes an instance; context is the pointer given at registration.
  using CreateFunction = FUnknown* (*)(void* context);

  explicit CPluginFactory(PFactoryInfo const& info);
  virtual ~CPluginFactory();
  CPluginFactory(CPluginFactory const&) = delete;
  CPluginFactory& operator=(CPluginFactory const&) = delete;

  // Adds a class; false when the create function is missing or the class id is already known.
  bool registerClass(PClassInfo2 const& info, CreateFunction create, void* context = nullptr);

  tresult PLUGIN_API queryInterface(TUID const interfaceId, void** obj) SMTG_OVERRIDE;
  uint32 PLUGIN_API addRef() SMTG_OVERRIDE;
  uint32 PLUGIN_API release() SMTG_OVERRIDE;

  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) SMTG_OVERRIDE;
  int32 PLUGIN_API countClasses() SMTG_OVERRIDE;
  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) SMTG_OVERRIDE;
  // Creates an instance of the class cid and hands out its interface iid; the instance's own
  // reference is dropped again, so the caller holds the only one.
  tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) SMTG_OVERRIDE;
  tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) SMTG_OVERRIDE;
  tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) SMTG_OVERRIDE;
  tresult PLUGIN_API setHostContext(FUnknown* context) SMTG_OVERRIDE;

private:
  struct CClassEntry {
    PClassInfo2 Info;
    CreateFunction Create;
    void* Context;
  };

  CClassEntry const* findClass(int32 index) const;

  std::atomic<uint32> m_refCount{1};
  PFactoryInfo m_factoryInfo;
  std::vector<CClassEntry> m_classes;
};

// The process's one factory while any host holds it; null otherwise. Not a reference of its own.
extern IPluginFactory* gPluginFactory;

} // namespace Steinberg
