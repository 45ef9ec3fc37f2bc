#pragma once
// The entries of a class's handler tables that run one of its member functions: an attribute
// setter `long (C::*)(CAttribute&)`, an event handler `long (C::*)()` or one with the event's
// parameters `long (C::*)(CAttributeMap&)`. The entry casts the object to the class that
// registered it and passes an error on with the object's full name as context:
//
//   handlers.regAttr(CString("element"), &handlerEntry<&CReadOut::attrElement>);
//   handlers.regEvent(CString("tick"), &handlerEntry<&CRuler::onTick>);
//
// `handlerEntryIgnoringParams` registers a plain handler as one that takes the parameters, for
// events whose table entry has to say it takes them.

#include "Core/CErrorCode.h"
#include "Core/CObject.h"

namespace qel {

namespace detail {

template <auto Handler>
struct CHandlerEntry;

template <class C, long (C::*Handler)()>
struct CHandlerEntry<Handler> {
  static long run(CObject* object) {
    if (long err = (static_cast<C*>(object)->*Handler)())
      return QEL_PASS_ERROR(err, object->getFullName());
    return 0;
  }
  static long runIgnoringParams(CObject* object, CAttributeMap&) { return run(object); }
};

template <class C, long (C::*Handler)(CAttributeMap&)>
struct CHandlerEntry<Handler> {
  static long run(CObject* object, CAttributeMap& params) {
    if (long err = (static_cast<C*>(object)->*Handler)(params))
      return QEL_PASS_ERROR(err, object->getFullName());
    return 0;
  }
};

template <class C, long (C::*Handler)(CAttribute&)>
struct CHandlerEntry<Handler> {
  static long run(CObject* object, CAttribute& value) {
    if (long err = (static_cast<C*>(object)->*Handler)(value))
      return QEL_PASS_ERROR(err, object->getFullName());
    return 0;
  }
};

} // namespace detail

template <auto Handler>
constexpr auto& handlerEntry = detail::CHandlerEntry<Handler>::run;

template <auto Handler>
constexpr auto& handlerEntryIgnoringParams = detail::CHandlerEntry<Handler>::runIgnoringParams;

} // namespace qel
