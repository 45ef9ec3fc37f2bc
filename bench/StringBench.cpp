// String append, compare and search against std::string.

#include <benchmark/benchmark.h>

#include <string>

#include "Core/CString.h"

namespace {

// Runs the same operations on qel::CString and std::string in paired benchmarks, so that their
// timings can be set side by side; the UTF-8 decoding at the end stands without a twin. The append
// and copy loops make a new string in each pass, so construction, growth and destruction count in
// the time. Compare, find and decode work on strings made before the loop. Results go through
// DoNotOptimize, which keeps the compiler from dropping work that nothing reads.
constexpr char const* kPath = "plugin.modMain.group-1.delay-time-ms";
// Shares its first 34 of 36 characters with kPath, so a compare that goes character by character
// runs almost to the end before it can decide.
constexpr char const* kOther = "plugin.modMain.group-1.delay-time-ft";

void BM_CStringAppendChars(benchmark::State& state) {
  int const n = int(state.range(0));
  for (auto _ : state) {
    qel::CString s;
    for (int i = 0; i < n; ++i)
      s += char('a' + i % 26);
    benchmark::DoNotOptimize(s.getDataASCII());
  }
}
BENCHMARK(BM_CStringAppendChars)->Arg(16)->Arg(256);

void BM_StdStringAppendChars(benchmark::State& state) {
  int const n = int(state.range(0));
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += char('a' + i % 26);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StdStringAppendChars)->Arg(16)->Arg(256);

void BM_CStringAppendWords(benchmark::State& state) {
  for (auto _ : state) {
    qel::CString s;
    for (int i = 0; i < 8; ++i) {
      s.append("segment");
      s += '.';
    }
    benchmark::DoNotOptimize(s.getDataASCII());
  }
}
BENCHMARK(BM_CStringAppendWords);

void BM_StdStringAppendWords(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 8; ++i) {
      s.append("segment");
      s += '.';
    }
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StdStringAppendWords);

void BM_CStringCompare(benchmark::State& state) {
  qel::CString a(kPath), b(kOther);
  for (auto _ : state)
    benchmark::DoNotOptimize(a.compare(b));
}
BENCHMARK(BM_CStringCompare);

void BM_StdStringCompare(benchmark::State& state) {
  std::string a(kPath), b(kOther);
  for (auto _ : state)
    benchmark::DoNotOptimize(a.compare(b));
}
BENCHMARK(BM_StdStringCompare);

void BM_CStringFind(benchmark::State& state) {
  // The match starts at index 223: 200 fill characters, then 23 of the path. The 'd' in modMain is
  // a false start on the way.
  qel::CString text(std::string(200, 'x').append(kPath).c_str());
  for (auto _ : state)
    benchmark::DoNotOptimize(text.find("delay-time"));
}
BENCHMARK(BM_CStringFind);

void BM_StdStringFind(benchmark::State& state) {
  std::string text = std::string(200, 'x').append(kPath);
  for (auto _ : state)
    benchmark::DoNotOptimize(text.find("delay-time"));
}
BENCHMARK(BM_StdStringFind);

void BM_CStringCopyLong(benchmark::State& state) {
  qel::CString text(std::string(100, 'y').c_str());
  for (auto _ : state) {
    qel::CString copy(text);
    benchmark::DoNotOptimize(copy.getDataASCII());
  }
}
BENCHMARK(BM_CStringCopyLong);

void BM_StdStringCopyLong(benchmark::State& state) {
  std::string text(100, 'y');
  for (auto _ : state) {
    std::string copy(text);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_StdStringCopyLong);

// Decoding one long UTF-8 text: the cost must grow with its length, not with its square.
void BM_CStringAssignUTF8(benchmark::State& state) {
  std::string text;
  // The literal is split because a hex escape takes in the hex digits that follow it, and the c of
  // "cho" is one. A piece is 12 bytes, so a target of 1024 ends at 86 pieces, 1032 bytes.
  while (text.size() < size_t(state.range(0)))
    text += "delay \xc3\xa9" "cho ";
  qel::CString decoded;
  for (auto _ : state) {
    decoded.assignUTF8(text.c_str());
    benchmark::DoNotOptimize(decoded);
  }
  // Uses the length actually built, not the requested one, which the last piece may overshoot.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_CStringAssignUTF8)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

} // namespace
