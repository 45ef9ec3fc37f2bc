// Reads fuzzed bytes as a description record, with the converters it may name among the shared
// objects. A refused record must leave the description as it was and empty the keeper of
// createAndLoad; an accepted one must write back a record that reads again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterNumeric.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "FuzzFormats.h"

namespace {

// Loads each input into a description that already holds values and judges the outcome by
// comparing stored bytes, so two descriptions count as equal when `storeInfo` writes the same for
// both. The converter tree is built on the first input, before any description parses its names,
// and is then kept for the life of the process. Both outcomes also go through `createAndLoad`: a
// refused input is offered to it again, and an accepted one is read back through it from its
// written form.
qel::CObject* makeSharedConverters() {
  // Static because the creators are registered with the addresses of these entries, which must
  // stay valid after this function returns.
  static qel::CObjectHandlers handlers[5];
  struct Row {
    char const* tag;
    char const* name;
    qel::CObject::TCreate create;
    void (*registerHandlers)(qel::CObjectHandlers&);
  } const rows[] = {
      {"audio:cvt-real", "real", &qel::CAudioParamConverterReal::create, &qel::CAudioParamConverterReal::registerHandlers},
      {"audio:cvt-gain", "gain", &qel::CAudioParamConverterGain::create, &qel::CAudioParamConverterGain::registerHandlers},
      {"audio:cvt-time", "time", &qel::CAudioParamConverterTime::create, &qel::CAudioParamConverterTime::registerHandlers},
      {"audio:cvt-enum", "enum", &qel::CAudioParamConverterEnum::create, &qel::CAudioParamConverterEnum::registerHandlers},
      {"audio:cvt-text", "text", &qel::CAudioParamConverterText::create, &qel::CAudioParamConverterText::registerHandlers},
  };
  qel::CObject* root = qel::CObject::create();
  root->initRoot(nullptr);
  qel::CObject::SharedObject = root;
  int i = 0;
  for (auto const& row : rows) {
    row.registerHandlers(handlers[i]);
    FUZZ_CHECK(qel::CObject::registerCreator(qel::CString(row.tag), row.create, &handlers[i]) == 0);
    ++i;
    qel::CObject* made = nullptr;
    FUZZ_CHECK(root->addChild(made, qel::CString(row.tag), qel::CString(row.name), false) == 0);
    // Two letters are compared because "time" and "text" both start with 't'; only "time" gets a
    // scale, and it is set before the init calls below.
    if (row.name[0] == 't' && row.name[1] == 'i')
      FUZZ_CHECK(made->setAttribute(qel::CString("scale"), qel::CString("0.001"), false) == 0);
    FUZZ_CHECK(made->init() == 0 && made->initAttrs() == 0 && made->initChilds() == 0);
  }
  return root;
}

std::vector<unsigned char> storeInfo(qel::CAudioParamInfo const& info) {
  qel::CWriteSeqBuffer out(256);
  FUZZ_CHECK(info.store(out) == 0);
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return std::vector<unsigned char>(flat.data(), flat.data() + flat.capacity());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static qel::CObject* shared = makeSharedConverters();
  (void)shared;

  // A description that holds something before the load.
  qel::CAudioParamInfo info;
  info.Name = "before";
  info.ConverterNames.add(qel::CString("real"));
  // The names and the range are parsed before the default value, whose parser is handed the whole
  // description.
  FUZZ_CHECK(info.parseConverterNames() == 0);
  FUZZ_CHECK(info.parseMinMaxValues(qel::CString("0"), qel::CString("1")) == 0);
  FUZZ_CHECK(info.DefValues.parseValues(qel::CString("0.5"), info) == 0);
  std::vector<unsigned char> const before = storeInfo(info);

  qel::CMemoryReader reader(data, int(size));
  long err = info.load(reader);
  if (err) {
    qel::isError(err);
    FUZZ_CHECK(storeInfo(info) == before);
    qel::CPtrKeeper<qel::CAudioParamInfo*> keeper;
    // A fresh reader starts at the first byte again; the refused load may have moved the other
    // one.
    qel::CMemoryReader again(data, int(size));
    long const againErr = qel::CAudioParamInfo::createAndLoad(keeper, again);
    FUZZ_CHECK(againErr != 0 && keeper.Ptr == nullptr);
    qel::isError(againErr);
    return 0;
  }
  // The written form is the reference, not the input, so an accepted input need not match it byte
  // for byte.
  std::vector<unsigned char> const written = storeInfo(info);
  qel::CPtrKeeper<qel::CAudioParamInfo*> keeper;
  qel::CMemoryReader rereader(written.data(), int(written.size()));
  FUZZ_CHECK(qel::CAudioParamInfo::createAndLoad(keeper, rereader) == 0);
  FUZZ_CHECK(storeInfo(*keeper) == written);
  return 0;
}
