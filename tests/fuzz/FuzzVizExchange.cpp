// Feeds fuzzed bytes to the editor's visualisation exchange as the interface client would: byte 0
// chooses the reader (even: a "viz-data" reply, odd: an "export-slot-names" payload) and the rest is
// its payload. Every record a receiver gets must be due at the stamp of the reply that brought it;
// a later reply with an infinite stamp must release everything held. A refused payload is fine;
// the exchange must stay usable.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CNotifyServer.h"
#include "FuzzFormats.h"
#include "UI/CVizExchange.h"

namespace {

class Receiver : public qel::CVizListener {
public:
  void onClear() override {}
  void onData(qel::CString const&, qel::CAudioVizData* record) override {
    FUZZ_CHECK(record != nullptr);
    FUZZ_CHECK(record->time <= stamp);
    ++count;
  }
  double stamp = 0.0;
  long count = 0;
};

qel::CVizExchange* makeExchange(qel::CObject*& root) {
  static qel::CObjectHandlers handlers;
  static bool registered = [] {
    qel::CVizExchange::registerHandlers(handlers);
    qel::isError(qel::CObject::registerCreator(qel::CString("ui:viz-exchange"), &qel::CVizExchange::create, &handlers));
    return true;
  }();
  (void)registered;
  root = qel::CObject::create();
  root->initRoot(new qel::CNotifyServer);
  qel::CObject* made = nullptr;
  FUZZ_CHECK(root->addChild(made, qel::CString("ui:viz-exchange"), qel::CString("viz-exchange"), false) == 0);
  return qel::detail::objectAs<qel::CVizExchange>(made);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1)
    return 0;
  qel::CObject* root = nullptr;
  qel::CVizExchange* exchange = makeExchange(root);
  Receiver receiver;
  // The names the seeds use, so that their records reach a receiver.
  for (char const* name : {"meter", "plugin.modMain.modMeterOut"})
    exchange->registerVizListener(&receiver, qel::CString(name), -1, -1, -1);
  qel::CMemoryReader reader(data + 1, int(size - 1));
  if (data[0] % 2 == 0) {
    double stamp = 0.0;
    if (size >= 9)
      std::memcpy(&stamp, data + 1, 8);
    receiver.stamp = stamp;
    qel::isError(exchange->onVizData(reader));
    // A reply with an infinite stamp and no records releases what is held.
    unsigned char flush[12];
    double const far = INFINITY;
    std::memcpy(flush, &far, 8);
    std::memset(flush + 8, 0, 4);
    receiver.stamp = far;
    qel::CMemoryReader again(flush, int(sizeof flush));
    FUZZ_CHECK(exchange->onVizData(again) == 0);
    FUZZ_CHECK(exchange->getHeldCount() == 0);
  } else {
    int stated = 0;
    bool const ok = !qel::isError(exchange->onExportSlotNames(reader));
    if (ok && size >= 5) {
      std::memcpy(&stated, data + 1, 4);
      FUZZ_CHECK(exchange->slotNames.getCount() <= (stated > 0 ? stated : 0));
    }
  }
  exchange->unregisterVizListener(&receiver, qel::CString("meter"));
  exchange->unregisterVizListener(&receiver, qel::CString("plugin.modMain.modMeterOut"));
  root->release();
  return 0;
}
