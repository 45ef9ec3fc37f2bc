#pragma once
// The text layout of the editor's text views: wrapping, inline markup and the marks that list
// items carry.

namespace qel {

class CTextWrapper {
public:
  // A list item whose text begins with this mark is shown disabled and cannot be chosen.
  static constexpr char const DisabledPrefix[] = "[N/A]";
};

} // namespace qel
