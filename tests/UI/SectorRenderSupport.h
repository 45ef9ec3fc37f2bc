#pragma once
// Draws views as a window renderer does: each 128 x 128 sector on its own, on this thread or
// spread over worker threads, then stitched into one bitmap of the window that a test can compare
// or save.

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "UI/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/RasterTestSupport.h"

namespace qeltest {

// The 128 x 128 sector of a window at a column and row, drawing into its own bitmap.
inline void setUpSector(qel::CSector& s, int column, int row) {
  s.bitmap.resize(128, 128);
  s.index = qel::CPointInt{column, row};
  s.sectorRect = qel::CRectangleInt{column * 128, row * 128, 128, 128};
  s.clipRect = qel::CRectangleInt{0, 0, 128, 128};
  s.targetBitmap = &s.bitmap;
}

// Prepares the views (in order) for frame `frame` and draws every sector of a width x height
// window with `workers` threads (0: this thread), over a background of (0, 0, 0).
inline std::unique_ptr<qel::CLinearBitmap> renderSectors(std::vector<qel::CView*> const& views, int frame, int width,
                                                         int height, int workers = 0) {
  std::vector<qel::CView*> drawn;
  for (qel::CView* v : views)
    if (v->getIsPrepareDraw(frame))
      drawn.push_back(v);
  int const columns = (width + 127) / 128, rows = (height + 127) / 128;
  std::vector<qel::CSector> sectors(size_t(columns * rows));
  auto drawSector = [&](int i) {
    qel::CSector& s = sectors[size_t(i)];
    setUpSector(s, i % columns, i / columns);
    fillBytes(s.bitmap, 0, 0, 0, 255);
    for (qel::CView* v : drawn)
      v->drawAll(s);
  };
  if (workers == 0) {
    for (int i = 0; i < columns * rows; ++i)
      drawSector(i);
  } else {
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t)
      threads.emplace_back([&, t] {
        for (int i = t; i < columns * rows; i += workers)
          drawSector(i);
      });
    for (auto& t : threads)
      t.join();
  }
  auto out = std::make_unique<qel::CLinearBitmap>();
  out->resize(width, height);
  for (int i = 0; i < columns * rows; ++i)
    for (int y = 0; y < 128; ++y) {
      int const wy = (i / columns) * 128 + y;
      if (wy >= height)
        break;
      int const wx = (i % columns) * 128;
      int const count = std::min(128, width - wx);
      std::memcpy(px(*out, wx, wy), px(sectors[size_t(i)].bitmap, 0, y), size_t(count) * 4);
    }
  return out;
}

} // namespace qeltest
