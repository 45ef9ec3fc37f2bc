#include "UI/CSharedBanks.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CAppData.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"

namespace qel {

CAppData& getSharedBankStore(bool global) {
  if (global)
    return AppDataGlobal;
  return AppDataLocal;
}

namespace {

// Reads a payload into banks as far as it is whole; an unreadable count leaves banks untouched.
long readBanks(CByteBuffer const& data, CAudioPresetBankList& banks) {
  CMemoryReader reader(data);
  if (long err = importBankListWhole(reader, banks))
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

} // namespace

long loadSharedBankItem(CAppData& store, CString const& key, bool reload, CAudioPresetBankList& banks, bool& read) {
  read = false;
  if (key.isEmpty())
    return 0;
  CByteBuffer data;
  store.getData(key, data, CAppData::kTagList, reload);
  if (data.capacity() <= 0)
    return 0;
  read = true;
  if (long err = readBanks(data, banks))
    return QEL_PASS_ERROR(err, key);
  return 0;
}

long exportSharedBanks(CAudioPresetBankList const& banks, CByteBuffer& data) {
  CWriteSeqBuffer buffer(256);
  if (long err = exportBankList(buffer, banks))
    return QEL_PASS_ERROR(err, CString());
  buffer.moveToBuffer(data);
  return 0;
}

long changeSharedBankItem(CAppData& store, CString const& key, void* sender,
                          std::function<long(CAudioPresetBankList& banks, bool& keep)> const& change,
                          CAudioPresetBankList* written) {
  if (key.isEmpty())
    return 0;
  bool stored = false;
  CAudioPresetBankList banks;
  long err = store.changeData(key, CAppData::kTagList, sender, [&](CByteBuffer& data, bool& write) -> long {
    banks = CAudioPresetBankList();
    if (data.capacity() > 0) {
      if (long readErr = readBanks(data, banks)) {
        // What follows the damage is lost with this write, as it is for every reader already.
        errorInfo(readErr)->echoLines();
        isError(readErr);
      }
    }
    if (long changeErr = change(banks, write))
      return QEL_PASS_ERROR(changeErr, CString());
    if (!write)
      return 0;
    stored = true;
    return exportSharedBanks(banks, data);
  });
  if (err)
    return QEL_PASS_ERROR(err, key);
  if (stored && written)
    *written = banks;
  return 0;
}

void CSharedBankItemListener::onUpdate(CUpdateData const*) {
  CAttributeMap params;
  Owner->runEventBridged(Owner->getFullName(), CString("shared-banks-update"), params);
}

CSharedBankSubscription::CSharedBankSubscription(CObject* owner) : systemListener(owner), userListener(owner) {}

CSharedBankSubscription::~CSharedBankSubscription() {
  systemListener.setUpdateNotifier(nullptr, nullptr);
  userListener.setUpdateNotifier(nullptr, nullptr);
}

void CSharedBankSubscription::listenRegistry(CAudioInterfaceClient* client, CString const& registryName,
                                             CParamInterfaceRegistryListener* listener) {
  if (client && !registryName.isEmpty())
    client->listenRegistry(registryName, listener, registryListenerId);
}

void CSharedBankSubscription::listenItems(bool global, CString const& system, CString const& user) {
  isGlobal = global;
  // The keys are the names held here: detach before they change.
  systemListener.setUpdateNotifier(nullptr, nullptr);
  userListener.setUpdateNotifier(nullptr, nullptr);
  systemItem = system;
  userItem = user;
  if (!systemItem.isEmpty())
    systemListener.setUpdateNotifier(&getStore(), &systemItem);
  if (!userItem.isEmpty())
    userListener.setUpdateNotifier(&getStore(), &userItem);
}

void CSharedBankSubscription::release(CAudioInterfaceClient* client) {
  systemListener.setUpdateNotifier(nullptr, nullptr);
  userListener.setUpdateNotifier(nullptr, nullptr);
  if (registryListenerId != -1) {
    if (client)
      client->unlistenRegistry(registryListenerId);
    registryListenerId = -1;
  }
}

long CSharedBankSubscription::load(bool isUser, bool reload, bool& read) {
  return loadSharedBankItem(getStore(), isUser ? userItem : systemItem, reload, isUser ? userBanks : systemBanks, read);
}

CString extractPresetName(CString const& fullName) {
  CString id;
  CString name;
  CAudioParamRegistry::separateIdAndName(fullName, id, name);
  return name;
}

} // namespace qel
