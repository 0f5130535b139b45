// The text routines on the hot paths, each beside a plain peer: replace-all ignoring case beside a
// case-sensitive std::string replace loop, the accent fold beside its literal 70 replace-all
// passes, and a heap block beside malloc and free.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "common/UnitMM.h"
#include "common/UnitStringUtils.h"

namespace {

// Seed 1 makes every call return the same text for a given size, so each benchmark and its peer
// read identical input; sizeof alphabet - 1 drops the terminating NUL, giving 22 bytes to draw
// from.
std::string SampleText(size_t size) {
  std::mt19937 rng(1);
  const char alphabet[] = "abcdefghij KLMNOP \xE7\xE3\xE9\xC9";
  std::string s;
  for (size_t i = 0; i < size; ++i) s += alphabet[rng() % (sizeof alphabet - 1)];
  return s;
}

// The text holds only lowercase d and e, so "dE" matched ignoring case and "de" matched exactly
// find the same places, and both rows do the same replacements.
void ReplaceIgnoringCase(benchmark::State& state) {
  const std::string s = SampleText(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(qv::ReplaceAllText(s, "dE", "xyz"));
  // The rate counts input bytes, e.g. 1000 iterations at 65536 bytes report 65,536,000 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void PeerReplaceCaseSensitive(benchmark::State& state) {
  const std::string s = SampleText(state.range(0));
  for (auto _ : state) {
    std::string out;
    size_t from = 0;
    // Each search restarts two bytes past the last match, so matches never overlap; on text with
    // no match the loop body never runs.
    for (size_t at = s.find("de"); at != std::string::npos; at = s.find("de", from)) {
      out.append(s, from, at - from);
      out += "xyz";
      from = at + 2;
    }
    // Copies the tail after the last match, or the whole text when nothing matched.
    out.append(s, from);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void FoldAccents(benchmark::State& state) {
  const std::string s = SampleText(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(qv::FoldAccents(s));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void PeerFoldByPasses(benchmark::State& state) {
  const std::string s = SampleText(state.range(0));
  const std::string from = "a\xE0\xE1\xE2\xE3\xE4\xE5" "A\xC0\xC1\xC2\xC3\xC4\xC5" "e\xE8\xE9\xEA\xEB" "E\xC8\xC9\xCA\xCB"
                           "i\xEC\xED\xEE\xEF" "I\xCC\xCD\xCE\xCF" "o\xF2\xF3\xF4\xF5\xF6" "O\xD2\xD3\xD4\xD5\xD6"
                           "u\xF9\xFA\xFB\xFC" "U\xD9\xDA\xDB\xDC" "c\xE7" "C\xC7" "n\xF1" "N\xD1" "y\xFD\xFF" "Y\xDD\x9F";
  const std::string to = "AAAAAAAAAAAAAAEEEEEEEEEEIIIIIIIIIIOOOOOOOOOOOOUUUUUUUUUUCCCCNNNNYYYYYY";
  for (auto _ : state) {
    std::string out = s;
    // Byte i of from is replaced by byte i of to, one pass over the whole text per byte; to must
    // be at least as long as from, and both are 70 bytes.
    for (size_t i = 0; i < from.size(); ++i) out = qv::ReplaceAllText(out, from.substr(i, 1), to.substr(i, 1));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Allocates and frees one block of the same size per iteration; the pointer goes through
// DoNotOptimize so the pair cannot be dropped.
void HeapBlock(benchmark::State& state) {
  for (auto _ : state) {
    void* p = qv::HeapGetMem(state.range(0));
    benchmark::DoNotOptimize(p);
    qv::HeapFreeMem(p);
  }
}

void PeerMallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(static_cast<size_t>(state.range(0)));
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

// Each pair runs on 64 bytes and on 64 KiB (65,536 bytes).
BENCHMARK(ReplaceIgnoringCase)->Arg(64)->Arg(64 << 10);
BENCHMARK(PeerReplaceCaseSensitive)->Arg(64)->Arg(64 << 10);
BENCHMARK(FoldAccents)->Arg(64)->Arg(64 << 10);
BENCHMARK(PeerFoldByPasses)->Arg(64)->Arg(64 << 10);
BENCHMARK(HeapBlock)->Arg(32)->Arg(4096);
BENCHMARK(PeerMallocFree)->Arg(32)->Arg(4096);

}  // namespace

// This main keeps the C library's heap defaults.
BENCHMARK_MAIN();
