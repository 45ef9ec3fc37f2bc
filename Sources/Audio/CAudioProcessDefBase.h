#pragma once
// The base of every process definition: an object of the shared description from which run-time
// processes are made. This is the part of it that the process base reads: the attributes that
// decide how a process combines and lines up its inputs. Reading the attributes, collecting the
// children and creating processes are added with the definitions themselves; until then a
// definition's fields are set by whoever makes it, and an absent attribute reads as false or 0.
//
// Definitions are built on the thread that loads the shared description and only read afterwards,
// so the processes of every instance read them without locks.

#include <cstdint>

#include "Core/CObject.h"

namespace qel {

class CAudioProcessBase;

class CAudioProcessDefBase : public CObject {
public:
  // How an input channel that several sources deliver is combined ("input-combo-mode").
  enum : int32_t { kComboSum = 0, kComboAverage = 1, kComboMaximum = 2 };

  CAudioProcessDefBase() = default;
  ~CAudioProcessDefBase() override = default;

  // A newly constructed, not yet initialised run-time process of the definition's own class.
  virtual CAudioProcessBase* createProcessObject() const = 0;

  // "is-comp-input": a freshly cleared latency delayer of the process's inputs starts from its
  // first input sample instead of zeros.
  bool isCompInput = false;
  // "input-combo-mode": "avg" gives kComboAverage, "max" kComboMaximum, anything else kComboSum.
  int32_t inputComboMode = kComboSum;
};

} // namespace qel
