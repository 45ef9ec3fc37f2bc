#pragma once
// Texts handed to a VST 3 host: the framework's strings into the SDK's fixed-width fields. Every
// field ends with a zero, also when the text is longer than the field (it is cut, not left open),
// and the rest of the field is zero, so a host that copies the whole field sees no stale bytes.
// Wide texts go through the framework's ASCII conversion first.

#include "Core/CString.h"
#include "pluginterfaces/base/ftypes.h"
#include "pluginterfaces/vst/vsttypes.h"

namespace qelvst3 {

// An 8-bit field of width bytes (width > 0).
void copyASCIIField(Steinberg::char8* field, int width, qel::CString const& text);
// A 16-bit field of width units (width > 0), at most width - 1 characters.
void copyASCIIField16(Steinberg::char16* field, int width, qel::CString const& text);
// The SDK's 128-unit host string.
inline void copyToString128(Steinberg::Vst::String128 field, qel::CString const& text) {
  copyASCIIField16(field, 128, text);
}
// A host string of 16-bit units, one character for each unit (surrogates are not combined), up to
// the first zero or maxUnits.
qel::CString fromString16(Steinberg::char16 const* text, int maxUnits);

} // namespace qelvst3
