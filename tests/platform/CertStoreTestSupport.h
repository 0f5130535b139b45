// Certificate stores on a test drive, filled from the small PKI of tests/fixtures/stores (root, ca,
// signer, second, other; see tools/make-test-pki.sh --stores), with the openssl command line as the oracle.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/PlatformCertStore.h"
#include "tests/common/TestDrive.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/QvTest.h"

namespace storetest {

namespace fs = std::filesystem;

inline std::string Fixture(const std::string& file) { return std::string(QV_FIXTURES_DIR) + "/stores/" + file; }

// What `openssl` needs to offer MD4 and the PBE ciphers of older PKCS#12 files.
inline const char* kLegacy = " -provider legacy -provider default";

inline std::string Sh(const std::string& command) {
  const qvtest::CommandResult r = qvtest::RunShell(command);
  EXPECT_EQ(r.exitCode, 0) << command;
  return r.output;
}

// The SHA-1 fingerprint that openssl gives a certificate file (PEM), as 40 upper-case digits.
inline std::string ThumbprintOfFile(const std::string& pem) {
  std::string out = Sh("openssl x509 -noout -fingerprint -sha1 -in " + qvtest::ShellQuote(pem));
  std::string hex;
  for (size_t at = out.find('=') + 1; at < out.size(); ++at)
    if (std::isxdigit(static_cast<unsigned char>(out[at]))) hex += static_cast<char>(std::toupper(out[at]));
  return hex;
}

// The same of a fixture certificate.
inline std::string Thumbprint(const std::string& name) { return ThumbprintOfFile(Fixture(name + ".pem")); }

// Whether openssl takes `signature` (big-endian bytes in a file) for the PKCS#1 v1.5 signature of
// the data file made with `digest` ("md4", "md5", "sha1"). OpenSSL 3.0 writes and expects MD4's
// DigestInfo with a wrong object identifier (1.2.840.113549.2.3), so an MD4 signature is opened with
// the public key instead, and its DigestInfo must name md4 and hold openssl's MD4 of the data.
inline bool OpensslVerifies(const std::string& digest, const fs::path& publicKey, const fs::path& signature,
                            const fs::path& data) {
  using qvtest::ShellQuote;
  if (digest != "md4")
    return qvtest::RunShell("openssl dgst -" + digest + " -verify " + ShellQuote(publicKey.string()) + " -signature " +
                            ShellQuote(signature.string()) + " " + ShellQuote(data.string()) + " 2>/dev/null")
               .exitCode == 0;
  const qvtest::CommandResult info =
      qvtest::RunShell("openssl pkeyutl -verifyrecover -pubin -inkey " + ShellQuote(publicKey.string()) + " -in " +
                       ShellQuote(signature.string()) + " -pkeyopt rsa_padding_mode:pkcs1 2>/dev/null"
                       " | openssl asn1parse -inform DER");
  const std::string hex =
      cryptotest::HexOfBytes(Sh("openssl dgst -md4 -binary" + std::string(kLegacy) + " " + ShellQuote(data.string())));
  return info.exitCode == 0 && info.output.find("prim: OBJECT            :md4\n") != std::string::npos &&
         info.output.find("prim: NULL") != std::string::npos &&
         info.output.find("prim: OCTET STRING      [HEX DUMP]:" + hex + "\n") != std::string::npos;
}

// A drive with COM entered on the test's thread.
class StoreDrive : public qvtest::TestDrive {
protected:
  void SetUp() override {
    TestDrive::SetUp();
    qv::platform::ComInitialize();
  }
  void TearDown() override {
    qv::platform::ComUninitialize();
    TestDrive::TearDown();
  }

  // "CurrentUser" or "LocalMachine", and a store name.
  fs::path StoreFolder(const std::string& location, const std::string& store) const {
    return Root() / "ProgramData" / "CertificateStores" / location / store;
  }

  // Puts a fixture certificate into a store as the layer keeps it, with its key when asked.
  std::string Install(const std::string& location, const std::string& store, const std::string& name,
                      bool withKey = false) const {
    const fs::path folder = StoreFolder(location, store);
    fs::create_directories(folder);
    const std::string thumb = Thumbprint(name);
    fs::copy_file(Fixture(name + ".cer"), folder / (thumb + ".cer"), fs::copy_options::overwrite_existing);
    if (withKey) {
      const fs::path key = folder / (thumb + ".key");
      fs::copy_file(Fixture(name + ".p8"), key, fs::copy_options::overwrite_existing);
      chmod(key.c_str(), 0600);
    }
    return thumb;
  }

  // Runs the body in a child process under the account "nobody", which may read the drive but
  // not write what root made there; the body's result is the child's exit code (100: no account).
  int AsNobody(const std::function<int()>& body) const {
    chmod(Root().c_str(), 0755);  // the drive's own folder only: it was made owner-only
    return qvtest::RunAsNobody(body);
  }

  // A PKCS#12 file of a fixture certificate and key made by openssl, with further fixture
  // certificates ("ca root") in it; its Windows path.
  std::string MakePfx(const std::string& name, const std::string& password, const std::string& extras = "",
                      bool legacy = false) const {
    const fs::path file = Root() / "Temp" / (name + (legacy ? "-legacy" : "") + ".pfx");
    std::string chain;
    if (!extras.empty()) {
      const fs::path bundle = Root() / "Temp" / (name + "-extras.pem");
      std::string text;
      size_t at = 0;
      while (at < extras.size()) {
        size_t end = extras.find(' ', at);
        if (end == std::string::npos) end = extras.size();
        text += qvtest::ReadFileBytes(Fixture(extras.substr(at, end - at) + ".pem"));
        at = end + 1;
      }
      qvtest::WriteFileBytes(bundle, text);
      chain = " -certfile " + qvtest::ShellQuote(bundle.string());
    }
    Sh("openssl pkcs12 -export" + std::string(legacy ? " -legacy" : "") + " -in " +
       qvtest::ShellQuote(Fixture(name + ".pem")) + " -inkey " + qvtest::ShellQuote(Fixture(name + ".key.pem")) +
       chain + " -passout " + qvtest::ShellQuote("pass:" + password) + " -out " + qvtest::ShellQuote(file.string()));
    return "C:\\Temp\\" + file.filename().string();
  }
};

}  // namespace storetest
