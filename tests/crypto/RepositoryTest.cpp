// The certificate and CRL repository on a test drive root: record formats beside openssl, links,
// replacement, expiry, names that are no digests, failed writes and damaged records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "common/UnitDateUtils.h"
#include "common/UnitStringUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitRepository.h"
#include "crypto/UnitX509.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformEventLog.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformPaths.h"
#include "tests/crypto/Asn1TestSupport.h"
#include "tests/crypto/X509TestSupport.h"

using namespace qv;
using x509test::DerHex;
using x509test::Tree;
namespace fs = std::filesystem;

namespace {

// SHA-1 of bytes by the openssl command line, upper-case hex.
std::string OpensslSha1(const std::string& Bytes) {
  // With -r the digest comes first, so the first 40 characters are the hex SHA-1.
  const auto r = qvtest::RunShell("openssl dgst -sha1 -r", Bytes);
  return UpperCaseText(r.output.substr(0, 40));
}

// Reads the key identifier from a certificate's extensions (the node named 163) or a CRL's (the
// node named CONTEXT) through the report functions; a subject key identifier is taken first,
// otherwise the authority key identifier, and empty text if the report has neither.
std::string KeyIdentifier(const std::string& File) {
  const auto tree = Tree(File);
  TXmlDoc report;
  const TXmlDoc& body = *tree->Nodes().at(0);
  if (const TXmlDoc* wrapper = body.FindNode("163")) X509ExtensionsToReport(*wrapper, report);
  if (const TXmlDoc* wrapper = body.FindNode("CONTEXT")) CrlExtensionsToReport(*wrapper, report);
  const TXmlDoc* id = report.FindNode(report.FindNode("SubjectKeyIdentifier") ? "SubjectKeyIdentifier"
                                                                                : "AuthorityKeyIdentifierV2");
  // The value is the identifier as hex text, taken from Content and KeyIdentifier below the chosen
  // node.
  return id ? id->FindNode("Content")->FindNode("KeyIdentifier")->Value() : "";
}

class Repository : public x509test::CryptoLibrary {
protected:
  // Each test gets a fresh root folder with QV_ROOT pointing at it, a fixed time-zone bias and the
  // clock fixed at kJan2025.
  void SetUp() override {
    x509test::CryptoLibrary::SetUp();
    root_ = std::make_unique<qvtest::TempDir>();
    env_ = std::make_unique<qvtest::ScopedEnv>("QV_ROOT", root_->str());
    platform::FixTimeZoneBias(180);
    // The bias is fixed before it is reloaded, so the reload reads the fixed value.
    ReloadTzBias();
    platform::FixClock(kJan2025);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: clock first, then the environment variable, then the folder, then
    // the library.
    platform::FixClock(std::nullopt);
    env_.reset();
    root_.reset();
    x509test::CryptoLibrary::TearDown();
  }

  // The repository folder under the test root: root/ProgramData/Quorvane/Repository.
  fs::path Folder() const { return root_->path() / "ProgramData" / "Quorvane" / "Repository"; }

  // File names in the repository folder; empty while the folder does not exist yet.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    if (fs::exists(Folder()))
      for (const auto& e : fs::directory_iterator(Folder())) names.insert(e.path().filename().string());
    return names;
  }

  std::string Bytes(const std::string& File) const { return qvtest::ReadFileBytes(Folder() / File); }

  // Object name: the upper-case SHA-1 of the DER bytes, computed by openssl so the code is checked
  // against an independent digest.
  static std::string NameOf(const std::string& File) { return OpensslSha1(cryptotest::BytesOfHexText(DerHex(File))); }
  // Link file: the SHA-1 of the lower-cased link text plus .l, which is why links are found in any
  // case.
  static std::string LinkFile(const std::string& Link) { return OpensslSha1(LowerCaseText(Link)) + ".l"; }

  // Stores a test certificate or CRL from its parsed tree with no link, expiry or DER given; with
  // the flag true the code derives the key-identifier link and the expiry from the tree.
  static bool Add(const std::string& File) { return RepositoryAddCertOrCrl("", "", "", true, Tree(File).get()); }

  // Gives the DER hex found, or text that carries whatever the call left in its output, so a
  // failed call that still touched the output shows up in the comparison.
  static std::string Find(const std::string& NameOrLink, bool SkipExpiry = true) {
    std::string der = "unchanged";
    return RepositoryFindObject(NameOrLink, SkipExpiry, der) ? der : "not found (" + der + ")";
  }

  static constexpr int64_t kJan2025 = 1735689600000;  // 2025-01-01 00:00 UTC
  static constexpr int64_t kJun2031 = 1938297600000;  // 2031-06-04 00:00 UTC

  std::unique_ptr<qvtest::TempDir> root_;
  std::unique_ptr<qvtest::ScopedEnv> env_;
};

// What Find gives when lookup fails and leaves its output untouched.
const std::string kNotFound = "not found (unchanged)";

}  // namespace

TEST_F(Repository, KeyNameIsTheDigestOfTheLowerCasedLink) {
  EXPECT_EQ(RepositoryKeyName("ABCD.CER"), OpensslSha1("abcd.cer"));
  // The case of the link text does not change the name.
  EXPECT_EQ(RepositoryKeyName("abcd.cer"), RepositoryKeyName("AbCd.Cer"));
  // Even empty text has a full 40-character name.
  EXPECT_EQ(RepositoryKeyName("").size(), 40u);
}

TEST_F(Repository, ACertificateIsStoredAsObjectAndLinkRecords) {
  // The folder is created by the first store, not before.
  EXPECT_FALSE(fs::exists(Folder()));
  ASSERT_TRUE(Add("publisher.cer"));
  const std::string name = NameOf("publisher.cer");
  const std::string link = KeyIdentifier("publisher.cer") + ".cer";
  // 40 hex digits of key identifier plus .cer.
  ASSERT_EQ(link.size(), 44u);
  // One object record and one link record, nothing else.
  EXPECT_EQ(Files(), (std::set<std::string>{name + ".o", LinkFile(link)}));

  // The records as openssl builds them from their description; the expiry is the notAfter in UTC.
  EXPECT_EQ(cryptotest::HexOfBytes(Bytes(name + ".o")), qvtest::OpensslGenconf("asn1 = SEQUENCE:record\n"
                                                                            "[record]\n"
                                                                            "version = INTEGER:0\n"
                                                                            "body = IMPLICIT:0,SEQUENCE:body\n"
                                                                            "[body]\n"
                                                                            "name = FORMAT:HEX,OCTETSTRING:" +
                                                                            name +
                                                                            "\n"
                                                                            "der = FORMAT:HEX,OCTETSTRING:" +
                                                                            DerHex("publisher.cer") +
                                                                            "\n"
                                                                            "links = SEQUENCE:links\n"
                                                                            "expiry = SEQUENCE:expiry\n"
                                                                            "[links]\n"
                                                                            "link = OCTETSTRING:" +
                                                                            link +
                                                                            "\n"
                                                                            "[expiry]\n"
                                                                            "notAfter = UTCTIME:301231235959Z\n"));
  // The link record holds only the link text and the name of the object it points to, while the
  // object record lists its links; each side can find the other.
  EXPECT_EQ(cryptotest::HexOfBytes(Bytes(LinkFile(link))), qvtest::OpensslGenconf("asn1 = SEQUENCE:record\n"
                                                                              "[record]\n"
                                                                              "version = INTEGER:0\n"
                                                                              "body = IMPLICIT:0,SEQUENCE:body\n"
                                                                              "[body]\n"
                                                                              "link = OCTETSTRING:" +
                                                                              link +
                                                                              "\n"
                                                                              "name = FORMAT:HEX,OCTETSTRING:" +
                                                                              name + "\n"));
  std::string target;
  // Resolving the link gives the object's name.
  EXPECT_TRUE(RepositoryResolveLink(link, target));
  EXPECT_EQ(target, name);
}

TEST_F(Repository, FoundByNameInEitherCaseAndByLinkInAnyCase) {
  ASSERT_TRUE(Add("publisher.cer"));
  const std::string der = DerHex("publisher.cer");
  const std::string name = NameOf("publisher.cer");
  const std::string keyId = KeyIdentifier("publisher.cer");
  EXPECT_EQ(Find(name), der);
  // Object names are found in either case.
  EXPECT_EQ(Find(LowerCaseText(name)), der);
  EXPECT_EQ(Find(keyId + ".cer"), der);
  EXPECT_EQ(Find(LowerCaseText(keyId) + ".cer"), der);
  EXPECT_EQ(Find(keyId + ".CER"), der);
  // The .crl link of the same key identifier is a separate link and was never stored.
  EXPECT_EQ(Find(keyId + ".crl"), kNotFound);

  // Loading through a link gives the whole record tree; in its body, node 0 is the name and node 1
  // the DER.
  auto record = RepositoryLoadObject(keyId + ".cer");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Nodes().at(1)->Nodes().at(1)->GetPropValue("Value"), der);
  // A target that already has a name and a child is replaced wholesale: afterwards it is the
  // record's SEQUENCE with just its version and body.
  TXmlDoc target("reused");
  target.New("stale");
  EXPECT_TRUE(RepositoryLoadObject(name, target));
  EXPECT_EQ(target.Name(), "SEQUENCE");
  EXPECT_EQ(target.NodeCount(), 2);
}

TEST_F(Repository, StoringTheSameCertificateTwiceChangesNothing) {
  ASSERT_TRUE(Add("publisher.cer"));
  const auto files = Files();
  std::string before;
  for (const auto& f : files) before += Bytes(f);
  ASSERT_TRUE(Add("publisher.cer"));
  // Storing by DER hex alone, with no tree, lands on the same record.
  ASSERT_TRUE(RepositoryAddCertOrCrl("", "", DerHex("publisher.cer"), true, nullptr));
  EXPECT_EQ(Files(), files);
  std::string after;
  for (const auto& f : Files()) after += Bytes(f);
  // The bytes are the same, so storing again neither adds nor changes a file.
  EXPECT_EQ(after, before);
}

TEST_F(Repository, ACertificateReplacesAnotherUnderTheSameKeyIdentifier) {
  // Both certificates share one key identifier, so their links collide.
  ASSERT_EQ(KeyIdentifier("publisher.cer"), KeyIdentifier("publisher-renewed.cer"));
  const std::string link = KeyIdentifier("publisher.cer") + ".cer";
  ASSERT_TRUE(Add("publisher.cer"));
  ASSERT_TRUE(Add("publisher-renewed.cer"));
  // The old object goes once its only link moves: just the new object and the link remain.
  EXPECT_EQ(Files(), (std::set<std::string>{NameOf("publisher-renewed.cer") + ".o", LinkFile(link)}));
  EXPECT_EQ(Find(link), DerHex("publisher-renewed.cer"));
  EXPECT_EQ(Find(NameOf("publisher.cer")), kNotFound);
}

TEST_F(Repository, ANewerCrlMovesTheAuthorityLink) {
  const std::string link = KeyIdentifier("ca.crl") + ".crl";
  // The CRL's authority key identifier equals the CA certificate's subject key identifier, giving
  // one identifier two link names.
  ASSERT_EQ(link, KeyIdentifier("ca.cer") + ".crl");
  ASSERT_TRUE(Add("ca.crl"));
  EXPECT_EQ(Find(link), DerHex("ca.crl"));
  ASSERT_TRUE(Add("ca-empty.crl"));
  // The older CRL's object goes with its link.
  EXPECT_EQ(Files(), (std::set<std::string>{NameOf("ca-empty.crl") + ".o", LinkFile(link)}));
  EXPECT_EQ(Find(link), DerHex("ca-empty.crl"));
  // The certificate of the same key identifier has a link of its own.
  ASSERT_TRUE(Add("ca.cer"));
  EXPECT_EQ(Find(link), DerHex("ca-empty.crl"));
  EXPECT_EQ(Find(KeyIdentifier("ca.cer") + ".cer"), DerHex("ca.cer"));
  // Two objects and two links: the .cer and .crl links of one key identifier are separate files.
  EXPECT_EQ(Files().size(), 4u);
}

TEST_F(Repository, WithoutASubjectKeyIdentifierOnlyTheNameFinds) {
  ASSERT_TRUE(Add("noski.cer"));
  // No key identifier means no link record: only the name finds it.
  EXPECT_EQ(Files(), (std::set<std::string>{NameOf("noski.cer") + ".o"}));
  EXPECT_EQ(Find(NameOf("noski.cer")), DerHex("noski.cer"));
  // Not a certificate by the template (version 1): stored without links.
  ASSERT_TRUE(Add("v1.cer"));
  EXPECT_EQ(Files().size(), 2u);
  EXPECT_EQ(Find(NameOf("v1.cer")), DerHex("v1.cer"));
}

TEST_F(Repository, ExpiryCountsOnlyWhenAsked) {
  ASSERT_TRUE(Add("publisher.cer"));  // notAfter 2030-12-31
  const std::string name = NameOf("publisher.cer");
  // With the clock at January 2025 the certificate has not expired.
  EXPECT_EQ(Find(name, false), DerHex("publisher.cer"));
  platform::FixClock(kJun2031);
  // After notAfter it is not found when expiry counts, yet still is when expiry is skipped.
  EXPECT_EQ(Find(name, false), kNotFound);
  EXPECT_EQ(Find(name, true), DerHex("publisher.cer"));

  // Without an expiry an object never counts unless expiry is skipped.
  ASSERT_TRUE(RepositoryAddCertOrCrl("given.cer", "", DerHex("root.cer"), false, nullptr));
  EXPECT_EQ(Find("given.cer", false), kNotFound);
  EXPECT_EQ(Find("given.cer", true), DerHex("root.cer"));
  // Object and link of the publisher, plus the object and the given link of the root.
  EXPECT_EQ(Files().size(), 4u);  // no key identifier link for the root without Analyze

  // A given expiry wins over the certificate's own.
  ASSERT_TRUE(RepositoryAddCertOrCrl("", "2040-01-01 00:00:00.000 Z", DerHex("noski.cer"), true, nullptr));
  EXPECT_EQ(Find(NameOf("noski.cer"), false), DerHex("noski.cer"));
}

TEST_F(Repository, ExpiryIsTheUtcMomentInEveryTimeZone) {
  ASSERT_TRUE(Add("publisher.cer"));  // notAfter 2030-12-31 23:59:59 UTC
  const std::string name = NameOf("publisher.cer");
  constexpr int64_t kNotAfter = 1924991999000;
  // Zero, positive and negative biases: the lookup compares against the UTC moment whatever the
  // bias.
  for (int bias : {0, 180, -330}) {
    SCOPED_TRACE(bias);
    platform::FixTimeZoneBias(bias);
    ReloadTzBias();
    // One second before notAfter it is found; at notAfter itself it is not, so that moment already
    // counts as expired.
    platform::FixClock(kNotAfter - 1000);
    EXPECT_EQ(Find(name, false), DerHex("publisher.cer"));
    platform::FixClock(kNotAfter);
    EXPECT_EQ(Find(name, false), kNotFound);
  }
}

TEST_F(Repository, ANotAfterThatIsNoStampStoresTheCertificateWithoutExpiry) {
  // A UTCTime with an offset instead of "Z" reads as an element of its tag, not as a time.
  auto certificate = Tree("publisher.cer");
  // Body, then validity, then its second element, notAfter.
  TXmlDoc& notAfter = *certificate->Nodes().at(0)->Nodes().at(4)->Nodes().at(1);
  notAfter.SetName("ENTITY");
  notAfter.SetPropValue("Tag", "23");
  notAfter.SetPropValue("Value", cryptotest::HexOfBytes("301231235959+0100"));
  std::string der;
  // The tree is encoded again, and that DER is what the record stores and is named by.
  ASSERT_TRUE(Asn1TreeToDer(*certificate, der));
  ASSERT_TRUE(RepositoryAddCertOrCrl("", "", "", true, certificate.get()));
  const std::string name = OpensslSha1(cryptotest::BytesOfHexText(der));
  EXPECT_EQ(Find(name), der);
  EXPECT_EQ(Find(KeyIdentifier("publisher.cer") + ".cer"), der);
  // With no expiry it is found only when expiry is skipped, yet its key-identifier link is still
  // stored.
  EXPECT_EQ(Find(name, false), kNotFound);
}

TEST_F(Repository, ATwoDigitYearCannotHoldDatesFrom2050) {
  ASSERT_TRUE(Add("full.cer"));  // notAfter 2051-01-01 reads back as 1951
  EXPECT_EQ(Find(NameOf("full.cer"), false), kNotFound);
  EXPECT_EQ(Find(NameOf("full.cer"), true), DerHex("full.cer"));
}

TEST_F(Repository, TextsThatAreNoDigestsNameNothing) {
  ASSERT_TRUE(Add("publisher.cer"));
  // A valid record just outside the folder, where a traversing name would lead.
  qvtest::WriteFileBytes(Folder().parent_path() / "x.o", Bytes(NameOf("publisher.cer") + ".o"));
  fs::create_directories(root_->path() / "Windows");
  qvtest::WriteFileBytes(root_->path() / "Windows" / "win.o", Bytes(NameOf("publisher.cer") + ".o"));
  const std::string name = NameOf("publisher.cer");
  // Also empty text, and a real name without its first character.
  const char* const texts[] = {"..\\x", "../x", "..\\..\\Windows\\win", "C:\\Windows\\win",
                               "\\ProgramData\\Quorvane\\x", "", name.c_str() + 1};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Find(text), kNotFound);
    EXPECT_EQ(RepositoryLoadObject(text), nullptr);
  }
  // 41 characters, a non-hex last digit, a dot in its place and a 0x prefix are refused, though
  // each looks like the real name.
  for (const std::string& text : {name + "0", name.substr(0, 39) + "G", name.substr(0, 39) + ".", "0x" + name}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Find(text), kNotFound);
  }
  std::string target = "kept";
  // A link text that is a path resolves to nothing and leaves the target untouched.
  EXPECT_FALSE(RepositoryResolveLink("..\\x", target));
  EXPECT_EQ(target, "kept");
}

TEST_F(Repository, UnknownNamesAndLinksAreNotFound) {
  // Unknown names and links miss both in an empty repository and in a filled one.
  EXPECT_EQ(Find(std::string(40, '0')), kNotFound);
  EXPECT_EQ(Find("0102.cer"), kNotFound);
  ASSERT_TRUE(Add("publisher.cer"));
  EXPECT_EQ(Find(std::string(40, 'A')), kNotFound);
  EXPECT_EQ(Find("0102.cer"), kNotFound);
  // Purging an unknown link deletes nothing.
  RepositoryPurgeObject("0102.cer", "");
  EXPECT_EQ(Files().size(), 2u);
}

TEST_F(Repository, AFailedObjectWriteStoresNoLinkAndKeepsTheOldObject) {
  ASSERT_TRUE(Add("publisher.cer"));
  const std::string link = KeyIdentifier("publisher.cer") + ".cer";
  const std::string linkBytes = Bytes(LinkFile(link));
  // A folder at the new object's file name makes that object's write fail.
  fs::create_directories(Folder() / (NameOf("publisher-renewed.cer") + ".o") / "in the way");
  EXPECT_FALSE(Add("publisher-renewed.cer"));
  // The link record is not rewritten, so it still names the old object, which is kept.
  EXPECT_EQ(Bytes(LinkFile(link)), linkBytes);
  EXPECT_EQ(Find(link), DerHex("publisher.cer"));
  EXPECT_EQ(Find(NameOf("publisher.cer")), DerHex("publisher.cer"));
}

TEST_F(Repository, AFailedLinkWriteKeepsTheObjectItStillNames) {
  const std::string keyLink = KeyIdentifier("publisher.cer") + ".cer";
  // Stored under the given link x.cer as well as the derived key-identifier link.
  ASSERT_TRUE(RepositoryAddCertOrCrl("x.cer", "", "", true, Tree("publisher.cer").get()));
  EXPECT_EQ(Find("x.cer"), DerHex("publisher.cer"));
  // Every temporary name the file layer would try for the new "x.cer" link file is taken, so that
  // write fails while the old link file stays readable.
  const std::string base = (Folder() / LinkFile("x.cer")).string() + ".~tmp";
  for (int n = 1; n <= 10000; ++n) qvtest::WriteFileBytes(platform::NumberedFileName(base, n), "");
  EXPECT_FALSE(RepositoryAddCertOrCrl("x.cer", "", "", true, Tree("publisher-renewed.cer").get()));
  EXPECT_EQ(Find("x.cer"), DerHex("publisher.cer"));
  // The key-identifier link was rewritten before the x.cer write failed, so it already names the
  // new object, while the old object stays because x.cer still names it.
  EXPECT_EQ(Find(keyLink), DerHex("publisher-renewed.cer"));
  EXPECT_EQ(Find(NameOf("publisher.cer")), DerHex("publisher.cer"));

  // Once the names are free the same store succeeds, and the old object, now named by no link, is
  // removed.
  for (int n = 1; n <= 10000; ++n) fs::remove(platform::NumberedFileName(base, n));
  EXPECT_TRUE(RepositoryAddCertOrCrl("x.cer", "", "", true, Tree("publisher-renewed.cer").get()));
  EXPECT_EQ(Find("x.cer"), DerHex("publisher-renewed.cer"));
  EXPECT_EQ(Find(NameOf("publisher.cer")), kNotFound);
  // New object, x.cer link and key-identifier link.
  EXPECT_EQ(Files().size(), 3u);
}

TEST_F(Repository, AFailedNewLinkLeavesTheReplacementOfTheOthers) {
  ASSERT_TRUE(Add("publisher.cer"));
  // A folder blocks the file of the new y.cer link.
  fs::create_directories(Folder() / LinkFile("y.cer") / "in the way");
  EXPECT_FALSE(RepositoryAddCertOrCrl("y.cer", "", "", true, Tree("publisher-renewed.cer").get()));
  // The key-identifier link still moves and the old object still goes, though the call fails
  // because the y.cer link could not be written.
  EXPECT_EQ(Find(KeyIdentifier("publisher.cer") + ".cer"), DerHex("publisher-renewed.cer"));
  EXPECT_EQ(Find(NameOf("publisher.cer")), kNotFound);
  EXPECT_EQ(Find("y.cer"), kNotFound);
}

TEST_F(Repository, AnObjectStoredAgainWithoutALinkLosesThatLinkFile) {
  const std::string der = DerHex("root.cer");
  // Two given links, comma-separated, stored with the object make three files.
  ASSERT_TRUE(RepositoryAddCertOrCrl("a.cer,b.cer", "", der, false, nullptr));
  EXPECT_EQ(Files().size(), 3u);
  ASSERT_TRUE(RepositoryAddCertOrCrl("a.cer", "", der, false, nullptr));
  // Storing again with only a.cer drops the link file of b.cer.
  EXPECT_EQ(Files(), (std::set<std::string>{NameOf("root.cer") + ".o", LinkFile("a.cer")}));
  EXPECT_EQ(Find("b.cer"), kNotFound);
  // Link lookup ignores case.
  EXPECT_EQ(Find("A.CER"), der);
}

TEST_F(Repository, PurgeKeepsWhatTheListNames) {
  ASSERT_TRUE(Add("publisher.cer"));
  const std::string link = KeyIdentifier("publisher.cer") + ".cer";
  // Purging through the link with the object's file in the keep list removes the link record only.
  RepositoryPurgeObject(link, NameOf("publisher.cer") + ".o");
  EXPECT_EQ(Files(), (std::set<std::string>{NameOf("publisher.cer") + ".o"}));
  // Purging by name with nothing kept removes the object as well.
  RepositoryPurgeObject(NameOf("publisher.cer"), "");
  EXPECT_TRUE(Files().empty());
}

TEST_F(Repository, PurgeDeletesOnlyDigestNames) {
  // A damaged record whose own name is empty, reached through a link: purging it must not delete
  // ".o" (the file its empty name would give).
  ASSERT_TRUE(Add("publisher.cer"));
  const std::string damaged = std::string(40, 'D');
  qvtest::WriteFileBytes(Folder() / (damaged + ".o"),
                         cryptotest::BytesOfHexText(qvtest::OpensslGenconf("asn1 = SEQUENCE:record\n[record]\n"
                                                                       "version = INTEGER:0\n"
                                                                       "body = IMPLICIT:0,SEQUENCE:body\n[body]\n"
                                                                       "name = OCTETSTRING:\n"
                                                                       "der = FORMAT:HEX,OCTETSTRING:3000\n"
                                                                       "links = SEQUENCE:links\n"
                                                                       "expiry = SEQUENCE:expiry\n"
                                                                       "[links]\nlink = OCTETSTRING:k.cer\n"
                                                                       "[expiry]\n")));
  qvtest::WriteFileBytes(Folder() / LinkFile("k.cer"),
                         cryptotest::BytesOfHexText(qvtest::OpensslGenconf("asn1 = SEQUENCE:record\n[record]\n"
                                                                       "version = INTEGER:0\n"
                                                                       "body = IMPLICIT:0,SEQUENCE:body\n[body]\n"
                                                                       "link = OCTETSTRING:k.cer\n"
                                                                       "name = FORMAT:HEX,OCTETSTRING:" +
                                                                       damaged + "\n")));
  // A file named just .o that must outlive the purge.
  qvtest::WriteFileBytes(Folder() / ".o", "not ours");
  // The damaged object is still found through its link.
  EXPECT_EQ(Find("k.cer"), "3000");
  // Replacing the object under k.cer purges the damaged one, but its empty name is no digest, so
  // the file .o stays.
  ASSERT_TRUE(RepositoryAddCertOrCrl("k.cer", "", DerHex("root.cer"), false, nullptr));
  EXPECT_TRUE(fs::exists(Folder() / ".o"));
  EXPECT_EQ(Find("k.cer"), DerHex("root.cer"));
}

TEST_F(Repository, DamagedRecordsAreNotFound) {
  // Builds an object record named by 40 E's with the given version and DER, no links and no
  // expiry.
  auto record = [](const std::string& Version, const std::string& Der) {
    return cryptotest::BytesOfHexText(qvtest::OpensslGenconf("asn1 = SEQUENCE:record\n[record]\n"
                                                         "version = INTEGER:" +
                                                         Version +
                                                         "\n"
                                                         "body = IMPLICIT:0,SEQUENCE:body\n[body]\n"
                                                         "name = FORMAT:HEX,OCTETSTRING:" +
                                                         std::string(40, 'E') +
                                                         "\n"
                                                         "der = FORMAT:HEX,OCTETSTRING:" +
                                                         Der + "\nlinks = SEQUENCE:empty\n[empty]\n"));
  };
  fs::create_directories(Folder());
  const fs::path file = Folder() / (std::string(40, 'E') + ".o");
  // Version 0 with DER is found; Find skips expiry by default.
  qvtest::WriteFileBytes(file, record("0", "3000"));
  EXPECT_EQ(Find(std::string(40, 'E')), "3000");
  // Version 1 is refused.
  qvtest::WriteFileBytes(file, record("1", "3000"));
  EXPECT_EQ(Find(std::string(40, 'E')), kNotFound);
  // A record with empty DER is refused.
  qvtest::WriteFileBytes(file, record("0", ""));
  EXPECT_EQ(Find(std::string(40, 'E')), kNotFound);
  // A record cut to one byte is refused.
  qvtest::WriteFileBytes(file, record("0", "3000").substr(0, 1));
  EXPECT_EQ(Find(std::string(40, 'E')), kNotFound);
  // An empty file is refused.
  qvtest::WriteFileBytes(file, "");
  EXPECT_EQ(Find(std::string(40, 'E')), kNotFound);

  // A link naming something that is no digest.
  qvtest::WriteFileBytes(Folder() / LinkFile("bad.cer"),
                         cryptotest::BytesOfHexText(qvtest::OpensslGenconf("asn1 = SEQUENCE:record\n[record]\n"
                                                                       "version = INTEGER:0\n"
                                                                       "body = IMPLICIT:0,SEQUENCE:body\n[body]\n"
                                                                       "link = OCTETSTRING:bad.cer\n"
                                                                       "name = OCTETSTRING:..\\\\x\n")));
  std::string name = "kept";
  // The link's name is a path, not a digest, so it does not resolve and the output is kept.
  EXPECT_FALSE(RepositoryResolveLink("bad.cer", name));
  EXPECT_EQ(name, "kept");
}

TEST_F(Repository, NothingToStore) {
  // No link, tree or DER: nothing is stored, whatever the flag.
  EXPECT_FALSE(RepositoryAddCertOrCrl("", "", "", false, nullptr));
  EXPECT_FALSE(RepositoryAddCertOrCrl("", "", "", true, nullptr));
  TXmlDoc record;
  // An empty record tree is not stored.
  EXPECT_FALSE(RepositoryStoreObject(record));
  EXPECT_TRUE(Files().empty());
  // Anything else is stored, if only under its name.
  ASSERT_TRUE(RepositoryAddCertOrCrl("", "", "0500", true, nullptr));
  EXPECT_EQ(Find(OpensslSha1(std::string("\x05\x00", 2))), "0500");
}

// ---- who may change the records ----

// Verifications of every account read the records; only the engine's account writes them, whatever
// its mask, and a record that another account had put at the name becomes ours.
TEST_F(Repository, RecordsAndTheirFoldersAreReadableByAllAndWritableByUsWhateverTheMask) {
  // Once with an open mask, once with a closed one: the modes must come out the same, so the code
  // sets them itself.
  for (const unsigned mask : {0u, 077u}) {
    SCOPED_TRACE(mask);
    // A fresh folder chain each round, so its modes come from this round alone.
    fs::remove_all(root_->path() / "ProgramData");
    const qvtest::ScopedUmask umask(mask);
    ASSERT_TRUE(Add("ca.crl"));
    for (const fs::path& folder : {root_->path() / "ProgramData", root_->path() / "ProgramData" / "Quorvane", Folder()})
      EXPECT_EQ(qvtest::ModeOf(folder), 0755u) << folder;
    ASSERT_EQ(Files().size(), 2u);
    for (const std::string& file : Files()) EXPECT_EQ(qvtest::ModeOf(Folder() / file), 0644u) << file;
    // Changing ownership needs root; for other accounts the check ends here.
    if (geteuid() != 0) continue;
    const std::string object = NameOf("ca.crl") + ".o";
    // The object is made writable by all and given to another account; storing again must bring
    // back 0644 and root ownership.
    fs::permissions(Folder() / object, fs::perms::all);
    qvtest::GiveToOtherAccount(Folder() / object);
    ASSERT_TRUE(Add("ca.crl"));
    EXPECT_EQ(qvtest::ModeOf(Folder() / object), 0644u);
    EXPECT_EQ(qvtest::OwnerOf(Folder() / object), 0u);
  }
}

// A repository folder that everyone may write (as a mask of 000 used to leave it) is ours again once
// used: another account can then neither take the CRL's record away (a revoked publisher would pass
// again) nor put one of hers in (a genuine list would fail).
TEST_F(Repository, ALooseRepositoryOfOursIsTightenedBeforeItIsUsed) {
  // Acting as another account needs root, so without it the test is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "the other account's attempt needs root";
  ASSERT_TRUE(Add("publisher.cer"));
  // The folder is opened to everyone after a first store; the next store must tighten it back to
  // 0755.
  fs::permissions(Folder(), fs::perms::all);
  ASSERT_TRUE(Add("ca.crl"));
  EXPECT_EQ(qvtest::ModeOf(Folder()), 0755u);
  // The root is left traversable but not writable by others, so only the repository folder's own
  // mode decides what the other account may do.
  fs::permissions(root_->path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string crl = (Folder() / (NameOf("ca.crl") + ".o")).string();
  const std::string planted = (Folder() / (NameOf("ca-empty.crl") + ".o")).string();
  // As nobody: deleting the CRL's record returns 1, creating a new record returns 2, and 0 means
  // both were refused.
  EXPECT_EQ(qvtest::RunAsNobody([&] {
              if (unlink(crl.c_str()) == 0) return 1;
              const int fd = open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
              return fd >= 0 ? 2 : 0;
            }),
            0);
  // The CRL is still found through its link.
  EXPECT_EQ(Find(KeyIdentifier("ca.crl") + ".crl"), DerHex("ca.crl"));
}

// A repository that another account owns, or one above it, is neither read nor written, and the
// event log says why.
TEST_F(Repository, AFolderOfAnotherAccountHoldsNoRecords) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another account needs root";
  const fs::path events = root_->path() / "events.log";
  // Events go to a file in the test root so that the message can be read back.
  platform::SetEventLogFile(events.string());
  platform::SetRefusalReporter(nullptr);  // forgets what earlier tests reported of their own drives
  // Resets the event log file when the test ends, even when an assertion returns early.
  struct TEventsBack {
    ~TEventsBack() { platform::SetEventLogFile(""); }
  } back;
  // The account change is tried on the repository folder itself, then on the folder above it.
  for (const fs::path& given : {Folder(), root_->path() / "ProgramData" / "Quorvane"}) {
    SCOPED_TRACE(given);
    fs::remove_all(root_->path() / "ProgramData");
    ASSERT_TRUE(Add("ca.crl"));
    qvtest::GiveToOtherAccount(given);
    const auto before = Files();
    EXPECT_EQ(Find(KeyIdentifier("ca.crl") + ".crl"), kNotFound) << "her record would be taken";
    // Writing is refused too and leaves the files as they were.
    EXPECT_FALSE(Add("publisher.cer"));
    EXPECT_EQ(Files(), before);
    // The event names the folder in host form and the number of the account that owns it.
    EXPECT_NE(qvtest::ReadFileBytes(events).find("The folder \"" + platform::FromHostPath(given.string()) +
                                                 "\\\" belongs to user 65534"),
              std::string::npos)
        << qvtest::ReadFileBytes(events);
  }
}
