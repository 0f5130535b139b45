// Terminal information on this machine.
//   - Category 0 (goal: under 100 ms). It has no outside peer (no other program gathers these seven
//     categories); beside it, our own sockets category alone, the slowest of its sources, to show how
//     much of it that one command takes: BM_OwnSocketsCategory is ours, not a peer.
//   - The sockets category beside its peer: the same command, "ss -tuan", started through popen and
//     read to its end, as a program that only wants the text would.
//   - The fingerprint from the cache, and our digest of the key text it stands for, beside OpenSSL's
//     SHA-1 of the same text in the same process.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstdio>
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

// Ours: the sockets category alone (the command started, waited for and its text converted).
void BM_OwnSocketsCategory(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::CollectMachineCategory(qv::icSockets));
}
BENCHMARK(BM_OwnSocketsCategory)->Unit(benchmark::kMillisecond);

// The peer of the sockets category: the same command's text through popen.
void BM_PopenSsTuan(benchmark::State& state) {
  for (auto _ : state) {
    std::string text;
    std::FILE* pipe = popen("ss -tuan", "r");
    if (!pipe) {
      state.SkipWithError("popen failed");
      break;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PopenSsTuan)->Unit(benchmark::kMillisecond);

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

std::string KeyText() {
  qv::LoadCryptoLibrary();
  std::string text, env, key, fp;
  qv::GetTerminalInfo(0, text, env, key, fp);
  return key;
}

// Ours: the digest of the key text, as 40 hexadecimal digits.
void BM_DigestOfTheKeyText(benchmark::State& state) {
  const std::string key = KeyText();
  for (auto _ : state) {
    std::string digest;
    qv::DigestText(key, 1, digest);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_DigestOfTheKeyText);

// The peer: OpenSSL's SHA-1 of the same text.
void BM_OpensslSha1OfTheKeyText(benchmark::State& state) {
  const std::string key = KeyText();
  for (auto _ : state) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_OpensslSha1OfTheKeyText);

}  // namespace

BENCHMARK_MAIN();
