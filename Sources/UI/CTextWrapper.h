#pragma once
// The text layout of the editor's text views: wrapping, inline markup and the marks that list
// items carry. An item or paragraph whose text begins with DisabledPrefix is shown disabled and
// cannot be chosen; an item whose whole text is SeparatorLine is drawn as a separator line.

#include "Core/CString.h"

namespace qel {

class CTextWrapper {
public:
  // A list item whose text begins with this mark is shown disabled and cannot be chosen.
  static constexpr char const DisabledPrefix[] = "[N/A]";
  // A list item of exactly this text is drawn as a separator line.
  static constexpr char const SeparatorLine[] = "[IMG=is.button#HR:Action]";

  // False when the text begins with DisabledPrefix; true otherwise, also for a text shorter than
  // it. Only the beginning counts.
  static bool getItemEnabled(CString const& text);
};

} // namespace qel
