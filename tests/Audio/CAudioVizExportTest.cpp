// Two plug-in instances in one process sharing meters through the process-wide export slots.
//
// The slot table lives as long as the test program, so tests that run in one process (the whole
// suite under the comma locale) would meet each other's slots: each test uses slots and
// visualisation names of its own, and its editors unlisten before the instances go, as the
// audio interface does.

#include "Audio/CAudioVizCollector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/AudioTestSupport.h"
#include "Audio/CAudioEnv.h"
#include "Audio/HeapCounter.h"
#include "Audio/VizTestSupport.h"
#include "Core/ObjectTestSupport.h"
#include "Support/ErrorText.h"

namespace {

using qel::CAudioParam;
using qel::CAudioViz;
using qel::CAudioVizCollector;
using qel::CAudioVizData;
using qel::CAudioVizDataMeter;
using qel::CAudioVizSlot;
using qel::CAudioVizSlotManager;
using qel::CPtrKeeper;
using qel::CString;
using qeltest::firstLine;
using Bytes = std::vector<unsigned char>;

// One audio block's part of the plug-in core for one instance.
void block(CAudioVizCollector* c, qel::CAudioEnv* env) {
  CPtrKeeper<CAudioVizCollector::CAttachments*> changes;
  bool slotsChanged = false;
  {
    qel::CSyncKeeperSpin lock(env->spinLock);
    c->acquireLatestAttachments(changes, slotsChanged);
  }
  c->updateAttachments(changes, slotsChanged);
}

CAudioVizDataMeter* meter(int group, double level, double time = 1.0) {
  auto* m = new CAudioVizDataMeter;
  m->group = group;
  m->time = time;
  m->level1 = level;
  m->level2 = level / 2;
  return m;
}

// A "viz-data" payload: each block's name, and per record its tag, export slot, time and level.
struct Record {
  int tag;
  int slot;
  double time;
  double level;
};
struct Reply {
  double stamp = 0.0;
  std::vector<std::pair<std::string, std::vector<Record>>> blocks;
};

Reply parse(Bytes const& bytes) {
  Reply reply;
  qel::CMemoryReader reader(bytes.data(), int(bytes.size()));
  EXPECT_EQ(firstLine(reader.readDouble(reply.stamp)), "");
  for (;;) {
    int count = 0;
    EXPECT_EQ(firstLine(reader.readInt32(count)), "");
    if (count <= 0)
      break;
    CString name;
    EXPECT_EQ(firstLine(reader.readString(name)), "");
    std::vector<Record> records;
    for (int i = 0; i < count; ++i) {
      CPtrKeeper<CAudioVizData*> keeper;
      EXPECT_EQ(firstLine(CAudioVizData::createAndLoad(reader, keeper)), "");
      if (!keeper.Ptr)
        return reply;
      auto const* m = dynamic_cast<CAudioVizDataMeter const*>(keeper.Ptr);
      records.push_back({keeper->typeTag, keeper->exportSlot, keeper->time, m ? m->level1 : -1.0});
    }
    reply.blocks.emplace_back(qeltest::utf8(name), records);
  }
  EXPECT_EQ(reader.getRemaining(), 0);
  return reply;
}

Bytes requestBytes(CAudioVizCollector* c) {
  qel::CWriteSeqBuffer out(256);
  EXPECT_EQ(firstLine(c->requestVizData(out, 30.0)), "");
  return qeltest::bytesOf(out);
}

Reply request(CAudioVizCollector* c) { return parse(requestBytes(c)); }

// Little-endian bytes built by hand.
struct Payload {
  Bytes bytes;
  Payload& raw(void const* p, int n) {
    auto const* b = static_cast<unsigned char const*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
  Payload& i32(int32_t v) {
    for (int k = 0; k < 4; ++k)
      bytes.push_back(static_cast<unsigned char>(uint32_t(v) >> (8 * k)));
    return *this;
  }
  Payload& f64(double v) { return raw(&v, 8); }
  Payload& str(std::string const& s) {
    i32(int32_t(s.size()));
    return raw(s.data(), int(s.size()));
  }
};

// Instance A is the test support's "plugin"; B is "pluginB" beside it under the same shared root,
// with an audio environment and a parameter collector of its own.
class TwoInstances {
public:
  TwoInstances() {
    pluginB = qeltest::addPlain(inst.shared.get(), "pluginB");
    qel::CObject* made = nullptr;
    EXPECT_EQ(firstLine(pluginB->addChild(made, CString("audio:audio-env"), CString("audio-env"), false)), "");
    envB = dynamic_cast<qel::CAudioEnv*>(made);
    EXPECT_EQ(firstLine(pluginB->addChild(made, CString("audio:param-collector"), CString("param-collector"), false)), "");
    paramsB = dynamic_cast<qel::CAudioParamCollector*>(made);
    EXPECT_EQ(firstLine(paramsB->setAttribute(CString("env"), CString("^audio-env"), false)), "");
    EXPECT_EQ(firstLine(paramsB->init()), "");
  }
  ~TwoInstances() {
    // The editors unlisten, as the audio interface does when it goes.
    for (auto const& l : listens)
      l.first->detachExportViz(l.second.first, CString(l.second.second.c_str()));
  }
  TwoInstances(TwoInstances const&) = delete;
  TwoInstances& operator=(TwoInstances const&) = delete;

  // The export parameters of one instance: slot numbers and colours per group, instance name.
  void defineExport(qel::CAudioParamCollector* params, std::vector<double> const& slots, std::vector<double> const& colors,
                    char const* instanceName) {
    defineDoubles(params, "plugin.modMain.export-slots", slots);
    defineDoubles(params, "plugin.modMain.export-colors", colors);
    auto* info = new qel::CAudioParamInfo();
    info->Name = CString("plugin.modMain.instance-name");
    info->Info.DataType = 1;
    info->Info.IsSingleGroup = true;
    qel::CAudioParamData map;
    double const key = double(map.addString(CString(instanceName)));
    qel::CAudioParamChangeData change;
    change.Group = qel::CAudioParamStorage::kLayoutGroup;
    change.ElementCount = 1;
    change.EndOfGroup = true;
    change.Info = info->Info;
    change.Values = &key;
    change.Data = &map;
    EXPECT_TRUE(info->DefValues.setElements(change));
    inst.infos.push_back(info);
    params->getParam(info->Name)->assignParamInfo(info, nullptr, qeltest::queued());
  }
  void defineDoubles(qel::CAudioParamCollector* params, char const* name, std::vector<double> const& groups) {
    auto* info = qeltest::makeInfo(name, {{0.0}});
    inst.infos.push_back(info);
    CAudioParam* p = params->getParam(CString(name));
    p->assignParamInfo(info, nullptr, qeltest::queued());
    for (size_t g = 0; g < groups.size(); ++g)
      setGroup(p, int(g), groups[g]);
  }
  static void setGroup(CAudioParam* p, int group, double value) {
    p->setElements(qeltest::change(group, 0, {value}, true), nullptr, qeltest::queued());
  }

  CAudioVizCollector* build(qel::CObject* parent) {
    CAudioVizCollector* c = nullptr;
    EXPECT_EQ(firstLine(tree.build(c, kExport, "viz-collector", parent)), "");
    return c;
  }
  CAudioVizCollector* buildA() { return build(inst.plugin); }
  CAudioVizCollector* buildB() { return build(pluginB); }

  // An editor of `c` listens to `name` in a slot (undone when the fixture goes).
  void listen(CAudioVizCollector* c, int slot, char const* name) {
    c->attachExportViz(slot, CString(name));
    listens.push_back({c, {slot, name}});
  }
  void unlisten(CAudioVizCollector* c, int slot, char const* name) {
    c->detachExportViz(slot, CString(name));
    for (size_t i = 0; i < listens.size(); ++i) {
      if (listens[i].first == c && listens[i].second.first == slot && listens[i].second.second == name) {
        listens.erase(listens.begin() + long(i));
        break;
      }
    }
  }

  static CAudioVizSlotManager* manager() { return CAudioVizCollector::GlobalVizSlotManager.Ptr; }
  static std::string slotName(int slot) { return qeltest::utf8(manager()->slotNames[slot]); }
  double enableOf(qel::CAudioParamCollector* params, char const* name) {
    return params->getParam(CString((std::string(name) + "-enable").c_str()))->Values.getElementValue(0, 0, -1.0);
  }

  qeltest::Attrs const kExport = {{"env", "^audio-env"},
                                  {"param-collector", "^param-collector"},
                                  {"export-slot-param", "plugin.modMain.export-slots"},
                                  {"export-color-param", "plugin.modMain.export-colors"}};
  qeltest::Instance inst;
  qeltest::VizTree tree{true, &inst};
  qel::CObject* pluginB = nullptr;
  qel::CAudioEnv* envB = nullptr;
  qel::CAudioParamCollector* paramsB = nullptr;
  std::vector<std::pair<CAudioVizCollector*, std::pair<int, std::string>>> listens;
};

// The newest exported record of a name in a slot, or null.
CAudioVizSlot::CExportData* newestOf(CAudioVizSlot& slot, char const* name) {
  if (!slot.recordLists.Ptr)
    return nullptr;
  auto* node = slot.recordLists->findNode(CString(name));
  return node ? node->value.last : nullptr;
}

char const* const kOut = "plugin.modMain.modMeterOut";
char const* const kDiff = "plugin.modMain.modMeterIODiff";

TEST(CAudioVizExport, MeterOfOneInstanceReachesTheOtherInstancesEditor) {
  TwoInstances t;
  t.defineExport(t.inst.collector, {3.0}, {5.0}, "A");
  t.defineExport(t.paramsB, {}, {}, "B");
  CAudioVizCollector* a = t.buildA();
  CAudioVizCollector* b = t.buildB();
  ASSERT_NE(a->slotManager, nullptr);
  EXPECT_EQ(a->slotManager, b->slotManager);
  EXPECT_EQ(b->collectorId, a->collectorId + 1);
  EXPECT_EQ(TwoInstances::slotName(2), "3: A (1)|color=5");

  t.listen(b, 2, kOut);
  block(a, t.inst.env);
  ASSERT_EQ(a->routeSlots[0], &TwoInstances::manager()->slots[2]);
  EXPECT_EQ(a->routeSlotIndices[0], 2);
  EXPECT_EQ(a->routesInUse, 1);
  EXPECT_EQ(TwoInstances::manager()->slots[2].owner, a->collectorId);
  EXPECT_EQ(t.enableOf(t.inst.collector, kOut), 1.0);
  CAudioViz* viz = a->getViz(CString(kOut));
  EXPECT_EQ(viz->listeners, 1);
  EXPECT_EQ(viz->exportListeners, 1);
  EXPECT_EQ(viz->routeListeners[0], 1);

  a->submitVizData(viz, meter(0, 0.25, 3.5));
  EXPECT_TRUE(request(a).blocks.empty()); // nothing local
  {
    qel::CSyncKeeperSpin lock(t.envB->spinLock);
    t.envB->timeStamp = 7.25;
  }
  Payload expected;
  expected.f64(7.25).i32(1).str(kOut);
  expected.i32(0).i32(40).i32(0).i32(0).i32(0).f64(0.0).i32(2).f64(0.25).f64(0.125); // the 48-byte frame
  expected.i32(0);
  EXPECT_EQ(requestBytes(b), expected.bytes);
  EXPECT_EQ(requestBytes(b), Payload().f64(7.25).i32(0).bytes);
}

TEST(CAudioVizExport, ContestedSlotBelongsToTheFirstBlockButNamesFollowTheLastUpdate) {
  TwoInstances t;
  t.defineExport(t.inst.collector, {11.0}, {}, "A");
  t.defineExport(t.paramsB, {11.0}, {}, "B");
  CAudioVizCollector* a = t.buildA();
  EXPECT_EQ(TwoInstances::slotName(10), "11: A (1)|color=0");
  CAudioVizCollector* b = t.buildB();
  EXPECT_EQ(TwoInstances::slotName(10), "11: B (1)|color=0");

  // B's editor listens in the slot before anybody owns it: the change waits there.
  CAudioVizSlot& slot = TwoInstances::manager()->slots[10];
  auto pending = [&] {
    auto* node = slot.pendingChanges.Ptr ? slot.pendingChanges->findNode(CString(kOut)) : nullptr;
    return node ? node->value : 0;
  };
  int const before = pending(); // a test run before this one in the process may have left one
  t.listen(b, 10, kOut);
  EXPECT_EQ(pending(), before + 1);
  qeltest::EnableLog log(t.inst.param("plugin.modMain.modMeterOut-enable"));
  block(a, t.inst.env);
  EXPECT_EQ(log.values, std::vector<double>{1.0}); // merged in the block that acquired the slot
  EXPECT_EQ(slot.owner, a->collectorId);
  block(b, t.envB);
  EXPECT_EQ(b->routeSlots[0], nullptr);
  EXPECT_EQ(b->routeSlotIndices[0], 10);
  EXPECT_EQ(b->routesInUse, 0);
  EXPECT_EQ(slot.owner, a->collectorId);

  // Only export listeners: the record itself goes, nothing is queued locally.
  CAudioViz* viz = a->getViz(CString(kOut));
  CAudioVizDataMeter* record = meter(0, 0.5);
  a->submitVizData(viz, record);
  CAudioVizSlot::CExportData* moved = newestOf(slot, kOut);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->record.Ptr, record);
  EXPECT_TRUE(request(a).blocks.empty());
  // With a local listener too, a copy goes and the record stays for A's editor.
  a->attachViz(viz);
  block(a, t.inst.env);
  CAudioVizDataMeter* second = meter(0, 0.75);
  a->submitVizData(viz, second);
  CAudioVizSlot::CExportData* newest = newestOf(slot, kOut);
  ASSERT_NE(newest, nullptr);
  EXPECT_NE(newest->record.Ptr, second);
  EXPECT_EQ(newest->record->exportSlot, 10);
  Reply own = request(a);
  ASSERT_EQ(own.blocks.size(), 1u);
  EXPECT_EQ(own.blocks[0].second.size(), 1u);
  EXPECT_EQ(own.blocks[0].second[0].slot, -1);
  // A record whose group has no route stays local only.
  a->submitVizData(viz, meter(8, 0.1));
  a->submitVizData(viz, meter(-1, 0.1));
  EXPECT_EQ(request(a).blocks.at(0).second.size(), 2u);
  // B's editor gets both exported records, newest first.
  Reply got = request(b);
  ASSERT_EQ(got.blocks.size(), 2u);
  EXPECT_EQ(got.blocks[0].second[0].level, 0.75);
  EXPECT_EQ(got.blocks[1].second[0].level, 0.5);
  a->detachViz(viz);

  // A renames: its name is the slot's again.
  t.inst.param("plugin.modMain.instance-name")->setStringElement(0, 0, CString("A2"), nullptr, nullptr, qeltest::queued());
  EXPECT_EQ(TwoInstances::slotName(10), "11: A2 (1)|color=0");
}

TEST(CAudioVizExport, RecordForTwoConsumersStaysUntilCleanupWhenOneReads) {
  TwoInstances t;
  t.defineExport(t.inst.collector, {13.0}, {}, "A");
  t.defineExport(t.paramsB, {}, {}, "B");
  CAudioVizCollector* a = t.buildA();
  CAudioVizCollector* b = t.buildB();
  t.listen(b, 12, kOut);
  t.listen(b, 12, kOut);
  t.inst.env->time = 20.0;
  block(a, t.inst.env);
  CAudioViz* viz = a->getViz(CString(kOut));
  EXPECT_EQ(viz->routeListeners[0], 2);
  a->submitVizData(viz, meter(0, 0.5));
  EXPECT_EQ(request(b).blocks.size(), 1u);
  EXPECT_TRUE(request(b).blocks.empty()); // delivered once
  CAudioVizSlot& slot = TwoInstances::manager()->slots[12];
  CAudioVizSlot::CExportData* entry = newestOf(slot, kOut);
  ASSERT_TRUE(entry != nullptr);
  EXPECT_EQ(entry->consumers, 2);
  EXPECT_EQ(entry->delivered.getCount(), 1);
  t.inst.env->time = 20.5;
  block(a, t.inst.env);
  EXPECT_TRUE(newestOf(slot, kOut) == entry);
  t.inst.env->time = 20.8;
  block(a, t.inst.env);
  EXPECT_TRUE(newestOf(slot, kOut) == nullptr);

  // The last editor listener gone: A's visualisation is off and the slot's list goes.
  t.unlisten(b, 12, kOut);
  t.unlisten(b, 12, kOut);
  block(a, t.inst.env);
  EXPECT_EQ(viz->listeners, 0);
  EXPECT_EQ(t.enableOf(t.inst.collector, kOut), 0.0);
  EXPECT_EQ(slot.recordLists->findNode(CString(kOut)), nullptr);
  EXPECT_EQ(slot.attachmentCounts->findNode(CString(kOut)), nullptr);
}

TEST(CAudioVizExport, RouteMovingToAnotherSlotMovesTheListenerCounts) {
  TwoInstances t;
  t.defineExport(t.inst.collector, {3.0}, {}, "A");
  t.defineExport(t.paramsB, {}, {}, "B");
  CAudioVizCollector* a = t.buildA();
  CAudioVizCollector* b = t.buildB();
  t.listen(b, 2, kDiff);
  t.listen(b, 5, kDiff);
  t.listen(b, 5, kDiff);
  block(a, t.inst.env);
  CAudioViz* viz = a->getViz(CString(kDiff));
  EXPECT_EQ(viz->listeners, 1);
  EXPECT_EQ(viz->routeListeners[0], 1);

  TwoInstances::setGroup(t.inst.param("plugin.modMain.export-slots"), 0, 6.0);
  EXPECT_EQ(TwoInstances::slotName(5), "6: A (1)|color=0");
  EXPECT_TRUE(TwoInstances::slotName(2).empty());
  block(a, t.inst.env);
  EXPECT_EQ(a->routeSlots[0], &TwoInstances::manager()->slots[5]);
  EXPECT_TRUE(TwoInstances::manager()->slots[2].free);
  EXPECT_EQ(viz->listeners, 2);
  EXPECT_EQ(viz->exportListeners, 2);
  EXPECT_EQ(viz->routeListeners[0], 2);
  // Slot 2 keeps its count for a later owner.
  EXPECT_EQ((*TwoInstances::manager()->slots[2].attachmentCounts)[CString(kDiff)], 1);

  // Group 2 to nothing, and a number beyond the table is refused and exports nothing.
  TwoInstances::setGroup(t.inst.param("plugin.modMain.export-slots"), 0, 0.0);
  block(a, t.inst.env);
  EXPECT_EQ(a->routesInUse, 0);
  EXPECT_EQ(viz->listeners, 0);
  TwoInstances::setGroup(t.inst.param("plugin.modMain.export-slots"), 0, 49.0);
  block(a, t.inst.env);
  EXPECT_EQ(a->routeSlotIndices[0], -1);
  EXPECT_EQ(a->routesInUse, 0);
}

TEST(CAudioVizExport, CollectorWithoutExportSharesNothing) {
  // A collector without the export attribute has no slot manager: its editor's listeners in
  // slots are recorded but nothing arrives, and it names no slot.
  TwoInstances t;
  t.defineExport(t.inst.collector, {15.0}, {}, "A");
  CAudioVizCollector* a = t.buildA();
  CAudioVizCollector* b = nullptr;
  ASSERT_EQ(firstLine(t.tree.build(b, t.tree.kDescription, "viz-collector", t.pluginB)), "");
  EXPECT_EQ(b->slotManager, nullptr);
  t.listen(b, 14, kOut);
  block(a, t.inst.env);
  EXPECT_EQ(a->getViz(CString(kOut))->listeners, 0);
  a->submitVizData(a->getViz(CString(kOut)), meter(0, 0.5));
  EXPECT_TRUE(request(b).blocks.empty());
  qel::CWriteSeqBuffer names(256);
  ASSERT_EQ(firstLine(b->requestExportSlotNames(names)), "");
  EXPECT_EQ(qeltest::bytesOf(names), Payload().i32(0).bytes);
  // Out of the table: refused, nothing recorded.
  b->attachExportViz(48, CString(kOut));
  b->attachExportViz(-2, CString(kOut));
  EXPECT_EQ((*b->exportListenChanges)[CString(kOut)].getCount(), 1);
}

TEST(CAudioVizExport, AudioSidesMakeNoSystemHeapCallsOnceWarm) {
  TwoInstances t;
  t.defineExport(t.inst.collector, {31.0}, {}, "A");
  t.defineExport(t.paramsB, {32.0}, {}, "B");
  CAudioVizCollector* a = t.buildA();
  CAudioVizCollector* b = t.buildB();
  t.listen(b, 30, kOut);
  t.listen(a, 31, kOut);
  CAudioViz* vizA = a->getViz(CString(kOut));
  CAudioViz* vizB = b->getViz(CString(kOut));
  a->attachViz(vizA); // one local listener too, so that A copies
  double time = 0.0;
  std::vector<CAudioVizData*> forA, forB;
  forA.reserve(8);
  forB.reserve(8);
  auto make = [&] {
    for (int i = 0; i < 8; ++i) {
      forA.push_back(meter(0, 0.5));
      forB.push_back(meter(0, 0.25));
    }
  };
  // One block of both audio threads: listener changes, cleaning, then the exported records.
  auto audio = [&] {
    time += 0.01;
    t.inst.env->time = time;
    t.envB->time = time;
    block(a, t.inst.env);
    block(b, t.envB);
    for (CAudioVizData* r : forA)
      a->submitVizData(vizA, r);
    for (CAudioVizData* r : forB)
      b->submitVizData(vizB, r);
    forA.clear();
    forB.clear();
  };
  for (int round = 0; round < 200; ++round) {
    make();
    audio();
    request(a);
    request(b);
  }
  EXPECT_EQ(vizA->routeListeners[0], 1);
  EXPECT_EQ(vizB->routeListeners[0], 1);
  make();
  long const before = qeltest::heapCallCount();
  audio();
  EXPECT_EQ(qeltest::heapCallCount() - before, 0);
  Reply got = request(b);
  ASSERT_EQ(got.blocks.size(), 8u);
  EXPECT_EQ(got.blocks[0].second[0].slot, 30);
  request(a);
  a->detachViz(vizA);
}

TEST(CAudioVizExport, ConcurrentAudioThreadsAndRequestsShareSlots) {
  // Two audio threads export into each other's listened slots while one command thread requests
  // for both editors, listens and unlistens, and moves A's route between two slots. Whatever the
  // scheduling, every exported record that arrives came through a slot the editor listens to,
  // with time 0.0, and no reply is malformed.
  TwoInstances t;
  t.defineExport(t.inst.collector, {21.0}, {}, "A");
  t.defineExport(t.paramsB, {22.0}, {}, "B");
  CAudioVizCollector* a = t.buildA();
  CAudioVizCollector* b = t.buildB();
  t.listen(b, 20, kOut);
  t.listen(b, 22, kOut);
  t.listen(a, 21, kOut);
  // The audio threads run at least kBlocks blocks and until the command thread has made
  // kRequests requests, so that the threads overlap however they are scheduled; kMaxBlocks
  // bounds the work.
  constexpr int kBlocks = 3000;
  constexpr int kMaxBlocks = 400000;
  constexpr int kRequests = 200;
  std::atomic<int> running{2};
  std::atomic<int> requested{0};
  auto audio = [&](CAudioVizCollector* c, qel::CAudioEnv* env) {
    CAudioViz* viz = c->getViz(CString(kOut));
    for (int i = 1; i <= kMaxBlocks && (i <= kBlocks || requested.load() < kRequests); ++i) {
      env->time = i * 0.005;
      block(c, env);
      {
        qel::CSyncKeeperSpin lock(env->spinLock);
        env->timeStamp = env->time;
      }
      c->submitVizData(viz, meter(0, 0.5, env->time));
      c->submitVizData(viz, meter(i % 3 == 0 ? 9 : 0, 0.5, env->time));
    }
    --running;
  };
  std::thread audioA(audio, a, t.inst.env);
  std::thread audioB(audio, b, t.envB);
  int requests = 0;
  int received = 0;
  while (running.load() > 0) {
    requested = ++requests;
    if (requests % 16 == 0)
      TwoInstances::setGroup(t.inst.param("plugin.modMain.export-slots"), 0, requests % 32 == 0 ? 21.0 : 23.0);
    if (requests % 8 == 0) {
      t.listen(a, 21, kOut);
      t.unlisten(a, 21, kOut);
    }
    for (CAudioVizCollector* c : {a, b}) {
      Reply reply = request(c);
      for (auto const& blk : reply.blocks) {
        for (Record const& r : blk.second) {
          if (r.slot == -1)
            continue;
          ++received;
          EXPECT_EQ(r.time, 0.0);
          if (c == a)
            EXPECT_EQ(r.slot, 21);
          else
            EXPECT_TRUE(r.slot == 20 || r.slot == 22) << r.slot;
        }
      }
    }
  }
  audioA.join();
  audioB.join();
  EXPECT_GT(requests, 0);
  (void)received;
}

} // namespace
