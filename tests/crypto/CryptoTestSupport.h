// Helpers of the crypto tests: hexadecimal text, byte patterns and the openssl command line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/QvTest.h"

namespace cryptotest {

inline std::string ToHex(std::string_view Bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string FromHex(std::string_view Hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i + 1 < Hex.size(); i += 2)
    out += char(nibble(Hex[i]) * 16 + nibble(Hex[i + 1]));
  return out;
}

// Length bytes counting up from Seed, so that every position differs.
inline std::string Pattern(size_t Length, uint8_t Seed = 1) {
  std::string out(Length, '\0');
  for (size_t i = 0; i < Length; ++i) out[i] = char(uint8_t(Seed + i * 7));
  return out;
}

// What `openssl` needs to offer the algorithms that only the legacy provider has.
inline const char* kProviders = " -provider legacy -provider default";

// A key pair made by the command line: PKCS#1 DER of both halves and the private key as a file.
struct TTestKey {
  std::string PrivateDer;
  std::string PublicDer;
  std::string PemFile;
};

inline TTestKey MakeKey(const qvtest::TempDir& Dir, int Bits) {
  TTestKey key;
  key.PemFile = (Dir.path() / ("key" + std::to_string(Bits) + ".pem")).string();
  std::string pem = qvtest::ShellQuote(key.PemFile);
  EXPECT_EQ(qvtest::RunShell("openssl genrsa -traditional -out " + pem + " " + std::to_string(Bits) +
                             " 2>/dev/null").exitCode,
            0);
  key.PrivateDer =
      qvtest::RunShell("openssl rsa -in " + pem + " -outform DER -traditional 2>/dev/null").output;
  key.PublicDer =
      qvtest::RunShell("openssl rsa -in " + pem + " -RSAPublicKey_out -outform DER 2>/dev/null").output;
  return key;
}

// Runs "openssl pkeyutl Options" (or "openssl Options" when they start with "rsautl") with the key.
inline std::string OpensslWithKey(const TTestKey& Key, const std::string& Options,
                                  const std::string& Input) {
  std::string command = Options.rfind("rsautl", 0) == 0 ? Options : "pkeyutl " + Options;
  qvtest::CommandResult r = qvtest::RunShell(
      "openssl " + command + " -inkey " + qvtest::ShellQuote(Key.PemFile) + " 2>/dev/null", Input);
  EXPECT_EQ(r.exitCode, 0) << Options;
  return r.output;
}

// One RSA-OAEP decryption case of the Wycheproof suite, bytes decoded.
struct TOaepCase {
  std::string Id;
  bool Valid = false;
  bool Labelled = false;
  std::string Ciphertext;
  std::string Message;
};

// The PKCS#1 DER of the suite's private key and its cases, read with python3's json module.
inline std::vector<TOaepCase> WycheproofOaepCases(std::string& PrivateDer) {
  std::string json = (std::filesystem::path(QV_FIXTURES_DIR) / "wycheproof" /
                      "rsa_oaep_2048_sha1_mgf1sha1_test.json")
                         .string();
  qvtest::CommandResult listing = qvtest::RunShell(
      "python3 -c 'import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "for g in d[\"testGroups\"]:\n"
      "  print(\"key\", g[\"privateKeyPkcs8\"])\n"
      "  for t in g[\"tests\"]:\n"
      "    print(t[\"tcId\"], t[\"result\"], t[\"label\"] or \"-\", t[\"ct\"] or \"-\", t[\"msg\"] or \"-\")\n"
      "' " +
      qvtest::ShellQuote(json));
  EXPECT_EQ(listing.exitCode, 0);
  std::vector<TOaepCase> cases;
  std::istringstream lines(listing.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, result, label, ct, msg;
    fields >> id >> result;
    if (id == "key") {
      PrivateDer = qvtest::RunShell("openssl rsa -inform DER -outform DER -traditional 2>/dev/null",
                                    FromHex(result))
                       .output;
      continue;
    }
    fields >> label >> ct >> msg;
    cases.push_back({id, result == "valid", label != "-", ct == "-" ? "" : FromHex(ct),
                     msg == "-" ? "" : FromHex(msg)});
  }
  return cases;
}

}  // namespace cryptotest
