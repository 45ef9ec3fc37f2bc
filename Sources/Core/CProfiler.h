#pragma once
// Two development aids. The benchmark slots are five process-wide accumulators of call counts
// and processor ticks that report themselves in the log when the library is unloaded. The
// profiler list gives every profiled name a stable integer id, kept in a text file of "id;name"
// lines in the user's data folder.

#include <cstdint>

#include "Core/CFile.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CSystem.h"

namespace qel {

// Processor ticks per second, for turning ticks into time.
constexpr double BenchmarkPerfFrequency = 2530000000.0;

class CBenchmarkSlot {
public:
  // Writes the slot's report to the log when it counted any call.
  ~CBenchmarkSlot();

  // Counts one call that took the given ticks.
  void addCall(uint64_t ticks) {
    ++CallCount;
    Ticks += ticks;
  }
  // The report line of the slot under the index into the buffer ("" without calls); the length.
  int formatReport(int index, char* buffer, int size) const;
  // Writes the report line to the log when the slot counted any call.
  void report(int index) const;

  uint64_t CallCount = 0;
  uint64_t Ticks = 0;
};

constexpr int kBenchmarkSlotCount = 5;
extern CBenchmarkSlot BenchmarkSlots[kBenchmarkSlotCount];

// Measures the time from its construction to its destruction as one call of a slot.
class CBenchmarkScope {
public:
  explicit CBenchmarkScope(CBenchmarkSlot& slot) : m_slot(slot) { CSystem::getClock(m_start); }
  CBenchmarkScope(CBenchmarkScope const&) = delete;
  CBenchmarkScope& operator=(CBenchmarkScope const&) = delete;
  ~CBenchmarkScope() { m_slot.addCall(uint64_t(CSystem::getClockDiffSec(m_start) * BenchmarkPerfFrequency + 0.5)); }

private:
  CBenchmarkSlot& m_slot;
  TClock m_start = 0;
};

class CProfilerList {
public:
  // Milliseconds between two attempts at the list file's lock.
  static constexpr int kLockRetryMs = 10;

  CProfilerList() = default;
  CProfilerList(CProfilerList const&) = delete;
  CProfilerList& operator=(CProfilerList const&) = delete;
  // Closes a held file; a failure is written to the log.
  ~CProfilerList();

  // Reads the list file. With a wait of 0 or more (milliseconds to wait for the lock) the file
  // stays open and locked for the next store; with a negative wait the lock is waited for without
  // a time-out and the file is closed when reading ends.
  long load(int wait);
  // Writes the whole table back, in ascending id order.
  long store();
  // The name's id; a new name gets the highest id + 1.
  int getId(CString const& name);

  int getHighestId() const { return HighestId; }
  int getCount() const { return IdsByName.getCount(); }
  // Whether load kept the list file open and locked.
  bool isFileHeld() const { return HeldFile != nullptr; }

  // The list file: "Quelmar/profiler.lst" in $XDG_DATA_HOME, else in $HOME/.local/share (a
  // variable that is not an absolute path counts as unset). False when neither gives a folder.
  static bool getListPath(CString& path);

  int32_t HighestId = -1;
  CFileReader* HeldFile = nullptr;
  CMap<int, CString const*> NamesById;
  CMap<CString, int> IdsByName;

private:
  void releaseHeldFile();
  // Adds one entry read from the file.
  void enter(int id, CString const& name);
  // The list file's path, with its folder created.
  long prepareListPath(CString& path);
};

} // namespace qel
