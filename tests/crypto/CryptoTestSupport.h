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

inline std::string HexOfBytes(std::string_view Bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string BytesOfHexText(std::string_view Hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  std::string out;
  for (size_t i = 0; i + 1 < Hex.size(); i += 2) out += char(nibble(Hex[i]) * 16 + nibble(Hex[i + 1]));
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

struct TKnownDigest {
  int HashType;
  const char* Empty;  // nullptr: the algorithm is missing
  const char* Abc;
};

// Published values of each algorithm for no bytes and for "abc"; none for MD2, which the library lacks.
inline const TKnownDigest kKnownDigests[] = {
    {0, "D41D8CD98F00B204E9800998ECF8427E", "900150983CD24FB0D6963F7D28E17F72"},
    {1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {2, nullptr, nullptr},
    {3, "31D6CFE0D16AE931B73C59D7E0C089C0", "A448017AAF21D8525FC10AE87AA6729D"},
    {4, "D14A028C2A3A2BC9476102BB288234C415A2B01F828EA62AC5B3E42F",
     "23097D223405D8228642A477BDA255B32AADBCE4BDA0B3F7E36C9DA7"},
    {5, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
     "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    {6,
     "38B060A751AC96384CD9327EB1B1E36A21FDB71114BE07434C0CC7BF63F6E1DA274EDEBFE76F65FBD51AD2F14898B95B",
     "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
    {7,
     "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE47D0D13C5D85F2B0FF8318D2877EEC2F"
     "63B931BD47417A81A538327AF927DA3E",
     "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD"
     "454D4423643CE80E2A9AC94FA54CA49F"},
    {8, "9C1185A5C5E9FC54612808977EE8F548B2258D31", "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC"},
};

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
                                    BytesOfHexText(result))
                       .output;
      continue;
    }
    fields >> label >> ct >> msg;
    cases.push_back({id, result == "valid", label != "-", ct == "-" ? "" : BytesOfHexText(ct),
                     msg == "-" ? "" : BytesOfHexText(msg)});
  }
  return cases;
}

}  // namespace cryptotest
