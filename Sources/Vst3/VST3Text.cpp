/*
 * Moves text between the framework's strings and the host's fixed-width fields: both writers share
 * one template that clips, copies and zero-fills, and the reader appends unit by unit.
 */
#include "Vst3/VST3Text.h"

namespace qelvst3 {

namespace {
// One unit is kept back for the closing zero. With width 128, a text of 200 characters is cut to
// 127 and followed by one zero; a text of 5 is followed by 123 zeros.
template <class Char>
void copyField(Char* field, int width, qel::CString const& text) {
  qel::CString ascii = text.convertToASCII();
  int length = ascii.getLength();
  if (length > width - 1)
    length = width - 1;
  int i = 0;
  // The step through `unsigned char` prevents sign extension in 16-bit fields: where `char` is
  // signed, byte 0xE9 would otherwise become 0xFFE9 instead of 0x00E9.
  for (; i < length; ++i)
    field[i] = static_cast<Char>(static_cast<unsigned char>(ascii.getDataASCII()[i]));
  for (; i < width; ++i)
    field[i] = 0;
}
} // namespace

void copyASCIIField(Steinberg::char8* field, int width, qel::CString const& text) { copyField(field, width, text); }

void copyASCIIField16(Steinberg::char16* field, int width, qel::CString const& text) { copyField(field, width, text); }

// A null text gives an empty string.
qel::CString fromString16(Steinberg::char16 const* text, int maxUnits) {
  qel::CString result;
  if (!text)
    return result;
  // The limit is tested before the unit is read, so a field without a closing zero is not read
  // past `maxUnits`. The cast through `uint16_t` keeps units from 0x8000 up positive.
  for (int i = 0; i < maxUnits && text[i] != 0; ++i)
    result += static_cast<int>(static_cast<uint16_t>(text[i]));
  return result;
}

} // namespace qelvst3
