#pragma once
// A tree of layout areas for tests: each area has a handler that records what the layout pass
// tells it; areas are destroyed children first, as their views would release them.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/CErrorCode.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaUpdateHandler.h"

namespace qeltest {

struct Report {
  qel::CRectangle total;
  qel::CRectangle clip;
};

class RecordingHandler : public qel::CViewAreaUpdateHandler {
public:
  long handleViewAreaUpdate(qel::CRectangle const& total, qel::CRectangle const& clip) override {
    reports.push_back({total, clip});
    if (onReport)
      onReport();
    if (failWith != nullptr)
      return QEL_ERROR(0, qel::CString(), qel::CString(failWith));
    return CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip);
  }
  long updateCompactSize() override {
    ++compactRequests;
    return 0;
  }

  std::vector<Report> reports;
  int compactRequests = 0;
  char const* failWith = nullptr;
  std::function<void()> onReport;
};

class LayoutTree {
public:
  LayoutTree() = default;
  LayoutTree(LayoutTree const&) = delete;
  LayoutTree& operator=(LayoutTree const&) = delete;
  ~LayoutTree() {
    while (!areas.empty())
      remove(areas.back());
  }

  qel::CViewArea* add(qel::CViewArea* parent, bool scrollable = false) {
    handlers.push_back(std::make_unique<RecordingHandler>());
    areas.push_back(new qel::CViewArea(handlers.back().get(), parent, scrollable));
    return areas.back();
  }
  // A child placed as given with a manual size.
  qel::CViewArea* add(qel::CViewArea* parent, qel::CViewArea::EPlacement placement, double width, double height) {
    qel::CViewArea* area = add(parent);
    area->setPlacement(placement);
    area->setSizeXManual(width);
    area->setSizeYManual(height);
    return area;
  }
  void remove(qel::CViewArea* area) {
    areas.erase(std::find(areas.begin(), areas.end(), area));
    delete area;
  }
  RecordingHandler& handler(qel::CViewArea* area) { return *static_cast<RecordingHandler*>(area->Handler); }

  std::vector<qel::CViewArea*> areas;
  std::vector<std::unique_ptr<RecordingHandler>> handlers;
};

inline float value(qel::CViewArea const* area, int variable) { return area->getValue(variable); }

// Sets a variable of the area as a permanent value, as a test stand-in for what arrangement gives.
inline void setValue(qel::CViewArea* area, int variable, double v) {
  area->getSystem()->assignPermanentValue(area->VarIndex[variable], v);
}

inline std::string text(qel::CRectangle const& r) {
  qel::CString const s = r;
  return s.getDataASCII();
}

// Runs the layout pass; true on success.
inline bool runPass(qel::CViewArea* area) { return !qel::isError(area->updateDelayedOperations()); }

} // namespace qeltest
