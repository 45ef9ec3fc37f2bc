#pragma once
// The messages between the user interface and the audio side of one plug-in instance. A message
// is one flat byte buffer: the command or reply name as a stream string, then its arguments in
// the command's fixed order (32-bit integers and Booleans as four bytes least significant first,
// doubles as eight, strings and records in their stream forms), with no header, length, version
// or check value; a reader reads exactly the arguments it expects and ignores what follows.
//
// Listener ids and undo record ids are made by the interface client as its client id times 65536
// plus a count of its own, so the audio side sends everything that concerns a listener to the
// client whose id is the listener id shifted right by 16 bits. There are no sequence numbers and
// no acknowledgements: a failed command is known to its sender only as a false send result.
//
// A message under construction is written into a write buffer of 256-byte blocks. Writing one
// argument may fail (a record that cannot be stored): the error is written to the log and
// dropped, and writing goes on, so every message is sent with what could be written.

#include "Core/CMemoryStream.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

// The bytes of one message; a message is moved from hand to hand, never shared.
using CParamInterfaceMessageBuffer = CByteBuffer;

class CParamInterfaceMessage {
public:
  // Starts a message with its name.
  explicit CParamInterfaceMessage(char const* name);
  explicit CParamInterfaceMessage(CString const& name);
  CParamInterfaceMessage(CParamInterfaceMessage const&) = delete;
  CParamInterfaceMessage& operator=(CParamInterfaceMessage const&) = delete;

  CParamInterfaceMessage& writeInt32(int value);
  CParamInterfaceMessage& writeDouble(double value);
  CParamInterfaceMessage& writeBool(bool value);
  CParamInterfaceMessage& writeString(CString const& value);
  // Takes the result of writing a record to `stream()`: a failure is logged and dropped.
  CParamInterfaceMessage& check(long err);
  // The stream that records write themselves to.
  COutputStream& stream() { return Buffer; }

  // Moves everything written into `message` (its old contents are freed first); the message
  // under construction is empty afterwards.
  void moveTo(CParamInterfaceMessageBuffer& message);

  // The client that registered a listener or opened an undo record of this id.
  static int clientOfId(int id) { return id >> 16; }
  // The id of the n-th listener (or undo record) of a client, n counting from 1.
  static int makeId(int clientId, int n) { return int(unsigned(clientId) * 65536u + unsigned(n)); }

  static constexpr int kBlockSize = 256;

  CWriteSeqBuffer Buffer{kBlockSize};
};

inline long readArg(CInputStream& reader, int& value) { return reader.readInt32(value); }
inline long readArg(CInputStream& reader, CString& value) { return reader.readString(value); }

// Reads a message's arguments (32-bit integers and strings) in their order; stops at the first
// that cannot be read and returns its error (the rest keep their values).
template <class... Args>
inline long readArgs(CInputStream& reader, Args&... values) {
  long err = 0;
  (void)(((err = readArg(reader, values)) == 0) && ...);
  return err;
}

} // namespace qel
