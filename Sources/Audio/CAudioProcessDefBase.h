#pragma once
// The base of every process definition: an object of the shared description from which run-time
// processes are made. This is the part of it that the process base reads: the attributes that
// decide how a process combines and lines up its inputs. Reading the attributes, collecting the
// children and creating processes are added with the definitions themselves; until then a
// definition's fields are set by whoever makes it, and an absent attribute reads as false or 0.
// The parameter allocations refer to child objects, which the object tree owns.
//
// Definitions are built on the thread that loads the shared description and only read afterwards,
// so the processes of every instance read them without locks.

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamAllocDef;
class CAudioProcessBase;

class CAudioProcessDefBase : public CObject {
public:
  // How an input channel that several sources deliver is combined ("input-combo-mode").
  enum : int32_t { kComboSum = 0, kComboAverage = 1, kComboMaximum = 2 };

  CAudioProcessDefBase() = default;
  ~CAudioProcessDefBase() override = default;

  // A newly constructed, not yet initialised run-time process of the definition's own class.
  virtual CAudioProcessBase* createProcessObject() const = 0;

  // A parameter name written relative to a process made absolute against `base`, the process's
  // full name: "/x" is x itself; each leading "^" cuts the base at its last "." (a base without
  // one becomes empty); what follows is appended after a "." unless it begins with one.
  static CString expandParamName(CString const& name, CString const& base);

  // "is-comp-input": a freshly cleared latency delayer of the process's inputs starts from its
  // first input sample instead of zeros.
  bool isCompInput = false;
  // "input-combo-mode": "avg" gives kComboAverage, "max" kComboMaximum, anything else kComboSum.
  int32_t inputComboMode = kComboSum;
  // The parameter allocations by their "index".
  CMap<int32_t, CAudioParamAllocDef*> allocDefs;
};

} // namespace qel
