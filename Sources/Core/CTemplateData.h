#pragma once
// One run-time template: the class tag and the compiled body of a description element that is
// built later, when a child is created from it.

#include "Core/CBuffer.h"
#include "Core/CObject.h"

namespace qel {

class CObject::CTemplateData : public CCheckedObject {
public:
  CBuffer<unsigned char, 48, CQelMemAllocator> bodyCopy;
  bool isBodyExternal = false;
  unsigned char const* body = nullptr;
  CString tag;
};

} // namespace qel
