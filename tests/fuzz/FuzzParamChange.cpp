// Reads fuzzed bytes as a change record and follows it down every road a change takes.
// - The loader: a refused record must leave the loader's previous record as it was; an accepted
//   one must write back a record that reads again to the same bytes.
// - Value stores: applying it must keep them writable and readable.
// - A parameter: `CAudioParam::setElements` with a description of the record's layout, which
//   extends changes that start past a group's end.
// - The interface base of a real instance of Merivane (made once from the library's embedded
//   description): the bytes as the record of a "change-param" command to a number parameter and
//   to a string parameter, under an open undo record. A refused command must change nothing; an
//   accepted one is undone and redone, and the parameters are then set back to their first values.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioRecordLimits.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "FuzzFormats.h"
#include "Other/CParamInterfaceMessage.h"

namespace {

std::vector<unsigned char> bytesOf(qel::CWriteSeqBuffer& out) {
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return std::vector<unsigned char>(flat.data(), flat.data() + flat.capacity());
}

std::vector<unsigned char> storeRecord(qel::CAudioParamChangeData const& record) {
  qel::CWriteSeqBuffer out(256);
  FUZZ_CHECK(record.store(out) == 0);
  return bytesOf(out);
}

class CFuzzCore : public qel::CAudioWrapper {
public:
  void setAutomationValue(int, double) override {}
  void updateProgramDisplay() override {}
  void performBeginParamEdit(int) override {}
  void performEndParamEdit(int) override {}
};

// Runs one command (its name and arguments, then `tail`) through the instance's base connector.
long command(CFuzzCore& core, qel::CParamInterfaceMessage& message, uint8_t const* tail, size_t size) {
  if (size > 0)
    FUZZ_CHECK(message.stream().write(tail, int(size)) == 0);
  qel::CParamInterfaceMessageBuffer bytes;
  message.moveTo(bytes);
  qel::CMemoryReader reader(bytes);
  return core.InterfaceBase->Connector->processClientData(reader);
}

// Listener 1 hears the sample delay digits (doubles, 0 to 9), listener 2 the input channel names
// (strings).
CFuzzCore& instance() {
  static CFuzzCore* core = [] {
    auto* made = new CFuzzCore;
    FUZZ_CHECK(made->init() == 0);
    made->postInit();
    qel::CParamInterfaceMessage digits("listen-param");
    digits.writeString(qel::CString("plugin.modMain.modMerivane.sdelay")).writeInt32(1);
    FUZZ_CHECK(command(*made, digits, nullptr, 0) == 0);
    qel::CParamInterfaceMessage names("listen-param");
    names.writeString(qel::CString("plugin.modMain.io-params.in-channel-names")).writeInt32(2);
    FUZZ_CHECK(command(*made, names, nullptr, 0) == 0);
    return made;
  }();
  return *core;
}

void throughParameter(qel::CAudioParamChangeData const& record) {
  if (!record.Info.isValid())
    return;
  qel::CAudioParamInfo info;
  info.Info = record.Info;
  std::vector<double> const defaults(size_t(record.Info.ElementSize) * 2, 0.5);
  qel::CAudioParamData items;
  if (record.Info.DataType != 0) {
    // One element per key: two default elements, both naming an item.
    std::vector<double> keys = {double(items.addString(qel::CString("a"))), double(items.addString(qel::CString("b")))};
    qel::CAudioParamChangeData layout;
    layout.Group = qel::CAudioParamStorage::kLayoutGroup;
    layout.ElementCount = 2;
    layout.EndOfGroup = true;
    layout.Info = record.Info;
    layout.Values = keys.data();
    layout.Data = &items;
    FUZZ_CHECK(info.DefValues.setElements(layout));
  } else {
    qel::CAudioParamChangeData layout;
    layout.Group = qel::CAudioParamStorage::kLayoutGroup;
    layout.ElementCount = 2;
    layout.EndOfGroup = true;
    layout.Info = record.Info;
    layout.Values = defaults.data();
    FUZZ_CHECK(info.DefValues.setElements(layout));
  }
  qel::CAudioParam param;
  qel::CAudioParamDist const dist(nullptr, nullptr, false);
  param.assignParamInfo(&info, nullptr, dist);
  param.setElements(record, nullptr, dist);
  qel::CAudioParamSync lock(&param, nullptr);
  qel::CWriteSeqBuffer out(256);
  FUZZ_CHECK(param.Values.store(out, -1) == 0);
}

// The parameters a fuzzed change can reach: the two listened to and the preset name, which an
// edit from the editor sets to "User". Their stored forms stand for the instance's state.
struct CWatched {
  static constexpr int kCount = 3;
  qel::CAudioParam* params[kCount];

  explicit CWatched(CFuzzCore& core) {
    char const* const names[kCount] = {"plugin.modMain.modMerivane.sdelay", "plugin.modMain.io-params.in-channel-names",
                                       "plugin.modMain.preset-name"};
    for (int i = 0; i < kCount; ++i)
      params[i] = core.ProcessEnv.paramCollector->getParam(qel::CString(names[i]));
  }
  std::vector<std::vector<unsigned char>> state() const {
    std::vector<std::vector<unsigned char>> out;
    for (qel::CAudioParam* param : params)
      out.push_back(exported(param, -1));
    return out;
  }
  // Whether every group a parameter had in `before` holds the same again, and every group added
  // since is empty.
  bool sameGroupsAs(std::vector<std::vector<unsigned char>> const& before) const {
    for (int i = 0; i < kCount; ++i) {
      qel::CAudioParam* param = params[i];
      std::vector<unsigned char> const all = exported(param, -1);
      if (all == before[i])
        continue;
      // The stored form of all groups: name, version, element size, data type, group count.
      qel::CAudioParamSync lock(param, nullptr);
      qel::CAudioParamStorage const& values = param->Values;
      qel::CAudioParamStorage was;
      if (qel::CAudioParam::checkStorage(bytesOf(before[i]), values.getInfo(), nullptr, was) != 0)
        return false;
      if (values.getGroupCount() < was.getGroupCount())
        return false;
      for (int g = 0; g < values.getGroupCount(); ++g) {
        int const count = g < was.getGroupCount() ? was.getElementCount(g) : 0;
        if (values.getElementCount(g) != count)
          return false;
        if (values.getInfo().DataType == 0 && count > 0 &&
            !std::equal(values.getValues(g), values.getValues(g) + count * values.getInfo().ElementSize, was.getValues(g)))
          return false;
        for (int e = 0; values.getInfo().DataType == 1 && e < count; ++e) {
          if (param->getStringElement(g, e, lock) != was.getData().getString(qel::keyOfValue(was.getValues(g)[e])))
            return false;
        }
      }
    }
    return true;
  }
  static std::vector<unsigned char> exported(qel::CAudioParam* param, int group) {
    qel::CByteBuffer bytes;
    param->exportStorage(bytes, nullptr, group);
    return std::vector<unsigned char>(bytes.data(), bytes.data() + bytes.capacity());
  }
  static qel::CByteBuffer bytesOf(std::vector<unsigned char> const& from) {
    qel::CByteBuffer bytes;
    std::copy(from.begin(), from.end(), bytes.allocinit(int(from.size())));
    return bytes;
  }
  void restore(std::vector<std::vector<unsigned char>> const& state) const {
    for (int i = 0; i < kCount; ++i)
      FUZZ_CHECK(params[i]->importStorage(bytesOf(state[i]), nullptr, false, qel::CAudioParamDist(nullptr, nullptr, false), -1,
                                          -1, false) == 0);
  }
};

void dropHistory(CFuzzCore& core) {
  qel::CPtrKeeper<qel::CAudioParamUndoState*> dropped;
  qel::CPtrKeeper<qel::CAudioParamUndoState*> empty;
  core.InterfaceBase->swapUndoData(dropped, empty);
}

void throughInterfaceBase(uint8_t const* data, size_t size) {
  CFuzzCore& core = instance();
  static CWatched const watched(core);
  static std::vector<std::vector<unsigned char>> const initial = watched.state();
  for (int listener : {1, 2}) {
    qel::CParamInterfaceMessage open("create-undo-data");
    open.writeInt32(7).writeString(qel::CString("Fuzzed")).writeInt32(0).writeInt32(0);
    FUZZ_CHECK(command(core, open, nullptr, 0) == 0);
    auto const before = watched.state();
    qel::CParamInterfaceMessage change("change-param");
    change.writeInt32(listener).writeInt32(7);
    if (long err = command(core, change, data, size)) {
      qel::isError(err);
      FUZZ_CHECK(watched.state() == before);
      qel::CParamInterfaceMessage drop("remove-undo-data");
      drop.writeInt32(7);
      FUZZ_CHECK(command(core, drop, nullptr, 0) == 0);
      continue;
    }
    qel::CParamInterfaceMessage submit("submit-undo-data");
    submit.writeInt32(7).writeString(qel::CString());
    FUZZ_CHECK(command(core, submit, nullptr, 0) == 0);
    // Undo brings back every value the change touched (groups it added stay, empty).
    qel::CAudioParamUndoState const* history = core.InterfaceBase->State;
    if (history && history->Position == 1) {
      auto const after = watched.state();
      core.InterfaceBase->setUndoHistoryPos(0, true);
      FUZZ_CHECK(watched.sameGroupsAs(before));
      core.InterfaceBase->setUndoHistoryPos(1, true);
      FUZZ_CHECK(watched.sameGroupsAs(after));
    }
    dropHistory(core);
  }
  // The next input starts from the same values, with nothing left for the audio thread.
  watched.restore(initial);
  FUZZ_CHECK(watched.state() == initial);
  dropHistory(core);
  qel::CAudioParamCollector* collector = core.ProcessEnv.paramCollector;
  qel::CAudioEventList* pending = collector->takePendingEvents();
  FUZZ_CHECK(collector->distributeEvents(pending));
  collector->releaseEventList(pending);
}

// Whether the record in the input ends past element 4096 but within what a store may hold: such
// a change is valid and costs time in proportion to its length (a gap of 60000 strings is filled
// item by item, captured, queued, sent and undone), which would leave the fuzzer no time for the
// shapes of records. The header is read as the loader reads it; records beyond the store's limit
// are still followed, as the refusals are the point.
bool longButValid(uint8_t const* data, size_t size) {
  if (size < 12)
    return false;
  auto le32 = [data](int at) {
    return int32_t(uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 | uint32_t(data[at + 3]) << 24);
  };
  long long const end = (long long)le32(4) + le32(8);
  return le32(4) >= 0 && le32(8) >= 0 && end > 4096 && end <= qel::kMaxParamValues;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (longButValid(data, size))
    return 0;
  qel::CAudioParamChangeData::CLoader loader;
  qel::CAudioParamChangeData record;
  double const previous[2] = {1.0, 2.0};
  record.ElementCount = 1;
  record.Info.ElementSize = 2;
  record.Values = previous;
  std::vector<unsigned char> const before = storeRecord(record);

  throughInterfaceBase(data, size);

  qel::CMemoryReader reader(data, int(size));
  long err = loader.load(reader, record, nullptr);
  if (err) {
    qel::isError(err);
    FUZZ_CHECK(record.Values == previous && storeRecord(record) == before);
    return 0;
  }
  std::vector<unsigned char> const written = storeRecord(record);
  qel::CAudioParamChangeData::CLoader reloader;
  qel::CAudioParamChangeData again;
  qel::CMemoryReader rereader(written.data(), int(written.size()));
  FUZZ_CHECK(reloader.load(rereader, again, nullptr) == 0);
  FUZZ_CHECK(storeRecord(again) == written);

  // Applied to a store of its own layout (and, for a layout record, to an empty store).
  qel::CAudioParamStorage store;
  store.setInfo(record.Info);
  FUZZ_CHECK(store.setElements(record)); // memory is given: a record of any layout lands
  if (store.isDefined()) {
    qel::CWriteSeqBuffer out(256);
    FUZZ_CHECK(store.store(out, -1) == 0 || store.getGroupCount() == 0);
    std::vector<unsigned char> const stored = bytesOf(out);
    if (store.getGroupCount() > 0) {
      qel::CAudioParamStorage copy;
      copy.setInfo(record.Info);
      qel::CMemoryReader storedReader(stored.data(), int(stored.size()));
      FUZZ_CHECK(copy.load(storedReader) == 0);
    }
  }
  throughParameter(record);
  return 0;
}
