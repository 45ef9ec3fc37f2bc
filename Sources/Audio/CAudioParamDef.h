#pragma once
// The parameter nodes of a process definition, as far as processes read them:
//   CAudioParamDef       ("audio:param") declares one parameter with its description; a global
//                        one lives in the instance's collector, any other is a constant of the
//                        definition that each process copies into a store of its own.
//   CAudioParamAllocDef  ("audio:param-alloc") asks the process for a private value store of a
//                        named parameter in one of its parameter slots ("index").
// Reading the nodes' attributes belongs to the nodes' own setup; until it exists, whoever makes a
// node fills its fields. The nodes are built with the shared description and only read afterwards,
// so processes of every instance read them without locks.

#include <cstdint>

#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamDef : public CObject {
public:
  CAudioParamDef() = default;
  ~CAudioParamDef() override = default;

  // The description with its default values; `Info.IsGlobal` is "is-global".
  CAudioParamInfo Info;
};

class CAudioParamAllocDef : public CObject {
public:
  CAudioParamAllocDef() = default;
  ~CAudioParamAllocDef() override = default;

  CString paramName;           // "param-name", relative to the process
  int32_t index = 0;           // "index"
  bool useAllGroups = false;   // "use-all-groups"
  bool useAllElements = false; // "use-all-elements"
  bool isSmoothUpdate = false; // "is-smooth-update"
};

} // namespace qel
