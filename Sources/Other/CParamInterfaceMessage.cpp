/*
 * Builds a message by appending its name and then its arguments to one write buffer, and gives
 * update keys their order. Each write passes its result through check and returns the message, so
 * calls can be chained and a failed one does not stop the next.
 */
#include "Other/CParamInterfaceMessage.h"

#include "Core/CErrorCode.h"

namespace qel {

CParamInterfaceMessage::CParamInterfaceMessage(char const* name) : CParamInterfaceMessage(CString(name)) {}

CParamInterfaceMessage::CParamInterfaceMessage(CString const& name) : Name(name) { check(Buffer.writeString(name)); }

CParamInterfaceMessage& CParamInterfaceMessage::writeInt32(int value) { return check(Buffer.writeInt32(value)); }

CParamInterfaceMessage& CParamInterfaceMessage::writeDouble(double value) { return check(Buffer.writeDouble(value)); }

CParamInterfaceMessage& CParamInterfaceMessage::writeBool(bool value) { return check(Buffer.writeInt32(value ? 1 : 0)); }

CParamInterfaceMessage& CParamInterfaceMessage::writeString(CString const& value) { return check(Buffer.writeString(value)); }

CParamInterfaceMessage& CParamInterfaceMessage::check(long err) {
  if (err) {
    // Logged first, because isError disposes of the record.
    errorInfo(err)->echoLines();
    isError(err);
  }
  return *this;
}

CParamInterfaceMessage& CParamInterfaceMessage::setKey(CString const& what, std::initializer_list<int32_t> place) {
  // Starting from an empty key zeroes the unused places: 7 and 2 give 7, 2, 0, 0, 0.
  Key = CParamInterfaceUpdateKey();
  Key.Name = what;
  int i = 0;
  for (int32_t value : place)
    Key.Place[i++] = value;
  return *this;
}

int CParamInterfaceUpdateKey::compare(CParamInterfaceUpdateKey const& other) const {
  if (int const byName = Name.compare(other.Name))
    return byName;
  // The first differing place decides, so 3, 9 sorts before 4, 1.
  for (int i = 0; i < kPlaces; ++i)
    if (Place[i] != other.Place[i])
      return Place[i] < other.Place[i] ? -1 : 1;
  return 0;
}

void CParamInterfaceMessage::moveTo(CParamInterfaceMessageBuffer& message) {
  Buffer.moveToBuffer(message);
}

} // namespace qel
