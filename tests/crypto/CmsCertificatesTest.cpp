// Certificate entries of the verification report: the layout beside `openssl x509` of the same
// files (golden entries), sharing by subject, the update rules, expiration against now, the ROOT
// store lookup, the chain lists with the facts of each visit, and certificates that are left as
// they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitCmsContext.h"
#include "platform/PlatformCertStore.h"
#include "platform/PlatformClock.h"
#include "tests/crypto/CmsTestSupport.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

// Each test adds certificate entries to report_ through context_. Tests that need a fresh report
// or a changed environment call TearDown and then SetUp again inside the test body.
class CmsCertificates : public cmstest::CmsContextTest {
protected:
  // Status and Revocation default to "OK", and the three date arguments are always left empty.
  // Tests that need dates call ReportAddCertificate directly.
  TXmlDoc* Add(const std::string& Name, const std::string& Status = "OK", const std::string& Revocation = "OK") {
    return ReportAddCertificate(context_, Cert(Name), Status, Revocation, "", "", "");
  }
};

TEST_F(CmsCertificates, EntriesMatchGoldenTrees) {
  // Each golden entry was read beside `openssl x509 -text -inform DER` and `-fingerprint -sha1`.
  ReportAddCertificate(context_, Cert("publisher"), "OK", "ToleratedCRL", "2020-08-01 00:00:00.000 Z",
                       "2020-07-01 00:00:00.000 Z", "");
  Add("ca", "OK", "OK");
  Add("root", "OK", "RevocationListNotFound");
  Add("tsa", "OK", "OK");
  Add("terminal", "IssuerNotFound", "RevocationListUnknown");
  Add("full", "Failed", "Revocated");
  // Sorting by Subject\CN before the golden comparison makes the check independent of the order in
  // which the six entries were added.
  report_.GetNode("Certificates")->SortNodes(false, "Subject\\CN");
  cmstest::ExpectGolden(report_, "entries");
}

TEST_F(CmsCertificates, HeaderDigestsAreOpensslsDigests) {
  const TXmlDoc* entry = Add("publisher");
  EXPECT_EQ(entry->ValueAt("Header\\Hash"), cmstest::CertificateDigest("publisher"));
  const auto subject = qvtest::RunShell("openssl x509 -inform DER -noout -subject -nameopt RFC2253 -in " +
                                        qvtest::ShellQuote(x509test::PkiFile("publisher.cer").string()));
  // An entry's node name is "C" followed by its SHA-1 thumbprint, so the name works as a key;
  // FactsOfEachVisitAreTheVisitedCertificatesOwn finds an entry by a visit's Entry name.
  EXPECT_EQ(entry->Name(), "C" + entry->ValueAt("Header\\ThumbprintSHA1"));
  EXPECT_EQ(entry->ValueAt("Header\\Size"),
            std::to_string(qvtest::ReadFileBytes(x509test::PkiFile("publisher.cer")).size()));
  EXPECT_EQ(entry->ValueAt("Header\\Version"), "3");
  EXPECT_EQ(entry->ValueAt("Header\\Root"), "0");
  EXPECT_EQ(entry->ValueAt("PublicKey\\Size"), "2048");
  const TXmlDoc* root = Add("root");
  // A root is recognised by its thumbprint equalling its issuer thumbprint, which gives Root "1".
  // TrustedRoot stays "0" because this test sets up no ROOT store.
  EXPECT_EQ(root->ValueAt("Header\\ThumbprintSHA1"), root->ValueAt("Header\\IssuerThumbprintSHA1"));
  // The publisher's issuer thumbprint equals the ca entry's own thumbprint, which is how a child
  // is linked to its issuer.
  EXPECT_EQ(entry->ValueAt("Header\\IssuerThumbprintSHA1"), Add("ca")->ValueAt("Header\\ThumbprintSHA1"));
  EXPECT_EQ(root->ValueAt("Header\\Root"), "1");
  EXPECT_EQ(root->ValueAt("Header\\TrustedRoot"), "0");
}

TEST_F(CmsCertificates, SameSubjectSharesOneEntryWithTheFirstCertificatesData) {
  const TXmlDoc* first = Add("publisher");
  const std::string serial = first->ValueAt("SerialNumber");
  const std::string hash = first->ValueAt("Header\\Hash");
  // The second certificate shares its entry with the first: the same pointer comes back, the count
  // stays at one, and serial and hash remain the first certificate's.
  const TXmlDoc* second = Add("publisher-renewed");
  EXPECT_EQ(first, second);
  EXPECT_EQ(report_.Lookup("Certificates")->NodeCount(), 1);
  EXPECT_EQ(second->ValueAt("SerialNumber"), serial);
  EXPECT_EQ(second->ValueAt("Header\\Hash"), hash);
  // With no Signer set on context_, visits are appended to the report's Header\Chain; each Add
  // makes one visit even when the entry is shared.
  const TXmlDoc* chain = report_.Lookup("Header\\Chain");
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(chain->NodeCount(), 2);
  EXPECT_EQ(chain->Nodes()[0]->Name(), chain->Nodes()[1]->Name());
  // Each visit keeps what it saw.
  EXPECT_EQ(ChainVisitOf(*chain->Nodes()[0]).Hash, cmstest::CertificateDigest("publisher"));
  EXPECT_EQ(ChainVisitOf(*chain->Nodes()[1]).Hash, cmstest::CertificateDigest("publisher-renewed"));
  EXPECT_EQ(ChainVisitOf(*chain->Nodes()[1]).Type, "ICPQVKestrinPublisher");
  EXPECT_FALSE(ChainVisitOf(*chain->Nodes()[1]).SelfIssued);
}

TEST_F(CmsCertificates, FactsOfEachVisitAreTheVisitedCertificatesOwn) {
  Add("root");
  // Once context_.Signer is set, later visits go to that signer's own Chain list instead of
  // Header\Chain.
  context_.Signer = report_.GetNode("Signers")->New("Signer");
  Add("other-root", "Failed");
  const TXmlDoc* chain = context_.Signer->Lookup("Chain");
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(chain->NodeCount(), 1);
  const TChainVisit visit = ChainVisitOf(*chain->Nodes()[0]);
  EXPECT_EQ(visit.Hash, cmstest::CertificateDigest("other-root"));
  EXPECT_EQ(visit.SigStatus, "Failed");
  EXPECT_EQ(visit.Type, "ICPVorlimRv1");
  EXPECT_TRUE(visit.SelfIssued);
  // The entry is still the genuine root's.
  const TXmlDoc& entry = *report_.Lookup("Certificates")->FindNode(visit.Entry);
  EXPECT_EQ(entry.ValueAt("Header\\Type"), "ICPVorlimRv2");
  EXPECT_EQ(entry.ValueAt("Header\\Hash"), cmstest::CertificateDigest("root"));
  EXPECT_EQ(report_.Lookup("Header\\Chain")->NodeCount(), 1) << "a signer's visits go to its own list";
}

TEST_F(CmsCertificates, StatusWordOtherThanOkIsNeverOverwritten) {
  struct TRow {
    const char* first;
    const char* second;
    const char* signature;
    const char* revFirst;
    const char* revSecond;
    const char* revocation;
  };
  // Each row reads first, second, then the expected result, for signature and then revocation. A
  // non-OK word from the first Add survives any second word, while OK gives way. For example,
  // IssuerNotFound then Failed stays IssuerNotFound, and OK then OldCRL becomes OldCRL.
  const TRow rows[] = {
      {"Failed", "OK", "Failed", "Revocated", "OK", "Revocated"},
      {"OK", "Failed", "Failed", "OK", "OldCRL", "OldCRL"},
      {"IssuerNotFound", "Failed", "IssuerNotFound", "RevocationListUnknown", "Revocated", "RevocationListUnknown"},
      {"OK", "OK", "OK", "OK", "OK", "OK"},
  };
  for (const TRow& row : rows) {
    // Restarting the fixture gives each row an empty report, so the ca entry from the previous row
    // cannot answer the first Add.
    TearDown();
    SetUp();
    Add("ca", row.first, row.revFirst);
    const TXmlDoc* entry = Add("ca", row.second, row.revSecond);
    EXPECT_EQ(entry->ValueAt("Signature\\Status"), row.signature) << row.first << "/" << row.second;
    EXPECT_EQ(entry->ValueAt("Revocation\\Status"), row.revocation) << row.revFirst << "/" << row.revSecond;
  }
}

TEST_F(CmsCertificates, RevocationDatesCarryDisplayCopies) {
  const TXmlDoc* entry = ReportAddCertificate(context_, Cert("full"), "OK", "Revocated", "2020-08-01 00:00:00.000 Z",
                                              "2020-07-01 00:00:00.000 Z", "2020-06-12 00:00:00.000 Z");
  std::vector<std::string> names;
  for (const TXmlDoc* n : entry->Lookup("Revocation")->Nodes()) names.push_back(n->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Status", "Moment", "MomentUser", "Emission", "EmissionUser",
                                             "Validity", "ValidityUser"}));
  // Moment keeps the last date argument exactly as given. Its User copy is checked only for being
  // non-empty.
  EXPECT_EQ(entry->ValueAt("Revocation\\Moment"), "2020-06-12 00:00:00.000 Z");
  EXPECT_FALSE(entry->ValueAt("Revocation\\MomentUser").empty());
}

TEST_F(CmsCertificates, ExpirationAgainstNow) {
  // publisher: 2020-01-02 00:00:00 to 2030-12-31 23:59:59 UTC.
  struct TRow {
    int64_t now;
    const char* status;
  };
  // Times are milliseconds since the epoch. notBefore counts as valid, and notAfter itself already
  // counts as Expired: 1924991999000 is 2030-12-31 23:59:59.000, the last second of validity.
  const TRow rows[] = {
      {1577836800000, "Invalid"},   // 2020-01-01, before notBefore
      {1577923200000, "OK"},        // notBefore itself
      {1924991998999, "OK"},        // a millisecond before notAfter
      {1924991999000, "Expired"},   // notAfter itself
      {1924992000000, "Expired"},
  };
  for (const TRow& row : rows) {
    // The clock is fixed before and again after the fixture restart, so the row's moment is in
    // force both during SetUp and during Add.
    platform::FixClock(row.now);
    TearDown();
    SetUp();
    platform::FixClock(row.now);
    EXPECT_EQ(Add("publisher")->ValueAt("Expiration\\Status"), row.status) << row.now;
  }
}

TEST_F(CmsCertificates, TrustedRootOnlyForASelfIssuedCertificateInARootStore) {
  platform::ComInitialize();
  // The ROOT store is a folder under the fixture's root_ path, holding each certificate as its
  // digest followed by ".cer".
  const fs::path store = root_->path() / "ProgramData" / "CertificateStores" / "LocalMachine" / "ROOT";
  fs::create_directories(store);
  // Both root and ca are placed in the store, so ca's "0" shows the self-issued requirement and
  // not an absence from the store.
  for (const char* name : {"root", "ca"})
    fs::copy_file(x509test::PkiFile(std::string(name) + ".cer"), store / (cmstest::CertificateDigest(name) + ".cer"));
  EXPECT_EQ(Add("root")->ValueAt("Header\\TrustedRoot"), "1");
  EXPECT_EQ(Add("ca")->ValueAt("Header\\TrustedRoot"), "0") << "not self-issued";
  EXPECT_EQ(Add("other-root")->ValueAt("Header\\TrustedRoot"), "1") << "the entry of that subject is the root's";
  // After ComUninitialize and a fresh fixture, the same store folder no longer gives root a
  // TrustedRoot of "1".
  platform::ComUninitialize();
  TearDown();
  SetUp();
  EXPECT_EQ(Add("root")->ValueAt("Header\\TrustedRoot"), "0") << "without COM no store opens";
}

TEST_F(CmsCertificates, CertificateWithoutExtensionsHasNoExtendedAndNoType) {
  // A version 1 certificate has no extensions, so the entry gets no Extended or Resources node and
  // its Type reads "Unknown".
  const TXmlDoc* entry = Add("v1");
  EXPECT_EQ(entry->Lookup("Extended"), nullptr);
  EXPECT_EQ(entry->Lookup("Resources"), nullptr);
  EXPECT_EQ(entry->ValueAt("Header\\Type"), "Unknown");
  EXPECT_EQ(entry->ValueAt("Header\\Version"), "1");
}

TEST_F(CmsCertificates, ReadingTheCertificateChangesNothingAndMissingPartsReadEmpty) {
  const auto tree = x509test::Tree("full.cer");
  // The XML snapshot taken before the call lets the test detect any change that building the entry
  // makes to the input tree.
  const std::string before = tree->XML();
  ReportAddCertificate(context_, *tree, "OK", "OK", "", "", "");
  EXPECT_EQ(tree->XML(), before);

  // A tree that is no certificate at all, and one whose key is no RSA key.
  TXmlDoc junk("SEQUENCE");
  junk.New("INTEGER");
  const TXmlDoc* entry = ReportAddCertificate(context_, junk, "StructureUnrecognized", "RevocationListUnknown", "", "", "");
  EXPECT_EQ(entry->ValueAt("Header\\Type"), "Unknown");
  EXPECT_EQ(entry->ValueAt("Header\\Version"), "1");
  EXPECT_EQ(junk.XML(), "<SEQUENCE>\r\n\t<INTEGER/>\r\n</SEQUENCE>\r\n");

  auto ec = x509test::Tree("ca.cer");
  // These index paths rewrite the key algorithm identifier and another value in the ca tree. The
  // entry then reports that identifier as PublicKey\Type, with only one child under PublicKey,
  // where an RSA key also gets a Size.
  ec->Nodes()[0]->Nodes()[6]->Nodes()[0]->Nodes()[0]->SetPropValue("Value", "1.2.840.10045.2.1");
  ec->Nodes()[0]->Nodes()[5]->Nodes()[0]->Nodes()[0]->Nodes()[1]->SetPropValue("Value", "EC");
  const TXmlDoc* ecEntry = ReportAddCertificate(context_, *ec, "OK", "OK", "", "", "");
  EXPECT_EQ(ecEntry->ValueAt("PublicKey\\Type"), "1.2.840.10045.2.1");
  EXPECT_EQ(ecEntry->Lookup("PublicKey")->NodeCount(), 1);
}

}  // namespace
