#include "Audio/CAudioProcessDefBase.h"

namespace qel {

CString CAudioProcessDefBase::expandParamName(CString const& name, CString const& base) {
  int const length = name.getLength();
  if (length > 0 && name[0] == '/')
    return name.substr(1);
  CString cut = base;
  int i = 0;
  while (i < length && name[i] == '^') {
    int dot = cut.rfindChar('.');
    cut = dot >= 0 ? cut.substr(0, dot) : CString();
    ++i;
  }
  if (i == length)
    return cut;
  CString rest = name.substr(i);
  if (rest[0] == '.')
    return cut + rest;
  return cut + "." + rest;
}

} // namespace qel
