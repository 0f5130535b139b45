// Certificate types from policies (the whole table, and the test PKI's certificates beside their
// `openssl x509 -text` policies) and the maker chain check over walks of real certificates,
// including the two forged chains that copy the genuine root's subject.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitCertificateTypes.h"
#include "crypto/UnitCmsContext.h"
#include "crypto/UnitCmsReport.h"
#include "crypto/UnitX509.h"
#include "tests/crypto/CmsTestSupport.h"

using namespace qv;

namespace {

// An "Extended" element whose policies extension lists Policies in order ('-' for a policy that was
// reported only as "Content").
std::unique_ptr<TXmlDoc> MakeExtended(const std::vector<std::string>& Policies) {
  // GetNode with a backslash path is dereferenced at once on a fresh document, so it is relied on
  // to build CertificatePoliciesV2 and Content; each Policy is then appended in the order given,
  // which is the order the type lookup sees.
  auto extended = std::make_unique<TXmlDoc>("Extended");
  TXmlDoc& content = *extended->GetNode("CertificatePoliciesV2\\Content");
  for (const std::string& oid : Policies) {
    TXmlDoc& policy = *content.New("Policy");
    // A "-" row gives a Policy with only a raw Content child and no ID, so the lookup has nothing
    // to match and must move on; the "content_only_then_publisher" row depends on this.
    if (oid == "-")
      policy.GetNode("Content")->SetValue("300506032A0304");
    else
      policy.GetNode("ID")->SetValue(oid);
  }
  return extended;
}

// One parameter row: policies feed MakeExtended, type is the exact string X509CertificateType must
// return, and name labels the instantiated case.
struct TTypeRow {
  const char* name;
  std::vector<std::string> policies;
  const char* type;
};

// The rows expect a policy under a numbered arc to count while the bare arc does not
// ("arc_itself"), "2.16.76.1.2.101.1" to give S1 rather than A1, the raiz and rv2 policies to
// match only exactly, unknown policies to be skipped, the first known policy to win over a later
// one, and an empty list to give "Unknown".
const TTypeRow kTypeRows[] = {
    {"a1", {"2.16.76.1.2.1.5"}, "ICPBrasilA1"},
    {"a2", {"2.16.76.1.2.2.1"}, "ICPBrasilA2"},
    {"a3", {"2.16.76.1.2.3.7"}, "ICPBrasilA3"},
    {"a4", {"2.16.76.1.2.4.1"}, "ICPBrasilA4"},
    {"s1_not_a1", {"2.16.76.1.2.101.1"}, "ICPBrasilS1"},
    {"s2", {"2.16.76.1.2.102.9"}, "ICPBrasilS2"},
    {"s3", {"2.16.76.1.2.103.1"}, "ICPBrasilS3"},
    {"s4", {"2.16.76.1.2.104.1"}, "ICPBrasilS4"},
    {"brasil_ca", {"2.16.76.1.2.201.3"}, "ICPBrasilCA"},
    {"t3", {"2.16.76.1.2.303.1"}, "ICPBrasilT3"},
    {"t4", {"2.16.76.1.2.304.1"}, "ICPBrasilT4"},
    {"raiz", {"2.16.76.1.1.0"}, "ICPBrasilRaiz"},
    {"raiz_is_equal_only", {"2.16.76.1.1.0.1"}, "Unknown"},
    {"arc_itself", {"2.16.76.1.2.1"}, "Unknown"},
    {"rv1", {"1.3.6.1.4.1.47214.1.1.1"}, "ICPVorlimRv1"},
    {"cav1", {"1.3.6.1.4.1.47214.1.1.2"}, "ICPVorlimCAv1"},
    {"ca1_people", {"1.3.6.1.4.1.47214.1.1.3"}, "ICPVorlimCA1People"},
    {"ca1_tester", {"1.3.6.1.4.1.47214.1.1.4"}, "ICPVorlimCA1Tester"},
    {"ca1_tsa", {"1.3.6.1.4.1.47214.1.1.5"}, "ICPVorlimCA1TSA"},
    {"ca1_codesigner", {"1.3.6.1.4.1.47214.1.1.6"}, "ICPVorlimCA1Codesigner"},
    {"ca1_ssl", {"1.3.6.1.4.1.47214.1.1.7"}, "ICPVorlimCA1SSL"},
    {"ca1_public", {"1.3.6.1.4.1.47214.1.1.8"}, "ICPVorlimCA1Public"},
    {"people", {"1.3.6.1.4.1.47213.1.2.1"}, "ICPQVPeople"},
    {"tester", {"1.3.6.1.4.1.47213.1.2.2"}, "ICPQVTester"},
    {"rv2", {"1.3.6.1.4.1.47214.1.1.9"}, "ICPVorlimRv2"},
    {"kestrin_ca", {"1.3.6.1.4.1.47213.1.2.3"}, "ICPQVKestrinCA"},
    {"kestrin_publisher", {"1.3.6.1.4.1.47213.1.2.4"}, "ICPQVKestrinPublisher"},
    {"kestrin_terminal", {"1.3.6.1.4.1.47213.1.2.5"}, "ICPQVKestrinTerminal"},
    {"kestrin_passport", {"1.3.6.1.4.1.47213.1.2.6"}, "ICPQVKestrinPassport"},
    {"rv2_is_equal_only", {"1.3.6.1.4.1.47214.1.1.9.1"}, "Unknown"},
    {"unknown_then_a3", {"1.2.3.4", "2.16.76.1.2.3.7"}, "ICPBrasilA3"},
    {"first_policy_wins", {"2.16.76.1.2.3.7", "1.3.6.1.4.1.47213.1.2.4"}, "ICPBrasilA3"},
    {"content_only_then_publisher", {"-", "1.3.6.1.4.1.47213.1.2.4"}, "ICPQVKestrinPublisher"},
    {"no_policy", {}, "Unknown"},
};

// Fixture with no state of its own; each kTypeRows entry becomes one case of the
// FirstPolicyTheTableKnowsDecides test.
class CertificateTypes : public testing::TestWithParam<TTypeRow> {};

TEST_P(CertificateTypes, FirstPolicyTheTableKnowsDecides) {
  EXPECT_EQ(X509CertificateType(*MakeExtended(GetParam().policies)), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Table, CertificateTypes, testing::ValuesIn(kTypeRows), qvtest::RowName{});

// An element with no policies extension must give "Unknown" rather than fail.
TEST(CertificateTypesShape, ElementsOtherThanPolicyAndMissingExtensionsGiveUnknown) {
  TXmlDoc extended("Extended");
  EXPECT_EQ(X509CertificateType(extended), "Unknown");
  // A known publisher OID under an element named Other instead of Policy must still give
  // "Unknown", so only Policy children are read.
  extended.GetNode("CertificatePoliciesV2\\Content\\Other\\ID")->SetValue("1.3.6.1.4.1.47213.1.2.4");
  EXPECT_EQ(X509CertificateType(extended), "Unknown");
  // Comparing the XML text before and after a call shows that the lookup leaves the element it
  // reads unchanged, even on a miss.
  const std::string before = extended.XML();
  X509CertificateType(extended);
  EXPECT_EQ(extended.XML(), before);
}

class CertificateTypesOfPki : public cmstest::CmsTest {};

// Policies read by hand from `openssl x509 -text` of each file.
TEST_F(CertificateTypesOfPki, TestPkiCertificatesHaveTheirTypes) {
  // File stems of the test PKI with their expected types; the forged root and CA expect the same
  // types as the genuine ones, so the type alone cannot tell a forged chain from the genuine one.
  const std::pair<const char*, const char*> rows[] = {
      {"root", "ICPVorlimRv2"},           {"ca", "ICPQVKestrinCA"},
      {"publisher", "ICPQVKestrinPublisher"}, {"publisher-direct", "ICPQVKestrinPublisher"},
      {"terminal", "ICPQVKestrinTerminal"}, {"tsa", "ICPVorlimCA1TSA"},
      {"people", "ICPQVPeople"},          {"brasil-a3", "ICPBrasilA3"},
      {"bare-policy", "Unknown"},         {"other-root", "ICPVorlimRv1"},
      {"forged-root", "ICPVorlimRv2"},    {"forged-ca", "ICPQVKestrinCA"},
      {"noski", "Unknown"},               {"full", "ICPQVKestrinPublisher"},
  };
  for (const auto& [file, type] : rows) {
    const auto tree = x509test::Tree(std::string(file) + ".cer");
    TXmlDoc extended("Extended");
    // The extensions wrapper is the child named "163" of the tree's first node; when it is absent,
    // extended stays empty and the expected type must be "Unknown".
    if (const TXmlDoc* wrapper = tree->Nodes().at(0)->FindNode("163")) X509ExtensionsToReport(*wrapper, extended);
    EXPECT_EQ(X509CertificateType(extended), type) << file;
  }
}

// ---- The maker chain ----------------------------------------------------------------------------

class PinnedChain : public cmstest::CmsContextTest {
protected:
  // pin_ is the digest of the test PKI's "root" certificate, taken after the base SetUp so that
  // cases rebuilt with TearDown/SetUp check against the same value.
  void SetUp() override {
    cmstest::CmsContextTest::SetUp();
    pin_ = cmstest::CertificateDigest("root");
  }

  // One walk of a new signer over the certificates, with their signature words.
  TXmlDoc* Walk(const std::vector<std::pair<std::string, std::string>>& Visits) {
    // Each call adds a new Signer and points context_.Signer at it, so the visits that follow are
    // recorded on that signer, while entries under report_'s Certificates stay shared by all walks
    // in one test.
    context_.Signer = report_.GetNode("Signers")->New("Signer");
    // The visit's status is passed as the signature status the chain check reads; the second
    // status is fixed at "OK".
    for (const auto& [name, status] : Visits) ReportAddCertificate(context_, Cert(name), status, "OK", "", "", "");
    return context_.Signer;
  }
  // Convenience overload that visits every named certificate with status "OK".
  TXmlDoc* Walk(const std::vector<std::string>& Names) {
    std::vector<std::pair<std::string, std::string>> visits;
    for (const std::string& n : Names) visits.emplace_back(n, "OK");
    return Walk(visits);
  }

  // The default leaf type is the publisher's, which the genuine walk publisher, ca, root
  // satisfies.
  bool Pinned(const TXmlDoc* Signer, const char* Leaf = "ICPQVKestrinPublisher") {
    return ReportHasPinnedChain(Signer, Leaf, report_, pin_);
  }

  std::string pin_;
};

TEST_F(PinnedChain, GenuineChainPasses) {
  const TXmlDoc* signer = Walk(std::vector<std::string>{"publisher", "ca", "root"});
  EXPECT_TRUE(Pinned(signer));
  // The serialized report must hold no "__visit__" text, and the pin may appear in at most one
  // place, since find equals rfind only for a single match or none.
  EXPECT_EQ(report_.XML().find("__visit__"), std::string::npos) << "the facts show in the text form";
  EXPECT_EQ(report_.XML().find(pin_), report_.XML().rfind(pin_)) << "the pin shows beyond the root's entry";
}

TEST_F(PinnedChain, ChainTableFails) {
  struct TRow {
    const char* name;
    std::vector<std::pair<std::string, std::string>> visits;
    const char* leaf;
  };
  // Each row breaks one thing the genuine walk has: exactly three visits, the pinned root, the
  // caller's leaf type, an "OK" status on every visit, leaf-to-root order, or a non-empty leaf
  // type.
  const TRow rows[] = {
      {"two entries", {{"publisher-direct", "OK"}, {"root", "OK"}}, "ICPQVKestrinPublisher"},
      {"four entries", {{"publisher", "OK"}, {"ca", "OK"}, {"root", "OK"}, {"root", "OK"}}, "ICPQVKestrinPublisher"},
      {"rv1 root", {{"publisher", "OK"}, {"ca", "OK"}, {"other-root", "OK"}}, "ICPQVKestrinPublisher"},
      {"terminal leaf", {{"terminal", "OK"}, {"ca", "OK"}, {"root", "OK"}}, "ICPQVKestrinPublisher"},
      {"leaf issuer not found", {{"publisher", "IssuerNotFound"}, {"ca", "OK"}, {"root", "OK"}}, "ICPQVKestrinPublisher"},
      {"ca failed", {{"publisher", "OK"}, {"ca", "Failed"}, {"root", "OK"}}, "ICPQVKestrinPublisher"},
      {"root failed", {{"publisher", "OK"}, {"ca", "OK"}, {"root", "Failed"}}, "ICPQVKestrinPublisher"},
      {"types out of order", {{"ca", "OK"}, {"publisher", "OK"}, {"root", "OK"}}, "ICPQVKestrinPublisher"},
      {"empty leaf type", {{"publisher", "OK"}, {"ca", "OK"}, {"root", "OK"}}, ""},
  };
  for (const TRow& row : rows) {
    // TearDown then SetUp gives each row a fresh report and context, so signers and entries from
    // earlier rows cannot sway later ones.
    TearDown();
    SetUp();
    EXPECT_FALSE(Pinned(Walk(row.visits), row.leaf)) << row.name;
  }
  TearDown();
  SetUp();
  // The terminal chain passes once the caller asks for the terminal type, so the leaf type
  // compared comes from the argument.
  const TXmlDoc* terminal = Walk(std::vector<std::string>{"terminal", "ca", "root"});
  EXPECT_TRUE(Pinned(terminal, "ICPQVKestrinTerminal")) << "the leaf type is the caller's";
}

TEST_F(PinnedChain, WrongOrMalformedPinFails) {
  const TXmlDoc* signer = Walk(std::vector<std::string>{"publisher", "ca", "root"});
  // A well-formed digest of another root must fail.
  EXPECT_FALSE(ReportHasPinnedChain(signer, "ICPQVKestrinPublisher", report_, cmstest::CertificateDigest("other-root")));
  std::string lower = pin_;
  // The lower-cased pin must fail, so the comparison is case-sensitive.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_FALSE(ReportHasPinnedChain(signer, "ICPQVKestrinPublisher", report_, lower));
  EXPECT_FALSE(ReportHasPinnedChain(signer, "ICPQVKestrinPublisher", report_, ""));
  // Nothing read as empty can meet an empty pin.
  TXmlDoc empty("SignedDataReport");
  empty.GetNode("Certificates");
  // Three header chain entries and one certificate entry, none with hash, type or status values;
  // with a null signer, an empty leaf type and an empty pin, values read as empty must not match.
  for (int i = 0; i < 3; ++i) empty.GetNode("Header\\Chain")->New("C");
  empty.GetNode("Certificates")->New("C");
  EXPECT_FALSE(ReportHasPinnedChain(nullptr, "", empty, ""));
}

TEST_F(PinnedChain, ForgedChainAfterASignerThatVisitedTheGenuineRootFails) {
  // The first signer's walk writes the root's entry from the genuine root; the last signer walks the
  // forger's chain, whose root has the genuine subject and so lands on that entry.
  Walk(std::vector<std::string>{"root"});
  // The forged root carries the genuine subject, so this walk lands on the entry that the first
  // walk filled from the genuine root.
  const TXmlDoc* forged = Walk(std::vector<std::string>{"forged-publisher", "forged-ca", "forged-root-2"});
  // What the entries alone say: three entries of the right types, all "OK", the pinned digest on top.
  const TXmlDoc& certificates = *report_.Lookup("Certificates");
  const TXmlDoc& chain = *forged->Lookup("Chain");
  // The assert stops the test before Nodes()[2] is read if the chain does not have three entries.
  ASSERT_EQ(chain.NodeCount(), 3);
  // A chain entry's name locates its shared entry under Certificates.
  const TXmlDoc& top = *certificates.FindNode(chain.Nodes()[2]->Name());
  EXPECT_EQ(top.ValueAt("Header\\Hash"), pin_);
  EXPECT_EQ(top.ValueAt("Header\\Type"), "ICPVorlimRv2");
  EXPECT_EQ(top.ValueAt("Signature\\Status"), "OK");
  // The shared entry alone looks right in hash, type and status, yet the check must fail, so
  // passing needs more than that entry's fields.
  EXPECT_FALSE(Pinned(forged));
}

TEST_F(PinnedChain, ForgedChainAfterATokenThatCarriedTheGenuineRootFails) {
  // A "token" report that visited the genuine root; its entries are merged into the outer report
  // by name before the signer's walk.
  TXmlDoc token("SignedDataReport");
  // Only Report is set, so the visit is recorded in the token document rather than in report_.
  CmsReportContext tokenContext;
  tokenContext.Report = &token;
  ReportAddCertificate(tokenContext, Cert("root"), "OK", "RevocationListNotFound", "", "", "");
  // Each token entry is cloned under report_'s Certificates before the signer's walk.
  for (const TXmlDoc* entry : token.Lookup("Certificates")->Nodes())
    report_.GetNode("Certificates")->NewFromClone(entry);
  const TXmlDoc* forged = Walk(std::vector<std::string>{"forged-publisher", "forged-ca", "forged-root-2"});
  EXPECT_EQ(report_.Lookup("Certificates")->FindNode(forged->Lookup("Chain")->Nodes()[2]->Name())->ValueAt("Header\\Hash"),
            pin_);
  EXPECT_FALSE(Pinned(forged));
}

TEST_F(PinnedChain, EntryFixedByAnotherCertificateFailsClosed) {
  // The forger's root first fixes the shared entry with its own digest: the genuine chain's own
  // visit still carries the genuine digest, but the entry disagrees with it, so the check fails
  // closed rather than trusting either.
  Walk(std::vector<std::string>{"forged-root-2"});
  // The forged root visited first fixes the shared entry, so the genuine walk that follows must
  // fail.
  const TXmlDoc* genuine = Walk(std::vector<std::string>{"publisher", "ca", "root"});
  EXPECT_FALSE(Pinned(genuine));
  TearDown();
  SetUp();
  // A fresh report where the genuine root is visited first passes the same walk, so the failure
  // above comes from which certificate fixed the entry.
  Walk(std::vector<std::string>{"root"});
  EXPECT_TRUE(Pinned(Walk(std::vector<std::string>{"publisher", "ca", "root"})));
}

TEST_F(PinnedChain, ReportWithoutSignerUsesTheHeaderChain) {
  // With no signer, visits go to the report's header chain, which Pinned(nullptr) then reads.
  context_.Signer = nullptr;
  for (const char* name : {"publisher", "ca", "root"}) ReportAddCertificate(context_, Cert(name), "OK", "OK", "", "", "");
  EXPECT_TRUE(Pinned(nullptr));
  TXmlDoc noCertificates("SignedDataReport");
  // A copy of the header chain in a report with no Certificates must fail, because the chain's
  // entries cannot be resolved.
  noCertificates.GetNode("Header\\Chain")->NewFromClone(report_.Lookup("Header\\Chain"));
  EXPECT_FALSE(ReportHasPinnedChain(nullptr, "ICPQVKestrinPublisher", noCertificates, pin_));
}

TEST_F(PinnedChain, BuildPinIsFortyUpperCaseHexDigits) {
  // The built-in pin must be exactly 40 characters of 0-9 and A-F, the upper-case form that the
  // case-sensitive pin test relies on.
  const std::string_view pin = PinnedRootDigest();
  ASSERT_EQ(pin.size(), 40u);
  for (char c : pin) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << pin;
}

}  // namespace

namespace {

class PinnedChainOfMessages : public cmstest::CmsTest {};

// The forged messages through the whole verifier: whatever the steps find, the last signer's chain
// is never the pinned one.
TEST_F(PinnedChainOfMessages, ForgedMessagesAreNotPinned) {
  for (const char* file : {"forged-two-signers.der", "forged-bundle-token.der"}) {
    const auto cms = cmstest::CmsTree(file);
    TXmlDoc report;
    // Each forged message goes through the whole verifier before its signers are checked.
    CmsSignedDataReport(*cms, report, true, false, nullptr, nullptr);
    const TXmlDoc* signers = report.Lookup("Signers");
    // The assert stops before back() is called when the report has no Signers element.
    ASSERT_NE(signers, nullptr) << file;
    const TXmlDoc* last = signers->Nodes().back();
    EXPECT_FALSE(ReportHasPinnedChain(last, "ICPQVKestrinPublisher", report, cmstest::CertificateDigest("root"))) << file;
    // Every signer, not only the last, must fail the pinned check.
    for (const TXmlDoc* signer : signers->Nodes())
      EXPECT_FALSE(ReportHasPinnedChain(signer, "ICPQVKestrinPublisher", report, cmstest::CertificateDigest("root")))
          << file;
  }
}

}  // namespace
