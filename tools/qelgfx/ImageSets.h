#pragma once
// The image sets of the editor: each is drawn by its own function at every scale.

#include <functional>
#include <string>
#include <vector>

#include "Other/CBrush.h"
#include "Other/CImageSet.h"

namespace qelgfx {

struct ImageSetSpec {
  std::string name;
  std::function<void(qel::CImageSet& set, double scale, qel::CBrushSet const& brushes)> draw;
};

// Every set, in the order they are written.
std::vector<ImageSetSpec> imageSetSpecs();
// Draws the set at every scale, with the brushes of each scale.
bool makeImageSet(ImageSetSpec const& spec, qel::CImageSet& set);
// The brush set as its reader loads it at the scale (the stamps of that scale).
bool brushesForScale(double scale, qel::CBrushSet& brushes);

} // namespace qelgfx
