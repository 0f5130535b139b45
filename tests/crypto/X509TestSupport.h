// Material of the X.509 and repository tests: the committed test PKI read as DER hex, element trees
// and key texts, and a fixture that binds the crypto library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/UnitDateUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitLibEay32.h"
#include "platform/PlatformClock.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/QvTest.h"

namespace x509test {

inline std::filesystem::path PkiFile(const std::string& Name) {
  return std::filesystem::path(QV_FIXTURES_DIR) / "pki" / Name;
}

// The DER of a committed file (a .cer or .crl in binary DER, or a PEM certificate) as hex.
inline std::string DerHex(const std::string& Name) {
  const std::string bytes = qvtest::ReadFileBytes(PkiFile(Name));
  if (bytes.starts_with("-----")) return qv::PemToHex(bytes);
  return cryptotest::HexOfBytes(bytes);
}

inline std::unique_ptr<qv::TXmlDoc> TreeOfHex(const std::string& Hex) {
  auto tree = std::make_unique<qv::TXmlDoc>();
  qv::Asn1DerToTree(*tree, Hex);
  return tree;
}

inline std::unique_ptr<qv::TXmlDoc> Tree(const std::string& Name) { return TreeOfHex(DerHex(Name)); }

// The key text of a PEM key file: the base64 of its PKCS#1 DER, in one line.
inline std::string KeyText(const std::string& Name) {
  const std::string pem = qvtest::ReadFileBytes(PkiFile(Name));
  std::string body;
  size_t at = pem.find('\n');
  while (at != std::string::npos) {
    const size_t next = pem.find('\n', at + 1);
    const std::string line = pem.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    if (line.starts_with("-----")) break;
    body += line;
    at = next;
  }
  return body;
}

inline std::string PrivateKey(const std::string& Name) { return KeyText(Name + ".key"); }
inline std::string PublicKey(const std::string& Name) { return KeyText(Name + ".pub"); }

class CryptoLibrary : public ::testing::Test {
protected:
  void SetUp() override { qv::LoadCryptoLibrary(); }
  void TearDown() override { qv::UnloadCryptoLibrary(); }
};

// The crypto library over a drive root of its own (an empty repository and empty stores), with the
// zone bias and the clock fixed by the test's SetUp and undone after it.
class FixedDriveTest : public CryptoLibrary {
protected:
  void StartFixed(int Bias, int64_t ClockMs) {
    CryptoLibrary::SetUp();
    qv::InstallAsn1Accessors();
    root_ = std::make_unique<qvtest::TempDir>();
    env_ = std::make_unique<qvtest::ScopedEnv>("QV_ROOT", root_->str());
    qv::platform::FixTimeZoneBias(Bias);
    qv::ReloadTzBias();
    qv::platform::FixClock(ClockMs);
  }
  void TearDown() override {
    qv::platform::FixClock(std::nullopt);
    qv::platform::FixTimeZoneBias(std::nullopt);
    qv::ReloadTzBias();
    env_.reset();
    root_.reset();
    CryptoLibrary::TearDown();
  }

  std::unique_ptr<qvtest::TempDir> root_;
  std::unique_ptr<qvtest::ScopedEnv> env_;
};

}  // namespace x509test
