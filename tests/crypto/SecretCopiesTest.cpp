// Passwords of PKCS#12 files and symmetric key bytes pass through working copies on their way to
// the library: none of them may be freed still holding the secret.
#include <gtest/gtest.h>

#include <string>

#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitCAPICOM.h"
#include "crypto/UnitOpenSSL.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/FreedBlockWatch.h"
#include "tests/platform/CertStoreTestSupport.h"

namespace qv {
namespace {

// Longer than a string keeps in place, so every copy is a block of its own; its first half is looked
// for, so a copy left behind by a growing text counts too.
const std::string kPassword = "Pfx-password-that-must-not-linger-0123456789";
const std::string kPasswordPiece = kPassword.substr(0, kPassword.size() / 2);

class SecretCopies : public storetest::StoreDrive {
protected:
  void TearDown() override {
    FinalizeUnitCAPICOM();
    StoreDrive::TearDown();
  }
  // A request for the PKCS#12 file Pfx: its bytes in hexadecimal ("Data", "Pwd"), or its name
  // ("FileName", "FilePwd").
  void Fill(TXmlDoc& Request, bool FromData, const std::string& Pfx, const std::string& Password) const {
    if (FromData) {
      Request.SetPropValue("Data", cryptotest::HexOfBytes(qvtest::ReadFileBytes(Host(Pfx))));
      Request.SetPropValue("Pwd", Password);
    } else {
      Request.SetPropValue("FileName", Pfx);
      Request.SetPropValue("FilePwd", Password);
    }
  }
  // The blocks freed while FindCertificate runs on the request that hold Secret.
  static int FreedWhileFinding(TXmlDoc& Request, const std::string& Secret, bool& Found) {
    platform::Certificate cert;
    return qvtest::FreedBlocksHolding(Secret, [&] {
      Found = FindCertificate(&Request, cert);
      cert.Release();
    });
  }
};

struct TPasswordRow {
  const char* name;
  bool fromData;  // "Data" and "Pwd", else "FileName" and "FilePwd"
  bool rightPassword;
};

const TPasswordRow kPasswordRows[] = {
    {"file", false, true},
    {"file_wrong_password", false, false},
    {"data", true, true},
    {"data_wrong_password", true, false},
};

class PasswordCopies : public SecretCopies, public testing::WithParamInterface<TPasswordRow> {};

TEST_P(PasswordCopies, NoFreedBlockHoldsThePassword) {
  const TPasswordRow& row = GetParam();
  const std::string pfx = MakePfx("signer", kPassword);
  const std::string given = row.rightPassword ? kPassword : kPassword + "-wrong";
  TXmlDoc request("Certificate");
  Fill(request, row.fromData, pfx, given);
  bool found = false;
  EXPECT_EQ(FreedWhileFinding(request, kPasswordPiece, found), 0);
  EXPECT_EQ(found, row.rightPassword);
}

INSTANTIATE_TEST_SUITE_P(Rows, PasswordCopies, testing::ValuesIn(kPasswordRows), qvtest::RowName{});

TEST_F(SecretCopies, CompletingARequestOfAPkcs12FileCopiesNoPassword) {
  const std::string pfx = MakePfx("signer", kPassword);
  TXmlDoc request("Certificate");
  Fill(request, false, pfx, kPassword);
  bool completed = false;
  EXPECT_EQ(qvtest::FreedBlocksHolding(kPasswordPiece, [&] { completed = CompleteCertificateRequest(&request); }), 0);
  EXPECT_TRUE(completed);
}

// The PKCS#12 bytes hold the key under the password: as the request gives them in hexadecimal, as
// they are decoded from it on their way to a temporary file, and as they are read from the file.
TEST_F(SecretCopies, NoFreedBlockHoldsThePkcs12Bytes) {
  const std::string pfx = MakePfx("signer", kPassword);
  const std::string bytes = qvtest::ReadFileBytes(Host(pfx));
  const std::string hex = cryptotest::HexOfBytes(bytes);
  const struct {
    const char* name;
    bool fromData;
    std::string piece;
  } cases[] = {
      {"data_hex", true, hex.substr(hex.size() / 2, 64)},
      {"data_bytes", true, bytes.substr(bytes.size() / 2, 32)},
      {"file", false, bytes.substr(bytes.size() / 2, 32)},
  };
  for (const auto& [name, fromData, piece] : cases) {
    SCOPED_TRACE(name);
    TXmlDoc request("Certificate");
    Fill(request, fromData, pfx, kPassword);
    bool found = false;
    EXPECT_EQ(FreedWhileFinding(request, piece, found), 0);
    EXPECT_TRUE(found);
  }
}

// The watch itself sees a copy that is freed as it is.
TEST_F(SecretCopies, AnUnwipedCopyIsSeen) {
  EXPECT_GT(qvtest::FreedBlocksHolding(kPasswordPiece, [] { std::string copy = kPassword; }), 0);
}

TEST(SymmetricKeyCopies, NoFreedBlockHoldsTheKeyBytes) {
  LoadCryptoLibrary();
  std::string keyBytes;
  for (int i = 0; i < kSymmetricKeyLength; ++i) keyBytes += char(0x41 + i);
  std::string keyText = EncodeString(keyBytes, etBase64);
  std::string cipherText, plain;
  const int freed = qvtest::FreedBlocksHolding(keyBytes, [&] {
    ASSERT_TRUE(SymmetricEncrypt("plain text", 0, keyText, cipherText, etAuto));
    ASSERT_TRUE(SymmetricDecrypt(cipherText, 0, keyText, plain, etAuto));
  });
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(plain, "plain text");
}

}  // namespace
}  // namespace qv
