// Which time-stamp tokens move a signer's moment: only one whose authority holds as a chain must
// (a time-stamping certificate issued through CAs allowed to issue, under the pinned root, each
// valid at the genTime) and whose imprint and TSTInfo stand. Each row beside `openssl ts -verify`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/UnitDateUtils.h"
#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCmsReport.h"
#include "crypto/UnitOpenSSL.h"
#include "tests/crypto/CmsTestSupport.h"
#include "tests/crypto/CmsWalkTestSupport.h"

namespace cms_token_trust_test {

namespace fs = std::filesystem;
using qv::TXmlDoc;
using qvtest::ShellQuote;

constexpr int kSha256 = 5;  // HashType of SHA-256

struct TTokenRow {
  const char* name;    // tokens/signed-<name>.der carries tokens/token-<name>.der
  const char* moment;  // the signer's moment afterwards, UTC
  const char* type;    // its source
  bool opensslVerifies;
};

// signed.der: signed by the publisher at 2020-01-15 10:00:00 UTC; every token is dated 10:05:00
// (ts2 carries a second one of 10:03:00, the earlier of which wins).
const TTokenRow kTokens[] = {
    {"ts", "2020-01-15 10:05:00", "TST", true},
    {"ts2", "2020-01-15 10:03:00", "TST", true},
    {"imprint", "2020-01-15 10:00:00", "SignedAttribute", false},
    {"noeku", "2020-01-15 10:00:00", "SignedAttribute", false},
    {"noncritical", "2020-01-15 10:00:00", "SignedAttribute", false},
    {"self", "2020-01-15 10:00:00", "SignedAttribute", false},
    {"forged", "2020-01-15 10:00:00", "SignedAttribute", false},
    {"tampered", "2020-01-15 10:00:00", "SignedAttribute", false},
    {"publisher", "2020-01-15 10:00:00", "SignedAttribute", false},
    {"expired", "2020-01-15 10:00:00", "SignedAttribute", false},
    {"noflag", "2020-01-15 10:00:00", "SignedAttribute", false},
};

class TokenTrust : public cmstest::CmsTest, public testing::WithParamInterface<TTokenRow> {
protected:
  // The report of tokens/<File>; its last signer.
  const TXmlDoc& Verify(const std::string& File) {
    auto cms = cmswalk::FixtureTree("tokens/" + File);
    report_.Clear();
    qv::CmsSignedDataReport(*cms, report_, false, false, nullptr, nullptr);
    const TXmlDoc* signers = report_.Lookup("Signers");
    EXPECT_TRUE(signers && signers->NodeCount() > 0);
    return signers && signers->NodeCount() ? *signers->Nodes().back() : report_;
  }

  // What `openssl ts -verify` says of tokens/token-<Name>.der over Signer's signature value, with
  // the pinned root as the only trust anchor, at the token's genTime.
  std::string OpensslTsVerify(const std::string& Name, const TXmlDoc& Signer) {
    std::string digest;
    qv::DigestEncoded(Signer.ValueAt("Signature\\Value"), kSha256, qv::etHex, digest);
    const fs::path dir = root_->path();
    for (const char* pem : {"root", "ca"})
      qvtest::RunShell("openssl x509 -inform DER -in " + ShellQuote(x509test::PkiFile(std::string(pem) + ".cer").string()) +
                       " -out " + ShellQuote((dir / (std::string(pem) + ".pem")).string()));
    const auto r = qvtest::RunShell(
        "openssl ts -verify -digest " + digest + " -token_in -in " +
        ShellQuote(cmswalk::Fixture("tokens/token-" + Name + ".der").string()) + " -CAfile " +
        ShellQuote((dir / "root.pem").string()) + " -untrusted " + ShellQuote((dir / "ca.pem").string()) +
        " -attime " + std::to_string(cmswalk::UtcMs("2020-01-15 10:05:00") / 1000) + " 2>&1");
    return r.output;
  }

  TXmlDoc report_;
};

TEST_P(TokenTrust, MovesTheMomentOnlyWhenItsChainHolds) {
  const TTokenRow& row = GetParam();
  const TXmlDoc& signer = Verify(std::string("signed-") + row.name + ".der");
  EXPECT_EQ(qv::StampToUTCStamp(signer.ValueAt("Signature\\Moment")).substr(0, 19), row.moment);
  EXPECT_EQ(signer.ValueAt("Signature\\MomentType"), row.type);
  // A token that moves the moment may still report words of its own (its CRLs are not at hand).
  if (!row.opensslVerifies) {
    EXPECT_EQ(signer.ValueAt("Signature\\TimestampValidation"), "Failed");
  }
  EXPECT_EQ(cmswalk::ChildNames(signer.Lookup("Exceptions")).find("CertificateExpirationConstraint"), std::string::npos);
  const std::string token = std::string(row.name) == "ts2" ? "1003" : std::string(row.name) == "ts" ? "1005" : row.name;
  const std::string said = OpensslTsVerify(token, signer);
  EXPECT_EQ(said.find("Verification: OK") != std::string::npos, row.opensslVerifies) << said;
}

INSTANTIATE_TEST_SUITE_P(Rows, TokenTrust, testing::ValuesIn(kTokens), qvtest::RowName{});

// The expired publisher signs in 2025 and adds a token of 2020 from an authority it issued itself:
// the moment stays the signing time, so its certificate is outside its validity.
TEST_F(TokenTrust, ExpiredPublisherCannotDateItsOwnMessage) {
  const TXmlDoc& signer = Verify("expired-signed.der");
  EXPECT_EQ(qv::StampToUTCStamp(signer.ValueAt("Signature\\Moment")).substr(0, 19), "2025-06-01 00:00:00");
  EXPECT_EQ(signer.ValueAt("Signature\\MomentType"), "SignedAttribute");
  EXPECT_EQ(signer.ValueAt("Signature\\TimestampValidation"), "Failed");
  EXPECT_NE(signer.Lookup("Exceptions\\CertificateExpirationConstraint"), nullptr);
  EXPECT_NE(signer.ValueAt("Signature\\ChainValidation"), "OK");
  // The token's own report names why: its authority's issuer may not issue.
  const TXmlDoc* token = signer.Lookup("UnsignedAttributes\\Timestamp\\SignedDataReport");
  ASSERT_NE(token, nullptr);
  EXPECT_NE(report_.Lookup("Header\\Exceptions\\MissingUsageCAFlag"), nullptr);
}

}  // namespace cms_token_trust_test
