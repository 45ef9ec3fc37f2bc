#pragma once
// The base of every process definition: an object of the shared description from which run-time
// processes are made, one for each plug-in instance and further ones on demand (stack levels,
// bands, links of a composite). A definition reads its attributes once in `init` (an absent one
// reads as false, 0 or the empty string), files its parameter-related children in `initChilds`,
// and is read-only from then on, so the processes of every instance read it without locks. The
// collections refer to child objects, which the object tree owns; the definition deletes none.
//
// `createProcess` makes a run-time process of the definition's own class (`createProcessObject`),
// or a multi-band process for a definition with "is-multiband", else a process stack for one with
// "is-stacked" (each unless asked for none); sets its common fields, creates the definition's
// global parameters and parameter filters under the process's name, registers its parameters and
// initialises it. It runs on the host thread that builds an instance and on the audio thread when
// a composite, stack or multi-band process makes a sub-process, taking memory from the pooled
// allocator only. A refused filter leaves the caller's keeper unchanged; a refused
// `init` leaves the new process in it.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamAllocDef;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioParamFilterDef;
class CAudioParamRemapDef;
class CAudioProcessBase;
class CDSPBlockManager;
struct CAudioProcessEnv;

class CAudioProcessDefBase : public CObject {
public:
  // How an input channel that several sources deliver is combined ("input-combo-mode").
  enum : int32_t { kComboSum = 0, kComboAverage = 1, kComboMaximum = 2 };

  // A child filed with the name of the group that holds it, relative to the process.
  template <class T>
  struct CNamedDef {
    T* def = nullptr;
    CString relName;
  };

  CAudioProcessDefBase() = default;
  ~CAudioProcessDefBase() override = default;

  // Reads the attributes; refuses a negative "stack-index-shift" (every attribute is read first).
  long init() override;
  // Files the parameter allocations, filters and parameter descriptions among the children, and
  // those one level down in plain "core:object" groups.
  long initChilds() override;

  // A newly constructed, not yet initialised run-time process of the definition's own class.
  virtual CAudioProcessBase* createProcessObject() const = 0;
  // A process that the editor switches on while audio plays (a meter): its composite makes it,
  // with its modules, on the set-up thread ahead of time (CAudioProcess::prepareAhead), so that
  // the audio thread only links what is there.
  virtual bool isMadeAhead() const { return false; }
  // A process that only watches the signal and feeds nothing (a meter). A bypass state of its
  // composite that takes out links into such processes only keeps those links and idles the
  // processes instead (`CAudioProcessBase::setIdle`): switching it rebuilds nothing on the audio
  // thread.
  virtual bool isIdledByBypass() const { return false; }

  // A parameter name written relative to a process made absolute against `base`, the process's
  // full name: "/x" is x itself; each leading "^" cuts the base at its last "." (a base without
  // one becomes empty); what follows is appended after a "." unless it begins with one.
  static CString expandParamName(CString const& name, CString const& base);

  // Gives each global parameter description its parameter `prefix` + relative name in the
  // collector, unless the collector remaps that name.
  void createParams(CString const& prefix, CAudioParamCollector* collector) const;

  // Makes a process of this definition into `out` (see the class comment). `name` is the process's
  // full name, kept by reference: it must outlive the process.
  long createProcess(CPtrKeeper<CAudioProcessBase*>& out, CString const* name, CAudioProcessEnv* env, int32_t groupIndex,
                     int32_t stackIndex, CDSPBlockManager* blockManager, bool noStack, bool noMultiband) const;

  // Fields, in this order.
  bool isStacked = false;
  bool isSmoothUpdate = false;
  CString multibandFreqParam;
  CString multibandCountParam;
  CString stackParam;
  int32_t stackIndexShift = 0;
  bool isMultiband = false;
  bool isChannelStack = false;
  bool isTerminalWhole = false;
  bool isPrototype = false;
  bool isOutOfOrder = false;
  int32_t bypassStateId = 0;
  // "is-comp-input": a freshly cleared latency delayer of the process's inputs starts from its
  // first input sample instead of zeros.
  bool isCompInput = false;
  // "input-combo-mode": "avg" gives kComboAverage, "max" kComboMaximum, anything else kComboSum.
  int32_t inputComboMode = kComboSum;
  // The parameter allocations by their "index"; a later one replaces an earlier one.
  CMap<int32_t, CAudioParamAllocDef*> allocDefs;
  CStructArray<CNamedDef<CAudioParamFilterDef>, 32> filterDefs;
  CStructArray<CNamedDef<CAudioParamDef>, 32> paramDefs;
  // The parameter name remaps, in document order.
  CArray<CAudioParamRemapDef*, 32> remapDefs;
};

} // namespace qel
