// The log with no console and no log file: what a line costs when it goes nowhere.

#include <benchmark/benchmark.h>

#include "Core/CConsole.h"
#include "Core/CString.h"

namespace {

void BM_WriteToLogWithoutSink(benchmark::State& state) {
  for (auto _ : state)
    qel::CConsole::writeToLog("Creating CObject 'panel' (tag 'ui:panel')");
}
BENCHMARK(BM_WriteToLogWithoutSink);

void BM_DiagnosticWithoutSink(benchmark::State& state) {
  qel::CString name("ui.main.panel");
  for (auto _ : state)
    qel::logDiagnostic(name, "Target object not found: %s (attr: %s)", "target", "attr");
}
BENCHMARK(BM_DiagnosticWithoutSink);

} // namespace
