// Reads fuzzed bytes as the payload of the MIDI controller table's item and as a bank list of
// state names. Neither may crash or read past the bytes; a refused bank list adds no state name,
// and every state name read has a short name of at most 7 characters.

#include <cstddef>
#include <cstdint>

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioParamDef.h"
#include "Core/CErrorCode.h"
#include "FuzzFormats.h"

namespace {

struct Nodes {
  qel::CAudioCCTable* table = nullptr;
  qel::CAudioParamDef* def = nullptr;
};

Nodes makeNodes() {
  static qel::CObjectHandlers handlers[2];
  qel::CObject::registerHandlers(handlers[0]);
  qel::CObject::registerHandlers(handlers[1]);
  FUZZ_CHECK(qel::CObject::registerCreator(qel::CString("audio:cctable"), &qel::CAudioCCTable::create, &handlers[0]) == 0);
  FUZZ_CHECK(qel::CObject::registerCreator(qel::CString("audio:param"), &qel::CAudioParamDef::create, &handlers[1]) == 0);
  qel::CObject* root = qel::CObject::create();
  root->initRoot(nullptr);
  qel::CObject* made = nullptr;
  FUZZ_CHECK(root->addChild(made, qel::CString("core:object"), qel::CString("child"), false) == 0);
  Nodes nodes;
  FUZZ_CHECK(root->addChild(made, qel::CString("audio:cctable"), qel::CString("cctable"), false) == 0);
  nodes.table = dynamic_cast<qel::CAudioCCTable*>(made);
  FUZZ_CHECK(root->addChild(made, qel::CString("audio:param"), qel::CString("param"), false) == 0);
  nodes.def = dynamic_cast<qel::CAudioParamDef*>(made);
  FUZZ_CHECK(nodes.table && nodes.def);
  return nodes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static Nodes nodes = makeNodes();
  qel::CByteBuffer bytes;
  bytes.allocinit(int(size));
  for (size_t i = 0; i < size; ++i)
    bytes.data()[i] = data[i];

  qel::isError(nodes.table->loadTableFrom(bytes));
  for (int i = 0; i < qel::CAudioCCTable::kSlotCount; ++i)
    FUZZ_CHECK(nodes.table->getSlot(i) == nullptr); // tree objects are never parameters

  qel::CAudioParamInfo& info = nodes.def->Info;
  info.StateNames.clear();
  info.StateShortNames.clear();
  long err = nodes.def->readStateNamesList(bytes);
  if (err) {
    qel::isError(err);
    FUZZ_CHECK(info.StateNames.getCount() == 0);
  }
  FUZZ_CHECK(info.StateNames.getCount() == info.StateShortNames.getCount());
  for (int i = 0; i < info.StateShortNames.getCount(); ++i)
    FUZZ_CHECK(info.StateShortNames[i].getLength() <= 7);
  return 0;
}
