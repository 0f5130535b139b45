// The chain walk of the verifier over real certificates and CRLs: the revocation ladder around the
// signing moment, the CRL problems, issuers from the repository, usage and path lengths, and walks
// that must end (a cycle, a chain of twenty).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCmsChain.h"
#include "crypto/UnitCmsContext.h"
#include "crypto/UnitOpenSSL.h"
#include "crypto/UnitRepository.h"
#include "tests/crypto/CmsWalkTestSupport.h"

using namespace qv;
using cmswalk::Container;
using cmswalk::ChildNames;
using cmswalk::EntryName;
using cmswalk::Lists;
using cmswalk::Stamp;

namespace {

using ChainWalk = cmswalk::ChainWalkTest;

const std::string kPublisher = "pki/publisher.cer", kCa = "pki/ca.cer", kRoot = "pki/root.cer";

// ---- The ladder, over dates alone ----------------------------------------------------------------

struct TLadderRow {
  // Name of the row; each test instance is named after it through qvtest::RowName in the
  // instantiation below.
  const char* name;
  const char* moment;  // '' for no moment
  const char* lookup;  // "OK" or "Revocated"
  const char* thisUpdate;
  const char* nextUpdate;  // '' for none
  // Revocation date of the certificate as the CRL lists it, handed to JudgeRevocation; empty in
  // every row whose lookup is "OK".
  const char* revoked;
  // Clock set through SetNow before judging and passed to JudgeRevocation as Now(), so a CRL can
  // be judged against today as well as against the moment.
  const char* now;
  // Exception word the verdict must carry; empty where the row expects no word at all.
  const char* word;
  const char* revStatus;
};

// Rows read as a ladder around the moment. A revocation dated on the moment counts as before it:
// in RevokedAtTheMoment, 2020-01-10 equals the moment and the word is
// CertificateRevocationConstraint. A CRL issued after the moment gives no word (thisUpdate 01-12 >
// moment 01-10). A moment equal to thisUpdate is tolerated, while one equal to nextUpdate is old.
// CrlExpiredSince has its moment inside 01-12..01-19 but is still old, because now (01-20) is past
// nextUpdate. A missing nextUpdate is always old.
const TLadderRow kLadder[] = {
    {"RevokedAfterTheMoment", "2020-01-10", "Revocated", "2020-02-02", "2020-03-01", "2020-02-01", "2020-02-03",
     "CertificateRevocationPostConstraint", "Revocated"},
    {"RevokedBeforeTheMoment", "2020-01-10", "Revocated", "2020-01-06", "2020-02-06", "2020-01-05", "2020-01-16",
     "CertificateRevocationConstraint", "Revocated"},
    {"RevokedAtTheMoment", "2020-01-10", "Revocated", "2020-01-11", "2020-02-06", "2020-01-10", "2020-01-16",
     "CertificateRevocationConstraint", "Revocated"},
    {"RevokedWithoutMoment", "", "Revocated", "2020-01-06", "2020-02-06", "2020-01-05", "2020-01-16",
     "CertificateRevocationPostConstraint", "Revocated"},
    {"CrlNewerThanTheMoment", "2020-01-10", "OK", "2020-01-12", "2020-01-19", "", "2020-01-16", "", "OK"},
    {"CrlCurrent", "2020-01-15", "OK", "2020-01-12", "2020-01-19", "", "2020-01-16",
     "CertificateRevocationToleratedCRL", "ToleratedCRL"},
    {"CrlExpiredSince", "2020-01-15", "OK", "2020-01-12", "2020-01-19", "", "2020-01-20",
     "CertificateRevocationOldCRL", "OldCRL"},
    {"CrlExpiredAtTheMoment", "2020-01-20", "OK", "2020-01-12", "2020-01-19", "", "2020-01-21",
     "CertificateRevocationOldCRL", "OldCRL"},
    {"MomentAtNextUpdate", "2020-01-19", "OK", "2020-01-12", "2020-01-19", "", "2020-01-18",
     "CertificateRevocationOldCRL", "OldCRL"},
    {"MomentAtThisUpdate", "2020-01-12", "OK", "2020-01-12", "2020-01-19", "", "2020-01-16",
     "CertificateRevocationToleratedCRL", "ToleratedCRL"},
    {"NoNextUpdateCountsAsOld", "2020-01-15", "OK", "2020-01-12", "", "", "2020-01-16",
     "CertificateRevocationOldCRL", "OldCRL"},
    {"NoMomentNotRevoked", "", "OK", "2020-01-12", "2020-01-19", "", "2020-01-16", "", "OK"},
};

// WalkTest supplies SetNow and Now; the row arrives as the test parameter.
class RevocationLadder : public cmswalk::WalkTest, public testing::WithParamInterface<TLadderRow> {};

TEST_P(RevocationLadder, WordAndStatus) {
  const TLadderRow& row = GetParam();
  SetNow(row.now);
  // A bare report with one signer: the moment callback below reads the moment from this context's
  // signer node.
  TXmlDoc report("SignedDataReport");
  CmsReportContext context;
  context.Report = &report;
  context.Signer = report.GetNode("Signers")->New("Signer");
  // The moment is written only when the row has one, so the no-moment rows leave Signature\Moment
  // unset.
  if (*row.moment) context.Signer->GetNode("Signature\\Moment")->SetValue(Stamp(row.moment));
  // Maps an empty date to an empty string instead of stamping it, so absent dates reach
  // JudgeRevocation as empty.
  auto stamp = [](const char* Date) { return *Date ? Stamp(Date) : std::string(); };
  // Only the comparison with the signer's moment goes through the callback; the dates themselves
  // go in as stamps and now as Now().
  const TRevocationVerdict verdict = JudgeRevocation(
      row.lookup, stamp(row.thisUpdate), stamp(row.nextUpdate), stamp(row.revoked),
      [&](std::string_view Date) { return MomentAtOrAfter(context, Date); }, Now());
  EXPECT_EQ(verdict.Word, row.word);
  EXPECT_EQ(verdict.RevStatus, row.revStatus);
}

// The fourth argument is gtest's parameter-name generator.
INSTANTIATE_TEST_SUITE_P(Rows, RevocationLadder, testing::ValuesIn(kLadder), qvtest::RowName{});

// ---- CRL problems in a real walk ------------------------------------------------------------------

struct TCrlRow {
  const char* name;
  // CRL fixtures handed to the walk in this order; the two orderings of the old and new CRLs below
  // show the verdict must not depend on it.
  std::vector<std::string> crls;
  const char* now;
  const char* revStatus;  // of the publisher's entry
  const char* word;       // in the signer's exceptions ('' for none of the revocation words)
};

// Only these words are looked at in the signer's exceptions; any other word listed there is
// ignored when matching a row.
const char* const kRevocationWords[] = {
    "RevocationListNotFound",           "RevocationListInvalid",           "CertificateRevocationPostConstraint",
    "CertificateRevocationConstraint", "CertificateRevocationOldCRL",    "CertificateRevocationToleratedCRL"};

// pki/root.crl belongs to another CA and so counts as not found rather than invalid. A forged CRL
// loses to a valid older one even when it comes first, leaving ToleratedCRL. The newer revoking
// CRL wins in either order. The clean CRL is tolerated at 01-16 but old by 01-30.
const TCrlRow kCrls[] = {
    {"Missing", {}, "2020-01-16", "RevocationListNotFound", "RevocationListNotFound"},
    {"BadSignature", {"cms-chain/crl-forged.crl"}, "2020-01-16", "RevocationListInvalid", "RevocationListInvalid"},
    {"OfAnotherCa", {"pki/root.crl"}, "2020-01-16", "RevocationListNotFound", "RevocationListNotFound"},
    {"RevokedAfterTheMoment", {"cms-chain/crl-revoked-late.crl"}, "2020-02-03", "Revocated",
     "CertificateRevocationPostConstraint"},
    {"OldFirstNewestWins", {"cms-chain/crl-old-clean.crl", "cms-chain/crl-new-revoked.crl"}, "2020-01-16",
     "Revocated", "CertificateRevocationConstraint"},
    {"NewestFirst", {"cms-chain/crl-new-revoked.crl", "cms-chain/crl-old-clean.crl"}, "2020-01-16", "Revocated",
     "CertificateRevocationConstraint"},
    {"ForgedNewerLoses", {"cms-chain/crl-forged.crl", "cms-chain/crl-old-clean.crl"}, "2020-01-16", "ToleratedCRL",
     "CertificateRevocationToleratedCRL"},
    {"CurrentThenOld", {"cms-chain/crl-old-clean.crl"}, "2020-01-30", "OldCRL", "CertificateRevocationOldCRL"},
};

class CrlProblems : public ChainWalk, public testing::WithParamInterface<TCrlRow> {};

TEST_P(CrlProblems, PublisherUnderTheIntermediate) {
  const TCrlRow& row = GetParam();
  SetNow(row.now);
  // The moment is fixed at 2020-01-10 for every row; only the CRLs and now vary.
  Walk({kPublisher, kCa, kRoot}, row.crls, Stamp("2020-01-10"));

  EXPECT_EQ(EntryText(kPublisher, "Revocation\\Status"), row.revStatus);
  // The publisher's words come first: the intermediate's own CRL search follows.
  const TXmlDoc* words = SignerExceptions();
  ASSERT_NE(words, nullptr);
  // Keeps the earliest known revocation word in document order; the first.empty() test stops later
  // matches from overwriting it.
  std::string first;
  for (const TXmlDoc* w : words->Nodes())
    for (const char* known : kRevocationWords)
      if (first.empty() && w->Name() == known) first = known;
  // On failure, prints every exception name for diagnosis.
  EXPECT_EQ(first, row.word) << ChildNames(words);
}

INSTANTIATE_TEST_SUITE_P(Rows, CrlProblems, testing::ValuesIn(kCrls), qvtest::RowName{});

// Revoked where `openssl verify -crl_check -attime` says revoked, expired where it says expired or
// not yet valid, at the same moment.
TEST_F(ChainWalk, AgreesWithOpensslVerify) {
  qvtest::TempDir dir;
  // Converts a DER fixture to PEM for the openssl command line. The file is named by a hash of the
  // fixture path, so repeated calls rewrite the same file; the returned path is already
  // shell-quoted. Kind is the openssl subcommand, "crl" or "x509".
  auto pem = [&](const std::string& File, const std::string& Kind) {
    const auto out = dir.path() / (std::to_string(std::hash<std::string>{}(File)) + ".pem");
    qvtest::RunShell("openssl " + Kind + " -inform DER -in " + qvtest::ShellQuote(cmswalk::Fixture(File).string()) +
                     " -out " + qvtest::ShellQuote(out.string()));
    return qvtest::ShellQuote(out.string());
  };
  struct TCase {
    std::string crl, moment;
    bool revoked, expired;
  };
  // An empty CRL name means no revocation check, only validity. The moments 2020-01-01 12:00 and
  // 2031-01-02 lie outside the publisher's validity, while 2025-06-01 lies inside.
  const TCase cases[] = {{"cms-chain/crl-new-revoked.crl", "2020-01-10", true, false},
                         {"cms-chain/crl-old-clean.crl", "2020-01-10", false, false},
                         {"", "2020-01-01 12:00:00", false, true},
                         {"", "2031-01-02", false, true},
                         {"", "2025-06-01", false, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.crl + " " + c.moment);
    // openssl -attime takes whole seconds since the epoch; UtcMs gives milliseconds, hence the
    // division.
    const int64_t epoch = cmswalk::UtcMs(c.moment) / 1000;
    // Keeps its leading space so it can be spliced between arguments; empty when the case has no
    // CRL.
    const std::string crl = c.crl.empty() ? "" : " -crl_check -CRLfile " + pem(c.crl, "crl");
    // The root is the only trust anchor, the intermediate is offered as untrusted, and the
    // publisher comes last as the certificate checked. stderr is merged so the error text lands in
    // output.
    const auto r = qvtest::RunShell("openssl verify -attime " + std::to_string(epoch) + " -CAfile " +
                                    pem(kRoot, "x509") + " -untrusted " + pem(kCa, "x509") + crl + " " +
                                    pem(kPublisher, "x509") + " 2>&1");
    // The checks rest on substrings of openssl's message, not on its exit code.
    EXPECT_EQ(r.output.find("revoked") != std::string::npos, c.revoked) << r.output;
    EXPECT_EQ(r.output.find("expired") != std::string::npos || r.output.find("not yet valid") != std::string::npos,
              c.expired)
        << r.output;
    // A moment a time-stamp token gave: the walk judges at it alone, as openssl at its -attime.
    Walk({kPublisher, kCa, kRoot}, c.crl.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.crl},
         Stamp(c.moment), true, "TST");
    // The walk at the same moment, with the same CRL, must agree with both openssl answers above.
    EXPECT_EQ(Lists(SignerExceptions(), "CertificateRevocationConstraint"), c.revoked);
    EXPECT_EQ(EntryText(kPublisher, "Revocation\\Status") == "Revocated", c.revoked);
    EXPECT_EQ(Lists(SignerExceptions(), "CertificateExpirationConstraint"), c.expired);
  }
}

// Every certificate of the walk is judged at the moment of a time-stamp token, as `openssl verify
// -attime` judges the chain: an intermediate that had expired or was not yet valid is refused.
TEST_F(ChainWalk, EveryCertificateIsJudgedAtTheMoment) {
  qvtest::TempDir dir;
  // Same conversion as in the previous test, limited to certificates.
  auto pem = [&](const std::string& File) {
    const auto out = dir.path() / (std::to_string(std::hash<std::string>{}(File)) + ".pem");
    qvtest::RunShell("openssl x509 -inform DER -in " + qvtest::ShellQuote(cmswalk::Fixture(File).string()) +
                     " -out " + qvtest::ShellQuote(out.string()));
    return qvtest::ShellQuote(out.string());
  };
  struct TCase {
    std::string leaf, ca, moment;
    // Substring expected in openssl's output; ": OK" marks a chain that verifies.
    const char* openssl;  // what openssl verify says of the chain at the moment
    bool refused;
  };
  // The two intermediates are expired or not yet valid on 2020-01-15. The future one becomes valid
  // by 2020-03-01, so that case is accepted.
  const TCase cases[] = {
      {"cms-chain/leaf-expired-ca.cer", "cms-chain/ca-expired.cer", "2020-01-15", "certificate has expired", true},
      {"cms-chain/leaf-future-ca.cer", "cms-chain/ca-future.cer", "2020-01-15", "certificate is not yet valid", true},
      {"cms-chain/leaf-future-ca.cer", "cms-chain/ca-future.cer", "2020-03-01", ": OK", false},
      {kPublisher, kCa, "2020-01-15", ": OK", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.leaf + " " + c.moment);
    const auto r = qvtest::RunShell("openssl verify -attime " + std::to_string(cmswalk::UtcMs(c.moment) / 1000) +
                                    " -CAfile " + pem(kRoot) + " -untrusted " + pem(c.ca) + " " + pem(c.leaf) + " 2>&1");
    EXPECT_NE(r.output.find(c.openssl), std::string::npos) << r.output;
    // With a signer at the moment, and without one at the same time as now.
    Walk({c.leaf, c.ca, kRoot}, {}, Stamp(c.moment), true, "TST");
    EXPECT_EQ(Lists(SignerExceptions(), "CertificateExpirationConstraint"), c.refused);
    // Without a signer, now is set to the same date, so the judgment falls back on now and lands
    // in the header's exceptions.
    SetNow(c.moment);
    Walk({c.leaf, c.ca, kRoot}, {}, "", false);
    EXPECT_EQ(Lists(HeaderExceptions(), "CertificateExpirationConstraint"), c.refused);
  }
  // A chain whose every certificate is valid, with current CRLs: no word at all.
  SetNow("2020-01-15");
  // Both CRLs are given so that no certificate of the chain lacks a current list; any word at all
  // would fail the next check.
  Walk({kPublisher, kCa, kRoot}, {"pki/ca-empty.crl", "pki/root.crl"}, "", false);
  EXPECT_EQ(ChildNames(HeaderExceptions()), "");
  // An empty header status counts as success here.
  EXPECT_EQ(report_->ValueAt("Header\\Status"), "");
}

// Without a moment the starting certificate says so, once; its issuers, with no moment to be judged
// at, are judged now (the intermediate here had expired before now).
TEST_F(ChainWalk, WithoutAMomentTheStartingCertificateIsRefusedAndItsIssuersJudgedNow) {
  // Counts the expiration words; each comparison adds 1 or 0.
  auto words = [this] {
    int n = 0;
    for (const TXmlDoc* word : SignerExceptions()->Nodes()) n += word->Name() == "CertificateExpirationConstraint";
    return n;
  };
  // Two words: one because the starting certificate has no moment, one because the expired
  // intermediate is judged against now.
  Walk({"cms-chain/leaf-expired-ca.cer", "cms-chain/ca-expired.cer", kRoot}, {}, "");
  EXPECT_EQ(words(), 2);
  // With issuers valid now, only the starting certificate's word remains.
  Walk({kPublisher, kCa, kRoot}, {}, "");
  EXPECT_EQ(words(), 1);
}

// ---- Walks ----------------------------------------------------------------------------------------

TEST_F(ChainWalk, GenuineChainOfThree) {
  // A clean CRL for the intermediate and the root's CRL for the intermediate's own check.
  Walk({kPublisher, kCa, kRoot}, {"cms-chain/crl-old-clean.crl", "pki/root.crl"}, Stamp("2020-01-10"));
  // ChainList gives the entry names comma-separated, leaf first.
  EXPECT_EQ(ChainList(), EntryName(kPublisher) + "," + EntryName(kCa) + "," + EntryName(kRoot));
  for (const std::string& file : {kPublisher, kCa, kRoot}) EXPECT_EQ(EntryText(file, "Signature\\Status"), "OK");
  // The CA flag shows as "1" on the intermediate only, and as empty on the leaf.
  EXPECT_EQ(EntryText(kCa, "Header\\CA"), "1");
  EXPECT_EQ(EntryText(kPublisher, "Header\\CA"), "");
  // The intermediate's path length 0 sets no limit; every usage is present.
  EXPECT_FALSE(Lists(SignerExceptions(), "InvalidPathLength"));
  EXPECT_FALSE(Lists(SignerExceptions(), "MissingUsageCAFlag"));
  // The header gathers the resource URLs of the chain.
  EXPECT_GE(report_->Lookup("Header\\Resources")->NodeCount(), 3);
}

TEST_F(ChainWalk, SelfSignedLeaf) {
  // A chain of one: the certificate is its own issuer.
  Walk({"cms-chain/selfleaf.cer"}, {}, Stamp("2020-01-10"));
  EXPECT_EQ(ChainList(), EntryName("cms-chain/selfleaf.cer"));
  EXPECT_EQ(EntryText("cms-chain/selfleaf.cer", "Signature\\Status"), "OK");
  // No CRL is found, yet the signer gets no exception and chain validation stays "OK".
  EXPECT_EQ(EntryText("cms-chain/selfleaf.cer", "Revocation\\Status"), "RevocationListNotFound");
  EXPECT_EQ(ChildNames(SignerExceptions()), "");
  EXPECT_EQ(context_->Signer->ValueAt("Signature\\ChainValidation"), "OK");
}

// Its key usage allows neither signing bit, so the root may not sign at all.
TEST_F(ChainWalk, LeafUsageAppliesToASelfSignedRoot) {
  Walk({kRoot}, {}, Stamp("2020-01-10"));
  // Order matters: ChildNames joins the names in document order, and the last word is the one
  // chain validation reports.
  const std::string words = "MissingUsageNonRepudiation,MissingUsageDigitalSignature,MissingUsageSigning";
  EXPECT_EQ(ChildNames(SignerExceptions()), words);
  EXPECT_EQ(ChildNames(Entry(kRoot)->Lookup("Exceptions")), words);
  EXPECT_EQ(context_->Signer->ValueAt("Signature\\ChainValidation"), "MissingUsageSigning");
}

TEST_F(ChainWalk, IntermediateOnlyInTheRepositoryIsFoundByItsKeyIdentifier) {
  // Only the intermediate and the root go to the repository, as hex DER; the walk is given the
  // leaf alone.
  for (const std::string& file : {kCa, kRoot})
    ASSERT_TRUE(RepositoryAddCertOrCrl({}, {}, cmswalk::FixtureHex(file), true, nullptr));
  Walk({kPublisher}, {}, Stamp("2020-01-10"));
  EXPECT_EQ(ChainList(), EntryName(kPublisher) + "," + EntryName(kCa) + "," + EntryName(kRoot));
  EXPECT_FALSE(Lists(SignerExceptions(), "IncompleteCertificateChain"));
  // The report's __certificates__ property must hold exactly two nodes.
  EXPECT_EQ(report_->FindProperty("__certificates__")->NodeCount(), 2);
}

TEST_F(ChainWalk, WithoutAuthorityKeyIdentifierTheChainIsIncomplete) {
  // The issuer is in the repository, but the leaf gives no key identifier to look it up by.
  ASSERT_TRUE(RepositoryAddCertOrCrl({}, {}, cmswalk::FixtureHex(kCa), true, nullptr));
  Walk({"cms-chain/leaf-noaki.cer"}, {}, Stamp("2020-01-10"));
  EXPECT_EQ(EntryText("cms-chain/leaf-noaki.cer", "Signature\\Status"), "IssuerNotFound");
  EXPECT_EQ(EntryText("cms-chain/leaf-noaki.cer", "Revocation\\Status"), "RevocationListUnknown");
  // Both words come out, in this order: the missing issuer, and the revocation status that cannot
  // be known without it.
  EXPECT_EQ(ChildNames(SignerExceptions()), "IncompleteCertificateChain,RevocationListUnknown");
  // The resources header is marked for update when the chain could not be completed.
  EXPECT_EQ(report_->Lookup("Header\\Resources")->PropValue("NeedUpdate"), "1");
}

TEST_F(ChainWalk, IssuerWithAnotherKeyFailsTheSignatureCheck) {
  // pki/other-root.cer is placed as the issuer of kCa, but its key does not check kCa's signature.
  Walk({kCa, "pki/other-root.cer"}, {}, Stamp("2020-01-10"));
  EXPECT_TRUE(Lists(SignerExceptions(), "CertificateSignatureCheckFailed"));
  EXPECT_EQ(EntryText(kCa, "Signature\\Status"), "Failed");
}

// The loose intermediate is reported in the header, in the signer and on its own entry, while the
// root's entry gets no Exceptions node.
TEST_F(ChainWalk, LooseCaFlagIsReportedThreeTimes) {
  Walk({"cms-chain/leaf-loose.cer", "cms-chain/ca-loose.cer", kRoot}, {}, Stamp("2020-01-10"));
  EXPECT_TRUE(Lists(HeaderExceptions(), "MissingUsageCAFlag"));
  EXPECT_TRUE(Lists(SignerExceptions(), "MissingUsageCAFlag"));
  EXPECT_EQ(ChildNames(Entry("cms-chain/ca-loose.cer")->Lookup("Exceptions")), "MissingUsageCAFlag");
  EXPECT_EQ(Entry(kRoot)->Lookup("Exceptions"), nullptr);
}

TEST_F(ChainWalk, PathLengthOneTwiceFailsAtTheSecond) {
  // Two intermediates that each allow a path length of one: the lower one passes, and the upper
  // one sees one CA below it beyond its limit.
  Walk({"cms-chain/leaf-len1.cer", "cms-chain/ca-len1a.cer", "cms-chain/ca-len1b.cer", kRoot}, {},
       Stamp("2020-01-10"));
  EXPECT_EQ(Entry("cms-chain/ca-len1a.cer")->Lookup("Exceptions"), nullptr);
  EXPECT_EQ(ChildNames(Entry("cms-chain/ca-len1b.cer")->Lookup("Exceptions")), "InvalidPathLength");
}

TEST_F(ChainWalk, PathLengthZeroSetsNoLimit) {
  // The same shape with path length 0 must give no word; see the note in GenuineChainOfThree.
  Walk({"cms-chain/leaf-len0.cer", "cms-chain/ca-len0a.cer", "cms-chain/ca-len0b.cer", kRoot}, {},
       Stamp("2020-01-10"));
  EXPECT_FALSE(Lists(SignerExceptions(), "InvalidPathLength"));
}

TEST_F(ChainWalk, CycleOfTwoEnds) {
  // A time bound guards the test against a walk that never ends.
  const auto start = std::chrono::steady_clock::now();
  Walk({"cms-chain/cycle-a.cer", "cms-chain/cycle-b.cer"}, {}, Stamp("2020-01-10"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Each certificate of the cycle appears once; the walk stops at cycle-b instead of returning to
  // cycle-a.
  EXPECT_EQ(ChainList(), EntryName("cms-chain/cycle-a.cer") + "," + EntryName("cms-chain/cycle-b.cer"));
  EXPECT_EQ(EntryText("cms-chain/cycle-b.cer", "Signature\\Status"), "IssuerNotFound");
  EXPECT_TRUE(Lists(SignerExceptions(), "IncompleteCertificateChain"));
}

TEST_F(ChainWalk, ChainOfTwentyStopsAtEight) {
  std::vector<std::string> certs;
  // Zero-pads to two digits, so i = 7 gives "long-07.cer"; long-20 comes first as the leaf.
  for (int i = 20; i >= 1; --i) certs.push_back("cms-chain/long-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".cer");
  Walk(certs, {}, Stamp("2020-01-10"));
  // The chain is cut at kCmsMaxChainLength entries and reported as incomplete.
  EXPECT_EQ(context_->Signer->Lookup("Chain")->NodeCount(), kCmsMaxChainLength);
  EXPECT_TRUE(Lists(SignerExceptions(), "IncompleteCertificateChain"));
}

TEST_F(ChainWalk, NoCertificateToStartFrom) {
  // No certificate at all: the one word is also the chain validation value.
  Walk({}, {}, Stamp("2020-01-10"));
  EXPECT_EQ(ChildNames(SignerExceptions()), "SigningCertificateNotFound");
  EXPECT_EQ(context_->Signer->ValueAt("Signature\\ChainValidation"), "SigningCertificateNotFound");
}

TEST_F(ChainWalk, ExpirationAtTheMomentWithASigner) {
  // The publisher is valid from 2020-01-02: a moment before it, none at all, or after its end.
  for (const std::string& moment : {Stamp("2020-01-01"), std::string(), Stamp("2031-01-01")}) {
    SCOPED_TRACE(moment);
    Walk({kPublisher, kCa, kRoot}, {}, moment);
    EXPECT_TRUE(Lists(SignerExceptions(), "CertificateExpirationConstraint"));
  }
  Walk({kPublisher, kCa, kRoot}, {}, Stamp("2020-01-10"));
  EXPECT_FALSE(Lists(SignerExceptions(), "CertificateExpirationConstraint"));
}

TEST_F(ChainWalk, ExpirationAgainstNowWithoutASigner) {
  // No signer and the fixture's own clock: the chain is valid now, so the header has no word.
  Walk({kPublisher, kCa, kRoot}, {}, "", false);
  EXPECT_FALSE(Lists(HeaderExceptions(), "CertificateExpirationConstraint"));
  EXPECT_EQ(ChainList(), EntryName(kPublisher) + "," + EntryName(kCa) + "," + EntryName(kRoot));
  // Past the publisher's end, the same walk gets the expiration word in the header.
  SetNow("2031-06-01");
  Walk({kPublisher, kCa, kRoot}, {}, "", false);
  EXPECT_TRUE(Lists(HeaderExceptions(), "CertificateExpirationConstraint"));
}

TEST_F(ChainWalk, NoMomentAndACleanCrlGivesNoRevocationWord) {
  // No moment: the clean CRL gives "OK" and no tolerated word, while the missing moment still
  // brings the expiration word.
  Walk({kPublisher, kCa, kRoot}, {"cms-chain/crl-old-clean.crl"}, "");
  EXPECT_EQ(EntryText(kPublisher, "Revocation\\Status"), "OK");
  EXPECT_FALSE(Lists(SignerExceptions(), "CertificateRevocationToleratedCRL"));
  EXPECT_TRUE(Lists(SignerExceptions(), "CertificateExpirationConstraint"));
}

}  // namespace
