// Terminal information on this machine: category 0 (goal: under 100 ms) beside its slowest single
// source, and the fingerprint from the cache beside one digest of the key text it stands for.
#include <benchmark/benchmark.h>

#include <string>

#include "crypto/UnitLibEay32.h"
#include "crypto/UnitOpenSSL.h"
#include "engine/UnitLocalInfo.h"
#include "engine/UnitSystemCollectors.h"
#include "engine/UnitSystemInformation.h"

namespace {

void BM_Category0(benchmark::State& state) {
  qv::LoadCryptoLibrary();
  for (auto _ : state) {
    std::string text, env, key, fp;
    qv::GetTerminalInfo(0, text, env, key, fp);
    benchmark::DoNotOptimize(fp);
  }
}
BENCHMARK(BM_Category0)->Unit(benchmark::kMillisecond);

// The peer: the sockets category alone, an outside command started and waited for.
void BM_SocketsCategory(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::CollectMachineCategory(qv::icSockets));
}
BENCHMARK(BM_SocketsCategory)->Unit(benchmark::kMillisecond);

void BM_FingerprintFromCache(benchmark::State& state) {
  qv::LoadCryptoLibrary();
  std::string fp;
  qv::GetTerminalFingerprint(fp);
  for (auto _ : state) {
    qv::GetTerminalFingerprint(fp);
    benchmark::DoNotOptimize(fp);
  }
}
BENCHMARK(BM_FingerprintFromCache);

void BM_DigestOfTheKeyText(benchmark::State& state) {
  qv::LoadCryptoLibrary();
  std::string text, env, key, fp;
  qv::GetTerminalInfo(0, text, env, key, fp);
  for (auto _ : state) {
    std::string digest;
    qv::DigestText(key, 1, digest);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_DigestOfTheKeyText);

}  // namespace

BENCHMARK_MAIN();
