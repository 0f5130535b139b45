// Certificates made by tools/make-test-cert.py from the committed test PKI's keys, at test time, for
// the chain rules: certificates of the maker's chain that break a rule of RFC 5280, valid only
// around the tests' fixed now (2025-06-01), decoys that bear an issuer's name over another key, and
// a cross-signed copy of the root. Each is named by its file under the folder made.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "tests/support/QvTest.h"

namespace madecerts {

// The exit code of the maker when Python's cryptography package is missing.
inline constexpr int kNoCryptography = 3;

// Decoys in the large bundle, and the bound of the issuer search (kCmsMaxIssuerTrials).
inline constexpr int kManyDecoys = 1000;

inline std::string PkiPath(const std::string& Name) { return std::string(QV_FIXTURES_DIR) + "/pki/" + Name; }

// The maker's lines, each naming its output under the folder M.
inline std::string Batch(const std::string& M, int IssuerTrials) {
  const std::string p = std::string(QV_FIXTURES_DIR) + "/pki/";
  const std::string& m = M;
  // Under the intermediate with the publisher's key and subject.
  const std::string publisher = "--key " + p + "publisher.key --issuer " + p + "ca.cer " + p + "ca.key --subject-of " +
                                p + "publisher.cer --from 20200102000000Z --to 20301231235959Z";
  // Under the root with the intermediate's key and subject, so the genuine publisher verifies under it.
  const std::string ca = "--key " + p + "ca.key --issuer " + p + "root.cer " + p + "root.key --subject-of " + p +
                         "ca.cer --profile ca";
  // Self-signed with the root's key and subject.
  const std::string root = "--key " + p + "root.key --self --subject-of " + p + "root.cer --profile root --to 20391231235959Z";
  // The intermediate's subject and key identifier over the forger's key.
  const std::string decoy = "--key " + p + "forged-ca.key --issuer " + p + "forged-root.cer " + p +
                            "forged-root.key --subject-of " + p + "ca.cer --profile ca --ski-of " + p + "ca.cer";
  const std::string lines[] = {
      m + "pub-critical.cer " + publisher + " --serial 5001 --extension 1.3.6.1.4.1.47213.9.7:critical:0500",
      m + "pub-noncritical.cer " + publisher + " --serial 5002 --extension 1.3.6.1.4.1.47213.9.7:plain:0500",
      m + "pub-ku-twice.cer " + publisher + " --serial 5003 --extension 2.5.29.15:critical:03020780",
      m + "pub-ski-twice.cer " + publisher + " --serial 5004 --extension 2.5.29.14:plain:04140102030405060708090A0B0C0D0E0F1011121314",
      m + "pub-ku-keyenc.cer " + publisher + " --serial 5005 --key-usage critical,keyEncipherment",
      m + "pub-ku-empty.cer " + publisher + " --serial 5006 --key-usage critical",
      m + "pub-ku-ds.cer " + publisher + " --serial 5007 --key-usage critical,digitalSignature",
      m + "pub-ku-nr.cer " + publisher + " --serial 5008 --key-usage critical,nonRepudiation",
      m + "pub-ku-none.cer " + publisher + " --serial 5009 --key-usage none",
      m + "pub-future.cer --key " + p + "publisher.key --issuer " + p + "ca.cer " + p + "ca.key --subject-of " + p +
          "publisher.cer --from 20250621000000Z --to 20301231235959Z --serial 5010",
      m + "pub-san.cer " + publisher +
          " --serial 5011 --san 'email:publisher@quorvane.test;dns:publisher.quorvane.test;uri:https://pki.quorvane.test/p;ip:10.1.2.3'",
      m + "ca-critical.cer " + ca + " --serial 5101 --extension 1.3.6.1.4.1.47213.9.7:critical:0500",
      m + "ca-bc-false-true.cer " + ca + " --serial 5102 --drop 2.5.29.19 --extension 2.5.29.19:plain:3000 --extension 2.5.29.19:critical:30030101FF",
      m + "ca-short.cer " + ca + " --serial 5103 --to 20241231235959Z",
      m + "ca-nc-excluded.cer " + ca + " --serial 5104 --name-constraints 'excluded:dirName:/C=BR/O=Quorvane Test/OU=Kestrin Publisher'",
      m + "ca-nc-excluded-case.cer " + ca + " --serial 5105 --name-constraints 'excluded:dirName:/C=BR/O=  QUORVANE   test'",
      m + "ca-nc-permitted.cer " + ca + " --serial 5106 --name-constraints 'permitted:dirName:/C=BR/O=Quorvane Test'",
      m + "ca-nc-permitted-other.cer " + ca + " --serial 5107 --name-constraints 'permitted:dirName:/C=BR/O=Other Maker'",
      m + "ca-nc-email-excluded.cer " + ca + " --serial 5108 --name-constraints 'excluded:email:quorvane.test'",
      m + "ca-nc-email-permitted-other.cer " + ca + " --serial 5109 --name-constraints 'permitted:email:.other.test'",
      m + "ca-nc-dns-excluded.cer " + ca + " --serial 5110 --name-constraints 'excluded:dns:quorvane.test'",
      m + "ca-nc-dns-permitted.cer " + ca + " --serial 5111 --name-constraints 'permitted:dns:quorvane.test'",
      m + "ca-nc-uri-excluded.cer " + ca + " --serial 5112 --name-constraints 'excluded:uri:.quorvane.test'",
      m + "ca-nc-ip-permitted.cer " + ca + " --serial 5113 --name-constraints 'permitted:ip:10.0.0.0/8'",
      m + "ca-nc-ip-excluded.cer " + ca + " --serial 5114 --name-constraints 'excluded:ip:10.1.0.0/16'",
      // A permitted subtree with a maximum, which RFC 5280 gives no meaning.
      m + "ca-nc-maximum.cer " + ca + " --serial 5115 --extension 2.5.29.30:critical:3018A0163014A40F300D310B3009060355040613024252810101",
      m + "root-critical.cer " + root + " --serial 02 --extension 1.3.6.1.4.1.47213.9.7:critical:0500",
      m + "root-nc.cer " + root + " --serial 03 --name-constraints 'excluded:dirName:/C=BR/O=Quorvane Test/OU=Kestrin'",
      m + "decoy-ca.cer " + decoy + " --serial 6000",
      m + "decoy-ca-own-ski.cer --key " + p + "forged-ca.key --issuer " + p + "forged-root.cer " + p +
          "forged-root.key --subject-of " + p + "ca.cer --profile ca --serial 6001",
      m + "decoys.cer " + decoy + " --serial 7000 --copies " + std::to_string(kManyDecoys),
      m + "decoys-bound.cer " + decoy + " --serial 8000 --copies " + std::to_string(IssuerTrials),
      m + "decoys-below-bound.cer " + decoy + " --serial 9000 --copies " + std::to_string(IssuerTrials - 1),
      m + "decoy-root.cer --key " + p + "forged-root.key --self --subject-of " + p + "root.cer --profile root --ski-of " + p +
          "root.cer --serial 6002",
      m + "root-cross.cer --key " + p + "root.key --issuer " + p + "other-ca.cer " + p + "other-ca.key --subject-of " + p +
          "root.cer --profile ca --serial 6100",
  };
  std::string batch;
  for (const std::string& line : lines) batch += line + "\n";
  return batch;
}

// The folder of every certificate, made once for all the test processes of a build: under the build
// tree, named after what makes it, moved into place whole. Status: the maker's exit code (0 when
// the folder is there).
inline std::filesystem::path Folder(int IssuerTrials, int& Status) {
  namespace fs = std::filesystem;
  const std::string tool = std::string(QV_SOURCE_DIR) + "/tools/make-test-cert.py";
  const size_t key = std::hash<std::string>{}(Batch("", IssuerTrials) + qvtest::ReadFileBytes(tool));
  const fs::path folder = fs::path(QV_BINARY_DIR) / "tests" / ("made-certificates-" + std::to_string(key));
  Status = 0;
  if (fs::exists(folder / "batch.txt")) return folder;
  const fs::path work = folder.string() + ".part-" + std::to_string(::getpid());
  fs::create_directories(work);
  qvtest::WriteFileBytes(work / "lines.txt", Batch(work.string() + "/", IssuerTrials));
  Status = qvtest::RunShell("python3 " + qvtest::ShellQuote(tool) + " --batch " +
                            qvtest::ShellQuote((work / "lines.txt").string()) + " >/dev/null")
               .exitCode;
  if (Status == 0) {
    // The lines name the files where they were made; the copy in place names them there.
    qvtest::WriteFileBytes(work / "batch.txt", Batch(folder.string() + "/", IssuerTrials));
    std::error_code error;
    fs::rename(work, folder, error);
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return folder;
}

}  // namespace madecerts
