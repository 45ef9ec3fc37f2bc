#pragma once
// A parameter registry as the parameters and the collector see it: it may claim parameters when
// they are offered, follows the changes of its enumerating parameters, names its preset-name
// parameter and says which parameters it stores. This is the interface the parameters and the
// collector call; the registries with their presets grow from it. The defaults here take
// nothing and do nothing.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CStream.h"

namespace qel {

class CAudioParam;
class CAudioParamSync;
struct CAudioParamChangeData;
struct CAudioParamDist;

class CAudioParamRegistry : public CObject {
public:
  ~CAudioParamRegistry() override = default;

  // Length of the registry's hierarchy prefix: the collector lists registries longest first.
  virtual int getPrefixLength() const { return 0; }
  // Whether the registry enumerates its parameters (a parameter joins at most one such registry).
  virtual bool isEnumerated() const { return false; }
  // Offered a parameter by full name: whether the registry takes it.
  virtual bool addParam(CString const& name, CAudioParam* param) {
    (void)name, (void)param;
    return false;
  }
  // Called once by the collector after the instance is built.
  virtual void enable() {}
  // A change of the parameter that enumerates this registry's presets.
  virtual void updateEnumPresets(CAudioParamChangeData const& change, CAudioParamDist const& dist) {
    (void)change, (void)dist;
  }
  // Whether the parameter held by the lock is stored in this registry's presets.
  virtual bool isParamStorable(CAudioParamSync& sync, bool includePersistent) {
    (void)sync, (void)includePersistent;
    return false;
  }
  // The parameter that holds the registry's current preset name, or null.
  virtual CAudioParam* getPresetNameParam() { return nullptr; }

  // Splits a preset's full name at its first colon into the registry id and the name shown to
  // the user, which keeps any further colons; without a colon the id is empty and the name is
  // the whole text.
  static void separateIdAndName(CString const& fullName, CString& id, CString& name);
  // Whether a routing preset's items can be applied to a layout that allows mid/side pairs and a
  // side chain as given: false when the preset uses a feature that is not allowed.
  static bool isRoutingPresetCompatible(CMap<CString, CByteBuffer> const& items, bool midSideAllowed, bool sideChainAllowed);
  // Looks at group 0 of a stored item (description name, then a value-store record of single
  // doubles): feature 0 or 2, any value rounds to a non-zero integer; feature 1, any value at
  // position i rounds to an integer other than i. An item that does not read so uses nothing.
  static bool isPresetFeatureUsed(CByteBuffer const& item, int feature);

  // --- Programs, banks and presets as the parameter interface reaches them (its commands and
  // replies). The defaults act as a registry without programs: no names (current -1), nothing to
  // switch, rename or apply, and nothing to write, which the two writers report as a failure.
  virtual void getPresetNames(bool factory, CStructArray<CString, 32>& names, int& current) {
    (void)factory;
    names.clear();
    current = -1;
  }
  virtual void setCurrentProgram(int index, void const* sender) { (void)index, (void)sender; }
  virtual void setPresetName(int index, CString const& name, void const* sender) { (void)index, (void)name, (void)sender; }
  virtual void activateFactoryPreset(int index) { (void)index; }
  // Reads a preset record from the stream and applies it (group -1: all groups) as one undo step.
  virtual long activatePreset(CInputStream& stream, bool includePersistent, int group) {
    (void)stream, (void)includePersistent, (void)group;
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamRegistry_activatePreset_NoPresets No presets in this registry.");
  }
  // Writes a preset record (index -1: the current program; group -1: all groups).
  virtual long acquirePreset(bool factory, int index, int group, COutputStream& stream) {
    (void)factory, (void)index, (void)group, (void)stream;
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamRegistry_acquirePreset_NoPresets No presets in this registry.");
  }
  // Writes a bank record.
  virtual long acquireBank(bool factory, COutputStream& stream) {
    (void)factory, (void)stream;
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamRegistry_acquireBank_NoPresets No presets in this registry.");
  }
  // Reads a preset record whose values become the defaults of the registry's parameters.
  virtual void setDefaultPreset(CInputStream& stream) { (void)stream; }
  virtual void activateDefaultPreset() {}
  virtual void exchangeShadowPreset() {}
  virtual void updateShadowPreset() {}
};

} // namespace qel
