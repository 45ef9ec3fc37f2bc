#pragma once
// A bypass state of a composite process ("audio:process-bypass-state"): while its test holds, the
// sub-processes and links that name its "id" are taken out of the composite's graph (a state whose
// links all lead into processes idled by bypass, meters, idles those instead). The test
// reads a parameter ("param", relative to the composite, required) and, optionally, a second one
// ("and-param"): each is compared with its "range" when both ranges are given (only "range" for a
// single parameter), otherwise with its "value" / "and-value" within 0.1 either side. "is-inverted"
// enables the state when the test fails instead.
//
// A range is written [low;high] or [low;high;step], "[" / "]" inclusive and "(" / ")" exclusive,
// "*" for an unbounded side; bounds and tested values are quantised to whole steps (0.01 unless
// given), halves away from zero, before they are compared.
//
// Values compared with "value" count as equal within 0.1 plus 1e-9: the decimal figures a
// description writes are not exact in binary, and 1.1 must count as equal to 1.0 although
// 1.1 - 1.0 is a little more than 0.1 in doubles.
//
// The definition is read once with the shared description and read-only afterwards.
// `CAudioProcessBypassState` is the composite's run-time record with private copies of the two
// parameters' values, fed through the composite's event list and read only on the audio thread.

#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

struct CAudioParamChangeData;

class CAudioProcessBypassStateDef : public CObject {
public:
  static constexpr double kValueTolerance = 0.1 + 1e-9;

  struct CRange {
    // Fills the range from its text; false when the text is not a range (isSet stays false).
    bool parseRangeStr(CString const& text);
    bool contains(double v) const;

    bool isSet = false;
    int32_t low = 0;
    bool lowUnbounded = false;
    bool lowInclusive = false;
    int32_t high = 0;
    bool highUnbounded = false;
    bool highInclusive = false;
    double step = 0.01;
  };

  static CObject* create() { return new CAudioProcessBypassStateDef(); }

  long init() override;
  bool isInRange(double v) const { return range.contains(v); }
  bool isInRange2(double v, double w) const { return range.contains(v) && andRange.contains(w); }

  // Fields, in this order.
  int32_t id = 0;
  CString param;
  double value = 0.0;
  CRange range;
  CString andParam;
  double andValue = 0.0;
  CRange andRange;
  bool isInverted = false;
};

class CAudioProcessBypassState : public CCheckedObject {
public:
  // Applies the change to the first parameter's copy, or the second's; a layout record with the
  // room its event carries (`CAudioEvent::Room`). False, the copy as it was, where a block it
  // needed was refused.
  [[nodiscard]] bool update(CAudioParamChangeData const& change, bool second, CAudioParamLayoutRoom* room = nullptr);
  // Whether the state takes its processes and links out, reading the given element.
  bool isEnabled(int32_t element) const;

  // Fields, in this order.
  int32_t groupIndex = 0;
  CAudioProcessBypassStateDef const* def = nullptr;
  CAudioParamStorageP storage;
  CAudioParamStorageP andStorage;
  // Set by the composite when the state takes out nothing but links into processes that are
  // idled by bypass: it then idles them and keeps the links.
  bool idles = false;

private:
  double read(CAudioParamStorage const& store, int32_t element) const;
};

} // namespace qel
