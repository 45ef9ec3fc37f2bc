#pragma once
// The product cards of the settings window (tag "ui:plugin-infolist"): an invisible view that
// steps through a fixed list of entries, one at a time, and publishes the shown entry as its own
// attributes "current-text", "current-title" and "current-url" for the views of the card to bind
// to. The entries are the children of its child "plugins" (any tag or name), each with "title",
// "text" and "url" (absent: empty), read once when the view's children are built. "sel-next" and
// "sel-prev" show the next and previous entry, wrapping around at both ends.
//
// Refused: no "plugins" child, or one without children ("No plugins on the plugin info list.").
// On a list left empty by that failure "sel-next" and "sel-prev" do nothing.
//
// User-interface thread only.

#include <cstdint>

#include "Core/CArray.h"
#include "UI/CView.h"

namespace qel {

class CPluginInfoList : public CView {
public:
  struct CPluginInfoStruct {
    CString text;
    CString title;
    CString url;
  };

  CPluginInfoList() = default;
  ~CPluginInfoList() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long initChilds() override;

  virtual long onSelNext();
  virtual long onSelPrev();
  long selectNextPlugin(int step);

  int getCurrentIndex() const { return currentIndex; }
  int getEntryCount() const { return entries.getCount(); }

  // Fields, in this order.
  int32_t currentIndex = -1;
  CStructArray<CPluginInfoStruct, 8> entries;
};

} // namespace qel
