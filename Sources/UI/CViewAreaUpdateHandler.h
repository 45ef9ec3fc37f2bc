#pragma once
// How a layout area reaches the view that owns it: the layout pass hands it the area's new total
// and clip rectangles (window coordinates) and asks it to recompute its compact size. The base
// writes the rectangles to the log when its debug flag is set and otherwise does nothing.
//
// Called on the user-interface thread, inside the layout pass. A handler must not destroy layout
// areas while it is called (views are released through their event bridge, after the pass).

#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CString.h"
#include "Core/CGeometry.h"

namespace qel {

class CViewAreaUpdateHandler : public CCheckedObject {
public:
  CViewAreaUpdateHandler() = default;
  ~CViewAreaUpdateHandler() override;

  // Told the new rectangles; returns an error handle.
  virtual long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip);
  // Asked to recompute the compact size; returns an error handle.
  virtual long updateCompactSize();

  bool Debug = false;
  CString Name; // the view's full name
};

} // namespace qel
