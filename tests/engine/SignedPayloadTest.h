// Signed files of the signed folder made at test time: payloads written as DER here, signed by
// tools/make-test-signed.py with the genuine publisher chain of the test PKI.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/UnitLocalRules.h"
#include "engine/UnitLocalTrust.h"
#include "tests/engine/SignedTestSupport.h"
#include "tests/support/QvTest.h"

namespace signedpayload {

using signedtest::Pki;
using signedtest::Sha1Hex;

// DER pieces, as bytes.
inline std::string Tlv(unsigned char Tag, const std::string& Content) {
  std::string out(1, static_cast<char>(Tag));
  const size_t n = Content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string size;
    for (size_t v = n; v; v >>= 8) size.insert(size.begin(), static_cast<char>(v & 0xFF));
    out += static_cast<char>(0x80 | size.size());
    out += size;
  }
  return out + Content;
}
inline std::string Seq(const std::vector<std::string>& Items) {
  std::string body;
  for (const std::string& i : Items) body += i;
  return Tlv(0x30, body);
}
inline std::string Utf8(const std::string& Text) { return Tlv(0x0C, Text); }
inline std::string Boolean(bool Value) { return Tlv(0x01, std::string(1, Value ? '\xFF' : '\0')); }
inline std::string HexBytes(const std::string& Hex) {
  std::string out;
  for (size_t i = 0; i + 1 < Hex.size(); i += 2) out += static_cast<char>(std::stoi(Hex.substr(i, 2), nullptr, 16));
  return out;
}
inline std::string Octets(const std::string& Hex) { return Tlv(0x04, HexBytes(Hex)); }
inline std::string Oid(const std::string& Dotted) {
  std::vector<unsigned long> arcs;
  for (size_t at = 0; at <= Dotted.size();) {
    const size_t dot = std::min(Dotted.find('.', at), Dotted.size());
    arcs.push_back(std::stoul(Dotted.substr(at, dot - at)));
    at = dot + 1;
  }
  std::string body(1, static_cast<char>(40 * arcs[0] + arcs[1]));
  for (size_t i = 2; i < arcs.size(); ++i) {
    std::string chunk(1, static_cast<char>(arcs[i] & 0x7F));
    for (unsigned long v = arcs[i] >> 7; v; v >>= 7) chunk.insert(chunk.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    body += chunk;
  }
  return Tlv(0x06, body);
}

// The signed drive of the trust tests (fixed clock and zone, nothing trusted before or after), whose
// files are signed from payloads written here.
class SignedFolder : public signedtest::SignedDrive {
protected:
  std::filesystem::path SignedHost() const { return SignedDrive::SignedFolder(); }

  // Signs Payload (DER bytes) as a file Name of the signed folder; Args add builder options. The
  // builder is slow to start, so what it made is kept in the build tree under the digest of what
  // it was given (and of the builder itself) and copied from there.
  void Sign(const std::string& Name, const std::string& Kind, const std::string& Payload, const std::string& Args = {}) {
    namespace fs = std::filesystem;
    static const std::string builder = std::string(QV_SOURCE_DIR) + "/tools/make-test-signed.py";
    static const std::string builderDigest = Sha1Hex(qvtest::ReadFileBytes(builder));
    const fs::path cache = fs::path(QV_BINARY_DIR) / "tests" / "signed-cache";
    const fs::path made = cache / Sha1Hex(builderDigest + '\0' + Kind + '\0' + Payload + '\0' + Args);
    fs::create_directories(SignedHost());
    if (!fs::exists(made)) {
      fs::create_directories(cache);
      qvtest::TempDir work;
      const std::string payloadFile = (work.path() / "payload.der").string();
      const std::string out = (work.path() / "signed").string();
      qvtest::WriteFileBytes(payloadFile, Payload);
      const std::string command = "python3 " + qvtest::ShellQuote(builder) + " " + qvtest::ShellQuote(out) +
                                  " --payload " + qvtest::ShellQuote(payloadFile) + " --kind " + Kind +
                                  " --signing-time " + signedtest::kSigningTime + " --signer " + Pki("publisher.cer") +
                                  " " + Pki("publisher.key") + " --certs " +
                                  signedtest::Chain({"publisher", "ca", "root"}) + " " + Args;
      ASSERT_EQ(qvtest::RunShell(command).exitCode, 0) << command;
      // Tests run side by side: the file appears whole or not at all.
      const fs::path part = cache / (made.filename().string() + "." + fs::path(work.path()).filename().string());
      fs::copy_file(out, part);
      fs::rename(part, made);
    }
    fs::copy_file(made, SignedHost() / Name, fs::copy_options::overwrite_existing);
  }

  // The helper program of the command runs (it writes its arguments and its input to its output
  // file), placed as "($App)\qvShellEcho"; its digest.
  std::string PlaceShellEcho() {
    namespace fs = std::filesystem;
    fs::create_directories(Root() / "Apps");
    fs::copy_file(fs::path(QV_TEST_PROGRAMS_DIR) / "qvShellEcho", Root() / "Apps" / "qvShellEcho");
    fs::permissions(Root() / "Apps" / "qvShellEcho", fs::perms::owner_all);
    return Sha1Hex(qvtest::ReadFileBytes(Root() / "Apps" / "qvShellEcho"));
  }

  // A trust list that names the program running the tests: it becomes a trusted caller.
  void TrustCaller() {
    Sign("CALLER.THC", std::string(qv::kTrustListType), Seq({Octets(qv::HostDigest())}));
  }
};

}  // namespace signedpayload
