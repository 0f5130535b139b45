// Reading and writing a 10 MB CRL (about 125,000 revoked entries, made by openssl at start in a
// temporary folder): our DER reader and writer over element trees beside OpenSSL's d2i/i2d of X509_CRL.
// Rates are DER bytes per second for both; our side reads and writes DER as hex text. Reading includes
// freeing what was read, on both sides; a warm-up run first lets the heap reach its working size.
#include <benchmark/benchmark.h>
#include <openssl/x509.h>
#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/BenchHeap.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "platform/PlatformHex.h"

namespace {

constexpr int kEntries = 125000;

struct TCrlSample {
  std::string Der;
  std::string Hex;
};

std::string ReadAll(const std::filesystem::path& File) {
  std::ifstream in(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::filesystem::path& File, const std::string& Text) {
  std::ofstream(File, std::ios::binary) << Text;
}

TCrlSample MakeCrl() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bench-der-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
  const std::filesystem::path dir = pattern;
  WriteAll(dir / "ca.cnf",
           "[ca]\ndefault_ca=myca\n[myca]\ndatabase=index.txt\ncrlnumber=crlnumber\ndefault_md=sha256\n"
           "default_crl_days=30\ncrl_extensions=ext\n[ext]\nauthorityKeyIdentifier=keyid\n");
  WriteAll(dir / "crlnumber", "0100\n");
  std::mt19937_64 random(1);
  std::string index;
  for (int i = 0; i < kEntries; ++i) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "R\t491231235959Z\t2401%02d%02d%02d%02dZ,keyTime,2023%02d01120000Z\t%01X%015llX%016llX%08X\t"
                  "unknown\t/CN=x\n",
                  i % 28 + 1, i % 24, i % 60, (i / 60) % 60, i % 12 + 1, 1 + i % 7,
                  static_cast<unsigned long long>(random() >> 4), static_cast<unsigned long long>(random()), i);
    index += line;
  }
  WriteAll(dir / "index.txt", index);
  const std::string command =
      "cd '" + dir.string() +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=Bench -days 3 "
      "2>/dev/null && openssl ca -gencrl -config ca.cnf -keyfile k.pem -cert c.pem -out crl.pem 2>/dev/null && "
      "openssl crl -in crl.pem -outform DER -out crl.der";
  const int status = std::system(command.c_str());
  TCrlSample sample;
  sample.Der = ReadAll(dir / "crl.der");
  std::filesystem::remove_all(dir);
  if (status != 0 || sample.Der.empty()) throw std::runtime_error("openssl could not make the CRL");
  qv::hex::Append(sample.Hex, sample.Der);
  return sample;
}

const TCrlSample& Crl() {
  static const TCrlSample sample = MakeCrl();
  return sample;
}

X509_CRL* OpensslCrl() {
  const auto* p = reinterpret_cast<const unsigned char*>(Crl().Der.data());
  return d2i_X509_CRL(nullptr, &p, static_cast<long>(Crl().Der.size()));
}

void ReportSize(benchmark::State& State) {
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Crl().Der.size()));
  State.counters["entries"] = kEntries;
}

// Bytes the C library's heap hands out now.
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The memory a parsed tree held, as a multiple of the DER size.
void ReportHeld(benchmark::State& State, size_t Held) {
  State.counters["held_MB"] = static_cast<double>(Held) / 1e6;
  State.counters["x_der"] = static_cast<double>(Held) / static_cast<double>(Crl().Der.size());
}

void BM_Asn1DerToTree(benchmark::State& State) {
  const std::string& hex = Crl().Hex;
  size_t held = 0;
  for (auto _ : State) {
    const size_t before = HeapInUse();
    qv::TXmlDoc tree;
    benchmark::DoNotOptimize(qv::Asn1DerToTree(tree, hex));
    held = HeapInUse() - before;
  }
  ReportSize(State);
  ReportHeld(State, held);
}

void BM_Asn1TreeToDer(benchmark::State& State) {
  qv::TXmlDoc tree;
  qv::Asn1DerToTree(tree, Crl().Hex);
  for (auto _ : State) {
    std::string der;
    if (!qv::Asn1TreeToDer(tree, der) || der != Crl().Hex) State.SkipWithError("the CRL did not write back");
    benchmark::DoNotOptimize(der);
  }
  ReportSize(State);
}

void BM_OpensslD2iCrl(benchmark::State& State) {
  size_t held = 0;
  for (auto _ : State) {
    const size_t before = HeapInUse();
    X509_CRL* crl = OpensslCrl();
    if (!crl) State.SkipWithError("d2i_X509_CRL failed");
    held = HeapInUse() - before;
    X509_CRL_free(crl);
  }
  ReportSize(State);
  ReportHeld(State, held);
}

// OpenSSL keeps the encoding it read and writes the list back from it.
void BM_OpensslI2dCrlCached(benchmark::State& State) {
  X509_CRL* crl = OpensslCrl();
  for (auto _ : State) {
    unsigned char* out = nullptr;
    benchmark::DoNotOptimize(i2d_X509_CRL(crl, &out));
    OPENSSL_free(out);
  }
  X509_CRL_free(crl);
  ReportSize(State);
}

// Marking the list changed (sorting it, outside the timing) makes OpenSSL encode every entry again.
void BM_OpensslI2dCrlReencoded(benchmark::State& State) {
  X509_CRL* crl = OpensslCrl();
  for (auto _ : State) {
    State.PauseTiming();
    X509_CRL_sort(crl);
    State.ResumeTiming();
    unsigned char* out = nullptr;
    benchmark::DoNotOptimize(i2d_X509_CRL(crl, &out));
    OPENSSL_free(out);
  }
  X509_CRL_free(crl);
  ReportSize(State);
}

BENCHMARK(BM_Asn1DerToTree)->Unit(benchmark::kMillisecond)->MinWarmUpTime(2)->MinTime(3);
BENCHMARK(BM_OpensslD2iCrl)->Unit(benchmark::kMillisecond)->MinWarmUpTime(2)->MinTime(3);
BENCHMARK(BM_Asn1TreeToDer)->Unit(benchmark::kMillisecond)->MinWarmUpTime(2)->MinTime(3);
BENCHMARK(BM_OpensslI2dCrlCached)->Unit(benchmark::kMillisecond)->MinWarmUpTime(2)->MinTime(3);
BENCHMARK(BM_OpensslI2dCrlReencoded)->Unit(benchmark::kMillisecond)->MinWarmUpTime(2)->MinTime(3);

}  // namespace

int main(int argc, char** argv) { return qvbench::RunKeepingHeap(argc, argv); }
