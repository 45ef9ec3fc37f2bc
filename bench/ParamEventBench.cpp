// Parameter changes on their way to the audio thread: 8 parameters of 2 groups of 4 doubles, each
// with one subscribing "process" that applies what it receives. "add_merged" queues changes while
// the host does not process (each merges into the queued event of its group); "add_processing"
// queues them while it processes (each its own event); "distribute" is the audio thread's part of
// a chunk for a list of that many events: taking the list, distributing it, releasing it, and
// the processes applying their lists. The counter "ns_per_event" is the time per change.

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kParams = 8;

struct Process {
  qel::CAudioEventList events;
  qel::CAudioParamStorage store;
  bool dirty = false;
  qel::CAudioParamSubscriber* subscription = nullptr;
};

class Bench {
public:
  Bench() {
    collector = static_cast<qel::CAudioParamCollector*>(qel::CAudioParamCollector::create());
    collector->Env = &env;
    info.Name = qel::CString("bench");
    double const zeros[4] = {0, 0, 0, 0};
    for (int g = 0; g < 2; ++g) {
      qel::CAudioParamChangeData c;
      c.Group = g == 0 ? 9999 : g;
      c.ElementCount = 4;
      c.EndOfGroup = true;
      c.Values = zeros;
      if (!info.DefValues.setElements(c))
        std::abort(); // memory is given here: a refusal would measure something else
    }
    for (int i = 0; i < kParams; ++i) {
      params[i] = collector->getParam(qel::CString(("plugin.p" + std::to_string(i)).c_str()));
      params[i]->assignParamInfo(&info, nullptr, qel::CAudioParamDist(nullptr, nullptr, false));
      processes[i].subscription =
          params[i]->registerSubscriber(&processes[i].events, &processes[i].store, &processes[i].dirty, -1, -1);
    }
    chunk();
  }
  ~Bench() {
    for (int i = 0; i < kParams; ++i)
      params[i]->unregisterSubscriber(processes[i].subscription);
    collector->release();
  }

  void setProcessing(bool on) {
    qel::CSyncKeeperSpin keep(env.spinLock);
    env.isProcessing = on;
  }
  void change(int n) {
    qel::CAudioParamChangeData c;
    c.Group = n & 1;
    c.FirstElement = (n >> 1) & 3;
    c.ElementCount = 1;
    value = value + 1.0;
    c.Values = &value;
    params[(n >> 3) % kParams]->setElements(c, nullptr, qel::CAudioParamDist(nullptr, nullptr, false));
  }
  void chunk() {
    qel::CAudioEventList* list = collector->takePendingEvents();
    if (!collector->distributeEvents(list))
      std::abort(); // memory is given here: a refusal would measure something else
    collector->releaseEventList(list);
    for (Process& p : processes) {
      for (qel::CAudioEventListItem* item = p.events.getHead(); item; item = item->next)
        if (!p.store.setElements(item->event->Change))
          std::abort();
      p.events.clear();
    }
  }

  qel::CAudioEnv env;
  qel::CAudioParamInfo info;
  qel::CAudioParamCollector* collector = nullptr;
  qel::CAudioParam* params[kParams] = {};
  Process processes[kParams];
  double value = 0.0;
};

void perEvent(benchmark::State& state, int events) {
  state.counters["ns_per_event"] =
      benchmark::Counter(events * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void addMerged(benchmark::State& state) {
  int const events = int(state.range(0));
  Bench bench;
  for (auto _ : state) {
    for (int n = 0; n < events; ++n)
      bench.change(n);
    state.PauseTiming();
    bench.chunk();
    state.ResumeTiming();
  }
  perEvent(state, events);
}

void addProcessing(benchmark::State& state) {
  int const events = int(state.range(0));
  Bench bench;
  bench.setProcessing(true);
  for (auto _ : state) {
    for (int n = 0; n < events; ++n)
      bench.change(n);
    state.PauseTiming();
    bench.chunk();
    state.ResumeTiming();
  }
  perEvent(state, events);
}

void distribute(benchmark::State& state) {
  int const events = int(state.range(0));
  Bench bench;
  bench.setProcessing(true);
  for (auto _ : state) {
    state.PauseTiming();
    for (int n = 0; n < events; ++n)
      bench.change(n);
    state.ResumeTiming();
    bench.chunk();
  }
  perEvent(state, events);
}

BENCHMARK(addMerged)->Name("ParamEvents/add_merged")->Arg(16)->Arg(256);
BENCHMARK(addProcessing)->Name("ParamEvents/add_processing")->Arg(16)->Arg(256);
BENCHMARK(distribute)->Name("ParamEvents/distribute")->Arg(16)->Arg(256);

} // namespace
