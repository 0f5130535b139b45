// CRLs of the test PKI made at test time by tools/make-test-crl.py (Python's cryptography, or its
// DER writer for the shapes the builder cannot write), and what the openssl command line says of a
// chain judged with them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/QvTest.h"

namespace qvtest {

// A file of the test PKI.
inline std::string TestPkiFile(const std::string& Name) { return std::string(QV_FIXTURES_DIR) + "/pki/" + Name; }

// Writes Dir/Name, a CRL of the test PKI's Issuer ("ca", "root") made with the maker's options Args,
// in which "pki:" stands for the test PKI's folder; its path ('' and a test failure when the maker
// failed).
inline std::string MakeTestCrl(const std::filesystem::path& Dir, const std::string& Name, const std::string& Issuer,
                               std::string Args) {
  for (size_t at; (at = Args.find("pki:")) != std::string::npos;) Args.replace(at, 4, TestPkiFile(""));
  const std::string out = (Dir / Name).string();
  const std::string command = "python3 " + ShellQuote(std::string(QV_SOURCE_DIR) + "/tools/make-test-crl.py") + " " +
                              ShellQuote(out) + " --issuer " + ShellQuote(TestPkiFile(Issuer + ".cer")) + " --key " +
                              ShellQuote(TestPkiFile(Issuer + ".key")) + " " + Args;
  const CommandResult r = RunShell(command + " 2>&1");
  EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.output;
  return r.exitCode == 0 ? out : std::string();
}

// The first line of what `openssl verify -attime At Flags` says of the chain (Chain: the test PKI's
// certificate names, leaf first, the last the trusted root) with the CRLs (DER files) given: ": OK"
// or the error, e.g. "error 23 at 0 depth lookup: certificate revoked".
inline std::string OpensslVerifyWithCrls(const std::filesystem::path& Dir, const std::vector<std::string>& Chain,
                                         const std::vector<std::string>& Crls, int64_t AtEpochSeconds,
                                         const std::string& Flags) {
  auto pem = [&](const std::string& File, const std::string& Kind) {
    const std::string out = (Dir / (std::filesystem::path(File).filename().string() + ".pem")).string();
    RunShell("openssl " + Kind + " -inform DER -in " + ShellQuote(File) + " -out " + ShellQuote(out));
    return ShellQuote(out);
  };
  std::string command = "openssl verify -attime " + std::to_string(AtEpochSeconds) + " " + Flags + " -CAfile " +
                        pem(TestPkiFile(Chain.back() + ".cer"), "x509");
  for (size_t i = 1; i + 1 < Chain.size(); ++i) command += " -untrusted " + pem(TestPkiFile(Chain[i] + ".cer"), "x509");
  for (const std::string& crl : Crls) command += " -CRLfile " + pem(crl, "crl");
  command += " " + pem(TestPkiFile(Chain.front() + ".cer"), "x509") + " 2>&1";
  const std::string output = RunShell(command).output;
  // The error line follows the subject's line; ": OK" ends the only line of a verified chain.
  for (size_t from = 0; from < output.size();) {
    const size_t end = output.find('\n', from);
    const std::string line = output.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (line.starts_with("error ") || line.ends_with(": OK")) return line.ends_with(": OK") ? ": OK" : line;
    from = end == std::string::npos ? output.size() : end + 1;
  }
  return output;
}

}  // namespace qvtest
