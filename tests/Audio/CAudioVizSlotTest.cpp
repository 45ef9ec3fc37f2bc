#include "Audio/CAudioVizSlot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioTestSupport.h"
#include "Support/ErrorText.h"

// The slot table on a manager of the test's own (the process-wide one belongs to the collectors).

namespace {

using qel::CAudioVizDataMeter;
using qel::CAudioVizSlot;
using qel::CAudioVizSlotManager;
using qel::CString;
using Bytes = std::vector<unsigned char>;

CString const kName("plugin.modMain.modMeterOut");

std::unique_ptr<CAudioVizSlotManager> makeManager() { return std::make_unique<CAudioVizSlotManager>(); }

// The pending change of a name, or "none".
std::string pendingOf(CAudioVizSlot& slot, CString const& name) {
  if (!slot.pendingChanges.Ptr)
    return "none";
  auto* node = slot.pendingChanges->findNode(name);
  return node ? std::to_string(node->value) : "none";
}

std::vector<double> entryTimes(CAudioVizSlot& slot, CString const& name) {
  std::vector<double> times;
  if (!slot.recordLists.Ptr)
    return times;
  auto* node = slot.recordLists->findNode(name);
  if (node == nullptr)
    return times;
  for (auto* e = node->value.first; e; e = e->next)
    times.push_back(e->time);
  return times;
}

TEST(CAudioVizSlot, AcquireIsExclusiveAndReleaseKeepsTheListenerCounts) {
  auto m = makeManager();
  CAudioVizSlot* slot = m->acquireExportSlot(2, 1);
  ASSERT_EQ(slot, &m->slots[2]);
  EXPECT_FALSE(slot->free);
  EXPECT_EQ(slot->owner, 1);
  EXPECT_EQ(m->acquireExportSlot(2, 2), nullptr);
  EXPECT_EQ(slot->owner, 1);
  // The owner merges a listener and exports a record; release drops the record, not the count.
  slot->mergeAttachmentCount(kName, 2);
  EXPECT_TRUE(slot->submitVizData(kName, new CAudioVizDataMeter, 1.0, 2));
  slot->release();
  EXPECT_TRUE(slot->free);
  EXPECT_EQ(slot->owner, -1);
  EXPECT_EQ(slot->recordLists.Ptr, nullptr);
  ASSERT_EQ(m->acquireExportSlot(2, 2), slot);
  EXPECT_EQ(slot->owner, 2);
  ASSERT_NE(slot->attachmentCounts.Ptr, nullptr);
  EXPECT_EQ((*slot->attachmentCounts)[kName], 2);
  // Indices without a slot.
  for (int index : {-1, 48, 1000})
    EXPECT_EQ(m->acquireExportSlot(index, 3), nullptr) << index;
}

TEST(CAudioVizSlot, BusyMutexMakesTheAudioSideGiveUpNotWait) {
  auto m = makeManager();
  CAudioVizSlot& slot = m->slots[5];
  slot.mutex.acquire();
  bool busy = false;
  // The try-locks are recursive on this thread, so a second thread holds the mutex here.
  std::thread other([&] {
    EXPECT_EQ(m->acquireExportSlot(5, 1, &busy), nullptr);
    EXPECT_FALSE(slot.submitVizData(kName, new CAudioVizDataMeter, 1.0, 1));
    EXPECT_FALSE(slot.cleanup(10.0));
    EXPECT_FALSE(slot.tryRemoveRecordList(kName));
  });
  other.join();
  slot.mutex.release();
  EXPECT_TRUE(busy);
  EXPECT_TRUE(slot.free);
  EXPECT_EQ(slot.recordLists.Ptr, nullptr);
}

TEST(CAudioVizSlot, PendingListenerChangesCancelOut) {
  auto m = makeManager();
  m->attachViz(3, kName);
  EXPECT_EQ(pendingOf(m->slots[3], kName), "1");
  m->detachViz(3, kName);
  EXPECT_EQ(pendingOf(m->slots[3], kName), "none");
  m->detachViz(4, kName);
  EXPECT_EQ(pendingOf(m->slots[4], kName), "-1");
  // The owner takes the whole map at once.
  CAudioVizSlot::CNameCounts* taken = m->slots[4].tryTakePendingChanges();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ((*taken)[kName], -1);
  delete taken;
  EXPECT_EQ(m->slots[4].tryTakePendingChanges(), nullptr);
  // Indices without a slot are refused and change nothing.
  m->attachViz(48, kName);
  m->detachViz(-1, kName);
  for (CAudioVizSlot& slot : m->slots)
    EXPECT_EQ(pendingOf(slot, kName), "none");
}

TEST(CAudioVizSlot, CleanupDropsRecordsOlderThanThreeQuartersOfASecond) {
  auto m = makeManager();
  CAudioVizSlot* slot = m->acquireExportSlot(0, 1);
  ASSERT_NE(slot, nullptr);
  CString const other("plugin.modMain.modMeterIODiff");
  for (double t : {9.0, 9.2, 9.25, 9.9})
    slot->submitVizData(kName, new CAudioVizDataMeter, t, 1);
  slot->submitVizData(other, new CAudioVizDataMeter, 9.1, 1);
  EXPECT_TRUE(slot->cleanup(10.0));
  EXPECT_EQ(entryTimes(*slot, kName), (std::vector<double>{9.25, 9.9}));
  ASSERT_NE(slot->recordLists.Ptr, nullptr);
  auto* kept = slot->recordLists->findNode(kName);
  ASSERT_TRUE(kept != nullptr && kept->value.first != nullptr);
  EXPECT_EQ(kept->value.first->previous, nullptr);
  // A list whose entries all went stays, empty.
  auto* emptied = slot->recordLists->findNode(other);
  ASSERT_NE(emptied, nullptr);
  EXPECT_EQ(emptied->value.first, nullptr);
  EXPECT_EQ(emptied->value.last, nullptr);
  EXPECT_TRUE(slot->cleanup(11.0));
  EXPECT_TRUE(entryTimes(*slot, kName).empty());
}

TEST(CAudioVizSlot, NamesKeepTheirOwnersAndCountChanges) {
  auto m = makeManager();
  EXPECT_TRUE(m->changeSlotName(7, CString("8: A (1)|color=0"), 1));
  EXPECT_EQ(m->namesVersion, 1);
  // The same name: no change, but the owner is recorded.
  EXPECT_FALSE(m->changeSlotName(7, CString("8: A (1)|color=0"), 4));
  EXPECT_EQ(m->namesVersion, 1);
  EXPECT_EQ(m->nameOwners[7], 4);

  qel::CMap<int, CString> names;
  names[1] = CString("2: B (1)|color=0");
  names[7] = CString("8: B (2)|color=0"); // taken over from owner 4
  EXPECT_TRUE(m->updateSlotNames(names, 2));
  EXPECT_EQ(m->namesVersion, 2);
  EXPECT_EQ(m->nameOwners[7], 2);
  EXPECT_FALSE(m->updateSlotNames(names, 2));
  EXPECT_EQ(m->namesVersion, 2);
  // A map with an index outside the table is refused whole.
  qel::CMap<int, CString> bad;
  bad[3] = CString("4: B");
  bad[48] = CString("49: B");
  EXPECT_FALSE(m->updateSlotNames(bad, 2));
  EXPECT_TRUE(m->slotNames[3].isEmpty());
  EXPECT_EQ(m->namesVersion, 2);
  EXPECT_FALSE(m->changeSlotName(48, CString("x"), 2));
  // An empty map clears every name of its owner, once.
  EXPECT_TRUE(m->updateSlotNames(qel::CMap<int, CString>(), 2));
  EXPECT_EQ(m->namesVersion, 3);
  EXPECT_TRUE(m->slotNames[1].isEmpty());
  EXPECT_TRUE(m->slotNames[7].isEmpty());
  EXPECT_EQ(m->nameOwners[7], -1);
  EXPECT_FALSE(m->updateSlotNames(qel::CMap<int, CString>(), 2));
  EXPECT_EQ(m->namesVersion, 3);
}

// The payload built by hand: little-endian 32-bit integers, strings as byte count and bytes.
struct Payload {
  Bytes bytes;
  Payload& i32(int32_t v) {
    for (int k = 0; k < 4; ++k)
      bytes.push_back(static_cast<unsigned char>(uint32_t(v) >> (8 * k)));
    return *this;
  }
  Payload& str(std::string const& s) {
    i32(int32_t(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
};

TEST(CAudioVizSlot, NamesPayloadListsNamedSlotsInOrder) {
  auto m = makeManager();
  qel::CWriteSeqBuffer none(256);
  ASSERT_EQ(qeltest::firstLine(m->requestExportSlotNames(none)), "");
  EXPECT_EQ(qeltest::bytesOf(none), Payload().i32(0).bytes);

  m->changeSlotName(4, CString("5: A (1)|color=3"), 1);
  m->changeSlotName(1, CString("2: B (2)|color=0"), 2);
  qel::CWriteSeqBuffer out(256);
  ASSERT_EQ(qeltest::firstLine(m->requestExportSlotNames(out)), "");
  EXPECT_EQ(qeltest::bytesOf(out), Payload().i32(2).i32(1).str("2: B (2)|color=0").i32(4).str("5: A (1)|color=3").bytes);
}

} // namespace
