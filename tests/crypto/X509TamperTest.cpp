// Certificates and CRLs whose bytes were changed after signing in ways a re-encoding would hide, made
// by tools/make-der-fixtures.py from the test PKI; a v1 CRL revoking the v1 certificate; objects
// signed over broken digests; digests and digest identifiers as the verifier reads them.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitOpenSSL.h"
#include "crypto/UnitX509.h"
#include "tests/crypto/X509TestSupport.h"

using namespace qv;
using x509test::Tree;

namespace {

std::string FixtureHex(const std::string& Name) {
  return cryptotest::HexOfBytes(qvtest::ReadFileBytes(std::filesystem::path(QV_FIXTURES_DIR) / "der" / Name));
}

std::unique_ptr<TXmlDoc> FixtureTree(const std::string& Name) { return x509test::TreeOfHex(FixtureHex(Name)); }

class Tampered : public x509test::CryptoLibrary {};

struct TTamperRow {
  const char* File;
  const char* Issuer;
  int Kind;
  const char* Status;
};

// The genuine ca.cer (by root.cer) and ca.crl (by ca.cer) are "OK"; each of these differs from them
// only in how the same values are encoded.
const TTamperRow kTampered[] = {
    {"indefinite-name.cer", "root.cer", kX509CertificateKind, "Failed"},
    {"long-form-length.cer", "root.cer", kX509CertificateKind, "Failed"},
    {"over-long-outer-length.cer", "root.cer", kX509CertificateKind, "Failed"},
    {"padded-serial.cer", "root.cer", kX509CertificateKind, "StructureUnrecognized"},
    {"null-with-content.cer", "root.cer", kX509CertificateKind, "StructureUnrecognized"},
    {"hidden-after-end-of-contents.cer", "root.cer", kX509CertificateKind, "Failed"},
    {"stray-byte-in-name.cer", "root.cer", kX509CertificateKind, "Failed"},
    {"boolean-not-canonical.cer", "root.cer", kX509CertificateKind, "Failed"},
    {"signature-unused-bits.cer", "root.cer", kX509CertificateKind, "Failed"},
    // A serial that is no DER INTEGER is no revoked entry, as it is no certificate's serial.
    {"padded-entry-serial.crl", "ca.cer", kX509CrlKind, "StructureUnrecognized"},
};

TEST_F(Tampered, EncodingsChangedAfterSigningAreRefused) {
  for (const TTamperRow& row : kTampered) {
    SCOPED_TRACE(row.File);
    std::string status;
    EXPECT_FALSE(X509CheckSignedObject(row.Kind, *FixtureTree(row.File), *Tree(row.Issuer), status));
    EXPECT_EQ(status, row.Status);
  }
}

// The reader either gives the received bytes back or says where it could not.
TEST(TamperedDer, EachReadsInexactOrComesBackByteForByte) {
  for (const TTamperRow& row : kTampered) {
    SCOPED_TRACE(row.File);
    const std::string der = FixtureHex(row.File);
    TXmlDoc tree;
    ASSERT_GT(Asn1DerToTree(tree, der), 0);
    std::string written;
    ASSERT_TRUE(Asn1TreeToDer(tree, written));
    EXPECT_NE(Asn1HoldsInexact(tree), written == der);
  }
}

TEST(TamperedDer, ValuesTheWriterCannotGiveBackStayEntities) {
  // The padded serial and the BOOLEAN 01 are kept as bytes, not read as 4096 and FALSE.
  const auto serial = FixtureTree("padded-serial.cer");
  EXPECT_EQ(serial->Nodes()[0]->Nodes()[1]->Name(), "ENTITY");
  EXPECT_EQ(serial->Nodes()[0]->Nodes()[1]->PropValue("Value"), "001000");
  const auto boolean = FixtureTree("boolean-not-canonical.cer");
  std::string written;
  ASSERT_TRUE(Asn1TreeToDer(*boolean, written));
  EXPECT_EQ(written, FixtureHex("boolean-not-canonical.cer"));
}

TEST_F(Tampered, RevokedV1CertificateIsFoundInAV1Crl) {
  std::string status, thisUpdate, nextUpdate, revocation;
  EXPECT_TRUE(CrlLookupSerial(*Tree("v1.cer"), *FixtureTree("v1.crl"), status, thisUpdate, nextUpdate, revocation));
  EXPECT_EQ(status, "Revocated");
  EXPECT_EQ(revocation, "2020-06-02 13:00:00.000 Z");
  EXPECT_EQ(thisUpdate, "2020-07-01 00:00:00.000 Z");
  EXPECT_EQ(nextUpdate, "2020-08-01 00:00:00.000 Z");
  // A version 3 certificate of another serial is not on it.
  EXPECT_TRUE(CrlLookupSerial(*Tree("publisher.cer"), *FixtureTree("v1.crl"), status, thisUpdate, nextUpdate, revocation));
  EXPECT_EQ(status, "OK");
}

TEST_F(Tampered, SignaturesOverBrokenDigestsFailAndSha1Stays) {
  const struct {
    const char* File;
    int Kind;
    const char* Status;
  } rows[] = {
      {"md5.cer", kX509CertificateKind, "Failed"},
      {"md5.crl", kX509CrlKind, "Failed"},
      {"sha1.cer", kX509CertificateKind, "OK"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.File);
    std::string status;
    EXPECT_EQ(X509CheckSignedObject(row.Kind, *FixtureTree(row.File), *Tree("ca.cer"), status),
              std::string(row.Status) == "OK");
    EXPECT_EQ(status, row.Status);
  }
  // The MD5 signature itself is sound: the digest-level check still verifies it.
  const auto md5 = FixtureTree("md5.cer");
  std::string body, digest, status;
  ASSERT_TRUE(Asn1TreeToDer(*md5->Nodes()[0], body));
  DigestEncoded(body, kMd5, etHex, digest);
  EXPECT_TRUE(RsaVerifyDigest(md5->Nodes()[2]->PropValue("Value"), x509test::PublicKey("ca"), digest, DigestOids[kMd5],
                              status));
}

TEST_F(Tampered, DigestsCompareAsBytesAndDigestOidsAreStrict) {
  std::string digest, signature, status;
  DigestText("abc", kSha256, digest);
  ASSERT_TRUE(RsaSignDigest(x509test::PrivateKey("rsa1024"), x509test::PublicKey("rsa1024"), digest,
                            DigestOids[kSha256], signature));
  std::string lower = digest;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(RsaVerifyDigest(signature, x509test::PublicKey("rsa1024"), lower, DigestOids[kSha256], status));
  EXPECT_EQ(status, "OK");
  const std::string oid = DigestOids[kSha256];
  for (const std::string& bad : {oid + ".", "." + oid, oid + "..1", std::string("2.16.840.1.101.3.4.2.01"),
                                 std::string(), std::string("2"), std::string("x.1"), std::string("3.1.2"),
                                 std::string("1.40.2"), oid + " "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(RsaVerifyDigest(signature, x509test::PublicKey("rsa1024"), digest, bad, status));
    EXPECT_EQ(status, "Failed");
    EXPECT_EQ(Pkcs1EncodeDigestInfo("", digest, bad), "");
  }
  EXPECT_NE(Pkcs1EncodeDigestInfo("", digest, "2.999.3"), "");
}

}  // namespace
