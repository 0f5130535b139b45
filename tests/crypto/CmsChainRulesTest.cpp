// The rules a chain keeps whatever its signatures say, over certificates made independently
// (tools/make-test-cert.py) beside `openssl verify -x509_strict`: each extension once, no unknown
// critical extension, the issuers' name constraints, a signer's key usage that allows signing; the
// signing time, which carries no certificate past its validity; and the issuer search, which decoys
// bearing an issuer's name do not lead astray.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitCmsContext.h"
#include "crypto/UnitLibEay32.h"
#include "crypto/UnitOpenSSL.h"
#include "crypto/UnitRepository.h"
#include "tests/crypto/CmsWalkTestSupport.h"
#include "tests/support/MadeCertificates.h"

namespace cms_chain_rules_test {

using namespace qv;
using cmswalk::ChildNames;
using cmswalk::EntryName;
using cmswalk::Lists;
using cmswalk::Stamp;

namespace {

namespace fs = std::filesystem;

// The words of the rules, and those of a chain that does not hold together.
const char* const kRuleWords[] = {"CriticalExtensionUnrecognized", "CertificateExtensionRepeated", "MissingUsageSigning",
                                  "CertificateNameConstraint", "CertificateSignatureCheckFailed",
                                  "IncompleteCertificateChain"};

// 2025-06-01 00:00 UTC, the moment the certificates are made around, in seconds.
constexpr long long kNowSeconds = 1748736000;

// SHA-1 of a fixture's DER, upper-case hex.
std::string Sha1Of(const std::string& Fixture) {
  std::string hex;
  DigestEncoded(cmswalk::FixtureHex(Fixture), kSha1, etHex, hex);
  return hex;
}

class ChainRules : public cmswalk::ChainWalkTest {
protected:
  static void SetUpTestSuite() { made_ = madecerts::Folder(kCmsMaxIssuerTrials, status_); }
  void SetUp() override {
    if (status_ == madecerts::kNoCryptography) GTEST_SKIP() << "Python's cryptography package is missing";
    ASSERT_EQ(status_, 0) << "tools/make-test-cert.py failed";
    ChainWalkTest::SetUp();
    SetNow("2025-06-01");
  }

  // "pki/ca.cer" stays a fixture; "m:ca-short" is a certificate made for this suite.
  static std::string File(const std::string& Name) {
    return Name.starts_with("m:") ? (made_ / (Name.substr(2) + ".cer")).string() : Name;
  }
  static std::vector<std::string> Files(const std::vector<std::string>& Names) {
    std::vector<std::string> out;
    for (const std::string& name : Names) out.push_back(File(name));
    return out;
  }

  // What `openssl verify -x509_strict -purpose smimesign` (the purpose of `openssl cms -verify`)
  // says at Seconds of the first of Chain, with the last as the trusted root and the others between.
  std::string OpensslSays(const std::vector<std::string>& Chain, long long Seconds = kNowSeconds) {
    auto pem = [&](const std::vector<std::string>& Names, const std::string& Out) {
      std::string text;
      for (const std::string& name : Names)
        for (const std::string& hex : cmswalk::ElementsOf(qvtest::ReadFileBytes(cmswalk::Fixture(File(name)))))
          text += "-----BEGIN CERTIFICATE-----\n" + Transcode(hex, etHex, etBase64) + "\n-----END CERTIFICATE-----\n";
      qvtest::WriteFileBytes(dir_.path() / Out, text);
      return qvtest::ShellQuote((dir_.path() / Out).string());
    };
    const std::string leaf = pem({Chain.front()}, "leaf.pem");
    const std::string root = pem({Chain.back()}, "root.pem");
    const std::string between = pem(std::vector<std::string>(Chain.begin() + 1, Chain.end() - 1), "between.pem");
    return qvtest::RunShell("openssl verify -x509_strict -purpose smimesign -attime " + std::to_string(Seconds) +
                            " -CAfile " + root + " -untrusted " + between + " " + leaf + " 2>&1")
        .output;
  }

  // The rule words the last walk reported, in order.
  std::string RuleWords() const {
    std::string out;
    if (const TXmlDoc* words = SignerExceptions())
      for (const TXmlDoc* word : words->Nodes())
        for (const char* rule : kRuleWords)
          if (word->Name() == rule) out += (out.empty() ? "" : ",") + word->Name();
    return out;
  }

  static fs::path made_;
  static int status_;
  qvtest::TempDir dir_;
};

fs::path ChainRules::made_;
int ChainRules::status_ = -1;

// ---- Rules of RFC 5280 ---------------------------------------------------------------------------

struct TRuleRow {
  const char* name;
  std::vector<std::string> chain;  // leaf first, the root last
  const char* words;               // the rule words of the walk, in order ('' for none)
  int entry;                       // the chain position whose entry lists them (-1: none)
  const char* openssl;             // what `openssl verify` says
};

const std::string kPublisher = "pki/publisher.cer", kCa = "pki/ca.cer", kRoot = "pki/root.cer";

const TRuleRow kRules[] = {
    {"Genuine", {kPublisher, kCa, kRoot}, "", -1, ": OK"},
    // A critical extension of a kind this verifier does not read, anywhere in the chain.
    {"PublisherWithAnUnknownCriticalExtension", {"m:pub-critical", kCa, kRoot}, "CriticalExtensionUnrecognized", 0,
     "unhandled critical extension"},
    {"PublisherWithAnUnknownExtensionNotCritical", {"m:pub-noncritical", kCa, kRoot}, "", -1, ": OK"},
    {"IntermediateWithAnUnknownCriticalExtension", {kPublisher, "m:ca-critical", kRoot}, "CriticalExtensionUnrecognized", 1,
     "unhandled critical extension"},
    {"RootWithAnUnknownCriticalExtension", {kPublisher, kCa, "m:root-critical"}, "CriticalExtensionUnrecognized", 2,
     "unhandled critical extension"},
    // An extension twice: which one holds is no reader's choice.
    {"PublisherWithKeyUsageTwice", {"m:pub-ku-twice", kCa, kRoot}, "CertificateExtensionRepeated", 0, "invalid certificate"},
    {"PublisherWithItsKeyIdentifierTwice", {"m:pub-ski-twice", kCa, kRoot}, "CertificateExtensionRepeated", 0,
     "invalid certificate"},
    {"IntermediateNotACaThenACa", {kPublisher, "m:ca-bc-false-true", kRoot}, "CertificateExtensionRepeated", 1,
     "invalid certificate"},
    // The signer's key usage: either signing bit will do, none will not; none at all sets no limit.
    {"SignerForKeyEnciphermentOnly", {"m:pub-ku-keyenc", kCa, kRoot}, "MissingUsageSigning", 0,
     "unsuitable certificate purpose"},
    {"SignerWithAnEmptyKeyUsage", {"m:pub-ku-empty", kCa, kRoot}, "MissingUsageSigning", 0, "invalid certificate"},
    {"SignerForDigitalSignatureOnly", {"m:pub-ku-ds", kCa, kRoot}, "", -1, ": OK"},
    {"SignerForNonRepudiationOnly", {"m:pub-ku-nr", kCa, kRoot}, "", -1, ": OK"},
    {"SignerWithoutKeyUsage", {"m:pub-ku-none", kCa, kRoot}, "", -1, ": OK"},
    // Name constraints of the intermediate over the publisher's subject, the e-mail address in it
    // and its alternative names; of the root over the intermediate.
    {"ExcludedSubtreeHoldsThePublisher", {kPublisher, "m:ca-nc-excluded", kRoot}, "CertificateNameConstraint", 1,
     "excluded subtree violation"},
    {"ExcludedSubtreeInOtherCaseAndBlanks", {kPublisher, "m:ca-nc-excluded-case", kRoot}, "CertificateNameConstraint", 1,
     "excluded subtree violation"},
    {"PermittedSubtreeHoldsThePublisher", {kPublisher, "m:ca-nc-permitted", kRoot}, "", -1, ": OK"},
    {"PermittedSubtreeOfAnotherMaker", {kPublisher, "m:ca-nc-permitted-other", kRoot}, "CertificateNameConstraint", 1,
     "permitted subtree violation"},
    {"ExcludedMailDomain", {kPublisher, "m:ca-nc-email-excluded", kRoot}, "CertificateNameConstraint", 1,
     "excluded subtree violation"},
    {"PermittedMailDomainOfAnother", {kPublisher, "m:ca-nc-email-permitted-other", kRoot}, "CertificateNameConstraint", 1,
     "permitted subtree violation"},
    {"ExcludedDnsNameAndNoneToMatch", {kPublisher, "m:ca-nc-dns-excluded", kRoot}, "", -1, ": OK"},
    {"ExcludedDnsNameOfTheAlternativeNames", {"m:pub-san", "m:ca-nc-dns-excluded", kRoot}, "CertificateNameConstraint", 1,
     "excluded subtree violation"},
    {"PermittedDnsNameAboveTheAlternativeName", {"m:pub-san", "m:ca-nc-dns-permitted", kRoot}, "", -1, ": OK"},
    {"ExcludedUriHost", {"m:pub-san", "m:ca-nc-uri-excluded", kRoot}, "CertificateNameConstraint", 1,
     "excluded subtree violation"},
    {"PermittedAddressRange", {"m:pub-san", "m:ca-nc-ip-permitted", kRoot}, "", -1, ": OK"},
    {"ExcludedAddressRange", {"m:pub-san", "m:ca-nc-ip-excluded", kRoot}, "CertificateNameConstraint", 1,
     "excluded subtree violation"},
    {"ExcludedMailDomainOfTheAlternativeNames", {"m:pub-san", "m:ca-nc-email-excluded", kRoot}, "CertificateNameConstraint",
     1, "excluded subtree violation"},
    {"SubtreeWithAMaximum", {kPublisher, "m:ca-nc-maximum", kRoot}, "CertificateNameConstraint", 1,
     "name constraint"},
    {"RootExcludesTheIntermediate", {kPublisher, kCa, "m:root-nc"}, "CertificateNameConstraint", 2,
     "excluded subtree violation"},
};

class Rules : public ChainRules, public testing::WithParamInterface<TRuleRow> {};

TEST_P(Rules, WordsBesideOpenssl) {
  const TRuleRow& row = GetParam();
  const std::string openssl = OpensslSays(row.chain);
  EXPECT_NE(openssl.find(row.openssl), std::string::npos) << openssl;
  Walk(Files(row.chain), {}, Stamp("2025-05-31"));
  EXPECT_EQ(RuleWords(), row.words) << ChildNames(SignerExceptions());
  for (size_t i = 0; i < row.chain.size(); ++i) {
    const TXmlDoc* entry = Entry(File(row.chain[i]));
    ASSERT_NE(entry, nullptr) << row.chain[i];
    EXPECT_EQ(entry->ValueAt("Signature\\Status"), "OK") << row.chain[i];
    if (*row.words) {
      EXPECT_EQ(Lists(entry->Lookup("Exceptions"), row.words), int(i) == row.entry) << row.chain[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Rules, testing::ValuesIn(kRules), qvtest::RowName{});

// A self-issued certificate below an issuer is not bound by its name constraints, unless the walk
// started from it; the self-signed publisher here bears a name the constraints exclude.
TEST_F(ChainRules, NameConstraintsBindEveryCertificateBelow) {
  Walk(Files({kPublisher, kCa, "m:root-nc"}), {}, Stamp("2025-05-31"));
  EXPECT_EQ(ChainList(), EntryName(kPublisher) + "," + EntryName(kCa) + "," + EntryName(File("m:root-nc")));
  EXPECT_EQ(ChildNames(Entry(File("m:root-nc"))->Lookup("Exceptions")), "CertificateNameConstraint");
  EXPECT_EQ(Entry(kCa)->Lookup("Exceptions"), nullptr);
}

// ---- The signing time ----------------------------------------------------------------------------

struct TTimeRow {
  const char* name;
  std::vector<std::string> chain;
  const char* moment;       // UTC date and time
  const char* type;         // "SignedAttribute" or "TST"
  bool refused;             // CertificateExpirationConstraint
  const char* opensslNow;   // what `openssl verify` says at now
};

const TTimeRow kTimes[] = {
    // The publisher valid 2020-01-02 to 2021-01-01.
    {"ExpiredPublisherSignedInItsTime", {"pki/publisher-expired.cer", kCa, kRoot}, "2020-06-01", "SignedAttribute", true,
     "certificate has expired"},
    {"ExpiredPublisherStampedInItsTime", {"pki/publisher-expired.cer", kCa, kRoot}, "2020-06-01", "TST", false,
     "certificate has expired"},
    // The intermediate's own key and subject, valid until 2024-12-31.
    {"ExpiredIntermediateSignedInItsTime", {kPublisher, "m:ca-short", kRoot}, "2024-06-01", "SignedAttribute", true,
     "certificate has expired"},
    {"ExpiredIntermediateStampedInItsTime", {kPublisher, "m:ca-short", kRoot}, "2024-06-01", "TST", false,
     "certificate has expired"},
    // Valid from 2025-06-21, signed as of then.
    {"NotYetValidPublisherSignedAhead", {"m:pub-future", kCa, kRoot}, "2025-06-21", "SignedAttribute", true,
     "certificate is not yet valid"},
    // A signing time ahead of now: a day is the clocks' leeway.
    {"SigningTimeTwentyDaysAhead", {kPublisher, kCa, kRoot}, "2025-06-21", "SignedAttribute", true, ": OK"},
    {"SigningTimeTwelveHoursAhead", {kPublisher, kCa, kRoot}, "2025-06-01 12:00:00", "SignedAttribute", false, ": OK"},
    {"SigningTimeADayAndASecondAhead", {kPublisher, kCa, kRoot}, "2025-06-02 00:00:01", "SignedAttribute", true, ": OK"},
    {"TokenTimeTwentyDaysAhead", {kPublisher, kCa, kRoot}, "2025-06-21", "TST", false, ": OK"},
    {"SignedYesterday", {kPublisher, kCa, kRoot}, "2025-05-31", "SignedAttribute", false, ": OK"},
};

class SigningTimes : public ChainRules, public testing::WithParamInterface<TTimeRow> {};

TEST_P(SigningTimes, ExpirationBesideOpenssl) {
  const TTimeRow& row = GetParam();
  const std::string openssl = OpensslSays(row.chain);
  EXPECT_NE(openssl.find(row.opensslNow), std::string::npos) << openssl;
  Walk(Files(row.chain), {}, Stamp(row.moment), true, row.type);
  EXPECT_EQ(Lists(SignerExceptions(), "CertificateExpirationConstraint"), row.refused) << ChildNames(SignerExceptions());
  EXPECT_EQ(RuleWords(), "");
  // Revocation is still judged at the moment: the entries took no other moment.
  EXPECT_EQ(context_->Signer->ValueAt("Signature\\Moment"), Stamp(row.moment));
}

INSTANTIATE_TEST_SUITE_P(Rows, SigningTimes, testing::ValuesIn(kTimes), qvtest::RowName{});

// ---- The issuer search ---------------------------------------------------------------------------

struct TDecoyRow {
  const char* name;
  std::vector<std::string> certs;  // the message's certificates, the signer's first
  const char* openssl;             // `openssl verify` with the root trusted and the others between
};

const TDecoyRow kDecoys[] = {
    // The intermediate's subject and key identifier over another key, placed before it.
    {"DecoyIntermediateFirst", {kPublisher, "m:decoy-ca", kCa, kRoot}, "unable to get local issuer certificate"},
    {"DecoyWithItsOwnKeyIdentifierFirst", {kPublisher, "m:decoy-ca-own-ski", kCa, kRoot}, ": OK"},
    {"ThousandDecoysFirst", {kPublisher, "m:decoys", kCa, kRoot}, "unable to get local issuer certificate"},
    // The root's key and subject issued by another CA: it verifies the intermediate too, but the
    // self-signed root ends the walk.
    {"CrossSignedRootFirst", {kPublisher, kCa, "m:root-cross", kRoot}, ": OK"},
    {"DecoyRootFirst", {kPublisher, kCa, "m:decoy-root", kRoot}, ": OK"},
    {"ForgedRootFirst", {kPublisher, kCa, "pki/forged-root.cer", kRoot}, ": OK"},
};

class Decoys : public ChainRules, public testing::WithParamInterface<TDecoyRow> {};

TEST_P(Decoys, TheGenuineChainIsWalked) {
  const TDecoyRow& row = GetParam();
  const std::string openssl = OpensslSays(row.certs);
  EXPECT_NE(openssl.find(row.openssl), std::string::npos) << openssl;
  Walk(Files(row.certs), {}, Stamp("2025-05-31"));
  EXPECT_EQ(ChainList(), EntryName(kPublisher) + "," + EntryName(kCa) + "," + EntryName(kRoot));
  EXPECT_EQ(RuleWords(), "") << ChildNames(SignerExceptions());
  const TXmlDoc* chain = context_->Signer->Lookup("Chain");
  ASSERT_EQ(chain->NodeCount(), 3);
  const std::string genuine[] = {kPublisher, kCa, kRoot};
  for (int i = 0; i < 3; ++i) {
    const TChainVisit visit = ChainVisitOf(*chain->Nodes()[size_t(i)]);
    EXPECT_EQ(visit.SigStatus, "OK") << i;
    EXPECT_EQ(visit.Hash, Sha1Of(genuine[i])) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Decoys, testing::ValuesIn(kDecoys), qvtest::RowName{});

// Without a key identifier to rank them, the decoys are tried in the order they stand, up to the
// bound: one fewer leaves the intermediate a trial, as many do not.
TEST_F(ChainRules, DecoysBeyondTheBoundLeaveTheIssuerUntried) {
  Walk(Files({"cms-chain/leaf-noaki.cer", "m:decoys-below-bound", kCa, kRoot}), {}, Stamp("2025-05-31"));
  EXPECT_EQ(RuleWords(), "") << ChildNames(SignerExceptions());
  EXPECT_EQ(context_->Walk.IssuerTrials, kCmsMaxIssuerTrials);
  Walk(Files({"cms-chain/leaf-noaki.cer", "m:decoys-bound", kCa, kRoot}), {}, Stamp("2025-05-31"));
  EXPECT_TRUE(Lists(SignerExceptions(), "CertificateSignatureCheckFailed"));
  EXPECT_EQ(context_->Walk.IssuerTrials, kCmsMaxIssuerTrials);
}

// A decoy in the message does not hide the intermediate that the repository holds.
TEST_F(ChainRules, TheRepositoryIntermediateIsTriedAfterADecoy) {
  for (const std::string& file : {kCa, kRoot})
    ASSERT_TRUE(RepositoryAddCertOrCrl({}, {}, cmswalk::FixtureHex(file), true, nullptr));
  Walk(Files({kPublisher, "m:decoy-ca"}), {}, Stamp("2025-05-31"));
  EXPECT_EQ(ChainList(), EntryName(kPublisher) + "," + EntryName(kCa) + "," + EntryName(kRoot));
  EXPECT_EQ(RuleWords(), "") << ChildNames(SignerExceptions());
}

// When no candidate verifies, the first is reported as the issuer whose check failed, as before.
TEST_F(ChainRules, WithoutAVerifyingCandidateTheFirstFails) {
  Walk(Files({kPublisher, "m:decoy-ca", "m:decoy-ca-own-ski"}), {}, Stamp("2025-05-31"));
  EXPECT_TRUE(Lists(SignerExceptions(), "CertificateSignatureCheckFailed"));
  EXPECT_EQ(EntryText(kPublisher, "Signature\\Status"), "Failed");
}

}  // namespace
}  // namespace cms_chain_rules_test
