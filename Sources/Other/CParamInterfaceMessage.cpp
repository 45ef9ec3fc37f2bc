#include "Other/CParamInterfaceMessage.h"

#include "Core/CErrorCode.h"

namespace qel {

CParamInterfaceMessage::CParamInterfaceMessage(char const* name) : CParamInterfaceMessage(CString(name)) {}

CParamInterfaceMessage::CParamInterfaceMessage(CString const& name) { check(Buffer.writeString(name)); }

CParamInterfaceMessage& CParamInterfaceMessage::writeInt32(int value) { return check(Buffer.writeInt32(value)); }

CParamInterfaceMessage& CParamInterfaceMessage::writeDouble(double value) { return check(Buffer.writeDouble(value)); }

CParamInterfaceMessage& CParamInterfaceMessage::writeBool(bool value) { return check(Buffer.writeInt32(value ? 1 : 0)); }

CParamInterfaceMessage& CParamInterfaceMessage::writeString(CString const& value) { return check(Buffer.writeString(value)); }

CParamInterfaceMessage& CParamInterfaceMessage::check(long err) {
  if (err) {
    errorInfo(err)->echoLines();
    isError(err);
  }
  return *this;
}

void CParamInterfaceMessage::moveTo(CParamInterfaceMessageBuffer& message) {
  Buffer.moveToBuffer(message);
}

} // namespace qel
