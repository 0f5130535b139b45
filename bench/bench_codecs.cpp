// Hexadecimal and base64 over 1 MiB, beside OpenSSL's encoders and decoders in the same run. The
// first bar is 1 GB/s for hexadecimal and base64 encoding. Base64 of 64 MiB shows that a large
// output costs no more per byte than a small one (it is written once, never cleared first).
// Decoding: each pair of rows reads the same text into output reserved before the timing, ours and
// OpenSSL's; base64 without line breaks beside EVP_DecodeBlock, with them beside EVP_DecodeUpdate.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/UnitEncodeForms.h"

namespace {

// 1 MiB, i.e. 1,048,576 bytes, the size every non-large row encodes or decodes.
constexpr size_t kSize = 1 << 20;

// Built once on first call and shared by all rows; seed 1 makes the bytes the same on every run.
const std::string& Input() {
  static const std::string bytes = [] {
    std::mt19937 rng(1);
    std::string b(kSize, '\0');
    for (char& c : b) c = static_cast<char>(rng());
    return b;
  }();
  return bytes;
}

// Rates count raw bytes, not text, so a hex decode reading 2 MiB of text still reports 1 MiB and
// encode and decode rows compare on one scale.
void Throughput(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize)); }

// The codec is a template argument, so each registration below gets its own instantiation that
// calls the function directly.
template <std::string (*Encode)(std::string_view)>
void BM_Encode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Encode(Input()));
  Throughput(state);
}

template <std::string (*Encode)(std::string_view), bool (*Decode)(std::string_view, std::string&)>
void BM_Decode(benchmark::State& state) {
  // The text to decode is made before the timing; only Decode is timed.
  const std::string text = Encode(Input());
  std::string bytes;
  bytes.reserve(kSize + 3);
  for (auto _ : state) {
    Decode(text, bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  Throughput(state);
}

void BM_OpenSslBufToHex(benchmark::State& state) {
  // Two hex digits per byte plus the terminating NUL; a '\0' separator writes the digits with
  // nothing between pairs.
  std::vector<char> out(2 * kSize + 1);
  const auto* in = reinterpret_cast<const unsigned char*>(Input().data());
  for (auto _ : state) {
    size_t length = 0;
    OPENSSL_buf2hexstr_ex(out.data(), out.size(), &length, in, kSize, '\0');
    benchmark::DoNotOptimize(out.data());
  }
  Throughput(state);
}

// The same text as DecodeHex reads.
void BM_OpenSslHexToBuf(benchmark::State& state) {
  const std::string text = qv::EncodeHex(Input());
  // Hex text of kSize bytes decodes to exactly kSize bytes.
  std::vector<unsigned char> out(kSize);
  for (auto _ : state) {
    size_t length = 0;
    OPENSSL_hexstr2buf_ex(out.data(), out.size(), &length, text.c_str(), '\0');
    benchmark::DoNotOptimize(out.data());
  }
  Throughput(state);
}

void BM_OpenSslEncodeBlock(benchmark::State& state) {
  // Whole four-character groups plus the NUL EVP_EncodeBlock writes: (1,048,576 + 2) / 3 = 349,526
  // groups, 1,398,104 characters, 1,398,105 bytes.
  std::vector<unsigned char> out(4 * ((kSize + 2) / 3) + 1);
  const auto* in = reinterpret_cast<const unsigned char*>(Input().data());
  for (auto _ : state) {
    EVP_EncodeBlock(out.data(), in, static_cast<int>(kSize));
    benchmark::DoNotOptimize(out.data());
  }
  Throughput(state);
}

// Base64 in one line, as EVP_EncodeBlock writes it (our form 8 without its prefix).
std::string OneLineBase64(std::string_view bytes) { return qv::EncodeMime64(bytes).substr(8); }

// Shared by the 1 MiB and 64 MiB rows; the output string is reused across iterations.
void DecodeOneLine(benchmark::State& state, const std::string& input) {
  const std::string text = OneLineBase64(input);
  std::string bytes;
  bytes.reserve(input.size() + 3);
  for (auto _ : state) {
    qv::DecodeBase64(text, bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  // The check runs after the timed loop, on the last decode only.
  if (bytes != input) state.SkipWithError("decoded other bytes");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

void OpenSslDecodeOneLine(benchmark::State& state, const std::string& input) {
  const std::string text = OneLineBase64(input);
  // EVP_DecodeBlock writes three bytes for the final padded group: 1,048,576 leaves one byte in
  // its last group, so it writes 349,526 × 3 = 1,048,578 bytes, which the extra 3 cover.
  std::vector<unsigned char> out(input.size() + 3);
  for (auto _ : state) {
    EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(out.data());
  }
  // Only the first input.size() bytes are compared, so the bytes written for padding are ignored.
  if (std::memcmp(out.data(), input.data(), input.size()) != 0) state.SkipWithError("decoded other bytes");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

void BM_DecodeBase64OneLine(benchmark::State& state) { DecodeOneLine(state, Input()); }
void BM_OpenSslDecodeBlock(benchmark::State& state) { OpenSslDecodeOneLine(state, Input()); }

// Our form 7 with its line breaks beside OpenSSL's decoder of lines.
void BM_OpenSslDecodeUpdate(benchmark::State& state) {
  const std::string text = qv::EncodeBase64(Input());
  std::vector<unsigned char> out(kSize + 3);
  // One context for the whole run; EVP_DecodeInit resets it at the start of each iteration.
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  for (auto _ : state) {
    int n = 0, last = 0;
    EVP_DecodeInit(ctx);
    EVP_DecodeUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // n is what EVP_DecodeUpdate wrote, so EVP_DecodeFinal appends right after it.
    EVP_DecodeFinal(ctx, out.data() + n, &last);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_ENCODE_CTX_free(ctx);
  if (std::memcmp(out.data(), Input().data(), kSize) != 0) state.SkipWithError("decoded other bytes");
  Throughput(state);
}

// 64 MiB (67,108,864 bytes) with seed 2, made once and kept for the whole run.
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
    // new[] without () leaves the bytes uninitialised, so the peer pays for allocation and writing
    // only, as ours does; 64 MiB needs 89,478,489 bytes.
    std::unique_ptr<unsigned char[]> out(new unsigned char[4 * ((input.size() + 2) / 3) + 1]);
    EVP_EncodeBlock(out.get(), in, static_cast<int>(input.size()));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

void BM_DecodeBase64OneLineLarge(benchmark::State& state) { DecodeOneLine(state, LargeInput()); }
void BM_OpenSslDecodeBlockLarge(benchmark::State& state) { OpenSslDecodeOneLine(state, LargeInput()); }

}  // namespace

// The large rows report in milliseconds and run at least two seconds each.
BENCHMARK(BM_EncodeBase64Large)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenSslEncodeBlockLarge)->Unit(benchmark::kMillisecond)->MinTime(2);
// Name gives each template instantiation a readable row name.
BENCHMARK(BM_Encode<qv::EncodeHex>)->Name("EncodeHex");
BENCHMARK(BM_OpenSslBufToHex);
BENCHMARK(BM_Decode<qv::EncodeHex, qv::DecodeHex>)->Name("DecodeHex");
BENCHMARK(BM_OpenSslHexToBuf);
BENCHMARK(BM_Encode<qv::EncodeBase64>)->Name("EncodeBase64");
BENCHMARK(BM_Encode<qv::EncodeMime64>)->Name("EncodeMime64");
BENCHMARK(BM_OpenSslEncodeBlock);
BENCHMARK(BM_DecodeBase64OneLine);
BENCHMARK(BM_OpenSslDecodeBlock);
BENCHMARK(BM_Decode<qv::EncodeBase64, qv::DecodeBase64>)->Name("DecodeBase64");
BENCHMARK(BM_OpenSslDecodeUpdate);
BENCHMARK(BM_Decode<qv::EncodeMime64, qv::DecodeMime64>)->Name("DecodeMime64");
BENCHMARK(BM_DecodeBase64OneLineLarge)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenSslDecodeBlockLarge)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Encode<qv::EncodeQvn64>)->Name("EncodeQvn64");
BENCHMARK(BM_Decode<qv::EncodeQvn64, qv::DecodeQvn64>)->Name("DecodeQvn64");

BENCHMARK_MAIN();
