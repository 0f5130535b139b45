// Signatures of certificates and CRLs against their issuers, and the serial lookup in CRLs, over
// the committed test PKI and real roots of the CA bundle.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/UnitDateUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitX509.h"
#include "platform/PlatformClock.h"
#include "tests/crypto/X509TestSupport.h"

using namespace qv;
using x509test::Tree;

namespace {

// Every test of this fixture runs once for each bias listed in the instantiation below, after the
// crypto library setup of the base fixture, so each expected status has to hold under every one of
// those biases.
class X509Check : public x509test::CryptoLibrary, public ::testing::WithParamInterface<int> {
protected:
  void SetUp() override {
    x509test::CryptoLibrary::SetUp();
    // The bias is fixed first and only then reloaded, so the reload picks up this run's parameter
    // rather than the bias of the run before.
    platform::FixTimeZoneBias(GetParam());
    ReloadTzBias();
  }
};

// Walks child indexes from E one level per entry: {0, 2, 0} is the first child of the third child
// of the first child, and {} is E itself.
TXmlDoc& At(TXmlDoc& E, std::initializer_list<int> Path) {
  TXmlDoc* node = &E;
  for (int i : Path) node = node->Nodes().at(size_t(i));
  return *node;
}

using TEdit = std::function<void(TXmlDoc& Object, TXmlDoc& Issuer)>;

// Flips the lowest bit of one hex digit of the object's signature.
void FlipSignatureDigit(TXmlDoc& Object, size_t Digit) {
  // The third top-level member is the signature, and its Value property holds hex text, so Digit
  // counts hex characters, not bytes.
  TXmlDoc& sig = At(Object, {2});
  std::string v = sig.GetPropValue("Value");
  // A '0' becomes '1' and every other digit becomes '0', so the text at that position always
  // differs from what was signed.
  v[Digit] = v[Digit] == '0' ? '1' : '0';
  sig.SetPropValue("Value", v);
}

// One case of X509CheckSignedObject: file names of the object and its issuer, Kind (10 for a
// certificate and 11 for a CRL, as the row names show), the expected status text and an optional
// edit of the loaded trees.
struct TSignedRow {
  const char* Name;
  const char* Object;
  const char* Issuer;
  int Kind;
  const char* Status;
  // Left null, the two files are checked exactly as loaded.
  TEdit Edit = nullptr;
};

// In the edits, {0, ...} addresses the signed body, {1, 0} the OID of the outer algorithm and {2}
// the signature. In a certificate body [1] is the serial, [2, 0] the inner algorithm OID and [6,
// 1] the key inside the issuer. In a CRL body the inner algorithm OID is at [1, 0], and [5] is the
// revoked list.
const TSignedRow kSignedRows[] = {
    {"root by itself", "root.cer", "root.cer", 10, "OK"},
    {"intermediate by the root", "ca.cer", "root.cer", 10, "OK"},
    {"publisher by the intermediate", "publisher.cer", "ca.cer", 10, "OK"},
    {"renewed publisher", "publisher-renewed.cer", "ca.cer", 10, "OK"},
    {"SHA-1 signature, eight-byte serial, notAfter past 2049", "full.cer", "ca.cer", 10, "OK"},
    {"no subject key identifier", "noski.cer", "ca.cer", 10, "OK"},
    {"publisher by the root", "publisher.cer", "root.cer", 10, "Failed"},
    {"intermediate by the root's subject under another key", "ca.cer", "other-root.cer", 10, "Failed"},
    {"CRL with revoked serials", "ca.crl", "ca.cer", 11, "OK"},
    {"CRL without revoked serials", "ca-empty.crl", "ca.cer", 11, "OK"},
    {"root CRL", "root.crl", "root.cer", 11, "OK"},
    {"CRL by another issuer", "ca.crl", "root.cer", 11, "Failed"},
    // nextUpdate is optional in a CRL.
    {"CRL without nextUpdate", "ca-nonext.crl", "ca.cer", 11, "OK"},
    // Kept as specified: the certificate template wants a version 3 body with extensions and
    // single-valued name parts.
    {"version 1 certificate", "v1.cer", "ca.cer", 10, "StructureUnrecognized"},
    {"two-valued name part", "multivalue.cer", "ca.cer", 10, "StructureUnrecognized"},
    {"certificate checked as a CRL", "publisher.cer", "ca.cer", 11, "StructureUnrecognized"},
    {"CRL checked as a certificate", "ca.crl", "ca.cer", 10, "StructureUnrecognized"},
    {"a kind that is neither", "publisher.cer", "ca.cer", 5, "StructureUnrecognized"},
    {"version 1 issuer", "publisher.cer", "v1.cer", 10, "IssuerStructureUnrecognized"},
    {"elliptic-curve issuer", "ca.cer", "cabundle/ISRG_Root_X2.pem", 10, "IssuerStructureUnrecognized"},
    {"inner algorithm differs from the outer", "publisher.cer", "ca.cer", 10, "SignatureAlgorithmNotMatch",
     [](TXmlDoc& O, TXmlDoc&) { At(O, {0, 2, 0}).SetPropValue("Value", "1.2.840.113549.1.1.5"); }},
    {"inner algorithm without NULL parameters", "publisher.cer", "ca.cer", 10, "StructureUnrecognized",
     [](TXmlDoc& O, TXmlDoc&) { At(O, {0, 2}).DeleteNode(&At(O, {0, 2, 1})); }},
    // The certificate template wants NULL parameters on both sides, so parameters that differ only by
    // an absent NULL never reach the comparison of the two algorithms.
    {"outer algorithm without NULL parameters", "publisher.cer", "ca.cer", 10, "StructureUnrecognized",
     [](TXmlDoc& O, TXmlDoc&) { At(O, {1}).DeleteNode(&At(O, {1, 1})); }},
    {"algorithm outside the RSA table", "publisher.cer", "ca.cer", 10, "SignatureAlgorithmUnrecognized",
     [](TXmlDoc& O, TXmlDoc&) {
       // Inner and outer OIDs are set to the same value, so the algorithms still match and the
       // status comes from the lookup of the OID in the table rather than from the comparison.
       At(O, {0, 2, 0}).SetPropValue("Value", "1.2.840.10045.4.3.2");
       At(O, {1, 0}).SetPropValue("Value", "1.2.840.10045.4.3.2");
     }},
    {"CRL algorithm outside the RSA table", "ca.crl", "ca.cer", 11, "SignatureAlgorithmUnrecognized",
     [](TXmlDoc& O, TXmlDoc&) {
       // The same edit for a CRL, whose body holds its algorithm at [1] because it has no serial
       // before it.
       At(O, {0, 1, 0}).SetPropValue("Value", "1.2.840.10040.4.3");
       At(O, {1, 0}).SetPropValue("Value", "1.2.840.10040.4.3");
     }},
    {"MD2, which the library lacks", "publisher.cer", "ca.cer", 10, "Failed",
     [](TXmlDoc& O, TXmlDoc&) {
       // Both sides agree and the OID passes the table, so the status that is left is Failed.
       At(O, {0, 2, 0}).SetPropValue("Value", "1.2.840.113549.1.1.2");
       At(O, {1, 0}).SetPropValue("Value", "1.2.840.113549.1.1.2");
     }},
    {"serial changed after signing", "publisher.cer", "ca.cer", 10, "Failed",
     [](TXmlDoc& O, TXmlDoc&) { At(O, {0, 1}).SetPropValue("Value", "4098"); }},
    {"one signature bit flipped", "publisher.cer", "ca.cer", 10, "Failed",
     [](TXmlDoc& O, TXmlDoc&) { FlipSignatureDigit(O, 100); }},
    {"signature one byte short", "publisher.cer", "ca.cer", 10, "Failed",
     [](TXmlDoc& O, TXmlDoc&) { At(O, {2}).SetPropValue("Value", At(O, {2}).GetPropValue("Value").substr(2)); }},
    {"signature one byte long", "publisher.cer", "ca.cer", 10, "Failed",
     [](TXmlDoc& O, TXmlDoc&) { At(O, {2}).SetPropValue("Value", "00" + At(O, {2}).GetPropValue("Value")); }},
    {"signature above the issuer's modulus", "publisher.cer", "ca.cer", 10, "Failed",
     [](TXmlDoc& O, TXmlDoc&) { At(O, {2}).SetPropValue("Value", std::string(512, 'F')); }},
    {"CRL signature bit flipped", "ca.crl", "ca.cer", 11, "Failed",
     [](TXmlDoc& O, TXmlDoc&) { FlipSignatureDigit(O, 7); }},
    {"revoked serial removed after signing", "ca.crl", "ca.cer", 11, "Failed",
     [](TXmlDoc& O, TXmlDoc&) { At(O, {0, 5}).DeleteNode(&At(O, {0, 5, 0})); }},
    {"issuer key that does not load", "publisher.cer", "ca.cer", 10, "CryptError",
     [](TXmlDoc&, TXmlDoc& I) { At(I, {0, 6, 1}).SetPropValue("Value", "3003020101"); }},
    // Real roots of the CA bundle, signed by themselves.
    {"ACCVRAIZ1", "cabundle/ACCVRAIZ1.pem", "cabundle/ACCVRAIZ1.pem", 10, "OK"},
    {"Certigna", "cabundle/Certigna_Root_CA.pem", "cabundle/Certigna_Root_CA.pem", 10, "OK"},
    {"QuoVadis 3", "cabundle/QuoVadis_Root_CA_3.pem", "cabundle/QuoVadis_Root_CA_3.pem", 10, "OK"},
    {"Microsec", "cabundle/Microsec_e-Szigno_Root_CA_2009.pem", "cabundle/Microsec_e-Szigno_Root_CA_2009.pem", 10,
     "OK"},
    {"SwissSign", "cabundle/SwissSign_Gold_CA_-_G2.pem", "cabundle/SwissSign_Gold_CA_-_G2.pem", 10, "OK"},
    {"ISRG X1", "cabundle/ISRG_Root_X1.pem", "cabundle/ISRG_Root_X1.pem", 10, "OK"},
    {"Atos", "cabundle/Atos_TrustedRoot_2011.pem", "cabundle/Atos_TrustedRoot_2011.pem", 10, "OK"},
    {"NetLock", "cabundle/NetLock_Arany_Class_Gold.pem", "cabundle/NetLock_Arany_Class_Gold.pem", 10, "OK"},
    {"ISRG X2 (elliptic curve)", "cabundle/ISRG_Root_X2.pem", "cabundle/ISRG_Root_X2.pem", 10,
     "StructureUnrecognized"},
};

}  // namespace

// Each row loads its object and issuer and applies its edit before the snapshot. `before`
// therefore holds the edited trees, and the last expectation only asserts that the check itself
// changes neither of them.
TEST_P(X509Check, SignedObjects) {
  for (const TSignedRow& row : kSignedRows) {
    SCOPED_TRACE(row.Name);
    const auto object = Tree(row.Object);
    const auto issuer = Tree(row.Issuer);
    // ASSERT returns from the whole test function, so one file that loads as an empty tree also
    // ends every row after it.
    ASSERT_GT(object->NodeCount(), 0);
    if (row.Edit) row.Edit(*object, *issuer);
    const std::string before = object->XML() + issuer->XML();
    std::string status;
    // The return value has to be true exactly when the status is "OK", for failing rows as well as
    // passing ones.
    EXPECT_EQ(X509CheckSignedObject(row.Kind, *object, *issuer, status), std::string(row.Status) == "OK");
    EXPECT_EQ(status, row.Status);
    EXPECT_EQ(object->XML() + issuer->XML(), before) << "the check changed a tree";
  }
}

// Each wrapper fixes the kind. A CRL given to the certificate wrapper, or a certificate given to
// the CRL wrapper, is turned down on its structure before any signature is checked. `status` is
// reused, and every call overwrites it.
TEST_P(X509Check, WrappersPassTheirKind) {
  std::string status;
  EXPECT_TRUE(X509CheckCertificateSignature(*Tree("ca.cer"), *Tree("root.cer"), status));
  EXPECT_EQ(status, "OK");
  EXPECT_FALSE(X509CheckCertificateSignature(*Tree("ca.crl"), *Tree("ca.cer"), status));
  EXPECT_EQ(status, "StructureUnrecognized");
  EXPECT_TRUE(X509CheckCrlSignature(*Tree("ca.crl"), *Tree("ca.cer"), status));
  EXPECT_EQ(status, "OK");
  EXPECT_FALSE(X509CheckCrlSignature(*Tree("ca.cer"), *Tree("root.cer"), status));
  EXPECT_EQ(status, "StructureUnrecognized");
}

// Three biases: zero, one positive and one negative value.
INSTANTIATE_TEST_SUITE_P(Biases, X509Check, ::testing::Values(0, 180, -330));

namespace {

// Every expected date in these tests is written for a bias of 0, which is fixed before the reload.
class CrlLookup : public ::testing::Test {
protected:
  void SetUp() override {
    platform::FixTimeZoneBias(0);
    ReloadTzBias();
  }
};

}  // namespace

// Each row gives the expected status, revocation date, thisUpdate and nextUpdate for one
// certificate looked up in one CRL. An empty expected text means the output has to be cleared.
TEST_F(CrlLookup, SerialsAsTheDerCodecWritesThem) {
  struct TRow {
    const char* Certificate;
    const char* Crl;
    const char* Status;
    const char* RevocationDate;
    const char* ThisUpdate;
    const char* NextUpdate;
  } rows[] = {
      // An eight-byte serial (hex text) and a two-byte one (decimal text).
      {"full.cer", "ca.crl", "Revocated", "2020-06-01 12:00:00.000 Z", "2020-07-01 00:00:00.000 Z",
       "2020-08-01 00:00:00.000 Z"},
      {"noski.cer", "ca.crl", "Revocated", "2020-06-02 13:00:00.000 Z", "2020-07-01 00:00:00.000 Z",
       "2020-08-01 00:00:00.000 Z"},
      {"publisher.cer", "ca.crl", "OK", "", "2020-07-01 00:00:00.000 Z", "2020-08-01 00:00:00.000 Z"},
      {"full.cer", "ca-empty.crl", "OK", "", "2020-08-01 00:00:00.000 Z", "2020-09-01 00:00:00.000 Z"},
      // Without nextUpdate the revoked list stands at [4].
      {"noski.cer", "ca-nonext.crl", "Revocated", "2020-06-02 13:00:00.000 Z", "2020-09-01 00:00:00.000 Z", ""},
      {"full.cer", "ca-nonext.crl", "OK", "", "2020-09-01 00:00:00.000 Z", ""},
      // A version 1 body has no version member, so its serial is not where a version 3 body has it.
      {"v1.cer", "ca.crl", "OK", "", "2020-07-01 00:00:00.000 Z", "2020-08-01 00:00:00.000 Z"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.Certificate) + " in " + row.Crl);
    // Every output is seeded with "x", so any output the lookup leaves unwritten fails its check
    // instead of passing as empty.
    std::string status = "x", thisUpdate = "x", nextUpdate = "x", revocation = "x";
    // The call returns true in every row; a revoked serial shows only in `status`, as "Revocated"
    // rather than "OK".
    EXPECT_TRUE(CrlLookupSerial(*Tree(row.Certificate), *Tree(row.Crl), status, thisUpdate, nextUpdate, revocation));
    EXPECT_EQ(status, row.Status);
    EXPECT_EQ(revocation, row.RevocationDate);
    EXPECT_EQ(thisUpdate, row.ThisUpdate);
    EXPECT_EQ(nextUpdate, row.NextUpdate);
  }
}

// An empty tree and a certificate tree are both given where a CRL belongs, and each has to read as
// a CRL that revokes nothing.
TEST_F(CrlLookup, EmptyAndForeignTreesReadAsNothing) {
  TXmlDoc empty;
  std::string status, thisUpdate = "x", nextUpdate = "x", revocation = "x";
  EXPECT_TRUE(CrlLookupSerial(*Tree("publisher.cer"), empty, status, thisUpdate, nextUpdate, revocation));
  EXPECT_EQ(status, "OK");
  // All three outputs were seeded with "x", so this concatenation is empty only if the lookup
  // cleared each one of them.
  EXPECT_EQ(thisUpdate + nextUpdate + revocation, "");
  // A certificate given as the CRL: its validity stands at [4], not a revoked list.
  EXPECT_TRUE(CrlLookupSerial(*Tree("publisher.cer"), *Tree("ca.cer"), status, thisUpdate, nextUpdate, revocation));
  // Nothing at that position is a list of serials, so no match is found and the status stays OK.
  EXPECT_EQ(status, "OK");
}
