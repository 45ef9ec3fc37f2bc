// The graphics part of the library's start-up: every image set, font and brush set that the shared
// description names, loaded from the embedded data in place, as the shared objects load them.
// Reported in milliseconds per start-up.

#include <benchmark/benchmark.h>

#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CObject.h"
#include "Other/CBrush.h"
#include "Other/CImageSet.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace {

struct GraphicsFile {
  qel::CString name;
  int kind; // 0 image set, 1 font, 2 brush set
};

std::vector<GraphicsFile> graphicsFiles() {
  std::vector<GraphicsFile> files;
  std::vector<qel::CObject*> pending;
  for (char const* root : {"shared::bs", "shared::font", "shared::is"})
    if (qel::CObject* object = qel::CObject::SharedObject->findObjectInternal(qel::CString(root)))
      pending.push_back(object);
  while (!pending.empty()) {
    qel::CObject* object = pending.back();
    pending.pop_back();
    qel::CString const& file = object->getStringAttribute(qel::CString("file"));
    if (!file.isEmpty()) {
      int const kind = dynamic_cast<qel::CBrushSetObject*>(object) ? 2 : dynamic_cast<qel::CImageSetObject*>(object) ? 0 : 1;
      files.push_back({file, kind});
    }
    for (int i = 0; i < object->getChilds().getCount(); ++i)
      pending.push_back(object->getChilds()[i].Ptr);
  }
  return files;
}

void BM_GraphicsStartUp(benchmark::State& state) {
  std::vector<GraphicsFile> const files = graphicsFiles();
  if (files.empty()) {
    state.SkipWithError("no graphics objects");
    return;
  }
  for (auto _ : state) {
    std::vector<qel::CDataSet*> sets;
    for (GraphicsFile const& file : files) {
      qel::CDataSet* set = file.kind == 2 ? static_cast<qel::CDataSet*>(new qel::CBrushSet)
                           : file.kind == 1 ? static_cast<qel::CDataSet*>(new qel::CFont)
                                            : static_cast<qel::CDataSet*>(new qel::CImageSet);
      if (long err = set->loadSet(file.name)) {
        qel::isError(err);
        state.SkipWithError("a graphics file does not load");
      }
      sets.push_back(set);
    }
    for (qel::CDataSet* set : sets)
      delete set;
  }
  state.counters["files"] = double(files.size());
}
BENCHMARK(BM_GraphicsStartUp)->Unit(benchmark::kMillisecond);

} // namespace
