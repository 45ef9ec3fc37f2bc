/*
 * Reads what a process definition describes and makes run-time processes from it. init and
 * initChilds come first and fill the fields and child collections; createProcess then only reads
 * them. It picks the class of the new object, fills in its common fields, sets up remaps,
 * parameters and filters where asked to, and initialises the object last. Names take two routes:
 * relative names filed with a leading dot are appended to the process name, while remap names go
 * through expandParamName.
 */
#include "Audio/CAudioProcessDefBase.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/ParamFilters/CAudioParamFilter.h"
#include "Core/CErrorCode.h"
#include "Core/CRealtimeThread.h"

namespace qel {

long CAudioProcessDefBase::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  multibandFreqParam = getStringAttribute(CString("multiband-freq-param"));
  multibandCountParam = getStringAttribute(CString("multiband-count-param"));
  stackParam = getStringAttribute(CString("stack-param"));
  isStacked = getBoolAttribute(CString("is-stacked"));
  isSmoothUpdate = getBoolAttribute(CString("is-smooth-update"));
  stackIndexShift = getIntAttribute(CString("stack-index-shift"));
  isMultiband = getBoolAttribute(CString("is-multiband"));
  isTerminalWhole = getBoolAttribute(CString("is-terminal-whole"));
  isChannelStack = getBoolAttribute(CString("is-channel-stack"));
  isPrototype = getBoolAttribute(CString("is-prototype"));
  isOutOfOrder = getBoolAttribute(CString("is-outoforder"));
  bypassStateId = getIntAttribute(CString("bypass-state-id"));
  isCompInput = getBoolAttribute(CString("is-comp-input"));
  CString const& combo = getStringAttribute(CString("input-combo-mode"));
  inputComboMode = combo == "avg" ? kComboAverage : combo == "max" ? kComboMaximum : kComboSum;
  if (stackIndexShift < 0)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioProcessDefBase_init_InvalidStackIndexShift Invalid stack index shift value '%1' specified.",
                     CString::itos<int>(stackIndexShift));
  return 0;
}

long CAudioProcessDefBase::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  for (int i = 0; i < childs.getCount(); ++i) {
    CObject* child = childs[i];
    if (auto* alloc = dynamic_cast<CAudioParamAllocDef*>(child)) {
      allocDefs[alloc->index] = alloc;
    } else if (auto* remap = dynamic_cast<CAudioParamRemapDef*>(child)) {
      remapDefs.add(remap);
    } else if (auto* filter = dynamic_cast<CAudioParamFilterDef*>(child)) {
      // A filter that is a direct child keeps an empty relName, since no group holds it; one
      // inside a group carries the group's name, such as ".eq".
      filterDefs.add().def = filter;
    } else if (auto* param = dynamic_cast<CAudioParamDef*>(child)) {
      CNamedDef<CAudioParamDef>& entry = paramDefs.add();
      entry.def = param;
      // The leading dot lets createParams form the full name by plain joining: prefix "synth" and
      // ".gain" give "synth.gain".
      entry.relName = CString(".") + param->getName();
    } else if (child->getTag() == "core:object") {
      // A plain group: its own parameters and filters count, nothing deeper.
      CString const group = CString(".") + child->getName();
      CInitArray<cptr<CObject*>, 32> const& inner = child->getChilds();
      // Allocations and remaps inside a group are not filed, only parameters and filters; a
      // parameter "gain" in the group "eq" gets the relative name ".eq.gain".
      for (int k = 0; k < inner.getCount(); ++k) {
        if (auto* groupParam = dynamic_cast<CAudioParamDef*>(inner[k].Ptr)) {
          CNamedDef<CAudioParamDef>& entry = paramDefs.add();
          entry.def = groupParam;
          entry.relName = group + "." + groupParam->getName();
        } else if (auto* groupFilter = dynamic_cast<CAudioParamFilterDef*>(inner[k].Ptr)) {
          CNamedDef<CAudioParamFilterDef>& entry = filterDefs.add();
          entry.def = groupFilter;
          entry.relName = group;
        }
      }
    }
  }
  return 0;
}

CString CAudioProcessDefBase::expandParamName(CString const& name, CString const& base) {
  int const length = name.getLength();
  if (length > 0 && name[0] == '/')
    return name.substr(1);
  CString cut = base;
  int i = 0;
  // With base "a.b.c", the name "^^.x" cuts the base to "a.b" and then to "a", which gives "a.x".
  while (i < length && name[i] == '^') {
    int dot = cut.rfindChar('.');
    cut = dot >= 0 ? cut.substr(0, dot) : CString();
    ++i;
  }
  // A name of carets alone stands for the shortened base, and an empty name for the base itself;
  // past this point rest has at least one character, so rest[0] exists.
  if (i == length)
    return cut;
  CString rest = name.substr(i);
  if (rest[0] == '.')
    return cut + rest;
  return cut + "." + rest;
}

void CAudioProcessDefBase::createParams(CString const& prefix, CAudioParamCollector* collector) const {
  for (int i = 0; i < paramDefs.getCount(); ++i) {
    CAudioParamDef const* def = paramDefs[i].def;
    if (!def->Info.IsGlobal)
      continue;
    CString const fullName = prefix + paramDefs[i].relName;
    if (collector->isParamRemapped(fullName))
      continue;
    CAudioParam* param = collector->getParam(fullName);
    // On the audio thread the description is assigned quietly, or by the main thread when
    // another thread holds the parameter or a block is refused. Elsewhere a refusal ends the
    // process's making: a parameter is never left without the layout of its description.
    if (!isRealtimeThread())
      param->assignParamInfo(&def->Info, nullptr, CAudioParamDist(nullptr, nullptr, true));
    else if (!param->tryAssignParamInfoNow(&def->Info, CAudioParamDist(nullptr, nullptr, true, 0, true)))
      collector->deferDefinition(param, &def->Info);
  }
}

long CAudioProcessDefBase::createProcess(CPtrKeeper<CAudioProcessBase*>& out, CString const* name, CAudioProcessEnv* env,
                                         int32_t groupIndex, int32_t stackIndex, CDSPBlockManager* blockManager,
                                         bool noStack, bool noMultiband) const {
  // The multi-band test comes first: a definition that is both makes a split whose bands are plain.
  CAudioProcessBase* object = nullptr;
  if (isMultiband && !noMultiband)
    object = new CAudioProcessMB();
  else if (isStacked && !noStack)
    object = new CAudioProcessStack();
  else
    object = createProcessObject();
  // Holds the new object until it is handed over, so that the early return on a refused filter
  // does not leak it.
  CPtrKeeper<CAudioProcessBase*> made(object);
  CAudioProcessBase* process = made.get();
  process->name = name;
  process->definition = this;
  process->env = env;
  process->groupIndex = groupIndex;
  // A shift of 2 and a stack index of 3 give element 5.
  process->elementIndex = stackIndexShift + stackIndex;
  process->context = env->context;
  process->blockManager = blockManager;
  // CAudioProcessMB asks for its bands and filter stages with both flags true, so this block is
  // skipped for them and remaps, parameters and filters are not set up once more per band.
  if (!noStack && !noMultiband) {
    for (int i = 0; i < remapDefs.getCount(); ++i) {
      CStructArray<CPair<CString, CString>, 32> const& pairs = remapDefs[i]->Remaps;
      for (int k = 0; k < pairs.getCount(); ++k)
        process->addParamNameRemapping(expandParamName(pairs[k].First, *name), expandParamName(pairs[k].Second, *name));
    }
    createParams(*name, env->paramCollector);
    for (int i = 0; i < filterDefs.getCount(); ++i) {
      if (long err = process->createParamFilter(filterDefs[i].def, filterDefs[i].relName))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  process->regParam0();
  // Ownership moves to the caller before init runs, so a failing init still leaves the process in
  // out; CAudioProcessMB::createProcess relies on this and wires what the keeper holds. Clearing
  // made.Ptr keeps the local keeper from deleting the object as well.
  out = made.Ptr;
  made.Ptr = nullptr;
  if (long err = out->init())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
