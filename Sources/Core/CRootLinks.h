#pragma once
// What a tree's root object links its tree to: pointer attributes that the tree's maker sets on
// the root (an editor: "Desktop", "ParentWindow", "RunLoop"), found from any object of the tree.
// Each editor's tree reaches its own editor's things this way, also while other editors are open
// on the same thread. Read on the tree's thread; the maker keeps what they point to alive for as
// long as the tree.

#include <cstdint>

#include "Platform/RunLoop.h"

namespace qel {

class CObject;

// The pointer held by the pointer attribute `name` of the object's root, or 0 (no such attribute,
// or not a pointer).
uintptr_t rootPointer(CObject const* object, char const* name);

// The run loop of the object's tree: the loop the root's "RunLoop" names, else the calling
// thread's current loop (a tree of a program or test that runs a loop of its own).
platform::CRunLoopRef runLoopOf(CObject const* object);

} // namespace qel
