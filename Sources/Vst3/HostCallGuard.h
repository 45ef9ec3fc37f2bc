#pragma once
// The one wall between the plug-in's code and its host: every call a host makes into the plug-in
// (component, processor, controller, editor view, factory, module, run-loop handlers) runs its
// body through `guardHostCall`. An exception that escapes the body would cross into the host and
// end its process; here it ends, as a result the host understands, and one log line says which
// call failed and why. The framework's allocations throw std::bad_alloc when the system refuses
// memory, save those whose name says they try (the rule, in Core/CMemoryBlockPoolAllocator.h);
// any other exception, of the standard library's kinds or not, ends the same way.
//
// What the host gets: the caller names two results, the one for a refused allocation and the one
// for any other exception. Calls that answer a `tresult` use `guardResult` (kOutOfMemory for a
// refused allocation, kInternalError otherwise) unless their contract names another answer; calls
// that answer a count, a value or a pointer give their neutral one (0, null); `void` calls give
// nothing.
//
// What it costs: nothing on the path without an exception (no heap call, no lock), so `process`
// runs through it too. The log line is put together in a fixed buffer on the stack and needs no
// memory of its own; on the audio thread, which may not wait for the log's lock, the failure is
// only counted, and the next line logged elsewhere says how many there were.
//
// What it does not do: an entry point whose body changed part of the instance before the throw
// must still make the allocating part first, so that the instance stays whole; the guard only
// stops the exception.

#include <exception>
#include <new>
#include <type_traits>
#include <utility>

#include "pluginterfaces/base/funknown.h"

namespace qelvst3 {

// Writes "Host call <call> failed: <why>; ..." to the log, or counts it on the audio thread.
// Never throws, never allocates.
void logFailedHostCall(char const* call, char const* why) noexcept;

template <class Result, class Body>
Result guardHostCall(char const* call, Result outOfMemory, Result failed, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (std::bad_alloc const&) {
    logFailedHostCall(call, "out of memory");
    return outOfMemory;
  } catch (std::exception const& e) {
    logFailedHostCall(call, e.what());
    return failed;
  } catch (...) {
    logFailedHostCall(call, "an exception of an unknown kind");
    return failed;
  }
}

// A call that answers nothing.
template <class Body>
void guardHostCall(char const* call, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (std::bad_alloc const&) {
    logFailedHostCall(call, "out of memory");
  } catch (std::exception const& e) {
    logFailedHostCall(call, e.what());
  } catch (...) {
    logFailedHostCall(call, "an exception of an unknown kind");
  }
}

// A call that answers a tresult: kOutOfMemory for a refused allocation, kInternalError otherwise.
template <class Body>
Steinberg::tresult guardResult(char const* call, Body&& body) noexcept {
  return guardHostCall<Steinberg::tresult>(call, Steinberg::kOutOfMemory, Steinberg::kInternalError,
                                           std::forward<Body>(body));
}

} // namespace qelvst3
