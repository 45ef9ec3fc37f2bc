#pragma once
// The audio side of the parameter protocol without a user interface: an interface base (or audio
// interface base) under "plugin" of a parameter instance, whose base connector records every
// reply it is handed, with its client id and bytes; commands are given to the connector as bytes.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/ParamTestSupport.h"
#include "Core/CMemoryStream.h"
#include "Core/CSyncObject.h"
#include "Other/CParamInterfaceConnector.h"
#include "Other/MessageBytes.h"

namespace qeltest {

struct Reply {
  int client;
  std::vector<uint8_t> bytes;
  qel::CParamInterfaceUpdateKey key;

  // The reply's name (the stream string at its start).
  std::string name() const {
    if (bytes.size() < 4)
      return std::string();
    uint32_t n = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    if (n > bytes.size() - 4)
      return std::string();
    return std::string(bytes.begin() + 4, bytes.begin() + 4 + n);
  }
};

// A base connector that keeps what it is asked to send; it may be called from several threads.
class RecordingConnector : public qel::CParamInterfaceBaseConnector {
public:
  void sendDataToClient(int clientId, qel::CParamInterfaceMessageBuffer& message, qel::CParamInterfaceUpdateKey const& key) override {
    qel::CSyncKeeper keep(sync);
    replies.push_back({clientId, bytesOf(message), key});
  }
  std::vector<Reply> take() {
    qel::CSyncKeeper keep(sync);
    return std::move(replies);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (Reply const& r : take())
      out.push_back(r.name());
    return out;
  }

  qel::CSyncObject sync;
  std::vector<Reply> replies;
};

// Runs one command through the connector; the result as the first error line ("" for success).
inline std::string command(qel::CParamInterfaceBaseConnector& connector, Bytes const& bytes) {
  qel::CMemoryReader reader(bytes.data.data(), int(bytes.data.size()));
  return firstLine(connector.processClientData(reader));
}

// The record of a change as the protocol carries it (doubles only).
inline Bytes& changeRecord(Bytes& b, int group, int first, std::vector<double> const& values, bool endOfGroup,
                           int elementSize = 1) {
  b.i32(group).i32(first).i32(int(values.size()) / elementSize).i32(endOfGroup ? 1 : 0).i32(elementSize).i32(0).i32(0).i32(0);
  for (double v : values)
    b.f64(v);
  return b;
}

} // namespace qeltest
