#pragma once
// The text wrapper of the text view: breaks marked-up text into lines. Lists and paragraphs share
// two of its conventions: an item or paragraph whose text begins with DisabledPrefix is shown
// disabled and cannot be chosen, and an item whose whole text is SeparatorLine is drawn as a
// separator line.

#include "Core/CString.h"

namespace qel {

class CTextWrapper {
public:
  static CString const DisabledPrefix;
  static CString const SeparatorLine;

  // False when the text begins with DisabledPrefix; true otherwise, also for a text shorter than
  // it. Only the beginning counts.
  static bool getItemEnabled(CString const& text);
};

} // namespace qel
