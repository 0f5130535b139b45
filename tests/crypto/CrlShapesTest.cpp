// Revocation lists of every shape a CRL may have, and of narrower scope, made at test time by
// tools/make-test-crl.py and signed with the test PKI's keys: read, verified and looked up, judged in
// a chain walk from the message and from the repository, each beside what `openssl verify` says.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCmsChain.h"
#include "crypto/UnitCmsContext.h"
#include "crypto/UnitRepository.h"
#include "crypto/UnitX509.h"
#include "tests/crypto/CmsWalkTestSupport.h"
#include "tests/support/TestCrls.h"

using namespace qv;

namespace {

// 2025-05-31 00:00:00 UTC: the signing moment of every walk here.
constexpr int64_t kCrlMomentEpoch = 1748649600;
// The intermediate's key identifier, and the repository's link of its CRLs.
constexpr const char* kCaKeyIdentifier = "046FD48329F51C17ED3C78C4A5C12D9859B339F4";
const std::string kCaCrlLink = std::string(kCaKeyIdentifier) + ".crl";

std::unique_ptr<TXmlDoc> CrlTree(const std::string& File) {
  auto tree = std::make_unique<TXmlDoc>();
  Asn1DerToTree(*tree, cryptotest::HexOfBytes(qvtest::ReadFileBytes(File)));
  return tree;
}

class CrlWalk : public cmswalk::WalkTest {
protected:
  void SetUp() override {
    WalkTest::SetUp();
    SetNow("2025-06-01");
  }

  std::string Make(const std::string& Name, const std::string& Issuer, const std::string& Args) {
    return qvtest::MakeTestCrl(dir_.path(), Name, Issuer, Args);
  }
  std::string Openssl(const std::vector<std::string>& Chain, const std::vector<std::string>& Crls,
                      const std::string& Flags) {
    return qvtest::OpensslVerifyWithCrls(dir_.path(), Chain, Crls, kCrlMomentEpoch, Flags);
  }

  // A chain of the test PKI (leaf first) as the message's certificates; its CRLs as the message's
  // (none: only the repository's). One walk with a signer at the moment.
  void Walk(const std::vector<std::string>& Chain, const std::vector<std::string>& Crls) {
    certs_ = std::make_unique<TXmlDoc>("Container");
    for (const std::string& name : Chain) certs_->NewFromClone(x509test::Tree(name + ".cer").get());
    crls_ = std::make_unique<TXmlDoc>("Container");
    for (const std::string& file : Crls) crls_->NewFromClone(CrlTree(file).get());
    report_ = std::make_unique<TXmlDoc>("SignedDataReport");
    context_ = std::make_unique<CmsReportContext>();
    context_->Report = report_.get();
    context_->MessageCerts = certs_.get();
    context_->MessageCrls = crls_.get();
    context_->Signer = report_->GetNode("Signers")->New("Signer");
    context_->Signer->GetNode("Signature\\Moment")->SetValue(cmswalk::Stamp("2025-05-31"));
    context_->Certificate = certs_->Nodes().front();
    ChainValidate(*context_);
  }
  // Hands the CRLs to the repository as a message of that chain would, then ends the run.
  void Store(const std::vector<std::string>& Chain, const std::vector<std::string>& Crls) {
    Walk(Chain, Crls);
    for (const TXmlDoc* crl : crls_->Nodes()) ReportHandOverToRepository(*context_, *crl);
    ReportStorePendingObjects(*context_);
  }
  // The lists of Issuer ("ca": of the revoked publisher; "root": of the intermediate): the
  // certificate they are about and the chain it stands in, and a clean list of the other level so
  // that every certificate of the chain has one.
  static bool OfRoot(const std::string& Issuer) { return Issuer == "root"; }
  static std::string RevokedBy(const std::string& Issuer) { return OfRoot(Issuer) ? "ca" : "publisher-revoked"; }
  static std::vector<std::string> ChainOf(const std::string& Issuer) {
    return {OfRoot(Issuer) ? "publisher" : "publisher-revoked", "ca", "root"};
  }
  std::string OtherLevel(const std::string& Issuer) {
    return OfRoot(Issuer) ? Make("ca-clean.crl", "ca", "") : Make("root-clean.crl", "root", "");
  }
  static std::string Depth(const std::string& Issuer) { return OfRoot(Issuer) ? "1" : "0"; }

  bool Says(const std::string& Word) const { return cmswalk::Lists(context_->Signer->Lookup("Exceptions"), Word); }
  std::string Revocation(const std::string& Cert) const {
    const TXmlDoc* entry = report_->Lookup("Certificates\\" + cmswalk::EntryName("pki/" + Cert + ".cer"));
    return entry ? entry->ValueAt("Revocation\\Status") : "<no entry>";
  }

  qvtest::TempDir dir_;
  std::unique_ptr<TXmlDoc> certs_, crls_, report_;
  std::unique_ptr<CmsReportContext> context_;
};

// ---- Every shape a CRL may have ------------------------------------------------------------------

struct TCrlShapeRow {
  const char* name;
  const char* issuer;  // "ca": the list revokes the publisher; "root": it revokes the intermediate
  const char* args;    // the maker's options; {listed} stands for the entry of the revoked certificate
  const char* thisUpdate;
  const char* nextUpdate;  // '' for none
};

const TCrlShapeRow kCrlShapes[] = {
    {"Version2", "ca", "{listed} --reason key_compromise", "2025-01-02", "2035-12-31"},
    {"Version2EntryWithoutExtensions", "ca", "{listed}", "2025-01-02", "2035-12-31"},
    {"Version1", "ca", "--v1 {listed}", "2025-01-02", "2035-12-31"},
    {"Version1WithoutNextUpdate", "ca", "--v1 --next-update none {listed}", "2025-01-02", ""},
    {"GeneralizedTimes", "ca", "--this-update 20250102000000Z --next-update 20351231000000Z {listed}@20250101000000Z",
     "2025-01-02", "2035-12-31"},
    {"NextUpdateFrom2050", "ca", "--next-update 20510101000000Z {listed}", "2025-01-02", "2051-01-01"},
    {"WithoutNextUpdate", "ca", "--next-update none {listed}", "2025-01-02", ""},
    {"Version1OfTheRoot", "root", "--v1 {listed}", "2025-01-02", "2035-12-31"},
    {"GeneralizedTimesOfTheRoot", "root", "--this-update 20250102000000Z --next-update 20351231000000Z {listed}",
     "2025-01-02", "2035-12-31"},
    {"RootWithoutNextUpdate", "root", "--next-update none {listed}", "2025-01-02", ""},
};

class CrlShape : public CrlWalk, public testing::WithParamInterface<TCrlShapeRow> {
protected:
  std::string Issuer() const { return GetParam().issuer; }
  // The row's CRL, listing the revoked certificate or (Clean) another serial instead, and the clean
  // list of the other level.
  std::vector<std::string> Crls(bool Clean) {
    std::string args = GetParam().args;
    const std::string listed = Clean ? "--revoke 7777" : "--revoke pki:" + RevokedBy(Issuer()) + ".cer";
    args.replace(args.find("{listed}"), 8, listed);
    return {Make(std::string(Clean ? "clean-" : "") + GetParam().name + ".crl", Issuer(), args), OtherLevel(Issuer())};
  }
};

TEST_P(CrlShape, IsReadVerifiedAndLookedUp) {
  const TCrlShapeRow& row = GetParam();
  const auto crl = CrlTree(Crls(false).front());
  EXPECT_TRUE(CrlMatchesShape(*crl));
  std::string status;
  EXPECT_TRUE(X509CheckCrlSignature(*crl, *x509test::Tree(std::string(row.issuer) + ".cer"), status));
  EXPECT_EQ(status, "OK");
  std::string thisUpdate, nextUpdate, revocation;
  CrlLookupSerial(*x509test::Tree(RevokedBy(row.issuer) + ".cer"), *crl, status, thisUpdate, nextUpdate, revocation);
  EXPECT_EQ(status, "Revocated");
  EXPECT_EQ(revocation, cmswalk::Stamp("2025-01-01"));
  EXPECT_EQ(thisUpdate, cmswalk::Stamp(row.thisUpdate));
  EXPECT_EQ(nextUpdate, *row.nextUpdate ? cmswalk::Stamp(row.nextUpdate) : "");
  // The whole of the tree is the list: a member more or less is none.
  for (const char* name : {"SEQUENCE", "UTCTIME"}) {
    const auto changed = crl->Duplicate();
    changed->Nodes().front()->New(name);
    EXPECT_FALSE(CrlMatchesShape(*changed)) << name;
  }
}

// Revoked in the message and from the repository alike, where `openssl verify` says revoked.
TEST_P(CrlShape, RevokesFromTheMessageAndFromTheRepository) {
  const std::vector<std::string> crls = Crls(false);
  EXPECT_EQ(Openssl(ChainOf(Issuer()), crls, "-crl_check_all"),
            "error 23 at " + Depth(Issuer()) + " depth lookup: certificate revoked");
  Walk(ChainOf(Issuer()), crls);
  EXPECT_TRUE(Says("CertificateRevocationConstraint"));
  EXPECT_EQ(Revocation(RevokedBy(Issuer())), "Revocated");

  // A message of the genuine chain carried the lists; a later one carries none.
  Store({"publisher", "ca", "root"}, crls);
  Walk(ChainOf(Issuer()), {});
  EXPECT_TRUE(Says("CertificateRevocationConstraint"));
  EXPECT_EQ(Revocation(RevokedBy(Issuer())), "Revocated");
}

// The same shape listing another serial clears the chain, where openssl says OK. A list without
// nextUpdate counts as old once the moment has passed its thisUpdate.
TEST_P(CrlShape, ThatListsAnotherSerialClears) {
  const std::vector<std::string> crls = Crls(true);
  EXPECT_EQ(Openssl(ChainOf(Issuer()), crls, "-crl_check_all"), ": OK");
  Walk(ChainOf(Issuer()), crls);
  EXPECT_EQ(Revocation(RevokedBy(Issuer())), *GetParam().nextUpdate ? "ToleratedCRL" : "OldCRL");
  for (const char* word : {"CertificateRevocationConstraint", "RevocationListInvalid", "RevocationListNotFound"})
    EXPECT_FALSE(Says(word)) << word;
}

INSTANTIATE_TEST_SUITE_P(Rows, CrlShape, testing::ValuesIn(kCrlShapes), qvtest::RowName{});

// Without revoked entries the list is absent, or (which some makers write) empty: either reads, and
// clears the chain where openssl says OK.
TEST_F(CrlWalk, ListWithoutEntriesClears) {
  for (const std::string args : {"", "--v1 --empty-revoked", "--empty-revoked --next-update none"}) {
    SCOPED_TRACE(args);
    const std::string crl = Make("empty.crl", "ca", args);
    EXPECT_TRUE(CrlMatchesShape(*CrlTree(crl)));
    const std::vector<std::string> crls{crl, OtherLevel("ca")};
    EXPECT_EQ(Openssl(ChainOf("ca"), crls, "-crl_check_all"), ": OK");
    Walk(ChainOf("ca"), crls);
    EXPECT_EQ(Revocation("publisher-revoked"), args.ends_with("none") ? "OldCRL" : "ToleratedCRL");
    EXPECT_FALSE(Says("RevocationListInvalid"));
  }
}

// ---- Lists of narrower scope ---------------------------------------------------------------------

// A list issued after the complete one that revokes the certificate, listing nothing of the chain.
struct TCrlScopeRow {
  const char* name;
  const char* issuer;  // "ca": beside ca-publishers.crl, of the revoked publisher; "root": of the intermediate
  const char* args;
  bool answers;                 // whether it answers for the certificate
  bool replaces;                // whether it may take the complete list's place in the repository
  const char* openssl;          // `openssl verify` of the chain with both lists, by default and ...
  const char* opensslExtended;  // ... with -extended_crl -use_deltas
};

const char* const kCrlRevokedLeaf = "error 23 at 0 depth lookup: certificate revoked";
const char* const kCrlRevokedCa = "error 23 at 1 depth lookup: certificate revoked";
const char* const kCrlVerifyOk = ": OK";

const TCrlScopeRow kCrlScopes[] = {
    {"Delta", "ca", "--delta 8", false, false, kCrlVerifyOk, kCrlRevokedLeaf},
    {"OnlyCaCertificates", "ca", "--idp only-ca", false, false, kCrlRevokedLeaf, kCrlRevokedLeaf},
    {"SomeReasons", "ca", "--idp reasons", false, false, kCrlRevokedLeaf, kCrlRevokedLeaf},
    {"Indirect", "ca", "--idp indirect", false, false, kCrlRevokedLeaf, kCrlVerifyOk},
    {"OnlyAttributeCertificates", "ca", "--idp only-attr", false, false, kCrlRevokedLeaf, kCrlRevokedLeaf},
    {"OtherDistributionPoint", "ca", "--idp uri:http://pki.quorvane.test/other.crl", false, false, kCrlRevokedLeaf,
     kCrlRevokedLeaf},
    {"RelativeDistributionPoint", "ca", "--idp relative:part1", false, false, kCrlRevokedLeaf, kCrlRevokedLeaf},
    {"UnknownCriticalExtension", "ca", "--extension 1.3.6.1.4.1.47213.9.9:0500:critical", false, false, kCrlRevokedLeaf,
     kCrlRevokedLeaf},
    {"UnknownCriticalEntryExtension", "ca", "--revoke 7777 --entry-extension 1.3.6.1.4.1.47213.9.9:0500:critical",
     false, false, kCrlRevokedLeaf, kCrlRevokedLeaf},
    {"EntryOfAnotherIssuer", "ca",
     "--revoke 7777 --entry-extension 2.5.29.29:300F820D6F746865722E6578616D706C65:critical", false, false,
     kCrlVerifyOk, kCrlVerifyOk},
    {"CrlNumberTwice", "ca", "--writer der --extension 2.5.29.20:020109", false, false, kCrlVerifyOk, kCrlVerifyOk},
    // Lists that answer for the publisher: the newer one decides, for the command line too.
    {"OnlyUserCertificates", "ca", "--idp only-user", true, false, kCrlVerifyOk, kCrlVerifyOk},
    {"DistributionPointOfTheCertificate", "ca", "--idp uri:http://pki.quorvane.test/ca.crl", true, false, kCrlVerifyOk,
     kCrlVerifyOk},
    {"UnknownExtensionNotCritical", "ca", "--extension 1.3.6.1.4.1.47213.9.9:0500", true, true, kCrlVerifyOk,
     kCrlVerifyOk},
    {"CriticalAuthorityKeyIdentifier", "ca", "--critical-aki", true, true, kCrlVerifyOk, kCrlVerifyOk},
    // The root's lists, of the intermediate.
    {"OnlyUserCertificatesOfTheRoot", "root", "--idp only-user", false, false, kCrlRevokedCa, kCrlRevokedCa},
    {"DeltaOfTheRoot", "root", "--delta 1", false, false, kCrlVerifyOk, kCrlRevokedCa},
    {"OnlyCaCertificatesOfTheRoot", "root", "--idp only-ca", true, false, kCrlVerifyOk, kCrlVerifyOk},
};

class CrlScope : public CrlWalk, public testing::WithParamInterface<TCrlScopeRow> {
protected:
  std::string Issuer() const { return GetParam().issuer; }
  // The complete list that revokes the certificate, and the clean one of the other level.
  std::vector<std::string> Complete() {
    const std::string complete = OfRoot(Issuer()) ? Make("root-revokes-ca.crl", "root", "--revoke pki:ca.cer")
                                                  : x509test::PkiFile("ca-publishers.crl").string();
    return {complete, OtherLevel(Issuer())};
  }
  // The row's list, later than the complete one.
  std::string Narrower() {
    return Make(std::string(GetParam().name) + ".crl", Issuer(),
                std::string(GetParam().args) + " --number 9 --this-update 250301000000Z");
  }
};

TEST_P(CrlScope, AnswersOnlyForWhatItCovers) {
  const TCrlScopeRow& row = GetParam();
  const auto crl = CrlTree(Narrower());
  std::string status;
  EXPECT_TRUE(X509CheckCrlSignature(*crl, *x509test::Tree(Issuer() + ".cer"), status));
  EXPECT_EQ(CrlAnswersFor(*crl, *x509test::Tree(RevokedBy(Issuer()) + ".cer")), row.answers);
  EXPECT_EQ(CrlScopeCovers(CrlScopeOf(*crl), CrlScopeOf(*CrlTree(Complete().front()))), row.replaces);
}

// The newer list hides the revocation only where it answers for the certificate, in either order.
TEST_P(CrlScope, DoesNotHideARevocationInTheMessage) {
  const TCrlScopeRow& row = GetParam();
  std::vector<std::string> crls = Complete();
  crls.push_back(Narrower());
  EXPECT_EQ(Openssl(ChainOf(Issuer()), crls, "-crl_check_all"), row.openssl);
  EXPECT_EQ(Openssl(ChainOf(Issuer()), crls, "-crl_check_all -extended_crl -use_deltas"), row.opensslExtended);
  for (bool newerFirst : {false, true}) {
    SCOPED_TRACE(newerFirst ? "newer first" : "complete first");
    std::vector<std::string> ordered = crls;
    if (newerFirst) std::rotate(ordered.begin(), ordered.end() - 1, ordered.end());
    Walk(ChainOf(Issuer()), ordered);
    EXPECT_EQ(Says("CertificateRevocationConstraint"), !row.answers);
    EXPECT_EQ(Revocation(RevokedBy(Issuer())), row.answers ? "ToleratedCRL" : "Revocated");
  }
}

// Alone, a list that does not answer leaves the certificate without one.
TEST_P(CrlScope, AloneLeavesNoListThatAnswers) {
  const TCrlScopeRow& row = GetParam();
  Walk(ChainOf(Issuer()), {Narrower(), OtherLevel(Issuer())});
  EXPECT_EQ(Revocation(RevokedBy(Issuer())), row.answers ? "ToleratedCRL" : "RevocationListNotFound");
  EXPECT_EQ(Says("RevocationListNotFound"), !row.answers);
  EXPECT_FALSE(Says("RevocationListInvalid"));
}

// A later message of the genuine chain carries the newer list: it takes the complete one's place only
// when its scope covers the complete one's, so the revocation stays.
TEST_P(CrlScope, DoesNotDisplaceTheCompleteListInTheRepository) {
  const TCrlScopeRow& row = GetParam();
  Store({"publisher", "ca", "root"}, Complete());
  Store({"publisher", "ca", "root"}, {Narrower()});
  Walk(ChainOf(Issuer()), {});
  EXPECT_EQ(Says("CertificateRevocationConstraint"), !(row.replaces && row.answers));
  EXPECT_EQ(Revocation(RevokedBy(Issuer())), row.replaces && row.answers ? "ToleratedCRL" : "Revocated");
}

INSTANTIATE_TEST_SUITE_P(Rows, CrlScope, testing::ValuesIn(kCrlScopes), qvtest::RowName{});

// A complete list held in the repository is replaced by a later complete one, and a list that
// answers for nothing, or that another key signed, by any complete one, older or not; never the
// other way round.
TEST_F(CrlWalk, RepositoryKeepsTheWidestLatestList) {
  struct TRow {
    const char* held;
    const char* offered;
    bool takesOver;
  };
  const std::string complete = Make("complete.crl", "ca", "--this-update 250201000000Z --number 5");
  const std::string later = Make("later.crl", "ca", "--this-update 250301000000Z --number 6");
  const std::string delta = Make("delta.crl", "ca", "--this-update 250301000000Z --number 7 --delta 5");
  const std::string users = Make("users.crl", "ca", "--this-update 250301000000Z --number 8 --idp only-user");
  const std::string usersLater = Make("users-later.crl", "ca", "--this-update 250401000000Z --idp only-user");
  // A forger's list under the intermediate's name and link, dated long after, by another key.
  const std::string forged =
      Make("forged.crl", "forged-ca", "--this-update 300101000000Z --aki " + std::string(kCaKeyIdentifier));
  const TRow rows[] = {
      {"complete", "later", true},  {"later", "complete", false},   {"complete", "delta", false},
      {"delta", "complete", true},  {"complete", "users", false},   {"users", "later", true},
      {"users", "complete", false}, {"users", "users-later", true}, {"users-later", "users", false},
      {"forged", "complete", true}, {"complete", "forged", false},
  };
  const std::map<std::string, std::string> files{
      {"complete", complete}, {"later", later},           {"delta", delta},
      {"users", users},       {"users-later", usersLater}, {"forged", forged}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.held) + " then " + row.offered);
    TearDown();
    SetUp();
    Store({"publisher", "ca", "root"}, {files.at(row.held)});
    Store({"publisher", "ca", "root"}, {files.at(row.offered)});
    std::string der;
    ASSERT_TRUE(RepositoryFindObject(kCaCrlLink, true, der));
    EXPECT_EQ(der, cryptotest::HexOfBytes(qvtest::ReadFileBytes(files.at(row.takesOver ? row.offered : row.held))));
  }
}

}  // namespace
