#pragma once
// The parameter nodes of the shared description. They create nothing at run time: the process
// definitions that hold them collect them when the tree is built, and processes read them.
//   CAudioParamDef       ("audio:param") declares one parameter and holds its description, built
//                        from the node's attributes in `init`. A global one lives in the
//                        instance's collector; any other is a constant of the definition that each
//                        process copies into a store of its own.
//   CAudioParamAllocDef  ("audio:param-alloc") asks the process that its parent defines for a
//                        private value store of a named parameter in one of its parameter slots.
//   CAudioParamRemapDef  ("audio:param-remap") lists parameter name remaps (old name, new name)
//                        that the processes of its parent enter in the collector.
//
// Setup refuses an element size below 1, wider elements of strings or raw blocks, converters or
// ranges the description cannot take, state names it cannot read, and missing default values; an
// allocation without a parameter name or with a negative index; a remap list with no remap or with
// a remap that is not "old=new". Every failure carries the node's full name as its context.
//
// The nodes are set up once, with the shared description, and only read afterwards: processes of
// every instance read them from any thread without a lock.

#include <cstdint>

#include "Audio/CAudioParamInfo.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamDef : public CObject {
public:
  CAudioParamDef() = default;
  ~CAudioParamDef() override = default;

  static CObject* create();
  long init() override;
  // Fills the description's state names and short names from a "state-names" text: names
  // separated by ";", each "name|short"; or "@key" (local store) / "@/key" (global store): the
  // preset names of the first bank of the bank list item of that key.
  long parseStateNames(CString const& text);
  // The state names of a bank list record (the "@" forms): the preset names of its first bank.
  long readStateNamesList(CByteBuffer const& data);

  // The description with its default values; owned by the node.
  CAudioParamInfo Info;
};

class CAudioParamAllocDef : public CObject {
public:
  CAudioParamAllocDef() = default;
  ~CAudioParamAllocDef() override = default;

  static CObject* create();
  long init() override;

  CString paramName;           // "param-name", relative to the process
  int32_t index = 0;           // "index", 0 or more
  bool useAllGroups = false;   // "use-all-groups"
  bool useAllElements = false; // "use-all-elements"
  bool isSmoothUpdate = false; // "is-smooth-update"
};

class CAudioParamRemapDef : public CObject {
public:
  CAudioParamRemapDef() = default;
  ~CAudioParamRemapDef() override = default;

  static CObject* create();
  long initChilds() override;

  // Old name and new name, in the order found.
  CStructArray<CPair<CString, CString>, 32> Remaps;
};

} // namespace qel
