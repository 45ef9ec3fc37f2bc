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
//
// A reply that carries the whole of something the client follows (a parameter's description,
// the values of one run of elements, a registry's names and current program, the undo listing,
// a count, whether visualisation runs) names it with an update key, chosen so that a later reply
// of the same key sets everything an earlier one set, whatever replies came between them: the
// key of a run of elements is its listener, group, first element, count and whether it ends its
// group (one that does also drops the elements after it); a description starts the client's copy
// of its parameter afresh. A client that has not run the earlier reply yet runs only the later
// one (see CParamInterfaceClientConnector). A reply without a key (the answer to one request,
// visualisation data) is never merged.

#include <cstdint>
#include <initializer_list>

#include "Core/CMemoryStream.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

// The bytes of one message; a message is moved from hand to hand, never shared.
using CParamInterfaceMessageBuffer = CByteBuffer;

// What a reply updates: a name (the reply's own, or one that two replies share when each sets
// the same thing, as starting and stopping do) and up to five numbers in the reply's own terms,
// its listener id first. An empty name is no key.
struct CParamInterfaceUpdateKey {
  static constexpr int kPlaces = 5;

  CString Name;
  int32_t Place[kPlaces] = {};

  bool isSet() const { return !Name.isEmpty(); }
  // The order of the keys in a map: by name, then place by place.
  int compare(CParamInterfaceUpdateKey const& other) const;
};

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
  // Gives the reply its update key: its own name, or `what`, and up to kPlaces numbers.
  template <class... Places>
  CParamInterfaceMessage& updates(Places... place) {
    return updatesAs(Name, place...);
  }
  template <class... Places>
  CParamInterfaceMessage& updatesAs(CString const& what, Places... place) {
    static_assert(sizeof...(Places) <= CParamInterfaceUpdateKey::kPlaces, "an update key has at most kPlaces numbers");
    return setKey(what, {int32_t(place)...});
  }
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

  CString Name;
  CWriteSeqBuffer Buffer{kBlockSize};
  CParamInterfaceUpdateKey Key; // none until `updates`

private:
  CParamInterfaceMessage& setKey(CString const& what, std::initializer_list<int32_t> place);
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
