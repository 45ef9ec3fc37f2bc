#include "Audio/CAudioParamRegistry.h"

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioRecordLimits.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"

namespace qel {

void CAudioParamRegistry::separateIdAndName(CString const& fullName, CString& id, CString& name) {
  int const colon = fullName.findChar(':');
  if (colon < 0) {
    id.clear();
    name = fullName;
    return;
  }
  id = fullName.substr(0, colon);
  name = fullName.substr(colon + 1);
}

bool CAudioParamRegistry::isPresetFeatureUsed(CByteBuffer const& item, int feature) {
  CMemoryReader reader(item);
  CString description;
  CAudioParamStorage store;
  store.setInfo(CAudioParamStorageInfo());
  long err = reader.readString(description);
  if (!err)
    err = store.load(reader);
  if (err) {
    isError(err);
    return false;
  }
  if (store.getGroupCount() < 1)
    return false;
  double const* values = store.getValues(0);
  for (int i = 0; i < store.getElementCount(0); ++i) {
    int const rounded = keyOfValue(values[i]);
    if ((feature == 0 || feature == 2) && rounded != 0)
      return true;
    if (feature == 1 && rounded != i)
      return true;
  }
  return false;
}

bool CAudioParamRegistry::isRoutingPresetCompatible(CMap<CString, CByteBuffer> const& items, bool midSideAllowed,
                                                     bool sideChainAllowed) {
  auto used = [&items](char const* key, int feature) {
    auto it = items.find(CString(key));
    return it != items.end() && isPresetFeatureUsed(it.value(), feature);
  };
  bool const midSide = used("ms-pairs", 0);
  bool const sideChain = used("sidechain", 1) || used("sidechain-mute", 2);
  return !(midSide && !midSideAllowed) && !(sideChain && !sideChainAllowed);
}

} // namespace qel
