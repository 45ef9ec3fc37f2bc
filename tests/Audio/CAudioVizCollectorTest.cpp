/*
 * Drives a CAudioVizCollector through both of its sides and compares what comes out. Listeners
 * attach and detach on the command side, but the change counts only once tree.block(c) has run, so
 * tests call it between attaching and submitting. Submitted records wait in the collector until
 * requestVizData serialises and removes them; request() wraps that call and parseReply() turns the
 * bytes back into names and record times. The environment is shared state: its timeStamp, written
 * here under spinLock, heads each reply, and its requestedVizRate receives the frame rate a
 * request passes in.
 */
#include "Audio/CAudioVizCollector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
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

using qel::CAudioViz;
using qel::CAudioVizCollector;
using qel::CAudioVizData;
using qel::CAudioVizDataMeter;
using qel::CPtrKeeper;
using qeltest::firstLine;
using Bytes = std::vector<unsigned char>;

using qeltest::EnableLog;
using qeltest::VizTree;

// Makes a record whose time serves as its identity in the assertions. The slot is set to 7 so that
// parseReply, which expects -1 after loading, shows that the slot number does not travel with the
// reply. Tests hand the pointer to submitVizData and never delete it themselves.
CAudioVizDataMeter* meterAt(double time, double level = 0.5) {
  auto* m = new CAudioVizDataMeter;
  m->time = time;
  m->level1 = level;
  m->level2 = level;
  m->exportSlot = 7;
  return m;
}

// A "viz-data" payload as the exchange reads it.
struct Reply {
  double stamp = 0.0;
  std::vector<std::pair<std::string, std::vector<double>>> blocks; // name, record times
  long size = 0;
};

// Reads the stamp, then blocks of a record count, a name and that many records, until a count of 0
// ends the list. A reply without records is therefore 8 bytes of stamp plus 4 of count, the size
// of 12 that several tests look for.
Reply parseReply(Bytes const& bytes) {
  Reply reply;
  reply.size = long(bytes.size());
  qel::CMemoryReader reader(bytes.data(), int(bytes.size()));
  EXPECT_EQ(firstLine(reader.readDouble(reply.stamp)), "");
  for (;;) {
    int count = 0;
    EXPECT_EQ(firstLine(reader.readInt32(count)), "");
    if (count == 0)
      break;
    qel::CString name;
    EXPECT_EQ(firstLine(reader.readString(name)), "");
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      CPtrKeeper<CAudioVizData*> keeper;
      EXPECT_EQ(firstLine(CAudioVizData::createAndLoad(reader, keeper)), "");
      // Without a loaded record the position of the next one is unknown, so parsing stops here and
      // the block being read is left out of the result.
      if (!keeper.Ptr)
        return reply;
      EXPECT_EQ(keeper->exportSlot, -1);
      times.push_back(keeper->time);
    }
    reply.blocks.emplace_back(qeltest::utf8(name), times);
  }
  // The zero count must be the last thing in the buffer; bytes left over would mean that writer
  // and reader disagree about the layout.
  EXPECT_EQ(reader.getRemaining(), 0);
  return reply;
}

// Each call consumes the pending records, so a test that needs several facts about one reply must
// keep the returned value instead of calling again.
Reply request(CAudioVizCollector* collector, double fps = 30.0) {
  qel::CWriteSeqBuffer out(256);
  EXPECT_EQ(firstLine(collector->requestVizData(out, fps)), "");
  return parseReply(qeltest::bytesOf(out));
}

TEST(CAudioVizCollector, InitFindsItsObjectsOrSaysWhy) {
  struct Case {
    qeltest::Attrs attrs;
    bool withEnableDef;
    char const* error; // the start of the first line; "" for success
  } const cases[] = {
      {{{"env", "^audio-env"}, {"param-collector", "^param-collector"}}, true, ""},
      {{{"env", "^audio-env"}, {"param-collector", "^param-collector"}}, false, "Unable to find object 'audio.param-enable-viz'"},
      {{{"param-collector", "^param-collector"}}, true, "Object name attribute 'env' cannot be empty."},
      {{{"env", "^nowhere"}, {"param-collector", "^param-collector"}}, true, "Name attribute 'env' refers to a non-existent object"},
      {{{"env", "^param-collector"}, {"param-collector", "^param-collector"}}, true, "Name attribute 'env' refers to object"},
      {{{"env", "^audio-env"}}, true, "Object name attribute 'param-collector' cannot be empty."},
      {{{"env", "^audio-env"}, {"param-collector", "^audio-env"}}, true, "Name attribute 'param-collector' refers to object"},
  };
  int n = 0;
  for (auto const& c : cases) {
    VizTree tree(c.withEnableDef);
    CAudioVizCollector* collector = nullptr;
    std::string line = firstLine(tree.build(collector, c.attrs, ("viz" + std::to_string(++n)).c_str()));
    // Only as many characters as the case lists are compared, so the expected text can stop before
    // details such as object names.
    EXPECT_EQ(line.substr(0, std::strlen(c.error)), c.error) << line;
    if (!*c.error) {
      EXPECT_EQ(collector->env, tree.inst.env);
      EXPECT_EQ(collector->paramCollector, tree.inst.collector);
      EXPECT_EQ(collector->enableDef, tree.enableDef);
      EXPECT_EQ(collector->slotManager, nullptr);
    }
  }
}

TEST(CAudioVizCollector, FreshCollectorHasTheInitialValues) {
  VizTree tree;
  CAudioVizCollector* c = tree.make();
  for (int i = 0; i < CAudioVizCollector::kRouteCount; ++i) {
    EXPECT_EQ(c->routeSlotIndices[i], -1);
    EXPECT_EQ(c->routeSlots[i], nullptr);
  }
  EXPECT_TRUE(c->exportSlotsChanged);
  EXPECT_EQ(c->routesInUse, 0);
  CAudioViz* viz = c->getViz(qel::CString("plugin.modMain.modMeterOut"));
  // getViz hands out one object per name. Listener counts live on that object, so callers using
  // the same name share them.
  EXPECT_EQ(viz, c->getViz(qel::CString("plugin.modMain.modMeterOut")));
  EXPECT_NE(viz, c->getViz(qel::CString("plugin.modMain.modMeterIODiff")));
  EXPECT_EQ(viz->collector, c);
  EXPECT_EQ(qeltest::utf8(*viz->name), "plugin.modMain.modMeterOut");
  EXPECT_EQ(viz->listeners, 0);
}

TEST(CAudioVizCollector, EnableParameterFollowsTheListeners) {
  VizTree tree;
  CAudioVizCollector* c = tree.make();
  CAudioViz* viz = c->getViz(qel::CString("plugin.modMain.modMeterOut"));
  // The parameter exists without a description until the first listener gives it the shared one.
  qel::CAudioParam* param = tree.inst.param("plugin.modMain.modMeterOut-enable");
  // The log is created before the first attach, so that the very first switch to 1.0 is recorded
  // too.
  EnableLog log(param);
  using Values = std::vector<double>;
  auto value = [&] { return param->Values.getElementValue(0, 0, -1.0); };

  c->attachViz(viz);
  tree.block(c);
  EXPECT_EQ(log.values, (Values{1.0}));
  EXPECT_EQ(param->getInfo(), &tree.enableDef->Info);
  EXPECT_EQ(value(), 1.0);
  // Takes the count from 1 to 2, and the detach below back to 1. The parameter is written only
  // when the count leaves or reaches 0, so the log keeps its single entry.
  c->attachViz(viz);
  tree.block(c);
  c->detachViz(viz);
  tree.block(c);
  EXPECT_EQ(log.values, (Values{1.0}));
  EXPECT_EQ(viz->listeners, 1);
  c->detachViz(viz);
  tree.block(c);
  EXPECT_EQ(log.values, (Values{1.0, 0.0}));
  EXPECT_EQ(value(), 0.0);
  for (void const* origin : log.origins)
    EXPECT_EQ(origin, static_cast<void const*>(c));
  // The changes reach the audio side as events, as every parameter change does.
  EXPECT_GT(tree.inst.pendingCount(), 0);

  // Within one block an attach and a detach cancel out and switch nothing; a detach of nobody
  // leaves the count at 0.
  c->attachViz(viz);
  c->detachViz(viz);
  tree.block(c);
  c->detachViz(viz);
  tree.block(c);
  EXPECT_EQ(log.values.size(), 2u);
  EXPECT_EQ(viz->listeners, 0);
  // Two listens in one block switch on once.
  c->attachViz(viz);
  c->attachViz(viz);
  tree.block(c);
  EXPECT_EQ(log.values, (Values{1.0, 0.0, 1.0}));
  EXPECT_EQ(viz->listeners, 2);
}

TEST(CAudioVizCollector, EnableParameterOfAnotherDescriptionKeepsIt) {
  // A description that defines the enable parameter itself wins over the shared prototype.
  VizTree tree;
  CAudioVizCollector* c = tree.make();
  qel::CAudioParam* param = tree.inst.defined("plugin.modMain.modMeterIODiff-enable", {{0.0}}, qeltest::doubles(1, true, true));
  // Remembered before the first attach, because that is the moment when a parameter without a
  // description would be given the shared one.
  qel::CAudioParamInfo const* own = param->getInfo();
  CAudioViz* viz = c->getViz(qel::CString("plugin.modMain.modMeterIODiff"));
  c->attachViz(viz);
  tree.block(c);
  EXPECT_EQ(param->getInfo(), own);
  EXPECT_EQ(param->Values.getElementValue(0, 0, -1.0), 1.0);
}

TEST(CAudioVizCollector, EmptyReplyIsTwelveBytesAfterItsName) {
  VizTree tree;
  CAudioVizCollector* c = tree.make();
  {
    // The stamp is shared with the audio side, so it is written only while the environment's spin
    // lock is held.
    qel::CSyncKeeperSpin lock(tree.inst.env->spinLock);
    tree.inst.env->timeStamp = 2.5;
  }
  qel::CWriteSeqBuffer out(256);
  ASSERT_EQ(firstLine(out.writeString(qel::CString("viz-data"))), "");
  ASSERT_EQ(firstLine(c->requestVizData(out, 30.0)), "");
  Bytes expected;
  qeltest::putString(expected, "viz-data");
  qeltest::putDouble(expected, 2.5);
  qeltest::putInt(expected, 0);
  EXPECT_EQ(qeltest::bytesOf(out), expected);
  // The eight-letter name takes 12 bytes with its length, and the empty reply another 12: 8 for
  // the stamp and 4 for the zero count.
  EXPECT_EQ(expected.size(), 12u + 12u);
}

TEST(CAudioVizCollector, ReplyHoldsTheNewest1024RecordsPerVisualisation) {
  VizTree tree;
  CAudioVizCollector* c = tree.make();
  CAudioViz* out = c->getViz(qel::CString("plugin.modMain.modMeterOut"));
  CAudioViz* diff = c->getViz(qel::CString("plugin.modMain.modMeterIODiff"));
  c->attachViz(out);
  c->attachViz(diff);
  tree.block(c);
  // One record more than the limit: time 1 is pushed out, so entry 0 of the reply is 2 and entry
  // 1023 is 1025.
  for (int i = 1; i <= 1025; ++i)
    c->submitVizData(out, meterAt(i));
  // The limit applies to each visualisation separately, so the overflow above must not cost this
  // one its only record.
  c->submitVizData(diff, meterAt(0.5));
  Reply reply = request(c);
  ASSERT_EQ(reply.blocks.size(), 2u);
  // Blocks are matched by name, so the test does not depend on the order in which the
  // visualisations are written.
  for (auto const& block : reply.blocks) {
    if (block.first == "plugin.modMain.modMeterOut") {
      ASSERT_EQ(block.second.size(), 1024u);
      for (int i = 0; i < 1024; ++i)
        EXPECT_EQ(block.second[size_t(i)], i + 2.0);
    } else {
      EXPECT_EQ(block.first, "plugin.modMain.modMeterIODiff");
      EXPECT_EQ(block.second, std::vector<double>{0.5});
    }
  }
  // Taken by the request: the next one is empty.
  EXPECT_EQ(request(c).size, 12);
}

TEST(CAudioVizCollector, RecordsNobodyListensToAreDropped) {
  VizTree tree;
  CAudioVizCollector* c = tree.make();
  CAudioViz* viz = c->getViz(qel::CString("plugin.modMain.modMeterOut"));
  c->submitVizData(viz, meterAt(1.0));
  // An export listener alone brings nothing while export is off.
  c->attachExportViz(3, qel::CString("plugin.modMain.modMeterOut"));
  tree.block(c);
  c->submitVizData(viz, meterAt(2.0));
  EXPECT_EQ(request(c).size, 12);
  ASSERT_NE(c->exportListenChanges.Ptr, nullptr);
  auto const& pairs = (*c->exportListenChanges)[qel::CString("plugin.modMain.modMeterOut")];
  ASSERT_EQ(pairs.getCount(), 1);
  EXPECT_EQ(pairs[0].First, 3);
  EXPECT_EQ(pairs[0].Second, 1);
  // Listened, then unlistened before the record arrives.
  c->attachViz(viz);
  tree.block(c);
  // Accepted while someone listens, this record stays pending through the detach that follows.
  // Listening is decided on submission, not on request, so 3.0 is delivered and 4.0 is not.
  c->submitVizData(viz, meterAt(3.0));
  c->detachViz(viz);
  tree.block(c);
  c->submitVizData(viz, meterAt(4.0));
  Reply reply = request(c);
  ASSERT_EQ(reply.blocks.size(), 1u);
  EXPECT_EQ(reply.blocks[0].second, std::vector<double>{3.0});
}

TEST(CAudioVizCollector, ClearDropsPendingRecords) {
  VizTree tree;
  CAudioVizCollector* c = tree.make();
  CAudioViz* viz = c->getViz(qel::CString("plugin.modMain.modMeterOut"));
  c->attachViz(viz);
  tree.block(c);
  c->submitVizData(viz, meterAt(1.0));
  c->clear();
  EXPECT_EQ(request(c).size, 12);
  // Clearing removes records but not listeners: this one arrives without a new attach.
  c->submitVizData(viz, meterAt(2.0));
  EXPECT_EQ(request(c).blocks.size(), 1u);
}

TEST(CAudioVizCollector, ExportSlotNamesAreEmptyWithoutExport) {
  VizTree tree;
  CAudioVizCollector* c = tree.make();
  qel::CWriteSeqBuffer out(256);
  ASSERT_EQ(firstLine(c->requestExportSlotNames(out)), "");
  // The reply is four zero bytes rather than an empty buffer, so a reader still finds something to
  // read.
  EXPECT_EQ(qeltest::bytesOf(out), (Bytes{0, 0, 0, 0}));
}

TEST(CAudioVizCollector, RequestedFrameRateMustFitTheSampleRate) {
  double const inf = std::numeric_limits<double>::infinity();
  struct Case {
    double fps;
    // Accepted rates are above 0 and at most the sample rate: 44100.0 is stored, 44100.5 is not. A
    // rejected value, infinity and NaN included, leaves the earlier rate in place.
    double stored;
  } const cases[] = {{60.0, 60.0}, {44100.0, 44100.0}, {0.5, 0.5},         {0.0, 25.0},
                     {-30.0, 25.0}, {44100.5, 25.0},    {inf, 25.0},         {std::nan(""), 25.0}};
  VizTree tree;
  CAudioVizCollector* c = tree.make();
  for (auto const& k : cases) {
    // Reset for each case, so that a rejected rate shows up as 25 and not as the rate stored by
    // the case before.
    tree.inst.env->requestedVizRate = 25.0;
    request(c, k.fps);
    EXPECT_EQ(tree.inst.env->requestedVizRate, k.stored) << k.fps;
  }
}

TEST(CAudioVizCollector, AudioSideMakesNoSystemHeapCallsOnceWarm) {
  VizTree tree;
  CAudioVizCollector* c = tree.make();
  CAudioViz* viz = c->getViz(qel::CString("plugin.modMain.modMeterOut"));
  c->attachViz(viz);
  tree.block(c);
  std::vector<CAudioVizData*> records;
  auto cycle = [&] {
    for (CAudioVizData* r : records)
      c->submitVizData(viz, r);
    records.clear();
    tree.block(c);
  };
  // The warm-up uses the same 40 records per cycle as the measured run, so buffers that grow on
  // first use have reached their size before counting starts.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 40; ++i)
      records.push_back(meterAt(i));
    cycle();
    request(c);
  }
  // The records are allocated before the counter is read, because meterAt uses new and would
  // otherwise be counted against the audio side.
  for (int i = 0; i < 40; ++i)
    records.push_back(meterAt(i));
  long const before = qeltest::heapCallCount();
  cycle();
  EXPECT_EQ(qeltest::heapCallCount() - before, 0);
  request(c);
}

TEST(CAudioVizCollector, ConcurrentSubmitsAndRequestsDeliverEveryRecordOnceInOrder) {
  // An audio thread takes the listener changes and submits numbered records while the command
  // thread listens, unlistens and requests. Whatever the scheduling, a reply holds each record at
  // most once, in submission order, and the stamps never go back.
  VizTree tree;
  CAudioVizCollector* c = tree.make();
  CAudioViz* viz = c->getViz(qel::CString("plugin.modMain.modMeterOut"));
  c->attachViz(viz);
  constexpr int kRecords = 20000;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (int i = 1; i <= kRecords; ++i) {
      // Runs at i = 1, 17, 33 and so on, so the first block takes in the initial attach before any
      // record is submitted. The lock ends with this scope and is not held during submitVizData.
      if (i % 16 == 1) {
        tree.block(c);
        qel::CSyncKeeperSpin lock(tree.inst.env->spinLock);
        tree.inst.env->timeStamp = i;
      }
      c->submitVizData(viz, meterAt(i));
    }
    done = true;
  });
  double lastTime = 0.0;
  double lastStamp = 0.0;
  int requests = 0;
  bool finished = false;
  while (!finished) {
    // Read before the request, so that one full request still follows once the audio thread is
    // done and collects what it submitted last.
    finished = done.load();
    if (++requests % 8 == 0) {
      // Attaching first keeps the count from falling to 0: a block that lands between the two
      // calls sees 2 listeners, and a later one sees 1 again.
      c->attachViz(viz);
      c->detachViz(viz);
    }
    Reply reply = request(c);
    EXPECT_GE(reply.stamp, lastStamp);
    lastStamp = reply.stamp;
    ASSERT_LE(reply.blocks.size(), 1u);
    if (!reply.blocks.empty()) {
      EXPECT_LE(reply.blocks[0].second.size(), size_t(CAudioVizCollector::kMaxPending));
      for (double t : reply.blocks[0].second) {
        // Strictly greater rules out both repeats and reordering, and lastTime carries over from
        // one reply to the next. Gaps are allowed, since records beyond the pending limit are
        // dropped when requests lag behind.
        EXPECT_GT(t, lastTime);
        lastTime = t;
      }
    }
  }
  audio.join();
  // Listener changes made after the audio thread's last block wait for the next one.
  tree.block(c);
  EXPECT_EQ(viz->listeners, 1);
}

} // namespace
