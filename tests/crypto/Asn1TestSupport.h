// Oracles of the ASN.1 tests: reference DER from the openssl command line.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/QvTest.h"

namespace qvtest {

inline std::string HexOfBytes(const std::string& Bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string BytesOfHexText(const std::string& Hex) {
  std::string out;
  for (size_t i = 0; i + 1 < Hex.size(); i += 2) out += static_cast<char>(std::stoi(Hex.substr(i, 2), nullptr, 16));
  return out;
}

// The DER hex that `openssl asn1parse -genstr` makes of Genstr; '' when openssl refuses it.
inline std::string OpensslGenstr(const std::string& Genstr) {
  TempDir dir;
  const auto out = dir.path() / "out.der";
  const CommandResult r = RunShell("openssl asn1parse -genstr " + ShellQuote(Genstr) + " -noout -out " +
                                   ShellQuote(out.string()) + " 2>/dev/null");
  if (r.exitCode != 0) return {};
  return HexOfBytes(ReadFileBytes(out));
}

// The same for a configuration text of `-genconf` whose root is the section "asn1".
inline std::string OpensslGenconf(const std::string& Config) {
  TempDir dir;
  const auto conf = dir.path() / "gen.cnf";
  const auto out = dir.path() / "out.der";
  WriteFileBytes(conf, Config);
  const CommandResult r = RunShell("openssl asn1parse -genconf " + ShellQuote(conf.string()) + " -noout -out " +
                                   ShellQuote(out.string()) + " 2>/dev/null");
  if (r.exitCode != 0) return {};
  return HexOfBytes(ReadFileBytes(out));
}

}  // namespace qvtest
