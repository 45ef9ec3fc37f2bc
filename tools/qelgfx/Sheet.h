#pragma once
// The contact sheet of the drawn image sets (a PNG file to look at).

#include <string>
#include <utility>
#include <vector>

#include "GfxCommon.h"

namespace qelgfx {

// Every image of the sets at every scale, labelled with the font (read at scale 1.0).
bool writeSheet(std::vector<std::pair<std::string, qel::CImageSet const*>> const& sets, qel::CFont const& font,
                std::string const& path, std::string& problem);

} // namespace qelgfx
