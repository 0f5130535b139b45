// Hexadecimal and base64 over 1 MiB, beside OpenSSL's encoders in the same run. The first bar is
// 1 GB/s for hexadecimal and base64 encoding. Base64 of 64 MiB shows that a large output costs no
// more per byte than a small one (it is written once, never cleared first).
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/UnitEncodeForms.h"

namespace {

constexpr size_t kSize = 1 << 20;

const std::string& Input() {
  static const std::string bytes = [] {
    std::mt19937 rng(1);
    std::string b(kSize, '\0');
    for (char& c : b) c = static_cast<char>(rng());
    return b;
  }();
  return bytes;
}

void Throughput(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize)); }

template <std::string (*Encode)(std::string_view)>
void BM_Encode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Encode(Input()));
  Throughput(state);
}

template <std::string (*Encode)(std::string_view), bool (*Decode)(std::string_view, std::string&)>
void BM_Decode(benchmark::State& state) {
  const std::string text = Encode(Input());
  std::string bytes;
  for (auto _ : state) {
    Decode(text, bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  Throughput(state);
}

void BM_OpenSslBufToHex(benchmark::State& state) {
  std::vector<char> out(2 * kSize + 1);
  const auto* in = reinterpret_cast<const unsigned char*>(Input().data());
  for (auto _ : state) {
    size_t length = 0;
    OPENSSL_buf2hexstr_ex(out.data(), out.size(), &length, in, kSize, '\0');
    benchmark::DoNotOptimize(out.data());
  }
  Throughput(state);
}

void BM_OpenSslHexToBuf(benchmark::State& state) {
  const std::string text = qv::EncodeHex(Input());
  std::vector<unsigned char> out(kSize);
  for (auto _ : state) {
    size_t length = 0;
    OPENSSL_hexstr2buf_ex(out.data(), out.size(), &length, text.c_str(), '\0');
    benchmark::DoNotOptimize(out.data());
  }
  Throughput(state);
}

void BM_OpenSslEncodeBlock(benchmark::State& state) {
  std::vector<unsigned char> out(4 * ((kSize + 2) / 3) + 1);
  const auto* in = reinterpret_cast<const unsigned char*>(Input().data());
  for (auto _ : state) {
    EVP_EncodeBlock(out.data(), in, static_cast<int>(kSize));
    benchmark::DoNotOptimize(out.data());
  }
  Throughput(state);
}

void BM_OpenSslDecodeBlock(benchmark::State& state) {
  std::vector<unsigned char> text(4 * ((kSize + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(Input().data()),
                                static_cast<int>(kSize));
  std::vector<unsigned char> out(kSize + 3);
  for (auto _ : state) {
    EVP_DecodeBlock(out.data(), text.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  Throughput(state);
}

const std::string& LargeInput() {
  static const std::string bytes = [] {
    std::mt19937 rng(2);
    std::string b(size_t{64} << 20, '\0');
    for (char& c : b) c = static_cast<char>(rng());
    return b;
  }();
  return bytes;
}

void BM_EncodeBase64Large(benchmark::State& state) {
  const std::string& input = LargeInput();
  for (auto _ : state) benchmark::DoNotOptimize(qv::EncodeMime64(input));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

// OpenSSL's encoder into a fresh output each time, as ours makes one.
void BM_OpenSslEncodeBlockLarge(benchmark::State& state) {
  const std::string& input = LargeInput();
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  for (auto _ : state) {
    std::unique_ptr<unsigned char[]> out(new unsigned char[4 * ((input.size() + 2) / 3) + 1]);
    EVP_EncodeBlock(out.get(), in, static_cast<int>(input.size()));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

}  // namespace

BENCHMARK(BM_EncodeBase64Large)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenSslEncodeBlockLarge)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Encode<qv::EncodeHex>)->Name("EncodeHex");
BENCHMARK(BM_OpenSslBufToHex);
BENCHMARK(BM_Decode<qv::EncodeHex, qv::DecodeHex>)->Name("DecodeHex");
BENCHMARK(BM_OpenSslHexToBuf);
BENCHMARK(BM_Encode<qv::EncodeBase64>)->Name("EncodeBase64");
BENCHMARK(BM_Encode<qv::EncodeMime64>)->Name("EncodeMime64");
BENCHMARK(BM_OpenSslEncodeBlock);
BENCHMARK(BM_Decode<qv::EncodeBase64, qv::DecodeBase64>)->Name("DecodeBase64");
BENCHMARK(BM_Decode<qv::EncodeMime64, qv::DecodeMime64>)->Name("DecodeMime64");
BENCHMARK(BM_OpenSslDecodeBlock);
BENCHMARK(BM_Encode<qv::EncodeQvn64>)->Name("EncodeQvn64");
BENCHMARK(BM_Decode<qv::EncodeQvn64, qv::DecodeQvn64>)->Name("DecodeQvn64");

BENCHMARK_MAIN();
