#pragma once
// Typed readers of an event's parameter map. One rule for every reader: a name the map does not
// hold, a value that has no form of the asked type, and a NaN or infinite number all give the
// fallback. Text is read without caching a converted copy in the map's attribute.

#include <cmath>

#include "Core/CObject.h"

namespace qel {

inline bool paramBool(CAttributeMap const& params, CString const& name, bool fallback = false) {
  auto const* node = params.findNode(name);
  return node ? node->value.getBool(fallback) : fallback;
}

// Doubles are rounded half away from zero; a value beyond the 64-bit range has no int form.
inline int paramInt(CAttributeMap const& params, CString const& name, int fallback = 0) {
  auto const* node = params.findNode(name);
  return node ? node->value.getInt(fallback) : fallback;
}

inline double paramDouble(CAttributeMap const& params, CString const& name, double fallback = 0.0) {
  auto const* node = params.findNode(name);
  double const value = node ? node->value.getDouble(fallback) : fallback;
  return std::isfinite(value) ? value : fallback;
}

inline CString paramString(CAttributeMap const& params, CString const& name, CString const& fallback = CString()) {
  CString text = fallback;
  if (auto const* node = params.findNode(name))
    node->value.getStringConst(text, fallback);
  return text;
}

} // namespace qel
